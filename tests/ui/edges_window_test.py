"""What the window shows is what the program does, in the real program's
window on a folder made for the test, in French and in English: the sort's
"Nouveau nom" column shows the names the copy writes (a colon, markup, runs
of spaces), and a double click on "Copier" copies once, even though so short
a copy ends between the two clicks."""
import json
import pathlib
import shutil
import unittest

from page_window_test import IMAGES, WindowBase, sha256

# A name a folder cannot hold as it stands, and the name the copy gives it.
WRITTEN = {
    "Données : rapport.pdf": "Données _ rapport.pdf.jpg",
    "<img src=x onerror=alert(1)>": "_img src=x onerror=alert(1)_.jpg",
    "a  b   c": "a  b   c.jpg",
}


class EdgesInWindow(WindowBase):
    def in_language(self, lang):
        self.js("localStorage.setItem('recovery_lang', arguments[0]); location.reload();", lang)
        self.wait("document.readyState === 'complete' && typeof state === 'object' && "
                  "document.documentElement.lang === '%s'" % lang)

    def test_new_names_are_the_names_written_and_a_double_click_copies_once(self):
        source = self.folder("edges-src")
        photo = IMAGES / "progressive.jpg"
        for name in WRITTEN:
            shutil.copy(photo, source / name)
        self.addCleanup(self.in_language, "fr")
        for lang, toast in (("fr", "Récupération terminée : 3 fichiers dans "), ("en", "Recovery complete: 3 files in ")):
            with self.subTest(lang=lang):
                self.in_language(lang)
                self.mode("sort")
                self.answer_pickers(pick_source_dir=str(source))
                self.click("#pick-src")
                self.wait("document.getElementById('src-dir').value !== ''")
                self.click("#scan")
                self.wait("state.files.length === 3 && !state.busy && resultShown()")
                # The "Nouveau nom" column as the window renders it, spaces and all.
                shown = self.js("return [...document.querySelectorAll('#results tbody tr:not(.vpad)')]"
                                ".map(tr => [tr.cells[1].title, tr.cells[2].innerText, tr.cells[2].title])")
                self.assertEqual(sorted(shown), sorted([rel, new, new] for rel, new in WRITTEN.items()))
                self.shot(f"edges-sort-names-{lang}")

                out = self.folder(f"edges-out-{lang}")
                self.answer_pickers(pick_output_dir=str(out))
                self.click("#pick-out")
                self.wait(f"document.getElementById('out').value === {json.dumps(str(out))}")
                self.page.collect_events("recover-done")
                before = len(self.page.events("recover-done"))
                self.js("window.__details = []; document.getElementById('recover').addEventListener("
                        "'click', (e) => __details.push(e.detail), {capture: true});")
                self.page.double_click(self.page.find("#recover"))
                self.wait(f"(window.__mlrSeen['recover-done'] || []).length > {before} && !state.busy")
                # Whatever a second copy would have sent has arrived by the next turns.
                self.page.execute_async("const done = arguments[arguments.length - 1]; setTimeout(() => done(true), 800);")
                # One copy per intent: a busy machine may deliver the second
                # press too late to be part of a double click (detail 1 again).
                intents = self.js("return __details").count(1)
                self.assertEqual(len(self.page.events("recover-done")), before + intents)
                written = sorted(str(p.relative_to(out)) for p in pathlib.Path(out).rglob("*") if p.is_file())
                if intents == 1:
                    self.assertEqual(written, sorted("jpg/" + new for new in WRITTEN.values()))
                self.assertTrue(all(sha256(out / "jpg" / new) == sha256(photo) for new in WRITTEN.values()))
                self.assertEqual(self.toast(), ["toast show ok", toast + str(out)])
                self.shot(f"edges-sort-copied-{lang}", sizes=((1180, 800),))


if __name__ == "__main__":
    unittest.main(verbosity=2)
