// The rows of a result, held column by column: numbers and flags in typed
// arrays, texts as one string per column and payload piece with each row's
// offset into it. A hundred thousand rows held as objects are millions of
// small things for the garbage collector to walk and to keep (each row, its
// property storage, each of its texts); held so they are a few thousand.
// Every reader of a result's rows goes through this store: `get(pos, key)`
// reads one field, `row(pos)` makes a short-lived object of one row for code
// that shows it whole.
'use strict';

const NUMBER = 1, FLAG = 2, TEXT = 3, ANY = 4;
// Columns grow by blocks of rows: growing one array would copy all the rows
// so far at once (tens of milliseconds at a hundred thousand rows).
const BLOCK_BITS = 12, BLOCK = 1 << BLOCK_BITS, IN_BLOCK = BLOCK - 1;
// A text column keeps its first distinct values in a table and gives rows
// that hold one of them its number (types, categories, sizes: a few dozen
// values over a million rows); the other texts go into the piece's string.
const TABLE_MOST = 1024;

class RowStore {
  // A list of row objects (a small result, handed in one piece) as a store;
  // a store stays as it is.
  static of(rows) {
    if (rows instanceof RowStore) return rows;
    const store = new RowStore();
    if (Array.isArray(rows)) store.append(rows);
    return store;
  }

  constructor() {
    this.n = 0;
    this.cols = new Map(); // key -> column
    this.pieceOf = []; // blocks: row -> the piece its texts are in
    this.blocks = 0;
    this.pieces = 0;
  }

  get length() {
    return this.n;
  }

  // Adds a run of row objects (one payload piece): each field into its column.
  append(items) {
    if (!Array.isArray(items) || items.length === 0) return;
    const from = this.n, end = from + items.length;
    this.room(end);
    for (let pos = from; pos < end; pos++) this.pieceOf[pos >> BLOCK_BITS][pos & IN_BLOCK] = this.pieces;
    // Rows of a payload share their keys in one order: the columns of the
    // last row's keys are tried first, without a lookup.
    let keys = [], cols = [];
    for (let pos = from; pos < end; pos++) {
      const item = items[pos - from];
      if (item === null || typeof item !== 'object') continue;
      let k = 0;
      for (const key in item) {
        let col;
        if (keys[k] === key) col = cols[k];
        else {
          col = this.column(key, item[key]);
          keys[k] = key;
          cols[k] = col;
        }
        k++;
        const value = item[key];
        if (value === null || value === undefined) continue;
        if (col === null) {
          col = cols[k - 1] = this.column(key, value);
        }
        if (col.kind !== kindOf(value) && col.kind !== ANY) this.loosen(col, pos);
        put(col, pos, value);
      }
    }
    for (const col of this.cols.values()) {
      if (col.kind !== TEXT || col.parts.length === 0) continue;
      col.texts[this.pieces] = col.parts.join('');
      col.parts = [];
      col.used = 0;
    }
    this.pieces++;
    this.n = end;
  }

  // The column of `key`, made for the kind of `value` when new; null while
  // the key has had no value.
  column(key, value) {
    let col = this.cols.get(key);
    if (col || value === null || value === undefined) return col || null;
    col = newColumn(kindOf(value), this.blocks);
    this.cols.set(key, col);
    return col;
  }

  // Room for `n` rows in every column.
  room(n) {
    const blocks = (n + IN_BLOCK) >> BLOCK_BITS;
    while (this.pieceOf.length < blocks) this.pieceOf.push(new Int32Array(BLOCK));
    this.blocks = Math.max(this.blocks, blocks);
    for (const col of this.cols.values()) widen(col, this.blocks);
  }

  // A column whose values turn out to be of several kinds holds them as they
  // are (rare: the native side writes each field with one kind).
  loosen(col, until) {
    const values = new Array(until);
    for (let pos = 0; pos < until; pos++) values[pos] = read(col, pos, this.pieceOf);
    if (col.kind === TEXT) {
      // This piece's texts are not joined yet: they are read from the parts.
      for (let pos = this.n; pos < until; pos++) {
        const len = col.len[pos >> BLOCK_BITS][pos & IN_BLOCK];
        if (len >= 0) values[pos] = col.parts.join('').substr(col.at[pos >> BLOCK_BITS][pos & IN_BLOCK], len);
      }
    }
    Object.assign(col, { kind: ANY, values, at: null, len: null, texts: null, parts: null, nums: null, flags: null,
      table: null, tableAt: null });
  }

  // One field of row `pos`; undefined where the row has none.
  get(pos, key) {
    const col = this.cols.get(key);
    return col && pos >= 0 && pos < this.n ? read(col, pos, this.pieceOf) : undefined;
  }

