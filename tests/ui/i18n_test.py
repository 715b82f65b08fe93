"""The page's language and its English rendering, in the real engine."""
import json
import os
import pathlib
import re
import shutil
import unittest

import wd
from requirement import missing

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent


class Page:
    """The test page of the translation layer in MiniBrowser."""

    def __init__(self):
        if not wd.minibrowser() or not shutil.which('WebKitWebDriver'):
            raise missing("WebKitGTK's MiniBrowser or WebKitWebDriver is missing")
        self.driver = wd.Driver(wd.minibrowser(), ['--automation'])

    def open(self, relpath, query=''):
        self.driver.get((ROOT / relpath).as_uri() + ('?' + query if query else ''))

    def js(self, script, *args):
        return self.driver.execute(script, *args)

    def wait(self, condition):
        for _ in range(100):
            try:
                return self.driver.wait_for(condition)
            except wd.WebDriverError:
                continue  # the page went away under the script (a reload): look in the new one
        raise AssertionError('the page kept going away')

    def frames(self):
        self.driver.settle()

    def click(self, css):
        self.driver.click(css)

    def close(self):
        self.driver.quit()


PAGE = 'tests/ui/pages/i18n.html'

# The native side's keyed texts, as the build wrote them for the page.
PROTOCOL = pathlib.Path(os.environ.get("MLR_PAGE_PROTOCOL") or ROOT / "build" / "release" / "page" / "protocol.js")


def keyed(key, /, **params):
    """A text that the native side shows with its key: its key and values."""
    return {"key": key, "params": params}


def said(keyed_text):
    """The French of a keyed text, made from the native table as natively."""
    js = PROTOCOL.read_text(encoding="utf-8")
    table = json.loads(js[js.index("{", js.index("const PROTOCOL")):js.rindex("}") + 1])["texts"]
    value = lambda v: v if isinstance(v, str) else said(v)  # noqa: E731 (a keyed text inside)
    return re.sub(r"\{(\w+)\}", lambda m: value(keyed_text["params"][m.group(1)]), table[keyed_text["key"]])


