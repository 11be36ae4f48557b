// The sidebar: a side panel on wide windows, whose shown or hidden state is remembered, and
// a drawer over the page on small screens, which is never remembered; and its three tabs.
import { $, $$ } from '../ui.js';
import { applyFit, markThumbs } from '../viewer.js';
import { isMobile } from './chrome.js';
import { store, stored, SIDEBAR_KEY, SIDEBAR_WIDTH_KEY } from './storage.js';
import {
  SIDEBAR_DEFAULT_PX, sidebarBounds, clampSidebarWidth, storedSidebarWidth, sidebarKeyWidth,
} from './sidebar-rules.js';

export function sidebarShown() {
  return !$('#sidebar').classList.contains('hidden');
}

// No argument: the opposite of now; true shows, false hides.
export function toggleSidebar(force) {
  const show = typeof force === 'boolean' ? force : !sidebarShown();
  $('#sidebar').classList.toggle('hidden', !show);
  const small = isMobile();
  document.body.classList.toggle('drawer-open', show && small);
  if (small) {
    // The drawer floats over the page: nothing to refit, nothing to remember.
    if (show) markThumbs();
    return;
  }
  store(SIDEBAR_KEY, show ? '1' : '0');
  // The viewer has its new width only once the layout has run.
  setTimeout(applyFit, 0);
}

export function closeDrawer() {
  if (isMobile()) toggleSidebar(false);
}

export function showTab(name) {
  for (const b of $$('#sidebar [data-tab]')) {
    b.classList.toggle('active', b.dataset.tab === name);
    b.setAttribute('aria-selected', String(b.dataset.tab === name));
  }
  for (const p of $$('#sidebar [data-panel]')) p.hidden = p.dataset.panel !== name;
  toggleSidebar(true);
}

// ---- Width: the edge between the sidebar and the pages is dragged, or moved with the
// arrow keys once focused; the width is remembered across runs.

function sidebarWidth() {
  return $('#sidebar').getBoundingClientRect().width || SIDEBAR_DEFAULT_PX;
}

function showWidth(width) {
  document.documentElement.style.setProperty('--sidebar-w', `${width}px`);
  const edge = $('#sidebar-edge');
  const { min, max } = sidebarBounds(window.innerWidth);
  edge.setAttribute('aria-valuemin', String(min));
  edge.setAttribute('aria-valuemax', String(max));
  edge.setAttribute('aria-valuenow', String(width));
}

export function setSidebarWidth(width, { remember = true } = {}) {
  const next = clampSidebarWidth(width, window.innerWidth);
  showWidth(next);
  if (remember) store(SIDEBAR_WIDTH_KEY, String(next));
  // The viewer has its new width only once the layout has run.
  setTimeout(applyFit, 0);
  return next;
}

function onEdgeKey(e) {
  const next = sidebarKeyWidth(sidebarWidth(), e.key, e.shiftKey, window.innerWidth);
  if (next === null) return;
  // The arrows and Home/End also turn pages: here they belong to the edge only.
  e.preventDefault();
  e.stopPropagation();
  setSidebarWidth(next);
}

function onEdgeDrag(e) {
  if (e.button !== 0) return;
  const edge = e.currentTarget;
  const startX = e.clientX;
  const startWidth = sidebarWidth();
  edge.setPointerCapture(e.pointerId);
  document.body.classList.add('sidebar-resizing');
  e.preventDefault();
  const move = (ev) => {
    showWidth(clampSidebarWidth(startWidth + ev.clientX - startX, window.innerWidth));
  };
  const end = (ev) => {
    edge.removeEventListener('pointermove', move);
    edge.removeEventListener('pointerup', end);
    edge.removeEventListener('pointercancel', end);
    document.body.classList.remove('sidebar-resizing');
    setSidebarWidth(startWidth + ev.clientX - startX);
  };
  edge.addEventListener('pointermove', move);
  edge.addEventListener('pointerup', end);
  edge.addEventListener('pointercancel', end);
}

export function initSidebarEdge() {
  const edge = $('#sidebar-edge');
  const kept = storedSidebarWidth(stored(SIDEBAR_WIDTH_KEY));
  showWidth(clampSidebarWidth(kept ?? SIDEBAR_DEFAULT_PX, window.innerWidth));
  edge.addEventListener('keydown', onEdgeKey);
  edge.addEventListener('pointerdown', onEdgeDrag);
  // A narrower window may leave the kept width past its bound: shown narrower, kept as is.
  window.addEventListener('resize', () => {
    const want = storedSidebarWidth(stored(SIDEBAR_WIDTH_KEY)) ?? SIDEBAR_DEFAULT_PX;
    showWidth(clampSidebarWidth(want, window.innerWidth));
  });
}
