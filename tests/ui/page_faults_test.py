"""The page as a user meets it, in French and in English, in the real engine
with a stand-in for the native side: a result that a new start, a refusal or
an error replaces as a whole; a change of language that keeps the result and
the control of a running operation; names and paths left as they are inside
English sentences; the small things a user reads (the bar, plurals, why a
button is greyed). A script error in the page fails every test (pagekit)."""
import unittest

from pagekit import SHOTS, PageTest, volumes
from page_ops_test import DISK, undelete_row

# Names and paths a user may well have: they hold the words and units that
# the English rendering translates in the program's own sentences.
ODD = "Clé 8 Go — 3 fichiers 50 %"
ROWS = [undelete_row(i, f"photo{i}.jpg", dir_=f"Users/{ODD}/Vidéos") for i in range(6)] + \
       [undelete_row(6, "notes", dir_="Documents")]

# The result area as the user sees it, and every control that reads rows.
LOOK = r'''
const t = (id) => document.getElementById(id);
return {splash: !!t('sp-count'), empty: (document.querySelector('#results .empty') || {}).textContent || null,
        rows: document.querySelectorAll('#results tbody tr:not(.vpad)').length,
        types: t('filter').options[0].text, typeOptions: t('filter').options.length,
        tree: t('tree').classList.contains('open'), treeNodes: document.querySelectorAll('#tree .tnode').length,
        recover: t('recover').textContent, recoverOff: t('recover').disabled, files: state.files.length};
'''


class Languages(PageTest):
    def in_lang(self, lang, **kw):
        self.load(devices=[DISK], storage={"recovery_lang": lang}, **kw)

    def result(self, rows=ROWS):
        self.emit("undelete-done", {"files": rows, "volumes": [], "warnings": [], "cancelled": False})
        if not self.js("return tree.open"):  # at this width the tree waits to be asked for
            self.click("#tree-btn")

    def poke(self):
        """Everything a user may touch in the result area while no result is there."""
        self.js("const f = document.getElementById('filter');"
                "f.append(new Option('x', 'jpg')); f.value = 'jpg'; f.dispatchEvent(new Event('change'));"
                "const c = document.getElementById('catfilter');"
                "c.append(new Option('x', 'image')); c.value = 'image'; c.dispatchEvent(new Event('change'));")
        # The search applies a moment after the last key: emptied first, so
        # that the typed search is seen to apply.
        self.js("const s = document.getElementById('search'); s.value = ''; s.dispatchEvent(new Event('input'));")
        self.wait("searchNeedle === ''")
        self.driver.send_keys("#search", "photo")
        self.js("const n = document.querySelector('#tree .tnode'); if (n) n.click();")
        self.js("window.dispatchEvent(new Event('resize'))")
        self.wait("searchNeedle === 'photo'")
        self.driver.settle()


