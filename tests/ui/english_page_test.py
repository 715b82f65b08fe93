"""The page in English through every state it can show: no text that the
translation layer knows is left in French, and nothing it shows would change
if translated again. Names from a medium are left as they are."""
import unittest

from pagekit import PageTest, volumes

DISK = {"path": "/dev/sdb", "name": "sdb", "model": "USB Flash", "size": 16008609792,
        "sector_size": 512, "removable": True, "is_whole_disk": True}
CATS = [["image", "Images"], ["video", "Vidéos"], ["system", "Système"]]
BACKUPS = [{"path": "/b/0008", "device_name": "iPhone de Léa"}]
INFO = {"app_version": "2.6.0", "os": "Debian GNU/Linux 12 (bookworm)", "arch": "x86_64",
        "cpu": "AMD EPYC", "cpu_cores": 8, "ram_total_gb": 15.6, "ram_used_gb": 3.0,
        "config_dir": "/root/.config/app", "log_lines": 42}

# Every text node and translated attribute of the page outside the name
# areas must be a fixed point of tr: anything the tables know is translated.
LEFT_IN_FRENCH = r'''
const names = '.tnode .tn, td.trunc, .cname, #preview-title, script, style, textarea, input';
const left = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
for (let n = walker.currentNode; n; n = walker.nextNode()) {
  if (n.nodeType === Node.TEXT_NODE) {
    if (n.parentElement.closest(names) || !/[A-Za-zÀ-ÿ%]/.test(n.nodeValue)) continue;
    if (tr(n.nodeValue) !== n.nodeValue) left.push(n.nodeValue.trim());
  } else if (!n.closest('.tnode .tn, td.trunc, .cname, #preview-title, script, style')) {
    for (const a of ['title', 'placeholder', 'aria-label', 'alt']) {
      const v = n.getAttribute(a);
      if (v && tr(v) !== v) left.push(a + '=' + v);
    }
  }
}
if (tr(document.title) !== document.title) left.push(document.title);
return left;
'''


def keyed(key, params, text):
    return {"key": key, "params": params, "text": text}


def undelete(i, name, dir_):
    return {"index": i, "name": name, "dir": dir_, "size": 10, "size_human": "10 o", "modified": None,
            "health": "overwritten", "health_label": "écrasé en partie", "fs": "NTFS", "origin": "emptied",
            "origin_label": "corbeille vidée", "category": "video", "category_label": "Vidéos"}


