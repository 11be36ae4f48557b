// Geometry between the screen and PDF user space, and the viewer's pure decisions: view
// and thumbnail keys, sizes, zoom steps, fit zooms, scroll targets, the current page from
// page tops, eviction choice and destination parsing. Functions of plain data, tested
// without a window; the pdf.js viewport and the measuring helpers sit at the end.
import { state, totalRotation, getProxy, getSource } from '../state.js';

export const MIN_SCALE = 0.1;
export const MAX_SCALE = 8;
export const ZOOM_STEPS = [0.25, 0.33, 0.5, 0.67, 0.75, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4, 5, 6];
// Keeps a level that the zoom already sits on (up to rounding) from being chosen again.
const STEP_EPSILON = 0.001;

const MAX_OUTPUT_SCALE = 2.5;
const MAX_CANVAS_PIXELS = 16_000_000;
export const KEEP_OFFSCREEN_DRAWINGS = 10;

// Fit margins leave room for the column's side space and the page shadow.
const FIT_MARGIN_X_PX = 64;
const FIT_MARGIN_X_NARROW_PX = 22;
const NARROW_VIEWER_PX = 600;
const FIT_MARGIN_Y_PX = 24;
const PAGE_TOP_GAP_PX = 12;

export const THUMB_W = 132;
const THUMB_FOLLOW_PX = 40;

// ---- Pure geometry and decisions

export function clampScale(scale) {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
}

// Changes exactly when the size or the content of a page drawing would change.
export function viewKey(p, scale) {
  return `${p.src}:${p.idx}:${totalRotation(p)}:${scale}`;
}

// Thumbnails have a fixed width, so their key holds no zoom.
export function thumbKey(p) {
  return `${p.src}:${p.idx}:${totalRotation(p)}`;
}

export function pageSizeAt1(p) {
  const [x0, y0, x1, y1] = p.view;
  const w = x1 - x0;
  const h = y1 - y0;
  const r = totalRotation(p);
  return r === 90 || r === 270 ? { w: h, h: w } : { w, h };
}

// Follows the screen's pixel ratio up to 2.5, then shrinks so that one canvas stays
// within the pixel budget (which may take it below 1 at high zoom).
export function outputScale(width, height, devicePixelRatio) {
  let s = Math.min(devicePixelRatio || 1, MAX_OUTPUT_SCALE);
  if (width * height * s * s > MAX_CANVAS_PIXELS) s = Math.sqrt(MAX_CANVAS_PIXELS / (width * height));
  return s;
}

export function canvasSize(width, height, scale) {
  return { width: Math.floor(width * scale), height: Math.floor(height * scale) };
}

export function stepScale(current, dir) {
  if (dir > 0) return ZOOM_STEPS.find((level) => level > current + STEP_EPSILON) ?? MAX_SCALE;
  return ZOOM_STEPS.findLast((level) => level < current - STEP_EPSILON) ?? MIN_SCALE;
}

// `size` is the page's displayed size at zoom 1; not clamped. 'screen' fits the whole page
// edge to edge, for a presentation, where there is nothing to leave room for.
export function fitScaleFor(size, innerWidth, innerHeight, mode) {
  if (mode === 'screen') return Math.min(innerWidth / size.w, innerHeight / size.h);
  const marginX = innerWidth < NARROW_VIEWER_PX ? FIT_MARGIN_X_NARROW_PX : FIT_MARGIN_X_PX;
  const widthFit = (innerWidth - marginX) / size.w;
  if (mode === 'width') return widthFit;
  return Math.min(widthFit, (innerHeight - FIT_MARGIN_Y_PX) / size.h);
}

// Scroll offsets that keep the content point under `anchor` in place when the
// content grows by `ratio`.
export function anchoredScroll(scrollLeft, scrollTop, anchor, ratio) {
  return {
    left: (scrollLeft + anchor.x) * ratio - anchor.x,
    top: (scrollTop + anchor.y) * ratio - anchor.y,
  };
}

