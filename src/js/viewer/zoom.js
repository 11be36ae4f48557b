// Zoom, scrolling and the current page.
import { state, emit, findPage } from '../state.js';
import {
  clampScale, stepScale, fitScaleFor, anchoredScroll, pageScrollTarget, pointScrollTarget,
  pageSizeAt1, viewportFor, contentOffset,
} from './geometry.js';
import { byId } from './shared.js';
import { views, rebuildPages, pageBoxes } from './pages.js';
import { lastTopAtOrAbove } from './visibility-rules.js';

// Below this difference a new zoom is the same zoom: nothing is redrawn.
const SCALE_EPSILON = 0.0005;
const CURRENT_LINE_RATIO = 0.35;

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
  if (!['width', 'page', 'screen'].includes(state.zoomMode)) return;
  const index = state.current;
  state.scale = clampScale(fitScale(state.zoomMode));
  noteFitApplied();
  rebuildPages();
  scrollToIndex(index);
  // The scroll handling brings the current page and the drawing of visible pages up to date.
  byId('viewer').dispatchEvent(new Event('scroll'));
  emit('zoom');
}

// A fit zoom follows the current page when the page list changes its size (a page
// turned a quarter, removed or brought back): a landscape page kept at a portrait page's
// fit would stick out of the viewer. Called after the views are rebuilt.
export function keepFit() {
  if (!['width', 'page', 'screen'].includes(state.zoomMode) || !state.pages.length || !byId('viewer')) return;
  if (Math.abs(clampScale(fitScale(state.zoomMode)) - state.scale) < SCALE_EPSILON) return;
  applyFit();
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
  const list = pageBoxes();
  const at = lastTopAtOrAbove(list, line);
  setCurrent(list.length && list[at].top <= line ? list[at].index : 0);
}
