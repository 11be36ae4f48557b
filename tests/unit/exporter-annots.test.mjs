// Records saved as annotation objects, checked with independent readers: qpdf's JSON view
// of the objects, poppler's and mupdf's renders against those of the flattened copy, and a
// file annotated by mupdf whose annotations are kept, replaced or dropped as their records say.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const pdfLib = await import('@cantoo/pdf-lib');
globalThis.PDFLib = pdfLib.default ?? pdfLib;
const { degrees } = globalThis.PDFLib;

const F = await import('../exporter-fixtures/fixtures.mjs');
const { mutoolAnnotated } = await import('../fixtures/annots-written.mjs');
const A = await import('../../src/js/annots.js');
const E = await import('../../src/js/exporter.js');
const { originBase } = await import('../../src/js/annots/origin.js');

A.setMeasure((cssFont, str) => str.length * 50); // half an em per character

const A4V = [0, 0, 595.28, 841.89];
const png = new Uint8Array(execFileSync('convert', ['-size', '8x4', 'xc:#00ff00', 'png:-']));

function job(bytes, entries, images = new Map()) {
  const sources = new Map([['s', { id: 's', name: 'doc.pdf', bytes, pdf: { annotationStorage: { size: 0 } }, proxies: [{}] }]]);
  return { pages: entries, sources, primary: 's', meta: null, images };
}
const entry = (annots, over = {}) => ({ uid: 'u', src: 's', idx: 0, base: 0, rot: 0, view: A4V, annots: structuredClone(annots), ...over });

// qpdf's view of the annotations of page `n`: each dictionary with references resolved one
// level for the appearance (its decoded bytes under `ap`).
function annotsOf(bytes, n = 0) {
  const json = JSON.parse(F.tool(bytes, (f, dir, run) => run('qpdf', ['--json', '--json-stream-data=inline', f], 'utf8')));
  const objects = json.qpdf[1];
  const get = (ref) => objects[`obj:${ref}`];
  const page = get(json.pages[n].object).value;
  return (page['/Annots'] ?? []).map((ref) => {
    const value = get(ref).value;
    const apRef = value['/AP']?.['/N'];
    const ap = apRef ? get(apRef).stream : null;
    return { ref, value, ap: ap && { dict: ap.dict, data: Buffer.from(ap.data ?? '', 'base64').toString('latin1') } };
  });
}

const text = (v) => (typeof v === 'string' ? v.replace(/^u:/, '') : v);
const close = (got, want, label) => {
  assert.equal(got.length, want.length, `${label}: ${JSON.stringify(got)} vs ${JSON.stringify(want)}`);
  got.forEach((g, i) => assert.ok(Math.abs(g - want[i]) <= 0.01, `${label}[${i}]: ${g} vs ${want[i]}`));
};
const pdfName = (v) => (v == null ? v : `/${v}`);

