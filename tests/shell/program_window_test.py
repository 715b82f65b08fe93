"""The program itself: one window showing the embedded page, whose scripts
and style sheet all ran under the security policy, answering the application
core's commands through the page interface."""

import harness


class Program(harness.WindowTest):
    def test_page_scripts_and_styles_are_in_force(self):
        loaded = self.page.execute("""
            return {
              scripts: [...document.scripts].map((s) => new URL(s.src).pathname),
              i18n: typeof tr === 'function', app: typeof state === 'object',
              sheets: [...document.styleSheets].filter((s) => s.href).map((s) => new URL(s.href).pathname),
              rules: [...document.styleSheets].every((s) => s.cssRules.length > 0),
              title: document.title,
            };""")
        self.assertEqual(loaded["scripts"], ["/protocol.js", "/i18n.js", "/vhs.js", "/bridge.js", "/rows.js", "/page.js", "/dialogs.js", "/results.js"])
        self.assertTrue(loaded["i18n"] and loaded["app"], loaded)
        self.assertEqual(loaded["sheets"], ["/base.css", "/retro.css"])
        self.assertTrue(loaded["rules"])
        self.assertEqual(loaded["title"], "Marrowlight Recovery")
        self.page.wait_for("document.getElementById('device') && document.getElementById('device').options.length > 0")
        self.page.screenshot("program-page")
        self.page.screenshot_root("program-screen")

    def test_commands_answer_through_the_page_interface(self):
        categories = self.page.invoke("categories")
        self.assertEqual([c[0] if isinstance(c, list) else c.get("id") for c in categories],
                         ["image", "video", "audio", "document", "archive", "database", "executable", "system"])
        info = self.page.invoke("system_info")
        self.assertEqual(info["app_version"], "2.6.0")
        with self.assertRaises(harness.CommandError) as caught:
            self.page.invoke("no_such_command")
        self.assertEqual(caught.exception.args[0], "Commande inconnue : no_such_command")


if __name__ == "__main__":
    harness.main()
