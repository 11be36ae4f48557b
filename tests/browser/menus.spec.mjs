// The main menu and what it switches: items and their disabled state, the language menu
// rewriting what code has built, themes, night mode, the sidebar and its drawer,
// presentation mode, and the two help dialogs.
import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, expectDocument } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

let five;
test.beforeAll(async () => {
  five = await multiPage(5);
});

async function openFive(page) {
  await openApp(page);
  await page.evaluate((bytes) => window.velnor.open(new Uint8Array(bytes), 'five.pdf'), Array.from(five));
  await expectDocument(page, 'five.pdf', 5);
  await page.evaluate(() => document.activeElement?.blur());
}

// The open menu's items as { label, kbd, disabled, checked }.
const menuItems = (page) => page.locator('.menu .menu-item').evaluateAll((items) => items.map((b) => ({
  label: b.querySelector('.menu-label').textContent,
  kbd: b.querySelector('kbd')?.textContent ?? '',
  disabled: b.disabled,
  checked: b.classList.contains('checked'),
})));

async function openMenu(page) {
  await page.click('#topbar [data-act="menu"]');
  await expect(page.locator('.menu')).toBeVisible();
  return menuItems(page);
}

test('without a document the document and page commands are disabled, the rest enabled', async ({ page }) => {
  await openApp(page);
  await page.evaluate(() => window.__m.switchLanguage('fr'));
  // Sharing and installing exist in this browser only when it offers them.
  const offers = await page.evaluate(() => ({ share: window.__m.canShareFiles(), install: window.__m.canInstall() }));
  const fr = await page.evaluate(async () => (await import('/js/i18n.js')).MESSAGES.fr);
  const items = await openMenu(page);
  // [label key, key hint, disabled]
  const want = [
    ['newDoc', '', false],
    ['open', 'Ctrl+O', false],
    ['save', 'Ctrl+S', true],
    ['saveAs', 'Ctrl+Maj+S', true],
    ['saveFlat', 'Ctrl+Maj+E', true],
    ['print', 'Ctrl+P', true],
    ...(offers.share ? [['share', '', true]] : []),
    ['closeDoc', 'Ctrl+W', true],
    ['insertPdf', '', true],
    ['insertBlankAfter', '', true],
    ['extractPages', '', true],
    ['exportXfdf', '', true],
    ['importXfdf', '', true],
    ['properties', 'Ctrl+D', true],
    ['presentation', 'F5', true],
    ['nightMode', '', false],
    ['theme', '', false],
    ['language', '', false],
    ...(offers.install ? [['installApp', '', false]] : []),
    ['shortcuts', 'F1', false],
    ['about', '', false],
  ];
  const label = (key) => ({ extractPages: 'Extraire (0) en PDF…', theme: 'Thème : système', language: 'Langue : Français' }[key] ?? fr[key]);
  expect(items.map((i) => i.label)).toEqual(want.map(([k]) => label(k)));
  expect(items.map((i) => i.kbd)).toEqual(want.map((w) => w[1]));
  expect(items.map((i) => i.disabled)).toEqual(want.map((w) => w[2]));
});

test('with a document every item is enabled; the key hints and the extract count follow', async ({ page }) => {
  await openFive(page);
  await page.evaluate(() => {
    window.__m.switchLanguage('en');
    const { state } = window.__core;
    state.selPages.add(state.pages[1].uid);
    state.selPages.add(state.pages[3].uid);
  });
  const items = await openMenu(page);
  expect(items.filter((i) => i.disabled)).toEqual([]);
  expect(items.find((i) => i.label.startsWith('Save as')).kbd).toBe('Ctrl+Shift+S');
  expect(items.some((i) => i.label === 'Extract (2) to PDF…')).toBe(true);
  expect(items.some((i) => i.label === 'Language: English')).toBe(true);
  // Escape closes the menu.
  await page.keyboard.press('Escape');
  await expect(page.locator('.menu')).toHaveCount(0);
});

