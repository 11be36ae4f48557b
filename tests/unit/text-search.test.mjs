import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import {
  foldUnit, foldText, foldQuery, joinItems, findMatches, rangeRects, evenAdvance, measuredAdvance, fontMeasure, fontClass, isBoldFont,
  buildRuns, runBox,
} from '../../src/js/viewer/text-rules.js';
import { wantsSearch, searchCounter, searchCounterTitle } from '../../src/js/app/search-rules.js';
import { t, setLang } from '../../src/js/i18n.js';

const close = (got, want, eps = 1e-6) => assert.ok(Math.abs(got - want) < eps, `${got} ≉ ${want}`);

// A pdf.js text item: horizontal at (x, y) with font size `size` unless a transform is given.
const item = (str, { x = 0, y = 0, size = 10, width = str.length * size * 0.5, hasEOL = false, transform, fontName = 'f1' } = {}) => ({
  str, hasEOL, width, height: size, fontName, transform: transform ?? [size, 0, 0, size, x, y],
});

function search(items, query) {
  const { text, spans } = joinItems(items);
  const folded = foldText(text);
  assert.equal(folded.length, text.length, 'folding keeps every position');
  return { text, matches: findMatches(folded, foldQuery(query)), spans };
}

describe('folding, one unit at a time', () => {
  const rows = [
    { name: 'accented capital', text: 'É', want: 'e' },
    { name: 'cedilla', text: 'ç', want: 'c' },
    { name: 'plain capital', text: 'A', want: 'a' },
    { name: 'word, three ways', text: 'École ÉCOLE ecole', want: 'ecole ecole ecole' },
    { name: 'sharp s stays one unit', text: 'ß', want: 'ß' },
    { name: 'dotted capital I loses its dot', text: 'İ', want: 'i' },
    // No canonical decomposition: pdf.js's own normalisation splits ligatures before folding.
    { name: 'ligature stays one unit', text: 'ﬁ', want: 'ﬁ' },
    // Decomposes into two letters: the unit lower-cased instead.
    { name: 'two-letter capital', text: 'Ǆ', want: 'ǆ' },
    { name: 'a lone combining mark is kept', text: 'e\u0301', want: 'e\u0301' },
    { name: 'digits and signs unchanged', text: '12,5 %', want: '12,5 %' },
  ];
  for (const { name, text, want } of rows) {
    test(`${name}: ${JSON.stringify(text)} → ${JSON.stringify(want)}`, () => {
      const got = foldText(text);
      assert.equal(got, want);
      assert.equal(got.length, text.length);
    });
  }

  test('every unit folds to exactly one unit', () => {
    for (let code = 0; code < 0x3000; code++) {
      assert.equal(foldUnit(String.fromCharCode(code)).length, 1, `U+${code.toString(16)}`);
    }
  });
});

