// The window's chrome: the title, the page and zoom read-outs, the undo and redo buttons,
// the page-change refresh, and the message box that reports a failure in words.
import { state, canUndo, canRedo } from '../state.js';
import { setWindowTitle } from '../platform.js';
import { t } from '../i18n.js';
import { $, $$, el, alertBox } from '../ui.js';
import { rebuildPages, rebuildThumbs, markThumbs, pageSizeAt1 } from '../viewer.js';
import { windowTitle, pageStatusText, selectedPageCount, zoomPercent } from './rules.js';

export const SMALL_SCREEN = '(max-width: 760px)';

export function hasDoc() {
  return state.pages.length > 0;
}

export function isMobile() {
  return matchMedia(SMALL_SCREEN).matches;
}

export function showError(key, vars) {
  return alertBox(t(key, vars));
}

export function updateTitle() {
  const doc = hasDoc() ? state.doc : null;
  setWindowTitle(windowTitle(doc, state.dirty));
  const nameEl = $('#doc-name');
  nameEl.textContent = doc?.name ?? '';
  if (doc) nameEl.title = doc.path || doc.name;
  else nameEl.removeAttribute('title');
  document.body.classList.toggle('dirty', state.dirty);
}

export function updatePageInfo() {
  const count = state.pages.length;
  $('#page-input').value = count ? String(state.current + 1) : '';
  $('#page-total').textContent = count ? `/ ${count}` : '';
  const p = state.pages[state.current];
  const selected = selectedPageCount(state.pages, state.selPages);
  $('#status-page').textContent = p ? pageStatusText(state.current, pageSizeAt1(p), selected) : '';
  markThumbs();
  exposePages();
}

function setAttr(node, name, value) {
  if (value === null) node.removeAttribute(name);
  else if (node.getAttribute(name) !== value) node.setAttribute(name, value);
}

// What a screen reader needs beyond the pictures: each page view is a group named
// "Page 3 of 12", the current page view and thumbnail are marked as current (one each),
// and the page-number field says how many pages there are. Attributes are only written
// when they change, since this runs at every change of the current page.
function exposePages() {
  const count = state.pages.length;
  const index = new Map(state.pages.map((p, i) => [p.uid, i]));
  for (const view of $$('#pages > .page')) {
    const i = index.get(view.dataset.uid);
    if (i === undefined) continue;
    setAttr(view, 'role', 'group');
    setAttr(view, 'aria-label', t('pageOfCount', { n: i + 1, count }));
    setAttr(view, 'aria-current', i === state.current ? 'page' : null);
  }
  for (const thumb of $$('#thumbs > .thumb')) {
    setAttr(thumb, 'aria-current', index.get(thumb.dataset.uid) === state.current ? 'page' : null);
  }
  setAttr($('#page-input'), 'aria-label', count ? t('pageField', { count }) : 'Page');
}

export function updateZoomInfo() {
  const pct = zoomPercent(state.scale);
  const select = $('#zoom-select');
  if (state.zoomMode === 'width' || state.zoomMode === 'page') {
    select.value = state.zoomMode;
  } else {
    const preset = [...select.options].find((o) => !o.dataset.custom && Number(o.value) === state.scale);
    if (preset) {
      select.value = preset.value;
    } else {
      let custom = select.querySelector('option[data-custom]');
      if (!custom) {
        custom = el('option', { 'data-custom': true });
        select.prepend(custom);
      }
      custom.value = String(state.scale);
      custom.textContent = pct;
      select.value = custom.value;
    }
  }
  $('#status-zoom').textContent = pct;
}

export function updateHistoryButtons() {
  for (const b of $$('[data-act="undo"]')) b.disabled = !canUndo();
  for (const b of $$('[data-act="redo"]')) b.disabled = !canRedo();
}

export function pagesChanged() {
  rebuildPages();
  rebuildThumbs();
  updatePageInfo();
}
