"""The page's operations side in the real WebKitGTK engine, with a stand-in
for the native side: source lists, method switch, start arguments, events,
recovery, log, About and system-information boxes, toasts, screen effect,
layout at the two window sizes, and names from a medium kept as text."""
import unittest

from pagekit import PageTest, dump, volumes

DISK = {"path": "/dev/sdb", "name": "sdb", "model": "USB Flash", "size": 16008609792,
        "sector_size": 512, "removable": True, "is_whole_disk": True}
HOSTILE = "<img src=x onerror=\"window.__pwned=1\">'\""
CATS = [["image", "Images"], ["video", "Vidéos"], ["audio", "Audio"], ["document", "Documents"]]


def undelete_row(i, name, dir_="", size=1024):
    return {"index": i, "name": name, "dir": dir_, "size": size, "size_human": f"{size} o",
            "modified": "2024-05-01 10:00", "health": "good", "health_label": "bon",
            "fs": "FAT32", "origin": "deleted", "origin_label": "supprimé",
            "category": "image", "category_label": "Images"}


def scan_row(i, ext="jpg", size=2048):
    return {"index": i, "offset": 4096 * i, "offset_hex": hex(4096 * i), "size": size,
            "size_human": f"{size} o", "ext": ext, "label": "Image JPEG", "category": "image",
            "category_label": "Images", "exact": True}


def backup_row(i, name, is_dir):
    return {"index": i, "name": name, "dir": "CameraRollDomain/Media", "size": 0 if is_dir else 10,
            "size_human": "10 o", "is_dir": is_dir, "ext": "" if is_dir else "jpg",
            "label": "Dossier" if is_dir else "Image JPEG",
            "category": "dossier" if is_dir else "image",
            "category_label": "Dossier" if is_dir else "Images"}


def sort_row(i):
    return {"index": i, "rel": f"cache/f{i}", "new_name": f"f{i}.png", "size_human": "1.0 Kio",
            "ext": "png", "label": "Image PNG", "category": "image", "category_label": "Images"}


