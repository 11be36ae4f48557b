// The highlighter with real mouse drags: on text it marks the lines under the drag, from
// where the drag starts to where it ends, one rectangle per line as tall as the line, and
// the overlay paints them as one shape; where the page has no text it stays the dragged
// rectangle.
import { test, expect } from '@playwright/test';
import { PDFDocument, StandardFonts } from '@cantoo/pdf-lib';
import { textLines, TEXT_LINES } from '../fixtures/make-fixtures.mjs';
import { openForPointer, useTool, centreOn, clientOf, drag, annotsOf, counters, expectNear } from './pointer-support.mjs';

test.describe.configure({ timeout: 60_000 });

let pdf;
test.beforeAll(async () => {
  pdf = await textLines();
});

// Where each line of the fixture ends, by the font's own widths.
let lineEnds;
test.beforeAll(async () => {
  const font = await (await PDFDocument.create()).embedFont(StandardFonts.Helvetica);
  lineEnds = TEXT_LINES.map((l) => 72 + font.widthOfTextAtSize(l, 12));
});

for (const scale of [1, 2]) {
  test(`a drag over three lines marks them as a selection would (zoom ${scale})`, async ({ page }) => {
    const errors = await openForPointer(page, pdf, scale);
    await useTool(page, 'highlight');
    await centreOn(page, 0, 250, 690);
    // From inside the first line to inside the third, the drag 28 points tall.
    const [from, to] = await clientOf(page, 0, [[150, 704], [120, 676]]);
    const before = await counters(page);
    await drag(page, [from, to]);
    expect((await counters(page)).hist - before.hist, 'one undo step').toBe(1);
    const [a] = await annotsOf(page, 0);
    expect(a.type).toBe('highlight');
    expect(a.rects).toHaveLength(3);
    const ends = lineEnds;
    const tol = 1.01 / scale;
    const [first, middle, last] = a.rects;
    // The rest of the first line, the whole second, the third up to the end of the drag.
    expect(Math.abs(first.x - 150)).toBeLessThanOrEqual(tol);
    expect(Math.abs(first.x + first.w - ends[0])).toBeLessThanOrEqual(2);
    expect(Math.abs(middle.x - 72)).toBeLessThanOrEqual(1);
    expect(Math.abs(middle.x + middle.w - ends[1])).toBeLessThanOrEqual(2);
    expect(Math.abs(last.x - 72)).toBeLessThanOrEqual(1);
    expect(Math.abs(last.x + last.w - 120)).toBeLessThanOrEqual(tol);
    // Each as tall as its line, one above the other, around its baseline.
    for (const [i, r] of a.rects.entries()) {
      const base = 700 - 14 * i;
      expect(r.h, `line ${i} height`).toBeLessThan(16);
      expect(r.y, `line ${i} bottom`).toBeLessThan(base);
      expect(r.y + r.h, `line ${i} top`).toBeGreaterThan(base + 8);
    }
    // The record's box holds its lines.
    expectNear(expect, [a.x, a.y, a.x + a.w, a.y + a.h], [
      Math.min(...a.rects.map((r) => r.x)), last.y, Math.max(...a.rects.map((r) => r.x + r.w)), first.y + first.h,
    ], 1e-6, 'union');
    await expect(page.locator('#pages svg.overlay path.hl')).toHaveCount(1);
    expect(errors).toEqual([]);
  });
}

test('where the page has no text the highlighter draws the dragged rectangle', async ({ page }) => {
  const errors = await openForPointer(page, pdf, 1);
  await useTool(page, 'highlight');
  await centreOn(page, 0, 250, 400);
  const [from, to] = await clientOf(page, 0, [[150, 450], [230, 380]]);
  await drag(page, [from, to]);
  const [a] = await annotsOf(page, 0);
  expect(a.rects).toBeUndefined();
  expectNear(expect, [a.x, a.y, a.w, a.h], [150, 380, 80, 70], 1.01, 'dragged box');
  await expect(page.locator('#pages svg.overlay rect.hl')).toHaveCount(1);
  expect(errors).toEqual([]);
});
