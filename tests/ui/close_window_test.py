"""The window closed while an operation writes a large file, in the real
program on a slow disk (see stop_window_test.py): during a copy and during a
restore the process ends at once, having removed the file it was writing; a
read of the disk that hangs holds the exit two seconds at most, and the file
then keeps its temporary name. Nothing under a final name differs from its
source. SIGTERM, SIGINT and SIGHUP end the program the same way, the carved
recovery's report written. Each test has a program of its own.

Needs root and /dev/fuse for the slow disk: skipped where the machine refuses,
failed under CI (tests/ui/requirement.py)."""
import json
import os
import pathlib
import shutil
import signal
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from stop_window_test import (Destination, SlowDisk, StopBase, harness, has_ended, program_pid, shared_media,
                              require_program, require_slow_disk)


class CloseInWindow(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        require_program()
        require_slow_disk()
        cls.tmp = pathlib.Path(tempfile.mkdtemp(prefix="mlr-close-"))
        folder, cls.originals = shared_media()
        cls.disk = SlowDisk(folder / "src")

    @classmethod
    def tearDownClass(cls):
        cls.disk.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def start(self, method, out):
        """A window whose `method` is writing its large file into `out`; gives
        the window and the program's process."""
        page = harness.Window()
        self.addCleanup(page.close)
        base = StopBase("runTest")  # the page helpers, on this window
        base.page, base.tmp, base.disk = page, self.tmp, self.disk
        page.reload("fr")
        if method == "restore":
            base.undelete()
            big = "FILM.MP4"
        elif method == "carve":
            base.mode("scan")
            base.choose_image(self.disk.path("carve.img"))
            base.click("#scan")
            base.wait("state.files.length > 0 && !state.busy", 60)
            big = "_.bmp"
        else:
            base.identify("sort")
            base.wait("state.files.length === 3 && !state.busy", 60)
            big = "grand.bmp"
        base.recover_started(out)
        dest = Destination(self, out, self.originals)
        harness.wait_until(lambda: [p for p in dest.temporaries() if big.lower()[1:] in p.name.lower()], 60,
                           "the large file to be written")
        return page, program_pid(page), dest

    def close_window(self, page, pid):
        """Closes the window as its close button does; gives the seconds until
        the process has ended. The driver may wait on a program that no longer
        answers: its call goes on aside."""
        def close():
            try:
                page._call("DELETE", page._s("/window"), timeout=30)
            except (OSError, harness.WebDriverError):
                pass
        closing = threading.Thread(target=close, daemon=True)
        started = time.monotonic()
        closing.start()
        harness.wait_until(lambda: has_ended(pid), 30, "the program to end")
        took = time.monotonic() - started
        closing.join(1)
        page.session = None  # nothing left to end but the driver
        sys.stderr.write("the program ended %.2f s after the window was closed\n" % took)
        return took

    def test_close_during_a_copy(self):
        out = self.tmp / "close-copy"
        page, pid, dest = self.start("copy", out)
        took = self.close_window(page, pid)
        self.assertLess(took, 1.5, "the copy stops at once; the process ends within a few hundred ms of it")
        dest.assert_whole()

    def test_close_during_a_restore(self):
        out = self.tmp / "close-restore"
        page, pid, dest = self.start("restore", out)
        took = self.close_window(page, pid)
        self.assertLess(took, 1.5)
        dest.assert_whole()

    def test_a_signal_ends_the_program_as_the_close_does(self):
        # A session that ends (SIGTERM), a terminal closed (SIGHUP); ^C (SIGINT) takes the same road.
        for sig, method in ((signal.SIGTERM, "carve"), (signal.SIGHUP, "copy")):
            with self.subTest(signal=sig.name):
                out = self.tmp / ("signal-" + sig.name)
                page, pid, dest = self.start(method, out)
                started = time.monotonic()
                os.kill(pid, sig)
                harness.wait_until(lambda: has_ended(pid), 30, "the program to end")
                took = time.monotonic() - started
                page.session = None  # nothing left to end but the driver
                self.assertLess(took, 1.5, "the operation stops at once, as on the window's close")
                self.assertEqual(dest.temporaries(), [], "the file being written is removed")
                dest.assert_whole()
                if method == "carve":
                    # The report lists exactly what lies in the destination.
                    report = json.loads((out / "rapport.json").read_text())
                    written = sorted(str(p) for p in dest.files() if p.name != "rapport.json")
                    self.assertEqual(sorted(r["path"] for r in report), written)

    def test_a_read_that_hangs_holds_the_exit_two_seconds_at_most(self):
        out = self.tmp / "close-held"
        page, pid, dest = self.start("restore", out)
        self.disk.hold(True)
        try:
            harness.wait_until(self.disk.read_held, 30, "the worker to be inside a read that does not come back")
            took = self.close_window(page, pid)
            self.assertGreater(took, 1.5, "the closing waited for the worker")
            self.assertLess(took, 3.5, "then left without it")
            # What was being written keeps its temporary name: nothing looks recovered.
            dest.assert_whole(temporaries_allowed=True)
            self.assertTrue(dest.temporaries())
        finally:
            self.disk.hold(False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
