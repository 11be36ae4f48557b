import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  firstBelow, rangeIn, lastTopAtOrAbove, nextDrawing, scrollAnchor, anchoredScrollTop,
} from '../../src/js/viewer/visibility-rules.js';

// A column of boxes: heights in order, 10 px apart, the first at 16.
function column(heights, gap = 10, start = 16) {
  let top = start;
  return heights.map((h, i) => {
    const box = { id: `p${i}`, index: i, top, bottom: top + h };
    top += h + gap;
    return box;
  });
}

// Tops 16, 126, 236, 346, 456; bottoms 116, 226, 336, 446, 556.
const five = column([100, 100, 100, 100, 100]);

describe('finding boxes in a band', () => {
  const rows = [
    { name: 'the whole column', from: 0, to: 1000, want: [0, 5] },
    { name: 'a band inside one box', from: 140, to: 200, want: [1, 2] },
    { name: 'a band in a gap touches nothing', from: 117, to: 125, want: [1, 1] },
    { name: 'a box whose bottom is the band top is out', from: 116, to: 130, want: [1, 2] },
    { name: 'a box whose top is the band bottom is out', from: 100, to: 126, want: [0, 1] },
    { name: 'a band above everything', from: -500, to: 10, want: [0, 0] },
    { name: 'a band below everything', from: 600, to: 900, want: [5, 5] },
    { name: 'a band across three boxes', from: 200, to: 400, want: [1, 4] },
  ];
  for (const r of rows) {
    test(r.name, () => {
      const { first, end } = rangeIn(five, r.from, r.to);
      assert.deepEqual([first, end], r.want);
    });
  }

  test('an empty column has nothing in any band', () => {
    assert.deepEqual(rangeIn([], 0, 100), { first: 0, end: 0 });
    assert.equal(firstBelow([], 5), 0);
  });

  test('binary search agrees with a plain walk over boxes of many heights', () => {
    const boxes = column(Array.from({ length: 300 }, (_, i) => 50 + ((i * 37) % 400)));
    const last = boxes.at(-1).bottom;
    for (let y = -20; y < last + 20; y += 13) {
      const walk = boxes.findIndex((b) => b.bottom > y);
      assert.equal(firstBelow(boxes, y), walk === -1 ? boxes.length : walk, `at ${y}`);
      const tops = boxes.filter((b) => b.top <= y);
      assert.equal(lastTopAtOrAbove(boxes, y), tops.length ? tops.at(-1).index : 0, `line ${y}`);
    }
  });
});

describe('the current page from a reference line', () => {
  const rows = [
    { name: 'inside the first page', line: 50, want: 0 },
    { name: 'exactly at a page top', line: 236, want: 2 },
    { name: 'in the gap above page 3 stays on page 2', line: 340, want: 2 },
    { name: 'above every page gives page 0', line: 0, want: 0 },
    { name: 'past the last page stays on it', line: 5000, want: 4 },
  ];
  for (const r of rows) test(r.name, () => assert.equal(lastTopAtOrAbove(five, r.line), r.want));
});

describe('which drawing comes next', () => {
  const view = { from: 200, to: 400 };
  const panel = { from: 0, to: 300 };
  const thumbs = [{ id: 't9', top: 900, bottom: 1000 }, { id: 't1', top: 100, bottom: 200 }];
  const rows = [
    {
      name: 'a page in view before one nearer the middle but outside it',
      pages: [{ id: 'near', top: 410, bottom: 500 }, { id: 'in', top: 100, bottom: 210 }],
      want: { kind: 'page', id: 'in' },
    },
    {
      name: 'of two pages in view, the one nearest the middle',
      pages: [{ id: 'edge', top: 100, bottom: 220 }, { id: 'middle', top: 250, bottom: 350 }],
      want: { kind: 'page', id: 'middle' },
    },
    {
      name: 'of pages outside the view, the nearest, above or below',
      pages: [{ id: 'far-below', top: 700, bottom: 800 }, { id: 'just-above', top: 50, bottom: 180 }],
      want: { kind: 'page', id: 'just-above' },
    },
    { name: 'thumbnails only once no page waits, nearest the panel first', pages: [], want: { kind: 'thumb', id: 't1' } },
  ];
  for (const r of rows) test(r.name, () => assert.deepEqual(nextDrawing(r.pages, view, thumbs, panel), r.want));

  test('nothing waiting gives null', () => assert.equal(nextDrawing([], view, [], panel), null));
});

describe('keeping the reader\'s place when page sizes are corrected', () => {
  test('pages above the view that grow push the anchor page down; the scroll follows it', () => {
    const before = column([100, 100, 100, 100, 100]);
    // The view's top lies 30 px into page 3 (top 346).
    const anchor = scrollAnchor(before, 376);
    assert.equal(anchor.index, 3);
    const after = column([300, 50, 200, 100, 100]);
    const top = anchoredScrollTop(after, anchor);
    assert.equal(top, after[3].top + 30);
  });

  test('an anchor page that changes height keeps the same share of it at the top', () => {
    const anchor = scrollAnchor(five, 126 + 25);
    const after = column([100, 400, 100, 100, 100]);
    assert.equal(anchoredScrollTop(after, anchor), 126 + 100);
  });

  test('a view whose top lies in the gap above a page keeps that gap', () => {
    const anchor = scrollAnchor(five, 120);
    assert.deepEqual(anchor, { index: 1, share: 0, above: 6 });
    const after = column([500, 100, 100, 100, 100]);
    assert.equal(anchoredScrollTop(after, anchor), after[1].top - 6);
  });

  test('below every page there is no anchor', () => assert.equal(scrollAnchor(five, 600), null));
});
