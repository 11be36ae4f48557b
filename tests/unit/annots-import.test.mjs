// Annotations of a file turned into records: one pdf.js annotation object (as getAnnotations
// gives it: typed arrays for colours, quads and ink, /L sorted) plus the values pdf.js leaves
// out, to one record or none; what the viewer then leaves out of its drawing; the texts the
// redaction check finds under a box.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  recordFromAnnotation, importKind, hiddenIds, pdfDateToIso, pdfColorHex, colorHex, fontFromDa, quadBoxes,
} from '../../src/js/annots/import-rules.js';
import { untouched } from '../../src/js/annots/origin.js';

const rgb = (r, g, b) => new Uint8ClampedArray([r, g, b]);

// A pdf.js annotation object with the fields every kind has.
function annot(subtype, fields = {}) {
  return {
    id: '12R', subtype, annotationFlags: 4, rect: [100, 200, 160, 240], color: rgb(255, 0, 0),
    borderStyle: { width: 1 }, rotation: 0, contentsObj: { str: '', dir: 'ltr' }, titleObj: { str: '', dir: 'ltr' },
    modificationDate: null, ...fields,
  };
}

// The record without its marker, for comparing with a row's want.
function bare(rec) {
  if (!rec) return rec;
  const rest = { ...rec };
  delete rest.origin;
  return rest;
}

function near(got, want, path = '') {
  if (typeof want === 'number') {
    assert.ok(Math.abs(got - want) < 1e-9, `${path}: ${got} vs ${want}`);
  } else if (want && typeof want === 'object') {
    assert.deepEqual(Object.keys(got ?? {}).sort(), Object.keys(want).sort(), `${path} keys`);
    for (const k of Object.keys(want)) near(got[k], want[k], `${path}.${k}`);
  } else {
    assert.equal(got, want, path);
  }
}

