import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { state, on, emit } from '../../src/js/state.js';
import {
  clampScale, stepScale, fitScaleFor, pageSizeAt1, outputScale, canvasSize, viewKey, thumbKey,
  anchoredScroll, currentIndexAt, evictionVictims, parseDest, namedActionIndex, thumbGeometry,
  thumbFollowTarget, pageScrollTarget, pointScrollTarget, entriesFor, closeAllSources,
  textCache, runCache, flushFormChanges, THUMB_W,
} from '../../src/js/viewer.js';

const A4 = [0, 0, 595.28, 841.89];
const entry = (over = {}) => ({ uid: 'u1', src: 's1', idx: 0, base: 0, rot: 0, view: A4, annots: [], ...over });
const close = (got, want, eps = 1e-3) => assert.ok(Math.abs(got - want) < eps, `${got} ≉ ${want}`);

describe('zoom bounds and steps', () => {
  const clampRows = [
    { scale: 12, want: 8 },
    { scale: 0.05, want: 0.1 },
    { scale: 1.3, want: 1.3 },
  ];
  for (const { scale, want } of clampRows) {
    test(`clamp ${scale} → ${want}`, () => assert.equal(clampScale(scale), want));
  }

  const stepRows = [
    { from: 1, dir: 1, want: 1.1 },
    { from: 6, dir: 1, want: 8 },
    { from: 8, dir: 1, want: 8 },
    { from: 1, dir: -1, want: 0.9 },
    { from: 0.25, dir: -1, want: 0.1 },
    { from: 0.1, dir: -1, want: 0.1 },
    { from: 1.37, dir: 1, want: 1.5 },
    { from: 1.37, dir: -1, want: 1.25 },
    // A zoom a hair off a level counts as that level.
    { from: 1.0005, dir: 1, want: 1.1 },
    { from: 0.9995, dir: -1, want: 0.9 },
    { from: 7, dir: -1, want: 6 },
  ];
  for (const { from, dir, want } of stepRows) {
    test(`step ${dir > 0 ? 'up' : 'down'} from ${from} → ${want}`, () => assert.equal(stepScale(from, dir), want));
  }
});

describe('fit zoom', () => {
  const rows = [
    { name: 'A4 width in 1000 px', size: { w: 595.28, h: 841.89 }, vw: 1000, vh: 800, mode: 'width', want: 936 / 595.28 },
    { name: 'A4 width in narrow 500 px', size: { w: 595.28, h: 841.89 }, vw: 500, vh: 800, mode: 'width', want: 478 / 595.28 },
    { name: '599 px still narrow', size: { w: 595.28, h: 841.89 }, vw: 599, vh: 800, mode: 'width', want: 577 / 595.28 },
    { name: 'A4 page limited by height', size: { w: 595.28, h: 841.89 }, vw: 1000, vh: 700, mode: 'page', want: 676 / 841.89 },
    { name: 'landscape A4 page limited by width', size: { w: 841.89, h: 595.28 }, vw: 1000, vh: 900, mode: 'page', want: 936 / 841.89 },
    { name: 'A4 on a wide screen, edge to edge', size: { w: 595.28, h: 841.89 }, vw: 1600, vh: 900, mode: 'screen', want: 900 / 841.89 },
    { name: 'landscape A4 on a tall screen, edge to edge', size: { w: 841.89, h: 595.28 }, vw: 760, vh: 1000, mode: 'screen', want: 760 / 841.89 },
  ];
  for (const r of rows) {
    test(r.name, () => close(fitScaleFor(r.size, r.vw, r.vh, r.mode), r.want, 1e-9));
  }
  test('the worked examples: about 1.572 and 0.803', () => {
    close(fitScaleFor({ w: 595.28, h: 841.89 }, 1000, 800, 'width'), 1.572);
    close(fitScaleFor({ w: 595.28, h: 841.89 }, 500, 800, 'width'), 0.803);
  });
});

