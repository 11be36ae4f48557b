// Annotation exchange files: records written as XFDF and read back, files written by other
// programs read into records at the right place, and hostile files refused whole.
// Widths are measured by a fixed-width fake: every character is half the font size wide.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { setMeasure } from '../../src/js/annots/model.js';
import { recordsToXfdf, exportable, xfdfFileName } from '../../src/js/annots/xfdf-rules.js';
import {
  xfdfToRecords, releaseTakenNames, decodeXfdf, XfdfError, MAX_XFDF_BYTES, MAX_XFDF_ANNOTS, MAX_INK_POINTS,
} from '../../src/js/annots/xfdf-read-rules.js';
import { pdfDateToIso, isoToPdfDate } from '../../src/js/annots/xfdf-values-rules.js';
import { parseXml, escapeXml, escapeAttr, XmlError } from '../../src/js/annots/xml-rules.js';

setMeasure((cssFont, str) => str.length * 50);

const PAGES = [{ uid: 'p0' }, { uid: 'p1' }, { uid: 'p2' }];
const TOL = 0.01;

// Equal as records, numbers within TOL points at any depth.
function assertNear(actual, want, path = 'record') {
  if (typeof want === 'number') {
    assert.equal(typeof actual, 'number', `${path}: ${actual} is not a number`);
    assert.ok(Math.abs(actual - want) <= TOL, `${path}: ${actual} ≠ ${want}`);
    return;
  }
  if (Array.isArray(want)) {
    assert.ok(Array.isArray(actual) && actual.length === want.length, `${path}: ${JSON.stringify(actual)} ≠ ${JSON.stringify(want)}`);
    want.forEach((w, i) => assertNear(actual[i], w, `${path}[${i}]`));
    return;
  }
  if (want && typeof want === 'object') {
    assert.deepEqual(Object.keys(actual ?? {}).sort(), Object.keys(want).sort(), `${path}: keys`);
    for (const k of Object.keys(want)) assertNear(actual[k], want[k], `${path}.${k}`);
    return;
  }
  assert.equal(actual, want, path);
}

function roundTrip(pages) {
  const xml = recordsToXfdf(pages, { fileName: 'doc.pdf' });
  return xfdfToRecords(xml, pages.map((p, i) => ({ uid: p.uid ?? `p${i}` })));
}

const META = { nm: 'a-1', author: 'Zoé <r&d> "lab"', modified: '2026-03-04T05:06:07.000Z', subject: 'Check' };

// One row per kind (and per turn where the kind has one): the record in, and what comes back
// when it differs (a lone highlight line is the box itself).
const ROUND_TRIP = [
  { name: 'rectangle, stroked and filled', rec: { type: 'rect', x: 72.5, y: 100.25, w: 120, h: 40.125, color: '#1f6feb', width: 2, opacity: 0.75, fill: '#ffeeaa', ...META } },
  { name: 'rectangle without stroke', rec: { type: 'rect', x: 10, y: 20, w: 30, h: 40, color: '#000000', width: 0, opacity: 1, fill: '#ff0000' } },
  { name: 'ellipse, no fill', rec: { type: 'ellipse', x: 300, y: 500, w: 50.5, h: 20, color: '#e5484d', width: 3.5, opacity: 1, fill: null } },
  { name: 'line', rec: { type: 'line', x1: 10, y1: 700, x2: 200.333, y2: 650.667, color: '#1f6feb', width: 2, opacity: 0.5 } },
  { name: 'arrow pointing down-left', rec: { type: 'arrow', x1: 400, y1: 400, x2: 350.125, y2: 300, color: '#e5484d', width: 4, opacity: 1, ...META } },
  { name: 'ink', rec: { type: 'ink', points: [[10, 10], [20.5, 30.25], [40, 35], [41.0001, 70]], color: '#e5484d', width: 2, opacity: 0.9 } },
  { name: 'highlight, one line', rec: { type: 'highlight', x: 50, y: 600, w: 200, h: 14, color: '#ffd400', opacity: 0.4 } },
  {
    name: 'highlight, three lines',
    rec: {
      type: 'highlight', x: 50, y: 570, w: 300, h: 44, color: '#00ff00', opacity: 0.3,
      rects: [{ x: 100, y: 600, w: 250, h: 14 }, { x: 50, y: 585, w: 300, h: 14 }, { x: 50, y: 570, w: 120, h: 14 }],
    },
  },
  { name: 'highlight, one line in rects', rec: { type: 'highlight', x: 50, y: 600, w: 200, h: 14, rects: [{ x: 50, y: 600, w: 200, h: 14 }], color: '#ffd400', opacity: 0.4 }, want: { type: 'highlight', x: 50, y: 600, w: 200, h: 14, color: '#ffd400', opacity: 0.4 } },
  ...[0, 90, 180, 270].map((rot) => ({
    name: `text box turned ${rot}`,
    rec: { type: 'text', x: 200, y: 400, text: 'Deux\nlignes <b>&', font: 'Times', size: 13.5, bold: true, color: '#112233', rot, ...META },
  })),
  ...[0, 90, 180, 270].map((rot) => ({
    name: `stamp turned ${rot}`,
    rec: { type: 'text', x: 150, y: 300, text: 'APPROUVÉ', font: 'Helvetica', size: 20, bold: true, color: '#d4242b', rot, border: true, opacity: 0.8 },
  })),
  { name: 'text box in Courier, regular', rec: { type: 'text', x: 10, y: 800, text: 'mono', font: 'Courier', size: 9, bold: false, color: '#000000', rot: 0 } },
  { name: 'note', rec: { type: 'note', x: 500, y: 780, text: 'À revoir\n— page 2', color: '#ffc700', ...META } },
  { name: 'empty note', rec: { type: 'note', x: 0, y: 18, text: '', color: '#ffc700' } },
];

