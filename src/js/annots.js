// Annotation layer: the records stored in each page entry, their geometry, the overlay
// markup drawn over page views and thumbnails, the operations that change them, and the
// pointer gestures (drawing, moving, resizing, panning) that call those operations.
// Everything is kept in the page's own PDF user space (points, y up); the screen is
// reached only through the viewport matrix that the overlay group carries.
import { state, on, emit, checkpoint, uid, findPage, totalRotation } from './state.js';
import { esc } from './ui.js';
import * as viewer from './viewer.js';

// =====================================================================================
// Model and geometry
// =====================================================================================

export const BOXED = new Set(['rect', 'ellipse', 'highlight', 'whiteout', 'redact', 'image']);
export const LINES = new Set(['line', 'arrow']);
export const DRAW_TOOLS = new Set(['ink', 'line', 'arrow', 'rect', 'ellipse', 'highlight', 'whiteout', 'redact']);

export const FONT_CSS = {
  Helvetica: "Helvetica, Arial, 'Liberation Sans', sans-serif",
  Times: "'Times New Roman', Times, 'Liberation Serif', serif",
  Courier: "'Courier New', Courier, 'Liberation Mono', monospace",
};
// Top of the line box to the first baseline, as a fraction of the font size.
export const BASELINE = { Helvetica: 0.94, Times: 0.93, Courier: 0.87 };
const DEFAULT_BASELINE = 0.94;

export const LINE_H = 1.2;
export const NOTE_SIZE = 18;
const STAMP_PAD = 0.35; // × size, between a stamp's text and its border
const MIN_TEXT_W = 0.3; // × size, so an empty text box keeps a grab area
const MEASURE_PX = 100;
const WIDTH_CACHE_LIMIT = 5000;

