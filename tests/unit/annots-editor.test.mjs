// The text tools' decisions on plain data: the editor's committed value and what it does,
// stamp centring, the run and replacement under a press, colours read from pixels, and
// text runs built from pdf.js text items.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { finishedValue, commitAction, stampAnchor } from '../../src/js/annots/editor-rules.js';
import {
  replacementAt, runAt, pixelRect, colorsFromPixels, replacementFor, FALLBACK_COLORS,
} from '../../src/js/annots/edittext-rules.js';

describe('the editor', () => {
  test('the value it stores', () => {
    const cases = [
      { name: 'trailing blanks and blank lines dropped, leading kept', raw: '  Hello\nworld  \n\n', mode: 'text', want: '  Hello\nworld' },
      { name: 'inner blank line kept', raw: 'a\n\nb', mode: 'text', want: 'a\n\nb' },
      { name: 'a replacement is one line', raw: 'one\ntwo\r\nthree', mode: 'replace', want: 'one two three' },
      { name: 'a replacement keeps its blanks', raw: ' x ', mode: 'replace', want: ' x ' },
    ];
    for (const c of cases) assert.equal(finishedValue(c.raw, c.mode), c.want, c.name);
  });

  test('what committing does', () => {
    const box = { type: 'text', text: 'Hi' };
    const repl = { type: 'replace', text: 'Old' };
    const cases = [
      { name: 'new box with text', in: { mode: 'text', annot: null, value: 'x' }, want: 'add' },
      { name: 'new box, blank', in: { mode: 'text', annot: null, value: ' \n ' }, want: null },
      { name: 'existing box unchanged', in: { mode: 'text', annot: box, value: 'Hi' }, want: null },
      { name: 'existing box changed', in: { mode: 'text', annot: box, value: 'Ho' }, want: 'update' },
      { name: 'existing box emptied', in: { mode: 'text', annot: box, value: '  ' }, want: 'delete' },
      { name: 'new replacement, same as the line', in: { mode: 'replace', annot: null, value: 'Line', runText: 'Line' }, want: null },
      { name: 'new replacement, blank', in: { mode: 'replace', annot: null, value: ' ', runText: 'Line' }, want: null },
      { name: 'new replacement, changed', in: { mode: 'replace', annot: null, value: 'Lime', runText: 'Line' }, want: 'add' },
      // An emptied replacement keeps covering its line.
      { name: 'existing replacement emptied', in: { mode: 'replace', annot: repl, value: '' }, want: 'update' },
      { name: 'existing replacement unchanged', in: { mode: 'replace', annot: repl, value: 'Old' }, want: null },
    ];
    for (const c of cases) assert.equal(commitAction(c.in), c.want, c.name);
  });

  test('a stamp is centred on the press in its rotated frame', () => {
    const cases = [
      { name: 'upright', rot: 0, want: [250, 412] },
      { name: 'quarter turn', rot: 90, want: [288, 350] },
      { name: 'half turn', rot: 180, want: [350, 388] },
      { name: 'three quarters', rot: 270, want: [312, 450] },
    ];
    for (const c of cases) {
      const [x, y] = stampAnchor(300, 400, 100, 24, c.rot);
      assert.ok(Math.abs(x - c.want[0]) < 1e-9 && Math.abs(y - c.want[1]) < 1e-9, `${c.name}: ${x}, ${y}`);
    }
  });
});

const run = (str, x, y, w, h, extra = {}) => ({ str, x, y: y + 3, w, size: 10, rot: 0, font: 'Helvetica', bold: false, box: { x, y, w, h }, ...extra });

