// Document viewer: PDF sources loaded with pdf.js, the geometry between the screen and
// PDF user space, lazily drawn page views, zoom and scrolling, thumbnails.
//
// Pure logic (keys, sizes, zoom steps, scroll targets, eviction choice, destination
// parsing) lives in exported functions of plain data so it can be tested without a
// window; the DOM code below them only measures, calls them and draws.
import { pdfjsLib } from './pdfjs.js';
import { state, on, emit, uid, findPage, totalRotation, getSource, getProxy } from './state.js';
import { openUrl } from './platform.js';
import { t as message } from './i18n.js';
import { loadLimits, LoadStalledError, stallWatch } from './viewer/load-watch.js';

export { pdfjsLib };
export { LOAD_IDLE_MS, loadLimits } from './viewer/load-watch.js';

const CMAP_URL = './vendor/cmaps/';
const STANDARD_FONT_URL = './vendor/standard_fonts/';
const LAYER_IMAGES_URL = './vendor/images/';
const SVG_NS = 'http://www.w3.org/2000/svg';

export const MIN_SCALE = 0.1;
export const MAX_SCALE = 8;
export const ZOOM_STEPS = [0.25, 0.33, 0.5, 0.67, 0.75, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4, 5, 6];
// Below this difference a new zoom is the same zoom: nothing is redrawn.
const SCALE_EPSILON = 0.0005;
// Keeps a level that the zoom already sits on (up to rounding) from being chosen again.
const STEP_EPSILON = 0.001;

const PAGE_ROOT_MARGIN = '900px 0px';
const THUMB_ROOT_MARGIN = '400px 0px';
const RENDER_DELAY_MS = 16;
const SCROLL_QUIET_MS = 50;
const FORM_QUIET_MS = 300;
const MAX_OUTPUT_SCALE = 2.5;
const MAX_CANVAS_PIXELS = 16_000_000;
export const KEEP_OFFSCREEN_DRAWINGS = 10;
// About 400 KB each: a few screens of the panel in either direction.
export const KEEP_OFFSCREEN_THUMBS = 50;

// Fit margins leave room for the column's side space and the page shadow.
const FIT_MARGIN_X_PX = 64;
const FIT_MARGIN_X_NARROW_PX = 22;
const NARROW_VIEWER_PX = 600;
const FIT_MARGIN_Y_PX = 24;
const PAGE_TOP_GAP_PX = 12;
const CURRENT_LINE_RATIO = 0.35;
const DEST_MARGIN_PX = 16;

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

// `size` is the page's displayed size at zoom 1; not clamped.
export function fitScaleFor(size, innerWidth, innerHeight, mode) {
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

// ---- Hooks filled by other parts of the viewer and by the annotation module

// The overlay markup comes from the annotation module, which imports this one; until it
// registers, overlays stay empty. Both functions return markup whose texts are escaped.
const overlayHooks = {
  overlayMarkup: () => '',
  thumbOverlayMarkup: () => '',
};

export function setOverlayMarkup({ overlayMarkup, thumbOverlayMarkup }) {
  if (overlayMarkup) overlayHooks.overlayMarkup = overlayMarkup;
  if (thumbOverlayMarkup) overlayHooks.thumbOverlayMarkup = thumbOverlayMarkup;
}

// Search hit map (page uid → list of {rects, current}) and the per-source-page caches of
// page text and text runs; kept here so that releasing the sources can empty them.
export const searchHits = new Map();
export const textCache = new Map();
export const runCache = new Map();

// ---- Sources

function copyBytes(bytes) {
  // pdf.js transfers its buffer to the worker; the caller's bytes must stay intact.
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes.slice(0));
  return new Uint8Array(bytes);
}