describe('records → XFDF → records', () => {
  for (const row of ROUND_TRIP) {
    test(row.name, () => {
      const pages = [{ uid: 'p0', annots: [] }, { uid: 'p1', annots: [{ id: 'r1', ...row.rec }] }];
      const out = roundTrip(pages);
      assert.equal(out.imported, 1);
      assert.deepEqual(out.skipped, { kind: 0, invalid: 0, page: 0 });
      assert.equal(out.items.length, 1);
      assert.equal(out.items[0].uid, 'p1');
      const want = { ...(row.want ?? row.rec) };
      // A record without a name of its own is written under its id, and keeps that name.
      if (!want.nm) want.nm = 'r1';
      assertNear(out.items[0].record, want);
    });
  }

  test('records the format does not carry are left out, the others keep their page', () => {
    const pages = [
      { uid: 'a', annots: [{ id: 'w', type: 'whiteout', x: 0, y: 0, w: 10, h: 10, color: '#ffffff' }, { id: 'n', type: 'note', x: 5, y: 50, text: 'x', color: '#ffc700' }] },
      { uid: 'b', annots: [{ id: 'r', type: 'redact', x: 0, y: 0, w: 5, h: 5 }, { id: 'i', type: 'image', img: 'im', x: 0, y: 0, w: 5, h: 5 }] },
      { uid: 'c', annots: [{ id: 'f', type: 'foreign', subtype: 'Underline', x: 0, y: 0, w: 1, h: 1, text: 't' }, { id: 'l', type: 'line', x1: 0, y1: 0, x2: 9, y2: 9, color: '#000000', width: 1, opacity: 1 }] },
    ];
    const out = roundTrip(pages);
    assert.deepEqual(out.items.map((it) => [it.uid, it.record.type, it.record.nm]), [['a', 'note', 'n'], ['c', 'line', 'l']]);
    assert.deepEqual(['whiteout', 'redact', 'image', 'replace', 'foreign', 'note'].map((type) => exportable({ type })), [false, false, false, false, false, true]);
  });

  test('the file names the document it belongs to, escaped', () => {
    const xml = recordsToXfdf([{ annots: [] }], { fileName: 'R&D "Q1".pdf' });
    const root = parseXml(xml);
    assert.equal(root.name, 'xfdf');
    assert.equal(root.children.find((c) => c.name === 'f').attrs.href, 'R&D "Q1".pdf');
  });
});