test('the language menu rewrites what code has built', async ({ page }) => {
  const errors = watchErrors(page);
  await openFive(page);
  await page.evaluate(async () => {
    window.__m.switchLanguage('fr');
    window.__m.setTool('rect');
  });
  await expect(page.locator('#comments .empty')).toHaveText(/./);
  const before = await page.evaluate(() => ({
    tip: document.querySelector('#topbar [data-act="open"]').title,
    props: document.querySelector('#propsbar').textContent,
    hint: document.querySelector('#status-hint').textContent,
    comments: document.querySelector('#comments').textContent,
    outline: document.querySelector('#outline').textContent,
  }));
  await openMenu(page);
  await page.locator('.menu-item', { hasText: 'Langue' }).click();
  await page.locator('.menu-item', { hasText: 'English' }).click();
  const en = await page.evaluate(async () => (await import('/js/i18n.js')).MESSAGES.en);
  await expect(page.locator('#topbar [data-act="open"]')).toHaveAttribute('title', `${en.open} (Ctrl+O)`);
  await expect(page.locator('#status-hint')).toHaveText(en.hint_rect);
  await expect(page.locator('#comments .empty')).toHaveText(en.noComments);
  await expect(page.locator('#outline .empty')).toHaveText(en.noOutline);
  const after = await page.evaluate(() => document.querySelector('#propsbar').textContent);
  expect(after).not.toBe(before.props);
  expect(before.tip).not.toContain(en.open);
  expect(before.hint).not.toBe(en.hint_rect);
  expect(before.outline).not.toBe(en.noOutline);
  expect(errors).toEqual([]);
});

// The radio items of the open menu as { label, checked }, and the one with the focus.
const radios = (page) => page.locator('.menu [role="menuitemradio"]').evaluateAll((items) => items.map((b) => ({
  label: b.querySelector('.menu-label').textContent,
  checked: b.getAttribute('aria-checked'),
  focused: b === document.activeElement,
})));

test('the theme sub-menu shows the three choices with the one in force marked, from the keyboard too', async ({ page }) => {
  await openApp(page);
  const rows = [
    { lang: 'en', stored: null, now: 0, labels: ['System', 'Light', 'Dark'], item: 'Theme: system' },
    { lang: 'fr', stored: 'purple', now: 0, labels: ['Système', 'Clair', 'Sombre'], item: 'Thème : système' },
    { lang: 'en', stored: 'light', now: 1, labels: ['System', 'Light', 'Dark'], item: 'Theme: light' },
    { lang: 'fr', stored: 'dark', now: 2, labels: ['Système', 'Clair', 'Sombre'], item: 'Thème : sombre' },
  ];
  const themes = ['system', 'light', 'dark'];
  for (const r of rows) {
    await page.evaluate(({ s, l }) => {
      if (s === null) localStorage.removeItem('velnorpdf.theme');
      else localStorage.setItem('velnorpdf.theme', s);
      window.__m.switchLanguage(l);
    }, { s: r.stored, l: r.lang });
    // Keyboard only: the menu button, the theme item, then the next choice.
    await page.locator('#topbar [data-act="menu"]').focus();
    await page.keyboard.press('Enter');
    const item = page.locator('.menu-item', { hasText: r.item });
    await expect(item, `${r.lang} ${r.stored}`).toHaveAttribute('aria-haspopup', 'menu');
    while (!(await item.evaluate((b) => b === document.activeElement))) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect(page.locator('.menu [role="menuitemradio"]')).toHaveCount(3);
    expect(await radios(page), `${r.lang} ${r.stored}`).toEqual(r.labels.map((label, i) => ({
      label, checked: String(i === r.now), focused: i === r.now,
    })));
    const next = (r.now + 1) % 3;
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect(page.locator('.menu')).toHaveCount(0);
    await expect(page.locator('html')).toHaveAttribute('data-theme', themes[next]);
    expect(await page.evaluate(() => localStorage.getItem('velnorpdf.theme'))).toBe(themes[next]);
    const said = await page.evaluate(async ({ th, l }) => (await import('/js/i18n.js')).MESSAGES[l][`theme_${th}`], { th: themes[next], l: r.lang });
    await expect(page.locator('#toast')).toHaveText(said);
    // The focus went back to the menu's button, and the menu now names the new theme.
    await expect(page.locator('#topbar [data-act="menu"]')).toBeFocused();
    expect((await openMenu(page)).some((i) => i.label === said)).toBe(true);
    await page.keyboard.press('Escape');
  }
});

test('night mode is a check box item, and what it stores', async ({ page }) => {
  await openApp(page);
  await page.evaluate(() => window.__m.switchLanguage('en'));
  await openMenu(page);
  await page.locator('.menu-item', { hasText: /night/i }).click();
  await expect(page.locator('body')).toHaveClass(/\bnight\b/);
  expect(await page.evaluate(() => localStorage.getItem('velnorpdf.night'))).toBe('1');
  expect((await openMenu(page)).find((i) => /night/i.test(i.label)).checked).toBe(true);
  await expect(page.locator('.menu-item[role="menuitemcheckbox"]', { hasText: /night/i })).toHaveAttribute('aria-checked', 'true');
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.__m.toggleNight());
  await expect(page.locator('body')).not.toHaveClass(/\bnight\b/);
  expect(await page.evaluate(() => localStorage.getItem('velnorpdf.night'))).toBe('0');
  // Both survive a restart.
  await page.evaluate(() => {
    localStorage.setItem('velnorpdf.theme', 'dark');
    localStorage.setItem('velnorpdf.night', '1');
  });
  await openApp(page);
  await expect(page.locator('html')).toHaveAttribute('data-theme', 'dark');
  await expect(page.locator('body')).toHaveClass(/\bnight\b/);
});

