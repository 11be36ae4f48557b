// Annotation records and their geometry: the type sets, font tables and constants, text
// measuring, bounding boxes, ink paths and arrow heads. Everything is in the page's own
// PDF user space (points, y up). No screen, no shared state: the exporter draws
// annotations with this file alone, so it must load anywhere, Node included.

export const BOXED = new Set(['rect', 'ellipse', 'highlight', 'whiteout', 'redact', 'image']);
export const LINES = new Set(['line', 'arrow']);
export const DRAW_TOOLS = new Set(['ink', 'line', 'arrow', 'rect', 'ellipse', 'highlight', 'whiteout', 'redact']);

export const FONT_CSS = {
  Helvetica: "Helvetica, Arial, 'Liberation Sans', sans-serif",
  Times: "'Times New Roman', Times, 'Liberation Serif', serif",
  Courier: "'Courier New', Courier, 'Liberation Mono', monospace",
};
// A text the standard PDF fonts cannot encode is saved with the bundled face of its family
// (app.css), so the screen shows and measures it with that face too. The standard stacks do
// not name the bundled faces: where the system lacks every face of a stack, a plain text
// would otherwise fetch a bundled face it is never saved with.
export const UNICODE_CSS = {
  Helvetica: "'Velnor Sans', sans-serif",
  Times: "'Velnor Serif', serif",
  Courier: "'Velnor Mono', monospace",
};
// Top of the line box to the first baseline, as a fraction of the font size.
export const BASELINE = { Helvetica: 0.94, Times: 0.93, Courier: 0.87 };
const DEFAULT_BASELINE = 0.94;

export const LINE_H = 1.2;
export const NOTE_SIZE = 18;
// The note's icon in its own frame (x right, y down from the anchor), as the screen and the
// saved appearance draw it.
export const NOTE_OUTLINE =
  'M2 1h14a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5H8l-4 4v-4H2A1.5 1.5 0 0 1 .5 11.5v-9A1.5 1.5 0 0 1 2 1z';
export const NOTE_LINES = 'M4 5h10M4 8.5h7';
export const NOTE_STROKE_OPACITY = 0.55;
const STAMP_PAD = 0.35; // × size, between a stamp's text and its border
const MIN_TEXT_W = 0.3; // × size, so an empty text box keeps a grab area
const MEASURE_PX = 100;
const WIDTH_CACHE_LIMIT = 5000;

// The characters of Windows-1252 beyond Latin-1, the only ones the standard PDF fonts add.
const CP1252_EXTRA = new Set([...'€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ'].map((c) => c.codePointAt(0)));

// Whether the standard PDF fonts can write every character of `text` (line feeds separate
// lines and are never written). One answer for a whole record: its lines share one face.
export function winAnsi(text) {
  for (const ch of String(text ?? '')) {
    const c = ch.codePointAt(0);
    if (c === 10 || (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff) || CP1252_EXTRA.has(c)) continue;
    return false;
  }
  return true;
}

// `text` given: the stack for that text, the bundled face when the standard fonts cannot write it.
export function fontCss(font, text) {
  if (text !== undefined && !winAnsi(text)) return UNICODE_CSS[font] ?? UNICODE_CSS.Helvetica;
  return FONT_CSS[font] ?? FONT_CSS.Helvetica;
}

export function baselineOf(font) {
  return BASELINE[font] ?? DEFAULT_BASELINE;
}

// Coordinates go into markup, paths and keys rounded to thousandths, shortest form.
export function fmt(n) {
  const v = Math.round(n * 1000) / 1000;
  return String(v === 0 ? 0 : v);
}

// ---- Text measuring

const widthCache = new Map();
let measurer = null;

// Whoever draws supplies the measurer, a function (cssFont, text) → width in pixels: the
// overlay gives the browser's 2D context, tests and Node tools a function of their own.
export function setMeasure(fn) {
  measurer = fn;
  widthCache.clear();
}

export function hasMeasure() {
  return measurer !== null;
}

// `unicode`: the line belongs to a record written with the bundled face (see winAnsi).
export function textWidth(str, font, bold, size, unicode = false) {
  const key = `${font}|${bold ? 'true' : 'false'}|${unicode ? 'u|' : ''}${str}`;
  let unit = widthCache.get(key);
  if (unit === undefined) {
    if (!measurer) throw new Error('no text measurer: call setMeasure first');
    const css = unicode ? (UNICODE_CSS[font] ?? UNICODE_CSS.Helvetica) : fontCss(font);
    unit = measurer(`${bold ? '700 ' : ''}${MEASURE_PX}px ${css}`, str) / MEASURE_PX;
    if (widthCache.size > WIDTH_CACHE_LIMIT) widthCache.clear();
    widthCache.set(key, unit);
  }
  return unit * size;
}