// Files as other programs write them: page numbers from zero, /Rect holding the stroke,
// quadrilaterals in reading order, arrow ends at either point, rich text.
describe('XFDF written elsewhere', () => {
  const file = (annots) => `<?xml version="1.0" encoding="UTF-8"?>
<xfdf xmlns="http://ns.adobe.com/xfdf/" xml:space="preserve"><annots>${annots}</annots><fields/><ids original="A" modified="B"/></xfdf>`;
  const CASES = [
    {
      name: 'square: the stroke inside the rectangle, no width means one point',
      xml: '<square page="0" rect="100,100,200,150" color="#FF0000" width="2" interior-color="#00FF00" opacity="0.5"/><square page="2" rect="10,10,20,30"/>',
      want: [
        ['p0', { type: 'rect', x: 101, y: 101, w: 98, h: 48, color: '#ff0000', width: 2, opacity: 0.5, fill: '#00ff00' }],
        ['p2', { type: 'rect', x: 10.5, y: 10.5, w: 9, h: 19, color: '#000000', width: 1, opacity: 1, fill: null }],
      ],
    },
    {
      name: 'line with its arrow at the start point: the head moves to the second point',
      xml: '<line page="1" rect="0,0,100,100" start="10,20" end="90,80" head="OpenArrow" tail="None" color="#0000ff" width="3"/>',
      want: [['p1', { type: 'arrow', x1: 90, y1: 80, x2: 10, y2: 20, color: '#0000ff', width: 3, opacity: 1 }]],
    },
    {
      name: 'ink with two strokes: one record each, the name stays with the first',
      xml: '<ink page="0" name="ink-7" color="#000000" width="1.5" rect="0,0,50,50"><inklist><gesture>1,2;3,4;5,6</gesture><gesture>10,10;20,20</gesture></inklist></ink>',
      want: [
        ['p0', { type: 'ink', points: [[1, 2], [3, 4], [5, 6]], color: '#000000', width: 1.5, opacity: 1, nm: 'ink-7' }],
        ['p0', { type: 'ink', points: [[10, 10], [20, 20]], color: '#000000', width: 1.5, opacity: 1 }],
      ],
    },
    {
      name: 'highlight over two lines, quadrilaterals in any corner order; no opacity means the highlighter\'s',
      xml: '<highlight page="0" rect="0,0,1,1" color="#FFFF00" coords="50,720,250,720,50,708,250,708,250,692,50,692,250,704,50,704"/>',
      want: [['p0', { type: 'highlight', x: 50, y: 692, w: 200, h: 28, rects: [{ x: 50, y: 708, w: 200, h: 12 }, { x: 50, y: 692, w: 200, h: 12 }], color: '#ffff00', opacity: 0.4 }]],
    },
    {
      name: 'free text: face, size and colour from the appearance string, text from rich text',
      xml: '<freetext page="0" rect="100,500,300,540" width="0" date="D:20260102030405+01\'00\'" title="Ann" defaultappearance="0 0 1 rg /Helvetica-Bold 16 Tf">'
        + '<contents-richtext><body xmlns="http://www.w3.org/1999/xhtml"><p>first <span>line</span></p><p>second</p><script>alert(1)</script></body></contents-richtext></freetext>',
      want: [['p0', { type: 'text', x: 100, y: 540, text: 'first line\nsecond', font: 'Helvetica', size: 16, bold: true, color: '#0000ff', rot: 0, author: 'Ann', modified: '2026-01-02T02:04:05.000Z' }]],
    },
    {
      name: 'free text known by its style only',
      xml: '<freetext page="0" rect="0,0,100,100" defaultstyle="font: Times New Roman 11pt; color: #336699"><contents>Bonjour</contents></freetext>',
      want: [['p0', { type: 'text', x: 0, y: 100, text: 'Bonjour', font: 'Times', size: 11, bold: false, color: '#336699', rot: 0 }]],
    },
    {
      name: 'free text whose style makes it bold while its appearance names the regular face',
      xml: '<freetext page="0" rect="0,0,100,100" defaultappearance="/Helv 10 Tf 0 g" defaultstyle="font-weight: bold; font-size: 10pt"><contents>Gras</contents></freetext>',
      want: [['p0', { type: 'text', x: 0, y: 100, text: 'Gras', font: 'Helvetica', size: 10, bold: true, color: '#000000', rot: 0 }]],
    },
    {
      name: 'sticky note: the top-left corner of its icon',
      xml: '<text page="2" rect="500,700,520,720" color="#ffff00" icon="Note" subject="Note"><contents>hi</contents><popup page="2" rect="520,600,700,720"/></text>',
      want: [['p2', { type: 'note', x: 500, y: 720, text: 'hi', color: '#ffff00', subject: 'Note' }]],
    },
  ];
  for (const row of CASES) {
    test(row.name, () => {
      const out = xfdfToRecords(file(row.xml), PAGES);
      assert.equal(out.items.length, row.want.length);
      row.want.forEach(([uid, rec], i) => {
        assert.equal(out.items[i].uid, uid);
        assertNear(out.items[i].record, rec, `item ${i}`);
      });
    });
  }

  test('unknown kinds, unreadable elements and missing pages are skipped and counted apart', () => {
    const out = xfdfToRecords(file(
      '<underline page="0" rect="0,0,1,1" coords="0,1,1,1,0,0,1,0"/><polygon page="0" vertices="0,0;1,1;2,0"/>'
      + '<square page="0" rect="1,2,3"/><line page="0" start="a,b" end="1,1"/><square rect="0,0,5,5"/>'
      + '<square page="9" rect="0,0,5,5"/><circle page="1" rect="0,0,5,5"/>'), PAGES);
    assert.equal(out.imported, 1);
    assert.deepEqual(out.skipped, { kind: 2, invalid: 3, page: 1 });
    assert.equal(out.items[0].record.type, 'ellipse');
  });

  test('markup and script in texts stay text', () => {
    const evil = '<img src=x onerror="alert(1)"><script>alert(2)</script>';
    const xml = recordsToXfdf([{ annots: [{ id: 'n', type: 'note', x: 1, y: 30, text: evil, color: '#ffc700', author: evil }] }]);
    assert.ok(!xml.includes('<script>'), 'nothing of the text is written as markup');
    const out = xfdfToRecords(xml, PAGES);
    assert.equal(out.items[0].record.text, evil);
    assert.equal(out.items[0].record.author, evil);
    const cdata = xfdfToRecords(file('<text page="0" rect="0,0,18,18"><contents><![CDATA[<b>bold</b> & co]]></contents></text>'), PAGES);
    assert.equal(cdata.items[0].record.text, '<b>bold</b> & co');
  });

  test('names already in the document are given up, others kept', () => {
    const items = [{ record: { nm: 'a' } }, { record: { nm: 'b' } }, { record: {} }, { record: { nm: 'b' } }];
    releaseTakenNames(items, ['a']);
    assert.deepEqual(items.map((it) => it.record.nm), [undefined, 'b', undefined, undefined]);
  });
});

