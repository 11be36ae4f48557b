// Annotation exchange files (XFDF) read into records of the model, in the page's own PDF
// user space like the records themselves (see xfdf-rules.js). A hostile file is bounded in
// size, annotations, ink points and text, and refused whole when it is not plain XML.
// No DOM and no shared state: the page list comes in as an argument.
import { fromPoints } from './model.js';
import { parseXml, textOf, childElements, XmlError } from './xml-rules.js';
import {
  XfdfError, MAX_XFDF_BYTES, MAX_XFDF_ANNOTS, MAX_INK_POINTS, MAX_TEXT_CHARS, STAMP_BORDER, STAMP_PAD, HIGHLIGHT_OPACITY,
  DEFAULT_TEXT_SIZE, DEFAULT_WIDTH, ARROW_ENDS, pad, union, parseNum, parseNums, parseRect, parseColor, clamp01, cleanText,
  pdfDateToIso, fontFromName, parseDa, parseStyle,
} from './xfdf-values-rules.js';

export { XfdfError, MAX_XFDF_BYTES, MAX_XFDF_ANNOTS, MAX_INK_POINTS } from './xfdf-values-rules.js';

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
