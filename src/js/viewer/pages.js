// Page views: one element per page entry, drawn lazily near the visible area with their
// text and form layers, thrown away again when far; their overlays; form values.
import { pdfjsLib } from '../pdfjs.js';
import { state, on, emit, findPage, getSource, getProxy } from '../state.js';
import {
  viewKey, evictionVictims, viewportFor, outputScale, canvasSize, contentOffset,
} from './geometry.js';
import { rangeIn, nextDrawing, scrollAnchor, anchoredScrollTop } from './visibility-rules.js';
import {
  byId, SVG_NS, overlayHooks, searchHits, setMarkup, releaseCanvas, isCancelled, work, showDrawFailure, oncePerFrame,
  unlessGone, DrawingAbandoned,
} from './shared.js';
import { thumbs, resetThumbs, thumbsWaiting, thumbBand, drawThumbNow } from './thumbs.js';

const LAYER_IMAGES_URL = './vendor/images/';
const PAGE_MARGIN_PX = 900;
const RENDER_DELAY_MS = 16;
const SCROLL_QUIET_MS = 50;
const FORM_QUIET_MS = 300;

// ---- Page views

export const views = new Map();
// Uids of page elements within 900 px of the viewer's visible area; their elements carry
// the class "near".
export const visible = new Set();

let scrollTimer = null;
let listening = false;

// Cloning a prepared element is several times cheaper than building each one, which
// counts when a document of thousands of pages opens.
let pageTemplate = null;

function createView(p) {
  if (!pageTemplate) {
    pageTemplate = document.createElement('div');
    pageTemplate.className = 'page';
    // A group for assistive technology, named "Page 3 of 12" by the window's chrome. Set
    // here rather than on each view afterwards: the role is matched by style rules, so
    // setting it on thousands of views would restyle every one of them.
    pageTemplate.setAttribute('role', 'group');
    const placeholder = document.createElement('div');
    placeholder.className = 'page-loading';
    const overlay = document.createElementNS(SVG_NS, 'svg');
    overlay.setAttribute('class', 'overlay');
    pageTemplate.append(placeholder, overlay);
  }
  const el = pageTemplate.cloneNode(true);
  el.dataset.uid = p.uid;
  // A new view's overlay is first drawn when the page comes near the view (or when it
  // is asked for): drawing thousands of empty overlays would delay the first page.
  return {
    el, overlay: el.lastElementChild, overlayPending: true, key: null, renderedKey: null, rendering: false, task: null,
    widgets: false, failedKey: null, gone: new AbortController(),
  };
}

function dropView(id, v) {
  v.gone.abort();
  v.task?.cancel();
  v.el.remove();
  views.delete(id);
  visible.delete(id);
}

// ---- Where the pages lie

// Top and bottom of every page element in the viewer's scrolled content, in page order,
// measured once per layout change: finding the pages near the view is then a binary
// search instead of thousands of observed elements.
let boxes = null;

export function pageBoxes() {
  if (boxes) return boxes;
  const viewer = byId('viewer');
  boxes = [];
  // The elements share one positioning parent: one of them is measured against the
  // viewer, the others by their offsets from it.
  let shift = null;
  state.pages.forEach((p, index) => {
    const v = views.get(p.uid);
    if (!v || !viewer) return;
    shift ??= contentOffset(v.el, viewer).top - v.el.offsetTop;
    const top = v.el.offsetTop + shift;
    boxes.push({ id: p.uid, index, top, bottom: top + v.el.offsetHeight });
  });
  return boxes;
}

function layoutChanged() {
  boxes = null;
  requestVisibility();
}

const requestVisibility = oncePerFrame(() => updateVisibility());

function listen() {
  if (listening) return;
  listening = true;
  work.schedule = scheduleRender;
  work.drawNext = drawNext;
  const viewer = byId('viewer');
  viewer.addEventListener('scroll', requestVisibility, { passive: true });
  // Zoom, rotation and page changes go through rebuildPages; this catches the rest (the
  // window's width class, presentation, a page corrected to its own size).
  const resized = new ResizeObserver(layoutChanged);
  resized.observe(viewer);
  resized.observe(byId('pages'));
}