class StaleResult(Languages):
    def test_a_new_start_a_refusal_and_an_error_replace_the_result_whole(self):
        for lang in ("fr", "en"):
            with self.subTest(lang=lang):
                self.in_lang(lang)
                self.result()
                before = self.js(LOOK)
                self.assertEqual((before["rows"], before["tree"], before["files"]), (7, True, 7))
                # A new start: the waiting screen, and nothing of the last result.
                self.click("#scan")
                cleared = self.js(LOOK)
                self.poke()
                self.js("document.getElementById('search').value = ''")
                look = self.js(LOOK)
                self.assertTrue(look["splash"], look)
                self.assertEqual((look["rows"], look["files"]), (0, 0))
                self.assertEqual((cleared["typeOptions"], cleared["tree"], cleared["treeNodes"]), (1, False, 0))
                self.assertTrue(cleared["recoverOff"])
                self.assertIn(cleared["types"], ("Tous les types (0)", "All types (0)"))
                self.assertIn(cleared["recover"], ("Récupérer la sélection", "Recover the selection"))
                self.shot(f"fault-new-start-{lang}", sizes=((1180, 800),))
                # Refused: the method's own empty state; a click still breaks nothing.
                self.reject("start_undelete", "Une opération est déjà en cours.")
                self.wait("!document.getElementById('sp-count')")
                self.poke()
                look = self.js(LOOK)
                self.assertIn(look["empty"].strip(), ("🜂Choisissez un support, puis lancez la recherche.",
                                                      "🜂Choose the media, then start the search."))
                # An error of the next run: the same.
                self.js("document.getElementById('search').value = ''")
                self.click("#scan")
                self.emit("operation-error", "Erreur d'entrée/sortie")
                self.poke()
                look = self.js(LOOK)
                self.assertFalse(look["splash"])
                self.assertEqual((look["rows"], look["files"]), (0, 0))
                self.assertEqual(self.toast()["text"], {"fr": "Erreur d'entrée/sortie", "en": "Input/output error"}[lang])

    def test_refused_start_shows_the_empty_state_of_its_own_method(self):
        for lang in ("fr", "en"):
            with self.subTest(lang=lang):
                self.in_lang(lang, backups=[{"path": "/b/1", "device_name": "iPhone"}])
                self.click(".mode-chip[data-mode=backup]")
                self.click("#scan")
                self.reject("start_backup_scan", "Une opération est déjà en cours.")
                self.wait("!document.getElementById('sp-count')")
                self.assertIn(self.text("#results .empty div:last-child"),
                              ("Choisissez une sauvegarde, puis lancez la lecture.", "Choose a backup, then start reading it."))


class LanguageSwitch(Languages):
    def test_switching_keeps_the_result_and_goes_back(self):
        for lang in ("fr", "en"):
            with self.subTest(lang=lang):
                other = "en" if lang == "fr" else "fr"
                self.in_lang(lang)
                self.result()
                self.js("document.querySelector('#results tbody input[type=checkbox]').click()")  # 6 of 7 selected
                status = self.text("#status")
                self.click(f'[data-lang="{other}"]')
                self.driver.settle()
                look = self.js(LOOK)
                self.assertEqual((look["files"], look["rows"], look["tree"]), (7, 7, True))
                self.assertEqual(look["recover"], {"fr": "Récupérer 6 fichiers", "en": "Recover 6 files"}[other])
                self.assertEqual(self.text("#status"), {"fr": "7 fichiers supprimés retrouvés",
                                                         "en": "7 deleted files found"}[other])
                self.assertEqual(self.text("#tree .tnode .tn"), {"fr": "Tous les dossiers", "en": "All folders"}[other])
                self.assertIn(ODD, self.js("return [...document.querySelectorAll('#tree .tn')].map(e => e.textContent)"))
                self.shot(f"fault-switched-to-{other}", sizes=((1180, 800),))
                self.click(f'[data-lang="{lang}"]')
                self.driver.settle()
                self.assertEqual(self.text("#status"), status)
                self.assertEqual(self.js("return localStorage.getItem('recovery_lang')"), lang)

    def test_a_running_operation_stays_under_control(self):
        for lang in ("fr", "en"):
            with self.subTest(lang=lang):
                other = "en" if lang == "fr" else "fr"
                self.in_lang(lang)
                self.click(".mode-chip[data-mode=scan]")
                self.click("#scan")
                self.emit("progress", {"phase": "scanning", "percent": 12.0, "done_human": "1.0 Gio",
                                       "total_human": "8.0 Gio", "files": 1})
                self.click(f'[data-lang="{other}"]')
                self.assertTrue(self.js("return !!document.getElementById('sp-count')"))
                self.assertFalse(self.js("return document.getElementById('stop').disabled"))
                self.click("#stop")
                self.assertEqual(len(self.calls("cancel")), 1)
                self.click(f'[data-lang="{lang}"]')

    def test_a_page_loaded_during_an_operation_can_stop_it(self):
        for lang in ("fr", "en"):
            with self.subTest(lang=lang):
                self.in_lang(lang)  # knows nothing of the scan that runs
                self.emit("progress", {"phase": "scanning", "percent": 40.0, "done_human": "4.0 Gio",
                                       "total_human": "10.0 Gio", "files": 3})
                self.assertEqual(self.js("return [document.getElementById('stop').disabled,"
                                         " document.getElementById('scan').disabled]"), [False, True])
                self.click("#stop")
                self.assertEqual(len(self.calls("cancel")), 1)
                self.emit("scan-done", {"files": [], "cancelled": True, "total_human": "10.0 Gio"})
                self.assertFalse(self.js("return state.busy"))
                # a stopped scan shows where it stopped
                self.assertEqual(self.js("return document.getElementById('bar').style.width"), "40%")


