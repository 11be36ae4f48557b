// A presentation shows one whole page, centred on black, and nothing else: no part of the
// pages before or after it, no scroll bar, no focus ring round the screen.
import { test, expect } from '@playwright/test';
import { mixedSizes } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, openBytes } from './open-support.mjs';

test.describe.configure({ timeout: 90_000 });

// A4, A5, A3 and a turned A4: pages of every shape, so each one is centred its own way.
const PAGES = 5;
let bytes;
test.beforeAll(async () => {
  bytes = await mixedSizes(PAGES);
});

// What the screen shows: the viewer's box, its scroll bars and focus ring, and where the
// paper of each page lies (its element's box less any room around the paper).
const stage = (page) => page.evaluate(() => {
  const viewer = document.getElementById('viewer');
  const frame = viewer.getBoundingClientRect();
  const css = getComputedStyle(viewer);
  const papers = [...document.querySelectorAll('#pages .page')].map((el) => {
    const box = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    const px = (v) => Number.parseFloat(v) || 0;
    return {
      top: box.top + px(s.borderTopWidth), bottom: box.bottom - px(s.borderBottomWidth),
      left: box.left + px(s.borderLeftWidth), right: box.right - px(s.borderRightWidth),
    };
  });
  return {
    frame: { top: frame.top, bottom: frame.bottom, left: frame.left, right: frame.right },
    window: { width: innerWidth, height: innerHeight },
    bars: { vertical: viewer.offsetWidth - viewer.clientWidth, horizontal: viewer.offsetHeight - viewer.clientHeight },
    background: css.backgroundColor,
    ring: document.activeElement === viewer && css.outlineStyle !== 'none' && Number.parseFloat(css.outlineWidth) > 0,
    current: window.__core.state.current,
    papers,
  };
});

function expectOnePageCentred(s, index) {
  const where = `page ${index + 1}`;
  expect(s.current, where).toBe(index);
  expect(s.frame, `${where}: the viewer fills the window`).toEqual({ top: 0, left: 0, bottom: s.window.height, right: s.window.width });
  expect(s.bars, `${where}: no scroll bars`).toEqual({ vertical: 0, horizontal: 0 });
  expect(s.background, where).toBe('rgb(0, 0, 0)');
  expect(s.ring, `${where}: no focus ring`).toBe(false);
  s.papers.forEach((p, i) => {
    if (i === index) return;
    const seen = p.bottom > s.frame.top && p.top < s.frame.bottom && p.right > s.frame.left && p.left < s.frame.right;
    expect(seen, `${where}: page ${i + 1} shows at ${JSON.stringify(p)}`).toBe(false);
  });
  const p = s.papers[index];
  const gaps = { top: p.top - s.frame.top, bottom: s.frame.bottom - p.bottom, left: p.left - s.frame.left, right: s.frame.right - p.right };
  for (const [side, gap] of Object.entries(gaps)) expect(gap, `${where}: ${side} gap`).toBeGreaterThanOrEqual(-0.5);
  expect(Math.abs(gaps.top - gaps.bottom), `${where}: centred from top to bottom ${JSON.stringify(gaps)}`).toBeLessThanOrEqual(1);
  expect(Math.abs(gaps.left - gaps.right), `${where}: centred from side to side ${JSON.stringify(gaps)}`).toBeLessThanOrEqual(1);
  // Whole pages as large as the screen allows: one of the two directions is filled.
  expect(Math.min(gaps.top + gaps.bottom, gaps.left + gaps.right), `${where}: fitted`).toBeLessThanOrEqual(2);
}

for (const { width, height } of [{ width: 1600, height: 900 }, { width: 760, height: 1000 }]) {
  test(`at ${width} × ${height}, every page in turn is the only thing on a black screen`, async ({ page }) => {
    const errors = watchErrors(page);
    await page.setViewportSize({ width, height });
    await openApp(page);
    await openBytes(page, bytes, 'slides.pdf', PAGES);
    await page.locator('#viewer').focus();
    await page.keyboard.press('F5');
    await expect(page.locator('body')).toHaveClass(/\bpresenting\b/);
    await expect.poll(() => page.evaluate(() => window.__core.state.zoomMode)).toBe('screen');
    for (let i = 0; i < PAGES; i++) {
      if (i > 0) await page.keyboard.press(i % 2 ? 'Space' : 'ArrowDown');
      await expect.poll(async () => {
        try {
          expectOnePageCentred(await stage(page), i);
          return 'ok';
        } catch (err) {
          return err.message;
        }
      }, { message: `page ${i + 1}` }).toBe('ok');
    }
    await page.keyboard.press('ArrowUp');
    await expect.poll(() => page.evaluate(() => window.__core.state.current)).toBe(PAGES - 2);
    expectOnePageCentred(await stage(page), PAGES - 2);
    await page.keyboard.press('Escape');
    await expect(page.locator('body')).not.toHaveClass(/\bpresenting\b/);
    expect(errors).toEqual([]);
  });
}