// The band of the viewer's content that is drawn: the visible part and 900 px around it.
function viewBand(viewer, margin) {
  return { from: viewer.scrollTop - margin, to: viewer.scrollTop + viewer.clientHeight + margin };
}

function updateVisibility() {
  const viewer = byId('viewer');
  if (!viewer) return;
  const list = pageBoxes();
  const band = viewBand(viewer, PAGE_MARGIN_PX);
  const { first, end } = rangeIn(list, band.from, band.to);
  let changed = end - first !== visible.size;
  const now = new Set();
  for (let i = first; i < end; i++) {
    now.add(list[i].id);
    if (!visible.has(list[i].id)) changed = true;
  }
  if (!changed) return;
  for (const id of visible) {
    if (!now.has(id)) views.get(id)?.el.classList.remove('near');
  }
  for (const id of now) {
    // A page that failed is tried again each time it comes back near the view.
    if (!visible.has(id)) {
      const v = views.get(id);
      if (v) {
        v.failedKey = null;
        v.el.classList.add('near');
      }
    }
  }
  visible.clear();
  for (const id of now) visible.add(id);
  for (let i = first; i < end; i++) {
    if (views.get(list[i].id)?.overlayPending) renderOverlay(state.pages[list[i].index]);
  }
  scheduleRender();
}

export function rebuildPages() {
  const column = byId('pages');
  listen();
  const opening = views.size === 0;
  const live = new Set(state.pages.map((p) => p.uid));
  for (const [id, v] of [...views]) if (!live.has(id)) dropView(id, v);
  state.pages.forEach((p, i) => {
    let v = views.get(p.uid);
    if (!v) {
      v = createView(p);
      views.set(p.uid, v);
    }
    const key = viewKey(p, state.scale);
    if (v.key !== key) {
      // The drawing already there stays, stretched, until the new one replaces it.
      const vp = viewportFor(p);
      v.el.style.width = `${Math.floor(vp.width)}px`;
      v.el.style.height = `${Math.floor(vp.height)}px`;
      // A presentation centres the page in a slot as tall as the screen, from this height.
      v.el.style.setProperty('--page-h', v.el.style.height);
      v.el.style.setProperty('--scale-factor', String(state.scale));
      v.key = key;
    }
    v.el.dataset.index = String(i);
    // Moved, never recreated, so a reordered page keeps its drawing.
    if (column.children[i] !== v.el) column.insertBefore(v.el, column.children[i] ?? null);
    if (!v.overlayPending) renderOverlay(p);
  });
  boxes = null;
  // A document just opened: the page it opens at is sent to the worker at once, so that
  // its drawing runs while the browser lays out the column of every other page.
  const first = opening && state.pages[state.current];
  if (first && getProxy(first) && work.pagesDrawing === 0 && work.thumbsDrawing === 0) {
    renderPage(first, views.get(first.uid));
  }
  scheduleRender();
}

// Runs `change` (which alters page sizes) and brings the views in line while the page at
// the top of the view stays where the reader sees it, however the pages above it grew or
// shrank.
export function resizeKeepingPlace(change) {
  const viewer = byId('viewer');
  const anchor = viewer && views.size ? scrollAnchor(pageBoxes(), viewer.scrollTop) : null;
  change();
  rebuildPages();
  if (!anchor) return;
  const list = pageBoxes();
  if (anchor.index >= list.length) return;
  viewer.scrollTop = anchoredScrollTop(list, anchor);
}

// A page object that pdf.js could not deliver after the document was shown: its views and
// thumbnails say so instead of shimmering for ever.
export function pageObjectFailed(srcId, idx) {
  for (const p of state.pages) {
    if (p.src !== srcId || p.idx !== idx) continue;
    const v = views.get(p.uid);
    if (v) showDrawFailure(v.el, 'page-failed');
    const t = thumbs.get(p.uid);
    if (t) showDrawFailure(t.svg.parentNode, 'thumb-failed');
  }
  scheduleRender();
}