export async function loadSource(bytes, name, askPassword) {
  const task = pdfjsLib.getDocument({
    data: copyBytes(bytes),
    cMapUrl: CMAP_URL,
    cMapPacked: true,
    standardFontDataUrl: STANDARD_FONT_URL,
    isEvalSupported: false,
    enableXfa: false,
  });
  // A stall ends the wait itself instead of leaving it to pdf.js to report the teardown:
  // a worker that hangs, or never started, may answer nothing at all.
  const { idleMs, timers } = loadLimits;
  let stalled;
  const stall = new Promise((_, reject) => {
    stalled = () => {
      reject(new LoadStalledError(idleMs));
      task.destroy().catch(() => {});
    };
  });
  const watch = stallWatch(idleMs, () => stalled(), timers);
  task.onProgress = () => watch.progress();
  // The last password typed: the output library needs it to read the file when saving. Kept
  // in the source record only, never logged or shown.
  let typedPassword = null;
  let cancelled = false;
  task.onPassword = async (update, reason) => {
    // The user may take as long as they like to answer.
    watch.pause();
    let answer = null;
    try {
      answer = await askPassword(reason);
    } catch {
      answer = null;
    }
    if (answer === null || answer === undefined) {
      typedPassword = null;
      cancelled = true;
      watch.stop();
      // The loading promise reports the outcome; a failing teardown has nothing to add.
      task.destroy().catch(() => {});
      return;
    }
    typedPassword = String(answer);
    watch.progress();
    update(typedPassword);
  };
  let pdf;
  try {
    pdf = await Promise.race([task.promise, stall]);
  } catch (err) {
    watch.stop();
    // A failed load keeps its worker thread until the task is destroyed.
    if (!cancelled) task.destroy().catch(() => {});
    // Depending on timing pdf.js reports a cancelled prompt as the last password failure;
    // callers recognise a cancellation by "destroyed", so say so whatever came back.
    if (cancelled && !/destroyed/.test(err?.message ?? '')) {
      throw new Error('Worker was destroyed during onPassword callback', { cause: err });
    }
    throw err;
  }
  let proxies;
  try {
    const arriving = Array.from({ length: pdf.numPages }, (_, i) => pdf.getPage(i + 1).then((proxy) => {
      watch.progress();
      return proxy;
    }));
    proxies = await Promise.race([Promise.all(arriving), stall]);
  } catch (err) {
    // Nothing is registered, so nobody else would ever release this document. The watch
    // still runs: a teardown that never answers does not hold the opening up either.
    await Promise.race([pdf.destroy().catch(() => {}), stall.catch(() => {})]);
    throw err;
  } finally {
    watch.stop();
  }
  const src = {
    id: uid(), name, bytes, pdf, proxies, encrypted: typedPassword !== null, password: typedPassword, linkService: null,
  };
  src.linkService = makeLinkService(src);
  state.sources.set(src.id, src);
  return src;
}

export function entriesFor(src, indices = null) {
  const list = indices ?? src.proxies.map((_, i) => i);
  return list.map((idx) => {
    const proxy = src.proxies[idx];
    return { uid: uid(), src: src.id, idx, base: proxy.rotate || 0, rot: 0, view: [...proxy.view], annots: [] };
  });
}

// `keep`: id of a source to leave registered, so that a new document can be loaded
// before the old one is released and the old one survives a failed load.
export async function closeAllSources(keep = null) {
  for (const [id, src] of [...state.sources]) {
    if (id === keep) continue;
    try {
      await src.pdf.destroy();
    } catch {
      // Releasing must never fail; a document that cannot be destroyed is simply dropped.
    }
    state.sources.delete(id);
  }
  textCache.clear();
  runCache.clear();
}

function makeLinkService(src) {
  // Scripting is off, so the form layer's reports to its event bus go nowhere.
  const inertBus = { dispatch() {}, on() {}, off() {}, _on() {}, _off() {} };
  return {
    addLinkAttributes(link, url) {
      link.href = url;
      link.title = url;
      link.rel = 'noopener';
      // The window itself must never navigate away from the application.
      link.addEventListener('click', (e) => {
        e.preventDefault();
        openUrl(url);
      });
    },
    getDestinationHash: () => '#',
    getAnchorUrl: () => '#',
    goToDestination: (dest) => goToDest(src, dest),
    goToPage: (n) => goToSourcePage(src, n - 1),
    executeNamedAction(action) {
      const i = namedActionIndex(action, state.current, state.pages.length);
      if (i !== null) scrollToIndex(i);
    },
    executeSetOCGState() {},
    eventBus: inertBus,
    get page() {
      return state.current + 1;
    },
    get pagesCount() {
      return state.pages.length;
    },
  };
}

export async function goToDest(src, dest) {
  try {
    const explicit = typeof dest === 'string' ? await src.pdf.getDestination(dest) : dest;
    const parsed = parseDest(explicit);
    if (!parsed) return;
    const { target, top } = parsed;
    const index = target !== null && typeof target === 'object' ? await src.pdf.getPageIndex(target) : Number(target);
    goToSourcePage(src, index, top);
  } catch {
    // A broken destination, an undefined name or a bad reference leads nowhere.
  }
}

