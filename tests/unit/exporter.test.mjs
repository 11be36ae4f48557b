// Output assembly under Node with real pdf-lib: every result is checked by reopening it with
// Debian's qpdf / poppler tools or by scanning the written bytes. Rasterised pages need a
// canvas and are covered by the browser tests (tests/browser/exporter.spec.mjs).
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';

const pdfLib = await import('@cantoo/pdf-lib');
globalThis.PDFLib = pdfLib.default ?? pdfLib;
const { PDFDocument, PDFName, StandardFonts, degrees } = globalThis.PDFLib;

const F = await import('../exporter-fixtures/fixtures.mjs');
const { state } = await import('../../src/js/state.js');
const A = await import('../../src/js/annots.js');
const E = await import('../../src/js/exporter.js');

A.setMeasure((cssFont, str) => str.length * 50); // half an em per character

const A4V = [0, 0, 595.28, 841.89];

// The document a test builds from; `job(pages)` hands it to the exporter as the app does.
const work = { sources: new Map(), images: new Map(), pages: [], meta: null, primary: null };
const job = (pages = work.pages) => ({ pages, sources: work.sources, primary: work.primary, meta: work.meta, images: work.images });

function reset() {
  work.sources.clear();
  work.images.clear();
  work.pages = [];
  work.meta = null;
  work.primary = null;
}

let nextId = 0;
// `pages`: how many pages pdf.js found in the file (its page objects are not needed here).
function addSource(bytes, { primary = false, pdf = null, encrypted = false, name = 'doc.pdf', pages = 0 } = {}) {
  const id = `s${nextId++}`;
  const proxies = Array.from({ length: pages }, () => ({}));
  work.sources.set(id, { id, name, bytes, pdf: pdf ?? { annotationStorage: { size: 0 } }, proxies, encrypted, linkService: null });
  if (primary) work.primary = id;
  return id;
}

const entry = (src, idx, over = {}) => ({ uid: `${src}-${idx}-${nextId++}`, src, idx, base: 0, rot: 0, view: A4V, annots: [], ...over });

async function reopen(bytes) {
  return PDFDocument.load(bytes, { updateMetadata: false });
}

function checkOk(bytes) {
  const report = F.qpdfCheck(bytes);
  assert.match(report, /No syntax or stream encoding errors found/, report);
}

// ---------------------------------------------------------------------------------------
describe('pure helpers', () => {
  const colours = [
    { c: '#ff8000', want: [255, 128, 0] },
    { c: '#abc', want: [0xaa, 0xbb, 0xcc] },
    { c: '#12', want: [0x12, 0, 0] },
    { c: '#1234567', want: [0x12, 0x34, 0x56] },
    { c: undefined, want: [0, 0, 0] },
  ];
  for (const { c, want } of colours) {
    test(`colour ${c}`, () => assert.deepEqual(E.colorComponents(c).map((v) => Math.round(v * 255)), want));
  }

  test('saved ink follows the curve the screen draws', () => {
    const rows = [
      [[10, 20]],
      [[10, 20], [30, 40]],
      [[0, 0], [10, 10], [20, 0]],
      [[0.12345, 1], [10.0004, 10], [20, 0], [35.5, -7.25]],
    ];
    for (const points of rows) {
      // The screen's path: "M x y", "Q cx cy x y", "L x y"; y as given (no flip).
      const screen = A.inkPath(points).match(/[MQL][^MQL]*/g).map((s) => [s[0], ...s.slice(1).trim().split(/\s+/).map(Number)]);
      const saved = E.inkSegments(points).map(([op, ...n]) => [{ m: 'M', v: 'Q', l: 'L' }[op], ...n]);
      assert.deepEqual(saved, screen, JSON.stringify(points));
    }
  });

  test('object stream data: each object where the head says, however large', async () => {
    const { packObjects } = await import('../../src/js/exporter/write.js');
    const ctx = globalThis.PDFLib.PDFContext.create();
    const big = 'x'.repeat(150_000); // beyond the first buffer and its first doubling
    const objects = [ctx.obj({ A: 1 }), ctx.obj({ Big: globalThis.PDFLib.PDFString.of(big) }), ctx.obj([1, 2]), ctx.obj({ B: 'Name' })];
    const chunk = objects.map((obj, i) => [globalThis.PDFLib.PDFRef.of(10 + i), obj]);
    const { head, body } = packObjects(chunk);
    const text = Buffer.from(body).toString('latin1');
    assert.ok(text.startsWith(head) && head.endsWith('\n'));
    const pairs = head.trim().split(' ').map(Number);
    assert.deepEqual(pairs.filter((_, i) => i % 2 === 0), [10, 11, 12, 13]);
    const offsets = pairs.filter((_, i) => i % 2 === 1);
    offsets.forEach((at, i) => {
      const end = i + 1 < offsets.length ? offsets[i + 1] : text.length - head.length;
      assert.equal(text.slice(head.length + at, head.length + end), `${objects[i].toString()}\n`, `object ${i}`);
    });
  });

  const keywords = [
    { text: 'alpha, beta;gamma', want: ['alpha', 'beta', 'gamma'] },
    { text: ', ;  ;', want: [] },
    { text: '', want: [] },
    { text: 'one two,three', want: ['one two', 'three'] },
  ];
  for (const { text, want } of keywords) {
    test(`keywords "${text}"`, () => assert.deepEqual(E.splitKeywords(text), want));
  }

  test('encodable keeps WinAnsi, strips accents outside it, writes ? otherwise and counts', async () => {
    const doc = await PDFDocument.create();
    const font = await doc.embedFont(StandardFonts.Helvetica);
    const rows = [
      { s: 'Éléphant €5', want: 'Éléphant €5', n: 0 },
      { s: 'Erdős', want: 'Erdos', n: 0 },
      { s: 'ok ✓ 漢', want: 'ok ? ?', n: 2 },
      { s: 'e\u0301', want: 'e', n: 0 }, // a lone combining mark is dropped
      { s: '😀', want: '?', n: 1 }, // one code point, one "?"
    ];
    for (const { s, want, n } of rows) {
      const counter = { replaced: 0 };
      assert.equal(E.encodable(font, s, counter), want, s);
      assert.equal(counter.replaced, n, s);
    }
  });

  test('hasRedactions and annotationCount read the page list', () => {
    const pages = [entry('x', 0, { annots: [{ type: 'rect' }, { type: 'note' }] }), entry('x', 1)];
    assert.equal(E.hasRedactions(pages), false);
    assert.equal(E.annotationCount(pages), 2);
    pages[1].annots.push({ type: 'redact', x: 0, y: 0, w: 1, h: 1 });
    assert.equal(E.hasRedactions(pages), true);
    assert.equal(E.annotationCount(pages), 3);
  });

  test('records under a later redaction box go into the picture, the others over it', () => {
    const red = { type: 'redact', x: 100, y: 100, w: 100, h: 50 };
    const under = { id: 'u', type: 'rect', x: 120, y: 110, w: 10, h: 10, width: 1 };
    const noteUnder = { id: 'nu', type: 'note', x: 120, y: 140 };
    const beside = { id: 'b', type: 'rect', x: 300, y: 300, w: 10, h: 10, width: 1 };
    const above = { id: 'a', type: 'note', x: 120, y: 140 };
    const { under: u, over } = E.splitForRaster([under, noteUnder, beside, red, above]);
    assert.deepEqual(u.map((a) => a.id), ['u']);
    assert.deepEqual(over.map((a) => a.id), ['b', 'a']);
  });
});

