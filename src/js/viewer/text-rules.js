// Page text as plain data: joining pdf.js's text items into one string, folding it for
// case- and accent-blind search, finding matches, turning a match into highlight
// rectangles in PDF user space, and merging items into text runs with a guessed standard
// font. No DOM, no shared state, no pdf.js: every input is an argument.

// ---- Folding

const COMBINING_MARK = /\p{M}/gu;
// Folding goes one UTF-16 unit at a time; a page holds few distinct units, so each
// non-ASCII one is worked out once.
const foldMemo = new Map();

// One unit, folded: decomposed, stripped of combining marks and lower-cased when that
// leaves exactly one unit; otherwise the unit lower-cased (its first unit), or a blank.
// The result always has one unit, so positions in folded text are positions in the text.
export function foldUnit(unit) {
  const code = unit.charCodeAt(0);
  if (code < 0x80) return code >= 0x41 && code <= 0x5a ? String.fromCharCode(code + 32) : unit;
  let folded = foldMemo.get(unit);
  if (folded === undefined) {
    const bare = unit.normalize('NFD').replace(COMBINING_MARK, '').toLowerCase();
    folded = bare.length === 1 ? bare : unit.toLowerCase()[0] ?? ' ';
    foldMemo.set(unit, folded);
  }
  return folded;
}

const NON_ASCII = /[\u0080-\uffff]/;

export function foldText(text) {
  // Lower-casing ASCII keeps every length, so most text takes one call.
  if (!NON_ASCII.test(text)) return text.toLowerCase();
  const out = new Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = foldUnit(text[i]);
  return out.join('');
}

// The query as searched: blanks at both ends dropped, folded; an empty text when nothing is left.
export function foldQuery(query) {
  return foldText(String(query ?? '').trim());
}

// ---- Page text

const WHITE_ONLY = /^\s+$/;
const WHITE_AT_END = /\s$/;

// Whether a text ends with white space, looking at its last unit only (a pattern anchored
// at the end of a long text would walk all of it).
function endsWhite(text) {
  return text.length > 0 && WHITE_AT_END.test(text[text.length - 1]);
}

// Joins the items of a page's text content into {text, spans}: each item's string in
// content order, followed by a line break when it ends a line and by a blank otherwise.
// Blanks are not doubled: an item that already ends with white space gets no blank of its
// own, and a white-space item that pdf.js inserts for a gap between two words adds nothing
// after the blank already there (a line end it carries still becomes a line break). So two
// words on one line are always one blank apart, as a query types them, and never joined
// across a line end. Items without a string (marked-content markers) are skipped.
export function joinItems(items) {
  const parts = [];
  let length = 0;
  let last = '';
  const spans = [];
  // The part holding the last separator blank, so that a line end can take its place.
  let blankPart = -1;
  const add = (str) => {
    parts.push(str);
    length += str.length;
    last = str;
  };
  for (const item of items) {
    if (typeof item?.str !== 'string') continue;
    const str = item.str;
    if (WHITE_ONLY.test(str) && endsWhite(last)) {
      spans.push({ start: length, end: length, item });
      if (!item.hasEOL || last === '\n') continue;
      if (blankPart === parts.length - 1) {
        parts[blankPart] = '\n';
        last = '\n';
      } else {
        add('\n');
      }
      blankPart = -1;
      continue;
    }
    const start = length;
    if (str) add(str);
    spans.push({ start, end: length, item });
    blankPart = -1;
    if (item.hasEOL) {
      add('\n');
    } else if (!endsWhite(str)) {
      blankPart = parts.length;
      add(' ');
    }
  }
  return { text: parts.join(''), spans };
}

// A blank of the query stands for one separator of the page text: a blank, a line end, or a
// blank and a line end together (an item that ends with a blank also ends its line). So a
// phrase broken across a line is found, and two blanks typed still ask for two separators:
// each separator is taken whole (a look-ahead and a back-reference make the choice
// final), so a blank and a line end never pass for two.
const SEPARATOR_CHOICES = '( \\n|\\n | |\\n)';
const REGEXP_SPECIAL = /[.*+?^${}()|[\]\\/]/g;
let lastQuery = null;
let lastPattern = null;

function patternOf(query) {
  if (query !== lastQuery) {
    const parts = query.split(' ').map((part) => part.replace(REGEXP_SPECIAL, '\\$&'));
    const source = parts.reduce((all, part, i) => `${all}(?=${SEPARATOR_CHOICES})(?:\\${i})${part}`);
    lastPattern = new RegExp(source, 'g');
    lastQuery = query;
  }
  return lastPattern;
}