export function goToSourcePage(src, index, pdfTop = null) {
  const position = state.pages.findIndex((p) => p.src === src.id && p.idx === index);
  if (position < 0) return;
  if (pdfTop === null || pdfTop === undefined) {
    scrollToIndex(position);
    return;
  }
  const p = state.pages[position];
  scrollToPdfPoint(p.uid, p.view[0], pdfTop, DEST_MARGIN_PX);
}

// ---- Geometry against pdf.js

export function viewportFor(p, scale = state.scale) {
  return getProxy(p).getViewport({ scale, rotation: totalRotation(p) });
}

export function clientToPdf(p, pageEl, clientX, clientY) {
  const box = pageEl.getBoundingClientRect();
  return viewportFor(p).convertToPdfPoint(clientX - box.left, clientY - box.top);
}

// ---- Page views

export const views = new Map();
// Uids of page elements within 900 px of the viewer's visible area.
export const visible = new Set();

let pageObserver = null;
let renderTimer = null;
let scrollTimer = null;

const byId = (id) => document.getElementById(id);

// Cloning a prepared element is several times cheaper than building each one, which
// counts when a document of thousands of pages opens.
let pageTemplate = null;

function createView(p) {
  if (!pageTemplate) {
    pageTemplate = document.createElement('div');
    pageTemplate.className = 'page';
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
  return { el, overlay: el.lastElementChild, overlayPending: true, key: null, renderedKey: null, rendering: false, task: null };
}

function dropView(id, v) {
  pageObserver?.unobserve(v.el);
  v.task?.cancel();
  v.el.remove();
  views.delete(id);
  visible.delete(id);
}

function onPagesIntersect(entries) {
  pageReportDue = false;
  let pageOf = null;
  for (const entry of entries) {
    const id = entry.target.dataset.uid;
    if (!entry.isIntersecting) {
      visible.delete(id);
      continue;
    }
    visible.add(id);
    if (!views.get(id)?.overlayPending) continue;
    pageOf ??= new Map(state.pages.map((p) => [p.uid, p]));
    const p = pageOf.get(id);
    if (p) renderOverlay(p);
  }
  scheduleRender();
}

export function rebuildPages() {
  const column = byId('pages');
  if (!pageObserver) {
    pageObserver = new IntersectionObserver(onPagesIntersect, { root: byId('viewer'), rootMargin: PAGE_ROOT_MARGIN });
  }
  const live = new Set(state.pages.map((p) => p.uid));
  for (const [id, v] of [...views]) if (!live.has(id)) dropView(id, v);
  state.pages.forEach((p, i) => {
    let v = views.get(p.uid);
    if (!v) {
      v = createView(p);
      views.set(p.uid, v);
      pageObserver.observe(v.el);
      pageReportDue = true;
    }
    const key = viewKey(p, state.scale);
    if (v.key !== key) {
      // The drawing already there stays, stretched, until the new one replaces it.
      const vp = viewportFor(p);
      v.el.style.width = `${Math.floor(vp.width)}px`;
      v.el.style.height = `${Math.floor(vp.height)}px`;
      v.el.style.setProperty('--scale-factor', String(state.scale));
      v.key = key;
    }
    v.el.dataset.index = String(i);
    // Moved, never recreated, so a reordered page keeps its drawing.
    if (column.children[i] !== v.el) column.insertBefore(v.el, column.children[i] ?? null);
    if (!v.overlayPending) renderOverlay(p);
  });
  scheduleRender();
}

// Releases every page view and thumbnail: for opening or closing a document.
export function resetViews() {
  for (const [id, v] of [...views]) dropView(id, v);
  byId('pages')?.replaceChildren();
  pageReportDue = false;
  for (const [id, t] of [...thumbs]) dropThumb(id, t);
  thumbOrder.clear();
  byId('thumbs')?.replaceChildren();
}

// A timer rather than an animation frame: frames stop while the window is in the
// background, and pages should keep being drawn then.
export function scheduleRender() {
  if (renderTimer !== null) return;
  renderTimer = setTimeout(renderPass, RENDER_DELAY_MS);
}

export function debouncedScroll() {
  clearTimeout(scrollTimer);
  scrollTimer = setTimeout(() => {
    scrollTimer = null;
    scheduleRender();
  }, SCROLL_QUIET_MS);
}

function renderPass() {
  renderTimer = null;
  for (const p of state.pages) {
    if (!visible.has(p.uid)) continue;
    const v = views.get(p.uid);
    if (!v || v.rendering || v.renderedKey === v.key) continue;
    renderPage(p, v);
  }
  evictFarDrawings();
  if (pagesDrawing === 0 && !pageReportDue) flushThumbQueue();
}

const DRAWING_SELECTOR = ':scope > .page-canvas, :scope > .textLayer, :scope > .annotationLayer';

// A canvas keeps its pixels until it is collected; emptying it gives them back now, so
// memory does not climb while the page is scrolled faster than collections run.
function releaseCanvas(canvas) {
  canvas.width = 0;
  canvas.height = 0;
}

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

function isCancelled(err) {
  return err instanceof pdfjsLib.RenderingCancelledException || err?.name === 'RenderingCancelledException';
}

function emitFormChanged() {
  emit('formChanged');
}

// Page drawings in progress. Thumbnails wait for them, for a pending drawing pass and,
// after new page views were made, for the first report of which of them are near the
// view, so that what the reader looks at is not queued in the worker behind a panel of
// small pictures.
let pagesDrawing = 0;
let pageReportDue = false;

export async function renderPage(p, v) {
  pagesDrawing++;
  try {
    await drawPage(p, v);
  } finally {
    pagesDrawing--;
    if (pagesDrawing === 0 && renderTimer === null) flushThumbQueue();
  }
}

async function drawPage(p, v) {
  const key = v.key;
  v.rendering = true;
  const src = getSource(p);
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
    await v.task.promise;
  } catch (err) {
    if (canvas) releaseCanvas(canvas);
    v.task = null;
    v.rendering = false;
    // A render cancelled or orphaned because its page left the document is no failure.
    if (!isCancelled(err) && views.get(p.uid) === v) {
      console.error('page render failed', p.uid, err);
      if (v.key === key) showDrawFailure(v.el, 'page-failed');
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
  for (const child of el.querySelectorAll(`${DRAWING_SELECTOR}, :scope > .page-loading, :scope > .page-failed`)) child.remove();
  el.prepend(canvas);

  const textDiv = document.createElement('div');
  textDiv.className = 'textLayer';
  canvas.after(textDiv);
  try {
    const textLayer = new pdfjsLib.TextLayer({
      textContentSource: proxy.streamTextContent({ includeMarkedContent: true, disableNormalization: true }),
      container: textDiv,
      viewport: vp,
    });
    await textLayer.render();
    const end = document.createElement('div');
    end.className = 'endOfContent';
    textDiv.append(end);
  } catch {
    // The page simply has no selectable text.
  }

  let formDiv = null;
  try {
    const annotations = await proxy.getAnnotations({ intent: 'display' });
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
      await layer.render({
        annotations,
        linkService: src.linkService,
        renderForms: true,
        annotationStorage: src.pdf.annotationStorage,
        imageResourcesPath: LAYER_IMAGES_URL,
        enableScripting: false,
        hasJSActions: false,
        downloadManager: null,
      });
      formDiv.addEventListener('input', emitFormChanged);
      formDiv.addEventListener('change', emitFormChanged);
    }
  } catch (err) {
    console.warn('annotation layer', err);
    formDiv?.remove();
  }

  v.rendering = false;
  // Evicted or removed while its layers were being built: the drawing is gone already.
  if (canvas.parentNode !== el || views.get(p.uid) !== v) return;
  v.renderedKey = key;
  emit('pageRendered', p.uid);
}

// A page or thumbnail that pdf.js cannot draw says so in its own box instead of shimmering
// for ever; a drawing that was there before (at another zoom) is kept instead, and the
// next drawing that succeeds takes the notice away. `box` holds the drawing and the overlay.
function showDrawFailure(box, className) {
  if (box.querySelector(`:scope > canvas, :scope > .${className}`)) return;
  box.querySelector(':scope > .page-loading')?.remove();
  const notice = document.createElement('div');
  notice.className = className;
  notice.dataset.i18n = 'pageFailed';
  notice.textContent = message('pageFailed');
  box.prepend(notice);
}

export function pageCanvas(pageUid) {
  return views.get(pageUid)?.el.querySelector(':scope > canvas.page-canvas') ?? null;
}

// ---- Overlays

function setMarkup(svg, markup) {
  // eslint-disable-next-line no-unsanitized/property -- built by the annotation module, which escapes every text
  svg.innerHTML = markup;
}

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

export function refreshAllOverlays() {
  for (const p of state.pages) renderOverlay(p);
}

// ---- Zoom, scrolling and current page

// Offsets inside the viewer's scrolled content, whether or not the viewer is the page's
// positioning parent.
function contentOffset(el, container) {
  if (el.offsetParent === container) return { top: el.offsetTop, left: el.offsetLeft };
  const box = el.getBoundingClientRect();
  const frame = container.getBoundingClientRect();
  return {
    top: box.top - frame.top - container.clientTop + container.scrollTop,
    left: box.left - frame.left - container.clientLeft + container.scrollLeft,
  };
}

export function setScale(scale, mode = 'custom', anchor = null) {
  const next = clampScale(scale);
  state.zoomMode = mode;
  if (mode !== 'custom') noteFitApplied();
  if (Math.abs(next - state.scale) < SCALE_EPSILON) {
    emit('zoom');
    return;
  }
  const viewer = byId('viewer');
  const point = anchor ?? { x: viewer.clientWidth / 2, y: viewer.clientHeight / 2 };
  const target = anchoredScroll(viewer.scrollLeft, viewer.scrollTop, point, next / state.scale);
  state.scale = next;
  rebuildPages();
  viewer.scrollTo({ left: target.left, top: target.top, behavior: 'instant' });
  emit('zoom');
}

export function fitScale(mode) {
  const p = state.pages[state.current] ?? state.pages[0];
  if (!p) return 1;
  const viewer = byId('viewer');
  return fitScaleFor(pageSizeAt1(p), viewer.clientWidth, viewer.clientHeight, mode);
}

// The viewer's inner size when a fit zoom was last applied.
let fittedSize = null;

export function noteFitApplied() {
  const viewer = byId('viewer');
  fittedSize = { width: viewer.clientWidth, height: viewer.clientHeight };
}

// False while the viewer keeps the size of the last fit: the resize report that follows
// opening a document (fitted at the size the report announces) needs no second fit.
export function viewerResizedSinceFit() {
  const viewer = byId('viewer');
  return !fittedSize || fittedSize.width !== viewer.clientWidth || fittedSize.height !== viewer.clientHeight;
}

export function applyFit() {
  if (state.zoomMode !== 'width' && state.zoomMode !== 'page') return;
  const index = state.current;
  state.scale = clampScale(fitScale(state.zoomMode));
  noteFitApplied();
  rebuildPages();
  scrollToIndex(index);
  // The scroll handling brings the current page and the drawing of visible pages up to date.
  byId('viewer').dispatchEvent(new Event('scroll'));
  emit('zoom');
}

export function zoomStep(dir, anchor = null) {
  setScale(stepScale(state.scale, dir), 'custom', anchor);
}

export function scrollToIndex(i, smooth = false) {
  const index = Math.max(0, Math.min(i, state.pages.length - 1));
  const p = state.pages[index];
  const v = p && views.get(p.uid);
  if (!v) return;
  const viewer = byId('viewer');
  const at = contentOffset(v.el, viewer);
  const target = pageScrollTarget(at.top, at.left, v.el.offsetWidth, viewer.clientWidth);
  viewer.scrollTo({ top: target.top, left: target.left, behavior: smooth ? 'smooth' : 'instant' });
  setCurrent(index);
}

export function scrollToPdfPoint(pageUid, x, y, margin = 120) {
  const p = findPage(pageUid);
  const v = views.get(pageUid);
  if (!p || !v) return;
  const [vx, vy] = viewportFor(p).convertToViewportPoint(x, y);
  const viewer = byId('viewer');
  const at = contentOffset(v.el, viewer);
  const target = pointScrollTarget(at.top, at.left, vx, vy, margin, viewer.clientWidth);
  viewer.scrollTo({ top: target.top, left: target.left, behavior: 'instant' });
}

export function setCurrent(i) {
  if (i === state.current) return;
  state.current = i;
  emit('currentPage');
}

export function updateCurrentFromScroll() {
  const viewer = byId('viewer');
  const line = viewer.scrollTop + viewer.clientHeight * CURRENT_LINE_RATIO;
  const topOf = (i) => {
    const v = views.get(state.pages[i].uid);
    return v ? contentOffset(v.el, viewer).top : null;
  };
  setCurrent(currentIndexAt(state.pages.length, topOf, line));
}

// ---- Thumbnails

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
  if (pagesDrawing > 0 || renderTimer !== null || pageReportDue) thumbQueue.set(p.uid, t);
  else drawThumb(p, t);
}

function flushThumbQueue() {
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
