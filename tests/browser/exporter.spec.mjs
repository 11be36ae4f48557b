// Rasterised pages, true redaction and printing need a canvas: the build runs in Chromium,
// the result comes back to Node and is checked with qpdf / poppler and a scan of its bytes.
import { test, expect } from '@playwright/test';
import { PDFDocument, PDFName, degrees } from '@cantoo/pdf-lib';
import * as F from '../exporter-fixtures/fixtures.mjs';
import { predictedObjectStream } from '../exporter-fixtures/real-world.mjs';

test.describe.configure({ timeout: 60_000 });

test.beforeEach(async ({ page }) => {
  await page.goto('/');
  await page.waitForFunction(() => Boolean(globalThis.PDFLib));
});

// Loads each fixture as a source in the page (the first is the primary), lets `arrange`
// (run in the page) build the entry list from `entries(srcIndex)`, and returns the built file's bytes.
async function build(page, fixtures, arrange, meta = null) {
  const result = await page.evaluate(
    async ({ datas, arrange: body, meta: m, password }) => {
      const { state } = await import('/js/state.js');
      const viewer = await import('/js/viewer.js');
      const E = await import('/js/exporter.js');
      const srcs = [];
      for (const [i, d] of datas.entries()) {
        srcs.push(await viewer.loadSource(new Uint8Array(d), `f${i}.pdf`, async () => password));
      }
      const entries = (i, idx = null) => viewer.entriesFor(srcs[i], idx);
      const pages = new Function('entries', `return (${body})(entries);`)(entries);
      const job = { pages, sources: state.sources, primary: srcs[0].id, meta: m, images: new Map() };
      const blockers = (await E.rasterSources(job)).map((s) => s.name);
      const progress = [];
      const bytes = await E.buildPdf(job, { onProgress: () => progress.push(1) });
      return { bytes: Array.from(bytes), blockers, progress: progress.length, replaced: bytes.replaced, isProtected: bytes.protected };
    },
    { datas: fixtures.map((b) => Array.from(b)), arrange: arrange.toString(), meta, password: F.USER_PASSWORD },
  );
  return { ...result, bytes: new Uint8Array(result.bytes) };
}

const pageBox = (bytes, n) => {
  const info = F.tool(bytes, (f, dir, run) => run('pdfinfo', ['-f', String(n), '-l', String(n), '-box', f]));
  const media = /Page\s+\d+\s+MediaBox:\s+([\d.\s-]+)/.exec(info)[1].trim().split(/\s+/).map(Number);
  const rot = Number(/Page\s+\d+\s+rot:\s+(\d+)/.exec(info)[1]);
  return { media, rot };
};

const images = (bytes) =>
  F.tool(bytes, (f, dir, run) => run('pdfimages', ['-list', f]))
    .split('\n')
    .slice(2)
    .filter(Boolean)
    .map((l) => l.trim().split(/\s+/))
    .map((c) => ({ page: Number(c[0]), w: Number(c[3]), h: Number(c[4]), enc: c[8] }));

test('a redacted page becomes one picture; nothing it covered survives, marks meeting a box leave, others are drawn over it', async ({ page }) => {
  const input = await F.richDoc(2);
  const { bytes, progress } = await build(page, [input], (entries) => {
    const list = entries(0);
    list[0].rot = 90;
    list[0].annots = [
      // Meeting the box: left out of the file, never above the box or extractable.
      { id: 'under', type: 'text', x: 80, y: 740, text: 'UNDERTEXTX', size: 12, font: 'Helvetica', color: '#000000' },
      { id: 'half', type: 'rect', x: 300, y: 710, w: 60, h: 40, color: '#000000', width: 0, fill: '#00ff00' },
      { id: 'box', type: 'redact', x: 60, y: 700, w: 260, h: 60 },
      { id: 'over', type: 'rect', x: 100, y: 200, w: 100, h: 100, color: '#ff0000', width: 0, fill: '#ff0000' },
      { id: 'note', type: 'note', x: 400, y: 400, text: 'OVERNOTEX', color: '#ffc700' },
    ];
    return list;
  });
  expect(progress).toBe(2);
  expect(F.qpdfCheck(bytes)).toMatch(/No syntax or stream encoding errors found/);
  const text = F.pdfText(bytes);
  expect(text).not.toMatch(/SECRETP1X|UNDERTEXTX/);
  expect(text).toMatch(/SECRETP2X/);
  const all = F.allBytes(bytes);
  for (const w of [...F.pageWords(1), 'UNDERTEXTX']) expect(F.containsWord(all, w), w).toBe(false);
  expect(F.containsWord(all, 'OVERNOTEX')).toBe(true);
  expect(F.strayObjects(bytes)).toBe(0);

  // One picture filling a page of the view box size, with the rotation kept.
  const box = pageBox(bytes, 1);
  expect(box.media).toEqual([0, 0, 595.28, 841.89]);
  expect(box.rot).toBe(90);
  const pics = images(bytes).filter((i) => i.page === 1);
  expect(pics).toHaveLength(1);
  expect(pics[0]).toMatchObject({ w: 1654, h: 2339, enc: 'jpeg' });
  // Redaction black in the picture, the later rectangle red above it (page shown turned 90°).
  const img = F.render(bytes, 1);
  const at = ([x, y]) => img.pixel(y, x);
  expect(at([150, 730]).every((v) => v < 60)).toBe(true);
  expect(at([150, 250])[0]).toBeGreaterThan(200);
  expect(at([150, 250])[1]).toBeLessThan(60);
  // A rectangle half under the box leaves the file whole: black under the box, white beside it.
  expect(at([340, 730]).every((v) => v > 200)).toBe(true);
  expect(at([310, 730]).every((v) => v < 60)).toBe(true);

  // The outline item of page 1 now opens the picture; page 2's field survives, page 1's is gone.
  const doc = await PDFDocument.load(bytes);
  const first = doc.catalog.lookup(PDFName.of('Outlines')).lookup(PDFName.of('First'));
  expect(first.lookup(PDFName.of('Dest')).get(0).toString()).toBe(doc.getPage(0).ref.toString());
  expect(doc.getForm().getFields().map((f) => f.getName())).toEqual(['field2']);
  const subtypes = doc.getPage(0).node.Annots().asArray().map((r) => doc.context.lookup(r).get(PDFName.of('Subtype')).toString());
  // The marks beside the box stay annotations, drawn over the picture.
  expect(subtypes).toEqual(['/Square', '/Text', '/Popup']);
});

