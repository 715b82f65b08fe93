"""What the window shows is true at every edge, in the real engine with a
stand-in for the native side, in French and in English: the bar follows each
run from nothing and stays where a stop or a failure left it; a recovery's end
reads true (incomplete files, a full destination, a renamed report); names and
paths keep every space, in the drop-down lists too; a double click is one
operation; a new result shows all its rows, and a list that the filters empty
says so; a method switch shows that method's ready state; a long type tag is
cut; a sort's source file starts under its heading; each health of a deleted
file reads as what it is. The real program's side of these is in
edges_window_test.py."""
import unittest

from english_page_test import LEFT_IN_FRENCH
from pagekit import PageTest
from page_ops_test import DISK, backup_row, scan_row, sort_row, undelete_row

SPACED = "a  b   c.jpg"
SPACED_DIR = "Vacances  2024/x   y"
SPACED_OUT = "/mnt/Données : 8 Go  1 o"
DONE_EXTRA = {"undelete-done": {"volumes": [], "warnings": [], "cancelled": False},
              "scan-done": {"total_bytes": 0, "total_human": "0 o", "cancelled": False},
              "sort-done": {"unknown": 0, "errors": 0, "cancelled": False},
              "backup-done": {"encrypted": False, "device_name": None}}


FULL = "Plus d'espace libre sur le périphérique"
PROGRESS = {"phase": "extracting", "percent": 37.5, "bytes_done": 3, "bytes_total": 8,
            "done_human": "3 o", "total_human": "8 o", "files": 1}


def recover_done(written=2, cancelled=False, out_dir="/mnt/o", bytes_human="10 o"):
    return {"written": written, "skipped": 0, "bytes": 10, "bytes_human": bytes_human, "out_dir": out_dir,
            "report": "", "cancelled": cancelled, "duplicates": 0, "not_attempted": 0, "unreadable": 0, "failed": 0}


class Edges(PageTest):
    def in_lang(self, lang, **kw):
        self.load(devices=[DISK], storage={"recovery_lang": lang, "qorv-ess": "1"}, **kw)

    def choose(self, mode):
        if self.js("return state.mode") != mode:
            self.open_side()
            self.click(f'.mode-chip[data-mode="{mode}"]')
        self.wait(f"state.mode === '{mode}'")

    def done(self, event, files, **extra):
        self.emit(event, dict(DONE_EXTRA[event], files=files, **extra))
        if files:
            self.wait("resultShown()")
        self.driver.settle()

    def bar(self):
        """The bar's width in percent."""
        return self.js("return parseFloat(document.getElementById('bar').style.width)")

    def shown(self, css):
        """The text as the window renders it (innerText follows white-space)."""
        return self.js("const e = document.querySelector(arguments[0]); return e ? e.innerText : null", css)