// Makes the next rebuild size the page's view and thumbnail afresh: for a page whose crop
// box or own rotation was corrected.
export function forgetSize(pageUid) {
  const v = views.get(pageUid);
  if (v) v.key = null;
  const t = thumbs.get(pageUid);
  if (t) t.key = null;
}

// Releases every page view and thumbnail: for opening or closing a document.
export function resetViews() {
  for (const [id, v] of [...views]) dropView(id, v);
  byId('pages')?.replaceChildren();
  boxes = null;
  resetThumbs();
}

// A timer rather than an animation frame: frames stop while the window is in the
// background, and pages should keep being drawn then.
export function scheduleRender() {
  if (work.renderTimer !== null) return;
  work.renderTimer = setTimeout(renderPass, RENDER_DELAY_MS);
}

export function debouncedScroll() {
  clearTimeout(scrollTimer);
  scrollTimer = setTimeout(() => {
    scrollTimer = null;
    scheduleRender();
  }, SCROLL_QUIET_MS);
}

// The queue does not idle between drawings: a pass that is due anyway is left to its timer.
function drawNext() {
  if (work.renderTimer === null) renderPass();
}

function renderPass() {
  work.renderTimer = null;
  updateVisibility();
  evictFarDrawings();
  startNextDrawing();
}

// One drawing at a time, the most urgent first: the page in view, then its neighbours,
// then the thumbnails.
function startNextDrawing() {
  if (work.pagesDrawing > 0 || work.thumbsDrawing > 0) return;
  const viewer = byId('viewer');
  const waiting = [];
  // Pages near the view whose page object is still on its way: the thumbnails wait for
  // them too.
  let arriving = 0;
  if (viewer) {
    for (const b of pageBoxes()) {
      if (!visible.has(b.id)) continue;
      const v = views.get(b.id);
      const p = state.pages[b.index];
      if (!v || !p || v.rendering || v.renderedKey === v.key || v.failedKey === v.key) continue;
      if (getProxy(p)) waiting.push(b);
      else if (!getSource(p)?.failedPages?.has(p.idx)) arriving++;
    }
  }
  if (!waiting.length && arriving) {
    // Nothing to draw until they arrive: make sure they are asked for.
    emit('drawingIdle');
    return;
  }
  const band = viewer ? viewBand(viewer, 0) : { from: 0, to: 0 };
  const next = nextDrawing(waiting, band, thumbsWaiting(), thumbBand());
  if (!next) {
    emit('drawingIdle');
    return;
  }
  const p = findPage(next.id);
  if (!p) return;
  if (next.kind === 'page') {
    renderPage(p, views.get(p.uid));
    return;
  }
  const v = views.get(p.uid);
  // A page drawn at the thumbnail's orientation gives its picture by scaling down; a page
  // with form fields does not, as its canvas leaves the fields to the form layer.
  const usable = v && v.renderedKey !== null && v.renderedKey === v.key && !v.widgets && !v.rendering;
  drawThumbNow(p, usable ? pageCanvas(p.uid) : null);
}

const DRAWING_SELECTOR = ':scope > .page-canvas, :scope > .textLayer, :scope > .annotationLayer';

function evictFarDrawings() {
  const drawn = [...views].map(([id, v]) => ({ uid: id, renderedKey: v.renderedKey }));
  const victims = evictionVictims(drawn, visible);
  const pageOf = victims.length ? new Map(state.pages.map((p) => [p.uid, p])) : null;
  for (const id of victims) {
    const v = views.get(id);
    for (const child of v.el.querySelectorAll(DRAWING_SELECTOR)) {
      if (child instanceof HTMLCanvasElement) releaseCanvas(child);
      child.remove();
    }
    v.renderedKey = null;
    // The page's parsed drawing instructions and images are only worth keeping while
    // it is drawn; pdf.js defers this while another drawing of the page is running.
    const p = pageOf.get(id);
    if (p) getProxy(p)?.cleanup();
  }
}

