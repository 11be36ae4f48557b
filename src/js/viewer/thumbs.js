// Thumbnails: one small picture per page entry in the sidebar's pages panel, drawn when
// near the panel's visible part, marked for the current and the selected pages.
import { pdfjsLib } from '../pdfjs.js';
import { state, getSource, getProxy } from '../state.js';
import { rangeIn } from './visibility-rules.js';
import {
  THUMB_W, thumbKey, thumbGeometry, thumbFollowTarget, evictionVictims, pageSizeAt1, viewportFor, contentOffset,
} from './geometry.js';
import {
  byId, SVG_NS, overlayHooks, setMarkup, releaseCanvas, isCancelled, work, showDrawFailure, oncePerFrame, unlessGone,
  DrawingAbandoned,
} from './shared.js';

const THUMB_MARGIN_PX = 400;
// About 100 KB each: a few screens of the panel in either direction.
export const KEEP_OFFSCREEN_THUMBS = 50;
// Sharper pictures on dense screens, up to twice the frame's pixels.
const MAX_THUMB_PIXEL_RATIO = 2;

export const thumbs = new Map();
// Uids of thumbnails within 400 px of the panel's visible part; their frames carry the
// class "near", which shows what they hold.
const visibleThumbs = new Set();
// Uids of thumbnails holding a picture, least recently drawn first.
const thumbOrder = new Map();
let listening = false;

let thumbTemplate = null;

function createThumb(p) {
  if (!thumbTemplate) {
    thumbTemplate = document.createElement('div');
    thumbTemplate.className = 'thumb';
    thumbTemplate.tabIndex = 0;
    const frame = document.createElement('div');
    frame.className = 'thumb-frame';
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('class', 'overlay');
    frame.append(svg);
    const num = document.createElement('div');
    num.className = 'thumb-num';
    thumbTemplate.append(frame, num);
  }
  const el = thumbTemplate.cloneNode(true);
  el.dataset.uid = p.uid;
  return {
    el, svg: el.firstElementChild.firstElementChild, key: null, scale: 0, frameHeight: 0, rendered: false, visible: false, failed: false,
    task: null, gone: new AbortController(),
  };
}

// ---- Where the thumbnails lie

// Top and bottom of every thumbnail in the panel's scrolled content, in page order,
// measured once per layout change (see the page views).
let boxes = null;

function thumbBoxes() {
  if (boxes) return boxes;
  const panel = byId('thumbs-scroll');
  boxes = [];
  if (!panel) return boxes;
  // As for the page views: one thumbnail measured against the panel, the others by
  // their offsets from it.
  let shift = null;
  state.pages.forEach((p, index) => {
    const t = thumbs.get(p.uid);
    if (!t) return;
    shift ??= contentOffset(t.el, panel).top - t.el.offsetTop;
    const top = t.el.offsetTop + shift;
    boxes.push({ id: p.uid, index, top, bottom: top + t.el.offsetHeight });
  });
  return boxes;
}

// The band of the panel's content whose thumbnails are drawn; an empty one while the
// panel is hidden.
export function thumbBand(margin = THUMB_MARGIN_PX) {
  const panel = byId('thumbs-scroll');
  if (!panel || panel.clientHeight === 0) return { from: 0, to: 0 };
  return { from: panel.scrollTop - margin, to: panel.scrollTop + panel.clientHeight + margin };
}

function layoutChanged() {
  boxes = null;
  requestVisibility();
}

const requestVisibility = oncePerFrame(() => updateThumbVisibility());

function listen() {
  if (listening) return;
  listening = true;
  const panel = byId('thumbs-scroll');
  panel.addEventListener('scroll', requestVisibility, { passive: true });
  const resized = new ResizeObserver(layoutChanged);
  resized.observe(panel);
  resized.observe(byId('thumbs'));
}

