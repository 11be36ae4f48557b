// The edit-text tool on pages from other producers (Ghostscript, cairo, a page turned a
// quarter, a crop box away from the origin): a press on a line opens the editor over it in
// the line's font and colours, Enter adds the replacement, and the saved file, read by
// poppler, shows the new words on the line's baseline in the page's rotation with the old
// line covered. Then: a second press reopens the replacement, a blank area gives the hint,
// an undrawn page gives black on white, and a text box, a note and a stamp saved together.
import { test, expect } from '@playwright/test';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument } from '@cantoo/pdf-lib';
import * as P from '../fixtures/producers.mjs';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import * as F from '../exporter-fixtures/fixtures.mjs';
import { watchErrors, openApp, expectDocument } from './open-support.mjs';

test.describe.configure({ timeout: 90_000 });

let tmp;
let gs;
let cases;
test.beforeAll(async () => {
  tmp = mkdtempSync(join(tmpdir(), 'velnor-edittext-'));
  gs = P.ghostscriptPdf();
  const { times, helvetica, band } = P.GS_LINES;
  const black = { color: '#000000', bg: '#ffffff' };
  cases = [
    { name: 'Ghostscript, Times', bytes: gs, line: times, font: 'Times', colors: black },
    { name: 'Ghostscript, white bold on dark blue', bytes: gs, line: band, font: 'Helvetica', bold: true, colors: { color: '#ffffff', bg: '#04048c' } },
    { name: 'cairo', bytes: P.cairoPdf(), line: P.CAIRO_LINE, font: 'Helvetica', colors: black },
    { name: 'page turned 90°', bytes: P.quarterTurned(gs), line: helvetica, font: 'Helvetica', colors: black },
    { name: 'crop box at (40, 300)', bytes: await P.cropped(gs), line: times, font: 'Times', colors: black },
  ];
});
test.afterAll(() => rmSync(tmp, { recursive: true, force: true }));

async function openWith(page, bytes, pages = 1) {
  await openApp(page);
  await page.evaluate(async () => {
    window.__a = await import('/js/annots.js');
    window.__i18n = await import('/js/i18n.js');
  });
  await page.evaluate((b) => window.velnor.open(new Uint8Array(b), 'doc.pdf'), Array.from(bytes));
  await expectDocument(page, 'doc.pdf', pages);
  // A fixed zoom, so no refit moves the page under the pointer.
  await page.evaluate(() => window.__viewer.setScale(1.25, 'custom'));
  await expect(page.locator('#pages .page').first().locator('canvas.page-canvas')).toBeAttached();
  await page.evaluate(() => window.__m.setTool('edittext'));
}

// Client pixels of a page-space point of page i, scrolled into the middle of the viewer.
async function client(page, [x, y], i = 0) {
  return page.evaluate(({ x, y, i }) => {
    const p = window.__core.state.pages[i];
    const viewer = window.__viewer;
    const v = document.getElementById('viewer');
    viewer.scrollToPdfPoint(p.uid, x, y, v.clientHeight / 2);
    const r = viewer.views.get(p.uid).el.getBoundingClientRect();
    const [vx, vy] = viewer.viewportFor(p).convertToViewportPoint(x, y);
    return [r.left + vx, r.top + vy];
  }, { x, y, i });
}

// Page-space points → points of the page as shown at zoom 1 (crop box corner at the
// origin, y down, turned with the page): the space of poppler's -cropbox output.
function shown(page, points) {
  return page.evaluate((points) => {
    const p = window.__core.state.pages[0];
    const vp = window.__core.getProxy(p).getViewport({ scale: 1, rotation: window.__core.totalRotation(p) });
    return points.map(([x, y]) => vp.convertToViewportPoint(x, y));
  }, points);
}

async function saved(page) {
  const started = page.waitForEvent('download');
  await page.evaluate(() => window.__m.save({ saveAs: false }));
  const dl = await started;
  const path = join(tmp, `${Date.now()}-${Math.random().toString(36).slice(2)}.pdf`);
  await dl.saveAs(path);
  return new Uint8Array(readFileSync(path));
}

function words(bytes) {
  const html = F.tool(bytes, (f, dir, run) => run('pdftotext', ['-cropbox', '-bbox', f, '-'], 'utf8'));
  return [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</g)]
    .map((m) => ({ box: m.slice(1, 5).map(Number), text: m[5] }));
}

const editor = (page) => page.locator('#pages textarea.text-editor');