describe('matching over joined items', () => {
  const hello = item('Hello', { x: 72, y: 700 });
  const world = item('world', { x: 110, y: 700 });
  const rows = [
    { name: 'École found by ecole', items: [item('École')], query: 'ecole', want: 1 },
    { name: 'ÉCOLE found by ecole', items: [item('ÉCOLE')], query: 'ecole', want: 1 },
    { name: 'ecole found by ÉCOLE', items: [item('une école')], query: 'ÉCOLE', want: 1 },
    { name: 'aa in aaaa, without overlap', items: [item('aaaa')], query: 'aa', want: 2 },
    { name: 'blanks only find nothing', items: [item('a b  c')], query: '   ', want: 0 },
    { name: 'blanks at the ends are ignored', items: [item('say hello')], query: '  hello ', want: 1 },
    { name: 'two items of one line', items: [hello, world], query: 'hello world', want: 1 },
    // A line end counts as one blank, however the line's last item ends.
    { name: 'across a line end', items: [{ ...hello, hasEOL: true }, world], query: 'hello world', want: 1 },
    // pdf.js puts a blank item into the gap between two words shown apart.
    { name: 'gap item between words', items: [hello, item(' '), world], query: 'hello world', want: 1 },
    { name: 'gap item ending a line', items: [hello, item(' ', { hasEOL: true }), world], query: 'hello world', want: 1 },
    { name: 'item ending with a blank', items: [item('Hello '), world], query: 'hello world', want: 1 },
    { name: 'item ending with a blank and a line', items: [item('Hello ', { hasEOL: true }), world], query: 'hello world', want: 1 },
    { name: 'empty line-end item', items: [hello, item('', { hasEOL: true }), world], query: 'hello world', want: 1 },
    { name: 'inner blanks match one for one', items: [hello, world], query: 'hello  world', want: 0 },
    { name: 'two blanks do not span one line end', items: [{ ...hello, hasEOL: true }, world], query: 'hello  world', want: 0 },
    { name: 'a blank and a line end are one separator', items: [item('Hello ', { hasEOL: true }), world], query: 'hello  world', want: 0 },
    { name: 'a number after a blank', items: [item('Page 3: a needle'), item('Page 30: hay')], query: 'page 3:', want: 1 },
    { name: 'a line end is no letter', items: [{ ...hello, hasEOL: true }, world], query: 'helloworld', want: 0 },
    { name: 'marked-content markers are skipped', items: [{ type: 'beginMarkedContent' }, hello, world], query: 'hello world', want: 1 },
    // Signs of the query are plain letters, not a pattern.
    { name: 'signs are literal', items: [item('cost (a.b) + tax')], query: '(a.b) +', want: 1 },
    { name: 'a dot is no wildcard', items: [item('axb c')], query: 'a.b c', want: 0 },
    { name: 'a phrase over three lines', items: [item('one', { hasEOL: true }), item('two', { hasEOL: true }), item('three')], query: 'one two three', want: 1 },
  ];
  for (const { name, items, query, want } of rows) {
    test(`${name}: "${query}" → ${want}`, () => assert.equal(search(items, query).matches.length, want));
  }

  test('aa in aaaa matches at 0 and 2', () => {
    assert.deepEqual(search([item('aaaa')], 'aa').matches, [[0, 2], [2, 4]]);
  });

  test('a match across a line end covers the line end and both words', () => {
    const { text, matches } = search([item('tail Hello ', { hasEOL: true }), item('world again')], 'hello world');
    assert.deepEqual(matches.map(([a, b]) => text.slice(a, b)), ['Hello \nworld']);
  });

  test('the joined text puts a blank after each item and a line break after a line', () => {
    assert.equal(joinItems([hello, { ...world, hasEOL: true }, item('next')]).text, 'Hello world\nnext ');
  });

  test('an empty query finds nothing', () => assert.deepEqual(findMatches('abc', ''), []));
});

describe('highlight rectangles', () => {
  const spans = joinItems([
    item('Hello', { x: 10, y: 20, width: 50 }),
    item('world', { x: 70, y: 20, width: 40 }),
  ]).spans;

  test('part of one item, measured along its baseline', () => {
    const [r, more] = rangeRects(spans, 1, 3);
    assert.equal(more, undefined);
    assert.deepEqual({ x: r.x, y: r.y, angle: r.angle, size: r.size }, { x: 10, y: 20, angle: 0, size: 10 });
    close(r.x0, 10);
    close(r.x1, 30);
  });

  test('a match over two items gives one rectangle each, the separator none', () => {
    const rects = rangeRects(spans, 3, 8); // "lo wo"
    assert.equal(rects.length, 2);
    close(rects[0].x0, 30);
    close(rects[0].x1, 50);
    close(rects[1].x0, 0);
    close(rects[1].x1, 16);
    assert.deepEqual(rangeRects(spans, 5, 6), []);
  });

  test('a match across a line end has one rectangle on each line', () => {
    const lines = joinItems([
      item('tail Hello', { x: 72, y: 660, width: 50, hasEOL: true }),
      item('world again', { x: 72, y: 640, width: 55 }),
    ]);
    const [[start, end]] = findMatches(foldText(lines.text), 'hello world');
    const rects = rangeRects(lines.spans, start, end);
    assert.deepEqual(rects.map((r) => [r.x, r.y]), [[72, 660], [72, 640]]);
    close(rects[0].x0, 25);
    close(rects[0].x1, 50);
    close(rects[1].x0, 0);
    close(rects[1].x1, 25);
  });

  test('the blank item pdf.js puts at a line end is not lit', () => {
    const lines = joinItems([
      item('tail Hello', { x: 72, y: 660, width: 50 }),
      item(' ', { x: 72, y: 660, width: 0, hasEOL: true }),
      item('world again', { x: 72, y: 640, width: 55 }),
    ]);
    const [[start, end]] = findMatches(foldText(lines.text), 'hello world');
    assert.deepEqual(rangeRects(lines.spans, start, end).map((r) => r.y), [660, 640]);
  });

  test('a turned item keeps its direction and its size from the transform', () => {
    const up = joinItems([item('Up', { transform: [0, 12, -12, 0, 300, 500], width: 12 })]).spans;
    const [r] = rangeRects(up, 0, 2);
    close(r.angle, Math.PI / 2);
    close(r.size, 12);
    close(r.x1, 12);
  });

  test('size falls back to the height, then to 10; an empty string counts as one unit', () => {
    const flat = { str: 'ab', width: 8, height: 7, hasEOL: false, transform: [1, 0, 0, 0, 0, 0] };
    assert.equal(rangeRects(joinItems([flat]).spans, 0, 1)[0].size, 7);
    assert.equal(rangeRects(joinItems([{ ...flat, height: 0 }]).spans, 0, 1)[0].size, 10);
  });
});

