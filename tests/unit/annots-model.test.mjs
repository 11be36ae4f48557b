// The annotation model on its own, as the exporter uses it away from the screen: it
// imports nothing, loads under plain Node, and none of its functions reaches for a
// browser global. Widths come from a fixed-width fake (half the font size a character).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';

const MODEL = new URL('../../src/js/annots/model.js', import.meta.url);
const BROWSER_GLOBALS = ['window', 'document', 'OffscreenCanvas', 'matchMedia', 'HTMLElement', 'createImageBitmap'];

test('the model imports no other module', async () => {
  const source = await readFile(MODEL, 'utf8');
  const imports = source.match(/^\s*import\b.*|\bimport\s*\(|^\s*export\s+(?:\*|\{[^}]*\})\s+from\b.*/gm);
  assert.equal(imports, null, `imports found: ${imports}`);
});

test('the model loads and draws every record type with no browser globals', async () => {
  // Any touch of a browser global, even `typeof document`, fails the test.
  const touched = [];
  for (const name of BROWSER_GLOBALS) {
    assert.equal(name in globalThis, false, `${name} exists under Node`);
    Object.defineProperty(globalThis, name, {
      configurable: true,
      get() {
        touched.push(name);
        throw new Error(`${name} touched`);
      },
    });
  }
  try {
    const M = await import(MODEL);
    assert.equal(M.hasMeasure(), false);
    assert.throws(() => M.textWidth('abc', 'Helvetica', false, 10), /no text measurer/);
    M.setMeasure((cssFont, str) => str.length * 50);

    const records = [
      { type: 'rect', x: 10, y: 20, w: 30, h: 40, width: 2 },
      { type: 'image', x: 5, y: 6, w: 7, h: 8, rot: 90, img: 'i' },
      { type: 'line', x1: 0, y1: 0, x2: 30, y2: 40, width: 2 },
      { type: 'arrow', x1: 0, y1: 0, x2: 100, y2: 0, width: 2 },
      { type: 'ink', points: [[0, 0], [1, 1], [2, 2]], width: 2 },
      { type: 'text', x: 100, y: 100, text: 'ab\ncdef', size: 10, font: 'Times', rot: 90 },
      { type: 'text', x: 0, y: 0, text: 'PAID', size: 20, font: 'Helvetica', border: true },
      { type: 'note', x: 10, y: 50 },
      { type: 'replace', x: 1, y: 2, box: { x: 0, y: 0, w: 50, h: 12 }, text: 'new', size: 10, font: 'Courier' },
    ];
    for (const a of records) {
      const before = M.bbox(a);
      const moved = M.translate(M.deepCopy(a), 3, -4);
      const after = M.bbox(moved);
      for (const [k, d] of [['x', 3], ['y', -4], ['w', 0], ['h', 0]]) {
        assert.ok(Math.abs(after[k] - before[k] - d) < 1e-9, `${a.type}: moving shifts the box (${k})`);
      }
      assert.deepEqual(M.bbox(a), before, `${a.type}: the copy moved, not the record`);
    }
    assert.deepEqual(M.bbox(records[7]), { x: 10, y: 32, w: 18, h: 18 });
    assert.deepEqual(M.bbox(records[6]), { x: -7, y: -31, w: 54, h: 38 }, 'a stamp of size 20 keeps 7 points about its text');
    assert.equal(M.inkPath(records[4].points, true), 'M0 0 Q1 -1 1.5 -1.5 L2 -2');
    assert.deepEqual(M.arrowGeometry(records[3]).head, [[100, 0], [92, 4], [92, -4]]);
    assert.deepEqual(touched, []);
  } finally {
    for (const name of BROWSER_GLOBALS) delete globalThis[name];
  }
});