class Bar(Edges):
    def test_each_run_starts_from_nothing_and_a_stop_stays_where_it_stopped(self):
        self.in_lang("fr")
        self.js("document.getElementById('out').value = '/mnt/o'")
        # A whole analysis ends full; the recovery after it starts from nothing.
        self.click("#scan")
        self.assertEqual(self.bar(), 0.0)
        self.done("undelete-done", [undelete_row(0, "a.jpg"), undelete_row(1, "b.jpg")])
        self.assertEqual(self.bar(), 100.0)
        self.click("#recover")
        self.assertEqual(self.bar(), 0.0)
        # Stopped at once: nothing written under an empty bar.
        self.emit("recover-done", recover_done(written=0, cancelled=True))
        self.assertEqual(self.bar(), 0.0)
        self.assertTrue(self.text("#status").startswith("Récupération interrompue — 0 fichier écrit"), self.text("#status"))
        # Counted progress moves it; a stop or a failure part-way keeps it
        # there, a whole run fills it. Each run after a whole one.
        table = [({"cancelled": True}, 37.5), ({"error": FULL, "failed": 1}, 37.5), ({}, 100.0)]
        for ending, width in table:
            with self.subTest(ending=ending):
                self.click("#recover")
                self.assertEqual(self.bar(), 0.0)
                self.emit("progress", PROGRESS)
                self.emit("recover-done", dict(recover_done(written=1), **ending))
                self.assertEqual(self.bar(), width)
                self.click("#recover")
                self.emit("recover-done", recover_done(written=2))
                self.assertEqual(self.bar(), 100.0)

    def test_a_stopped_identification_keeps_its_bar(self):
        for lang, stopped in (("fr", "Identification interrompue — 3 fichiers identifiés avant l'arrêt"),
                              ("en", "Identification stopped — 3 files identified before the stop")):
            with self.subTest(lang=lang):
                self.in_lang(lang)
                self.choose("sort")
                self.js("document.getElementById('src-dir').value = '/home/léa/cache'")
                self.click("#scan")
                self.emit("progress", {"phase": "scanning", "percent": 49.6, "bytes_done": 796, "bytes_total": 1605,
                                       "done_human": "796 fichiers", "total_human": "1605 fichiers", "files": 796})
                self.done("sort-done", [sort_row(i) for i in range(3)], cancelled=True)
                self.assertEqual((self.bar(), self.text("#status")), (49.6, stopped))
                self.shot(f"edges-stopped-identification-{lang}")

    def test_a_refused_recovery_gives_back_the_bar_and_the_status(self):
        self.in_lang("fr")
        self.done("scan-done", [scan_row(0)], total_human="1 o")
        before = (self.bar(), self.text("#status"))
        self.js("document.getElementById('out').value = '/mnt/o'")
        self.click("#recover")
        self.reject("recover", "Une opération est déjà en cours.")
        self.wait("!state.busy")
        self.assertEqual((self.bar(), self.text("#status")), before)