class SourceLists(PageTest):
    def test_device_options_and_sizes(self):
        sizes = [(512, "512 o"), (1536, "1.5 Kio"), (16008609792, "14.9 Gio"),
                 (3 * 2**40, "3.0 Tio"), (2**50, "1024.0 Tio")]
        devices = [dict(DISK, path=f"/dev/x{i}", size=s, is_whole_disk=i % 2 == 0, model=f"M{i}")
                   for i, (s, _) in enumerate(sizes)]
        self.load(devices=devices)
        texts = self.js("return [...document.getElementById('device').options].map(o => [o.value, o.text])")
        expected = [[f"/dev/x{i}", f"/dev/x{i} — {t} ({'disque' if i % 2 == 0 else 'partition'}) M{i}"]
                    for i, (_, t) in enumerate(sizes)]
        self.assertEqual(texts, expected)

    def test_each_device_says_what_it_is_and_where_it_is_mounted(self):
        devices = [
            dict(DISK, path="/dev/vda", name="vda", model="Disque", size=2**38, kind="unpartitioned_disk",
                 mount_point="/"),
            dict(DISK, kind="disk", mount_point=""),
            dict(DISK, path="/dev/sdb1", name="sdb1", size=2**30, is_whole_disk=False, kind="partition",
                 mount_point="/media/léa/Clé 8 Go"),
            dict(DISK, path="/dev/sdb2", name="sdb2", size=2**20, is_whole_disk=False, model="Partition",
                 kind="partition", mount_point=""),
        ]
        shown = {  # French last: the tests after this one read the page in French
            "en": ["/dev/vda — 256.0 GB (disk without partitions) Disk — mounted on /",
                   "/dev/sdb — 14.9 GB (disk) USB Flash",
                   "/dev/sdb1 — 1.0 GB (partition) USB Flash — mounted on /media/léa/Clé 8 Go",
                   "/dev/sdb2 — 1.0 MB (partition) Partition"],
            "fr": ["/dev/vda — 256.0 Gio (disque sans partition) Disque — monté sur /",
                   "/dev/sdb — 14.9 Gio (disque) USB Flash",
                   "/dev/sdb1 — 1.0 Gio (partition) USB Flash — monté sur /media/léa/Clé 8 Go",
                   "/dev/sdb2 — 1.0 Mio (partition) Partition"],
        }
        for lang, texts in shown.items():
            self.load(devices=devices, storage={"recovery_lang": lang})
            self.wait("document.documentElement.lang === %s" % dump(lang))
            self.assertEqual(self.js("return [...document.getElementById('device').options].map(o => o.text)"), texts)
            self.js("const s = document.getElementById('device'); s.value = '/dev/sdb1';"
                    "s.dispatchEvent(new Event('change'));")
            self.shot("device-list-mounted-" + lang)

    def test_empty_and_failed_lists_show_their_placeholder(self):
        self.driver.get((self.folder / "index.html").as_uri())
        self.wait("window.__fake && __fake.pending.length >= 3")
        self.reject("devices", "boom")
        self.reply("categories", CATS)
        self.reply("list_backups", [])
        self.wait("document.getElementById('device').options[0].text.startsWith('Aucun')")
        self.assertEqual(self.js("return [...document.getElementById('device').options].map(o => [o.value, o.text])"),
                         [["", "Aucun disque trouvé — utilisez une image disque ou un dossier"]])
        self.assertEqual(self.text("#backup-list"), "Aucune sauvegarde détectée — utilisez « Autre dossier… »")
        self.assertEqual(self.js("return [...document.querySelectorAll('#cats .chip')].map(c => [c.dataset.id, c.textContent])"),
                         CATS)

    def test_refresh_keeps_the_choice_and_drops_a_picked_image(self):
        self.load(devices=[DISK, dict(DISK, path="/dev/sdc")])
        self.js("document.getElementById('device').value = '/dev/sdc'")
        self.click("#refresh")
        self.reply("devices", [DISK, dict(DISK, path="/dev/sdc")])
        self.wait("document.getElementById('device').value === '/dev/sdc'")
        # an image chosen through the picker, then a refresh
        self.click("#pick-image")
        self.reply("pick_image_file", "/tmp/disk.img")
        self.reply("probe_target", "1.5 Kio")
        self.wait("document.getElementById('device').value === '/tmp/disk.img'")
        self.assertEqual(self.js("return document.getElementById('device').selectedOptions[0].text"),
                         "Image : /tmp/disk.img")
        self.assertEqual(self.toast(), {"text": "Image chargée (1.5 Kio).", "cls": "toast show ok"})
        self.shot("image-loaded")
        self.click("#pick-image")  # the same image again stays one option
        self.reply("pick_image_file", "/tmp/disk.img")
        self.reply("probe_target", "1.5 Kio")
        self.wait("__fake.pending.length === 0")
        self.assertEqual(self.js("return [...document.getElementById('device').options].map(o => o.value)"),
                         ["/dev/sdb", "/dev/sdc", "/tmp/disk.img"])
        self.click("#refresh")
        self.reply("devices", [DISK])
        self.wait("document.getElementById('device').options.length === 1")
        self.assertEqual(self.js("return document.getElementById('device').value"), "/dev/sdb")

    def test_image_picked_before_the_first_list_stays_chosen(self):
        self.driver.get((self.folder / "index.html").as_uri())
        self.wait("window.__fake && __fake.pending.length >= 3")
        self.click("#pick-image")
        self.reply("pick_image_file", "/tmp/early.img")
        self.reply("probe_target", "1.0 Mio")
        self.wait("document.getElementById('device').value === '/tmp/early.img'")
        self.reply("devices", [DISK])  # the start-up list answers late
        self.reply("categories", CATS)
        self.reply("list_backups", [])
        self.wait("document.getElementById('device').options.length === 2")
        self.assertEqual(self.js("const d = document.getElementById('device');"
                                 "return [d.value, [...d.options].map(o => o.value)]"),
                         ["/tmp/early.img", ["/dev/sdb", "/tmp/early.img"]])

    def test_refused_probe_shows_the_native_text(self):
        self.load(devices=[DISK])
        self.click("#pick-image")
        self.reply("pick_image_file", "/tmp/missing.img")
        self.reject("probe_target", "Introuvable : /tmp/missing.img")
        self.wait("document.getElementById('toast').textContent.startsWith('Introuvable')")
        self.assertEqual(self.toast()["cls"], "toast show err")
        self.assertEqual(self.js("return document.getElementById('device').value"), "/dev/sdb")

    def test_pickers_fill_their_fields(self):
        self.load(devices=[DISK])
        self.click(".mode-chip[data-mode=backup]")
        self.click("#pick-backup")
        self.reply("pick_backup_dir", "/home/u/Backup/abc")
        self.wait("document.getElementById('backup-list').value === '/home/u/Backup/abc'")
        self.assertEqual(self.js("return document.getElementById('backup-list').selectedOptions[0].text"),
                         "Dossier choisi : /home/u/Backup/abc")
        self.click("#pick-out")
        self.reply("pick_output_dir", None)  # cancelled: nothing changes
        self.click("#pick-out")
        self.reply("pick_output_dir", "/mnt/other")
        self.wait("document.getElementById('out').value === '/mnt/other'")

    def test_names_from_the_medium_stay_text(self):
        self.load(devices=[dict(DISK, model=HOSTILE)], backups=[{"path": "/b/1", "device_name": HOSTILE}])
        self.assertTrue(self.js("return document.getElementById('device').options[0].text.endsWith(arguments[0])",
                                HOSTILE))
        self.assertEqual(self.js("return document.getElementById('backup-list').options[0].text"), HOSTILE)
        self.emit("log", f"[+    1.0s] [erreur] échec {HOSTILE}")
        self.emit("operation-error", HOSTILE)
        self.click("#toggle-log")
        self.reply("get_logs", [f"[+    0.5s] [info] {HOSTILE}"])
        self.wait("document.querySelectorAll('#log-lines div').length === 1")
        self.assertEqual(self.text("#toast"), HOSTILE)
        self.assertEqual(self.text("#log-lines div"), f"[+    0.5s] [info] {HOSTILE}")
        self.assertEqual(self.js("return document.querySelectorAll('body img').length"), 0)
        self.assertIsNone(self.js("return window.__pwned"))