# One French sample per rule and the worked examples, with their English; a
# native text that has a key comes with it, as the page interface keeps it.
RULE_SAMPLES = [
    ('[+   12.5s] [info] Sauvegarde lue : 3 entrées', '[+ 12.5s] [info] Backup read: 3 entries',
     keyed('backup_read', count='3')),
    ('[+    0.1s] [erreur] Une opération est déjà en cours.', '[+ 0.1s] [error] An operation is already running.'),
    ('[+    0.1s] [avert.] masqué', '[+ 0.1s] [warn.] hidden'),
    ('[avert.] vignette 12 : entrée 12 introuvable (3 résultats en mémoire) — relancez l\'analyse',
     '[warn.] thumbnail 12: entry 12 not found (3 results in memory) — run the scan again',
     keyed('row_missing', index='12', count='3')),
    ('[erreur] aperçu a.jpg : Introuvable : /x', '[error] preview a.jpg: Not found: /x', keyed('open_not_found', path='/x')),
    ('Analyse : 1.5 Gio / 10.0 Gio (15.0 %) — 1 fichiers', 'Scanning: 1.5 GB / 10.0 GB (15.0%) — 1 file'),
    ('Extraction : 512 o / 2.0 Mio (25.0%) — 7 fichiers', 'Extracting: 512 B / 2.0 MB (25.0%) — 7 files'),
    ('fichiers retrouvés — 15 % du support parcouru', 'files found — 15% of the media scanned'),
    ('Image chargée (disk (1).img).', 'Image loaded (disk (1).img).'),
    ('Dossier choisi : D:\\Photos', 'Chosen folder: D:\\Photos'),
    ('Image : /srv/disque.img', 'Image: /srv/disque.img'),
    ('Tous les types (42)', 'All types (42)'),
    ('Vidéos (3)', 'Videos (3)'),
    ('Bases de données (1)', 'Databases (1)'),
    ('Dossier (7)', 'Folder (7)'),
    ('1,234 fichiers système masqués (Windows, Program Files, AppData…)',
     '1,234 system files hidden (Windows, Program Files, AppData…)'),
    ('1\u202f234 fichiers système masqués (Windows, Program Files, AppData…)',
     '1 234 system files hidden (Windows, Program Files, AppData…)'),
    ('5 fichiers supprimés retrouvés', '5 deleted files found'),
    ("Aucun fichier supprimé dans les tables — essayez l'analyse profonde",
     'No deleted file in the tables — try the deep scan'),
    ('9 fichiers identifiés — 2 de format inconnu, 1 illisibles',
     '9 files identified — 2 of unknown format, 1 unreadable'),
    ('3 illisibles', '3 unreadable'),
    ('1 éléments retrouvés — iPhone de Léa', '1 item found — iPhone de Léa'),
    ("Analyse interrompue — 4 fichiers trouvés avant l'arrêt (3.0 Mio)",
     'Scan interrupted — 4 files found before stopping (3.0 MB)'),
    ('Analyse terminée — 1 fichiers récupérables (512 o)', 'Scan complete — 1 recoverable file (512 B)'),
    ("Récupération interrompue — 4 fichiers écrits (2.9 Mio), 882 non traités après l'arrêt",
     'Recovery stopped — 4 files written (2.9 MB), 882 not attempted after it stopped'),
    ('1064 fichiers écrits (5.6 Mio), 8 illisibles ou absents de la source, 1 en échec',
     '1064 files written (5.6 MB), 8 unreadable or missing from the source, 1 failed'),
    ('Récupération interrompue : 1 fichiers dans /mnt/clé', 'Recovery stopped: 1 file in /mnt/clé'),
    ("Identification interrompue — 427 fichiers identifiés avant l'arrêt, 1814 de format inconnu",
     'Identification stopped — 427 files identified before the stop, 1814 of unknown format'),
    ("[+    3.0s] [info] Restauration interrompue : 4 écrits, 882 écartés, 2.9 Mio — 882 non traités après l'arrêt",
     '[+ 3.0s] [info] Restore stopped: 4 written, 882 skipped, 2.9 MB — 882 not attempted after it stopped',
     keyed('restore_summary_stopped', written='4', incomplete='', skipped='882', size='2.9 Mio',
           reasons=keyed('reasons_1', first=keyed('reason_not_attempted', count='882')))),
    ("Restauration interrompue : 1 écrits, 9 écartés, 1.0 Kio — 1 doublons écartés, 2 illisibles ou absents de la "
     "source, 3 en échec, 3 non traités après l'arrêt",
     'Restore stopped: 1 written, 9 skipped, 1.0 KB — 1 duplicate skipped, 2 unreadable or missing from the source, '
     '3 failed, 3 not attempted after it stopped',
     keyed('restore_summary_stopped', written='1', incomplete='', skipped='9', size='1.0 Kio',
           reasons=keyed('reasons_4', first=keyed('reason_duplicates', count='1'),
                         second=keyed('reason_unreadable', count='2'), third=keyed('reason_failed', count='3'),
                         fourth=keyed('reason_not_attempted', count='3')))),
    ('[+    3.0s] [info] Récupération terminée : 2 écrits, 3 écartés, 10 o — 3 doublons écartés',
     '[+ 3.0s] [info] Recovery complete: 2 written, 3 skipped, 10 B — 3 duplicates skipped',
     keyed('carve_summary', written='2', incomplete='', skipped='3', size='10 o',
           reasons=keyed('reasons_1', first=keyed('reason_duplicates', count='3')), report='')),
    # Encrypted files under their own reason; a report that could not be written, and why
    ('[+    3.0s] [info] Restauration terminée : 1 écrits, 1 écartés, 10 o — 1 chiffrés (EFS) non restaurables',
     '[+ 3.0s] [info] Restore complete: 1 written, 1 skipped, 10 B — 1 encrypted (EFS), not restorable',
     keyed('restore_summary', written='1', incomplete='', skipped='1', size='10 o',
           reasons=keyed('reasons_1', first=keyed('reason_encrypted', count='1')))),
    ("[+    3.0s] [info] Récupération arrêtée par une erreur : 0 écrits, 2 écartés, 0 o — 1 en échec, 1 non traités "
     "après l'arrêt — rapport.json non écrit : Plus d'espace libre sur le périphérique",
     '[+ 3.0s] [info] Recovery ended by an error: 0 written, 2 skipped, 0 B — 1 failed, 1 not attempted after it '
     'stopped — rapport.json not written: No space left on device',
     keyed('carve_summary_failed', written='0', incomplete='', skipped='2', size='0 o',
           reasons=keyed('reasons_2', first=keyed('reason_failed', count='1'),
                         second=keyed('reason_not_attempted', count='1')),
           report=keyed('summary_report_missing', reason=keyed('system_enospc')))),
    ("[+    3.0s] [erreur] Le rapport rapport.json n'a pas pu être écrit : Système de fichiers en lecture seule",
     '[+ 3.0s] [error] The report rapport.json could not be written: Read-only file system',
     keyed('report_not_written', reason=keyed('system_erofs'))),
    ('0 fichier écrit (0 o), 1 chiffré (EFS) non restaurable', '0 files written (0 B), 1 encrypted (EFS), not restorable'),
    ('Aucun fichier écrit dans /mnt/usb', 'No file written in /mnt/usb'),
    ("[+    3.0s] [info] Identification interrompue : 4 reconnus, 1 inconnus, 0 illisibles avant l'arrêt",
     '[+ 3.0s] [info] Identification stopped: 4 recognized, 1 unknown, 0 unreadable before the stop',
     keyed('sort_done_stopped', found='4', unknown='1', errors='0')),
    # Each method's end in its own words: a sorted copy is a copy, an extraction an extraction
    ("[+    3.0s] [info] Copie triée interrompue : 0 copiés, 2 écartés, 0 o — 2 non traités après l'arrêt",
     '[+ 3.0s] [info] Sorted copy stopped: 0 copied, 2 skipped, 0 B — 2 not attempted after it stopped',
     keyed('copy_summary_stopped', written='0', incomplete='', skipped='2', size='0 o',
           reasons=keyed('reasons_1', first=keyed('reason_not_attempted', count='2')))),
    ('Copie triée terminée : 3 copiés, 0 écartés, 1.0 Kio', 'Sorted copy complete: 3 copied, 0 skipped, 1.0 KB',
     keyed('copy_summary', written='3', incomplete='', skipped='0', size='1.0 Kio', reasons='')),
    ('Extraction terminée : 6 extraits, 2 écartés, 371 o — 2 illisibles ou absents de la source',
     'Extraction complete: 6 extracted, 2 skipped, 371 B — 2 unreadable or missing from the source',
     keyed('extract_summary', written='6', incomplete='', skipped='2', size='371 o',
           reasons=keyed('reasons_1', first=keyed('reason_unreadable', count='2')))),
    ("Extraction interrompue : 0 extraits, 2 écartés, 0 o — 1 illisibles ou absents de la source, 1 non traités après l'arrêt",
     'Extraction stopped: 0 extracted, 2 skipped, 0 B — 1 unreadable or missing from the source, 1 not attempted after it stopped',
     keyed('extract_summary_stopped', written='0', incomplete='', skipped='2', size='0 o',
           reasons=keyed('reasons_2', first=keyed('reason_unreadable', count='1'),
                         second=keyed('reason_not_attempted', count='1')))),
    ('Récupération interrompue : 1 écrits, 5 écartés, 1.0 Mio — 5 non traités après l\'arrêt',
     'Recovery stopped: 1 written, 5 skipped, 1.0 MB — 5 not attempted after it stopped',
     keyed('carve_summary_stopped', written='1', incomplete='', skipped='5', size='1.0 Mio',
           reasons=keyed('reasons_1', first=keyed('reason_not_attempted', count='5')), report='')),
    # Missing files summed by reason, a few named
    ('[+    4.0s] [avert.] 899000 entrées non extraites — contenu absent de la sauvegarde : '
     'D/a.jpg, D/b.jpg, D/c.jpg, D/d.jpg, D/e.jpg et 898995 autres',
     '[+ 4.0s] [warn.] 899000 entries not extracted — content missing from the backup: '
     'D/a.jpg, D/b.jpg, D/c.jpg, D/d.jpg, D/e.jpg and 898995 more',
     keyed('backup_entries_failed_more', count='899000', reason=keyed('backup_blob_missing'),
           names='D/a.jpg, D/b.jpg, D/c.jpg, D/d.jpg, D/e.jpg', more='898995')),
    ('1 entrées non extraites — Permission refusée : D/a  b.jpg',
     '1 entry not extracted — Permission denied: D/a  b.jpg',
     keyed('backup_entries_failed', count='1', reason=keyed('system_eacces'), names='D/a  b.jpg')),
    ('2 fichiers non copiés — USA hors bornes : a.jpg, b/c.jpg', '2 files not copied — USA out of bounds: a.jpg, b/c.jpg',
     keyed('copy_items_failed', count='2', reason=keyed('error_usa_bounds'), names='a.jpg, b/c.jpg')),
    ('Copie triée arrêtée par une erreur : 1 copiés, 2 écartés, 4 o — 1 en échec, 1 non traités après l\'arrêt',
     'Sorted copy ended by an error: 1 copied, 2 skipped, 4 B — 1 failed, 1 not attempted after it stopped',
     keyed('copy_summary_failed', written='1', incomplete='', skipped='2', size='4 o',
           reasons=keyed('reasons_2', first=keyed('reason_failed', count='1'),
                         second=keyed('reason_not_attempted', count='1')))),
    ('Récupération arrêtée par une erreur : 3 écrits et 1 incomplets (512 o illisibles), 0 écartés, 2.0 Kio',
     'Recovery ended by an error: 3 written and 1 incomplete (512 B unreadable), 0 skipped, 2.0 KB',
     keyed('carve_summary_failed', written='3', skipped='0', size='2.0 Kio', reasons='', report='',
           incomplete=keyed('summary_incomplete', count='1', size='512 o'))),
    ('2 fichiers non restaurés — USA hors bornes : a.txt, b/c.txt', '2 files not restored — USA out of bounds: a.txt, b/c.txt',
     keyed('restore_items_failed', count='2', reason=keyed('error_usa_bounds'), names='a.txt, b/c.txt')),
    # Errors that name the file or folder, and say what to do
    ('Le dossier de destination /media/léa/Clé 8 Go/sauvé n\'existe plus : il a été supprimé, déplacé ou démonté pendant '
     "l'écriture. Rebranchez le disque ou choisissez un autre dossier, puis relancez.",
     'The destination folder /media/léa/Clé 8 Go/sauvé no longer exists: it was deleted, moved or unmounted during the '
     'writing. Plug the disk back in or choose another folder, then run it again.',
     keyed('destination_gone', path='/media/léa/Clé 8 Go/sauvé')),
    ('/b/0008/Manifest.db illisible (SQLite : file is not a database). Choisissez le dossier d\'une sauvegarde complète, '
     'celui qui contient Manifest.db, ou refaites la sauvegarde du téléphone.',
     '/b/0008/Manifest.db unreadable (SQLite: file is not a database). Choose the folder of a complete backup, the one '
     'that holds Manifest.db, or back up the phone again.',
     keyed('backup_db_unreadable', path='/b/0008/Manifest.db',
           reason=keyed('error_sqlite', reason='file is not a database'))),
    ("La recherche de fichiers supprimés sur /dev/sdb1 n'en a trouvé aucun : rien à restaurer. Essayez l'analyse "
     'profonde, qui retrouve les fichiers par leur contenu.',
     'The deleted-file search on /dev/sdb1 found none: nothing to restore. Try the deep scan, which finds files by '
     'their content.', keyed('undelete_found_nothing', source='/dev/sdb1')),
    ("L'analyse profonde de /srv/c.img n'a détecté aucun fichier : rien à récupérer. Relancez-la avec toutes les "
     'catégories, ou sur le disque entier plutôt que sur une partition.',
     'The deep scan of /srv/c.img detected no file: nothing to recover. Run it again with every category, or on the '
     'whole disk rather than a partition.', keyed('scan_found_nothing', source='/srv/c.img')),
    ("L'identification de /home/léa n'a reconnu aucun fichier : rien à copier. Choisissez un autre dossier.",
     'The identification of /home/léa recognized no file: nothing to copy. Choose another folder.',
     keyed('sort_found_nothing', source='/home/léa')),
    ('La sauvegarde /b/0008 ne liste aucune entrée : rien à extraire. Choisissez une autre sauvegarde.',
     'The backup /b/0008 lists no entry: nothing to extract. Choose another backup.',
     keyed('backup_found_nothing', source='/b/0008')),
    ('1 fichiers écrits (512 o)', '1 file written (512 B)'),
    ('3 fichiers écrits (2.0 Mio), 2 incomplets (8.0 Kio illisibles), 1 en échec',
     '3 files written (2.0 MB), 2 incomplete (8.0 KB unreadable), 1 failed'),
    ("Récupération arrêtée par une erreur — 1 fichier écrit (4 o), 1 en échec, 2 non traités après l'arrêt",
     'Recovery ended by an error — 1 file written (4 B), 1 failed, 2 not attempted after it stopped'),
    ('[+    3.0s] [info] Restauration arrêtée par une erreur : 1 écrits et 2 incomplets (8.0 Kio illisibles), 2 écartés, '
     '10 o — 1 en échec',
     '[+ 3.0s] [info] Restore ended by an error: 1 written and 2 incomplete (8.0 KB unreadable), 2 skipped, 10 B — 1 failed',
     keyed('restore_summary_failed', written='1', skipped='2', size='10 o',
           incomplete=keyed('summary_incomplete', count='2', size='8.0 Kio'),
           reasons=keyed('reasons_1', first=keyed('reason_failed', count='1')))),
    ("[+    3.0s] [avert.] incomplet DCIM/a.jpg : 64.0 Kio n'ont pas pu être lus",
     '[+ 3.0s] [warn.] incomplete DCIM/a.jpg: 64.0 KB could not be read',
     keyed('item_incomplete', item='DCIM/a.jpg', size='64.0 Kio')),
    ('2 fichiers écrits (1.0 Kio), 1 doublons écartés', '2 files written (1.0 KB), 1 duplicate skipped'),
    ('Récupération terminée : 3 fichiers dans /mnt/usb/Vidéos', 'Recovery complete: 3 files in /mnt/usb/Vidéos'),
    ('Récupération interrompue : 2 fichiers dans /mnt/usb — rapport : rapport (1).json',
     'Recovery stopped: 2 files in /mnt/usb — report: rapport (1).json'),
    ('Copier 1 fichier', 'Copy 1 file'),
    ('Récupérer 12 fichiers', 'Recover 12 files'),
    ("2.0 Mio — chargement de l'aperçu…", '2.0 MB — loading preview…'),
    ('aperçu a : b.jpg : données illisibles (image corrompue ?)', 'preview a : b.jpg: unreadable data (corrupted image?)'),
    ("aperçu x.png : le moteur n'a pas renvoyé d'image (type non pris en charge ou entrée introuvable)",
     'preview x.png: the engine returned no image (unsupported type or entry not found)'),
    ('vignette 3 : pas un volume NTFS', 'thumbnail 3: not an NTFS volume', keyed('error_not_ntfs')),
    ('Intel(R) Core(TM) i7 — 8 cœurs', 'Intel(R) Core(TM) i7 — 8 cores'),
    ('3.2 Go utilisés / 15.5 Go', '3.2 GB used / 15.5 GB'),
    ('120 lignes', '120 lines'),
    ('Analyse profonde de /dev/sdb — ouverture en lecture seule', 'Deep scan of /dev/sdb — opened read-only',
     keyed('scan_opening', target='/dev/sdb')),
    ('Analyse profonde terminée : 1 fichiers détectés', 'Deep scan complete: 1 file detected', keyed('scan_done', count='1')),
    ('Undelete de /dev/sdb1 — lecture des tables de fichiers', 'Deleted-file search on /dev/sdb1 — reading file tables',
     keyed('undelete_opening', target='/dev/sdb1')),
    ('Undelete terminé : 4 fichiers restaurables (2 volumes)', 'Deleted-file search complete: 4 recoverable files (2 volumes)',
     keyed('undelete_done', count='4', volumes='2')),
    ('Restauration : 2 fichiers vers /mnt/out (classés par type)', 'Recovery: 2 files to /mnt/out (sorted by type)',
     keyed('restore_start', count='2', dir='/mnt/out')),
    ('Restauration terminée : 3 écrits, 1 écartés, 2.0 Kio', 'Restore complete: 3 written, 1 skipped, 2.0 KB',
     keyed('restore_summary', written='3', incomplete='', skipped='1', size='2.0 Kio', reasons='')),
    ('Identification du dossier /home/léa', 'Identifying folder /home/léa', keyed('sort_opening', dir='/home/léa')),
    ('Identification terminée : 5 reconnus, 2 inconnus, 0 illisibles',
     'Identification complete: 5 recognized, 2 unknown, 0 unreadable', keyed('sort_done', found='5', unknown='2', errors='0')),
    ('Lecture de la sauvegarde /b/00008', 'Reading backup /b/00008', keyed('backup_opening', dir='/b/00008')),
    ('La destination se trouve sur le support analysé (/dev/sdb). Choisissez un autre disque, sinon vous écraserez les données à récupérer.',
     'The destination is on the scanned media (/dev/sdb). Choose another disk, otherwise you will overwrite the data to recover.',
     keyed('destination_on_source', source='/dev/sdb')),
    ("Impossible de vérifier que la destination (/media/nas (2)) se trouve sur un autre disque que le support analysé "
     "(/dev/nvme0n1p3). Si c'est le même disque, la restauration écrasera les fichiers que vous voulez récupérer. "
     "Écrire quand même ?",
     'Cannot check that the destination (/media/nas (2)) is on another disk than the scanned media (/dev/nvme0n1p3). '
     'If it is the same disk, the recovery will overwrite the files you want back. Write anyway?',
     keyed('destination_risk', destination='/media/nas (2)', source='/dev/nvme0n1p3')),
    ('Destination inutilisable : Une opération est déjà en cours.', 'Unusable destination: An operation is already running.',
     keyed('destination_unusable', reason='Une opération est déjà en cours.')),
    ("Accès refusé à /srv/x.img : ce compte n'a pas le droit de le lire.",
     'Access denied to /srv/x.img: this account may not read it.',
     keyed('open_denied', path='/srv/x.img')),
    ("Lecture de /dev/sdb annulée : la demande de mot de passe du système a été fermée. Choisissez de nouveau ce disque "
     "pour qu'elle revienne ; les images disque et les dossiers se lisent sans autorisation.",
     "Reading /dev/sdb cancelled: the system's password prompt was closed. Choose this disk again to bring it back; "
     'disk images and folders are read without authorisation.',
     keyed('open_device_dismissed', path='/dev/sdb')),
    ("Le système a refusé à ce compte la lecture de /dev/sdb : ses règles d'accès aux disques (polkit) ne la permettent "
     "pas, même avec un mot de passe. Un administrateur de la machine peut l'autoriser ; les images disque et les "
     "dossiers se lisent sans autorisation.",
     'The system refused this account the reading of /dev/sdb: its disk access rules (polkit) do not allow it, even '
     'with a password. An administrator of the machine can allow it; disk images and folders are read without '
     'authorisation.',
     keyed('open_device_refused', path='/dev/sdb')),
    ("Aucune demande de mot de passe n'a pu s'afficher pour lire /dev/sdb : cette session n'a pas d'agent "
     "d'authentification (polkit) pour la présenter. Lancez le programme depuis une session de bureau ordinaire, dont "
     "l'agent affiche la demande, ou en tant qu'administrateur (root) ; les images disque et les dossiers se lisent "
     "sans autorisation.",
     'No password prompt could be shown to read /dev/sdb: this session has no authentication agent (polkit) to present '
     'it. Start the program from an ordinary desktop session, whose agent shows the prompt, or as the administrator '
     '(root); disk images and folders are read without authorisation.',
     keyed('open_device_no_prompt', path='/dev/sdb')),
    ("Lecture de /dev/sdb non autorisée : le mot de passe donné à la demande du système n'a pas été accepté. "
     "Choisissez de nouveau ce disque pour qu'elle revienne ; les images disque et les dossiers se lisent sans "
     "autorisation.",
     "Reading /dev/sdb not allowed: the password given at the system's prompt was not accepted. Choose this disk again "
     'to bring the prompt back; disk images and folders are read without authorisation.',
     keyed('open_device_not_accepted', path='/dev/sdb')),
    ("Le service de disques du système (UDisks2) ne connaît pas /dev/sdb et ne peut donc pas en autoriser la lecture. "
     "Si le support vient d'être branché ou retiré, actualisez la liste et choisissez-le de nouveau ; sinon, lancez le "
     "programme en tant qu'administrateur (root).",
     "The system's disk service (UDisks2) does not know /dev/sdb, so it cannot allow reading it. If the media was just "
     'plugged in or removed, refresh the list and choose it again; otherwise, start the program as the administrator '
     '(root).',
     keyed('open_device_unknown', path='/dev/sdb')),
    ('Impossible de demander au système la lecture de /dev/sdb : son service de disques (UDisks2) ne répond pas. '
     'Installez ou démarrez udisks2 ; les images disque et les dossiers se lisent sans autorisation.',
     'Cannot ask the system to read /dev/sdb: its disk service (UDisks2) does not answer. Install or start udisks2; '
     'disk images and folders are read without authorisation.',
     keyed('open_device_unavailable', path='/dev/sdb')),
    ('Introuvable : /x/y', 'Not found: /x/y', keyed('open_not_found', path='/x/y')),
    ('12 fichiers repérés', '12 files spotted'),
    ('Partition de 2.0 Gio chiffrée par BitLocker : illisible en accès brut. Ouvrez-la avec cryptsetup (bitlk) ou dislocker, puis choisissez le périphérique déchiffré dans la liste des supports.',
     '2.0 GB partition encrypted with BitLocker: unreadable in raw access. Open it with cryptsetup (bitlk) or dislocker, then choose the decrypted device in the media list.',
     keyed('warning_bitlocker', size='2.0 Gio')),
    ('Partition de 1.0 Gio (offset 0x100000) : système de fichiers non reconnu, ignorée.',
     '1.0 GB partition (offset 0x100000): unrecognized file system, skipped.',
     keyed('warning_unrecognised', size='1.0 Gio', offset='0x100000')),
    ('volume à 0x100000 : secteur de boot FAT invalide', 'volume at 0x100000: invalid FAT boot sector',
     keyed('warning_volume_unreadable', offset='0x100000', reason=keyed('error_fat_boot'))),
    ('[+    1.0s] [avert.] volume à 0x200000 : $MFT : fixup incohérent (enregistrement partiellement réécrit)',
     '[+ 1.0s] [warn.] volume at 0x200000: $MFT: inconsistent fixup (record partially rewritten)',
     keyed('warning_volume_unreadable', offset='0x200000',
           reason=keyed('error_mft', reason=keyed('error_fixup')))),
    # A reason the rules do not know stays whole, its " : " and markup included.
    ('volume à 0x300000 : <b>x</b> : 3 fichiers', 'volume at 0x300000: <b>x</b> : 3 fichiers',
     keyed('warning_volume_unreadable', offset='0x300000', reason='<b>x</b> : 3 fichiers')),
    ('$MFT : fixup incohérent (enregistrement partiellement réécrit)', '$MFT: inconsistent fixup (record partially rewritten)',
     keyed('error_mft', reason=keyed('error_fixup'))),
    # The engine's errors by their keys, a library's words as they stand
    ('$MFT : USA hors bornes', '$MFT: USA out of bounds', keyed('error_mft', reason=keyed('error_usa_bounds'))),
    ("Manifest.db introuvable — ce dossier n'est pas une sauvegarde iPhone",
     'Manifest.db not found — this folder is not an iPhone backup', keyed('error_no_manifest')),
    ('SQLite : <b>x</b> : /m : 3 fichiers', 'SQLite: <b>x</b> : /m : 3 fichiers', keyed('error_sqlite', reason='<b>x</b> : /m : 3 fichiers')),
    ("Erreur d'entrée/sortie", 'Input/output error', keyed('system_eio')),
    ('arrêté à la demande', 'stopped on request', keyed('error_stopped')),
    # Paths, names, labels and device names inside a sentence stay as they are:
    # only the sentence's own words, units and counts change.
    ('Récupération terminée : 3 fichiers dans /mnt/Clé 8 Go — 3 fichiers 50 %',
     'Recovery complete: 3 files in /mnt/Clé 8 Go — 3 fichiers 50 %'),
    ('Image : /m/Clé 8 Go — 3 fichiers 50 %/carte.img', 'Image: /m/Clé 8 Go — 3 fichiers 50 %/carte.img'),
    ('Dossier choisi : /m/Clé 8 Go', 'Chosen folder: /m/Clé 8 Go'),
    ('/dev/sdb — 14.9 Gio (disque) Clé 8 Go 50 %', '/dev/sdb — 14.9 GB (disk) Clé 8 Go 50 %'),
    ('/dev/sda1 — 1.0 Gio (partition) QEMU 8 Go — monté sur /mnt/Clé 8 Go (disque) 50 %',
     '/dev/sda1 — 1.0 GB (partition) QEMU 8 Go — mounted on /mnt/Clé 8 Go (disque) 50 %'),
    ('/dev/vda — 256.0 Gio (disque sans partition) Disque — monté sur /',
     '/dev/vda — 256.0 GB (disk without partitions) Disk — mounted on /'),
    ('/dev/mapper/clair — 1.0 Gio (disque sans partition) Disque', '/dev/mapper/clair — 1.0 GB (disk without partitions) Disk'),
    ('/dev/loop1 — 1.0 Mio (disque) Disque', '/dev/loop1 — 1.0 MB (disk) Disk'),
    ('/dev/sda3 — 2.0 Gio (partition) Partition', '/dev/sda3 — 2.0 GB (partition) Partition'),
    ('/dev/sdz — 2.0 Gio (disque) constructor', '/dev/sdz — 2.0 GB (disk) constructor'),
    ('3 éléments retrouvés — iPhone 8 Go 50 %', '3 items found — iPhone 8 Go 50 %'),
    ('[+    1.0s] [info] Analyse profonde de /m/Clé 8 Go/c.img — ouverture en lecture seule',
     '[+ 1.0s] [info] Deep scan of /m/Clé 8 Go/c.img — opened read-only', keyed('scan_opening', target='/m/Clé 8 Go/c.img')),
    ("[+ 1.0s] [erreur] 1 fichiers non restaurés — Erreur d'entrée/sortie : 2 fichiers 50 %.txt",
     '[+ 1.0s] [error] 1 file not restored — Input/output error: 2 fichiers 50 %.txt',
     keyed('restore_items_failed', count='1', reason="Erreur d'entrée/sortie", names='2 fichiers 50 %.txt')),
    ('[erreur] aperçu 8 Go.jpg : Introuvable : /x', '[error] preview 8 Go.jpg: Not found: /x', keyed('open_not_found', path='/x')),
    ('/m/Clé 8 Go/d : ni un fichier image ni un périphérique', '/m/Clé 8 Go/d: neither an image file nor a device',
     keyed('open_failed', path='/m/Clé 8 Go/d', reason=keyed('error_not_image_nor_device'))),
    ('/dev/sdz : taille du périphérique introuvable', '/dev/sdz: device size not found',
     keyed('open_failed', path='/dev/sdz', reason=keyed('error_device_size'))),
    # The program's own messages, and the system's error texts in French
    ('Destination inutilisable : Fichier ou dossier introuvable', 'Unusable destination: No such file or directory',
     keyed('destination_unusable', reason='Fichier ou dossier introuvable')),
    ("[+    2.0s] [avert.] Analyse arrêtée : Erreur d'entrée/sortie", '[+ 2.0s] [warn.] Scan stopped: Input/output error',
     keyed('scan_stopped_by', reason="Erreur d'entrée/sortie")),
    ("[+    3.0s] [info] Analyse profonde interrompue : 0 fichiers détectés avant l'arrêt",
     '[+ 3.0s] [info] Deep scan stopped: 0 files detected before the stop', keyed('scan_done_stopped', count='0')),
    ('Dossier introuvable : /m/Clé 8 Go', 'Folder not found: /m/Clé 8 Go', keyed('folder_not_found', path='/m/Clé 8 Go')),
    ('Identifiant de fichier invalide : 0a/0a1b', 'Invalid file identifier: 0a/0a1b', keyed('file_id_invalid', id='0a/0a1b')),
    ("Impossible de démarrer l'opération : Ressource temporairement indisponible",
     'Cannot start the operation: Resource temporarily unavailable',
     keyed('worker_not_started', reason='Ressource temporairement indisponible')),
    ('Commande « recover » : argument « outDir » manquant.', 'Command “recover”: argument “outDir” missing.',
     keyed('argument_missing', command='recover', key='outDir')),
    ("Commande « recover » : l'argument « selection » doit être une liste d'entiers positifs ou nuls.",
     'Command “recover”: argument “selection” must be a list of non-negative integers.',
     keyed('argument_mistyped', command='recover', key='selection', expected="une liste d'entiers positifs ou nuls")),
    ('Commande « recover » : les arguments ne sont pas un objet JSON valide.',
     'Command “recover”: the arguments are not a valid JSON object.', keyed('arguments_unreadable', command='recover')),
    ('Commande inconnue : nope', 'Unknown command: nope', keyed('unknown_command', command='nope')),
    ('Appel de commande refusé.', 'Command call refused.'),
    ("La commande devices n'a pas répondu.", 'The command devices did not answer.', keyed('no_answer', command='devices')),
    ('Erreur interne de la commande devices : std::bad_alloc', 'Internal error in the command devices: std::bad_alloc',
     keyed('internal_error', command='devices', reason='std::bad_alloc')),
    ('Erreur interne de la commande devices.', 'Internal error in the command devices.',
     keyed('internal_error_unknown', command='devices')),
    ('SQLite : database disk image is malformed', 'SQLite: database disk image is malformed',
     keyed('error_sqlite', reason='database disk image is malformed')),
    ('(sans ext.) (3)', '(no ext.) (3)'),
    # Singular and plural
    ('1 fichier écrit (512 o)', '1 file written (512 B)'),
    ('1 fichier supprimé retrouvé', '1 deleted file found'),
    ("Analyse interrompue — 1 fichier trouvé avant l'arrêt (3.0 Mio)",
     'Scan interrupted — 1 file found before stopping (3.0 MB)'),
    ('1 fichier système masqué (Windows, Program Files, AppData…)', '1 system file hidden (Windows, Program Files, AppData…)'),
    ('1 ligne', '1 line'),
    # Substitutions alone, and texts left as they are.
    ('Restauration : 2 fichiers vers /mnt/Clé 8 Go (classés par type)', 'Recovery: 2 files to /mnt/Clé 8 Go (sorted by type)',
     keyed('restore_start', count='2', dir='/mnt/Clé 8 Go')),
    ("Restauration : 1 fichiers vers /mnt/out (arborescence d'origine)", 'Recovery: 1 file to /mnt/out (original folder tree)',
     keyed('restore_start_tree', count='1', dir='/mnt/out')),
    ('/dev/sdc — 512 o (partition) NTFS (disque)', '/dev/sdc — 512 B (partition) NTFS (disque)'),
    ('1.5 Kio', '1.5 KB'),
    ('12 %', '12%'),
    ('3 fichiers', '3 files'),
    ('12345', '12345'),
    ('texte inconnu', 'texte inconnu'),
    ('  Tout \n ', '  All \n '),
    ('L’essentiel', 'Essentials'),
    ('Aperçu non disponible pour ce type de fichier.<br>La restauration reste possible.',
     'No preview available for this file type.<br>Recovery is still possible.'),
]


