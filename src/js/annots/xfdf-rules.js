// Annotation exchange files (XFDF): the records of the model written as XFDF, and an XFDF
// file read back into records. Both sides work in the page's own PDF user space (points,
// y up), the space the records already live in, so a file written here lands at the same
// place in any other reader and the other way round. Rectangles follow what the saved
// annotations carry: a frame's /Rect holds its stroke, a text box's its padding and border.
// No DOM and no shared state: the page list and the texts come in as arguments.
import { bbox, fromPoints, arrowGeometry, NOTE_SIZE } from './model.js';
import { parseXml, textOf, childElements, escapeXml, escapeAttr, XmlError } from './xml-rules.js';

// The namespace the format's standard fixes for its root element.
export const XFDF_NS = 'http://ns.adobe.com/xfdf/';
export const MAX_XFDF_BYTES = 8 * 1024 * 1024;
export const MAX_XFDF_ANNOTS = 5000;
export const MAX_INK_POINTS = 100_000; // per file, every stroke together
export const MAX_TEXT_CHARS = 20_000; // per annotation
const MAX_COORD = 1e6; // points; far beyond any page, so only garbage is refused

const STAMP_BORDER = 0.09; // × size, the outline of a bordered text, as the output draws it
const STAMP_PAD = 0.35; // × size, between a bordered text and its outline
const HIGHLIGHT_OPACITY = 0.4;
const DEFAULT_TEXT_SIZE = 12;
const DEFAULT_WIDTH = 1; // a border width left out means one point
const DIGITS = 4;
const ARROW_ENDS = new Set(['OpenArrow', 'ClosedArrow']);

// Whole-file refusals; `code` picks the message shown.
export class XfdfError extends Error {
  constructor(code, detail = '') {
    super(detail || code);
    this.code = code;
  }
}

// ---- Small conversions

function num(n) {
  const v = Math.round(n * 10 ** DIGITS) / 10 ** DIGITS;
  return String(v === 0 ? 0 : v);
}

function rectAttr({ x, y, w, h }) {
  return [x, y, x + w, y + h].map(num).join(',');
}

function pad(box, p) {
  return { x: box.x - p, y: box.y - p, w: box.w + 2 * p, h: box.h + 2 * p };
}

function union(boxes) {
  return fromPoints(boxes.flatMap((b) => [[b.x, b.y], [b.x + b.w, b.y + b.h]]), 0);
}

const NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

function parseNum(s) {
  const t = String(s ?? '').trim();
  if (!NUMBER.test(t)) return null;
  const v = Number(t);
  return Number.isFinite(v) && Math.abs(v) <= MAX_COORD ? v : null;
}

// A list of numbers separated by commas, semicolons or spaces; null if any is not one.
function parseNums(s) {
  const parts = String(s ?? '').trim().split(/[\s,;]+/).filter(Boolean);
  const out = parts.map(parseNum);
  return out.includes(null) ? null : out;
}

function parseRect(s) {
  const v = parseNums(s);
  if (!v || v.length !== 4) return null;
  const [x0, x1] = [Math.min(v[0], v[2]), Math.max(v[0], v[2])];
  const [y0, y1] = [Math.min(v[1], v[3]), Math.max(v[1], v[3])];
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

function parseColor(s) {
  const m = /^#([0-9a-f]{6})$/i.exec(String(s ?? '').trim());
  return m ? `#${m[1].toLowerCase()}` : null;
}

function clamp01(v) {
  return Math.min(1, Math.max(0, v));
}

const hex2 = (v) => Math.round(clamp01(v) * 255).toString(16).padStart(2, '0');
const rgbHex = (r, g, b) => `#${hex2(r)}${hex2(g)}${hex2(b)}`;

function colorComponents(color) {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color ?? '');
  return m ? m.slice(1).map((h) => parseInt(h, 16) / 255) : [0, 0, 0];
}

