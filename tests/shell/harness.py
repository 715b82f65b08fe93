"""Drives the real Marrowlight Recovery window through WebKitWebDriver.

A small W3C WebDriver client (Python standard library only). Each Window
starts WebKitWebDriver, which launches the real program with --automation
(its own application identifier, so it never meets a running copy) in a
private home folder, and gives a test the page to script, click, wait on and
photograph.

Writing a page test (tests/ui/NAME_test.py; CTest picks up every
tests/ui/*_test.py and tests/shell/*_test.py and runs it under
`xvfb-run -a -s '-screen 0 1400x1000x24' dbus-run-session --`):

    import harness

    class Page(harness.WindowTest):          # one window for the whole class
        def test_title(self):
            self.assertEqual(self.page.execute("return document.title"), "Marrowlight Recovery")

        def test_start(self):
            self.page.wait_for("document.querySelector('#devices option')")   # JS condition, polled in the page
            self.page.click(self.page.find("#start"))                         # a trusted click
            rows = self.page.invoke("categories")                             # a command, as the page calls it
            with self.assertRaises(harness.CommandError) as e:
                self.page.invoke("recover", {"indices": [], "outDir": "/"})
            self.page.screenshot("start")            # the page only, $MLR_SCREENSHOTS/start.png
            self.page.screenshot_root("start-root")  # the whole screen, window frame included

    if __name__ == "__main__":
        harness.main()

Other helpers: execute_async(script, *args) (the script calls its last argument
with the result), find_all(css), text(element), send_keys(element, text),
window_rect(), set_window_rect(width, height), window_handles(),
collect_events(name) / events(name) to record what the page receives,
web_processes() and end_web_process() to end the page's web process as a
crash would (Window(reattachable=True) then drives the page loaded again).
Native dialogs cannot be driven: replace the page's picker calls through
execute() with the path the test wants. alert()/confirm() under automation are
answered with alert_text(), accept_alert(), dismiss_alert().

Environment (set by CTest; set by hand to run one file):
  MLR_PROGRAM      the program (default: $MLR_BUILD/marrowlight-recovery,
                   MLR_BUILD defaulting to build/rel)
  MLR_PROBE        the window with the tests' own command handler (tests/shell)
  MLR_SCREENSHOTS  where screenshots go (default: a temporary folder)
By hand:
  MLR_PROGRAM=build/rel/marrowlight-recovery xvfb-run -a -s '-screen 0 1400x1000x24' \
      dbus-run-session -- python3 tests/ui/NAME_test.py
"""

import base64
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
AUTOMATION_ID = "app.velmora.recover.automation"  # the program's identifier under --automation
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


class WebDriverError(Exception):
    pass


class CommandError(Exception):
    """A command's rejection: args[0] is the text the page received."""


def program_path():
    if os.environ.get("MLR_PROGRAM"):
        return os.environ["MLR_PROGRAM"]
    build = os.environ.get("MLR_BUILD") or os.path.join(ROOT, "build", "rel")
    return os.path.join(build, "marrowlight-recovery")


def probe_path():
    return os.environ.get("MLR_PROBE", os.path.join(ROOT, "build", "rel", "tests", "shell", "mlr_shell_probe"))


def screenshot_dir():
    folder = os.environ.get("MLR_SCREENSHOTS") or os.path.join(tempfile.gettempdir(), "mlr-screenshots")
    os.makedirs(folder, exist_ok=True)
    return folder