class RecoverySummaries(Edges):
    """What a recovery tells at its end, as the user reads it in each language:
    files with unreadable bytes (in the folder, so in the toast's count), an
    end by a full destination, and a report that took another name than
    rapport.json."""

    def recover(self, event, rows):
        self.done(event, rows)
        self.js("document.getElementById('out').value = '/mnt/clé USB'")
        self.click("#recover")
        self.emit("progress", dict(PROGRESS, percent=61.2))

    def check(self, name, status, toast, bar):
        self.driver.settle()
        self.assertEqual((self.text("#status"), self.toast(), self.bar()), (status, toast, bar))
        self.assertEqual(self.js(LEFT_IN_FRENCH), [], name)
        self.shot(name)

    def test_incomplete_files_a_full_destination_and_a_renamed_report(self):
        texts = {
            "fr": ("3 fichiers écrits (5.0 Mio), 2 incomplets (8.0 Kio illisibles)",
                   "Récupération terminée : 5 fichiers dans /mnt/clé USB",
                   "Récupération arrêtée par une erreur — 1 fichier écrit (1.0 Mio), 1 en échec, "
                   "2 non traités après l'arrêt",
                   FULL,
                   "2 fichiers écrits (4.0 Kio)",
                   "Récupération terminée : 2 fichiers dans /mnt/clé USB — rapport : rapport (1).json"),
            "en": ("3 files written (5.0 MB), 2 incomplete (8.0 KB unreadable)",
                   "Recovery complete: 5 files in /mnt/clé USB",
                   "Recovery ended by an error — 1 file written (1.0 MB), 1 failed, 2 not attempted after it stopped",
                   "No space left on device",
                   "2 files written (4.0 KB)",
                   "Recovery complete: 2 files in /mnt/clé USB — report: rapport (1).json"),
        }
        # The numbers agree with the rows: five files of 1 MiB, two JPEGs of 2 KiB.
        rows = [dict(undelete_row(i, f"photo{i}.jpg", dir_="DCIM", size=1 << 20), size_human="1.0 Mio")
                for i in range(5)]
        for lang, (incomplete, done, failed, error, renamed, report) in texts.items():
            with self.subTest(lang=lang):
                self.in_lang(lang)
                self.recover("undelete-done", rows)
                self.emit("recover-done", dict(recover_done(written=3, out_dir="/mnt/clé USB", bytes_human="5.0 Mio"),
                                               incomplete=2, unread_bytes=8192, unread_human="8.0 Kio"))
                self.check(f"recover-incomplete-{lang}", incomplete, {"text": done, "cls": "toast show ok"}, 100.0)
                # The destination filled up: its error logged with its key first, as natively.
                self.click("#recover")
                self.emit("progress", dict(PROGRESS, percent=61.2))
                self.emit("log", f"[+    2.0s] [erreur] {FULL}", {"key": "system_enospc", "params": {}, "text": FULL})
                self.emit("recover-done", dict(recover_done(written=1, out_dir="/mnt/clé USB", bytes_human="1.0 Mio"),
                                               skipped=3, failed=1, not_attempted=2, error=FULL))
                self.check(f"recover-failed-{lang}", failed, {"text": error, "cls": "toast show err"}, 61.2)
                self.choose("scan")
                self.recover("scan-done", [scan_row(i) for i in range(2)])
                self.emit("recover-done", dict(recover_done(out_dir="/mnt/clé USB", bytes_human="4.0 Kio"),
                                               report="/mnt/clé USB/rapport (1).json"))
                self.check(f"recover-report-renamed-{lang}", renamed, {"text": report, "cls": "toast show ok"}, 100.0)

    def test_a_medium_written_since_the_analysis_is_no_plain_success(self):
        texts = {
            "fr": ("3 fichiers écrits (5.0 Mio), 2 écrasés depuis l'analyse",
                   "Récupération terminée : 5 fichiers dans /mnt/clé USB",
                   "2 fichiers écrits (4.0 Kio) — le support a été écrit depuis l'analyse : des fichiers peuvent différer",
                   "Récupération terminée : 2 fichiers dans /mnt/clé USB"),
            "en": ("3 files written (5.0 MB), 2 overwritten since the scan",
                   "Recovery complete: 5 files in /mnt/clé USB",
                   "2 files written (4.0 KB) — the media was written since the scan: files may differ",
                   "Recovery complete: 2 files in /mnt/clé USB"),
        }
        rows = [dict(undelete_row(i, f"photo{i}.jpg", dir_="DCIM", size=1 << 20), size_human="1.0 Mio")
                for i in range(5)]
        for lang, (overwritten, done, written, carved) in texts.items():
            with self.subTest(lang=lang):
                self.in_lang(lang)
                self.choose("undelete")
                self.recover("undelete-done", rows)
                # Files written over since the analysis lie in the folder, never counted whole.
                self.emit("recover-done", dict(recover_done(written=3, out_dir="/mnt/clé USB", bytes_human="5.0 Mio"),
                                               overwritten=2))
                self.check(f"recover-overwritten-{lang}", overwritten, {"text": done, "cls": "toast show"}, 100.0)
                self.choose("scan")
                self.recover("scan-done", [scan_row(i) for i in range(2)])
                self.emit("recover-done", dict(recover_done(out_dir="/mnt/clé USB", bytes_human="4.0 Kio"),
                                               medium_written=True))
                self.check(f"recover-medium-written-{lang}", written, {"text": carved, "cls": "toast show"}, 100.0)