describe('page geometry', () => {
  const rows = [
    { name: 'portrait', p: entry(), want: { w: 595.28, h: 841.89 } },
    { name: 'own rotation 90', p: entry({ base: 90 }), want: { w: 841.89, h: 595.28 } },
    { name: 'user rotation 270', p: entry({ rot: 270 }), want: { w: 841.89, h: 595.28 } },
    { name: '270 + 180 = 90', p: entry({ base: 270, rot: 180 }), want: { w: 841.89, h: 595.28 } },
    { name: '180 keeps the size', p: entry({ rot: 180 }), want: { w: 595.28, h: 841.89 } },
    { name: 'crop box not at the origin', p: entry({ view: [100, 200, 400, 600] }), want: { w: 300, h: 400 } },
  ];
  for (const { name, p, want } of rows) {
    test(`size at zoom 1: ${name}`, () => {
      const got = pageSizeAt1(p);
      close(got.w, want.w, 1e-9);
      close(got.h, want.h, 1e-9);
    });
  }

  test('keys follow source, page, total rotation and (for views) scale', () => {
    const p = entry({ src: 'abc', idx: 4, base: 270, rot: 180 });
    assert.equal(viewKey(p, 1.25), 'abc:4:90:1.25');
    assert.equal(thumbKey(p), 'abc:4:90');
    assert.notEqual(viewKey(p, 1.25), viewKey(p, 1.5));
    assert.notEqual(thumbKey(p), thumbKey({ ...p, rot: 0 }));
  });
});

describe('output scale and canvas size', () => {
  const rows = [
    // A4 at zoom 4 on a pixel ratio of 3: capped at 2.5, then cut by the pixel budget.
    { name: 'A4 zoom 4, ratio 3', zoom: 4, dpr: 3, scale: 1.4126, canvas: [3363, 4756] },
    { name: 'A4 zoom 1, ratio 3 capped', zoom: 1, dpr: 3, scale: 2.5, canvas: [1488, 2104] },
    { name: 'A4 zoom 1, ratio 2', zoom: 1, dpr: 2, scale: 2, canvas: [1190, 1683] },
    { name: 'no ratio reported', zoom: 1, dpr: undefined, scale: 1, canvas: [595, 841] },
    { name: 'A4 zoom 8, ratio 1: budget below 1', zoom: 8, dpr: 1, scale: 0.7063, canvas: [3363, 4756] },
  ];
  for (const r of rows) {
    test(r.name, () => {
      const w = 595.28 * r.zoom;
      const h = 841.89 * r.zoom;
      const s = outputScale(w, h, r.dpr);
      close(s, r.scale, 1e-4);
      const size = canvasSize(w, h, s);
      assert.deepEqual([size.width, size.height], r.canvas);
      assert.ok(size.width * size.height <= 16_000_000);
    });
  }
  test('the page element of A4 at zoom 4 is 2381 by 3367 CSS pixels', () => {
    assert.deepEqual(canvasSize(595.28 * 4, 841.89 * 4, 1), { width: 2381, height: 3367 });
  });
});

describe('thumbnails', () => {
  test('A4 portrait: scale 132 ÷ 595.28, frame 132 × 187, canvas 264 × 373', () => {
    const { scale, frameHeight } = thumbGeometry(pageSizeAt1(entry()));
    close(scale, THUMB_W / 595.28, 1e-12);
    assert.equal(frameHeight, 187);
    assert.deepEqual(canvasSize(595.28, 841.89, scale * 2), { width: 264, height: 373 });
  });
  test('A4 turned by 90: frame 132 × 93', () => {
    assert.equal(thumbGeometry(pageSizeAt1(entry({ rot: 90 }))).frameHeight, 93);
  });

  const follow = [
    { name: 'fully visible: no scroll', top: 300, h: 200, scroll: 100, panel: 500, want: null },
    { name: 'exactly fitting: no scroll', top: 100, h: 500, scroll: 100, panel: 500, want: null },
    { name: 'partly above', top: 90, h: 200, scroll: 100, panel: 500, want: 50 },
    { name: 'partly below', top: 450, h: 200, scroll: 100, panel: 500, want: 410 },
    { name: 'far below', top: 5000, h: 200, scroll: 0, panel: 500, want: 4960 },
  ];
  for (const r of follow) {
    test(`follow: ${r.name}`, () => assert.equal(thumbFollowTarget(r.top, r.h, r.scroll, r.panel), r.want));
  }
});

