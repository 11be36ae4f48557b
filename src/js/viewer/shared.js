// What the page views, the thumbnails and the search share: the overlay registration,
// the search hit map, the drawing work in progress and small DOM helpers. Kept apart so
// that none of them has to import another in a circle.
import { pdfjsLib } from '../pdfjs.js';
import { t } from '../i18n.js';

export const SVG_NS = 'http://www.w3.org/2000/svg';

export const byId = (id) => document.getElementById(id);

// ---- Hooks filled by other parts of the viewer and by the annotation module

// The overlay markup comes from the annotation module, which imports this one; until it
// registers, overlays stay empty. Both functions return markup whose texts are escaped.
export const overlayHooks = {
  overlayMarkup: () => '',
  thumbOverlayMarkup: () => '',
};

export function setOverlayMarkup({ overlayMarkup, thumbOverlayMarkup }) {
  if (overlayMarkup) overlayHooks.overlayMarkup = overlayMarkup;
  if (thumbOverlayMarkup) overlayHooks.thumbOverlayMarkup = thumbOverlayMarkup;
}

// Search hit map: page uid → list of {rects, current}, drawn by each page's overlay.
export const searchHits = new Map();

export function setMarkup(svg, markup) {
  // eslint-disable-next-line no-unsanitized/property -- built by the annotation module, which escapes every text
  svg.innerHTML = markup;
}

// A canvas keeps its pixels until it is collected; emptying it gives them back now, so
// memory does not climb while the page is scrolled faster than collections run.
export function releaseCanvas(canvas) {
  canvas.width = 0;
  canvas.height = 0;
}

export function isCancelled(err) {
  return err instanceof pdfjsLib.RenderingCancelledException || err?.name === 'RenderingCancelledException'
    || err instanceof DrawingAbandoned;
}

// A drawing whose view, thumbnail or document went away while it waited.
export class DrawingAbandoned extends Error {
  constructor() {
    super('drawing abandoned');
    this.name = 'DrawingAbandoned';
  }
}

// `promise`, or a DrawingAbandoned rejection as soon as any of `signals` is aborted. pdf.js
// does not settle every request of a destroyed document (text content, annotations), so a
// drawing that awaited them bare would hold the one drawing slot for ever.
export function unlessGone(promise, signals) {
  return new Promise((resolve, reject) => {
    const live = signals.filter(Boolean);
    const gone = () => {
      for (const s of live) s.removeEventListener('abort', gone);
      reject(new DrawingAbandoned());
    };
    if (live.some((s) => s.aborted)) {
      // Whatever it settles to later is of no interest.
      Promise.resolve(promise).catch(() => {});
      gone();
      return;
    }
    for (const s of live) s.addEventListener('abort', gone, { once: true });
    Promise.resolve(promise).then(resolve, reject).finally(() => {
      for (const s of live) s.removeEventListener('abort', gone);
    });
  });
}

// Drawings in progress and the pending drawing pass. Pages and thumbnails share one queue
// and are drawn one at a time, so that what the reader looks at is never waiting in the
// worker behind pages near it or behind the panel's small pictures. `schedule` asks for
// a pass; `drawNext`, called when a drawing ends, starts the next one at once. The page
// views fill both in.
export const work = { pagesDrawing: 0, thumbsDrawing: 0, renderTimer: null, schedule: () => {}, drawNext: () => {} };

// A page or thumbnail that pdf.js cannot draw says so in its own box instead of shimmering
// for ever; a drawing that was there before (at another zoom) is kept instead, and the
// next drawing that succeeds takes the notice away. `box` holds the drawing and the overlay.
export function showDrawFailure(box, className) {
  if (box.querySelector(`:scope > canvas, :scope > .${className}`)) return;
  box.querySelector(':scope > .page-loading')?.remove();
  const notice = document.createElement('div');
  notice.className = className;
  notice.dataset.i18n = 'pageFailed';
  notice.textContent = t('pageFailed');
  box.prepend(notice);
}

// `fn` run at most once per animation frame, however often the returned function is called
// (scroll events come many times a frame).
export function oncePerFrame(fn) {
  let frame = null;
  return () => {
    if (frame !== null) return;
    frame = requestAnimationFrame(() => {
      frame = null;
      fn();
    });
  };
}
