// Thumbnails: one small picture per page entry in the sidebar's pages panel, drawn when
// near the panel's visible part, marked for the current and the selected pages.
import { pdfjsLib } from '../pdfjs.js';
import { state, findPage, getSource, getProxy } from '../state.js';
import {
  THUMB_W, thumbKey, thumbGeometry, thumbFollowTarget, evictionVictims, pageSizeAt1, viewportFor, contentOffset,
} from './geometry.js';
import {
  byId, SVG_NS, overlayHooks, setMarkup, releaseCanvas, isCancelled, work, showDrawFailure,
} from './shared.js';

const THUMB_ROOT_MARGIN = '400px 0px';
// About 400 KB each: a few screens of the panel in either direction.
export const KEEP_OFFSCREEN_THUMBS = 50;

export const thumbs = new Map();
// Uids of thumbnails within 400 px of the panel's visible part.
const visibleThumbs = new Set();
// Uids of thumbnails holding a picture, least recently drawn first.
const thumbOrder = new Map();
let thumbObserver = null;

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
  return { el, svg: el.firstElementChild.firstElementChild, key: null, scale: 0, rendered: false, visible: false };
}

function onThumbsIntersect(entries) {
  for (const entry of entries) {
    const id = entry.target.dataset.uid;
    const t = thumbs.get(id);
    if (!t) continue;
    t.visible = entry.isIntersecting;
    if (t.visible) visibleThumbs.add(id);
    else visibleThumbs.delete(id);
    if (!t.visible || t.rendered) continue;
    const p = findPage(id);
    if (p) requestThumb(p, t);
  }
  evictFarThumbs();
}

// Thumbnails asked for while pages were being drawn, by uid.
const thumbQueue = new Map();

function requestThumb(p, t) {
  // Counts as drawn from now on, so that no second request is queued meanwhile.
  t.rendered = true;
  if (work.pagesDrawing > 0 || work.renderTimer !== null || work.pageReportDue) thumbQueue.set(p.uid, t);
  else drawThumb(p, t);
}

export function flushThumbQueue() {
  if (!thumbQueue.size) return;
  const waiting = [...thumbQueue];
  thumbQueue.clear();
  const pageOf = new Map(state.pages.map((p) => [p.uid, p]));
  for (const [id, t] of waiting) {
    const p = pageOf.get(id);
    if (!p || thumbs.get(id) !== t) continue;
    // Scrolled away while waiting: drawn when it comes back into view.
    if (t.visible) drawThumb(p, t);
    else t.rendered = false;
  }
}

function dropThumb(id, t) {
  thumbObserver?.unobserve(t.el);
  t.el.remove();
  thumbs.delete(id);
  thumbOrder.delete(id);
  visibleThumbs.delete(id);
  thumbQueue.delete(id);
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
  byId('thumbs')?.replaceChildren();
}

export function rebuildThumbs() {
  const list = byId('thumbs');
  if (!thumbObserver) {
    thumbObserver = new IntersectionObserver(onThumbsIntersect, { root: byId('thumbs-scroll'), rootMargin: THUMB_ROOT_MARGIN });
  }
  const live = new Set(state.pages.map((p) => p.uid));
  for (const [id, t] of [...thumbs]) if (!live.has(id)) dropThumb(id, t);
  state.pages.forEach((p, i) => {
    let t = thumbs.get(p.uid);
    if (!t) {
      t = createThumb(p);
      thumbs.set(p.uid, t);
      thumbObserver.observe(t.el);
    }
    const key = thumbKey(p);
    if (t.key !== key) {
      const { scale, frameHeight } = thumbGeometry(pageSizeAt1(p));
      const frame = t.svg.parentNode;
      t.scale = scale;
      frame.style.width = `${THUMB_W}px`;
      frame.style.height = `${frameHeight}px`;
      removeThumbCanvas(t);
      thumbOrder.delete(p.uid);
      t.key = key;
      t.rendered = false;
      const vp = viewportFor(p, scale);
      t.svg.setAttribute('viewBox', `0 0 ${vp.width} ${vp.height}`);
      if (t.visible) requestThumb(p, t);
    }
    setMarkup(t.svg, overlayHooks.thumbOverlayMarkup(p, viewportFor(p, t.scale)));
    t.el.lastElementChild.textContent = String(i + 1);
    t.el.classList.toggle('current', i === state.current);
    t.el.classList.toggle('selected', state.selPages.has(p.uid));
    if (list.children[i] !== t.el) list.insertBefore(t.el, list.children[i] ?? null);
  });
}

async function drawThumb(p, t) {
  t.rendered = true;
  const key = t.key;
  try {
    const vp = viewportFor(p, t.scale * 2);
    const canvas = document.createElement('canvas');
    canvas.width = Math.floor(vp.width);
    canvas.height = Math.floor(vp.height);
    await getProxy(p).render({
      canvasContext: canvas.getContext('2d', { alpha: false }),
      viewport: vp,
      annotationMode: pdfjsLib.AnnotationMode.ENABLE_STORAGE,
      annotationStorage: getSource(p).pdf.annotationStorage,
    }).promise;
    if (t.key !== key || thumbs.get(p.uid) !== t) {
      releaseCanvas(canvas);
      return;
    }
    removeThumbCanvas(t);
    t.svg.parentNode.querySelector(':scope > .thumb-failed')?.remove();
    t.svg.parentNode.prepend(canvas);
    thumbOrder.delete(p.uid);
    thumbOrder.set(p.uid, true);
    evictFarThumbs();
  } catch (err) {
    // A failure for an outdated key must not reopen the drawing of the current one.
    if (t.key === key) t.rendered = false;
    if (isCancelled(err)) return;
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