export function fontCss(font) {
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

// The browser measures with a 2D context; tests (and anything without a canvas) supply
// their own function (cssFont, text) → width in pixels.
export function setMeasure(fn) {
  measurer = fn;
  widthCache.clear();
}

function canvasMeasurer() {
  const canvas =
    typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(1, 1) : document.createElement('canvas');
  const ctx = canvas.getContext('2d');
  return (cssFont, str) => {
    ctx.font = cssFont;
    return ctx.measureText(str).width;
  };
}

export function textWidth(str, font, bold, size) {
  const key = `${font}|${bold ? 'true' : 'false'}|${str}`;
  let unit = widthCache.get(key);
  if (unit === undefined) {
    measurer ??= canvasMeasurer();
    unit = measurer(`${bold ? '700 ' : ''}${MEASURE_PX}px ${fontCss(font)}`, str) / MEASURE_PX;
    if (widthCache.size > WIDTH_CACHE_LIMIT) widthCache.clear();
    widthCache.set(key, unit);
  }
  return unit * size;
}

export function textDims(a) {
  const lines = (a.text ?? '').split('\n');
  let w = MIN_TEXT_W * a.size;
  for (const line of lines) w = Math.max(w, textWidth(line, a.font, a.bold, a.size));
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

// =====================================================================================
// Overlay markup
// =====================================================================================

// Set by the drawing tools and the text editor (later sections of this module).
export let draft = null; // { uid, annot } being drawn
export let editingId = null; // id of the text record whose editor is open

export function setDraft(d) {
  draft = d;
}

export function setEditingId(id) {
  editingId = id;
}

// Chosen once: a touch screen gets larger handles and grab margins.
const COARSE = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
export const HANDLE_PX = COARSE ? 22 : 8;
export const HIT_PAD_PX = COARSE ? 10 : 3;
// Below 20 % zoom the grab margin stops growing, or it would swallow whole pages.
const MIN_MARGIN_SCALE = 0.2;
const SEL_STROKE_PX = 1.25;
const SEL_GAP_PX = 2;

// Attribute list from [name, value] pairs; numbers are coordinates unless marked raw.
function attrs(list) {
  let out = '';
  for (const [name, value] of list) {
    if (value === undefined || value === null) continue;
    out += ` ${name}="${typeof value === 'number' ? fmt(value) : esc(value)}"`;
  }
  return out;
}

// Values "written as stored" (widths, sizes, opacities, angles) keep their digits.
function raw(v) {
  return v === undefined || v === null ? null : String(v);
}

function opacityAttr(a) {
  return ['opacity', typeof a.opacity === 'number' && a.opacity < 1 ? raw(a.opacity) : null];
}

function rectTag(cls, x, y, w, h, extra = []) {
  return `<rect${attrs([['class', cls], ['x', x], ['y', y], ['width', w], ['height', h], ...extra])}/>`;
}

function hitRect(box, m) {
  return rectTag('hit', box.x - m, box.y - m, box.w + 2 * m, box.h + 2 * m);
}

function grabMargin() {
  return HIT_PAD_PX / Math.max(state.scale, MIN_MARGIN_SCALE);
}

// Local frame at (x, y) turned by rot and flipped to y down, for text and pictures.
function frameTransform(x, y, rot) {
  return `translate(${fmt(x)} ${fmt(y)}) rotate(${raw(rot || 0)}) scale(1 -1)`;
}

function textTag(a, spans) {
  return `<text${attrs([
    ['font-family', fontCss(a.font)],
    ['font-size', raw(a.size)],
    ['font-weight', a.bold ? '700' : '400'],
    ['fill', a.color],
    ['xml:space', 'preserve'],
  ])}>${spans}</text>`;
}

const NOTE_OUTLINE =
  'M2 1h14a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5H8l-4 4v-4H2A1.5 1.5 0 0 1 .5 11.5v-9A1.5 1.5 0 0 1 2 1z';
const NOTE_LINES = 'M4 5h10M4 8.5h7';
const NOTE_STROKE = 'rgba(0,0,0,.55)';

function bodyMarkup(a) {
  switch (a.type) {
    case 'rect':
      return rectTag(null, a.x, a.y, a.w, a.h, [
        ['fill', a.fill || 'none'],
        ['stroke', a.color],
        ['stroke-width', raw(a.width)],
        opacityAttr(a),
      ]);
    case 'ellipse':
      return `<ellipse${attrs([
        ['cx', a.x + a.w / 2],
        ['cy', a.y + a.h / 2],
        ['rx', a.w / 2],
        ['ry', a.h / 2],
        ['fill', a.fill || 'none'],
        ['stroke', a.color],
        ['stroke-width', raw(a.width)],
        opacityAttr(a),
      ])}/>`;
    case 'highlight':
      return rectTag('hl', a.x, a.y, a.w, a.h, [
        ['fill', a.color],
        ['fill-opacity', raw(a.opacity ?? 0.4)],
      ]);
    case 'whiteout':
      return rectTag(null, a.x, a.y, a.w, a.h, [['fill', a.color || '#ffffff']]);
    case 'redact':
      return rectTag('redact', a.x, a.y, a.w, a.h, [['fill', '#000']]);
    case 'line':
      return lineTag(a.x1, a.y1, a.x2, a.y2, a, [opacityAttr(a)]);
    case 'arrow': {
      const { shaft, head } = arrowGeometry(a);
      const [p0, p1, p2] = head.map(([x, y]) => `${fmt(x)} ${fmt(y)}`);
      return `<g${attrs([opacityAttr(a)])}>${lineTag(...shaft, a, [])}<path${attrs([
        ['d', `M${p0} L${p1} L${p2} Z`],
        ['fill', a.color],
      ])}/></g>`;
    }
    case 'ink':
      return `<path${attrs([
        ['d', inkPath(a.points ?? [])],
        ['fill', 'none'],
        ['stroke', a.color],
        ['stroke-width', raw(a.width)],
        ['stroke-linecap', 'round'],
        ['stroke-linejoin', 'round'],
        opacityAttr(a),
      ])}/>`;
    case 'image': {
      const img = state.images.get(a.img);
      if (!img) return '';
      const quarter = a.rot === 90 || a.rot === 270;
      const iw = quarter ? a.h : a.w;
      const ih = quarter ? a.w : a.h;
      return `<g${attrs([
        ['transform', frameTransform(a.x + a.w / 2, a.y + a.h / 2, a.rot)],
        opacityAttr(a),
      ])}><image${attrs([
        ['href', img.url],
        ['x', -iw / 2],
        ['y', -ih / 2],
        ['width', iw],
        ['height', ih],
        ['preserveAspectRatio', 'none'],
      ])}/></g>`;
    }
    case 'note':
      return `<g${attrs([['transform', `translate(${fmt(a.x)} ${fmt(a.y)}) scale(1 -1)`]])}><path${attrs([
        ['d', NOTE_OUTLINE],
        ['fill', a.color],
        ['stroke', NOTE_STROKE],
        ['stroke-width', '.8'],
      ])}/><path${attrs([
        ['d', NOTE_LINES],
        ['fill', 'none'],
        ['stroke', NOTE_STROKE],
        ['stroke-width', '1.1'],
        ['stroke-linecap', 'round'],
      ])}/></g>`;
    case 'replace':
      return `${rectTag(null, a.box.x, a.box.y, a.box.w, a.box.h, [['fill', a.bg || '#ffffff']])}<g${attrs([
        ['transform', frameTransform(a.x, a.y, a.rot)],
      ])}>${textTag(a, esc(a.text ?? ''))}</g>`;
    default:
      return null;
  }
}

function lineTag(x1, y1, x2, y2, a, extra) {
  return `<line${attrs([
    ['x1', x1],
    ['y1', y1],
    ['x2', x2],
    ['y2', y2],
    ['stroke', a.color],
    ['stroke-width', raw(a.width)],
    ['stroke-linecap', 'round'],
    ...extra,
  ])}/>`;
}

// Text boxes and stamps are drawn in their own rotated, y-down frame so that the hit
// area and the selection frame turn with the text.
function textMarkup(a, interactive, selected) {
  const { lines, w, h, pad } = textDims(a);
  const base = baselineOf(a.font);
  let inner = '';
  if (a.border) {
    inner += rectTag(null, -pad, -pad, w + 2 * pad, h + 2 * pad, [
      ['rx', 0.15 * a.size],
      ['fill', 'none'],
      ['stroke', a.color],
      ['stroke-width', 0.09 * a.size],
    ]);
  }
  // An empty line is written as a space so it keeps its place.
  const spans = lines
    .map((line, i) => `<tspan x="0" y="${fmt(a.size * (base + LINE_H * i))}">${esc(line || ' ')}</tspan>`)
    .join('');
  inner += textTag(a, spans);
  if (interactive) {
    const m = grabMargin();
    const box = [-pad - m, -pad - m, w + 2 * (pad + m), h + 2 * (pad + m)];
    inner += rectTag('hit', ...box);
    if (selected) inner += rectTag('sel-box', ...box, [['stroke-width', SEL_STROKE_PX / state.scale]]);
  }
  return `<g${attrs([['class', 'annot'], ['data-id', a.id], opacityAttr(a)])}><g${attrs([
    ['transform', frameTransform(a.x, a.y, a.rot)],
  ])}>${inner}</g></g>`;
}

export function annotMarkup(a, interactive) {
  if (a.type === 'text') return textMarkup(a, interactive, interactive && state.selected?.id === a.id);
  const body = bodyMarkup(a);
  if (body === null) return '';
  const hit = interactive ? hitRect(bbox(a), grabMargin()) : '';
  return `<g${attrs([['class', 'annot'], ['data-id', a.id]])}>${body}${hit}</g>`;
}

function handle(name, x, y, s) {
  const side = HANDLE_PX / s;
  return rectTag('handle', x - side / 2, y - side / 2, side, side, [
    ['data-h', name],
    ['stroke-width', SEL_STROKE_PX / s],
  ]);
}

export function selectionMarkup(a, s) {
  if (a.type === 'text') return '';
  if (LINES.has(a.type)) return `<g class="sel">${handle('p1', a.x1, a.y1, s)}${handle('p2', a.x2, a.y2, s)}</g>`;
  const b = bbox(a);
  const g = SEL_GAP_PX / s;
  let out = rectTag('sel-box', b.x - g, b.y - g, b.w + 2 * g, b.h + 2 * g, [['stroke-width', SEL_STROKE_PX / s]]);
  if (BOXED.has(a.type)) {
    out +=
      handle('sw', b.x, b.y, s) +
      handle('se', b.x + b.w, b.y, s) +
      handle('nw', b.x, b.y + b.h, s) +
      handle('ne', b.x + b.w, b.y + b.h, s);
  }
  return `<g class="sel">${out}</g>`;
}

export function searchMarkup(hits) {
  let out = '';
  for (const hit of hits) {
    for (const r of hit.rects) {
      const deg = ((r.angle || 0) * 180) / Math.PI;
      out += `<g transform="translate(${fmt(r.x)} ${fmt(r.y)}) rotate(${fmt(deg)})">${rectTag(
        hit.current ? 'cur' : '',
        r.x0,
        -0.24 * r.size,
        r.x1 - r.x0,
        1.2 * r.size,
      )}</g>`;
    }
  }
  return `<g class="search">${out}</g>`;
}

export function runKeyOf(x, y) {
  return `${fmt(x)}:${fmt(y)}`;
}

export function runsMarkup(runs, annots) {
  const taken = new Set(annots.filter((a) => a.type === 'replace').map((a) => a.runKey));
  let out = '';
  runs.forEach((run, i) => {
    if (taken.has(runKeyOf(run.x, run.y))) return;
    out += rectTag(null, run.box.x, run.box.y, run.box.w, run.box.h, [['data-run', String(i)]]);
  });
  return `<g class="runs">${out}</g>`;
}

// Pages whose runs are being computed, so that each redraw does not start another pass.
const runsPending = new Set();

function pageRuns(p) {
  const runs = viewer.cachedRuns?.(p) ?? null;
  if (runs || !viewer.textRuns || runsPending.has(p.uid)) return runs;
  runsPending.add(p.uid);
  Promise.resolve(viewer.textRuns(p))
    .then(() => {
      // Undo replaces page objects: draw the page as it is now, if it still exists.
      const now = findPage(p.uid);
      if (now && state.tool === 'edittext') viewer.renderOverlay(now);
    })
    .catch((err) => console.error('text runs', err))
    .finally(() => runsPending.delete(p.uid));
  return null;
}

function matrixGroup(vp, inner) {
  return `<g transform="matrix(${vp.transform.join(' ')})">${inner}</g>`;
}

export function overlayMarkup(p, vp, hits) {
  let out = '';
  if (hits?.length) out += searchMarkup(hits);
  if (state.tool === 'edittext') {
    const runs = pageRuns(p);
    if (runs) out += runsMarkup(runs, p.annots);
  }
  for (const a of p.annots) if (a.id !== editingId) out += annotMarkup(a, true);
  if (draft && draft.uid === p.uid) out += annotMarkup(draft.annot, false);
  if (state.selected?.uid === p.uid) {
    const a = p.annots.find((x) => x.id === state.selected.id);
    if (a) out += selectionMarkup(a, vp.scale);
  }
  return matrixGroup(vp, out);
}

export function thumbOverlayMarkup(p, vp) {
  if (!p.annots.length) return '';
  return matrixGroup(vp, p.annots.map((a) => annotMarkup(a, false)).join(''));
}

viewer.setOverlayMarkup({ overlayMarkup, thumbOverlayMarkup });

// =====================================================================================
// Operations: selection, add and delete, clipboard, nudges, styles, images
// =====================================================================================

export const DUP_OFFSET = 12; // points right and down for a duplicate, and per paste
export const NUDGE_MERGE_MS = 800;
export const MAX_IMAGE_SIDE = 3000;
export const IMAGE_QUALITY = 0.9;
export const PLACE_MAX_W = 220;
export const PLACE_PAGE_SHARE = 0.6;
export const PLACE_EDGE_PX = 20;

// Clipboard: { annot, image } where image carries the picture's bytes for image records,
// so a copy still has its picture after another document emptied the image map.
let clipboard = null;
let pasteCount = 0;
let lastNudge = -Infinity;
let styleSession = null;

// Which grouped change is taking its own checkpoint right now ("nudge" or "style").
let grouping = null;

function groupCheckpoint(kind) {
  grouping = kind;
  try {
    checkpoint();
  } finally {
    grouping = null;
  }
}

// Any other history change (an undo, a redo, another action's checkpoint, a document
// opened) or a selection change closes a running group: otherwise the next grouped
// change would be folded into a step that is not its own.
on('history', () => {
  if (grouping !== 'nudge') lastNudge = -Infinity;
  if (grouping !== 'style') styleSession = null;
});
on('selection', () => {
  lastNudge = -Infinity;
});

function deepCopy(a) {
  return JSON.parse(JSON.stringify(a));
}

export function annotsChanged(p) {
  viewer.renderOverlay(p);
  emit('annots', p.uid);
}

export function select(pageUid, id) {
  state.selected = id ? { uid: pageUid, id } : null;
  emit('selection');
}

export function deselect() {
  if (!state.selected) return;
  const p = findPage(state.selected.uid);
  state.selected = null;
  if (p) viewer.renderOverlay(p);
  emit('selection');
}

export function selectedAnnot() {
  if (!state.selected) return null;
  const p = findPage(state.selected.uid);
  const a = p?.annots.find((x) => x.id === state.selected.id);
  return p && a ? { p, a } : null;
}

export function addAnnot(p, annot, { selectIt = false } = {}) {
  checkpoint();
  if (!annot.id) annot.id = uid();
  p.annots.push(annot);
  if (selectIt) {
    // The frame of a selection on another page would otherwise stay on screen.
    const before = state.selected && state.selected.uid !== p.uid ? findPage(state.selected.uid) : null;
    state.selected = { uid: p.uid, id: annot.id };
    if (before) viewer.renderOverlay(before);
  }
  annotsChanged(p);
  if (selectIt) emit('selection');
  return annot;
}

function removeAnnot(p, id) {
  const i = p.annots.findIndex((a) => a.id === id);
  if (i >= 0) p.annots.splice(i, 1);
}

export function deleteSelected() {
  const sel = selectedAnnot();
  if (!sel) return;
  checkpoint();
  removeAnnot(sel.p, sel.a.id);
  state.selected = null;
  annotsChanged(sel.p);
  emit('selection');
}

export function deleteAnnot(pageUid, id) {
  const p = findPage(pageUid);
  // Nothing to remove means nothing to undo: no empty history step.
  if (!p || !p.annots.some((a) => a.id === id)) return;
  checkpoint();
  removeAnnot(p, id);
  if (state.selected?.uid === pageUid && state.selected.id === id) state.selected = null;
  annotsChanged(p);
  emit('selection');
}

export function translate(a, dx, dy) {
  if (BOXED.has(a.type) || a.type === 'text' || a.type === 'note') {
    a.x += dx;
    a.y += dy;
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

export function duplicateSelected() {
  const sel = selectedAnnot();
  if (!sel) return;
  const copy = deepCopy(sel.a);
  copy.id = uid();
  translate(copy, DUP_OFFSET, -DUP_OFFSET);
  addAnnot(sel.p, copy, { selectIt: true });
}

export function copySelected() {
  const sel = selectedAnnot();
  if (!sel) return false;
  const img = sel.a.type === 'image' ? state.images.get(sel.a.img) : null;
  clipboard = {
    annot: deepCopy(sel.a),
    image: img ? { bytes: img.bytes, mime: img.mime, w: img.w, h: img.h } : null,
  };
  pasteCount = 0;
  return true;
}

function storeImage(bytes, mime, w, h) {
  const id = uid();
  const url = URL.createObjectURL(new Blob([bytes], { type: mime }));
  state.images.set(id, { bytes, mime, w, h, url });
  return id;
}

// The copied picture may come from a document whose images are gone: register its bytes
// again, once, and let later pastes reuse that registration.
function clipboardImageId() {
  const { annot, image } = clipboard;
  if (!image || state.images.get(annot.img)?.bytes === image.bytes) return annot.img;
  annot.img = storeImage(image.bytes, image.mime, image.w, image.h);
  return annot.img;
}

export function paste() {
  const p = state.pages[state.current];
  if (!clipboard || !p) return false;
  pasteCount += 1;
  const copy = deepCopy(clipboard.annot);
  copy.id = uid();
  if (copy.type === 'image') copy.img = clipboardImageId();
  translate(copy, DUP_OFFSET * pasteCount, -DUP_OFFSET * pasteCount);
  addAnnot(p, copy, { selectIt: true });
  return true;
}

export function nudgeSelected(dx, dy) {
  const sel = selectedAnnot();
  if (!sel) return;
  const now = Date.now();
  if (now - lastNudge > NUDGE_MERGE_MS) groupCheckpoint('nudge');
  lastNudge = now;
  translate(sel.a, dx, dy);
  annotsChanged(sel.p);
}

export function applyStyle(prop, value, { endSession = false } = {}) {
  const sel = selectedAnnot();
  const key = sel ? styleKey(sel.a) : state.tool;
  if (state.styles[key]) state.styles[key][prop] = value;
  if (sel) {
    const session = `${sel.a.id}:${prop}`;
    if (session !== styleSession) {
      groupCheckpoint('style');
      styleSession = session;
    }
    sel.a[prop] = value;
    annotsChanged(sel.p);
  }
  if (endSession) styleSession = null;
}

export function endStyleSession() {
  styleSession = null;
}

// ---- Images

// "data:[type][;base64],payload", decoded here because the page may not fetch data URLs.
export function decodeDataUrl(text) {
  const comma = text.indexOf(',');
  if (!text.startsWith('data:') || comma < 0) throw new Error('not a data URL');
  const header = text.slice(5, comma);
  const payload = text.slice(comma + 1);
  const semi = header.indexOf(';');
  const mime = (semi < 0 ? header : header.slice(0, semi)) || 'application/octet-stream';
  let bytes;
  if (header.endsWith(';base64')) {
    const bin = atob(payload.replace(/\s+/g, ''));
    bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  } else {
    bytes = new TextEncoder().encode(decodeURIComponent(payload));
  }
  return { mime, bytes };
}

const startsWith = (bytes, sig, at = 0) => sig.every((b, i) => bytes[at + i] === b);
const ascii = (s) => [...s].map((c) => c.charCodeAt(0));

// The picture's real format, from its first bytes: a file's name or declared type can lie,
// and a WebP stored as JPEG would break every later save.
export function sniffImageType(bytes) {
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return 'image/jpeg';
  if (startsWith(bytes, ascii('RIFF')) && startsWith(bytes, ascii('WEBP'), 8)) return 'image/webp';
  if (startsWith(bytes, ascii('GIF8'))) return 'image/gif';
  if (startsWith(bytes, ascii('BM'))) return 'image/bmp';
  return null;
}

// EXIF orientation (1 to 8) of a JPEG; 1 when it has none. Browsers show the picture
// turned by it, PDF writers embed the raw pixels, so a turned JPEG must be redrawn.
export function jpegOrientation(bytes) {
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let pos = 2;
  while (pos + 4 <= bytes.length) {
    if (bytes[pos] !== 0xff) return 1;
    const marker = bytes[pos + 1];
    if (marker === 0xff) {
      pos += 1; // fill byte
      continue;
    }
    if (marker === 0xda || marker === 0xd9) return 1; // image data: no more headers
    const len = dv.getUint16(pos + 2);
    const start = pos + 4;
    if (marker === 0xe1 && start + 14 <= bytes.length && startsWith(bytes, ascii('Exif\0\0'), start)) {
      const orientation = exifOrientation(dv, start + 6, Math.min(bytes.length, pos + 2 + len));
      if (orientation) return orientation;
    }
    pos += 2 + len;
  }
  return 1;
}

function exifOrientation(dv, tiff, end) {
  const order = dv.getUint16(tiff);
  if (order !== 0x4949 && order !== 0x4d4d) return 0;
  const le = order === 0x4949;
  const ifd = tiff + dv.getUint32(tiff + 4, le);
  if (ifd + 2 > end) return 0;
  const count = dv.getUint16(ifd, le);
  for (let i = 0; i < count; i++) {
    const entry = ifd + 2 + i * 12;
    if (entry + 12 > end) return 0;
    if (dv.getUint16(entry, le) === 0x0112) {
      const v = dv.getUint16(entry + 8, le);
      return v >= 1 && v <= 8 ? v : 0;
    }
  }
  return 0;
}

export function scaledSize(w, h, maxSide = MAX_IMAGE_SIDE) {
  const k = Math.min(1, maxSide / Math.max(w, h));
  return { w: Math.max(1, Math.round(w * k)), h: Math.max(1, Math.round(h * k)) };
}

// Whether the supplied bytes can be stored as they are, and otherwise the type to encode;
// decided by the bytes alone, never by the declared type.
export function imagePlan(bytes, w, h) {
  const type = sniffImageType(bytes);
  const small = Math.max(w, h) <= MAX_IMAGE_SIDE;
  if (type === 'image/png' && small) return { keep: true, mime: type };
  if (type === 'image/jpeg' && small && jpegOrientation(bytes) === 1) return { keep: true, mime: type };
  return { keep: false, mime: type === 'image/jpeg' ? 'image/jpeg' : 'image/png' };
}

async function sourceBlob(source) {
  if (typeof source === 'string') {
    const { mime, bytes } = decodeDataUrl(source);
    return new Blob([bytes], { type: mime });
  }
  return source;
}

async function decodeBitmap(blob) {
  try {
    // Upright, as the picture is shown everywhere else.
    return await createImageBitmap(blob, { imageOrientation: 'from-image' });
  } catch (err) {
    // Chromium's bitmap decoder refuses SVG; an image element draws it.
    if (!/svg/i.test(blob.type)) throw err;
    const url = URL.createObjectURL(blob);
    try {
      const img = new Image();
      img.src = url;
      await img.decode();
      return await createImageBitmap(img);
    } finally {
      URL.revokeObjectURL(url);
    }
  }
}

function encodeCanvas(bitmap, w, h, mime) {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  canvas.getContext('2d').drawImage(bitmap, 0, 0, w, h);
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => (blob ? resolve(blob) : reject(new Error('image encoding failed'))),
      mime,
      IMAGE_QUALITY,
    );
  });
}

export async function registerImage(source) {
  const blob = await sourceBlob(source);
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const bitmap = await decodeBitmap(blob);
  try {
    const plan = imagePlan(bytes, bitmap.width, bitmap.height);
    if (plan.keep) return storeImage(bytes, plan.mime, bitmap.width, bitmap.height);
    const size = scaledSize(bitmap.width, bitmap.height);
    const out = await encodeCanvas(bitmap, size.w, size.h, plan.mime);
    return storeImage(new Uint8Array(await out.arrayBuffer()), plan.mime, size.w, size.h);
  } finally {
    bitmap.close();
  }
}

// Size and turn of a picture placed on page p, centred on (cx, cy) in page space.
export function imagePlacement(p, image, maxW, cx, cy) {
  const rot = totalRotation(p);
  const quarter = rot === 90 || rot === 270;
  const vw = quarter ? image.h : image.w;
  const vh = quarter ? image.w : image.h;
  const k = Math.min(maxW, PLACE_PAGE_SHARE * (p.view[2] - p.view[0])) / Math.max(vw, vh);
  const w = vw * k;
  const h = vh * k;
  return { x: cx - w / 2, y: cy - h / 2, w, h, rot };
}

// Client point at the centre of what shows of a page: the viewer's horizontal centre and
// the middle of the page's visible band, kept 20 px inside the page's edges.
export function visibleCentre(pageRect, viewerRect) {
  const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), Math.max(lo, hi));
  const top = Math.max(pageRect.top, viewerRect.top);
  const bottom = Math.min(pageRect.bottom, viewerRect.bottom);
  const x = clamp((viewerRect.left + viewerRect.right) / 2, pageRect.left + PLACE_EDGE_PX, pageRect.right - PLACE_EDGE_PX);
  const y = clamp((top + bottom) / 2, pageRect.top + PLACE_EDGE_PX, pageRect.bottom - PLACE_EDGE_PX);
  return [x, y];
}

