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

const apply = (m, x, y) => [m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]];

const SHOW = new Set(['Tj', 'TJ', "'", '"']);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

// Codes of a string's bytes: [{ code, from, to }] or null when they cannot be split.
function codesOf(font, bytes) {
  const out = [];
  if (font.kind === 'cid') {
    if (bytes.length % 2) return null;
    for (let i = 0; i < bytes.length; i += 2) out.push({ code: bytes[i] * 256 + bytes[i + 1], from: i, to: i + 2 });
  } else {
    for (let i = 0; i < bytes.length; i++) out.push({ code: bytes[i], from: i, to: i + 1 });
  }
  return out;
}

// Every glyph drawn by `ops`, in page space under the initial matrix `ctm`: { glyphs,
// shows, uncertain }. A glyph is { op, el, from, to, adv, box: [x0, y0, x1, y1] }: the
// operation index, the string's index in a TJ array (0 otherwise), its bytes, its advance in
// unscaled text space and the bounding box of its cell (advance × ascent to descent).
// `shows` maps an operation index to the font size and horizontal scaling it drew with;
// `uncertain` is true when some text could not be placed.
export function walkGlyphs(ops, fontOf, ctm = IDENTITY) {
  const glyphs = [];
  const shows = new Map();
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

  function show(i, items) {
    const font = gs.font;
    if (!font || lost || gs.size === 0) {
      uncertain = true;
      lost = true;
      return;
    }
    shows.set(i, { size: gs.size, th: gs.th });
    const asc = font.ascent / 1000;
    const desc = font.descent / 1000;
    for (const [el, item] of items.entries()) {
      if (isNum(item)) {
        tm = mul([1, 0, 0, 1, (-item / 1000) * gs.size * gs.th, 0], tm);
        continue;
      }
      if (!item?.str) continue;
      const codes = codesOf(font, item.str);
      if (!codes) {
        uncertain = true;
        lost = true;
        return;
      }
      for (const { code, from, to } of codes) {
        const w = (font.widths[code] ?? font.dw) / 1000;
        const trm = mul(mul([gs.size * gs.th, 0, 0, gs.size, 0, gs.rise], tm), gs.ctm);
        const pts = [apply(trm, 0, desc), apply(trm, w, desc), apply(trm, 0, asc), apply(trm, w, asc)];
        const xs = pts.map((p) => p[0]);
        const ys = pts.map((p) => p[1]);
        const adv = w * gs.size + gs.tc + (font.kind === 'simple' && code === 32 ? gs.tw : 0);
        glyphs.push({ op: i, el, from, to, adv, box: [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)] });
        tm = mul([1, 0, 0, 1, adv * gs.th, 0], tm);
      }
    }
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
      default:
    }
  });
  return { glyphs, shows, uncertain };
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
    edits.set(i, rewriteShow(ops[i], list, gone, walk.shows.get(i).size));
  }
  return { edits, removed };
}
