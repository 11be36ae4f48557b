// The highlighter on text: the lines a drag marks, from the page's text runs, as a text
// selection goes (rest of the first line, whole lines, last line up to the end), one
// rectangle per line; nothing where there is no text; and how the rectangles follow a
// highlight that is resized.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as A from '../../src/js/annots.js';
import { runBox } from '../../src/js/viewer/text-rules.js';

const run = (x, y, w, rot = 0, size = 12) => {
  const r = { str: 'x', x, y, w, size, rot };
  return { ...r, box: runBox(r) };
};
const near = (got, want, msg, eps = 1e-3) => {
  assert.equal(got.length, want.length, `${msg}: ${JSON.stringify(got)}`);
  got.forEach((g, i) => {
    for (const k of ['x', 'y', 'w', 'h']) {
      assert.ok(Math.abs(g[k] - want[i][k]) < eps, `${msg}: rect ${i}.${k} ${g[k]} vs ${want[i][k]}`);
    }
  });
};

// Three lines of 12-point text, 14 points apart. A line's box reaches 3.36 below its
// baseline and 11.4 above it; where two overlap they meet halfway (697.02, 683.02).
const L1 = run(72, 700, 300);
const L2 = run(72, 686, 300);
const L3 = run(72, 672, 200);
const PARA = [L1, L2, L3];

describe('textHighlightRects', () => {
  const rows = [
    {
      name: 'within one line: from the start to the end of the drag',
      runs: PARA, s: [100, 704], e: [200, 705],
      want: [{ x: 100, y: 696.64, w: 100, h: 14.76 }],
    },
    {
      name: 'leftward within one line: the same stretch',
      runs: PARA, s: [200, 705], e: [100, 704],
      want: [{ x: 100, y: 696.64, w: 100, h: 14.76 }],
    },
    {
      name: 'across three lines: rest of the first, the whole second, the third up to the end',
      runs: PARA, s: [200, 704], e: [150, 676],
      want: [
        { x: 200, y: 697.02, w: 172.5, h: 14.38 },
        { x: 71.5, y: 683.02, w: 301, h: 14 },
        { x: 71.5, y: 668.64, w: 78.5, h: 14.38 },
      ],
    },
    {
      name: 'dragged upward: the same lines, in reading order',
      runs: PARA, s: [150, 676], e: [200, 704],
      want: [
        { x: 200, y: 697.02, w: 172.5, h: 14.38 },
        { x: 71.5, y: 683.02, w: 301, h: 14 },
        { x: 71.5, y: 668.64, w: 78.5, h: 14.38 },
      ],
    },
    {
      name: 'from the left margin: the line from its start',
      runs: PARA, s: [40, 690], e: [120, 689],
      want: [{ x: 71.5, y: 682.64, w: 48.5, h: 14.76 }],
    },
    {
      name: 'past the end of the line: up to its end, not into the margin',
      runs: PARA, s: [300, 690], e: [500, 689],
      want: [{ x: 300, y: 682.64, w: 72.5, h: 14.76 }],
    },
    {
      name: 'no text under the drag: nothing, the rectangle stays',
      runs: PARA, s: [100, 400], e: [300, 300], want: [],
    },
    {
      name: 'a page without text: nothing',
      runs: [], s: [100, 704], e: [200, 705], want: [],
    },
    {
      name: 'a press without a drag marks nothing',
      runs: PARA, s: [100, 704], e: [100, 704], want: [],
    },
    {
      // Separate words of one line, in content order, join into one rectangle.
      name: 'words of a line are one rectangle; words before the start are left out',
      runs: [run(72, 700, 30), run(110, 700, 30), run(150, 700, 30), run(72, 686, 100)],
      s: [120, 704], e: [100, 690],
      // Side by side, not one over the other: each keeps its whole height.
      want: [
        { x: 120, y: 696.64, w: 60.5, h: 14.76 },
        { x: 71.5, y: 682.64, w: 28.5, h: 14.76 },
      ],
    },
    {
      // Content goes down the left column, then the right one, on the same baselines.
      name: 'two columns: a drag in the left one stays in it',
      runs: [run(72, 700, 200), run(72, 686, 200), run(320, 700, 200), run(320, 686, 200)],
      s: [100, 704], e: [150, 690],
      want: [
        { x: 100, y: 697.02, w: 172.5, h: 14.38 },
        { x: 71.5, y: 682.64, w: 78.5, h: 14.38 },
      ],
    },
    {
      name: 'a running head written between two lines is not marked',
      runs: [L1, run(72, 800, 300), L2],
      s: [100, 704], e: [150, 690],
      want: [
        { x: 100, y: 697.02, w: 272.5, h: 14.38 },
        { x: 71.5, y: 682.64, w: 78.5, h: 14.38 },
      ],
    },
    {
      // Runs upward from (100, 100); its box spans x 88.6 to 103.36.
      name: 'text turned a quarter: marked along its own direction',
      runs: [run(100, 100, 200, 90)], s: [95, 150], e: [96, 250],
      want: [{ x: 88.6, y: 150, w: 14.76, h: 100 }],
    },
    {
      name: 'text turned otherwise than where the drag starts is left alone',
      runs: [L1, run(100, 600, 200, 90)], s: [150, 704], e: [95, 700],
      want: [{ x: 95, y: 696.64, w: 55, h: 14.76 }],
    },
  ];
  for (const r of rows) test(r.name, () => near(A.textHighlightRects(r.runs, r.s, r.e), r.want, r.name));
});

describe('unionBox and scaleRects', () => {
  const rects = [{ x: 100, y: 700, w: 50, h: 10 }, { x: 80, y: 690, w: 100, h: 10 }];
  test('the union holds every rectangle', () => {
    assert.deepEqual(A.unionBox(rects), { x: 80, y: 690, w: 100, h: 20 });
  });
  const rows = [
    { name: 'moved', to: { x: 90, y: 600, w: 100, h: 20 }, want: [{ x: 110, y: 610, w: 50, h: 10 }, { x: 90, y: 600, w: 100, h: 10 }] },
    { name: 'twice as wide', to: { x: 80, y: 690, w: 200, h: 20 }, want: [{ x: 120, y: 700, w: 100, h: 10 }, { x: 80, y: 690, w: 200, h: 10 }] },
    { name: 'half as high', to: { x: 80, y: 690, w: 100, h: 10 }, want: [{ x: 100, y: 695, w: 50, h: 5 }, { x: 80, y: 690, w: 100, h: 5 }] },
  ];
  for (const r of rows) test(`scaleRects: ${r.name}`, () => near(A.scaleRects(rects, A.unionBox(rects), r.to), r.want, r.name));
});
