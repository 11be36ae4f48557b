// Where each glyph of a page's content lands, and the content rewritten without the glyphs
// under given boxes. Works on the operations of content-tokens.js and on fonts given as
// plain data, so no library is needed:
//   { kind: 'simple' | 'cid', widths: { code: width }, dw, ascent, descent }
// widths, dw (the width of a code not listed), ascent and descent in thousandths of the
// font size; 'cid' fonts read two-byte codes (Identity encodings). A font the caller could
// not understand is null: its glyphs cannot be placed, and the text position is lost until
// the next line or text matrix.
import { writeOperand } from './content-tokens.js';

export const IDENTITY = Object.freeze([1, 0, 0, 1, 0, 0]);

// m × n: m applied first.
export function mul(m, n) {
  return [
    m[0] * n[0] + m[1] * n[2],
    m[0] * n[1] + m[1] * n[3],
    m[2] * n[0] + m[3] * n[2],
    m[2] * n[1] + m[3] * n[3],
    m[4] * n[0] + m[5] * n[2] + n[4],
    m[4] * n[1] + m[5] * n[3] + n[5],
  ];
}

const SHOW = new Set(['Tj', 'TJ', "'", '"']);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

// Bytes per code of a font, or null when `bytes` cannot be split into its codes.
function codeLength(font, bytes) {
  if (font.kind !== 'cid') return 1;
  return bytes.length % 2 ? null : 2;
}

