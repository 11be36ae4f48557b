// Panning with real mouse events: the hand tool over a link scrolls instead of following
// it, the middle button pans with a drawing tool active, and Space turns the primary
// button into a pan except while typing in a field.
import { test, expect } from '@playwright/test';
import { links, LINK_RECTS, LINK_URL } from '../fixtures/make-fixtures.mjs';
import { settle } from '../fixtures/viewer-harness.mjs';
import { openForPointer, useTool, clientOf, drag, annotsOf, counters } from './pointer-support.mjs';

test.describe.configure({ timeout: 60_000 });

let pdf;
test.beforeAll(async () => {
  pdf = await links();
});

const scrollOf = (page) => page.evaluate(() => {
  const v = document.getElementById('viewer');
  return [v.scrollLeft, v.scrollTop];
});

const centre = ([x0, y0, x1, y1]) => [(x0 + x1) / 2, (y0 + y1) / 2];

test('the hand tool pans over a link instead of following it', async ({ page }) => {
  const errors = await openForPointer(page, pdf, 1.5);
  await settle(page);
  await expect(page.locator(`#pages .annotationLayer a[href="${LINK_URL}"]`)).toHaveCount(1);
  await useTool(page, 'hand');
  const [onLink] = await clientOf(page, 0, [centre(LINK_RECTS.url)]);
  const [, top0] = await scrollOf(page);

  await drag(page, [onLink, [onLink[0], onLink[1] - 150]]);
  const [, top1] = await scrollOf(page);
  expect(top1 - top0).toBeCloseTo(150, 0);
  await expect(page.locator('#viewer')).not.toHaveClass(/panning/);

  // A plain click on the links with the hand tool goes nowhere either.
  const [clickUrl, clickInternal] = await clientOf(page, 0, [centre(LINK_RECTS.url), centre(LINK_RECTS.explicit)]);
  await page.mouse.click(...clickUrl);
  await page.mouse.click(...clickInternal);
  const after = await page.evaluate(() => ({ opened: window.__t.opened, current: window.__t.core.state.current }));
  expect(after).toEqual({ opened: [], current: 0 });

  // The same click with the select tool does follow the link: the hand tool is what stops it.
  await useTool(page, 'select');
  const [again] = await clientOf(page, 0, [centre(LINK_RECTS.url)]);
  await page.mouse.click(...again);
  expect(await page.evaluate(() => window.__t.opened)).toEqual([LINK_URL]);
  expect(errors).toEqual([]);
});

test('the middle button pans while a drawing tool is active, and draws nothing', async ({ page }) => {
  const errors = await openForPointer(page, pdf, 1.5);
  await useTool(page, 'rect');
  const [from] = await clientOf(page, 0, [[300, 500]]);
  const [, top0] = await scrollOf(page);
  const before = await counters(page);
  await page.mouse.move(...from);
  await page.mouse.down({ button: 'middle' });
  await page.mouse.move(from[0], from[1] - 120, { steps: 6 });
  await expect(page.locator('#viewer')).toHaveClass(/panning/);
  await page.mouse.up({ button: 'middle' });
  const [, top1] = await scrollOf(page);
  expect(top1 - top0).toBeCloseTo(120, 0);
  await expect(page.locator('#viewer')).not.toHaveClass(/panning/);
  expect(await counters(page)).toEqual(before);
  expect(await annotsOf(page, 0)).toEqual([]);
  expect(errors).toEqual([]);
});

test('holding Space pans with the primary button, but not while typing in a field', async ({ page }) => {
  const errors = await openForPointer(page, pdf, 1.5);
  await useTool(page, 'ink');
  const [from] = await clientOf(page, 0, [[300, 500]]);
  const [, top0] = await scrollOf(page);

  await page.keyboard.down('Space');
  await expect(page.locator('#viewer')).toHaveClass(/space-pan/);
  await drag(page, [from, [from[0], from[1] - 100]]);
  await page.keyboard.up('Space');
  await expect(page.locator('#viewer')).not.toHaveClass(/space-pan/);
  const [, top1] = await scrollOf(page);
  expect(top1 - top0).toBeCloseTo(100, 0);
  expect(await annotsOf(page, 0)).toEqual([]);

  // Without Space the same drag draws again.
  await drag(page, [from, [from[0] + 30, from[1] - 30]]);
  expect(await annotsOf(page, 0)).toHaveLength(1);

  await page.evaluate(() => {
    const input = document.createElement('input');
    input.id = 'typing-probe';
    document.body.append(input);
    input.focus();
  });
  await page.keyboard.down('Space');
  await expect(page.locator('#viewer')).not.toHaveClass(/space-pan/);
  await page.keyboard.up('Space');
  await expect(page.locator('#typing-probe')).toHaveValue(' ');
  expect(errors).toEqual([]);
});