test('F4 on a wide window hides the sidebar, stores it and refits the width', async ({ page }) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await openFive(page);
  const scale = () => page.evaluate(() => window.__core.state.scale);
  const before = await scale();
  await page.keyboard.press('F4');
  await expect(page.locator('#sidebar')).toHaveClass(/\bhidden\b/);
  expect(await page.evaluate(() => localStorage.getItem('velnorpdf.sidebar'))).toBe('0');
  await expect.poll(scale).toBeGreaterThan(before);
  // Choosing a tab while hidden opens the sidebar on that tab.
  await page.evaluate(() => window.__m.showTab('comments'));
  await expect(page.locator('#sidebar')).not.toHaveClass(/\bhidden\b/);
  await expect(page.locator('#sidebar [data-panel="comments"]')).toBeVisible();
  await expect(page.locator('#sidebar [data-panel="pages"]')).toBeHidden();
  await expect(page.locator('#tab-comments')).toHaveClass(/\bactive\b/);
  expect(await page.evaluate(() => localStorage.getItem('velnorpdf.sidebar'))).toBe('1');
  // A click on a tab button does the same.
  await page.click('#sidebar [data-tab="pages"]');
  await expect(page.locator('#sidebar [data-panel="pages"]')).toBeVisible();
});

test('on a small screen F4 opens the drawer and the backdrop closes it, storing nothing', async ({ page }) => {
  await page.setViewportSize({ width: 700, height: 800 });
  await openFive(page);
  await page.evaluate(() => localStorage.removeItem('velnorpdf.sidebar'));
  await expect(page.locator('#sidebar')).toHaveClass(/\bhidden\b/);
  await page.keyboard.press('F4');
  await expect(page.locator('body')).toHaveClass(/\bdrawer-open\b/);
  await expect(page.locator('#drawer-backdrop')).toBeVisible();
  await page.mouse.click(680, 400);
  await expect(page.locator('body')).not.toHaveClass(/\bdrawer-open\b/);
  await expect(page.locator('#sidebar')).toHaveClass(/\bhidden\b/);
  expect(await page.evaluate(() => localStorage.getItem('velnorpdf.sidebar'))).toBe(null);
});

test('presentation fits the current page and leaving returns to fit-width on the same page', async ({ page }) => {
  await openFive(page);
  // Record what the platform is asked, without leaving the headless window.
  await page.evaluate(() => {
    window.__fs = [];
    document.documentElement.requestFullscreen = async () => window.__fs.push(true);
  });
  await page.evaluate(() => window.__viewer.scrollToIndex(4));
  await expect.poll(() => page.evaluate(() => window.__core.state.current)).toBe(4);
  await page.keyboard.press('F5');
  await expect(page.locator('body')).toHaveClass(/\bpresenting\b/);
  await expect(page.locator('#topbar')).toBeHidden();
  await expect.poll(() => page.evaluate(() => window.__core.state.zoomMode)).toBe('screen');
  expect(await page.evaluate(() => window.__core.state.current)).toBe(4);
  expect(await page.evaluate(() => window.__fs)).toEqual([true]);
  // In presentation Space and the up arrow move by page.
  await page.keyboard.press('ArrowUp');
  await expect.poll(() => page.evaluate(() => window.__core.state.current)).toBe(3);
  await page.keyboard.press(' ');
  await expect.poll(() => page.evaluate(() => window.__core.state.current)).toBe(4);
  await page.keyboard.press('Escape');
  await expect(page.locator('body')).not.toHaveClass(/\bpresenting\b/);
  await expect.poll(() => page.evaluate(() => window.__core.state.zoomMode)).toBe('width');
  await expect.poll(() => page.evaluate(() => window.__core.state.current)).toBe(4);
});

test('closing the document while presenting leaves presentation mode', async ({ page }) => {
  await openFive(page);
  await page.evaluate(() => window.__m.togglePresentation(true));
  await expect(page.locator('body')).toHaveClass(/\bpresenting\b/);
  await page.keyboard.press('Control+w');
  await expect(page.locator('body')).not.toHaveClass(/\bhas-doc\b/);
  await expect(page.locator('body')).not.toHaveClass(/\bpresenting\b/);
  expect(await page.evaluate(() => window.__m.isPresenting())).toBe(false);
  await expect(page.locator('#topbar')).toBeVisible();
});