describe('records from annotations', () => {
  const rows = [
    {
      name: 'square: frame inside /Rect, fill, opacity, comment and author',
      data: annot('Square', { rect: [60, 662, 180, 732], borderStyle: { width: 3 }, contentsObj: { str: 'Look' }, titleObj: { str: 'Ann' } }),
      raw: { CA: 0.5, IC: [0, 0, 1] },
      want: { type: 'rect', x: 61.5, y: 663.5, w: 117, h: 67, color: '#ff0000', width: 3, opacity: 0.5, fill: '#0000ff', text: 'Look', author: 'Ann' },
    },
    {
      name: 'square: /RD margins taken off as well',
      data: annot('Square', { rect: [0, 0, 100, 50], borderStyle: { width: 2 } }),
      raw: { RD: [4, 5, 6, 7] },
      want: { type: 'rect', x: 5, y: 6, w: 88, h: 36, color: '#ff0000', width: 2, opacity: 1, fill: null },
    },
    {
      name: 'circle without /CA: opaque, no fill',
      data: annot('Circle', { rect: [220, 652, 320, 732], color: rgb(0, 128, 0), borderStyle: { width: 2 } }),
      want: { type: 'ellipse', x: 221, y: 653, w: 98, h: 78, color: '#008000', width: 2, opacity: 1, fill: null },
    },
    {
      name: 'line: direction from the file’s /L, not from pdf.js’s sorted corners',
      data: annot('Line', { lineCoordinates: [180, 240, 240, 330], lineEndings: ['None', 'None'], borderStyle: { width: 1 } }),
      raw: { L: [240, 240, 180, 330] },
      want: { type: 'line', x1: 240, y1: 240, x2: 180, y2: 330, color: '#ff0000', width: 1, opacity: 1 },
    },
    {
      name: 'line: without the file’s values, pdf.js’s corners',
      data: annot('Line', { lineCoordinates: [10, 20, 30, 40], lineEndings: ['None', 'None'] }),
      want: { type: 'line', x1: 10, y1: 20, x2: 30, y2: 40, color: '#ff0000', width: 1, opacity: 1 },
    },
    {
      name: 'line with an arrow at its end: arrow, head at the second point',
      data: annot('Line', { lineCoordinates: [60, 552, 200, 612], lineEndings: ['None', 'OpenArrow'], borderStyle: { width: 2 } }),
      raw: { L: [60, 612, 200, 552], CA: 0.25 },
      want: { type: 'arrow', x1: 60, y1: 612, x2: 200, y2: 552, color: '#ff0000', width: 2, opacity: 0.25 },
    },
    {
      name: 'line with an arrow at its start: points swapped so the head stays',
      data: annot('Line', { lineCoordinates: [1, 2, 3, 4], lineEndings: ['ClosedArrow', 'None'] }),
      raw: { L: [1, 2, 3, 4] },
      want: { type: 'arrow', x1: 3, y1: 4, x2: 1, y2: 2, color: '#ff0000', width: 1, opacity: 1 },
    },
    {
      name: 'ink: one stroke of flat coordinates',
      data: annot('Ink', { inkLists: [new Float32Array([60, 512, 90, 492, 120, 507])], borderStyle: { width: 4 }, opacity: 0.5 }),
      want: { type: 'ink', points: [[60, 512], [90, 492], [120, 507]], color: '#ff0000', width: 4, opacity: 0.5 },
    },
    {
      name: 'highlight: one box per quadrilateral, their union as the record’s box',
      data: annot('Highlight', {
        color: rgb(255, 255, 0), opacity: 1, contentsObj: { str: 'Marked' },
        quadPoints: new Float32Array([60, 412, 200, 412, 60, 397, 200, 397, 60, 392, 150, 392, 60, 377, 150, 377]),
      }),
      want: {
        type: 'highlight', x: 60, y: 377, w: 140, h: 35, rects: [{ x: 60, y: 397, w: 140, h: 15 }, { x: 60, y: 377, w: 90, h: 15 }],
        color: '#ffff00', opacity: 1, text: 'Marked',
      },
    },
    {
      name: 'note: icon at the top-left corner of /Rect, its text and colour',
      data: annot('Text', { rect: [61, 433, 79, 451], color: rgb(255, 204, 0), contentsObj: { str: 'Sticky' }, titleObj: { str: 'Ned' } }),
      want: { type: 'note', x: 61, y: 451, text: 'Sticky', color: '#ffcc00', author: 'Ned' },
    },
    {
      name: 'stamp whose appearance is a plain picture: an image record',
      data: annot('Stamp', { rect: [10, 20, 110, 70] }),
      raw: { image: { id: 'img1', rot: 0 }, CA: 0.8 },
      want: { type: 'image', img: 'img1', x: 10, y: 20, w: 100, h: 50, rot: 0, opacity: 0.8 },
    },
    {
      name: 'underline: kept for the list, the viewer draws it',
      data: annot('Underline', { rect: [219, 396, 331, 413], color: rgb(0, 0, 255), contentsObj: { str: 'Under' }, titleObj: { str: 'Una' }, modificationDate: "D:20240305141500+01'00'" }),
      want: { type: 'foreign', subtype: 'Underline', x: 219, y: 396, w: 112, h: 17, text: 'Under', color: '#0000ff', author: 'Una', modified: '2024-03-05T13:15:00.000Z' },
    },
    {
      name: 'stamp drawn by its own appearance: kept for the list',
      data: annot('Stamp', { rect: [10, 20, 110, 70], color: null }),
      want: { type: 'foreign', subtype: 'Stamp', x: 10, y: 20, w: 100, h: 50, text: '' },
    },
    {
      name: 'ink of two strokes: the model holds one, so the viewer keeps drawing it',
      data: annot('Ink', { inkLists: [new Float32Array([0, 0, 1, 1]), new Float32Array([2, 2, 3, 3])] }),
      want: { type: 'foreign', subtype: 'Ink', x: 100, y: 200, w: 60, h: 40, text: '', color: '#ff0000' },
    },
    {
      name: 'line with arrows at both ends: kept for the list',
      data: annot('Line', { lineCoordinates: [1, 2, 3, 4], lineEndings: ['OpenArrow', 'OpenArrow'] }),
      want: { type: 'foreign', subtype: 'Line', x: 100, y: 200, w: 60, h: 40, text: '', color: '#ff0000' },
    },
    {
      name: 'line ending in a circle: kept for the list',
      data: annot('Line', { lineCoordinates: [1, 2, 3, 4], lineEndings: ['None', 'Circle'] }),
      want: { type: 'foreign', subtype: 'Line', x: 100, y: 200, w: 60, h: 40, text: '', color: '#ff0000' },
    },
    {
      name: 'hidden square: stays as the file has it',
      data: annot('Square', { annotationFlags: 2 }),
      want: { type: 'foreign', subtype: 'Square', x: 100, y: 200, w: 60, h: 40, text: '', color: '#ff0000' },
    },
  ];
  for (const row of rows) {
    test(row.name, () => near(bare(recordFromAnnotation(row.data, row.raw)), row.want));
  }

  test('the file’s id and subject are kept', () => {
    const rec = recordFromAnnotation(annot('Circle'), { NM: 'abc-1', Subj: 'Review' });
    assert.equal(rec.nm, 'abc-1');
    assert.equal(rec.subject, 'Review');
  });

  for (const subtype of ['Link', 'Widget', 'Popup', '3D', 'Screen']) {
    test(`${subtype}: no record`, () => {
      assert.equal(recordFromAnnotation(annot(subtype, { contentsObj: { str: 'x' } })), null);
      assert.equal(importKind(annot(subtype)), null);
    });
  }

  test('an object without a rectangle gets no record', () => {
    assert.equal(recordFromAnnotation(annot('Square', { rect: null })), null);
  });
});

