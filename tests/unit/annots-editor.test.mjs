// The text tools' decisions on plain data: the editor's committed value and what it does,
// stamp centring, the run and replacement under a press, colours read from pixels, and
// text runs built from pdf.js text items.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { finishedValue, commitAction, stampAnchor } from '../../src/js/annots/editor-rules.js';
import {
  replacementAt, runAt, lineNear, isTypingKey, withInk, pixelRect, colorsFromPixels, replacementFor, FALLBACK_COLORS,
} from '../../src/js/annots/edittext-rules.js';
import { glyphInks, inkUnder } from '../../src/js/annots/edittext-color-rules.js';

const { OPS } = await import('pdfjs-dist/legacy/build/pdf.mjs');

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

  test('the line a press means: under it, or the nearest within the slop', () => {
    // Two lines of body text 14 pt apart, and a short word on the right.
    const upper = run('Upper line', 72, 700, 100, 12);
    const lower = run('Lower line', 72, 686, 100, 12);
    const word = run('word', 300, 700, 30, 12);
    const runs = [upper, lower, word];
    const cases = [
      { name: 'on a line', pt: [100, 705], want: upper },
      { name: 'just past the end of a line', pt: [176, 705], want: upper },
      { name: 'just before its start', pt: [68, 690], want: lower },
      { name: 'in the gap between two lines, nearer the lower', pt: [100, 698.5], want: lower },
      { name: 'in the gap, nearer the upper', pt: [100, 699.5], want: upper },
      { name: 'exactly as far from both → the first met', pt: [100, 699], want: upper },
      { name: 'diagonally off a corner, within the slop', pt: [175, 715], want: upper },
      { name: 'diagonally off a corner, beyond it', pt: [177, 717], want: null },
      { name: 'far right of the lines', pt: [240, 705], want: null },
      { name: 'between the line and the word: the nearer', pt: [296, 705], want: word },
      { name: 'a page without text', pt: [100, 705], runs: [], want: null },
    ];
    for (const c of cases) assert.equal(lineNear(c.runs ?? runs, c.pt, 6), c.want, c.name);
    assert.equal(lineNear(runs, [180, 705], 6), null, 'the slop bounds the reach');
    assert.equal(lineNear(runs, [180, 705], 10), upper, 'a larger slop reaches further');
  });

  test('keys that type text, which must not become shortcuts after a missed press', () => {
    const cases = [
      { k: { key: 'r' }, want: true },
      { k: { key: 'S' }, want: true },
      { k: { key: '7' }, want: true },
      { k: { key: ' ' }, want: true },
      { k: { key: 'é' }, want: true },
      { k: { key: 'End' }, want: true },
      { k: { key: 'Home' }, want: true },
      { k: { key: 'Backspace' }, want: true },
      { k: { key: 'Delete' }, want: true },
      { k: { key: 'Enter' }, want: true },
      { k: { key: 'Escape' }, want: false },
      { k: { key: 'Tab' }, want: false },
      { k: { key: 'PageDown' }, want: false },
      { k: { key: 'ArrowDown' }, want: false },
      { k: { key: 'F5' }, want: false },
      { k: { key: 'z', ctrl: true }, want: false },
      { k: { key: 's', meta: true }, want: false },
      { k: { key: 'r', alt: true }, want: false },
    ];
    for (const c of cases) assert.equal(isTypingKey(c.k), c.want, JSON.stringify(c.k));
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

  test('the text colour from the drawing wins over the pixels, unless it vanishes into the cover', () => {
    const rows = [
      { name: 'black drawn, grey read from anti-aliased pixels', colors: { fg: '#747474', bg: '#ffffff' }, ink: '#000000', want: { fg: '#000000', bg: '#ffffff' } },
      { name: 'coloured text', colors: { fg: '#c83060', bg: '#ffffff' }, ink: '#cc3366', want: { fg: '#cc3366', bg: '#ffffff' } },
      { name: 'white on dark blue', colors: { fg: '#f8f8f8', bg: '#04048c' }, ink: '#ffffff', want: { fg: '#ffffff', bg: '#04048c' } },
      { name: 'unknown ink: the pixels', colors: { fg: '#7c0c0c', bg: '#ffffff' }, ink: null, want: { fg: '#7c0c0c', bg: '#ffffff' } },
      { name: 'white ink on an unread (white) cover: readable black', colors: FALLBACK_COLORS, ink: '#ffffff', want: FALLBACK_COLORS },
      { name: 'ink barely differing from the cover', colors: { fg: '#000000', bg: '#f0f0f0' }, ink: '#d0d0d0', want: { fg: '#000000', bg: '#f0f0f0' } },
    ];
    for (const r of rows) assert.deepEqual(withInk(r.colors, r.ink), r.want, r.name);
  });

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

// Operator lists as pdf.js hands them over: [name, args] pairs with pdf.js's own codes.
const opList = (...pairs) => ({ fnArray: pairs.map(([n]) => OPS[n]), argsArray: pairs.map(([, a]) => a ?? null) });
const glyphs = (text, width = 500) => [...text].map((ch) => ({ unicode: ch, width, isSpace: ch === ' ' }));
const RED = ['setFillRGBColor', new Uint8ClampedArray([204, 51, 102])];
const BLUE = ['setStrokeRGBColor', [0, 0, 255]];
// A line "Text" at (100, 700), 10 pt, 4 glyphs of half an em each: x 100 to 120.
const line = (text = 'Text') => [['beginText'], ['setFont', ['f1', 10]], ['setTextMatrix', [1, 0, 0, 1, 100, 700]], ['showText', [glyphs(text)]], ['endText']];
const AT_LINE = { x: 99, y: 697, w: 22, h: 13 };

describe('the colour text is painted in, from the drawing operations', () => {
  const cases = [
    { name: 'no colour set: black', list: opList(...line()), box: AT_LINE, want: '#000000' },
    { name: 'an RGB fill before the text', list: opList(RED, ...line()), box: AT_LINE, want: '#cc3366' },
    { name: 'a colour set and restored before the text', list: opList(['save'], RED, ['restore'], ...line()), box: AT_LINE, want: '#000000' },
    { name: 'a colour set after the text', list: opList(...line(), RED), box: AT_LINE, want: '#000000' },
    { name: 'stroked text takes the stroke colour', list: opList(RED, BLUE, ['setTextRenderingMode', [1]], ...line()), box: AT_LINE, want: '#0000ff' },
    { name: 'filled and stroked text takes the fill', list: opList(RED, BLUE, ['setTextRenderingMode', [2]], ...line()), box: AT_LINE, want: '#cc3366' },
    { name: 'invisible text (a scan\'s words) is unknown', list: opList(RED, ['setTextRenderingMode', [3]], ...line()), box: AT_LINE, want: null },
    { name: 'invisible, clipping', list: opList(['setTextRenderingMode', [7]], ...line()), box: AT_LINE, want: null },
    { name: 'a pattern fill is unknown', list: opList(['setFillColorN', ['TilingPattern', 'p1']], ...line()), box: AT_LINE, want: null },
    { name: 'a transparent fill is unknown', list: opList(['setFillTransparent'], ...line()), box: AT_LINE, want: null },
    { name: 'nothing under the box', list: opList(RED, ...line()), box: { x: 300, y: 300, w: 20, h: 20 }, want: null },
    {
      name: 'the page matrix moves the text',
      list: opList(['transform', [2, 0, 0, 2, 0, 0]], RED, ['beginText'], ['setFont', ['f1', 5]], ['setTextMatrix', [1, 0, 0, 1, 50, 350]], ['showText', [glyphs('Text')]]),
      box: AT_LINE,
      want: '#cc3366',
    },
    {
      name: 'a form\'s matrix and colour end with it',
      list: opList(['paintFormXObjectBegin', [[1, 0, 0, 1, 0, -200], [0, 0, 600, 800]]], RED, ...line(), ['paintFormXObjectEnd'], ...line()),
      box: AT_LINE,
      want: '#000000',
    },
    {
      name: 'annotation appearances are not the page\'s text',
      list: opList(['beginAnnotation', ['a1', [0, 0, 600, 800], [1, 0, 0, 1, 0, 0], [1, 0, 0, 1, 0, 0], false]], RED, ...line('Note text here'), ['endAnnotation'], ...line()),
      box: AT_LINE,
      want: '#000000',
    },
    {
      name: 'the most glyphs win where two colours share a line',
      list: opList(...line('Te'), RED, ['beginText'], ['setFont', ['f1', 10]], ['setTextMatrix', [1, 0, 0, 1, 110, 700]], ['showText', [glyphs('xt and more')]]),
      box: { x: 99, y: 697, w: 60, h: 13 },
      want: '#cc3366',
    },
    {
      name: 'a font set through a graphics state dictionary',
      list: opList(RED, ['beginText'], ['setGState', [[['Font', ['f1', 10]]]]], ['setTextMatrix', [1, 0, 0, 1, 100, 700]], ['showText', [glyphs('Text')]]),
      box: AT_LINE,
      want: '#cc3366',
    },
    {
      name: 'without a font size nothing is painted',
      list: opList(RED, ['beginText'], ['setTextMatrix', [1, 0, 0, 1, 100, 700]], ['showText', [glyphs('Text')]]),
      box: AT_LINE,
      want: null,
    },
  ];
  for (const c of cases) test(c.name, () => assert.equal(inkUnder(glyphInks(c.list, OPS), c.box), c.want));

  test('glyphs are placed along the line as pdf.js advances it', () => {
    const points = (list, fontOf) => glyphInks(list, OPS, fontOf).map((g) => [Math.round(g.x * 100) / 100, Math.round(g.y * 100) / 100]);
    const start = [['beginText'], ['setFont', ['f1', 10]], ['setTextMatrix', [1, 0, 0, 1, 100, 700]]];
    const rows = [
      // Centres half an advance in, 0.3 of the size above the baseline.
      { name: 'plain', list: opList(...start, ['showText', [glyphs('AB')]]), want: [[102.5, 703], [107.5, 703]] },
      { name: 'a kerning number moves right by its thousandths of the size', list: opList(...start, ['showText', [[...glyphs('A'), -5000, ...glyphs('B')]]]), want: [[102.5, 703], [157.5, 703]] },
      { name: 'a space is passed, with the word spacing', list: opList(...start, ['setWordSpacing', [10]], ['showText', [glyphs('A B')]]), want: [[102.5, 703], [122.5, 703]] },
      { name: 'character spacing', list: opList(...start, ['setCharSpacing', [2]], ['showText', [glyphs('AB')]]), want: [[102.5, 703], [109.5, 703]] },
      { name: 'horizontal scaling halves the advance', list: opList(...start, ['setHScale', [50]], ['showText', [glyphs('AB')]]), want: [[101.25, 703], [103.75, 703]] },
      { name: 'rise', list: opList(...start, ['setTextRise', [4]], ['showText', [glyphs('A')]]), want: [[102.5, 707]] },
      { name: 'a second show goes on where the first ended', list: opList(...start, ['showText', [glyphs('A')]], ['showText', [glyphs('B')]]), want: [[102.5, 703], [107.5, 703]] },
      {
        name: 'leading and next lines',
        list: opList(...start, ['setLeading', [14]], ['nextLineShowText', [glyphs('A')]], ['nextLineSetSpacingShowText', [0, 0, glyphs('B')]]),
        want: [[102.5, 689], [102.5, 675]],
      },
      { name: 'a line moved by a leading and offset', list: opList(...start, ['setLeadingMoveText', [10, -20]], ['nextLine'], ['showText', [glyphs('A')]]), want: [[112.5, 663]] },
      { name: 'a text matrix turned a quarter', list: opList(['beginText'], ['setFont', ['f1', 10]], ['setTextMatrix', [0, 1, -1, 0, 300, 100]], ['showText', [glyphs('AB')]]), want: [[297, 102.5], [297, 107.5]] },
      { name: 'the font\'s own matrix scales the widths', list: opList(...start, ['showText', [glyphs('AB', 50)]]), fontOf: () => ({ fontMatrix: [0.01, 0, 0, 0.01, 0, 0] }), want: [[102.5, 703], [107.5, 703]] },
    ];
    for (const r of rows) assert.deepEqual(points(r.list, r.fontOf), r.want, r.name);
  });
});
