// Text search over the whole working document: results with highlight rectangles in PDF
// user space, the hit map the overlays draw, and moving between results. Only the newest
// search reports: every search and every clearing takes a new token, and an older search
// stops at its next wait. A search shows its first result as soon as it is found and says
// how many pages it has searched, so a long document never looks stuck.
import { state, on, emit, findPage } from '../state.js';
import { foldQuery, findMatches, rangeRects } from './text-rules.js';
import { pageText, pageAdvance } from './text.js';
import { byId, searchHits } from './shared.js';
import { renderPageOverlaySoon } from './pages.js';
import { scrollToPdfPoint } from './zoom.js';

// Pages whose text is asked for ahead of the one being searched: the worker extracts one
// page while the answer for the previous one travels back, instead of idling between trips.
const LOOKAHEAD_PAGES = 8;
const RESULT_VIEW_FRACTION = 1 / 3;

// Each result: {uid, rects, record, start, end}, in document order; the page text record
// and the match's range let the rectangles be measured again once the page's fonts load.
export let results = [];
export let currentResult = -1;
let searchToken = 0;
// The search under way: {done, total} pages, or null when none runs.
let progress = null;

// The `search` report of the moment: while a search runs it also says how far it got.
function report() {
  const now = { count: results.length, index: currentResult };
  if (progress) Object.assign(now, { searching: true, done: progress.done, total: progress.total });
  emit('search', now);
}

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
  progress = null;
  const had = [...searchHits.keys()];
  results = [];
  currentResult = -1;
  searchHits.clear();
  for (const id of had) {
    const p = findPage(id);
    if (p) renderPageOverlaySoon(p);
  }
  report();
}

// Adds one page's matches to the results and to the hit map, and draws them there.
function addPageResults(p, record, needle) {
  const found = findMatches(record.folded, needle);
  if (!found.length) return;
  const advance = pageAdvance(p, record.styles);
  let list = searchHits.get(p.uid);
  if (!list) searchHits.set(p.uid, (list = []));
  for (const [start, end] of found) {
    const rects = rangeRects(record.spans, start, end, advance);
    results.push({ uid: p.uid, rects, record, start, end });
    list.push({ rects, current: results.length - 1 === currentResult });
  }
  renderPageOverlaySoon(p);
}

// A page that was not drawn when it was searched had its hits measured without its fonts;
// once it is drawn they are known, and its hits are measured again on the glyphs' widths.
function remeasureHits(uid) {
  if (!searchHits.has(uid)) return;
  const p = findPage(uid);
  if (!p) return;
  let advance = null;
  for (const r of results) {
    if (r.uid !== uid) continue;
    advance ??= pageAdvance(p, r.record.styles);
    r.rects = rangeRects(r.record.spans, r.start, r.end, advance);
  }
  rebuildHits(new Set([uid]));
}

on('pageRendered', remeasureHits);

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
  // Reported at once, so the counter says "searching" from the start instead of showing the
  // clearing's count of nothing as a verdict.
  progress = { done: 0, total: pages.length };
  report();
  for (let i = 0; i < pages.length; i++) {
    for (let k = i; k <= i + LOOKAHEAD_PAGES; k++) ask(k);
    const record = await texts[i];
    texts[i] = true;
    if (token !== searchToken) return;
    progress.done = i + 1;
    if (record) addPageResults(pages[i], record, needle);
    // The first result is shown at once; gotoResult reports it.
    if (currentResult < 0 && results.length) gotoResult(0);
    else report();
  }
  progress = null;
  report();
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
  report();
}

export function nextResult() {
  gotoResult(currentResult + 1);
}

export function prevResult() {
  gotoResult(currentResult - 1);
}