test('a line from each producer is covered and rewritten on its baseline', async ({ page }) => {
  const errors = watchErrors(page);
  for (const c of cases) {
    await test.step(c.name, async () => {
      await openWith(page, c.bytes);
      const { x, y, size, text } = c.line;
      await page.mouse.click(...(await client(page, [x + 8, y + 0.3 * size])));
      await expect(editor(page)).toBeFocused();
      await expect(editor(page)).toHaveValue(text);
      await expect(editor(page)).toHaveClass(/\breplace\b/);
      // Typing replaces the whole line, which was selected.
      await page.keyboard.type('Zed');
      await page.keyboard.press('Enter');
      await expect(editor(page)).toHaveCount(0);
      const [r] = await page.evaluate(() => window.__core.state.pages[0].annots);
      expect(r).toMatchObject({ type: 'replace', text: 'Zed', font: c.font, bg: c.colors.bg, rot: 0 });
      expect(r.color).toBe(c.colors.color);
      expect(r.bold).toBe(Boolean(c.bold));
      expect(Math.abs(r.x - x) + Math.abs(r.y - y)).toBeLessThan(0.5);
      expect(Math.abs(r.size - size)).toBeLessThan(0.01);
      expect(r.runKey).toBe(`${Math.round(r.x * 1000) / 1000}:${Math.round(r.y * 1000) / 1000}`);
      expect(r.box.x <= x && r.box.x + r.box.w > x + 5 && r.box.y < y && r.box.y + r.box.h > y + 0.6 * size).toBe(true);

      const out = await saved(page);
      F.qpdfCheck(out);
      // The old line is gone from the file, not only hidden.
      const left = words(out).map((w) => w.text);
      for (const old of text.split(' ')) expect(left, `"${old}" left in the file`).not.toContain(old);
      // The new word sits on the line's baseline origin, running the way the old line ran.
      const [origin] = await shown(page, [[r.x, r.y]]);
      const before = words(c.bytes).find((w) => text.startsWith(w.text));
      const zed = words(out).find((w) => w.text === 'Zed');
      expect(zed, JSON.stringify(words(out))).toBeTruthy();
      const [x0, y0, x1, y1] = zed.box;
      const m = 2;
      expect(origin[0] >= x0 - m && origin[0] <= x1 + m && origin[1] >= y0 - m && origin[1] <= y1 + m, `${origin} in ${zed.box}`).toBe(true);
      const wide = (b) => b[2] - b[0] > b[3] - b[1];
      expect(wide(zed.box)).toBe(wide(before.box));

      // Past the new word, the cover hides the old line: only the cover's colour is left,
      // where the original page shows ink.
      const w = r.box.w - 1;
      const samples = [];
      for (let t = 0.5; t <= 0.96; t += 0.02) for (const k of [0.1, 0.25, 0.4]) samples.push([x + t * w, y + k * size]);
      const px = await shown(page, samples);
      const bg = F.render(out);
      const orig = F.render(c.bytes);
      const want = r.bg === '#ffffff' ? [255, 255, 255] : [0, 0, 140];
      const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) < 40);
      expect(px.filter(([u, v]) => !near(bg.pixel(u, v), want)), 'ink left under the cover').toEqual([]);
      expect(px.some(([u, v]) => !near(orig.pixel(u, v), want)), 'the original shows ink there').toBe(true);
    });
  }
  expect(errors).toEqual([]);
});

test('a second press reopens the replacement; a blank area says where to press; an undrawn page gives black on white', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page, gs);
  const { times, band } = P.GS_LINES;
  const at = await client(page, [times.x + 8, times.y + 4]);
  await page.mouse.click(...at);
  // The editor opens once the page's runs are known; keys typed before it exists go nowhere.
  await expect(editor(page)).toHaveValue(times.text);
  await page.keyboard.type('First');
  await page.keyboard.press('Enter');
  await page.mouse.click(...at);
  await expect(editor(page)).toHaveValue('First');
  await page.keyboard.type('Second');
  await page.keyboard.press('Enter');
  const texts = () => page.evaluate(() => window.__core.state.pages[0].annots.map((a) => a.text));
  expect(await texts()).toEqual(['Second']);
  // Undone, the line is offered again.
  await page.evaluate(() => window.__core.undo());
  await expect.poll(texts).toEqual(['First']);

  await page.mouse.click(...(await client(page, [500, 200])));
  await expect(page.locator('#toast')).toHaveText('Click a line of text to change it');
  await expect(editor(page)).toHaveCount(0);

  // Without a drawn canvas there is nothing to read: black on a white cover.
  await page.evaluate(() => document.querySelector('#pages .page canvas.page-canvas').remove());
  await page.evaluate(({ x, y }) => {
    const p = window.__core.state.pages[0];
    return window.__a.onEditTextClick(p, [x, y]);
  }, { x: band.x + 8, y: band.y + 4 });
  await expect(editor(page)).toBeFocused();
  await page.keyboard.type('Plain');
  await page.keyboard.press('Enter');
  const last = await page.evaluate(() => window.__core.state.pages[0].annots.at(-1));
  expect([last.text, last.color, last.bg]).toEqual(['Plain', '#000000', '#ffffff']);
  expect(errors).toEqual([]);
});