// Each kind with the entries its object must carry. Colours are 0..1 as written.
const KINDS = [
  {
    a: { id: 'r', type: 'rect', x: 60, y: 60, w: 80, h: 40, color: '#0000ff', width: 4, fill: '#ff0000', opacity: 0.5 },
    want: { Subtype: 'Square', Rect: [58, 58, 142, 102], C: [0, 0, 1], IC: [1, 0, 0], W: 4, CA: 0.5 },
  },
  {
    a: { id: 'e', type: 'ellipse', x: 160, y: 60, w: 80, h: 40, color: '#ff0000', width: 2, fill: null },
    want: { Subtype: 'Circle', Rect: [159, 59, 241, 101], C: [1, 0, 0], W: 2, CA: 1 },
  },
  {
    a: { id: 'l', type: 'line', x1: 60, y1: 150, x2: 200, y2: 170, color: '#ff0000', width: 4 },
    want: { Subtype: 'Line', Rect: [58, 148, 202, 172], L: [60, 150, 200, 170], LE: ['None', 'None'], W: 4, C: [1, 0, 0] },
  },
  {
    // Head 8 long and 8 wide at the second end; the shaft reaches half a point into it.
    a: { id: 'ar', type: 'arrow', x1: 60, y1: 200, x2: 200, y2: 200, color: '#0000ff', width: 2, opacity: 0.6 },
    want: { Subtype: 'Line', Rect: [59, 196, 200, 204], L: [60, 200, 200, 200], LE: ['None', 'ClosedArrow'], W: 2, CA: 0.6 },
  },
  {
    a: { id: 'i', type: 'ink', points: [[260, 150], [300, 170], [340, 150]], color: '#0000ff', width: 4 },
    want: { Subtype: 'Ink', Rect: [258, 148, 342, 172], InkList: [[260, 150, 300, 170, 340, 150]], W: 4, C: [0, 0, 1] },
  },
  {
    a: { id: 'h1', type: 'highlight', x: 260, y: 240, w: 80, h: 40, color: '#ffff00' },
    want: { Subtype: 'Highlight', Rect: [260, 240, 340, 280], QuadPoints: [260, 280, 340, 280, 260, 240, 340, 240], C: [1, 1, 0], CA: 0.4 },
  },
  {
    a: {
      id: 'h2', type: 'highlight', x: 260, y: 60, w: 80, h: 40, color: '#00ffff', opacity: 0.3,
      rects: [{ x: 260, y: 80, w: 80, h: 20 }, { x: 260, y: 60, w: 50, h: 20 }],
    },
    want: {
      Subtype: 'Highlight', Rect: [260, 60, 340, 100], CA: 0.3,
      QuadPoints: [260, 100, 340, 100, 260, 80, 340, 80, 260, 80, 310, 80, 260, 60, 310, 60],
    },
  },
  {
    // Five characters of half an em at 20 pt: 50 wide; two lines of 1.2 em: 48 high.
    a: { id: 't', type: 'text', x: 80, y: 400, text: 'Two\nlines', size: 20, font: 'Times', bold: false, color: '#008000' },
    want: { Subtype: 'FreeText', Rect: [80, 352, 130, 400], Contents: 'Two\nlines', DA: '/TiRo 20 Tf 0 0.502 0 rg', RC: /<p>Two<\/p><p>lines<\/p>/, W: 0 },
  },
  {
    // Padding 0.35 em and an outline 0.09 em wide around 10 × 12.
    a: { id: 'st', type: 'text', x: 400, y: 500, text: 'OK', size: 10, font: 'Helvetica', bold: true, color: '#ff0000', border: true },
    want: { Subtype: 'Stamp', Rect: [396.05, 484.05, 413.95, 503.95], Contents: 'OK', C: [1, 0, 0], DA: '/HeBo 10 Tf 1 0 0 rg' },
  },
  {
    a: { id: 'im', type: 'image', x: 400, y: 60, w: 40, h: 80, rot: 90, img: 'g', opacity: 0.8 },
    want: { Subtype: 'Stamp', Rect: [400, 60, 440, 140], CA: 0.8, image: true },
  },
  {
    a: { id: 'n', type: 'note', x: 100, y: 500, text: 'Café ✓', color: '#ffc700' },
    want: { Subtype: 'Text', Rect: [100, 482, 118, 500], Contents: 'Café ✓', T: 'Velnor PDF', popup: true },
  },
];
// Drawn into the page whatever the save.
const BURNED = [
  { id: 'w', type: 'whiteout', x: 60, y: 740, w: 200, h: 40 },
  { id: 'rp', type: 'replace', box: { x: 400, y: 200, w: 80, h: 20 }, x: 402, y: 204, text: 'new', size: 10, font: 'Helvetica', color: '#000000', bg: '#ffffff' },
];

// Pages turned through every quarter by their own /Rotate, and one cropped away from the origin.
const SETUPS = [0, 90, 180, 270].map((r) => ({
  name: `page turned ${r}°`,
  setup: (doc) => doc.getPage(0).setRotation(degrees(r)),
  base: r,
  view: A4V,
})).concat([{
  name: 'crop box at (50, 40)',
  setup: (doc) => doc.getPage(0).setCropBox(50, 40, 500, 760),
  base: 0,
  view: [50, 40, 550, 800],
}]);

