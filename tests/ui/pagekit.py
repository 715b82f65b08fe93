"""Page tests in the real WebKitGTK engine with a stand-in for the native side.

The page files of ui/ are copied into a temporary folder with one extra script
(fake_mlr.js) loaded first in the head, and shown by WebKitGTK's MiniBrowser
driven through WebKitWebDriver. Screenshots go to $MLR_SHOTS (default
build/ui-shots).
"""
import json
import os
import pathlib
import shutil
import tempfile
import unittest

import wd
from requirement import missing

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
UI = ROOT / "ui"
SHOTS = pathlib.Path(os.environ.get("MLR_SHOTS") or os.environ.get("MLR_SCREENSHOTS")
                     or ROOT / "build" / "ui-shots")
# The page has built the view of its latest result (it does so in turns).
SETTLED = "typeof resultShown !== 'function' || resultShown()"
# The page's protocol constants, written by the build from the native tables.
PROTOCOL = pathlib.Path(os.environ.get("MLR_PAGE_PROTOCOL") or ROOT / "build" / "release" / "page" / "protocol.js")


def stage_page():
    """A copy of the page whose head first loads the stand-in interface."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="mlr-page-"))
    for f in UI.iterdir():
        if f.is_file():
            shutil.copy(f, folder / f.name)
    shutil.copy(HERE / "fake_mlr.js", folder / "fake_mlr.js")
    if not PROTOCOL.is_file():
        raise RuntimeError(f"{PROTOCOL} is missing: build the program first (or set MLR_PAGE_PROTOCOL)")
    shutil.copy(PROTOCOL, folder / "protocol.js")
    index = folder / "index.html"
    html = index.read_text(encoding="utf-8")
    marker = '<meta charset="utf-8">'
    assert marker in html
    index.write_text(html.replace(marker, marker + '\n<script src="fake_mlr.js"></script>', 1),
                     encoding="utf-8")
    return folder


class PageTest(unittest.TestCase):
    """One browser for the class; every test starts from a fresh page load."""

    driver = None
    folder = None

    @classmethod
    def setUpClass(cls):
        binary = wd.minibrowser()
        if not binary or not shutil.which("WebKitWebDriver"):
            raise missing("WebKitGTK's MiniBrowser or WebKitWebDriver is missing")
        if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
            raise missing("no display: run under xvfb-run")
        cls.folder = stage_page()
        cls.driver = wd.Driver(binary, ["--automation"])
        cls.driver.set_size(1180, 800)
        SHOTS.mkdir(parents=True, exist_ok=True)
        # the page in French whatever the machine's language
        cls.driver.get((cls.folder / "index.html").as_uri())
        cls.driver.execute("localStorage.setItem('recovery_lang', 'fr')")

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        if cls.folder:
            shutil.rmtree(cls.folder, ignore_errors=True)

    def tearDown(self):
        self.assert_no_page_errors()

    def assert_no_page_errors(self):
        """A script error or an unhandled rejection in the page fails the test."""
        try:
            errors = self.js("return window.__pageErrors || []")
        except wd.WebDriverError:
            return  # no page (the session failed): the test has failed already
        self.assertEqual(errors, [], "script errors in the page")

    # -- page control
    def load(self, devices=(), categories=(), backups=(), storage=None):
        """Loads the page and answers its three start-up calls."""
        d = self.driver
        self.assert_no_page_errors()  # of the page this load replaces
        d.get((self.folder / "index.html").as_uri())
        if storage is not None:  # preferences as a previous run left them
            d.execute("localStorage.clear(); for (const [k, v] of Object.entries(arguments[0]))"
                      " localStorage.setItem(k, v);", {"recovery_lang": "fr", **storage})
            d.get((self.folder / "index.html").as_uri())
        d.wait_for("window.__fake && __fake.pending.length >= 3")
        self.reply("devices", list(devices))
        self.reply("categories", list(categories))
        self.reply("list_backups", list(backups))
        d.wait_for("document.getElementById('device').options.length > 0 && "
                   "!document.getElementById('device').options[0].text.startsWith('Recherche')")

    def js(self, script, *args):
        return self.driver.execute(script, *args)

    def reply(self, command, value, texts=None):
        """`texts`: the keyed texts the value shows, each {key, params, text}."""
        self.js("__fake.reply(arguments[0], arguments[1], arguments[2])", command, value, texts)

    def reject(self, command, text, keyed=None):
        self.js("__fake.fail(arguments[0], arguments[1], arguments[2])", command, text, keyed)

    def emit(self, event, payload, keyed=None):
        """`keyed`: the shown text's {key, params, text}, sent beside it natively.
        Returns once the page has handled it: a result's first rows show at
        once, its filters, tree and whole list in turns after."""
        self.js("__fake.emit(arguments[0], arguments[1], arguments[2])", event, payload, keyed)
        self.wait(SETTLED)

    def calls(self, command):
        return self.js("return __fake.named(arguments[0])", command)

    def auto(self, command, value=None, reject=None):
        a = {"reject": reject} if reject is not None else {"value": value}
        self.js("__fake.auto[arguments[0]] = arguments[1]", command, a)

    def click(self, css):
        # where things stand once the latest result's view is built (in turns)
        self.wait(SETTLED)
        self.driver.click(css)

    def open_side(self):
        """Brings the side panel back where a result took its room."""
        if self.js("return document.body.classList.contains('side-closed')"):
            self.click("#side-btn")

    def text(self, css):
        return self.js("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def visible(self, css):
        return self.js("const e = document.querySelector(arguments[0]);"
                       "return !!e && e.getClientRects().length > 0", css)

    def wait(self, cond, timeout=30):
        return self.driver.wait_for(cond, timeout)

    def toast(self):
        return self.js("const t = document.getElementById('toast');"
                       "return {text: t.textContent, cls: t.className}")

    def shot(self, name, sizes=((1180, 800), (780, 540))):
        """Screenshots of the current state at each window size."""
        for w, h in sizes:
            self.driver.set_size(w, h)
            self.wait(f"window.innerWidth <= {w}")
            self.driver.screenshot(str(SHOTS / f"{name}-{w}x{h}.png"))
        self.driver.set_size(1180, 800)


def dump(value):
    return json.dumps(value, ensure_ascii=False)


def volumes(*named):
    """An undelete result's volumes as the native side sends them, from
    (file system, size, label or None): their French, and the same texts keyed."""
    keyed = []
    for fs, size, label in named:
        if label is None:
            keyed.append({"key": "volume", "params": {"fs": fs, "size": size}, "text": f"{fs} ({size})"})
        else:
            keyed.append({"key": "volume_labelled", "params": {"fs": fs, "size": size, "label": label},
                          "text": f"{fs} ({size}) — {label}"})
    return {"volumes": [k["text"] for k in keyed], "volume_texts": keyed}
