// Annotation operations on a plain state under Node: selection, add and delete, moves,
// duplicate, the clipboard, nudges, style sessions, and the pure parts of image handling.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as A from '../../src/js/annots.js';
import { undoSteps } from './history-support.mjs';
import { originBase, untouched } from '../../src/js/annots/origin.js';
import { state, on, undo, redo, canUndo, resetHistory, totalRotation } from '../../src/js/state.js';

A.setMeasure((font, str) => str.length * 50);

const events = [];
for (const name of ['selection', 'annots', 'history']) on(name, (arg) => events.push(arg === undefined ? name : `${name}:${arg}`));

const STYLE_DEFAULTS = JSON.stringify(state.styles);

function page(uid, annots = [], extra = {}) {
  return { uid, src: 's', idx: 0, base: 0, rot: 0, view: [0, 0, 595.28, 841.89], annots, ...extra };
}

const rect = (extra = {}) => ({ type: 'rect', x: 100, y: 200, w: 50, h: 40, color: '#1f6feb', width: 2, opacity: 1, fill: null, ...extra });

// Annotations are found again by id: undo replaces every record.
const annot = (id) => state.pages.flatMap((p) => p.annots).find((a) => a.id === id);

beforeEach(() => {
  state.pages = [page('p1'), page('p2')];
  state.current = 0;
  state.selected = null;
  state.tool = 'select';
  state.images.clear();
  state.styles = JSON.parse(STYLE_DEFAULTS);
  resetHistory();
  events.length = 0;
});

describe('selection, add and delete', () => {
  test('addAnnot: checkpoint, id, append, select, then announce', () => {
    const a = A.addAnnot(state.pages[0], rect(), { selectIt: true });
    assert.match(a.id, /^[a-z0-9]+$/);
    assert.equal(state.pages[0].annots[0], a);
    assert.deepEqual(state.selected, { uid: 'p1', id: a.id });
    assert.deepEqual(events, ['history', 'annots:p1', 'selection']);
    assert.deepEqual(A.selectedAnnot(), { p: state.pages[0], a });
    const b = A.addAnnot(state.pages[0], rect({ id: 'keep' }));
    assert.equal(b.id, 'keep', 'an existing id is kept');
    assert.equal(state.selected.id, a.id, 'without selectIt the selection stays');
    assert.equal(undoSteps(), 2);
    assert.equal(state.pages[0].annots.length, 0);
  });

  test('select, deselect and a selection that vanished', () => {
    A.addAnnot(state.pages[1], rect({ id: 'r' }));
    events.length = 0;
    A.select('p2', 'r');
    assert.deepEqual(state.selected, { uid: 'p2', id: 'r' });
    A.select('p2', '');
    assert.equal(state.selected, null);
    A.deselect();
    assert.deepEqual(events, ['selection', 'selection'], 'deselect without a selection is silent');
    A.select('p2', 'r');
    A.deselect();
    assert.equal(state.selected, null);
    A.select('p2', 'gone');
    assert.equal(A.selectedAnnot(), null);
    A.deleteSelected();
    A.duplicateSelected();
    A.nudgeSelected(1, 1);
    assert.equal(annot('r').x, 100);
    assert.equal(undoSteps(), 1, 'operations on a vanished selection record nothing');
  });

  test('deleteSelected and deleteAnnot', () => {
    A.addAnnot(state.pages[0], rect({ id: 'a' }), { selectIt: true });
    A.addAnnot(state.pages[0], rect({ id: 'b' }));
    A.deleteSelected();
    assert.deepEqual(state.pages[0].annots.map((a) => a.id), ['b']);
    assert.equal(state.selected, null);

    A.select('p1', 'b');
    A.deleteAnnot('p1', 'b');
    assert.equal(state.pages[0].annots.length, 0);
    assert.equal(state.selected, null, 'deleting the selected annotation clears the selection');

    A.addAnnot(state.pages[0], rect({ id: 'c' }), { selectIt: true });
    A.addAnnot(state.pages[1], rect({ id: 'd' }));
    A.deleteAnnot('p2', 'd');
    assert.deepEqual(state.selected, { uid: 'p1', id: 'c' }, 'another selection stays');
    A.deleteAnnot('nope', 'c');
    A.deleteAnnot('p1', 'missing');
    assert.equal(undoSteps(), 7, 'four adds, three deletes; no step for what was not there');
  });
});