async function annotated(s, { flatten = false, annots = [...KINDS.map((k) => k.a), ...BURNED] } = {}) {
  const bytes = await F.plainDoc(1, s.setup);
  return E.buildPdf(job(bytes, [entry(annots, { base: s.base, view: s.view })], new Map([['g', { bytes: png, mime: 'image/png' }]])), { flatten });
}

describe('every kind saved as an annotation object', () => {
  for (const s of SETUPS) {
    test(s.name, async () => {
      const out = await annotated(s);
      assert.match(F.qpdfCheck(out), /No syntax or stream encoding errors found/);
      const annots = annotsOf(out);
      const byName = new Map(annots.filter((x) => x.value['/NM']).map((x) => [text(x.value['/NM']), x]));
      for (const { a, want } of KINDS) {
        const got = byName.get(`velnor-${a.id}`);
        assert.ok(got, `${a.id} is written`);
        const v = got.value;
        const label = `${s.name} ${a.id}`;
        assert.equal(v['/Subtype'], pdfName(want.Subtype), label);
        close(v['/Rect'], want.Rect, `${label} Rect`);
        assert.equal(v['/F'], 4, label);
        assert.match(text(v['/M']), /^D:\d{14}/, label);
        if (want.C) close(v['/C'], want.C, `${label} C`);
        if (want.IC) close(v['/IC'], want.IC, `${label} IC`);
        else if (a.type !== 'arrow') assert.equal(v['/IC'], undefined, `${label} no IC`);
        if (want.W !== undefined) assert.equal(v['/BS']['/W'], want.W, `${label} BS`);
        if (want.CA !== undefined) assert.equal(v['/CA'], want.CA, `${label} CA`);
        if (want.L) close(v['/L'], want.L, `${label} L`);
        if (want.LE) assert.deepEqual(v['/LE'], want.LE.map(pdfName), label);
        if (want.QuadPoints) close(v['/QuadPoints'], want.QuadPoints, `${label} QuadPoints`);
        if (want.InkList) want.InkList.forEach((stroke, i) => close(v['/InkList'][i], stroke, `${label} InkList`));
        if (want.Contents) assert.equal(text(v['/Contents']), want.Contents, label);
        if (want.DA) assert.equal(text(v['/DA']), want.DA, label);
        if (want.RC) assert.match(text(v['/RC']), want.RC, label);
        if (want.T) assert.equal(text(v['/T']), want.T, label);
        // The appearance sits where /Rect says and has something to draw.
        assert.equal(got.ap.dict['/Subtype'], '/Form', label);
        close(got.ap.dict['/BBox'], want.Rect, `${label} BBox`);
        assert.ok(got.ap.data.trim().length > 0, `${label} draws`);
        if (want.image) assert.match(got.ap.data, /\/Image\S* Do/, label);
        if (want.popup) {
          const popup = annots.find((x) => x.ref === v['/Popup']);
          assert.equal(popup?.value['/Subtype'], '/Popup', label);
          assert.equal(popup.value['/Parent'], got.ref, label);
        }
      }
      // White-out and replaced text are in the page, not objects of their own.
      assert.equal(annots.length, KINDS.length + 1, annots.map((x) => x.value['/Subtype']).join(' '));
      assert.match(F.pdfText(out), /new/);
    });
  }

  test('the flattened copy draws every record into the page; the note stays a text annotation', async () => {
    const out = await annotated(SETUPS[0], { flatten: true });
    assert.match(F.qpdfCheck(out), /No syntax or stream encoding errors found/);
    assert.deepEqual(annotsOf(out).map((x) => x.value['/Subtype']), ['/Text', '/Popup']);
    assert.match(F.pdfText(out), /Two\s+lines[\s\S]*OK|OK[\s\S]*Two\s+lines/);
  });

  test('a record without a name gets the same one at every save; a name read from the file is kept', async () => {
    const rect = { id: 'same', type: 'rect', x: 10, y: 10, w: 20, h: 20, color: '#000000', width: 1 };
    const named = { ...rect, id: 'other', nm: 'from-the-file' };
    const names = async () => annotsOf(await annotated(SETUPS[0], { annots: [rect, named] })).map((x) => text(x.value['/NM']));
    assert.deepEqual(await names(), ['velnor-same', 'from-the-file']);
    assert.deepEqual(await names(), ['velnor-same', 'from-the-file']);
  });
});