function updateThumbVisibility() {
  const band = thumbBand();
  const list = band.to > band.from ? thumbBoxes() : [];
  const { first, end } = rangeIn(list, band.from, band.to);
  const now = new Set();
  for (let i = first; i < end; i++) now.add(list[i].id);
  let waiting = false;
  for (const id of visibleThumbs) {
    if (now.has(id)) continue;
    visibleThumbs.delete(id);
    const t = thumbs.get(id);
    if (t) {
      t.visible = false;
      t.el.firstElementChild.classList.remove('near');
    }
  }
  for (const id of now) {
    const t = thumbs.get(id);
    if (!t) continue;
    visibleThumbs.add(id);
    // One that failed is tried again each time it comes back into view.
    if (!t.visible) {
      t.failed = false;
      t.el.firstElementChild.classList.add('near');
    }
    t.visible = true;
    if (!t.rendered) waiting = true;
  }
  evictFarThumbs();
  if (waiting) work.schedule();
}

// Thumbnails near the panel's visible part that still need a picture, as {id, top,
// bottom}.
export function thumbsWaiting() {
  if (!visibleThumbs.size) return [];
  const out = [];
  for (const b of thumbBoxes()) {
    const t = visibleThumbs.has(b.id) && thumbs.get(b.id);
    const p = t && !t.rendered && !t.failed && state.pages[b.index];
    // A page whose own object has not arrived yet waits for it.
    if (p && getProxy(p)) out.push(b);
  }
  return out;
}

function dropThumb(id, t) {
  t.gone.abort();
  t.task?.cancel();
  t.el.remove();
  thumbs.delete(id);
  thumbOrder.delete(id);
  visibleThumbs.delete(id);
}

function removeThumbCanvas(t) {
  const canvas = t.svg.parentNode.querySelector(':scope > canvas');
  if (!canvas) return;
  releaseCanvas(canvas);
  canvas.remove();
}

// Thumbnail pictures far from the panel's visible part are let go, the least recently
// drawn first, so that a document of thousands of pages holds a bounded number of them;
// one is drawn again when it comes back into view.
function evictFarThumbs() {
  const drawn = [...thumbOrder.keys()].map((id) => ({ uid: id, renderedKey: true }));
  for (const id of evictionVictims(drawn, visibleThumbs, KEEP_OFFSCREEN_THUMBS)) {
    const t = thumbs.get(id);
    thumbOrder.delete(id);
    if (!t) continue;
    removeThumbCanvas(t);
    t.rendered = false;
  }
}

// Releases every thumbnail: for opening or closing a document.
export function resetThumbs() {
  for (const [id, t] of [...thumbs]) dropThumb(id, t);
  thumbOrder.clear();
  boxes = null;
  byId('thumbs')?.replaceChildren();
}

export function rebuildThumbs() {
  const list = byId('thumbs');
  listen();
  const live = new Set(state.pages.map((p) => p.uid));
  for (const [id, t] of [...thumbs]) if (!live.has(id)) dropThumb(id, t);
  let waiting = false;
  state.pages.forEach((p, i) => {
    let t = thumbs.get(p.uid);
    if (!t) {
      t = createThumb(p);
      thumbs.set(p.uid, t);
    }
    const key = thumbKey(p);
    if (t.key !== key) {
      const { scale, frameHeight } = thumbGeometry(pageSizeAt1(p));
      const frame = t.svg.parentNode;
      t.scale = scale;
      t.frameHeight = frameHeight;
      frame.style.width = `${THUMB_W}px`;
      frame.style.height = `${frameHeight}px`;
      removeThumbCanvas(t);
      thumbOrder.delete(p.uid);
      t.key = key;
      t.rendered = false;
      t.failed = false;
      const vp = viewportFor(p, scale);
      t.svg.setAttribute('viewBox', `0 0 ${vp.width} ${vp.height}`);
      if (t.visible) waiting = true;
    }
    setMarkup(t.svg, overlayHooks.thumbOverlayMarkup(p, viewportFor(p, t.scale)));
    t.el.lastElementChild.textContent = String(i + 1);
    t.el.classList.toggle('current', i === state.current);
    t.el.classList.toggle('selected', state.selPages.has(p.uid));
    if (list.children[i] !== t.el) list.insertBefore(t.el, list.children[i] ?? null);
  });
  layoutChanged();
  if (waiting) work.schedule();
}

