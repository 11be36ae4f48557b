// What a saved annotation object says about its record, as plain values: its subtype, its
// rectangle, the geometry entries readers use to redraw or edit it, and its text styles;
// and which annotations that came with the file a save keeps. No output library and no
// shared state: every input is an argument, all coordinates in the page's user space.
import { bbox, arrowGeometry, fromPoints, NOTE_SIZE } from '../annots/model.js';

// Drawn into the page whatever the save: white-out and redaction exist to hide what lies
// below, and replaced text is an edit of the page's own text.
export const BURNED = new Set(['whiteout', 'redact', 'replace']);

export const HIGHLIGHT_OPACITY = 0.4;
export const STAMP_BORDER = 0.09; // × size, the outline of a bordered text

// The subtype a record is saved as, or null for records that are not saved as annotations
// of their own (burned kinds; a foreign record is written back as the object it came from).
export function annotSubtype(a) {
  switch (a.type) {
    case 'rect': return 'Square';
    case 'ellipse': return 'Circle';
    case 'line':
    case 'arrow': return 'Line';
    case 'ink': return 'Ink';
    case 'highlight': return 'Highlight';
    case 'text': return a.border ? 'Stamp' : 'FreeText';
    case 'image': return 'Stamp';
    case 'note': return 'Text';
    default: return null;
  }
}

function union(boxes) {
  const pts = boxes.flatMap((b) => [[b.x, b.y], [b.x + b.w, b.y + b.h]]);
  return fromPoints(pts, 0);
}

function pad(box, p) {
  return { x: box.x - p, y: box.y - p, w: box.w + 2 * p, h: box.h + 2 * p };
}

// The box everything the record draws fits in: its appearance is clipped to it.
function drawnBox(a) {
  switch (a.type) {
    case 'rect':
    case 'ellipse':
      return a.width > 0 ? pad(bbox(a), a.width / 2) : bbox(a);
    case 'highlight':
      return a.rects?.length ? union(a.rects) : bbox(a);
    case 'arrow': {
      const { shaft, head } = arrowGeometry(a);
      const stroke = fromPoints([[shaft[0], shaft[1]], [shaft[2], shaft[3]]], a.width / 2);
      return union([stroke, fromPoints(head, 0)]);
    }
    case 'text':
      return a.border ? pad(bbox(a), (STAMP_BORDER * a.size) / 2) : bbox(a);
    default:
      return bbox(a);
  }
}

// The annotation's /Rect as [x0, y0, x1, y1], moved by `offset` ([dx, dy], for pages
// written as pictures whose origin moved).
export function annotRect(a, offset = [0, 0]) {
  const { x, y, w, h } = drawnBox(a);
  const [dx, dy] = offset;
  return [x + dx, y + dy, x + w + dx, y + h + dy];
}

// One quadrilateral per highlighted line, corners in the order readers expect: upper left,
// upper right, lower left, lower right.
export function quadPoints(a, [dx, dy] = [0, 0]) {
  const boxes = a.rects?.length ? a.rects : [{ x: a.x, y: a.y, w: a.w, h: a.h }];
  return boxes.flatMap(({ x, y, w, h }) => {
    const [l, r, b, t] = [x + dx, x + w + dx, y + dy, y + h + dy];
    return [l, t, r, t, l, b, r, b];
  });
}

export function inkList(a, [dx, dy] = [0, 0]) {
  return [(a.points ?? []).flatMap(([x, y]) => [x + dx, y + dy])];
}

// The /L and /LE of a line: its ends, and the filled head an arrow ends with.
export function lineEntries(a, [dx, dy] = [0, 0]) {
  return {
    L: [a.x1 + dx, a.y1 + dy, a.x2 + dx, a.y2 + dy],
    LE: ['None', a.type === 'arrow' ? 'ClosedArrow' : 'None'],
  };
}

// The resource names readers know the standard faces by, for /DA.
const DA_FONTS = {
  Helvetica: ['Helv', 'HeBo'],
  Times: ['TiRo', 'TiBo'],
  Courier: ['Cour', 'CoBo'],
};
const CSS_FAMILY = { Helvetica: 'Helvetica', Times: 'Times', Courier: 'Courier' };

const num = (n) => String(Math.round(n * 1e4) / 1e4);

// "#rrggbb" upper case, for the style strings.
function hexColor(components) {
  return `#${components.map((c) => Math.round(c * 255).toString(16).padStart(2, '0')).join('').toUpperCase()}`;
}

// `rgb`: the text colour as three components 0..1.
export function defaultAppearance(a, rgb) {
  const [regular, bold] = DA_FONTS[a.font] ?? DA_FONTS.Helvetica;
  return `/${a.bold ? bold : regular} ${num(a.size)} Tf ${rgb.map(num).join(' ')} rg`;
}

function styleOf(a, rgb) {
  const family = CSS_FAMILY[a.font] ?? 'Helvetica';
  return `font-size:${num(a.size)}pt;font-family:${family};font-weight:${a.bold ? 'bold' : 'normal'};color:${hexColor(rgb)};text-align:left`;
}

export function defaultStyle(a, rgb) {
  return styleOf(a, rgb);
}

