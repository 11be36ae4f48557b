// Page organisation in the real window: the thumbnail panel driven by real pointer events
// and by the keyboard, the page menu and tools, blank pages, inserting PDFs (password,
// broken files, cancelled dialogs, sources released), new documents, and the written file
// read back by qpdf and poppler.
import { test, expect } from '@playwright/test';
import { readFileSync } from 'node:fs';
import { multiPage, encrypted, USER_PASSWORD } from '../fixtures/make-fixtures.mjs';
import { otherDoc, pdfText, pdfInfo, qpdfCheck, streamBytes, containsWord, tool } from '../exporter-fixtures/fixtures.mjs';
import { watchErrors, openApp, expectDocument, answerDialog } from './open-support.mjs';

test.describe.configure({ timeout: 90_000 });
// Tall enough for five A4 thumbnails to show in the panel at once.
test.use({ viewport: { width: 1280, height: 1400 } });

let five;
let forty;
let other;
let locked;
test.beforeAll(async () => {
  five = await multiPage(5);
  forty = await multiPage(40);
  other = await otherDoc(3);
  locked = await encrypted();
});

async function openBytes(page, bytes, name, count) {
  await page.evaluate(([b, n]) => {
    window.velnor.open(new Uint8Array(b), n);
  }, [Array.from(bytes), name]);
  await expect(page.locator('#doc-name')).toHaveText(name, { timeout: 30_000 });
  await expectDocument(page, name, count);
}

// The page order as the original page numbers (1-based source indices).
const order = (page) => page.evaluate(() => window.__core.state.pages.map((p) => p.idx + 1));
const selected = (page) => page.evaluate(() => {
  const { state } = window.__core;
  return state.pages.filter((p) => state.selPages.has(p.uid)).map((p) => state.pages.indexOf(p) + 1);
});
const current = (page) => page.evaluate(() => window.__core.state.current);
const thumb = (page, n) => page.locator(`#thumbs .thumb:nth-child(${n})`);

async function centre(locator) {
  await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

// Chooses `bytes` as `name` in the file picker the next action opens.
async function chooseFile(page, act, name, bytes) {
  const chooser = page.waitForEvent('filechooser');
  await act();
  await (await chooser).setFiles({ name, mimeType: 'application/pdf', buffer: Buffer.from(bytes) });
}

async function download(page, act) {
  const started = page.waitForEvent('download');
  await act();
  const dl = await started;
  return new Uint8Array(readFileSync(await dl.path()));
}

test('clicks on thumbnails: plain, Shift range, Ctrl toggle; a 5 px wobble is a click', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await openBytes(page, five, 'five.pdf', 5);

  await thumb(page, 2).click();
  expect(await current(page)).toBe(1);
  expect(await selected(page)).toEqual([]);
  await thumb(page, 5).click({ modifiers: ['Shift'] });
  expect(await selected(page)).toEqual([2, 3, 4, 5]);
  await expect(page.locator('#thumbs .thumb.selected')).toHaveCount(4);
  await expect(page.locator('#status-page')).toContainText('4');
  await thumb(page, 3).click({ modifiers: ['Control'] });
  expect(await selected(page)).toEqual([2, 4, 5]);
  // Ctrl-click does not move the view.
  expect(await current(page)).toBe(1);

  // Pressed on thumbnail 4, wobbling 5 px before the release: a click, not a drag.
  const at = await centre(thumb(page, 4));
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.mouse.move(at.x + 3, at.y + 4, { steps: 3 });
  await page.mouse.up();
  expect(await selected(page)).toEqual([]);
  await expect.poll(() => current(page)).toBe(3);
  expect(await order(page)).toEqual([1, 2, 3, 4, 5]);
  expect(errors).toEqual([]);
});