// Text boxes read from the corner where their first line starts: which corner depends on the
// turn the file gives them (/Rotate), 2 points in from the frame.
describe('text boxes on turned pages', () => {
  const rect = [200, 280, 340, 320];
  const rows = [
    { rot: 0, want: [202, 318] },
    { rot: 90, want: [202, 282] },
    { rot: 180, want: [338, 282] },
    { rot: 270, want: [338, 318] },
    { rot: -90, want: [338, 318], wantRot: 270 },
  ];
  for (const { rot, want, wantRot = rot } of rows) {
    test(`turned ${rot}`, () => {
      const rec = recordFromAnnotation(annot('FreeText', {
        rect, rotation: rot, borderStyle: { width: 0 }, color: null, contentsObj: { str: 'Free words' },
        defaultAppearanceData: { fontSize: 15, fontName: 'Helv', fontColor: rgb(0, 128, 0) },
      }));
      near(bare(rec), {
        type: 'text', x: want[0], y: want[1], text: 'Free words', font: 'Helvetica', bold: false, size: 15, color: '#008000', rot: wantRot,
      });
    });
  }

  test('the frame’s width moves the first line in; rich text when there is no plain text', () => {
    const rec = recordFromAnnotation(annot('FreeText', {
      rect, borderStyle: { width: 3 }, contentsObj: { str: '' }, richText: { str: 'Rich words' },
      defaultAppearanceData: { fontSize: 0, fontName: 'TiBo', fontColor: rgb(0, 0, 0) },
    }), { CA: 0.5 });
    near(bare(rec), { type: 'text', x: 205, y: 315, text: 'Rich words', font: 'Times', bold: true, size: 12, color: '#000000', rot: 0, opacity: 0.5 });
  });
});

describe('origin', () => {
  test('a record just read is untouched; an edit makes it touched, undoing the edit untouched again', () => {
    const rec = { ...recordFromAnnotation(annot('Square')), id: 'r1' };
    assert.equal(rec.origin.ref, '12R');
    assert.equal(rec.origin.subtype, 'Square');
    assert.equal(untouched(rec), true);
    rec.x += 1;
    assert.equal(untouched(rec), false);
    rec.x -= 1;
    assert.equal(untouched(JSON.parse(JSON.stringify(rec))), true);
  });
});