function visiblePdfCentre(p) {
  const pageEl = viewer.views.get(p.uid)?.el;
  const viewerEl = typeof document !== 'undefined' ? document.getElementById('viewer') : null;
  if (!pageEl || !viewerEl) {
    // No page view (nothing laid out yet): the middle of the crop box.
    return [(p.view[0] + p.view[2]) / 2, (p.view[1] + p.view[3]) / 2];
  }
  const [x, y] = visibleCentre(pageEl.getBoundingClientRect(), viewerEl.getBoundingClientRect());
  return viewer.clientToPdf(p, pageEl, x, y);
}

export function placeImage(imageId, { maxW = PLACE_MAX_W } = {}) {
  const p = state.pages[state.current];
  const image = state.images.get(imageId);
  if (!p || !image) return null;
  const [cx, cy] = visiblePdfCentre(p);
  const box = imagePlacement(p, image, maxW, cx, cy);
  return addAnnot(
    p,
    { type: 'image', img: imageId, ...box, opacity: state.styles.image.opacity },
    { selectIt: true },
  );
}

// =====================================================================================
// Pointer interaction and drawing tools
// =====================================================================================

const MOVE_START_PX = 3; // client pixels before a press on an annotation becomes a move
const INK_STEP_PX = 0.9; // screen pixels between recorded ink points
const MIN_DRAW_PX = 2; // screen pixels: smallest new box side; lines need twice this
const INK_TOLERANCE_PX = 0.35; // screen pixels of simplification error
const DOT_OFFSET = 0.01; // page units: a click with the pen still draws a dot
const MIN_RESIZED_SIDE = 1; // page units
const SNAP_DEG = 45;
const FOCUS_TOP_PX = 160;