class Timers(PageTest):
    def test_toast_hides_and_tips_turn(self):
        self.load(devices=[DISK])
        self.click("#scan")
        self.assertIn("plus rien", self.js("return document.getElementById('sp-tip').innerHTML"))
        self.wait("document.getElementById('sp-tip').innerHTML.includes('autre disque')", timeout=12)
        self.reject("start_undelete", "Une opération est déjà en cours.")
        self.wait("document.getElementById('toast').classList.contains('show')")
        self.wait("!document.getElementById('toast').classList.contains('show')", timeout=12)


class HostileRows(PageTest):
    def test_names_in_results_are_text(self):
        self.load(devices=[DISK])
        name = '<img src=x onerror="window.__pwned=1">.jpg'
        self.emit("undelete-done", {"files": [undelete_row(0, name, dir_="<b>dossier</b>")],
                                    **volumes(("FAT32", "1.0 Gio", "<i>CLEF</i>")), "warnings": ["<u>w</u>"],
                                    "cancelled": False})
        cells = self.js("return [...document.querySelectorAll('#results td')].map(td => td.textContent)")
        self.assertIn(name, cells)
        self.assertEqual(self.js("return document.querySelectorAll('#results img, #results b, #results i').length"), 0)
        self.assertTrue(self.text("#status").endswith("FAT32 (1.0 Gio) — <i>CLEF</i>"))
        self.assertEqual(self.text("#toast"), "<u>w</u>")
        self.assertIsNone(self.js("return window.__pwned"))
        self.shot("hostile-names", sizes=((1180, 800),))


class MethodSwitch(PageTest):
    # mode, sections shown, scan text, recover text, undelete-only parts shown, empty text
    TABLE = [
        ("scan", {"sec-device", "sec-cats", "sec-settings"}, "Lancer l'analyse profonde",
         "Récupérer la sélection", False, "Choisissez un support, puis lancez la recherche."),
        ("sort", {"sec-folder"}, "Identifier les fichiers", "Copier la sélection", False,
         "Choisissez un dossier, puis lancez l'identification."),
        ("backup", {"sec-backup"}, "Lire la sauvegarde", "Copier la sélection", False,
         "Choisissez une sauvegarde, puis lancez la lecture."),
        ("undelete", {"sec-device"}, "Chercher les fichiers supprimés", "Récupérer la sélection", True,
         "Choisissez un support, puis lancez la recherche."),
    ]
    SECTIONS = ["sec-device", "sec-folder", "sec-backup", "sec-cats", "sec-settings"]

    def test_each_method_shows_its_own_parts(self):
        self.load(devices=[DISK], categories=CATS)
        for mode, shown, scan, recover, undelete_parts, empty in self.TABLE:
            with self.subTest(mode=mode):
                self.click(f".mode-chip[data-mode={mode}]")
                got = {s for s in self.SECTIONS if self.visible("#" + s)}
                self.assertEqual(got, shown)
                self.assertEqual(self.text("#scan"), scan)
                self.assertEqual(self.text("#recover"), recover)
                self.assertTrue(self.js("return document.getElementById('recover').disabled"))
                self.assertEqual(self.visible("#bytype-wrap"), undelete_parts)
                self.assertEqual(self.visible("#esswrap"), undelete_parts)
                self.assertEqual(self.text("#results .empty div:last-child"), empty)
                self.assertEqual(self.js("return [...document.querySelectorAll('.mode-chip.on')].map(c => c.dataset.mode)"),
                                 [mode])
                self.shot(f"mode-{mode}")

    def test_switch_discards_rows_and_search(self):
        self.load(devices=[DISK])
        self.emit("undelete-done", {"files": [undelete_row(0, "a.jpg")], "volumes": [], "warnings": [],
                                    "cancelled": False})
        self.js("document.getElementById('search').value = 'abc'")
        self.click(".mode-chip[data-mode=scan]")
        self.assertEqual(self.js("return [state.files.length, state.selected.size, document.getElementById('search').value]"),
                         [0, 0, ""])

    def test_no_switch_while_an_operation_runs(self):
        self.load(devices=[DISK])
        self.click("#scan")  # undelete started, the call stays pending (busy)
        self.wait("document.getElementById('stop').disabled === false")
        self.assertTrue(self.js("return document.querySelector('.mode-chip[data-mode=scan]').disabled"))
        self.js("document.querySelector('.mode-chip[data-mode=scan]').click()")
        self.assertEqual(self.js("return state.mode"), "undelete")
        self.emit("undelete-done", {"files": [undelete_row(0, "a.jpg")], "volumes": [], "warnings": [],
                                    "cancelled": False})
        self.assertFalse(self.js("return document.querySelector('.mode-chip[data-mode=scan]').disabled"))

    def test_completion_of_another_method_shows_under_its_own(self):
        # after a page reload the page may stand on another method than the running one
        self.load(devices=[DISK])
        self.emit("scan-done", {"files": [scan_row(0), scan_row(1)], "total_bytes": 4096,
                                "total_human": "4.0 Kio", "cancelled": False})
        self.assertEqual(self.js("return [state.mode, state.files.length, state.selected.size]"), ["scan", 2, 2])
        self.assertEqual(self.js("return document.querySelector('.mode-chip.on').dataset.mode"), "scan")


