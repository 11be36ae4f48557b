// Pure rules of the main menu, the help dialogs, the properties dialog and the comments
// panel: the theme choices, the menu for each kind of window, key names and units in each
// language, the shortcuts table, the about box's libraries line, the metadata fields and
// apply, the facts list and the comment rows.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  OUTPUT_LIBRARY, themeOf, themeMenuItems, extractCount, mainMenuItems, shortcutRows, librariesLine,
  metaValues, appliedMeta, dateText, pageSizeText, factRows, commentRows, NO_VALUE, formatSize,
} from '../../src/js/main.js';
import { MESSAGES, setLang, getLang, t as translate } from '../../src/js/i18n.js';

// Messages shown as their key, with the values after it, so the rows stay readable.
const key = (k, vars) => (vars ? `${k}${JSON.stringify(vars)}` : k);

describe('themes', () => {
  const rows = [['system', 'system'], ['light', 'light'], ['dark', 'dark'], [null, 'system'], ['purple', 'system'], ['', 'system']];
  for (const [stored, want] of rows) {
    test(`stored ${stored} is ${want}, the one marked of the three choices`, () => {
      assert.equal(themeOf(stored), want);
      const items = themeMenuItems(stored, key);
      assert.deepEqual(items.map((i) => [i.id, i.label, i.role, i.checked]),
        ['system', 'light', 'dark'].map((id) => [id, `themeChoice_${id}`, 'menuitemradio', id === want]));
    });
  }

  test('the main menu item names the theme in force and opens a sub-menu', () => {
    const item = mainMenuItems({ theme: 'dark' }, key).find((i) => i.id === 'theme');
    assert.equal(item.label, 'theme_dark');
    assert.equal(item.submenu, true);
    assert.equal(mainMenuItems({ theme: null }, key).find((i) => i.id === 'theme').label, 'theme_system');
  });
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
    assert.deepEqual(disabled, ['save', 'saveAs', 'saveFlat', 'print', 'share', 'closeDoc', 'insertPdf', 'insertBlankAfter', 'extractPages', 'exportXfdf', 'importXfdf', 'properties', 'presentation']);
    assert.deepEqual(ids(items), ['newDoc', 'open', 'save', 'saveAs', 'saveFlat', 'print', 'share', 'closeDoc', '-', 'insertPdf', 'insertBlankAfter',
      'extractPages', 'exportXfdf', 'importXfdf', 'properties', '-', 'presentation', 'nightMode', 'theme', 'language', '-', 'installApp', 'shortcuts', 'about']);
    assert.equal(find(items, 'extractPages').label, 'extractPages{"n":0}');
    assert.equal(find(items, 'language').label, 'languageItem{"name":"Français"}');
  });

  test('with a document nothing is disabled; night mode is checked while on', () => {
    const items = mainMenuItems({ ...base, hasDoc: true, night: true, extract: 2 }, key);
    assert.deepEqual(items.filter((i) => i !== '-' && i.disabled), []);
    assert.equal(find(items, 'nightMode').checked, true);
    assert.equal(find(items, 'extractPages').label, 'extractPages{"n":2}');
  });

  test('key hints: Ctrl+N only in the desktop host, Shift named in the language', () => {
    const browser = mainMenuItems(base, key);
    const desktop = mainMenuItems({ ...base, desktop: true }, key);
    assert.equal(find(browser, 'newDoc').kbd, '');
    assert.equal(find(desktop, 'newDoc').kbd, 'Ctrl+N');
    for (const [lang, want, flat] of [['fr', 'Ctrl+Maj+S', 'Ctrl+Maj+E'], ['en', 'Ctrl+Shift+S', 'Ctrl+Shift+E']]) {
      const items = mainMenuItems(base, (k, v) => MESSAGES[lang][k].replace('{n}', v?.n));
      assert.equal(find(items, 'saveAs').kbd, want, lang);
      assert.equal(find(items, 'saveFlat').kbd, flat, lang);
    }
  });

  test('a finger as primary pointer: no key hints at all', () => {
    for (const desktop of [false, true]) {
      const items = mainMenuItems({ ...base, hasDoc: true, desktop, touch: true }, key).filter((i) => i !== '-');
      assert.deepEqual(items.filter((i) => i.kbd !== ''), [], `desktop ${desktop}`);
    }
  });

  test('night mode is a check box item, language a sub-menu', () => {
    const items = mainMenuItems(base, key);
    assert.equal(find(items, 'nightMode').role, 'menuitemcheckbox');
    assert.equal(find(items, 'language').submenu, true);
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
    assert.equal(browser.at(-1).keys, 'key_esc');
  });

  test('every description has a text in both languages', () => {
    for (const lang of ['fr', 'en']) {
      for (const r of shortcutRows(true, (k) => MESSAGES[lang][k] ?? `MISSING ${k}`)) {
        assert.ok(!r.text.includes('MISSING'), `${lang}: ${r.keys} → ${r.text}`);
      }
    }
  });
});

