"""The program itself: one window showing the embedded page, whose scripts
and style sheet all ran under the security policy, answering the application
core's commands through the page interface."""

import json
import os

import harness


class Program(harness.WindowTest):
    def reload_in(self, lang):
        self.page.reload(lang)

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

    def test_log_read_back_by_a_page_reloaded_in_english_is_shown_in_english(self):
        # Lines the native side logged before the page was reloaded in English.
        folder = "/nonexistent/a : b"
        self.page.invoke("start_sort", {"dir": folder})
        harness.wait_until(lambda: any("Introuvable" in line for line in self.page.invoke("get_logs")), 30,
                           "the failed identification's log lines")
        self.addCleanup(self.reload_in, "fr")
        self.reload_in("en")
        self.page.click(self.page.find("#toggle-log"))
        self.page.wait_for("document.querySelectorAll('#log-lines div').length >= 2")
        lines = self.page.execute("return [...document.querySelectorAll('#log-lines div')].map((d) => d.textContent)")
        self.assertTrue(lines[-2].endswith(f"[info] Identifying folder {folder}"), lines)
        self.assertTrue(lines[-1].endswith(f"[error] Not found: {folder}"), lines)
        self.page.execute_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
        self.page.screenshot("program-log-english")

    def test_an_engine_error_on_a_damaged_backup_shows_in_english_by_its_key(self):
        # A backup folder whose Manifest.db is no database: the library's words stand in the engine's sentence,
        # the file named and what to do said.
        folder = os.path.join(harness.ROOT, "tests", "fixtures", "backup", "not-a-db")
        db = os.path.join(folder, "Manifest.db")
        french = (f"{db} illisible (SQLite : file is not a database). Choisissez le dossier d'une sauvegarde complète, "
                  "celui qui contient Manifest.db, ou refaites la sauvegarde du téléphone.")
        english = (f"{db} unreadable (SQLite: file is not a database). Choose the folder of a complete backup, the one "
                   "that holds Manifest.db, or back up the phone again.")
        toast = "document.getElementById('toast').textContent === "
        self.addCleanup(self.reload_in, "fr")
        self.page.click(self.page.find('[data-lang="fr"]'))
        self.page.invoke("start_backup_scan", {"dir": folder})
        self.page.wait_for(toast + json.dumps(french))
        known = self.page.execute("return window.__MLR__.textKey(arguments[0])", french)
        self.assertEqual(known["key"], "backup_db_unreadable")
        self.assertEqual(known["params"]["path"], db)
        self.page.click(self.page.find('[data-lang="en"]'))
        self.page.wait_for(toast + json.dumps(english))
        self.page.click(self.page.find('[data-lang="fr"]'))
        self.page.wait_for(toast + json.dumps(french))

if __name__ == "__main__":
    harness.main()