class LanguageChoice(unittest.TestCase):
    """Which language a page load takes, from storage and the system."""

    @classmethod
    def setUpClass(cls):
        cls.page = Page()

    @classmethod
    def tearDownClass(cls):
        cls.page.close()

    def load(self, stored, query):
        self.page.open(PAGE, 'syslang=fr-FR')
        self.page.js('if (arguments[0] === null) localStorage.removeItem("recovery_lang");'
                     'else localStorage.setItem("recovery_lang", arguments[0]);', stored)
        self.page.open(PAGE, query)
        return self.page.js('return [LANG, LOCALE, document.documentElement.lang, tr("Tout"),'
                            ' document.getElementById("apos").textContent];')

    def test_stored_choice_then_system_language(self):
        cases = [
            # stored, page query, language
            (None, 'syslang=fr-CA', 'fr'),
            (None, 'syslang=de-DE', 'en'),
            (None, 'syslang=FR-be', 'fr'),
            ('fr', 'syslang=en-US', 'fr'),
            ('en', 'syslang=fr-FR', 'en'),
            ('xx', 'syslang=fr-FR', 'fr'),
            ('en', 'syslang=fr-FR&nostorage', 'fr'),
            ('fr', 'syslang=en-GB&nostorage', 'en'),
        ]
        for stored, query, lang in cases:
            with self.subTest(stored=stored, query=query):
                got = self.load(stored, query)
                locale = 'fr-FR' if lang == 'fr' else 'en-US'
                self.assertEqual(got[:3], [lang, locale, lang])
                if lang == 'fr':
                    self.assertEqual(got[3:], ['Tout', 'L’essentiel'])
                else:
                    self.assertEqual(got[3:], ['All', 'Essentials'])

    def test_french_has_no_observer(self):
        self.load('fr', 'syslang=en-US')
        self.page.js('var p = document.getElementById("added");'
                     'p.textContent = "Aucun fichier détecté."; p.title = "Vignettes";')
        self.page.frames()
        self.assertEqual(self.page.js('var p = document.getElementById("added"); return [p.textContent, p.title];'),
                         ['Aucun fichier détecté.', 'Vignettes'])

    def test_switch_buttons_translate_in_place_and_back(self):
        self.load('fr', 'syslang=fr-FR')
        self.assertEqual(self.page.js(
            'return Array.from(document.querySelectorAll("[data-lang]")).map('
            ' b => b.dataset.lang + ":" + b.classList.contains("on") + ":" + b.getAttribute("aria-pressed"));'),
            ['fr:true:true', 'en:false:false'])
        # The page is never loaded again: what it holds stays (a result, a
        # running operation); the texts change in place, and back.
        self.page.js('window.__stay = 1; window.__heard = [];'
                     'document.addEventListener("mlr-language", (e) => __heard.push(e.detail));'
                     'document.getElementById("added").textContent = "3 fichiers écrits (2.0 Mio)";')
        self.page.click('[data-lang="fr"]')  # the current language: nothing happens
        self.assertEqual(self.page.js('return [window.__stay, localStorage.getItem("recovery_lang"), __heard];'),
                         [1, 'fr', []])
        look = ('const t = id => document.getElementById(id);'
                'return [window.__stay, LANG, LOCALE, document.documentElement.lang, localStorage.getItem("recovery_lang"),'
                ' document.querySelector("[data-lang=en]").className, t("tree-btn").title, t("apos").textContent,'
                ' t("added").textContent, document.querySelector(".tn").textContent, t("hint").innerHTML, __heard];')
        french = self.page.js(look)
        self.page.click('[data-lang="en"]')
        self.page.frames()
        english = self.page.js(look)
        self.assertEqual(english[:9], [1, 'en', 'en-US', 'en', 'en', 'on', 'Folder tree', 'Essentials',
                                       '3 files written (2.0 MB)'])
        self.assertEqual(english[9], 'Vidéos')  # a name stays a name
        self.assertIn('<b>mounted volume</b>', english[10])
        self.assertEqual(english[11], ['en'])
        # Written while in English, then back to French: the page's own French.
        self.page.js('document.getElementById("added").textContent = "1 fichier écrit (512 o)";')
        self.page.frames()
        self.assertEqual(self.page.js('return document.getElementById("added").textContent'), '1 file written (512 B)')
        self.page.click('[data-lang="fr"]')
        self.page.frames()
        back = self.page.js(look)
        self.assertEqual(back[:8], french[:5] + ['', "Arborescence des dossiers", 'L’essentiel'])
        self.assertEqual(back[8], '1 fichier écrit (512 o)')
        self.assertEqual(back[10], french[10])
        self.assertEqual(back[11], ['en', 'fr'])
        # French again: no observer translates what is written now.
        self.page.js('document.getElementById("added").textContent = "Aucun fichier détecté.";')
        self.page.frames()
        self.assertEqual(self.page.js('return document.getElementById("added").textContent'), 'Aucun fichier détecté.')