describe('translate', () => {
  const rows = [
    { a: rect(), want: { x: 103, y: 196 } },
    { a: { type: 'image', x: 1, y: 2, w: 3, h: 4 }, want: { x: 4, y: -2 } },
    { a: { type: 'text', x: 1, y: 2 }, want: { x: 4, y: -2 } },
    { a: { type: 'note', x: 1, y: 2 }, want: { x: 4, y: -2 } },
    { a: { type: 'arrow', x1: 0, y1: 0, x2: 10, y2: 10 }, want: { x1: 3, y1: -4, x2: 13, y2: 6 } },
    { a: { type: 'ink', points: [[0, 0], [1, 2]] }, want: { points: [[3, -4], [4, -2]] } },
    {
      a: { type: 'replace', x: 5, y: 6, box: { x: 1, y: 2, w: 3, h: 4 } },
      want: { x: 8, y: 2, box: { x: 4, y: -2, w: 3, h: 4 } },
    },
    {
      name: 'highlight on text lines',
      a: { type: 'highlight', x: 1, y: 2, w: 30, h: 20, rects: [{ x: 11, y: 12, w: 20, h: 10 }, { x: 1, y: 2, w: 10, h: 10 }] },
      want: { x: 4, y: -2, rects: [{ x: 14, y: 8, w: 20, h: 10 }, { x: 4, y: -2, w: 10, h: 10 }] },
    },
  ];
  for (const { name, a, want } of rows) {
    test(name ?? a.type, () => {
      const oldPoints = a.points;
      const oldBox = a.box;
      A.translate(a, 3, -4);
      for (const [k, v] of Object.entries(want)) assert.deepEqual(a[k], v, k);
      if (oldPoints) assert.deepEqual(oldPoints, [[0, 0], [1, 2]], 'a new point list; the old one is untouched');
      if (oldBox) assert.deepEqual(oldBox, { x: 1, y: 2, w: 3, h: 4 }, 'a new box');
    });
  }
});

describe('a highlight on text lines keeps them under it', () => {
  const lines = () => ({
    type: 'highlight', x: 100, y: 600, w: 200, h: 30, color: '#ffd400', opacity: 0.4,
    rects: [{ x: 150, y: 615, w: 150, h: 15 }, { x: 100, y: 600, w: 100, h: 15 }],
  });
  test('a nudge and a duplicate move the lines with the box', () => {
    A.addAnnot(state.pages[0], lines(), { selectIt: true });
    A.nudgeSelected(10, -5);
    A.duplicateSelected();
    const [moved, dup] = state.pages[0].annots;
    assert.deepEqual(moved.rects, [{ x: 160, y: 610, w: 150, h: 15 }, { x: 110, y: 595, w: 100, h: 15 }]);
    assert.deepEqual(dup.rects, [{ x: 172, y: 598, w: 150, h: 15 }, { x: 122, y: 583, w: 100, h: 15 }]);
  });
  test('a keyboard resize stretches the lines with the box', () => {
    A.addAnnot(state.pages[0], lines(), { selectIt: true });
    A.resizeSelected(200, 0);
    const [a] = state.pages[0].annots;
    assert.deepEqual([a.x, a.y, a.w, a.h], [100, 600, 400, 30]);
    assert.deepEqual(a.rects, [{ x: 200, y: 615, w: 300, h: 15 }, { x: 100, y: 600, w: 200, h: 15 }]);
  });
});

