"""The page end to end in the real program's window, on real fixtures: each of
the four methods from the choice of its source to the files written on disk
(checked by SHA-256), progress and the waiting screen, cancelling a deep scan,
refusals shown as toasts, the log, the About and system-information boxes,
and the screen-effect switch surviving a restart.

Native dialogs cannot be driven: the tests answer the page's picker calls
through a script, with the paths they want."""
import hashlib
import json
import lzma
import os
import pathlib
import shutil
import sys
import tempfile
import time
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "tests" / "shell"))
import harness  # the window's driver, tests/shell/harness.py
from requirement import missing

# A script error in the page fails the test (when the harness is there).
NoPageErrors = harness.NoPageErrors
FIXTURES = ROOT / "tests" / "fixtures"
IMAGES = FIXTURES / "corpus" / "images"
SIZES = ((1180, 800), (780, 540))
# The page has built the view of its latest result (it does so in turns).
SETTLED = "typeof resultShown !== 'function' || resultShown()"


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def hashes_under(folder):
    """SHA-256 of every file written under `folder`."""
    return {sha256(p) for p in pathlib.Path(folder).rglob("*") if p.is_file()}


def carving_image(folder):
    """A small medium of real image files at 4 KiB boundaries, zeros between."""
    files = [IMAGES / n for n in ("progressive.jpg", "truecolour.png", "still-87a.gif", "info-40.bmp")]
    data = bytearray(8192)
    for f in files:
        data += f.read_bytes()
        data += bytes(-len(data) % 4096 + 8192)
    path = folder / "carve.img"
    path.write_bytes(bytes(data))
    return path, {sha256(f) for f in files}


def require_program():
    program = harness.program_path()
    if not os.access(program, os.X_OK):
        raise missing("the program is not built: " + program)


