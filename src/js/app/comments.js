// The comments panel (every annotation of the document, page by page, with its badge in
// the sidebar tab) and the clicks of the outline and comments panels.
import { state } from '../state.js';
import { t } from '../i18n.js';
import { $, el, esc, debounce } from '../ui.js';
import { icon } from '../icons.js';
import { styleKey, deleteAnnot, focusAnnot } from '../annots.js';
import { setTool } from './toolbar.js';
import { closeDrawer } from './sidebar.js';
import { commentRows } from './properties-rules.js';

// A burst of changes (a drag, nudges, undo) rebuilds the list once.
const COMMENTS_DELAY_MS = 120;

function rowMarkup(r) {
  const excerpt = r.excerpt ? `<div class="c-text">${esc(r.excerpt)}</div>` : '';
  return `<div class="c-row${r.on ? ' on' : ''}" data-uid="${esc(r.uid)}" data-id="${esc(r.id)}">`
    + `<span class="c-dot" style="background:${esc(r.color)}"></span>`
    + `<div class="c-main"><div class="c-kind">${esc(t(r.kind))} · ${esc(t('pageN', { n: r.page }))}</div>${excerpt}</div>`
    + `<button type="button" class="icon-btn small danger" data-del title="${esc(t('delete'))}" aria-label="${esc(t('delete'))}">${icon('trash', 14)}</button>`
    + '</div>';
}

function rebuild() {
  const panel = $('#comments');
  if (!panel) return;
  const rows = commentRows(state.pages, state.selected, styleKey);
  const markup = rows.length ? rows.map(rowMarkup).join('') : `<p class="empty">${esc(t('noComments'))}</p>`;
  panel.replaceChildren(...el('div', {}, markup).childNodes);
  const badge = $('#tab-comments .count');
  if (badge) badge.textContent = rows.length ? String(rows.length) : '';
}

export const renderComments = debounce(rebuild, COMMENTS_DELAY_MS);

function onCommentsClick(e) {
  const row = e.target instanceof Element ? e.target.closest('.c-row') : null;
  if (!row) return;
  const { uid, id } = row.dataset;
  if (e.target.closest('[data-del]')) {
    deleteAnnot(uid, id);
    return;
  }
  if (state.tool !== 'select') setTool('select');
  focusAnnot(uid, id);
  closeDrawer();
}

export function initComments() {
  $('#outline').addEventListener('click', (e) => {
    if (e.target instanceof Element && e.target.closest('.tree-label')) closeDrawer();
  });
  $('#comments').addEventListener('click', onCommentsClick);
}
