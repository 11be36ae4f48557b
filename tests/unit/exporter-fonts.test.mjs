// Text beyond the standard PDF fonts: saved with the bundled faces, read back with poppler's
// own tools (pdftotext, pdffonts), never with the library that wrote it.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

const pdfLib = await import('@cantoo/pdf-lib');
globalThis.PDFLib = pdfLib.default ?? pdfLib;
const { PDFDocument, StandardFonts } = globalThis.PDFLib;

const F = await import('../exporter-fixtures/fixtures.mjs');
const { nodeFontLoader } = await import('../exporter-fixtures/font-loader.mjs');
const A = await import('../../src/js/annots.js');
const E = await import('../../src/js/exporter.js');
const { visualRuns, bidiLevels } = E;

A.setMeasure((cssFont, str) => str.length * 50);

const A4V = [0, 0, 595.28, 841.89];
let nextId = 0;
const sources = new Map();
let primary = null;
function addSource(bytes) {
  const id = `s${nextId++}`;
  sources.set(id, { id, name: 'doc.pdf', bytes, pdf: { annotationStorage: { size: 0 } }, proxies: [{}], encrypted: false, linkService: null });
  primary = id;
  return id;
}
const job = (annots) => {
  const src = addSource(globalThis.__plain);
  return { pages: [{ uid: `p${nextId++}`, src, idx: 0, base: 0, rot: 0, view: A4V, annots }], sources, primary, meta: null, images: new Map() };
};

// Counts what the exporter asked of the loader, so a save that needs nothing is seen to load nothing.
const asked = [];
const countingLoader = {
  fontkit: () => (asked.push('fontkit'), nodeFontLoader.fontkit()),
  face: (file) => (asked.push(file), nodeFontLoader.face(file)),
};

globalThis.__plain = await F.plainDoc(1);

const text = (over) => ({ id: `t${nextId++}`, type: 'text', size: 14, font: 'Helvetica', color: '#000000', ...over });