class Operations(PageTest):
    def start(self, mode, **fields):
        self.click(f".mode-chip[data-mode={mode}]")
        for sel, value in fields.items():
            self.js("document.getElementById(arguments[0]).value = arguments[1]", sel, value)
        self.click("#scan")

    def test_start_arguments(self):
        self.load(devices=[DISK], categories=CATS, backups=[{"path": "/b/1", "device_name": "iPhone"}])
        self.auto("start_scan", None)
        self.start("scan")
        self.wait("__fake.named('start_scan').length === 1")
        self.emit("scan-done", {"files": [], "total_bytes": 0, "total_human": "0 o", "cancelled": False})
        # two chips, clicked in reverse page order, go in page order; other settings changed
        self.click("#cats .chip[data-id=document]")
        self.click("#cats .chip[data-id=video]")
        self.js("document.getElementById('align').value = '4096'")
        self.click("#nested")
        self.click("#scan")
        self.wait("__fake.named('start_scan').length === 2")
        self.assertEqual(self.calls("start_scan"), [
            {"target": "/dev/sdb", "categories": [], "alignment": 512, "nested": False},
            {"target": "/dev/sdb", "categories": ["video", "document"], "alignment": 4096, "nested": True},
        ])
        self.emit("scan-done", {"files": [], "total_bytes": 0, "total_human": "0 o", "cancelled": False})
        table = [("sort", {"src-dir": "/data/cache"}, "start_sort", {"dir": "/data/cache"}),
                 ("backup", {}, "start_backup_scan", {"dir": "/b/1"}),
                 ("undelete", {}, "start_undelete", {"target": "/dev/sdb"})]
        for mode, fields, command, args in table:
            with self.subTest(mode=mode):
                self.auto(command, None)
                self.start(mode, **fields)
                self.wait(f"__fake.named('{command}').length === 1")
                self.assertEqual(self.calls(command), [args])
                self.emit("operation-error", "x")

    def test_missing_target_is_a_toast(self):
        self.load(devices=[])
        for mode, text in [("undelete", "Choisissez un disque ou une image."),
                           ("sort", "Choisissez un dossier à analyser."),
                           ("backup", "Choisissez une sauvegarde.")]:
            with self.subTest(mode=mode):
                self.start(mode)
                self.assertEqual(self.toast(), {"text": text, "cls": "toast show err"})
                self.assertFalse(self.js("return state.busy"))

    def test_refused_start(self):
        self.load(devices=[DISK])
        self.start("scan")
        self.reject("start_scan", "Une opération est déjà en cours.")
        self.wait("!state.busy")
        self.assertEqual(self.toast(), {"text": "Une opération est déjà en cours.", "cls": "toast show err"})
        self.assertEqual(self.text("#results .empty div:last-child"), "Choisissez un support, puis lancez la recherche.")
        self.assertEqual(self.text("#status"), "Prêt.")
        self.assertFalse(self.js("return document.getElementById('scan').disabled"))
        self.shot("refused-busy")

    def test_progress_and_waiting_screen_then_error(self):
        self.load(devices=[DISK])
        self.start("scan")
        self.assertEqual(self.text("#status"), "Ouverture du support…")
        self.assertEqual(self.text("#sp-label"), "analyse des secteurs…")
        self.assertEqual(self.js("return [document.getElementById('scan').disabled, document.getElementById('stop').disabled]"),
                         [True, False])
        self.emit("progress", {"phase": "scanning", "percent": 37.46, "bytes_done": 1, "bytes_total": 2,
                               "done_human": "1.5 Gio", "total_human": "4.0 Gio", "files": 12345})
        self.assertEqual(self.text("#status"), "Analyse : 1.5 Gio / 4.0 Gio (37.5 %) — 12345 fichiers")
        self.assertEqual(self.js("return document.getElementById('bar').style.width"), "37.5%")
        self.assertEqual(self.text("#sp-count"), "12\u202f345")
        self.assertEqual(self.text("#sp-label"), "fichiers retrouvés — 37 % du support parcouru")
        self.shot("waiting")
        self.click("#stop")
        self.assertEqual(len(self.calls("cancel")), 1)
        self.emit("progress", {"phase": "extracting", "percent": 100, "bytes_done": 1, "bytes_total": 1,
                               "done_human": "1 o", "total_human": "1 o", "files": 1})
        self.assertTrue(self.text("#status").startswith("Extraction : 1 o / 1 o (100.0 %)"))
        self.emit("operation-error", "Accès refusé à /dev/sdb.")
        self.assertEqual(self.text("#status"), "Erreur.")
        self.assertEqual(self.toast(), {"text": "Accès refusé à /dev/sdb.", "cls": "toast show err"})
        # the run left nothing: its waiting screen gives way to the method's empty state
        self.assertIsNone(self.js("return document.getElementById('sp-count')"))
        self.assertEqual(self.text("#results .empty div:last-child"), "Choisissez un support, puis lancez la recherche.")
        self.assertFalse(self.js("return state.busy"))
        self.shot("operation-error")

    # event, payload, status, selected count, recover text
    DONE = [
        ("undelete-done", {"files": [undelete_row(0, "a.jpg"), undelete_row(1, "b")], "cancelled": False,
                           **volumes(("FAT32", "29.7 Gio", "CLEF"), ("NTFS", "1.0 Gio", None)), "warnings": []},
         "2 fichiers supprimés retrouvés — volumes : FAT32 (29.7 Gio) — CLEF, NTFS (1.0 Gio)", 2,
         "Récupérer 2 fichiers"),
        ("undelete-done", {"files": [], "volumes": [], "warnings": [], "cancelled": False},
         "Aucun fichier supprimé dans les tables — essayez l'analyse profonde", 0, "Récupérer la sélection"),
        ("sort-done", {"files": [sort_row(0)], "unknown": 3, "errors": 2},
         "1 fichier identifié — 3 de format inconnu, 2 illisibles", 1, "Copier 1 fichier"),
        ("sort-done", {"files": [sort_row(0), sort_row(1)], "unknown": 0, "errors": 0},
         "2 fichiers identifiés", 2, "Copier 2 fichiers"),
        ("sort-done", {"files": [sort_row(0)], "unknown": 1814, "errors": 0, "cancelled": True},
         "Identification interrompue — 1 fichier identifié avant l'arrêt, 1814 de format inconnu", 1, "Copier 1 fichier"),
        ("backup-done", {"files": [backup_row(0, "Media", True), backup_row(1, "IMG_1.jpg", False)],
                         "encrypted": False, "device_name": "iPhone de Lou"},
         "2 éléments retrouvés — iPhone de Lou", 1, "Copier 1 fichier"),
        ("backup-done", {"files": [backup_row(0, "IMG_1.jpg", False)], "encrypted": False, "device_name": None},
         "1 élément retrouvé", 1, "Copier 1 fichier"),
        ("scan-done", {"files": [scan_row(0), scan_row(1), scan_row(2)], "total_bytes": 6144,
                       "total_human": "6.0 Kio", "cancelled": False},
         "Analyse terminée — 3 fichiers récupérables (6.0 Kio)", 3, "Récupérer 3 fichiers"),
        ("scan-done", {"files": [scan_row(0)], "total_bytes": 2048, "total_human": "2.0 Kio", "cancelled": True},
         "Analyse interrompue — 1 fichier trouvé avant l'arrêt (2.0 Kio)", 1, "Récupérer 1 fichier"),
    ]

    def test_completion_events(self):
        self.load(devices=[DISK])
        for event, payload, status, selected, recover in self.DONE:
            with self.subTest(event=event, status=status):
                self.emit(event, payload)
                self.assertEqual(self.text("#status"), status)
                self.assertEqual(self.js("return state.selected.size"), selected)
                self.assertEqual(self.text("#recover"), recover)
                self.assertEqual(self.js("return document.getElementById('recover').disabled"), selected == 0)
                self.assertEqual(self.js("return document.getElementById('bar').style.width"), "100%")
                self.shot("done-" + event + ("-empty" if not payload["files"] else ""), sizes=((1180, 800),))

    def test_warnings_and_encrypted_backup_are_toasts(self):
        self.load(devices=[DISK])
        self.emit("undelete-done", {"files": [], "volumes": [], "cancelled": False,
                                    "warnings": ["Partition de 1.0 Gio (offset 1048576) : système de fichiers non reconnu, ignorée.",
                                                 "volume à 0x100000 : $MFT : illisible"]})
        self.assertEqual(self.toast(), {"text": "volume à 0x100000 : $MFT : illisible", "cls": "toast show"})
        self.emit("backup-done", {"files": [backup_row(0, "a.jpg", False)], "encrypted": True, "device_name": "X"})
        self.assertEqual(self.toast(), {
            "text": "Cette sauvegarde est chiffrée : la liste s'affiche, mais le contenu ne peut pas encore être extrait.",
            "cls": "toast show err"})
        self.shot("backup-encrypted")


