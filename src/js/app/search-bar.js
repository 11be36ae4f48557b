// The search bar of the top bar: typing starts a search after a pause, Enter and the two
// small buttons step through the matches, and the counter follows the `search` reports.
// On small screens the bar is a drop-down opened from the top bar.
import { on } from '../state.js';
import { $, debounce } from '../ui.js';
import { t } from '../i18n.js';
import { runSearch, clearSearch, nextResult, prevResult } from '../viewer.js';
import { wantsSearch, searchCounter, searchCounterTitle } from './search-rules.js';

const SEARCH_DELAY_MS = 280;

// The last report, so the counter can be written again in another language.
let lastReport = null;

export function renderSearchCounter() {
  const counter = $('#search-count');
  if (!counter) return;
  const text = $('#search-input').value;
  counter.textContent = lastReport ? searchCounter(text, lastReport, t) : '';
  const title = lastReport ? searchCounterTitle(text, lastReport, t) : '';
  if (title) counter.title = title;
  else counter.removeAttribute('title');
}

// The search belongs to the document it ran in: closing it or opening another ends the
// search and empties the field, so no query or count of the old document stays on show.
export function endSearch() {
  const field = $('#search-input');
  if (field) field.value = '';
  clearSearch();
}

function startOrClear(field) {
  if (wantsSearch(field.value)) runSearch(field.value);
  else clearSearch();
}

export function toggleMobileSearch() {
  const body = document.body;
  const field = $('#search-input');
  if (!body.classList.contains('search-open')) {
    body.classList.add('search-open');
    field.focus();
    return;
  }
  body.classList.remove('search-open');
  field.value = '';
  // Closing the drop-down always ends the search.
  clearSearch();
}

export function initSearch() {
  const field = $('#search-input');
  const typed = debounce(() => startOrClear(field), SEARCH_DELAY_MS);
  field.addEventListener('input', typed);
  field.addEventListener('keydown', (e) => {
    // The field keeps its keys: no window shortcut acts while typing a query.
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      if (e.shiftKey) prevResult();
      else nextResult();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      field.value = '';
      clearSearch();
      field.blur();
    }
  });
  $('[data-act="searchPrev"]').addEventListener('click', prevResult);
  $('[data-act="searchNext"]').addEventListener('click', nextResult);
  on('search', (report) => {
    lastReport = report;
    renderSearchCounter();
  });
}