// Every occurrence of `query` in `folded`, left to right and without overlap, as
// [start, end) pairs; none for an empty query. A match across a line end covers it.
export function findMatches(folded, query) {
  const found = [];
  if (!query) return found;
  if (!query.includes(' ')) {
    let at = folded.indexOf(query);
    while (at !== -1) {
      found.push([at, at + query.length]);
      at = folded.indexOf(query, at + query.length);
    }
    return found;
  }
  const pattern = patternOf(query);
  pattern.lastIndex = 0;
  for (let m = pattern.exec(folded); m; m = pattern.exec(folded)) found.push([m.index, m.index + m[0].length]);
  return found;
}

// ---- Geometry of items

// Font size: the length of the transform's (c, d), else the item's height, else 10.
export function itemSize(item) {
  const [, , c, d] = item.transform;
  return Math.hypot(c, d) || item.height || 10;
}

export function itemAngle(item) {
  const [a, b] = item.transform;
  return Math.atan2(b, a);
}

// Where the k-th unit of an item starts, along its baseline from its origin, in the units
// of the item's width, with every unit taken as equally wide: only right for a fixed-pitch
// font, so it serves when nothing better is known.
export function evenAdvance(item, k) {
  return ((item.width || 0) * k) / Math.max(1, item.str.length);
}

// The same from measured widths: `measureOf(item)` gives a function that measures a piece
// of the item's string in any unit, or nothing when the item cannot be measured; the
// item's whole string is stretched to the item's width (which holds the spacing and
// kerning the content adds), as the text layer stretches its span. Falls back to the even
// split when nothing measures the item.
export function measuredAdvance(measureOf) {
  return (item, k) => {
    if (k <= 0) return 0;
    const str = item.str;
    if (k >= str.length) return item.width || 0;
    const measure = measureOf(item);
    const whole = measure ? measure(str) : 0;
    if (!(whole > 0)) return evenAdvance(item, k);
    return ((item.width || 0) * measure(str.slice(0, k))) / whole;
  };
}

// A word gap pdf.js put into a string where the font has no blank, in thousandths of the
// font size: the usual width of a blank.
const GAP_WIDTH = 250;

// The text code of each unit a font writes, from pdf.js's to-Unicode table of the font:
// either {_map: code → text} or an identity range {firstChar, lastChar}.
function unitCodes(toUnicode) {
  const codes = new Map();
  const map = toUnicode?._map;
  if (map && typeof map === 'object') {
    for (const key of Object.keys(map)) {
      const text = map[key];
      if (typeof text === 'string' && text.length === 1 && !codes.has(text)) codes.set(text, Number(key));
    }
    return { codes, identity: null };
  }
  const { firstChar, lastChar } = toUnicode ?? {};
  return { codes, identity: Number.isInteger(firstChar) && Number.isInteger(lastChar) ? [firstChar, lastChar] : null };
}

// A measure from the widths of a font as pdf.js loaded it (`widths` by code, or by CID for
// a composite font read through its `cMap`; `defaultWidth`; `toUnicode`): the glyphs' own
// advances, so a highlight follows the letters drawn. Null when the font cannot say (no
// widths or no table, vertical writing); the measure gives 0 for a string holding a unit
// the font does not write (a ligature split by normalisation, say).
export function fontMeasure(font) {
  if (!font || font.vertical || !font.widths || !font.toUnicode) return null;
  const { codes, identity } = unitCodes(font.toUnicode);
  const cidMap = font.composite ? font.cMap?._map : null;
  const cidOf = cidMap && Object.keys(cidMap).length ? (code) => cidMap[code] : (code) => code;
  const fallback = Number(font.defaultWidth) || 0;
  return (str) => {
    let sum = 0;
    for (let i = 0; i < str.length; i++) {
      const unit = str[i];
      let code = codes.get(unit);
      if (code === undefined && identity) {
        const c = unit.charCodeAt(0);
        if (c >= identity[0] && c <= identity[1]) code = c;
      }
      if (code === undefined) {
        if (unit !== ' ') return 0;
        sum += GAP_WIDTH;
        continue;
      }
      const w = font.widths[cidOf(code)];
      sum += typeof w === 'number' ? w : fallback;
    }
    return sum;
  };
}