// ---- Renders

function ppm(file) {
  const buf = readFileSync(file);
  const head = buf.subarray(0, 40).toString('latin1').split(/\s+/);
  const [w, h] = [Number(head[1]), Number(head[2])];
  return { w, h, data: buf.subarray(buf.length - w * h * 3) };
}

const RENDERERS = {
  poppler: (f, dir) => {
    execFileSync('pdftoppm', ['-cropbox', '-r', '36', '-singlefile', f, join(dir, 'p')]);
    return ppm(join(dir, 'p.ppm'));
  },
  mupdf: (f, dir) => {
    execFileSync('mutool', ['draw', '-q', '-r', '36', '-o', join(dir, 'm.ppm'), f, '1'], { stdio: 'pipe' });
    return ppm(join(dir, 'm.ppm'));
  },
};

// Pixels whose channels differ by more than `tolerance`.
function differing(a, b, tolerance) {
  assert.deepEqual([a.w, a.h], [b.w, b.h]);
  let n = 0;
  for (let i = 0; i < a.data.length; i += 3) {
    if (Math.max(...[0, 1, 2].map((c) => Math.abs(a.data[i + c] - b.data[i + c]))) > tolerance) n++;
  }
  return n;
}

describe('readers draw the saved annotations as the flattened copy draws them', () => {
  const ANTI_ALIASING = 64; // a channel step anti-aliasing may take at an edge
  const EDGE_SHARE = 0.002;
  for (const s of [SETUPS[1], SETUPS[2], SETUPS[4]]) {
    test(s.name, async () => {
      const [plain, kept, flat] = await Promise.all([
        annotated(s, { annots: [] }), annotated(s), annotated(s, { flatten: true }),
      ]);
      for (const [name, draw] of Object.entries(RENDERERS)) {
        const [p, k, f] = [plain, kept, flat].map((bytes) => F.tool(bytes, (file, dir) => draw(file, dir)));
        const marks = differing(p, f, ANTI_ALIASING);
        assert.ok(marks > 2000, `${name}: the marks show (${marks} pixels)`);
        const off = differing(k, f, ANTI_ALIASING);
        assert.ok(off <= EDGE_SHARE * k.w * k.h, `${name}: ${off} pixels differ`);
      }
    });
  }
});

// ---- Annotations that came with the file

