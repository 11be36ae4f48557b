// Pure rules of the main menu, the help dialogs, the properties dialog and the comments
// panel: theme order, the menu for each kind of window, the shortcuts table, the about
// box's libraries line, the metadata fields and apply, the facts list and the comment rows.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  OUTPUT_LIBRARY, nextTheme, extractCount, mainMenuItems, shortcutRows, librariesLine,
  metaValues, appliedMeta, dateText, pageSizeText, factRows, commentRows, NO_VALUE,
} from '../../src/js/main.js';
import { MESSAGES } from '../../src/js/i18n.js';

// Messages shown as their key, with the values after it, so the rows stay readable.
const key = (k, vars) => (vars ? `${k}${JSON.stringify(vars)}` : k);

describe('nextTheme', () => {
  const rows = [['system', 'light'], ['light', 'dark'], ['dark', 'system'], [null, 'system'], ['purple', 'system'], ['', 'system']];
  for (const [from, want] of rows) test(`${from} → ${want}`, () => assert.equal(nextTheme(from), want));
});

test('extractCount: the selected pages, else the current one, none without pages', () => {
  assert.deepEqual([[0, 0], [5, 0], [5, 3]].map(([n, s]) => extractCount(n, s)), [0, 1, 3]);
});

describe('mainMenuItems', () => {
  const base = { hasDoc: false, desktop: false, canShare: false, canInstall: false, extract: 0, night: false, langName: 'Français' };
  const ids = (items) => items.map((i) => (i === '-' ? '-' : i.id));
  const find = (items, id) => items.find((i) => i.id === id);

  test('without a document: document and page commands disabled, the rest enabled', () => {
    const items = mainMenuItems({ ...base, canShare: true, canInstall: true }, key);
    const disabled = items.filter((i) => i !== '-' && i.disabled).map((i) => i.id);
    assert.deepEqual(disabled, ['save', 'saveAs', 'saveFlat', 'print', 'share', 'closeDoc', 'insertPdf', 'insertBlankAfter', 'extractPages', 'properties', 'presentation']);
    assert.deepEqual(ids(items), ['newDoc', 'open', 'save', 'saveAs', 'saveFlat', 'print', 'share', 'closeDoc', '-', 'insertPdf', 'insertBlankAfter',
      'extractPages', 'properties', '-', 'presentation', 'nightMode', 'theme', 'language', '-', 'installApp', 'shortcuts', 'about']);
    assert.equal(find(items, 'extractPages').label, 'extractPages{"n":0}');
    assert.equal(find(items, 'language').label, 'language : Français');
  });

  test('with a document nothing is disabled; night mode is checked while on', () => {
    const items = mainMenuItems({ ...base, hasDoc: true, night: true, extract: 2 }, key);
    assert.deepEqual(items.filter((i) => i !== '-' && i.disabled), []);
    assert.equal(find(items, 'nightMode').checked, true);
    assert.equal(find(items, 'extractPages').label, 'extractPages{"n":2}');
  });

  test('key hints: Ctrl+N only in the desktop host, Ctrl+Maj+S in every language', () => {
    const browser = mainMenuItems(base, key);
    const desktop = mainMenuItems({ ...base, desktop: true }, key);
    assert.equal(find(browser, 'newDoc').kbd, '');
    assert.equal(find(desktop, 'newDoc').kbd, 'Ctrl+N');
    for (const lang of ['fr', 'en']) {
      const items = mainMenuItems(base, (k, v) => MESSAGES[lang][k].replace('{n}', v?.n));
      assert.equal(find(items, 'saveAs').kbd, 'Ctrl+Maj+S', lang);
      assert.equal(find(items, 'saveFlat').kbd, 'Ctrl+Maj+E', lang);
    }
  });

  test('share and install appear only where offered', () => {
    const items = mainMenuItems(base, key);
    assert.equal(find(items, 'share'), undefined);
    assert.equal(find(items, 'installApp'), undefined);
  });
});

describe('shortcutRows', () => {
  test('the desktop host adds the new document first; texts join with " / "', () => {
    const browser = shortcutRows(false, key);
    const desktop = shortcutRows(true, key);
    assert.equal(desktop.length, browser.length + 1);
    assert.deepEqual(desktop[0], { keys: 'Ctrl+N', text: 'newDoc' });
    assert.deepEqual(browser[0], { keys: 'Ctrl+O', text: 'open' });
    assert.deepEqual(browser.find((r) => r.keys === 'Ctrl+Z / Ctrl+Y'), { keys: 'Ctrl+Z / Ctrl+Y', text: 'undo / redo' });
    assert.ok(browser.some((r) => r.keys === 'Ctrl + / Ctrl \u2212'));
    assert.equal(browser.at(-1).keys, 'Échap');
  });

  test('every description has a text in both languages', () => {
    for (const lang of ['fr', 'en']) {
      for (const r of shortcutRows(true, (k) => MESSAGES[lang][k] ?? `MISSING ${k}`)) {
        assert.ok(!r.text.includes('MISSING'), `${lang}: ${r.keys} → ${r.text}`);
      }
    }
  });
});

