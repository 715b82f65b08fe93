"""The page's web process killed under the real program's window (as a crash
or the out-of-memory killer would): the page is loaded again, shows the
latest result the program holds with a word that the display restarted, a
running scan's progress reaches it, and it is driven again. The names of the
result are Chinese, Japanese and Korean, drawn with their own glyphs."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
import harness  # the window's driver, tests/shell/harness.py
from page_window_test import IMAGES, WindowBase

RESTARTED = {"fr": ("L'affichage s'est arrêté de façon inattendue et a redémarré ; "
                    "les résultats et l'opération en cours sont conservés."),
             "en": "The display stopped unexpectedly and restarted; the results and the running operation are kept."}
# Real images under names in three scripts, in a folder named in a fourth.
NAMES = {"日本語.jpg": "progressive.jpg", "한국어.png": "truecolour.png", "中文资料.gif": "still-87a.gif"}


class DisplayRestart(WindowBase):
    window_options = {"reattachable": True}

    def end_web_process(self, lang="fr"):
        """Kills the page's web process and drives the page loaded in its place,
        in the language the user last chose."""
        self.js("window.__left = true; localStorage.setItem('recovery_lang', arguments[0])", lang)
        pids = self.page.end_web_process()
        self.page.reattach()
        self.wait("!window.__left && typeof state === 'object' && "
                  "document.getElementById('toast').classList.contains('show')")
        self.assertEqual(self.js("return document.documentElement.lang"), lang)
        self.assertEqual(self.toast()[1], RESTARTED[lang])
        self.assertNotIn(pids[0], self.page.web_processes())

    def choose_source(self, folder):
        self.answer_pickers(pick_source_dir=str(folder))
        self.click("#pick-src")
        self.wait("document.getElementById('src-dir').value !== ''")

    def test_the_latest_result_comes_back_and_the_page_works_again(self):
        source = self.folder("資料")
        for name, image in NAMES.items():
            shutil.copy(IMAGES / image, source / name)
        self.mode("sort")
        self.choose_source(source)
        self.click("#scan")
        self.wait("state.files.length === 3 && !state.busy")
        shown = "return [document.getElementById('results').innerText, state.files.objects().map(r => r.rel).sort()]"
        before = [self.status(), self.js(shown)]
        self.assertEqual(sorted(NAMES), before[1][1])
        for name in NAMES:
            self.assertIn(name, before[1][0])
        self.shot("cjk-names", sizes=((1180, 800),))

        self.end_web_process()
        self.wait("document.getElementById('results').innerText.includes('日本語.jpg')")
        self.assertEqual([self.status(), self.js(shown)], before)
        self.assertEqual(self.js("return [state.mode, state.busy, state.selected.size]"), ["sort", False, 3])
        self.shot("restarted")
        self.assertTrue(any(RESTARTED["fr"] in line for line in self.page.invoke("get_logs")))

        # Driven again: the same folder, still chosen, sorted anew, its rows written out.
        self.assertEqual(self.js("return document.getElementById('src-dir').value"), str(source))
        self.page.collect_events("sort-done")
        self.click("#scan")
        self.wait("window.__mlrSeen['sort-done'].length === 1 && !state.busy")
        self.assertEqual(self.status(), before[0])
        out = self.folder("out")
        done = self.recover_into(out)
        self.assertEqual(done["written"], 3)

    def test_a_running_scan_goes_on_in_the_new_page_and_stops_from_it(self):
        big = self.tmp / "big.img"
        with open(big, "wb") as f:
            f.truncate(1 << 40)  # sparse: still running after the restart, even on two busy cores
        self.mode("scan")
        self.choose_image(big)
        self.click("#scan")
        self.wait("document.getElementById('status').textContent.startsWith('Analyse : ')")

        # The user had switched to English: the new page is in English.
        self.addCleanup(self.page.reload, "fr")  # the next test's page is French
        self.end_web_process("en")
        # Its progress reaches the new page, which can stop it and starts nothing meanwhile.
        self.wait("state.busy && document.getElementById('status').textContent.startsWith('Scanning: ')")
        # Under its own method, on its waiting screen, counting.
        self.assertEqual(self.js("return [state.mode, document.querySelector('.mode-chip.on').dataset.mode]"),
                         ["scan", "scan"])
        self.wait(f"document.getElementById('device').value === {str(big)!r}")
        self.wait("(document.getElementById('sp-label') || {}).textContent?.includes('%')")
        self.assertEqual(self.js("return [document.getElementById('stop').disabled, "
                                 "document.getElementById('scan').disabled]"), [False, True])
        self.shot("restarted-busy-en")
        self.click("#stop")
        self.wait("document.getElementById('status').textContent.startsWith('Scan interrupted') && !state.busy", 300)
        self.assertEqual(self.js("return state.mode"), "scan")


if __name__ == "__main__":
    harness.main()