class Spaces(Edges):
    def test_names_and_paths_keep_every_space_in_both_languages(self):
        for lang in ("fr", "en"):
            with self.subTest(lang=lang):
                self.in_lang(lang)
                self.js("document.getElementById('out').value = arguments[0]", SPACED_OUT)
                self.done("undelete-done", [undelete_row(0, SPACED, dir_=SPACED_DIR)])
                if not self.js("return tree.open"):
                    self.click("#tree-btn")
                self.assertEqual(self.shown("#results tbody tr:not(.vpad) td.trunc"), SPACED)
                self.assertEqual(self.js("return document.querySelector('#results tbody tr:not(.vpad) td.trunc').title"),
                                 SPACED)
                self.assertEqual(self.shown("#results tbody tr:not(.vpad) td.trunc + td"), SPACED_DIR)
                self.assertIn("x   y", self.js("return [...document.querySelectorAll('#tree .tn')].map(e => e.innerText)"))
                self.click("#view-grid")
                self.assertEqual(self.shown(".card .cname"), SPACED)
                self.click("#view-list")
                # The toast and the status of a recovery into a folder with runs of spaces.
                self.click("#recover")
                self.emit("recover-done", recover_done(out_dir=SPACED_OUT))
                toast = {"fr": "Récupération terminée : 2 fichiers dans ", "en": "Recovery complete: 2 files in "}[lang]
                self.assertEqual(self.shown("#toast"), toast + SPACED_OUT)
                # A status holding a name: the preview's meta line and its title.
                self.js("openPreview(0)")
                self.reply("preview", None)
                self.assertEqual(self.shown("#preview-title"), SPACED)
                self.click("#preview-close")
                self.shot(f"edges-spaces-{lang}")


    def test_drop_down_lists_keep_every_space_in_both_languages(self):
        # What each list shows, as the window lays out an option (its label:
        # runs of spaces folded, ends trimmed); no-break spaces read as spaces.
        shown = ("return [...document.getElementById(arguments[0]).options]"
                 ".map(o => o.label.replace(/\\u00a0/g, ' '))")
        image, folder = "/mnt/Mes  images/disque   1.img ", "/home/léa/Sauvegardes  iPhone"
        for lang, words in (("fr", ("14.9 Gio (disque)", "Image : ", "Dossier choisi : ", "Tous les types (2)")),
                            ("en", ("14.9 GB (disk)", "Image: ", "Chosen folder: ", "All types (2)"))):
            with self.subTest(lang=lang):
                self.load(devices=[dict(DISK, model="Clé  USB   3")],
                          backups=[{"path": "/b/1", "device_name": " iPhone  de   Léa"}],
                          storage={"recovery_lang": lang, "qorv-ess": "1"})
                disk, as_image, as_folder, all_types = words
                self.click("#pick-image")
                self.reply("pick_image_file", image)
                self.reply("probe_target", "1.0 Mio")
                self.wait("document.getElementById('device').options.length === 2")
                self.assertEqual(self.js(shown, "device"),
                                 [f"/dev/sdb — {disk} Clé  USB   3", as_image + image])
                self.choose("backup")
                self.click("#pick-backup")
                self.reply("pick_backup_dir", folder)
                self.wait("document.getElementById('backup-list').options.length === 2")
                self.assertEqual(self.js(shown, "backup-list"), [" iPhone  de   Léa", as_folder + folder])
                self.choose("undelete")
                self.done("undelete-done", [undelete_row(0, "notes.mon  texte"), undelete_row(1, "b.jpg")])
                self.assertEqual(self.js(shown, "filter"), [all_types, ".mon  texte (1)", ".jpg (1)"])
                # Chosen, each list shows its choice whole, in its tooltip too.
                self.js("document.getElementById('device').value = arguments[0]", image)
                self.js("document.getElementById('device').dispatchEvent(new Event('change'))")
                self.assertEqual(self.js("return document.getElementById('device').title.replace(/\\u00a0/g, ' ')"),
                                 as_image + image)
                self.choose("scan")
                self.shot(f"edges-spaced-choices-{lang}", sizes=((1180, 800),))