// The editor sections below (text boxes, notes, stamps, editing page text) fill these in;
// until one is there, its tool's press does nothing.
export const editorHooks = {
  openTextEditor: null, // (p, options)
  closeEditor: null, // (commit)
  placeStamp: null, // (p, point)
  editNote: null, // (p, note, isNew)
  editAnnotText: null, // (p, a)
  onEditTextClick: null, // (p, point)
  setPendingStamp: null, // (text), from the stamp menu
};

function callHook(name, ...args) {
  return editorHooks[name]?.(...args);
}

// ---- Pure geometry of the gestures

// Around (fx, fy), the pointer's direction rounded to 45° steps (halves upward), its
// distance kept.
export function snapAngle(fx, fy, px, py) {
  const dx = px - fx;
  const dy = py - fy;
  const len = Math.hypot(dx, dy);
  const step = Math.floor((Math.atan2(dy, dx) * 180) / Math.PI / SNAP_DEG + 0.5) * SNAP_DEG;
  const r = (step * Math.PI) / 180;
  return [fx + len * Math.cos(r), fy + len * Math.sin(r)];
}

// The box dragged from (sx, sy) to (px, py); with `square` the pointer stands for the
// corner of a square as large as the longer displacement.
export function dragBox(sx, sy, px, py, square = false) {
  let cx = px;
  let cy = py;
  if (square) {
    const d = Math.max(Math.abs(px - sx), Math.abs(py - sy));
    cx = sx + (px - sx < 0 ? -d : d);
    cy = sy + (py - sy < 0 ? -d : d);
  }
  return { x: Math.min(sx, cx), y: Math.min(sy, cy), w: Math.abs(cx - sx), h: Math.abs(cy - sy) };
}

