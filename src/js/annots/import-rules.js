// Annotations that came with a file, turned into records of the model: one pdf.js annotation
// object (what `page.getAnnotations()` gives) plus the few values of its own dictionary that
// pdf.js does not pass on, in, one record (or nothing) out. Records live in the page's own
// user space like /Rect does, so rotation and crop box need no mapping here: the viewport
// places both. No screen, no shared state.
import { originBase } from './origin.js';

// Subtypes that are no mark of a reader's: the writer keeps them as they are and no list
// shows them.
const NO_RECORD = new Set([
  'Link', 'Widget', 'Popup', '3D', 'RichMedia', 'Movie', 'Screen', 'PrinterMark', 'TrapNet', 'Watermark',
]);

// /F bits: an annotation that is not shown stays as the file has it.
const FLAG_HIDDEN = 2;
const FLAG_NOVIEW = 32;

// Line endings the model draws: none, or an arrow head at the second point.
const ARROW_ENDS = new Set(['OpenArrow', 'ClosedArrow']);
const PLAIN_END = 'None';

const DEFAULT_TEXT_SIZE = 12;
const TEXT_PAD = 2; // points between a text box's frame and its first line, as readers draw it

const hex2 = (n) => Math.round(Math.min(255, Math.max(0, n))).toString(16).padStart(2, '0');

// pdf.js colours: three bytes (a typed array once it has crossed from the worker).
export function colorHex(rgb) {
  if (!rgb || rgb.length < 3) return null;
  const [r, g, b] = Array.from(rgb);
  return `#${hex2(r)}${hex2(g)}${hex2(b)}`;
}

// A colour array as the file writes it (components from 0 to 1): grey, RGB or CMYK.
export function pdfColorHex(components) {
  if (!Array.isArray(components)) return null;
  const c = components.map((v) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0));
  if (c.length === 1) return colorHex([c[0] * 255, c[0] * 255, c[0] * 255]);
  if (c.length === 3) return colorHex(c.map((v) => v * 255));
  if (c.length === 4) {
    const k = 1 - c[3];
    return colorHex([(1 - c[0]) * k * 255, (1 - c[1]) * k * 255, (1 - c[2]) * k * 255]);
  }
  return null;
}

// "D:YYYYMMDDHHmmSSOHH'mm" (every part after the year optional) → ISO 8601 in UTC, or null.
export function pdfDateToIso(value) {
  if (typeof value !== 'string') return null;
  const m = /^(?:D:)?(\d{4})(\d{2})?(\d{2})?(\d{2})?(\d{2})?(\d{2})?([Zz+-])?(\d{2})?'?(\d{2})?'?/.exec(value.trim());
  if (!m) return null;
  const [, y, mo = '01', d = '01', h = '00', mi = '00', s = '00', sign, oh = '00', om = '00'] = m;
  let ms = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s));
  if (sign === '+' || sign === '-') ms -= (sign === '+' ? 1 : -1) * (Number(oh) * 60 + Number(om)) * 60_000;
  return Number.isFinite(ms) ? new Date(ms).toISOString() : null;
}

// The standard face a /DA font name stands for (the names readers write for the base 14 and
// their usual resource names).
export function fontFromDa(name) {
  const n = String(name ?? '');
  const bold = /bold|HeBo|TiBo|CoBo|Bd\b/i.test(n);
  if (/^(Ti|Times)/i.test(n) || /serif/i.test(n) && !/sans/i.test(n)) return { font: 'Times', bold };
  if (/^(Co|Cour)/i.test(n) || /mono/i.test(n)) return { font: 'Courier', bold };
  return { font: 'Helvetica', bold };
}

const str = (obj) => (typeof obj?.str === 'string' ? obj.str : '');

function textOf(data, { rich = false } = {}) {
  const contents = str(data.contentsObj);
  if (contents || !rich) return contents;
  return str(data.richText);
}

function box(rect) {
  const [x0, y0, x1, y1] = rect;
  return { x: Math.min(x0, x1), y: Math.min(y0, y1), w: Math.abs(x1 - x0), h: Math.abs(y1 - y0) };
}

// Each quadrilateral's own bounding box, in page space.
export function quadBoxes(quadPoints) {
  const q = Array.from(quadPoints ?? []);
  const out = [];
  for (let i = 0; i + 8 <= q.length; i += 8) {
    const xs = [q[i], q[i + 2], q[i + 4], q[i + 6]];
    const ys = [q[i + 1], q[i + 3], q[i + 5], q[i + 7]];
    const x = Math.min(...xs);
    const y = Math.min(...ys);
    out.push({ x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y });
  }
  return out;
}

