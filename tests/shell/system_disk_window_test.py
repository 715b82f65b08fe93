"""The real program run as a user without rights ("nobody"), beside a stand-in
for the system's disk service on a private system bus: the device list shows
a disk that this user may not open, an analysis of it gets the disk through
the service after one password prompt, and each refusal (no agent to show
the prompt, a wrong password, a dismissed prompt, a rule that says no) is
told plainly in the window, in French and in English."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import harness

NOBODY = 65534
PHOTO = os.path.join(harness.ROOT, "tests", "fixtures", "corpus", "images", "grey-comment.jpg")
FAKE = os.path.join(harness.ROOT, "tests", "support", "fake_udisks.py")


def missing(why):
    """Skips, or fails where CI installs what is missing."""
    if os.environ.get("CI") == "true":
        raise AssertionError(why + " (CI installs it: scripts/setup)")
    raise unittest.SkipTest(why)


class DiskBehindTheService(harness.NoPageErrors, unittest.TestCase):
    """A 1 MiB loop device holding one photo, and the service answering `answer`."""

    answer = "grant"

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            missing("becoming another user and attaching loop devices need root")
        if subprocess.run(["/usr/bin/python3", "-c", "from gi.repository import Gio"]).returncode != 0:
            missing("no python3-gi here")
        cls.tmp = tempfile.mkdtemp(prefix="mlr-disk-")
        os.chmod(cls.tmp, 0o755)
        image = os.path.join(cls.tmp, "disk.img")
        with open(image, "wb") as f, open(PHOTO, "rb") as photo:
            f.truncate(1 << 20)
            f.seek(65536)
            f.write(photo.read())
        made = subprocess.run(["losetup", "--find", "--show", image], capture_output=True, text=True)
        if made.returncode != 0:
            shutil.rmtree(cls.tmp)
            missing("no loop device can be attached here")
        cls.device = made.stdout.strip()
        bus = os.path.join(cls.tmp, "bus")
        os.mkdir(bus, 0o755)
        cls.service = subprocess.Popen(["/usr/bin/python3", FAKE, "--dir", bus, "--device", cls.device,
                                        "--answer", cls.answer, "--calls", os.path.join(cls.tmp, "calls")],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = cls.service.stdout.readline().strip()
        try:
            if not line.startswith("ADDRESS="):
                raise AssertionError("the stand-in service did not start: %r" % line)
            cls.page = harness.Window(user=NOBODY, env={"DBUS_SYSTEM_BUS_ADDRESS": line[len("ADDRESS="):]})
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "page", None):
            cls.page.close()
        cls.service.stdin.close()
        cls.service.wait(30)
        subprocess.run(["losetup", "--detach", cls.device])
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def calls(self):
        with open(os.path.join(self.tmp, "calls")) as f:
            return f.read().splitlines()

    def choose_disk(self):
        self.page.wait_for("[...document.getElementById('device').options].some((o) => o.value === %s)" % json.dumps(self.device))
        self.page.execute("const s = document.getElementById('device'); s.value = arguments[0];"
                          "s.dispatchEvent(new Event('change'));", self.device)


class GrantedDisk(DiskBehindTheService):
    def test_the_list_shows_the_disk_and_an_analysis_reads_it_after_one_question(self):
        self.choose_disk()
        # Each device once, whatever mounts name it.
        paths = self.page.execute("return [...document.getElementById('device').options].map((o) => o.value)")
        self.assertEqual(sorted(paths), sorted(set(paths)))
        self.page.execute_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
        self.page.screenshot("system-disk-listed")
        self.assertEqual(self.page.invoke("probe_target", {"target": self.device}), "1.0 Mio")
        self.page.collect_events("scan-done")
        self.page.invoke("start_scan", {"target": self.device, "categories": [], "alignment": 0, "nested": False})
        harness.wait_until(lambda: self.page.events("scan-done"), 60, "the scan of the disk")
        files = self.page.events("scan-done")[0]["files"]
        self.assertEqual([(f["offset"], f["ext"]) for f in files], [(65536, "jpg")])
        self.assertEqual(self.calls(), ["OpenDevice %s r True" % self.device, "OpenDevice %s r False" % self.device])


class ToldPlainly(DiskBehindTheService):
    """Each answer of the service is told in its own words, in French and in
    English, at both window sizes; nothing is kept from a refusal."""

    french = english = ""
    asks_per_open = 2  # without the prompt, then with it

    def check_told_plainly(self):
        french = self.french % self.device
        english = self.english % self.device
        toast = "document.getElementById('toast').textContent === "
        self.addCleanup(self.page.click, self.page.find('[data-lang="fr"]'))
        self.page.click(self.page.find('[data-lang="fr"]'))
        self.choose_disk()
        with self.assertRaises(harness.CommandError) as caught:
            self.page.invoke("probe_target", {"target": self.device})
        self.assertEqual(caught.exception.args[0], french)
        for lang, text in (("fr", french), ("en", english)):
            self.page.click(self.page.find('[data-lang="%s"]' % lang))
            for width, height in ((1180, 800), (780, 540)):
                self.page.set_window_rect(width, height)
                if self.page.execute("return document.getElementById('side-btn').getAttribute('aria-expanded')") != "true":
                    self.page.click(self.page.find("#side-btn"))
                self.page.execute("document.getElementById('toast').textContent = ''")
                self.page.invoke("start_scan", {"target": self.device, "categories": [], "alignment": 0, "nested": False})
                self.page.wait_for(toast + json.dumps(text))
                self.page.execute_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
                self.page.screenshot("system-disk-%s-%s-%dx%d" % (self.answer, lang, width, height))
        self.assertEqual(len(self.calls()), 5 * self.asks_per_open)  # nothing kept from a refusal
        self.assertNotIn("sudo", french)


class NoAgentToShowThePrompt(ToldPlainly):
    answer = "no-agent"
    french = ("Aucune demande de mot de passe n'a pu s'afficher pour lire %s : cette session n'a pas d'agent "
              "d'authentification (polkit) pour la présenter. Lancez le programme depuis une session de bureau "
              "ordinaire, dont l'agent affiche la demande, ou en tant qu'administrateur (root) ; les images disque et "
              "les dossiers se lisent sans autorisation.")
    english = ("No password prompt could be shown to read %s: this session has no authentication agent (polkit) to "
               "present it. Start the program from an ordinary desktop session, whose agent shows the prompt, or as "
               "the administrator (root); disk images and folders are read without authorisation.")

    def test_told_plainly_in_both_languages(self):
        self.check_told_plainly()


class WrongPassword(ToldPlainly):
    answer = "wrong-password"
    french = ("Lecture de %s non autorisée : le mot de passe donné à la demande du système n'a pas été accepté. "
              "Choisissez de nouveau ce disque pour qu'elle revienne ; les images disque et les dossiers se lisent "
              "sans autorisation.")
    english = ("Reading %s not allowed: the password given at the system's prompt was not accepted. Choose this disk "
               "again to bring the prompt back; disk images and folders are read without authorisation.")

    def test_told_plainly_in_both_languages(self):
        self.check_told_plainly()


class DismissedPrompt(ToldPlainly):
    answer = "dismiss"
    french = ("Lecture de %s annulée : la demande de mot de passe du système a été fermée. Choisissez de nouveau ce "
              "disque pour qu'elle revienne ; les images disque et les dossiers se lisent sans autorisation.")
    english = ("Reading %s cancelled: the system's password prompt was closed. Choose this disk again to bring it "
               "back; disk images and folders are read without authorisation.")

    def test_told_plainly_in_both_languages(self):
        self.check_told_plainly()


class RefusedDisk(ToldPlainly):
    answer = "refuse"
    asks_per_open = 1  # a rule that says no: no prompt is shown
    french = ("Le système a refusé à ce compte la lecture de %s : ses règles d'accès aux disques (polkit) ne la "
              "permettent pas, même avec un mot de passe. Un administrateur de la machine peut l'autoriser ; les "
              "images disque et les dossiers se lisent sans autorisation.")
    english = ("The system refused this account the reading of %s: its disk access rules (polkit) do not allow it, "
               "even with a password. An administrator of the machine can allow it; disk images and folders are read "
               "without authorisation.")

    def test_told_plainly_in_both_languages(self):
        self.check_told_plainly()


if __name__ == "__main__":
    harness.main()
