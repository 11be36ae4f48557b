// Which page views and thumbnails lie near the visible part of their scrolling panel,
// which drawing comes next, and where the scroll goes when page sizes are corrected.
// Functions of plain data: the DOM code measures the element offsets once per layout
// change and asks these instead of watching thousands of elements.

// `boxes`: [{top, bottom}] in list order, as laid out in one column (tops and bottoms
// never decrease). The index of the first box whose bottom lies below `y`, or the
// length when there is none.
export function firstBelow(boxes, y) {
  let lo = 0;
  let hi = boxes.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (boxes[mid].bottom > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// Indices [first, end) of the boxes that overlap the band from `from` to `to`. A box
// that only touches the band's edge does not count.
export function rangeIn(boxes, from, to) {
  const first = firstBelow(boxes, from);
  let end = first;
  while (end < boxes.length && boxes[end].top < to) end++;
  return { first, end };
}

// The last index whose top lies at or above `line`, 0 when none does: the current page
// for a reference line.
export function lastTopAtOrAbove(boxes, line) {
  let lo = 0;
  let hi = boxes.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (boxes[mid].top <= line) lo = mid + 1;
    else hi = mid;
  }
  return Math.max(0, lo - 1);
}

// Distance of a box from the band [from, to]: 0 when they overlap.
function gapTo(box, from, to) {
  if (box.bottom <= from) return from - box.bottom;
  if (box.top >= to) return box.top - to;
  return 0;
}

// The next drawing to start, one at a time: `pages` and `thumbs` list the candidates that
// still need one as {id, top, bottom} in their own panel's coordinates; `view` and
// `panel` are the visible bands {from, to} of the two panels. Pages in view come first,
// nearest the middle of the view first; then pages near the view, nearest first; then
// thumbnails, nearest the panel's visible part first. Null when nothing waits.
export function nextDrawing(pages, view, thumbs, panel) {
  const mid = (view.from + view.to) / 2;
  let best = null;
  let bestRank = null;
  for (const c of pages) {
    const gap = gapTo(c, view.from, view.to);
    const rank = gap === 0 ? [0, Math.abs((c.top + c.bottom) / 2 - mid)] : [1, gap];
    if (!bestRank || rank[0] < bestRank[0] || (rank[0] === bestRank[0] && rank[1] < bestRank[1])) {
      best = c;
      bestRank = rank;
    }
  }
  if (best) return { kind: 'page', id: best.id };
  let thumb = null;
  let thumbGap = Infinity;
  for (const c of thumbs) {
    const gap = gapTo(c, panel.from, panel.to);
    if (gap < thumbGap) {
      thumb = c;
      thumbGap = gap;
    }
  }
  return thumb ? { kind: 'thumb', id: thumb.id } : null;
}

// The page that holds the reader's place: the first one whose bottom lies below the top
// of the view, with how far into it (as a share of its height) the view's top lies, or
// how many pixels above it when the view's top is in the gap before it.
export function scrollAnchor(boxes, scrollTop) {
  const i = firstBelow(boxes, scrollTop);
  if (i >= boxes.length) return null;
  const box = boxes[i];
  if (scrollTop < box.top) return { index: i, share: 0, above: box.top - scrollTop };
  const height = box.bottom - box.top;
  return { index: i, share: height > 0 ? (scrollTop - box.top) / height : 0, above: 0 };
}

// The scroll offset that keeps `anchor` where it was after the boxes were resized: the
// same share of the same page (or the same gap above it) at the top of the view.
export function anchoredScrollTop(boxes, anchor) {
  const box = boxes[anchor.index];
  return box.top - anchor.above + anchor.share * (box.bottom - box.top);
}