// Every glyph drawn by `ops`, in page space under the initial matrix `ctm`: { glyphs,
// shows, uncertain }. A glyph is { op, el, from, to, adv, box: [x0, y0, x1, y1] }: the
// operation index, the string's index in a TJ array (0 otherwise), its bytes, its advance in
// unscaled text space and the bounding box of its cell (advance × ascent to descent).
// `shows` maps an operation index to the font size and horizontal scaling it drew with;
// `dos` lists the XObjects drawn ({ op, name, ctm }: the operation, the resource name and
// the matrix it is drawn under), so a caller can walk forms in turn.
// `uncertain` is true when some text could not be placed. `keep` (optional) is asked with
// the glyphs of each operation whether to list them: a page has thousands, and a caller
// looking for a few boxes need not hold them all.
export function walkGlyphs(ops, fontOf, ctm = IDENTITY, keep = null) {
  const glyphs = [];
  const shows = new Map();
  const dos = [];
  // Marked-content sequences open around the current operation: the BDC operations among
  // them that carry a replacement text of their own (ActualText, Alt, E).
  const marks = [];
  let uncertain = false;
  let gs = { ctm: [...ctm], tc: 0, tw: 0, th: 1, tl: 0, font: undefined, size: 0, rise: 0 };
  const stack = [];
  let tm = [...IDENTITY];
  let tlm = [...IDENTITY];
  let lost = false;

  const nextLine = (tx, ty) => {
    tlm = mul([1, 0, 0, 1, tx, ty], tlm);
    tm = [...tlm];
    lost = false;
  };

  // Glyphs are placed along the text matrix's x axis: one product of the text matrix and
  // the CTM per operation, then a running offset (text space, scaled horizontally).
  function show(i, items) {
    const font = gs.font;
    if (!font || lost || gs.size === 0) {
      uncertain = true;
      lost = true;
      return;
    }
    const mine = [];
    const m = mul(tm, gs.ctm);
    const sx = gs.size * gs.th;
    const lo = gs.rise + (font.descent / 1000) * gs.size;
    const hi = gs.rise + (font.ascent / 1000) * gs.size;
    let cursor = 0;
    const done = () => {
      tm = mul([1, 0, 0, 1, cursor, 0], tm);
      if (keep && !keep(mine)) return;
      shows.set(i, { size: gs.size, th: gs.th, marked: marks.filter((k) => k !== null) });
      for (const g of mine) glyphs.push(g);
    };
    for (const [el, item] of items.entries()) {
      if (isNum(item)) {
        cursor -= (item / 1000) * sx;
        continue;
      }
      if (!item?.str) continue;
      const bytes = item.str;
      const step = codeLength(font, bytes);
      if (!step) {
        uncertain = true;
        lost = true;
        done();
        return;
      }
      for (let from = 0; from < bytes.length; from += step) {
        const to = from + step;
        const code = step === 2 ? bytes[from] * 256 + bytes[from + 1] : bytes[from];
        const w = (font.widths[code] ?? font.dw) / 1000;
        const x1 = cursor + w * sx;
        // The cell's corners: (cursor | x1) × (lo | hi) through m.
        const ax = m[0] * cursor + m[4];
        const ay = m[1] * cursor + m[5];
        const bx = m[0] * x1 + m[4];
        const by = m[1] * x1 + m[5];
        const lx = m[2] * lo;
        const ly = m[3] * lo;
        const hx = m[2] * hi;
        const hy = m[3] * hi;
        const minX = Math.min(ax, bx) + Math.min(lx, hx);
        const maxX = Math.max(ax, bx) + Math.max(lx, hx);
        const minY = Math.min(ay, by) + Math.min(ly, hy);
        const maxY = Math.max(ay, by) + Math.max(ly, hy);
        const adv = w * gs.size + gs.tc + (font.kind === 'simple' && code === 32 ? gs.tw : 0);
        mine.push({ op: i, el, from, to, adv, box: [minX, minY, maxX, maxY] });
        cursor += adv * gs.th;
      }
    }
    done();
  }

  ops.forEach(({ op, args }, i) => {
    const a = args;
    switch (op) {
      case 'q':
        stack.push(gs);
        gs = { ...gs, ctm: [...gs.ctm] };
        break;
      case 'Q':
        if (stack.length) gs = stack.pop();
        break;
      case 'cm':
        if (a.length === 6 && a.every(isNum)) gs.ctm = mul(a, gs.ctm);
        else uncertain = true;
        break;
      case 'BT':
        tm = [...IDENTITY];
        tlm = [...IDENTITY];
        lost = false;
        break;
      case 'Tc':
        if (isNum(a[0])) gs.tc = a[0];
        break;
      case 'Tw':
        if (isNum(a[0])) gs.tw = a[0];
        break;
      case 'Tz':
        if (isNum(a[0])) gs.th = a[0] / 100;
        break;
      case 'TL':
        if (isNum(a[0])) gs.tl = a[0];
        break;
      case 'Ts':
        if (isNum(a[0])) gs.rise = a[0];
        break;
      case 'Tf':
        gs.font = a[0]?.name !== undefined ? fontOf(a[0].name) : null;
        gs.size = isNum(a[1]) ? a[1] : 0;
        break;
      case 'Td':
        if (isNum(a[0]) && isNum(a[1])) nextLine(a[0], a[1]);
        break;
      case 'TD':
        if (isNum(a[0]) && isNum(a[1])) {
          gs.tl = -a[1];
          nextLine(a[0], a[1]);
        }
        break;
      case 'Tm':
        if (a.length === 6 && a.every(isNum)) {
          tlm = [...a];
          tm = [...a];
          lost = false;
        }
        break;
      case 'T*':
        nextLine(0, -gs.tl);
        break;
      case 'Tj':
        show(i, [a[0]]);
        break;
      case 'TJ':
        show(i, Array.isArray(a[0]) ? a[0] : []);
        break;
      case "'":
        nextLine(0, -gs.tl);
        show(i, [a[0]]);
        break;
      case '"':
        if (isNum(a[0])) gs.tw = a[0];
        if (isNum(a[1])) gs.tc = a[1];
        nextLine(0, -gs.tl);
        show(i, [a[2]]);
        break;
      case 'BMC':
        marks.push(null);
        break;
      case 'BDC':
        marks.push(a[1]?.dict && spokenKeys(a[1].dict).length ? i : null);
        break;
      case 'EMC':
        marks.pop();
        break;
      case 'Do':
        if (a[0]?.name !== undefined) dos.push({ op: i, name: a[0].name, ctm: [...gs.ctm] });
        break;
      default:
    }
  });
  return { glyphs, shows, dos, uncertain };
}