export function pageScrollTarget(pageTop, pageLeft, pageWidth, innerWidth) {
  return {
    top: pageTop - PAGE_TOP_GAP_PX,
    left: Math.max(0, pageLeft + pageWidth / 2 - innerWidth / 2),
  };
}

export function pointScrollTarget(pageTop, pageLeft, vx, vy, margin, innerWidth) {
  return {
    top: pageTop + vy - margin,
    left: Math.max(0, pageLeft + vx - innerWidth / 2),
  };
}

// `topOf(i)` gives the top of page i in scrolled content, or null when it has no view.
// The walk stops at the first page below the line, so it costs what lies above it.
export function currentIndexAt(count, topOf, line) {
  let current = 0;
  for (let i = 0; i < count; i++) {
    const top = topOf(i);
    if (top === null || top === undefined) continue;
    if (top > line) break;
    current = i;
  }
  return current;
}

// `drawn` lists {uid, renderedKey} in view creation order; returns the uids whose
// drawings go. Creation order rather than distance keeps the choice cheap and stable.
export function evictionVictims(drawn, visibleSet, keep = KEEP_OFFSCREEN_DRAWINGS) {
  const offscreen = drawn.filter((d) => d.renderedKey !== null && !visibleSet.has(d.uid));
  return offscreen.slice(0, Math.max(0, offscreen.length - keep)).map((d) => d.uid);
}

// Explicit destination → {target, top}: target is a page reference (object) or a
// 0-based index; top is in PDF user space or null. Not a list → null.
export function parseDest(dest) {
  if (!Array.isArray(dest)) return null;
  const kind = dest[1]?.name;
  let top = null;
  if (kind === 'XYZ') top = dest[3];
  else if (kind === 'FitH' || kind === 'FitBH') top = dest[2];
  // [page /FitR left bottom right top]: the rectangle's top edge comes into view.
  else if (kind === 'FitR') top = dest[5];
  return { target: dest[0], top: typeof top === 'number' ? top : null };
}

export function namedActionIndex(action, current, count) {
  switch (action) {
    case 'NextPage': return current + 1;
    case 'PrevPage': return current - 1;
    case 'FirstPage': return 0;
    case 'LastPage': return count - 1;
    default: return null;
  }
}

export function thumbGeometry(size) {
  const scale = THUMB_W / size.w;
  return { scale, frameHeight: Math.round(size.h * scale) };
}

// New scroll offset of the thumbnail panel, or null when the thumbnail is fully visible.
export function thumbFollowTarget(thumbTop, thumbHeight, scrollTop, panelHeight) {
  const above = thumbTop < scrollTop;
  const below = thumbTop + thumbHeight > scrollTop + panelHeight;
  return above || below ? thumbTop - THUMB_FOLLOW_PX : null;
}

// ---- Geometry against pdf.js

// The page object of entry `p`, waiting for it when it has not arrived yet.
export async function pageProxy(p) {
  const proxy = getProxy(p);
  if (proxy) return proxy;
  const src = getSource(p);
  const got = await src.pdf.getPage(p.idx + 1);
  src.proxies[p.idx] ??= got;
  return got;
}

// A page whose own page object has not arrived yet is measured with the source's first
// page, whose crop box its entry carries until then.
export function viewportFor(p, scale = state.scale) {
  const proxy = getProxy(p) ?? getSource(p).firstProxy;
  return proxy.getViewport({ scale, rotation: totalRotation(p) });
}

export function clientToPdf(p, pageEl, clientX, clientY) {
  const box = pageEl.getBoundingClientRect();
  return viewportFor(p).convertToPdfPoint(clientX - box.left, clientY - box.top);
}

// Offsets inside the viewer's scrolled content, whether or not the viewer is the page's
// positioning parent.
export function contentOffset(el, container) {
  if (el.offsetParent === container) return { top: el.offsetTop, left: el.offsetLeft };
  const box = el.getBoundingClientRect();
  const frame = container.getBoundingClientRect();
  return {
    top: box.top - frame.top - container.clientTop + container.scrollTop,
    left: box.left - frame.left - container.clientLeft + container.scrollLeft,
  };
}