// A box at the press, resized by dragging handle `h` to (px, py): the opposite corner
// stays, and the box may flip past it.
export function resizeBox(box, h, px, py, keepAspect = false) {
  const fx = h.endsWith('w') ? box.x + box.w : box.x;
  const fy = h.startsWith('s') ? box.y + box.h : box.y;
  let w = Math.abs(px - fx);
  let ht = Math.abs(py - fy);
  if (keepAspect && box.w > 0 && box.h > 0) {
    const k = Math.max(w / box.w, ht / box.h);
    w = box.w * k;
    ht = box.h * k;
  }
  w = Math.max(w, MIN_RESIZED_SIDE);
  ht = Math.max(ht, MIN_RESIZED_SIDE);
  return { x: px < fx ? fx - w : fx, y: py < fy ? fy - ht : fy, w, h: ht };
}

function distToSegment([x, y], [x0, y0], [x1, y1]) {
  const dx = x1 - x0;
  const dy = y1 - y0;
  const len = Math.hypot(dx, dy);
  if (len === 0) return Math.hypot(x - x0, y - y0);
  return Math.abs(dy * x - dx * y + x1 * y0 - y1 * x0) / len;
}

// Ramer–Douglas–Peucker with a stack, so a long stroke cannot exhaust the call stack.
export function simplifyInk(points, tolerance) {
  if (points.length < 3) return points.slice();
  const kept = new Array(points.length).fill(false);
  const last = points.length - 1;
  kept[0] = true;
  kept[last] = true;
  const stack = [[0, last]];
  while (stack.length) {
    const [a, b] = stack.pop();
    let far = -1;
    let farDist = -1;
    for (let i = a + 1; i < b; i++) {
      const d = distToSegment(points[i], points[a], points[b]);
      if (d > farDist) {
        far = i;
        farDist = d;
      }
    }
    if (far >= 0 && farDist > tolerance) {
      kept[far] = true;
      stack.push([a, far], [far, b]);
    }
  }
  return points.filter((_, i) => kept[i]);
}