// ---------------------------------------------------------------------------------------
describe('document assembly', () => {
  beforeEach(reset);

  test('an unchanged open-and-save keeps pages, rotations, outline and fields; only producer and date change', async () => {
    const input = await (async () => {
      const doc = await PDFDocument.load(await F.richDoc(3, { nested: true }));
      doc.getPage(2).setRotation(degrees(270));
      return doc.save({ useObjectStreams: false });
    })();
    const src = addSource(input, { primary: true });
    work.pages = [entry(src, 0, { base: 90 }), entry(src, 1, { base: 90 }), entry(src, 2, { base: 270 })];
    const out = await E.buildPdf(job());
    checkOk(out);
    assert.equal(treeDepth(out), 2, 'page tree rebuilt');

    const before = await reopen(input);
    const after = await reopen(out);
    assert.deepEqual(after.getPages().map((p) => p.ref.toString()), before.getPages().map((p) => p.ref.toString()), 'page tree kept');
    assert.deepEqual(after.getPages().map((p) => p.getRotation().angle), [90, 90, 270]);
    assert.match(F.pdfText(out), /SECRETP1X[\s\S]*SECRETP2X[\s\S]*SECRETP3X/);
    assert.equal(after.getForm().getFields().length, 3);
    assert.equal(after.getForm().getTextField('field2').getText(), 'FIELDVAL2X');
    const outline = after.catalog.lookup(PDFName.of('Outlines'));
    assert.equal(outline.lookup(PDFName.of('Count')).asNumber(), 3);

    const infoOf = (doc) => {
      const info = doc.context.lookup(doc.context.trailerInfo.Info);
      return Object.fromEntries([...info.entries()].map(([k, v]) => [k.asString(), v.toString()]));
    };
    const i0 = infoOf(before);
    const i1 = infoOf(after);
    assert.equal(after.getProducer(), E.PRODUCER);
    assert.equal(E.PRODUCER, 'Velnor PDF — https://velnor.example');
    assert.ok(Math.abs(after.getModificationDate() - Date.now()) < 60_000);
    for (const k of ['/Producer', '/ModDate']) {
      delete i0[k];
      delete i1[k];
    }
    assert.deepEqual(i1, i0, 'other information entries unchanged');
  });

  test('annotating keeps the page tree; reordering rebuilds it and keeps inherited attributes', async () => {
    const src = addSource(await F.richDoc(3, { nested: true }), { primary: true });
    const note = { id: 'n', type: 'note', x: 10, y: 50, text: 'x', color: '#ffc700' };
    const annotated = await E.buildPdf(job([entry(src, 0, { base: 90, annots: [note] }), entry(src, 1, { base: 90 }), entry(src, 2)]));
    assert.equal(treeDepth(annotated), 2);
    const moved = await E.buildPdf(job([entry(src, 2), entry(src, 1, { base: 90 }), entry(src, 0, { base: 90, rot: 90 })]));
    checkOk(moved);
    assert.equal(treeDepth(moved), 1);
    const doc = await reopen(moved);
    assert.deepEqual(doc.getPages().map((p) => p.getRotation().angle), [0, 90, 180]);
    assert.match(F.pdfText(moved), /SECRETP3X[\s\S]*SECRETP2X[\s\S]*SECRETP1X/);
    // Page labels number positions, which no longer match.
    assert.equal(doc.catalog.get(PDFName.of('PageLabels')), undefined);
  });

  test('metadata: empty property written empty, keywords split, unset ones kept', async () => {
    const src = addSource(await F.richDoc(1), { primary: true });
    work.pages = [entry(src, 0)];
    work.meta = { title: '', author: 'Ada', subject: null, keywords: 'alpha, beta;gamma' };
    const after = await reopen(await E.buildPdf(job()));
    assert.equal(after.getTitle(), '');
    assert.equal(after.getAuthor(), 'Ada');
    assert.equal(after.getSubject(), undefined);
    assert.equal(after.getKeywords(), 'alpha beta gamma');
    const info = F.pdfInfo(await E.buildPdf(job()));
    assert.equal(info.Author, 'Ada');
  });

  test('extracting one page leaves nothing of the others, of removed fields, structure or old revisions', async () => {
    const input = await F.richDoc(4, { oldRevision: true });
    assert.ok(F.containsWord(F.allBytes(input), F.OLD_REVISION_WORD), 'fixture holds the old revision');
    assert.ok(F.strayObjects(input) >= 1, 'the check sees the old revision object');
    const src = addSource(input, { primary: true });
    work.pages = [0, 1, 2, 3].map((i) => entry(src, i));
    const out = await E.buildPdf(job([work.pages[2]]));
    checkOk(out);
    const all = F.allBytes(out);
    for (const i of [1, 2, 4]) for (const w of F.pageWords(i)) assert.ok(!F.containsWord(all, w), `${w} left in the extract`);
    assert.ok(!F.containsWord(all, F.OLD_REVISION_WORD), 'old revision object survived');
    assert.ok(F.containsWord(all, 'SECRETP3X') && F.containsWord(all, 'FIELDVAL3X'));

    const doc = await reopen(out);
    assert.equal(doc.getPageCount(), 1);
    assert.deepEqual(doc.getForm().getFields().map((f) => f.getName()), ['field3']);
    // The page's link pointed at page 4, which is gone: the link goes with it.
    const annots = doc.getPage(0).node.Annots();
    const subtypes = annots.asArray().map((r) => doc.context.lookup(r).get(PDFName.of('Subtype')).toString());
    assert.ok(!subtypes.includes('/Link'));
    assertNoUnreachable(out);
  });

  test('reordering and removing pages retargets outline, named destinations and links', async () => {
    const src = addSource(await F.richDoc(3), { primary: true });
    const [p1, p2, p3] = [0, 1, 2].map((i) => entry(src, i));
    work.pages = [p3, p1, p2];
    const out = await E.buildPdf(job([p3, p1]));
    checkOk(out);
    const doc = await reopen(out);
    const ctx = doc.context;
    const pageRefs = doc.getPages().map((p) => p.ref.toString());
    assert.equal(pageRefs.length, 2);
    assert.match(F.pdfText(out), /SECRETP3X[\s\S]*SECRETP1X/);
    // Outline: the removed page's item is gone, the others point at their pages, in order.
    const targets = [];
    const outline = doc.catalog.lookup(PDFName.of('Outlines'));
    let item = ctx.lookup(outline.get(PDFName.of('First')));
    while (item) {
      targets.push([item.lookup(PDFName.of('Title')).decodeText(), item.lookup(PDFName.of('Dest')).get(0).toString()]);
      const next = item.get(PDFName.of('Next'));
      item = next ? ctx.lookup(next) : null;
    }
    assert.deepEqual(targets, [['Chapter 1', pageRefs[1]], ['Chapter 3', pageRefs[0]]]);
    assert.equal(outline.get(PDFName.of('Count')).asNumber(), 2);
    assert.equal(ctx.lookup(outline.get(PDFName.of('Last'))).lookup(PDFName.of('Title')).decodeText(), 'Chapter 3');
    // Named destinations: p2 is gone, the others name existing pages.
    const tree = doc.catalog.lookup(PDFName.of('Names')).lookup(PDFName.of('Dests'));
    const names = tree.lookup(PDFName.of('Names')).asArray();
    const pairs = [];
    for (let i = 0; i < names.length; i += 2) pairs.push([names[i].decodeText(), ctx.lookup(names[i + 1]).get(0).toString()]);
    assert.deepEqual(pairs, [['p1', pageRefs[1]], ['p3', pageRefs[0]]]);
    // Page 1's link to page 2 (removed) is dropped; nothing in the file names a page outside the tree.
    assertNoUnreachable(out);
  });

  test('an outline item whose page left stays as a title while items below it remain', async () => {
    const nested = await (async () => {
      const doc = await PDFDocument.load(await F.richDoc(3));
      const ctx = doc.context;
      const outline = doc.catalog.lookup(PDFName.of('Outlines'));
      const [r1, r3] = [outline.get(PDFName.of('First')), outline.get(PDFName.of('Last'))];
      const c1 = ctx.lookup(r1);
      const ref2 = c1.get(PDFName.of('Next'));
      const c2 = ctx.lookup(ref2);
      // Chapter 2 becomes the only child of chapter 1 (open); chapter 3 follows chapter 1.
      c1.set(PDFName.of('First'), ref2);
      c1.set(PDFName.of('Last'), ref2);
      c1.set(PDFName.of('Count'), ctx.obj(1));
      c1.set(PDFName.of('Next'), r3);
      c2.set(PDFName.of('Parent'), r1);
      c2.delete(PDFName.of('Next'));
      c2.delete(PDFName.of('Prev'));
      ctx.lookup(r3).set(PDFName.of('Prev'), r1);
      return doc.save();
    })();
    const src = addSource(nested, { primary: true });
    const out = await E.buildPdf(job([entry(src, 1)]));
    checkOk(out);
    const doc = await reopen(out);
    const ctx = doc.context;
    const outline = doc.catalog.lookup(PDFName.of('Outlines'));
    const top = ctx.lookup(outline.get(PDFName.of('First')));
    assert.equal(outline.get(PDFName.of('Last')), outline.get(PDFName.of('First')), 'chapter 3 dropped');
    assert.equal(top.lookup(PDFName.of('Title')).decodeText(), 'Chapter 1');
    assert.equal(top.get(PDFName.of('Dest')), undefined);
    const child = ctx.lookup(top.get(PDFName.of('First')));
    assert.equal(child.lookup(PDFName.of('Dest')).get(0).toString(), doc.getPage(0).ref.toString());
    assert.equal(outline.get(PDFName.of('Count')).asNumber(), 2);
    assertNoUnreachable(out);
  });

  test('pages of another file are copied with their links kept among themselves and nothing else', async () => {
    const prim = addSource(await F.richDoc(1), { primary: true });
    const otherBytes = await F.otherDoc(3);
    const keep = Uint8Array.from(otherBytes);
    const other = addSource(otherBytes);
    // Other page 1 links to page 2 (copied), page 2 links to page 3 (not copied).
    const out = await E.buildPdf(job([entry(prim, 0), entry(other, 0), entry(other, 1)]));
    checkOk(out);
    assert.deepEqual(otherBytes, keep, 'the inserted source is not modified');
    const all = F.allBytes(out);
    assert.ok(!F.containsWord(all, 'OTHERP3X') && !F.containsWord(all, 'OTHERFIELD3X'), 'page 3 of the other file was dragged in');
    assert.ok(F.containsWord(all, 'OTHERP2X'));
    const doc = await reopen(out);
    assert.equal(doc.getPageCount(), 3);
    const linkOf = (page) =>
      page.node.Annots()?.asArray().map((r) => doc.context.lookup(r)).find((a) => a.get(PDFName.of('Subtype')).toString() === '/Link');
    assert.equal(linkOf(doc.getPage(1)).lookup(PDFName.of('Dest')).get(0).toString(), doc.getPage(2).ref.toString());
    assert.equal(linkOf(doc.getPage(2)), undefined);
    assert.equal(doc.getForm().getFields().length, 1, 'only the primary form is a form');
    assertNoUnreachable(out);
  });

  test('a duplicated page is an independent copy sharing the content; annotations stay on their copy', async () => {
    const src = addSource(await F.richDoc(2), { primary: true });
    const red = { id: 'r', type: 'rect', x: 100, y: 100, w: 200, h: 200, color: '#ff0000', width: 0, fill: '#ff0000' };
    const pages = [entry(src, 0), entry(src, 1), entry(src, 1, { annots: [red] })];
    const out = await E.buildPdf(job(pages));
    checkOk(out);
    const doc = await reopen(out);
    assert.equal(doc.getPageCount(), 3);
    assert.match(F.pdfText(out), /SECRETP1X[\s\S]*SECRETP2X[\s\S]*SECRETP2X/);
    assert.deepEqual(F.render(out, 2).pixel(200, 842 - 200), [255, 255, 255]);
    assert.deepEqual(F.render(out, 3).pixel(200, 842 - 200), [255, 0, 0]);
    // The content stream of the page is stored once.
    const all = F.streamBytes(out);
    assert.equal(all.split('(SECRETP2X)').length - 1, 1);
    assertNoUnreachable(out);
  });

  test('sources the library cannot write as vectors are reported before saving', async () => {
    const locked = addSource(F.encrypt(await F.plainDoc(1)), { primary: true, encrypted: true, name: 'locked.pdf' });
    const fine = addSource(await F.plainDoc(1), { name: 'fine.pdf' });
    // pdf-lib "loads" this without a page although pdf.js found one in the real file.
    const broken = addSource(new TextEncoder().encode('%PDF-1.7 nothing else'), { name: 'broken.pdf', pages: 1 });
    work.pages = [entry(locked, 0), entry(fine, 0), entry(broken, 0), entry(broken, 0)];
    assert.deepEqual((await E.rasterSources(job())).map((s) => s.name), ['locked.pdf', 'broken.pdf']);
    assert.deepEqual(await E.rasterSources(job([entry(fine, 0)])), []);
  });

  test('form values typed into pdf.js are saved; a failing saveDocument fails the build', async () => {
    const pdfjs = await import('pdfjs-dist/legacy/build/pdf.mjs');
    const bytes = await F.richDoc(2);
    const pdf = await pdfjs.getDocument({ data: bytes.slice(), isEvalSupported: false }).promise;
    try {
      const widget = (await (await pdf.getPage(1)).getAnnotations()).find((a) => a.fieldName === 'field1');
      pdf.annotationStorage.setValue(widget.id, { value: 'TYPEDVALUEX' });
      const src = addSource(bytes, { primary: true, pdf });
      work.pages = [entry(src, 0), entry(src, 1)];
      const out = await E.buildPdf(job());
      checkOk(out);
      assert.equal((await reopen(out)).getForm().getTextField('field1').getText(), 'TYPEDVALUEX');
      assert.match(F.pdfText(out), /TYPEDVALUEX/);

      const failing = { annotationStorage: { size: 1 }, saveDocument: async () => { throw new Error('boom'); } };
      work.sources.get(src).pdf = failing;
      const warn = console.warn;
      const logged = [];
      console.warn = (...args) => logged.push(args[0]);
      try {
        await assert.rejects(E.buildPdf(job()), /boom/);
      } finally {
        console.warn = warn;
      }
      assert.deepEqual(logged, ['saveDocument failed, form values lost']);
    } finally {
      await pdf.destroy();
    }
  });

  test('a job keeps what it was taken with while the record moves on', () => {
    const record = {
      sources: new Map([['a', { id: 'a' }]]),
      images: new Map([['g', { mime: 'image/png' }]]),
      primary: 'a',
      meta: { title: 'T' },
      pages: [entry('a', 0, { annots: [{ id: 'r', type: 'rect', x: 1 }] })],
    };
    const taken = E.outputJob(record, record.pages);
    // What an edit, and then the opening of another document, do to the record.
    record.pages[0].annots[0].x = 99;
    record.pages[0].rot = 90;
    record.meta.title = 'changed';
    record.sources.delete('a');
    record.sources.set('b', { id: 'b' });
    record.images.clear();
    record.primary = 'b';
    assert.deepEqual(taken.pages.map((p) => [p.rot, p.annots[0].x]), [[0, 1]]);
    assert.deepEqual([...taken.sources.keys()], ['a']);
    assert.deepEqual([...taken.images.keys()], ['g']);
    assert.equal(taken.primary, 'a');
    assert.deepEqual(taken.meta, { title: 'T' });
  });

  test('the build reads its job only, whatever the shared record names', async () => {
    const png = new Uint8Array(execFileSync('convert', ['-size', '8x4', 'xc:#00ff00', 'png:-']));
    const src = addSource(await F.richDoc(2), { primary: true });
    work.images.set('g', { bytes: png, mime: 'image/png', w: 8, h: 4 });
    work.meta = { title: 'JOBTITLE', author: null, subject: null, keywords: null };
    // The shared record shows another document, as once an opening has finished.
    state.sources.set('shown', { id: 'shown', name: 'shown.pdf', bytes: await F.plainDoc(1), pdf: { annotationStorage: { size: 0 } }, proxies: [], encrypted: false });
    state.primary = 'shown';
    state.pages = [entry('shown', 0)];
    state.meta = { title: 'SHOWNTITLE' };
    try {
      const picture = { id: 'i', type: 'image', x: 10, y: 10, w: 8, h: 4, img: 'g' };
      const out = await E.buildPdf(job([entry(src, 1, { annots: [picture] }), entry(src, 0)]));
      const doc = await reopen(out);
      assert.equal(doc.getTitle(), 'JOBTITLE');
      assert.match(F.pdfText(out), /SECRETP2X[\s\S]*SECRETP1X/);
      // Written in place over the job's primary: its form is still a form.
      assert.equal(doc.getForm().getFields().length, 2);
      const listing = F.tool(out, (f, dir, run) => run('pdfimages', ['-list', f]));
      assert.equal(listing.split('\n').slice(2).filter(Boolean).length, 1, listing);
    } finally {
      state.sources.delete('shown');
      state.primary = null;
      state.pages = [];
      state.meta = null;
    }
  });
});

