// The result view: the rows of the last analysis as a virtual list or a
// virtual grid, with their filters, search and folder tree, the thumbnails
// and the preview. Loaded last: its wiring, at the end, runs as it loads.
//
// Only the rows in sight exist in the document, so a deep scan of a large
// disk (a million rows) scrolls as lightly as ten. Names from the medium are
// written escaped and into areas the translation layer leaves alone.
'use strict';

const IMG_EXT = new Set(['jpg', 'jpeg', 'png', 'gif', 'bmp', 'webp', 'ico']);
const SYSTEM_ROOTS = new Set(['windows', 'program files', 'program files (x86)', 'programdata',
  '$recycle.bin', 'system volume information', 'recovery', 'efi', 'perflogs', 'boot', 'msocache',
  '$windows.~bt', '$windows.~ws']);
const THUMB_CALLS = 3;
const SEARCH_DELAY_MS = 150;

const tree = { open: false, root: treeNode(), expanded: new Set(), active: '' };
let view = 'list';
const virt = { rows: new Int32Array(0), cols: 0, rowH: 33, measured: false, margin: 8, body: null, frame: 0,
  pool: [], poolFirst: 0, firstOf: null, listOf: '' };
// The engine lays out at most 2^25 px (about a million rows of 33 px). Past
// this height the scroll bar stands for the rows in proportion, so the last
// row of a million stays reachable; below it the heights are exact.
const scrollLimit = { px: 16000000 };
const grid = { cardW: 152, cardH: 148, gap: 12, perRow: 1, margin: 2, body: null, measured: false };
let thumbs = new Map();      // index -> {url} | {none: true} | {error}
let thumbQueue = [];
let thumbBusy = 0;
let thumbGeneration = 0;     // replies to calls made before a rebuild are dropped
let previewIndex = -1;
let searchNeedle = '';
let searchTimer = 0;

