// Drawing, moving and resizing from the keyboard: the default shape in the visible part of
// a page at every page turn, moves and resizes that keep annotations on their page, and the
// operations on a plain state under Node with their undo steps.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as A from '../../src/js/annots.js';
import { undoSteps } from './history-support.mjs';
import { state, undo, resetHistory } from '../../src/js/state.js';

const near = (got, want, msg, eps = 1e-9) => {
  assert.equal(got.length, want.length, msg);
  got.forEach((v, i) => assert.ok(Math.abs(v - want[i]) < eps, `${msg}: [${i}] ${got} vs ${want}`));
};
const boxArr = (b) => [b.x, b.y, b.w, b.h];
const lineArr = (a) => [a.x1, a.y1, a.x2, a.y2];

const VIEW = [0, 0, 600, 800];
const BAND = { x: 0, y: 0, w: 600, h: 400 };

describe('keyShape: the default shape, centred in the visible band, reading the same on screen', () => {
  const boxes = [
    { name: 'rectangle', tool: 'rect', band: BAND, rot: 0, want: [240, 160, 120, 80] },
    { name: 'rectangle on a page turned 90°: wide on screen is tall in page space', tool: 'rect', band: BAND, rot: 90, want: [260, 140, 80, 120] },
    { name: 'ellipse on a page turned 180°', tool: 'ellipse', band: BAND, rot: 180, want: [240, 160, 120, 80] },
    { name: 'highlight is a line of text high', tool: 'highlight', band: BAND, rot: 0, want: [240, 193, 120, 14] },
    { name: 'highlight on a page turned 270°', tool: 'highlight', band: BAND, rot: 270, want: [293, 140, 14, 120] },
    { name: 'a small band shrinks the shape to 60 % of it', tool: 'whiteout', band: { x: 10, y: 10, w: 100, h: 50 }, rot: 0, want: [30, 20, 60, 30] },
    { name: 'a band away from the origin', tool: 'redact', band: { x: 100, y: 500, w: 400, h: 200 }, rot: 0, want: [240, 560, 120, 80] },
  ];
  for (const c of boxes) {
    test(c.name, () => near(boxArr(A.keyShape(c.tool, {}, c.band, c.rot)), c.want, c.name));
  }

  const lines = [
    { name: 'line, left to right', tool: 'line', rot: 0, want: [240, 200, 360, 200] },
    // The tip points to the screen's right at every turn.
    { name: 'arrow on a page turned 90°', tool: 'arrow', rot: 90, want: [300, 140, 300, 260] },
    { name: 'arrow on a page turned 180°', tool: 'arrow', rot: 180, want: [360, 200, 240, 200] },
    { name: 'arrow on a page turned 270°', tool: 'arrow', rot: 270, want: [300, 260, 300, 140] },
  ];
  for (const c of lines) {
    test(c.name, () => near(lineArr(A.keyShape(c.tool, {}, BAND, c.rot)), c.want, c.name));
  }

  test('the record carries the tool\'s style and is kept as a drawn shape would be', () => {
    const style = { color: '#e5484d', width: 3, opacity: 0.5, fill: '#cfe3ff' };
    const a = A.keyShape('rect', style, BAND, 0);
    assert.deepEqual({ type: a.type, color: a.color, width: a.width, opacity: a.opacity, fill: a.fill },
      { type: 'rect', ...style });
    assert.equal(A.keyShape('ellipse', { color: '#111111', width: 2 }, BAND).fill, null);
    for (const tool of A.KEY_DRAW_TOOLS) {
      assert.ok(A.draftKept(A.keyShape(tool, {}, BAND, 0), 1), `${tool} is large enough to keep`);
    }
    assert.ok(!A.KEY_DRAW_TOOLS.has('ink'), 'a freehand stroke has no default shape');
  });
});