describe('advances from measured widths', () => {
  // Widths of a proportional face in thousandths (as Times sets them): capitals and the
  // accented capital are far wider than lower case, the blank narrow.
  const WIDTHS = { 'É': 611, C: 667, O: 722, L: 611, E: 611, c: 444, o: 500, l: 278, e: 444, ' ': 250 };
  const measure = (str) => [...str].reduce((sum, ch) => sum + WIDTHS[ch], 0);
  const line = 'École ÉCOLE ecole';
  // The item is drawn at a size of 20: its width is the sum of the glyphs' widths.
  const wide = item(line, { size: 20, width: (measure(line) * 20) / 1000 });
  const at = (k) => (measure(line.slice(0, k)) * 20) / 1000;
  const rows = [
    { name: 'first word', start: 0, end: 5 },
    { name: 'capitals', start: 6, end: 11 },
    { name: 'last word', start: 12, end: 17 },
    { name: 'one capital inside', start: 7, end: 8 },
  ];
  for (const { name, start, end } of rows) {
    test(`${name}: [${start}, ${end}) sits on its glyphs`, () => {
      const [r] = rangeRects(joinItems([wide]).spans, start, end, measuredAdvance(() => measure));
      close(r.x0, at(start), 1e-9);
      close(r.x1, at(end), 1e-9);
    });
  }

  test('the even split is wrong by more than a letter on the last word, as seen on screen', () => {
    // Half the width of a lower-case "e" at size 20.
    assert.ok(Math.abs(evenAdvance(wide, 12) - at(12)) > 4.4);
  });

  test('the item\'s width wins over the measuring face: widths are stretched to it', () => {
    const stretched = { ...wide, width: wide.width * 2 };
    close(measuredAdvance(() => measure)(stretched, 6), at(6) * 2, 1e-9);
  });

  test('a string that measures nothing falls back to the even split; the ends are exact', () => {
    for (const measureOf of [() => () => 0, () => null]) close(measuredAdvance(measureOf)(wide, 6), evenAdvance(wide, 6));
    assert.equal(measuredAdvance(() => measure)(wide, 0), 0);
    assert.equal(measuredAdvance(() => measure)(wide, line.length), wide.width);
  });

  // Fonts as pdf.js hands them over once loaded: widths by code (by CID for a composite
  // font), a to-Unicode table as a code-indexed list or an identity range.
  const simple = {
    widths: { 32: 250, 69: 611, 101: 444, 201: 611 },
    defaultWidth: 500,
    toUnicode: { _map: Object.assign([], { 32: ' ', 69: 'E', 101: 'e', 201: 'É', 64256: 'ﬀ' }) },
  };
  const fontRows = [
    { name: 'simple font, accented capital by its code', font: simple, str: 'Ée e', want: 611 + 444 + 250 + 444 },
    { name: 'a code without width takes the default', font: { ...simple, widths: { 101: 444 } }, str: 'Ee', want: 500 + 444 },
    { name: 'a unit the font does not write measures nothing', font: simple, str: 'ex', want: 0 },
    { name: 'a gap blank the font has no code for', font: { ...simple, toUnicode: { _map: { 101: 'e' } } }, str: 'e e', want: 444 + 250 + 444 },
    { name: 'identity table', font: { widths: { 65: 722, 97: 444 }, toUnicode: { firstChar: 0, lastChar: 255 } }, str: 'Aa', want: 1166 },
    { name: 'composite font read through its CMap', font: {
      composite: true, widths: [0, 0, 722, 444], toUnicode: { _map: { 70: 'A', 71: 'a' } }, cMap: { _map: { 70: 2, 71: 3 } },
    }, str: 'aA', want: 1166 },
    { name: 'composite font with an identity CMap', font: {
      composite: true, widths: { 2: 722 }, toUnicode: { _map: { 2: 'A' } }, cMap: { _map: [] },
    }, str: 'A', want: 722 },
  ];
  for (const { name, font, str, want } of fontRows) {
    test(`glyph widths, ${name}: ${JSON.stringify(str)} → ${want}`, () => assert.equal(fontMeasure(font)(str), want));
  }

  test('fonts that cannot say give no measure', () => {
    for (const font of [null, { ...simple, vertical: true }, { ...simple, widths: null }, { ...simple, toUnicode: null }]) {
      assert.equal(fontMeasure(font), null);
    }
  });
});