describe('scrolling', () => {
  test('zoom anchor keeps the content point under the pointer', () => {
    // Content point (300 + 200, 1000 + 150) grows to (750, 1725) at ratio 1.5.
    assert.deepEqual(anchoredScroll(300, 1000, { x: 200, y: 150 }, 1.5), { left: 550, top: 1575 });
    assert.deepEqual(anchoredScroll(0, 0, { x: 0, y: 0 }, 2), { left: 0, top: 0 });
  });

  const pageRows = [
    { name: 'page narrower than the view', top: 1000, left: 200, width: 600, inner: 1000, want: { top: 988, left: 0 } },
    { name: 'landscape page wider than the view', top: 16, left: 20, width: 1600, inner: 1000, want: { top: 4, left: 320 } },
  ];
  for (const r of pageRows) {
    test(`go to page: ${r.name}`, () => assert.deepEqual(pageScrollTarget(r.top, r.left, r.width, r.inner), r.want));
  }

  test('go to point: margin below the top, point centred horizontally', () => {
    assert.deepEqual(pointScrollTarget(1000, 20, 700, 300, 16, 1000), { top: 1284, left: 220 });
    assert.deepEqual(pointScrollTarget(1000, 20, 100, 300, 120, 1000), { top: 1180, left: 0 });
  });

  const tops = [16, 900, 1800, 2700];
  const currentRows = [
    { name: 'line inside the first page', line: 500, want: 0 },
    { name: 'line exactly on a top', line: 900, want: 1 },
    { name: 'line in the gap above page 3', line: 1790, want: 1 },
    { name: 'line past the last top', line: 9000, want: 3 },
    { name: 'line above every page', line: 5, want: 0 },
  ];
  for (const r of currentRows) {
    test(`current page: ${r.name}`, () => assert.equal(currentIndexAt(tops.length, (i) => tops[i], r.line), r.want));
  }
  test('current page: pages without a view are skipped, the walk stops at the first below', () => {
    const seen = [];
    const topOf = (i) => {
      seen.push(i);
      return [16, null, 1800, 2700][i];
    };
    assert.equal(currentIndexAt(4, topOf, 2000), 2);
    assert.deepEqual(seen, [0, 1, 2, 3]);
    seen.length = 0;
    assert.equal(currentIndexAt(4, topOf, 1000), 0);
    assert.deepEqual(seen, [0, 1, 2]);
  });
});

describe('eviction', () => {
  const drawn = (n, prefix = 'p') => Array.from({ length: n }, (_, i) => ({ uid: `${prefix}${i}`, renderedKey: 'k' }));
  test('at most 10 drawings outside the visible set, the oldest go first', () => {
    assert.deepEqual(evictionVictims(drawn(15), new Set()), ['p0', 'p1', 'p2', 'p3', 'p4']);
  });
  test('ten or fewer off-screen drawings stay', () => {
    assert.deepEqual(evictionVictims(drawn(10), new Set()), []);
  });
  test('visible and undrawn views do not count', () => {
    const list = [...drawn(12), { uid: 'blank', renderedKey: null }];
    assert.deepEqual(evictionVictims(list, new Set(['p0', 'p1', 'p2'])), []);
    assert.deepEqual(evictionVictims(list, new Set(['p5'])), ['p0']);
  });
  test('creation order, not page order, decides', () => {
    const list = [{ uid: 'late', renderedKey: 'k' }, ...drawn(10)];
    assert.deepEqual(evictionVictims(list, new Set()), ['late']);
  });
});