// Levels of /Pages nodes above the first page, read through qpdf's JSON.
function treeDepth(bytes) {
  const objects = JSON.parse(F.tool(bytes, (f, dir, run) => run('qpdf', ['--json=1', '--json-key=objects', f]))).objects;
  const trailerRoot = objects.trailer['/Root'];
  let node = objects[objects[trailerRoot]['/Pages']];
  let depth = 0;
  while (node['/Type'] === '/Pages') {
    depth++;
    node = objects[node['/Kids'][0]];
  }
  return depth;
}

function assertNoUnreachable(bytes) {
  assert.equal(F.strayObjects(bytes), 0, 'objects the trailer does not reach');
}

// ---------------------------------------------------------------------------------------
// Geometry: each type drawn where the overlay shows it, checked on the rendered page.
describe('annotations land where they were drawn', () => {
  beforeEach(reset);
  const png = new Uint8Array(execFileSync('convert', ['-size', '8x4', 'xc:#00ff00', 'png:-']));

  const RED = [255, 0, 0];
  const BLUE = [0, 0, 255];
  const annots = [
    { a: { type: 'rect', x: 60, y: 60, w: 80, h: 40, color: '#0000ff', width: 4, fill: null }, probes: [[[60, 80], BLUE], [[100, 80], 'white']] },
    { a: { type: 'ellipse', x: 160, y: 60, w: 80, h: 40, color: '#0000ff', width: 0, fill: '#ff0000' }, probes: [[[200, 80], RED], [[163, 63], 'white']] },
    { a: { type: 'highlight', x: 260, y: 60, w: 80, h: 40, color: '#ffff00' }, probes: [[[300, 80], (p) => p[2] < 200 && p[0] > 200]] },
    { a: { type: 'whiteout', x: 60, y: 740, w: 200, h: 40 }, probes: [[[80, 765], 'white']] },
    { a: { type: 'line', x1: 60, y1: 150, x2: 200, y2: 150, color: '#ff0000', width: 4 }, probes: [[[130, 150], RED]] },
    { a: { type: 'arrow', x1: 60, y1: 200, x2: 200, y2: 200, color: '#0000ff', width: 2 }, probes: [[[196, 200], BLUE], [[100, 200], BLUE]] },
    { a: { type: 'ink', points: [[260, 150], [300, 170], [340, 150]], color: '#ff0000', width: 4 }, probes: [[[260, 150], RED], [[340, 151], RED]] },
    { a: { type: 'image', x: 400, y: 60, w: 40, h: 80, rot: 90, img: 'g' }, probes: [[[420, 100], [0, 255, 0]], [[398, 100], 'white']] },
    { a: { type: 'replace', box: { x: 400, y: 200, w: 80, h: 20 }, x: 402, y: 204, text: '', size: 10, bg: '#ff0000' }, probes: [[[440, 210], RED]] },
    { a: { type: 'text', x: 80, y: 400, text: 'MMMM', size: 40, font: 'Courier', bold: true, color: '#0000ff', border: true }, probes: [[[80 - 14, 360], BLUE], [[80 - 10, 360], 'white']] },
  ];

  const setups = [
    { name: 'rotation 0', setup: () => {}, view: A4V, base: 0, rot: 0 },
    { name: 'user rotation 90', setup: () => {}, view: A4V, base: 0, rot: 90 },
    {
      name: 'own rotation 90, crop box at (50, 50)',
      setup: (doc) => {
        doc.getPage(0).setRotation(degrees(90));
        doc.getPage(0).setCropBox(50, 50, 495, 741);
      },
      view: [50, 50, 545, 791],
      base: 90,
      rot: 0,
    },
  ];

  // Page point → device pixel at 72 dpi for the page's total rotation (0 or 90).
  const toPixel = (view, rotation, [x, y]) =>
    rotation === 90 ? [y - view[1], x - view[0]] : [x - view[0], view[3] - y];

  for (const s of setups) {
    test(s.name, async () => {
      work.images.set('g', { bytes: png, mime: 'image/png', w: 8, h: 4 });
      const src = addSource(await F.plainDoc(1, s.setup), { primary: true });
      const e = entry(src, 0, { base: s.base, rot: s.rot, view: s.view, annots: annots.map(({ a }, i) => ({ id: `a${i}`, ...a })) });
      const out = await E.buildPdf(job([e]));
      checkOk(out);
      const img = F.render(out);
      const rotation = (s.base + s.rot) % 360;
      for (const { a, probes } of annots) {
        for (const [pt, want] of probes) {
          const [px, py] = toPixel(s.view, rotation, pt);
          const got = img.pixel(px, py);
          const label = `${a.type} at ${pt} → ${got}`;
          if (want === 'white') assert.ok(got.every((v) => v > 240), label);
          else if (typeof want === 'function') assert.ok(want(got), label);
          else assert.ok(got.every((v, i) => Math.abs(v - want[i]) < 40), label);
        }
      }
      // The text reads along the page as it was typed, and is extractable.
      assert.match(F.pdfText(out), /MMMM/);
    });
  }

  test('a highlight on text paints its lines, not the margins of its box', async () => {
    const src = addSource(await F.plainDoc(1), { primary: true });
    // As the highlighter leaves it on two lines: the rest of one, the start of the next.
    const rects = [{ x: 200, y: 640, w: 160, h: 20 }, { x: 60, y: 600, w: 120, h: 20 }];
    const mark = { id: 'h', type: 'highlight', x: 60, y: 600, w: 300, h: 60, rects, color: '#ffff00' };
    const out = await E.buildPdf(job([entry(src, 0, { annots: [mark] })]));
    checkOk(out);
    const img = F.render(out);
    const yellow = (p) => p[2] < 200 && p[0] > 200;
    const probes = [
      { pt: [280, 650], marked: true },
      { pt: [100, 610], marked: true },
      { pt: [100, 650], marked: false },
      { pt: [300, 610], marked: false },
    ];
    for (const { pt, marked } of probes) {
      const got = img.pixel(pt[0], A4V[3] - pt[1]);
      assert.equal(yellow(got), marked, `${pt} → ${got}`);
      if (!marked) assert.ok(got.every((v) => v > 240), `${pt} white → ${got}`);
    }
  });

  test('text made on a page turned 90° reads upright, its lines at their baselines', async () => {
    const src = addSource(await F.plainDoc(1), { primary: true });
    // As the text tool makes it on that page: rotated with the page. The first line is empty.
    const text = { id: 't', type: 'text', x: 100, y: 100, text: '\nUPRIGHT', size: 20, font: 'Helvetica', rot: 90, color: '#000000' };
    const out = await E.buildPdf(job([entry(src, 0, { rot: 90, annots: [text] })]));
    const html = F.tool(out, (f, dir, run) => run('pdftotext', ['-bbox', f, '-']));
    const m = /xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">UPRIGHT</.exec(html);
    assert.ok(m, html);
    const [xMin, yMin, xMax, yMax] = m.slice(1).map(Number);
    // Shown turned, page x runs down the screen and page y to the right: the word starts at
    // the anchor's y and sits on the second baseline, 20 × (0.94 + 1.2) below the anchor.
    assert.ok(Math.abs(xMin - 100) < 2, `starts at ${xMin}`);
    assert.ok(xMax - xMin > yMax - yMin, 'reads horizontally');
    const baseline = 100 + 20 * (0.94 + 1.2);
    assert.ok(yMin < baseline && baseline < yMax + 1 && yMax - baseline < 6, `baseline ${baseline} in ${yMin}..${yMax}`);
  });

  test('a note becomes a real text annotation with its entries in order', async () => {
    const src = addSource(await F.plainDoc(1), { primary: true });
    const note = { id: 'n', type: 'note', x: 100, y: 500, text: 'Café ✓', color: '#ffc700' };
    const doc = await reopen(await E.buildPdf(job([entry(src, 0, { annots: [note] })]), { flatten: true }));
    const ctx = doc.context;
    const dict = ctx.lookup(doc.getPage(0).node.Annots().get(0));
    assert.deepEqual([...dict.keys()].map((k) => k.asString()), [
      '/Type', '/Subtype', '/Rect', '/NM', '/M', '/F', '/P', '/C', '/CA', '/T', '/Contents', '/Name', '/Open', '/AP', '/Popup',
    ]);
    assert.equal(dict.get(PDFName.of('Subtype')).toString(), '/Text');
    assert.deepEqual(dict.lookup(PDFName.of('Rect')).asArray().map((n) => n.asNumber()), [100, 482, 118, 500]);
    assert.equal(dict.lookup(PDFName.of('Contents')).decodeText(), 'Café ✓');
    assert.equal(dict.lookup(PDFName.of('T')).decodeText(), 'Velnor PDF');
    assert.deepEqual(dict.lookup(PDFName.of('C')).asArray().map((n) => Math.round(n.asNumber() * 255)), [255, 199, 0]);
    assert.equal(dict.get(PDFName.of('F')).asNumber(), 4);
    assert.equal(dict.get(PDFName.of('Open')).toString(), 'false');
  });

  test('flattened output: only streams outside object streams, one font resource per font and page', async () => {
    const src = addSource(await F.plainDoc(2), { primary: true });
    const text = (id, y, font, t = `Word ${id}`) => ({ id, type: 'text', x: 60, y, text: t, size: 12, font, color: '#000' });
    const mark = (id, y) => ({ id, type: 'highlight', x: 60, y, w: 100, h: 14, color: '#ffd400' });
    const first = [text('h1', 700, 'Helvetica'), mark('m1', 700), text('h2', 650, 'Helvetica'), mark('m2', 650), text('h3', 600, 'Helvetica'), text('t1', 550, 'Times')];
    const second = [text('h4', 700, 'Helvetica', 'two\nlines')];
    const out = await E.buildPdf(job([entry(src, 0, { annots: first }), entry(src, 1, { annots: second })]), { flatten: true });
    checkOk(out);
    assert.match(F.pdfText(out), /Word h1[\s\S]*Word h3[\s\S]*Word t1[\s\S]*two\s+lines/);
    const json = F.qpdfJson(out);
    const objects = json.qpdf[1];
    const outside = F.tool(out, (f, dir, run) => run('qpdf', ['--show-xref', f]))
      .split('\n')
      .map((l) => /^(\d+)\/(\d+): uncompressed/.exec(l))
      .filter(Boolean)
      .map(([, n, g]) => `obj:${n} ${g} R`);
    assert.ok(outside.length > 0);
    for (const key of outside) assert.ok(objects[key]?.stream, `${key} outside an object stream: ${JSON.stringify(objects[key])}`);
    // The source's own font plus one per font the marks use.
    const resourcesOf = (n) => {
      const page = objects[`obj:${json.pages[n].object}`].value;
      return typeof page['/Resources'] === 'string' ? objects[`obj:${page['/Resources']}`].value : page['/Resources'];
    };
    const fontsOf = (n) => Object.values(resourcesOf(n)['/Font']).map((ref) => objects[`obj:${ref}`].value['/BaseFont']).sort();
    assert.deepEqual(fontsOf(0), ['/Helvetica', '/Helvetica', '/Times-Roman']);
    assert.deepEqual(fontsOf(1), ['/Helvetica', '/Helvetica']);
    // Both highlights share one graphics state.
    assert.deepEqual(Object.values(resourcesOf(0)['/ExtGState']), [{ '/BM': '/Multiply', '/Type': '/ExtGState', '/ca': 0.4 }]);
  });

  // PDF/A-1 forbids object streams: a file claiming it is written with a classic table, so the
  // claim stays true; a later part of the standard allows them and gets the compact form.
  for (const [part, compact] of [['1', false], ['2', true]]) {
    test(`a source declaring PDF/A-${part} is written ${compact ? 'with' : 'without'} object streams`, async () => {
      const doc = await PDFDocument.load(await F.plainDoc(1));
      const xmp = `<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">`
        + `<rdf:Description rdf:about="" xmlns:pdfaid="http://www.aiim.org/pdfa/ns/id/" pdfaid:part="${part}" pdfaid:conformance="B"/>`
        + '</rdf:RDF></x:xmpmeta>';
      const meta = doc.context.stream(xmp, { Type: 'Metadata', Subtype: 'XML' });
      doc.catalog.set(PDFName.of('Metadata'), doc.context.register(meta));
      const src = addSource(await doc.save({ useObjectStreams: false }), { primary: true });
      const annots = [{ id: 't', type: 'text', x: 60, y: 700, text: 'Archived', size: 12, font: 'Helvetica', color: '#000' }];
      const out = await E.buildPdf(job([entry(src, 0, { annots })]));
      checkOk(out);
      assert.match(F.pdfText(out), /Archived/);
      const xref = F.tool(out, (f, dir, run) => run('qpdf', ['--show-xref', f]));
      assert.equal(/compressed; stream/.test(xref), compact, xref);
      assert.ok(Buffer.from(out).includes(`pdfaid:part="${part}"`), 'the metadata is kept');
    });
  }

  test('one embedding per font and per image in a build', async () => {
    work.images.set('g', { bytes: png, mime: 'image/png', w: 8, h: 4 });
    const src = addSource(await F.plainDoc(2), { primary: true });
    const marks = () => [
      { id: 'i1', type: 'image', x: 10, y: 10, w: 8, h: 4, img: 'g' },
      { id: 'i2', type: 'image', x: 30, y: 10, w: 8, h: 4, img: 'g' },
      { id: 't1', type: 'text', x: 10, y: 300, text: 'a', size: 10, font: 'Times', color: '#000' },
      { id: 't2', type: 'text', x: 10, y: 200, text: 'b', size: 12, font: 'Times', color: '#000' },
    ];
    const out = await E.buildPdf(job([entry(src, 0, { annots: marks() }), entry(src, 1, { annots: marks() })]));
    const listing = F.tool(out, (f, dir, run) => run('pdfimages', ['-list', f]));
    const ids = new Set(listing.split('\n').slice(2).filter(Boolean).map((l) => l.trim().split(/\s+/)[10]));
    assert.equal(ids.size, 1, listing);
    const fonts = F.tool(out, (f, dir, run) => run('pdffonts', [f]));
    const times = fonts.split('\n').filter((l) => l.startsWith('Times-Roman'));
    assert.equal(new Set(times.map((l) => l.trim().split(/\s+/).slice(-2).join(' '))).size, 1, fonts);
  });
});