describe('what a press lands on', () => {
  test('the smallest run under the point, edges included', () => {
    const heading = run('Heading', 0, 0, 200, 40);
    const line = run('line', 10, 10, 50, 12);
    const twin = run('twin', 10, 10, 50, 12);
    const cases = [
      { name: 'two overlapping runs → the smaller', runs: [heading, line], pt: [20, 15], want: line },
      { name: 'order does not matter', runs: [line, heading], pt: [20, 15], want: line },
      { name: 'equal areas → the first', runs: [line, twin], pt: [20, 15], want: line },
      { name: 'on the edge', runs: [line], pt: [60, 22], want: line },
      { name: 'outside every run', runs: [line], pt: [61, 15], want: null },
      { name: 'no runs (a scanned page)', runs: [], pt: [1, 1], want: null },
    ];
    for (const c of cases) assert.equal(runAt(c.runs, c.pt), c.want, c.name);
  });

  test('the topmost replacement under the point', () => {
    const r1 = { id: 'a', type: 'replace', box: { x: 0, y: 0, w: 10, h: 10 } };
    const r2 = { id: 'b', type: 'replace', box: { x: 5, y: 5, w: 10, h: 10 } };
    const rect = { id: 'c', type: 'rect', x: 0, y: 0, w: 100, h: 100 };
    assert.equal(replacementAt([r1, r2, rect], [7, 7]), r2);
    assert.equal(replacementAt([r1, r2], [1, 1]), r1);
    assert.equal(replacementAt([r1, r2], [10, 10]), r2);
    assert.equal(replacementAt([rect], [7, 7]), null);
  });

  test('the replacement a run opens with', () => {
    const r = run('Total', 72.12345, 700, 40, 14, { size: 11.00049, font: 'Times', bold: true, y: 703.33333 });
    const { style, template } = replacementFor(r, { fg: '#ffffff', bg: '#04048c' });
    assert.deepEqual(style, { size: 11, font: 'Times', bold: true, color: '#ffffff', bg: '#04048c' });
    assert.deepEqual(template, {
      type: 'replace', box: { x: 72.12345, y: 700, w: 40, h: 14 }, x: 72.12345, y: 703.33333, rot: 0,
      runKey: '72.123:703.333', ...style,
    });
    assert.notEqual(template.box, r.box, 'the box is a copy');
  });
});

// RGBA pixels from a list of [colour, count] runs, in scan order.
function pixels(...runs) {
  const out = [];
  for (const [[r, g, b], n] of runs) for (let i = 0; i < n; i++) out.push(r, g, b, 255);
  return new Uint8ClampedArray(out);
}
const WHITE = [255, 255, 255];
const BLACK = [0, 0, 0];

describe('colours under a line', () => {
  const cases = [
    { name: 'black text on white', px: pixels([WHITE, 80], [BLACK, 20]), want: { fg: '#000000', bg: '#ffffff' } },
    { name: 'the most frequent dark shade wins', px: pixels([WHITE, 50], [[40, 40, 120], 5], [[120, 10, 10], 9], [[10, 90, 10], 7]), want: { fg: '#7c0c0c', bg: '#ffffff' } },
    { name: 'white text on dark blue', px: pixels([[0, 0, 139], 70], [WHITE, 30]), want: { fg: '#ffffff', bg: '#04048c' } },
    { name: 'low-contrast grey on light → black on the light background', px: pixels([[240, 240, 240], 70], [[200, 200, 200], 30]), want: { fg: '#000000', bg: '#ffffff' } },
    { name: 'low-contrast grey on dark → white', px: pixels([[50, 50, 50], 70], [[80, 80, 80], 30]), want: { fg: '#ffffff', bg: '#343434' } },
    { name: 'equal counts: the first met is the background', px: pixels([[200, 30, 30], 10], [WHITE, 10]), want: { fg: '#ffffff', bg: '#cc1c1c' } },
    { name: 'no pixels', px: new Uint8ClampedArray(0), want: FALLBACK_COLORS },
  ];
  for (const c of cases) test(c.name, () => assert.deepEqual(colorsFromPixels(c.px), c.want));

  test('the pixel rectangle under a box', () => {
    const rows = [
      { name: 'inside, corners in any order', r: { x0: 30, y0: 20, x1: 10, y1: 10 }, k: 2, want: { x: 20, y: 20, w: 40, h: 20 } },
      { name: 'fractional edges widen outwards', r: { x0: 10.4, y0: 10.6, x1: 20.2, y1: 12.1 }, k: 1, want: { x: 10, y: 10, w: 10, h: 2 } },
      { name: 'clipped at the canvas edge', r: { x0: 90, y0: -5, x1: 130, y1: 10 }, k: 1, want: { x: 90, y: 0, w: 10, h: 15 } },
      { name: 'off the canvas', r: { x0: 120, y0: 10, x1: 130, y1: 20 }, k: 1, want: null },
      { name: 'empty', r: { x0: 10, y0: 10, x1: 10, y1: 20 }, k: 1, want: null },
    ];
    for (const c of rows) assert.deepEqual(pixelRect(c.r, c.k, 100, 50), c.want, c.name);
  });
});