describe('about box', () => {
  test('librariesLine names pdf.js as loaded, the output library and the shell when there is one', () => {
    assert.equal(librariesLine({ pdfjsVersion: '4.10.38', pdfLib: 'L 1', shell: null }), 'pdf.js 4.10.38 · L 1');
    assert.equal(librariesLine({ pdfjsVersion: '4.10.38', pdfLib: 'L 1', shell: 'S 2' }), 'pdf.js 4.10.38 · L 1 · S 2');
  });

  test('the output library named is the one pinned', () => {
    const pkg = JSON.parse(readFileSync(new URL('../../package.json', import.meta.url), 'utf8'));
    assert.equal(OUTPUT_LIBRARY, `@cantoo/pdf-lib ${pkg.dependencies['@cantoo/pdf-lib']}`);
  });
});

describe('properties', () => {
  const info = { Title: 'T', Author: 'A', Subject: 'S', Keywords: 'K', Creator: 'C', Producer: 'P', PDFFormatVersion: '1.7', IsEncrypted: false };

  test('metaValues: the file, or the earlier edit as a whole', () => {
    assert.deepEqual(metaValues(info, null), { title: 'T', author: 'A', subject: 'S', keywords: 'K' });
    assert.deepEqual(metaValues({}, null), { title: '', author: '', subject: '', keywords: '' });
    assert.deepEqual(metaValues(info, { title: 'New', author: '', subject: 'S', keywords: 'K' }), { title: 'New', author: '', subject: 'S', keywords: 'K' });
  });

  test('appliedMeta: nothing changed gives null; a change keeps all four as typed', () => {
    const shown = { title: 'T', author: 'A', subject: 'S', keywords: 'K' };
    assert.equal(appliedMeta(shown, { ...shown }), null);
    assert.deepEqual(appliedMeta(shown, { ...shown, author: ' Zoé ' }), { ...shown, author: ' Zoé ' });
    assert.deepEqual(appliedMeta(shown, { ...shown, title: '' }), { ...shown, title: '' });
  });

  test('dateText: a dash for a missing or unreadable date', () => {
    assert.equal(dateText(null, 'fr-FR'), NO_VALUE);
    assert.equal(dateText(new Date(Number.NaN), 'fr-FR'), NO_VALUE);
    const d = new Date(2024, 2, 5, 14, 7);
    assert.equal(dateText(d, 'fr-FR'), d.toLocaleString('fr-FR'));
    assert.notEqual(dateText(d, 'fr-FR'), dateText(d, 'en-GB'));
  });

  test('pageSizeText: millimetres, landscape as displayed', () => {
    assert.equal(pageSizeText({ w: 595.28, h: 841.89 }), '210 × 297 mm');
    assert.equal(pageSizeText({ w: 841.89, h: 595.28 }), '297 × 210 mm');
  });

  test('factRows: the path row only with a path; dashes for missing values; encrypted from either fact', () => {
    const f = { name: 'a.pdf', path: null, fileSize: '3 Ko', pageCount: 2, pageSize: '210 × 297 mm', info: {}, encrypted: false, created: NO_VALUE, modified: NO_VALUE };
    const rows = factRows(f, 'yes', 'no');
    assert.deepEqual(rows.map((r) => r[0]), ['fileName', 'fileSize', 'pageCount', 'pageSize', 'pdfVersion', 'creator', 'producer', 'created', 'modified', 'encrypted']);
    assert.deepEqual(rows.slice(4).map((r) => r[1]), [NO_VALUE, NO_VALUE, NO_VALUE, NO_VALUE, NO_VALUE, 'no']);
    const withPath = factRows({ ...f, path: '/home/a.pdf', info }, 'yes', 'no');
    assert.deepEqual(withPath[1], ['location', '/home/a.pdf', 'path']);
    assert.equal(withPath.find((r) => r[0] === 'pdfVersion')[1], '1.7');
    assert.equal(factRows({ ...f, encrypted: true }, 'yes', 'no').at(-1)[1], 'yes');
    assert.equal(factRows({ ...f, info: { IsEncrypted: true } }, 'yes', 'no').at(-1)[1], 'yes');
  });
});

describe('commentRows', () => {
  const styleKeyOf = (a) => (a.type === 'text' && a.border ? 'stamp' : a.type);
  const pages = [
    { uid: 'p1', annots: [{ id: 'a', type: 'rect', color: '#f00' }, { id: 'b', type: 'image' }] },
    { uid: 'p2', annots: [] },
    { uid: 'p3', annots: [{ id: 'c', type: 'note', text: 'x'.repeat(300), color: '#ff0' }, { id: 'd', type: 'text', border: true, text: '<b>x</b>', color: '#0a0' }, { id: 'e', type: 'whiteout', bg: '#fff' }] },
  ];

  test('page by page, with colour, kind, page number, excerpt and the selected mark', () => {
    const rows = commentRows(pages, { uid: 'p3', id: 'd' }, styleKeyOf);
    assert.deepEqual(rows.map((r) => [r.uid, r.id, r.color, r.kind, r.page, r.on]), [
      ['p1', 'a', '#f00', 'tool_rect', 1, false],
      ['p1', 'b', '#888', 'tool_image', 1, false],
      ['p3', 'c', '#ff0', 'tool_note', 3, false],
      ['p3', 'd', '#0a0', 'tool_stamp', 3, true],
      ['p3', 'e', '#fff', 'tool_whiteout', 3, false],
    ]);
    assert.equal(rows[2].excerpt.length, 120);
    assert.equal(rows[3].excerpt, '<b>x</b>');
    assert.equal(rows[0].excerpt, '');
  });

  test('no annotations, no rows', () => {
    assert.deepEqual(commentRows([{ uid: 'p', annots: [] }], null, styleKeyOf), []);
  });
});