// pdftotext's words with their boxes (y from the top, as poppler writes them).
function words(bytes) {
  const html = F.tool(bytes, (f, dir, run) => run('pdftotext', ['-bbox', f, '-'], 'utf8'));
  return [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map(
    (m) => ({ x: +m[1], top: +m[2], text: m[5] }),
  );
}
const utf8Text = (bytes) => F.tool(bytes, (f, dir, run) => run('pdftotext', [f, '-'], 'utf8'));
// "ABCDEF+DejaVuSans-8450" → "DejaVuSans": the library tags a subset before and after the name.
const faceName = (name) => name.replace(/^[A-Z]{6}\+/, '').replace(/-\d+$/, '');
// pdffonts' rows after its two header lines: the name and whether the font is embedded.
function fonts(bytes) {
  const listing = F.tool(bytes, (f, dir, run) => run('pdffonts', [f]));
  return listing.split('\n').slice(2).filter(Boolean).map((row) => {
    const cells = row.trim().split(/\s+/);
    return { name: cells[0], emb: cells.at(-5) };
  });
}

describe('which characters the standard fonts write', () => {
  test('winAnsi agrees with the output library’s own encoding for every code point of the first planes', async () => {
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    const enc = font.embedder.encoding;
    const disagree = [];
    for (let c = 0; c < 0x3000; c++) {
      if (c === 10 || (c >= 0xd800 && c <= 0xdfff)) continue;
      if (A.winAnsi(String.fromCodePoint(c)) !== enc.canEncodeUnicodeCodePoint(c)) disagree.push(c.toString(16));
    }
    // Control characters are in the library's table but print nothing; they go to the bundled face.
    assert.deepEqual(disagree.filter((h) => parseInt(h, 16) >= 0x20), []);
  });

  test('one answer per record; the screen stack follows it', () => {
    for (const [s, want] of [['Plain, café – “quoted” €5', true], ['', true], ['a\nb', true], ['Łódź', false], ['ok\n→', false], ['x\u0301', false]]) {
      assert.equal(A.winAnsi(s), want, s);
      assert.equal(A.fontCss('Times', s) === A.UNICODE_CSS.Times, !want, s);
    }
    assert.equal(A.fontCss('Courier'), A.FONT_CSS.Courier);
    assert.doesNotMatch(A.FONT_CSS.Helvetica, /Velnor/);
  });

  test('a record outside WinAnsi is measured with the bundled face, cached apart', () => {
    const seen = [];
    A.setMeasure((css, s) => (seen.push(css), s.length * 50));
    try {
      A.textDims(text({ text: 'ab\nЖ', font: 'Times', bold: true }));
      A.textDims(text({ text: 'ab', font: 'Times', bold: true }));
      assert.deepEqual(seen, [`700 100px ${A.UNICODE_CSS.Times}`, `700 100px ${A.UNICODE_CSS.Times}`, `700 100px ${A.FONT_CSS.Times}`]);
    } finally {
      A.setMeasure((css, s) => s.length * 50);
    }
  });
});

describe('lines mixing directions, ordered as the screen shows them', () => {
  const H = 'שלום';
  const W = 'עולם';
  test('runs from the left, each in logical order', () => {
    const rows = [
      ['plain Latin', [['plain Latin', false]]],
      [H, [[H, true]]],
      [`abc ${H}`, [['abc ', false], [H, true]]],
      [`${H} abc`, [[H, true], [' abc', false]]],
      [`${H} ${W}`, [[`${H} ${W}`, true]]],
      // Digits inside right-to-left text stay left-to-right and change sides with the words.
      [`${H} 123 ${W}`, [[` ${W}`, true], ['123', false], [`${H} `, true]]],
      [`${H} 42`, [['42', false], [`${H} `, true]]],
      // After a Latin letter digits are Latin.
      [`v2 ${H}`, [['v2 ', false], [H, true]]],
      // A mark stays with its letter.
      [`a\u0301 ${H}\u05b8`, [['a\u0301 ', false], [`${H}\u05b8`, true]]],
      ['سلام abc', [['سلام', true], [' abc', false]]],
    ];
    for (const [line, want] of rows) assert.deepEqual(visualRuns(line).map((r) => [r.text, r.rtl]), want, line);
    assert.deepEqual(bidiLevels(`a ${H} 1`), [0, 0, 1, 1, 1, 1, 1, 2]);
  });
});

describe('saving text in any language', () => {
  beforeEach(() => {
    asked.length = 0;
    E.setFontLoader(countingLoader);
  });

  test('a plain save embeds nothing and loads nothing', async () => {
    const out = await E.buildPdf(job([text({ x: 72, y: 700, text: 'Hello, café “quoted” €5' }), text({ x: 72, y: 600, text: 'Mono', font: 'Courier', border: true })]));
    assert.deepEqual(asked, []);
    assert.equal(out.replaced, 0);
    assert.deepEqual(fonts(out).filter((f) => f.emb === 'yes'), []);
    assert.match(utf8Text(out), /Hello, café “quoted” €5/);
  });

  test('scripts the bundled faces cover are written at their places, each face once as a subset', async () => {
    const cases = [
      { a: text({ x: 72, y: 760, text: 'Łódź' }), word: 'Łódź', face: 'DejaVuSans' },
      { a: text({ x: 72, y: 700, text: 'Ελληνικά', font: 'Times', bold: true }), word: 'Ελληνικά', face: 'DejaVuSerif-Bold' },
      { a: text({ x: 300, y: 700, text: 'Привет мир', font: 'Courier' }), word: 'Привет', face: 'DejaVuSansMono' },
      { a: text({ x: 72, y: 500, text: 'A → B', border: true, rot: 0 }), word: '→', face: 'DejaVuSans' },
      {
        a: { id: 'r', type: 'replace', box: { x: 300, y: 496, w: 120, h: 16 }, x: 302, y: 500, text: 'Łódź → ok', size: 12, font: 'Helvetica', color: '#000', bg: '#fff' },
        word: '→',
        face: 'DejaVuSans',
      },
    ];
    const out = await E.buildPdf(job(cases.map((c) => c.a)));
    assert.equal(out.replaced, 0);
    const found = words(out);
    for (const { a, word } of cases) {
      const w = found.find((f) => f.text === word && Math.abs(f.x - a.x) < 60 && Math.abs(841.89 - f.top - a.y) < 20);
      assert.ok(w, `${word} near (${a.x}, ${a.y}) in ${JSON.stringify(found)}`);
    }
    const embedded = fonts(out).filter((f) => f.emb === 'yes');
    const faces = embedded.map((f) => faceName(f.name)).sort();
    assert.deepEqual(faces, ['DejaVuSans', 'DejaVuSansMono', 'DejaVuSerif-Bold']);
    // The engine and each face are read once for the whole save.
    assert.deepEqual([...asked].sort(), ['DejaVuSans.ttf', 'DejaVuSansMono.ttf', 'DejaVuSerif-Bold.ttf', 'fontkit']);
    // Subsets (the library does not tag their names, so pdffonts says "no"): the three faces
    // together are far smaller than one whole face (760 kB).
    assert.ok(out.length < 120_000, `${out.length} bytes`);
    F.qpdfCheck(out);
  });

  test('a record mixing Latin and another script is written whole with one face', async () => {
    const out = await E.buildPdf(job([text({ x: 72, y: 700, text: 'Name: Ζωή\nPlain line' })]));
    const found = words(out);
    assert.ok(found.some((w) => w.text === 'Ζωή'));
    assert.ok(found.some((w) => w.text === 'Plain'));
    assert.deepEqual(fonts(out).map((f) => faceName(f.name)).filter((n) => n.startsWith('DejaVu')), ['DejaVuSans']);
  });

  test('right-to-left scripts and combining marks are written in logical order without failing', async () => {
    const hebrew = 'שלום';
    const arabic = 'سلام';
    const marks = 'e\u0301te\u0300'; // decomposed: e + acute, t, e + grave
    const out = await E.buildPdf(job([
      text({ x: 72, y: 700, text: hebrew }),
      text({ x: 72, y: 650, text: arabic }),
      text({ x: 72, y: 600, text: marks, font: 'Times' }),
    ]));
    assert.equal(out.replaced, 0);
    const t = utf8Text(out).normalize('NFKC');
    // The font engine lays a right-to-left run out from the right, so the reader gets it back
    // in reading order.
    assert.ok(t.includes(hebrew), t);
    // Arabic is shaped: lam and alef become one ligature glyph, which the reader maps back to
    // both letters (in its own order), so only the letters are compared.
    const letters = (s) => [...s].filter((c) => /\p{Script=Arabic}/u.test(c)).sort().join('');
    assert.equal(letters(t), letters(arabic), t);
    assert.match(t.normalize('NFC'), /étè/);
  });

  test('a line mixing directions is laid out as the screen shows it', async () => {
    const hebrew = 'שלום';
    const out = await E.buildPdf(job([
      text({ x: 72, y: 700, text: `${hebrew} abc` }),
      text({ x: 72, y: 600, text: `abc ${hebrew}`, rot: 90 }),
    ]));
    const found = words(out);
    const at = (w, top) => found.filter((f) => f.text === w && Math.abs(f.top - top) < 20);
    // pdftotext's boxes give glyphs from the left: the Hebrew word drawn from the right shows
    // its last letter first.
    const seen = [...hebrew].reverse().join('');
    // Hebrew at the left, then the Latin word, written left to right.
    const [he] = at(seen, 841.89 - 700);
    const [la] = at('abc', 841.89 - 700);
    assert.ok(he && la, JSON.stringify(found));
    assert.ok(he.x < la.x, JSON.stringify({ he, la }));
    assert.equal(found.filter((f) => f.text.includes('cba')).length, 0);
    // Turned a quarter, the runs follow the line up the page.
    const raw = F.tool(out, (f, dir, run) => run('pdftotext', ['-bbox', f, '-'], 'utf8'));
    const up = [...raw.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)<\/word>/g)]
      .filter((m) => +m[2] > 170 && (m[4] === 'abc' || m[4] === seen));
    assert.equal(up.length, 2, raw);
    const abc = up.find((m) => m[4] === 'abc');
    const heb = up.find((m) => m[4] === seen);
    assert.ok(+abc[2] > +heb[3] - 1, 'abc is below the Hebrew word on the page (further along the line is higher up)');
  });

  test('what the bundled faces lack (Chinese, Japanese) becomes "?" and is counted', async () => {
    const out = await E.buildPdf(job([
      text({ x: 72, y: 700, text: 'ok ✓\n漢字' }),
      { id: 'r', type: 'replace', box: { x: 72, y: 600, w: 50, h: 12 }, x: 72, y: 602, text: '日本 Ω', size: 11, font: 'Times', color: '#000' },
    ]));
    assert.equal(out.replaced, 4);
    const t = utf8Text(out);
    assert.match(t, /ok ✓/);
    assert.match(t, /\?\? Ω/);
  });

  test('a face that cannot be loaded fails the save, and the next save asks again', async () => {
    let fail = true;
    E.setFontLoader({
      fontkit: () => nodeFontLoader.fontkit(),
      face: (file) => (fail ? Promise.reject(new Error('offline')) : nodeFontLoader.face(file)),
    });
    await assert.rejects(E.buildPdf(job([text({ x: 72, y: 700, text: 'Łódź' })])), /offline/);
    fail = false;
    const out = await E.buildPdf(job([text({ x: 72, y: 700, text: 'Łódź' })]));
    assert.match(utf8Text(out), /Łódź/);
  });
});