test('a raster page of a crop box at (50, 50) starts at the origin with its marks shifted', async ({ page }) => {
  const input = await F.plainDoc(1, (doc) => doc.getPage(0).setCropBox(50, 50, 495, 741));
  const { bytes } = await build(page, [input], (entries) => {
    const list = entries(0);
    list[0].annots = [
      { id: 'r', type: 'redact', x: 400, y: 600, w: 20, h: 20 },
      { id: 'red', type: 'rect', x: 100, y: 100, w: 40, h: 40, color: '#ff0000', width: 0, fill: '#ff0000' },
    ];
    return list;
  });
  expect(pageBox(bytes, 1).media).toEqual([0, 0, 495, 741]);
  const img = F.render(bytes, 1);
  const px = (x, y) => img.pixel(x - 50, 741 - (y - 50));
  expect(px(120, 120)[0]).toBeGreaterThan(200);
  expect(px(120, 120)[2]).toBeLessThan(60);
  expect(px(410, 610).every((v) => v < 60)).toBe(true);
  expect(px(160, 160).every((v) => v > 200)).toBe(true);
});

test('a password-protected primary is written as pages, protected again with the typed password', async ({ page }) => {
  const locked = F.encrypt(await F.plainDoc(2, (doc) => doc.getPage(1).setRotation(degrees(90))));
  const { bytes, blockers, isProtected } = await build(page, [locked], (entries) => entries(0));
  expect(blockers).toEqual([]);
  expect(isProtected).toBe(true);
  const opened = F.tool(bytes, (f, dir, run) => run('qpdf', [`--password=${F.USER_PASSWORD}`, '--check', f]));
  expect(opened).toMatch(/No syntax or stream encoding errors found/);
  const info = F.tool(bytes, (f, dir, run) => run('pdfinfo', ['-upw', F.USER_PASSWORD, f], 'utf8'));
  expect(info).toMatch(/Pages:\s+2\n/);
  expect(info).toMatch(/Encrypted:\s+yes/);
  expect(info).toMatch(/Producer:\s+Velnor PDF — https:\/\/velnor.example\n/);
  const text = F.tool(bytes, (f, dir, run) => run('pdftotext', ['-upw', F.USER_PASSWORD, f, '-']));
  expect(text).toMatch(/Plain 1[\s\S]*Plain 2/);
  expect(images(F.decrypt(bytes))).toEqual([]);
  expect(pageBox(F.decrypt(bytes), 2).rot).toBe(90);
});

test('pages of a file the library cannot read are written as pictures', async ({ page }) => {
  const { bytes, blockers } = await build(page, [predictedObjectStream()], (entries) => entries(0));
  expect(blockers).toEqual(['f0.pdf']);
  expect(F.qpdfCheck(bytes)).toMatch(/No syntax or stream encoding errors found/);
  expect(F.pdfInfo(bytes).Pages).toBe('1');
  expect(images(bytes).map((i) => i.page)).toEqual([1]);
  expect(F.pdfText(bytes).trim()).toBe('');
});

test('printing three pages reports progress per page and opens the print dialog once', async ({ page }) => {
  const input = await F.plainDoc(3);
  const got = await page.evaluate(async (data) => {
    const { state } = await import('/js/state.js');
    const viewer = await import('/js/viewer.js');
    const E = await import('/js/exporter.js');
    const src = await viewer.loadSource(new Uint8Array(data), 'three.pdf', async () => null);
    const job = { pages: viewer.entriesFor(src), sources: state.sources, primary: src.id, meta: null, images: new Map() };
    const calls = [];
    let prints = 0;
    let shown = 0;
    // The system dialog is replaced by one that closes at once, as Cancel would.
    window.print = () => {
      prints++;
      shown = document.querySelectorAll('#print-root img').length;
      setTimeout(() => window.dispatchEvent(new Event('afterprint')), 0);
    };
    await E.printDocument(job, (i, n) => calls.push([i, n]));
    return { calls, prints, shown, printing: document.body.classList.contains('printing') };
  }, Array.from(input));
  expect(got).toEqual({ calls: [[1, 3], [2, 3], [3, 3]], prints: 1, shown: 3, printing: false });
  await page.waitForFunction(() => document.querySelectorAll('#print-root img').length === 0);
});
