// Replaced text is gone from the saved file: pages of several producers, made at test time,
// are saved with "replace" records over some of their words; poppler then reads the output
// back: the old words are nowhere in its text, every other word still is, and the page is
// drawn as before outside the replaced boxes. Word boxes come from poppler too.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const pdfLib = await import('@cantoo/pdf-lib');
globalThis.PDFLib = pdfLib.default ?? pdfLib;
const { PDFDocument, PDFName, StandardFonts, degrees } = globalThis.PDFLib;

const F = await import('../exporter-fixtures/fixtures.mjs');
const P = await import('../fixtures/producers.mjs');
const E = await import('../../src/js/exporter.js');

// Greek text makes cairo write a composite (CID) font with two-byte codes beside a simple
// one, in a flipped text matrix.
const CAIRO_GREEK = `
import cairo, sys
s = cairo.PDFSurface(sys.argv[1], 612, 792)
c = cairo.Context(s)
c.select_font_face('DejaVu Sans')
c.set_font_size(14)
c.move_to(72, 100); c.show_text('Σύνολο: 1 000 € τέλος')
c.move_to(72, 140); c.show_text('Άλλη γραμμή μένει')
s.finish()
`;

function cairoGreek() {
  const dir = mkdtempSync(join(tmpdir(), 'velnor-strip-'));
  try {
    execFileSync('/usr/bin/python3', ['-c', CAIRO_GREEK, join(dir, 'g.pdf')]);
    return new Uint8Array(readFileSync(join(dir, 'g.pdf')));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// pdf-lib: a line of standard-font text, a kerned line written by hand, a turned line.
async function pdfLibPage() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([595, 842]);
  page.drawText('Total: 1 000 € due', { x: 72, y: 700, size: 12, font });
  page.drawText('Keep this line whole', { x: 72, y: 680, size: 12, font });
  page.drawText('left middle right', { x: 72, y: 640, size: 14, font });
  page.drawText('turned words here', { x: 400, y: 300, size: 12, font, rotate: degrees(90) });
  return doc.save();
}

// Words with their boxes in PDF user space (pages here start at the origin).
function words(bytes) {
  const html = F.tool(bytes, (f) => execFileSync('pdftotext', ['-bbox', f, '-'], { encoding: 'utf8' }));
  const height = Number(/<page width="[\d.]+" height="([\d.]+)"/.exec(html)[1]);
  const out = [];
  const re = /<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g;
  for (const m of html.matchAll(re)) {
    const [x0, y0, x1, y1] = m.slice(1, 5).map(Number);
    out.push({ word: m[5].replace(/&amp;/g, '&'), x: x0, y: height - y1, w: x1 - x0, h: y1 - y0 });
  }
  return out;
}

// The box around the words `list` (the first occurrence of each, in order), padded a little
// as the app's run boxes are.
function boxAround(all, list) {
  const found = list.map((w) => all.find((x) => x.word === w));
  assert.ok(found.every(Boolean), `words ${list} on the page`);
  const x0 = Math.min(...found.map((b) => b.x)) - 0.5;
  const y0 = Math.min(...found.map((b) => b.y)) - 0.5;
  const x1 = Math.max(...found.map((b) => b.x + b.w)) + 0.5;
  const y1 = Math.max(...found.map((b) => b.y + b.h)) + 0.5;
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

const replacement = (box, text, rot = 0) => ({
  id: `r${box.x}`, type: 'replace', box, x: box.x + 0.5, y: box.y + 3, rot, text, size: 10, font: 'Helvetica', bold: false,
  color: '#000000', bg: '#ffffff',
});

async function save(bytes, annots, options) {
  const src = { id: 's', name: 'in.pdf', bytes, pdf: { annotationStorage: { size: 0 } }, proxies: [{}], encrypted: false };
  const entry = { uid: 'u', src: 's', idx: 0, base: 0, rot: 0, view: [0, 0, 612, 792], annots };
  return E.buildPdf({ pages: [entry], sources: new Map([['s', src]]), primary: 's', meta: null, images: new Map() }, options);
}

// Pixels that differ between two renders, outside every box (page space, grown by `pad`).
function changedOutside(a, b, boxes, pageHeight, pad = 2) {
  let n = 0;
  for (let y = 0; y < a.height; y++) {
    for (let x = 0; x < a.width; x++) {
      const py = pageHeight - y;
      if (boxes.some((r) => x >= r.x - pad && x <= r.x + r.w + pad && py >= r.y - pad && py <= r.y + r.h + pad)) continue;
      const p = a.pixel(x, y);
      const q = b.pixel(x, y);
      if (Math.abs(p[0] - q[0]) + Math.abs(p[1] - q[1]) + Math.abs(p[2] - q[2]) > 24) n++;
    }
  }
  return n;
}

const CASES = [
  { name: 'Ghostscript: half of a Times line', make: P.ghostscriptPdf, old: [['Quarterly', 'report']], new: ['Annual'] },
  { name: 'cairo: the middle of a TrueType line', make: P.cairoPdf, old: [['made', 'this']], new: ['wrote'] },
  { name: 'cairo: composite and simple fonts in a flipped matrix', make: cairoGreek, old: [['1', '000', '€']], new: ['9 999 $'] },
  {
    name: 'pdf-lib: a whole line, and two replacements on another',
    make: pdfLibPage,
    old: [['Total:', '1', '000', '€', 'due'], ['left'], ['right']],
    new: ['Sum paid', 'L1', 'R1'],
  },
];

describe('replaced text read back by poppler', () => {
  for (const c of CASES) {
    test(c.name, async () => {
      const input = await c.make();
      const before = words(input);
      const boxes = c.old.map((list) => boxAround(before, list));
      const out = await save(input, boxes.map((b, i) => replacement(b, c.new[i])));
      assert.equal(out.textKept, 0);
      const after = words(out).map((w) => w.word);
      const gone = c.old.flat();
      const newWords = c.new.flatMap((s) => s.split(' '));
      for (const w of gone) if (!newWords.includes(w)) assert.ok(!after.includes(w), `"${w}" left in ${after.join(' ')}`);
      for (const w of newWords) assert.ok(after.includes(w), `new word "${w}" written`);
      const others = before.map((w) => w.word).filter((w) => !gone.includes(w));
      for (const w of others) assert.ok(after.includes(w), `"${w}" kept`);
      const height = Number(/x ([\d.]+)/.exec(F.pdfInfo(input)['Page size'])[1]);
      assert.equal(changedOutside(F.render(input), F.render(out), boxes, height), 0);
    });
  }

  test('the same save without removal leaves the old words (the check above can fail)', async () => {
    const input = await pdfLibPage();
    const box = boxAround(words(input), ['left']);
    const out = await save(input, [replacement(box, 'LEFTX')], { stripText: false });
    assert.ok(words(out).some((w) => w.word === 'left'));
  });

  test('turned text: the covered words go, the others of the line stay', async () => {
    const input = await pdfLibPage();
    const box = boxAround(words(input), ['words']);
    const out = await save(input, [replacement(box, 'W', 90)]);
    const after = words(out).map((w) => w.word);
    assert.ok(!after.includes('words'));
    assert.ok(after.includes('turned') && after.includes('here'), after.join(' '));
  });

  test('a form drawn twice: the covered drawing loses its words, the other keeps them', async () => {
    const inner = await PDFDocument.create();
    const font = await inner.embedFont(StandardFonts.Helvetica);
    inner.addPage([300, 100]).drawText('Form GLORP words', { x: 10, y: 50, size: 12, font });
    const doc = await PDFDocument.create();
    const [form] = await doc.embedPdf(await inner.save());
    const page = doc.addPage([612, 792]);
    page.drawPage(form, { x: 100, y: 600 });
    page.drawPage(form, { x: 100, y: 300, xScale: 1.5, yScale: 1.5 });
    page.drawText('Direct line', { x: 72, y: 100, size: 12, font: await doc.embedFont(StandardFonts.Helvetica) });
    const input = await doc.save();
    const before = words(input);
    const top = before.filter((w) => w.y > 500);
    const box = boxAround(top, ['GLORP']);
    const out = await save(input, [replacement(box, 'X')]);
    assert.equal(out.textKept, 0);
    const after = words(out).map((w) => w.word);
    assert.equal(after.filter((w) => w === 'GLORP').length, 1, after.join(' '));
    assert.equal(after.filter((w) => w === 'Form').length, 2, after.join(' '));
    assert.ok(after.includes('Direct'));
    assert.equal(changedOutside(F.render(input), F.render(out), [box], 792), 0);
  });

  test('a password-protected source: the output, protected again, holds the new words only', async () => {
    const input = F.encrypt(await pdfLibPage());
    const plain = await pdfLibPage();
    const box = boxAround(words(plain), ['Total:', '1', '000', '€', 'due']);
    const src = { id: 's', name: 'in.pdf', bytes: input, password: F.USER_PASSWORD, pdf: { annotationStorage: { size: 0 } }, proxies: [{}], encrypted: true };
    const entry = { uid: 'u', src: 's', idx: 0, base: 0, rot: 0, view: [0, 0, 595, 842], annots: [replacement(box, 'Sum')] };
    const out = await E.buildPdf({ pages: [entry], sources: new Map([['s', src]]), primary: 's', meta: null, images: new Map() });
    assert.equal(out.protected, true);
    const text = F.pdfText(out, ['-upw', F.USER_PASSWORD]);
    assert.match(text, /Sum/);
    assert.doesNotMatch(text, /Total|due/);
    assert.match(text, /Keep this line whole/);
  });

  test('a box over paths only, or over a Type 3 font, is counted as kept and the content left', async () => {
    const doc = await PDFDocument.create();
    const page = doc.addPage([612, 792]);
    page.drawRectangle({ x: 100, y: 100, width: 50, height: 10 });
    const ctx = doc.context;
    const proc = ctx.register(ctx.stream('1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f'));
    const t3 = ctx.register(ctx.obj({
      Type: 'Font', Subtype: 'Type3', FontBBox: [0, 0, 1000, 1000], FontMatrix: [0.001, 0, 0, 0.001, 0, 0],
      CharProcs: { a: proc }, Encoding: { Type: 'Encoding', Differences: [97, 'a'] }, FirstChar: 97, LastChar: 97, Widths: [1000],
    }));
    page.node.setFontDictionary(PDFName.of('T3'), t3);
    const content = ctx.register(ctx.stream('BT /T3 12 Tf 300 300 Td (aaa) Tj ET'));
    page.node.addContentStream(content);
    const input = await doc.save();
    const box = { x: 290, y: 290, w: 60, h: 30 };
    const out = await save(input, [replacement({ x: 90, y: 90, w: 80, h: 30 }, 'x'), replacement(box, 'y')]);
    assert.equal(out.textKept, 2);
    assert.match(F.pdfText(out), /aaa/);
  });
});

describe('what lies under a redaction box', () => {
  test('pdf.js items: only the covered characters, straight and turned', async () => {
    const pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    const page = doc.addPage([595, 842]);
    page.drawText('Name: John Smith, born 1970', { x: 72, y: 700, size: 12, font });
    page.drawText('up John Smith', { x: 300, y: 300, size: 12, font, rotate: degrees(90) });
    const bytes = await doc.save();
    const all = words(bytes);
    const pdf = await pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false }).promise;
    try {
      const { items } = await (await pdf.getPage(1)).getTextContent();
      const first = all.filter((w) => w.y > 600);
      const turned = all.filter((w) => w.y < 600);
      assert.deepEqual(E.coveredText(items, boxAround(first, ['John', 'Smith,'])), ['John Smith,']);
      assert.deepEqual(E.coveredText(items, boxAround(turned, ['John', 'Smith'])), ['John Smith']);
      assert.deepEqual(E.coveredText(items, { x: 0, y: 0, w: 10, h: 10 }), []);
    } finally {
      await pdf.destroy();
    }
  });

  const rows = [
    { phrases: ['John Smith'], text: 'Name: John  Smith, born', want: ['John Smith'] },
    { phrases: ['John Smith'], text: 'Name: Jo hnSmith', want: ['John Smith'] }, // split differently
    { phrases: ['John Smith'], text: 'Name: ████ born', want: [] },
    { phrases: ['J', ' '], text: 'J J J', want: [] }, // one character says nothing
    { phrases: ['1 000 €', '1 000 €'], text: 'Total: 1 000 €', want: ['1 000 €'] },
  ];
  for (const { phrases, text, want } of rows) {
    test(`leaks of ${JSON.stringify(phrases)} in ${JSON.stringify(text)}`, () => assert.deepEqual(E.leakedPhrases(phrases, text), want));
  }
});