describe('hostile or broken files are refused whole', () => {
  const head = '<?xml version="1.0"?><xfdf xmlns="http://ns.adobe.com/xfdf/"><annots>';
  const tail = '</annots></xfdf>';
  const many = (n, el) => head + el.repeat(n) + tail;
  const CASES = [
    { name: 'larger than the bound', text: () => ' '.repeat(MAX_XFDF_BYTES + 1), code: 'tooLarge' },
    { name: 'more annotations than the bound', text: () => many(MAX_XFDF_ANNOTS + 1, '<square page="0" rect="0,0,1,1"/>'), code: 'tooMany' },
    { name: 'more elements than the bound', text: () => many(MAX_XFDF_ANNOTS * 20 + 1, '<x/>'), code: 'tooMany' },
    { name: 'more ink points than the bound', text: () => many(2, `<ink page="0"><inklist><gesture>${'1,1;'.repeat(MAX_INK_POINTS / 2 + 1)}1,1</gesture></inklist></ink>`), code: 'tooLarge' },
    {
      name: 'entity expansion (a document type)',
      text: () => '<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;">]><xfdf><annots><text page="0" rect="0,0,1,1"><contents>&b;</contents></text></annots></xfdf>',
      code: 'malformed',
      why: /document types/,
    },
    { name: 'an external entity', text: () => `${head}<text page="0" rect="0,0,1,1"><contents>&xxe;</contents></text>${tail}`, code: 'malformed' },
    { name: 'an unclosed element', text: () => `${head}<square page="0" rect="0,0,1,1">${tail}`, code: 'malformed' },
    { name: 'crossed elements', text: () => `${head}<a><b></a></b>${tail}`, code: 'malformed' },
    { name: 'an unquoted attribute', text: () => `${head}<square page=0/>${tail}`, code: 'malformed' },
    { name: 'a "<" in an attribute', text: () => `${head}<square page="<0"/>${tail}`, code: 'malformed' },
    { name: 'a repeated attribute', text: () => `${head}<square page="0" page="1"/>${tail}`, code: 'malformed' },
    { name: 'a NUL character', text: () => `${head}<text page="0" rect="0,0,1,1"><contents>a\u0000b</contents></text>${tail}`, code: 'malformed' },
    { name: 'elements nested deeper than the bound', text: () => head + '<a>'.repeat(100) + '</a>'.repeat(100) + tail, code: 'malformed' },
    { name: 'text after the root', text: () => `${head}${tail}<xfdf/>`, code: 'malformed' },
    { name: 'empty', text: () => '', code: 'malformed' },
    { name: 'a PDF given instead', text: () => '%PDF-1.7\n1 0 obj<<>>endobj', code: 'malformed' },
    { name: 'another XML document', text: () => '<html><body/></html>', code: 'notXfdf' },
  ];
  for (const row of CASES) {
    test(row.name, () => {
      assert.throws(() => xfdfToRecords(row.text(), PAGES), (err) => err instanceof XfdfError && err.code === row.code && (!row.why || row.why.test(err.message)));
    });
  }

  test('the bounds themselves are accepted', () => {
    const out = xfdfToRecords(many(MAX_XFDF_ANNOTS, '<square page="0" rect="0,0,1,1"/>'), PAGES);
    assert.equal(out.imported, MAX_XFDF_ANNOTS);
  });
});