class NamesInEnglish(Languages):
    """Only the sentence's own words change; names and paths inside stay."""

    def test_paths_names_and_labels_stay_inside_english_sentences(self):
        image = f"/media/{ODD}/carte.img"
        self.in_lang("en", backups=[{"path": "/b/1", "device_name": "Tout"}])
        self.load(devices=[dict(DISK, model=ODD)], backups=[{"path": "/b/1", "device_name": "Tout"}],
                  storage={"recovery_lang": "en"})
        option = self.js("return document.getElementById('device').options[0].text")
        self.assertEqual(option, f"/dev/sdb — 14.9 GB (disk) {ODD}")
        self.click("#pick-image")
        self.reply("pick_image_file", image)
        self.reply("probe_target", "1.5 Kio")
        self.wait(f"document.getElementById('device').value === {image!r}")
        self.assertEqual(self.js("return document.getElementById('device').selectedOptions[0].text"), "Image: " + image)
        self.assertEqual(self.toast()["text"], "Image loaded (1.5 KB).")
        self.click(".mode-chip[data-mode=backup]")
        self.assertEqual(self.js("return document.getElementById('backup-list').options[0].text"), "Tout")
        self.click(".mode-chip[data-mode=undelete]")
        self.emit("undelete-done", {"files": ROWS[:1], "cancelled": False, "warnings": [],
                                    **volumes(("FAT32", "7.5 Gio", ODD))})
        self.assertEqual(self.text("#status"), f"1 deleted file found — volumes: FAT32 (7.5 GB) — {ODD}")
        self.emit("recover-done", {"written": 1, "skipped": 0, "bytes_human": "512 o", "out_dir": f"/mnt/{ODD}"})
        self.assertEqual(self.text("#status"), "1 file written (512 B)")
        self.assertEqual(self.toast()["text"], f"Recovery complete: 1 file in /mnt/{ODD}")
        self.emit("operation-error", f"Dossier introuvable : /mnt/{ODD}",
                  {"key": "folder_not_found", "params": {"path": f"/mnt/{ODD}"}, "text": f"Dossier introuvable : /mnt/{ODD}"})
        self.assertEqual(self.toast()["text"], f"Folder not found: /mnt/{ODD}")
        self.shot("fault-names-in-english", sizes=((1180, 800),))


class SmallThings(Languages):
    def test_bar_plurals_labels_and_why_a_button_is_grey(self):
        for lang in ("fr", "en"):
            with self.subTest(lang=lang):
                self.in_lang(lang)
                self.emit("progress", {"phase": "scanning", "percent": 100.0, "done_human": "1 o",
                                       "total_human": "1 o", "files": 1})
                self.emit("scan-done", {"files": [], "cancelled": False, "total_human": "1 o"})
                self.click("#scan")
                self.assertEqual(self.js("return document.getElementById('bar').style.width"), "0%")
                self.reject("start_scan", "x")  # the deep scan's result chose its method
                self.emit("undelete-done", {"files": ROWS[:1], "cancelled": False, "warnings": [], "volumes": []})
                self.assertEqual(self.text("#status"), {"fr": "1 fichier supprimé retrouvé", "en": "1 deleted file found"}[lang])
                self.emit("recover-done", {"written": 1, "skipped": 1, "duplicates": 1, "bytes_human": "1.0 Kio", "out_dir": "/o"})
                self.assertEqual(self.text("#status"), {"fr": "1 fichier écrit (1.0 Kio), 1 doublon écarté",
                                                         "en": "1 file written (1.0 KB), 1 duplicate skipped"}[lang])
                # nothing selected: the greyed button says why
                self.js("document.getElementById('check-all').click()")
                self.assertTrue(self.js("return document.getElementById('recover').disabled"))
                self.assertEqual(self.js("return document.getElementById('recover').title"),
                                 {"fr": "Cochez au moins un fichier à récupérer.", "en": "Tick at least one file to recover."}[lang])
                # a row's restore while an operation runs says why it waits
                self.js("document.getElementById('out').value = '/o'")
                self.js("document.getElementById('check-all').click()")
                self.click("#recover")
                self.js("document.querySelector('#results button[data-act=restore]').click()")
                self.assertEqual(self.toast(), {"text": {"fr": "Une opération est en cours : attendez sa fin, ou arrêtez-la.",
                                                         "en": "An operation is running: wait for it to end, or stop it."}[lang],
                                                "cls": "toast show err"})
                self.reject("recover_deleted", "x")
                self.click(".mode-chip[data-mode=sort]")
                self.assertEqual(self.text("#recover"), {"fr": "Copier la sélection", "en": "Copy the selection"}[lang])