const round3 = (v) => Math.round(v * 1000) / 1000;

// The points of a finished stroke drawn at zoom `scale`.
export function finishInk(points, scale) {
  let pts = points;
  if (pts.length === 1) pts = [pts[0], [pts[0][0] + DOT_OFFSET, pts[0][1]]];
  return simplifyInk(pts, INK_TOLERANCE_PX / scale).map(([x, y]) => [round3(x), round3(y)]);
}

// Whether a drawn shape is large enough on screen to be a deliberate one.
export function draftKept(a, scale) {
  if (a.type === 'ink') return true;
  const min = MIN_DRAW_PX / scale;
  if (LINES.has(a.type)) return Math.hypot(a.x2 - a.x1, a.y2 - a.y1) > 2 * min;
  return a.w > min && a.h > min;
}

// The record a drawing tool starts at (x, y) with its style defaults.
export function newDraft(tool, style, x, y) {
  const rec = { type: tool };
  for (const key of ['color', 'width', 'opacity']) if (style[key] !== undefined) rec[key] = style[key];
  if (tool === 'ink') return { ...rec, points: [[x, y]] };
  if (LINES.has(tool)) return { ...rec, x1: x, y1: y, x2: x, y2: y };
  return { ...rec, x, y, w: 0, h: 0, fill: style.fill ?? null };
}

