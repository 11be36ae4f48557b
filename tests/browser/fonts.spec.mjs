// Text beyond the standard PDF fonts in the window: shown and measured with the bundled face
// it will be saved with, fetched only when such a text appears, and saved with it (read back
// with poppler's tools).
import { test, expect } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, expectDocument, answerDialog } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

let doc;
let tmp;
test.beforeAll(async () => {
  doc = await multiPage(2);
  tmp = mkdtempSync(join(tmpdir(), 'velnor-fonts-'));
});
test.afterAll(() => rmSync(tmp, { recursive: true, force: true }));

const BUNDLED = /fontkit|DejaVu/;

async function openDoc(page) {
  await page.evaluate((b) => window.velnor.open(new Uint8Array(b), 'letter.pdf'), Array.from(doc));
  await expect(page.locator('#doc-name')).toHaveText('letter.pdf', { timeout: 30_000 });
  await expectDocument(page, 'letter.pdf', 2);
}

function addText(page, rec) {
  return page.evaluate((r) => {
    const { state, checkpoint } = window.__core;
    checkpoint();
    state.pages[0].annots.push({ size: 20, font: 'Helvetica', bold: false, color: '#111111', rot: 0, ...r });
    window.__viewer.refreshAllOverlays();
  }, rec);
}

// The width the overlay's text really takes on screen against the width the model measured
// for the record's box (both in page points).
function widths(page, id) {
  return page.evaluate(async (i) => {
    const A = await import('/js/annots.js');
    const rec = window.__core.state.pages[0].annots.find((a) => a.id === i);
    const el = document.querySelector(`.page [data-id="${i}"] text`);
    return { drawn: el.getComputedTextLength(), measured: A.textDims(rec).w, family: el.getAttribute('font-family') };
  }, id);
}

test('a plain document opens and saves without fetching the bundled faces', async ({ page }) => {
  const errors = watchErrors(page);
  const fetched = [];
  page.on('request', (r) => fetched.push(r.url()));
  await openApp(page);
  await openDoc(page);
  await addText(page, { id: 'plain', type: 'text', x: 80, y: 700, text: 'Café “quoted” €5' });
  const started = page.waitForEvent('download');
  await page.evaluate(() => { window.__m.save(); });
  await (await started).path();
  await expect(page.locator('#toast')).toHaveText(/^Document saved/);
  expect(fetched.filter((u) => BUNDLED.test(u))).toEqual([]);
  expect(errors).toEqual([]);
});

test('non-Latin text is shown, measured and saved with the same bundled face', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await openDoc(page);
  const line = 'Łódź → Привет';
  await addText(page, { id: 'pl', type: 'text', x: 80, y: 700, text: line });
  await addText(page, { id: 'gr', type: 'text', x: 80, y: 500, text: 'Ελληνικά', font: 'Times', bold: true, border: true });
  for (const id of ['pl', 'gr']) {
    // Once the face has arrived, widths are measured again: the box fits the drawn text.
    await expect.poll(async () => {
      const w = await widths(page, id);
      return Math.abs(w.drawn - w.measured) / w.measured;
    }, { timeout: 15_000 }).toBeLessThan(0.01);
    expect((await widths(page, id)).family).toMatch(/^'Velnor (Sans|Serif)'/);
  }
  // The widths can agree while both still use a stand-in face: wait for the bold face itself.
  await expect.poll(() => page.evaluate(() => document.fonts.check('700 20px "Velnor Serif"', 'Ελ')), { timeout: 15_000 }).toBe(true);
  const screen = (await widths(page, 'pl')).drawn;

  const started = page.waitForEvent('download');
  await page.evaluate(() => { window.__m.save(); });
  const path = join(tmp, 'saved.pdf');
  await (await started).saveAs(path);
  await expect(page.locator('#toast')).toHaveText(/^Document saved/);
  await expect(page.locator('.modal')).toHaveCount(0);

  const bbox = execFileSync('pdftotext', ['-f', '1', '-l', '1', '-bbox', path, '-'], { encoding: 'utf8' });
  const words = [...bbox.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)]
    .map((m) => ({ x0: +m[1], x1: +m[3], top: +m[2], text: m[5] }));
  const row = words.filter((w) => Math.abs(w.top - words.find((x) => x.text === 'Łódź').top) < 2);
  expect(row.map((w) => w.text)).toEqual(['Łódź', '→', 'Привет']);
  expect(row[0].x0).toBeCloseTo(80, 0);
  // What was saved is as wide as what the user saw.
  expect(Math.abs(row.at(-1).x1 - row[0].x0 - screen) / screen).toBeLessThan(0.02);
  expect(words.some((w) => w.text === 'Ελληνικά')).toBe(true);
  const fonts = execFileSync('pdffonts', [path], { encoding: 'utf8' });
  expect(fonts).toMatch(/DejaVuSans-\d+ /);
  expect(fonts).toMatch(/DejaVuSerif-Bold-\d+ /);
  expect(readFileSync(path).length).toBeLessThan(100_000);
  expect(errors).toEqual([]);
});

