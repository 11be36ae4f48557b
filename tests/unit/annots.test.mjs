// Annotation model, geometry and overlay markup, on plain records under Node. Widths are
// measured by a fixed-width fake: every character is half the font size wide.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as A from '../../src/js/annots.js';
import { state } from '../../src/js/state.js';

const HALF_EM = (cssFont, str) => str.length * 50; // 100 px font → 0.5 per character at size 1
A.setMeasure(HALF_EM);

const VP1 = { transform: [1, 0, 0, -1, 0, 842], scale: 1, width: 595, height: 842 };
const VP2 = { transform: [2, 0, 0, -2, 0, 1684], scale: 2, width: 1190, height: 1684 };

function page(annots = [], extra = {}) {
  return { uid: 'pg', src: 's', idx: 0, base: 0, rot: 0, view: [0, 0, 595.28, 841.89], annots, ...extra };
}

function near(actual, want, msg) {
  for (const k of Object.keys(want)) assert.ok(Math.abs(actual[k] - want[k]) < 1e-9, `${msg}: ${k} ${actual[k]} ≠ ${want[k]}`);
}

// Elements of a markup string as {tag, attrs} in document order, enough to check structure.
function tags(markup) {
  const out = [];
  for (const m of markup.matchAll(/<([a-z]+)((?:\s+[\w:-]+="[^"]*")*)\s*\/?>/g)) {
    const attrs = {};
    for (const [, k, v] of m[2].matchAll(/([\w:-]+)="([^"]*)"/g)) attrs[k] = v;
    out.push({ tag: m[1], attrs });
  }
  return out;
}

beforeEach(() => {
  state.scale = 1;
  state.tool = 'select';
  state.selected = null;
  A.setDraft(null);
  A.setEditingId(null);
});

describe('number formatting', () => {
  const rows = [
    [1, '1'],
    [1.5, '1.5'],
    [1.23456, '1.235'],
    [2.0005, '2.001'],
    [-2.0004, '-2'],
    [-0.0001, '0'],
    [595.2756, '595.276'],
    [1 / 3, '0.333'],
    [1e-7, '0'],
    [123456.7891, '123456.789'],
  ];
  for (const [input, want] of rows) test(`${input} → ${want}`, () => assert.equal(A.fmt(input), want));
});

describe('textWidth and its cache', () => {
  test('measures at 100 px with the font stack and scales by size', () => {
    const seen = [];
    A.setMeasure((font, str) => (seen.push(font), str.length * 60));
    assert.equal(A.textWidth('abc', 'Times', true, 10), 18);
    assert.equal(A.textWidth('abc', 'Nope', false, 20), 36);
    assert.deepEqual(seen, [`700 100px ${A.FONT_CSS.Times}`, `100px ${A.FONT_CSS.Helvetica}`]);
    A.setMeasure(HALF_EM);
  });

  test('caches per font, weight and text, and starts again after 5000 entries', () => {
    let calls = 0;
    A.setMeasure((font, str) => (calls++, str.length * 50));
    A.textWidth('x', 'Helvetica', false, 10);
    A.textWidth('x', 'Helvetica', false, 30);
    assert.equal(calls, 1, 'a second size is not measured again');
    A.textWidth('x', 'Helvetica', true, 10);
    A.textWidth('x', 'Courier', false, 10);
    assert.equal(calls, 3, 'bold and another font are separate entries');
    for (let i = 0; i < 5000; i++) A.textWidth(`s${i}`, 'Helvetica', false, 1);
    const before = calls;
    assert.equal(A.textWidth('x', 'Helvetica', false, 10), 5, 'result unchanged after the reset');
    assert.equal(calls, before + 1, 'the cache was emptied, so the first string is measured again');
    A.setMeasure(HALF_EM);
  });
});

describe('textDims and bbox', () => {
  const text = (extra) => ({ type: 'text', x: 100, y: 100, size: 10, font: 'Helvetica', bold: false, ...extra });

  test('empty text keeps one line and a minimum width', () => {
    const d = A.textDims(text({ text: '' }));
    assert.deepEqual(d.lines, ['']);
    near(d, { w: 3, h: 12, pad: 0 }, 'empty');
    assert.deepEqual(A.textDims(text({})).lines, [''], 'absent text');
  });

  test('several lines: widest line, stacked heights', () => {
    const d = A.textDims(text({ text: 'ab\nabcdef\n' }));
    near(d, { w: 30, h: 36 }, 'three lines');
  });

  const rows = [
    { name: 'text rot 0', a: text({ text: 'x'.repeat(10) }), want: { x: 100, y: 88, w: 50, h: 12 } },
    { name: 'text rot 90 runs up the page', a: text({ text: 'x'.repeat(10), rot: 90 }), want: { x: 100, y: 100, w: 12, h: 50 } },
    { name: 'text rot 180', a: text({ text: 'x'.repeat(10), rot: 180 }), want: { x: 50, y: 100, w: 50, h: 12 } },
    { name: 'text rot 270', a: text({ text: 'x'.repeat(10), rot: 270 }), want: { x: 88, y: 50, w: 12, h: 50 } },
    {
      name: 'stamp size 20 grows by 7 on every side',
      a: text({ text: 'x'.repeat(10), size: 20, border: true }),
      want: { x: 93, y: 69, w: 114, h: 38 },
    },
    {
      name: 'stamp rot 90',
      a: text({ text: 'x'.repeat(10), size: 20, border: true, rot: 90 }),
      want: { x: 93, y: 93, w: 38, h: 114 },
    },
    { name: 'note', a: { type: 'note', x: 10, y: 50 }, want: { x: 10, y: 32, w: 18, h: 18 } },
    { name: 'rect', a: { type: 'rect', x: 1, y: 2, w: 3, h: 4, width: 9 }, want: { x: 1, y: 2, w: 3, h: 4 } },
    {
      name: 'line grows by half its width',
      a: { type: 'line', x1: 10, y1: 50, x2: 30, y2: 20, width: 4 },
      want: { x: 8, y: 18, w: 24, h: 34 },
    },
    {
      name: 'ink',
      a: { type: 'ink', points: [[5, 5], [15, 0], [10, 20]], width: 2 },
      want: { x: 4, y: -1, w: 12, h: 22 },
    },
    {
      name: 'replace is its box',
      a: { type: 'replace', box: { x: 1, y: 2, w: 3, h: 4 }, x: 9, y: 9 },
      want: { x: 1, y: 2, w: 3, h: 4 },
    },
    { name: 'unknown type', a: { type: 'mystery', x: 5, y: 5 }, want: { x: 0, y: 0, w: 0, h: 0 } },
  ];
  for (const row of rows) test(row.name, () => near(A.bbox(row.a), row.want, row.name));

  test('replace bbox is a copy', () => {
    const a = { type: 'replace', box: { x: 1, y: 2, w: 3, h: 4 } };
    A.bbox(a).x = 99;
    assert.equal(a.box.x, 1);
  });
});

test('fromPoints grows the box', () => {
  assert.deepEqual(A.fromPoints([[3, 4], [1, 8], [2, 6]], 1), { x: 0, y: 3, w: 4, h: 6 });
});

describe('arrowGeometry', () => {
  const arrow = (len, width) => ({ type: 'arrow', x1: 0, y1: 0, x2: len, y2: 0, width });
  const rows = [
    { name: 'length 5, width 2: the head is the whole arrow', a: arrow(5, 2), headLen: 5 },
    { name: 'length 100, width 2: head 8 long, 8 wide', a: arrow(100, 2), headLen: 8 },
    { name: 'length 100, width 1: minimum head 7', a: arrow(100, 1), headLen: 7 },
    { name: 'length 100, width 5: head 20', a: arrow(100, 5), headLen: 20 },
  ];
  for (const { name, a, headLen } of rows) {
    test(name, () => {
      const { shaft, head } = A.arrowGeometry(a);
      assert.deepEqual(head[0], [a.x2, 0], 'tip at the end point');
      assert.deepEqual(head[1], [a.x2 - headLen, headLen / 2]);
      assert.deepEqual(head[2], [a.x2 - headLen, -headLen / 2]);
      assert.deepEqual(shaft, [0, 0, a.x2 - headLen + 0.5, 0], 'shaft reaches half a point into the head');
    });
  }

  test('diagonal arrow: head perpendicular to the shaft', () => {
    const { head } = A.arrowGeometry({ x1: 0, y1: 0, x2: 30, y2: 40, width: 2 });
    // u = (0.6, 0.8), L = 8, base (25.2, 33.6), half-width 4 along (−0.8, 0.6)
    near({ x: head[1][0], y: head[1][1] }, { x: 22, y: 36 }, 'left corner');
    near({ x: head[2][0], y: head[2][1] }, { x: 28.4, y: 31.2 }, 'right corner');
  });

  test('zero length: everything collapses onto the point', () => {
    const { shaft, head } = A.arrowGeometry({ x1: 7, y1: 9, x2: 7, y2: 9, width: 2 });
    assert.deepEqual(shaft, [7, 9, 7, 9]);
    for (const pt of head) assert.deepEqual(pt, [7, 9]);
  });
});

describe('inkPath', () => {
  const rows = [
    { name: 'one point', pts: [[1, 2]], want: 'M1 2 L1 2' },
    { name: 'two points', pts: [[1, 2], [3.25, 4]], want: 'M1 2 L3.25 4' },
    { name: 'three points', pts: [[0, 0], [1, 1], [2, 2]], want: 'M0 0 Q1 1 1.5 1.5 L2 2' },
    {
      name: 'four points',
      pts: [[0, 0], [2, 0], [2, 2], [0, 2]],
      want: 'M0 0 Q2 0 2 1 Q2 2 1 2 L0 2',
    },
    { name: 'rounded', pts: [[0.12345, 1 / 3], [2.0005, 4]], want: 'M0.123 0.333 L2.001 4' },
    { name: 'flipY', pts: [[0, 1], [1, 2], [2, -3]], flip: true, want: 'M0 -1 Q1 -2 1.5 0.5 L2 3' },
  ];
  for (const { name, pts, flip, want } of rows) test(name, () => assert.equal(A.inkPath(pts, flip), want));
});

test('styleKey', () => {
  assert.equal(A.styleKey({ type: 'text', border: true }), 'stamp');
  assert.equal(A.styleKey({ type: 'text' }), 'text');
  assert.equal(A.styleKey({ type: 'text', border: false }), 'text');
  assert.equal(A.styleKey({ type: 'replace' }), 'replace');
  assert.equal(A.styleKey({ type: 'ink' }), 'ink');
});

describe('type sets', () => {
  test('members', () => {
    assert.deepEqual([...A.BOXED], ['rect', 'ellipse', 'highlight', 'whiteout', 'redact', 'image']);
    assert.deepEqual([...A.LINES], ['line', 'arrow']);
    assert.deepEqual([...A.DRAW_TOOLS], ['ink', 'line', 'arrow', 'rect', 'ellipse', 'highlight', 'whiteout', 'redact']);
    assert.equal(A.LINE_H, 1.2);
    assert.equal(A.NOTE_SIZE, 18);
  });
});

// ---- Overlay markup

describe('overlayMarkup', () => {
  test('an empty page is the bare matrix group; its thumbnail is empty', () => {
    assert.equal(A.overlayMarkup(page(), VP1, undefined), '<g transform="matrix(1 0 0 -1 0 842)"></g>');
    assert.equal(A.thumbOverlayMarkup(page(), VP1), '');
  });

  test('opacity attribute only below 1; highlight uses fill-opacity', () => {
    const p = page([
      { id: 'r1', type: 'rect', x: 0, y: 0, w: 1, h: 1, color: '#111111', width: 2, fill: null, opacity: 1 },
      { id: 'r2', type: 'rect', x: 0, y: 0, w: 1, h: 1, color: '#111111', width: 2, fill: '#00ff00', opacity: 0.5 },
      { id: 'h1', type: 'highlight', x: 0, y: 0, w: 1, h: 1, color: '#ffd400' },
      { id: 'h2', type: 'highlight', x: 0, y: 0, w: 1, h: 1, color: '#ffd400', opacity: 0.7 },
      { id: 'l1', type: 'line', x1: 0, y1: 0, x2: 1, y2: 1, color: '#123456', width: 3, opacity: 0.25 },
    ]);
    const els = tags(A.overlayMarkup(p, VP1));
    const bodies = els.filter((e) => ['rect', 'line'].includes(e.tag) && e.attrs.class !== 'hit');
    assert.equal(bodies[0].attrs.opacity, undefined);
    assert.equal(bodies[0].attrs.fill, 'none', 'null fill is drawn as none');
    assert.equal(bodies[1].attrs.opacity, '0.5');
    assert.equal(bodies[1].attrs.fill, '#00ff00');
    assert.equal(bodies[2].attrs.class, 'hl');
    assert.equal(bodies[2].attrs['fill-opacity'], '0.4');
    assert.equal(bodies[2].attrs.opacity, undefined);
    assert.equal(bodies[3].attrs['fill-opacity'], '0.7');
    assert.equal(bodies[3].attrs.opacity, undefined);
    assert.equal(bodies[4].attrs.opacity, '0.25');
    assert.equal(bodies[4].attrs['stroke-linecap'], 'round');
  });

  test('every interactive annotation is a data-id group ending with its hit area', () => {
    const p = page([
      { id: 'e', type: 'ellipse', x: 10, y: 20, w: 40, h: 20, color: '#000000', width: 1, fill: null },
      { id: 'w', type: 'whiteout', x: 1, y: 1, w: 5, h: 5 },
      { id: 'x', type: 'redact', x: 1, y: 1, w: 5, h: 5 },
      { id: 'k', type: 'ink', points: [[0, 0], [4, 4]], color: '#e5484d', width: 2 },
      { id: 'n', type: 'note', x: 10, y: 50, color: '#ffc700', text: 'hi' },
      { id: 'q', type: 'unknown' },
    ]);
    const m = A.overlayMarkup(p, VP1);
    const groups = [...m.matchAll(/<g class="annot" data-id="([^"]*)">(.*?)<rect class="hit"([^>]*)\/><\/g>/g)];
    assert.deepEqual(
      groups.map((g) => g[1]),
      ['e', 'w', 'x', 'k', 'n'],
      'unknown types draw nothing at all',
    );
    assert.match(groups[0][2], /<ellipse cx="30" cy="30" rx="20" ry="10" fill="none"/);
    assert.match(groups[1][2], /fill="#ffffff"/);
    assert.match(groups[2][2], /class="redact".*fill="#000"/);
    assert.match(groups[3][2], /d="M0 0 L4 4" fill="none".*stroke-linejoin="round"/);
    assert.match(groups[4][2], /translate\(10 50\) scale\(1 -1\)/);
    // note hit area: its 18-point box grown by the 3 px fine-pointer margin at zoom 1
    assert.equal(groups[4][3], ' x="7" y="29" width="24" height="24"');
  });

  test('grab margin follows the zoom but stops growing below 20 %', () => {
    const p = page([{ id: 'r', type: 'rect', x: 100, y: 100, w: 10, h: 10, color: '#000000', width: 1 }]);
    const hitAt = (scale) => {
      state.scale = scale;
      return tags(A.overlayMarkup(p, VP1)).find((e) => e.attrs.class === 'hit').attrs;
    };
    assert.equal(hitAt(1).x, '97');
    assert.equal(hitAt(2).x, '98.5');
    assert.equal(hitAt(0.2).x, '85');
    assert.equal(hitAt(0.1).x, '85', '3 / 0.2 = 15 units, not 30');
  });

  test('image: stretched picture in a turned, flipped frame; a missing picture keeps only its hit area', () => {
    state.images.set('img1', { url: 'blob:pic"1', w: 10, h: 20 });
    const on = { id: 'i', type: 'image', img: 'img1', x: 10, y: 20, w: 100, h: 50, rot: 90, opacity: 0.5 };
    const gone = { id: 'j', type: 'image', img: 'nope', x: 10, y: 20, w: 100, h: 50, rot: 0 };
    const m = A.overlayMarkup(page([on, gone]), VP1);
    assert.match(
      m,
      /<g transform="translate\(60 45\) rotate\(90\) scale\(1 -1\)" opacity="0.5"><image href="blob:pic&quot;1" x="-25" y="-50" width="50" height="100" preserveAspectRatio="none"\/><\/g>/,
    );
    assert.match(m, /<g class="annot" data-id="j"><rect class="hit"[^>]*\/><\/g>/);
    state.images.delete('img1');
  });

  test('texts and colours are escaped', () => {
    const p = page([
      { id: 't"', type: 'text', x: 0, y: 0, text: '<script>&"\'', size: 10, font: 'Helvetica', color: '#000"/><x' },
      { id: 'r', type: 'replace', box: { x: 0, y: 0, w: 9, h: 9 }, x: 0, y: 0, text: '</text><b>', size: 11, font: 'Courier', color: '#000' },
    ]);
    const m = A.overlayMarkup(p, VP1);
    assert.ok(!m.includes('<script>') && !m.includes('<b>') && !m.includes('<x'), m);
    assert.match(m, /&lt;script&gt;&amp;&quot;&#39;/);
    assert.match(m, /&lt;\/text&gt;&lt;b&gt;/);
    assert.match(m, /data-id="t&quot;"/);
  });

  test('text: lines as tspans on font baselines, stamp border, rotated hit and frame', () => {
    state.selected = { uid: 'pg', id: 's' };
    state.scale = 2;
    const stamp = { id: 's', type: 'text', x: 50, y: 60, text: 'AB\n\nC', size: 20, font: 'Courier', bold: true, color: '#d4242b', rot: 90, border: true, opacity: 0.5 };
    const m = A.overlayMarkup(page([stamp]), VP2);
    assert.match(m, /^<g transform="matrix\(2 0 0 -2 0 1684\)"><g class="annot" data-id="s" opacity="0.5"><g transform="translate\(50 60\) rotate\(90\) scale\(1 -1\)">/);
    const els = tags(m);
    const border = els.find((e) => e.tag === 'rect' && e.attrs.rx);
    // w = max(6, 0.3 × 20) = 20, h = 3 lines × 24 = 72, pad = 7
    assert.deepEqual(border.attrs, { x: '-7', y: '-7', width: '34', height: '86', rx: '3', fill: 'none', stroke: '#d4242b', 'stroke-width': '1.8' });
    const spans = els.filter((e) => e.tag === 'tspan').map((e) => e.attrs.y);
    assert.deepEqual(spans, ['17.4', '41.4', '65.4'], 'Courier baseline 0.87, line height 1.2');
    assert.match(m, /<tspan x="0" y="41.4"> <\/tspan>/, 'an empty line is a space');
    const text = els.find((e) => e.tag === 'text');
    assert.equal(text.attrs['font-weight'], '700');
    assert.equal(text.attrs['xml:space'], 'preserve');
    const hit = els.find((e) => e.attrs.class === 'hit');
    const frame = els.find((e) => e.attrs.class === 'sel-box');
    // margin 3 / 2 = 1.5
    assert.deepEqual(hit.attrs, { class: 'hit', x: '-8.5', y: '-8.5', width: '37', height: '89' });
    assert.deepEqual(frame.attrs, { ...hit.attrs, class: 'sel-box', 'stroke-width': '0.625' });
    assert.ok(!m.includes('class="sel"') && !m.includes('handle'), 'no outer selection group, no handles');
  });

  test('selection decorations by type', () => {
    const rows = [
      { a: { id: 'a', type: 'line', x1: 10, y1: 20, x2: 30, y2: 40, width: 2 }, frame: false, handles: ['p1', 'p2'] },
      { a: { id: 'a', type: 'arrow', x1: 10, y1: 20, x2: 30, y2: 40, width: 2 }, frame: false, handles: ['p1', 'p2'] },
      { a: { id: 'a', type: 'rect', x: 10, y: 20, w: 30, h: 40, width: 2 }, frame: true, handles: ['sw', 'se', 'nw', 'ne'] },
      { a: { id: 'a', type: 'image', img: 'x', x: 10, y: 20, w: 30, h: 40 }, frame: true, handles: ['sw', 'se', 'nw', 'ne'] },
      { a: { id: 'a', type: 'note', x: 10, y: 50, color: '#ffc700' }, frame: true, handles: [] },
      { a: { id: 'a', type: 'ink', points: [[0, 0], [5, 5]], width: 2 }, frame: true, handles: [] },
      { a: { id: 'a', type: 'replace', box: { x: 0, y: 0, w: 9, h: 9 }, x: 0, y: 0, text: 'x', size: 9 }, frame: true, handles: [] },
    ];
    state.selected = { uid: 'pg', id: 'a' };
    for (const { a, frame, handles } of rows) {
      const els = tags(A.overlayMarkup(page([a]), VP2));
      assert.equal(els.some((e) => e.attrs.class === 'sel-box'), frame, `${a.type} frame`);
      assert.deepEqual(els.filter((e) => e.attrs.class === 'handle').map((e) => e.attrs['data-h']), handles, `${a.type} handles`);
    }
  });

  test('handles: 8 px wide at zoom 2 (4 units), centred on the corners; frame 2 px outside', () => {
    state.selected = { uid: 'pg', id: 'r' };
    const r = { id: 'r', type: 'rect', x: 10, y: 20, w: 30, h: 40, width: 2 };
    const els = tags(A.overlayMarkup(page([r]), VP2));
    const nw = els.find((e) => e.attrs['data-h'] === 'nw').attrs;
    assert.deepEqual([nw.x, nw.y, nw.width, nw.height, nw['stroke-width']], ['8', '58', '4', '4', '0.625']);
    const frame = els.find((e) => e.attrs.class === 'sel-box').attrs;
    assert.deepEqual([frame.x, frame.y, frame.width, frame.height], ['9', '19', '32', '42']);
  });

  test('selection of an annotation on another page, or a vanished one, draws nothing', () => {
    const r = { id: 'r', type: 'rect', x: 10, y: 20, w: 30, h: 40, width: 2 };
    state.selected = { uid: 'other', id: 'r' };
    assert.ok(!A.overlayMarkup(page([r]), VP1).includes('sel'));
    state.selected = { uid: 'pg', id: 'gone' };
    assert.ok(!A.overlayMarkup(page([r]), VP1).includes('sel'));
  });

  test('the edited text is left out of the page but kept in the thumbnail', () => {
    const t = { id: 't', type: 'text', x: 0, y: 0, text: 'hello', size: 10, font: 'Helvetica', color: '#000' };
    A.setEditingId('t');
    assert.ok(!A.overlayMarkup(page([t]), VP1).includes('hello'));
    assert.match(A.thumbOverlayMarkup(page([t]), VP1), /hello/);
  });

  test('draft: drawn on its own page after the annotations, without hit area; never in thumbnails', () => {
    const r = { id: 'r', type: 'rect', x: 0, y: 0, w: 5, h: 5, width: 1 };
    A.setDraft({ uid: 'pg', annot: { type: 'ink', points: [[0, 0], [1, 1]], color: '#e5484d', width: 2 } });
    const m = A.overlayMarkup(page([r]), VP1);
    assert.match(m, /<rect class="hit"[^>]*\/><\/g><g class="annot"><path d="M0 0 L1 1"[^>]*\/><\/g><\/g>$/);
    assert.ok(!A.thumbOverlayMarkup(page([r]), VP1).includes('path'));
    A.setDraft({ uid: 'elsewhere', annot: { type: 'ink', points: [[0, 0], [1, 1]], width: 2 } });
    assert.ok(!A.overlayMarkup(page([r]), VP1).includes('path'));
  });

  test('thumbnail: matrix group with plain annotations, no hit areas or selection', () => {
    state.selected = { uid: 'pg', id: 'r' };
    const r = { id: 'r', type: 'rect', x: 0, y: 0, w: 5, h: 5, width: 1, color: '#000000' };
    const m = A.thumbOverlayMarkup(page([r]), { transform: [0.2, 0, 0, -0.2, 0, 168] });
    assert.equal(
      m,
      '<g transform="matrix(0.2 0 0 -0.2 0 168)"><g class="annot" data-id="r"><rect x="0" y="0" width="5" height="5" fill="none" stroke="#000000" stroke-width="1"/></g></g>',
    );
  });

  test('search hits come first: turned to the text direction, current one marked', () => {
    const hits = [
      { rects: [{ x: 10, y: 20, x0: 2, x1: 12, size: 10, angle: Math.PI / 2 }], current: false },
      { rects: [{ x: 5, y: 5, x0: 0, x1: 4, size: 20, angle: 0 }], current: true },
    ];
    const r = { id: 'r', type: 'rect', x: 0, y: 0, w: 5, h: 5, width: 1 };
    const m = A.overlayMarkup(page([r]), VP1, hits);
    assert.match(
      m,
      /^<g transform="[^"]*"><g class="search"><g transform="translate\(10 20\) rotate\(90\)"><rect class="" x="2" y="-2.4" width="10" height="12"\/><\/g><g transform="translate\(5 5\) rotate\(0\)"><rect class="cur" x="0" y="-4.8" width="4" height="24"\/><\/g><\/g><g class="annot"/,
    );
  });

  test('run outlines skip runs that a replacement already covers', () => {
    const runs = [
      { x: 10, y: 20.00049, box: { x: 9.5, y: 17, w: 31, h: 12 } },
      { x: 10, y: 40, box: { x: 9.5, y: 37, w: 21, h: 12 } },
    ];
    const annots = [{ type: 'replace', runKey: '10:20' }];
    assert.equal(
      A.runsMarkup(runs, annots),
      '<g class="runs"><rect x="9.5" y="37" width="21" height="12" data-run="1"/></g>',
    );
    assert.equal(A.runsMarkup(runs, []).match(/data-run/g).length, 2, 'deleting the replacement brings it back');
    assert.equal(A.runKeyOf(1.23456, -7), '1.235:-7');
  });
});

describe('coarse pointer', () => {
  test('handles 22 px and grab margin 10 px on a touch screen', async () => {
    // A second instance of the overlay, loaded while the media query reports a touch screen;
    // it shares the model, and so the measurer, with the first.
    globalThis.matchMedia = (q) => ({ matches: q === '(pointer: coarse)' });
    try {
      const C = await import('../../src/js/annots/overlay.js?coarse');
      assert.equal(C.HANDLE_PX, 22);
      assert.equal(C.HIT_PAD_PX, 10);
      state.selected = { uid: 'pg', id: 'r' };
      state.scale = 2;
      const els = tags(C.overlayMarkup(page([{ id: 'r', type: 'rect', x: 10, y: 20, w: 30, h: 40, width: 2 }]), VP2));
      assert.equal(els.find((e) => e.attrs['data-h'] === 'se').attrs.width, '11');
      assert.equal(els.find((e) => e.attrs.class === 'hit').attrs.x, '5');
    } finally {
      delete globalThis.matchMedia;
    }
    assert.equal(A.HANDLE_PX, 8);
    assert.equal(A.HIT_PAD_PX, 3);
  });
});
