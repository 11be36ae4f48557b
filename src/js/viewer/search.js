// Text search over the whole working document: results with highlight rectangles in PDF
// user space, the hit map the overlays draw, and moving between results. Only the newest
// search reports: every search and every clearing takes a new token, and an older search
// stops at its next wait.
import { state, emit, findPage } from '../state.js';
import { foldQuery, findMatches, rangeRects } from './text-rules.js';
import { pageText } from './text.js';
import { byId, searchHits } from './shared.js';
import { renderPageOverlaySoon } from './pages.js';
import { scrollToPdfPoint } from './zoom.js';

// Pages whose text is asked for ahead of the one being searched: the worker extracts one
// page while the answer for the previous one travels back, instead of idling between trips.
const LOOKAHEAD_PAGES = 8;
const RESULT_VIEW_FRACTION = 1 / 3;

// Each result: {uid, rects}, in document order.
export let results = [];
export let currentResult = -1;
let searchToken = 0;

// Rebuilds the hit map from the results and redraws the overlays whose hits changed
// (every page that had hits before or has them now, when `pages` is not given).
function rebuildHits(pages = null) {
  const before = new Set(searchHits.keys());
  searchHits.clear();
  results.forEach((r, i) => {
    let list = searchHits.get(r.uid);
    if (!list) searchHits.set(r.uid, (list = []));
    list.push({ rects: r.rects, current: i === currentResult });
  });
  const touched = pages ?? new Set([...before, ...searchHits.keys()]);
  for (const id of touched) {
    const p = findPage(id);
    if (p) renderPageOverlaySoon(p);
  }
}

export function clearSearch() {
  searchToken++;
  const had = [...searchHits.keys()];
  results = [];
  currentResult = -1;
  searchHits.clear();
  for (const id of had) {
    const p = findPage(id);
    if (p) renderPageOverlaySoon(p);
  }
  emit('search', { count: 0, index: -1 });
}

export async function runSearch(query) {
  clearSearch();
  const token = searchToken;
  const needle = foldQuery(query);
  if (!needle) return;
  const pages = [...state.pages];
  const texts = pages.map(() => null);
  const ask = (i) => {
    if (i < pages.length && !texts[i]) {
      // A page whose text cannot be extracted simply has no matches.
      texts[i] = pageText(pages[i]).catch(() => null);
    }
  };
  for (let i = 0; i < pages.length; i++) {
    for (let k = i; k <= i + LOOKAHEAD_PAGES; k++) ask(k);
    const record = await texts[i];
    texts[i] = true;
    if (token !== searchToken) return;
    if (record) {
      for (const [start, end] of findMatches(record.folded, needle)) {
        results.push({ uid: pages[i].uid, rects: rangeRects(record.spans, start, end) });
      }
    }
    emit('search', { count: results.length, index: -1, searching: true });
  }
  rebuildHits();
  if (results.length) gotoResult(0);
  else emit('search', { count: 0, index: -1 });
}

export function gotoResult(i) {
  const n = results.length;
  if (!n) return;
  const previous = results[currentResult]?.uid;
  currentResult = ((i % n) + n) % n;
  const r = results[currentResult];
  // Only the pages of the old and the new current result change their look.
  rebuildHits(new Set([previous, r.uid].filter(Boolean)));
  const rect = r.rects[0];
  if (rect) {
    const viewer = byId('viewer');
    scrollToPdfPoint(r.uid, rect.x, rect.y + rect.size, viewer.clientHeight * RESULT_VIEW_FRACTION);
  }
  emit('search', { count: n, index: currentResult });
}

export function nextResult() {
  gotoResult(currentResult + 1);
}

export function prevResult() {
  gotoResult(currentResult - 1);
}