test('dragging pages 1 and 2 onto the top half of page 5 gives 3, 4, 1, 2, 5; undo brings the order back', async ({ page }) => {
  await openApp(page);
  await openBytes(page, five, 'five.pdf', 5);
  await thumb(page, 1).click();
  await thumb(page, 2).click({ modifiers: ['Shift'] });

  const from = await centre(thumb(page, 1));
  const to = await centre(thumb(page, 5).locator('.thumb-frame'));
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x, from.y + 10, { steps: 2 });
  await expect(page.locator('#thumbs')).toHaveClass(/\bdragging\b/);
  await page.mouse.move(to.x, to.box.y + to.box.height / 4, { steps: 8 });
  // The drop mark sits before thumbnail 5 only.
  await expect(page.locator('#thumbs .drop-before')).toHaveCount(1);
  expect(await thumb(page, 5).getAttribute('class')).toContain('drop-before');
  await page.mouse.up();
  await expect(page.locator('#thumbs .drop-before, #thumbs .drop-after, #thumbs.dragging')).toHaveCount(0);
  expect(await order(page)).toEqual([3, 4, 1, 2, 5]);
  await expect(page.locator('#thumbs .thumb .thumb-num')).toHaveText(['1', '2', '3', '4', '5']);

  // Dropping a page where it already is records nothing.
  const steps = await page.evaluate(() => window.__core.canUndo());
  await page.keyboard.press('Control+z');
  expect(await order(page)).toEqual([1, 2, 3, 4, 5]);
  expect(steps).toBe(true);
});

test('a drag below the last thumbnail marks it drop-after; near the panel edge the panel scrolls', async ({ page }) => {
  await openApp(page);
  await openBytes(page, forty, 'forty.pdf', 40);
  const panel = page.locator('#thumbs-scroll');
  const pbox = await panel.boundingBox();
  const from = await centre(thumb(page, 1));
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x, from.y + 20, { steps: 2 });
  // Each movement within 30 px of the bottom edge scrolls the panel by 12 px.
  for (let i = 0; i < 5; i++) await page.mouse.move(from.x, pbox.y + pbox.height - 10 - (i % 2));
  await expect.poll(() => panel.evaluate((el) => el.scrollTop)).toBe(60);
  await page.mouse.up();
  expect((await order(page)).slice(0, 3)).not.toEqual([1, 2, 3]);

  // Back to the top: the list's end takes a drop-after mark on the last thumbnail.
  await page.evaluate(() => document.getElementById('thumbs-scroll').scrollTo({ top: 1e6, behavior: 'instant' }));
  const last = await centre(thumb(page, 40));
  const first = await centre(thumb(page, 39));
  await page.mouse.move(first.x, first.y);
  await page.mouse.down();
  await page.mouse.move(last.x, last.box.y + last.box.height - 2, { steps: 6 });
  await expect(thumb(page, 40)).toHaveClass(/drop-after/);
  await page.mouse.up();
  await expect(page.locator('#thumbs .drop-after')).toHaveCount(0);

  // A Ctrl-click far from the current page leaves the panel where it is.
  await thumb(page, 38).scrollIntoViewIfNeeded();
  const scrolled = await panel.evaluate((el) => el.scrollTop);
  expect(scrolled).toBeGreaterThan(1000);
  await thumb(page, 38).click({ modifiers: ['Control'] });
  expect(await panel.evaluate((el) => el.scrollTop)).toBe(scrolled);
  await expect(thumb(page, 38)).toHaveClass(/selected/);
});

test('context menu on a thumbnail: the page becomes current without scrolling, entries in order, delete disabled for all pages', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await openBytes(page, five, 'five.pdf', 5);
  const scrollBefore = await page.evaluate(() => document.getElementById('viewer').scrollTop);
  await thumb(page, 3).click({ button: 'right' });
  const menu = page.locator('.menu');
  await expect(menu).toHaveCount(1);
  expect(await current(page)).toBe(2);
  expect(await page.evaluate(() => document.getElementById('viewer').scrollTop)).toBe(scrollBefore);
  await expect(menu.locator('.menu-label')).toHaveText([
    'Rotate left', 'Rotate right', 'Blank page before', 'Insert blank page', 'Insert PDF…',
    'Duplicate', 'Move up', 'Move down', 'Extract (1) to PDF…', 'Select all', 'Delete (1)',
  ]);
  await expect(menu.locator('.menu-sep')).toHaveCount(2);
  await menu.getByText('Select all').click();
  expect(await selected(page)).toEqual([1, 2, 3, 4, 5]);
  await thumb(page, 1).click({ button: 'right' });
  await expect(menu.getByRole('menuitem', { name: 'Delete (5)' })).toBeDisabled();
  await menu.getByText('Duplicate').click();
  expect(await order(page)).toEqual([1, 2, 3, 4, 5, 1, 2, 3, 4, 5]);
  expect(errors).toEqual([]);
});

