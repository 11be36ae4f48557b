// The comments panel (every annotation of the document, page by page, with its badge in
// the sidebar tab) and the clicks of the outline and comments panels.
import { state, findAnnot } from '../state.js';
import { t, dateLocale } from '../i18n.js';
import { scrollToPdfPoint } from '../viewer.js';
import { $, el, esc, debounce } from '../ui.js';
import { icon } from '../icons.js';
import { styleKey, deleteAnnot, focusAnnot } from '../annots.js';
import { setTool } from './toolbar.js';
import { closeDrawer } from './sidebar.js';
import { commentRows } from './properties-rules.js';

// A burst of changes (a drag, nudges, undo) rebuilds the list once.
const COMMENTS_DELAY_MS = 120;

// Room left above an annotation brought into view from the list.
const FOCUS_TOP_PX = 160;

function dateOf(iso) {
  const date = iso ? new Date(iso) : null;
  return date && !Number.isNaN(date.getTime()) ? date.toLocaleString(dateLocale()) : '';
}

function rowMarkup(r) {
  const excerpt = r.excerpt ? `<div class="c-text">${esc(r.excerpt)}</div>` : '';
  const by = [r.author, dateOf(r.modified)].filter(Boolean).join(' · ');
  const meta = by ? `<div class="c-meta">${esc(by)}</div>` : '';
  return `<div class="c-row${r.on ? ' on' : ''}" data-uid="${esc(r.uid)}" data-id="${esc(r.id)}">`
    + `<span class="c-dot" style="background:${esc(r.color)}"></span>`
    + `<div class="c-main"><div class="c-kind">${esc(t(r.kind))} · ${esc(t('pageN', { n: r.page }))}</div>${meta}${excerpt}</div>`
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
  const a = findAnnot(uid, id);
  // The viewer draws these: nothing of ours to select, only its place to show.
  if (a?.type === 'foreign') scrollToPdfPoint(uid, a.x, a.y + a.h, FOCUS_TOP_PX);
  else focusAnnot(uid, id);
  closeDrawer();
}

export function initComments() {
  $('#outline').addEventListener('click', (e) => {
    if (e.target instanceof Element && e.target.closest('.tree-label')) closeDrawer();
  });
  $('#comments').addEventListener('click', onCommentsClick);
}
