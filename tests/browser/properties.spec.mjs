// The document properties dialog (facts, editable metadata as one undo step, written into
// the saved file and read back with pdfinfo) and the comments panel (rows, badge,
// click-to-focus, delete).
import { test, expect } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, PageSizes } from '@cantoo/pdf-lib';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, expectDocument } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

let three;
let landscapeNoDates;
let tmp;
test.beforeAll(async () => {
  three = await multiPage(3);
  // pdf-lib writes dates unless told not to.
  const doc = await PDFDocument.create({ updateMetadata: false });
  doc.addPage([PageSizes.A4[1], PageSizes.A4[0]]);
  landscapeNoDates = await doc.save({ updateFieldAppearances: false });
  tmp = mkdtempSync(join(tmpdir(), 'velnor-props-'));
});
test.afterAll(() => rmSync(tmp, { recursive: true, force: true }));

async function openBytes(page, bytes, name, count) {
  await openApp(page);
  await page.evaluate(() => window.__m.switchLanguage('en'));
  await page.evaluate(([b, n]) => window.velnor.open(new Uint8Array(b), n), [Array.from(bytes), name]);
  await expectDocument(page, name, count);
  await page.evaluate(() => document.activeElement?.blur());
}

// The facts list as { label: value }.
const facts = (page) => page.locator('.modal .facts').evaluate((grid) => {
  const out = {};
  const cells = [...grid.children];
  for (let i = 0; i < cells.length; i += 2) out[cells[i].textContent] = cells[i + 1].textContent;
  return out;
});

const field = (page, name) => page.locator(`.modal input[name="${name}"]`);
const canUndo = (page) => page.evaluate(() => window.__core.canUndo());

test('facts: no location without a path, a landscape page in millimetres, dashes for missing dates', async ({ page }) => {
  const errors = watchErrors(page);
  await openBytes(page, landscapeNoDates, 'wide.pdf', 1);
  await page.keyboard.press('Control+d');
  await expect(page.locator('.modal h2')).toHaveText('Document properties');
  const f = await facts(page);
  expect(f).not.toHaveProperty('Location');
  expect(f.File).toBe('wide.pdf');
  expect(f.Pages).toBe('1');
  expect(Object.values(f)).toContain('297 × 210 mm');
  const labels = await page.evaluate(async () => {
    const { t } = await import('/js/i18n.js');
    return { created: t('created'), modified: t('modified'), encrypted: t('encrypted'), no: t('no'), size: t('fileSize') };
  });
  expect(f[labels.created]).toBe('—');
  expect(f[labels.modified]).toBe('—');
  expect(f[labels.encrypted]).toBe(labels.no);
  expect(f[labels.size]).toMatch(/^\d+ KB$/);
  await page.keyboard.press('Escape');
  expect(errors).toEqual([]);
});

test('apply without changes adds no undo step; an edit is one step, marks the document and undoes', async ({ page }) => {
  await openBytes(page, three, 'three.pdf', 3);
  // Dates written by the fixture's library are shown in the interface language.
  await page.keyboard.press('Control+d');
  const f = await facts(page);
  const created = await page.evaluate(async () => (await import('/js/i18n.js')).t('created'));
  expect(f[created]).toMatch(/\d{2}\/\d{2}\/\d{4}/);
  await page.locator('.modal .btn.primary').click();
  await expect(page.locator('.modal')).toHaveCount(0);
  expect(await canUndo(page)).toBe(false);
  expect(await page.evaluate(() => window.__core.state.meta)).toBe(null);
  expect(await page.evaluate(() => window.__core.state.dirty)).toBe(false);

  await page.keyboard.press('Control+d');
  await field(page, 'author').fill('Zoé Œuvre');
  await field(page, 'title').fill('Édition « test »');
  await field(page, 'title').press('Enter');
  await expect(page.locator('.modal')).toHaveCount(0);
  expect(await page.evaluate(() => window.__core.state.meta)).toEqual({ title: 'Édition « test »', author: 'Zoé Œuvre', subject: '', keywords: '' });
  expect(await page.evaluate(() => window.__core.state.dirty)).toBe(true);

  // The dialog shows the edit, not the file's values.
  await page.keyboard.press('Control+d');
  await expect(field(page, 'title')).toHaveValue('Édition « test »');
  await page.keyboard.press('Escape');

  await page.keyboard.press('Control+z');
  expect(await page.evaluate(() => window.__core.state.meta)).toBe(null);
  expect(await canUndo(page)).toBe(false);
});