class Recovery(PageTest):
    def result(self, n=3):
        self.emit("scan-done", {"files": [scan_row(i) for i in range(n)], "total_bytes": 1,
                                "total_human": "1 o", "cancelled": False})

    def test_destination_needed(self):
        self.load(devices=[DISK])
        self.result()
        self.click("#recover")
        self.assertEqual(self.toast(), {"text": "Choisissez d'abord un dossier de destination.", "cls": "toast show err"})
        self.assertEqual(self.calls("recover"), [])

    def test_selection_sent_and_done(self):
        self.load(devices=[DISK])
        self.result(3)
        self.js("document.getElementById('out').value = '/mnt/dest'")
        self.click("#dedupe")  # cleared by the user
        self.click("#recover")
        self.assertEqual(self.text("#status"), "Extraction…")
        self.assertTrue(self.js("return document.getElementById('recover').disabled"))
        self.emit("recover-done", {"written": 2, "skipped": 1, "bytes": 4096, "bytes_human": "4.0 Kio",
                                   "out_dir": "/mnt/dest", "report": "/mnt/dest/rapport.json", "cancelled": False,
                                   "duplicates": 1, "not_attempted": 0, "unreadable": 0, "failed": 0})
        self.assertEqual(self.text("#status"), "2 fichiers écrits (4.0 Kio), 1 doublon écarté")
        # The report is named: the folder may have held one already.
        self.assertEqual(self.toast(), {"text": "Récupération terminée : 2 fichiers dans /mnt/dest — rapport : rapport.json",
                                        "cls": "toast show ok"})
        self.assertEqual(self.calls("reveal"), [{"path": "/mnt/dest"}])
        self.shot("recover-done")
        # each reason in its own words; a stopped recovery says so
        table = [
            ({"written": 4, "skipped": 882, "bytes": 3040870, "bytes_human": "2.9 Mio", "out_dir": "/mnt/dest",
              "report": "", "cancelled": True, "duplicates": 0, "not_attempted": 882, "unreadable": 0, "failed": 0},
             "Récupération interrompue — 4 fichiers écrits (2.9 Mio), 882 non traités après l'arrêt",
             {"text": "Récupération interrompue : 4 fichiers dans /mnt/dest", "cls": "toast show"}),
            ({"written": 1064, "skipped": 8, "bytes": 5872025, "bytes_human": "5.6 Mio", "out_dir": "/mnt/dest",
              "report": "", "cancelled": False, "duplicates": 0, "not_attempted": 0, "unreadable": 8, "failed": 0},
             "1064 fichiers écrits (5.6 Mio), 8 illisibles ou absents de la source",
             {"text": "Récupération terminée : 1064 fichiers dans /mnt/dest", "cls": "toast show ok"}),
            ({"written": 2, "skipped": 6, "bytes": 10, "bytes_human": "10 o", "out_dir": "/mnt/dest", "report": "",
              "cancelled": True, "duplicates": 3, "not_attempted": 1, "unreadable": 1, "failed": 1},
             "Récupération interrompue — 2 fichiers écrits (10 o), 3 doublons écartés, 1 illisible ou absent de la source, "
             "1 en échec, 1 non traité après l'arrêt",
             {"text": "Récupération interrompue : 2 fichiers dans /mnt/dest", "cls": "toast show"}),
        ]
        for payload, status, toast in table:
            with self.subTest(status=status):
                self.emit("recover-done", payload)
                self.assertEqual(self.text("#status"), status)
                self.assertEqual(self.toast(), toast)
        self.shot("recover-stopped")
        # Files with unreadable bytes are told apart; a destination that filled
        # up ends it: the summary stays in the status, the error comes last,
        # the bar where the work stopped.
        self.click("#recover")
        self.emit("progress", {"phase": "extracting", "percent": 42.0, "bytes_done": 2097152, "bytes_total": 4993229,
                               "done_human": "2.0 Mio", "total_human": "4.8 Mio", "files": 3})
        self.emit("recover-done", {"written": 3, "skipped": 1, "bytes": 2097152, "bytes_human": "2.0 Mio",
                                   "out_dir": "/mnt/dest", "report": "", "cancelled": False, "duplicates": 0,
                                   "not_attempted": 0, "unreadable": 0, "failed": 1, "incomplete": 2,
                                   "unread_bytes": 8192, "unread_human": "8.0 Kio",
                                   "error": "Plus d'espace libre sur le périphérique"})
        self.assertEqual(self.text("#status"), "Récupération arrêtée par une erreur — 3 fichiers écrits (2.0 Mio), "
                                               "2 incomplets (8.0 Kio illisibles), 1 en échec")
        self.assertEqual(self.toast(), {"text": "Plus d'espace libre sur le périphérique", "cls": "toast show err"})
        self.assertEqual(self.js("return document.getElementById('bar').style.width"), "42%")
        self.shot("recover-failed")
        # unselect row 0 then select it again: the explicit list keeps the order of selection
        self.js("state.selected.delete(0); state.selected.add(0); state.selected.delete(1); updateRecoverButton()")
        self.click("#recover")
        self.assertEqual(self.calls("recover"), [
            {"outDir": "/mnt/dest", "selection": [], "dedupe": False},
            {"outDir": "/mnt/dest", "selection": [], "dedupe": False},
            {"outDir": "/mnt/dest", "selection": [2, 0], "dedupe": False},
        ])

    def test_recover_commands_per_method(self):
        self.load(devices=[DISK])
        self.js("document.getElementById('out').value = '/mnt/d'")
        table = [
            ("undelete-done", {"files": [undelete_row(0, "a"), undelete_row(1, "b")], "volumes": [],
                               "warnings": [], "cancelled": False},
             "recover_deleted", {"outDir": "/mnt/d", "selection": [], "byType": True}, "Restauration…"),
            ("sort-done", {"files": [sort_row(0)], "unknown": 0, "errors": 0},
             "recover_sorted", {"outDir": "/mnt/d", "selection": []}, "Restauration…"),
            ("backup-done", {"files": [backup_row(0, "D", True), backup_row(1, "a.jpg", False)],
                             "encrypted": False, "device_name": None},
             "recover_backup", {"outDir": "/mnt/d", "selection": [1]}, "Restauration…"),
        ]
        for event, payload, command, args, status in table:
            with self.subTest(command=command):
                self.emit(event, payload)
                # The view is built in turns after the result (filters, tree,
                # the side panel giving its room): the button is clicked where
                # it stands once they are done, as a person would.
                self.wait("resultShown()")
                if command == "recover_deleted":
                    self.click("#bytype")
                before = self.text("#status")
                self.click("#recover")
                self.assertEqual(self.calls(command), [args])
                self.assertEqual(self.text("#status"), status)
                self.reject(command, "La destination se trouve sur le support analysé (/dev/sdb).")
                self.wait("!state.busy")
                self.assertEqual(self.toast()["cls"], "toast show err")
                # nothing was written: the status line is back to the result's
                self.assertEqual(self.text("#status"), before)
        self.shot("refused-destination", sizes=((1180, 800),))

    RISK = ("Impossible de vérifier que la destination (/mnt/nas) se trouve sur un autre disque que le support "
            "analysé (/dev/sdb). Si c'est le même disque, la restauration écrasera les fichiers que vous voulez "
            "récupérer. Écrire quand même ?")

    def ask(self):
        self.click("#recover")
        self.reply("recover", {"confirm": self.RISK}, [{"key": "destination_risk", "text": self.RISK,
                                                        "params": {"destination": "/mnt/nas", "source": "/dev/sdb"}}])
        self.wait("document.getElementById('risk-modal').classList.contains('open')")

    def test_an_unknown_disk_is_written_only_once_the_risk_is_accepted(self):
        self.load(devices=[DISK])
        self.result(2)
        self.js("document.getElementById('out').value = '/mnt/nas'")
        before = self.text("#status")
        self.ask()
        self.assertEqual(self.text("#risk-text"), self.RISK)
        self.assertEqual(self.text("#status"), "Extraction…")
        self.shot("risk-question")
        self.click("#risk-cancel")  # nothing is written
        self.wait("!state.busy")
        self.assertEqual(self.text("#status"), before)
        self.assertFalse(self.visible("#risk-modal"))
        self.ask()
        self.js("document.getElementById('risk-modal').dispatchEvent(new MouseEvent('click', {bubbles: true}))")  # the backdrop
        self.wait("!state.busy")
        self.ask()
        self.click("#risk-go")
        self.wait("__fake.named('recover').length === 4")
        first = {"outDir": "/mnt/nas", "selection": [], "dedupe": True}
        self.assertEqual(self.calls("recover"), [first, first, first, dict(first, acceptRisk=True)])
        self.assertTrue(self.js("return state.busy"))
        self.assertEqual(self.text("#status"), "Extraction…")
        self.reject("recover", "Destination inutilisable : Permission denied")  # the second answer can still refuse
        self.wait("!state.busy")
        self.assertEqual(self.text("#status"), before)

    def test_the_risk_in_english(self):
        self.load(devices=[DISK], storage={"recovery_lang": "en"})
        self.result(2)
        self.js("document.getElementById('out').value = '/mnt/nas'")
        self.ask()
        self.wait("document.getElementById('risk-text').textContent.startsWith('Cannot')")
        self.assertEqual([self.text("#risk-title"), self.text("#risk-text"), self.text("#risk-go"), self.text("#risk-cancel")],
                         ["Write to this disk?",
                          "Cannot check that the destination (/mnt/nas) is on another disk than the scanned media "
                          "(/dev/sdb). If it is the same disk, the recovery will overwrite the files you want back. "
                          "Write anyway?", "Write anyway", "Cancel"])
        self.shot("risk-question-en")
        self.click("#risk-cancel")

    def test_restore_one_asks_for_a_destination(self):
        self.load(devices=[DISK])
        self.result(2)
        self.js("restoreOne(1)")
        self.reply("pick_output_dir", None)  # cancelled: nothing starts
        self.wait("__fake.pending.length === 0")
        self.assertEqual(self.calls("recover"), [])
        self.js("restoreOne(1)")
        self.reply("pick_output_dir", "/mnt/one")
        self.wait("__fake.named('recover').length === 1")
        self.assertEqual(self.calls("recover"), [{"outDir": "/mnt/one", "selection": [1], "dedupe": True}])
        self.assertEqual(self.js("return [document.getElementById('out').value, document.getElementById('status').textContent]"),
                         ["/mnt/one", "Restauration d'un fichier…"])
        self.reject("recover", "La destination se trouve sur le support analysé (/dev/sdb).")
        self.wait("!state.busy")
        self.assertEqual(self.text("#status"), "Analyse terminée — 2 fichiers récupérables (1 o)")