class WindowBase(NoPageErrors, unittest.TestCase):
    """One window for a class of tests; each test leaves it idle."""

    needs_operations = True
    window_options = {}

    @classmethod
    def setUpClass(cls):
        require_program()
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="mlr-page-e2e-"))
        cls.page = harness.Window(**cls.window_options)
        try:
            cls.page.invoke("start_scan")
        except harness.CommandError as e:
            if cls.needs_operations and e.args[0].startswith("Commande inconnue"):
                cls.page.close()
                raise AssertionError("the program does not know the operations' commands: " + e.args[0])
        cls.page.reload("fr")

    @classmethod
    def tearDownClass(cls):
        cls.page.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    # -- helpers
    def js(self, script, *args):
        return self.page.execute(script, *args)

    def click(self, css):
        # A result's view is built in turns after it arrives (filters, tree,
        # the side panel giving its room): a person clicks where things stand
        # once it is built.
        self.wait(SETTLED)
        # A part just shown (a method switch, a dialog) can take a moment to be
        # laid out on a busy machine: the click waits for it, briefly.
        deadline = time.monotonic() + 10
        while True:
            try:
                return self.page.click(self.page.find(css))
            except harness.WebDriverError as e:
                if "not interactable" not in str(e) or time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def wait(self, condition, timeout=120):
        return self.page.wait_for(condition, timeout)

    def answer_pickers(self, **paths):
        """The page's next picker calls answer these paths (None = cancelled)."""
        self.js("""
            const answers = arguments[0];
            window.__realCall = window.__realCall || call;
            window.call = (command, args) => command in answers
                ? Promise.resolve(answers[command]) : window.__realCall(command, args);""", paths)

    def mode(self, mode):
        self.wait("!state.busy")
        if self.js("return state.mode") != mode:
            if self.js("return document.body.classList.contains('side-closed')"):
                self.click("#side-btn")  # a result took the side panel's room
            self.click(f".mode-chip[data-mode={mode}]")

    def folder(self, name):
        path = self.tmp / name
        path.mkdir(parents=True, exist_ok=True)
        return path

    def toast(self):
        return self.js("const t = document.getElementById('toast'); return [t.className, t.textContent]")

    def status(self):
        return self.js("return document.getElementById('status').textContent")

    def shot(self, name, sizes=SIZES):
        for w, h in sizes:
            self.page.set_window_rect(w, h)
            self.wait(f"window.innerWidth <= {w}")
            # two frames: the driver photographs what was last painted
            self.page.execute_async("const done = arguments[arguments.length - 1];"
                                    "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
            self.page.screenshot(f"page-{name}-{w}x{h}")
        self.page.set_window_rect(1180, 800)

    def choose_image(self, path):
        self.answer_pickers(pick_image_file=str(path))
        self.click("#pick-image")
        self.wait(f"document.getElementById('device').value === {json.dumps(str(path))}")

    def recover_into(self, out):
        self.answer_pickers(pick_output_dir=str(out))
        self.click("#pick-out")
        self.wait(f"document.getElementById('out').value === {json.dumps(str(out))}")
        self.page.collect_events("recover-done")
        before = len(self.page.events("recover-done"))
        self.click("#recover")
        self.wait(f"(window.__mlrSeen['recover-done'] || []).length > {before} && !state.busy")
        return self.page.events("recover-done")[-1]



class Methods(WindowBase):
    """Each method from its source to the files on disk."""

    def test_undelete_and_restore(self):
        image = self.tmp / "fat12.img"
        image.write_bytes(lzma.decompress((FIXTURES / "fs" / "fat12.img.xz").read_bytes()))
        manifest = [line.split("\t") for line in (FIXTURES / "fs" / "fat12.manifest.tsv").read_text().splitlines()]
        good = {row[3] for row in manifest if row[4] == "good"}
        self.mode("undelete")
        self.choose_image(image)
        self.assertEqual(self.toast(), ["toast show ok", "Image chargée (1.4 Mio)."])
        self.click("#scan")
        self.wait("state.files.length > 0 && !state.busy")
        self.assertRegex(self.status(), r"^\d+ fichiers supprimés retrouvés — volumes : FAT12 ")
        names = self.js("return state.files.map(r => r.name)")
        self.assertIn("Résumé de réunion.txt", names)
        self.shot("undelete-result")
        out = self.folder("undelete-out")
        done = self.recover_into(out)
        self.assertEqual(done["out_dir"], str(out))
        self.assertTrue(good <= hashes_under(out), "every intact deleted file comes back whole")
        self.assertRegex(self.status(), r"^\d+ fichiers écrits \(")
        self.assertEqual(self.toast()[0], "toast show ok")
        self.shot("undelete-recovered", sizes=SIZES[:1])

    def test_deep_scan_and_recovery_with_report(self):
        image, originals = carving_image(self.tmp)
        self.mode("scan")
        self.choose_image(image)
        self.click("#scan")
        self.wait("state.files.length > 0 && !state.busy")
        self.assertRegex(self.status(), r"^Analyse terminée — \d+ fichiers récupérables \(")
        self.shot("carve-result")
        out = self.folder("carve-out")
        done = self.recover_into(out)
        report = json.loads(pathlib.Path(done["report"]).read_text())
        for entry in report:
            self.assertEqual(sha256(entry["path"]), entry["sha256"], entry["path"])
        self.assertTrue(originals <= hashes_under(out), "every image of the medium is written whole")

    def test_sort_a_folder(self):
        source = self.folder("sort-src")
        originals = set()
        for f in sorted(IMAGES.iterdir()):
            if f.suffix in (".jpg", ".png", ".gif", ".bmp"):
                shutil.copy(f, source / f.stem)  # the extension is lost
                originals.add(sha256(f))
        self.mode("sort")
        self.answer_pickers(pick_source_dir=str(source))
        self.click("#pick-src")
        self.wait(f"document.getElementById('src-dir').value === {json.dumps(str(source))}")
        self.click("#scan")
        self.wait("state.files.length > 0 && !state.busy")
        self.assertRegex(self.status(), r"^\d+ fichiers identifiés")
        self.assertEqual(self.js("return document.getElementById('recover').textContent"),
                         f"Copier {len(originals)} fichiers")
        self.shot("sort-result")
        # a destination inside the analysed folder is refused, as a toast
        self.answer_pickers(pick_output_dir=str(source / "out"))
        self.click("#pick-out")
        self.wait("document.getElementById('out').value !== ''")
        self.click("#recover")
        self.wait("document.getElementById('toast').classList.contains('err') && !state.busy")
        self.assertIn("support analysé", self.toast()[1])
        self.shot("refused-destination")
        out = self.folder("sort-out")
        self.recover_into(out)
        self.assertEqual(hashes_under(out), originals)

    def test_phone_backup(self):
        backup = FIXTURES / "backup" / "basic"
        blobs = {sha256(p) for p in backup.glob("??/*") if p.is_file()}
        self.mode("backup")
        self.answer_pickers(pick_backup_dir=str(backup))
        self.click("#pick-backup")
        self.wait(f"document.getElementById('backup-list').value === {json.dumps(str(backup))}")
        self.click("#scan")
        self.wait("state.files.length > 0 && !state.busy")
        self.assertRegex(self.status(), r"^\d+ éléments retrouvés")
        selected = self.js("return [state.selected.size, state.files.objects().filter(r => !r.is_dir).length]")
        self.assertEqual(selected[0], selected[1])
        self.shot("backup-result")
        out = self.folder("backup-out")
        done = self.recover_into(out)
        written = hashes_under(out)
        # entries whose blob is missing from the backup are counted as skipped
        self.assertEqual(done["written"] + done["skipped"], selected[0])
        self.assertTrue(written and written <= blobs)

    def start_long_scan(self, name):
        big = self.tmp / name
        with open(big, "wb") as f:
            f.truncate(1 << 40)  # sparse: long enough to be caught while running, even on two busy cores
        self.mode("scan")
        self.choose_image(big)
        self.click("#scan")
        self.wait("document.getElementById('status').textContent.startsWith('Analyse : ')")
        return big

    def test_language_switch_and_reload_keep_control_of_a_scan(self):
        self.start_long_scan("big.img")
        self.assertTrue(self.js("return document.getElementById('sp-count') !== null"))
        self.shot("carve-waiting")
        # The language changes in place: the waiting screen and "Arrêter" stay.
        self.click('[data-lang="en"]')
        self.wait("document.getElementById('status').textContent.startsWith('Scanning: ')")
        self.assertEqual(self.js("return [!!document.getElementById('sp-count'), document.getElementById('stop').disabled,"
                                 " document.getElementById('stop').textContent]"), [True, False, "Stop"])
        self.shot("carve-waiting-en", sizes=SIZES[:1])
        self.click('[data-lang="fr"]')
        # A page loaded again learns from the progress that a scan runs: it
        # can stop it, and starts nothing meanwhile (the native side refuses).
        # (the mark tells the page loaded again from the one being left)
        self.js("window.__left = true; location.reload()")
        self.wait("!window.__left && typeof state === 'object' && state.busy && !document.getElementById('stop').disabled")
        self.assertTrue(self.js("return document.getElementById('scan').disabled"))
        with self.assertRaises(harness.CommandError) as refused:
            self.page.invoke("start_undelete", {"target": "/dev/null"})
        self.assertEqual(refused.exception.args[0], "Une opération est déjà en cours.")
        self.click("#stop")
        self.wait("document.getElementById('status').textContent.startsWith('Analyse interrompue') && !state.busy", 300)
        self.assertEqual(self.js("return state.mode"), "scan")
        self.assertNotEqual(self.js("return document.getElementById('bar').style.width"), "100%")

    def test_stop_button_cancels(self):
        self.start_long_scan("big2.img")
        self.click("#stop")
        self.wait("document.getElementById('status').textContent.startsWith('Analyse interrompue') && !state.busy", 300)
        self.shot("carve-cancelled", sizes=SIZES[:1])


class Boxes(WindowBase):
    needs_operations = False

    def test_log_about_and_system_information(self):
        self.click("#toggle-log")
        self.assertEqual(self.js("return [document.getElementById('log-panel').className,"
                                 " document.getElementById('toggle-log').textContent]"), ["open", "Journal ✓"])
        self.shot("log")
        self.click("#log-clear")  # empties the native log too: the system box counts its lines
        self.click("#log-close")
        self.click("#about-btn")
        self.wait("document.getElementById('about-version').textContent === '2.6.0'")
        self.shot("about")
        self.click("#about-sysinfo")
        self.wait("document.querySelectorAll('#sysinfo-table .sysinfo-row').length === 6")
        labels = self.js("return [...document.querySelectorAll('.si-label')].map(e => e.textContent)")
        self.assertEqual(labels, ["Application", "Système", "Processeur", "Mémoire", "Dossier de config", "Journal"])
        values = self.js("return [...document.querySelectorAll('.si-value')].map(e => e.textContent)")
        self.assertEqual(values[0], "Marrowlight Recovery 2.6.0")
        self.assertRegex(values[1], r" · x86_64$")
        self.assertRegex(values[3], r"^\d+\.\d Go utilisés / \d+\.\d Go$")
        self.assertEqual(values[5], "0 ligne")
        self.shot("sysinfo")
        self.click("#sysinfo-close")


class ScreenEffectAcrossRestarts(unittest.TestCase):
    def test_switch_survives_a_restart(self):
        require_program()
        home = tempfile.mkdtemp(prefix="mlr-home-")
        try:
            with harness.Window(home=home) as page:
                page.wait_for("document.getElementById('vhs-btn')")
                self.assertTrue(page.execute("return document.documentElement.classList.contains('vhs')"))
                page.click(page.find("#vhs-btn"))
                self.assertFalse(page.execute("return document.documentElement.classList.contains('vhs')"))
            with harness.Window(home=home) as page:
                page.wait_for("document.getElementById('vhs-btn')")
                self.assertEqual(page.execute(
                    "return [document.documentElement.classList.contains('vhs'),"
                    " document.getElementById('vhs-btn').getAttribute('aria-pressed')]"), [False, "false"])
                page.screenshot("page-vhs-off-after-restart")
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