function emitFormChanged() {
  emit('formChanged');
}

// The annotations the form layer builds elements for: not those the canvas leaves out
// (see hidden-annots.js), nor their pop-ups, whose text would otherwise still show on hover.
function shownAnnotations(annotations, hidden) {
  if (!hidden?.size) return annotations;
  const popups = new Set();
  for (const a of annotations) if (hidden.has(a.id) && a.popupRef) popups.add(a.popupRef);
  return annotations.filter((a) => !hidden.has(a.id) && !popups.has(a.id));
}

export async function renderPage(p, v) {
  work.pagesDrawing++;
  try {
    await drawPage(p, v);
  } finally {
    work.pagesDrawing--;
    drawNext();
  }
}

async function drawPage(p, v) {
  const key = v.key;
  v.rendering = true;
  const src = getSource(p);
  // Every wait below loses against the view or its document going away.
  const signals = [v.gone.signal, src?.gone?.signal];
  const step = (promise) => unlessGone(promise, signals);
  // What the drawing leaves out (hidden-annots.js) may change while it is being made.
  const hiddenAt = src?.hiddenList;
  let proxy;
  let vp;
  let canvas;
  try {
    proxy = getProxy(p);
    vp = viewportFor(p);
    const s = outputScale(vp.width, vp.height, globalThis.devicePixelRatio);
    const size = canvasSize(vp.width, vp.height, s);
    canvas = document.createElement('canvas');
    canvas.className = 'page-canvas';
    canvas.width = size.width;
    canvas.height = size.height;
    v.task = proxy.render({
      canvasContext: canvas.getContext('2d', { alpha: false }),
      viewport: vp,
      transform: s !== 1 ? [s, 0, 0, s, 0, 0] : null,
      annotationMode: pdfjsLib.AnnotationMode.ENABLE_FORMS,
      annotationStorage: src.pdf.annotationStorage,
    });
    await step(v.task.promise);
  } catch (err) {
    if (canvas) releaseCanvas(canvas);
    if (err instanceof DrawingAbandoned) v.task?.cancel();
    v.task = null;
    v.rendering = false;
    // A render cancelled or orphaned because its page left the document is no failure.
    if (!isCancelled(err) && views.get(p.uid) === v) {
      console.error('page render failed', p.uid, err);
      if (v.key === key) {
        v.failedKey = key;
        showDrawFailure(v.el, 'page-failed');
      }
    }
    return;
  }
  v.task = null;
  if (v.key !== key || views.get(p.uid) !== v) {
    releaseCanvas(canvas);
    v.rendering = false;
    scheduleRender();
    return;
  }

  const el = v.el;
  for (const child of el.querySelectorAll(`${DRAWING_SELECTOR}, :scope > .page-loading, :scope > .page-failed`)) {
    if (child instanceof HTMLCanvasElement) releaseCanvas(child);
    child.remove();
  }
  el.prepend(canvas);

  try {
    await drawLayers(p, v, proxy, vp, canvas, src, step);
  } catch (err) {
    if (!(err instanceof DrawingAbandoned)) throw err;
    v.rendering = false;
    return;
  }

  v.rendering = false;
  // Evicted or removed while its layers were being built: the drawing is gone already.
  if (canvas.parentNode !== el || views.get(p.uid) !== v) return;
  // Shown all the same, and drawn again with what is left out now.
  v.renderedKey = src.hiddenList === hiddenAt ? key : null;
  emit('pageRendered', p.uid);
}