class Log(PageTest):
    def test_first_opening_replaces_with_native_log(self):
        self.load(devices=[DISK])
        self.emit("log", "[+    0.1s] [info] page line")
        self.click("#toggle-log")
        self.assertEqual(self.text("#toggle-log"), "Journal ✓")
        self.reply("get_logs", ["[+    0.0s] [info] a", "[+    0.1s] [avert.] b", "[+    0.2s] [erreur] c"])
        self.wait("document.querySelectorAll('#log-lines div').length === 3")
        self.assertEqual(self.js("return [...document.querySelectorAll('#log-lines div')].map(d => d.className)"),
                         ["log-info", "log-warn", "log-err"])
        self.emit("log", "[+    0.3s] [info] d")
        self.assertEqual(self.js("return document.querySelectorAll('#log-lines div').length"), 4)
        self.shot("log-open")
        self.click("#log-close")
        self.click("#toggle-log")  # second opening: no new fetch
        self.assertEqual(len(self.calls("get_logs")), 1)
        self.click("#log-clear")
        self.assertEqual(self.js("return [logState.lines.length, document.querySelectorAll('#log-lines div').length]"),
                         [0, 0])
        self.assertEqual(len(self.calls("clear_logs")), 1)

    def test_limit_drops_the_oldest_thousand(self):
        self.load(devices=[DISK])
        self.js("for (let i = 0; i < 4001; i++) appendLogLine('[+ 0.0s] [info] ' + i)")
        self.assertEqual(self.js("return [logState.lines.length, logState.lines[0]]"), [3001, "[+ 0.0s] [info] 1000"])