describe('text runs', () => {
  const font = (name = '', family = 'sans-serif') => () => ({ name, family });
  const size = 10;
  const pair = (gap) => [
    item('Hello', { x: 100, y: 500, width: 25 }),
    item('world', { x: 125 + gap * size, y: 500, width: 25 }),
  ];
  const gapRows = [
    { gap: 0.5, want: ['Hello world'] },
    { gap: 0.1, want: ['Helloworld'] },
    { gap: 1.0, want: ['Hello', 'world'] },
  ];
  for (const { gap, want } of gapRows) {
    test(`gap of ${gap} × size → ${JSON.stringify(want)}`, () => {
      const runs = buildRuns(pair(gap), font());
      assert.deepEqual(runs.map((r) => r.str), want);
      if (want.length === 1) close(runs[0].w, 50 + gap * size);
    });
  }

  test('items on other baselines, of other sizes or font classes stay apart', () => {
    const base = item('Hello', { x: 100, y: 500, width: 25 });
    const rows = [
      { name: 'baseline 0.2 × size lower', other: item('world', { x: 130, y: 498, width: 25 }) },
      { name: 'size 20 % larger', other: item('world', { x: 130, y: 500, width: 25, size: 12 }) },
      { name: 'overlapping by 0.3 × size', other: item('world', { x: 122, y: 500, width: 25 }) },
    ];
    for (const { name, other } of rows) assert.equal(buildRuns([base, other], font()).length, 2, name);
    const mixed = buildRuns([base, { ...item('world', { x: 130, y: 500 }), fontName: 'f2' }], (it) =>
      (it.fontName === 'f2' ? { name: 'Courier', family: 'monospace' } : { name: '', family: 'sans-serif' }));
    assert.equal(mixed.length, 2, 'another font class');
  });

  test('blank items are skipped and trailing white space is dropped', () => {
    const runs = buildRuns([item('  '), item('Total  ', { x: 10, width: 35 })], font());
    assert.deepEqual(runs.map((r) => r.str), ['Total']);
  });

  test('a horizontal run box reaches from descent to ascent with half a point to each side', () => {
    const [run] = buildRuns([item('Hello', { x: 100, y: 500, width: 25 })], font());
    assert.deepEqual({ ...run, box: undefined }, {
      str: 'Hello', x: 100, y: 500, w: 25, size: 10, rot: 0, font: 'Helvetica', bold: false, box: undefined,
    });
    const { box } = run;
    close(box.x, 99.5);
    close(box.y, 497.2);
    close(box.w, 26);
    close(box.h, 12.3);
  });

  test('a vertical item (rot 90) never merges and its box is the turned rectangle', () => {
    const up = (str, y) => item(str, { transform: [0, 10, -10, 0, 300, y], width: 20 });
    const runs = buildRuns([up('Up', 500), up('on', 520)], font());
    assert.equal(runs.length, 2);
    assert.equal(runs[0].rot, 90);
    const { box } = runs[0];
    close(box.x, 300 - 9.5);
    close(box.y, 500);
    close(box.w, 12.3);
    close(box.h, 20);
  });

  test('directions round to quarter turns, halves upwards', () => {
    const turned = (deg) => {
      const r = (deg * Math.PI) / 180;
      return buildRuns([item('x', { transform: [Math.cos(r), Math.sin(r), -Math.sin(r), Math.cos(r), 0, 0] })], font())[0].rot;
    };
    assert.deepEqual([0, 44, 45, 135, 180, -90, -136].map(turned), [0, 0, 90, 180, 180, -90, -180]);
    close(runBox({ x: 0, y: 0, w: 10, size: 10, rot: 180 }).x, -10);
  });

  const fontRows = [
    { name: 'ABCDEF+TimesNewRomanPS-BoldMT', family: 'serif', want: 'Times', bold: true },
    { name: 'CourierNewPSMT', family: 'monospace', want: 'Courier', bold: false },
    { name: 'DejaVuSansMono', family: 'sans-serif', want: 'Courier', bold: false },
    { name: '', family: 'BookSans', want: 'Helvetica', bold: false },
    { name: 'Georgia-Italic', family: '', want: 'Times', bold: false },
    { name: 'Arial-Black', family: 'sans-serif', want: 'Helvetica', bold: true },
    { name: 'Helvetica-SemiBold', family: 'sans-serif', want: 'Helvetica', bold: true },
    // Boldness comes from the font's own name only.
    { name: 'Garamond', family: 'Bold serif', want: 'Times', bold: false },
    { name: '', family: 'serif', want: 'Times', bold: false },
  ];
  for (const { name, family, want, bold } of fontRows) {
    test(`font "${name}" of family "${family}" → ${want}${bold ? ', bold' : ''}`, () => {
      assert.equal(fontClass(`${name} ${family}`), want);
      assert.equal(isBoldFont(name), bold);
      const [run] = buildRuns([item('Text')], () => ({ name, family }));
      assert.equal(run.font, want);
      assert.equal(run.bold, bold);
    });
  }
});