// Texts as a record holds them: line ends unified, characters XML cannot carry left out.
function cleanText(s) {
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

const DA_FONTS = {
  Helvetica: ['Helv', 'HeBo'],
  Times: ['TiRo', 'TiBo'],
  Courier: ['Cour', 'CoBo'],
};

function fontFromName(name) {
  const n = String(name ?? '');
  const bold = /bold|bo$|^[a-z]{2}bo/i.test(n) || /,Bold/i.test(n);
  if (/^(ti|times)/i.test(n) || (/serif/i.test(n) && !/sans/i.test(n))) return { font: 'Times', bold };
  if (/^(co|cour)/i.test(n) || /mono/i.test(n)) return { font: 'Courier', bold };
  return { font: 'Helvetica', bold };
}

// "/Helv 12 Tf 0 0 1 rg" → { fontName, size, color }.
function parseDa(da) {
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
function parseStyle(style) {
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

// ---- Writing

// The kinds an exchange file carries. White-out and redaction exist to hide what is under
// them and replaced text is a change of the page itself: they stay with the document.
// Pictures and the kinds only the viewer draws have no geometry of ours to write.
export function exportable(record) {
  return ['rect', 'ellipse', 'line', 'arrow', 'ink', 'highlight', 'text', 'note'].includes(record?.type);
}

function commonAttrs(a, page) {
  const attrs = [['page', page], ['name', a.nm ?? a.id]];
  if (a.author) attrs.push(['title', a.author]);
  if (a.subject) attrs.push(['subject', a.subject]);
  const date = isoToPdfDate(a.modified);
  if (date) attrs.push(['date', date]);
  return attrs;
}

function textBoxRect(a) {
  return a.border ? pad(bbox(a), (STAMP_BORDER * a.size) / 2) : bbox(a);
}

function lineRect(a) {
  if (a.type !== 'arrow') return fromPoints([[a.x1, a.y1], [a.x2, a.y2]], a.width / 2);
  const { shaft, head } = arrowGeometry(a);
  return union([fromPoints([[shaft[0], shaft[1]], [shaft[2], shaft[3]]], a.width / 2), fromPoints(head, 0)]);
}

// [element name, attributes, inner XML] of one record.
function element(a, page) {
  const attrs = commonAttrs(a, page);
  const add = (k, v) => attrs.push([k, v]);
  const opacity = () => {
    if (a.opacity !== undefined) add('opacity', num(a.opacity));
  };
  let name;
  let inner = '';
  switch (a.type) {
    case 'rect':
    case 'ellipse': {
      name = a.type === 'rect' ? 'square' : 'circle';
      const width = a.width ?? DEFAULT_WIDTH;
      add('rect', rectAttr(width > 0 ? pad(a, width / 2) : a));
      add('color', a.color);
      if (a.fill) add('interior-color', a.fill);
      add('width', num(width));
      opacity();
      break;
    }
    case 'line':
    case 'arrow':
      name = 'line';
      add('rect', rectAttr(lineRect(a)));
      add('start', `${num(a.x1)},${num(a.y1)}`);
      add('end', `${num(a.x2)},${num(a.y2)}`);
      add('head', 'None');
      add('tail', a.type === 'arrow' ? 'ClosedArrow' : 'None');
      add('color', a.color);
      if (a.type === 'arrow') add('interior-color', a.color);
      add('width', num(a.width));
      opacity();
      break;
    case 'ink': {
      name = 'ink';
      add('rect', rectAttr(bbox(a)));
      add('color', a.color);
      add('width', num(a.width));
      opacity();
      const gesture = a.points.map(([x, y]) => `${num(x)},${num(y)}`).join(';');
      inner = `<inklist><gesture>${gesture}</gesture></inklist>`;
      break;
    }
    case 'highlight': {
      name = 'highlight';
      const boxes = a.rects?.length ? a.rects : [a];
      add('rect', rectAttr(union(boxes)));
      add('color', a.color);
      add('opacity', num(a.opacity ?? HIGHLIGHT_OPACITY));
      // Corners of each line in the order readers expect: upper left, upper right, lower left, lower right.
      add('coords', boxes.flatMap((b) => [b.x, b.y + b.h, b.x + b.w, b.y + b.h, b.x, b.y, b.x + b.w, b.y]).map(num).join(','));
      break;
    }
    case 'text': {
      name = 'freetext';
      add('rect', rectAttr(textBoxRect(a)));
      if (a.rot) add('rotation', String(a.rot));
      add('width', num(a.border ? STAMP_BORDER * a.size : 0));
      opacity();
      const face = DA_FONTS[a.font] ?? DA_FONTS.Helvetica;
      const [r, g, b] = colorComponents(a.color);
      add('defaultappearance', `/${face[a.bold ? 1 : 0]} ${num(a.size)} Tf ${num(r)} ${num(g)} ${num(b)} rg`);
      add('defaultstyle', `font: ${a.font ?? 'Helvetica'} ${num(a.size)}pt; font-weight: ${a.bold ? 'bold' : 'normal'}; color: ${a.color}`);
      inner = `<contents>${escapeXml(a.text)}</contents>`;
      break;
    }
    case 'note':
      name = 'text';
      add('rect', rectAttr({ x: a.x, y: a.y - NOTE_SIZE, w: NOTE_SIZE, h: NOTE_SIZE }));
      add('color', a.color);
      add('icon', 'Comment');
      inner = `<contents>${escapeXml(a.text)}</contents>`;
      break;
    default:
      return null;
  }
  const attrText = attrs.map(([k, v]) => ` ${k}="${escapeAttr(v)}"`).join('');
  return inner ? `<${name}${attrText}>${inner}</${name}>` : `<${name}${attrText}/>`;
}

// The XFDF text for `pages` ([{ annots }], in document order; the index is the page
// number written). Records of kinds the format does not carry here are left out (see
// exportable).
export function recordsToXfdf(pages, { fileName = '' } = {}) {
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>', `<xfdf xmlns="${XFDF_NS}" xml:space="preserve">`];
  if (fileName) lines.push(`  <f href="${escapeAttr(fileName)}"/>`);
  lines.push('  <annots>');
  pages.forEach((p, index) => {
    for (const a of p.annots ?? []) {
      if (!exportable(a)) continue;
      const xml = element(a, index);
      if (xml) lines.push(`    ${xml}`);
    }
  });
  lines.push('  </annots>', '</xfdf>', '');
  return lines.join('\n');
}

// ---- Reading

// The text of an annotation: its plain contents, else the words of its rich text with one
// line per paragraph. Scripts and styles inside rich text are not words.
function contentsOf(node) {
  const plain = childElements(node, 'contents')[0];
  if (plain) return cleanText(textOf(plain));
  const rich = childElements(node, 'contents-richtext')[0];
  if (!rich) return '';
  const lines = [];
  let line = '';
  const walk = (n) => {
    if (typeof n === 'string') {
      line += n;
      return;
    }
    if (n.name === 'script' || n.name === 'style') return;
    const block = n.name === 'p' || n.name === 'div';
    if (n.name === 'br') {
      lines.push(line);
      line = '';
      return;
    }
    n.children.forEach(walk);
    if (block) {
      lines.push(line);
      line = '';
    }
  };
  rich.children.forEach(walk);
  if (line) lines.push(line);
  return cleanText(lines.join('\n'));
}

function metaOf(attrs) {
  const meta = {};
  if (attrs.name) meta.nm = cleanText(attrs.name);
  if (attrs.title) meta.author = cleanText(attrs.title);
  if (attrs.subject) meta.subject = cleanText(attrs.subject);
  const modified = pdfDateToIso(attrs.date);
  if (modified) meta.modified = modified;
  return meta;
}

function opacityOf(attrs, fallback) {
  const v = parseNum(attrs.opacity);
  return v === null ? fallback : clamp01(v);
}

function widthOf(attrs) {
  const v = parseNum(attrs.width);
  return v === null || v < 0 ? DEFAULT_WIDTH : v;
}

function point(s) {
  const v = parseNums(s);
  return v && v.length === 2 ? v : null;
}

// The inset from a text box's /Rect to its anchor.
function textInset(size, border) {
  return border ? STAMP_PAD * size + (STAMP_BORDER * size) / 2 : 0;
}

function textAnchor(r, rot, inset) {
  const [x0, y0, x1, y1] = [r.x, r.y, r.x + r.w, r.y + r.h];
  switch (rot) {
    case 90: return [x0 + inset, y0 + inset];
    case 180: return [x1 - inset, y0 + inset];
    case 270: return [x1 - inset, y1 - inset];
    default: return [x0 + inset, y1 - inset];
  }
}

// Readers for each element the model has a kind for: (node, budget) → records, or null when
// the element lacks what the kind needs. `budget.points` counts ink points left.
const READERS = {
  square: (n) => shape(n, 'rect'),
  circle: (n) => shape(n, 'ellipse'),
  line(n) {
    const { attrs } = n;
    const start = point(attrs.start);
    const end = point(attrs.end);
    if (!start || !end) return null;
    const headArrow = ARROW_ENDS.has(attrs.head);
    const tailArrow = ARROW_ENDS.has(attrs.tail);
    // The model's arrow head is at the second point.
    const [[x1, y1], [x2, y2]] = headArrow && !tailArrow ? [end, start] : [start, end];
    return [{
      type: headArrow || tailArrow ? 'arrow' : 'line',
      x1, y1, x2, y2,
      color: parseColor(attrs.color) ?? '#000000',
      width: widthOf(attrs),
      opacity: opacityOf(attrs, 1),
    }];
  },
  ink(n, budget) {
    const { attrs } = n;
    const gestures = childElements(n, 'inklist').flatMap((l) => childElements(l, 'gesture'));
    const strokes = [];
    for (const g of gestures) {
      const v = parseNums(textOf(g));
      if (!v || v.length % 2 || v.length < 4) return null;
      budget.points -= v.length / 2;
      if (budget.points < 0) throw new XfdfError('tooLarge', 'too many ink points');
      const points = [];
      for (let i = 0; i < v.length; i += 2) points.push([v[i], v[i + 1]]);
      strokes.push(points);
    }
    if (!strokes.length) return null;
    // One record per stroke: the model's ink is one stroke. Only the first keeps the name.
    return strokes.map((points, i) => ({
      type: 'ink',
      points,
      color: parseColor(attrs.color) ?? '#000000',
      width: widthOf(attrs),
      opacity: opacityOf(attrs, 1),
      ...(i > 0 ? { nm: undefined } : {}),
    }));
  },
  highlight(n) {
    const { attrs } = n;
    const v = parseNums(attrs.coords);
    let rects;
    if (v && v.length >= 8 && v.length % 8 === 0) {
      rects = [];
      for (let i = 0; i < v.length; i += 8) {
        const q = v.slice(i, i + 8);
        rects.push(fromPoints([[q[0], q[1]], [q[2], q[3]], [q[4], q[5]], [q[6], q[7]]], 0));
      }
    } else {
      const r = parseRect(attrs.rect);
      if (!r) return null;
      rects = [r];
    }
    return [{
      type: 'highlight',
      ...union(rects),
      ...(rects.length > 1 ? { rects } : {}),
      color: parseColor(attrs.color) ?? '#ffff00',
      opacity: opacityOf(attrs, HIGHLIGHT_OPACITY),
    }];
  },
  freetext(n) {
    const { attrs } = n;
    const r = parseRect(attrs.rect);
    if (!r) return null;
    const da = parseDa(attrs.defaultappearance);
    const style = parseStyle(attrs.defaultstyle);
    const size = da.size ?? style.size ?? DEFAULT_TEXT_SIZE;
    const face = fontFromName(da.fontName ?? style.fontName);
    const bold = face.bold || style.bold === true;
    const rot = ((((Math.round((parseNum(attrs.rotation) ?? 0) / 90) * 90) % 360) + 360) % 360);
    const border = widthOf({ width: attrs.width ?? '0' }) > 0;
    const [x, y] = textAnchor(r, rot, textInset(size, border));
    const rec = {
      type: 'text',
      x, y,
      text: contentsOf(n),
      font: face.font,
      size,
      bold,
      color: da.color ?? style.color ?? '#000000',
      rot,
    };
    if (border) rec.border = true;
    if (attrs.opacity !== undefined) rec.opacity = opacityOf(attrs, 1);
    return [rec];
  },
  text(n) {
    const r = parseRect(n.attrs.rect);
    if (!r) return null;
    return [{ type: 'note', x: r.x, y: r.y + r.h, text: contentsOf(n), color: parseColor(n.attrs.color) ?? '#ffc700' }];
  },
};

function shape(n, type) {
  const { attrs } = n;
  const r = parseRect(attrs.rect);
  if (!r) return null;
  const width = widthOf(attrs);
  // The stroke lies inside the rectangle.
  const inner = width > 0 ? pad(r, -width / 2) : r;
  return [{
    type,
    x: inner.x, y: inner.y, w: Math.max(0, inner.w), h: Math.max(0, inner.h),
    color: parseColor(attrs.color) ?? '#000000',
    width,
    opacity: opacityOf(attrs, 1),
    fill: parseColor(attrs['interior-color']),
  }];
}

// Reads an XFDF text against the open document's pages (`pageInfo`, one entry { uid } per
// page index). Returns { items: [{ uid, record }], imported, skipped: { kind, invalid, page } }
// with records in the model's shape but without ids. Throws XfdfError for a file refused
// whole: 'tooLarge', 'malformed', 'notXfdf', 'tooMany'.
export function xfdfToRecords(text, pageInfo) {
  const src = String(text ?? '');
  // Each character is at least one byte, so this bounds the text whatever its encoding.
  if (src.length > MAX_XFDF_BYTES) throw new XfdfError('tooLarge');
  let root;
  try {
    root = parseXml(src, { maxElements: MAX_XFDF_ANNOTS * 20 });
  } catch (err) {
    if (err instanceof XmlError) throw new XfdfError(/too many elements/.test(err.message) ? 'tooMany' : 'malformed', err.message);
    throw err;
  }
  if (root.name !== 'xfdf') throw new XfdfError('notXfdf');
  const annots = childElements(root, 'annots').flatMap((a) => childElements(a));
  if (annots.length > MAX_XFDF_ANNOTS) throw new XfdfError('tooMany');
  const skipped = { kind: 0, invalid: 0, page: 0 };
  const items = [];
  const budget = { points: MAX_INK_POINTS };
  let imported = 0;
  for (const node of annots) {
    const read = Object.hasOwn(READERS, node.name) ? READERS[node.name] : null;
    if (!read) {
      skipped.kind += 1;
      continue;
    }
    const page = /^\d{1,6}$/.test(String(node.attrs.page ?? '').trim()) ? Number(node.attrs.page) : -1;
    const info = pageInfo[page];
    if (page < 0) {
      skipped.invalid += 1;
      continue;
    }
    if (!info) {
      skipped.page += 1;
      continue;
    }
    const records = read(node, budget);
    const meta = metaOf(node.attrs);
    if (!records || records.some((r) => (r.text?.length ?? 0) > MAX_TEXT_CHARS)) {
      skipped.invalid += 1;
      continue;
    }
    imported += 1;
    for (const r of records) {
      const record = { ...r, ...meta };
      if ('nm' in r && r.nm === undefined) delete record.nm;
      items.push({ uid: info.uid, record });
    }
  }
  return { items, imported, skipped };
}

// Names already used in the document stay with their annotations: an imported record with
// one of them gives it up, and the output names it anew. Returns the records it changed.
export function releaseTakenNames(items, taken) {
  const seen = new Set(taken);
  for (const { record } of items) {
    if (record.nm === undefined) continue;
    if (seen.has(record.nm)) delete record.nm;
    else seen.add(record.nm);
  }
  return items;
}

// The file's text: UTF-8 as the format asks (with or without its mark), UTF-16 when a byte
// order mark says so. Bytes that are not text in that encoding refuse the file.
export function decodeXfdf(bytes) {
  let encoding = 'utf-8';
  if (bytes[0] === 0xff && bytes[1] === 0xfe) encoding = 'utf-16le';
  else if (bytes[0] === 0xfe && bytes[1] === 0xff) encoding = 'utf-16be';
  try {
    return new TextDecoder(encoding, { fatal: true }).decode(bytes);
  } catch {
    throw new XfdfError('malformed', `not ${encoding} text`);
  }
}

// The exchange file's name for a document: its name with the extension the format uses.
export function xfdfFileName(docName) {
  const stem = String(docName ?? '').replace(/\.pdf$/i, '') || 'annotations';
  return `${stem}.xfdf`;
}