test('widths measured before the face arrived are measured again once it is there', async ({ page }) => {
  // This machine's own sans-serif is DejaVu Sans too, so the face is served as the much wider
  // mono face, late: a width kept from before its arrival would not fit the drawn text.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const mono = readFileSync(new URL('../../src/vendor/fonts/DejaVuSansMono.ttf', import.meta.url));
  await page.route('**/vendor/fonts/DejaVuSans.ttf', async (route) => {
    await held;
    await route.fulfill({ body: mono, contentType: 'font/ttf' });
  });
  await openApp(page);
  await openDoc(page);
  await addText(page, { id: 'late', type: 'text', x: 80, y: 700, text: 'Ilłi ili' });
  const before = await widths(page, 'late');
  release();
  // Drawn and measured widths agree already before the face arrives (both use the stand-in):
  // wait until the wider face is in use and the box was measured again with it.
  await expect.poll(async () => {
    const w = await widths(page, 'late');
    return { wider: w.measured > before.measured * 1.2, fits: Math.abs(w.drawn - w.measured) / w.measured < 0.01 };
  }, { timeout: 15_000 }).toEqual({ wider: true, fits: true });
});

test('the text editor switches to the bundled face as soon as the text needs it', async ({ page }) => {
  await openApp(page);
  await openDoc(page);
  await addText(page, { id: 'ed', type: 'text', x: 80, y: 700, text: 'Plain' });
  await page.evaluate(async () => {
    const A = await import('/js/annots.js');
    const p = window.__core.state.pages[0];
    A.editAnnotText(p, p.annots.find((a) => a.id === 'ed'));
  });
  const area = page.locator('textarea.text-editor');
  await expect(area).toBeFocused();
  expect(await area.evaluate((el) => el.style.fontFamily)).toMatch(/^Helvetica/);
  await page.keyboard.press('End');
  await page.keyboard.type(' Ωμέγα');
  await expect.poll(() => area.evaluate((el) => el.style.fontFamily)).toMatch(/^"Velnor Sans"/);
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await page.keyboard.press('Backspace');
  await expect.poll(() => area.evaluate((el) => el.style.fontFamily)).toMatch(/^Helvetica/);
});

test('a redacted page keeps non-Latin text in its picture', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await openDoc(page);
  // Retyped text partly under the redaction goes into the page's picture with it (an
  // annotation there would leave the file instead).
  await addText(page, { id: 'ru', type: 'replace', box: { x: 78, y: 366, w: 300, h: 36 }, x: 80, y: 374, text: 'Привет → Łódź', size: 28, bg: '#ffffff' });
  await addText(page, { id: 'x', type: 'redact', x: 250, y: 355, w: 150, h: 50 });
  const started = page.waitForEvent('download');
  page.evaluate(() => window.__m.save());
  await answerDialog(page, 'Continue');
  const path = join(tmp, 'redacted.pdf');
  await (await started).saveAs(path);
  await expect(page.locator('#toast')).toHaveText(/^Document saved/);
  // No "?" written, so no note about replaced characters.
  await expect(page.locator('.modal')).toHaveCount(0);
  // A picture: no text left to extract on the page, but the words left of the redaction are
  // drawn in it (72 pixels an inch: one pixel a point).
  expect(execFileSync('pdftotext', ['-f', '1', '-l', '1', path, '-'], { encoding: 'utf8' }).trim()).toBe('');
  const pgm = execFileSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', '-x', '80', '-y', '444', '-W', '160', '-H', '30', '-gray', path]);
  const pixels = pgm.subarray(pgm.length - 160 * 30);
  expect(pixels.filter((v) => v < 128).length / pixels.length).toBeGreaterThan(0.05);
  expect(errors).toEqual([]);
});