// One highlight rectangle per item that the range [start, end) touches, measured along
// the item's baseline from its origin with `advance` (see above). A separator alone, or
// only blanks of an item (pdf.js ends a line with a blank item of its own), make none, so
// a match across a line end has one rectangle on each line.
export function rangeRects(spans, start, end, advance = evenAdvance) {
  const rects = [];
  for (const span of spans) {
    if (span.end <= start || span.start >= end) continue;
    const { item } = span;
    const a = Math.max(start, span.start) - span.start;
    const b = Math.min(end, span.end) - span.start;
    if (!item.str.slice(a, b).trim()) continue;
    rects.push({
      x: item.transform[4],
      y: item.transform[5],
      angle: itemAngle(item),
      size: itemSize(item),
      x0: advance(item, a),
      x1: advance(item, b),
    });
  }
  return rects;
}

// ---- Text runs

const SERIF_WORDS = ['times', 'serif', 'roman', 'georgia', 'garamond', 'cambria', 'minion', 'book'];
const BOLD_WORDS = ['bold', 'black', 'heavy', 'semibold', 'demi'];

// The standard font that resembles a font described by its own name and family. The mono
// test comes first, so "SansMono" is Courier.
export function fontClass(description) {
  const d = description.toLowerCase();
  if (d.includes('courier') || d.includes('mono')) return 'Courier';
  if (!d.includes('sans') && SERIF_WORDS.some((w) => d.includes(w))) return 'Times';
  return 'Helvetica';
}

// Judged on the font's own name only: families rarely say it.
export function isBoldFont(name) {
  const n = name.toLowerCase();
  return BOLD_WORDS.some((w) => n.includes(w));
}

// Direction rounded to a multiple of 90 degrees, halves upwards.
export function quarterTurn(angle) {
  return Math.round((angle * 180) / Math.PI / 90) * 90;
}

const ASCENT = 0.95;
const DESCENT = 0.28;
// Merging tolerances, in font sizes.
const SAME_BASELINE = 0.2;
const SAME_SIZE = 0.15;
const MIN_GAP = -0.3;
const MAX_GAP = 0.9;
const WORD_GAP = 0.12;

// The run's axis-aligned box in PDF user space: its line from descent to ascent, turned
// with the run when it is not horizontal.
export function runBox(run) {
  const ascent = ASCENT * run.size;
  const descent = DESCENT * run.size;
  if (run.rot === 0) return { x: run.x - 0.5, y: run.y - descent, w: run.w + 1, h: ascent + descent };
  const r = (run.rot * Math.PI) / 180;
  const cos = Math.cos(r);
  const sin = Math.sin(r);
  const corners = [[0, -descent], [run.w, -descent], [run.w, ascent], [0, ascent]].map(([u, v]) => [
    run.x + u * cos - v * sin,
    run.y + u * sin + v * cos,
  ]);
  const xs = corners.map((c) => c[0]);
  const ys = corners.map((c) => c[1]);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y };
}

function canMerge(prev, next) {
  if (!prev || prev.rot !== 0 || next.rot !== 0 || prev.font !== next.font) return false;
  const { size } = next;
  const gap = next.x - (prev.x + prev.w);
  return Math.abs(next.y - prev.y) < SAME_BASELINE * size
    && Math.abs(next.size - prev.size) < SAME_SIZE * size
    && gap > MIN_GAP * size && gap < MAX_GAP * size;
}

// Text runs from a page's items in content order. `fontOf(item)` gives {name, family}: the
// font's own name (empty when unknown) and its family from the content's styles.
export function buildRuns(items, fontOf) {
  const runs = [];
  for (const item of items) {
    const str = item?.str;
    if (typeof str !== 'string' || !str.trim()) continue;
    const { name = '', family = '' } = fontOf(item) ?? {};
    const [, , , , x, y] = item.transform;
    const next = {
      str,
      x,
      y,
      w: item.width || 0,
      size: itemSize(item),
      rot: quarterTurn(itemAngle(item)),
      font: fontClass(`${name} ${family}`),
      bold: isBoldFont(name),
    };
    const prev = runs[runs.length - 1];
    if (canMerge(prev, next)) {
      const gap = x - (prev.x + prev.w);
      const blank = gap > WORD_GAP * next.size && !/\s$/.test(prev.str) && !/^\s/.test(str);
      prev.str += (blank ? ' ' : '') + str;
      prev.w = x + next.w - prev.x;
    } else {
      runs.push(next);
    }
  }
  for (const run of runs) {
    run.str = run.str.trimEnd();
    run.box = runBox(run);
  }
  return runs;
}
