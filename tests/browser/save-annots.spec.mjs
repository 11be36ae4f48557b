// Annotations in the saved file: a save keeps them as annotation objects, the flattened copy
// (main menu and its key) draws them into the pages under a new name, marks under a
// redaction box leave the file, and pdf.js draws the saved annotations as it draws the
// flattened copy.
import { test, expect } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, PDFName, PDFDict } from '@cantoo/pdf-lib';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { mutoolAnnotated } from '../fixtures/annots-written.mjs';
import { watchErrors, openApp, expectDocument, answerDialog, keepDownload } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

let three;
let tmp;
test.beforeAll(async () => {
  three = await multiPage(3);
  tmp = mkdtempSync(join(tmpdir(), 'velnor-save-annots-'));
});
test.afterAll(() => rmSync(tmp, { recursive: true, force: true }));

async function openThree(page) {
  await openApp(page);
  await page.evaluate((b) => window.velnor.open(new Uint8Array(b), 'Report.pdf'), Array.from(three));
  await expect(page.locator('#doc-name')).toHaveText('Report.pdf', { timeout: 30_000 });
  await expectDocument(page, 'Report.pdf', 3);
}

function addMarks(page, marks) {
  return page.evaluate((list) => {
    const { state, checkpoint } = window.__core;
    checkpoint();
    state.pages[0].annots.push(...list);
  }, marks);
}

const MARKS = [
  { id: 'r1', type: 'rect', x: 100, y: 100, w: 60, h: 40, color: '#ff0000', width: 3, fill: '#ffff00', opacity: 0.7 },
  { id: 'h1', type: 'highlight', x: 100, y: 300, w: 120, h: 14, color: '#ffd400' },
  { id: 'n1', type: 'note', x: 300, y: 500, text: 'Read me', color: '#ffc700' },
  { id: 'a1', type: 'arrow', x1: 300, y1: 100, x2: 400, y2: 160, color: '#0000ff', width: 2 },
];

async function subtypes(bytes, n = 0) {
  const doc = await PDFDocument.load(bytes);
  const annots = doc.getPage(n).node.Annots();
  if (!annots) return [];
  return annots.asArray().map((ref) => {
    const d = doc.context.lookup(ref, PDFDict);
    return { subtype: d.get(PDFName.of('Subtype')).asString(), nm: d.get(PDFName.of('NM'))?.decodeText?.() ?? null };
  });
}

test('save keeps annotations; the flattened copy, from the menu or its key, draws them under a new name', async ({ page }) => {
  const errors = watchErrors(page);
  await openThree(page);
  await addMarks(page, MARKS);

  const saved = await keepDownload(page, tmp, () => page.click('[data-act="save"]'));
  expect(saved.name).toBe('Report.pdf');
  execFileSync('qpdf', ['--check', saved.path]);
  expect((await subtypes(saved.bytes)).map((a) => `${a.subtype} ${a.nm}`)).toEqual([
    '/Square velnor-r1', '/Highlight velnor-h1', '/Text velnor-n1', '/Popup null', '/Line velnor-a1',
  ]);

  for (const lang of ['en', 'fr']) {
    await page.evaluate((l) => window.__m.switchLanguage(l), lang);
    await addMarks(page, []); // dirty again, so the copy can be told from a save
    await page.click('#topbar [data-act="menu"]');
    const label = lang === 'en' ? 'Save a flattened copy…' : 'Enregistrer une copie aplatie…';
    const item = page.locator('.menu .menu-item', { hasText: label });
    await expect(item.locator('kbd')).toHaveText(lang === 'en' ? 'Ctrl+Shift+E' : 'Ctrl+Maj+E');
    const copy = await keepDownload(page, tmp, () => item.click());
    expect(copy.name).toBe(lang === 'en' ? 'Report-flattened.pdf' : 'Report-aplati.pdf');
    execFileSync('qpdf', ['--check', copy.path]);
    // Only the note stays an annotation; the rest is page content.
    expect((await subtypes(copy.bytes)).map((a) => a.subtype)).toEqual(['/Text', '/Popup']);
    await expect(page.locator('#toast')).toHaveText(lang === 'en' ? /^Flattened copy saved \(\d+ KB\)$/ : /^Copie aplatie enregistrée \(\d+ Ko\)$/);
    // A copy: the open document keeps its name and still has changes to save.
    await expect(page.locator('#doc-name')).toHaveText('Report.pdf');
    expect(await page.evaluate(() => window.__core.state.dirty)).toBe(true);
  }

  await page.evaluate(() => document.activeElement?.blur());
  const byKey = await keepDownload(page, tmp, () => page.keyboard.press('Control+Shift+E'));
  expect(byKey.name).toBe('Report-aplati.pdf');
  expect((await subtypes(byKey.bytes)).map((a) => a.subtype)).toEqual(['/Text', '/Popup']);
  expect(errors).toEqual([]);
});

test('a mark meeting a redaction box leaves the file; one beside it stays an annotation', async ({ page }) => {
  await openThree(page);
  await addMarks(page, [
    { id: 'under', type: 'rect', x: 90, y: 690, w: 40, h: 40, color: '#ff0000', width: 2, fill: null },
    { id: 'noteUnder', type: 'note', x: 150, y: 730, text: 'secret', color: '#ffc700' },
    { id: 'beside', type: 'ellipse', x: 300, y: 300, w: 40, h: 40, color: '#0000ff', width: 2, fill: null },
    { id: 'box', type: 'redact', x: 60, y: 700, w: 200, h: 40 },
  ]);
  const saved = await keepDownload(page, tmp, async () => {
    page.evaluate(() => window.__m.save());
    await answerDialog(page, 'Continue');
  });
  execFileSync('qpdf', ['--check', saved.path]);
  expect(await subtypes(saved.bytes)).toEqual([{ subtype: '/Circle', nm: 'velnor-beside' }]);
  expect(execFileSync('qpdf', ['--qdf', '--object-streams=disable', saved.path, '-']).toString('latin1')).not.toContain('secret');
});