def undelete_long(i):
    return dict(undelete_row(i, f"Compte rendu de la réunion du conseil {i}.docx", dir_=f"Users/léa/{ODD}/Documents"),
                size_human="1023.9 Mio", origin="emptied", origin_label="corbeille vidée",
                health="overwritten", health_label="écrasé en partie")


def sort_long(i):
    return {"index": i, "rel": f"cache/{ODD}/f{i:08x}", "new_name": f"f{i:08x}.png", "size_human": "1023.9 Kio",
            "ext": "xlsx", "label": "Document Office 97-2003", "category": "document",
            "category_label": "Bases de données"}


def backup_long(i):
    return {"index": i, "name": f"IMG_{i:04d}.HEIC", "dir": "CameraRollDomain/Media/DCIM/100APPLE",
            "size": 10, "size_human": "1023.9 Mio", "is_dir": False, "ext": "heic", "label": "Liste de propriétés Apple",
            "category": "image", "category_label": "Bases de données"}


def carve_long(i):
    return {"index": i, "offset": 4096 * i, "offset_hex": "0x1d1c0bef000", "size": 1, "size_human": "1023.9 Mio",
            "ext": "jpg", "label": "Journal d'événements Windows", "category": "image",
            "category_label": "Bases de données", "exact": False}


RESULTS = [
    ("undelete", "undelete-done", {"files": [undelete_long(i) for i in range(40)], "cancelled": False, "warnings": [],
                                   **volumes(("FAT32", "29.7 Gio", "CLÉ USB"), ("NTFS", "931.5 Gio", "Données"))}),
    ("sort", "sort-done", {"files": [sort_long(i) for i in range(40)], "unknown": 1064, "errors": 12}),
    ("backup", "backup-done", {"files": [backup_long(i) for i in range(40)], "device_name": "iPhone de Léa",
                               "encrypted": False}),
    ("scan", "scan-done", {"files": [carve_long(i) for i in range(40)], "cancelled": True,
                            "total_human": "931.5 Gio"}),
]