class Boxes(PageTest):
    INFO = {"app_version": "2.6.0", "os": "Debian GNU/Linux 12 (bookworm)", "arch": "x86_64",
            "cpu": "AMD EPYC", "cpu_cores": 8, "ram_total_gb": 15.6543, "ram_used_gb": 3.04,
            "config_dir": "/root/.config/app.velmora.recover", "log_lines": 42}

    def test_about_and_system_information(self):
        self.load(devices=[DISK])
        self.click("#about-btn")
        self.assertTrue(self.js("return document.getElementById('about-modal').classList.contains('open')"))
        self.assertEqual(self.text("#about-version"), "…")
        self.reply("system_info", self.INFO)
        self.wait("document.getElementById('about-version').textContent === '2.6.0'")
        links = self.js("return [...document.querySelectorAll('#about-modal a')].map(a => [a.textContent, a.target, a.getAttribute('href')])")
        self.assertEqual([l[0] for l in links], ["Marrowlight Recovery", "Confidentialité", "Conditions", "Sécurité"])
        self.assertTrue(all(l[1] == "_blank" and l[2].startswith("README.md#") for l in links))
        self.shot("about")
        self.click("#about-sysinfo")
        self.assertFalse(self.js("return document.getElementById('about-modal').classList.contains('open')"))
        self.reply("system_info", self.INFO)
        self.wait("document.querySelectorAll('#sysinfo-table .sysinfo-row').length === 6")
        rows = self.js("return [...document.querySelectorAll('.sysinfo-row')].map(r => [r.querySelector('.si-label').textContent, r.querySelector('.si-value').textContent])")
        self.assertEqual(rows, [
            ["Application", "Marrowlight Recovery 2.6.0"],
            ["Système", "Debian GNU/Linux 12 (bookworm) · x86_64"],
            ["Processeur", "AMD EPYC — 8 cœurs"],
            ["Mémoire", "3.0 Go utilisés / 15.7 Go"],
            ["Dossier de config", "/root/.config/app.velmora.recover"],
            ["Journal", "42 lignes"],
        ])
        self.assertEqual(self.js("return sysinfoText()"), "\n".join(f"{a}: {b}" for a, b in rows))
        self.shot("sysinfo")
        self.js("document.getElementById('sysinfo-modal').dispatchEvent(new MouseEvent('click', {bubbles: true}))")
        self.assertFalse(self.js("return document.getElementById('sysinfo-modal').classList.contains('open')"))

    def test_system_information_failure_is_shown(self):
        self.load(devices=[DISK])
        self.click("#about-btn")
        self.reject("system_info", "x")
        self.click("#about-sysinfo")
        self.reject("system_info", "Informations indisponibles")
        self.wait("document.getElementById('sysinfo-table').textContent === 'Informations indisponibles'")
        self.assertEqual(self.text("#about-version"), "…")


