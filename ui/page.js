// The page itself: its shared helpers and state, the sources, the methods,
// starting an operation and its events, the recovery, the activity log, the
// waiting screen, the toasts and the page's start. The dialogs are in
// dialogs.js and the result view in results.js, both loaded after this file.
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
// French agrees its noun with the count: one for 0 and 1, many above.
const agree = (n, one, many, shown = n) => `${shown} ${Number(n) > 1 ? many : one}`;

function readEssential() {
  try {
    return localStorage.getItem('qorv-ess') !== '0';
  } catch (e) {
    return true;
  }
}

// The selected row indices, read whole in the order they were selected: a
// set of small numbers kept in typed arrays, so that a result selects its
// hundred thousand rows in a few milliseconds where a Set takes a tenth of a
// second. `rank[i]` is where index i was last added in `order`.
class RowSelection {
  constructor(capacity = 0) {
    this.on = new Uint8Array(capacity);
    this.rank = new Int32Array(capacity);
    this.order = new Int32Array(capacity);
    this.added = 0; // entries used in `order`
    this.size = 0;
  }
  has(i) {
    return i < this.on.length && this.on[i] === 1;
  }
  add(i) {
    if (i >= this.on.length) this.on = grown(this.on, i + 1);
    if (this.on[i] === 1) return this;
    if (this.added === this.order.length) this.order = grown(this.order, this.added + 1);
    if (i >= this.rank.length) this.rank = grown(this.rank, i + 1);
    this.on[i] = 1;
    this.rank[i] = this.added;
    this.order[this.added++] = i;
    this.size++;
    return this;
  }
  // Each of `indices` in their order, as add() would; a result's hundred
  // thousand rows in one tight pass.
  addAll(indices) {
    let most = this.on.length - 1;
    for (let k = 0; k < indices.length; k++) if (indices[k] > most) most = indices[k];
    if (most >= this.on.length) this.on = grown(this.on, most + 1);
    if (most >= this.rank.length) this.rank = grown(this.rank, most + 1);
    if (this.added + indices.length > this.order.length) this.order = grown(this.order, this.added + indices.length);
    const { on, rank, order } = this;
    let added = this.added;
    for (let k = 0; k < indices.length; k++) {
      const i = indices[k];
      if (!Number.isInteger(i) || i < 0 || on[i] === 1) continue;
      on[i] = 1;
      rank[i] = added;
      order[added++] = i;
    }
    this.size += added - this.added;
    this.added = added;
    return this;
  }
  delete(i) {
    if (!this.has(i)) return false;
    this.on[i] = 0;
    this.size--;
    return true;
  }
  *[Symbol.iterator]() {
    for (let k = 0; k < this.added; k++) {
      const i = this.order[k];
      if (this.on[i] === 1 && this.rank[i] === k) yield i;
    }
  }
}

// A typed array with room for at least n entries, its content kept.
function grown(array, n) {
  const more = new array.constructor(Math.max(n, array.length * 2, 16));
  more.set(array);
  return more;
}

const state = {
  mode: 'undelete',
  // The rows of the last result (rows.js); a list of row objects given here
  // is held as a store too.
  rows: new RowStore(),
  get files() {
    return this.rows;
  },
  set files(rows) {
    this.rows = RowStore.of(rows);
  },
  selected: new RowSelection(),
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
];