describe('the XML reader', () => {
  test('entities, character references, CDATA, comments and prefixes', () => {
    const root = parseXml('<?xml version="1.0"?><!-- c --><x:r xmlns:x="u" a="&lt;&#65;&#x42;&amp;&quot;&apos;" b=\'l1&#10;l2\tt\'>t<![CDATA[<&>]]><!-- c --><x:e/></x:r>');
    assert.equal(root.name, 'r');
    assert.equal(root.attrs.a, '<AB&"\'');
    assert.equal(root.attrs.b, 'l1\nl2 t');
    assert.deepEqual(root.children.slice(0, 2), ['t', '<&>']);
    assert.equal(root.children[2].name, 'e');
  });

  test('what is written escaped reads back the same', () => {
    const s = 'a<b>&"c\'\n\td\r\u0001';
    const root = parseXml(`<r v="${escapeAttr(s)}">${escapeXml(s)}</r>`);
    assert.equal(root.attrs.v, 'a<b>&"c\'\n\td\r');
    assert.equal(root.children.join(''), 'a<b>&"c\'\n\td\r');
  });

  test('stray ampersands and unknown entities are errors', () => {
    for (const bad of ['<r>a & b</r>', '<r>&nbsp;</r>', '<r>&#0;</r>', '<r a="&#xD800;"/>']) {
      assert.throws(() => parseXml(bad), XmlError, bad);
    }
  });
});

describe('dates', () => {
  const ROWS = [
    ['D:20260102030405Z', '2026-01-02T03:04:05.000Z'],
    ["D:20260102030405+01'00'", '2026-01-02T02:04:05.000Z'],
    ["D:20260102030405-05'30'", '2026-01-02T08:34:05.000Z'],
    ['D:2026', '2026-01-01T00:00:00.000Z'],
    ['2026-01-02T03:04:05+02:00', '2026-01-02T01:04:05.000Z'],
    ['yesterday', null],
    ['', null],
  ];
  for (const [input, want] of ROWS) {
    test(`"${input}"`, () => assert.equal(pdfDateToIso(input), want));
  }
  test('written in the PDF form, read back the same', () => {
    assert.equal(isoToPdfDate('2026-12-14T06:25:22.000Z'), 'D:20261214062522Z');
    assert.equal(pdfDateToIso(isoToPdfDate('2026-12-14T06:25:22.000Z')), '2026-12-14T06:25:22.000Z');
    assert.equal(isoToPdfDate('not a date'), null);
  });
});

describe('file bytes and names', () => {
  const xml = '<xfdf><annots><text page="0" rect="0,0,18,18"><contents>Été ✓</contents></text></annots></xfdf>';
  const utf16 = (le) => {
    const out = [le ? 0xff : 0xfe, le ? 0xfe : 0xff];
    for (const ch of xml) {
      const c = ch.charCodeAt(0);
      out.push(...(le ? [c & 0xff, c >> 8] : [c >> 8, c & 0xff]));
    }
    return new Uint8Array(out);
  };
  const ROWS = [
    ['UTF-8', new TextEncoder().encode(xml)],
    ['UTF-8 with its mark', new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode(xml)])],
    ['UTF-16, little end first', utf16(true)],
    ['UTF-16, big end first', utf16(false)],
  ];
  for (const [name, bytes] of ROWS) {
    test(name, () => assert.equal(xfdfToRecords(decodeXfdf(bytes), PAGES).items[0].record.text, 'Été ✓'));
  }
  test('bytes that are not UTF-8 refuse the file', () => {
    assert.throws(() => decodeXfdf(new Uint8Array([0x3c, 0xc3, 0x28, 0x3e])), (err) => err instanceof XfdfError && err.code === 'malformed');
  });
  test('names', () => {
    assert.deepEqual(['Rapport.PDF', 'a.b.pdf', 'notes', '', null].map(xfdfFileName), ['Rapport.xfdf', 'a.b.xfdf', 'notes.xfdf', 'annotations.xfdf', 'annotations.xfdf']);
  });
});