describe('duplicate, copy and paste', () => {
  test('duplicate: new id, 12 right and 12 down, selected, one step', () => {
    const src = A.addAnnot(state.pages[0], { type: 'line', x1: 0, y1: 0, x2: 10, y2: 10, color: '#000000', width: 2 }, { selectIt: true });
    A.duplicateSelected();
    const [, dup] = state.pages[0].annots;
    assert.notEqual(dup.id, src.id);
    assert.deepEqual([dup.x1, dup.y1, dup.x2, dup.y2], [12, -12, 22, -2]);
    assert.deepEqual(state.selected, { uid: 'p1', id: dup.id });
    assert.equal(src.x1, 0, 'the original stays');
    assert.equal(undoSteps(), 2);
  });

  test('a copy of an annotation read from the file is a new one: no origin, no name; the original stays untouched', () => {
    const read = rect({ id: 'r', nm: 'from-file', author: 'Ada' });
    read.origin = { ref: '12R', subtype: 'Square', base: originBase(read) };
    A.addAnnot(state.pages[0], read, { selectIt: true });
    A.duplicateSelected();
    A.select('p1', 'r');
    A.copySelected();
    A.paste();
    const [original, ...copies] = state.pages[0].annots;
    assert.equal(untouched(original), true);
    assert.equal(copies.length, 2);
    for (const c of copies) {
      assert.equal(c.origin, undefined);
      assert.equal(c.nm, undefined);
      assert.equal(c.author, 'Ada', 'the rest is copied');
    }
  });

  test('paste staircase 12, 24, 36; copying again restarts at 12', () => {
    A.addAnnot(state.pages[0], rect({ id: 'r' }), { selectIt: true });
    assert.equal(A.copySelected(), true);
    const pasted = [A.paste(), A.paste(), A.paste()];
    assert.deepEqual(pasted, [true, true, true]);
    const offsets = state.pages[0].annots.slice(1).map((a) => [a.x - 100, a.y - 200]);
    assert.deepEqual(offsets, [[12, -12], [24, -24], [36, -36]]);
    const ids = new Set(state.pages[0].annots.map((a) => a.id));
    assert.equal(ids.size, 4, 'every paste has its own id');
    assert.equal(state.selected.id, state.pages[0].annots[3].id, 'the last paste is selected');

    A.select('p1', 'r');
    A.copySelected();
    A.paste();
    assert.deepEqual([annot(state.selected.id).x, annot(state.selected.id).y], [112, 188]);
  });

  test('the clipboard is a copy taken at copy time; pastes go to the current page', () => {
    A.addAnnot(state.pages[0], rect({ id: 'r' }), { selectIt: true });
    A.copySelected();
    annot('r').color = '#ff0000';
    state.current = 1;
    A.paste();
    const [copy] = state.pages[1].annots;
    assert.equal(copy.color, '#1f6feb');
    assert.deepEqual([copy.x, copy.y], [112, 188], 'coordinates as copied, plus the offset');
    assert.deepEqual(state.selected, { uid: 'p2', id: copy.id });
  });

  test('nothing to copy or nowhere to paste', () => {
    assert.equal(A.copySelected(), false);
    A.addAnnot(state.pages[0], rect({ id: 'r' }), { selectIt: true });
    A.copySelected();
    state.pages = [];
    assert.equal(A.paste(), false);
  });

  test('an image copied in one document keeps its picture when pasted in the next', () => {
    const bytes = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
    state.images.set('img1', { bytes, mime: 'image/png', w: 40, h: 20, url: 'blob:old' });
    A.addAnnot(state.pages[0], { type: 'image', img: 'img1', x: 0, y: 0, w: 40, h: 20, rot: 0 }, { selectIt: true });
    A.copySelected();

    A.paste();
    assert.equal(state.pages[0].annots[1].img, 'img1', 'in the same document the picture is shared');
    assert.equal(state.images.size, 1);

    // Opening another document empties the image map and the page list.
    state.images.clear();
    state.pages = [page('q1')];
    state.current = 0;
    A.paste();
    A.paste();
    const [first, second] = state.pages[0].annots;
    const record = state.images.get(first.img);
    assert.ok(record, 'the picture is registered again');
    assert.equal(record.bytes, bytes);
    assert.deepEqual([record.mime, record.w, record.h], ['image/png', 40, 20]);
    assert.match(record.url, /^blob:/);
    assert.equal(second.img, first.img, 'later pastes reuse that registration');
    assert.equal(state.images.size, 1);
    assert.equal(A.thumbOverlayMarkup(state.pages[0], { transform: [1, 0, 0, 1, 0, 0] }).match(/<image /g).length, 2);
  });
});