class DoubleClick(Edges):
    """The second click of a double click is the same intent: one operation,
    no refusal shown, even when the first one ended between the two clicks."""

    def answer_at_once(self, command, event, payload):
        # The native side answers and the short operation ends at once: its
        # answer and its completion come in turns of their own, as natively.
        self.js("""
            const [command, event, payload] = arguments;
            if (!window.__atOnce) {
              window.__atOnce = {};
              const real = window.__MLR__.invoke;
              window.__MLR__.invoke = (c, a) => {
                const p = real(c, a), end = window.__atOnce[c];
                if (end) setTimeout(() => { __fake.take(c).resolve(null); __fake.emit(end[0], end[1]); }, 0);
                return p;
              };
            }
            window.__atOnce[command] = [event, payload];""", command, event, payload)

    def intents(self, css):
        """Double-clicks the element; gives how many intents the system saw:
        one, unless a busy machine delivered the second press too late to
        make it part of a double click (its click's detail is then 1 again)."""
        self.js("window.__details = []; document.querySelector(arguments[0]).addEventListener("
                "'click', (e) => __details.push(e.detail), {capture: true});", css)
        self.driver.double_click(css)
        # A second press on a button already off gives no click at all.
        details = self.js("return __details")
        self.seen_double = getattr(self, "seen_double", False) or details == [1, 2]
        return details.count(1)

    def test_recover_start_and_restore_run_once(self):
        for lang in ("fr", "en"):
            with self.subTest(lang=lang):
                self.in_lang(lang)
                self.choose("sort")
                self.js("document.getElementById('out').value = '/mnt/o';"
                        "document.getElementById('src-dir').value = '/home/léa/cache'")
                self.done("sort-done", [sort_row(i) for i in range(39)])
                self.answer_at_once("recover_sorted", "recover-done", recover_done(written=39))
                runs = self.intents("#recover")
                self.wait("!state.busy")
                self.assertEqual(len(self.calls("recover_sorted")), runs)
                self.assertNotIn("err", self.toast()["cls"])
                # A row's "Restaurer" the same way.
                runs += self.intents("#results tbody tr:not(.vpad) button.go")
                self.wait("!state.busy")
                self.assertEqual(len(self.calls("recover_sorted")), runs)
                self.assertNotIn("err", self.toast()["cls"])
                # And the start of a short identification.
                self.answer_at_once("start_sort", "sort-done", dict(DONE_EXTRA["sort-done"], files=[sort_row(0)]))
                starts = self.intents("#scan")
                self.wait("!state.busy && resultShown()")
                self.assertEqual(len(self.calls("start_sort")), starts)
                # Two clicks apart are two intents.
                self.answer_at_once("recover_sorted", "recover-done", recover_done(written=1))
                self.click("#recover")
                self.wait("!state.busy")
                self.js("return new Promise(r => setTimeout(r, 1000))")  # a pause past the double-click time
                self.click("#recover")
                self.wait("!state.busy")
                self.assertEqual(len(self.calls("recover_sorted")), runs + 2)
        self.assertTrue(self.seen_double, "the system never reported a double click")

    def test_a_second_click_while_the_first_runs_is_not_refused(self):
        self.in_lang("fr")
        self.done("scan-done", [scan_row(0), scan_row(1)], total_human="1 o")
        self.js("document.getElementById('out').value = '/mnt/o'")
        self.driver.double_click("#recover")
        self.assertEqual(len(self.calls("recover")), 1)
        self.assertTrue(self.js("return state.busy && document.getElementById('recover').disabled"))
        self.assertNotIn("show", self.toast()["cls"])
        self.reply("recover", None)
        self.emit("recover-done", recover_done())
        self.assertEqual(len(self.calls("recover")), 1)