def wait_until(condition, timeout, what):
    """Waits for `condition()` to be truthy (checked again every few
    milliseconds) and returns its value; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    pause = 0.005
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(pause)
        pause = min(pause * 2, 0.1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Window:
    """One running program driven by one WebDriver session.

    `home` is the program's home folder (its storage lives there); give the
    same folder to a later Window to see what the first one kept. `user`
    (a user id) runs the driver and the program as that user, without
    groups, on a session bus of their own; `env` adds to their environment.

    A crash of the page's web process ends the driver's session. With
    `reattachable`, the program is started here with its inspector server
    and the driver attaches to it: reattach() then drives the same program
    in a new session."""

    def __init__(self, program=None, args=(), home=None, timeout=60, user=None, env=None, reattachable=False):
        extra_env = env or {}
        self.program = program or program_path()
        self.timeout = timeout
        self.user = user
        self._own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="mlr-home-")
        self.port = free_port()
        self.driver_log = open(os.path.join(self.home, "webdriver.log"), "ab")
        env = dict(os.environ)
        env.update(HOME=self.home,
                   XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"))
        env.update(extra_env)
        command = ["WebKitWebDriver", "--port=%d" % self.port]
        self.launched = None
        if reattachable:
            inspector = "127.0.0.1:%d" % free_port()
            command.append("--target=" + inspector)
        if user is not None:
            # The program from a folder that user reaches (the build may lie
            # under root's own home, closed to others); its page is built in.
            reachable = os.path.join(self.home, os.path.basename(self.program))
            shutil.copy2(self.program, reachable)
            self.program = reachable
            # The display's key and the home folder, readable by that user.
            if env.get("XAUTHORITY"):
                shutil.copy(env["XAUTHORITY"], os.path.join(self.home, ".Xauthority"))
                env["XAUTHORITY"] = os.path.join(self.home, ".Xauthority")
            for folder, _, files in os.walk(self.home):
                for name in [folder, *(os.path.join(folder, f) for f in files)]:
                    os.chown(name, user, user)
            command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups",
                       "dbus-run-session", "--", *command]
        self.env = env
        # For another user the driver runs inside its own bus session, which
        # leaves the driver running when it is ended itself: the whole group
        # is ended instead.
        self._group = user is not None
        self.driver = subprocess.Popen(command, stdout=self.driver_log, stderr=subprocess.STDOUT, env=env,
                                       start_new_session=self._group, cwd=self.home if user is not None else None)
        self.session = None
        try:
            # A copy still ending from an earlier Window would take this
            # launch's hand-over as a second launch: wait until it is gone.
            wait_until(self._no_running_copy, 30, "the previous window to end")
            wait_until(self._driver_ready, 30, "WebKitWebDriver to listen")
            if reattachable:
                self.launched = subprocess.Popen([self.program, "--automation", *args], stdout=self.driver_log,
                                                 stderr=subprocess.STDOUT, env=dict(env, WEBKIT_INSPECTOR_SERVER=inspector))
                self.reattach()
            else:
                caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
                    "binary": self.program, "args": ["--automation", *args]}}}}
                self.session = self._call("POST", "/session", caps)["sessionId"]
                self._start_session()
        except BaseException:
            self.close()
            raise

    def _start_session(self):
        self._call("POST", self._s("/timeouts"), {"script": self.timeout * 1000, "implicit": 0})
        self.wait_for("document.readyState === 'complete' && window.__MLR__")

    def reattach(self):
        """A new session on the program started here (its inspector may not
        listen yet, and a page being loaded again refuses a session)."""
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {}}}}
        refused = []

        def attached():
            try:
                self.session = self._call("POST", "/session", caps)["sessionId"]
                return True
            except (OSError, WebDriverError) as e:
                if self.launched.poll() is not None:
                    raise AssertionError("the program ended: status %s" % self.launched.returncode)
                refused[:] = [str(e)]
                return False
        try:
            wait_until(attached, 3 * self.timeout, "a session on the running program")
        except TimeoutError as e:
            raise TimeoutError("%s (last refusal: %s)" % (e, refused)) from None
        self._start_session()

    # -- plumbing -----------------------------------------------------------
    def _driver_ready(self):
        try:
            return self._call("GET", "/status", timeout=2).get("ready")
        except (OSError, WebDriverError):
            return False

    def _no_running_copy(self):
        """True when no program holds the automation identifier on this D-Bus session."""
        if self.user is not None:
            return True  # its own session bus, gone with its driver
        answer = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:" + AUTOMATION_ID],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env, timeout=30)
        return answer.returncode == 0 and b"boolean false" in answer.stdout

    def _s(self, path):
        return "/session/%s%s" % (self.session, path)

    def _call(self, method, path, body=None, timeout=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout or self.timeout + 30)
        try:
            data = None if body is None else json.dumps(body)
            conn.request(method, path, data, {"Content-Type": "application/json"})
            answer = json.loads(conn.getresponse().read() or b"{}")
        finally:
            conn.close()
        value = answer.get("value")
        if isinstance(value, dict) and "error" in value:
            raise WebDriverError("%s: %s" % (value["error"], value.get("message", "")))
        return value

    def close(self):
        """Ends the session (which closes the window) and the driver."""
        if self.session:
            try:
                self._call("DELETE", self._s(""), timeout=20)
            except (OSError, WebDriverError):
                pass
            self.session = None
            try:
                wait_until(self._no_running_copy, 30, "the window to end")
            except TimeoutError:
                pass
        if self.launched:
            # Ended by the end of its session, else by SIGTERM, as a closed window.
            if self.launched.poll() is None:
                self.launched.terminate()
            try:
                self.launched.wait(20)
            except subprocess.TimeoutExpired:
                self.launched.kill()
                self.launched.wait()
        if self.driver.poll() is None or self._group:
            self._end_driver(signal.SIGTERM)
            try:
                self.driver.wait(20)
            except subprocess.TimeoutExpired:
                self._end_driver(signal.SIGKILL)
                self.driver.wait()
        self.driver_log.close()
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def _end_driver(self, sig):
        try:
            if self._group:
                os.killpg(self.driver.pid, sig)
            else:
                self.driver.send_signal(sig)
        except ProcessLookupError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- scripts ------------------------------------------------------------
    # Every script first makes sure the page records its script errors and
    # unhandled rejections (page_errors): a page just loaded gets the hook
    # with the first script a test runs in it.
    ERROR_HOOK = """if (!window.__pageErrors) {
      window.__pageErrors = [];
      window.addEventListener('error', (e) => window.__pageErrors.push(String(e.message || e.error)));
      window.addEventListener('unhandledrejection', (e) =>
        window.__pageErrors.push('unhandled rejection: ' + String(e.reason && e.reason.stack || e.reason)));
    }
    """

    def execute(self, script, *args):
        """Runs `script` (a function body: `return ...`) in the page."""
        return self._call("POST", self._s("/execute/sync"), {"script": self.ERROR_HOOK + script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs `script` in the page; it calls arguments[arguments.length-1] with the result."""
        return self._call("POST", self._s("/execute/async"), {"script": self.ERROR_HOOK + script, "args": list(args)})

    def page_errors(self):
        """The script errors and unhandled rejections seen since the last call."""
        return self.execute("const seen = window.__pageErrors; window.__pageErrors = []; return seen;")

    def wait_for(self, expression, timeout=None):
        """Waits until the JavaScript `expression` is truthy in the page (checked
        on every animation frame and timer tick there); returns its value."""
        timeout = timeout or self.timeout
        deadline = time.monotonic() + timeout
        while True:
            # Each wait in the page stays within the session's script limit;
            # a longer wait is several of them.
            remaining = max(deadline - time.monotonic(), 0.1)
            try:
                return self._wait_in_page(expression, min(remaining, self.timeout / 2))
            except TimeoutError:
                if time.monotonic() > deadline:
                    raise
            except WebDriverError as e:
                # The page was replaced while waiting: wait again in the new one.
                if "unload" not in str(e) or time.monotonic() > deadline:
                    raise

    def _wait_in_page(self, expression, timeout):
        # Spelled into the script, not eval'd: the page's policy forbids eval.
        value = self.execute_async("""
            const [timeout, done] = arguments;
            const until = Date.now() + timeout * 1000;
            const check = () => {
              let v;
              try { v = (%s); } catch (e) { v = undefined; }
              if (v) return done({ok: true, value: (v === true || typeof v !== 'object') ? v : true});
              if (Date.now() > until) return done({ok: false});
              setTimeout(check, 10);
            };
            check();""" % expression, timeout)
        if not value["ok"]:
            raise TimeoutError("timed out waiting for " + expression)
        return value["value"]

    def reload(self, lang=None):
        """Loads the page again (its language first stored as `lang`, when
        given) and waits until the new page has loaded: until then the page
        being left still answers, and what a test does there is lost with it."""
        self.execute("window.__mlrLeft = true;"
                     "if (arguments[0]) localStorage.setItem('recovery_lang', arguments[0]);"
                     "location.reload();", lang)
        loaded = "!window.__mlrLeft && document.readyState === 'complete' && window.__MLR__"
        if lang:
            loaded += " && document.documentElement.lang === '%s'" % lang
        self.wait_for(loaded)

    def invoke(self, command, args=None):
        """Calls a native command as the page does; returns its result or
        raises CommandError with the rejection text."""
        answer = self.execute_async("""
            const [command, args, done] = arguments;
            window.__MLR__.invoke(command, args).then(
              (value) => done({ok: true, value}),
              (reason) => done({ok: false, reason, type: typeof reason}));""", command, args)
        if answer["ok"]:
            return answer.get("value")
        if answer["type"] != "string":
            raise AssertionError("rejection is not a plain string: %r" % (answer,))
        raise CommandError(answer["reason"])

    def collect_events(self, name):
        """Starts recording the payloads of event `name` in the page."""
        self.execute("""
            const name = arguments[0];
            window.__mlrSeen = window.__mlrSeen || {};
            if (window.__mlrSeen[name]) return;
            window.__mlrSeen[name] = [];
            window.__MLR__.listen(name, (e) => window.__mlrSeen[name].push(e.payload));""", name)

    def events(self, name):
        """The payloads of event `name` received since collect_events(name)."""
        return self.execute("return (window.__mlrSeen || {})[arguments[0]] || [];", name)

    # -- elements -----------------------------------------------------------
    def find(self, css):
        return self._call("POST", self._s("/element"), {"using": "css selector", "value": css})[ELEMENT]

    def find_all(self, css):
        found = self._call("POST", self._s("/elements"), {"using": "css selector", "value": css})
        return [e[ELEMENT] for e in found]

    def click(self, element):
        self._call("POST", self._s("/element/%s/click" % element), {})

    def double_click(self, element):
        """Two presses of the mouse on the element's centre, as a user's double click."""
        press = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        self._call("POST", self._s("/actions"), {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "duration": 0, "origin": {ELEMENT: element}, "x": 0, "y": 0}]
            + press + press}]})
        self._call("DELETE", self._s("/actions"))

    def text(self, element):
        return self._call("GET", self._s("/element/%s/text" % element))

    def send_keys(self, element, text):
        self._call("POST", self._s("/element/%s/value" % element), {"text": text})

    # -- dialogs under automation --------------------------------------------
    def alert_text(self):
        return self._call("GET", self._s("/alert/text"))

    def accept_alert(self):
        self._call("POST", self._s("/alert/accept"), {})

    def dismiss_alert(self):
        self._call("POST", self._s("/alert/dismiss"), {})

    # -- window -------------------------------------------------------------
    def window_rect(self):
        return self._call("GET", self._s("/window/rect"))

    def set_window_rect(self, width, height):
        """Resizes the window; returns its new rect once the page has taken
        the new size and painted it (the driver answers as soon as the window
        has it)."""
        old = self.window_rect()
        inner = self.execute("return [window.innerWidth, window.innerHeight]")
        rect = self._call("POST", self._s("/window/rect"), {"width": width, "height": height})
        changed = ["window.%s !== %d" % (side, was) for side, was, now, then in
                   (("innerWidth", inner[0], rect["width"], old["width"]),
                    ("innerHeight", inner[1], rect["height"], old["height"])) if now != then]
        if changed:
            self.wait_for(" && ".join(changed))
        self.execute_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
        return rect

    def window_handles(self):
        return self._call("GET", self._s("/window/handles"))

    def web_processes(self):
        """The pids of the page's web processes: the WebKitWebProcess
        descendants of the program (started by the driver or here)."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue  # ended meanwhile
            children.setdefault(parent, []).append(int(entry))
        found, todo = [], list(children.get((self.launched or self.driver).pid, []))
        while todo:
            pid = todo.pop()
            todo.extend(children.get(pid, []))
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    program = f.read().split(b"\0")[0]
            except OSError:
                continue
            if os.path.basename(program) == b"WebKitWebProcess":
                found.append(pid)
        return found

    def end_web_process(self):
        """Kills the page's web processes as a crash would, and waits for the
        end of the session that goes with them; returns their pids. The
        program loads its page again: reattach() drives it."""
        pids = self.web_processes()
        if not pids:
            raise AssertionError("no web process found under the program")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)

        def session_ended():
            try:
                self.execute("return 1")
                return False
            except WebDriverError as e:
                return "invalid session id" in str(e)
        wait_until(session_ended, 30, "the session to end with the page")
        self.session = None
        return pids

    def screenshot(self, name):
        """The page as the driver renders it, saved as $MLR_SCREENSHOTS/name.png,
        once it has painted its latest changes."""
        self.execute_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
        path = os.path.join(screenshot_dir(), name + ".png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(self._call("GET", self._s("/screenshot"))))
        return path

    def screenshot_root(self, name):
        """The whole X screen (the window with its frame), as a person sees it.
        X draws about a second after a change: take it once the page is settled."""
        path = os.path.join(screenshot_dir(), name + ".png")
        subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
        return path


class NoPageErrors:
    """Mixed into a test class with a Window in self.page: a script error or
    an unhandled rejection in the page fails the test that caused it."""

    def tearDown(self):
        errors = self.page.page_errors()
        self.assertEqual(errors, [], "script errors in the page")


class WindowTest(NoPageErrors, unittest.TestCase):
    """A test class with one window, self.page, started before its first test.
    Set `program` (default: the real program) and `args` on the class."""

    program = None
    args = ()

    @classmethod
    def setUpClass(cls):
        cls.page = Window(program=cls.program, args=cls.args)

    @classmethod
    def tearDownClass(cls):
        cls.page.close()


def main():
    unittest.main(verbosity=2)
