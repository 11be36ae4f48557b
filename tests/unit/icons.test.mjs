import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { ICONS, icon, iconSize, DEFAULT_ICON_SIZE } from '../../src/js/icons.js';

const NAMES = [
  'open', 'save', 'saveAs', 'print', 'file', 'addPage', 'extract', 'insertPdf', 'pages', 'download', 'share',
  'undo', 'redo', 'up', 'down', 'moveUp', 'moveDown', 'zoomIn', 'zoomOut', 'search', 'rotL', 'rotR',
  'select', 'hand', 'edittext', 'text', 'highlight', 'ink', 'rect', 'ellipse', 'line', 'arrow', 'note',
  'whiteout', 'redact', 'stamp', 'image', 'signature', 'bold',
  'more', 'sidebar', 'close', 'info', 'bookmark', 'comments', 'present', 'keyboard', 'globe', 'theme',
  'invert', 'copy', 'trash',
];

// Dots drawn as 0.01-unit segments, per icon; every other icon has none.
const DOTS = { more: 3, info: 1, keyboard: 4, image: 1 };

const ARGS = { M: 2, L: 2, H: 1, V: 1, A: 7, Z: 0 };

// Reads path data made only of straight segments and arcs; returns the absolute
// end point of every segment, the length of every straight segment and the number of arcs.
// Throws on anything else (curves, bad argument counts, bad arc flags).
function walkPath(d) {
  const tokens = d.match(/[a-zA-Z]|-?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?/g);
  const rest = d.replace(/[a-zA-Z]|-?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?|[\s,]/g, '');
  if (rest) throw new Error(`stray characters ${JSON.stringify(rest)}`);
  const points = [];
  const segments = [];
  let arcs = 0;
  let x = 0;
  let y = 0;
  let startX = 0;
  let startY = 0;
  let i = 0;
  if (!/^[Mm]$/.test(tokens[0])) throw new Error('path must start with a move');
  while (i < tokens.length) {
    const cmd = tokens[i++];
    const upper = cmd.toUpperCase();
    if (!(upper in ARGS)) throw new Error(`command ${cmd} is not a segment or an arc`);
    const rel = cmd !== upper;
    const n = ARGS[upper];
    let first = true;
    do {
      const a = tokens.slice(i, i + n).map(Number);
      if (a.length < n || a.some(Number.isNaN)) throw new Error(`command ${cmd} lacks arguments`);
      i += n;
      const from = [x, y];
      if (upper === 'Z') {
        x = startX;
        y = startY;
      } else if (upper === 'H') {
        x = rel ? x + a[0] : a[0];
      } else if (upper === 'V') {
        y = rel ? y + a[0] : a[0];
      } else {
        if (upper === 'A' && (![0, 1].includes(a[3]) || ![0, 1].includes(a[4]))) throw new Error('arc flags must be 0 or 1');
        const [px, py] = a.slice(-2);
        x = rel ? x + px : px;
        y = rel ? y + py : py;
      }
      if (upper === 'M' && first) {
        startX = x;
        startY = y;
      } else if (upper === 'A') {
        arcs += 1;
      } else {
        segments.push(Math.hypot(x - from[0], y - from[1]));
      }
      points.push([x, y]);
      first = false;
    } while (n > 0 && i < tokens.length && !/^[a-zA-Z]$/.test(tokens[i]));
  }
  return { points, segments, arcs };
}

describe('icon table', () => {
  test('holds exactly the 52 named icons', () => {
    assert.deepEqual(Object.keys(ICONS).sort(), [...NAMES].sort());
    assert.equal(NAMES.length, 52);
  });

  for (const name of NAMES) {
    test(`${name}: straight segments and arcs inside the 24-unit grid, dots only where drawn as dots`, () => {
      const { points, segments, arcs } = walkPath(ICONS[name]);
      for (const [px, py] of points) {
        assert.ok(px >= 1 && px <= 23 && py >= 1 && py <= 23, `point ${px},${py} leaves the grid`);
      }
      const dots = segments.filter((len) => len > 0 && len < 0.05);
      for (const len of dots) assert.ok(Math.abs(len - 0.01) < 1e-9, `dot of length ${len}`);
      assert.equal(dots.length, DOTS[name] ?? 0);
      // "more" is the one icon made of dots only.
      assert.ok(arcs > 0 || segments.some((len) => len >= 1) || name === 'more', 'draws at least one visible stroke');
    });
  }

  test('the path reader rejects what an icon may not contain', () => {
    for (const bad of ['M2 2C3 3 4 4 5 5', 'M2 2Q3 3 4 4', 'M2 2L3', 'M2 2A1 1 0 2 1 4 4', 'L2 2', 'M2 2L3 3#']) {
      assert.throws(() => walkPath(bad), undefined, bad);
    }
  });
});

describe('icon markup', () => {
  test('one stroked path on the 24-unit view box, hidden from assistive technology', () => {
    const svg = icon('save');
    assert.match(svg, /^<svg class="ic" width="18" height="18" viewBox="0 0 24 24" /);
    for (const attr of ['fill="none"', 'stroke="currentColor"', 'stroke-width="1.8"', 'stroke-linecap="round"', 'stroke-linejoin="round"', 'aria-hidden="true"']) {
      assert.ok(svg.includes(attr), attr);
    }
    assert.equal(svg.match(/<path /g).length, 1);
    assert.ok(svg.includes(`d="${ICONS.save}"`));
  });

  test('unknown names, including inherited property names, draw the file icon', () => {
    for (const name of ['nope', '', undefined, null, 'constructor', '__proto__', 'toString']) {
      assert.equal(icon(name, 20), icon('file', 20), String(name));
    }
  });

  const sizes = [
    { value: undefined, want: DEFAULT_ICON_SIZE },
    { value: null, want: DEFAULT_ICON_SIZE },
    { value: '', want: DEFAULT_ICON_SIZE },
    { value: '0', want: DEFAULT_ICON_SIZE },
    { value: 0, want: DEFAULT_ICON_SIZE },
    { value: 'abc', want: DEFAULT_ICON_SIZE },
    { value: '15px', want: DEFAULT_ICON_SIZE },
    { value: '-4', want: DEFAULT_ICON_SIZE },
    { value: '15', want: 15 },
    { value: 16, want: 16 },
    { value: '40', want: 40 },
  ];
  for (const { value, want } of sizes) {
    test(`size ${JSON.stringify(value)} → ${want} px`, () => {
      assert.equal(iconSize(value), want);
      assert.ok(icon('close', value).startsWith(`<svg class="ic" width="${want}" height="${want}"`));
    });
  }

  test('a size can never put markup into the icon', () => {
    assert.equal(icon('close', '"><script>'), icon('close'));
  });
});