class ScreenEffect(PageTest):
    def test_on_by_default_and_the_choice_survives_a_reload(self):
        self.load(devices=[DISK], storage={})
        state = "return [document.documentElement.classList.contains('vhs'), document.getElementById('vhs-btn').getAttribute('aria-pressed'), getComputedStyle(document.documentElement, '::after').zIndex]"
        self.assertEqual(self.js(state), [True, "true", "9999"])
        self.click("#vhs-btn")
        self.assertEqual(self.js(state)[:2], [False, "false"])
        self.assertEqual(self.js("return localStorage.getItem('recovery_vhs_on')"), "0")
        self.shot("vhs-off", sizes=((1180, 800),))
        self.load(devices=[DISK])
        self.assertEqual(self.js(state)[:2], [False, "false"])
        self.click("#vhs-btn")
        self.load(devices=[DISK])
        self.assertEqual(self.js(state)[:2], [True, "true"])


class Layout(PageTest):
    def test_side_column_and_table_at_each_width(self):
        self.load(devices=[DISK])
        self.emit("scan-done", {"files": [scan_row(i) for i in range(40)], "total_bytes": 1,
                                "total_human": "1 o", "cancelled": False})
        # window width -> (side column, subtitle shown): the side column narrows from 1280 px
        # down, and gives its room to the result where the table would not fit beside it
        for width, side, subtitle in [(1400, 340, True), (1180, 312, True), (1000, 312, True), (860, 0, False),
                                      (780, 0, False)]:
            with self.subTest(width=width):
                self.driver.set_size(width, 700)
                self.wait(f"window.innerWidth === {width}")
                self.driver.settle()  # the page answers the resize at its next frame
                self.assertEqual(self.js("return document.querySelector('.side').getBoundingClientRect().width"), side)
                self.assertEqual(self.visible(".brand .sub"), subtitle)
                # neither the page nor the result area scrolls sideways
                self.assertLessEqual(self.js("return document.documentElement.scrollWidth"), width)
                self.assertEqual(self.js("const r = document.getElementById('results'); return r.scrollWidth - r.clientWidth"), 0)
        self.driver.set_size(1180, 800)
        self.shot("result-carve")


if __name__ == "__main__":
    unittest.main()