describe('visibleBand and boxOf', () => {
  const viewer = { left: 0, top: 100, right: 800, bottom: 700 };
  const rows = [
    { name: 'page taller than the view', page: { left: 100, top: 50, right: 700, bottom: 900 }, want: { left: 100, top: 100, right: 700, bottom: 700 } },
    { name: 'page wholly inside', page: { left: 100, top: 200, right: 300, bottom: 400 }, want: { left: 100, top: 200, right: 300, bottom: 400 } },
    { name: 'page scrolled out above', page: { left: 100, top: -500, right: 700, bottom: 100 }, want: null },
    { name: 'page off to the right', page: { left: 800, top: 200, right: 1200, bottom: 400 }, want: null },
  ];
  for (const r of rows) test(r.name, () => assert.deepEqual(A.visibleBand(r.page, viewer), r.want));
  test('boxOf takes any two opposite corners', () => {
    assert.deepEqual(A.boxOf([50, 700], [10, 20]), { x: 10, y: 20, w: 40, h: 680 });
  });
});

describe('clampMove: moves stop at the page edges', () => {
  const rect = (x, y, w = 50, h = 40) => ({ type: 'rect', x, y, w, h });
  const rows = [
    { name: 'free move', a: rect(100, 200), d: [10, -5], want: [10, -5] },
    { name: 'stops at the left edge', a: rect(3, 200), d: [-10, 0], want: [-3, 0] },
    { name: 'stops at the right edge', a: rect(545, 200), d: [10, 0], want: [5, 0] },
    { name: 'stops at the top edge', a: rect(100, 758), d: [0, 10], want: [0, 2] },
    { name: 'stops at the bottom edge', a: rect(100, 4), d: [0, -10], want: [0, -4] },
    { name: 'already out on the left: no further out', a: rect(-20, 200), d: [-1, 0], want: [0, 0] },
    { name: 'already out on the left: back in is allowed', a: rect(-20, 200), d: [1, 0], want: [1, 0] },
    { name: 'wider than the page: no sideways move', a: rect(-10, 200, 700), d: [5, 3], want: [0, 3] },
    // A line's box includes half its stroke.
    { name: 'a line keeps its stroke on the page', a: { type: 'line', x1: 10, y1: 10, x2: 100, y2: 10, width: 4 }, d: [-10, 0], want: [-8, 0] },
  ];
  for (const r of rows) test(r.name, () => assert.deepEqual(A.clampMove(r.a, ...r.d, VIEW).map((v) => v + 0), r.want));
});

describe('keyResize', () => {
  const rect = (x, y, w, h) => ({ type: 'rect', x, y, w, h });
  const rows = [
    { name: 'wider', a: rect(100, 200, 50, 40), d: [10, 0], want: { w: 60, h: 40 } },
    { name: 'narrower', a: rect(100, 200, 50, 40), d: [-10, 0], want: { w: 40, h: 40 } },
    { name: 'taller', a: rect(100, 200, 50, 40), d: [0, 1], want: { w: 50, h: 41 } },
    { name: 'never below one point', a: rect(100, 200, 5, 40), d: [-10, 0], want: { w: 1, h: 40 } },
    { name: 'a side already under one point stays', a: rect(100, 200, 0.5, 40), d: [-1, 0], want: { w: 0.5, h: 40 } },
    { name: 'growth stops at the right edge', a: rect(500, 200, 90, 40), d: [20, 0], want: { w: 100, h: 40 } },
    { name: 'growth stops at the top edge', a: rect(100, 750, 50, 45), d: [0, 10], want: { w: 50, h: 50 } },
    { name: 'sticking out on the right: no growth, shrinking allowed', a: rect(580, 200, 50, 40), d: [10, 0], want: { w: 50, h: 40 } },
    { name: 'sticking out on the right, shrinking', a: rect(580, 200, 50, 40), d: [-10, 0], want: { w: 40, h: 40 } },
    { name: 'a picture keeps its proportions (width)', a: { type: 'image', x: 100, y: 200, w: 100, h: 50 }, d: [10, 0], want: { w: 110, h: 55 } },
    { name: 'a picture keeps its proportions (height)', a: { type: 'image', x: 100, y: 200, w: 100, h: 50 }, d: [0, 10], want: { w: 120, h: 60 } },
    { name: 'a picture stops where one side meets the page edge', a: { type: 'image', x: 100, y: 740, w: 100, h: 50 }, d: [30, 0], want: { w: 120, h: 60 } },
    { name: 'a picture shrinks to one point on its shorter side', a: { type: 'image', x: 100, y: 200, w: 100, h: 5 }, d: [-90, 0], want: { w: 20, h: 1 } },
    { name: 'a line moves its end', a: { type: 'line', x1: 10, y1: 10, x2: 100, y2: 10 }, d: [10, -10], want: { x2: 110, y2: 0 } },
    { name: 'an arrow\'s tip stays on the page', a: { type: 'arrow', x1: 10, y1: 10, x2: 595, y2: 10 }, d: [10, 0], want: { x2: 600, y2: 10 } },
  ];
  for (const r of rows) {
    test(r.name, () => {
      const got = A.keyResize(r.a, ...r.d, VIEW);
      assert.deepEqual(Object.keys(got).sort(), Object.keys(r.want).sort(), r.name);
      for (const k of Object.keys(r.want)) assert.ok(Math.abs(got[k] - r.want[k]) < 1e-9, `${r.name}: ${k} ${got[k]} vs ${r.want[k]}`);
    });
  }
  test('types without a box or an end have no keyboard resize', () => {
    for (const a of [{ type: 'text', x: 0, y: 0, text: 'a', size: 12 }, { type: 'note', x: 0, y: 0 }, { type: 'ink', points: [[0, 0], [1, 1]] }]) {
      assert.equal(A.keyResize(a, 10, 0, VIEW), null, a.type);
    }
  });
});

