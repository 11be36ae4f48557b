// The values of annotation exchange files (XFDF) shared by writing and reading: bounds,
// numbers, rectangles, colours, dates and the standard faces of text boxes, and the error
// that refuses a file whole. No DOM and no shared state.
import { fromPoints } from './model.js';

// The namespace the format's standard fixes for its root element.
export const XFDF_NS = 'http://ns.adobe.com/xfdf/';
export const MAX_XFDF_BYTES = 8 * 1024 * 1024;
export const MAX_XFDF_ANNOTS = 5000;
export const MAX_INK_POINTS = 100_000; // per file, every stroke together
export const MAX_TEXT_CHARS = 20_000; // per annotation
const MAX_COORD = 1e6; // points; far beyond any page, so only garbage is refused

export const STAMP_BORDER = 0.09; // × size, the outline of a bordered text, as the output draws it
export const STAMP_PAD = 0.35; // × size, between a bordered text and its outline
export const HIGHLIGHT_OPACITY = 0.4;
export const DEFAULT_TEXT_SIZE = 12;
export const DEFAULT_WIDTH = 1; // a border width left out means one point
const DIGITS = 4;
export const ARROW_ENDS = new Set(['OpenArrow', 'ClosedArrow']);

// Whole-file refusals; `code` picks the message shown.
export class XfdfError extends Error {
  constructor(code, detail = '') {
    super(detail || code);
    this.code = code;
  }
}

// ---- Small conversions

export function num(n) {
  const v = Math.round(n * 10 ** DIGITS) / 10 ** DIGITS;
  return String(v === 0 ? 0 : v);
}

export function rectAttr({ x, y, w, h }) {
  return [x, y, x + w, y + h].map(num).join(',');
}

export function pad(box, p) {
  return { x: box.x - p, y: box.y - p, w: box.w + 2 * p, h: box.h + 2 * p };
}

export function union(boxes) {
  return fromPoints(boxes.flatMap((b) => [[b.x, b.y], [b.x + b.w, b.y + b.h]]), 0);
}

const NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

export function parseNum(s) {
  const t = String(s ?? '').trim();
  if (!NUMBER.test(t)) return null;
  const v = Number(t);
  return Number.isFinite(v) && Math.abs(v) <= MAX_COORD ? v : null;
}

// A list of numbers separated by commas, semicolons or spaces; null if any is not one.
export function parseNums(s) {
  const parts = String(s ?? '').trim().split(/[\s,;]+/).filter(Boolean);
  const out = parts.map(parseNum);
  return out.includes(null) ? null : out;
}

export function parseRect(s) {
  const v = parseNums(s);
  if (!v || v.length !== 4) return null;
  const [x0, x1] = [Math.min(v[0], v[2]), Math.max(v[0], v[2])];
  const [y0, y1] = [Math.min(v[1], v[3]), Math.max(v[1], v[3])];
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

export function parseColor(s) {
  const m = /^#([0-9a-f]{6})$/i.exec(String(s ?? '').trim());
  return m ? `#${m[1].toLowerCase()}` : null;
}

export function clamp01(v) {
  return Math.min(1, Math.max(0, v));
}

const hex2 = (v) => Math.round(clamp01(v) * 255).toString(16).padStart(2, '0');
export const rgbHex = (r, g, b) => `#${hex2(r)}${hex2(g)}${hex2(b)}`;

export function colorComponents(color) {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color ?? '');
  return m ? m.slice(1).map((h) => parseInt(h, 16) / 255) : [0, 0, 0];
}

// Texts as a record holds them: line ends unified, characters XML cannot carry left out.
export function cleanText(s) {
  // eslint-disable-next-line no-control-regex
  return String(s ?? '').replace(/\r\n?/g, '\n').replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f]/g, '');
}

// ---- Dates: records hold ISO 8601, the format the PDF form D:YYYYMMDDHHmmSS+HH'mm'.

