// The geometry behind pointer gestures, on plain numbers: 45° snapping, Shift squares,
// handle resizing with its minimum and aspect rules, ink simplification and the rules
// that keep or drop a freshly drawn shape.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as A from '../../src/js/annots.js';

const near = (got, want, msg, eps = 1e-6) => {
  assert.equal(got.length, want.length, msg);
  got.forEach((v, i) => assert.ok(Math.abs(v - want[i]) < eps, `${msg}: [${i}] ${got} vs ${want}`));
};
const boxArr = (b) => [b.x, b.y, b.w, b.h];

describe('snapAngle', () => {
  const r = Math.hypot(10, 3);
  const cases = [
    { name: 'shallow drag becomes horizontal', f: [0, 0], p: [10, 3], want: [r, 0] },
    { name: 'shallow drag to the left', f: [0, 0], p: [-10, 3], want: [-r, 0] },
    { name: 'near-diagonal snaps to 45°', f: [5, 5], p: [15, 14], want: [5 + Math.hypot(10, 9) / Math.SQRT2, 5 + Math.hypot(10, 9) / Math.SQRT2] },
    { name: 'steep drag becomes vertical (down)', f: [0, 0], p: [2, -20], want: [0, -Math.hypot(2, 20)] },
    // 22.5° is halfway between 0 and 45: halves go up.
    { name: 'exactly half a step rounds up', f: [0, 0], p: [Math.cos(Math.PI / 8), Math.sin(Math.PI / 8)], want: [Math.SQRT1_2, Math.SQRT1_2] },
    { name: 'no displacement stays on the point', f: [3, 4], p: [3, 4], want: [3, 4] },
  ];
  for (const c of cases) {
    test(c.name, () => near(A.snapAngle(...c.f, ...c.p), c.want, c.name));
  }
});

describe('dragBox', () => {
  const cases = [
    { name: 'free drag down-left', s: [100, 100], p: [70, 60], square: false, want: [70, 60, 30, 40] },
    { name: 'Shift: wider than high becomes a square', s: [100, 100], p: [130, 110], square: true, want: [100, 100, 30, 30] },
    { name: 'Shift: leftward with no vertical move grows upward', s: [100, 100], p: [70, 100], square: true, want: [70, 100, 30, 30] },
    { name: 'Shift: both negative', s: [100, 100], p: [95, 80], square: true, want: [80, 80, 20, 20] },
  ];
  for (const c of cases) {
    test(c.name, () => near(boxArr(A.dragBox(...c.s, ...c.p, c.square)), c.want, c.name));
  }
});

describe('resizeBox', () => {
  const box = { x: 10, y: 10, w: 100, h: 50 };
  const cases = [
    { name: 'sw past the opposite corner flips', h: 'sw', p: [150, 100], keep: false, want: [110, 60, 40, 40] },
    { name: 'ne grows up and right', h: 'ne', p: [130, 80], keep: false, want: [10, 10, 120, 70] },
    { name: 'se keeps the top-left corner', h: 'se', p: [60, 40], keep: false, want: [10, 40, 50, 20] },
    { name: 'nw onto the fixed corner keeps one unit', h: 'nw', p: [110, 10], keep: false, want: [110, 10, 1, 1] },
    { name: 'aspect kept: the larger ratio wins', h: 'ne', p: [60, 110], keep: true, want: [10, 10, 200, 100] },
    { name: 'aspect kept while shrinking', h: 'ne', p: [35, 20], keep: true, want: [10, 10, 25, 12.5] },
  ];
  for (const c of cases) {
    test(c.name, () => near(boxArr(A.resizeBox(box, c.h, ...c.p, c.keep)), c.want, c.name));
  }
  test('a box with no area at the press ignores the aspect rule', () => {
    near(boxArr(A.resizeBox({ x: 0, y: 0, w: 0, h: 10 }, 'ne', 30, 5, true)), [0, 0, 30, 5], 'flat');
  });
});