function unionBox(boxes) {
  const x0 = Math.min(...boxes.map((b) => b.x));
  const y0 = Math.min(...boxes.map((b) => b.y));
  const x1 = Math.max(...boxes.map((b) => b.x + b.w));
  const y1 = Math.max(...boxes.map((b) => b.y + b.h));
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

const hidden = (data) => ((data.annotationFlags ?? 0) & (FLAG_HIDDEN | FLAG_NOVIEW)) !== 0;

function borderWidth(data) {
  const w = data.borderStyle?.width;
  return Number.isFinite(w) && w >= 0 ? w : 1;
}

// A text box's anchor (top-left of its first line in its own frame, turned by rot) from the
// corners of its /Rect, inset by its frame and a little room.
function textAnchor(rect, rot, inset) {
  const [x0, y0, x1, y1] = [Math.min(rect[0], rect[2]), Math.min(rect[1], rect[3]), Math.max(rect[0], rect[2]), Math.max(rect[1], rect[3])];
  switch (rot) {
    case 90: return [x0 + inset, y0 + inset];
    case 180: return [x1 - inset, y0 + inset];
    case 270: return [x1 - inset, y1 - inset];
    default: return [x0 + inset, y1 - inset];
  }
}

// Whether an annotation of this kind can become a record of the model without changing
// what it looks like; otherwise the viewer keeps drawing it.
function representable(data, raw) {
  switch (data.subtype) {
    case 'Square':
    case 'Circle':
    case 'Text':
    case 'FreeText':
      return true;
    case 'Line': {
      const [start = PLAIN_END, end = PLAIN_END] = data.lineEndings ?? [];
      const ok = (e) => e === PLAIN_END || ARROW_ENDS.has(e);
      return ok(start) && ok(end) && !(ARROW_ENDS.has(start) && ARROW_ENDS.has(end));
    }
    case 'Ink':
      return Array.isArray(data.inkLists) && data.inkLists.length === 1 && data.inkLists[0].length >= 4;
    case 'Highlight':
      return quadBoxes(data.quadPoints).length > 0;
    case 'Stamp':
      return Boolean(raw.image);
    default:
      return false;
  }
}

// What becomes of one annotation: "record" (a record of the model's kinds, the viewer no
// longer draws it), "foreign" (a record that only lists it, the viewer draws it) or null
// (no record at all).
export function importKind(data, raw = {}) {
  if (!data || typeof data.subtype !== 'string' || NO_RECORD.has(data.subtype) || !Array.isArray(data.rect)) return null;
  if (!hidden(data) && representable(data, raw)) return 'record';
  return 'foreign';
}

function shapeRecord(data, raw, type) {
  const width = borderWidth(data);
  // The frame is stroked inside /Rect (and inside /RD's margins when given).
  const [l, b, r, t] = Array.isArray(raw.RD) && raw.RD.length === 4 ? raw.RD : [0, 0, 0, 0];
  const outer = box(data.rect);
  const half = width / 2;
  return {
    type,
    x: outer.x + l + half,
    y: outer.y + b + half,
    w: Math.max(0, outer.w - l - r - width),
    h: Math.max(0, outer.h - b - t - width),
    color: colorHex(data.color) ?? '#000000',
    width,
    opacity: opacityOf(data, raw),
    fill: pdfColorHex(raw.IC),
  };
}

function opacityOf(data, raw) {
  const ca = Number.isFinite(raw.CA) ? raw.CA : data.opacity;
  return Number.isFinite(ca) ? Math.min(1, Math.max(0, ca)) : 1;
}

function lineRecord(data, raw) {
  // pdf.js hands /L on with its corners sorted, which loses the line's direction; the
  // file's own /L keeps it.
  const L = Array.isArray(raw.L) && raw.L.length === 4 ? raw.L : data.lineCoordinates;
  let [x1, y1, x2, y2] = L;
  const [start = PLAIN_END, end = PLAIN_END] = data.lineEndings ?? [];
  const arrow = ARROW_ENDS.has(start) || ARROW_ENDS.has(end);
  // The model's head is at the second point.
  if (ARROW_ENDS.has(start)) [x1, y1, x2, y2] = [x2, y2, x1, y1];
  return {
    type: arrow ? 'arrow' : 'line',
    x1, y1, x2, y2,
    color: colorHex(data.color) ?? '#000000',
    width: borderWidth(data),
    opacity: opacityOf(data, raw),
  };
}

function inkRecord(data, raw) {
  const flat = Array.from(data.inkLists[0]);
  const points = [];
  for (let i = 0; i + 1 < flat.length; i += 2) points.push([flat[i], flat[i + 1]]);
  return {
    type: 'ink', points, color: colorHex(data.color) ?? '#000000', width: borderWidth(data), opacity: opacityOf(data, raw),
  };
}

function highlightRecord(data, raw) {
  const rects = quadBoxes(data.quadPoints);
  return { type: 'highlight', ...unionBox(rects), rects, color: colorHex(data.color) ?? '#ffff00', opacity: opacityOf(data, raw) };
}

function textRecord(data, raw) {
  const da = data.defaultAppearanceData ?? {};
  const size = da.fontSize > 0 ? da.fontSize : DEFAULT_TEXT_SIZE;
  const rot = ((((data.rotation ?? 0) % 360) + 360) % 360);
  const [x, y] = textAnchor(data.rect, rot, borderWidth(data) + TEXT_PAD);
  return {
    type: 'text',
    x, y,
    text: textOf(data, { rich: true }),
    ...fontFromDa(da.fontName),
    size,
    color: colorHex(da.fontColor) ?? '#000000',
    rot,
    ...(Number.isFinite(raw.CA) && raw.CA < 1 ? { opacity: raw.CA } : {}),
  };
}

function noteRecord(data) {
  const b = box(data.rect);
  return { type: 'note', x: b.x, y: b.y + b.h, text: textOf(data), color: colorHex(data.color) ?? '#ffc700' };
}

function imageRecord(data, raw) {
  return { type: 'image', img: raw.image.id, ...box(data.rect), rot: raw.image.rot ?? 0, opacity: opacityOf(data, raw) };
}

function foreignRecord(data) {
  const color = colorHex(data.color);
  return { type: 'foreign', subtype: data.subtype, ...box(data.rect), text: textOf(data, { rich: true }), ...(color ? { color } : {}) };
}

const BUILDERS = {
  Square: (d, r) => shapeRecord(d, r, 'rect'),
  Circle: (d, r) => shapeRecord(d, r, 'ellipse'),
  Line: lineRecord,
  Ink: inkRecord,
  Highlight: highlightRecord,
  FreeText: textRecord,
  Text: noteRecord,
  Stamp: imageRecord,
};

// `data`: one pdf.js annotation object. `raw`: values of its own dictionary pdf.js leaves
// out, all optional: { L, IC, CA, RD, NM, Subj } as the file writes them (numbers, arrays of
// numbers, strings), and `image` { id, rot } when a stamp's appearance is a plain picture
// already stored under that id. Answers a record without `id` (the caller gives one), or
// null for an annotation that gets none.
export function recordFromAnnotation(data, raw = {}) {
  const kind = importKind(data, raw);
  if (!kind) return null;
  const rec = kind === 'record' ? BUILDERS[data.subtype](data, raw) : foreignRecord(data);
  // Shapes carry their comment like notes do.
  if (kind === 'record' && rec.text === undefined) {
    const text = textOf(data, { rich: true });
    if (text) rec.text = text;
  }
  const author = str(data.titleObj);
  if (author) rec.author = author;
  const modified = pdfDateToIso(data.modificationDate);
  if (modified) rec.modified = modified;
  if (typeof raw.Subj === 'string' && raw.Subj) rec.subject = raw.Subj;
  if (typeof raw.NM === 'string' && raw.NM) rec.nm = raw.NM;
  rec.origin = { ref: data.id, subtype: data.subtype, base: originBase(rec) };
  return rec;
}

// The pdf.js identifiers the viewer must leave out of its drawing of a source: every
// annotation that became a record of the model's kinds (the overlay draws those, whether
// or not the record is still there), and the annotations kept as foreign records whose
// record is gone from every page (deleted). `imported`: [{ id, kind }] as importKind said;
// `foreignLeft`: the pdf.js ids of foreign records still on some page of that source, or
// null while the records are still being made (every foreign annotation stays drawn).
export function hiddenIds(imported, foreignLeft) {
  const out = new Set();
  for (const { id, kind } of imported) {
    if (kind === 'record' || (kind === 'foreign' && foreignLeft && !foreignLeft.has(id))) out.add(id);
  }
  return out;
}
