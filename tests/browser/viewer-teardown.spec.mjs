// Closing or replacing a document while its pages or thumbnails are being drawn: the
// drawing of the document that went away must end, and every later document must still
// have its pages and thumbnails drawn.
import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, pickFile, expectDocument } from './open-support.mjs';

test.describe.configure({ timeout: 180_000 });

const ROUNDS = 20;

let eight;
test.beforeAll(async () => {
  eight = await multiPage(8);
});

// Presses Ctrl+W inside the page the moment a page view of the open document is being
// drawn, so the close lands mid-drawing and not a round trip later. Gives up waiting
// after `limitMs` (everything may be drawn already) and closes anyway; answers whether
// a drawing was running.
const closeWhileDrawing = (page, limitMs = 3000) => page.evaluate((limit) => new Promise((resolve) => {
  const end = performance.now() + limit;
  const look = () => {
    const drawing = [...window.__viewer.views.values()].some((v) => v.rendering);
    if (!drawing && performance.now() < end) {
      setTimeout(look, 0);
      return;
    }
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'w', ctrlKey: true, bubbles: true, cancelable: true }));
    resolve(drawing);
  };
  look();
}), limitMs);

// Page 1 of the document on screen is drawn and at least one thumbnail holds a picture.
async function firstPageAndThumbDrawn(page) {
  await expect(page.locator('#pages .page').first().locator('canvas.page-canvas')).toBeAttached({ timeout: 20_000 });
  await expect(page.locator('#thumbs .thumb-frame > canvas').first()).toBeAttached({ timeout: 20_000 });
}

test('open, jump to the end and close while it draws, twenty times: the next document is still drawn', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  let midDraw = 0;
  for (let round = 0; round < ROUNDS; round++) {
    await page.evaluate((data) => { window.velnor.open(new Uint8Array(data), `round-${data.length}.pdf`); }, Array.from(eight));
    await expect(page.locator('#pages .page'), `round ${round}`).toHaveCount(8);
    await page.locator('#viewer').focus();
    await page.keyboard.press('End');
    // Half the rounds close the moment a drawing runs, the others whenever the key lands.
    if (round % 2 === 0) midDraw += await closeWhileDrawing(page) ? 1 : 0;
    else await page.keyboard.press('Control+w');
    await expect(page.locator('body'), `round ${round}`).not.toHaveClass(/\bhas-doc\b/);
  }
  await page.evaluate((data) => window.velnor.open(new Uint8Array(data), 'after.pdf'), Array.from(eight));
  await expectDocument(page, 'after.pdf', 8);
  await firstPageAndThumbDrawn(page);
  // The rounds really closed documents in the middle of a drawing.
  expect(midDraw).toBeGreaterThan(0);
  expect(errors).toEqual([]);
});

test('files opened one after another through the open button without waiting each get their first page drawn', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await pickFile(page, 'first.pdf', eight);
  await expect(page.locator('#doc-name')).toHaveText('first.pdf');
  for (let i = 0; i < 8; i++) {
    const name = `next-${i}.pdf`;
    // The next file comes while this one is still opening or being drawn.
    await pickFile(page, name, eight, '#topbar [data-act="open"]');
    if (i % 2) {
      await expect(page.locator('#doc-name')).toHaveText(name);
      await page.locator('#viewer').focus();
      await page.keyboard.press('End');
    }
  }
  await expect(page.locator('#doc-name')).toHaveText('next-7.pdf');
  await firstPageAndThumbDrawn(page);
  expect(errors).toEqual([]);
});