// Per method (the native side's methods, protocol.js): what the page says,
// and the options its start and recover commands take from the page's
// controls beside the source, the destination and the selection.
const MODES = {
  undelete: {
    scanLabel: 'Chercher les fichiers supprimés',
    hint: 'Lit les tables FAT / NTFS : quelques secondes, et les fichiers reviennent avec leur nom, leur dossier et leur date. À essayer en premier.',
    empty: 'Choisissez un support, puis lancez la recherche.',
    waiting: 'lecture des tables de fichiers…',
    noTarget: 'Choisissez un disque ou une image.',
    recoverOptions: () => ({ byType: $('bytype').checked }),
  },
  scan: {
    scanLabel: "Lancer l'analyse profonde",
    hint: "Balaye tous les secteurs à la recherche de signatures : long mais fonctionne même après formatage. Les noms d'origine sont perdus.",
    empty: 'Choisissez un support, puis lancez la recherche.',
    waiting: 'analyse des secteurs…',
    noTarget: 'Choisissez un disque ou une image.',
    startOptions: () => ({
      categories: [...$('cats').querySelectorAll('.chip.on')].map((c) => c.dataset.id),
      alignment: parseInt($('align').value, 10),
      nested: $('nested').checked,
    }),
    recoverOptions: () => ({ dedupe: $('dedupe').checked }),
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

// ---- Side panel ----

// The side panel gives its room to a result whose table would not fit beside
// it, or to a waiting screen too tall for a short window (its choices wait
// for the run's end anyway), and comes back once the room is there again
// (another result, the tree closed, a larger window). The side button opens
// or closes it at any time: a panel the user opened stays until the next
// result, one the user closed stays closed.
const side = { closedBy: '', userOpened: false };

function setSideOpen(open, by) {
  side.closedBy = open ? '' : by;
  document.body.classList.toggle('side-closed', !open);
  $('side-btn').setAttribute('aria-expanded', String(open));
  if (typeof repaint === 'function') repaint(); // the grid's cards per row follow the width
}

function resultCut() {
  const area = $('results');
  if (area.scrollWidth > area.clientWidth + 1) return true;
  const splash = area.firstElementChild;
  return !!splash && splash.classList.contains('splash') && area.scrollHeight > area.clientHeight + 1;
}

// Measured at once, before the page is painted: the panel never flickers.
function fitSide() {
  if (side.userOpened || side.closedBy === 'user') return;
  if (side.closedBy === 'page') {
    setSideOpen(true);
    if (resultCut()) setSideOpen(false, 'page');
  } else if (resultCut()) {
    setSideOpen(false, 'page');
  }
}

function onSideButton() {
  const open = document.body.classList.contains('side-closed');
  side.userOpened = open;
  setSideOpen(open, 'user');
}

// The folder tree opens by itself only beside the result, where the table
// keeps every column with the side panel there: elsewhere it waits for its
// button (and then covers the names or takes the panel's room).
function treeFits() {
  const t = $('tree');
  if (t.classList.contains('open')) return true;
  t.classList.add('open');
  const fits = getComputedStyle(t).position !== 'absolute' && !resultCut();
  t.classList.remove('open');
  return fits;
}

function watchLayout() {
  const fit = new MutationObserver(fitSide);
  fit.observe($('results'), { childList: true });
  fit.observe($('tree'), { attributes: true, attributeFilter: ['class'] });
  window.addEventListener('resize', fitSide);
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
  const copies = state.mode === 'sort' || state.mode === 'backup';
  const verb = copies ? 'Copier' : 'Récupérer';
  const btn = $('recover');
  btn.textContent = n ? `${verb} ${agree(n, 'fichier', 'fichiers')}` : `${verb} la sélection`;
  btn.disabled = n === 0 || state.busy || state.files.length === 0;
  // A greyed button says why.
  btn.title = state.busy ? BUSY_WHY : btn.disabled ? 'Cochez au moins un fichier à récupérer.' : '';
}
const BUSY_WHY = 'Une opération est en cours : attendez sa fin, ou arrêtez-la.';

let statusText = 'Prêt.';
function setStatus(text) {
  statusText = text;
  const status = $('status');
  status.textContent = text;
  status.title = text; // the line is cut short in a narrow window
}
let barPercent = 0;
function setBar(percent) {
  barPercent = Number(percent);
  $('bar').style.width = barPercent.toFixed(1) + '%';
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
  detachView();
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

let tipShown = 0;
function showTip(el, k) {
  tipShown = k;
  el.innerHTML = T(TIPS[k]); // our own constant markup, never native text
}

function renderSplash(label) {
  const count = make('div', 'count', '0');
  count.id = 'sp-count';
  const clabel = make('div', 'clabel', label);
  clabel.id = 'sp-label';
  const tip = make('div', 'tip');
  tip.id = 'sp-tip';
  showTip(tip, 0);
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
      showTip(still, next);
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
  o.textContent = optionText(text);
  return o;
}

// `keepPicked`: options the user added through a picker while the list was
// being fetched stay (the first list can answer after the user chose an
// image); the refresh buttons drop them.
function fillSelect(select, items, emptyText, toOption, keepPicked) {
  const keep = select.value;
  const listed = items.map(toOption);
  // A choice that the list now names itself is shown as the list names it.
  const picked = keepPicked
    ? [...select.options].filter((o) => o.dataset.picked && !listed.some((l) => l.value === o.value))
    : [];
  select.textContent = '';
  if (!listed.length && !picked.length) select.append(option('', emptyText));
  select.append(...listed, ...picked);
  if ([...select.options].some((o) => o.value === keep)) select.value = keep;
  showChoice(select);
}

// A choice longer than its list shows whole in the list's tooltip.
function showChoice(select) {
  const o = select.selectedOptions[0];
  // A name from the system alone (a phone's name) stays out of the
  // translated tooltip.
  select.title = o && o.getAttribute('translate') !== 'no' ? o.textContent : '';
}

// What each kind of device is called in the list; a disk that holds its file
// system directly has no partition to choose instead.
const DEVICE_KINDS = { disk: 'disque', partition: 'partition', unpartitioned_disk: 'disque sans partition' };

function deviceText(d) {
  const kind = Object.prototype.hasOwnProperty.call(DEVICE_KINDS, d.kind)
    ? DEVICE_KINDS[d.kind]
    : d.is_whole_disk ? 'disque' : 'partition';
  const mount = typeof d.mount_point === 'string' && d.mount_point ? ` — monté sur ${d.mount_point}` : '';
  return `${d.path} — ${deviceSize(d.size)} (${kind}) ${d.model}${mount}`;
}

function loadDevices(keepPicked) {
  return call('devices')
    .then((list) => (Array.isArray(list) ? list : []), () => [])
    .then((list) =>
      fillSelect($('device'), list, 'Aucun disque trouvé — utilisez une image disque ou un dossier', (d) =>
        option(String(d.path), deviceText(d)),
        keepPicked
      )
    );
}

function loadBackups(keepPicked) {
  return call('list_backups')
    .then((list) => (Array.isArray(list) ? list : []), () => [])
    .then((list) =>
      fillSelect($('backup-list'), list, 'Aucune sauvegarde détectée — utilisez « Autre dossier… »', (b) =>
        nameOption(String(b.path), String(b.device_name)),
        keepPicked
      )
    );
}

// The folder the program reads backups from, named as it resolves it.
function loadBackupsFolder() {
  return call('backups_folder').then(
    (path) => {
      if (typeof path === 'string' && path) $('backup-root').textContent = path;
    },
    () => {}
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

// An option whose text is a name from the system, never translated.
function nameOption(value, text) {
  const o = option(value, text);
  o.setAttribute('translate', 'no');
  return o;
}

function addAndSelect(select, value, text) {
  // Drop the "nothing found" placeholder before adding a real choice.
  // The same path chosen twice stays one option.
  for (const o of [...select.options]) if (o.value === '' || o.value === value) o.remove();
  const o = option(value, text);
  o.dataset.picked = '1';
  select.append(o);
  select.value = value;
  showChoice(select);
}

// The source of an analysis the page did not start, where its method reads it.
function showSource(mode, path) {
  if (mode === 'sort') {
    $('src-dir').value = path;
    return;
  }
  const [select, text] = mode === 'backup' ? [$('backup-list'), `Dossier choisi : ${path}`] : [$('device'), `Image : ${path}`];
  if ([...select.options].some((o) => o.value === path)) {
    select.value = path;
    showChoice(select);
  } else {
    addAndSelect(select, path, text);
  }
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
  $('sec-cats').hidden = mode !== 'scan';
  $('sec-settings').hidden = mode !== 'scan';
  $('sec-device').hidden = !(mode === 'undelete' || mode === 'scan');
  $('sec-folder').hidden = mode !== 'sort';
  $('sec-backup').hidden = mode !== 'backup';
  $('scan').textContent = m.scanLabel;
  $('mode-hint').textContent = m.hint;
  $('bytype-wrap').hidden = mode !== 'undelete';
  $('esswrap').hidden = mode !== 'undelete';
  $('ess-on').classList.toggle('on', state.essential);
  $('ess-off').classList.toggle('on', !state.essential);
  $('search').value = '';
  clearSearch();
  clearResult();
  // The last run's status and bar belonged to the method left.
  setStatus('Prêt.');
  setBar(0);
  renderEmpty(m.empty);
}

function onModeChip(chip) {
  if (state.busy || chip.classList.contains('on')) return;
  applyMode(chip.dataset.mode);
}

// ---- Start ----

// The method's start command takes the source as its first argument.
function startArgs(mode, target) {
  const command = PROTOCOL.methods[mode].start;
  const options = MODES[mode].startOptions;
  return [command, { [PROTOCOL.commands[command].args[0].key]: target, ...(options ? options() : {}) }];
}

// The second click of a double click is the same intent as the first: a
// short operation can end between the two and would then run again.
const repeatedClick = (e) => !!e && e.detail > 1;

function start(e) {
  if (repeatedClick(e)) return;
  const mode = state.mode;
  const target = mode === 'sort' ? $('src-dir').value : mode === 'backup' ? $('backup-list').value : $('device').value;
  if (!target) {
    toast(MODES[mode].noTarget, 'err');
    return;
  }
  setBusy(true);
  clearResult(); // the last result goes whole: rows, filters, counts and tree
  setBar(0);
  renderSplash(MODES[mode].waiting);
  setStatus('Ouverture du support…');
  const [command, args] = startArgs(mode, target);
  call(command, args).catch((e) => {
    setBusy(false);
    setStatus('Prêt.'); // the last result is gone: nothing is open any more
    toast(errText(e), 'err');
    renderEmpty(MODES[mode].empty);
  });
}

// ---- Events ----

// Which method each completion belongs to. After a page reload the page may
// sit on another method than the one that ran; the rows are then shown under
// their own method, never under another one's columns.
const DONE_MODE = Object.fromEntries(Object.entries(PROTOCOL.methods).map(([mode, m]) => [m.done, mode]));

// Which rows each completion selects.
const every = () => true;
const DONE_SELECTS = { 'backup-done': (files, pos) => !files.get(pos, 'is_dir') };

// The first rows of a large result, shown while the rest is read: drawn
// selected as the whole result will be, while the selection and its count
// wait for the result itself. A result for another method waits for itself.
function showFirstOf(event, files) {
  if (!state.busy || state.mode !== DONE_MODE[event] || !(files instanceof RowStore) || files.length === 0) return;
  const selectable = DONE_SELECTS[event] || every;
  const selected = state.selected;
  state.selected = new RowSelection();
  for (let pos = 0; pos < files.length && pos < 1000; pos++) {
    if (selectable(files, pos)) state.selected.add(files.get(pos, 'index'));
  }
  state.files = files;
  showFirstRows();
  state.selected = selected;
  updateRecoverButton();
}

function showResult(event, p, selectable) {
  setBusy(false);
  if (state.mode !== DONE_MODE[event]) {
    // The run that ends was of that method: its bar stays.
    const bar = barPercent;
    applyMode(DONE_MODE[event]);
    setBar(bar);
  }
  state.files = p.files;
  const files = state.files, index = files.numbers('index');
  const selected = new RowSelection(files.length);
  if (selectable === every) selected.addAll(index);
  else for (let pos = 0; pos < files.length; pos++) if (selectable(files, pos)) selected.add(index[pos]);
  state.selected = selected;
  if (!p.cancelled) setBar(100); // a stopped run shows where it stopped
}

// The first rows show at once; the filters, the tree and the whole list
// follow in turns (the result view).
function afterResult() {
  side.userOpened = false; // a new result may take the panel's room again
  showResultView();
  fitSide(); // the table of its first rows may stay for the whole list
  updateRecoverButton();
}

const handlers = {
  progress(p) {
    // An operation runs that this page did not start (the page was loaded
    // again meanwhile): it can still be stopped, and nothing else started.
    if (!state.busy) setBusy(true);
    setBar(p.percent);
    const verb = p.phase === 'scanning' ? 'Analyse' : 'Extraction';
    const pct = Number(p.percent).toFixed(1);
    setStatus(`${verb} : ${p.done_human} / ${p.total_human} (${pct} %) — ${agree(p.files, 'fichier', 'fichiers')}`);
    const count = $('sp-count');
    if (count) {
      // Written only when it changes: each write repaints the waiting screen.
      const label = $('sp-label');
      const files = fmtCount(p.files);
      const seen = `fichiers retrouvés — ${Number(p.percent).toFixed(0)} % du support parcouru`;
      if (count.textContent !== files) count.textContent = files;
      if (label.textContent !== seen) label.textContent = seen;
    }
  },
  'undelete-done'(p) {
    showResult('undelete-done', p, every);
    // Each volume as a keyed text: the English names it by its key, its label as the owner wrote it.
    const shown = Array.isArray(p.volume_texts) ? p.volume_texts : [];
    const vols = shown.length ? ' — volumes : ' + keyedList(shown) : '';
    const n = state.files.length;
    setStatus(n ? agree(n, 'fichier supprimé retrouvé', 'fichiers supprimés retrouvés') + vols
      : `Aucun fichier supprimé dans les tables${vols} — essayez l'analyse profonde`);
    for (const w of Array.isArray(p.warnings) ? p.warnings : []) toast(String(w));
    afterResult();
  },
  'sort-done'(p) {
    showResult('sort-done', p, every);
    const extras = [];
    if (p.unknown) extras.push(`${p.unknown} de format inconnu`);
    if (p.errors) extras.push(agree(p.errors, 'illisible', 'illisibles'));
    const identified = agree(state.files.length, 'fichier identifié', 'fichiers identifiés');
    setStatus(
      p.cancelled
        ? `Identification interrompue — ${identified} avant l'arrêt` + extras.map((x) => ', ' + x).join('')
        : identified + (extras.length ? ' — ' + extras.join(', ') : '')
    );
    afterResult();
  },
  'backup-done'(p) {
    showResult('backup-done', p, DONE_SELECTS['backup-done']);
    setStatus(agree(state.files.length, 'élément retrouvé', 'éléments retrouvés') + (p.device_name ? ` — ${p.device_name}` : ''));
    if (p.encrypted) toast("Cette sauvegarde est chiffrée : la liste s'affiche, mais le contenu ne peut pas encore être extrait.", 'err');
    afterResult();
  },
  'scan-done'(p) {
    showResult('scan-done', p, every);
    const n = state.files.length;
    setStatus(
      p.cancelled
        ? `Analyse interrompue — ${agree(n, 'fichier trouvé', 'fichiers trouvés')} avant l'arrêt (${p.total_human})`
        : `Analyse terminée — ${agree(n, 'fichier récupérable', 'fichiers récupérables')} (${p.total_human})`
    );
    afterResult();
  },
  'recover-done'(p) {
    setBusy(false);
    // Files with unreadable bytes, or written over since the analysis, lie in
    // the folder too.
    const wrote = p.written + (Number(p.incomplete) || 0) + (Number(p.overwritten) || 0);
    // A stopped run shows where it stopped; one that wrote nothing is no success.
    if (!p.cancelled && !p.error && wrote > 0) setBar(100);
    // What was not written, each reason in its own words; first the files
    // written with bytes that could not be read, never told as whole.
    const reasons = [];
    if (p.incomplete) reasons.push(`${agree(p.incomplete, 'incomplet', 'incomplets')} (${p.unread_human} illisibles)`);
    if (p.duplicates) reasons.push(agree(p.duplicates, 'doublon écarté', 'doublons écartés'));
    if (p.unreadable) reasons.push(agree(p.unreadable, 'illisible ou absent de la source', 'illisibles ou absents de la source'));
    if (p.encrypted) reasons.push(agree(p.encrypted, 'chiffré (EFS) non restaurable', 'chiffrés (EFS) non restaurables'));
    if (p.failed) reasons.push(`${p.failed} en échec`);
    if (p.not_attempted) reasons.push(agree(p.not_attempted, "non traité après l'arrêt", "non traités après l'arrêt"));
    // Written, but over what the analysis saw: never told as whole.
    if (p.overwritten) reasons.push(agree(p.overwritten, "écrasé depuis l'analyse", "écrasés depuis l'analyse"));
    const changed = p.medium_written ? " — le support a été écrit depuis l'analyse : des fichiers peuvent différer" : '';
    const written = `${agree(p.written, 'fichier écrit', 'fichiers écrits')} (${p.bytes_human})` + reasons.map((r) => ', ' + r).join('') + changed;
    const files = agree(wrote, 'fichier', 'fichiers');
    // The report's own name: "rapport (1).json" when the folder held one already.
    const report = p.report ? ` — rapport : ${String(p.report).split('/').pop()}` : '';
    if (p.error) {
      // Ended part-way: what was done stays in the status line, the folder
      // opens below, and the error is the last word.
      setStatus(`Récupération arrêtée par une erreur — ${written}`);
      toast(String(p.error), 'err');
    } else if (p.cancelled) {
      setStatus(`Récupération interrompue — ${written}`);
      toast(`Récupération interrompue : ${files} dans ${p.out_dir}${report}`);
    } else if (wrote === 0) {
      // Nothing written: the reasons stay in the status line, and the folder
      // is not opened on nothing.
      setStatus(written);
      toast(`Aucun fichier écrit dans ${p.out_dir}${report}`, 'err');
      return;
    } else {
      setStatus(written);
      // Not a plain success when the medium changed under the analysis.
      const doubt = p.overwritten || p.medium_written;
      toast(`Récupération terminée : ${files} dans ${p.out_dir}${report}`, doubt ? undefined : 'ok');
    }
    call('reveal', { path: p.out_dir }).catch(() => {});
  },
  'operation-error'(message) {
    setBusy(false);
    setStatus('Erreur.');
    toast(String(message), 'err');
    // The run that failed left no result: its waiting screen goes too.
    if (state.files.length === 0) renderEmpty(MODES[state.mode].empty);
  },
  log(line) {
    appendLogLine(String(line));
  },
  // The display process ended and this page was loaded in its place: the
  // latest result came again just before; an operation that still runs
  // keeps the page busy until its own end.
  'display-restarted'(p) {
    // An analysis that still runs is shown under its own method, on its
    // waiting screen, with the progress this page already heard; a result
    // shown again came just before, with its method.
    if (p.busy && Object.hasOwn(MODES, p.method)) {
      const [status, bar] = [statusText, barPercent];
      applyMode(p.method);
      renderSplash(MODES[p.method].waiting);
      setStatus(status);
      setBar(bar);
    }
    // The source analysed, as it was chosen, for the next run.
    if (typeof p.source === 'string' && p.source) showSource(state.mode, p.source);
    if (p.busy) setBusy(true);
    toast(String(p.text));
  },
};

// ---- Recovery ----

function recoverCall(outDir, selection, acceptRisk) {
  const options = MODES[state.mode].recoverOptions;
  const risk = acceptRisk ? { acceptRisk: true } : {};
  return call(PROTOCOL.methods[state.mode].recover, { outDir, selection, ...(options ? options() : {}), ...risk });
}

// Where the program cannot tell which disk holds the destination, it answers
// the risk instead of starting: the user reads it and chooses.
function startRecovery(outDir, selection, before) {
  recoverCall(outDir, selection).then((answer) => {
    if (!answer || typeof answer.confirm !== 'string') return;
    askRisk(answer.confirm).then((go) => {
      if (!go) {
        setBusy(false);
        showAgain(before);
        return;
      }
      recoverCall(outDir, selection, true).catch((e) => refused(before, e));
    });
  }, (e) => refused(before, e));
}

// What the status line and the bar showed before a recovery started: a
// recovery that never ran gives them back.
function shownBefore() {
  return { status: statusText, bar: barPercent };
}
function showAgain(before) {
  setStatus(before.status);
  setBar(before.bar);
}

function recover(e) {
  if (repeatedClick(e)) return;
  const outDir = $('out').value;
  if (!outDir) {
    toast("Choisissez d'abord un dossier de destination.", 'err');
    return;
  }
  const before = shownBefore();
  setBusy(true);
  setBar(0); // the bar follows this run, not the analysis before it
  setStatus(state.mode === 'scan' ? 'Extraction…' : 'Restauration…');
  const selection = state.selected.size === state.files.length ? [] : [...state.selected];
  startRecovery(outDir, selection, before);
}

// A refused recovery wrote nothing: the status line and the bar show again
// what they showed before, and the reason comes as a toast.
function refused(before, e) {
  setBusy(false);
  showAgain(before);
  toast(errText(e), 'err');
}

async function restoreOne(index) {
  if (state.busy) {
    toast(BUSY_WHY, 'err');
    return;
  }
  let outDir = $('out').value;
  if (!outDir) {
    outDir = await pickInto('pick_output_dir', 'out');
    if (outDir == null) return;
  }
  const before = shownBefore();
  setBusy(true);
  setBar(0);
  setStatus("Restauration d'un fichier…");
  startRecovery(outDir, [index], before);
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

// ---- Page load ----

function on(id, event, fn) {
  $(id).addEventListener(event, fn);
}

function attachHandlers() {
  on('refresh', 'click', () => loadDevices(false));
  on('device', 'change', () => showChoice($('device')));
  on('align', 'change', () => showChoice($('align')));
  on('backup-list', 'change', () => showChoice($('backup-list')));
  on('backup-refresh', 'click', () => loadBackups(false));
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
  on('side-btn', 'click', onSideButton);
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

// The language changed in place: what the page translated itself (names'
// areas, the tip) is written again; the rest follows the translation layer.
function onLanguage() {
  const tip = $('sp-tip');
  if (tip) showTip(tip, tipShown);
  relabelResult();
}

function boot() {
  document.addEventListener('mlr-language', onLanguage);
  attachHandlers();
  watchLayout();
  listenAll();
  loadDevices(true);
  loadCategories();
  loadBackups(true);
  loadBackupsFolder();
  applyMode('undelete');
  showChoice($('align'));
}

// Runs once every script of the page (the result view included) is evaluated.
document.addEventListener('DOMContentLoaded', boot);
