"""Stop in the real program's window, on media made for the test and served by
a slow disk (tests/support/slow_mirror_main.cpp), so that a large file is
still being written when the user acts: "Arrêter" during each of the five
recoveries and identifications that it stops, in French and in English.
After each, no file of the destination under a final name differs from its
source, and the status and the log say what happened. The closing of the
window is in close_window_test.py, with the helpers of this file.

Needs root and /dev/fuse for the slow disk: skipped where the machine refuses,
failed under CI (tests/ui/requirement.py)."""
import atexit
import hashlib
import json
import os
import pathlib
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "tests" / "shell"))
import harness  # the window's driver, tests/shell/harness.py
from page_window_test import IMAGES, WindowBase, require_program, sha256
from requirement import missing

MiB = 1 << 20
RATE = 16 * MiB  # the slow disk's speed: a 32 MiB file takes two seconds
BIG = 32 * MiB


def require_slow_disk():
    mirror = os.environ.get("MLR_SLOW_MIRROR") or str(ROOT / "build" / "release" / "tests" / "mlr_slow_mirror")
    if not os.access(mirror, os.X_OK):
        raise missing("the slow disk is not built: " + mirror)
    if os.geteuid() != 0 or not os.access("/dev/fuse", os.R_OK | os.W_OK):
        raise missing("the slow disk needs root and /dev/fuse")
    for tool in ("mkfs.fat", "mcopy", "mdel"):
        if not shutil.which(tool):
            raise missing(tool + " is missing: the FAT image cannot be made (scripts/setup test)")
    return mirror