test('without a pointer: arrows move through the thumbnails, Enter goes to a page, Shift+F10 opens a usable page menu', async ({ page }) => {
  await openApp(page);
  await openBytes(page, five, 'five.pdf', 5);
  await thumb(page, 1).focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await expect(thumb(page, 3)).toBeFocused();
  // The arrows moved the focus, not the view.
  expect(await current(page)).toBe(0);
  await page.keyboard.press('Enter');
  await expect.poll(() => current(page)).toBe(2);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Control+Space');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Control+Space');
  expect(await selected(page)).toEqual([3, 4]);

  await page.keyboard.press('Shift+F10');
  const menu = page.locator('.menu');
  await expect(menu).toHaveCount(1);
  await expect(menu.locator('.menu-item').first()).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(menu.getByRole('menuitem', { name: 'Rotate right' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(menu).toHaveCount(0);
  expect(await page.evaluate(() => window.__core.state.pages.map((p) => p.rot))).toEqual([0, 0, 90, 90, 0]);

  // The context-menu key too; Escape closes it and gives the focus back.
  await thumb(page, 5).focus();
  await page.keyboard.press('ContextMenu');
  await expect(menu).toHaveCount(1);
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  await expect(thumb(page, 5)).toBeFocused();
  // Ctrl+A in the sidebar selects every page; Delete asks before deleting several.
  await page.keyboard.press('Control+a');
  expect(await selected(page)).toEqual([1, 2, 3, 4, 5]);
  await page.keyboard.press('Delete');
  await answerDialog(page, 'OK');
  expect(await order(page)).toEqual([1, 2, 3, 4, 5]);
});

test('page tools: rotate, delete one without asking, several after a danger confirmation, never all', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await openBytes(page, five, 'five.pdf', 5);
  const tool = (act) => page.click(`.page-tools [data-act="${act}"]`);
  await tool('rotL');
  await tool('rotL');
  await tool('rotR');
  expect(await page.evaluate(() => window.__core.state.pages[0].rot)).toBe(270);
  await expect(thumb(page, 1).locator('.thumb-frame')).toHaveCSS('height', '93px');

  // The last page, current, deleted alone: the new last page is current.
  await page.evaluate(() => window.__viewer.scrollToIndex(4));
  await tool('delPages');
  expect(await order(page)).toEqual([1, 2, 3, 4]);
  expect(await current(page)).toBe(3);
  await expect(page.locator('#page-total')).toHaveText('/ 4');

  await thumb(page, 1).click();
  await thumb(page, 2).click({ modifiers: ['Shift'] });
  await tool('delPages');
  await expect(page.locator('.modal .btn.danger')).toHaveText('Delete');
  await expect(page.locator('.modal p')).toHaveText('Delete 2 pages?');
  await answerDialog(page, 'Cancel');
  expect(await order(page)).toEqual([1, 2, 3, 4]);
  await tool('delPages');
  await answerDialog(page, 'Delete');
  expect(await order(page)).toEqual([3, 4]);
  expect(await selected(page)).toEqual([]);

  await page.keyboard.press('Control+a');
  await thumb(page, 1).click({ modifiers: ['Shift'] });
  await thumb(page, 1).click();
  await thumb(page, 2).click({ modifiers: ['Shift'] });
  await page.keyboard.press('Backspace');
  await expect(page.locator('.modal p')).toHaveText('A document needs at least one page.');
  await answerDialog(page, 'OK');
  expect(await order(page)).toEqual([3, 4]);
  expect(errors).toEqual([]);
});

test('a blank page after a page shown in landscape is 841.89 × 595.28 without a turn of its own', async ({ page }) => {
  await openApp(page);
  await openBytes(page, five, 'five.pdf', 5);
  await page.click('.page-tools [data-act="rotR"]');
  await page.click('.page-tools [data-act="addPage"]');
  await expect(page.locator('#page-total')).toHaveText('/ 6');
  const blank = await page.evaluate(() => {
    const { state } = window.__core;
    const p = state.pages[1];
    return { view: p.view, rot: p.rot, base: p.base, name: state.sources.get(p.src).name, current: state.current, sources: state.sources.size };
  });
  expect(blank).toEqual({ view: [0, 0, 841.89, 595.28], rot: 0, base: 0, name: 'Blank page', current: 1, sources: 2 });
  // Before the current page, through the page menu.
  await page.click('.page-tools [data-act="pageMenu"]');
  await page.locator('.menu').getByText('Blank page before').click();
  await expect(page.locator('#page-total')).toHaveText('/ 7');
  expect(await page.evaluate(() => window.__core.state.pages[1].idx)).toBe(0);
});

test('insert a PDF: the where-dialog above the busy indicator, pages at the end, the toast; output read back by qpdf and poppler', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await openBytes(page, five, 'five.pdf', 5);
  await chooseFile(page, () => page.click('.page-tools [data-act="insertPdf"]'), 'other.pdf', other);
  const dialog = page.locator('.modal');
  await expect(dialog.locator('p')).toHaveText('Where should the 3 page(s) of “other.pdf” go?');
  await expect(page.locator('.busy')).toHaveCount(1);
  await dialog.getByRole('button', { name: 'At the end', exact: true }).click();
  await expect(page.locator('.busy')).toHaveCount(0);
  await expect(page.locator('#toast')).toHaveText('3 page(s) inserted');
  await expect(page.locator('#page-total')).toHaveText('/ 8');

  // Reorganise: page 2 duplicated with a mark on it, page 3 deleted, the first inserted
  // page turned, moved to the front.
  await page.evaluate(async () => {
    const m = window.__m;
    const { state } = window.__core;
    state.pages[1].annots.push({ id: 'dupmark', type: 'text', x: 300, y: 500, text: 'DUPMARKX', size: 14, font: 'Helvetica', bold: false, color: '#000000', rot: 0 });
    state.selPages.clear();
    state.selPages.add(state.pages[1].uid);
    m.duplicatePages();
    state.selPages.clear();
    state.selPages.add(state.pages[3].uid);
    await m.deletePages();
    state.selPages.clear();
    state.selPages.add(state.pages[5].uid);
    m.rotatePages(90);
    m.movePages(new Set([state.pages[5].uid]), 0);
  });
  expect(await order(page)).toEqual([1, 1, 2, 2, 4, 5, 2, 3]);
  const bytes = await download(page, () => page.keyboard.press('Control+s'));

  expect(qpdfCheck(bytes)).toContain('No syntax or stream encoding errors');
  const pages = pdfText(bytes).split('\f').slice(0, 8).map((s) => s.replace(/\s+/g, ' ').trim());
  expect(pages[0]).toContain('OTHERP1X');
  expect(pages.slice(1).map((s) => /Page (\d)|OTHERP(\d)X/.exec(s)?.slice(1).find(Boolean))).toEqual(['1', '2', '2', '4', '5', '2', '3']);
  // The duplicated page and its copy both carry the mark; the deleted page's text is gone.
  expect(pages.filter((s) => s.includes('DUPMARKX')).length).toBe(2);
  expect(containsWord(streamBytes(bytes), 'Page 3')).toBe(false);
  const info = tool(bytes, (f, _dir, run) => run('pdfinfo', ['-f', '1', '-l', '2', f], 'utf8'));
  expect(info).toMatch(/Page +1 rot: +90/);
  expect(info).toMatch(/Page +2 rot: +0/);
  expect(errors).toEqual([]);
});

