// Content streams as operations, glyph boxes and the removal of the glyphs under a box:
// pure functions over content text and plain font data.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

const T = await import('../../src/js/exporter/content-tokens.js');
const G = await import('../../src/js/exporter/glyph-walk.js');

// Every code 500 wide except "W" (1000) and "i" (250); 2-byte CID font: CIDs 1–3.
const widths = {};
for (let c = 0; c < 256; c++) widths[c] = 500;
widths[87] = 1000;
widths[105] = 250;
const FONTS = {
  F1: { kind: 'simple', widths, dw: 0, ascent: 800, descent: -200 },
  C1: { kind: 'cid', widths: { 1: 1000, 2: 500, 3: 500, 32: 400 }, dw: 1000, ascent: 900, descent: -100 },
  U: null,
};
const fontOf = (n) => FONTS[n] ?? null;

const text = (codes) => String.fromCharCode(...codes);
const round = (b) => b.map((v) => Math.round(v * 1000) / 1000);

describe('content tokens', () => {
  const rows = [
    { src: 'BT /F1 12 Tf 72 700 Td (Hello) Tj ET', ops: ['BT', 'Tf', 'Td', 'Tj', 'ET'] },
    { src: '[(A\\)\\(b) -20.5 <4142 43>] TJ', ops: ['TJ'], args: [[{ str: [65, 41, 40, 98] }, -20.5, { str: [0x41, 0x42, 0x43], hex: true }]] },
    { src: '(a\\101\\n\\\r\nb(c)d) Tj', ops: ['Tj'], args: [{ str: [97, 65, 10, 98, 40, 99, 41, 100] }] },
    { src: '% comment (not a string\nq 1 0 0 1 .5 -3. cm Q', ops: ['q', 'cm', 'Q'] },
    { src: '/P <</MCID 0>> BDC EMC', ops: ['BDC', 'EMC'] },
    { src: 'q BI /W 2 /H 1 /BPC 8 /CS /G ID \u00ffEI\u0000 EI Q', ops: ['q', 'BI', 'Q'] },
    { src: '(x)Tj/F1 9 Tf', ops: ['Tj', 'Tf'] },
  ];
  for (const { src, ops, args } of rows) {
    test(`parses ${JSON.stringify(src)}`, () => {
      const parsed = T.parseContent(src);
      assert.deepEqual(parsed.map((o) => o.op), ops);
      if (args) assert.deepEqual(parsed.at(-1).args.map((a) => (Array.isArray(a) ? a : a)), args);
      // Start and end cover each operation's own text, operands included.
      for (const o of parsed) assert.ok(src.slice(o.start, o.end).trim().endsWith(o.op === 'BI' ? 'EI' : o.op));
    });
  }

  test('bad content is refused, not guessed', () => {
    for (const src of ['(unterminated Tj', '<4G> Tj', '1 2', '[1 2 Tj']) assert.throws(() => T.parseContent(src), T.ContentError, src);
  });

  test('written operands read back the same', () => {
    const arr = [[{ str: [0, 40, 41, 92, 200, 65] }, -12.25, 3], { name: 'F1' }, 0.1 + 0.2, true, null];
    const back = T.parseContent(`${arr.map(T.writeOperand).join(' ')} X`)[0].args;
    assert.deepEqual(back, [[{ str: [0, 40, 41, 92, 200, 65] }, -12.25, 3], { name: 'F1' }, 0.3, true, null]);
  });

  test('splicing rewrites only the operations edited and keeps words apart', () => {
    const src = 'BT(a)Tj(b)Tj ET';
    const ops = T.parseContent(src);
    const out = T.spliceContent(src, ops, new Map([[1, '']]));
    assert.deepEqual(T.parseContent(out).map((o) => o.op), ['BT', 'Tj', 'ET']);
    assert.ok(out.startsWith('BT') && out.endsWith('(b)Tj ET'));
  });
});

// Glyph boxes (rounded) of a content text.
function boxes(src) {
  return G.walkGlyphs(T.parseContent(src), fontOf).glyphs.map((g) => round(g.box));
}