class NewResult(Edges):
    def test_filters_and_tree_go_back_to_all_and_the_search_stays(self):
        rows = [undelete_row(i, f"photo{i}.jpg", dir_="Photos") for i in range(3)] + \
               [dict(undelete_row(3, "film.mp4", dir_="Films"), category="video", category_label="Vidéos")]
        self.in_lang("fr")
        self.done("undelete-done", rows)
        if not self.js("return tree.open"):
            self.click("#tree-btn")
        self.js("const c = document.getElementById('catfilter'); c.value = 'video'; c.dispatchEvent(new Event('change'));"
                "const f = document.getElementById('filter'); f.value = 'mp4'; f.dispatchEvent(new Event('change'));")
        self.click('#tree .tnode[data-path="\\\\Films"]')
        self.assertEqual(self.js("return virt.rows.length"), 1)
        # Another result, with no start in between (a method's completion): all its rows.
        self.done("undelete-done", rows + [undelete_row(4, "photo4.jpg", dir_="Photos")])
        self.assertEqual(self.js("return [$('catfilter').value, $('filter').value, tree.active, virt.rows.length]"),
                         ["", "", "", 5])
        # The search text stays, and applies to the new result.
        self.driver.send_keys("#search", "film")
        self.wait("virt.rows.length === 1")
        self.done("undelete-done", rows)
        self.assertEqual(self.js("return [$('search').value, virt.rows.length]"), ["film", 1])

    def test_a_category_chosen_on_one_deep_scan_is_not_kept_for_the_next(self):
        rows = [scan_row(i) for i in range(5)] + [dict(scan_row(5, ext="mp4"), category="video", category_label="Vidéos")]
        for lang in ("fr", "en"):
            with self.subTest(lang=lang):
                self.in_lang(lang)
                self.choose("scan")
                self.done("scan-done", rows, total_human="1 o")
                self.js("const c = $('catfilter'); c.value = 'video'; c.dispatchEvent(new Event('change'));")
                self.assertEqual(self.js("return virt.rows.length"), 1)
                self.click("#scan")
                self.done("scan-done", rows[:5] + [scan_row(i) for i in range(6, 246)], total_human="1 o")
                self.assertEqual(self.js("return [$('catfilter').value, virt.rows.length]"), ["", 245])
                self.assertEqual(self.js("return document.querySelectorAll('#results .empty').length"), 0)

    def test_a_list_emptied_by_the_filters_says_how_many_they_hide(self):
        table = [("fr", "246 fichiers masqués par les filtres ou la recherche.", "Récupérer 246 fichiers"),
                 ("en", "246 files hidden by the filters or the search.", "Recover 246 files")]
        for lang, message, button in table:
            with self.subTest(lang=lang):
                self.in_lang(lang)
                self.choose("scan")
                self.done("scan-done", [scan_row(i) for i in range(246)], total_human="1 o")
                self.driver.send_keys("#search", "nothing of this")
                self.wait("!!document.querySelector('#results .empty')")
                self.assertEqual(self.text("#results .empty div:last-child"), message)
                self.assertEqual(self.text("#recover"), button)
                self.shot(f"edges-hidden-by-filters-{lang}")
        # Only the essential filter hides them: the message and its banner with "Tout afficher".
        self.in_lang("fr")
        self.done("undelete-done", [undelete_row(0, "a.dll", dir_="Windows/System32")])
        self.assertEqual(self.text("#results .empty div:last-child"), "1 fichier masqué par les filtres ou la recherche.")
        self.assertTrue(self.visible("#essbar"))
        self.click("#essbar-all")
        self.assertEqual(self.js("return virt.rows.length"), 1)


class MethodSwitch(Edges):
    def test_a_switch_shows_the_ready_state_of_the_method(self):
        for lang, ready in (("fr", "Prêt."), ("en", "Ready.")):
            with self.subTest(lang=lang):
                self.in_lang(lang)
                self.choose("sort")
                self.js("document.getElementById('out').value = '/mnt/o'")
                self.done("sort-done", [sort_row(i) for i in range(39)])
                self.click("#recover")
                self.emit("recover-done", recover_done(written=39, bytes_human="1.8 Mio"))
                self.assertNotEqual(self.text("#status"), ready)
                self.choose("backup")
                self.assertEqual((self.text("#status"), self.bar()), (ready, 0.0))
                self.choose("sort")
                self.assertEqual((self.text("#status"), self.bar()), (ready, 0.0))
                self.shot(f"edges-method-ready-{lang}")


