// The search bar's decisions as pure rules: when typing starts a search, and what the
// match counter shows. No DOM and no shared state.

export const MIN_QUERY_LENGTH = 2;

export function wantsSearch(fieldText) {
  return fieldText.trim().length >= MIN_QUERY_LENGTH;
}

// The counter for a `search` report: the matches found so far with an ellipsis while pages
// are still being searched, then "position/count", or the no-match text. Nothing while the
// field holds too little to search for: its search was cleared, not run, so "no match"
// would be wrong there.
export function searchCounter(fieldText, report, noMatchText) {
  if (!wantsSearch(fieldText)) return '';
  if (report.searching) return `${report.count}…`;
  if (report.count > 0) return `${report.index + 1}/${report.count}`;
  return noMatchText;
}
