"""A small W3C WebDriver client for WebKitWebDriver, enough to drive one
WebKitGTK window: scripts, clicks, keys, window size and screenshots.

Run the tests that use it under a display, e.g.
    xvfb-run -a -s '-screen 0 1400x1000x24' dbus-run-session -- python3 ...
"""
import base64
import json
import os
import shutil
import socket
import subprocess
import time
import urllib.error
import urllib.request

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    pass


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def minibrowser():
    """WebKitGTK's own browser, shipped with the library package."""
    for path in ("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser",
                 "/usr/libexec/webkit2gtk-4.1/MiniBrowser"):
        if os.access(path, os.X_OK):
            return path
    return None


class Driver:
    """One WebKitWebDriver process and one session on `binary args`."""

    def __init__(self, binary, args, timeout=60):
        self.port = _free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.proc = subprocess.Popen(
            [shutil.which("WebKitWebDriver") or "WebKitWebDriver", f"--port={self.port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while True:  # the driver answers /status once it listens
            try:
                self._raw("GET", "/status")
                break
            except (OSError, urllib.error.URLError):
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    self.proc.kill()
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        reply = self._cmd("POST", "/session", caps)
        self.session = reply["sessionId"]

    # -- transport
    def _raw(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=120) as r:
                return json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            v = payload.get("value", {})
            raise WebDriverError(f"{v.get('error')}: {v.get('message')}") from None

    def _cmd(self, method, path, body=None):
        return self._raw(method, path, body).get("value")

    def _s(self, method, path, body=None):
        return self._cmd(method, f"/session/{self.session}{path}", body)

    # -- session
    def quit(self):
        try:
            self._cmd("DELETE", f"/session/{self.session}")
        except Exception:
            pass
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()

    def get(self, url):
        self._s("POST", "/url", {"url": url})

    def execute(self, script, *args):
        return self._s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._s("POST", "/execute/async", {"script": script, "args": list(args)})

    def set_size(self, width, height):
        """Resizes the window; returns once the page has taken the new size
        and painted it (the driver answers as soon as the window has it)."""
        old = self._s("GET", "/window/rect")
        inner = self.execute("return [window.innerWidth, window.innerHeight]")
        rect = self._s("POST", "/window/rect", {"width": width, "height": height})
        changed = [f"window.{side} !== {was}" for side, was, now, then in
                   (("innerWidth", inner[0], rect["width"], old["width"]),
                    ("innerHeight", inner[1], rect["height"], old["height"])) if now != then]
        if changed:
            self.wait_for(" && ".join(changed))
        self.settle()
        return rect

    def settle(self):
        """Waits until the page has painted its latest changes."""
        self.execute_async("const done = arguments[arguments.length - 1];"
                           "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")

    def screenshot(self, path):
        self.settle()
        png = base64.b64decode(self._s("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)
        return path

    # -- elements
    def find(self, css):
        v = self._s("POST", "/element", {"using": "css selector", "value": css})
        return v[ELEMENT]

    def click(self, css):
        self._s("POST", f"/element/{self.find(css)}/click", {})

    def send_keys(self, css, text):
        self._s("POST", f"/element/{self.find(css)}/value", {"text": text})

    def double_click(self, css):
        """Two presses of the mouse on the element's centre, as a user's double click."""
        press = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        self._s("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "duration": 0, "origin": {ELEMENT: self.find(css)}, "x": 0, "y": 0}]
            + press + press}]})
        self._s("DELETE", "/actions")

    # -- waiting on conditions, never on the clock
    def wait_for(self, js_condition, timeout=30):
        """Waits inside the page, frame by frame, until the expression is
        truthy, and returns its value; fails after `timeout` seconds."""
        self._s("POST", "/timeouts", {"script": int(timeout * 1000) + 2000})
        script = (
            "const done = arguments[arguments.length - 1];"
            f"const limit = performance.now() + {int(timeout * 1000)};"
            f"const check = () => {{ let v; try {{ v = ({js_condition}); }} catch (e) {{ v = undefined; }}"
            "  if (v) done({ok: true, value: v});"
            "  else if (performance.now() > limit) done({ok: false});"
            "  else setTimeout(check, 10); };"
            "check();")
        r = self.execute_async(script)
        if not r or not r.get("ok"):
            raise AssertionError(f"timed out waiting for: {js_condition}")
        return r["value"]