class LongTypeTag(Edges):
    def test_a_long_extension_is_cut_inside_its_cell_with_its_title(self):
        ext = "com.apple.mobilesafari.browserstate.sqlite-wal-identifier"
        rows = [dict(backup_row(0, "BrowserState.db-wal", False), ext=ext, label="Fichier"),
                backup_row(1, "IMG_0001.JPG", False)]
        for lang in ("fr", "en"):
            self.in_lang(lang)
            self.choose("backup")
            self.done("backup-done", rows)
            for w, h in ((1180, 800), (780, 540)):
                with self.subTest(lang=lang, width=w):
                    self.driver.set_size(w, h)
                    self.wait(f"window.innerWidth <= {w}")
                    self.driver.settle()
                    cut = self.js("""
                        const tag = document.querySelector('#results tbody tr:not(.vpad) .tag');
                        const cell = tag.closest('td'), t = tag.getBoundingClientRect(), c = cell.getBoundingClientRect();
                        return {inside: t.right <= c.right + 0.5, cut: tag.scrollWidth > tag.clientWidth, title: tag.title,
                                label: cell.title};""")
                    self.assertEqual(cut, {"inside": True, "cut": True, "title": "." + ext,
                                           "label": {"fr": "Fichier", "en": "File"}[lang]})
            self.driver.set_size(1180, 800)
            self.shot(f"edges-long-tag-{lang}")


class SourceFileColumn(Edges):
    def test_a_short_source_name_starts_under_its_heading(self):
        rows = [dict(sort_row(0), rel="a  b"), dict(sort_row(1), rel="photos/vacances/" + "x" * 80)]
        self.in_lang("fr")
        self.choose("sort")
        self.done("sort-done", rows)
        # Each name's text starts where its heading's does; the size stays right.
        got = self.js("""
            const head = document.querySelector('#results thead th:nth-child(2)');
            const start = (e) => { const r = document.createRange(); r.selectNodeContents(e);
                                   return r.getBoundingClientRect().left - e.getBoundingClientRect().left; };
            const cells = [...document.querySelectorAll('#results tbody tr:not(.vpad)')].map((tr) => tr.cells[1]);
            return [start(head), ...cells.map(start), getComputedStyle(
              document.querySelector('#results tbody tr:not(.vpad)').cells[5]).textAlign];""")
        self.assertEqual(got, [got[0], got[0], got[0], "right"])
        self.shot("edges-sort-source-column-fr", sizes=((780, 540),))


class Health(Edges):
    def test_each_state_of_a_deleted_file_reads_as_what_it_is(self):
        states = [("good", "bon", "good to go"), ("overwritten", "écrasé en partie", "warn"),
                  ("incomplete", "incomplet", "warn"), ("fully_overwritten", "écrasé", "danger"),
                  ("encrypted", "chiffré (EFS)", "danger"), ("unknown", "inconnu", "plain")]
        rows = [dict(undelete_row(i, f"f{i}.jpg"), health=h, health_label=label) for i, (h, label, _) in enumerate(states)]
        for lang in ("fr", "en"):
            self.in_lang(lang)
            self.done("undelete-done", rows)
            got = self.js("""
                const css = getComputedStyle(document.documentElement);
                const colour = (v) => { const e = document.createElement('span'); e.style.color = css.getPropertyValue(v);
                  document.body.append(e); const c = getComputedStyle(e).color; e.remove(); return c; };
                const names = {[colour('--ok')]: 'good to go', [colour('--warn')]: 'warn', [colour('--danger')]: 'danger'};
                return [...document.querySelectorAll('#results tbody tr:not(.vpad)')].map(
                  (tr) => names[getComputedStyle(tr.cells[6]).color] || 'plain');""")
            self.assertEqual(got, [want for _, _, want in states], lang)
            self.shot(f"edges-health-{lang}")