function page(uid, annots = []) {
  return { uid, src: 's', idx: 0, base: 0, rot: 0, view: [0, 0, 600, 800], annots };
}

const STYLE_DEFAULTS = JSON.stringify(state.styles);
const only = () => state.pages[1].annots[0];

describe('operations', () => {
  beforeEach(() => {
    state.pages = [page('p1'), page('p2')];
    state.current = 1;
    state.selected = null;
    state.tool = 'select';
    state.styles = JSON.parse(STYLE_DEFAULTS);
    resetHistory();
  });

  test('drawByKey: the current page gets the tool\'s shape, selected, as one undo step', () => {
    state.tool = 'rect';
    const a = A.drawByKey();
    // No page view under Node: the whole crop box is the band.
    near(boxArr(a), [240, 360, 120, 80], 'centred on the page');
    assert.equal(a.color, state.styles.rect.color);
    assert.equal(only(), a);
    assert.deepEqual(state.selected, { uid: 'p2', id: a.id });
    assert.equal(A.drawByKey('ink'), null, 'no freehand stroke from the keyboard');
    assert.equal(A.drawByKey('select'), null);
    assert.equal(undoSteps(), 1);
    assert.equal(state.pages[1].annots.length, 0);
  });

  test('resizeSelected: a burst is one step, a move after it another, nothing at the edge', (t) => {
    t.mock.timers.enable({ apis: ['Date'], now: 1_000_000 });
    A.addAnnot(state.pages[1], { type: 'rect', x: 500, y: 100, w: 90, h: 40 }, { selectIt: true });
    for (let i = 0; i < 5; i++) {
      A.resizeSelected(1, 0);
      t.mock.timers.tick(100);
    }
    assert.equal(only().w, 95);
    A.nudgeSelected(0, 10);
    A.nudgeSelected(0, 10);
    assert.deepEqual([only().x, only().y], [500, 120]);
    A.resizeSelected(10, 0);
    assert.equal(only().w, 100, 'stopped at the right edge');
    A.resizeSelected(10, 0);
    A.nudgeSelected(10, 0);
    assert.equal(only().x, 500, 'no move past the edge');
    undo();
    assert.equal(only().w, 95, 'the last resize was its own step');
    undo();
    assert.deepEqual([only().x, only().y, only().w], [500, 100, 95], 'the two moves were one step');
    undo();
    assert.equal(only().w, 90, 'the five resizes were one step');
    assert.equal(undoSteps(), 1, 'then only the addition is left');
  });
});