// The text and form layers over a drawn canvas. Throws DrawingAbandoned when the view or
// its document went away meanwhile; any other failure leaves the layer out.
async function drawLayers(p, v, proxy, vp, canvas, src, step) {
  const textDiv = document.createElement('div');
  textDiv.className = 'textLayer';
  canvas.after(textDiv);
  let textLayer = null;
  try {
    textLayer = new pdfjsLib.TextLayer({
      textContentSource: proxy.streamTextContent({ includeMarkedContent: true, disableNormalization: true }),
      container: textDiv,
      viewport: vp,
    });
    await step(textLayer.render());
    const end = document.createElement('div');
    end.className = 'endOfContent';
    textDiv.append(end);
  } catch (err) {
    if (err instanceof DrawingAbandoned) {
      textLayer?.cancel();
      throw err;
    }
    // Otherwise the page simply has no selectable text.
  }

  let formDiv = null;
  try {
    const annotations = shownAnnotations(await step(proxy.getAnnotations({ intent: 'display' })), src.hiddenAnnots);
    v.widgets = annotations.some((a) => a.subtype === 'Widget');
    if (annotations.length) {
      formDiv = document.createElement('div');
      formDiv.className = 'annotationLayer';
      textDiv.after(formDiv);
      const layer = new pdfjsLib.AnnotationLayer({
        div: formDiv,
        page: proxy,
        viewport: vp.clone({ dontFlip: true }),
        accessibilityManager: null,
        annotationCanvasMap: null,
        annotationEditorUIManager: null,
        structTreeLayer: null,
      });
      await step(layer.render({
        annotations,
        linkService: src.linkService,
        renderForms: true,
        annotationStorage: src.pdf.annotationStorage,
        imageResourcesPath: LAYER_IMAGES_URL,
        enableScripting: false,
        hasJSActions: false,
        downloadManager: null,
      }));
      formDiv.addEventListener('input', emitFormChanged);
      formDiv.addEventListener('change', emitFormChanged);
    }
  } catch (err) {
    formDiv?.remove();
    if (err instanceof DrawingAbandoned) throw err;
    console.warn('annotation layer', err);
  }
}

export function pageCanvas(pageUid) {
  return views.get(pageUid)?.el.querySelector(':scope > canvas.page-canvas') ?? null;
}

// ---- Overlays

export function renderOverlay(p) {
  const v = views.get(p.uid);
  if (v) {
    const vp = viewportFor(p);
    v.overlay.setAttribute('viewBox', `0 0 ${vp.width} ${vp.height}`);
    setMarkup(v.overlay, overlayHooks.overlayMarkup(p, vp, searchHits.get(p.uid)));
    v.overlayPending = false;
  }
  const t = thumbs.get(p.uid);
  if (t?.svg && t.scale) setMarkup(t.svg, overlayHooks.thumbOverlayMarkup(p, viewportFor(p, t.scale)));
}

// For changes only the page view's overlay shows (search hits): a page near the view is
// redrawn now, one far from it when it comes near, so a search over thousands of pages
// does not rebuild thousands of overlays nobody sees.
export function renderPageOverlaySoon(p) {
  const v = views.get(p.uid);
  if (!v || visible.has(p.uid)) {
    renderOverlay(p);
    return;
  }
  v.overlayPending = true;
  // Hits that no longer hold leave at once, so the page never holds outdated ones.
  v.overlay.querySelector(':scope > g > g.search')?.remove();
}

export function refreshAllOverlays() {
  for (const p of state.pages) renderOverlay(p);
}

// ---- Form values

// Typing into a form field marks the document dirty once the typing pauses.
let formTimer = null;

on('formChanged', () => {
  clearTimeout(formTimer);
  formTimer = setTimeout(() => {
    formTimer = null;
    emit('dirtyForms');
  }, FORM_QUIET_MS);
});

// Delivers a pending form-change notice at once (before asking about unsaved changes,
// so that a value typed just before counts). True when one was pending.
export function flushFormChanges() {
  if (formTimer === null) return false;
  clearTimeout(formTimer);
  formTimer = null;
  emit('dirtyForms');
  return true;
}