describe('nudges', () => {
  test('ten quick nudges are one undo step; a pause makes a new one', (t) => {
    t.mock.timers.enable({ apis: ['Date'], now: 1_000_000 });
    A.addAnnot(state.pages[0], rect({ id: 'r' }), { selectIt: true });
    for (let i = 0; i < 10; i++) {
      A.nudgeSelected(0, 1);
      t.mock.timers.tick(100);
    }
    assert.equal(annot('r').y, 210);
    t.mock.timers.tick(800); // 900 ms since the last nudge
    A.nudgeSelected(10, 0);
    A.nudgeSelected(10, 0);
    assert.equal(annot('r').x, 120);
    undo();
    assert.deepEqual([annot('r').x, annot('r').y], [100, 210], 'the later burst is its own step');
    undo();
    assert.deepEqual([annot('r').x, annot('r').y], [100, 200], 'the ten nudges are one step');
    assert.equal(undoSteps(), 1, 'then only the addition is left');
  });

  test('holding the key: steps closer than 800 ms chain into one step however long', (t) => {
    t.mock.timers.enable({ apis: ['Date'], now: 1_000_000 });
    A.addAnnot(state.pages[0], rect({ id: 'r' }), { selectIt: true });
    for (let i = 0; i < 30; i++) {
      A.nudgeSelected(1, 0);
      t.mock.timers.tick(500);
    }
    assert.equal(undoSteps(), 2);
  });

  test('a nudge after an undo starts a new step, even within 800 ms', (t) => {
    t.mock.timers.enable({ apis: ['Date'], now: 1_000_000 });
    A.addAnnot(state.pages[0], rect({ id: 'r' }), { selectIt: true });
    A.nudgeSelected(1, 0);
    A.nudgeSelected(1, 0);
    A.addAnnot(state.pages[0], rect({ id: 's' }));
    undo(); // removes s and clears the selection
    A.select('p1', 'r');
    A.nudgeSelected(0, 5);
    assert.deepEqual([annot('r').x, annot('r').y], [102, 205]);
    undo();
    assert.deepEqual([annot('r').x, annot('r').y], [102, 200], 'only the last nudge is undone');
  });

  test('a nudge after undo with the selection kept by the caller, and after redo', (t) => {
    t.mock.timers.enable({ apis: ['Date'], now: 1_000_000 });
    A.addAnnot(state.pages[0], rect({ id: 'r' }), { selectIt: true });
    A.nudgeSelected(1, 0);
    A.nudgeSelected(1, 0);
    undo();
    redo();
    state.selected = { uid: 'p1', id: 'r' }; // restored without an event
    A.nudgeSelected(0, 3);
    undo();
    assert.deepEqual([annot('r').x, annot('r').y], [102, 200]);
  });

  test('a nudge after selecting another annotation starts a new step', (t) => {
    t.mock.timers.enable({ apis: ['Date'], now: 1_000_000 });
    A.addAnnot(state.pages[0], rect({ id: 'a' }));
    A.addAnnot(state.pages[0], rect({ id: 'b' }));
    A.select('p1', 'a');
    A.nudgeSelected(1, 0);
    A.select('p1', 'b');
    A.nudgeSelected(1, 0);
    undo();
    assert.deepEqual([annot('a').x, annot('b').x], [101, 100]);
  });

  test('another change between nudges is not folded into the nudge step', (t) => {
    t.mock.timers.enable({ apis: ['Date'], now: 1_000_000 });
    A.addAnnot(state.pages[0], rect({ id: 'r' }), { selectIt: true });
    A.nudgeSelected(1, 0);
    A.applyStyle('color', '#00ff00', { endSession: true });
    A.nudgeSelected(1, 0);
    undo();
    assert.deepEqual([annot('r').x, annot('r').color], [101, '#00ff00']);
  });
});