class EnglishRendering(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.page = Page()
        cls.page.open(PAGE, 'syslang=en-US')
        cls.page.js('localStorage.removeItem("recovery_lang");')
        cls.page.open(PAGE, 'syslang=en-US')

    @classmethod
    def tearDownClass(cls):
        cls.page.close()

    def test_rules_and_worked_examples(self):
        # The keyed texts by their French (the message after a log line's prefix).
        shown = {said(s[2]): s[2] for s in RULE_SAMPLES if len(s) == 3}
        for sample in RULE_SAMPLES:
            if len(sample) == 3:
                self.assertIn(said(sample[2]), sample[0])
        got = self.page.js('const shown = new Map(Object.entries(arguments[1]));'
                           'window.__MLR__ = {textKey: (t) => shown.get(String(t)) || null};'
                           'try { return arguments[0].map(s => [tr(s), tr(tr(s))]); } finally { delete window.__MLR__; }',
                           [s[0] for s in RULE_SAMPLES], shown)
        for (french, english, *_), (once, twice) in zip(RULE_SAMPLES, got):
            with self.subTest(french=french):
                self.assertEqual(once, english)
                self.assertEqual(twice, once)

    def test_volumes_of_a_result_by_their_keys(self):
        # The page shows an undelete's volumes as one list of keyed texts;
        # each label stands as its owner wrote it, whatever it holds.
        labelled = lambda fs, size, label: {  # noqa: E731
            "key": "volume_labelled", "params": {"fs": fs, "size": size, "label": label},
            "text": f"{fs} ({size}) — {label}"}
        plain = {"key": "volume", "params": {"fs": "NTFS", "size": "1.0 Gio"}, "text": "NTFS (1.0 Gio)"}
        cases = [
            ([labelled("FAT32", "29.7 Gio", "CLEF")], '1 fichiers supprimés retrouvés — volumes : {}',
             '1 deleted file found — volumes: FAT32 (29.7 GB) — CLEF'),
            ([plain], "Aucun fichier supprimé dans les tables — volumes : {} — essayez l'analyse profonde",
             'No deleted file in the tables — volumes: NTFS (1.0 GB) — try the deep scan'),
            ([labelled("FAT32", "29.7 Gio", "Clé 8 Go, 3 fichiers"), plain], '2 fichiers supprimés retrouvés — volumes : {}',
             '2 deleted files found — volumes: FAT32 (29.7 GB) — Clé 8 Go, 3 fichiers, NTFS (1.0 GB)'),
            ([labelled("exFAT", "512 o", "<b>a</b> : b — c, NTFS (2.0 Gio) — {count}"), plain],
             "Aucun fichier supprimé dans les tables — volumes : {} — essayez l'analyse profonde",
             'No deleted file in the tables — volumes: exFAT (512 B) — <b>a</b> : b — c, NTFS (2.0 Gio) — {count}, '
             'NTFS (1.0 GB) — try the deep scan'),
        ]
        got = self.page.js('return arguments[0].map(([texts, status]) => {'
                           '  const french = status.replace("{}", keyedList(texts));'
                           '  return [french, tr(french)]; })', [[c[0], c[1]] for c in cases])
        for (texts, status, english), (french, once) in zip(cases, got):
            with self.subTest(english=english):
                self.assertEqual(french, status.replace("{}", ", ".join(t["text"] for t in texts)))
                self.assertEqual(once, english)
        # A list the page did not show stands in French.
        self.assertEqual(self.page.js('return tr("3 fichiers supprimés retrouvés — volumes : FAT16 (8.0 Gio) — X")'),
                         '3 deleted files found — volumes: FAT16 (8.0 Gio) — X')

    def test_every_key_has_a_stable_english_that_keeps_its_marks(self):
        bad = self.page.js(r'''
            const spec = window.__I18N__.EXACT_ROWS, rows = spec.concat(window.__I18N__.MORE_ROWS);
            const keys = new Map(rows), bad = [];
            const tags = s => (s.match(/<[^>]+>/g) || []).join('');
            const lead = s => (s.match(/^[^\p{L}\p{N}(.$]+/u) || [''])[0];
            const tail = s => (s.match(/[.…:)»]+$/u) || [''])[0];
            const dashes = s => (s.match(/—/g) || []).length;
            if (keys.size !== rows.length) bad.push('a key is listed twice');
            for (const [fr, en] of rows) {
              const out = tr(fr);
              if (out !== en) bad.push('not its row: ' + fr + ' -> ' + out);
              if (!out) bad.push('empty: ' + fr);
              if (tr(out) !== out) bad.push('not stable: ' + fr + ' -> ' + out + ' -> ' + tr(out));
              if (keys.has(out) && out !== fr) bad.push('English is another key: ' + out);
              if (tags(out) !== tags(fr)) bad.push('markup: ' + fr);
              if (lead(out) !== lead(fr)) bad.push('leading mark: ' + fr);
              if (tail(out) !== tail(fr)) bad.push('closing punctuation: ' + fr);
              if (dashes(out) !== dashes(fr)) bad.push('dashes: ' + fr);
            }
            return bad.concat(spec.length === 217 ? [] : ['rows: ' + spec.length]);''')
        self.assertEqual(bad, [])

    def test_non_texts_and_blank_texts_come_back_unchanged(self):
        # A text nothing translates keeps its own spacing: it may be a name.
        self.assertEqual(self.page.js('return [tr(""), tr("  \\n "), tr(null), tr(12), tr("toString"), tr("__proto__"), '
                                      'tr("mes  photos\\t2019.jpg")];'),
                         ['', '  \n ', None, 12, 'toString', '__proto__', 'mes  photos\t2019.jpg'])

    def test_page_texts_names_and_attributes(self):
        got = self.page.js('''
            const t = id => document.getElementById(id);
            return {
              title: document.title, lang: document.documentElement.lang,
              hint: t("hint").innerHTML, apos: t("apos").textContent, count: t("count").textContent,
              btn: t("tree-btn").title, ph: t("search").placeholder, searchTitle: t("search").title,
              tree: document.querySelector(".tn").textContent, treeTitle: document.querySelector(".tn").title,
              cell: document.querySelector("td.trunc").textContent, cellTitle: document.querySelector("td.trunc").title,
              cat: t("cat").textContent, card: document.querySelector(".cname").textContent,
              preview: t("preview-title").textContent };''')
        self.assertEqual(got['title'], 'Marrowlight Recovery')
        self.assertEqual(got['lang'], 'en')
        self.assertIn('\n    After formatting, prefer the whole disk: the partition boundaries may have changed.', got['hint'])
        self.assertIn('<b>mounted volume</b>', got['hint'])
        self.assertTrue(got['hint'].endswith('whereas the raw disk is unreadable.\n'))
        self.assertEqual(got['apos'], 'Essentials')
        self.assertEqual(got['count'], '12345')
        self.assertEqual((got['btn'], got['ph'], got['searchTitle']),
                         ('Folder tree', '🔎 Name or folder…', 'Search by file or folder name'))
        # Names from the medium stay as they are, title included; the label is translated.
        self.assertEqual((got['tree'], got['treeTitle'], got['cell'], got['cellTitle'], got['card'], got['preview']),
                         ('Vidéos', 'Vidéos', 'Vidéos', 'Vidéos', 'Images', 'Aperçu'))
        self.assertEqual(got['cat'], 'Videos')

    def test_texts_added_or_changed_later_are_translated(self):
        self.page.js('''
            const a = document.getElementById("added");
            a.innerHTML = '<span id="n1">Aucun fichier détecté.</span><span id="n2" title="Vignettes">x</span>' +
                          '<span class="tnode"><span class="tn" id="n3">Tout</span></span>';
            a.dataset.step = 1;''')
        self.page.frames()
        self.page.js('''
            document.getElementById("n1").firstChild.nodeValue = "3 fichiers écrits (2.0 Mio)";
            document.getElementById("n2").setAttribute("title", "Liste détaillée");''')
        self.page.frames()
        self.assertEqual(self.page.js('const t = id => document.getElementById(id);'
                                      'return [t("n1").textContent, t("n2").title, t("n3").textContent];'),
                         ['3 files written (2.0 MB)', 'Detailed list', 'Tout'])


if __name__ == '__main__':
    unittest.main()