describe('resizeBox on a page: a handle dragged past the edge stops there', () => {
  const VIEW = [0, 0, 600, 800];
  const box = { x: 500, y: 700, w: 80, h: 40 };
  const cases = [
    { name: 'ne past the right and top edges', b: box, h: 'ne', p: [650, 900], keep: false, want: [500, 700, 100, 100] },
    { name: 'sw past the left and bottom edges', b: box, h: 'sw', p: [-30, -10], keep: false, want: [0, 0, 580, 740] },
    { name: 'inside the page nothing changes', b: box, h: 'ne', p: [590, 760], keep: false, want: [500, 700, 90, 60] },
    { name: 'aspect kept: the side that meets the edge first decides', b: box, h: 'ne', p: [700, 760], keep: true, want: [500, 700, 100, 50] },
    { name: 'aspect kept: capped by the top edge too', b: { x: 100, y: 700, w: 80, h: 40 }, h: 'ne', p: [590, 900], keep: true, want: [100, 700, 200, 100] },
    { name: 'flipped past the fixed corner, up to the far edge', b: box, h: 'ne', p: [-50, 760], keep: false, want: [0, 700, 500, 60] },
    // Already out on the right: dragging further keeps its extent instead of cutting it.
    { name: 'a side already out keeps its extent', b: { x: 550, y: 100, w: 100, h: 40 }, h: 'ne', p: [700, 140], keep: false, want: [550, 100, 100, 40] },
  ];
  for (const c of cases) {
    test(c.name, () => near(boxArr(A.resizeBox(c.b, c.h, ...c.p, c.keep, VIEW)), c.want, c.name));
  }
});

describe('clampPoint, keepInside and freeSpot: new shapes and pictures stay on the page', () => {
  const VIEW = [0, 0, 600, 800];
  const points = [
    { name: 'inside', p: [10, 20], want: [10, 20] },
    { name: 'left and above', p: [-5, 900], want: [0, 800] },
    { name: 'right and below', p: [650, -1], want: [600, 0] },
  ];
  for (const c of points) test(`clampPoint: ${c.name}`, () => near(A.clampPoint(...c.p, VIEW), c.want, c.name));

  const boxes = [
    { name: 'inside stays', b: [100, 100, 50, 40], want: [100, 100, 50, 40] },
    { name: 'half off the right edge', b: [570, 100, 50, 40], want: [550, 100, 50, 40] },
    { name: 'half off the bottom-left corner', b: [-25, -20, 50, 40], want: [0, 0, 50, 40] },
    { name: 'off the top', b: [100, 790, 50, 40], want: [100, 760, 50, 40] },
    { name: 'wider than the page: centred across it', b: [40, 100, 700, 40], want: [-50, 100, 700, 40] },
  ];
  const box = ([x, y, w, h]) => ({ x, y, w, h });
  for (const c of boxes) test(`keepInside: ${c.name}`, () => near(boxArr(A.keepInside(box(c.b), VIEW)), c.want, c.name));

  const spots = [
    { name: 'a free place is kept', b: [100, 100, 50, 40], taken: [[300, 300, 10, 10]], want: [100, 100, 50, 40] },
    { name: 'on the first: one step right and down', b: [100, 100, 50, 40], taken: [[100, 100, 50, 40]], want: [112, 88, 50, 40] },
    { name: 'a third goes past the second', b: [100, 100, 50, 40], taken: [[100, 100, 50, 40], [112, 88, 50, 40]], want: [124, 76, 50, 40] },
    // Same top-left corner, other size: still hidden behind it at first sight.
    { name: 'judged by the top-left corner', b: [100, 100, 50, 40], taken: [[100, 110, 80, 30]], want: [112, 88, 50, 40] },
    { name: 'half off the page is brought in first', b: [580, 100, 50, 40], taken: [], want: [550, 100, 50, 40] },
    { name: 'pinned in the bottom-right corner it stays', b: [550, 0, 50, 40], taken: [[550, 0, 50, 40]], want: [550, 0, 50, 40] },
  ];
  for (const c of spots) {
    test(`freeSpot: ${c.name}`, () => near(boxArr(A.freeSpot(box(c.b), c.taken.map(box), 12, VIEW)), c.want, c.name));
  }
});