test('F1 shows the shortcuts table; the about box names the libraries and opens the site outside', async ({ page }) => {
  await openApp(page);
  await page.evaluate(() => window.__m.switchLanguage('en'));
  await page.keyboard.press('F1');
  const dialog = page.locator('.modal');
  await expect(dialog.locator('h2')).toHaveText('Keyboard shortcuts');
  const keys = await dialog.locator('.keys-table kbd').allTextContents();
  // No "new document" row in a browser.
  expect(keys[0]).toBe('Ctrl+O');
  expect(keys).toContain('Ctrl + / Ctrl \u2212');
  expect(keys.at(-1)).toBe('Esc');
  await page.keyboard.press('Enter');
  await expect(dialog).toHaveCount(0);

  await page.evaluate(() => {
    window.__opened = [];
    window.open = (url) => window.__opened.push(url);
  });
  await openMenu(page);
  await page.locator('.menu-item', { hasText: 'About' }).click();
  const version = await page.evaluate(() => window.__viewer.pdfjsLib.version);
  await expect(dialog.locator('.about-libs')).toHaveText(`pdf.js ${version} · @cantoo/pdf-lib 2.11.1`);
  await dialog.locator('.about-link').click();
  expect(await page.evaluate(() => window.__opened)).toEqual(['https://velnor.example']);
  expect(page.url()).toMatch(/localhost:\d+\/$/);
});

// What the window prints for keys, units and colons in each language: the shortcuts
// table, the main menu, the tooltips, the properties dialog and the status bar.
const FRENCH_ONLY = [/\bMaj\b/, /\bmolette\b/i, /\bKo\b/, /\bMo\b/, / :/, /\b(Début|Fin|Suppr|Entrée|Échap|Espace|Flèches)\b/];
const wordRows = [
  { lang: 'en', want: ['Ctrl+Shift+S', 'Ctrl + wheel', 'Home / End', 'Alt+Arrows', 'Delete (Del)', 'Language: English', /^\d+ KB$/] },
  { lang: 'fr', want: ['Ctrl+Maj+S', 'Ctrl + molette', 'Début / Fin', 'Alt+Flèches', 'Supprimer (Suppr)', 'Langue : Français', /^\d+ Ko$/] },
];
for (const { lang, want } of wordRows) {
  test(`keys, units and colons are printed in the interface's language (${lang})`, async ({ page }) => {
    await openFive(page);
    await page.evaluate(async (l) => {
      window.__m.switchLanguage(l);
      const { addAnnot } = await import('/js/annots.js');
      addAnnot(window.__core.state.pages[0], { type: 'rect', x: 100, y: 500, w: 80, h: 40, color: '#e5484d', width: 3, opacity: 1, fill: null }, { selectIt: true });
    }, lang);
    await expect(page.locator('#propsbar [data-act="delSel"]')).toBeVisible();
    const texts = await page.evaluate(() => [...document.querySelectorAll('[title]')].map((n) => n.title));
    texts.push(await page.locator('#status-page').textContent());

    await page.keyboard.press('F1');
    await expect(page.locator('.modal .keys-table')).toBeVisible();
    texts.push(...await page.locator('.modal .keys-table td').allTextContents());
    await page.keyboard.press('Escape');
    await expect(page.locator('.modal')).toHaveCount(0);

    for (const i of await openMenu(page)) texts.push(i.label, i.kbd);
    await page.keyboard.press('Escape');

    await page.evaluate(() => { window.__m.propertiesDialog(); });
    await expect(page.locator('.modal .facts')).toBeVisible();
    texts.push(...await page.locator('.modal .facts > *').allTextContents());
    await page.keyboard.press('Escape');

    if (lang === 'en') expect(texts.filter((text) => FRENCH_ONLY.some((re) => re.test(text)))).toEqual([]);
    for (const w of want) {
      expect(texts.some((text) => (typeof w === 'string' ? text === w : w.test(text))), `${lang}: ${w}`).toBe(true);
    }
  });
}

test('a dialog opened from the keyboard closes the stamp menu; Escape alone closes it too', async ({ page }) => {
  await openFive(page);
  await page.keyboard.press('k');
  await expect(page.locator('.menu')).toBeVisible();
  // Escape closes the menu and nothing else: the tool stays as it was.
  await page.evaluate(() => window.__m.setTool('rect'));
  await page.keyboard.press('k');
  await page.keyboard.press('Escape');
  await expect(page.locator('.menu')).toHaveCount(0);
  expect(await page.evaluate(() => window.__core.state.tool)).toBe('rect');

  await page.keyboard.press('k');
  await expect(page.locator('.menu')).toBeVisible();
  await page.keyboard.press('s');
  await expect(page.locator('.modal')).toBeVisible();
  await expect(page.locator('.menu')).toHaveCount(0);
});