const XML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' };
const xmlText = (s) => String(s).replace(/[&<>"']/g, (c) => XML_ESCAPES[c]);

// The rich text of a text box: one paragraph per line, in the record's face and colour.
export function richText(a, rgb) {
  const lines = String(a.text ?? '').split('\n');
  const paras = lines.map((line) => `<p>${line ? xmlText(line) : '<br/>'}</p>`).join('');
  return `<?xml version="1.0"?><body xmlns="http://www.w3.org/1999/xhtml" xmlns:xfa="http://www.xfa.org/schema/xfa-data/1.0/" xfa:APIVersion="Velnor:1.1.5" xfa:spec="2.0.2" style="${styleOf(a, rgb)}">${paras}</body>`;
}

// Whether a record's rectangle meets a box (touching edges do not count).
export function meets(box, other) {
  return box.x < other.x + other.w && other.x < box.x + box.w && box.y < other.y + other.h && other.y < box.y + box.h;
}

// The records of one page a build writes as annotations and draws into it, as { write, burn }.
// `flatten`: the flattened copy, where everything ours is drawn into the page. `raster`: a
// page written as a picture, on which annotations that meet a redaction box are left out;
// the picture shows none of the file's annotations that became records (see
// hiddenOnPicture), so those are drawn like new ones.
export function sortRecords(annots, { flatten = false, raster = false, isUntouched = () => false } = {}) {
  const boxes = annots.filter((a) => a.type === 'redact');
  const write = [];
  const burn = [];
  for (const a of annots) {
    if (a.type === 'redact') continue;
    if (BURNED.has(a.type)) {
      burn.push(a);
      continue;
    }
    if (a.type === 'foreign') continue; // written back as the object it came from
    if (raster && boxes.some((r) => meets(bbox(a), r))) continue;
    if (!raster && !flatten && a.origin && isUntouched(a)) continue; // its own object stays
    if (flatten && a.type !== 'note') burn.push(a);
    else write.push(a);
  }
  return { write, burn };
}

// Markup annotations, which the reading side turns into records: those of the supported
// kinds always, the others when they carry text or an appearance.
const SUPPORTED = new Set(['Square', 'Circle', 'Line', 'Ink', 'Highlight', 'FreeText', 'Text', 'Stamp']);
const OTHER_MARKUP = new Set([
  'Underline', 'StrikeOut', 'Squiggly', 'Polygon', 'PolyLine', 'Caret', 'FileAttachment', 'Sound', 'Redact', 'Projection',
]);

export function becomesRecord(subtype, { hasText = false, hasAppearance = false } = {}) {
  if (SUPPORTED.has(subtype)) return true;
  return OTHER_MARKUP.has(subtype) && (hasText || hasAppearance);
}

// What becomes of an annotation that came with the file, from the facts about it:
// `record` (the record made from it, or null), `subtype`, `hasText`, `hasAppearance`.
// 'keep' leaves the object as it was; 'drop' removes it and its popup (deleted, edited,
// or drawn into the page instead).
export function originalFate({ record, subtype, hasText, hasAppearance }, { flatten = false, isUntouched = () => false } = {}) {
  if (record) {
    if (record.type === 'foreign') return 'keep';
    return !flatten && isUntouched(record) ? 'keep' : 'drop';
  }
  return becomesRecord(subtype, { hasText, hasAppearance }) ? 'drop' : 'keep';
}

// The pdf.js ids of the annotations a page came with that its picture must not show: those
// meeting a redaction box (whatever their kind: nothing of them may be left beside the box),
// and those that became records other than foreign ones (the records are drawn instead) or
// were deleted. `items`: pdf.js annotation data ({ id, subtype, rect, hasAppearance,
// contentsObj, richText }); `annots`: the page's records.
export function hiddenOnPicture(items, annots) {
  const boxes = annots.filter((a) => a.type === 'redact');
  const byRef = new Map(annots.filter((a) => a.origin?.ref).map((a) => [a.origin.ref, a]));
  const hidden = new Set();
  for (const it of items) {
    const [x0, y0, x1, y1] = it.rect ?? [0, 0, 0, 0];
    const box = { x: Math.min(x0, x1), y: Math.min(y0, y1), w: Math.abs(x1 - x0), h: Math.abs(y1 - y0) };
    const record = byRef.get(it.id) ?? null;
    const fate = originalFate({
      record,
      subtype: it.subtype,
      hasText: Boolean(it.contentsObj?.str?.trim() || it.richText),
      hasAppearance: Boolean(it.hasAppearance),
    }, { flatten: true });
    if (boxes.some((r) => meets(box, r)) || fate === 'drop') hidden.add(it.id);
  }
  return hidden;
}

// The note's popup, to the right of its icon.
export const POPUP_W = 180;
export const POPUP_H = 120;

export function popupRect(a, [dx, dy] = [0, 0]) {
  const x = a.x + NOTE_SIZE + dx;
  const top = a.y + dy;
  return [x, top - POPUP_H, x + POPUP_W, top];
}

// A stable /NM for a record that has none: the record's id outlives every save of it.
export function annotName(a) {
  return a.nm ?? `velnor-${a.id}`;
}
