// Page organisation and the signature dialog as pure rules: orders after moving, shifting,
// duplicating and deleting, rotation, new-document choices, the thumbnail panel's
// decisions, source release, stroke widths, the ink box and the remembered list.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  addRotation, movedOrder, shiftTarget, withDuplicates, withoutPages, insertionIndex, newDocPageCount, newDocChoice,
  newDocSize, isDrag, dropPosition, edgeScroll, clickSelection, unusedSources, sameBytes,
} from '../../src/js/app/pages-rules.js';
import {
  strokeWidth, inkBox, parseSignatures, rememberSignature, forgetSignature, MAX_SIGNATURES,
} from '../../src/js/app/signature-rules.js';

// Pages named by their original number; uids "p1" … "pN".
const doc = (n) => Array.from({ length: n }, (_, i) => ({ uid: `p${i + 1}`, src: 's', idx: i, rot: 0, annots: [] }));
const order = (pages) => pages.map((p) => Number(p.uid.slice(1).split('-')[0]));
const sel = (...nums) => new Set(nums.map((n) => `p${n}`));

describe('moving pages', () => {
  const rows = [
    { name: 'pages 1 and 2 dropped before page 5', n: 5, sel: [1, 2], at: 4, want: [3, 4, 1, 2, 5] },
    { name: 'page 2 down one place', n: 5, sel: [2], at: 3, want: [1, 3, 2, 4, 5] },
    { name: 'scattered pages gather at the drop', n: 5, sel: [1, 4], at: 3, want: [2, 3, 1, 4, 5] },
    { name: 'dropped at the end', n: 5, sel: [1], at: 5, want: [2, 3, 4, 5, 1] },
    { name: 'dropped at the start', n: 5, sel: [3, 5], at: 0, want: [3, 5, 1, 2, 4] },
    { name: 'dropped where they are: no change', n: 5, sel: [2, 3], at: 2, want: null },
    { name: 'dropped just after themselves: no change', n: 5, sel: [2, 3], at: 3, want: null },
    { name: 'dropped one further down', n: 5, sel: [2, 3], at: 4, want: [1, 4, 2, 3, 5] },
    { name: 'nothing selected', n: 5, sel: [], at: 0, want: null },
  ];
  for (const r of rows) {
    test(r.name, () => {
      const next = movedOrder(doc(r.n), sel(...r.sel), r.at);
      assert.deepEqual(next && order(next), r.want);
    });
  }
});

describe('shifting pages', () => {
  const rows = [
    { name: 'page 2 of five down', sel: [2], dir: 1, want: [1, 3, 2, 4, 5] },
    { name: 'page 2 of five up', sel: [2], dir: -1, want: [2, 1, 3, 4, 5] },
    { name: 'pages 2 and 4 of five down gather after page 5', sel: [2, 4], dir: 1, want: [1, 3, 5, 2, 4] },
    { name: 'pages 2 and 4 of five up', sel: [2, 4], dir: -1, want: [2, 4, 1, 3, 5] },
    { name: 'the last page down changes nothing', sel: [5], dir: 1, want: null },
    { name: 'the first page up changes nothing', sel: [1], dir: -1, want: null },
  ];
  for (const r of rows) {
    test(r.name, () => {
      const pages = doc(5);
      const target = shiftTarget(pages, sel(...r.sel), r.dir);
      const next = movedOrder(pages, sel(...r.sel), target);
      assert.deepEqual(next && order(next), r.want);
    });
  }
  test('no selection, no target', () => assert.equal(shiftTarget(doc(3), sel(), 1), null));
});