# What a user would find cut, covered or off-screen: the table or the page
# scrolling sideways, a control of the header, side panel, toolbar or footer
# past its box or the window, a text cut short (names excepted: they give way
# and carry their full text), the choice of a list cut, a toast
# over a primary button, the destination or "Parcourir…".
CUT = r"""
const out = [], W = window.innerWidth, shown = (e) => e.getClientRects().length > 0;
const area = document.getElementById('results'), glyph = area.querySelector('.splash, .empty');
if (area.scrollWidth > area.clientWidth + 1) out.push('the table scrolls sideways');
if (document.documentElement.scrollWidth > W + 1) out.push('the page scrolls sideways');
const boxes = 'header.top, .side, .toolbar, .foot';
for (const e of document.querySelectorAll('header.top > *, .side .step > *, .side .row > *, .toolbar > *, ' +
                                          '.toolbar .progress > *, .foot > *')) {
  if (!shown(e)) continue;
  const r = e.getBoundingClientRect(), box = e.closest(boxes).getBoundingClientRect();
  if (r.right > Math.min(W, box.right) + 1 || r.left < box.left - 1) out.push((e.id || e.className) + ' is off its box');
  if (e.tagName !== 'SELECT' && e.tagName !== 'INPUT' && e.scrollWidth > e.clientWidth + 1) out.push((e.id || e.className) + ' is cut');
}
const g = document.createElement('canvas').getContext('2d');
const fits = (e, text, room) => {
  const st = getComputedStyle(e);
  g.font = st.font;
  return g.measureText(text).width <= e.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight) - room;
};
for (const e of document.querySelectorAll('.side select, .toolbar select')) {
  // a device's model may be long (it is in the list's tooltip): its path, size and kind show
  const text = e.selectedOptions[0].text, shows = e.id === 'device' ? text.slice(0, text.indexOf(')') + 1) : text;
  if (shown(e) && !fits(e, shows, 20)) out.push('the choice is cut: ' + shows);
}
for (const e of document.querySelectorAll('input[placeholder]'))
  if (shown(e) && !e.value && !fits(e, e.placeholder, 0)) out.push('the placeholder is cut: ' + e.placeholder);
if (glyph && area.scrollHeight > area.clientHeight + 1) out.push('the waiting screen or the empty state is cut');
const gives = new Set([...document.querySelectorAll('#results thead th')].flatMap((h, k) =>
  h.classList.contains('gives') ? [k] : []));
const cut = (e) => e.scrollWidth > e.clientWidth + 1;
for (const row of document.querySelectorAll('#results thead tr, #results tbody tr:not(.vpad)'))
  [...row.cells].forEach((c, k) => { if (!gives.has(k) && cut(c)) out.push(c.textContent + ' is cut'); });
const t = document.getElementById('toast');
if (t.classList.contains('show')) {
  const a = t.getBoundingClientRect();
  for (const e of document.querySelectorAll('button.primary, #out, #pick-out')) {
    const b = e.getBoundingClientRect();
    if (shown(e) && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
      out.push('the toast covers ' + e.id);
  }
  if (a.right > W + 1 || a.bottom > window.innerHeight + 1) out.push('the toast is off-screen');
}
return [...new Set(out)];
"""

SIZES = ((1180, 800), (780, 540))
START = {"undelete": "start_undelete", "scan": "start_scan", "sort": "start_sort", "backup": "start_backup_scan"}
EVENT = {mode: (event, payload) for mode, event, payload in RESULTS}
# A stopped run: the scans that can stop show what they found; the others a
# stopped recovery and its toast.
STOPPED = {"scan": ("scan-done", dict(EVENT["scan"][1], cancelled=True)),
           "sort": ("sort-done", dict(EVENT["sort"][1], cancelled=True)),
           "undelete": ("recover-done", {"written": 3, "skipped": 0, "not_attempted": 37, "bytes_human": "3.1 Gio",
                                         "out_dir": "/mnt/o", "cancelled": True}),
           "backup": ("recover-done", {"written": 3, "skipped": 0, "not_attempted": 37, "bytes_human": "3.1 Gio",
                                       "out_dir": "/mnt/o", "cancelled": True})}