  // Reads one field of any row: for loops over many rows.
  reader(key) {
    const col = this.cols.get(key), pieceOf = this.pieceOf, n = this.n;
    if (!col) return () => undefined;
    return (pos) => (pos >= 0 && pos < n ? read(col, pos, pieceOf) : undefined);
  }

  // Field `key` of every row as numbers; NaN where a row has no number.
  numbers(key) {
    const out = new Float64Array(this.n).fill(NaN);
    const col = this.cols.get(key);
    if (col && col.kind === NUMBER) {
      for (let b = 0; b * BLOCK < this.n; b++) out.set(col.nums[b].subarray(0, Math.min(BLOCK, this.n - b * BLOCK)), b * BLOCK);
    } else if (col) {
      for (let pos = 0; pos < this.n; pos++) {
        const v = read(col, pos, this.pieceOf);
        if (typeof v === 'number') out[pos] = v;
      }
    }
    return out;
  }

  // Row `pos` as an object of its fields, made anew at each call.
  row(pos) {
    if (!(pos >= 0 && pos < this.n)) return undefined;
    const r = {};
    for (const [key, col] of this.cols) {
      const value = read(col, pos, this.pieceOf);
      if (value !== undefined) r[key] = value;
    }
    return r;
  }

  // The position of the row whose `index` field is `index`; -1 when none.
  // The native side numbers rows by position, so this is mostly one read.
  posOf(index) {
    if (this.get(index, 'index') === index) return index;
    const col = this.cols.get('index');
    if (!col || col.kind !== NUMBER) return -1;
    for (let pos = 0; pos < this.n; pos++) if (col.nums[pos >> BLOCK_BITS][pos & IN_BLOCK] === index) return pos;
    return -1;
  }

  // The rows as objects, for a caller that wants them so (a test, a log).
  objects() {
    const out = new Array(this.n);
    for (let pos = 0; pos < this.n; pos++) out[pos] = this.row(pos);
    return out;
  }

  map(fn) {
    return this.objects().map(fn);
  }
}

function kindOf(value) {
  switch (typeof value) {
    case 'number': return NUMBER;
    case 'boolean': return FLAG;
    case 'string': return TEXT;
    default: return ANY;
  }
}

// Absent values: NaN for numbers (JSON has none), 0 for flags, -1 as a
// length. A text from the table has -2 - its number as its length.
function newColumn(kind, blocks) {
  const col = { kind, blocks: 0, nums: null, flags: null, at: null, len: null, texts: null, parts: null, used: 0,
    table: null, tableAt: null, values: null };
  if (kind === NUMBER) col.nums = [];
  else if (kind === FLAG) col.flags = [];
  else if (kind === TEXT) Object.assign(col, { at: [], len: [], texts: [], parts: [], table: [], tableAt: new Map() });
  else col.values = [];
  widen(col, blocks);
  return col;
}

function widen(col, blocks) {
  for (; col.blocks < blocks; col.blocks++) {
    if (col.kind === NUMBER) col.nums.push(new Float64Array(BLOCK).fill(NaN));
    else if (col.kind === FLAG) col.flags.push(new Uint8Array(BLOCK));
    else if (col.kind === TEXT) {
      col.at.push(new Int32Array(BLOCK));
      col.len.push(new Int32Array(BLOCK).fill(-1));
    }
  }
}

function put(col, pos, value) {
  const b = pos >> BLOCK_BITS, i = pos & IN_BLOCK;
  switch (col.kind) {
    case NUMBER: col.nums[b][i] = value; break;
    case FLAG: col.flags[b][i] = value ? 2 : 1; break;
    case TEXT: {
      let id = col.tableAt.get(value);
      if (id === undefined && col.table.length < TABLE_MOST) {
        id = col.table.length;
        col.table.push(value);
        col.tableAt.set(value, id);
      }
      if (id !== undefined) {
        col.len[b][i] = -2 - id;
        break;
      }
      col.at[b][i] = col.used;
      col.len[b][i] = value.length;
      col.parts.push(value);
      col.used += value.length;
      break;
    }
    default: col.values[pos] = value;
  }
}

function read(col, pos, pieceOf) {
  const b = pos >> BLOCK_BITS, i = pos & IN_BLOCK;
  switch (col.kind) {
    case NUMBER: {
      const v = col.nums[b][i];
      return v === v ? v : undefined;
    }
    case FLAG: {
      const f = col.flags[b][i];
      return f === 0 ? undefined : f === 2;
    }
    case TEXT: {
      const len = col.len[b][i];
      if (len < 0) return len === -1 ? undefined : col.table[-2 - len];
      const text = col.texts[pieceOf[b][i]];
      const at = col.at[b][i];
      return text === undefined ? undefined : text.substring(at, at + len);
    }
    default: return col.values[pos];
  }
}