describe('duplicating pages', () => {
  let n = 0;
  const newId = () => `p9-${++n}`;
  test('pages 2 and 4 of five: copies right after page 4', () => {
    const pages = doc(5);
    pages[1].annots = [{ id: 'a1', type: 'image', img: 'i1' }];
    const next = withDuplicates(pages, sel(2, 4), newId);
    assert.deepEqual(next.map((p) => p.idx + 1), [1, 2, 3, 4, 2, 4, 5]);
    const copy = next[4];
    assert.notEqual(copy.uid, 'p2');
    assert.equal(new Set(next.map((p) => p.uid)).size, 7);
    // A deep copy: new annotation ids, the same picture, and no shared objects.
    assert.notEqual(copy.annots[0].id, 'a1');
    assert.equal(copy.annots[0].img, 'i1');
    copy.annots[0].x = 5;
    assert.equal(pages[1].annots[0].x, undefined);
  });
  test('nothing selected', () => assert.equal(withDuplicates(doc(3), sel(), newId), null));
});

describe('deleting pages', () => {
  const rows = [
    { name: 'the last page while current: the new last is current', sel: [5], current: 4, want: [1, 2, 3, 4], cur: 3 },
    { name: 'a page before the current one keeps the index', sel: [1], current: 2, want: [2, 3, 4, 5], cur: 2 },
    { name: 'every page is refused', sel: [1, 2, 3, 4, 5], current: 0, want: null },
  ];
  for (const r of rows) {
    test(r.name, () => {
      const result = withoutPages(doc(5), sel(...r.sel), r.current);
      assert.deepEqual(result && order(result.pages), r.want);
      if (result) assert.equal(result.current, r.cur);
    });
  }
});

test('rotation stays within 0 to 359', () => {
  const rows = [[270, 90, 0], [0, -90, 270], [90, 90, 180], [180, -90, 90]];
  for (const [rot, delta, want] of rows) assert.equal(addRotation(rot, delta), want, `${rot} + ${delta}`);
});

test('insertion positions', () => {
  assert.equal(insertionIndex('start', 2, 5), 0);
  assert.equal(insertionIndex('after', 2, 5), 3);
  assert.equal(insertionIndex('end', 2, 5), 5);
});

describe('new document', () => {
  const counts = [[0, 1], [250, 200], [2.6, 3], ['', 1], ['abc', 1], [-4, 1], [0.4, 1], [200, 200], ['7', 7]];
  for (const [value, want] of counts) test(`page count ${JSON.stringify(value)} → ${want}`, () => assert.equal(newDocPageCount(value), want));

  const choices = [
    { stored: null, want: { format: 'A4', orientation: 'portrait' } },
    { stored: '{"format":"A5","orientation":"landscape"}', want: { format: 'A5', orientation: 'landscape' } },
    { stored: '{"format":"B5","orientation":"sideways"}', want: { format: 'A4', orientation: 'portrait' } },
    { stored: 'not json', want: { format: 'A4', orientation: 'portrait' } },
    { stored: '"A5"', want: { format: 'A4', orientation: 'portrait' } },
  ];
  for (const r of choices) test(`stored ${r.stored}`, () => assert.deepEqual(newDocChoice(r.stored), r.want));

  test('sizes, landscape swapped', () => {
    assert.deepEqual(newDocSize('A5', 'landscape'), { w: 595.28, h: 419.53 });
    assert.deepEqual(newDocSize('Letter', 'portrait'), { w: 612, h: 792 });
  });
});

describe('thumbnail panel', () => {
  test('a 5 px wobble is a click, past 6 px a drag', () => {
    assert.equal(isDrag(3, 4), false);
    assert.equal(isDrag(0, 6), false);
    assert.equal(isDrag(5, 4), true);
  });
  test('drop position: before the first middle below the pointer', () => {
    const middles = [100, 300, 500];
    assert.equal(dropPosition(middles, 50), 0);
    assert.equal(dropPosition(middles, 299), 1);
    assert.equal(dropPosition(middles, 301), 2);
    assert.equal(dropPosition(middles, 900), 3);
  });
  test('edge scrolling within 30 px of the panel edges', () => {
    assert.equal(edgeScroll(110, 100, 600), -12);
    assert.equal(edgeScroll(300, 100, 600), 0);
    assert.equal(edgeScroll(590, 100, 600), 12);
  });
  test('click, Shift-click range, Ctrl-click removes', () => {
    const pages = doc(5);
    let r = clickSelection(pages, new Set(), null, 1);
    assert.deepEqual(r, { selected: new Set(), anchor: 1, go: true });
    r = clickSelection(pages, r.selected, r.anchor, 4, { shift: true });
    assert.deepEqual([...r.selected], ['p2', 'p3', 'p4', 'p5']);
    assert.equal(r.anchor, 1);
    r = clickSelection(pages, r.selected, r.anchor, 2, { ctrl: true });
    assert.deepEqual([...r.selected], ['p2', 'p4', 'p5']);
    assert.equal(r.anchor, 2);
    assert.equal(r.go, false);
    // Shift without an anchor is a plain click.
    assert.equal(clickSelection(pages, new Set(), null, 3, { shift: true }).go, true);
  });
});