// Draws the thumbnail of page entry `p`: scaled down from `pageCanvas` (the page's own
// drawing at the same orientation) when given, otherwise rendered by pdf.js at the
// frame's size. Counts as a drawing of the shared queue until it is done.
export async function drawThumbNow(p, pageCanvas = null) {
  const t = thumbs.get(p.uid);
  if (!t || t.rendered) return;
  work.thumbsDrawing++;
  try {
    await drawThumb(p, t, pageCanvas);
  } finally {
    work.thumbsDrawing--;
    work.drawNext();
  }
}

async function drawThumb(p, t, pageCanvas) {
  t.rendered = true;
  const key = t.key;
  // What the drawing leaves out (hidden-annots.js) may change while it is being made.
  const hiddenAt = getSource(p)?.hiddenList;
  let canvas = null;
  try {
    const ratio = Math.min(globalThis.devicePixelRatio || 1, MAX_THUMB_PIXEL_RATIO);
    const vp = viewportFor(p, t.scale * ratio);
    // The frame's own pixels: its height is rounded, so the picture fills it exactly.
    canvas = document.createElement('canvas');
    canvas.width = Math.round(THUMB_W * ratio);
    canvas.height = Math.round(t.frameHeight * ratio);
    const ctx = canvas.getContext('2d', { alpha: false });
    if (pageCanvas && pageCanvas.width > 0) {
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(pageCanvas, 0, 0, canvas.width, canvas.height);
    } else {
      const src = getSource(p);
      t.task = getProxy(p).render({
        canvasContext: ctx,
        viewport: vp,
        annotationMode: pdfjsLib.AnnotationMode.ENABLE_STORAGE,
        annotationStorage: src.pdf.annotationStorage,
      });
      // Loses against the thumbnail or its document going away, as the page drawings do.
      await unlessGone(t.task.promise, [t.gone.signal, src.gone?.signal]);
      t.task = null;
    }
    if (t.key !== key || thumbs.get(p.uid) !== t) {
      releaseCanvas(canvas);
      return;
    }
    removeThumbCanvas(t);
    t.svg.parentNode.querySelector(':scope > .thumb-failed')?.remove();
    t.svg.parentNode.prepend(canvas);
    thumbOrder.delete(p.uid);
    thumbOrder.set(p.uid, true);
    // Shown all the same, and drawn again with what is left out now.
    if (getSource(p)?.hiddenList !== hiddenAt) t.rendered = false;
    evictFarThumbs();
  } catch (err) {
    if (canvas) releaseCanvas(canvas);
    if (err instanceof DrawingAbandoned) t.task?.cancel();
    t.task = null;
    // A failure for an outdated key must not reopen the drawing of the current one.
    if (t.key === key) t.rendered = false;
    if (isCancelled(err)) return;
    if (t.key === key) t.failed = true;
    console.error('thumbnail render failed', p.uid, err);
    if (t.key === key && thumbs.get(p.uid) === t) showDrawFailure(t.svg.parentNode, 'thumb-failed');
  }
}

export function markThumbs() {
  state.pages.forEach((p, i) => {
    const t = thumbs.get(p.uid);
    if (!t) return;
    t.el.classList.toggle('current', i === state.current);
    t.el.classList.toggle('selected', state.selPages.has(p.uid));
  });
  const sidebar = byId('sidebar');
  const current = state.pages[state.current];
  const t = current && thumbs.get(current.uid);
  if (!t || !sidebar || sidebar.classList.contains('hidden')) return;
  const panel = byId('thumbs-scroll');
  const top = contentOffset(t.el, panel).top;
  const target = thumbFollowTarget(top, t.el.offsetHeight, panel.scrollTop, panel.clientHeight);
  if (target !== null) panel.scrollTop = target;
}