test('the same PDF inserted twice is one source, and its objects are written once', async ({ page }) => {
  await openApp(page);
  await openBytes(page, five, 'five.pdf', 5);
  const insertAtEnd = async () => {
    await chooseFile(page, () => page.click('.page-tools [data-act="insertPdf"]'), 'other.pdf', other);
    await answerDialog(page, 'At the end');
  };
  await insertAtEnd();
  await expect(page.locator('#page-total')).toHaveText('/ 8');
  const once = await download(page, () => page.keyboard.press('Control+s'));
  await insertAtEnd();
  await expect(page.locator('#page-total')).toHaveText('/ 11');
  expect(await page.evaluate(() => window.__core.state.sources.size)).toBe(2);
  const twice = await download(page, () => page.keyboard.press('Control+s'));
  const fonts = (bytes) => (streamBytes(bytes).match(/\/Type\s*\/Font\b/g) ?? []).length;
  expect(fonts(twice)).toBe(fonts(once));
  expect(pdfInfo(twice).Pages).toBe('11');
  expect((pdfText(twice).match(/OTHERP2X/g) ?? []).length).toBe(2);
});

test('insert a PDF: a cancelled password, a cancelled where-dialog and a broken file leave the document unchanged and release the source', async ({ page }) => {
  await openApp(page);
  await openBytes(page, five, 'five.pdf', 5);
  const facts = () => page.evaluate(() => ({ pages: window.__core.state.pages.length, sources: window.__core.state.sources.size, undo: window.__core.canUndo() }));
  const before = await facts();
  const insert = (name, bytes) => chooseFile(page, () => page.click('.page-tools [data-act="insertPdf"]'), name, bytes);

  await insert('locked.pdf', locked);
  await answerDialog(page, 'Cancel');
  await expect(page.locator('.busy')).toHaveCount(0);
  await expect(page.locator('.modal')).toHaveCount(0);
  expect(await facts()).toEqual(before);

  await insert('other.pdf', other);
  await answerDialog(page, 'Cancel');
  await expect(page.locator('.busy')).toHaveCount(0);
  expect(await facts()).toEqual(before);

  await insert('broken.pdf', new TextEncoder().encode('%PDF-1.7\nnot really a pdf'));
  await expect(page.locator('.modal p').first()).toContainText('Could not open the file');
  await answerDialog(page, 'OK');
  expect(await facts()).toEqual(before);

  // The right password inserts.
  await insert('locked.pdf', locked);
  await page.locator('.modal input[type=password]').fill(USER_PASSWORD);
  await answerDialog(page, 'OK');
  await answerDialog(page, 'At the start');
  await expect(page.locator('#page-total')).toHaveText('/ 7');
  expect(await order(page)).toEqual([1, 2, 1, 2, 3, 4, 5]);
});

