// The sidebar: a side panel on wide windows, whose shown or hidden state is remembered, and
// a drawer over the page on small screens, which is never remembered; and its three tabs.
import { $, $$ } from '../ui.js';
import { applyFit, markThumbs } from '../viewer.js';
import { isMobile } from './chrome.js';
import { store, SIDEBAR_KEY } from './storage.js';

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
