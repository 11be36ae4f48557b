// Fit width keeps every page inside the viewer after a page is turned, and the sidebar's
// edge resizes it by pointer and keyboard, remembered across runs.
import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, openBytes } from './open-support.mjs';

test.describe.configure({ timeout: 90_000 });

let bytes;
test.beforeAll(async () => {
  bytes = await multiPage(4);
});

// The viewer's horizontal overflow and the widest page against its inner width.
const fits = (page) => page.evaluate(() => {
  const viewer = document.getElementById('viewer');
  const widest = Math.max(...[...document.querySelectorAll('#pages .page')].map((el) => el.offsetWidth));
  return { overflow: viewer.scrollWidth - viewer.clientWidth, pageInside: widest <= viewer.clientWidth };
});

for (const width of [1000, 760]) {
  test(`at ${width} px, fit width leaves no horizontal scroll bar after the current page is turned`, async ({ page }) => {
    const errors = watchErrors(page);
    await page.setViewportSize({ width, height: 800 });
    await openApp(page);
    await openBytes(page, bytes, 'four.pdf', 4);
    await page.locator('#viewer').focus();
    await page.keyboard.press('PageDown');
    await expect.poll(() => page.evaluate(() => window.__core.state.current)).toBe(1);
    expect(await fits(page)).toEqual({ overflow: 0, pageInside: true });
    await page.evaluate(() => window.__m.rotatePages(90));
    await expect.poll(() => fits(page)).toEqual({ overflow: 0, pageInside: true });
    expect(await page.evaluate(() => window.__core.state.zoomMode)).toBe('width');
    // And back: the portrait page fills the width again.
    await page.evaluate(() => window.__core.undo());
    await expect.poll(() => fits(page)).toEqual({ overflow: 0, pageInside: true });
    expect(errors).toEqual([]);
  });
}

const sidebarWidth = (page) => page.evaluate(() => Math.round(document.getElementById('sidebar').getBoundingClientRect().width));

test('the sidebar edge is dragged and moved with the keys, the pages refit, and the width is remembered', async ({ page }) => {
  const errors = watchErrors(page);
  await page.setViewportSize({ width: 1600, height: 900 });
  await openApp(page);
  await page.evaluate(() => localStorage.removeItem('velnorpdf.sidebarWidth'));
  await page.reload();
  await openApp(page);
  await openBytes(page, bytes, 'four.pdf', 4);
  const edge = page.getByRole('separator', { name: /sidebar width/i });
  await expect(edge).toHaveAttribute('aria-orientation', 'vertical');
  await expect(edge).toHaveAttribute('aria-valuenow', '188');
  await expect(edge).toHaveAttribute('aria-valuemin', '150');
  await expect(edge).toHaveAttribute('aria-valuemax', '480');
  const pageWidth = () => page.evaluate(() => document.querySelector('#pages .page').offsetWidth);
  const before = await pageWidth();

  // Dragged 120 px to the right.
  const box = await edge.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 60, y, { steps: 3 });
  await page.mouse.move(x + 120, y, { steps: 3 });
  await page.mouse.up();
  await expect.poll(() => sidebarWidth(page)).toBe(308);
  await expect(edge).toHaveAttribute('aria-valuenow', '308');
  // Fit width follows the narrower viewer.
  await expect.poll(pageWidth).toBe(before - 120);
  await expect.poll(() => fits(page)).toEqual({ overflow: 0, pageInside: true });

  // Keys on the focused edge resize it and leave the pages where they are.
  await edge.focus();
  const rows = [
    { key: 'ArrowRight', want: 324 },
    { key: 'ArrowLeft', want: 308 },
    { key: 'Shift+ArrowLeft', want: 244 },
    { key: 'End', want: 480 },
    { key: 'Home', want: 150 },
    { key: 'ArrowUp', want: 166 },
  ];
  for (const { key, want } of rows) {
    await page.keyboard.press(key);
    await expect(edge, key).toHaveAttribute('aria-valuenow', String(want));
    await expect.poll(() => sidebarWidth(page), { message: key }).toBe(want);
  }
  expect(await page.evaluate(() => window.__core.state.current)).toBe(0);

  // A new run keeps the width.
  await page.reload();
  await openApp(page);
  await openBytes(page, bytes, 'four.pdf', 4);
  await expect.poll(() => sidebarWidth(page)).toBe(166);
  await expect(page.getByRole('separator', { name: /sidebar width/i })).toHaveAttribute('aria-valuenow', '166');
  expect(errors).toEqual([]);
});