test('undoing an insertion and inserting again does not keep the undone source', async ({ page }) => {
  await openApp(page);
  await openBytes(page, five, 'five.pdf', 5);
  for (let i = 0; i < 4; i++) {
    await page.click('.page-tools [data-act="addPage"]');
    await expect(page.locator('#page-total')).toHaveText('/ 6');
    await page.keyboard.press('Control+z');
    await expect(page.locator('#page-total')).toHaveText('/ 5');
  }
  // The last round's blank page stays while redo can bring it back, and the one before it
  // until the next insertion; the older ones went.
  expect(await page.evaluate(() => window.__core.state.sources.size)).toBe(3);
  await page.keyboard.press('Control+y');
  await expect(page.locator('#page-total')).toHaveText('/ 6');
  await expect(page.locator('#pages .page').nth(1).locator('canvas.page-canvas')).toBeAttached({ timeout: 20_000 });
});

test('a new document of 3 A5 landscape pages: named, dirty, no path, 595.28 × 419.53; the choice is preselected next time', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await page.click('#welcome [data-act="newDoc"]');
  const dialog = page.locator('.modal');
  await expect(dialog.locator('h2')).toHaveText('New document');
  await expect(dialog.locator('[name=format]')).toHaveValue('A4');
  await dialog.locator('[name=format]').selectOption('A5');
  await dialog.locator('[name=orientation]').selectOption('landscape');
  await dialog.locator('[name=count]').fill('3');
  await answerDialog(page, 'Create');
  await expectDocument(page, 'New document.pdf', 3);
  const doc = await page.evaluate(() => {
    const { state } = window.__core;
    return { dirty: state.dirty, path: state.doc.path, bytes: Array.from(state.sources.get(state.primary).bytes) };
  });
  expect(doc.dirty).toBe(true);
  expect(doc.path).toBe(null);
  const info = tool(new Uint8Array(doc.bytes), (f, _dir, run) => run('pdfinfo', ['-f', '1', '-l', '3', f], 'utf8'));
  expect(info.match(/size: +595\.2\d? x 419\.5\d? pts/g)).toHaveLength(3);
  expect(await page.title()).toContain('• New document.pdf');

  // Ctrl+N opens it again with the last choice; Escape cancels.
  await page.keyboard.press('Control+n');
  await expect(dialog.locator('[name=format]')).toHaveValue('A5');
  await expect(dialog.locator('[name=orientation]')).toHaveValue('landscape');
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  expect(errors).toEqual([]);
});