// The note icon is put so that the press lands 4 points inside its bottom-left corner.
export function newNote(x, y, color) {
  return { id: uid(), type: 'note', x: x - 4, y: y + NOTE_SIZE - 4, text: '', color };
}

// ---- Gestures

let gesture = null;
let spaceHeld = false;
let interactionsInstalled = false;

const viewerEl = () => document.getElementById('viewer');

function pagePoint(g, clientX, clientY) {
  return viewer.clientToPdf(g.p, g.el, clientX, clientY);
}

function startCreate(e, p, pageEl, [x, y]) {
  const annot = newDraft(state.tool, state.styles[state.tool] ?? {}, x, y);
  setDraft({ uid: p.uid, annot });
  gesture = { kind: 'create', pointerId: e.pointerId, p, el: pageEl, start: [x, y] };
  try {
    pageEl.setPointerCapture(e.pointerId);
  } catch {
    // A pointer that is already gone cannot be captured; the window listeners still see it.
  }
}

function pressSelect(e, p, pageEl, pt) {
  const handleEl = e.target.closest?.('[data-h]');
  if (handleEl && state.selected?.uid === p.uid) {
    const a = p.annots.find((x) => x.id === state.selected.id);
    if (a) {
      e.preventDefault();
      gesture = { kind: 'resize', pointerId: e.pointerId, p, el: pageEl, a, handle: handleEl.dataset.h, orig: deepCopy(a), moved: false };
      return;
    }
  }
  const annotEl = e.target.closest?.('g.annot');
  const a = annotEl && p.annots.find((x) => x.id === annotEl.dataset.id);
  if (!a) {
    deselect();
    return;
  }
  e.preventDefault();
  if (state.selected?.uid !== p.uid || state.selected.id !== a.id) {
    const before = state.selected && state.selected.uid !== p.uid ? findPage(state.selected.uid) : null;
    select(p.uid, a.id);
    if (before) viewer.renderOverlay(before);
    viewer.renderOverlay(p);
  }
  gesture = {
    kind: 'move',
    pointerId: e.pointerId,
    p,
    el: pageEl,
    a,
    start: pt,
    orig: deepCopy(a),
    moved: false,
    cx: e.clientX,
    cy: e.clientY,
  };
}

function onPress(e) {
  if (e.button !== 0 || state.tool === 'hand' || spaceHeld) return;
  const pageEl = e.target.closest?.('.page');
  const p = pageEl && findPage(pageEl.dataset.uid);
  if (!p) return;
  const pt = viewer.clientToPdf(p, pageEl, e.clientX, e.clientY);
  gesture = null;
  if (state.tool === 'select') {
    pressSelect(e, p, pageEl, pt);
    return;
  }
  e.preventDefault();
  callHook('closeEditor', true);
  const tool = state.tool;
  if (tool === 'text') {
    callHook('openTextEditor', p, { mode: 'text', x: pt[0], y: pt[1], style: { ...state.styles.text } });
  } else if (tool === 'stamp') {
    callHook('placeStamp', p, pt);
  } else if (tool === 'note') {
    callHook('editNote', p, newNote(pt[0], pt[1], state.styles.note.color), true);
  } else if (tool === 'edittext') {
    callHook('onEditTextClick', p, pt);
  } else if (DRAW_TOOLS.has(tool)) {
    startCreate(e, p, pageEl, pt);
    viewer.renderOverlay(p);
  }
}

function stepCreate(g, [x, y], shift) {
  const a = draft.annot;
  const [sx, sy] = g.start;
  if (a.type === 'ink') {
    const [lx, ly] = a.points[a.points.length - 1];
    if (Math.hypot(x - lx, y - ly) > INK_STEP_PX / state.scale) a.points.push([x, y]);
  } else if (LINES.has(a.type)) {
    [a.x2, a.y2] = shift ? snapAngle(sx, sy, x, y) : [x, y];
  } else {
    Object.assign(a, dragBox(sx, sy, x, y, shift));
  }
  viewer.renderOverlay(g.p);
}