export function textDims(a) {
  const lines = (a.text ?? '').split('\n');
  const unicode = !winAnsi(a.text);
  let w = MIN_TEXT_W * a.size;
  for (const line of lines) w = Math.max(w, textWidth(line, a.font, a.bold, a.size, unicode));
  return { lines, w, h: lines.length * LINE_H * a.size, pad: a.border ? STAMP_PAD * a.size : 0 };
}

// ---- Boxes

export function fromPoints(pts, pad) {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const [x, y] of pts) {
    x0 = Math.min(x0, x);
    y0 = Math.min(y0, y);
    x1 = Math.max(x1, x);
    y1 = Math.max(y1, y);
  }
  return { x: x0 - pad, y: y0 - pad, w: x1 - x0 + 2 * pad, h: y1 - y0 + 2 * pad };
}

// (u, v) in a record's own frame → page space, turned counter-clockwise by rot degrees about (x, y).
function turn(x, y, rotDeg, u, v) {
  const r = ((rotDeg || 0) * Math.PI) / 180;
  const c = Math.cos(r);
  const s = Math.sin(r);
  return [x + u * c - v * s, y + u * s + v * c];
}

export function bbox(a) {
  if (BOXED.has(a.type)) return { x: a.x, y: a.y, w: a.w, h: a.h };
  switch (a.type) {
    case 'replace':
      return { ...a.box };
    case 'note':
      return { x: a.x, y: a.y - NOTE_SIZE, w: NOTE_SIZE, h: NOTE_SIZE };
    case 'line':
    case 'arrow':
      return fromPoints(
        [
          [a.x1, a.y1],
          [a.x2, a.y2],
        ],
        a.width / 2,
      );
    case 'ink':
      return fromPoints(a.points, a.width / 2);
    case 'text': {
      const { w, h, pad } = textDims(a);
      const corners = [
        [-pad, pad],
        [w + pad, pad],
        [w + pad, -h - pad],
        [-pad, -h - pad],
      ].map(([u, v]) => turn(a.x, a.y, a.rot, u, v));
      return fromPoints(corners, 0);
    }
    default:
      return { x: 0, y: 0, w: 0, h: 0 };
  }
}

export function styleKey(a) {
  return a.type === 'text' && a.border ? 'stamp' : a.type;
}

// ---- Paths

export function inkPath(points, flipY = false) {
  if (!points.length) return '';
  const pt = ([x, y]) => `${fmt(x)} ${fmt(flipY ? -y : y)}`;
  const first = points[0];
  const last = points[points.length - 1];
  if (points.length < 3) return `M${pt(first)} L${pt(last)}`;
  let d = `M${pt(first)}`;
  for (let i = 1; i < points.length - 1; i++) {
    const [x, y] = points[i];
    const [nx, ny] = points[i + 1];
    d += ` Q${pt(points[i])} ${pt([(x + nx) / 2, (y + ny) / 2])}`;
  }
  return `${d} L${pt(last)}`;
}

export function arrowGeometry(a) {
  const dx = a.x2 - a.x1;
  const dy = a.y2 - a.y1;
  const len = Math.hypot(dx, dy) || 1;
  const ux = dx / len;
  const uy = dy / len;
  const headLen = Math.min(len, Math.max(7, a.width * 4));
  const half = headLen * 0.5;
  const bx = a.x2 - ux * headLen;
  const by = a.y2 - uy * headLen;
  // The stroke reaches half a point into the head so no seam shows between them.
  return {
    shaft: [a.x1, a.y1, bx + ux * 0.5, by + uy * 0.5],
    head: [
      [a.x2, a.y2],
      [bx - uy * half, by + ux * half],
      [bx + uy * half, by - ux * half],
    ],
  };
}

// The key of a page-text run, from its origin: how a replacement names the run it covers.
export function runKeyOf(x, y) {
  return `${fmt(x)}:${fmt(y)}`;
}

// ---- Moving

// Records hold plain values only, so a JSON round trip is a full copy.
export function deepCopy(a) {
  return JSON.parse(JSON.stringify(a));
}

export function translate(a, dx, dy) {
  if (BOXED.has(a.type) || a.type === 'text' || a.type === 'note') {
    a.x += dx;
    a.y += dy;
    // A highlight on text: its line rectangles go with its box.
    if (Array.isArray(a.rects)) a.rects = a.rects.map((r) => ({ ...r, x: r.x + dx, y: r.y + dy }));
  } else if (LINES.has(a.type)) {
    a.x1 += dx;
    a.y1 += dy;
    a.x2 += dx;
    a.y2 += dy;
  } else if (a.type === 'ink') {
    a.points = a.points.map(([x, y]) => [x + dx, y + dy]);
  } else if (a.type === 'replace') {
    a.x += dx;
    a.y += dy;
    a.box = { ...a.box, x: a.box.x + dx, y: a.box.y + dy };
  }
  return a;
}