export function isoToPdfDate(iso) {
  const d = new Date(iso);
  if (!iso || Number.isNaN(d.getTime())) return null;
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return `D:${p(d.getUTCFullYear(), 4)}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}`
    + `${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())}Z`;
}

export function pdfDateToIso(s) {
  const t = String(s ?? '').trim();
  const m = /^(?:D:)?(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?(?:(Z)|([+-])(\d{2})'?(\d{2})?'?)?$/.exec(t);
  if (m) {
    const [, y, mo = '01', d = '01', h = '00', mi = '00', se = '00', , sign, oh = '00', om = '00'] = m;
    const offsetMin = sign ? (sign === '-' ? -1 : 1) * (Number(oh) * 60 + Number(om)) : 0;
    const ms = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(se)) - offsetMin * 60_000;
    return Number.isNaN(ms) ? null : new Date(ms).toISOString();
  }
  // Some writers put ISO 8601 there.
  if (/^\d{4}-\d{2}-\d{2}T/.test(t)) {
    const d = new Date(t);
    return Number.isNaN(d.getTime()) ? null : d.toISOString();
  }
  return null;
}

// ---- Fonts of text boxes: the resource names readers use for the standard faces.

export const DA_FONTS = {
  Helvetica: ['Helv', 'HeBo'],
  Times: ['TiRo', 'TiBo'],
  Courier: ['Cour', 'CoBo'],
};

export function fontFromName(name) {
  const n = String(name ?? '');
  const bold = /bold|bo$|^[a-z]{2}bo/i.test(n) || /,Bold/i.test(n);
  if (/^(ti|times)/i.test(n) || (/serif/i.test(n) && !/sans/i.test(n))) return { font: 'Times', bold };
  if (/^(co|cour)/i.test(n) || /mono/i.test(n)) return { font: 'Courier', bold };
  return { font: 'Helvetica', bold };
}

// "/Helv 12 Tf 0 0 1 rg" → { fontName, size, color }.
export function parseDa(da) {
  const out = {};
  const s = String(da ?? '');
  const tf = /\/([^\s/]+)\s+([0-9.]+)\s+Tf/.exec(s);
  if (tf) {
    out.fontName = tf[1];
    const size = parseNum(tf[2]);
    if (size > 0) out.size = size;
  }
  const rg = /([0-9.]+)\s+([0-9.]+)\s+([0-9.]+)\s+rg/.exec(s);
  const g = /(?:^|\s)([0-9.]+)\s+g(?:\s|$)/.exec(s);
  if (rg) out.color = rgbHex(...rg.slice(1, 4).map(Number));
  else if (g) out.color = rgbHex(Number(g[1]), Number(g[1]), Number(g[1]));
  return out;
}

// "font: Helvetica 12pt; font-weight: bold; color: #ff0000" → the same facts.
export function parseStyle(style) {
  const out = {};
  for (const decl of String(style ?? '').split(';')) {
    const i = decl.indexOf(':');
    if (i < 0) continue;
    const key = decl.slice(0, i).trim().toLowerCase();
    const value = decl.slice(i + 1).trim();
    if (key === 'color') out.color = parseColor(value) ?? undefined;
    else if (key === 'font-weight') out.bold = /bold|[6-9]00/i.test(value);
    else if (key === 'font-size') out.size = parseNum(value.replace(/pt$/i, '')) ?? undefined;
    else if (key === 'font-family') out.fontName = value.replace(/['"]/g, '');
    else if (key === 'font') {
      const size = /([0-9.]+)pt/i.exec(value);
      if (size) out.size = parseNum(size[1]) ?? undefined;
      if (/\bbold\b/i.test(value)) out.bold = true;
      out.fontName = value.replace(/([0-9.]+)pt/i, '').replace(/\b(bold|italic|normal)\b/gi, '').replace(/['"]/g, '').trim();
    }
  }
  return out;
}
