// The bookmarks panel: a collapsed tree with toggles, titles shown as text, entries that go
// to their place in the working document or open their web address outside, and the
// no-bookmarks text in the current language.
import { test, expect } from '@playwright/test';
import { outlined, HOSTILE_TITLE, OUTLINE_URL } from '../fixtures/search-fixtures.mjs';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, expectDocument } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

let bytes;
let plain;
test.beforeAll(async () => {
  bytes = await outlined();
  plain = await multiPage(2);
});

async function openOutlined(page, data = bytes, name = 'outlined.pdf', count = 6) {
  await openApp(page);
  await page.evaluate(() => {
    window.__opened = [];
    // The browser build opens web addresses in a new browsing context: record them instead.
    window.open = (url) => {
      window.__opened.push(url);
      return null;
    };
  });
  await page.evaluate(({ data, name }) => window.velnor.open(new Uint8Array(data), name), { data: Array.from(data), name });
  await expectDocument(page, name, count);
  // The panel's tab switching belongs to the sidebar: show the panel directly.
  await page.evaluate(() => {
    document.querySelector('[data-panel="pages"]').hidden = true;
    document.querySelector('[data-panel="outline"]').hidden = false;
  });
}

const label = (page, text) => page.locator('#outline .tree-label', { hasText: text });
const toggleOf = (page, text) =>
  page.locator('#outline .tree-row', { has: page.locator('.tree-label', { hasText: text }) }).locator('.tree-toggle');
const scrollTop = (page) => page.evaluate(() => document.getElementById('viewer').scrollTop);

test('the tree opens collapsed, toggles show and hide a level, titles are plain text', async ({ page }) => {
  const errors = watchErrors(page);
  await openOutlined(page);
  const visible = page.locator('#outline .tree-label:visible');
  await expect(visible).toHaveText(['Part A', 'Part B', 'Web site', 'Nowhere']);
  await expect(label(page, 'Part A')).toHaveClass(/\bb\b/);
  await expect(label(page, 'Part B')).toHaveClass(/\bi\b/);
  await expect(toggleOf(page, 'Part A')).toHaveText('▸');
  await expect(toggleOf(page, 'Web site')).toHaveClass(/\bleaf\b/);
  await expect(toggleOf(page, 'Web site')).toHaveText('');

  await toggleOf(page, 'Part A').click();
  await expect(toggleOf(page, 'Part A')).toHaveText('▾');
  await expect(visible).toHaveText(['Part A', 'Chapter 1', 'Part B', 'Web site', 'Nowhere']);
  await toggleOf(page, 'Chapter 1').click();
  await expect(visible).toHaveText(['Part A', 'Chapter 1', 'Section 1.1', 'Part B', 'Web site', 'Nowhere']);
  const indents = await page.locator('#outline .tree-row:visible').evaluateAll((rows) => rows.slice(0, 3).map((r) => r.style.paddingLeft));
  expect(indents).toEqual(['8px', '22px', '36px']);
  await toggleOf(page, 'Part A').click();
  await expect(toggleOf(page, 'Part A')).toHaveText('▸');
  await expect(visible).toHaveText(['Part A', 'Part B', 'Web site', 'Nowhere']);

  await toggleOf(page, 'Part B').click();
  await expect(label(page, HOSTILE_TITLE)).toHaveText(HOSTILE_TITLE);
  await expect(page.locator('#outline img')).toHaveCount(0);

  // Rebuilding collapses every level again.
  await page.evaluate(() => window.__viewer.renderOutline());
  await expect(visible).toHaveText(['Part A', 'Part B', 'Web site', 'Nowhere']);
  expect(errors).toEqual([]);
});

test('entries go to their destination, open web addresses outside, and do nothing otherwise', async ({ page }) => {
  await openOutlined(page);
  await toggleOf(page, 'Part A').click();
  await label(page, 'Chapter 1').click();
  // XYZ with top 500 on page 3: that point lies 16 px below the viewer's top edge.
  await expect.poll(() => page.evaluate(() => {
    const viewer = document.getElementById('viewer');
    const { state } = window.__core;
    const p = state.pages[2];
    const [, vy] = window.__viewer.viewportFor(p).convertToViewportPoint(0, 500);
    const box = document.querySelector('#pages .page[data-index="2"]').getBoundingClientRect();
    return Math.round(box.top + vy - viewer.getBoundingClientRect().top - viewer.clientTop);
  })).toBe(16);
  await expect.poll(() => page.evaluate(() => window.__core.state.current)).toBe(2);

  await label(page, 'Part B').click();
  await expect.poll(() => page.evaluate(() => window.__core.state.current)).toBe(5);

  const before = await scrollTop(page);
  await label(page, 'Web site').click();
  await label(page, 'Nowhere').click();
  expect(await page.evaluate(() => window.__opened)).toEqual([OUTLINE_URL]);
  expect(await scrollTop(page)).toBe(before);
});

test('an entry whose page was deleted does nothing; a duplicated page is reached at its first copy', async ({ page }) => {
  await openOutlined(page);
  await page.evaluate(() => {
    const { state } = window.__core;
    // Page 6 goes; page 4 is copied to the front.
    state.pages.splice(5, 1);
    const copy = { ...state.pages[3], uid: 'copy4', annots: [] };
    state.pages.unshift(copy);
    window.__viewer.rebuildPages();
    window.__viewer.scrollToIndex(2);
  });
  await page.evaluate(() => {
    window.__currents = [];
    window.__core.on('currentPage', () => window.__currents.push(window.__core.state.current));
  });
  await label(page, 'Part B').click();
  // Destinations resolve in order: once the next entry has arrived, the first is done.
  await toggleOf(page, 'Part B').click();
  await label(page, HOSTILE_TITLE).click();
  await expect.poll(() => page.evaluate(() => window.__core.state.current)).toBe(0);
  expect(await page.evaluate(() => window.__currents)).toEqual([0]);
});

test('a document without bookmarks says so, in the current language', async ({ page }) => {
  await openOutlined(page, plain, 'plain.pdf', 2);
  const empty = page.locator('#outline p.empty');
  const texts = await page.evaluate(async () => {
    const i18n = await import('/js/i18n.js');
    const out = {};
    for (const lang of ['fr', 'en']) {
      i18n.setLang(lang);
      out[lang] = i18n.t('noOutline');
    }
    return out;
  });
  await page.evaluate(() => window.__viewer.renderOutline());
  await expect(empty).toHaveText(texts.en);
  await page.evaluate(async () => {
    (await import('/js/i18n.js')).setLang('fr');
    await window.__viewer.renderOutline();
  });
  await expect(empty).toHaveText(texts.fr);
  await expect(page.locator('#outline .tree')).toHaveCount(0);
});