describe('annotations another program made', () => {
  // Records as the reading side makes them: `origin.base` taken when read.
  const fromFile = (record, ref, subtype) => ({ ...record, origin: { ref, subtype, base: originBase(record) } });

  async function saved({ edit = false, deleteNote = false, flatten = false, asInserted = false } = {}) {
    const { bytes, ids } = await mutoolAnnotated();
    const kept = fromFile({ id: 'k', type: 'rect', x: 50, y: 300, w: 100, h: 50, color: '#ff0000', width: 1, fill: null, text: 'kept square' }, ids.keptSquare, 'Square');
    const edited = fromFile({ id: 'e', type: 'rect', x: 50, y: 240, w: 100, h: 40, color: '#008000', width: 1, fill: null }, ids.editedSquare, 'Square');
    if (edit) edited.color = '#0000ff';
    const note = fromFile({ id: 'n', type: 'note', x: 201, y: 349, text: 'sticky', color: '#ffff00' }, ids.note, 'Text');
    const under = fromFile({ id: 'u', type: 'foreign', subtype: 'Underline', x: 49, y: 84, w: 102, h: 17, text: 'underlined' }, ids.underline, 'Underline');
    const records = [kept, edited, ...(deleteNote ? [] : [note]), under]; // the ink was deleted
    const view = [0, 0, 300, 400];
    const e = { uid: 'x', src: asInserted ? 'o' : 's', idx: 0, base: 0, rot: 0, view, annots: records };
    const j = job(asInserted ? (await F.plainDoc(1)) : bytes, [e]);
    if (asInserted) j.sources.set('o', { id: 'o', name: 'other.pdf', bytes, pdf: { annotationStorage: { size: 0 } }, proxies: [{}] });
    const out = await E.buildPdf(j, { flatten });
    assert.match(F.qpdfCheck(out), /No syntax or stream encoding errors found/);
    assert.ok(!F.streamBytes(out).includes('VelnorOrigin'), 'no build mark is left');
    return { before: annotsOf(bytes), after: annotsOf(out), ids };
  }

  // The dictionary with references blanked (object numbers change), and the appearance's bytes.
  const content = (x) => JSON.stringify({
    value: JSON.parse(JSON.stringify(x.value).replace(/"\d+ \d+ R"/g, '"ref"')),
    ap: x.ap?.data ?? null,
  });
  const find = (list, subtype, contents) => list.find((x) => x.value['/Subtype'] === subtype && text(x.value['/Contents']) === contents);

  for (const where of ['the document itself', 'an inserted document']) {
    test(`from ${where}: untouched kept as they were, the edited one replaced, the deleted one gone`, async () => {
      const { before, after } = await saved({ edit: true, asInserted: where !== 'the document itself' });
      for (const [subtype, contents] of [['/Square', 'kept square'], ['/Text', 'sticky'], ['/Underline', 'underlined']]) {
        const was = find(before, subtype, contents);
        const is = find(after, subtype, contents);
        assert.ok(is, `${subtype} ${contents} kept`);
        assert.equal(content(is), content(was), `${subtype} ${contents} unchanged`);
      }
      const link = after.filter((x) => x.value['/Subtype'] === '/Link');
      assert.equal(link.length, 1, 'the link stays');
      const note = find(after, '/Text', 'sticky');
      assert.equal(after.find((x) => x.ref === note.value['/Popup'])?.value['/Subtype'], '/Popup', 'the note keeps its popup');
      // The edit: the old square is gone, a new one with our appearance and the new colour.
      assert.equal(find(after, '/Square', 'edited square'), undefined);
      const fresh = after.find((x) => text(x.value['/NM']) === 'velnor-e');
      assert.deepEqual(fresh.value['/C'], [0, 0, 1]);
      assert.equal(fresh.value['/Subtype'], '/Square');
      assert.equal(after.filter((x) => x.value['/Subtype'] === '/Ink').length, 0, 'the deleted ink is gone');
    });
  }

  test('an edit undone counts as untouched: the original object stays', async () => {
    const { before, after } = await saved({ edit: false });
    const was = find(before, '/Square', 'edited square');
    assert.equal(content(find(after, '/Square', 'edited square')), content(was));
    assert.equal(after.find((x) => text(x.value['/NM']) === 'velnor-e'), undefined);
  });

  test('a deleted note goes with its popup', async () => {
    const { after } = await saved({ deleteNote: true });
    assert.deepEqual(after.map((x) => x.value['/Subtype']).sort(), ['/Link', '/Square', '/Square', '/Underline']);
  });

  test('the flattened copy draws the records and keeps only what it cannot draw', async () => {
    const { after } = await saved({ flatten: true });
    // The note is a text annotation again (ours); the underline and the link stay.
    const kinds = after.map((x) => x.value['/Subtype']).sort();
    assert.deepEqual(kinds, ['/Link', '/Popup', '/Text', '/Underline']);
    assert.equal(text(after.find((x) => x.value['/Subtype'] === '/Text').value['/NM']), 'velnor-n');
  });
});

// ---- The decisions, as plain rows

