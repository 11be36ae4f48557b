// Text search through the search bar and the viewer: the counter, stepping with Enter,
// Shift+Enter and the buttons, highlights drawn by the overlay, a result a third of the way
// down the view, the typing pause, cancellation of an older search, and documents from
// several producers (pdf-lib, Ghostscript, MuPDF, Chromium, an image-only scan).
import { test, expect } from '@playwright/test';
import { pdfLibText, ghostscriptText, mutoolText, scannedPage, longText } from '../fixtures/search-fixtures.mjs';
import { watchErrors, openApp, expectDocument } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

const fx = {};
test.beforeAll(async () => {
  fx.text = await pdfLibText();
  fx.gs = ghostscriptText();
  fx.mutool = mutoolText();
  fx.scan = await scannedPage();
  fx.long = await longText(40);
});

async function openDoc(page, bytes, name, count) {
  await page.evaluate(({ data, name }) => window.velnor.open(new Uint8Array(data), name), { data: Array.from(bytes), name });
  await expectDocument(page, name, count);
}

// Records every `search` report in the page.
async function watchReports(page) {
  await page.evaluate(() => {
    window.__reports = [];
    window.__core.on('search', (r) => window.__reports.push(r));
  });
}

const counter = (page) => page.locator('#search-count');
const hitRects = (page) => page.locator('#pages .overlay .search rect');

// Types a query and waits for the search it starts to finish.
async function find(page, query, want) {
  await page.fill('#search-input', query);
  await expect(counter(page)).toHaveText(want);
}

test('typing finds every match, Enter and Shift+Enter step and wrap, the overlay shows them', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await find(page, 'needle', '1/3');
  await expect(hitRects(page)).toHaveCount(3);
  await expect(page.locator('#pages .page[data-index="1"] .overlay .search rect.cur')).toHaveCount(1);
  expect(await page.evaluate(() => window.__core.state.current)).toBe(1);

  const field = page.locator('#search-input');
  await field.press('Enter');
  await expect(counter(page)).toHaveText('2/3');
  await expect(page.locator('#pages .page[data-index="2"] .overlay .search rect.cur')).toHaveCount(1);
  await field.press('Enter');
  await expect(counter(page)).toHaveText('3/3');
  await field.press('Enter');
  await expect(counter(page)).toHaveText('1/3');
  await field.press('Shift+Enter');
  await expect(counter(page)).toHaveText('3/3');
  await page.click('[data-act="searchNext"]');
  await expect(counter(page)).toHaveText('1/3');
  await page.click('[data-act="searchPrev"]');
  await expect(counter(page)).toHaveText('3/3');
  await expect(page.locator('#pages .overlay .search rect.cur')).toHaveCount(1);

  // Escape empties the field, removes the highlights and gives the keys back to the window.
  await field.press('Escape');
  await expect(field).toHaveValue('');
  await expect(counter(page)).toHaveText('');
  await expect(hitRects(page)).toHaveCount(0);
  expect(await page.evaluate(() => document.activeElement?.id ?? '')).not.toBe('search-input');
  await page.keyboard.press('r');
  expect(await page.evaluate(() => window.__core.state.tool)).toBe('rect');
  expect(errors).toEqual([]);
});

test('a result is scrolled a third of the way down the view', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await page.evaluate(() => window.__viewer.setScale(2));
  // The second "needle" of page 3 lies near its bottom, far from where the view is.
  await find(page, 'needle', '1/3');
  await page.locator('#search-input').press('Enter');
  await page.locator('#search-input').press('Enter');
  await expect(counter(page)).toHaveText('3/3');
  const where = await page.evaluate(() => {
    const viewer = document.getElementById('viewer');
    const frame = viewer.getBoundingClientRect();
    const cur = document.querySelector('#pages .overlay .search rect.cur').getBoundingClientRect();
    return { top: cur.top - frame.top - viewer.clientTop, third: viewer.clientHeight / 3, height: cur.height };
  });
  // The point at one font size above the baseline sits at the third; the rectangle's top
  // (0.96 of a size above the baseline) just below it.
  expect(Math.abs(where.top - where.third)).toBeLessThan(where.height * 0.1 + 2);
});

test('the counter: one character or blanks clear the search; short pauses start none', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await watchReports(page);
  await find(page, 'needle', '1/3');
  await find(page, 'n', '');
  await expect(hitRects(page)).toHaveCount(0);
  await find(page, 'needle', '1/3');
  await find(page, '  ', '');
  await expect(hitRects(page)).toHaveCount(0);
  await find(page, 'haystacks', 'No match');

  // With the page's clock held, keystrokes 200 ms apart start nothing until 280 ms pass.
  const field = page.locator('#search-input');
  await field.fill('');
  await expect(counter(page)).toHaveText('');
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.evaluate(() => { window.__reports = []; });
  for (const ch of 'needle') {
    await field.press(ch);
    await page.clock.runFor(200);
  }
  expect(await page.evaluate(() => window.__reports.length)).toBe(0);
  await page.clock.runFor(100);
  await expect(counter(page)).toHaveText('1/3');
  const reports = await page.evaluate(() => window.__reports);
  // One search: its clearing, a progress report per page, then its first result.
  expect(reports.filter((r) => r.count === 0 && r.index === -1 && !r.searching)).toHaveLength(1);
  expect(reports.filter((r) => r.searching).map((r) => r.count)).toEqual([0, 1, 3, 3]);
  expect(reports.at(-1)).toEqual({ count: 3, index: 0 });
});

test('matching rules on real text: accents, case, across items of a line but not lines', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  const rows = [
    { query: 'ecole', want: '1/3' },
    { query: 'ÉCOLE', want: '1/3' },
    { query: 'hello world', want: '1/1' },
    { query: 'aa', want: '1/2' },
    { query: 'hello  world', want: 'No match' },
  ];
  for (const { query, want } of rows) await find(page, query, want);
});