describe('applyStyle and style sessions', () => {
  test('dragging opacity 100 → 50 % is one undo step and the next rectangle default', () => {
    A.addAnnot(state.pages[0], rect({ id: 'r' }), { selectIt: true });
    for (const v of [0.9, 0.8, 0.7, 0.6]) A.applyStyle('opacity', v);
    A.applyStyle('opacity', 0.5, { endSession: true });
    assert.equal(annot('r').opacity, 0.5);
    assert.equal(state.styles.rect.opacity, 0.5);
    assert.equal(state.styles.ellipse.opacity, 1);
    undo();
    assert.equal(annot('r').opacity, 1, 'one undo returns to 100 %');
    assert.equal(state.styles.rect.opacity, 0.5, 'undo leaves the defaults alone');
    assert.equal(undoSteps(), 1);
  });

  test('a new session after endSession, after another property, after a selection event', () => {
    A.addAnnot(state.pages[0], rect({ id: 'r' }), { selectIt: true });
    A.applyStyle('width', 3);
    A.applyStyle('width', 4, { endSession: true });
    A.applyStyle('width', 5);
    A.applyStyle('color', '#000000');
    A.endStyleSession();
    A.applyStyle('color', '#111111');
    assert.equal(undoSteps(), 5, 'add + width + width + color + color');
  });

  test('an undo in the middle of a drag ends the session', () => {
    A.addAnnot(state.pages[0], rect({ id: 'r' }), { selectIt: true });
    A.applyStyle('opacity', 0.8);
    undo();
    A.select('p1', 'r');
    A.applyStyle('opacity', 0.6);
    undo();
    assert.equal(annot('r').opacity, 1);
  });

  test("a stamp's colour changes the stamp defaults, not the text defaults", () => {
    A.addAnnot(state.pages[0], { type: 'text', x: 0, y: 0, text: 'OK', size: 20, font: 'Helvetica', bold: true, color: '#d4242b', rot: 0, border: true }, { selectIt: true });
    A.applyStyle('color', '#00aa00', { endSession: true });
    assert.equal(state.styles.stamp.color, '#00aa00');
    assert.equal(state.styles.text.color, '#111111');
  });

  test('without a selection only the tool default changes and nothing is recorded', () => {
    state.tool = 'ink';
    A.applyStyle('width', 6, { endSession: true });
    assert.equal(state.styles.ink.width, 6);
    assert.equal(state.styles.line.width, 2);
    assert.equal(canUndo(), false);
    assert.ok(!events.includes('history'));
    state.tool = 'hand';
    A.applyStyle('width', 9);
    assert.equal(state.styles.hand, undefined, 'a tool without defaults gets none');
  });
});

// ---- Images: the pure decisions (decoding and encoding run in the browser tests)

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const PNG_SIG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const WEBP = [...Buffer.from('RIFF'), 0, 0, 0, 0, ...Buffer.from('WEBPVP8 ')];

// A JPEG start with an EXIF block holding only the orientation, in either byte order.
function jpegWithOrientation(orientation, littleEndian = false) {
  const tiff = Buffer.alloc(8 + 2 + 12 + 4);
  tiff.write(littleEndian ? 'II' : 'MM', 0, 'latin1');
  const u16 = (v, at) => (littleEndian ? tiff.writeUInt16LE(v, at) : tiff.writeUInt16BE(v, at));
  const u32 = (v, at) => (littleEndian ? tiff.writeUInt32LE(v, at) : tiff.writeUInt32BE(v, at));
  u16(42, 2);
  u32(8, 4);
  u16(1, 8); // one entry
  u16(0x0112, 10);
  u16(3, 12); // SHORT
  u32(1, 14);
  u16(orientation, 18);
  const exif = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const app0 = [0xff, 0xe0, 0, 16, ...Buffer.from('JFIF\0', 'latin1'), 1, 1, 0, 0, 1, 0, 1, 0, 0];
  const app1 = [0xff, 0xe1, (exif.length + 2) >> 8, (exif.length + 2) & 0xff, ...exif];
  return new Uint8Array([0xff, 0xd8, ...app0, ...app1, 0xff, 0xda, 0, 2]);
}