test('a text box, a note and a stamp saved with the page are read back at their places', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page, gs);
  await page.evaluate(() => {
    const p = window.__core.state.pages[0];
    const A = window.__a;
    A.addAnnot(p, { type: 'text', x: 300, y: 500, text: 'Boxed words\nsecond line', font: 'Helvetica', size: 14, bold: false, color: '#111111', rot: 0 });
    A.addAnnot(p, { type: 'note', x: 400, y: 300, text: 'A comment', color: '#ffc700' });
    A.setPendingStamp('APPROVED');
    A.placeStamp(p, [300, 200]);
  });
  const out = await saved(page);
  const all = words(out);
  const find = (text) => all.find((w) => w.text === text);
  const [anchor, stampCentre] = await shown(page, [[300, 500], [300, 200]]);
  const boxed = find('Boxed');
  const second = find('second');
  // The first line's baseline is 0.94 × 14 below the anchor, the second 1.2 × 14 further.
  expect(Math.abs(boxed.box[0] - anchor[0])).toBeLessThan(1.5);
  expect(boxed.box[1] > anchor[1] && boxed.box[3] < anchor[1] + 20).toBe(true);
  expect(Math.abs(second.box[3] - boxed.box[3] - 16.8)).toBeLessThan(1);
  const stamp = find('APPROVED');
  const mid = [(stamp.box[0] + stamp.box[2]) / 2, (stamp.box[1] + stamp.box[3]) / 2];
  expect(Math.abs(mid[0] - stampCentre[0])).toBeLessThan(6);
  expect(Math.abs(mid[1] - stampCentre[1])).toBeLessThan(6);
  // All three are annotations in their order (the note followed by its popup); mutool lists
  // the note with its comment.
  const show = (path) => F.tool(out, (f, dir, run) => run('mutool', ['show', f, path], 'utf8')).trim();
  expect([1, 2, 3, 4].map((i) => show(`pages/1/Annots/${i}/Subtype`))).toEqual(['/FreeText', '/Text', '/Popup', '/Stamp']);
  const hex = /^<FEFF([0-9A-F]*)>$/i.exec(show('pages/1/Annots/2/Contents'));
  expect(hex).toBeTruthy();
  const utf16 = Buffer.from(hex[1], 'hex').swap16().toString('utf16le');
  expect(utf16).toBe('A comment');
  expect(F.tool(out, (f, dir, run) => run('mutool', ['draw', '-F', 'txt', f, '1'], 'utf8'))).toContain('Boxed words');
  expect(errors).toEqual([]);
});

