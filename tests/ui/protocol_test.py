"""The page against the native side's protocol table (protocol.js, written by
the build): it calls no command, listens to no event and offers no method
that the table does not have, and follows every event and method it has; the
texts the native side shows with a key are shown in English by that key."""
import re
import unittest

from pagekit import UI, PageTest, volumes

# The page's ways of naming a command: a call, or a picker wired to a field.
COMMAND_USE = re.compile(r"\b(?:call|pickInto)\(\s*'([^']+)'")


class Protocol(PageTest):
    def test_the_page_names_only_what_the_native_side_has(self):
        self.load()
        protocol = self.js("return PROTOCOL")
        used = {name for f in UI.glob("*.js") for name in COMMAND_USE.findall(f.read_text(encoding="utf-8"))}
        self.assertTrue(used, "no command found in the page's scripts")
        self.assertEqual(used - protocol["commands"].keys(), set())
        # Every event has its handler and the page listens to it, nothing else.
        self.assertEqual(set(self.js("return Object.keys(handlers)")), protocol["events"].keys())
        self.assertEqual(set(self.js("return Object.keys(__fake.handlers)")), protocol["events"].keys())
        # The methods: the page's own words and chips are the native ones.
        self.assertEqual(set(self.js("return Object.keys(MODES)")), protocol["methods"].keys())
        chips = self.js("return [...document.querySelectorAll('.mode-chip')].map(c => c.dataset.mode)")
        self.assertEqual(set(chips), protocol["methods"].keys())
        self.assertEqual(self.js("return DONE_MODE"), {m["done"]: name for name, m in protocol["methods"].items()})

    def test_a_call_outside_the_table_fails_the_page_test(self):
        self.load()
        cases = [
            ("no_such_command", {}, "unknown command no_such_command"),
            ("recover", {"outDir": "/o", "selection": [1]}, "recover: argument dedupe missing"),
            ("recover", {"outDir": "/o", "selection": [1, None], "dedupe": True},
             "recover: argument selection is not unsigned_list"),
            ("start_scan", {"target": "/t", "categories": [], "alignment": -1, "nested": False},
             "start_scan: argument alignment is not unsigned"),
        ]
        for command, args, fault in cases:
            got = self.driver.execute_async("const done = arguments[2];"
                                            "call(arguments[0], arguments[1]).then(() => done('answered'), done)",
                                            command, args)
            self.assertEqual(got, fault)
        self.assertEqual(self.js("return window.__pageErrors.splice(0)"), [c[2] for c in cases])
        # Optional arguments may be left out; events keep to their keys.
        self.js("call('recover_sorted', {outDir: '/o', selection: []})")
        self.assertEqual(self.js("return window.__pageErrors"), [])
        for event, payload in [("scan-finished", {}), ("sort-done", {"files": [], "total": 1}), ("log", {"line": "x"})]:
            with self.assertRaises(Exception, msg=event):
                self.emit(event, payload)



PARAM = re.compile(r"\{(\w+)")


def keyed(key, params, text):
    return {"key": key, "params": params, "text": text}


