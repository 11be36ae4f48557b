import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';

import { LANGS, MESSAGES, t, getLang, setLang, detectLang, applyI18n, dateLocale } from '../../src/js/i18n.js';

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('message table', () => {
  test('languages in order', () => {
    assert.deepEqual(Object.entries(LANGS), [['fr', 'Français'], ['en', 'English']]);
    assert.deepEqual(Object.keys(MESSAGES).sort(), Object.keys(LANGS).sort());
  });

  test('both dictionaries hold the same keys with the same placeholders', () => {
    assert.deepEqual(Object.keys(MESSAGES.en).sort(), Object.keys(MESSAGES.fr).sort());
    for (const key of Object.keys(MESSAGES.fr)) {
      assert.deepEqual(placeholders(MESSAGES.en[key]), placeholders(MESSAGES.fr[key]), key);
    }
  });

  test('only known placeholders, typographic characters, no empty texts', () => {
    for (const [lang, dict] of Object.entries(MESSAGES)) {
      for (const [key, text] of Object.entries(dict)) {
        const where = `${lang}.${key}`;
        assert.ok(text.length > 0, where);
        for (const name of placeholders(text)) assert.ok(['name', 'msg', 'n', 'size', 'count', 'total'].includes(name), where);
        assert.doesNotMatch(text, /['"]|\.\.\./, where);
      }
    }
  });

  test('step lists have three steps in both languages', () => {
    for (const key of ['installIOS', 'installGeneric']) {
      for (const lang of Object.keys(LANGS)) assert.equal(MESSAGES[lang][key].split('|').length, 3, `${lang}.${key}`);
    }
  });
});

describe('look-up', () => {
  afterEach(() => setLang('fr'));

  const cases = [
    { lang: 'fr', key: 'pageN', vars: { n: 3 }, want: 'Page 3' },
    { lang: 'en', key: 'pageN', vars: { n: 3 }, want: 'Page 3' },
    { lang: 'fr', key: 'insertWhere', vars: { n: 2, name: 'a.pdf' }, want: 'Où insérer les 2 page(s) de « a.pdf » ?' },
    { lang: 'en', key: 'unsavedBody', vars: { name: 'r.pdf' }, want: 'Do you want to save the changes made to “r.pdf”?' },
    { lang: 'fr', key: 'saved', vars: { size: '1,2 Mo' }, want: 'Document enregistré (1,2 Mo)' },
    { lang: 'en', key: 'open', vars: {}, want: 'Open…' },
    // Values are inserted literally: no replacement patterns, no second pass.
    { lang: 'fr', key: 'openError', vars: { msg: 'C:\\$1\\$& $$ x' }, want: 'Impossible d’ouvrir le fichier : C:\\$1\\$& $$ x' },
    { lang: 'fr', key: 'insertWhere', vars: { name: '{n}.pdf', n: 4 }, want: 'Où insérer les 4 page(s) de « {n}.pdf » ?' },
    { lang: 'en', key: 'insertWhere', vars: { n: '{name}', name: 'b.pdf' }, want: 'Where should the {name} page(s) of “b.pdf” go?' },
    // A placeholder without a variable stays; a variable without a placeholder does nothing.
    { lang: 'en', key: 'insertWhere', vars: { n: 1, other: 'x' }, want: 'Where should the 1 page(s) of “{name}” go?' },
    { lang: 'fr', key: 'noSuchKey', vars: {}, want: 'noSuchKey' },
    { lang: 'en', key: 'noSuchKey', vars: { n: 1 }, fallback: '', want: '' },
  ];
  for (const { lang, key, vars, fallback, want } of cases) {
    test(`${lang} ${key} ${JSON.stringify(vars)}`, () => {
      setLang(lang);
      assert.equal(fallback === undefined ? t(key, vars) : t(key, vars, fallback), want);
    });
  }

  test('a key missing from the current language falls back to French', () => {
    setLang('en');
    MESSAGES.fr.probeOnlyFrench = 'Seulement {n}';
    try {
      assert.equal(t('probeOnlyFrench', { n: 2 }), 'Seulement 2');
    } finally {
      delete MESSAGES.fr.probeOnlyFrench;
    }
  });

  test('setLang ignores unknown codes and sets the date locale', () => {
    setLang('en');
    setLang('de');
    assert.equal(getLang(), 'en');
    assert.equal(dateLocale(), 'en-GB');
    setLang('fr');
    assert.equal(dateLocale(), 'fr-FR');
  });
});

describe('language choice', () => {
  const store = (value) => ({ getItem: (k) => (k === 'velnorpdf.lang' ? value : null) });
  const failing = { getItem() { throw new Error('SecurityError'); } };
  const cases = [
    { name: 'stored en wins over a French browser', store: store('en'), nav: { language: 'fr-FR' }, want: 'en' },
    { name: 'stored fr wins over an English browser', store: store('fr'), nav: { language: 'en-US' }, want: 'fr' },
    { name: 'stored unknown code is ignored', store: store('de'), nav: { language: 'en-US' }, want: 'en' },
    { name: 'fr-CA gives French', store: store(null), nav: { language: 'fr-CA' }, want: 'fr' },
    { name: 'FR-be gives French', store: store(null), nav: { language: 'FR-be' }, want: 'fr' },
    { name: 'de gives English', store: store(null), nav: { language: 'de' }, want: 'en' },
    { name: 'empty language gives French', store: store(null), nav: { language: '' }, want: 'fr' },
    { name: 'no navigator gives French', store: null, nav: undefined, want: 'fr' },
    { name: 'failing storage counts as nothing stored', store: failing, nav: { language: 'de-DE' }, want: 'en' },
  ];
  for (const c of cases) {
    test(c.name, () => assert.equal(detectLang(c.store, c.nav), c.want));
  }

  test('at load: storage that throws on access is ignored, the browser language decides', async (t) => {
    Object.defineProperty(globalThis, 'localStorage', { configurable: true, get() { throw new Error('denied'); } });
    Object.defineProperty(globalThis, 'navigator', { configurable: true, value: { language: 'de-DE' } });
    t.after(() => {
      delete globalThis.localStorage;
      delete globalThis.navigator;
    });
    const fresh = await import('../../src/js/i18n.js?load=throwing-storage');
    assert.equal(fresh.getLang(), 'en');
    fresh.setLang('fr'); // the failing write is ignored
    assert.equal(fresh.getLang(), 'fr');
  });

  test('at load: the stored choice is used and setLang stores the new one', async (t) => {
    const saved = new Map([['velnorpdf.lang', 'en']]);
    globalThis.localStorage = { getItem: (k) => saved.get(k) ?? null, setItem: (k, v) => saved.set(k, v) };
    globalThis.navigator = { language: 'fr-FR' };
    t.after(() => {
      delete globalThis.localStorage;
      delete globalThis.navigator;
    });
    const fresh = await import('../../src/js/i18n.js?load=stored');
    assert.equal(fresh.getLang(), 'en');
    fresh.setLang('fr');
    assert.equal(saved.get('velnorpdf.lang'), 'fr');
  });
});

// Just enough of an element tree for the attribute walk.
function fakeElement(attrs = {}, children = []) {
  const node = {
    attrs: { ...attrs },
    textContent: '',
    title: '',
    children,
    get dataset() {
      const out = {};
      for (const [k, v] of Object.entries(node.attrs)) {
        if (k.startsWith('data-')) out[k.slice(5).replace(/-([a-z])/g, (_, c) => c.toUpperCase())] = v;
      }
      return out;
    },
    setAttribute(k, v) { node.attrs[k] = String(v); },
    getAttribute(k) { return node.attrs[k] ?? null; },
    matches(sel) { return Object.hasOwn(node.attrs, sel.slice(1, -1)); },
    querySelectorAll(sel) {
      return node.children.flatMap((c) => [...(c.matches(sel) ? [c] : []), ...c.querySelectorAll(sel)]);
    },
  };
  return node;
}

describe('applyI18n', () => {
  afterEach(() => {
    setLang('fr');
    delete globalThis.document;
  });

  test('fills texts, tooltips with key hints, labels and placeholders; idempotent', () => {
    const openBtn = fakeElement({ 'data-i18n-title': 'open', 'data-kbd': 'Ctrl+O' });
    const undoBtn = fakeElement({ 'data-i18n-title': 'undo' });
    const label = fakeElement({ 'data-i18n': 'welcomeTitle' });
    const field = fakeElement({ 'data-i18n-ph': 'searchPh' });
    const root = fakeElement({}, [openBtn, fakeElement({}, [undoBtn, label]), field]);
    globalThis.document = { documentElement: { lang: 'fr' } };

    applyI18n(root);
    assert.equal(openBtn.title, 'Ouvrir… (Ctrl+O)');
    assert.equal(openBtn.attrs['aria-label'], 'Ouvrir…');

    setLang('en');
    for (let i = 0; i < 2; i++) {
      applyI18n(root);
      assert.equal(globalThis.document.documentElement.lang, 'en');
      assert.equal(openBtn.title, 'Open… (Ctrl+O)');
      assert.equal(openBtn.attrs['aria-label'], 'Open…');
      assert.equal(undoBtn.title, 'Undo');
      assert.equal(label.textContent, 'Open or create a PDF to get started');
      assert.equal(field.attrs.placeholder, 'Search…');
    }
  });
});
