// Outline entries and links inside pages reach their page (and, where the destination
// sets one, their place on it) whichever way the file writes the destination.
import { test, expect } from '@playwright/test';
import { destinations, casesIn, DEST_PAGES } from '../fixtures/dest-fixtures.mjs';
import { watchErrors, openApp, expectDocument } from './open-support.mjs';

test.describe.configure({ timeout: 120_000 });

// Where a destination with a top puts that point: this far below the viewer's top edge.
const DEST_MARGIN_PX = 16;

const BOOKS = ['tree', 'old'];
const bytes = {};
test.beforeAll(async () => {
  for (const book of BOOKS) bytes[book] = await destinations(book);
});

async function openDests(page, book) {
  await openApp(page);
  await page.evaluate((data) => window.velnor.open(new Uint8Array(data), 'dests.pdf'), Array.from(bytes[book]));
  await expectDocument(page, 'dests.pdf', DEST_PAGES);
}

const current = (page) => page.evaluate(() => window.__core.state.current);

// Distance from the viewer's top edge to PDF height `y` on page `index`, in CSS pixels.
const pointOffset = (page, index, y) => page.evaluate(({ index, y }) => {
  const viewer = document.getElementById('viewer');
  const p = window.__core.state.pages[index];
  const [, vy] = window.__viewer.viewportFor(p).convertToViewportPoint(0, y);
  const box = document.querySelector(`#pages .page[data-index="${index}"]`).getBoundingClientRect();
  return Math.round(box.top + vy - viewer.getBoundingClientRect().top - viewer.clientTop);
}, { index, y });

async function backToStart(page, from) {
  await page.evaluate(() => window.__viewer.scrollToIndex(0));
  await expect.poll(() => current(page), { message: `back from ${from}` }).toBe(0);
}

async function expectArrived(page, c, how) {
  await expect.poll(() => current(page), { message: `${how} "${c.title}"` }).toBe(c.target);
  if (c.top !== undefined) {
    await expect.poll(() => pointOffset(page, c.target, c.top), { message: `${how} "${c.title}" top` }).toBe(DEST_MARGIN_PX);
  }
}

for (const book of BOOKS) {
  test(`every outline entry reaches its page, whatever form its destination takes (${book} names)`, async ({ page }) => {
    const errors = watchErrors(page);
    await openDests(page, book);
    await page.evaluate(() => {
      document.querySelector('[data-panel="pages"]').hidden = true;
      document.querySelector('[data-panel="outline"]').hidden = false;
    });
    for (const c of casesIn(book)) {
      await backToStart(page, c.title);
      await page.locator('#outline .tree-label', { hasText: new RegExp(`^${c.title}$`) }).click();
      await expectArrived(page, c, 'outline');
    }
    expect(errors).toEqual([]);
  });

  test(`every link on a page reaches its page, whatever form its destination takes (${book} names)`, async ({ page }) => {
    const errors = watchErrors(page);
    await openDests(page, book);
    const cases = casesIn(book);
    for (const [i, c] of cases.entries()) {
      await backToStart(page, c.title);
      // The links come with page 1's form layer, drawn again each time the page comes back.
      await expect(page.locator('#pages .page[data-index="0"] .annotationLayer .linkAnnotation')).toHaveCount(cases.length);
      // Links keep the order of the page's annotations, which is the order of the cases.
      await page.locator('#pages .page[data-index="0"] .annotationLayer .linkAnnotation > a').nth(i).click();
      await expectArrived(page, c, 'link');
    }
    expect(errors).toEqual([]);
  });
}