describe('search bar rules', () => {
  const rows = [
    { field: '', report: { count: 3, index: 0 }, want: '' },
    { field: '   ', report: { count: 0, index: -1 }, want: '' },
    { field: ' n ', report: { count: 0, index: -1 }, want: '' },
    { field: 'fox', report: { count: 0, index: -1, searching: true, done: 812, total: 2000 }, want: '0 · p. 812/2000…' },
    { field: 'fox', report: { count: 12, index: -1, searching: true, done: 30, total: 40 }, want: '12 · p. 30/40…' },
    // The first result is shown while the rest of the document is still searched.
    { field: 'fox', report: { count: 12, index: 0, searching: true, done: 30, total: 40 }, want: '1/12 · p. 30/40…' },
    { field: 'fox', report: { count: 12, index: 2 }, want: '3/12' },
    { field: 'fox', report: { count: 0, index: -1 }, want: 'No match', fr: 'Aucun résultat' },
  ];
  for (const lang of ['en', 'fr']) {
    for (const { field, report, want, fr = want } of rows) {
      test(`${lang}: counter for "${field}" and ${JSON.stringify(report)} → "${lang === 'fr' ? fr : want}"`, () => {
        setLang(lang);
        assert.equal(searchCounter(field, report, t), lang === 'fr' ? fr : want);
      });
    }
  }

  test('while a search runs, the counter\'s title says how far it got and how to stop it', () => {
    const running = { count: 0, index: -1, searching: true, done: 812, total: 2000 };
    setLang('en');
    assert.equal(searchCounterTitle('fox', running, t), 'Searching: page 812 of 2000 (Escape to stop)');
    setLang('fr');
    assert.equal(searchCounterTitle('fox', running, t), 'Recherche en cours : page 812 sur 2000 (Échap pour arrêter)');
    assert.equal(searchCounterTitle('fox', { count: 3, index: 0 }, t), '');
    assert.equal(searchCounterTitle('f', running, t), '');
  });

  test('a search needs two characters once blanks at the ends are dropped', () => {
    assert.deepEqual(['a', '  ', ' a ', 'ab', ' a b '].map(wantsSearch), [false, false, false, true, true]);
  });
});