describe('which objects a save writes, keeps and drops', () => {
  const base = { untouched: () => true, edited: () => false };
  const rows = [
    { name: 'untouched of a supported kind', facts: { record: { type: 'rect' }, subtype: 'Square' }, is: base.untouched, want: 'keep' },
    { name: 'edited', facts: { record: { type: 'rect' }, subtype: 'Square' }, is: base.edited, want: 'drop' },
    { name: 'untouched, flattened copy', facts: { record: { type: 'rect' }, subtype: 'Square' }, is: base.untouched, flatten: true, want: 'drop' },
    { name: 'foreign, even flattened', facts: { record: { type: 'foreign' }, subtype: 'Caret' }, is: base.edited, flatten: true, want: 'keep' },
    { name: 'deleted supported kind', facts: { record: null, subtype: 'Ink' }, want: 'drop' },
    { name: 'deleted markup with text', facts: { record: null, subtype: 'StrikeOut', hasText: true }, want: 'drop' },
    { name: 'markup with neither text nor appearance', facts: { record: null, subtype: 'Polygon' }, want: 'keep' },
    { name: 'link', facts: { record: null, subtype: 'Link', hasAppearance: true }, want: 'keep' },
    { name: 'widget', facts: { record: null, subtype: 'Widget', hasText: true, hasAppearance: true }, want: 'keep' },
    { name: '3D', facts: { record: null, subtype: '3D', hasAppearance: true }, want: 'keep' },
  ];
  for (const r of rows) {
    test(r.name, () => {
      assert.equal(E.originalFate(r.facts, { flatten: r.flatten, isUntouched: r.is ?? base.edited }), r.want);
    });
  }

  test('records sorted into written and drawn, on vector pages and on pictures', () => {
    const box = (id, type, x, extra = {}) => ({ id, type, x, y: 0, w: 10, h: 10, color: '#000', width: 1, ...extra });
    const annots = [
      box('r', 'rect', 0), box('w', 'whiteout', 0), box('red', 'redact', 5), box('far', 'ellipse', 100),
      box('o', 'rect', 200, { origin: { ref: '1R' } }), box('f', 'foreign', 300, { origin: { ref: '2R' } }),
      { id: 'n', type: 'note', x: 400, y: 20, text: '' },
    ];
    const ids = (list) => list.map((a) => a.id);
    const isUntouched = (a) => a.id === 'o';
    const rows2 = [
      { opts: {}, write: ['r', 'far', 'n'], burn: ['w'] },
      { opts: { flatten: true }, write: ['n'], burn: ['r', 'w', 'far', 'o'] },
      // On a picture the untouched one is drawn again: the picture leaves its original out.
      { opts: { raster: true }, write: ['far', 'o', 'n'], burn: ['w'] },
    ];
    for (const { opts, write, burn } of rows2) {
      const got = E.sortRecords(annots, { ...opts, isUntouched });
      assert.deepEqual({ write: ids(got.write), burn: ids(got.burn) }, { write, burn }, JSON.stringify(opts));
    }
  });

  test('what a page written as a picture leaves out of it', () => {
    const item = (id, subtype, rect, more = {}) => ({ id, subtype, rect, hasAppearance: true, ...more });
    const items = [
      item('1R', 'Link', [10, 10, 30, 30]), // meets the box
      item('2R', 'Widget', [200, 200, 260, 220]),
      item('3R', 'Square', [200, 100, 260, 140]), // has a record
      item('4R', 'Ink', [300, 300, 340, 340]), // deleted
      item('5R', 'Underline', [300, 100, 340, 110]), // foreign record, drawn by the picture
      item('6R', 'Polygon', [400, 400, 410, 410], { hasAppearance: false }), // never a record
      item('7R', 'Widget', [95, 5, 120, 20]), // a field half under the box
    ];
    const annots = [
      { id: 'r', type: 'redact', x: 0, y: 0, w: 100, h: 50 },
      { id: 's', type: 'rect', x: 200, y: 100, w: 60, h: 40, origin: { ref: '3R' } },
      { id: 'u', type: 'foreign', subtype: 'Underline', x: 300, y: 100, w: 40, h: 10, origin: { ref: '5R' } },
    ];
    assert.deepEqual([...E.hiddenOnPicture(items, annots)].sort(), ['1R', '3R', '4R', '7R']);
  });
});
