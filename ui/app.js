// The page's behaviour: sources, methods, operations and their events, the
// recovery, the log, the About and system-information boxes, the waiting
// screen and the toasts. The result view (list, grid, filters, tree,
// thumbnails, preview) is the last section of this file.
//
// Every text that comes from the native side or from a medium (file and
// folder names, device models, log lines, error texts) goes into the page as
// text (textContent, option text, attribute values), never as markup.
'use strict';

const $ = (id) => document.getElementById(id);
// The translation layer may be absent; French is then shown as it stands.
const T = (s) => (typeof tr === 'function' ? tr(s) : s);
const locale = () => (typeof LOCALE === 'string' && LOCALE ? LOCALE : 'fr-FR');
const fmtCount = (n) => Number(n).toLocaleString(locale());
// A rejected call gives the French error text as a plain string.
const errText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));

function mlr() {
  return window.__MLR__;
}
function call(command, args) {
  try {
    return Promise.resolve(mlr().invoke(command, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

function readEssential() {
  try {
    return localStorage.getItem('qorv-ess') !== '0';
  } catch (e) {
    return true;
  }
}

const state = {
  mode: 'undelete',
  files: [],
  selected: new Set(),
  essential: readEssential(),
  busy: false,
};
const logState = { lines: [], open: false, loaded: false };
const LOG_MAX = 4000;
const LOG_DROP = 1000;

const TIPS = [
  "N'écrivez <b>plus rien</b> sur le disque analysé : chaque écriture peut détruire un fichier encore récupérable.",
  'Préparez un dossier de destination sur un <b>autre disque</b> ou une clé USB.',
  "Corbeille vidée ? Les fichiers gardent très souvent leur <b>nom et leur dossier d'origine</b>.",
  "L'analyse est en <b>lecture seule</b> : elle ne modifie jamais le support.",
  "Sur un SSD interne, le temps joue contre vous (TRIM) — laissez l'analyse aller au bout.",
].map(T);

// Per method: what the page says and which commands it calls.
const MODES = {
  undelete: {
    scanLabel: 'Chercher les fichiers supprimés',
    hint: 'Lit les tables FAT / NTFS : quelques secondes, et les fichiers reviennent avec leur nom, leur dossier et leur date. À essayer en premier.',
    empty: 'Choisissez un support, puis lancez la recherche.',
    waiting: 'lecture des tables de fichiers…',
    noTarget: 'Choisissez un disque ou une image.',
  },
  carve: {
    scanLabel: "Lancer l'analyse profonde",
    hint: "Balaye tous les secteurs à la recherche de signatures : long mais fonctionne même après formatage. Les noms d'origine sont perdus.",
    empty: 'Choisissez un support, puis lancez la recherche.',
    waiting: 'analyse des secteurs…',
    noTarget: 'Choisissez un disque ou une image.',
  },
  sort: {
    scanLabel: 'Identifier les fichiers',
    hint: 'Pour un dossier visible dont les fichiers n\'ont plus d\'extension : chaque fichier est identifié par sa structure interne puis copié trié par type.',
    empty: "Choisissez un dossier, puis lancez l'identification.",
    waiting: 'identification des fichiers…',
    noTarget: 'Choisissez un dossier à analyser.',
  },
  backup: {
    scanLabel: 'Lire la sauvegarde',
    hint: "Lit l'index d'une sauvegarde iTunes/Finder déjà présente sur ce PC — pas besoin du téléphone. Retrouve chaque fichier avec son dossier d'origine sur l'appareil.",
    empty: 'Choisissez une sauvegarde, puis lancez la lecture.',
    waiting: 'lecture de la sauvegarde…',
    noTarget: 'Choisissez une sauvegarde.',
  },
};

// ---- Toast ----

let toastTimer = 0;
function toast(message, kind) {
  const box = $('toast');
  box.textContent = message;
  box.className = 'toast show' + (kind ? ' ' + kind : '');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => box.classList.remove('show'), 6000);
}

// ---- Busy state and the recover button ----

function setBusy(on) {
  state.busy = on;
  $('scan').disabled = on;
  $('stop').disabled = !on;
  // A method switch while an operation runs would let its completion land
  // under another method's columns and row indices.
  for (const chip of document.querySelectorAll('.mode-chip')) chip.disabled = on;
  updateRecoverButton();
}

function updateRecoverButton() {
  const n = state.selected.size;
  const s = n > 1 ? 's' : '';
  let text;
  if (state.mode === 'sort') text = n ? `Copier ${n} fichier${s}` : 'Copier triés par type';
  else if (state.mode === 'backup') text = n ? `Copier ${n} fichier${s}` : 'Copier la sélection';
  else text = n ? `Récupérer ${n} fichier${s}` : 'Récupérer la sélection';
  const btn = $('recover');
  btn.textContent = text;
  btn.disabled = n === 0 || state.busy || state.files.length === 0;
}

function setStatus(text) {
  $('status').textContent = text;
}
function setBar(percent) {
  $('bar').style.width = Number(percent).toFixed(1) + '%';
}

// ---- Empty state and waiting screen ----

let tipTimer = 0;
let tipFade = 0;
function stopTips() {
  clearInterval(tipTimer);
  clearTimeout(tipFade);
  tipTimer = 0;
  tipFade = 0;
}

function leaveResultView() {
  if (typeof detachView === 'function') detachView();
  $('essbar').hidden = true;
}

// A new element with its class and, written as text, its content.
function make(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text != null) e.textContent = text;
  return e;
}

// The result area's glyph over a message, or over the waiting screen's parts.
function showGlyphBox(boxClass, glyphClass, ...parts) {
  stopTips();
  leaveResultView();
  const box = make('div', boxClass);
  box.append(make('div', glyphClass, '🜂'), ...parts);
  $('results').replaceChildren(box);
}

function renderEmpty(message) {
  showGlyphBox('empty', 'big', make('div', '', message));
}

function renderSplash(label) {
  const count = make('div', 'count', '0');
  count.id = 'sp-count';
  const clabel = make('div', 'clabel', label);
  clabel.id = 'sp-label';
  const tip = make('div', 'tip');
  tip.id = 'sp-tip';
  tip.innerHTML = TIPS[0]; // our own constant markup, never native text
  showGlyphBox('splash', 'glyph', count, clabel, tip);
  let next = 1;
  tipTimer = setInterval(() => {
    const el = $('sp-tip');
    if (!el) {
      stopTips();
      return;
    }
    el.style.opacity = '0';
    tipFade = setTimeout(() => {
      const still = $('sp-tip');
      if (!still) return;
      still.innerHTML = TIPS[next];
      next = (next + 1) % TIPS.length;
      still.style.opacity = '1';
    }, 400);
  }, 5000);
}

// ---- Source lists ----

function deviceSize(bytes) {
  const units = ['o', 'Kio', 'Mio', 'Gio', 'Tio'];
  let n = Number(bytes) || 0;
  let u = 0;
  while (n >= 1024 && u < units.length - 1) {
    n /= 1024;
    u++;
  }
  return (u ? n.toFixed(1) : String(n)) + ' ' + units[u];
}

function option(value, text) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = text;
  return o;
}

function fillSelect(select, items, emptyText, toOption) {
  const keep = select.value;
  select.textContent = '';
  if (!items.length) select.append(option('', emptyText));
  for (const item of items) select.append(toOption(item));
  if ([...select.options].some((o) => o.value === keep)) select.value = keep;
}

function loadDevices() {
  return call('devices')
    .then((list) => (Array.isArray(list) ? list : []), () => [])
    .then((list) =>
      fillSelect($('device'), list, 'Aucun disque visible — droits admin requis, ou utilisez une image', (d) =>
        option(
          String(d.path),
          `${d.path} — ${deviceSize(d.size)} (${d.is_whole_disk ? 'disque' : 'partition'}) ${d.model}`
        )
      )
    );
}

function loadBackups() {
  return call('list_backups')
    .then((list) => (Array.isArray(list) ? list : []), () => [])
    .then((list) =>
      fillSelect($('backup-list'), list, 'Aucune sauvegarde détectée — utilisez « Autre dossier… »', (b) =>
        option(String(b.path), String(b.device_name))
      )
    );
}

function loadCategories() {
  return call('categories').then(
    (pairs) => {
      const box = $('cats');
      box.textContent = '';
      for (const [id, label] of Array.isArray(pairs) ? pairs : []) {
        const chip = document.createElement('button');
        chip.type = 'button';
        chip.className = 'chip';
        chip.dataset.id = id;
        chip.textContent = label;
        box.append(chip);
      }
    },
    () => {} // no chip: a deep scan then covers every format
  );
}

function addAndSelect(select, value, text) {
  // Drop the "nothing found" placeholder before adding a real choice.
  for (const o of [...select.options]) if (o.value === '') o.remove();
  const o = option(value, text);
  select.append(o);
  select.value = value;
}

function pickImage() {
  call('pick_image_file').then((path) => {
    if (path == null) return;
    call('probe_target', { target: path }).then(
      (size) => {
        addAndSelect($('device'), path, `Image : ${path}`);
        toast(`Image chargée (${size}).`, 'ok');
      },
      (e) => toast(errText(e), 'err')
    );
  }, () => {});
}

function pickBackup() {
  call('pick_backup_dir').then((path) => {
    if (path == null) return;
    addAndSelect($('backup-list'), path, `Dossier choisi : ${path}`);
  }, () => {});
}

function pickInto(command, field) {
  return call(command).then(
    (path) => {
      if (path == null) return null;
      $(field).value = path;
      return path;
    },
    () => null
  );
}

// ---- Method switch ----

function applyMode(mode) {
  const m = MODES[mode];
  state.mode = mode;
  for (const chip of document.querySelectorAll('.mode-chip')) chip.classList.toggle('on', chip.dataset.mode === mode);
  $('sec-cats').hidden = mode !== 'carve';
  $('sec-settings').hidden = mode !== 'carve';
  $('sec-device').hidden = !(mode === 'undelete' || mode === 'carve');
  $('sec-folder').hidden = mode !== 'sort';
  $('sec-backup').hidden = mode !== 'backup';
  $('scan').textContent = m.scanLabel;
  $('mode-hint').textContent = m.hint;
  $('bytype-wrap').hidden = mode !== 'undelete';
  $('esswrap').hidden = mode !== 'undelete';
  $('ess-on').classList.toggle('on', state.essential);
  $('ess-off').classList.toggle('on', !state.essential);
  state.files = [];
  state.selected = new Set();
  $('search').value = '';
  if (typeof clearSearch === 'function') clearSearch();
  if (typeof buildFilter === 'function') buildFilter();
  renderEmpty(m.empty);
  updateRecoverButton();
}

function onModeChip(chip) {
  if (state.busy || chip.classList.contains('on')) return;
  applyMode(chip.dataset.mode);
}

// ---- Start ----

function startArgs(mode, target) {
  if (mode === 'carve') {
    const categories = [...$('cats').querySelectorAll('.chip.on')].map((c) => c.dataset.id);
    return ['start_scan', { target, categories, alignment: parseInt($('align').value, 10), nested: $('nested').checked }];
  }
  if (mode === 'sort') return ['start_sort', { dir: target }];
  if (mode === 'backup') return ['start_backup_scan', { dir: target }];
  return ['start_undelete', { target }];
}

function start() {
  const mode = state.mode;
  const target = mode === 'sort' ? $('src-dir').value : mode === 'backup' ? $('backup-list').value : $('device').value;
  if (!target) {
    toast(MODES[mode].noTarget, 'err');
    return;
  }
  setBusy(true);
  state.files = [];
  state.selected = new Set();
  renderSplash(MODES[mode].waiting);
  setStatus('Ouverture du support…');
  const [command, args] = startArgs(mode, target);
  call(command, args).catch((e) => {
    setBusy(false);
    toast(errText(e), 'err');
    renderEmpty('Choisissez un support, puis lancez la recherche.');
  });
}

// ---- Events ----

// Which method each completion belongs to. After a page reload the page may
// sit on another method than the one that ran; the rows are then shown under
// their own method, never under another one's columns.
const DONE_MODE = { 'undelete-done': 'undelete', 'sort-done': 'sort', 'backup-done': 'backup', 'scan-done': 'carve' };

function showResult(event, files, selectable) {
  setBusy(false);
  if (state.mode !== DONE_MODE[event]) applyMode(DONE_MODE[event]);
  state.files = Array.isArray(files) ? files : [];
  state.selected = new Set(state.files.filter(selectable).map((r) => r.index));
  setBar(100);
}

function afterResult() {
  if (typeof buildFilter === 'function') buildFilter();
  if (typeof renderTable === 'function') renderTable();
  updateRecoverButton();
}

const every = () => true;

const handlers = {
  progress(p) {
    setBar(p.percent);
    const verb = p.phase === 'scanning' ? 'Analyse' : 'Extraction';
    const pct = Number(p.percent).toFixed(1);
    setStatus(`${verb} : ${p.done_human} / ${p.total_human} (${pct} %) — ${p.files} fichiers`);
    const count = $('sp-count');
    if (count) {
      count.textContent = fmtCount(p.files);
      $('sp-label').textContent = `fichiers retrouvés — ${Number(p.percent).toFixed(0)} % du support parcouru`;
    }
  },
  'undelete-done'(p) {
    showResult('undelete-done', p.files, every);
    const vols = Array.isArray(p.volumes) && p.volumes.length ? ' — volumes : ' + p.volumes.join(', ') : '';
    const n = state.files.length;
    setStatus(n ? `${n} fichiers supprimés retrouvés${vols}` : `Aucun fichier supprimé dans les tables${vols} — essayez l'analyse profonde`);
    for (const w of Array.isArray(p.warnings) ? p.warnings : []) toast(String(w));
    afterResult();
  },
  'sort-done'(p) {
    showResult('sort-done', p.files, every);
    const extras = [];
    if (p.unknown) extras.push(`${p.unknown} de format inconnu`);
    if (p.errors) extras.push(`${p.errors} illisibles`);
    setStatus(`${state.files.length} fichiers identifiés` + (extras.length ? ' — ' + extras.join(', ') : ''));
    afterResult();
  },
  'backup-done'(p) {
    showResult('backup-done', p.files, (r) => !r.is_dir);
    setStatus(`${state.files.length} éléments retrouvés` + (p.device_name ? ` — ${p.device_name}` : ''));
    if (p.encrypted) toast("Cette sauvegarde est chiffrée : la liste s'affiche, mais le contenu ne peut pas encore être extrait.", 'err');
    afterResult();
  },
  'scan-done'(p) {
    showResult('scan-done', p.files, every);
    const n = state.files.length;
    setStatus(
      p.cancelled
        ? `Analyse interrompue — ${n} fichiers trouvés avant l'arrêt (${p.total_human})`
        : `Analyse terminée — ${n} fichiers récupérables (${p.total_human})`
    );
    afterResult();
  },
  'recover-done'(p) {
    setBusy(false);
    setBar(100);
    setStatus(`${p.written} fichiers écrits (${p.bytes_human})` + (p.skipped ? `, ${p.skipped} doublons écartés` : ''));
    toast(`Récupération terminée : ${p.written} fichiers dans ${p.out_dir}`, 'ok');
    call('reveal', { path: p.out_dir }).catch(() => {});
  },
  'operation-error'(message) {
    setBusy(false);
    setStatus('Erreur.');
    toast(String(message), 'err');
  },
  log(line) {
    appendLogLine(String(line));
  },
};

// ---- Recovery ----

function recoverCall(outDir, selection) {
  switch (state.mode) {
    case 'carve':
      return call('recover', { outDir, selection, dedupe: $('dedupe').checked });
    case 'sort':
      return call('recover_sorted', { outDir, selection });
    case 'backup':
      return call('recover_backup', { outDir, selection });
    default:
      return call('recover_deleted', { outDir, selection, byType: $('bytype').checked });
  }
}

function recover() {
  const outDir = $('out').value;
  if (!outDir) {
    toast("Choisissez d'abord un dossier de destination.", 'err');
    return;
  }
  setBusy(true);
  setStatus(state.mode === 'carve' ? 'Extraction…' : 'Restauration…');
  const selection = state.selected.size === state.files.length ? [] : [...state.selected];
  recoverCall(outDir, selection).catch((e) => {
    setBusy(false);
    toast(errText(e), 'err');
  });
}

async function restoreOne(index) {
  if (state.busy) return;
  let outDir = $('out').value;
  if (!outDir) {
    outDir = await pickInto('pick_output_dir', 'out');
    if (outDir == null) return;
  }
  setBusy(true);
  setStatus("Restauration d'un fichier…");
  recoverCall(outDir, [index]).catch((e) => {
    setBusy(false);
    toast(errText(e), 'err');
  });
}

// ---- Activity log ----

function logClass(line) {
  if (line.includes('[erreur]')) return 'log-err';
  if (line.includes('[avert.]')) return 'log-warn';
  return 'log-info';
}

function logRow(line) {
  return make('div', logClass(line), line);
}

function appendLogLine(line) {
  logState.lines.push(line);
  if (logState.lines.length > LOG_MAX) {
    logState.lines.splice(0, LOG_DROP);
    if (logState.open) drawLog();
    return;
  }
  if (logState.open) {
    const box = $('log-lines');
    box.append(logRow(line));
    box.scrollTop = box.scrollHeight;
  }
}

function drawLog() {
  const box = $('log-lines');
  box.replaceChildren(...logState.lines.map(logRow));
  box.scrollTop = box.scrollHeight;
}

function setLogOpen(open) {
  logState.open = open;
  $('log-panel').classList.toggle('open', open);
  $('toggle-log').textContent = open ? 'Journal ✓' : 'Journal';
  if (!open) return;
  drawLog();
  if (!logState.loaded) {
    logState.loaded = true;
    call('get_logs').then(
      (lines) => {
        if (!Array.isArray(lines)) return;
        logState.lines = lines.map(String).slice(-LOG_MAX);
        if (logState.open) drawLog();
      },
      () => {}
    );
  }
}

function clearLog() {
  logState.lines = [];
  drawLog();
  call('clear_logs').catch(() => {});
}

// ---- Dialogs: About and system information ----

function openModal(id) {
  $(id).classList.add('open');
}
function closeModal(id) {
  $(id).classList.remove('open');
}

function openAbout() {
  $('about-version').textContent = '…';
  openModal('about-modal');
  call('system_info').then(
    (info) => {
      if (info && info.app_version != null) $('about-version').textContent = String(info.app_version);
    },
    () => {}
  );
}

const SVG_NS = 'http://www.w3.org/2000/svg';
// Small line drawings (stroke 2, round ends) for the system-information rows.
const SI_ICONS = {
  app: ['M4 4h16v16H4z', 'M4 9h16'],
  os: ['M3 5h18v11H3z', 'M8 20h8', 'M12 16v4'],
  cpu: ['M7 7h10v10H7z', 'M10 3v4', 'M14 3v4', 'M10 17v4', 'M14 17v4', 'M3 10h4', 'M3 14h4', 'M17 10h4', 'M17 14h4'],
  ram: ['M3 8h18v8H3z', 'M7 16v3', 'M12 16v3', 'M17 16v3', 'M7 11v2', 'M12 11v2', 'M17 11v2'],
  folder: ['M3 6h6l2 2h10v11H3z'],
  log: ['M6 3h12v18H6z', 'M9 8h6', 'M9 12h6', 'M9 16h4'],
};

function siIcon(name) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '2');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  for (const d of SI_ICONS[name]) {
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

let sysinfoCopy = '';
function sysinfoRows(info) {
  const one = (n) => Number(n).toFixed(1);
  return [
    ['app', 'Application', `Marrowlight Recovery ${info.app_version}`],
    ['os', 'Système', `${info.os} · ${info.arch}`],
    ['cpu', 'Processeur', `${info.cpu} — ${info.cpu_cores} cœurs`],
    ['ram', 'Mémoire', `${one(info.ram_used_gb)} Go utilisés / ${one(info.ram_total_gb)} Go`],
    ['folder', 'Dossier de config', String(info.config_dir)],
    ['log', 'Journal', `${info.log_lines} lignes`],
  ];
}

function openSysinfo() {
  closeModal('about-modal');
  const table = $('sysinfo-table');
  table.textContent = '';
  openModal('sysinfo-modal');
  call('system_info').then(
    (info) => {
      const rows = sysinfoRows(info || {});
      for (const [icon, label, value] of rows) {
        const row = make('div', 'sysinfo-row');
        const i = make('span', 'si-icon');
        i.append(siIcon(icon));
        row.append(i, make('span', 'si-label', label), make('span', 'si-value', value));
        table.append(row);
      }
      sysinfoCopy = rows.map(([, label, value]) => `${T(label)}: ${T(value)}`).join('\n');
    },
    (e) => {
      table.textContent = errText(e);
    }
  );
}

function copyText(text) {
  if (navigator.clipboard && navigator.clipboard.writeText) return navigator.clipboard.writeText(text);
  // Pages served from the program's own scheme may have no asynchronous
  // clipboard; the editing command still reaches the system clipboard.
  const area = document.createElement('textarea');
  area.value = text;
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.append(area);
  area.select();
  const done = document.execCommand('copy');
  area.remove();
  return done ? Promise.resolve() : Promise.reject(new Error('copy'));
}

function copySysinfo() {
  copyText(sysinfoCopy).then(
    () => toast('Copié dans le presse-papiers.', 'ok'),
    () => toast('Impossible de copier automatiquement — sélectionnez le texte.', 'err')
  );
}

// ---- Page load ----

function on(id, event, fn) {
  $(id).addEventListener(event, fn);
}

function attachHandlers() {
  on('refresh', 'click', loadDevices);
  on('backup-refresh', 'click', loadBackups);
  on('pick-image', 'click', pickImage);
  on('pick-backup', 'click', pickBackup);
  on('pick-src', 'click', () => pickInto('pick_source_dir', 'src-dir'));
  on('pick-out', 'click', () => pickInto('pick_output_dir', 'out'));
  on('cats', 'click', (e) => {
    const chip = e.target.closest('.chip');
    if (chip) chip.classList.toggle('on');
  });
  for (const chip of document.querySelectorAll('.mode-chip')) chip.addEventListener('click', () => onModeChip(chip));
  on('scan', 'click', start);
  on('stop', 'click', () => call('cancel').catch(() => {}));
  on('recover', 'click', recover);
  on('toggle-log', 'click', () => setLogOpen(!logState.open));
  on('log-close', 'click', () => setLogOpen(false));
  on('log-clear', 'click', clearLog);
  on('about-btn', 'click', openAbout);
  on('about-close', 'click', () => closeModal('about-modal'));
  on('about-sysinfo', 'click', openSysinfo);
  on('sysinfo-close', 'click', () => closeModal('sysinfo-modal'));
  on('sysinfo-copy', 'click', copySysinfo);
  for (const id of ['about-modal', 'sysinfo-modal']) {
    on(id, 'click', (e) => {
      if (e.target === e.currentTarget) closeModal(id);
    });
  }
}

function listenAll() {
  for (const [event, handle] of Object.entries(handlers)) {
    mlr().listen(event, (e) => handle(e && 'payload' in e ? e.payload : e));
  }
}

function boot() {
  attachHandlers();
  listenAll();
  loadDevices();
  loadCategories();
  loadBackups();
  applyMode('undelete');
}

// Runs once the whole script (the result view below included) is evaluated.
document.addEventListener('DOMContentLoaded', boot);

// ---- Result view ----
// Simple first version: a plain table of the rows. Replaced by the full
// result view (virtual list, grid, filters, tree, thumbnails, preview).

const COLUMNS = {
  undelete: [
    ['Nom', (r) => r.name],
    ["Dossier d'origine", (r) => r.dir || T('(racine)')],
    ['Taille', (r) => r.size_human],
    ['Modifié / supprimé', (r) => r.modified || '-'],
    ['État', (r) => r.health_label],
  ],
  carve: [
    ['Type', (r) => '.' + r.ext + ' ' + r.label],
    ['Catégorie', (r) => r.category_label],
    ['Taille', (r) => r.size_human],
    ['Précision', (r) => (r.exact ? 'exacte' : 'approchée')],
    ['Position sur le disque', (r) => r.offset_hex],
  ],
  sort: [
    ['Fichier source', (r) => r.rel],
    ['Nouveau nom', (r) => r.new_name],
    ['Type détecté', (r) => '.' + r.ext + ' ' + r.label],
    ['Catégorie', (r) => r.category_label],
    ['Taille', (r) => r.size_human],
  ],
  backup: [
    ['Nom', (r) => r.name],
    ["Dossier d'origine (sur l'appareil)", (r) => r.dir || T('(racine)')],
    ['Type', (r) => '.' + r.ext + ' ' + r.label],
    ['Catégorie', (r) => r.category_label],
    ['Taille', (r) => (r.is_dir ? '-' : r.size_human)],
  ],
};

function clearSearch() {}
function detachView() {}

function buildFilter() {
  for (const [id, text] of [
    ['filter', `Tous les types (${state.files.length})`],
    ['catfilter', 'Toutes catégories'],
  ]) {
    const select = $(id);
    select.textContent = '';
    select.append(option('', text));
  }
}

function cell(tag, text) {
  const c = document.createElement(tag);
  c.textContent = text == null ? '' : String(text);
  return c;
}

function renderTable() {
  stopTips();
  if (!state.files.length) {
    renderEmpty('Aucun fichier détecté.');
    return;
  }
  const cols = COLUMNS[state.mode];
  const table = document.createElement('table');
  const head = document.createElement('tr');
  head.append(cell('th', ''), ...cols.map(([title]) => cell('th', title)), cell('th', 'Actions'));
  head.firstChild.style.width = '34px';
  table.createTHead().append(head);
  const body = table.createTBody();
  for (const row of state.files) {
    const line = document.createElement('tr');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.dataset.i = row.index;
    box.checked = state.selected.has(row.index);
    const first = document.createElement('td');
    first.append(box);
    const actions = document.createElement('td');
    if (row.is_dir) actions.textContent = '—';
    else {
      const go = cell('button', 'Restaurer');
      go.className = 'rowbtn go';
      go.dataset.act = 'restore';
      go.dataset.i = row.index;
      actions.append(go);
    }
    line.append(first, ...cols.map(([, get]) => cell('td', get(row))), actions);
    body.append(line);
  }
  table.addEventListener('change', (e) => {
    const i = Number(e.target.dataset.i);
    if (e.target.checked) state.selected.add(i);
    else state.selected.delete(i);
    updateRecoverButton();
  });
  table.addEventListener('click', (e) => {
    const btn = e.target.closest('button[data-act]');
    if (btn) restoreOne(Number(btn.dataset.i));
  });
  const results = $('results');
  results.textContent = '';
  results.append(table);
  updateRecoverButton();
}

function openPreview(index) {
  const row = state.files.find((r) => r.index === index);
  if (!row) return;
  $('preview-title').textContent = row.name || row.new_name || row.label || '';
  $('preview-meta').textContent = row.size_human || '';
  $('preview-holder').textContent = '';
  openModal('preview-modal');
}

document.addEventListener('DOMContentLoaded', () => {
  $('preview-close').addEventListener('click', () => closeModal('preview-modal'));
});