describe('glyph boxes', () => {
  const rows = [
    {
      name: 'kerning array: a number moves by thousandths of the size',
      src: 'BT /F1 10 Tf 100 100 Td [(AB) -500 (C)] TJ ET',
      want: [[100, 98, 105, 108], [105, 98, 110, 108], [115, 98, 120, 108]],
    },
    {
      name: 'character, word spacing and horizontal scaling',
      src: 'BT /F1 10 Tf 2 Tc 3 Tw 50 Tz 0 0 Td (A B) Tj ET',
      // A: 5 × 0.5 wide; advance (5 + 2) × 0.5; space (5 + 2 + 3) × 0.5.
      want: [[0, -2, 2.5, 8], [3.5, -2, 6, 8], [8.5, -2, 11, 8]],
    },
    {
      name: 'rotated text runs upwards',
      src: 'BT /F1 10 Tf 0 1 -1 0 200 100 Tm (AB) Tj ET',
      want: [[192, 100, 202, 105], [192, 105, 202, 110]],
    },
    {
      name: 'text under a cm, inside q/Q only',
      src: 'q 2 0 0 2 10 20 cm BT /F1 10 Tf 5 5 Td (A) Tj ET Q BT /F1 10 Tf 5 5 Td (A) Tj ET',
      want: [[20, 26, 30, 46], [5, 3, 10, 13]],
    },
    {
      name: "rise, leading and the ' and \" operators",
      src: 'BT /F1 10 Tf 12 TL 3 Ts 50 50 Td (A) Tj (B) \' 1 2 (C) " ET',
      want: [[50, 51, 55, 61], [50, 39, 55, 49], [50, 27, 55, 37]],
    },
    {
      name: 'composite font: two-byte codes, no word spacing',
      src: 'BT /C1 10 Tf 9 Tw 0 0 Td <000100020020> Tj ET',
      want: [[0, -1, 10, 9], [10, -1, 15, 9], [15, -1, 19, 9]],
    },
    {
      name: 'TD sets the leading for T*',
      src: 'BT /F1 10 Tf 10 10 TD (i) Tj T* (W) Tj ET',
      want: [[10, 8, 12.5, 18], [10, 18, 20, 28]],
    },
  ];
  for (const { name, src, want } of rows) test(name, () => assert.deepEqual(boxes(src), want));

  test('an unknown font loses the position until the next line, and says so', () => {
    const walk = G.walkGlyphs(T.parseContent('BT /U 10 Tf 0 0 Td (xx) Tj /F1 10 Tf (A) Tj 0 20 Td (B) Tj ET'), fontOf);
    assert.equal(walk.uncertain, true);
    assert.deepEqual(walk.glyphs.map((g) => round(g.box)), [[0, 18, 5, 28]]);
  });

  test('XObjects drawn are listed with the matrix they are drawn under', () => {
    const walk = G.walkGlyphs(T.parseContent('q 2 0 0 2 5 5 cm /Fm1 Do Q /Im0 Do'), fontOf);
    assert.deepEqual(walk.dos, [{ op: 2, name: 'Fm1', ctm: [2, 0, 0, 2, 5, 5] }, { op: 4, name: 'Im0', ctm: [1, 0, 0, 1, 0, 0] }]);
  });

  test('an odd number of bytes for a two-byte font is not guessed', () => {
    const walk = G.walkGlyphs(T.parseContent('BT /C1 10 Tf <000100> Tj ET'), fontOf);
    assert.equal(walk.uncertain, true);
    assert.equal(walk.glyphs.length, 0);
  });
});

// Removes the glyphs under `cover` from `src`; answers the new content, what the new content
// draws (code and box per glyph) and what the old content drew.
function strip(src, cover) {
  const ops = T.parseContent(src);
  const before = G.walkGlyphs(ops, fontOf);
  const { edits, removed } = G.removeUnder(ops, before, cover);
  const out = T.spliceContent(src, ops, edits);
  const outOps = T.parseContent(out);
  const draw = (walk, list) => walk.glyphs.map((g) => {
    const o = list[g.op];
    const item = o.op === 'TJ' ? o.args[0][g.el] : o.args[o.op === '"' ? 2 : 0];
    return { s: text(item.str.slice(g.from, g.to)), box: round(g.box) };
  });
  return { out, removed, after: draw(G.walkGlyphs(outOps, fontOf), outOps), before: draw(before, ops) };
}