test('a newer search stops an older one, which never reports again', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.long, 'long.pdf', 40);
  await watchReports(page);
  const reports = await page.evaluate(async () => {
    const v = window.__viewer;
    window.__reports = [];
    v.runSearch('needle');
    await v.runSearch('zebra');
    return window.__reports;
  });
  // Both clearings, then only the second search's reports: none finds a needle.
  expect(reports.slice(0, 2)).toEqual([{ count: 0, index: -1 }, { count: 0, index: -1 }]);
  expect(reports.slice(2).every((r) => r.count === 0)).toBe(true);
  expect(reports.filter((r) => r.searching)).toHaveLength(40);
  expect(await page.evaluate(() => window.__viewer.results.length)).toBe(0);
});

test('a result on a deleted page still counts; moving to it only updates the counter', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await find(page, 'needle', '1/3');
  const before = await page.evaluate(() => {
    const { state } = window.__core;
    state.pages.splice(2, 1);
    window.__viewer.rebuildPages();
    return document.getElementById('viewer').scrollTop;
  });
  await page.locator('#search-input').press('Enter');
  await expect(counter(page)).toHaveText('2/3');
  expect(await page.evaluate(() => document.getElementById('viewer').scrollTop)).toBe(before);
});

test('Ctrl+F focuses the search field and selects its text', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await find(page, 'needle', '1/3');
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('Control+f');
  const focus = await page.evaluate(() => {
    const el = document.activeElement;
    return { id: el?.id, start: el?.selectionStart, end: el?.selectionEnd };
  });
  expect(focus).toEqual({ id: 'search-input', start: 0, end: 6 });
});

test('the small-screen drop-down focuses the field and ends the search when closed', async ({ page }) => {
  await page.setViewportSize({ width: 600, height: 800 });
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await page.click('[data-act="searchToggle"]');
  await expect(page.locator('body')).toHaveClass(/\bsearch-open\b/);
  await expect(page.locator('#search-input')).toBeFocused();
  await page.keyboard.type('needle');
  await expect(counter(page)).toHaveText('1/3');
  await page.keyboard.press('Escape');
  await expect(page.locator('body')).toHaveClass(/\bsearch-open\b/);
  await page.locator('#search-input').fill('needle');
  await expect(counter(page)).toHaveText('1/3');
  await page.click('[data-act="searchToggle"]');
  await expect(page.locator('body')).not.toHaveClass(/\bsearch-open\b/);
  await expect(page.locator('#search-input')).toHaveValue('');
  await expect(counter(page)).toHaveText('');
  await expect(hitRects(page)).toHaveCount(0);
});

test('documents from other producers: Ghostscript, MuPDF and an image-only scan', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  const cases = [
    { name: 'gs.pdf', bytes: fx.gs, rows: [
      // The fi ligature glyph reads as two letters.
      { query: 'final chapter', want: '1/1' },
      // pdf.js puts a blank item between words shown apart: still one blank.
      { query: 'hello world', want: '1/1' },
      { query: 'mono needle', want: '1/1' },
      { query: 'needle', want: '1/2' },
    ] },
    { name: 'mutool.pdf', bytes: fx.mutool, rows: [
      { query: 'hello world', want: '1/1' },
      { query: 'kerned needle', want: '1/1' },
    ] },
    { name: 'scan.pdf', bytes: fx.scan, rows: [{ query: 'needle', want: 'No match' }] },
  ];
  for (const { name, bytes, rows } of cases) {
    await openDoc(page, bytes, name, 1);
    for (const { query, want } of rows) await find(page, `${query}`, want);
  }
  // The turned word on the Ghostscript page is highlighted along its own direction.
  await openDoc(page, fx.gs, 'gs.pdf', 1);
  await find(page, 'turned', '1/1');
  await expect(page.locator('#pages .overlay .search g')).toHaveAttribute('transform', /rotate\(90\)/);
  expect(errors).toEqual([]);
});

test('Chromium\'s own PDF output: subset fonts, ligatures, paragraphs', async ({ page, browser }) => {
  const maker = await browser.newPage();
  await maker.setContent(`<html><body style="font: 16px serif">
    <p>Café au lait at the <b>ÉCOLE</b> near the office.</p><p>The final offer was fine.</p>
    <p>Hello</p><p>world</p></body></html>`);
  const bytes = await maker.pdf({ format: 'A4' });
  await maker.close();
  await openApp(page);
  await openDoc(page, bytes, 'chromium.pdf', 1);
  const rows = [
    { query: 'cafe au lait', want: '1/1' },
    { query: 'ecole', want: '1/1' },
    { query: 'office', want: '1/1' },
    { query: 'final offer', want: '1/1' },
    { query: 'hello world', want: 'No match' },
  ];
  for (const { query, want } of rows) await find(page, query, want);
});

test('the edit-text tool outlines text runs, computed without waiting and drawn once known', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await page.evaluate(() => window.__m.setTool('edittext'));
  const runs = page.locator('#pages .page[data-index="0"] .overlay .runs rect');
  await expect(runs).toHaveCount(5);
  expect(await runs.evaluateAll((list) => list.map((r) => r.dataset.run))).toEqual(['0', '1', '2', '3', '4']);
  const fonts = await page.evaluate(async () => {
    const p = window.__core.state.pages[0];
    return (await window.__viewer.textRuns(p)).map((r) => [r.str, r.font]);
  });
  expect(fonts[0]).toEqual(['Hello world', 'Helvetica']);
  await page.evaluate(() => window.__m.setTool('select'));
  await expect(page.locator('#pages .overlay .runs')).toHaveCount(0);
});
