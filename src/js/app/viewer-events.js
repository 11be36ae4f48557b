// The viewer's scroll, Ctrl+wheel zoom and resize handling, and the drops onto the window.
import { state } from '../state.js';
import { $, debounce } from '../ui.js';
import { setScale, applyFit, viewerResizedSinceFit, updateCurrentFromScroll, debouncedScroll } from '../viewer.js';
import { hasDoc } from './chrome.js';
import { initDrops } from './document.js';
import { wheelFactor } from './rules.js';

const REFIT_DELAY_MS = 120;

export function initViewerEvents() {
  const viewer = $('#viewer');
  viewer.addEventListener('scroll', () => {
    updateCurrentFromScroll();
    debouncedScroll();
  });
  viewer.addEventListener('wheel', (e) => {
    if (!(e.ctrlKey || e.metaKey) || !hasDoc()) return;
    e.preventDefault();
    const box = viewer.getBoundingClientRect();
    const anchor = { x: e.clientX - box.left, y: e.clientY - box.top };
    setScale(state.scale * wheelFactor(e.deltaY, e.deltaMode), 'custom', anchor);
  }, { passive: false });
  const refit = debounce(() => {
    if (hasDoc() && viewerResizedSinceFit()) applyFit();
  }, REFIT_DELAY_MS);
  new ResizeObserver(refit).observe(viewer);
  initDrops();
}