describe('removing the glyphs under a box', () => {
  const rows = [
    {
      name: 'half a line: the covered glyphs go, the rest stay where they were',
      src: 'BT /F1 10 Tf 100 100 Td (Total: 1 000) Tj ET',
      cover: [{ x: 134, y: 95, w: 100, h: 15 }],
      kept: 'Total: ',
    },
    {
      name: 'a kerned TJ covered in its middle',
      src: 'BT /F1 10 Tf 0 0 Td [(AB) -300 (CD) 120 (EF)] TJ ET',
      cover: [{ x: 12, y: -5, w: 10, h: 15 }],
      kept: 'ABEF',
    },
    {
      name: 'two replacements on one line',
      src: 'BT /F1 10 Tf 0 0 Td (one two three) Tj ET',
      cover: [{ x: -1, y: -5, w: 16, h: 15 }, { x: 39, y: -5, w: 26, h: 15 }],
      kept: ' two ',
    },
    {
      name: 'a whole operation covered keeps the next one in place',
      src: 'BT /F1 10 Tf 0 0 Td (gone) Tj (kept) Tj ET',
      cover: [{ x: -1, y: -5, w: 20, h: 15 }],
      kept: 'kept',
    },
    {
      name: 'spacing operators survive a covered quote operator',
      src: "BT /F1 10 Tf 12 TL 0 100 Td (first) Tj (second) ' 2 1 (third) \" (fourth) ' ET",
      cover: [{ x: -1, y: 86, w: 40, h: 10 }, { x: -1, y: 74, w: 40, h: 10 }],
      kept: 'firstfourth',
    },
    {
      name: 'rotated text covered at its start',
      src: 'BT /F1 10 Tf 0 1 -1 0 200 100 Tm (ABCD) Tj ET',
      cover: [{ x: 190, y: 99, w: 15, h: 11 }],
      kept: 'CD',
    },
    {
      name: 'text under a cm, with spacing and scaling',
      src: 'q 1.5 0 0 1.5 50 50 cm BT /F1 8 Tf 1 Tc 2 Tw 90 Tz 0 0 Td (a b c) Tj ET Q',
      cover: [{ x: 55, y: 40, w: 17, h: 30 }],
      kept: 'a c',
    },
    {
      name: 'composite font: two-byte codes removed whole',
      src: 'BT /C1 10 Tf 0 0 Td [<00010002> -100 <0003>] TJ ET',
      cover: [{ x: 11, y: -5, w: 4, h: 15 }],
      kept: '\u0000\u0001\u0000\u0003',
    },
  ];
  for (const { name, src, cover, kept } of rows) {
    test(name, () => {
      const { after, before, removed } = strip(src, cover);
      assert.equal(after.map((g) => g.s).join(''), kept);
      // Each kept glyph is drawn exactly where it was.
      const beforeKept = before.filter((g) => !cover.some((b) => G.glyphUnder(b, { box: g.box })));
      assert.deepEqual(after, beforeKept);
      assert.ok(removed.every((n) => n > 0), `every box took glyphs: ${removed}`);
    });
  }

  test('replacement texts of marked content around covered glyphs go with them', () => {
    const src = '/Span <</Lang (en) /ActualText (Total due) /MCID 3>> BDC BT /F1 10 Tf 0 0 Td (Total) Tj ET EMC '
      + '/Span <</ActualText (Kept)>> BDC BT /F1 10 Tf 0 50 Td (Kept) Tj ET EMC';
    const { out, after } = strip(src, [{ x: -1, y: -5, w: 30, h: 15 }]);
    assert.equal(after.map((g) => g.s).join(''), 'Kept');
    const marks = T.parseContent(out).filter((o) => o.op === 'BDC').map((o) => T.writeOperand(o.args[1]));
    assert.deepEqual(marks, ['<</Lang (en) /MCID 3>>', '<</ActualText (Kept)>>']);
  });

  test('a box over no text edits nothing', () => {
    const src = 'BT /F1 10 Tf 0 0 Td (abc) Tj ET';
    const { out, removed } = strip(src, [{ x: 300, y: 300, w: 10, h: 10 }]);
    assert.equal(out, src);
    assert.deepEqual(removed, [0]);
  });

  test('a glyph is under a box when the centre of its cell is', () => {
    const g = { box: [0, 0, 10, 10] };
    assert.equal(G.glyphUnder({ x: 5, y: 5, w: 10, h: 10 }, g), true);
    assert.equal(G.glyphUnder({ x: 5.1, y: 0, w: 10, h: 10 }, g), false);
  });
});