// The colour of a pixel of page i's drawn canvas under a page-space point, read in proportion
// to the canvas, which may still be the one of the previous zoom.
function canvasColor(page, [x, y], i = 0) {
  return page.evaluate(({ x, y, i }) => {
    const p = window.__core.state.pages[i];
    const canvas = window.__viewer.pageCanvas(p.uid);
    const vp = window.__viewer.viewportFor(p);
    const [vx, vy] = vp.convertToViewportPoint(x, y);
    const k = canvas.width / vp.width;
    const d = canvas.getContext('2d').getImageData(Math.floor(vx * k), Math.floor(vy * k), 1, 1).data;
    return `#${[d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
  }, { x, y, i });
}

// Colours as mutool reads them from a file: the first character of each word → its colour.
function charColors(bytes) {
  const xml = F.tool(bytes, (f, dir, run) => run('mutool', ['draw', '-F', 'stext', '-o', '-', f], 'utf8'));
  return [...xml.matchAll(/color="(#[0-9a-f]{6})" c="([^"]*)"/g)].map((m) => ({ color: m[1], c: m[2] }));
}

const channels = (hex) => [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16));
const within = (a, b, d) => channels(a).every((v, k) => Math.abs(v - channels(b)[k]) <= d);

test('a rewritten line takes the colour its glyphs are painted in, from each producer and colour space', async ({ page }) => {
  const errors = watchErrors(page);
  const NEW_WORDS = ['Xylo', 'Quip', 'Jazz', 'Vex', 'Kiwi'];
  for (const producer of ['pdf-lib', 'ghostscript', 'cairo']) {
    await test.step(producer, async () => {
      const bytes = await P.colorLinesPdf(producer);
      const original = charColors(bytes);
      await openWith(page, bytes);
      // Small text at a small zoom: the case where most of a black line's pixels are grey.
      await page.evaluate(() => window.__viewer.setScale(0.86, 'custom'));
      const records = [];
      for (const [n, line] of P.COLOR_LINES.entries()) {
        await page.mouse.click(...(await client(page, [line.x + 20, line.y + 4])));
        await expect(editor(page)).toHaveValue(line.text);
        await page.keyboard.type(NEW_WORDS[n]);
        await page.keyboard.press('Enter');
        await expect(editor(page)).toHaveCount(0);
        const r = await page.evaluate(() => window.__core.state.pages[0].annots.at(-1));
        records.push(r);
        const { x, y, w, h } = line.swatch;
        // The swatch shows the colour exactly as this page is drawn, whatever its space.
        const swatch = await canvasColor(page, [x + w / 2, y + h / 2]);
        expect(r.color, `${line.name}: record against swatch`).toBe(swatch);
        // Another reader agrees where the conversion is not a matter of taste (not CMYK).
        if (line.space !== 'cmyk') {
          const theirs = original.find((o) => o.c === line.text[0]).color;
          expect(within(r.color, theirs, 1), `${line.name}: ${r.color} against ${theirs}`).toBe(true);
        }
      }
      // The saved file writes each new line in its record's colour.
      const written = charColors(await saved(page));
      for (const [n, r] of records.entries()) {
        const got = written.find((o) => o.c === NEW_WORDS[n][0]);
        expect(got, `${NEW_WORDS[n]} in the saved file`).toBeTruthy();
        expect(within(got.color, r.color, 1), `${NEW_WORDS[n]}: ${got.color} against ${r.color}`).toBe(true);
      }
    });
  }
  expect(errors).toEqual([]);
});

test('a press just off a line takes the line; a miss on a page with text says so and keeps typed keys from the shortcuts', async ({ page }) => {
  const errors = watchErrors(page);
  const doc = await PDFDocument.load(await multiPage(2));
  doc.addPage(); // no text at all, as a scan without recognised words
  await openWith(page, await doc.save(), 3);
  const current = () => page.evaluate(() => window.__core.state.current);
  const tool = () => page.evaluate(() => window.__core.state.tool);
  const [line] = await page.evaluate(() => window.__viewer.textRuns(window.__core.state.pages[0]));
  expect(line.str).toBe('Page 1');
  const { x, y, w, h } = line.box;

  // Just right of the line's end, and just below it: the line.
  for (const at of [[x + w + 4, y + h / 2], [x + w / 2, y - 3]]) {
    await page.mouse.click(...(await client(page, at)));
    await expect(editor(page)).toHaveValue('Page 1');
    await page.keyboard.press('Escape');
    await expect(editor(page)).toHaveCount(0);
  }

  // Well away from any line of a page that has text: where to press, not the scan message.
  await page.mouse.click(...(await client(page, [300, 400])));
  const miss = 'Click a line of text to change it';
  await expect(page.locator('#toast')).toHaveText(miss);
  await expect(editor(page)).toHaveCount(0);
  const before = await current();
  await page.locator('#toast').evaluate((n) => { n.textContent = ''; });
  // What follows was meant as text: no page jump, no tool, no dialog, nothing erased.
  for (const key of ['End', 'r', 's', 'i', 'k', 'Delete', 'Home', 'Enter', ' ']) await page.keyboard.press(key);
  await expect(page.locator('#toast')).toHaveText(miss);
  expect([await current(), await tool()]).toEqual([before, 'edittext']);
  await expect(page.locator('.modal, .menu')).toHaveCount(0);

  // The next press ends it: the keys are shortcuts again.
  await page.locator('#statusbar').click();
  await page.keyboard.press('End');
  await expect.poll(current).toBe(2);

  // A page without any text is likely a scan.
  await page.mouse.click(...(await client(page, [300, 400], 2)));
  await expect(page.locator('#toast')).toHaveText('No editable text here (scanned document?). Use whiteout + a text box instead.');
  await expect(editor(page)).toHaveCount(0);
  expect(errors).toEqual([]);
});
