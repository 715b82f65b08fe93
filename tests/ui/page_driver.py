"""A WebDriver session on WebKitGTK's MiniBrowser, for testing the page's
scripts in the real engine until the window itself can be driven.

The display comes from outside (run under xvfb-run, see tests/ui/run)."""
import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))


def _free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Page:
    """One browser session: load a page, run scripts, click, take screenshots."""

    def __init__(self, env=None):
        self.port = _free_port()
        self.driver = subprocess.Popen(
            ['WebKitWebDriver', '--port=%d' % self.port],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, **(env or {})))
        self.base = 'http://127.0.0.1:%d' % self.port
        deadline = time.monotonic() + 30
        while True:
            try:
                self._call('GET', '/status')
                break
            except (OSError, WebDriverError):
                if time.monotonic() > deadline:
                    raise
                self.driver.poll()
                if self.driver.returncode is not None:
                    raise WebDriverError('WebKitWebDriver exited')
                # The driver tells nobody when its port opens: poll the port.
                time.sleep(0.05)
        caps = {'capabilities': {'alwaysMatch': {'webkitgtk:browserOptions': {
            'binary': MINIBROWSER, 'args': ['--automation']}}}}
        self.sid = self._call('POST', '/session', caps)['sessionId']

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={'Content-Type': 'application/json'})
        try:
            with urllib.request.urlopen(req, timeout=120) as r:
                answer = json.loads(r.read() or b'{}')
        except urllib.error.HTTPError as e:
            answer = json.loads(e.read() or b'{}')
            raise WebDriverError(json.dumps(answer.get('value'))) from None
        return answer.get('value')

    def _s(self, method, path, body=None):
        return self._call(method, '/session/%s%s' % (self.sid, path), body)

    def open(self, relpath, query=''):
        url = 'file://' + os.path.join(ROOT, relpath) + (('?' + query) if query else '')
        self._s('POST', '/url', {'url': url})

    def js(self, script, *args):
        """Runs a function body; `arguments` holds args."""
        return self._s('POST', '/execute/sync', {'script': script, 'args': list(args)})

    def js_async(self, script, *args):
        """Runs a function body whose last argument is the callback to end it."""
        return self._s('POST', '/execute/async', {'script': script, 'args': list(args)})

    def wait(self, condition, timeout_ms=20000):
        """Waits, inside the page, until the expression `condition` is truthy,
        checking on every animation frame."""
        deadline = time.monotonic() + timeout_ms / 1000
        while True:
            try:
                ok = self.js_async(
                    'var limit = arguments[0], done = arguments[arguments.length - 1], t0 = performance.now();'
                    'function look() { var v; try { v = (' + condition + '); } catch (e) { v = false; }'
                    '  if (v) done(true); else if (performance.now() - t0 > limit) done(false);'
                    '  else requestAnimationFrame(look); }'
                    'look();', timeout_ms)
            except WebDriverError:
                # The page went away under the script (a reload): look again in the new one.
                if time.monotonic() > deadline:
                    raise
                continue
            if not ok:
                raise AssertionError('timed out waiting for: ' + condition)
            return

    def frames(self, n=2):
        """Lets the page paint n animation frames."""
        self.js_async('var done = arguments[arguments.length - 1], n = arguments[0];'
                      'function f() { if (--n <= 0) done(true); else requestAnimationFrame(f); }'
                      'requestAnimationFrame(f);', n)

    def find(self, css):
        v = self._s('POST', '/element', {'using': 'css selector', 'value': css})
        return list(v.values())[0]

    def click(self, css):
        self._s('POST', '/element/%s/click' % self.find(css), {})

    def type_into(self, css, text):
        self._s('POST', '/element/%s/value' % self.find(css), {'text': text})

    def screenshot(self, path):
        png = base64.b64decode(self._s('GET', '/screenshot'))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(png)

    def close(self):
        try:
            self._s('DELETE', '')
        except (OSError, WebDriverError):
            pass
        self.driver.terminate()
        self.driver.wait(timeout=10)