class EnglishEverywhere(PageTest):
    def answer_dialog(self, kind, value, keyed=None):
        """Answers the preview dialog's call, the latest one (thumbnails ask first)."""
        self.js("const i = __fake.pending.map(p => p.command).lastIndexOf('preview');"
                "const p = __fake.pending.splice(i, 1)[0];"
                "if (arguments[2]) __fake.remember(arguments[2]);"
                "if (arguments[0] === 'ok') p.resolve(arguments[1]); else p.reject(arguments[1]);", kind, value, keyed)

    def check(self, state):
        self.driver.settle()
        self.assertEqual(self.js(LEFT_IN_FRENCH), [], state)

    def test_every_state(self):
        devices = [DISK, dict(DISK, path="/dev/sdb1", is_whole_disk=False, kind="partition", mount_point="/media/Clé"),
                   dict(DISK, path="/dev/vda", model="Disque", kind="unpartitioned_disk", mount_point="/")]
        self.load(devices=devices, categories=CATS, backups=BACKUPS, storage={"recovery_lang": "en"})
        self.assertEqual(self.js("return [LANG, document.documentElement.lang]"), ["en", "en"])
        self.check("idle")
        for mode in ("scan", "sort", "backup", "undelete"):
            self.click(f".mode-chip[data-mode={mode}]")
            self.check("method " + mode)
        self.click(".mode-chip[data-mode=scan]")
        self.click("#cats .chip")
        self.click("#scan")
        self.check("waiting screen")
        self.emit("progress", {"phase": "scanning", "percent": 37.46, "bytes_done": 1, "bytes_total": 2,
                               "done_human": "1.5 Gio", "total_human": "4.0 Gio", "files": 1})
        self.check("progress")
        self.assertEqual(self.text("#status"), "Scanning: 1.5 GB / 4.0 GB (37.5%) — 1 file")
        rows = [{"index": i, "offset": 512 * i, "offset_hex": hex(512 * i), "size": 10, "size_human": "10 o",
                 "ext": ext, "label": label, "category": cat, "category_label": cl, "exact": i % 2 == 0}
                for i, (ext, label, cat, cl) in enumerate([("jpg", "Image JPEG", "image", "Images"),
                                                           ("mkv", "Vidéo Matroska / WebM", "video", "Vidéos"),
                                                           ("evtx", "Journal d'événements Windows", "system", "Système")])]
        self.emit("scan-done", {"files": rows, "total_bytes": 30, "total_human": "30 o", "cancelled": True})
        self.check("deep-scan result")
        self.click("#view-grid")
        self.check("grid")
        self.click('.card[data-card="1"] .thumb')
        self.answer_dialog("ok", None)
        self.wait("document.querySelector('#preview-holder .preview-empty')")
        self.check("preview without image")
        self.click("#preview-close")
        self.click('.card[data-card="2"] .thumb')
        missing = "entrée 2 introuvable (0 résultats en mémoire) — relancez l'analyse"
        self.answer_dialog("fail", missing, keyed("row_missing", {"index": "2", "count": "0"}, missing))
        self.wait("document.querySelector('#preview-holder .preview-empty')")
        self.check("preview refused")
        self.click("#preview-close")
        self.click("#view-list")
        self.js("document.getElementById('out').value = '/mnt/usb';")
        self.click("#recover")
        self.check("recovering")
        self.emit("recover-done", {"written": 2, "skipped": 1, "bytes": 20, "bytes_human": "20 o",
                                   "out_dir": "/mnt/usb", "report": "/mnt/usb/rapport.json", "cancelled": False,
                                   "duplicates": 1, "not_attempted": 0, "unreadable": 0, "failed": 0})
        self.check("recovered")
        self.emit("recover-done", {"written": 1, "skipped": 5, "bytes": 20, "bytes_human": "20 o",
                                   "out_dir": "/mnt/usb", "report": "", "cancelled": True,
                                   "duplicates": 1, "not_attempted": 2, "unreadable": 1, "failed": 1})
        self.check("recovery stopped")
        # A destination that filled up: its error logged with its key, then the summary with incomplete files.
        full = "Plus d'espace libre sur le périphérique"
        self.emit("log", f"[+    2.0s] [erreur] {full}", keyed("system_enospc", {}, full))
        self.emit("recover-done", {"written": 3, "skipped": 1, "bytes": 20, "bytes_human": "20 o",
                                   "out_dir": "/mnt/usb", "report": "", "cancelled": False, "duplicates": 0,
                                   "not_attempted": 0, "unreadable": 0, "failed": 1, "incomplete": 2,
                                   "unread_bytes": 8192, "unread_human": "8.0 Kio", "error": full})
        self.check("recovery ended by an error")
        self.assertEqual(self.text("#status"),
                         "Recovery ended by an error — 3 files written (20 B), 2 incomplete (8.0 KB unreadable), 1 failed")
        self.emit("operation-error", "Une opération est déjà en cours.")
        self.check("operation error")

        self.click(".mode-chip[data-mode=undelete]")
        # The warning comes as the native side sends it: its log line with its key, then in the result.
        warning = "Partition de 2.0 Gio (offset 0x100000) : système de fichiers non reconnu, ignorée."
        self.emit("log", f"[+    1.0s] [avert.] {warning}",
                  keyed("warning_unrecognised", {"size": "2.0 Gio", "offset": "0x100000"}, warning))
        self.emit("undelete-done", {"files": [undelete(0, "Vidéos", "Windows/Vidéos"), undelete(1, "a.mkv", "Users/Vidéos")],
                                    **volumes(("NTFS", "1.0 Gio", "DATA")), "warnings": [warning], "cancelled": False})
        self.check("undelete result with a warning")
        self.click("#essbar-all")
        self.check("undelete result, all rows")
        # A volume of a file system not recognized is named in English, its label as it stands.
        self.emit("undelete-done", {"files": [], **volumes(("inconnu", "2.0 Gio", None), ("inconnu", "1.0 Gio", "inconnu")),
                                    "warnings": [], "cancelled": False})
        self.check("undelete result on volumes of unknown type")
        self.assertEqual(self.text("#status"), "No deleted file in the tables — volumes: unknown (2.0 GB), "
                                               "unknown (1.0 GB) — inconnu — try the deep scan")
        self.click(".mode-chip[data-mode=sort]")
        self.emit("sort-done", {"files": [{"index": 0, "rel": "c/x", "new_name": "x.pdf", "size_human": "1.0 Kio",
                                           "ext": "pdf", "label": "Document PDF", "category": "document",
                                           "category_label": "Documents"}], "unknown": 2, "errors": 1})
        self.check("sort result")
        self.emit("sort-done", {"files": [], "unknown": 2, "errors": 1, "cancelled": True})
        self.check("identification stopped")
        self.click(".mode-chip[data-mode=backup]")
        self.emit("backup-done", {"files": [{"index": 0, "name": "DCIM", "dir": "CameraRollDomain", "size": 0,
                                             "size_human": "0 o", "is_dir": True, "ext": "", "label": "Dossier",
                                             "category": "dossier", "category_label": "Dossier"}],
                                  "encrypted": True, "device_name": "iPhone de Léa"})
        self.check("encrypted backup")

        self.click("#toggle-log")
        self.reply("get_logs", ["[+    0.5s] [info] Sauvegarde lue : 1 entrées",
                                "[+    0.6s] [avert.] vignette 3 : pas un volume NTFS",
                                "[+    0.7s] [erreur] Introuvable : /dev/sdz"],
                   [keyed("backup_read", {"count": "1"}, "Sauvegarde lue : 1 entrées"),
                    keyed("open_not_found", {"path": "/dev/sdz"}, "Introuvable : /dev/sdz")])
        self.wait("document.querySelectorAll('#log-lines > *').length >= 3")
        self.check("log")
        self.click("#about-btn")
        self.reply("system_info", INFO)
        self.check("about")
        self.click("#about-sysinfo")
        self.reply("system_info", INFO)
        self.wait("document.querySelectorAll('#sysinfo-table .sysinfo-row').length === 6")
        self.check("system information")
        self.assertEqual(self.js("return sysinfoText().split('\\n').slice(2, 4)"),
                         ["Processor: AMD EPYC — 8 cores", "Memory: 3.0 GB used / 15.6 GB"])


if __name__ == "__main__":
    unittest.main()