function stepMove(g, [x, y], clientX, clientY) {
  if (!g.moved && Math.hypot(clientX - g.cx, clientY - g.cy) < MOVE_START_PX) return;
  if (!g.moved) {
    checkpoint();
    g.moved = true;
  }
  // Always from the press state, so rounding never accumulates over a long drag.
  Object.assign(g.a, translate(deepCopy(g.orig), x - g.start[0], y - g.start[1]));
  viewer.renderOverlay(g.p);
}

function stepResize(g, [x, y], shift) {
  if (!g.moved) {
    checkpoint();
    g.moved = true;
  }
  const o = g.orig;
  if (LINES.has(o.type)) {
    const first = g.handle === 'p1';
    const [fx, fy] = first ? [o.x2, o.y2] : [o.x1, o.y1];
    const [ex, ey] = shift ? snapAngle(fx, fy, x, y) : [x, y];
    if (first) [g.a.x1, g.a.y1] = [ex, ey];
    else [g.a.x2, g.a.y2] = [ex, ey];
  } else {
    Object.assign(g.a, resizeBox(o, g.handle, x, y, (o.type === 'image') !== shift));
  }
  viewer.renderOverlay(g.p);
}

function step(g, e) {
  if (g.kind === 'pan') {
    const v = viewerEl();
    v.scrollLeft = g.scrollLeft - (e.clientX - g.cx);
    v.scrollTop = g.scrollTop - (e.clientY - g.cy);
    return;
  }
  const pt = pagePoint(g, e.clientX, e.clientY);
  if (g.kind === 'create') stepCreate(g, pt, e.shiftKey);
  else if (g.kind === 'move') stepMove(g, pt, e.clientX, e.clientY);
  else if (g.kind === 'resize') stepResize(g, pt, e.shiftKey);
}

function onMove(e) {
  if (gesture && e.pointerId === gesture.pointerId) step(gesture, e);
}

function finishCreate(g) {
  const a = draft.annot;
  setDraft(null);
  if (a.type === 'ink') a.points = finishInk(a.points, state.scale);
  if (draftKept(a, state.scale)) addAnnot(g.p, a);
  else viewer.renderOverlay(g.p);
}

function onRelease(e) {
  const g = gesture;
  if (!g || e.pointerId !== g.pointerId) return;
  if (e.type === 'pointerup' && g.kind !== 'pan') step(g, e);
  gesture = null;
  if (g.kind === 'pan') viewerEl()?.classList.remove('panning');
  else if (g.kind === 'create') finishCreate(g);
  else if (g.moved) annotsChanged(g.p);
}

function onPanStart(e) {
  const primaryPan = e.button === 0 && (state.tool === 'hand' || spaceHeld);
  if (e.button !== 1 && !primaryPan) return;
  e.preventDefault();
  const v = viewerEl();
  gesture = {
    kind: 'pan',
    pointerId: e.pointerId,
    cx: e.clientX,
    cy: e.clientY,
    scrollLeft: v.scrollLeft,
    scrollTop: v.scrollTop,
  };
  v.classList.add('panning');
}

function typingTarget(node) {
  if (!node || node.nodeType !== 1) return false;
  return node.matches('input, textarea, select') || node.isContentEditable;
}

function onKeyDown(e) {
  if (e.code !== 'Space' || typingTarget(document.activeElement)) return;
  // Otherwise the held key would scroll the viewer a screen at a time while panning.
  e.preventDefault();
  if (spaceHeld) return;
  spaceHeld = true;
  viewerEl()?.classList.add('space-pan');
}

function onKeyUp(e) {
  if (e.code !== 'Space' || !spaceHeld) return;
  spaceHeld = false;
  viewerEl()?.classList.remove('space-pan');
}

function onDoubleClick(e) {
  if (state.tool !== 'select') return;
  const pageEl = e.target.closest?.('.page');
  const annotEl = e.target.closest?.('g.annot');
  const p = pageEl && findPage(pageEl.dataset.uid);
  const a = p && annotEl && p.annots.find((x) => x.id === annotEl.dataset.id);
  if (a) callHook('editAnnotText', p, a);
}

export function initInteractions() {
  if (interactionsInstalled) return;
  interactionsInstalled = true;
  const pages = document.getElementById('pages');
  pages.addEventListener('pointerdown', onPress);
  pages.addEventListener('dblclick', onDoubleClick);
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onRelease);
  window.addEventListener('pointercancel', onRelease);
  viewerEl().addEventListener('pointerdown', onPanStart);
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('keyup', onKeyUp);
}

export function cancelGesture() {
  const g = gesture;
  gesture = null;
  if (!g) return;
  if (g.kind === 'pan') {
    viewerEl()?.classList.remove('panning');
  } else if (g.kind === 'create') {
    setDraft(null);
    viewer.renderOverlay(g.p);
  } else if (g.moved) {
    Object.assign(g.a, deepCopy(g.orig));
    viewer.renderOverlay(g.p);
  }
}

export function focusAnnot(pageUid, id) {
  const p = findPage(pageUid);
  const a = p?.annots.find((x) => x.id === id);
  if (!a) return;
  const b = bbox(a);
  viewer.scrollToPdfPoint(pageUid, b.x, b.y + b.h, FOCUS_TOP_PX);
  const before = state.selected && state.selected.uid !== pageUid ? findPage(state.selected.uid) : null;
  select(pageUid, id);
  if (before) viewer.renderOverlay(before);
  viewer.renderOverlay(p);
}

// =====================================================================================
// Text editor, notes and stamps (to come)
// =====================================================================================

// =====================================================================================
// Editing existing text (to come)
// =====================================================================================
