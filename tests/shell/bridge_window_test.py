"""The real window with the tests' own command handler (mlr_shell_probe):
page calls and their answers, events from several threads, the page's
security policy, the view's safety rules and the single instance."""

import os
import subprocess

import harness


class Bridge(harness.WindowTest):
    program = harness.probe_path()

    def test_results_reach_the_page_as_json(self):
        cases = [
            {},
            {"outDir": "/tmp/récupération", "byType": True, "indices": [0, 2, 5]},
            {"nested": {"list": [None, 1.5, "\u2028", "\"quoted\""]}},
        ]
        for args in cases:
            self.assertEqual(self.page.invoke("echo", args), args)
        self.assertEqual(self.page.invoke("echo"), {})
        self.assertEqual(self.page.invoke("later", {"from": "thread"}), {"from": "thread"})

    def test_rejections_are_plain_french_texts(self):
        cases = [
            ("fail", {"text": "Une opération est déjà en cours."}, "Une opération est déjà en cours."),
            ("throw", {}, "Erreur interne de la commande throw : boum"),
            ("drop", {}, "La commande drop n'a pas répondu."),
            ("frobnicate", {}, "Commande inconnue : frobnicate"),
            ("reveal", {"path": "/nowhere/at/all"}, "Dossier introuvable : /nowhere/at/all"),
        ]
        for command, args, text in cases:
            with self.assertRaises(harness.CommandError) as caught:
                self.page.invoke(command, args)
            self.assertEqual(caught.exception.args[0], text, command)

    def test_events_from_several_threads_arrive_in_order(self):
        self.page.collect_events("tick")
        threads, count = 4, 300
        self.assertEqual(self.page.invoke("burst", {"threads": threads, "count": count}),
                         {"sent": threads * count})
        self.page.wait_for("window.__mlrSeen.tick.length >= %d" % (threads * count))
        seen = self.page.events("tick")
        self.assertEqual(len(seen), threads * count)
        following = [0] * threads
        for payload in seen:
            self.assertEqual(payload["seq"], following[payload["thread"]], payload)
            following[payload["thread"]] += 1

    def test_large_payload_arrives_whole_and_in_order(self):
        self.page.execute("""
            window.__largeOrder = [];
            for (const name of ['tick', 'large'])
              window.__MLR__.listen(name, (e) => __largeOrder.push(name === 'tick' ? 'tick' + e.payload.seq : e.payload));
            window.__MLR__.listenFirst('large', (e) => __largeOrder.push('first ' + e.payload.files.length));""")
        rows = 120000
        self.assertEqual(self.page.invoke("large", {"rows": rows}), {"sent": rows})
        self.page.wait_for("window.__largeOrder.length >= 4")
        first, early, large, last = self.page.execute("""
            const [a, f, p, b] = __largeOrder;
            __largeOrder = [];
            return [a, f, {n: p.files.length, note: p.note, last: p.files[p.files.length - 1],
                        ok: p.files.every((r, i) => r.index === i)}, b];""")
        self.assertEqual((first, last), ("tick0", "tick1"))
        # The first rows were told before the whole list, as a part of it.
        self.assertRegex(early, r"^first \d+$")
        self.assertLess(int(early.split()[1]), rows // 10)
        self.assertEqual(large, {"n": rows, "note": "fin", "ok": True,
                                 "last": {"index": rows - 1, "name": 'fichier ],{"%d\n.jpg' % (rows - 1),
                                          "size": (rows - 1) * 512}})

    def test_large_payload_goes_to_the_pages_holder_run_by_run(self):
        # A holder the page makes takes the list's elements as they are read,
        # in order, and stands in the payload for the list.
        self.page.execute("""
            window.__held = [];
            window.__runs = [];
            const fetchBefore = window.fetch;
            window.fetch = (...a) => fetchBefore(...a).then((r) => { r.clone().text().then((t) => __runs.push(t.length)); return r; });
            window.__MLR__.collect('large', () => ({runs: 0, n: 0, ordered: true, last: null, append(items) {
              this.runs++;
              for (const r of items) { this.ordered = this.ordered && r.index === this.n; this.n++; this.last = r; }
            }}));
            window.__MLR__.listenFirst('large', (e) => __held.push(e.payload.files.n));
            window.__MLR__.listen('large', (e) => __held.push(e.payload));""")
        rows = 60000
        self.assertEqual(self.page.invoke("large", {"rows": rows}), {"sent": rows})
        self.page.wait_for("window.__held.length >= 2")
        first, payload = self.page.execute("return __held")
        self.assertLess(first, rows // 10)
        self.assertGreater(payload["files"]["runs"], 10)
        self.assertEqual({k: payload["files"][k] for k in ("n", "ordered", "last")},
                         {"n": rows, "ordered": True,
                          "last": {"index": rows - 1, "name": 'fichier ],{"%d\n.jpg' % (rows - 1), "size": (rows - 1) * 512}})
        self.assertEqual(payload["note"], "fin")
        # In runs of bounded size, one fetch after another, the last one empty:
        # one fetch of it all reaches the page's thread in a few large chunks.
        runs = self.page.execute("return __runs")
        self.assertGreater(len(runs), 3)
        self.assertEqual(runs[-1], 0)
        self.assertLessEqual(max(runs), 1024 * 1024 + 17 * 1024)

    def test_page_answers_clicks_while_a_large_payload_arrives(self):
        # The click lands while the payload is being read, and is handled
        # before the payload is whole.
        self.page.execute("""
            window.__clickOrder = [];
            const fetchBefore = window.fetch;
            window.fetch = (...a) => {  // the payload comes in several fetches: the first one noted
              if (!__clickOrder.includes('fetch')) __clickOrder.push('fetch');
              return fetchBefore(...a);
            };
            const button = document.createElement('button');
            button.id = 'probe-click';
            button.textContent = 'clic';
            button.addEventListener('click', () => __clickOrder.push('click'));
            document.body.prepend(button);
            window.__MLR__.listen('large', () => __clickOrder.push('large'));""")
        self.page.execute("window.__MLR__.invoke('large', {rows: 300000});")
        self.page.wait_for("window.__clickOrder.includes('fetch')")
        self.page.click(self.page.find("#probe-click"))
        self.page.wait_for("window.__clickOrder.includes('large')", timeout=120)
        self.assertEqual(self.page.execute("return __clickOrder"), ["fetch", "click", "large"])

    def test_page_interface_cannot_be_replaced(self):
        self.assertTrue(self.page.execute("""
            const before = window.__MLR__;
            try { window.__MLR__ = {invoke: () => 'fake'}; } catch (e) {}
            return window.__MLR__ === before && Object.isFrozen(before);"""))


class Policy(harness.WindowTest):
    program = harness.probe_path()

    def violation(self, setup):
        """Runs `setup` (JS) and returns the first policy violation it causes."""
        return self.page.execute_async("""
            const done = arguments[0];
            document.addEventListener('securitypolicyviolation',
              (e) => done({directive: e.effectiveDirective, blocked: e.blockedURI}), {once: true});
            """ + setup)

    def test_inline_script_does_not_run(self):
        seen = self.violation("""
            const s = document.createElement('script');
            s.textContent = 'window.__inlineRan = true;';
            document.body.appendChild(s);""")
        self.assertEqual(seen["directive"], "script-src-elem")
        self.assertIsNone(self.page.execute("return window.__inlineRan;"))

    def test_outside_image_is_not_loaded_but_data_image_is(self):
        seen = self.violation("""
            const img = document.createElement('img');
            img.src = 'http://127.0.0.1:9/outside.png';
            document.body.appendChild(img);""")
        self.assertEqual(seen["directive"], "img-src")
        self.assertTrue(seen["blocked"].startswith("http://127.0.0.1:9"))
        loaded = self.page.execute_async("""
            const done = arguments[0];
            const img = new Image();
            img.onload = () => done(img.naturalWidth);
            img.onerror = () => done(-1);
            img.src = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';""")
        self.assertEqual(loaded, 1)

    def test_policy_header_lists_the_scripts(self):
        policy = self.page.execute_async("""
            const done = arguments[0];
            fetch('/index.html').then((r) => done([r.status, r.headers.get('content-security-policy'),
                                                   r.headers.get('content-type')]));""")
        self.assertEqual(policy[0], 200)
        self.assertRegex(policy[1], r"^default-src 'self'; style-src 'self' 'unsafe-inline'; "
                                    r"script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}='){8}; img-src 'self' data:$")
        self.assertEqual(policy[2], "text/html; charset=utf-8")

    def test_unknown_path_is_not_found(self):
        status = self.page.execute_async("""
            const done = arguments[0];
            fetch('/nothing-here.js').then((r) => done(r.status), (e) => done(String(e)));""")
        self.assertEqual(status, 404)


class Safety(harness.WindowTest):
    program = harness.probe_path()

    def mark_page(self):
        self.page.execute("window.__mark = 'still here';")

    def marked(self):
        # A round trip through the native side first: any navigation asked
        # before it has been decided by the time it answers.
        self.page.invoke("echo")
        return self.page.execute("return window.__mark || null;") == "still here"

    def test_navigation_away_is_refused(self):
        for target in ["http://127.0.0.1:9/", "file:///etc/passwd", "about:blank",
                       "data:text/html,<p>x</p>", "mlr://elsewhere/index.html",
                       # the program's own origin, but no page of it: "not found" would replace the page
                       "README.md#confidentialite", "mlr://app/nothing.html", "/page.js"]:
            self.mark_page()
            self.page.execute("location.href = arguments[0];", target)
            self.assertTrue(self.marked(), target)
            self.assertEqual(self.page.execute("return location.href;"), "mlr://app/index.html")

    def test_link_to_outside_does_not_leave_the_page(self):
        self.mark_page()
        self.page.execute("""
            const a = document.createElement('a');
            a.id = 'outside'; a.href = 'http://127.0.0.1:9/'; a.target = '_blank'; a.textContent = 'lien';
            document.body.appendChild(a);""")
        self.page.click(self.page.find("#outside"))
        self.assertTrue(self.marked())
        self.assertEqual(len(self.page.window_handles()), 1)

    def test_no_new_window(self):
        self.assertIsNone(self.page.execute("return window.open('mlr://app/index.html');"))
        self.assertIsNone(self.page.execute("return window.open('http://127.0.0.1:9/', '_blank');"))
        self.assertEqual(len(self.page.window_handles()), 1)

    def test_permissions_are_refused(self):
        geo = self.page.execute_async("""
            const done = arguments[0];
            navigator.geolocation.getCurrentPosition(() => done('granted'), (e) => done(e.code));""")
        self.assertEqual(geo, 1)  # PERMISSION_DENIED
        media = self.page.execute_async("""
            const done = arguments[0];
            navigator.mediaDevices.getUserMedia({video: true}).then(() => done('granted'), (e) => done(e.name));""")
        self.assertNotEqual(media, "granted")

    def test_own_page_reloads(self):
        # The control for the refusals above: a navigation inside the program's
        # own scheme does replace the page.
        self.mark_page()
        self.page.execute("location.href = 'mlr://app/index.html';")
        self.page.wait_for("!window.__mark && document.readyState === 'complete' && window.__MLR__")


class Window(harness.WindowTest):
    program = harness.probe_path()

    def test_size_and_minimum(self):
        rect = self.page.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1180, 800))
        rect = self.page.set_window_rect(500, 300)
        self.assertGreaterEqual(rect["width"], 780)
        self.assertGreaterEqual(rect["height"], 540)
        self.page.set_window_rect(1180, 800)

    def test_title_and_text_encoding(self):
        self.assertEqual(self.page.execute("return document.characterSet;"), "UTF-8")
        self.assertEqual(self.page.execute("return document.title;"), "Marrowlight Recovery")
        self.page.screenshot("shell-probe-page")
        self.page.screenshot_root("shell-probe-screen")

    def test_second_launch_hands_over_and_exits(self):
        self.page.execute("window.__mark = 'first';")
        for extra in [[], ["/some/disk.img", "--unknown-switch"]]:
            second = subprocess.run([self.program, "--automation", *extra], env=self.page.env,
                                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            self.assertEqual(second.returncode, 0, second.stdout.decode(errors="replace"))
        self.assertEqual(len(self.page.window_handles()), 1)
        self.assertEqual(self.page.execute("return window.__mark;"), "first")
        self.assertEqual(self.page.invoke("echo", {"alive": True}), {"alive": True})


class Restart(harness.WindowTest):
    """The page's web process killed while a call waits for its answer."""

    @classmethod
    def setUpClass(cls):
        cls.page = harness.Window(program=harness.probe_path(), reattachable=True)

    def test_a_call_of_the_ended_page_is_never_answered_into_the_new_one(self):
        self.page.execute("window.__MLR__.invoke('hold', {page: 'ended'}); window.__left = true;")
        self.page.invoke("echo")  # behind the held call: that one reached the native side
        self.page.end_web_process()
        self.page.reattach()
        self.page.wait_for("!window.__left")
        self.page.execute("""window.__got = [];
            window.__MLR__.invoke('hold', {page: 'new'}).then((v) => __got.push(v), (e) => __got.push('error ' + e));""")
        # The ended page's call is answered where it came from, nowhere else.
        self.assertEqual(self.page.invoke("release", {"which": 0}), {"released": 0})
        self.assertEqual(self.page.invoke("echo", {"after": 0}), {"after": 0})
        self.assertEqual(self.page.execute("return __got"), [])
        self.assertEqual(self.page.invoke("release", {"which": 1}), {"released": 1})
        self.page.wait_for("__got.length === 1")
        self.assertEqual(self.page.execute("return __got"), [{"page": "new"}])
        with self.assertRaises(harness.CommandError):
            self.page.invoke("release", {"which": 0})  # answered once, never again


if __name__ == "__main__":
    harness.main()