function esc(s) {
  return String(s).replace(/[&<>"']/g, (c) =>
    ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

// A direction control in a name turns "invoice<U+202E>gpj.exe" into what
// reads "invoiceexe.jpg": shown names carry a visible mark in its place.
const BIDI_CONTROLS = /[\u200E\u200F\u061C\u202A-\u202E\u2066-\u2069]/g;
function shownName(s) {
  return String(s).replace(BIDI_CONTROLS, (c) => '[U+' + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0') + ']');
}

// ---- Derived values of a row (row `pos` of the store `files`)

function rowExt(files, pos) {
  if (state.mode !== 'undelete') return files.get(pos, 'ext') || '';
  const lower = String(files.get(pos, 'name') || '').toLowerCase();
  const ext = lower.slice(lower.lastIndexOf('.') + 1);
  return ext === '' || ext === lower ? '(sans ext.)' : ext;
}

function rowDir(files, pos) {
  if (state.mode === 'undelete' || state.mode === 'backup') return files.get(pos, 'dir') || '';
  if (state.mode === 'sort') {
    const rel = String(files.get(pos, 'rel') || '');
    const cut = rel.lastIndexOf('/');
    return cut > 0 ? rel.slice(0, cut) : '';
  }
  return '';
}

function rowName(files, pos, t = T) {
  if (state.mode === 'sort') return files.get(pos, 'new_name') || '';
  if (state.mode === 'scan') return t(files.get(pos, 'label') || '') + ' — ' + t(files.get(pos, 'size_human') || '');
  return files.get(pos, 'name') || '';
}

const NO_SEGS = Object.freeze([]);

// Every row's folder comes "/"-separated (the engine joins a medium's folders
// so, and sorted and backup paths are this system's): a "\\" is part of a name.
function dirSegs(dir) {
  if (!dir) return NO_SEGS; // every deep-scan row: a million of them share this one
  return String(dir).split('/').filter((s) => s !== '');
}

function isEssential(segs) {
  if (segs.length === 0) return true;
  if (SYSTEM_ROOTS.has(segs[0].toLowerCase())) return false;
  return !segs.some((s) => s.toLowerCase() === 'appdata');
}

function essentialActive() {
  return state.essential && state.mode === 'undelete';
}

// A file stored encrypted (EFS) is listed, never offered for restoring.
function restorable(r) {
  return r.health !== 'encrypted';
}

function isImageRow(files, pos) {
  return !files.get(pos, 'is_dir') && IMG_EXT.has(String(rowExt(files, pos)).toLowerCase());
}

// ---- What the filters test, computed once per result

// Each row's type, category and folder as a small number: an index into the
// table of the distinct values. A million rows then pass the filters in a few
// milliseconds, with no allocation per row. Rebuilt when the rows or the
// method change (the method decides what a row's type and folder are).
const facts = {
  files: null, mode: '', n: 0, stamp: 0,
  ext: new Int32Array(0), extAt: new Map(), exts: [],
  cat: new Int32Array(0), catAt: new Map(), cats: [],
  dir: new Int32Array(0), dirs: [], dirEssential: new Uint8Array(0),
};

// A table of distinct values: `at(value)` gives the value's index, adding
// it when new. Neighbouring rows often share a value (a deep scan's rows all
// have the same empty folder): the last one is answered without a lookup.
function valueTable() {
  const map = new Map(), list = [];
  let last, lastK = -1;
  const at = (value) => {
    if (lastK >= 0 && value === last) return lastK;
    let k = map.get(value);
    if (k === undefined) { k = list.length; list.push(value); map.set(value, k); }
    last = value;
    lastK = k;
    return k;
  };
  return { map, list, at };
}

// Built in turns after a result arrives, so that the page keeps answering
// while a hundred thousand rows are gone through; a filter or a search used
// meanwhile finishes the work at once.
const FACTS_SLICE = 1000;
const TURN_MS = 5; // work per turn of the event loop, so that the page stays live
const factsWork = { files: null, mode: '', pos: 0, ext: null, cat: null, dir: null, exts: null, cats: null,
  dirTexts: null, then: null, queued: false };
// Turns are queued as messages: timers would be held back 4 ms each.
const factsTurns = new MessageChannel();

// Starts the facts of state.files; `then` runs once they stand.
function startFacts(then) {
  const files = state.files;
  if (facts.files === files && facts.mode === state.mode) {
    factsWork.files = null;
    factsWork.then = null;
    if (then) then();
    return;
  }
  const n = files.length;
  Object.assign(factsWork, { files, mode: state.mode, pos: 0, ext: new Int32Array(n), cat: new Int32Array(n),
    dir: new Int32Array(n), exts: valueTable(), cats: valueTable(), dirTexts: valueTable(), then });
  if (!factsWork.queued) {
    factsWork.queued = true;
    factsTurns.port2.postMessage(0);
  }
}

factsTurns.port1.onmessage = () => {
  factsWork.queued = false;
  const start = performance.now();
  while (factsWork.files && performance.now() - start < TURN_MS) factsSlice();
  if (factsWork.files) {
    factsWork.queued = true;
    factsTurns.port2.postMessage(0);
  }
};

function factsSlice() {
  const w = factsWork;
  const { files, ext, cat, dir, exts, cats, dirTexts } = w;
  const n = files.length;
  const end = Math.min(n, w.pos + FACTS_SLICE);
  const category = files.reader('category');
  for (let pos = w.pos; pos < end; pos++) {
    ext[pos] = exts.at(rowExt(files, pos));
    const c = category(pos);
    cat[pos] = c ? cats.at(c) : -1;
    dir[pos] = dirTexts.at(rowDir(files, pos));
  }
  w.pos = end;
  if (end < n) return;
  const dirs = dirTexts.list.map((d) => {
    const segs = dirSegs(d);
    return { segs, path: '\\' + segs.join('\\') };
  });
  const dirEssential = Uint8Array.from(dirs, (d) => (isEssential(d.segs) ? 1 : 0));
  Object.assign(facts, { files, mode: w.mode, n, stamp: facts.stamp + 1, ext, extAt: exts.map, exts: exts.list,
    cat, catAt: cats.map, cats: cats.list, dir, dirs, dirEssential });
  const then = w.then;
  Object.assign(w, { files: null, ext: null, cat: null, dir: null, exts: null, cats: null, dirTexts: null, then: null });
  startSearchText();
  if (then) then();
}

// The facts of state.files, now.
function buildFacts() {
  if (facts.files === state.files && facts.mode === state.mode) return;
  if (factsWork.files !== state.files || factsWork.mode !== state.mode) startFacts(null);
  while (factsWork.files) factsSlice();
}

// Lets go of everything drawn from the last result (its facts, search text,
// filtered rows and thumbnails), so that it is freed while the next analysis
// runs, not after the next result has arrived beside it.
function forgetResult() {
  Object.assign(showing, { files: null, step: null, of: null });
  Object.assign(factsWork, { files: null, ext: null, cat: null, dir: null, exts: null, cats: null, dirTexts: null,
    then: null });
  Object.assign(facts, { files: null, n: 0, stamp: facts.stamp + 1, ext: new Int32Array(0), extAt: new Map(), exts: [],
    cat: new Int32Array(0), catAt: new Map(), cats: [], dir: new Int32Array(0), dirs: [], dirEssential: new Uint8Array(0) });
  Object.assign(hay, { text: '', at: new Int32Array(1), chunks: [], pos: 0, len: 0, tr: null, then: null });
  filterBuf = new Int32Array(0);
  virt.rows = filterBuf;
  virt.firstOf = null;
  lastFilter.key = '';
  thumbs = new Map();
  thumbQueue = [];
  thumbGeneration++;
}

// After a result: its first rows at once, then, once the facts stand, the
// filters and the tree in one turn and the whole list in the next: each
// lays out part of the window, and both in one turn froze it too long.
const FIRST_ROWS = 64;
function showResultView() {
  const files = state.files;
  // The first rows drawn while the result was read stay until the whole list.
  if (!(virt.body && virt.firstOf === files)) showFirstRows();
  Object.assign(showing, { files, step: null, of: null });
  startFacts(() => showTurn(files, () => {
    buildFilter();
    showTurn(files, renderTable);
  }));
}

// The result whose view is still being built, and its next step (for the
// rows `of`).
const showing = { files: null, step: null, of: null };
const showTurns = new MessageChannel();

function showTurn(files, step) {
  Object.assign(showing, { step, of: files });
  showTurns.port2.postMessage(0);
}

showTurns.port1.onmessage = () => {
  const { step, of } = showing;
  if (!step) return;
  showing.step = null;
  // A new start or another result came meanwhile: that view is gone.
  if (of !== state.files || of !== showing.files) return;
  step();
  if (!showing.step) showing.files = null;
};

// Whether the last result is wholly shown: its list, filters and tree.
function resultShown() {
  return factsWork.files === null && showing.files === null;
}

// The first rows that the essential filter lets through, looked for among
// the first few thousand; the waiting screen stays when there is none.
function showFirstRows() {
  const files = state.files, ess = essentialActive();
  const first = [];
  for (let pos = 0; pos < files.length && pos < 50 * FIRST_ROWS && first.length < FIRST_ROWS; pos++) {
    if (!ess || isEssential(dirSegs(rowDir(files, pos)))) first.push(pos);
  }
  if (first.length === 0) return;
  stopTips();
  $('essbar').hidden = true;
  virt.rows = Int32Array.from(first);
  if (view === 'grid') buildGrid(); else drawList();
  virt.firstOf = files;
}

// ---- The search text

// Every row's searched text (name, "\", folder), lower-cased, in one string:
// row k's text starts at hay.at[k] and ends with a line feed at hay.at[k + 1]
// - 1. A search field holds no line breaks, so a needle never matches across
// two rows; a line feed inside a name is turned into a carriage return for
// that reason. Lower-casing a million names takes a while: it is done in
// slices after the result is shown, so a search typed later answers at once.
const HAY_SLICE = 1000;
const hay = { text: null, at: new Int32Array(1), chunks: [], pos: 0, len: 0, tr: null, then: null, queued: false };
const hayTurns = new MessageChannel();

function startSearchText() {
  // Only the English page translates labels and sizes.
  const translating = typeof LANG === 'string' && LANG !== 'fr';
  Object.assign(hay, { text: null, at: new Int32Array(facts.n + 1), chunks: [], pos: 0, len: 0,
    tr: translating ? new Map() : null });
  queueSearchTextTurn();
}

function queueSearchTextTurn() {
  if (hay.queued) return;
  hay.queued = true;
  hayTurns.port2.postMessage(0);
}

hayTurns.port1.onmessage = () => {
  hay.queued = false;
  const start = performance.now();
  while (hay.text === null && performance.now() - start < TURN_MS) searchTextSlice();
  if (hay.text === null) queueSearchTextTurn();
};

// A search typed while the text is still being made waits for it, and the
// page stays live meanwhile (a million rows take a second or more).
function whenSearchTextReady(fn) {
  hay.then = null;
  if (hay.text !== null) fn(); else hay.then = fn;
}

// Deep-scan names hold translated labels and sizes: each distinct one once.
function hayT(s) {
  let t = hay.tr.get(s);
  if (t === undefined) { t = T(s); hay.tr.set(s, t); }
  return t;
}

function searchTextSlice() {
  const files = facts.files;
  const from = hay.pos;
  const end = Math.min(facts.n, from + HAY_SLICE);
  const parts = new Array(end - from);
  const t = hay.tr ? hayT : T;
  for (let pos = from; pos < end; pos++) parts[pos - from] = rowName(files, pos, t) + '\\' + rowDir(files, pos);
  // Lower-casing may change a text's length: the row starts are found after it.
  let chunk = parts.length ? (parts.join('\n') + '\n').toLowerCase() : '';
  if (!findRowStarts(chunk, from, end)) {
    // A name holds a line feed (rare): it becomes a carriage return.
    chunk = (parts.map((p) => p.replace(/\n/g, '\r')).join('\n') + '\n').toLowerCase();
    findRowStarts(chunk, from, end);
  }
  hay.chunks.push(chunk);
  hay.len += chunk.length;
  hay.pos = end;
  if (end === facts.n) {
    hay.text = hay.chunks.join('');
    hay.chunks = [];
    hay.tr = null;
    if (hay.then) setTimeout(hay.then, 0); // a search waiting for the text
    hay.then = null;
  }
}

// Notes where rows from..end-1 start in the whole text, from the line feeds
// of their chunk; false when the chunk holds more line feeds than rows.
function findRowStarts(chunk, from, end) {
  let k = from;
  for (let cut = chunk.indexOf('\n'); cut >= 0; cut = chunk.indexOf('\n', cut + 1)) {
    if (k === end) return false;
    hay.at[++k] = hay.len + cut + 1;
  }
  return true;
}

function searchTextReady() {
  while (hay.text === null) searchTextSlice();
  return hay.text;
}

// Keeps, in place, the rows of rows[0..count) whose search text holds the
// needle; gives the count kept. Few rows are tested one by one; many are
// found by searching the whole text once, from match to match.
function keepMatches(rows, count, needle) {
  const text = searchTextReady();
  const at = hay.at;
  let kept = 0;
  if (count * 16 < facts.n) {
    for (let k = 0; k < count; k++) {
      const pos = rows[k];
      if (text.substring(at[pos], at[pos + 1]).includes(needle)) rows[kept++] = pos;
    }
    return kept;
  }
  let next = -1; // the first match at or after the row tested last
  for (let k = 0; k < count; k++) {
    const pos = rows[k];
    if (next < at[pos]) {
      next = text.indexOf(needle, at[pos]);
      if (next < 0) break;
    }
    if (next < at[pos + 1]) rows[kept++] = pos;
  }
  return kept;
}

// ---- Filters and the folder tree

let filterBuf = new Int32Array(0);   // virt.rows is a view of it
const lastFilter = { key: '', needle: '' };
let essHidden = 0;

function optionIndex(select, map) {
  const v = select.value;
  if (!v) return -1;
  const k = map.get(v);
  return k === undefined ? -2 : k;
}

// The positions in state.files of the rows that pass the filters, in order.
// A search that extends the previous one, under the same filters, only
// narrows the previous result.
function filterRows() {
  const ess = essentialActive();
  const type = optionIndex($('filter'), facts.extAt);
  const cat = optionIndex($('catfilter'), facts.catAt);
  const key = [facts.stamp, ess, type, cat, tree.active].join('|');
  let count = 0;
  if (searchNeedle && lastFilter.key === key && lastFilter.needle && searchNeedle.includes(lastFilter.needle)) {
    count = virt.rows.length;
  } else {
    if (filterBuf.length < facts.n) filterBuf = new Int32Array(facts.n);
    const { n, ext, dir, dirEssential } = facts;
    const cats = facts.cat;
    let under = null;
    if (tree.active) {
      const prefix = tree.active + '\\';
      under = Uint8Array.from(facts.dirs, (d) => (d.path === tree.active || d.path.startsWith(prefix) ? 1 : 0));
    }
    if (!ess && type === -1 && cat === -1 && under === null) {
      // No filter: every row, in a loop short enough to stay quick the first
      // time it runs, straight after a result.
      for (let pos = 0; pos < n; pos++) filterBuf[pos] = pos;
      count = n;
    } else for (let pos = 0; pos < n; pos++) {
      if (ess && dirEssential[dir[pos]] === 0) continue;
      if (type !== -1 && ext[pos] !== type) continue;
      if (cat !== -1 && cats[pos] !== cat) continue;
      if (under !== null && under[dir[pos]] === 0) continue;
      filterBuf[count++] = pos;
    }
  }
  if (searchNeedle) count = keepMatches(filterBuf, count, searchNeedle);
  lastFilter.key = key;
  lastFilter.needle = searchNeedle;
  return filterBuf.subarray(0, count);
}

function fillFilter(select, first, options) {
  const opts = [new Option(first, '')].concat(options.map(([value, text]) => new Option(optionText(text), value)));
  select.replaceChildren(...opts);
  select.value = '';
}

// Equal counts keep their order of first appearance (the sort is stable).
const byCount = (counts) => (a, b) => counts[b] - counts[a];

function buildFilter() {
  thumbs = new Map();
  thumbQueue = [];
  thumbGeneration++;
  buildFacts();
  lastFilter.key = '';

  // One walk over the universe (the rows the essential filter lets through)
  // counts the types, the categories and the folders.
  const { n, ext, cat, dir, dirEssential } = facts;
  const ess = essentialActive();
  const extN = new Int32Array(facts.exts.length), catN = new Int32Array(facts.cats.length);
  const dirN = new Int32Array(facts.dirs.length), catFirst = new Int32Array(facts.cats.length);
  const extOrder = [], catOrder = [], dirOrder = [];
  let total = 0;
  for (let pos = 0; pos < n; pos++) {
    const d = dir[pos];
    if (ess && dirEssential[d] === 0) continue;
    total++;
    if (extN[ext[pos]]++ === 0) extOrder.push(ext[pos]);
    const c = cat[pos];
    if (c >= 0 && catN[c]++ === 0) { catOrder.push(c); catFirst[c] = pos; }
    if (dirN[d]++ === 0) dirOrder.push(d);
  }
  essHidden = n - total;

  extOrder.sort(byCount(extN));
  fillFilter($('filter'), 'Tous les types (' + total + ')', extOrder.map((k) => {
    const e = facts.exts[k];
    return [e, (e === '(sans ext.)' ? e : '.' + e) + ' (' + extN[k] + ')'];
  }));
  catOrder.sort(byCount(catN));
  fillFilter($('catfilter'), 'Toutes catégories', catOrder.map((k) => {
    const label = state.files.get(catFirst[k], 'category_label') || facts.cats[k];
    return [facts.cats[k], label + ' (' + catN[k] + ')'];
  }));

  buildTree(total, dirOrder, dirN);
  $('tree-btn').hidden = state.mode === 'scan';
  if (total > 0 && tree.root.kids.size > 0 && !tree.open && treeFits()) setTreeOpen(true);
  else drawTree();
}

// A new start, a refused one, an error or a method switch: the last result
// goes whole, with everything derived from its rows (filters, counts, tree,
// search text, thumbnails), so that no handler can reach a row that is gone.
function clearResult() {
  state.files = new RowStore();
  state.selected = new RowSelection();
  forgetResult();
  buildFilter();
  virt.rows = new Int32Array(0);
  if (tree.open) setTreeOpen(false);
  updateRecoverButton();
}

// The filters, the search and the tree redraw a result, never the waiting
// screen or an empty state.
function redraw() {
  if (state.files.length > 0) renderTable();
}

// After a change of language: what this view translated itself.
function relabelResult() {
  if (state.files.length === 0) return;
  if (state.mode === 'scan') startSearchText(); // its names hold translated labels
  lastFilter.key = '';
  drawTree();
  updateEssBar();
  repaint();
}

function treeNode() {
  return { kids: new Map(), n: 0 };
}

// `dirN[d]` rows of the universe lie in folder d; `order` lists the folders
// in order of first appearance.
function buildTree(total, order, dirN) {
  tree.root = treeNode();
  tree.active = '';
  tree.expanded = new Set();
  if (state.mode === 'scan') return;
  tree.root.n = total;
  for (const d of order) {
    let node = tree.root;
    for (const seg of facts.dirs[d].segs) {
      let kid = node.kids.get(seg);
      if (!kid) { kid = treeNode(); node.kids.set(seg, kid); }
      kid.n += dirN[d];
      node = kid;
    }
  }
  for (const name of tree.root.kids.keys()) tree.expanded.add('\\' + name);
}

function drawTree() {
  const box = $('tree');
  if (!tree.open) { box.replaceChildren(); return; }
  const collator = new Intl.Collator(locale());
  const html = ['<div class="tnode' + (tree.active === '' ? ' on' : '') + '" data-path="" style="--d:0">' +
    '<span class="car"></span>🗂 <span class="tn">' + esc(T('Tous les dossiers')) + '</span>' +
    '<span class="cnt">' + tree.root.n + '</span></div>'];
  const walk = (node, path, depth) => {
    const names = [...node.kids.keys()].sort(collator.compare);
    for (const name of names) {
      const kid = node.kids.get(name);
      const p = path + '\\' + name;
      const open = tree.expanded.has(p);
      const caret = kid.kids.size === 0 ? '' : (open ? '▼' : '▶');
      html.push('<div class="tnode' + (tree.active === p ? ' on' : '') + '" data-path="' + esc(p) +
        '" style="--d:' + depth + '"><span class="car" data-car="' + esc(p) + '">' + caret + '</span>📁 ' +
        '<span class="tn" title="' + esc(shownName(name)) + '">' + esc(shownName(name)) + '</span><span class="cnt">' + kid.n + '</span></div>');
      if (open) walk(kid, p, depth + 1);
    }
  };
  walk(tree.root, '', 1);
  box.innerHTML = html.join('');
}

function setTreeOpen(open) {
  tree.open = open;
  $('tree').classList.toggle('open', open);
  $('tree-btn').classList.toggle('on', open);
  drawTree();
}

function onTreeClick(e) {
  const caret = e.target.closest('[data-car]');
  if (caret && caret.textContent !== '') {
    const p = caret.dataset.car;
    if (tree.expanded.has(p)) tree.expanded.delete(p); else tree.expanded.add(p);
    drawTree();
    return;
  }
  const node = e.target.closest('.tnode');
  if (!node) return;
  tree.active = node.dataset.path;
  drawTree();
  redraw();
}

// ---- The essential filter

function setEssential(on) {
  state.essential = on;
  try { window.localStorage.setItem('qorv-ess', on ? '1' : '0'); } catch (e) { /* this load only */ }
  $('ess-on').classList.toggle('on', on);
  $('ess-off').classList.toggle('on', !on);
  if (state.files.length > 0) { buildFilter(); renderTable(); }
}

function updateEssBar() {
  const show = essHidden > 0 && essentialActive() && state.files.length > 0;
  $('essbar').hidden = !show;
  if (show) $('essbar-txt').textContent =
    agree(essHidden, 'fichier système masqué', 'fichiers système masqués', fmtCount(essHidden)) + ' (Windows, Program Files, AppData…)';
}

// ---- The list

// Columns of names (no width) share what the others leave: they give way
// first, down to --w-name, so that sizes, dates, states and the row buttons
// stay whole in a narrow window or beside the folder tree. The widths are the
// style sheet's: a narrow result area takes a compact set.
const COLUMNS = {
  sort: [['Fichier source', ''], ['Nouveau nom', ''], ['Type détecté', 'type'], ['Catégorie', 'cat'],
    ['Taille', 'size', 'num'], ['Actions', 'actions']],
  undelete: [['Nom', ''], ["Dossier d'origine", ''], ['Taille', 'size', 'num'], ['Modifié / supprimé', 'date'],
    ['Source', 'source'], ['État', 'state'], ['Actions', 'actions']],
  backup: [['Nom', ''], ["Dossier d'origine (sur l'appareil)", ''], ['Type', 'type'], ['Catégorie', 'cat'],
    ['Taille', 'size', 'num'], ['Actions', 'actions']],
  scan: [['Type', ''], ['Catégorie', 'cat'], ['Taille', 'size', 'num'], ['Précision', 'prec'],
    ['Position sur le disque', 'pos'], ['Actions', 'actions']]
};
const colWidth = (key) => 'var(--w-' + (key || 'name') + ')';

function tableMinWidth(cols) {
  return 'calc(' + ['check', ...cols.map(([, key]) => key)].map(colWidth).join(' + ') + ')';
}

// A row's cells between the check box and the actions, each as [class,
// title or null, inner markup]. Texts from the rows are escaped; a name cell
// is truncated, with the whole name as its title, and never translated.
const nameCell = (text, cls) => {
  const shown = shownName(text);
  return ['trunc' + (cls ? ' ' + cls : ''), shown, esc(shown)];
};
// A long extension (a phone backup's identifier) is cut like a name, its
// tag's title holding it whole; the cell's title is the translated label.
const typeCell = (r) => ['', r.label || null,
  '<span class="tag" title=".' + esc(r.ext || '') + '">.' + esc(r.ext || '') + '</span> ' + esc(r.label || '')];
const dirCell = (dir) => dir ? nameCell(dir) : ['trunc', null, esc(T('(racine)'))];
const sizeCell = (text) => ['num', null, esc(text)];
const textCell = (text, cls) => [cls || '', null, esc(text)];
const ORIGIN_MARK = { recycle: '🗑 ', emptied: '🗑✖ ' };
// How much of a deleted file's content is still its own: whole (good), part
// of it lost (overwritten, incomplete), or nothing readable left (every
// cluster in use again, or stored encrypted).
const HEALTH_CLASS = { good: 'exact', overwritten: 'approx', incomplete: 'approx', fully_overwritten: 'lost',
  encrypted: 'lost' };

function rowCells(r) {
  switch (state.mode) {
    case 'sort':
      return [nameCell(r.rel || '', 'num'), nameCell(r.new_name || ''), typeCell(r), textCell(r.category_label || ''),
        sizeCell(r.size_human || '')];
    case 'undelete': {
      const health = HEALTH_CLASS[r.health] || '';
      return [nameCell(r.name || ''), dirCell(r.dir || ''), sizeCell(r.size_human || ''), textCell(r.modified || '-'),
        // The mark stands apart from the label, which is then a text of its own to translate.
        ['', null, (ORIGIN_MARK[r.origin] || '') + '<span>' + esc(r.origin_label || '') + '</span>'],
        textCell(r.health_label || '', health)];
    }
    case 'backup':
      return [nameCell(r.name || ''), dirCell(r.dir || ''), typeCell(r), textCell(r.category_label || ''),
        sizeCell(r.is_dir ? '-' : (r.size_human || ''))];
    default:
      return [typeCell(r), textCell(r.category_label || ''), sizeCell(r.size_human || ''),
        r.exact ? ['exact', null, 'exacte'] : ['approx', null, 'approchée'], textCell(r.offset_hex || '', 'num')];
  }
}

// A row element is made once and filled again as the list scrolls: its check
// box and buttons stay, and of its cells only what differs is written, so a
// scroll step neither makes form controls nor restyles unchanged cells.
function rowElement() {
  const tr = document.createElement('tr');
  const box = document.createElement('input');
  box.type = 'checkbox';
  const first = document.createElement('td');
  first.append(box);
  tr.append(first);
  for (let c = 2; c < virt.cols; c++) tr.append(document.createElement('td'));
  tr.append(make('td', 'actions'));
  tr.filled = -1; // the position in state.files it shows
  return tr;
}

function rowButton(act, cls, text) {
  const b = make('button', cls, text);
  b.dataset.act = act;
  return b;
}

function fillRow(tr, pos) {
  const r = state.files.row(pos);
  tr.filled = pos;
  const box = tr.firstChild.firstChild;
  box.dataset.i = r.index;
  box.checked = state.selected.has(r.index);
  let td = tr.firstChild.nextSibling;
  for (const [cls, title, html] of rowCells(r)) {
    if (td.className !== cls) td.className = cls;
    if (title === null) td.removeAttribute('title');
    else if (td.title !== title) td.title = title;
    if (td.shown !== html) {
      td.innerHTML = html;
      td.shown = html;
    }
    td = td.nextSibling;
  }
  // Actions: "—" for a folder, and for a file stored encrypted (EFS), whose
  // clusters hold only its ciphertext; else "Voir" for a picture, then "Restaurer".
  if (r.is_dir || !restorable(r)) {
    if (td.childElementCount || td.textContent !== '—') td.textContent = '—';
    return;
  }
  const view = tr.viewButton || (tr.viewButton = rowButton('preview', 'rowbtn', 'Voir'));
  const restore = tr.restoreButton || (tr.restoreButton = rowButton('restore', 'rowbtn go', 'Restaurer'));
  view.dataset.i = restore.dataset.i = r.index;
  const buttons = isImageRow(state.files, pos) ? [view, restore] : [restore];
  if (td.childNodes.length !== buttons.length || td.firstChild !== buttons[0]) td.replaceChildren(...buttons);
}

function padRow() {
  const tr = make('tr', 'vpad');
  const td = document.createElement('td');
  td.colSpan = virt.cols;
  td.style.cssText = 'height:0px;padding:0;border:0';
  tr.append(td);
  return tr;
}

// The empty state and the waiting screen take the result area over.
function detachView() {
  virt.body = null;
  grid.body = null;
}

// A method switch forgets the search; the field itself is cleared there.
function clearSearch() {
  clearTimeout(searchTimer);
  hay.then = null;
  searchNeedle = '';
}

function renderTable() {
  stopTips();
  virt.rows = filterRows();
  updateEssBar();
  if (virt.rows.length === 0) { renderNoneShown(); return; }
  if (view === 'grid') { buildGrid(); return; }
  drawList();
}

// No row passes: either the result is empty, or the filters and the search
// hide every row of it, and the list says how many.
function renderNoneShown() {
  const n = state.files.length;
  if (n === 0) { renderEmpty('Aucun fichier détecté.'); return; }
  renderEmpty(agree(n, 'fichier masqué', 'fichiers masqués', fmtCount(n)) + ' par les filtres ou la recherche.');
  updateEssBar(); // the banner names the system files among them, with its button
}

// The table of virt.rows: its head, an empty body painted with the rows in
// sight, and the handlers on the table as a whole.
function drawList() {
  const area = $('results');
  // The table of the first rows stays for the whole list: its rows are
  // filled again, not made again.
  if (virt.body && virt.body.isConnected && virt.listOf === state.mode) {
    area.scrollTop = 0;
    paintWindow(true);
    updateCheckAll();
    updateRecoverButton();
    return;
  }
  // Where the list starts and how much of it is in sight, read while the
  // page still holds the waiting screen: read after the table is written,
  // they would lay the whole table out at once, and the engine lays it out
  // again with its rows before painting.
  area.scrollTop = 0;
  const sight = { top: 0, height: area.clientHeight };
  const cols = COLUMNS[state.mode] || COLUMNS.scan;
  virt.cols = cols.length + 1;
  const head = '<th style="width:' + colWidth('check') + '"><input type="checkbox" id="check-all"></th>' +
    cols.map(([text, key, cls]) => '<th' + (key ? ' style="width:' + colWidth(key) + '"' : '') +
      ' class="' + (key ? cls || '' : 'gives') + '" title="' + text + '">' + text + '</th>').join('');
  area.innerHTML = '<table class="results-table" style="min-width:' + tableMinWidth(cols) + '"><thead><tr>' +
    head + '</tr></thead><tbody></tbody></table>';
  grid.body = null;
  virt.body = area.querySelector('tbody');
  virt.listOf = state.mode;
  virt.pool = [];
  virt.body.append(padRow(), padRow());
  const table = area.querySelector('table');
  table.addEventListener('change', onTableChange);
  table.addEventListener('click', onRowButton);
  paintWindow(false, sight);
  updateCheckAll();
  updateRecoverButton();
}

function onTableChange(e) {
  const box = e.target;
  if (box.id === 'check-all') {
    const index = state.files.reader('index');
    for (const pos of virt.rows) {
      const i = index(pos);
      if (box.checked) state.selected.add(i); else state.selected.delete(i);
    }
    paintWindow(true);
  } else if (box.dataset.i !== undefined) {
    const i = Number(box.dataset.i);
    if (box.checked) state.selected.add(i); else state.selected.delete(i);
  } else {
    return;
  }
  updateCheckAll();
  updateRecoverButton();
}

function onRowButton(e) {
  const b = e.target.closest('button[data-act]');
  if (!b || repeatedClick(e)) return;
  const i = Number(b.dataset.i);
  if (b.dataset.act === 'preview') openPreview(i); else restoreOne(i);
}

function updateCheckAll() {
  const box = $('check-all');
  if (!box) return;
  const [some, all] = selectedShare();
  box.checked = some && all;
  box.indeterminate = some && !all;
}

// Whether some, and whether all, of the rows shown are selected. After a
// result every row is selected, and a million rows are not looked up for it.
function selectedShare() {
  const rows = virt.rows;
  if (rows.length === 0 || state.selected.size === 0) return [false, rows.length === 0];
  if (state.selected.size === state.files.length) return [true, true]; // indices are unique
  let some = false, all = true;
  const index = state.files.reader('index');
  for (let k = 0; k < rows.length && (all || !some); k++) {
    if (state.selected.has(index(rows[k]))) some = true; else all = false;
  }
  return [some, all];
}

// Which units (rows, or card rows) to draw, and the padding above and below
// them. `lead` is what the area shows of itself before the body (its padding)
// and `hidden()` what covers the body's top (the sticky table head): asked
// only for a list taller than the engine scrolls, since reading it lays the
// page out at once.
function visibleWindow(total, unit, margin, lead, hidden, sight) {
  const area = $('results');
  const s = sight ? sight.top : area.scrollTop;
  const height = sight ? sight.height : area.clientHeight;
  const count = Math.ceil(height / unit) + 2 * margin;
  const full = total * unit;
  if (full <= scrollLimit.px) {
    // A margin on each side of what is in sight: none above the first row.
    const first = Math.max(0, Math.floor(s / unit) - margin);
    const last = Math.min(total, Math.ceil((s + height) / unit) + margin);
    return { first, last, top: first * unit, bottom: (total - last) * unit };
  }
  const seen = height - hidden();
  const maxScroll = Math.max(1, area.scrollHeight - height);
  const virtualTop = Math.min(1, s / maxScroll) * (full - seen);
  const shift = s - lead - virtualTop; // where unit k stands: k * unit + shift
  const first = Math.max(0, Math.floor(virtualTop / unit) - margin, Math.ceil(-shift / unit));
  const last = Math.min(total, first + count);
  const top = first * unit + shift;
  return { first, last, top, bottom: Math.max(0, scrollLimit.px - top - (last - first) * unit) };
}

// The rows in sight, between two padding rows that keep the scroll height.
// Rows still in sight keep their elements; those that left are moved to the
// side the new rows come in and filled again. `refill` writes every row
// again (after the selection changed). `sight`: where the area stands, when
// known without laying the page out.
function paintWindow(refill, sight) {
  const body = virt.body;
  if (!body) return;
  const n = virt.rows.length;
  const { first, last, top, bottom } = visibleWindow(n, virt.rowH, virt.margin, 0,
    () => body.parentNode.tHead.offsetHeight, sight);
  const pool = virt.pool;
  const topPad = body.firstChild, bottomPad = body.lastChild;
  const want = Math.max(0, last - first);
  // Where the pool stood: pool[j] showed row virt.poolFirst + j.
  const shift = first - virt.poolFirst;
  if (pool.length && Math.abs(shift) < pool.length) {
    if (shift > 0) {
      const moved = pool.splice(0, shift);
      for (const tr of moved) body.insertBefore(tr, bottomPad);
      pool.push(...moved);
    } else if (shift < 0) {
      const moved = pool.splice(pool.length + shift, -shift);
      const anchor = pool[0] || bottomPad;
      for (const tr of moved) body.insertBefore(tr, anchor);
      pool.unshift(...moved);
    }
  }
  while (pool.length < want) {
    const tr = rowElement();
    body.insertBefore(tr, bottomPad);
    pool.push(tr);
  }
  while (pool.length > want) pool.pop().remove();
  virt.poolFirst = first;
  for (let j = 0; j < want; j++) {
    const pos = virt.rows[first + j];
    if (refill || pool[j].filled !== pos) fillRow(pool[j], pos);
  }
  topPad.firstChild.style.height = top + 'px';
  bottomPad.firstChild.style.height = bottom + 'px';
  if (!virt.measured && want > 0) {
    virt.measured = true;
    // Measured in the next frame, where the engine lays the rows out anyway.
    requestAnimationFrame(() => {
      const tr = virt.pool[0];
      const h = tr && tr.isConnected ? tr.getBoundingClientRect().height : virt.rowH;
      if (!tr || !tr.isConnected) virt.measured = false;
      else if (h > 0 && Math.abs(h - virt.rowH) > 1) { virt.rowH = h; paintWindow(); }
    });
  }
}

// The engine lays out the first table of a page several times slower than
// the next (row, check box and buttons seen for the first time): one hidden
// row is laid out once the page has loaded, so that the first result of a
// page does not pay for it while its rows arrive.
function warmList() {
  const area = $('results');
  const table = make('table', 'results-table');
  table.style.cssText = 'position:absolute;left:-9999px;top:0;visibility:hidden';
  table.innerHTML = '<thead><tr><th>.</th></tr></thead><tbody><tr><td><input type="checkbox"></td>' +
    '<td class="trunc">.</td><td><span class="tag">.</span></td><td class="num">.</td><td class="exact">.</td>' +
    '<td class="actions"><button class="rowbtn">.</button><button class="rowbtn go">.</button></td></tr></tbody>';
  area.append(table);
  table.tBodies[0].rows[0].getBoundingClientRect();
  table.remove();
}

function repaint() {
  if (virt.body) paintWindow();
  else if (grid.body) paintGrid();
}

function onResultsScroll() {
  if (virt.frame) return;
  virt.frame = requestAnimationFrame(() => { virt.frame = 0; repaint(); });
}

// ---- The grid

function cardIcon(ext) {
  const e = String(ext).toLowerCase();
  if (IMG_EXT.has(e)) return '🖼';
  if (['mp4', 'avi', 'mov', 'mkv', 'webm'].includes(e)) return '🎬';
  if (['mp3', 'wav', 'flac', 'ogg', 'm4a'].includes(e)) return '🎵';
  if (['zip', 'rar', '7z', 'gz'].includes(e)) return '🗜';
  if (['pdf', 'doc', 'docx', 'xls', 'xlsx', 'ppt', 'pptx', 'txt'].includes(e)) return '📄';
  return '📁';
}

function thumbHtml(files, pos) {
  const index = files.get(pos, 'index');
  if (!isImageRow(files, pos)) return cardIcon(rowExt(files, pos));
  const t = thumbs.get(index);
  if (!t) return '<span data-thumb-wait="' + index + '">⏳</span>';
  if (t.url !== undefined) return '<img src="' + esc(t.url) + '" loading="lazy" alt="">';
  if (t.error !== undefined) return '<span title="' + esc(t.error) + '">⚠️</span>';
  return cardIcon(rowExt(files, pos));
}

function cardHtml(pos) {
  const files = state.files;
  const index = files.get(pos, 'index');
  const sel = state.selected.has(index);
  const name = shownName(rowName(files, pos));
  return '<div class="card' + (sel ? ' sel' : '') + '" data-card="' + index + '">' +
    '<div class="thumb" data-open="' + index + '">' + thumbHtml(files, pos) + '</div>' +
    '<input type="checkbox" class="cbox" data-i="' + index + '"' + (sel ? ' checked' : '') + '>' +
    '<div class="cname" title="' + esc(name) + '">' + esc(name) + '</div></div>';
}

function buildGrid() {
  const area = $('results');
  area.innerHTML = '<div class="gridwrap"></div>';
  grid.measured = false;
  virt.body = null;
  area.scrollTop = 0;
  grid.body = area.firstChild;
  grid.body.addEventListener('change', (e) => {
    const box = e.target;
    if (box.dataset.i === undefined) return;
    const i = Number(box.dataset.i);
    if (box.checked) state.selected.add(i); else state.selected.delete(i);
    box.closest('.card').classList.toggle('sel', box.checked);
    updateRecoverButton();
  });
  grid.body.addEventListener('click', (e) => {
    const t = e.target.closest('[data-open]');
    if (t) openPreview(Number(t.dataset.open));
  });
  paintGrid();
  updateRecoverButton();
}

function paintGrid() {
  const body = grid.body;
  if (!body) return;
  const area = $('results');
  const n = virt.rows.length;
  grid.perRow = Math.max(1, Math.floor((area.clientWidth - 32 + grid.gap) / (grid.cardW + grid.gap)));
  const rowHt = grid.cardH + grid.gap;
  const total = Math.ceil(n / grid.perRow);
  const lead = parseFloat(getComputedStyle(body).paddingTop) || 0;
  const { first, last, top, bottom } = visibleWindow(total, rowHt, grid.margin, lead, () => 0);
  const html = ['<div class="gridpad" style="height:' + top + 'px"></div>'];
  for (let row = first; row < last; row++) {
    html.push('<div class="gridrow">');
    const end = Math.min(n, (row + 1) * grid.perRow);
    for (let k = row * grid.perRow; k < end; k++) html.push(cardHtml(virt.rows[k]));
    html.push('</div>');
  }
  html.push('<div class="gridpad" style="height:' + bottom + 'px"></div>');
  body.innerHTML = html.join('');
  if (!grid.measured && last > first) {
    grid.measured = true;
    const h = body.children[1].getBoundingClientRect().height;
    if (Math.abs(h - grid.cardH) > 1) { grid.cardH = h; paintGrid(); return; }
  }
  queueThumbs(first * grid.perRow, Math.min(n, last * grid.perRow));
}

// ---- Thumbnails: only the cards in sight, at most three calls at a time

function queueThumbs(from, to) {
  thumbQueue = [];
  const files = state.files;
  for (let k = from; k < to; k++) {
    const pos = virt.rows[k], index = files.get(pos, 'index');
    if (isImageRow(files, pos) && !thumbs.has(index)) thumbQueue.push(index);
  }
  pumpThumbs();
}

function pumpThumbs() {
  while (thumbBusy < THUMB_CALLS && thumbQueue.length > 0) {
    const i = thumbQueue.shift();
    if (thumbs.has(i)) continue;
    thumbBusy++;
    const generation = thumbGeneration;
    call('preview', { index: i, mode: state.mode }).then(
      (url) => thumbDone(generation, i, typeof url === 'string' ? { url } : { none: true }),
      (err) => {
        if (generation === thumbGeneration) appendLogLine('[avert.] vignette ' + i + ' : ' + err);
        thumbDone(generation, i, { error: String(err) });
      });
  }
}

function thumbDone(generation, i, entry) {
  thumbBusy--;
  if (generation === thumbGeneration) {
    thumbs.set(i, entry);
    const wait = grid.body && grid.body.querySelector('[data-thumb-wait="' + i + '"]');
    if (wait) {
      if (entry.url !== undefined) {
        const img = document.createElement('img');
        img.loading = 'lazy';
        img.alt = '';
        img.src = entry.url;
        wait.replaceWith(img);
      } else if (entry.error !== undefined) {
        wait.removeAttribute('data-thumb-wait');
        wait.title = entry.error;
        wait.textContent = '⚠️';
      } else {
        wait.replaceWith('🖼');
      }
    }
  }
  pumpThumbs();
}

// ---- The preview dialog

function openPreview(index) {
  const r = state.files.row(state.files.posOf(index));
  if (!r) return;
  previewIndex = index;
  $('preview-recover').hidden = !restorable(r);
  const title = shownName(state.mode === 'sort' ? (r.new_name || '')
    : state.mode === 'scan' ? T(r.label || '') : (r.name || ''));
  $('preview-title').textContent = title;
  $('preview-title').title = title; // a long name is cut after three lines
  $('preview-meta').textContent = (r.size_human || '') + " — chargement de l'aperçu…";
  const holder = $('preview-holder');
  holder.replaceChildren();
  openModal('preview-modal');
  const stillShown = () => previewIndex === index && $('preview-modal').classList.contains('open');
  call('preview', { index, mode: state.mode }).then((url) => {
    if (!stillShown()) return;
    $('preview-meta').textContent = r.size_human || '';
    if (typeof url === 'string') {
      const img = document.createElement('img');
      img.id = 'preview-img';
      img.alt = 'aperçu';
      img.addEventListener('error', () =>
        appendLogLine('[avert.] aperçu ' + title + ' : données illisibles (image corrompue ?)'));
      img.src = url;
      holder.replaceChildren(img);
    } else {
      holder.innerHTML = '<div class="preview-empty">Aperçu non disponible pour ce type de fichier.<br>La restauration reste possible.</div>';
      appendLogLine('[avert.] aperçu ' + title + " : le moteur n'a pas renvoyé d'image (type non pris en charge ou entrée introuvable)");
    }
  }, (err) => {
    if (!stillShown()) return;
    holder.innerHTML = "<div class=\"preview-empty\">Impossible de lire l'aperçu.</div>";
    $('preview-meta').textContent = String(err);
    appendLogLine('[erreur] aperçu ' + title + ' : ' + err);
  });
}

function closePreview() {
  closeModal('preview-modal');
}

// ---- Wiring, once per page load

(function wireResultView() {
  window.addEventListener('load', () => setTimeout(warmList, 0), { once: true });
  $('results').addEventListener('scroll', onResultsScroll, { passive: true });
  window.addEventListener('resize', repaint);
  $('filter').addEventListener('change', redraw);
  $('catfilter').addEventListener('change', redraw);
  $('search').addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
      const needle = $('search').value.trim().toLowerCase();
      const apply = () => { searchNeedle = needle; redraw(); };
      if (needle) whenSearchTextReady(apply); else { hay.then = null; apply(); }
    }, SEARCH_DELAY_MS);
  });
  $('tree').addEventListener('click', onTreeClick);
  $('tree-btn').addEventListener('click', () => setTreeOpen(!tree.open));
  const setView = (v) => {
    view = v;
    $('view-list').classList.toggle('on', v === 'list');
    $('view-grid').classList.toggle('on', v === 'grid');
    if (state.files.length > 0) renderTable();
  };
  $('view-list').addEventListener('click', () => setView('list'));
  $('view-grid').addEventListener('click', () => setView('grid'));
  $('ess-on').addEventListener('click', () => setEssential(true));
  $('ess-off').addEventListener('click', () => setEssential(false));
  $('essbar-all').addEventListener('click', () => setEssential(false));
  $('ess-on').classList.toggle('on', state.essential);
  $('ess-off').classList.toggle('on', !state.essential);
  $('preview-close').addEventListener('click', closePreview);
  $('preview-modal').addEventListener('click', (e) => { if (e.target === e.currentTarget) closePreview(); });
  $('preview-recover').addEventListener('click', () => { closePreview(); restoreOne(previewIndex); });
})();
