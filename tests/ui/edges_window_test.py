"""What the window shows is what the program does, in the real program's
window on a folder made for the test, in French and in English: the sort's
"Nouveau nom" column shows the names the copy writes (a colon, markup, runs
of spaces), a double click on "Copier" copies once, even though so short
a copy ends between the two clicks, and a copy that fills its destination
leaves the bar where the work stopped.

The full destination is a small tmpfs: it needs root (skipped elsewhere,
failed under CI)."""
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

from page_window_test import IMAGES, WindowBase, sha256
from requirement import missing
from stop_window_test import big_bmp

# A name a folder cannot hold as it stands, and the name the copy gives it.
WRITTEN = {
    "Données : rapport.pdf": "Données _ rapport.pdf.jpg",
    "<img src=x onerror=alert(1)>": "_img src=x onerror=alert(1)_.jpg",
    "a  b   c": "a  b   c.jpg",
}


class EdgesInWindow(WindowBase):
    def in_language(self, lang):
        self.page.reload(lang)

    def identify_in(self, lang, source, count):
        """The sort of `source` in the window in `lang`, until its `count` rows show."""
        self.in_language(lang)
        self.mode("sort")
        self.answer_pickers(pick_source_dir=str(source))
        self.click("#pick-src")
        self.wait("document.getElementById('src-dir').value !== ''")
        self.click("#scan")
        self.wait(f"state.files.length === {count} && !state.busy && resultShown()")

    def test_new_names_are_the_names_written_and_a_double_click_copies_once(self):
        source = self.folder("edges-src")
        photo = IMAGES / "progressive.jpg"
        for name in WRITTEN:
            shutil.copy(photo, source / name)
        self.addCleanup(self.in_language, "fr")
        for lang, toast in (("fr", "Récupération terminée : 3 fichiers dans "), ("en", "Recovery complete: 3 files in ")):
            with self.subTest(lang=lang):
                self.identify_in(lang, source, 3)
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
                # The copies the page asks for, those the program has answered,
                # and those it started (each ends with its own completion).
                self.js("window.__details = []; document.getElementById('recover').addEventListener("
                        "'click', (e) => __details.push(e.detail), {capture: true});"
                        "window.__copies = {asked: 0, answered: 0, started: 0};"
                        "const before = window.call;"
                        "window.call = (command, args) => {"
                        "  const answer = before(command, args);"
                        "  if (command === PROTOCOL.methods.sort.recover) {"
                        "    __copies.asked++;"
                        "    answer.then(() => { __copies.answered++; __copies.started++; }, () => __copies.answered++);"
                        "  }"
                        "  return answer;"
                        "};")
                self.page.double_click(self.page.find("#recover"))
                # Every copy asked for has been answered, and each one started has ended.
                self.wait("__copies.asked > 0 && __copies.answered === __copies.asked && !state.busy"
                          f" && (window.__mlrSeen['recover-done'] || []).length >= {before} + Math.max(1, __copies.started)")
                # One copy per intent: a busy machine may deliver the second
                # press too late to be part of a double click (detail 1 again).
                intents = self.js("return __details").count(1)
                self.assertEqual(len(self.page.events("recover-done")), before + intents)
                written = sorted(str(p.relative_to(out)) for p in pathlib.Path(out).rglob("*") if p.is_file())
                if intents == 1:
                    self.assertEqual(written, sorted("jpg/" + new for new in WRITTEN.values()))
                self.assertTrue(all(sha256(out / "jpg" / new) == sha256(photo) for new in WRITTEN.values()))
                self.assertEqual(self.toast(), ["toast show ok", toast + str(out)])
                self.shot(f"edges-sort-copied-{lang}")

    def small_destination(self, size):
        """A tmpfs of `size` bytes, unmounted at the end of the test."""
        if os.geteuid() != 0:
            raise missing("a small file system for a full destination needs root")
        path = tempfile.mkdtemp(prefix="mlr-full-")
        made = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if made.returncode != 0:
            os.rmdir(path)
            raise missing("tmpfs cannot be mounted: " + made.stderr.strip())
        self.addCleanup(os.rmdir, path)
        self.addCleanup(subprocess.run, ["umount", "-l", path], check=False)
        return pathlib.Path(path)

    def test_a_copy_that_fills_its_destination_leaves_the_bar_where_it_stopped(self):
        # Four pictures of 256 KiB, room for two and a half: far below the
        # 4 MiB steps of the progress, so only the end can move the bar.
        source = self.folder("full-src")
        sizes = []
        for i in range(4):
            data = big_bmp(256 * 1024, seed=i + 1)
            (source / f"photo{i}.bmp").write_bytes(data)
            sizes.append(len(data))
        self.addCleanup(self.in_language, "fr")
        for lang, said in (("fr", "Récupération arrêtée par une erreur — 2 fichiers écrits"),
                           ("en", "Recovery ended by an error — 2 files written")):
            with self.subTest(lang=lang):
                self.identify_in(lang, source, 4)
                done = self.recover_into(self.small_destination(640 * 1024))
                self.assertEqual((done["written"], done["failed"], done["not_attempted"]), (2, 1, 1))
                self.assertTrue(done["error"])
                bar = self.js("return parseFloat(document.getElementById('bar').style.width)")
                # At least the two files written, never full.
                self.assertGreaterEqual(bar, round(100 * done["bytes"] / sum(sizes), 1) - 0.05)
                self.assertLess(bar, 100)
                self.assertTrue(self.status().startswith(said), self.status())
                self.assertEqual(self.toast()[0], "toast show err")
                self.shot(f"edges-copy-full-{lang}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
