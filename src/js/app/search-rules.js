// The search bar's decisions as pure rules: when typing starts a search, and what the
// match counter shows. No DOM and no shared state.

export const MIN_QUERY_LENGTH = 2;

export function wantsSearch(fieldText) {
  return fieldText.trim().length >= MIN_QUERY_LENGTH;
}

// What the counter shows of a result count: "position/count" once a result is current,
// the count alone before.
function found(report) {
  return report.index >= 0 ? `${report.index + 1}/${report.count}` : String(report.count);
}

// The counter for a `search` report, with `t` the message lookup. While pages are still
// being searched: what was found so far and the pages searched ("0 · p. 812/2000…"), so a
// long search never looks stuck; then "position/count", or the no-match text. Nothing
// while the field holds too little to search for: its search was cleared, not run, so
// "no match" would be wrong there.
export function searchCounter(fieldText, report, t) {
  if (!wantsSearch(fieldText)) return '';
  if (report.searching) return t('searchProgress', { count: found(report), n: report.done, total: report.total });
  if (report.count > 0) return found(report);
  return t('noMatch');
}

// The counter's longer description for a tooltip and assistive technology: the pages
// searched so far while a search runs, nothing otherwise.
export function searchCounterTitle(fieldText, report, t) {
  if (!wantsSearch(fieldText) || !report.searching) return '';
  return t('searchProgressTitle', { n: report.done, total: report.total });
}