class TextsByKey(PageTest):
    def test_every_native_text_has_its_english_with_the_same_values(self):
        self.load()
        texts = self.js("return PROTOCOL.texts")
        english = self.js("return window.__I18N__.KEYED")
        self.assertEqual(set(texts) - set(english), set(), "native texts without English")
        self.assertEqual(set(english) - set(texts), set(), "English for texts the native side does not have")
        for key, french in texts.items():
            self.assertEqual(set(PARAM.findall(english[key])), set(PARAM.findall(french)), key)

    def test_values_go_into_the_english_as_text(self):
        self.load(storage={"recovery_lang": "en"})
        # A path that holds what the sentence rules look for (" : ", a size, markup).
        path = '/media/a : b (1 o) <img src=x onerror="window.__pwned=1">'
        error = f"{path} : Permission refusée"
        self.emit("operation-error", error, keyed("open_failed", {"path": path, "reason": "Permission refusée"}, error))
        self.wait("document.getElementById('toast').textContent.startsWith('/media')")
        self.assertEqual(self.toast()["text"], f"{path}: Permission denied")
        self.assertEqual(self.js("return document.getElementById('toast').children.length"), 0)
        line = f"[+    0.1s] [erreur] {error}"
        self.emit("log", line, keyed("open_failed", {"path": path, "reason": "Permission refusée"}, error))
        self.click("#toggle-log")
        self.wait("document.querySelectorAll('#log-lines div').length === 1")
        # (the line's prefix is read with its spaces run together, as every translated text)
        self.assertEqual(self.text("#log-lines div"), f"[+ 0.1s] [error] {path}: Permission denied")
        # A refusal: the call is rejected with the French, shown in English by its key.
        self.click("#log-close")
        self.js("document.getElementById('device').append(new Option('x', '/dev/sdz')); "
                "document.getElementById('device').value = '/dev/sdz'")
        self.click("#scan")
        self.wait("__fake.pending.some((p) => p.command === 'start_undelete')")
        refusal = "Impossible de démarrer l'opération : Ressource temporairement indisponible"
        self.reject("start_undelete", refusal,
                    keyed("worker_not_started", {"reason": "Ressource temporairement indisponible"}, refusal))
        self.wait("document.getElementById('toast').textContent.startsWith('Cannot')")
        self.assertEqual(self.toast()["text"], "Cannot start the operation: Resource temporarily unavailable")
        self.assertFalse(self.js("return !!window.__pwned"))

    def test_volume_labels_show_by_key_in_both_languages(self):
        self.load(storage={"recovery_lang": "fr"})
        self.addCleanup(self.js, "localStorage.setItem('recovery_lang', 'fr')")
        # A label holding what the status's own words and the units look like.
        label = '<img src=x onerror="window.__pwned=1"> : a — b, NTFS (2.0 Gio) — {count} 8 Go'
        self.emit("undelete-done", {"files": [], "warnings": [], "cancelled": False,
                                    **volumes(("FAT32", "29.7 Gio", label), ("NTFS", "1.0 Gio", None))})
        french = (f"Aucun fichier supprimé dans les tables — volumes : FAT32 (29.7 Gio) — {label}, NTFS (1.0 Gio)"
                  " — essayez l'analyse profonde")
        english = (f"No deleted file in the tables — volumes: FAT32 (29.7 GB) — {label}, NTFS (1.0 GB)"
                   " — try the deep scan")
        status = "const s = document.getElementById('status'); return [s.textContent, s.title, s.children.length]"
        self.assertEqual(self.js(status), [french, french, 0])
        self.click('[data-lang="en"]')
        self.assertEqual(self.js(status), [english, english, 0])
        self.click('[data-lang="fr"]')
        self.assertEqual(self.js(status), [french, french, 0])
        self.assertFalse(self.js("return !!window.__pwned"))

    def test_log_lines_read_back_after_a_reload_are_shown_by_key(self):
        self.load()
        self.addCleanup(self.js, "localStorage.setItem('recovery_lang', 'fr')")
        self.click('[data-lang="en"]')
        self.load()  # the page again, in the language chosen before
        self.click("#toggle-log")
        # An item holding " : " and a plural, as the native log holds them.
        failed = "1 fichiers non restaurés — Permission refusée : photos : été/a.jpg"
        lines = ["[+    0.4s] [info] Identification du dossier /m/a : b",
                 f"[+    0.5s] [erreur] {failed}",
                 "[+    0.6s] [info] Sauvegarde lue : 2 entrées"]
        self.reply("get_logs", lines, [
            keyed("sort_opening", {"dir": "/m/a : b"}, "Identification du dossier /m/a : b"),
            keyed("restore_items_failed", {"count": "1", "reason": "Permission refusée", "names": "photos : été/a.jpg"},
                  failed),
            keyed("backup_read", {"count": "2"}, "Sauvegarde lue : 2 entrées")])
        self.wait("document.querySelectorAll('#log-lines div').length === 3")
        self.assertEqual(self.js("return [...document.querySelectorAll('#log-lines div')].map(d => d.textContent)"),
                         ["[+ 0.4s] [info] Identifying folder /m/a : b",
                          "[+ 0.5s] [error] 1 file not restored — Permission denied: photos : été/a.jpg",
                          "[+ 0.6s] [info] Backup read: 2 entries"])
        # A name with runs of spaces keeps them, inside an English line.
        spaced = "1 fichiers non restaurés — Permission refusée : a  b\t.jpg"
        self.emit("log", f"[+    0.7s] [erreur] {spaced}",
                  keyed("restore_items_failed", {"count": "1", "reason": "Permission refusée", "names": "a  b\t.jpg"},
                        spaced))
        self.wait("document.querySelectorAll('#log-lines div').length === 4")
        self.assertEqual(self.text("#log-lines div:last-child"),
                         "[+ 0.7s] [error] 1 file not restored — Permission denied: a  b\t.jpg")


if __name__ == "__main__":
    unittest.main()