describe('simplifyInk', () => {
  test('fewer than three points come back unchanged', () => {
    const pts = [
      [1, 1],
      [2, 2],
    ];
    assert.deepEqual(A.simplifyInk(pts, 5), pts);
  });
  test('points on a straight line collapse to its ends', () => {
    const pts = [0, 1, 2, 3, 4, 5].map((i) => [i * 10, i * 5]);
    assert.deepEqual(A.simplifyInk(pts, 0.1), [
      [0, 0],
      [50, 25],
    ]);
  });
  test('a corner beyond the tolerance stays, one within it goes', () => {
    const pts = [
      [0, 0],
      [5, 0.2],
      [10, 0],
      [10, 10],
    ];
    assert.deepEqual(A.simplifyInk(pts, 0.5), [
      [0, 0],
      [10, 0],
      [10, 10],
    ]);
  });
  test('a closed stroke keeps its shape', () => {
    // A square drawn back to its start: the ends coincide, so distances are taken to that point.
    const pts = [
      [0, 0],
      [5, 0],
      [10, 0],
      [10, 10],
      [0, 10],
      [0, 0],
    ];
    const out = A.simplifyInk(pts, 0.35);
    assert.deepEqual(out, [
      [0, 0],
      [10, 0],
      [10, 10],
      [0, 10],
      [0, 0],
    ]);
  });
  test('ties go to the first point found', () => {
    const pts = [
      [0, 0],
      [1, 5],
      [2, 5],
      [3, 0],
    ];
    // Both middle points are 5 from the base line; keeping the first brings the second
    // within 0.93 of the new segment, so it goes.
    assert.deepEqual(A.simplifyInk(pts, 4.9), [
      [0, 0],
      [1, 5],
      [3, 0],
    ]);
  });
});

describe('finishing a drawn shape', () => {
  test('a single ink point becomes a dot two points long', () => {
    assert.deepEqual(A.finishInk([[10.1234, 20.98765]], 1), [
      [10.123, 20.988],
      [10.133, 20.988],
    ]);
  });
  test('tolerance shrinks with zoom', () => {
    const pts = [
      [0, 0],
      [5, 0.3],
      [10, 0],
    ];
    assert.equal(A.finishInk(pts, 1).length, 2, 'within 0.35 at zoom 1');
    assert.equal(A.finishInk(pts, 2).length, 3, 'beyond 0.175 at zoom 2');
  });
  const cases = [
    { name: 'tiny box at zoom 1', a: { type: 'rect', w: 2, h: 30 }, scale: 1, want: false },
    { name: 'box just over 2 px', a: { type: 'rect', w: 2.1, h: 2.1 }, scale: 1, want: true },
    { name: 'same box at zoom 0.5 is too small', a: { type: 'highlight', w: 3, h: 3 }, scale: 0.5, want: false },
    { name: 'line of 4 px is dropped', a: { type: 'line', x1: 0, y1: 0, x2: 4, y2: 0 }, scale: 1, want: false },
    { name: 'line over 4 px is kept', a: { type: 'arrow', x1: 0, y1: 0, x2: 3, y2: 3 }, scale: 1, want: true },
    { name: 'line of 2.1 page units at zoom 2', a: { type: 'line', x1: 0, y1: 0, x2: 0, y2: 2.1 }, scale: 2, want: true },
    { name: 'ink is always kept', a: { type: 'ink', points: [[0, 0]] }, scale: 1, want: true },
  ];
  for (const c of cases) test(c.name, () => assert.equal(A.draftKept(c.a, c.scale), c.want));
});

describe('new records at the press', () => {
  const cases = [
    { tool: 'ink', style: { color: '#e5484d', width: 2, opacity: 1 }, want: { type: 'ink', color: '#e5484d', width: 2, opacity: 1, points: [[5, 6]] } },
    { tool: 'arrow', style: { color: '#e5484d', width: 3, opacity: 0.5 }, want: { type: 'arrow', color: '#e5484d', width: 3, opacity: 0.5, x1: 5, y1: 6, x2: 5, y2: 6 } },
    { tool: 'rect', style: { color: '#1f6feb', width: 2, opacity: 1, fill: '#cfe3ff' }, want: { type: 'rect', color: '#1f6feb', width: 2, opacity: 1, x: 5, y: 6, w: 0, h: 0, fill: '#cfe3ff' } },
    { tool: 'highlight', style: { color: '#ffd400', opacity: 0.4 }, want: { type: 'highlight', color: '#ffd400', opacity: 0.4, x: 5, y: 6, w: 0, h: 0, fill: null } },
    { tool: 'redact', style: {}, want: { type: 'redact', x: 5, y: 6, w: 0, h: 0, fill: null } },
  ];
  for (const c of cases) test(c.tool, () => assert.deepEqual(A.newDraft(c.tool, c.style, 5, 6), c.want));
  test('a note puts the press 4 points inside its bottom-left corner', () => {
    const n = A.newNote(100, 200, '#ffc700');
    assert.match(n.id, /^[0-9a-z]+$/);
    assert.deepEqual({ ...n, id: null }, { id: null, type: 'note', x: 96, y: 214, text: '', color: '#ffc700' });
    const box = A.bbox(n);
    assert.deepEqual([100 - box.x, 200 - box.y], [4, 4]);
  });
});