describe('key names, units and colons follow the language', () => {
  const all = { hasDoc: true, desktop: true, canShare: true, canInstall: true, extract: 2, night: true, theme: 'dark', langName: 'X' };
  const sizes = [0, 1536, 1_048_576, 1_572_864];
  // Every text the English interface prints from these rules, with where it came from.
  function rendered(lang) {
    const before = getLang();
    setLang(lang);
    try {
      const texts = Object.entries(MESSAGES[lang]).map(([k, v]) => [`message ${k}`, v]);
      for (const r of shortcutRows(true, translate)) texts.push([`shortcut ${r.text}`, r.keys], [`shortcut ${r.keys}`, r.text]);
      for (const i of mainMenuItems(all, translate)) if (i !== '-') texts.push([`menu ${i.id}`, `${i.label} ${i.kbd}`]);
      for (const n of sizes) texts.push([`size ${n}`, formatSize(n)]);
      return texts;
    } finally {
      setLang(before);
    }
  }

  const FRENCH = [/\bMaj\b/, /\bmolette\b/i, /\bKo\b/, /\bMo\b/, / :/, /\b(Début|Fin|Suppr|Entrée|Échap|Espace|Flèches)\b/];
  test('no French key name, unit or spaced colon in English', () => {
    const leftovers = rendered('en').filter(([, text]) => FRENCH.some((re) => re.test(text)));
    assert.deepEqual(leftovers, []);
  });

  test('each language prints its own words', () => {
    const rows = [
      { lang: 'fr', want: ['Ctrl+Maj+S', 'Ctrl + molette', 'Début / Fin', 'Suppr', 'Échap', '2 Ko', '1,5 Mo', 'Langue : X'] },
      { lang: 'en', want: ['Ctrl+Shift+S', 'Ctrl + wheel', 'Home / End', 'Del', 'Esc', '2 KB', '1.5 MB', 'Language: X'] },
    ];
    for (const { lang, want } of rows) {
      const texts = rendered(lang).map(([, text]) => text);
      for (const w of want) assert.ok(texts.some((text) => text === w || text.startsWith(`${w} `)), `${lang}: ${w}`);
    }
  });

  test('French keeps a space before each colon', () => {
    const tight = rendered('fr').filter(([, text]) => /[^\s\u00a0\u202f]:(?!\/\/)/.test(text));
    assert.deepEqual(tight, []);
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

  test('annotations read from the file: author, date, and a name for the kinds the viewer draws', () => {
    const read = [{
      uid: 'p1',
      annots: [
        { id: 'a', type: 'rect', color: '#f00', text: 'Look', author: 'Ann', modified: '2024-03-05T13:15:00.000Z', origin: { ref: '1R' } },
        { id: 'b', type: 'foreign', subtype: 'StrikeOut', color: '#00f', text: 'Gone', author: 'Una' },
        { id: 'c', type: 'foreign', subtype: 'Ink' },
        { id: 'd', type: 'foreign', subtype: 'Movie' },
      ],
    }];
    assert.deepEqual(commentRows(read, null, styleKeyOf).map((r) => [r.kind, r.author, r.modified, r.excerpt, r.foreign]), [
      ['tool_rect', 'Ann', '2024-03-05T13:15:00.000Z', 'Look', false],
      ['annot_StrikeOut', 'Una', '', 'Gone', true],
      ['tool_ink', '', '', '', true],
      ['annot_other', '', '', '', true],
    ]);
  });
});