// Keys of marked content that say in words what its glyphs show: removing the glyphs must
// remove these too, or a reader extracts the old text from them.
const SPOKEN = new Set(['ActualText', 'Alt', 'E']);

function spokenKeys(dict) {
  const keys = [];
  for (let k = 0; k < dict.length; k += 2) if (SPOKEN.has(dict[k]?.name)) keys.push(k);
  return keys;
}

// A BDC operation without the spoken keys of its property dictionary.
function silencedMark({ args }) {
  const dict = args[1].dict;
  const drop = new Set(spokenKeys(dict));
  const kept = dict.filter((_, k) => !drop.has(k) && !drop.has(k - 1));
  return `${writeOperand(args[0])} ${writeOperand({ dict: kept })} BDC`;
}

// Whether a glyph lies under a box { x, y, w, h }: the centre of its cell inside it.
export function glyphUnder(box, glyph) {
  const cx = (glyph.box[0] + glyph.box[2]) / 2;
  const cy = (glyph.box[1] + glyph.box[3]) / 2;
  return cx >= box.x && cx <= box.x + box.w && cy >= box.y && cy <= box.y + box.h;
}

// The string operand of a showing operation, or its array.
function itemsOf({ op, args }) {
  if (op === 'TJ') return Array.isArray(args[0]) ? args[0] : [];
  return [op === '"' ? args[2] : args[0]];
}

// The operation `o` redrawn as one TJ without the glyphs in `gone` (a Set of glyphs of
// it), each replaced by a spacing number of its advance, so the rest stay where they were.
function rewriteShow(o, glyphsOfOp, gone, size) {
  const byEl = new Map();
  for (const g of glyphsOfOp) {
    if (!byEl.has(g.el)) byEl.set(g.el, []);
    byEl.get(g.el).push(g);
  }
  const out = [];
  const push = (v) => {
    if (isNum(v) && isNum(out.at(-1))) out[out.length - 1] += v;
    else out.push(v);
  };
  itemsOf(o).forEach((item, el) => {
    if (isNum(item)) return push(item);
    const gl = byEl.get(el);
    // A string the walk could not read is written back as it was.
    if (!gl) return push(item);
    let kept = [];
    for (const g of gl) {
      if (gone.has(g)) {
        if (kept.length) push({ str: kept });
        kept = [];
        push((-g.adv * 1000) / size);
      } else kept = kept.concat(item.str.slice(g.from, g.to));
    }
    if (kept.length) push({ str: kept });
  });
  const arr = out.filter((v) => !(isNum(v) && Math.abs(v) < 1e-6));
  const tj = arr.length ? `${writeOperand(arr)} TJ` : '';
  if (o.op === "'") return `T* ${tj}`;
  if (o.op === '"') return `${writeOperand(o.args[0])} Tw ${writeOperand(o.args[1])} Tc T* ${tj}`;
  return tj;
}

// The edits (Map operation index → new text, for spliceContent) that take out the glyphs
// under any of `boxes`, and per box how many glyphs it took.
export function removeUnder(ops, walk, boxes) {
  const removed = boxes.map(() => 0);
  const gone = new Set();
  for (const g of walk.glyphs) {
    boxes.forEach((b, k) => {
      if (glyphUnder(b, g)) {
        removed[k]++;
        gone.add(g);
      }
    });
  }
  const byOp = new Map();
  for (const g of walk.glyphs) {
    if (!byOp.has(g.op)) byOp.set(g.op, []);
    byOp.get(g.op).push(g);
  }
  const edits = new Map();
  for (const [i, list] of byOp) {
    if (!list.some((g) => gone.has(g))) continue;
    if (!SHOW.has(ops[i].op)) continue;
    const show = walk.shows.get(i);
    edits.set(i, rewriteShow(ops[i], list, gone, show.size));
    for (const m of show.marked ?? []) edits.set(m, silencedMark(ops[m]));
  }
  return { edits, removed };
}