describe('destinations and named actions', () => {
  const ref = { num: 12, gen: 0 };
  const rows = [
    { name: 'XYZ top', dest: [ref, { name: 'XYZ' }, 10, 700, null], want: { target: ref, top: 700 } },
    { name: 'XYZ null top', dest: [ref, { name: 'XYZ' }, null, null, null], want: { target: ref, top: null } },
    { name: 'FitH top', dest: [3, { name: 'FitH' }, 650], want: { target: 3, top: 650 } },
    { name: 'FitBH top', dest: [ref, { name: 'FitBH' }, 0], want: { target: ref, top: 0 } },
    { name: 'Fit has no top', dest: [ref, { name: 'Fit' }], want: { target: ref, top: null } },
    { name: 'FitR goes to its top edge', dest: [ref, { name: 'FitR' }, 1, 2, 3, 4], want: { target: ref, top: 4 } },
    { name: 'FitV has no top', dest: [ref, { name: 'FitV' }, 100], want: { target: ref, top: null } },
    { name: 'FitBV has no top', dest: [ref, { name: 'FitBV' }, 0], want: { target: ref, top: null } },
    { name: 'FitB has no top', dest: [ref, { name: 'FitB' }], want: { target: ref, top: null } },
    { name: 'a missing kind', dest: [2], want: { target: 2, top: null } },
    { name: 'not a list', dest: { num: 1 }, want: null },
    { name: 'nothing', dest: null, want: null },
  ];
  for (const r of rows) {
    test(`parse: ${r.name}`, () => assert.deepEqual(parseDest(r.dest), r.want));
  }

  const actions = [
    { action: 'NextPage', want: 4 },
    { action: 'PrevPage', want: 2 },
    { action: 'FirstPage', want: 0 },
    { action: 'LastPage', want: 9 },
    { action: 'GoBack', want: null },
    { action: 'Print', want: null },
  ];
  for (const { action, want } of actions) {
    test(`named action ${action} from page 3 of 10 → ${want}`, () => assert.equal(namedActionIndex(action, 3, 10), want));
  }
});

describe('sources', () => {
  const fakeSource = () => ({
    id: 'src1',
    proxies: [
      { rotate: 0, view: [0, 0, 595.28, 841.89] },
      { rotate: 90, view: [100, 200, 400, 600] },
      { view: [0, 0, 612, 792] },
    ],
  });

  test('entries for every page copy rotation and crop box', () => {
    const src = fakeSource();
    const list = entriesFor(src);
    assert.deepEqual(list.map((p) => [p.src, p.idx, p.base, p.rot, p.view, p.annots]), [
      ['src1', 0, 0, 0, [0, 0, 595.28, 841.89], []],
      ['src1', 1, 90, 0, [100, 200, 400, 600], []],
      ['src1', 2, 0, 0, [0, 0, 612, 792], []],
    ]);
    assert.equal(new Set(list.map((p) => p.uid)).size, 3);
    list[1].view[0] = -1;
    assert.equal(src.proxies[1].view[0], 100, 'the crop box is copied, not shared');
    // Entries are plain data: a JSON round trip loses nothing.
    assert.deepEqual(JSON.parse(JSON.stringify(list)), list);
  });

  test('entries for chosen indices keep the given order, duplicates included', () => {
    const list = entriesFor(fakeSource(), [2, 0, 2]);
    assert.deepEqual(list.map((p) => p.idx), [2, 0, 2]);
    assert.notEqual(list[0].uid, list[2].uid);
  });

  test('closing every source survives failures, empties the caches and can keep one', async () => {
    const destroyed = [];
    const fake = (id, fails = false) => ({
      id,
      pdf: {
        destroy: async () => {
          destroyed.push(id);
          if (fails) throw new Error('boom');
        },
      },
    });
    state.sources.clear();
    for (const src of [fake('a', true), fake('b'), fake('keep')]) state.sources.set(src.id, src);
    textCache.set('a:0', {});
    runCache.set('a:0', []);
    await closeAllSources('keep');
    assert.deepEqual(destroyed, ['a', 'b']);
    assert.deepEqual([...state.sources.keys()], ['keep']);
    assert.equal(textCache.size + runCache.size, 0);
    await closeAllSources();
    assert.deepEqual([...state.sources.keys()], []);
  });
});

describe('form changes', () => {
  let dirtyForms = 0;
  on('dirtyForms', () => dirtyForms++);

  test('dirtyForms comes once, 300 ms after the last formChanged', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    dirtyForms = 0;
    emit('formChanged');
    t.mock.timers.tick(200);
    emit('formChanged');
    t.mock.timers.tick(299);
    assert.equal(dirtyForms, 0);
    t.mock.timers.tick(1);
    assert.equal(dirtyForms, 1);
    t.mock.timers.tick(1000);
    assert.equal(dirtyForms, 1);
  });

  test('a pending notice can be delivered at once, and only once', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    dirtyForms = 0;
    assert.equal(flushFormChanges(), false);
    emit('formChanged');
    assert.equal(flushFormChanges(), true);
    assert.equal(dirtyForms, 1);
    t.mock.timers.tick(1000);
    assert.equal(dirtyForms, 1);
  });
});