// Pixels of a 72 dpi render (page 300 × 400) inside a user-space box that match `want`.
function countIn(path, box, want) {
  execFileSync('pdftoppm', ['-r', '72', '-singlefile', path, `${path}-r`]);
  const ppm = readFileSync(`${path}-r.ppm`);
  const head = ppm.subarray(0, 20).toString('latin1').split(/\s+/);
  const [w, h] = [Number(head[1]), Number(head[2])];
  const data = ppm.subarray(ppm.length - w * h * 3);
  let n = 0;
  for (let y = Math.floor(h - box.y1); y < Math.ceil(h - box.y0); y++) {
    for (let x = Math.floor(box.x0); x < Math.ceil(box.x1); x++) {
      const i = (y * w + x) * 3;
      if (want(data[i], data[i + 1], data[i + 2])) n++;
    }
  }
  return n;
}

test('a redacted page shows none of the file\'s annotations that became records, were deleted or met the box', async ({ page }) => {
  const { bytes, ids } = await mutoolAnnotated();
  await openApp(page);
  await page.evaluate((b) => window.velnor.open(new Uint8Array(b), 'marked.pdf'), Array.from(bytes));
  await expectDocument(page, 'marked.pdf', 1);
  // Records as the reading side makes them (its own records, if any, are replaced).
  await page.evaluate(async (refs) => {
    const { originBase } = await import('/js/annots/origin.js');
    const { state, checkpoint } = window.__core;
    const fromFile = (r, ref, subtype) => ({ ...r, origin: { ref, subtype, base: originBase(r) } });
    checkpoint();
    state.pages[0].annots = [
      fromFile({ id: 'k', type: 'rect', x: 50, y: 300, w: 100, h: 50, color: '#ff0000', width: 1, fill: null }, refs.keptSquare, 'Square'),
      fromFile({ id: 'n', type: 'note', x: 201, y: 349, text: 'sticky', color: '#ffff00' }, refs.note, 'Text'),
      fromFile({ id: 'u', type: 'foreign', subtype: 'Underline', x: 49, y: 84, w: 102, h: 17, text: 'underlined' }, refs.underline, 'Underline'),
      fromFile({ id: 'e', type: 'rect', x: 50, y: 240, w: 100, h: 40, color: '#008000', width: 1, fill: null }, refs.editedSquare, 'Square'),
      { id: 'box', type: 'redact', x: 40, y: 310, w: 60, h: 30 },
    ];
  }, ids);
  const saved = await keepDownload(page, tmp, async () => {
    page.evaluate(() => window.__m.save());
    await answerDialog(page, 'Continue');
  });
  execFileSync('qpdf', ['--check', saved.path]);
  // Drawn by us now: the untouched green square away from the box, and the note.
  expect((await subtypes(saved.bytes)).map((a) => `${a.subtype} ${a.nm}`)).toEqual(['/Text velnor-n', '/Popup null', '/Square velnor-e']);
  const red = (r, g, b) => r - g > 60 && r - b > 60;
  const blue = (r, g, b) => b - r > 60 && b - g > 60;
  // The square meeting the box is gone beside it too; the deleted ink is gone; the underline stays.
  expect(countIn(saved.path, { x0: 100, y0: 295, x1: 155, y1: 355 }, red)).toBe(0);
  expect(countIn(saved.path, { x0: 49, y0: 80, x1: 151, y1: 105 }, blue)).toBeGreaterThan(20);
  expect(countIn(saved.path, { x0: 55, y0: 155, x1: 145, y1: 185 }, blue)).toBe(0);
});

test('pdf.js draws the saved annotations as it draws the flattened copy', async ({ page }) => {
  await openThree(page);
  const diff = await page.evaluate(async (marks) => {
    const { buildPdf, outputJob } = await import('/js/exporter.js');
    const { pdfjsLib, DOCUMENT_OPTIONS } = await import('/js/pdfjs.js');
    const { state } = window.__core;
    state.pages[0].annots.push(...marks);
    const job = () => outputJob(state, state.pages.slice(0, 1));
    const draw = async (bytes) => {
      const pdf = await pdfjsLib.getDocument({ ...DOCUMENT_OPTIONS, data: bytes }).promise;
      const p = await pdf.getPage(1);
      const viewport = p.getViewport({ scale: 0.75 });
      const canvas = document.createElement('canvas');
      canvas.width = Math.ceil(viewport.width);
      canvas.height = Math.ceil(viewport.height);
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      await p.render({ canvasContext: ctx, viewport }).promise;
      const px = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      await pdf.destroy();
      return px;
    };
    const kept = await draw(await buildPdf(job()));
    state.pages[0].annots.length = 0;
    const none = await draw(await buildPdf(job()));
    state.pages[0].annots.push(...marks);
    const flatPx = await draw(await buildPdf(job(), { flatten: true }));
    const count = (a, b) => {
      let n = 0;
      for (let i = 0; i < a.length; i += 4) {
        if (Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2])) > 64) n++;
      }
      return n;
    };
    return { pixels: kept.length / 4, marks: count(none, flatPx), off: count(kept, flatPx) };
  }, MARKS);
  expect(diff.marks).toBeGreaterThan(1000);
  expect(diff.off).toBeLessThan(diff.pixels * 0.002);
});