test('sources that nothing names are released, never the primary', () => {
  const pages = [{ src: 'a' }, { src: 'b' }];
  const mentioned = (id) => id === 'c';
  assert.deepEqual(unusedSources(['a', 'b', 'c', 'd', 'e'], pages, mentioned, ['e']), ['d']);
});

test('same bytes', () => {
  assert.equal(sameBytes(new Uint8Array([1, 2, 3]), new Uint8Array([1, 2, 3])), true);
  assert.equal(sameBytes(new Uint8Array([1, 2, 3]), new Uint8Array([1, 2, 4])), false);
  assert.equal(sameBytes(new Uint8Array([1, 2]), new Uint8Array([1, 2, 3])), false);
});

describe('signature rules', () => {
  test('stroke width: slow thick, fast thin, a pen up to 11.2', () => {
    const rows = [
      [0, null, 7], [20, null, 6.6], [100, null, 2.5], [50, null, 3],
      [0, { pressure: 1 }, 11.2], [100, { pressure: 0.5 }, 2], [10, { pressure: 0 }, 7],
    ];
    for (const [d, pen, want] of rows) assert.ok(Math.abs(strokeWidth(d, pen) - want) < 1e-9, `${d} ${JSON.stringify(pen)}`);
  });

  // A w × h surface with the given pixels at alpha `a`.
  const surface = (w, h, pixels, a = 255) => {
    const data = new Uint8ClampedArray(w * h * 4);
    for (const [x, y] of pixels) data[(y * w + x) * 4 + 3] = a;
    return data;
  };
  test('ink box with a 6 px margin, kept inside the surface', () => {
    assert.deepEqual(inkBox(surface(100, 50, [[20, 10], [30, 25]]), 100, 50), { x: 14, y: 4, w: 23, h: 28 });
    assert.deepEqual(inkBox(surface(100, 50, [[2, 1], [99, 49]]), 100, 50), { x: 0, y: 0, w: 100, h: 50 });
  });
  test('faint pixels are no ink', () => {
    assert.equal(inkBox(surface(10, 10, [[5, 5]], 8), 10, 10), null);
    assert.deepEqual(inkBox(surface(10, 10, [[5, 5]], 9), 10, 10), { x: 0, y: 0, w: 10, h: 10 });
  });

  test('remembered list: parsed safely, de-duplicated, at most six, newest first', () => {
    assert.deepEqual(parseSignatures('oops'), []);
    assert.deepEqual(parseSignatures('{"a":1}'), []);
    assert.deepEqual(parseSignatures('["data:image/png;base64,AA", 3, "javascript:x"]'), ['data:image/png;base64,AA']);
    const urls = Array.from({ length: 7 }, (_, i) => `data:image/png;base64,${i}`);
    let list = [];
    for (const u of urls) list = rememberSignature(list, u);
    assert.equal(list.length, MAX_SIGNATURES);
    assert.equal(list[0], urls[6]);
    assert.ok(!list.includes(urls[0]));
    assert.equal(rememberSignature(list, urls[3]), list);
    assert.deepEqual(forgetSignature(['x', 'y', 'z'], 'x'), ['y', 'z']);
  });
});
