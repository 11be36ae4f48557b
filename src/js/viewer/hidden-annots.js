// Annotations of a file that the page drawings leave out because the overlay draws them as
// records. pdf.js leaves out of its drawing the annotations its own editor has taken over,
// which the document's annotation storage names (`modifiedIds`); the same list names ours.
// Unlike the storage's values, that list changes nothing pdf.js saves, and it applies
// whatever the drawing's annotation mode, so the form layer keeps its fields.
import { state } from '../state.js';
import { views, visible, scheduleRender } from './pages.js';
import { thumbs } from './thumbs.js';
import { releaseCanvas } from './shared.js';

const EMPTY = new Set();
const DRAWING_SELECTOR = ':scope > .page-canvas, :scope > .textLayer, :scope > .annotationLayer';

// The pdf.js ids source `src` leaves out of its drawings.
export function hiddenAnnots(src) {
  return src?.hiddenAnnots ?? EMPTY;
}

function install(src) {
  const storage = src.pdf?.annotationStorage;
  if (!storage || src.hiddenInstalled) return;
  src.hiddenInstalled = true;
  // The hash is part of pdf.js's cache key of drawing instructions: a drawing made before
  // the list changed is never reused after.
  Object.defineProperty(storage, 'modifiedIds', {
    configurable: true,
    get: () => src.hiddenList,
  });
}

function sameSet(a, b) {
  if (a.size !== b.size) return false;
  for (const x of a) if (!b.has(x)) return false;
  return true;
}

// Page views and thumbnails of the changed pages are drawn again; a drawing far from the
// view is let go rather than kept stale until it comes back.
function redraw(srcId, pageIdxs) {
  for (const p of state.pages) {
    if (p.src !== srcId || !pageIdxs.has(p.idx)) continue;
    const v = views.get(p.uid);
    if (v && v.renderedKey !== null) {
      if (!visible.has(p.uid)) {
        for (const child of v.el.querySelectorAll(DRAWING_SELECTOR)) {
          if (child instanceof HTMLCanvasElement) releaseCanvas(child);
          child.remove();
        }
      }
      v.renderedKey = null;
    }
    const t = thumbs.get(p.uid);
    if (t) t.rendered = false;
  }
  scheduleRender();
}

// Gives source `src` the set `ids` of pdf.js annotation ids to leave out; `pageOf(id)` is
// the page index of each, so only the pages whose drawing changes are drawn again.
export function setHiddenAnnots(src, ids, pageOf) {
  const before = hiddenAnnots(src);
  if (sameSet(before, ids)) return;
  install(src);
  const sorted = [...ids].sort();
  src.hiddenAnnots = new Set(ids);
  src.hiddenList = { ids: new Set(ids), hash: `velnor:${sorted.join(',')}` };
  const changed = new Set();
  for (const id of before) if (!ids.has(id)) changed.add(pageOf(id));
  for (const id of ids) if (!before.has(id)) changed.add(pageOf(id));
  changed.delete(undefined);
  redraw(src.id, changed);
}