class Layout(Languages):
    """Every state of the four methods at both sizes, in both languages, with
    the folder tree open and closed: nothing cut, covered or off-screen, and
    a screenshot of each."""

    def look(self, name):
        """Checks the state at both sizes and keeps a screenshot of each."""
        for w, h in SIZES:
            with self.subTest(state=name, size=w):
                self.driver.set_size(w, h)
                self.wait(f"window.innerWidth <= {w}")
                self.driver.settle()
                self.driver.screenshot(str(SHOTS / f"layout-{name}-{w}x{h}.png"))
                self.assertEqual(self.js(CUT), [])
        self.driver.set_size(*SIZES[0])
        self.wait(f"window.innerWidth === {SIZES[0][0]}")

    def result(self, mode, event=None, payload=None):
        event, payload = (event, payload) if event else EVENT[mode]
        self.emit(event, payload)
        if event.endswith("-done") and payload.get("files"):
            self.wait("resultShown()")
        self.driver.settle()

    def side_open(self):
        return self.visible("#side")

    def states(self, mode):
        """Waiting, the result with the tree closed and open, stopped, refused
        and failed, in French and in English."""
        for lang in ("fr", "en"):
            self.in_lang(lang, backups=[{"path": "/b/1", "device_name": "iPhone de Léa"}])
            self.click(f".mode-chip[data-mode={mode}]")
            self.js("document.getElementById('src-dir').value = '/home/léa/cache';"
                    "document.getElementById('out').value = '/mnt/o'")
            tag = f"{mode}-%s-{lang}"
            self.click("#scan")
            self.emit("progress", {"phase": "scanning", "percent": 42.0, "done_human": "391.2 Gio",
                                   "total_human": "931.5 Gio", "files": 1064})
            self.look(tag % "waiting")
            self.result(mode)
            self.emit("recover-done", {"written": 1064, "skipped": 3, "bytes_human": "5.6 Mio", "out_dir": "/mnt/o"})
            self.result(mode)  # its status, under the toast of the recovery
            if mode != "scan":
                if self.js("return tree.open"):
                    self.click("#tree-btn")
                self.look(tag % "notree")
                self.click("#tree-btn")
            self.look(tag % ("tree" if mode != "scan" else "result"))
            self.click("#scan" if mode in ("scan", "sort") else "#recover")
            self.result(mode, *STOPPED[mode])
            self.look(tag % "stopped")
            self.click("#scan")
            self.reject(START[mode], "Une opération est déjà en cours.")
            self.wait("!document.getElementById('sp-count')")
            self.look(tag % "refused")
            self.click("#scan")
            full = "Plus d'espace libre sur le périphérique"
            self.emit("operation-error", f"Destination inutilisable : {full}",
                      {"key": "destination_unusable", "text": f"Destination inutilisable : {full}",
                       "params": {"reason": {"key": "system_enospc", "params": {}, "text": full}}})
            self.look(tag % "error")


# One class a method, so that they run side by side, each in its own browser.
class UndeleteLayout(Layout):
    def test_undelete_shows_whole(self):
        self.states("undelete")


class DeepScanLayout(Layout):
    def test_deep_scan_shows_whole(self):
        self.states("scan")


class SortLayout(Layout):
    def test_sort_shows_whole(self):
        self.states("sort")


class BackupLayout(Layout):
    def test_backup_shows_whole(self):
        self.states("backup")


class SidePanelLayout(Layout):
    def test_the_side_panel_gives_its_room_and_comes_back(self):
        for lang in ("fr", "en"):
            with self.subTest(lang=lang):
                self.driver.set_size(*SIZES[0])
                self.in_lang(lang)
                self.result("undelete")
                # Beside the side panel the table holds whole; the tree waits to be asked for.
                self.assertEqual((self.side_open(), self.js("return tree.open")), (True, False))
                self.click("#tree-btn")
                self.assertEqual((self.side_open(), self.js(CUT)), (False, []))
                self.click("#tree-btn")
                self.assertTrue(self.side_open())
                # A narrow window: the result takes the panel's room, the side button gives it back.
                self.driver.set_size(780, 540)
                self.wait("document.body.classList.contains('side-closed')")
                self.click("#side-btn")
                self.assertTrue(self.side_open())
                self.click(".mode-chip[data-mode=sort]")  # the panel is there to be used
                self.assertEqual(self.js("return state.mode"), "sort")
                self.click(".mode-chip[data-mode=undelete]")
                self.click("#side-btn")
                self.assertFalse(self.side_open())
                # Closed by the user, it stays closed, even with room again.
                self.driver.set_size(1180, 800)
                self.wait("window.innerWidth === 1180")
                self.driver.settle()
                self.assertFalse(self.side_open())
                self.click("#side-btn")
                self.assertTrue(self.side_open())


if __name__ == "__main__":
    unittest.main(verbosity=2)
