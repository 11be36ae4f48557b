// Drawing with real mouse events on a page whose own rotation is 90: every drawing tool
// at zoom 1 and 2 stores the PDF-space coordinates under the pointer, with one undo
// step per shape; clicks, Shift squares and 45° lines.
import { test, expect } from '@playwright/test';
import { rotated } from '../fixtures/make-fixtures.mjs';
import { openForPointer, useTool, centreOn, clientOf, drag, annotsOf, counters, expectNear } from './pointer-support.mjs';

test.describe.configure({ timeout: 60_000 });

let pdf;
test.beforeAll(async () => {
  pdf = await rotated();
});

const START = [150, 300];
const END = [230, 360];
const BEND = [190, 400]; // the ink stroke goes START → BEND → END

function coordsOf(a) {
  if (a.type === 'ink') return null;
  if (a.type === 'line' || a.type === 'arrow') return [a.x1, a.y1, a.x2, a.y2];
  return [a.x, a.y, a.w, a.h];
}

const TOOLS = [
  { tool: 'rect', want: [150, 300, 80, 60] },
  { tool: 'ellipse', want: [150, 300, 80, 60] },
  { tool: 'highlight', want: [150, 300, 80, 60] },
  { tool: 'whiteout', want: [150, 300, 80, 60] },
  { tool: 'redact', want: [150, 300, 80, 60] },
  { tool: 'line', want: [150, 300, 230, 360] },
  { tool: 'arrow', want: [150, 300, 230, 360] },
  { tool: 'ink', want: null },
];

for (const scale of [1, 2]) {
  test(`every drawing tool stores PDF coordinates at zoom ${scale} on a page turned 90°`, async ({ page }) => {
    const errors = await openForPointer(page, pdf, scale);
    const rot = await page.evaluate(() => window.__t.core.totalRotation(window.__t.core.state.pages[0]));
    expect(rot).toBe(90);
    await centreOn(page, 0, 190, 340);
    const [from, bend, to] = await clientOf(page, 0, [START, BEND, END]);
    // On a page turned 90°, PDF x runs down the screen: the conversion is really exercised.
    expect(Math.abs(to[1] - from[1])).toBeGreaterThan(Math.abs(to[0] - from[0]));
    const tol = 1.01 / scale;

    for (const { tool, want } of TOOLS) {
      await useTool(page, tool);
      const before = await counters(page);
      await drag(page, tool === 'ink' ? [from, bend, to] : [from, to]);
      const after = await counters(page);
      expect(after.hist - before.hist, `${tool}: one undo step`).toBe(1);
      const list = await annotsOf(page, 0);
      const a = list.at(-1);
      expect(a.type).toBe(tool);
      const styles = await page.evaluate((tool) => window.__t.core.state.styles[tool], tool);
      for (const key of ['color', 'width', 'opacity']) if (styles[key] !== undefined) expect(a[key], `${tool}.${key}`).toBe(styles[key]);
      if (want) {
        expectNear(expect, coordsOf(a), want, tol, tool);
      } else {
        // The straight legs of the stroke are simplified away; the bend stays.
        expect(a.points.length).toBeGreaterThanOrEqual(3);
        expect(a.points.length).toBeLessThanOrEqual(6);
        expectNear(expect, a.points[0], START, tol, 'ink start');
        expectNear(expect, a.points.at(-1), END, tol, 'ink end');
        const nearest = Math.min(...a.points.map(([x, y]) => Math.hypot(x - BEND[0], y - BEND[1])));
        expect(nearest).toBeLessThanOrEqual(1.5 * tol);
        for (const v of a.points.flat()) expect(Math.round(v * 1000) / 1000).toBe(v);
      }
      const rest = await page.evaluate(() => ({
        draft: window.__t.annots.draft,
        selected: window.__t.core.state.selected,
        tool: window.__t.core.state.tool,
      }));
      expect(rest).toEqual({ draft: null, selected: null, tool });
    }
    // Every shape is on screen, and nothing else.
    const shown = await page.evaluate(() => {
      const { core, viewer } = window.__t;
      return viewer.views.get(core.state.pages[0].uid).el.querySelectorAll('svg.overlay g.annot').length;
    });
    expect(shown).toBe(TOOLS.length);
    expect(errors).toEqual([]);
  });
}

test('a click with the rectangle tool adds nothing; a click with the pen leaves a round dot', async ({ page }) => {
  const errors = await openForPointer(page, pdf, 1);
  await centreOn(page, 0, 200, 300);
  const [at] = await clientOf(page, 0, [[200, 300]]);

  await useTool(page, 'rect');
  const before = await counters(page);
  await drag(page, [at, at]);
  expect(await counters(page)).toEqual(before);
  expect(await annotsOf(page, 0)).toEqual([]);
  const drawn = await page.evaluate(() => document.querySelectorAll('#pages svg.overlay g.annot, #pages svg.overlay rect').length);
  expect(drawn, 'no draft left on screen').toBe(0);

  await useTool(page, 'ink');
  await drag(page, [at, at]);
  const [dot] = await annotsOf(page, 0);
  expect(dot.points.length).toBe(2);
  expect(dot.points[1][0] - dot.points[0][0]).toBeCloseTo(0.01, 6);
  expect(dot.points[1][1]).toBe(dot.points[0][1]);
  expectNear(expect, dot.points[0], [200, 300], 1.01, 'dot');
  const cap = await page.evaluate(() => document.querySelector('#pages svg.overlay g.annot path').getAttribute('stroke-linecap'));
  expect(cap).toBe('round');
  expect(errors).toEqual([]);
});

test('Shift makes squares and 45° lines', async ({ page }) => {
  const errors = await openForPointer(page, pdf, 2);
  await centreOn(page, 0, 200, 320);
  const pts = await clientOf(page, 0, [
    [150, 300],
    [180, 310],
    // A hair above the start's height, so sub-pixel rounding cannot turn the square downward.
    [120, 301],
    [250, 330],
    [160, 290],
  ]);
  const tol = 1.01 / 2;

  await useTool(page, 'rect');
  await drag(page, [pts[0], pts[1]], { shift: true });
  await drag(page, [pts[0], pts[2]], { shift: true });
  let [wide, left] = await annotsOf(page, 0);
  expectNear(expect, [wide.x, wide.y, wide.w, wide.h], [150, 300, 30, 30], tol, 'square from (150, 300) to (180, 310)');
  expectNear(expect, [left.x, left.y, left.w, left.h], [120, 300, 30, 30], tol, 'square from (150, 300) to (120, 301)');

  await useTool(page, 'line');
  await drag(page, [pts[0], pts[3]], { shift: true });
  await drag(page, [pts[0], pts[4]], { shift: true });
  const [, , flat, diag] = await annotsOf(page, 0);
  expectNear(expect, [flat.x1, flat.y1, flat.x2, flat.y2], [150, 300, 150 + Math.hypot(100, 30), 300], tol, 'flat line');
  // (10, −10) is a diagonal: 45° below the x axis, length kept.
  const d = Math.hypot(10, 10) / Math.SQRT2;
  expectNear(expect, [diag.x2, diag.y2], [150 + d, 300 - d], tol, 'diagonal line');
  expect(errors).toEqual([]);
});
