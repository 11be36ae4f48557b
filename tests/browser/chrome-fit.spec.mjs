// The window's chrome at the widths and states where it used to shift or overflow: the top
// bar between the small-screen threshold and 1000 px, the properties bar's height across
// tools, the unsaved mark, the sidebar's tabs and page tools in both languages, and the
// focus ring of a thumbnail.
import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { openApp, expectDocument } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

let three;
test.beforeAll(async () => {
  three = await multiPage(3);
});

async function openThree(page, lang) {
  await openApp(page);
  await page.evaluate((l) => window.__m.switchLanguage(l), lang);
  const name = 'un-document-au-nom-vraiment-assez-long.pdf';
  await page.evaluate(([b, n]) => window.velnor.open(new Uint8Array(b), n), [Array.from(three), name]);
  await expectDocument(page, name, 3);
}

const box = (page, selector) => page.locator(selector).first().evaluate((e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, right: r.right, width: r.width, height: r.height, top: r.top };
});

for (const lang of ['fr', 'en']) {
  test(`top bar between 761 and 1600 px keeps the name, search and menu on screen (${lang})`, async ({ page }) => {
    await page.setViewportSize({ width: 1600, height: 800 });
    await openThree(page, lang);
    await page.evaluate(() => window.__core.setDirty(true));
    for (const width of [1600, 1000, 900, 800, 761]) {
      await page.setViewportSize({ width, height: 800 });
      const menu = await box(page, '#topbar [data-act="menu"]');
      const search = await box(page, '#topbar .search');
      const name = await box(page, '#doc-name');
      expect(menu.right, `menu at ${width}`).toBeLessThanOrEqual(width);
      expect(search.width, `search at ${width}`).toBeGreaterThan(100);
      expect(search.right, `search at ${width}`).toBeLessThanOrEqual(menu.left);
      expect(name.width, `name at ${width}`).toBeGreaterThanOrEqual(40);
      // Nothing to scroll to: the bar holds everything it shows.
      expect(await page.locator('#topbar').evaluate((e) => e.scrollWidth - e.clientWidth), `overflow at ${width}`).toBeLessThanOrEqual(0);
    }
  });

  test(`sidebar tab labels and the page tools fit the column (${lang})`, async ({ page }) => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await openThree(page, lang);
    const cut = await page.locator('#sidebar .side-tab > [data-i18n]').evaluateAll((labels) => labels
      .filter((l) => l.scrollWidth > l.clientWidth).map((l) => l.textContent));
    expect(cut).toEqual([]);
    const tops = await page.locator('#sidebar .page-tools .icon-btn').evaluateAll((bs) => new Set(bs.map((b) => Math.round(b.getBoundingClientRect().top))).size);
    expect(tops).toBe(1);
  });
}

test('the properties bar keeps its height for every tool and selection; the unsaved mark moves nothing', async ({ page }) => {
  await openThree(page, 'en');
  const height = () => page.evaluate(() => document.querySelector('#propsbar').getBoundingClientRect().height);
  const want = await height();
  for (const tool of ['hand', 'text', 'rect', 'ink', 'highlight', 'note', 'stamp', 'edittext', 'select']) {
    await page.evaluate((t) => window.__m.setTool(t), tool);
    expect(await height(), tool).toBe(want);
  }
  for (const a of [
    { type: 'text', x: 100, y: 200, w: 120, h: 30, text: 'hi', font: 'helv', size: 14, color: '#000000' },
    { type: 'rect', x: 100, y: 600, w: 80, h: 40, color: '#1f6feb', width: 2, fill: null, opacity: 1 },
  ]) {
    await page.evaluate(async (rec) => {
      const annots = await import('/js/annots.js');
      annots.addAnnot(window.__core.state.pages[0], rec, { selectIt: true });
    }, a);
    expect(await height(), `${a.type} selected`).toBe(want);
  }

  await page.evaluate(() => window.__core.setDirty(false));
  const before = await box(page, '#topbar [data-act="open"]');
  await page.evaluate(() => window.__core.setDirty(true));
  await expect(page.locator('.dirty-dot')).toBeVisible();
  expect(await box(page, '#topbar [data-act="open"]')).toEqual(before);
});

test('a thumbnail focused from the keyboard shows the focus colour, not the engine ring', async ({ page }) => {
  await openThree(page, 'en');
  await page.locator('#thumbs .thumb').first().focus();
  await page.keyboard.press('ArrowDown');
  const focused = page.locator('#thumbs .thumb:focus');
  await expect(focused).toHaveCount(1);
  const style = await focused.evaluate((e) => {
    const s = getComputedStyle(e);
    const probe = document.createElement('span');
    probe.style.color = 'var(--focus)';
    document.body.append(probe);
    const focus = getComputedStyle(probe).color;
    probe.remove();
    return { color: s.outlineColor, width: s.outlineWidth, style: s.outlineStyle, focus };
  });
  expect(style).toEqual({ color: style.focus, width: '2px', style: 'solid', focus: style.focus });
});