describe('what the viewer leaves out', () => {
  const imported = [
    { id: '1R', kind: 'record' },
    { id: '2R', kind: 'foreign' },
    { id: '3R', kind: 'foreign' },
  ];
  const rows = [
    { name: 'records not made yet: only the kinds the overlay will draw', left: null, want: ['1R'] },
    { name: 'every foreign record still there', left: new Set(['2R', '3R']), want: ['1R'] },
    { name: 'a foreign record deleted', left: new Set(['3R']), want: ['1R', '2R'] },
    { name: 'every foreign record deleted', left: new Set(), want: ['1R', '2R', '3R'] },
  ];
  for (const { name, left, want } of rows) {
    test(name, () => assert.deepEqual([...hiddenIds(imported, left)].sort(), want));
  }
});

describe('values as files write them', () => {
  const dates = [
    ["D:20240305141500+01'00'", '2024-03-05T13:15:00.000Z'],
    ['D:20240305141500Z', '2024-03-05T14:15:00.000Z'],
    ["D:20240305141500-05'30", '2024-03-05T19:45:00.000Z'],
    ['D:2024', '2024-01-01T00:00:00.000Z'],
    ['20231231235959', '2023-12-31T23:59:59.000Z'],
    ['yesterday', null],
    [null, null],
  ];
  for (const [input, want] of dates) test(`date ${input}`, () => assert.equal(pdfDateToIso(input), want));

  const colours = [
    [[0.5], '#808080'],
    [[1, 0.8, 0], '#ffcc00'],
    [[0, 1, 1, 0], '#ff0000'],
    [[0, 0, 0, 1], '#000000'],
    [[2, -1, 0.5], '#ff0080'],
    [[], null],
    ['red', null],
  ];
  for (const [input, want] of colours) test(`colour ${JSON.stringify(input)}`, () => assert.equal(pdfColorHex(input), want));

  test('pdf.js colours', () => {
    assert.equal(colorHex(rgb(1, 2, 255)), '#0102ff');
    assert.equal(colorHex(null), null);
  });

  const fonts = [
    ['Helv', { font: 'Helvetica', bold: false }],
    ['HeBo', { font: 'Helvetica', bold: true }],
    ['TiRo', { font: 'Times', bold: false }],
    ['Times-Bold', { font: 'Times', bold: true }],
    ['Cour', { font: 'Courier', bold: false }],
    ['F1', { font: 'Helvetica', bold: false }],
  ];
  for (const [name, want] of fonts) test(`font ${name}`, () => assert.deepEqual(fontFromDa(name), want));

  test('quadrilaterals in any corner order', () => {
    assert.deepEqual(quadBoxes([10, 20, 30, 20, 10, 5, 30, 5, 1, 2]), [{ x: 10, y: 5, w: 20, h: 15 }]);
  });
});

describe('annotation texts under redaction boxes', async () => {
  const { annotationTextsUnder } = await import('../../src/js/exporter/redact-check.js');
  const box = { x: 100, y: 100, w: 50, h: 20 };
  const rows = [
    { name: 'a comment on an annotation inside the box', a: { rect: [110, 105, 120, 115], contentsObj: { str: 'Secret  name' } }, want: ['Secret name'] },
    { name: 'rich text too', a: { rect: [90, 90, 101, 101], contentsObj: { str: '' }, richText: { str: 'Rich secret' } }, want: ['Rich secret'] },
    { name: 'a pop-up elsewhere whose parent lies under the box', a: { rect: [400, 400, 500, 500], parentRect: [120, 110, 130, 118], contentsObj: { str: 'Popup secret' } }, want: ['Popup secret'] },
    { name: 'an annotation beside the box', a: { rect: [150, 100, 160, 120], contentsObj: { str: 'Open words' } }, want: [] },
    { name: 'an annotation without text', a: { rect: [110, 105, 120, 115], contentsObj: { str: ' ' } }, want: [] },
  ];
  for (const { name, a, want } of rows) test(name, () => assert.deepEqual(annotationTextsUnder([a], [box]), want));
});
