// The window's chrome: the title, the page and zoom read-outs, the undo and redo buttons,
// the page-change refresh, and the message box that reports a failure in words.
import { state, canUndo, canRedo } from '../state.js';
import { setWindowTitle } from '../platform.js';
import { t } from '../i18n.js';
import { $, $$, el, esc, errorBox } from '../ui.js';
import { rebuildPages, rebuildThumbs, markThumbs, pageSizeAt1, keepFit } from '../viewer.js';
import { outputLibrary } from '../exporter.js';
import { failureText } from './failure-rules.js';
import { windowTitle, nameParts, pageStatusText, selectedPageCount, zoomPercent } from './rules.js';

export const SMALL_SCREEN = '(max-width: 760px)';
// A finger is the main way in: a phone or a tablet, whatever its width.
export const COARSE_POINTER = '(pointer: coarse)';

export function hasDoc() {
  return state.pages.length > 0;
}

export function isMobile() {
  return matchMedia(SMALL_SCREEN).matches;
}

export function touchFirst() {
  return matchMedia(COARSE_POINTER).matches;
}

// `detail`: the engine's or system's own text, shown under the message when there is one.
export function showError(key, vars, detail = null) {
  return errorBox(t(key, vars), detail);
}

// The failure `err` told with message `key`, in our words where it came from a PDF engine.
export function showFailure(key, err) {
  const { msg, detail } = failureText(err, t, outputLibrary());
  return showError(key, { msg }, detail);
}

export function updateTitle() {
  const doc = hasDoc() ? state.doc : null;
  setWindowTitle(windowTitle(doc, state.dirty));
  const nameEl = $('#doc-name');
  const [head, tail] = nameParts(doc?.name ?? '');
  nameEl.replaceChildren(...(doc ? [el('span', { class: 'name-head' }, esc(head)), el('span', { class: 'name-tail' }, esc(tail))] : []));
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

// What the page views were last labelled for (language, order of the pages), and the
// elements last marked as current.
let labelledFor = null;
let currentMarks = [];

// Each page view of the column `column` (a group from the start) is named "Page 3 of 12".
function labelPages(column) {
  const count = state.pages.length;
  const index = new Map(state.pages.map((p, i) => [p.uid, i]));
  for (const view of column.children) {
    const i = index.get(view.dataset.uid);
    if (i === undefined) continue;
    setAttr(view, 'aria-label', t('pageOfCount', { n: i + 1, count }));
  }
}

// What a screen reader needs beyond the pictures: each page view is named with its number
// and the page count, the current page view and thumbnail are marked as current (one each),
// and the page-number field says how many pages there are. This runs at every change of
// the current page, so the labels are only written again when the language or the pages
// changed, and only the previous and the new current elements are touched.
function exposePages() {
  const column = $('#pages');
  const count = state.pages.length;
  const key = `${t('pageOfCount')}|${state.pages.map((p) => p.uid).join(' ')}`;
  // A rebuilt column has unlabelled views even when the pages are the same.
  if (key !== labelledFor || (column.firstElementChild && !column.firstElementChild.hasAttribute('aria-label'))) {
    labelPages(column);
    labelledFor = key;
  }
  const uid = state.pages[state.current]?.uid;
  const marks = uid === undefined ? [] : [`#pages > .page`, '#thumbs > .thumb']
    .map((sel) => document.querySelector(`${sel}[data-uid="${CSS.escape(uid)}"]`))
    .filter(Boolean);
  for (const node of currentMarks) if (!marks.includes(node)) node.removeAttribute('aria-current');
  for (const node of marks) setAttr(node, 'aria-current', 'page');
  currentMarks = marks;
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
  keepFit();
  rebuildThumbs();
  updatePageInfo();
}
