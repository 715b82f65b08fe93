// Language of the page and its English rendering.
// French is the reference: every text of the page and of the native side is
// French, and in English it is translated at display time. Runs in the head,
// before the body exists, and leaves LANG, LOCALE and tr to the other scripts.
// Switching the language translates the page in place, so a result on screen
// and an operation running are kept; the page hears "mlr-language".
'use strict';

var LANG = 'fr';
var LOCALE = 'fr-FR';
var tr = function (s) { return s; };
// The French of keyed texts ({key, params, text}) that a payload carried,
// joined by ", " as the page shows them (the volumes of an undelete); the
// English rendering then finds each by its key.
var keyedList = function (texts) { return texts.map(function (t) { return String(t.text); }).join(', '); };
// The text of an <option>: HTML shows it with its runs of spaces folded and
// its ends trimmed, whatever the style says. A name or a path keeps every
// space there as a no-break space, which looks the same and is never folded.
var optionText = function (s) { return String(s).replace(/ (?= )|^ | $/g, '\u00a0'); };

(function () {
  var STORE_KEY = 'recovery_lang';

  function storedLang() {
    try { return window.localStorage.getItem(STORE_KEY); } catch (e) { return null; }
  }

  function chooseLang() {
    var stored = storedLang();
    if (stored === 'fr' || stored === 'en') return stored;
    var sys = String(navigator.language || 'fr').toLowerCase();
    return sys.indexOf('fr') === 0 ? 'fr' : 'en';
  }

  function same(s) { return s; }

  function setLang(lang) {
    LANG = lang;
    LOCALE = lang === 'fr' ? 'fr-FR' : 'en-US';
    tr = lang === 'fr' ? same : english;
    document.documentElement.setAttribute('lang', lang);
  }

  function markButtons() {
    var buttons = document.querySelectorAll('#lang-switch [data-lang]');
    Array.prototype.forEach.call(buttons, function (b) {
      var current = b.getAttribute('data-lang') === LANG;
      b.classList.toggle('on', current);
      b.setAttribute('aria-pressed', current ? 'true' : 'false');
    });
  }

  function wireLangButtons() {
    markButtons();
    var box = document.getElementById('lang-switch');
    if (box) box.addEventListener('click', function (e) {
      var b = e.target.closest('[data-lang]');
      if (b) switchTo(b.getAttribute('data-lang'));
    });
  }

  function whenLoaded(fn) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn);
    else fn();
  }

  // Whole French texts, after normalisation, and their English. Keys may hold
  // the page's markup; the English keeps it in the same places.
  var EXACT_ROWS = [
    // Header and toolbar
    ['Récupération de fichiers par analyse des secteurs bruts', 'File recovery by raw sector analysis'],
    ['Récupération de fichiers par analyse des secteurs bruts.', 'File recovery by raw sector analysis.'],
    ["Activer ou couper l'effet VHS", 'Turn the VHS effect on or off'],
    ["Afficher le journal d'activité", 'Show the activity log'],
    ['Journal', 'Log'],
    ['Journal ✓', 'Log ✓'],
    ['À propos', 'About'],
    ['support en lecture seule', 'read-only media'],
    // Side panel
    ['Support à analyser', 'Media to scan'],
    ['Recherche des disques…', 'Looking for disks…'],
    ['Actualiser', 'Refresh'],
    ['Image disque…', 'Disk image…'],
    ['Après un formatage, préférez le disque entier : les limites de partition ont pu changer. En revanche, si le disque est chiffré (BitLocker, LUKS), choisissez le',
      'After formatting, prefer the whole disk: the partition boundaries may have changed. However, if the disk is encrypted (BitLocker, LUKS), choose the'],
    ['volume monté', 'mounted volume'],
    ['(/dev/mapper/…) : le système le déchiffre à la volée, alors que le disque brut est illisible.',
      '(/dev/mapper/…): the system decrypts it on the fly, whereas the raw disk is unreadable.'],
    ['Dossier à analyser', 'Folder to scan'],
    ['Dossier aux fichiers sans extension, cache…', 'Folder of files without extensions, cache…'],
    ['Parcourir…', 'Browse…'],
    ["Identifie chaque fichier par sa signature interne et propose la bonne extension. Idéal pour des caches et dossiers aux noms hachés. La source n'est jamais modifiée : les fichiers sont copiés.",
      'Identifies each file by its internal signature and suggests the right extension. Ideal for caches and folders with hashed names. The source is never modified: the files are copied.'],
    ['Sauvegarde à analyser', 'Backup to scan'],
    ['Recherche des sauvegardes…', 'Looking for backups…'],
    ['Autre dossier…', 'Other folder…'],
    ['Sauvegarde iTunes/Finder déjà présente sur ce PC (pas besoin du téléphone). Détectées automatiquement dans',
      'iTunes/Finder backup already on this PC (no phone needed). Detected automatically in'],
    ['. Les sauvegardes', '. The'],
    ['chiffrées', 'encrypted'],
    ["(mot de passe défini dans iTunes/Finder) ne sont pas encore prises en charge : la liste s'affiche, pas le contenu.",
      'backups (password set in iTunes/Finder) are not supported yet: the list is shown, not the content.'],
    ['Méthode', 'Method'],
    ['🗑️ Suppression rapide', '🗑️ Quick undelete'],
    ['🔎 Analyse profonde', '🔎 Deep scan'],
    ['📁 Trier un dossier', '📁 Sort a folder'],
    ['📱 Sauvegarde iPhone', '📱 iPhone backup'],
    ['Lit les tables FAT / NTFS : quelques secondes, et les fichiers reviennent avec leur nom, leur dossier et leur date. À essayer en premier.',
      'Reads the FAT / NTFS tables: a few seconds, and the files come back with their name, folder and date. Try this first.'],
    ['Balaye tous les secteurs à la recherche de signatures : long mais fonctionne même après formatage. Les noms d\'origine sont perdus.',
      'Sweeps every sector for signatures: slow, but works even after formatting. The original names are lost.'],
    ["Pour un dossier visible dont les fichiers n'ont plus d'extension : chaque fichier est identifié par sa structure interne puis copié trié par type.",
      'For a visible folder whose files have lost their extensions: each file is identified by its internal structure, then copied sorted by type.'],
    ["Lit l'index d'une sauvegarde iTunes/Finder déjà présente sur ce PC — pas besoin du téléphone. Retrouve chaque fichier avec son dossier d'origine sur l'appareil.",
      'Reads the index of an iTunes/Finder backup already on this PC — no phone needed. Finds each file with its original folder on the device.'],
    ['Que chercher', 'What to look for'],
    ['Aucune sélection = tous les formats connus.', 'No selection = every known format.'],
    ['Réglages', 'Settings'],
    ['Alignement 512 o — recommandé', '512 B alignment — recommended'],
    ['Alignement 4096 o — plus rapide, disques récents', '4096 B alignment — faster, recent disks'],
    ['Aucun alignement — exhaustif et bruyant', 'No alignment — exhaustive and noisy'],
    ['Extraire aussi les fichiers imbriqués', 'Also extract nested files'],
    ['Miniatures EXIF, images contenues dans un DOCX… Beaucoup de doublons.', 'EXIF thumbnails, images inside a DOCX… Many duplicates.'],
    ['Écarter les doublons exacts (SHA-256)', 'Discard exact duplicates (SHA-256)'],
    ["Le disque analysé n'est jamais modifié. Enregistrez toujours la récupération sur un",
      'The scanned disk is never modified. Always save the recovery to'],
    ['autre', 'another'],
    ['disque : écrire sur le support en cours de récupération détruit les données restantes.',
      'disk: writing to the media being recovered destroys the remaining data.'],
    ["Lancer l'analyse", 'Start the scan'],
    ['Arrêter', 'Stop'],
    ['Prêt.', 'Ready.'],
    ['Erreur.', 'Error.'],
    ['Ouverture du support…', 'Opening the media…'],
    // Result bar and result area
    ['🔎 Nom ou dossier…', '🔎 Name or folder…'],
    ['Rechercher par nom de fichier ou de dossier', 'Search by file or folder name'],
    ['Filtrer par catégorie', 'Filter by category'],
    ['Filtrer par type', 'Filter by type'],
    ['Affichage', 'View'],
    ['Liste détaillée', 'Detailed list'],
    ['Vignettes', 'Thumbnails'],
    ['Arborescence des dossiers', 'Folder tree'],
    ['Masquer ou montrer les fichiers système (Windows, Program Files…)', 'Hide or show system files (Windows, Program Files…)'],
    ['Toutes catégories', 'All categories'],
    ['Tous les types', 'All types'],
    ["L'essentiel", 'Essentials'],
    ['Tout', 'All'],
    ['Tout afficher', 'Show all'],
    ['Tous les dossiers', 'All folders'],
    ['(sans ext.)', '(no ext.)'],
    ['(racine)', '(root)'],
    ["Choisissez un support, puis lancez l'analyse.", 'Choose the media, then start the scan.'],
    ['Choisissez un support, puis lancez la recherche.', 'Choose the media, then start the search.'],
    ["Choisissez un dossier, puis lancez l'identification.", 'Choose a folder, then start the identification.'],
    ['Choisissez une sauvegarde, puis lancez la lecture.', 'Choose a backup, then start reading it.'],
    ["Rien n'est écrit sur le disque pendant cette étape.", 'Nothing is written to the disk during this step.'],
    ['Aucun fichier détecté.', 'No file found.'],
    // Action buttons
    ["Lancer l'analyse profonde", 'Start the deep scan'],
    ['Identifier les fichiers', 'Identify the files'],
    ['Lire la sauvegarde', 'Read the backup'],
    ['Chercher les fichiers supprimés', 'Find deleted files'],
    ['Copier la sélection', 'Copy the selection'],
    ['Copier triés par type', 'Copy sorted by type'],
    ['Récupérer la sélection', 'Recover the selection'],
    ['Classer par type', 'Sort by type'],
    ["Un dossier par extension au lieu de l'arborescence d'origine", 'One folder per extension instead of the original folder tree'],
    ['Dossier de destination — sur un autre disque', 'Destination folder — on another disk'],
    // Log panel
    ["Journal d'activité", 'Activity log'],
    ['Vider', 'Clear'],
    ['Fermer', 'Close'],
    // The risk of writing where the disk cannot be told
    ['Écrire sur ce disque ?', 'Write to this disk?'],
    ['Écrire quand même', 'Write anyway'],
    ['Annuler', 'Cancel'],
    // Preview and row actions
    ['Aperçu', 'Preview'],
    ['Restaurer ce fichier', 'Recover this file'],
    ['Aperçu non disponible pour ce type de fichier.<br>La restauration reste possible.',
      'No preview available for this file type.<br>Recovery is still possible.'],
    ['Aperçu non disponible pour ce type de fichier.', 'No preview available for this file type.'],
    ['La restauration reste possible.', 'Recovery is still possible.'],
    ['aperçu', 'preview'],
    ["Impossible de lire l'aperçu.", 'Cannot read the preview.'],
    ['Voir', 'View'],
    ['Restaurer', 'Recover'],
    ['exacte', 'exact'],
    ['approchée', 'approximate'],
    // About box and system information
    ['Version', 'Version'],
    ['Confidentialité', 'Privacy'],
    ['Conditions', 'Terms'],
    ['Sécurité', 'Security'],
    ['Informations système', 'System information'],
    ['À joindre telles quelles dans un e-mail de support.', 'Paste as-is into a support e-mail.'],
    ['Copier', 'Copy'],
    ['Application', 'Application'],
    ['Système', 'System'],
    ['Processeur', 'Processor'],
    ['Processeur inconnu', 'Unknown processor'],
    ['Mémoire', 'Memory'],
    ['Dossier de config', 'Config folder'],
    ['Copié dans le presse-papiers.', 'Copied to the clipboard.'],
    ['Impossible de copier automatiquement — sélectionnez le texte.', 'Cannot copy automatically — select the text.'],
    // Table heads
    ['Fichier source', 'Source file'],
    ['Nouveau nom', 'New name'],
    ['Type détecté', 'Detected type'],
    ['Catégorie', 'Category'],
    ['Taille', 'Size'],
    ['Actions', 'Actions'],
    ['Nom', 'Name'],
    ["Dossier d'origine", 'Original folder'],
    ['Modifié / supprimé', 'Modified / deleted'],
    ['Source', 'Source'],
    ['État', 'Status'],
    ["Dossier d'origine (sur l'appareil)", 'Original folder (on the device)'],
    ['Type', 'Type'],
    ['Précision', 'Accuracy'],
    ['Position sur le disque', 'Position on disk'],
    // Origin and health labels from the native side
    ['supprimé', 'deleted'],
    ['corbeille', 'recycle bin'],
    ['corbeille vidée', 'emptied recycle bin'],
    ['bon', 'good'],
    ['écrasé en partie', 'partly overwritten'],
    ['incertain', 'uncertain'],
    // Categories and file-type labels
    ['Images', 'Images'],
    ['Vidéos', 'Videos'],
    ['Audio', 'Audio'],
    ['Documents', 'Documents'],
    ['Archives', 'Archives'],
    ['Bases de données', 'Databases'],
    ['Exécutables', 'Executables'],
    ['Autres', 'Other'],
    ['Dossier', 'Folder'],
    ['Fichier', 'File'],
    ['Image JPEG', 'JPEG image'],
    ['Image PNG', 'PNG image'],
    ['Image GIF', 'GIF image'],
    ['Image BMP', 'BMP image'],
    ['Image TIFF / RAW', 'TIFF / RAW image'],
    ['Photo RAW Canon', 'Canon RAW photo'],
    ['Icône Windows', 'Windows icon'],
    ['Document Photoshop', 'Photoshop document'],
    ['Vidéo MP4 / MOV', 'MP4 / MOV video'],
    ['Vidéo Matroska / WebM', 'Matroska / WebM video'],
    ['Vidéo Flash', 'Flash video'],
    ['Vidéo MPEG', 'MPEG video'],
    ['Fichier MIDI', 'MIDI file'],
    ['Conteneur RIFF', 'RIFF container'],
    ['Document PDF', 'PDF document'],
    ['Document Office 97-2003', 'Office 97-2003 document'],
    ['Document RTF', 'RTF document'],
    ['Liste de propriétés Apple', 'Apple property list'],
    ['Document XML', 'XML document'],
    ['Archive ZIP / Office', 'ZIP / Office archive'],
    ['Archive RAR', 'RAR archive'],
    ['Archive RAR 5', 'RAR 5 archive'],
    ['Archive 7-Zip', '7-Zip archive'],
    ['Archive GZIP', 'GZIP archive'],
    ['Archive BZIP2', 'BZIP2 archive'],
    ['Archive XZ', 'XZ archive'],
    ['Archive TAR', 'TAR archive'],
    ['Image ISO 9660', 'ISO 9660 image'],
    ['Base SQLite', 'SQLite database'],
    ['Archive Outlook', 'Outlook archive'],
    ['Exécutable Windows', 'Windows executable'],
    ['Exécutable ELF', 'ELF executable'],
    ['Classe Java', 'Java class'],
    ['Raccourci Windows', 'Windows shortcut'],
    ["Journal d'événements Windows", 'Windows event log'],
    ['Capture réseau', 'Network capture'],
    // Progress, states and choices
    ['analyse des secteurs…', 'scanning sectors…'],
    ['identification des fichiers…', 'identifying files…'],
    ['lecture de la sauvegarde…', 'reading the backup…'],
    ['lecture des tables de fichiers…', 'reading file tables…'],
    ['Choisissez un dossier à analyser.', 'Choose a folder to scan.'],
    ['Choisissez une sauvegarde.', 'Choose a backup.'],
    ['Choisissez un disque ou une image.', 'Choose a disk or an image.'],
    ["Choisissez d'abord un dossier de destination.", 'Choose a destination folder first.'],
    ['Choisissez un dossier de destination.', 'Choose a destination folder.'],
    ["Restauration d'un fichier…", 'Recovering one file…'],
    ['Restauration…', 'Recovering…'],
    ['Extraction…', 'Extracting…'],
    ['Aucune sauvegarde détectée — utilisez « Autre dossier… »', 'No backup found — use « Other folder… »'],
    ['Aucun disque trouvé — utilisez une image disque ou un dossier', 'No disk found — use a disk image or a folder'],
    ['Cette sauvegarde est chiffrée : la liste s\'affiche, mais le contenu ne peut pas encore être extrait.',
      'This backup is encrypted: the list is shown, but the content cannot be extracted yet.'],
    // Waiting-screen tips, with their markup
    ["N'écrivez <b>plus rien</b> sur le disque analysé : chaque écriture peut détruire un fichier encore récupérable.",
      'Write <b>nothing</b> to the scanned disk: every write can destroy a file that is still recoverable.'],
    ['Préparez un dossier de destination sur un <b>autre disque</b> ou une clé USB.',
      'Prepare a destination folder on <b>another disk</b> or a USB stick.'],
    ["Corbeille vidée ? Les fichiers gardent très souvent leur <b>nom et leur dossier d'origine</b>.",
      'Emptied the recycle bin? Files very often keep their <b>original name and folder</b>.'],
    ["L'analyse est en <b>lecture seule</b> : elle ne modifie jamais le support.",
      'The scan is <b>read-only</b>: it never modifies the media.'],
    ["Sur un SSD interne, le temps joue contre vous (TRIM) — laissez l'analyse aller au bout.",
      'On an internal SSD, time is against you (TRIM) — let the scan run to the end.'],
    // Fixed messages of the native side
    ['Une opération est déjà en cours.', 'An operation is already running.'],
    ['Lancez d\'abord une recherche de fichiers supprimés.', 'Run a deleted-file search first.'],
    ["Lancez d'abord une analyse.", 'Run a scan first.'],
    ["Lancez d'abord l'identification du dossier.", 'Run the folder identification first.'],
    ["Lancez d'abord la lecture de la sauvegarde.", 'Read the backup first.'],
    ['Sauvegarde chiffrée : la liste des fichiers est affichée, mais leur contenu ne peut pas encore être extrait par cette version.',
      'Encrypted backup: the file list is shown, but this version cannot extract their content yet.'],
    ['Cette sauvegarde est chiffrée : son contenu ne peut pas encore être extrait par cette version (voir la FAQ).',
      'This backup is encrypted: this version cannot extract its content yet (see the FAQ).'],
    ['démarrage de Marrowlight Recovery', 'Marrowlight Recovery starting'],
    ["construction de l'automate de signatures", 'building the signature automaton'],
    ["bitmap d'allocation introuvable : l'état (intact / écrasé) des fichiers ne peut pas être vérifié",
      'allocation bitmap not found: the state (intact / overwritten) of the files cannot be checked'],
    ['$Bitmap illisible : état des clusters non vérifié', '$Bitmap unreadable: cluster state not checked'],
    ['(dossier supprimé)', '(deleted folder)'],
    ['masqué', 'hidden']
  ];
  // Texts of this program that the rows above do not list: its own messages,
  // and the system's error texts, which the native side gives in French (by
  // key where it knows the error; as a bare reason from a few places).
  var MORE_ROWS = [
    ['Afficher ou masquer le panneau : support, méthode, réglages', 'Show or hide the panel: media, method, settings'],
    ['(interrompue)', '(interrupted)'],
    ['Appel de commande refusé.', 'Command call refused.'],
    ['Appel de commande mal formé.', 'Malformed command call.'],
    ['erreur inconnue', 'unknown error'],
    // A volume whose file system is not recognized, as its text names it
    ['inconnu', 'unknown'],
    // The health of a deleted file beyond the two of the table above
    ['écrasé', 'overwritten'],
    ['chiffré (EFS)', 'encrypted (EFS)'],
    ['incomplet', 'incomplete'],
    ['Cochez au moins un fichier à récupérer.', 'Tick at least one file to recover.'],
    ['Une opération est en cours : attendez sa fin, ou arrêtez-la.', 'An operation is running: wait for it to end, or stop it.'],
    // The system's error texts, as the native side words them
    ['Fichier ou dossier introuvable', 'No such file or directory'],
    ['Permission refusée', 'Permission denied'],
    ['Opération non permise', 'Operation not permitted'],
    ['Système de fichiers en lecture seule', 'Read-only file system'],
    ["Plus d'espace libre sur le périphérique", 'No space left on device'],
    ["Erreur d'entrée/sortie", 'Input/output error'],
    ['Le fichier existe déjà', 'File exists'],
    ["N'est pas un dossier", 'Not a directory'],
    ['Est un dossier', 'Is a directory'],
    ['Dossier non vide', 'Directory not empty'],
    ['Périphérique ou ressource occupé', 'Device or resource busy'],
    ['Périphérique ou adresse inexistant', 'No such device or address'],
    ['Périphérique inexistant', 'No such device'],
    ['Aucun support dans le lecteur', 'No medium found'],
    ['Argument invalide', 'Invalid argument'],
    ['Nom de fichier trop long', 'File name too long'],
    ['Trop de fichiers ouverts', 'Too many open files'],
    ['Mémoire insuffisante', 'Cannot allocate memory'],
    ['Quota de disque dépassé', 'Disk quota exceeded'],
    ['Fichier trop gros', 'File too large'],
    ['Trop de niveaux de liens symboliques', 'Too many levels of symbolic links'],
    ['Ressource temporairement indisponible', 'Resource temporarily unavailable'],
    ['Lien entre périphériques différents', 'Invalid cross-device link']
  ];
  var EXACT = new Map(EXACT_ROWS.concat(MORE_ROWS));
  var ARG_TYPES = {
    'un texte': 'a text', 'un booléen': 'a boolean', 'un entier positif ou nul': 'a non-negative integer',
    'une liste de textes': 'a list of texts', "une liste d'entiers positifs ou nuls": 'a list of non-negative integers'
  };

  // The native side's shown texts in English by key (protocol.js lists each
  // key with its French; the page's tests check that every key has its row
  // here). A parameter goes in as text: as it stands ({path}), translated on
  // its own ({reason|tr}), or as a count with its noun ({count#file#files}).
  var KEYED = {
    busy: 'An operation is already running.',
    arguments_unreadable: 'Command “{command}”: the arguments are not a valid JSON object.',
    argument_missing: 'Command “{command}”: argument “{key}” missing.',
    argument_mistyped: 'Command “{command}”: argument “{key}” must be {expected|tr}.',
    worker_not_started: 'Cannot start the operation: {reason|tr}',
    unknown_command: 'Unknown command: {command}',
    no_answer: 'The command {command} did not answer.',
    internal_error: 'Internal error in the command {command}: {reason}',
    internal_error_unknown: 'Internal error in the command {command}.',
    malformed_call: 'Malformed command call.',
    refused_call: 'Command call refused.',
    display_restarted: 'The display stopped unexpectedly and restarted; the results and the running operation are kept.',
    scan_first: 'Run a scan first.',
    undelete_first: 'Run a deleted-file search first.',
    sort_first: 'Run the folder identification first.',
    backup_first: 'Read the backup first.',
    scan_found_nothing: 'The deep scan of {source} detected no file: nothing to recover. Run it again with every category, or on the whole disk rather than a partition.',
    undelete_found_nothing: 'The deleted-file search on {source} found none: nothing to restore. Try the deep scan, which finds files by their content.',
    sort_found_nothing: 'The identification of {source} recognized no file: nothing to copy. Choose another folder.',
    backup_found_nothing: 'The backup {source} lists no entry: nothing to extract. Choose another backup.',
    backup_encrypted: 'This backup is encrypted: this version cannot extract its content yet (see the FAQ).',
    destination_blank: 'Choose a destination folder.',
    destination_on_source: 'The destination is on the scanned media ({source}). Choose another disk, otherwise you will overwrite the data to recover.',
    destination_risk: 'Cannot check that the destination ({destination}) is on another disk than the scanned media ({source}). If it is the same disk, the recovery will overwrite the files you want back. Write anyway?',
    destination_unusable: 'Unusable destination: {reason|tr}',
    destination_gone: 'The destination folder {path} no longer exists: it was deleted, moved or unmounted during the writing. Plug the disk back in or choose another folder, then run it again.',
    medium_changed: 'The media {source} has changed since the scan: {difference}. Run the scan again before recovering.',
    medium_other_device: 'another device is behind this path',
    medium_other_file: 'another file is behind this path',
    medium_other_size: 'its size is no longer the same: {analysed} bytes at the scan, {now} now',
    medium_other_sector_size: 'its sectors are no longer the same size: {analysed} bytes at the scan, {now} now',
    medium_other_table: 'another partition table: {analysed} at the scan, {now} now',
    medium_other_partitions: 'other partitions: {analysed} at the scan, {now} now',
    medium_other_volume: 'another volume: {analysed} at the scan, {now} now',
    medium_other_content: 'its data changed where the scan sampled it, and it carries no identifier that tells whether it is the same disk',
    medium_table: '{type} {id}',
    medium_table_no_id: '{type} without identifier',
    medium_no_table: 'none',
    medium_partition: 'partition of {size|tr} at {offset}',
    medium_no_partition: 'none',
    medium_volume: '{type} {serial} at {offset}',
    medium_volume_no_serial: '{type} without serial number at {offset}',
    medium_no_volume: 'none',
    open_not_found: 'Not found: {path}',
    open_denied: 'Access denied to {path}: this account may not read it.',
    open_device_no_prompt: 'No password prompt could be shown to read {path}: this session has no authentication agent (polkit) to present it. Start the program from an ordinary desktop session, whose agent shows the prompt, or as the administrator (root); disk images and folders are read without authorisation.',
    open_device_not_accepted: 'Reading {path} not allowed: the password given at the system\'s prompt was not accepted. Choose this disk again to bring the prompt back; disk images and folders are read without authorisation.',
    open_device_dismissed: 'Reading {path} cancelled: the system\'s password prompt was closed. Choose this disk again to bring it back; disk images and folders are read without authorisation.',
    open_device_refused: 'The system refused this account the reading of {path}: its disk access rules (polkit) do not allow it, even with a password. An administrator of the machine can allow it; disk images and folders are read without authorisation.',
    open_device_unavailable: 'Cannot ask the system to read {path}: its disk service (UDisks2) does not answer. Install or start udisks2; disk images and folders are read without authorisation.',
    open_device_unknown: 'The system\'s disk service (UDisks2) does not know {path}, so it cannot allow reading it. If the media was just plugged in or removed, refresh the list and choose it again; otherwise, start the program as the administrator (root).',
    open_failed: '{path}: {reason|tr}',
    folder_not_found: 'Folder not found: {path}',
    row_missing: 'entry {index} not found ({count} results in memory) — run the scan again',
    file_id_invalid: 'Invalid file identifier: {id}',
    scan_opening: 'Deep scan of {target} — opened read-only',
    scan_stopped_by: 'Scan stopped: {reason|tr}',
    scan_done: 'Deep scan complete: {count#file#files} detected',
    scan_done_stopped: 'Deep scan stopped: {count#file#files} detected before the stop',
    undelete_opening: 'Deleted-file search on {target} — reading file tables',
    undelete_done: 'Deleted-file search complete: {count#recoverable file#recoverable files} ({volumes#volume#volumes})',
    restore_start: 'Recovery: {count#file#files} to {dir} (sorted by type)',
    restore_start_tree: 'Recovery: {count#file#files} to {dir} (original folder tree)',
    restore_items_failed: '{count#file#files} not restored — {reason|tr}: {names}',
    restore_items_failed_more: '{count#file#files} not restored — {reason|tr}: {names} and {more} more',
    copy_items_failed: '{count#file#files} not copied — {reason|tr}: {names}',
    copy_items_failed_more: '{count#file#files} not copied — {reason|tr}: {names} and {more} more',
    sort_opening: 'Identifying folder {dir}',
    sort_done: 'Identification complete: {found} recognized, {unknown} unknown, {errors} unreadable',
    sort_done_stopped: 'Identification stopped: {found} recognized, {unknown} unknown, {errors} unreadable before the stop',
    backup_opening: 'Reading backup {dir}',
    backup_encrypted_listed: 'Encrypted backup: the file list is shown, but this version cannot extract their content yet.',
    backup_read: 'Backup read: {count#entry#entries}',
    backup_entries_failed: '{count#entry#entries} not extracted — {reason|tr}: {names}',
    backup_entries_failed_more: '{count#entry#entries} not extracted — {reason|tr}: {names} and {more} more',
    backup_blob_missing: 'content missing from the backup',
    backup_db_unreadable: '{path} unreadable ({reason|tr}). Choose the folder of a complete backup, the one that holds Manifest.db, or back up the phone again.',
    warning_no_allocation_bitmap: 'allocation bitmap not found: the state (intact / overwritten) of the files cannot be checked',
    warning_cluster_bitmap: '$Bitmap unreadable: cluster state not checked',
    warning_bitlocker: '{size|tr} partition encrypted with BitLocker: unreadable in raw access. Open it with cryptsetup (bitlk) or dislocker, then choose the decrypted device in the media list.',
    warning_unrecognised: '{size|tr} partition (offset {offset}): unrecognized file system, skipped.',
    warning_volume_unreadable: 'volume at {offset}: {reason|tr}',
    warning_mft_records_unreadable: 'Unreadable MFT records: {count}. Deleted files may be missing or filed under "(deleted folder)".',
    warning_mft_unmapped: 'The file table (MFT) could not be read in full: where its records lie could not be read. Deleted files may be missing.',
    warning_folders_unreadable: 'Unreadable folders: {count}. Deleted files they held may be missing.',
    error_stopped: 'stopped on request',
    error_not_image_nor_device: 'neither an image file nor a device',
    error_device_size: 'device size not found',
    error_device_denied: 'access to the device refused',
    error_not_regular_file: 'the content is not a regular file',
    error_file_too_large: 'file too large',
    error_fat_boot: 'invalid FAT boot sector',
    error_exfat_boot: 'invalid exFAT boot sector',
    error_not_ntfs: 'not an NTFS volume',
    error_ntfs_boot: 'inconsistent NTFS boot sector',
    error_mft_record_size: 'invalid MFT record size',
    error_mft_no_runs: '$MFT without data runs',
    error_mft: '$MFT: {reason|tr}',
    error_usa_bounds: 'USA out of bounds',
    error_fixup: 'inconsistent fixup (record partially rewritten)',
    error_efs_encrypted: 'file encrypted (EFS): its clusters hold only the ciphertext, it is not restored',
    error_compression_unit: 'invalid NTFS compression unit',
    error_no_manifest: 'Manifest.db not found — this folder is not an iPhone backup',
    error_folder_no_content: 'a folder has no content to extract',
    error_manifest_bad_id: 'invalid file identifier in Manifest.db',
    error_sqlite: 'SQLite: {reason|tr}',
    error_destination_moved: 'the destination {reason} was moved or replaced during the recovery: stopped',
    system_enoent: 'No such file or directory',
    system_eacces: 'Permission denied',
    system_eperm: 'Operation not permitted',
    system_erofs: 'Read-only file system',
    system_enospc: 'No space left on device',
    system_eio: 'Input/output error',
    system_eexist: 'File exists',
    system_enotdir: 'Not a directory',
    system_eisdir: 'Is a directory',
    system_enotempty: 'Directory not empty',
    system_ebusy: 'Device or resource busy',
    system_enxio: 'No such device or address',
    system_enodev: 'No such device',
    system_enomedium: 'No medium found',
    system_einval: 'Invalid argument',
    system_enametoolong: 'File name too long',
    system_emfile: 'Too many open files',
    system_enomem: 'Cannot allocate memory',
    system_edquot: 'Disk quota exceeded',
    system_efbig: 'File too large',
    system_eloop: 'Too many levels of symbolic links',
    system_eagain: 'Resource temporarily unavailable',
    system_exdev: 'Invalid cross-device link',
    volume: '{fs|tr} ({size|tr})',
    volume_labelled: '{fs|tr} ({size|tr}) — {label}',
    carve_summary: 'Recovery complete: {written} written{incomplete}, {skipped} skipped, {size|tr}{reasons}{report}',
    carve_summary_stopped: 'Recovery stopped: {written} written{incomplete}, {skipped} skipped, {size|tr}{reasons}{report}',
    carve_summary_failed: 'Recovery ended by an error: {written} written{incomplete}, {skipped} skipped, {size|tr}{reasons}{report}',
    restore_summary: 'Restore complete: {written} written{incomplete}, {skipped} skipped, {size|tr}{reasons}',
    restore_summary_stopped: 'Restore stopped: {written} written{incomplete}, {skipped} skipped, {size|tr}{reasons}',
    restore_summary_failed: 'Restore ended by an error: {written} written{incomplete}, {skipped} skipped, {size|tr}{reasons}',
    copy_summary: 'Sorted copy complete: {written} copied{incomplete}, {skipped} skipped, {size|tr}{reasons}',
    copy_summary_stopped: 'Sorted copy stopped: {written} copied{incomplete}, {skipped} skipped, {size|tr}{reasons}',
    copy_summary_failed: 'Sorted copy ended by an error: {written} copied{incomplete}, {skipped} skipped, {size|tr}{reasons}',
    extract_summary: 'Extraction complete: {written} extracted{incomplete}, {skipped} skipped, {size|tr}{reasons}',
    extract_summary_stopped: 'Extraction stopped: {written} extracted{incomplete}, {skipped} skipped, {size|tr}{reasons}',
    extract_summary_failed: 'Extraction ended by an error: {written} extracted{incomplete}, {skipped} skipped, {size|tr}{reasons}',
    summary_incomplete: ' and {count} incomplete ({size|tr} unreadable)',
    item_incomplete: 'incomplete {item}: {size|tr} could not be read',
    item_impossible_size: 'incomplete {item}: impossible recorded size, {size|tr} read from the medium',
    summary_overwritten: '{incomplete} and {count} overwritten since the scan',
    item_overwritten: 'overwritten since the scan {item}: the volume gave some of its clusters to other files since, its bytes are no longer all the scanned ones',
    summary_medium_written: '{reasons} — the media was written since the scan: files may differ',
    reasons_1: ' — {first}',
    reasons_2: ' — {first}, {second}',
    reasons_3: ' — {first}, {second}, {third}',
    reasons_4: ' — {first}, {second}, {third}, {fourth}',
    reason_duplicates: '{count#duplicate#duplicates} skipped',
    reason_unreadable: '{count} unreadable or missing from the source',
    reason_failed: '{count} failed',
    reason_not_attempted: '{count} not attempted after it stopped',
    reasons_5: ' — {first}, {second}, {third}, {fourth}, {fifth}',
    reason_encrypted: '{count} encrypted (EFS), not restorable',
    summary_report_missing: ' — rapport.json not written: {reason}',
    report_not_written: 'The report rapport.json could not be written: {reason}',
    failed_report_not_written: '{error} — rapport.json not written: {reason}',
    sync_failed: 'The files written to {dir} could not be saved to the disk: {reason}. Do not remove the disk, and check these files before relying on them.'
  };
  var PARAM = /\{(\w+)(\|tr)?(?:#([^#}]*)#([^}]*))?\}/g;

  // The English of a keyed text, or null when its key or a parameter is
  // unknown here (the French then stands). A value may itself be a keyed
  // text ({key, params}), rendered by its own key.
  function keyedEnglish(known) {
    var english = Object.prototype.hasOwnProperty.call(KEYED, known.key) ? KEYED[known.key] : null;
    var params = known.params || {};
    if (english === null) return null;
    var missing = false;
    var out = english.replace(PARAM, function (all, name, translate, one, many) {
      if (!Object.prototype.hasOwnProperty.call(params, name)) { missing = true; return all; }
      if (params[name] !== null && typeof params[name] === 'object') {
        var inner = keyedEnglish(params[name]);
        if (inner === null) missing = true;
        return inner;
      }
      var value = String(params[name]);
      if (translate) return ARG_TYPES[value] || tr(value);
      return one === undefined ? value : plural(value, one, many);
    });
    return missing ? null : out;
  }

  // A text that the native side showed with its key (window.__MLR__ keeps
  // them by their French): its English by key and parameters.
  function shownEnglish(s) {
    var mlr = window.__MLR__;
    if (!mlr || typeof mlr.textKey !== 'function') return null;
    var trimmed = s.trim();
    var known = mlr.textKey(trimmed);
    var out = known ? keyedEnglish(known) : null;
    if (out === null) return null;
    return /^\s*/.exec(s)[0] + out + /\s*$/.exec(s)[0];
  }

  // "1 file", "2 files", "1 234 files": only the digits of the number count.
  function plural(num, one, many) {
    return num + ' ' + (num.replace(/\D/g, '') === '1' ? one : many);
  }
  var files = function (n) { return plural(n, 'file', 'files'); };
  function opt(text, make) { return text === undefined ? '' : make(text); }
  // ", 3 doublons écartés, 1 en échec": each reason translated, each after ", ".
  function reasons(text) {
    return text.split(', ').slice(1).map(function (r) { return ', ' + tr(r); }).join('');
  }

  // A part of a sentence kept as it stands: a path, a name, a label, or a
  // text already translated. The substitutions of units and counts never
  // reach it.
  function K(text) { return { keep: String(text) }; }
  // A part translated on its own, then kept.
  function TK(text) { return K(tr(text)); }
  // An optional part: nothing when absent, else its lead and the part.
  function after(lead, text, part) { return text === undefined ? [] : [lead, part(text)]; }

  var LEVELS = { 'info': 'info', 'erreur': 'error', 'avert.': 'warn.' };
  var LOG_LINE = /^\[([^\]]*)\] \[(info|erreur|avert\.)\] ([^]*)$/;
  var CATEGORY_WORDS = 'Images|Vidéos|Audio|Documents|Archives|Bases de données|Exécutables|Système|Autres|Dossier';
  var SIZE = '\\d+(?:\\.\\d+)? (?:o|Kio|Mio|Gio|Tio|Pio)';

  // The lists of keyed texts that the page showed joined (keyedList), by
  // their French: "FAT32 (29.7 Gio) — CLEF, NTFS (1.0 Gio)" is cut nowhere,
  // since a label may hold ", " or " — ".
  var LISTS_MAX = 64;
  var lists = new Map();
  keyedList = function (texts) {
    var items = texts.map(function (t) {
      return t !== null && typeof t === 'object' ? t : { text: t };
    });
    var french = items.map(function (t) { return String(t.text); }).join(', ');
    var norm = normalise(french);
    lists.delete(norm);
    lists.set(norm, items);
    if (lists.size > LISTS_MAX) lists.delete(lists.keys().next().value);
    return french;
  };
  // A list the page showed: each text's English by its key (its French when
  // it has none), kept whole.
  function shownList(text) {
    var items = lists.get(text);
    if (!items) return K(text);
    return K(items.map(function (t) {
      var out = typeof t.key === 'string' ? keyedEnglish(t) : null;
      return out === null ? String(t.text) : out;
    }).join(', '));
  }

  // The models the native side gives a device the system did not name.
  var DEVICE_MODELS = { 'Disque': 'Disk', 'Partition': 'Partition' };
  // What a device in the list is, as the page words it.
  var DEVICE_KINDS = { 'disque': 'disk', 'partition': 'partition', 'disque sans partition': 'disk without partitions' };

  // Anchored over the whole normalised text; the first match wins. A rule
  // gives a text, or a list of texts and kept parts (K).
  var RULES = [
    [LOG_LINE, function (m) {
      return ['[' + normalise(m[1]) + '] [' + LEVELS[m[2]] + '] ', TK(m[3])];
    }],
    [/^\[avert\.\] (.*)$/, function (m) { return ['[warn.] ', TK(m[1])]; }],
    [/^\[erreur\] (.*)$/, function (m) { return ['[error] ', TK(m[1])]; }],
    [/^(Analyse|Extraction) : (.+?) \/ (.+?) \((.+?) ?%\) — (\d+) fichiers?$/, function (m) {
      return (m[1] === 'Analyse' ? 'Scanning' : 'Extracting') + ': ' + tr(m[2]) + ' / ' + tr(m[3]) +
        ' (' + m[4] + '%) — ' + files(m[5]);
    }],
    [/^fichiers retrouvés — (.+?) ?% du support parcouru$/, function (m) {
      return 'files found — ' + m[1] + '% of the media scanned';
    }],
    [/^Image chargée \((.+)\)\.$/, function (m) { return ['Image loaded (', TK(m[1]), ').']; }],
    [/^Dossier choisi : (.*)$/, function (m) { return ['Chosen folder: ', K(m[1])]; }],
    [/^Image : (.*)$/, function (m) { return ['Image: ', K(m[1])]; }],
    [/^Tous les types \((\d+)\)$/, function (m) { return 'All types (' + m[1] + ')'; }],
    [new RegExp('^(' + CATEGORY_WORDS + ') \\((\\d+)\\)$'), function (m) {
      return tr(m[1]) + ' (' + m[2] + ')';
    }],
    [/^([\d\s.,]+) fichiers? systèmes? masqués? \(Windows, Program Files, AppData…\)$/, function (m) {
      return plural(m[1], 'system file', 'system files') + ' hidden (Windows, Program Files, AppData…)';
    }],
    [/^([\d\s.,]+) fichiers? masqués? par les filtres ou la recherche\.$/, function (m) {
      return plural(m[1], 'file', 'files') + ' hidden by the filters or the search.';
    }],
    [/^(\d+) fichiers? supprimés? retrouvés?(?: — volumes : (.+))?$/, function (m) {
      return [plural(m[1], 'deleted file', 'deleted files') + ' found'].concat(after(' — volumes: ', m[2], shownList));
    }],
    [/^Aucun fichier supprimé dans les tables(?: — volumes : (.+?))? — essayez l'analyse profonde$/, function (m) {
      return ['No deleted file in the tables'].concat(after(' — volumes: ', m[1], shownList), [' — try the deep scan']);
    }],
    [/^(\d+) fichiers? identifiés?(?: — (.+))?$/, function (m) {
      return [files(m[1]) + ' identified'].concat(after(' — ', m[2], TK));
    }],
    [/^(\d+) de format inconnu(?:, (.+))?$/, function (m) {
      return [m[1] + ' of unknown format'].concat(after(', ', m[2], TK));
    }],
    [/^(\d+) illisibles?$/, function (m) { return m[1] + ' unreadable'; }],
    [/^(\d+) éléments? retrouvés?(?: — (.+))?$/, function (m) {
      return [plural(m[1], 'item', 'items') + ' found'].concat(after(' — ', m[2], K));
    }],
    [/^Analyse interrompue — (\d+) fichiers? trouvés? avant l'arrêt \((.+)\)$/, function (m) {
      return ['Scan interrupted — ' + files(m[1]) + ' found before stopping (', TK(m[2]), ')'];
    }],
    [/^Analyse terminée — (\d+) fichiers? récupérables? \((.+)\)$/, function (m) {
      return ['Scan complete — ' + plural(m[1], 'recoverable file', 'recoverable files') + ' (', TK(m[2]), ')'];
    }],
    [/^(\d+) fichiers? écrits? \((.+?)\)((?:, \d+ [^,]+)*)( — le support a été écrit depuis l'analyse : des fichiers peuvent différer)?$/, function (m) {
      return [files(m[1]) + ' written (', TK(m[2]), ')' + reasons(m[3]) + (m[4] ? ' — the media was written since the scan: files may differ' : '')];
    }],
    // Why chosen files were not written, each reason in its own words.
    [/^(\d+) doublons? écartés?$/, function (m) { return plural(m[1], 'duplicate', 'duplicates') + ' skipped'; }],
    [/^(\d+) illisibles? ou absents? de la source$/, function (m) { return m[1] + ' unreadable or missing from the source'; }],
    [/^(\d+) en échec$/, function (m) { return m[1] + ' failed'; }],
    [/^(\d+) chiffrés? \(EFS\) non restaurables?$/, function (m) { return m[1] + ' encrypted (EFS), not restorable'; }],
    [/^(\d+) écrasés? depuis l'analyse$/, function (m) { return m[1] + ' overwritten since the scan'; }],
    [new RegExp('^(\\d+) incomplets? \\((' + SIZE + ') illisibles\\)$'), function (m) {
      return [m[1] + ' incomplete (', TK(m[2]), ' unreadable)'];
    }],
    [/^Récupération arrêtée par une erreur — (.+)$/, function (m) { return ['Recovery ended by an error — ', TK(m[1])]; }],
    [/^(\d+) non traités? après l'arrêt$/, function (m) { return m[1] + ' not attempted after it stopped'; }],
    [/^Récupération interrompue — (.+)$/, function (m) { return ['Recovery stopped — ', TK(m[1])]; }],
    [/^Aucun fichier écrit dans (.*?)(?: — rapport : ([^/]*))?$/, function (m) {
      return ['No file written in ', K(m[1])].concat(after(' — report: ', m[2], K));
    }],
    [/^Récupération (terminée|interrompue) : (\d+) fichiers? dans (.*?)(?: — rapport : ([^/]*))?$/, function (m) {
      return ['Recovery ' + (m[1] === 'terminée' ? 'complete' : 'stopped') + ': ' + files(m[2]) + ' in ', K(m[3])]
        .concat(after(' — report: ', m[4], K));
    }],
    [/^Identification interrompue — (\d+) fichiers? identifiés? avant l'arrêt(?:, (.+))?$/, function (m) {
      return ['Identification stopped — ' + files(m[1]) + ' identified before the stop'].concat(after(', ', m[2], TK));
    }],
    [/^Copier (\d+) fichiers?$/, function (m) { return 'Copy ' + files(m[1]); }],
    [/^Récupérer (\d+) fichiers?$/, function (m) { return 'Recover ' + files(m[1]); }],
    [/^(.+?) — chargement de l'aperçu…$/, function (m) { return [TK(m[1]), ' — loading preview…']; }],
    [/^aperçu (.+?) : données illisibles \(image corrompue \?\)$/, function (m) {
      return ['preview ', K(m[1]), ': unreadable data (corrupted image?)'];
    }],
    [/^aperçu (.+?) : le moteur n'a pas renvoyé d'image \(type non pris en charge ou entrée introuvable\)$/, function (m) {
      return ['preview ', K(m[1]), ': the engine returned no image (unsupported type or entry not found)'];
    }],
    [/^aperçu (.+?) : (.*)$/, function (m) { return ['preview ', K(m[1]), ': ', TK(m[2])]; }],
    [/^vignette (\d+) : (.*)$/, function (m) { return ['thumbnail ' + m[1] + ': ', TK(m[2])]; }],
    [/^(.+) — (\d+) cœurs$/, function (m) { return [K(m[1]), ' — ' + m[2] + ' cores']; }],
    [/^(.+) utilisés \/ (.+)$/, function (m) { return m[1] + ' used / ' + m[2]; }],
    [/^(\d+) lignes?$/, function (m) { return plural(m[1], 'line', 'lines'); }],
    [/^(\d+) fichiers repérés$/, function (m) { return files(m[1]) + ' spotted'; }],
    // The page's own
    [/^(\(sans ext\.\)) \((\d+)\)$/, function (m) { return tr(m[1]) + ' (' + m[2] + ')'; }],
    // A device of the list: its path and model are the system's, its size ours;
    // where the system gave no model, the native side's own word stands.
    [new RegExp('^(/\\S*) — (' + SIZE + ') \\((' + Object.keys(DEVICE_KINDS).join('|') + ')\\) (.*?)' +
      '(?: — monté sur (/.*))?$'), function (m) {
      return [K(m[1]), ' — ' + m[2] + ' (' + DEVICE_KINDS[m[3]] + ') ',
        Object.prototype.hasOwnProperty.call(DEVICE_MODELS, m[4]) ? DEVICE_MODELS[m[4]] : K(m[4])]
        .concat(after(' — mounted on ', m[5], K));
    }]
  ];

  // Units, percentages and file counts, wherever they stand in the
  // program's own words (never in a kept part).
  var NOT_WORD = '(?![\\p{L}\\p{N}_])';
  var UNITS = { Kio: 'KB', Mio: 'MB', Gio: 'GB', Tio: 'TB', Pio: 'PB' };
  var GSUB = [
    [/\(disque\)/g, '(disk)'],
    [/\(classés par type\)/g, '(sorted by type)'],
    [/\(arborescence d'origine\)/g, '(original folder tree)'],
    [/(\d) ?%/g, '$1%'],
    [new RegExp('(\\d) (Kio|Mio|Gio|Tio|Pio)' + NOT_WORD, 'gu'), function (all, d, u) { return d + ' ' + UNITS[u]; }],
    [new RegExp('(\\d) Go' + NOT_WORD, 'gu'), '$1 GB'],
    [new RegExp('(\\d) o' + NOT_WORD, 'gu'), '$1 B'],
    [new RegExp('(?<![\\d.,])(\\d{1,3}(?:[ ,]\\d{3})+|\\d+) fichiers?' + NOT_WORD, 'gu'), function (all, n) { return files(n); }]
  ];

  function normalise(s) {
    return s.replace(/’/g, "'").replace(/\s+/g, ' ').trim();
  }

  function gsub(text) {
    for (var i = 0; i < GSUB.length; i++) text = text.replace(GSUB[i][0], GSUB[i][1]);
    return text;
  }

  function translate(norm) {
    if (EXACT.has(norm)) return gsub(EXACT.get(norm));
    for (var i = 0; i < RULES.length; i++) {
      var m = RULES[i][0].exec(norm);
      if (!m) continue;
      var out = RULES[i][1](m);
      if (typeof out === 'string') return gsub(out);
      return out.map(function (part) { return typeof part === 'string' ? gsub(part) : part.keep; }).join('');
    }
    // A text no row and no rule knows stays as it is, but for a bare value
    // (a size, a percentage, a count of files): it may hold a path or a name.
    return VALUE.test(norm) ? gsub(norm) : norm;
  }
  var VALUE = /^\d[\d\s.,]*(?: ?%| (?:o|Kio|Mio|Gio|Tio|Pio|Go|fichiers?))?$/;

  function english(s) {
    if (typeof s !== 'string' || s === '') return s;
    var shown = shownEnglish(s);
    if (shown !== null) return shown;
    // A log line whose message has a key: the message is looked up as the
    // native side sent it, runs of spaces in a name included.
    var line = LOG_LINE.exec(s);
    var message = line ? shownEnglish(line[3]) : null;
    if (message !== null) return '[' + normalise(line[1]) + '] [' + LEVELS[line[2]] + '] ' + message;
    var norm = normalise(s);
    if (norm === '') return s;
    // A sentence the page or the native side wrote holds names and paths with
    // their own spacing ("a  b.jpg"): it is read with its runs of spaces
    // first, so that they keep every one (a no-break space reads as a space,
    // as it looks); markup wrapped over lines is read folded.
    var asCame = s.replace(/’/g, "'").replace(/[\u00a0\u202f]/g, ' ').trim();
    var out = asCame === norm ? norm : translate(asCame);
    if (out === asCame) out = translate(norm);
    // Nothing translated: the text stands as it came, its spacing included.
    if (out === norm) return s;
    var lead = /^\s*/.exec(s)[0];
    var trail = /\s*$/.exec(s)[0];
    return lead + out + trail;
  }

  // Users' file and folder names live in these areas and are never
  // translated, nor is anything the page marks translate="no" (a device
  // name, a folder path).
  var SKIP = '.tnode .tn, td.trunc, .cname, #preview-title, [translate="no"], script, style, textarea, input';
  // Name areas also keep their attributes (a name cell's title is the name);
  // input fields do get their placeholders and titles translated.
  var NAME_AREAS = '.tnode .tn, td.trunc, .cname, #preview-title, [translate="no"]';
  var CODE = 'script, style';
  var ATTRS = ['title', 'placeholder', 'aria-label', 'alt'];
  var HAS_LETTER = /[A-Za-zÀ-ÿ%]/;

  // What the English rendering wrote, with the French it replaced, so that
  // going back to French restores the French the page wrote.
  var texts = new WeakMap();  // text node -> [french, english]
  var attrs = new WeakMap();  // element -> {attribute: [french, english]}

  function translateText(node) {
    var parent = node.parentElement;
    if (!parent || parent.closest(SKIP)) return;
    var v = node.nodeValue;
    var done = texts.get(node);
    if (done && done[1] === v) return; // our own English
    if (!HAS_LETTER.test(v)) return;
    var t = tr(v);
    if (t === v) return;
    if (parent.tagName === 'OPTION') t = optionText(t);
    texts.set(node, [v, t]);
    node.nodeValue = t;
  }

  function translateAttrs(el) {
    if (el.closest(CODE) || el.closest(NAME_AREAS)) return;
    var done = attrs.get(el);
    for (var i = 0; i < ATTRS.length; i++) {
      var v = el.getAttribute(ATTRS[i]);
      if (!v) continue;
      if (done && done[ATTRS[i]] && done[ATTRS[i]][1] === v) continue;
      var t = tr(v);
      if (t === v) continue;
      if (!done) { done = {}; attrs.set(el, done); }
      done[ATTRS[i]] = [v, t];
      el.setAttribute(ATTRS[i], t);
    }
  }

  function restoreText(node) {
    var done = texts.get(node);
    if (!done) return;
    texts.delete(node);
    if (node.nodeValue === done[1]) node.nodeValue = done[0];
  }

  function restoreAttrs(el) {
    var done = attrs.get(el);
    if (!done) return;
    attrs.delete(el);
    for (var a in done) if (el.getAttribute(a) === done[a][1]) el.setAttribute(a, done[a][0]);
  }

  function walk(root, onText, onElement) {
    if (root.nodeType === Node.TEXT_NODE) { onText(root); return; }
    if (root.nodeType !== Node.ELEMENT_NODE) return;
    onElement(root);
    var it = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (var n = it.nextNode(); n; n = it.nextNode()) {
      if (n.nodeType === Node.TEXT_NODE) onText(n);
      else onElement(n);
    }
  }

  function onChanges(records) {
    for (var i = 0; i < records.length; i++) {
      var r = records[i];
      if (r.type === 'characterData') translateText(r.target);
      else if (r.type === 'attributes') translateAttrs(r.target);
      else for (var j = 0; j < r.addedNodes.length; j++) walk(r.addedNodes[j], translateText, translateAttrs);
    }
  }
  var observer = new MutationObserver(onChanges);
  var frenchTitle = null;

  function renderEnglish() {
    if (frenchTitle === null) frenchTitle = document.title;
    document.title = tr(frenchTitle);
    walk(document.body, translateText, translateAttrs);
    observer.observe(document.body, {
      subtree: true, childList: true, characterData: true,
      attributes: true, attributeFilter: ATTRS
    });
  }

  function renderFrench() {
    onChanges(observer.takeRecords()); // what changed since the last look is English too
    observer.disconnect();
    walk(document.body, restoreText, restoreAttrs);
    if (frenchTitle !== null) document.title = frenchTitle;
  }

  function switchTo(lang) {
    if ((lang !== 'fr' && lang !== 'en') || lang === LANG) return;
    try { window.localStorage.setItem(STORE_KEY, lang); } catch (e) { /* this page load only */ }
    if (lang === 'fr') { renderFrench(); setLang('fr'); }
    else { setLang('en'); renderEnglish(); }
    markButtons();
    // The page writes again what it translated itself (names' areas, tips).
    document.dispatchEvent(new CustomEvent('mlr-language', { detail: lang }));
  }

  setLang(chooseLang());
  whenLoaded(function () {
    wireLangButtons();
    if (LANG === 'en') renderEnglish();
  });

  // Kept for the page's tests: the tables as they stand.
  window.__I18N__ = { EXACT_ROWS: EXACT_ROWS, MORE_ROWS: MORE_ROWS, KEYED: KEYED };
})();