describe('image decisions', () => {
  test('data URLs are decoded without fetching', () => {
    const png = A.decodeDataUrl(`data:image/png;base64,${b64(PNG_SIG)}`);
    assert.equal(png.mime, 'image/png');
    assert.deepEqual([...png.bytes], PNG_SIG);
    const svg = A.decodeDataUrl('data:image/svg+xml;charset=utf-8,%3Csvg%3E%C3%A9,x');
    assert.equal(svg.mime, 'image/svg+xml');
    assert.equal(new TextDecoder().decode(svg.bytes), '<svg>é,x');
    assert.equal(A.decodeDataUrl('data:;base64,AAE=').mime, 'application/octet-stream');
    assert.deepEqual([...A.decodeDataUrl('data:;base64,AAE=').bytes], [0, 1]);
    assert.throws(() => A.decodeDataUrl('https://example.org/x.png'));
  });

  test('the format comes from the bytes', () => {
    const rows = [
      [PNG_SIG, 'image/png'],
      [[0xff, 0xd8, 0xff, 0xe0], 'image/jpeg'],
      [WEBP, 'image/webp'],
      [[...Buffer.from('GIF89a')], 'image/gif'],
      [[...Buffer.from('BM')], 'image/bmp'],
      [[...Buffer.from('<svg')], null],
      [[0x89, 0x50], null],
    ];
    for (const [bytes, want] of rows) assert.equal(A.sniffImageType(new Uint8Array(bytes)), want, String(bytes));
  });

  test('EXIF orientation of a JPEG', () => {
    for (const o of [1, 3, 6, 8]) {
      assert.equal(A.jpegOrientation(jpegWithOrientation(o)), o, `big-endian ${o}`);
      assert.equal(A.jpegOrientation(jpegWithOrientation(o, true)), o, `little-endian ${o}`);
    }
    assert.equal(A.jpegOrientation(new Uint8Array([0xff, 0xd8, 0xff, 0xda, 0, 2])), 1, 'no EXIF');
    const cut = jpegWithOrientation(6).slice(0, 30);
    assert.equal(A.jpegOrientation(cut), 1, 'a truncated header is read as upright, not thrown');
    const junk = jpegWithOrientation(6);
    junk[22 + 18 + 1] = 99; // orientation value out of range
    assert.equal(A.jpegOrientation(junk), 1);
  });

  test('keep or re-encode', () => {
    const rows = [
      { name: 'small PNG kept', bytes: PNG_SIG, w: 3000, h: 10, want: { keep: true, mime: 'image/png' } },
      { name: 'large PNG re-encoded', bytes: PNG_SIG, w: 4000, h: 1000, want: { keep: false, mime: 'image/png' } },
      { name: 'upright JPEG kept', bytes: jpegWithOrientation(1), w: 2000, h: 1500, want: { keep: true, mime: 'image/jpeg' } },
      { name: 'turned JPEG re-encoded as JPEG', bytes: jpegWithOrientation(6), w: 150, h: 200, want: { keep: false, mime: 'image/jpeg' } },
      { name: 'large JPEG stays JPEG', bytes: jpegWithOrientation(1), w: 5000, h: 10, want: { keep: false, mime: 'image/jpeg' } },
      { name: 'WebP becomes PNG', bytes: WEBP, w: 100, h: 100, want: { keep: false, mime: 'image/png' } },
      { name: 'unknown bytes become PNG', bytes: [...Buffer.from('<svg')], w: 10, h: 10, want: { keep: false, mime: 'image/png' } },
    ];
    for (const { name, bytes, w, h, want } of rows) assert.deepEqual(A.imagePlan(new Uint8Array(bytes), w, h), want, name);
  });

  test('scaled size keeps the largest side at 3000', () => {
    assert.deepEqual(A.scaledSize(4000, 1000), { w: 3000, h: 750 });
    assert.deepEqual(A.scaledSize(1001, 7001), { w: 429, h: 3000 });
    assert.deepEqual(A.scaledSize(100, 100), { w: 100, h: 100 });
    assert.deepEqual(A.scaledSize(9000, 1), { w: 3000, h: 1 });
  });
});