test('edited metadata reaches the saved file, non-ASCII included', async ({ page }) => {
  await openBytes(page, three, 'three.pdf', 3);
  await page.keyboard.press('Control+d');
  const values = { title: 'Rapport — été', author: 'Zoé Œuvre', subject: 'Synthèse 日本', keywords: 'alpha bêta' };
  for (const [name, value] of Object.entries(values)) await field(page, name).fill(value);
  await page.locator('.modal .btn.primary').click();
  const started = page.waitForEvent('download');
  await page.keyboard.press('Control+s');
  const dl = await started;
  const path = join(tmp, 'meta.pdf');
  await dl.saveAs(path);
  const info = execFileSync('pdfinfo', ['-enc', 'UTF-8', path], { encoding: 'utf8' });
  const line = (name) => info.split('\n').find((l) => l.startsWith(`${name}:`))?.slice(name.length + 1).trim();
  expect(line('Title')).toBe(values.title);
  expect(line('Author')).toBe(values.author);
  expect(line('Subject')).toBe(values.subject);
  expect(line('Keywords')).toBe(values.keywords);
});

// The dialog speaks of the file on disk: after a save, its size and dates are the saved
// file's, not those of the file as it was opened.
test('after a save the facts are those of the saved file', async ({ page }) => {
  const old = await PDFDocument.load(three);
  old.setCreationDate(new Date(Date.UTC(2001, 0, 2, 3, 4, 5)));
  old.setModificationDate(new Date(Date.UTC(2001, 0, 2, 3, 4, 5)));
  old.setProducer('Old producer');
  // Written out plainly, this long field makes the opened file several kilobytes larger than
  // the compressed one a save writes.
  old.setKeywords(['x'.repeat(8000)]);
  const dated = await old.save({ useObjectStreams: false });
  await openBytes(page, dated, 'dated.pdf', 3);
  const labels = await page.evaluate(async () => {
    const { t } = await import('/js/i18n.js');
    return { created: t('created'), modified: t('modified'), size: t('fileSize'), producer: t('producer') };
  });
  await page.keyboard.press('Control+d');
  const before = await facts(page);
  expect(before[labels.modified]).toMatch(/2001/);
  expect(before[labels.producer]).toBe('Old producer');
  await page.keyboard.press('Escape');

  await page.evaluate(() => window.__core.checkpoint());
  await addAnnots(page, [{ pageIndex: 0, a: rect(0) }]);
  const started = page.waitForEvent('download');
  await page.keyboard.press('Control+s');
  const dl = await started;
  const path = join(tmp, 'dated-saved.pdf');
  await dl.saveAs(path);
  await expect(page.locator('body')).not.toHaveClass(/\bdirty\b/);
  const savedSize = await page.evaluate((n) => window.__m.formatSize(n), statSync(path).size);
  expect(savedSize).not.toBe(before[labels.size]);

  await page.keyboard.press('Control+d');
  const after = await facts(page);
  expect(after[labels.size]).toBe(savedSize);
  expect(after[labels.modified]).not.toMatch(/2001/);
  expect(after[labels.modified]).toMatch(String(new Date().getFullYear()));
  // The creation date is the document's and stays.
  expect(after[labels.created]).toBe(before[labels.created]);
  expect(after[labels.producer]).toMatch(/^Velnor PDF/);
  await page.keyboard.press('Escape');
});

// Adds annotations to pages in the page, without history noise.
function addAnnots(page, list) {
  return page.evaluate(async (items) => {
    const annots = await import('/js/annots.js');
    const { state } = window.__core;
    for (const { pageIndex, a } of items) annots.addAnnot(state.pages[pageIndex], { ...a });
  }, list);
}