RESTARTED_EN = "The display stopped unexpectedly and restarted; the results and the running operation are kept."


class DisplayRestarted(Edges):
    """A page loaded anew while an analysis runs (its display process had
    ended) shows it under its own method, on its waiting screen, with its
    source chosen, in French and in English."""

    RESTARTED = ("L'affichage s'est arrêté de façon inattendue et a redémarré ; "
                 "les résultats et l'opération en cours sont conservés.")
    SCANNING = dict(PROGRESS, phase="scanning")

    def restarted(self, method, source, busy=True):
        """The word as the native side sends it: keyed, so that it shows in the page's language."""
        self.emit("display-restarted", {"text": self.RESTARTED, "busy": busy, "method": method, "source": source},
                  {"key": "display_restarted", "params": {}, "text": self.RESTARTED})

    def test_a_running_analysis_comes_back_under_its_method_with_its_source(self):
        cases = [("undelete", DISK["path"], "device"), ("scan", "/home/léa/disque  2.img", "device"),
                 ("sort", "/home/léa/Photos", "src-dir"), ("backup", "/home/léa/Sauvegarde iPhone", "backup-list")]
        status = {"fr": "Analyse : 3 o / 8 o (37.5 %) — 1 fichier", "en": "Scanning: 3 B / 8 B (37.5%) — 1 file"}
        for lang in ("fr", "en"):
            for method, source, field in cases:
                with self.subTest(lang=lang, method=method):
                    self.in_lang(lang)
                    self.emit("progress", self.SCANNING)
                    self.restarted(method, source)
                    self.assertEqual(
                        self.js("return [state.mode, document.querySelector('.mode-chip.on').dataset.mode, state.busy,"
                                " !document.getElementById('stop').disabled, !!document.getElementById('sp-count'),"
                                " document.getElementById(arguments[0]).value, document.getElementById('status').textContent]",
                                field),
                        [method, method, True, True, True, source, status[lang]])
            self.shot(f"edges-restarted-backup-{lang}")

    def test_a_result_shown_again_keeps_its_source_for_the_next_run(self):
        for lang in ("fr", "en"):
            with self.subTest(lang=lang):
                self.in_lang(lang)
                # What the program sends a page loaded anew: the result, then the word.
                self.done("sort-done", [sort_row(i) for i in range(3)])
                self.restarted(None, "/home/léa/Photos", busy=False)
                self.assertEqual(self.js("return [state.mode, state.busy, state.files.length, $('src-dir').value]"),
                                 ["sort", False, 3, "/home/léa/Photos"])
                self.assertEqual(self.text("#toast"), {"fr": self.RESTARTED, "en": RESTARTED_EN}[lang])
                self.shot(f"edges-restarted-result-{lang}")

    def test_a_source_the_device_list_names_later_is_shown_as_the_list_names_it(self):
        self.in_lang("fr")
        self.restarted("undelete", "/dev/sdc")
        self.assertEqual(self.js("return [$('device').value, $('device').selectedOptions[0].textContent]"),
                         ["/dev/sdc", "Image : /dev/sdc"])
        # The list the page asked for at its start arrives after the word.
        self.js("loadDevices(true)")
        self.reply("devices", [DISK, dict(DISK, path="/dev/sdc", name="sdc", model="Card Reader")])
        self.wait("[...$('device').options].filter(o => o.value === '/dev/sdc').length === 1 && "
                  "!$('device').selectedOptions[0].textContent.startsWith('Image')")
        self.assertEqual(self.js("return [$('device').value, $('device').options.length]"), ["/dev/sdc", 2])


if __name__ == "__main__":
    unittest.main(verbosity=2)