class SlowDisk:
    """`source` served read-only at RATE under `mount`; hold() makes reads hang."""

    def __init__(self, source):
        self.mount = tempfile.mkdtemp(prefix="mlr-slow-")
        self.control = tempfile.mkdtemp(prefix="mlr-slow-ctl-")
        self.proc = subprocess.Popen([require_slow_disk(), str(source), self.mount, self.control, str(RATE)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        harness.wait_until(lambda: os.path.ismount(self.mount), 20, "the slow disk to mount")

    def path(self, name):
        return pathlib.Path(self.mount) / name

    def hold(self, on):
        flag = pathlib.Path(self.control) / "hold"
        if on:
            flag.touch()
        else:
            for name in ("hold", "held"):
                (pathlib.Path(self.control) / name).unlink(missing_ok=True)

    def read_held(self):
        """Whether a read has started waiting since hold(True)."""
        return (pathlib.Path(self.control) / "held").exists()

    def close(self):
        self.hold(False)
        self.proc.terminate()
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        if os.path.ismount(self.mount):
            subprocess.run(["fusermount3", "-u", "-z", self.mount], check=False)
        shutil.rmtree(self.mount, ignore_errors=True)
        shutil.rmtree(self.control, ignore_errors=True)


def pattern(n, seed):
    """`n` bytes that hold no byte 0xFF (so no JPEG marker) and repeat rarely."""
    block = bytes(((i * 7 + seed + (i >> 9)) % 200) for i in range(1 << 16))
    return (block * (n // len(block) + 1))[:n]


def big_bmp(size, seed=1):
    """A 24-bit bitmap of about `size` bytes whose header gives its exact size."""
    width = 2048
    height = (size - 54) // (width * 3)
    data = pattern(width * 3 * height, seed)
    header = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return header + info + data


def fat_image(path, files):
    """A FAT32 image whose `files` (name -> bytes) were written in order, then deleted."""
    with open(path, "wb") as f:
        f.truncate(96 * MiB)
    subprocess.run(["mkfs.fat", "-F", "32", "-n", "CLEF", str(path)], check=True, stdout=subprocess.DEVNULL)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="mlr-fat-"))
    try:
        for name, data in files.items():
            (scratch / name).write_bytes(data)
            subprocess.run(["mcopy", "-i", str(path), str(scratch / name), "::/" + name], check=True)
        for name in files:
            subprocess.run(["mdel", "-i", str(path), "::/" + name], check=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def backup_folder(folder, entries):
    """A phone backup: `entries` is a list of (relative path, bytes), in order."""
    folder.mkdir(parents=True)
    db = sqlite3.connect(folder / "Manifest.db")
    db.execute("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)")
    for rel, data in entries:
        file_id = hashlib.sha1(rel.encode()).hexdigest()
        db.execute("INSERT INTO Files VALUES (?, 'CameraRollDomain', ?, 1, NULL)", (file_id, rel))
        (folder / file_id[:2]).mkdir(exist_ok=True)
        (folder / file_id[:2] / file_id).write_bytes(data)
    db.commit()
    db.close()


_shared = {}


def shared_media():
    """The media, made once for every test of this process in a folder of its
    own: (the folder holding them in src/, the SHA-256 of every file a
    recovery may write, to check the destinations against)."""
    if not _shared:
        folder = pathlib.Path(tempfile.mkdtemp(prefix="mlr-media-"))
        atexit.register(shutil.rmtree, folder, True)
        _shared["media"] = (folder, media(folder))
    return _shared["media"]


def media(tmp):
    """Every medium of these tests in `tmp`/src; gives the SHA-256 of every
    file a recovery may write."""
    src = tmp / "src"
    src.mkdir()
    small = (IMAGES / "grey-comment.jpg").read_bytes()
    other = (IMAGES / "baseline-exif-thumb.jpg").read_bytes()
    big = big_bmp(BIG)
    film = pattern(BIG, 5)
    fat_image(src / "fat.img", {"AVANT.TXT": b"avant " * 300, "FILM.MP4": film, "APRES.TXT": b"apres " * 100})
    with open(src / "carve.img", "wb") as f:
        f.write(bytes(8192) + big + bytes(-len(big) % 4096 + 8192) + small + bytes(8192))
    (src / "many").mkdir()
    for i in range(600):
        (src / "many" / ("f%03d" % i)).write_bytes(small)
    (src / "sort").mkdir()
    (src / "sort" / "avant").write_bytes(small)
    (src / "sort" / "grand").write_bytes(big)
    (src / "sort" / "apres").write_bytes(other)
    backup_folder(src / "backup", [("Media/DCIM/100APPLE/IMG_0001.JPG", small),
                                   ("Media/DCIM/100APPLE/IMG_0002.MOV", film),
                                   ("Media/DCIM/100APPLE/IMG_0003.JPG", other)])
    return {hashlib.sha256(d).hexdigest() for d in (small, other, big, film, b"avant " * 300, b"apres " * 100)}


def program_pid(window):
    """The program that the window's driver started."""
    target = os.path.realpath(window.program)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            if ppid == window.driver.pid and os.path.realpath(f"/proc/{entry}/exe") == target:
                return int(entry)
        except OSError:
            continue
    raise AssertionError("the program's process was not found")


def has_ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class Destination:
    """Checks on what a recovery left in a folder."""

    def __init__(self, test, folder, originals):
        self.test, self.folder, self.originals = test, pathlib.Path(folder), originals

    def files(self):
        return [p for p in self.folder.rglob("*") if p.is_file()]

    def temporaries(self):
        return [p for p in self.files() if p.name.startswith(".") and p.name.endswith(".part")]

    def part_of(self, name):
        return [p for p in self.temporaries() if p.name.startswith("." + name)]

    def assert_whole(self, temporaries_allowed=False):
        """No file under a final name whose bytes differ from a source's."""
        for p in self.files():
            if p.name == "rapport.json":
                continue
            if p.name.startswith(".") and p.name.endswith(".part"):
                self.test.assertTrue(temporaries_allowed, f"temporary left behind: {p}")
                continue
            self.test.assertIn(sha256(p), self.originals, f"{p} is not a whole copy of a source")


def fr_count(n, one, many):
    """A count as the page writes it in French: singular up to 1."""
    return f"{n} {one if n <= 1 else many}"


class StopBase(WindowBase):
    @classmethod
    def setUpClass(cls):
        require_program()
        require_slow_disk()
        super().setUpClass()
        folder, cls.originals = shared_media()
        cls.disk = SlowDisk(folder / "src")

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.disk.close()

    def recover_started(self, out):
        self.answer_pickers(pick_output_dir=str(out))
        self.click("#pick-out")
        self.wait(f"document.getElementById('out').value === {json.dumps(str(out))}")
        self.page.collect_events("recover-done")
        self.before = len(self.page.events("recover-done"))
        self.click("#recover")

    def stopped_recovery(self, logged):
        """Waits for the end of a stopped recovery, logged as `logged` (each
        method in its own words); gives its payload."""
        self.wait(f"(window.__mlrSeen['recover-done'] || []).length > {self.before} && !state.busy", 60)
        done = self.page.events("recover-done")[-1]
        self.assertTrue(done["cancelled"], done)
        self.assertGreater(done["not_attempted"], 0, done)
        self.assertEqual(done["duplicates"], 0, "nothing here is a duplicate")
        self.assertTrue(self.status().startswith("Récupération interrompue — "), self.status())
        self.assertIn(fr_count(done["not_attempted"], "non traité", "non traités") + " après l'arrêt", self.status())
        self.assertNotIn("doublons", self.status())
        report = " — rapport : " + os.path.basename(done["report"]) if done["report"] else ""
        self.assertEqual(self.toast(), ["toast show", "Récupération interrompue : " + fr_count(done["written"], "fichier", "fichiers") + " dans " + done["out_dir"] + report])
        self.assertTrue(any(logged + " interrompue : " in line for line in self.page.invoke("get_logs")), logged)
        return done

    def press_stop_once(self, condition):
        self.wait(condition, 60)
        self.click("#stop")

    def undelete(self):
        self.mode("undelete")
        self.choose_image(self.disk.path("fat.img"))
        self.click("#scan")
        self.wait("state.files.length > 0 && !state.busy", 60)
        self.assertIn("FILM.MP4"[1:].lower(), " ".join(self.js("return state.files.map(r => r.name.toLowerCase())")))

    def identify(self, folder):
        self.mode("sort")
        self.js("document.getElementById('src-dir').value = arguments[0]", str(self.disk.path(folder)))
        self.click("#scan")


class StopInWindow(StopBase):
    """"Arrêter" during each operation that it stops."""

    def test_stop_the_restore_of_a_large_deleted_file(self):
        self.undelete()
        out = self.folder("restore-out")
        self.recover_started(out)
        dest = Destination(self, out, self.originals)
        self.press_stop_once("document.getElementById('status').textContent.startsWith('Extraction : ')")
        done = self.stopped_recovery("Restauration")
        dest.assert_whole()
        self.assertFalse([p for p in dest.files() if p.stat().st_size == BIG], "the film is not left half-written")
        self.shot("stopped-restore")
        # The log names the reason in full, where the status line is cut short.
        self.click("#toggle-log")
        self.wait("[...document.querySelectorAll('#log-lines div')].some(d => d.textContent.includes('Restauration interrompue'))")
        self.shot("stopped-restore-log", sizes=((1180, 800),))
        self.click("#log-close")

    def test_stop_the_carved_recovery(self):
        self.mode("scan")
        self.choose_image(self.disk.path("carve.img"))
        self.click("#scan")
        self.wait("state.files.length > 0 && !state.busy", 60)
        out = self.folder("carve-out")
        self.recover_started(out)
        self.press_stop_once("document.getElementById('status').textContent.startsWith('Extraction : ')")
        done = self.stopped_recovery("Récupération")
        Destination(self, out, self.originals).assert_whole()
        report = json.loads((out / "rapport.json").read_text())
        self.assertEqual(len(report), done["written"])

    def test_stop_the_identification(self):
        self.page.collect_events("progress")
        seen = len(self.page.events("progress"))
        self.identify("many")
        self.press_stop_once("document.getElementById('status').textContent.startsWith('Analyse : ')")
        self.wait("!state.busy", 60)
        n = self.js("return state.files.length")
        self.assertLess(n, 600)
        self.assertTrue(self.status().startswith("Identification interrompue — " + fr_count(n, "fichier identifié", "fichiers identifiés") +
                                                " avant l'arrêt"),
                        self.status())
        self.assertTrue(any("Identification interrompue : " in line and line.endswith(" illisibles avant l'arrêt")
                            for line in self.page.invoke("get_logs")))
        # The bar starts from nothing and its last count stays where the stop left it.
        progress = self.page.events("progress")[seen:]
        self.assertEqual(progress[0]["percent"], 0, progress[0])
        self.assertLess(progress[-1]["percent"], 100, progress[-1])
        self.shot("stopped-identification", sizes=((1180, 800),))

    def test_stop_the_sorted_copy(self):
        self.identify("sort")
        self.wait("state.files.length === 3 && !state.busy", 60)
        out = self.folder("sort-out")
        self.recover_started(out)
        dest = Destination(self, out, self.originals)
        self.press_stop_once("document.getElementById('status').textContent.startsWith('Extraction : ')")
        self.stopped_recovery("Copie triée")
        dest.assert_whole()
        self.shot("stopped-copy", sizes=((1180, 800),))

    def test_stop_the_backup_extraction_inside_its_large_file(self):
        self.mode("backup")
        self.answer_pickers(pick_backup_dir=str(self.disk.path("backup")))
        self.click("#pick-backup")
        self.wait("document.getElementById('backup-list').value !== ''")
        self.click("#scan")
        self.wait("state.files.length === 3 && !state.busy", 60)
        out = self.folder("backup-out")
        self.recover_started(out)
        dest = Destination(self, out, self.originals)
        harness.wait_until(lambda: dest.part_of("CameraRollDomain_Media_DCIM_100APPLE_IMG_0002.MOV"), 60,
                           "the large entry to be written")
        self.click("#stop")
        done = self.stopped_recovery("Extraction")
        self.assertEqual(done["written"], 1)
        dest.assert_whole()
        self.shot("stopped-backup", sizes=((1180, 800),))


class StopInEnglish(StopBase):
    """The stopped states as an English reader sees them."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.page.reload("en")

    def english_status(self):
        return self.js("return document.getElementById('status').textContent")

    def test_stopped_restore_and_identification(self):
        self.undelete()
        out = self.folder("restore-en")
        self.recover_started(out)
        self.press_stop_once("document.getElementById('status').textContent.startsWith('Extracting')")
        self.wait(f"(window.__mlrSeen['recover-done'] || []).length > {self.before} && !state.busy", 60)
        self.assertRegex(self.english_status(), r"^Recovery stopped — \d+ files? written \(.+\), \d+ not attempted after it stopped$")
        self.shot("stopped-restore-en", sizes=((1180, 800),))
        self.identify("many")
        self.press_stop_once("document.getElementById('status').textContent.startsWith('Scanning')")
        self.wait("!state.busy", 60)
        self.assertRegex(self.english_status(), r"^Identification stopped — \d+ files? identified before the stop")
        self.shot("stopped-identification-en", sizes=((1180, 800),))
        # The log says "stopped" for each, in the words of its method.
        self.click("#toggle-log")
        for line in (r"\[info\] Restore stopped: \d+ written, \d+ skipped, .+ not attempted after it stopped$",
                     r"\[info\] Identification stopped: \d+ recognized, \d+ unknown, \d+ unreadable before the stop$"):
            self.wait(f"[...document.querySelectorAll('#log-lines div')].some(d => /{line}/.test(d.textContent))")
        self.shot("stopped-log-en", sizes=((1180, 800),))
        self.click("#log-close")


if __name__ == "__main__":
    unittest.main(verbosity=2)