describe('image placement', () => {
  const A4 = [0, 0, 595.28, 841.89];
  const rows = [
    { name: 'A4 portrait', view: A4, rot: 0, img: { w: 1000, h: 500 }, want: { w: 220, h: 110, rot: 0 } },
    { name: 'narrow page', view: [0, 0, 300, 400], rot: 0, img: { w: 1000, h: 500 }, want: { w: 180, h: 90, rot: 0 } },
    { name: 'page turned 90', view: A4, rot: 90, img: { w: 1000, h: 500 }, want: { w: 110, h: 220, rot: 90 } },
    { name: 'base 270 + rot 180 = 90', view: A4, base: 270, rot: 180, img: { w: 1000, h: 500 }, want: { w: 110, h: 220, rot: 90 } },
    { name: 'turned 180', view: A4, rot: 180, img: { w: 500, h: 1000 }, want: { w: 110, h: 220, rot: 180 } },
    { name: 'small maxW', view: A4, rot: 0, img: { w: 400, h: 400 }, maxW: 170, want: { w: 170, h: 170, rot: 0 } },
    { name: 'crop box offset, width from view', view: [100, 0, 400, 300], rot: 0, img: { w: 10, h: 20 }, want: { w: 90, h: 180, rot: 0 } },
  ];
  for (const { name, view, base = 0, rot, img, maxW = 220, want } of rows) {
    test(name, () => {
      const p = page('x', [], { view, base, rot });
      assert.equal(totalRotation(p), want.rot);
      const box = A.imagePlacement(p, img, maxW, 300, 400);
      for (const k of ['w', 'h']) assert.ok(Math.abs(box[k] - want[k]) < 1e-9, `${k}: ${box[k]}`);
      assert.equal(box.rot, want.rot);
      assert.ok(Math.abs(box.x + box.w / 2 - 300) < 1e-9 && Math.abs(box.y + box.h / 2 - 400) < 1e-9, 'centred');
    });
  }

  test('visible centre: viewer centre across, middle of the visible band, 20 px inside the page', () => {
    const viewer = { left: 0, right: 1000, top: 50, bottom: 850 };
    assert.deepEqual(A.visibleCentre({ left: 200, right: 800, top: 0, bottom: 2000 }, viewer), [500, 450]);
    assert.deepEqual(A.visibleCentre({ left: 200, right: 800, top: 700, bottom: 1500 }, viewer), [500, 775]);
    assert.deepEqual(A.visibleCentre({ left: 600, right: 900, top: 830, bottom: 1500 }, viewer), [620, 850], 'clamped');
    assert.deepEqual(A.visibleCentre({ left: 0, right: 300, top: -900, bottom: 60 }, viewer), [280, 40], 'clamped from the other side');
  });

  test('placeImage adds a selected image at the current page, with the image opacity default', () => {
    state.images.set('im', { bytes: new Uint8Array(), mime: 'image/png', w: 1000, h: 500, url: 'blob:x' });
    state.styles.image.opacity = 0.8;
    state.pages = [page('p1', [], { rot: 90 })];
    const a = A.placeImage('im');
    assert.equal(state.pages[0].annots[0], a);
    assert.deepEqual(
      { type: a.type, img: a.img, w: a.w, h: a.h, rot: a.rot, opacity: a.opacity },
      { type: 'image', img: 'im', w: 110, h: 220, rot: 90, opacity: 0.8 },
    );
    assert.deepEqual(state.selected, { uid: 'p1', id: a.id });
    state.pages = [];
    assert.equal(A.placeImage('im'), null, 'no page, nothing placed');
  });
});