const rect = (i) => ({ type: 'rect', x: 60 + i * 30, y: 500, w: 20, h: 20, color: '#1f6feb', width: 2, fill: null, opacity: 1 });

test('comments: empty state and badge; twelve rows; excerpts as text; grey dot for a picture', async ({ page }) => {
  await openBytes(page, three, 'three.pdf', 3);
  await page.evaluate(() => window.__m.showTab('comments'));
  await expect(page.locator('#comments .empty')).toHaveText('No annotations yet.');
  await expect(page.locator('#tab-comments .count')).toHaveText('');
  await expect(page.locator('#tab-comments .count')).toBeHidden();

  const list = [];
  for (let i = 0; i < 9; i++) list.push({ pageIndex: i % 3, a: rect(i) });
  list.push({ pageIndex: 1, a: { type: 'note', x: 100, y: 300, text: 'n'.repeat(300), color: '#f5c400' } });
  list.push({ pageIndex: 2, a: { type: 'text', x: 100, y: 200, w: 120, h: 30, text: '<b>x</b>', font: 'helv', size: 14, color: '#000000' } });
  list.push({ pageIndex: 2, a: { type: 'image', x: 100, y: 100, w: 40, h: 40, imageId: 'none' } });
  await addAnnots(page, list);
  await expect(page.locator('#tab-comments .count')).toHaveText('12');
  await expect(page.locator('#comments .c-row')).toHaveCount(12);
  // Page by page: three rectangles of page 1 first.
  await expect(page.locator('#comments .c-row .c-kind').first()).toHaveText(/· Page 1$/);
  const note = page.locator('#comments .c-row', { has: page.locator('.c-text', { hasText: 'nnn' }) });
  expect((await note.locator('.c-text').textContent()).length).toBe(120);
  const clamp = await note.locator('.c-text').evaluate((n) => getComputedStyle(n).webkitLineClamp);
  expect(clamp).toBe('3');
  await expect(page.locator('#comments .c-text', { hasText: '<b>x</b>' })).toHaveCount(1);
  await expect(page.locator('#comments b')).toHaveCount(0);
  const dot = await page.locator('#comments .c-row').last().locator('.c-dot').evaluate((n) => getComputedStyle(n).backgroundColor);
  expect(dot).toBe('rgb(136, 136, 136)');
});

test('comments: delete leaves the selection; a click with the ink tool selects and focuses', async ({ page }) => {
  await openBytes(page, three, 'three.pdf', 3);
  await page.evaluate(() => window.__m.showTab('comments'));
  await addAnnots(page, [{ pageIndex: 0, a: rect(0) }, { pageIndex: 2, a: rect(1) }, { pageIndex: 2, a: rect(2) }]);
  await expect(page.locator('#comments .c-row')).toHaveCount(3);
  // Select the first one, then delete the second by its button.
  const ids = await page.evaluate(() => window.__core.state.pages.flatMap((p) => p.annots.map((a) => [p.uid, a.id])));
  await page.locator('#comments .c-row').first().click();
  await expect(page.locator('#comments .c-row').first()).toHaveClass(/\bon\b/);
  await page.locator('#comments .c-row').nth(1).locator('[data-del]').click();
  await expect(page.locator('#comments .c-row')).toHaveCount(2);
  expect(await page.evaluate(() => window.__core.state.selected)).toEqual({ uid: ids[0][0], id: ids[0][1] });

  await page.evaluate(() => window.__m.setTool('ink'));
  await page.locator('#comments .c-row').nth(1).click();
  expect(await page.evaluate(() => window.__core.state.tool)).toBe('select');
  expect(await page.evaluate(() => window.__core.state.selected)).toEqual({ uid: ids[2][0], id: ids[2][1] });
  await expect.poll(() => page.evaluate(() => window.__core.state.current)).toBe(2);
  await expect(page.locator('#comments .c-row').nth(1)).toHaveClass(/\bon\b/);
});
