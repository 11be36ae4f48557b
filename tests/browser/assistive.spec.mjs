// What assistive technology and keyboard users meet beyond the accessibility engine's rules:
// icon buttons named in the current language (also after switching it), dialogs that hold
// the keyboard and give it back, menus that move with the arrows, the toast as a live region,
// a focus ring that shows in both themes, and page text readable through pdf.js's text layer.
import { test, expect } from '@playwright/test';
import { multiPage, links } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, expectDocument } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

let three;
let linked;
test.beforeAll(async () => {
  three = await multiPage(3);
  linked = await links();
});

async function openThree(page) {
  await openApp(page);
  await page.evaluate((bytes) => window.velnor.open(new Uint8Array(bytes), 'three.pdf'), Array.from(three));
  await expectDocument(page, 'three.pdf', 3);
  await page.evaluate(() => document.activeElement?.blur());
}

// Every button without text of its own, with the name assistive technology gets for it and
// the message key it should come from (null when built by code without one).
const iconButtons = (page) => page.evaluate(() => Array.from(document.querySelectorAll('button'))
  .filter((b) => b.textContent.trim() === '')
  .map((b) => ({
    where: b.dataset.act ?? b.dataset.tool ?? b.dataset.prop ?? b.className,
    name: (b.getAttribute('aria-label') ?? b.title ?? '').trim(),
    key: b.dataset.i18nTitle ?? null,
  })));

test('every icon button is named in the language in use, after each switch too', async ({ page }) => {
  const errors = watchErrors(page);
  await openThree(page);
  const messages = await page.evaluate(async () => (await import('/js/i18n.js')).MESSAGES);
  for (const lang of ['en', 'fr', 'en']) {
    await page.evaluate((l) => window.__m.switchLanguage(l), lang);
    // The properties bar and a dialog are built by code after the switch.
    await page.evaluate(() => window.__m.setTool('text'));
    await page.evaluate(() => { window.__m.shortcutsDialog(); });
    await expect(page.locator('.modal')).toBeVisible();
    const buttons = await iconButtons(page);
    expect(buttons.filter((b) => b.where === 'bold')).toHaveLength(1);
    const unnamed = buttons.filter((b) => !b.name);
    expect(unnamed, `${lang}: buttons without a name`).toEqual([]);
    const stale = buttons.filter((b) => b.key && b.name !== messages[lang][b.key]);
    expect(stale, `${lang}: names not in the current language`).toEqual([]);
    await expect(page.locator('#propsbar [data-prop="bold"]')).toHaveAttribute('aria-label', messages[lang].bold);
    await expect(page.locator('#propsbar input[type=color]').first()).toHaveAttribute('aria-label', messages[lang].customColor);
    await expect(page.locator('.modal [data-close]')).toHaveAttribute('aria-label', messages[lang].close);
    await page.keyboard.press('Escape');
    await expect(page.locator('.modal')).toHaveCount(0);
  }
  expect(errors).toEqual([]);
});

test('the chosen tool and the open sidebar tab are exposed as states', async ({ page }) => {
  await openThree(page);
  const pressed = () => page.locator('#toolrail [data-tool][aria-pressed="true"]')
    .evaluateAll((bs) => bs.map((b) => b.dataset.tool));
  const selected = () => page.locator('#sidebar [role="tab"][aria-selected="true"]')
    .evaluateAll((bs) => bs.map((b) => b.dataset.tab));
  expect(await pressed()).toEqual(['select']);
  for (const tool of ['rect', 'text', 'select']) {
    await page.evaluate((name) => window.__m.setTool(name), tool);
    expect(await pressed()).toEqual([tool]);
  }
  for (const tab of ['outline', 'comments', 'pages']) {
    await page.evaluate((name) => window.__m.showTab(name), tab);
    expect(await selected()).toEqual([tab]);
  }
});

test('links of the page layer are named and follow the window order, in the language in use', async ({ page }) => {
  await openApp(page);
  await page.evaluate((bytes) => window.velnor.open(new Uint8Array(bytes), 'links.pdf'), Array.from(linked));
  await expectDocument(page, 'links.pdf', 5);
  const layer = page.locator('#pages .page').first().locator('.annotationLayer');
  await expect(layer.locator('a')).toHaveCount(3);
  const messages = await page.evaluate(async () => (await import('/js/i18n.js')).MESSAGES);
  for (const lang of ['en', 'fr']) {
    await page.evaluate((l) => window.__m.switchLanguage(l), lang);
    const names = await layer.locator('a').evaluateAll((as) => as.map((a) => a.getAttribute('aria-label') || a.title));
    expect(names).toEqual(['https://velnor.example/docs', messages[lang].linkInside, messages[lang].linkInside]);
  }
  // pdf.js gives its sections a positive tab index, which would put them before the whole window.
  expect(await layer.locator('[tabindex]').evaluateAll((ns) => ns.map((n) => n.tabIndex).filter((i) => i > 0))).toEqual([]);
});

// The element holding the focus, described for messages.
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return { inDialog: Boolean(a?.closest('.modal')), act: a?.dataset.act ?? null, tag: a?.tagName ?? null };
});

// [dialog, how to reach its opener and open it from the keyboard, the opener's selector, title key]
const DIALOGS = [
  ['new document (from the welcome screen)', async (page) => {
    await openApp(page);
    await page.focus('#welcome [data-act="newDoc"]');
    await page.keyboard.press('Enter');
  }, '#welcome [data-act="newDoc"]', 'newDoc'],
  ['about (from the main menu)', async (page) => {
    await openApp(page);
    await page.focus('#topbar [data-act="menu"]');
    await page.keyboard.press('Enter');
    await expect(page.locator('.menu')).toBeVisible();
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
  }, '#topbar [data-act="menu"]', 'about'],
  ['signature (its other panes hold fields too)', async (page) => {
    await openThree(page);
    await page.focus('#toolrail [data-act="signature"]');
    await page.keyboard.press('Enter');
  }, '#toolrail [data-act="signature"]', 'signature'],
];

for (const [name, open, opener, titleKey] of DIALOGS) {
  test(`dialog ${name}: modal, labelled, holds the focus and gives it back`, async ({ page }) => {
    await open(page);
    const dialog = page.locator('.modal');
    await expect(dialog).toBeVisible();
    await expect(dialog).toHaveAttribute('role', 'dialog');
    await expect(dialog).toHaveAttribute('aria-modal', 'true');
    const labelId = await dialog.getAttribute('aria-labelledby');
    expect(labelId).toBeTruthy();
    const title = await page.evaluate(async (key) => (await import('/js/i18n.js')).t(key).replace(/…$/, ''), titleKey);
    await expect(page.locator(`.modal h2[id="${labelId}"]`)).toHaveText(title);
    expect((await focused(page)).inDialog).toBe(true);

    // Round the dialog twice in each direction: the focus never leaves it.
    const stops = await dialog.evaluate((box) => box.querySelectorAll('button, input, select, textarea, a[href]').length);
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let i = 0; i < stops * 2 + 1; i++) {
        await page.keyboard.press(key);
        expect((await focused(page)).inDialog, `${key} × ${i + 1}`).toBe(true);
      }
    }

    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    await expect(page.locator(opener)).toBeFocused();
  });
}

// [menu, its button, what the window needs first]
const MENUS = [
  ['main menu', '#topbar [data-act="menu"]', openApp],
  ['page menu', '.page-tools [data-act="pageMenu"]', openThree],
];

for (const [name, button, setUp] of MENUS) {
  test(`${name}: announced by its button, arrows move, Escape gives the focus back`, async ({ page }) => {
    await setUp(page);
    const opener = page.locator(button);
    await expect(opener).toHaveAttribute('aria-haspopup', 'menu');
    await expect(opener).toHaveAttribute('aria-expanded', 'false');
    await opener.focus();
    await page.keyboard.press('Enter');
    const menu = page.locator('.menu[role="menu"]');
    await expect(menu).toBeVisible();
    await expect(opener).toHaveAttribute('aria-expanded', 'true');

    const enabled = menu.locator('.menu-item:is([role="menuitem"], [role="menuitemcheckbox"], [role="menuitemradio"]):not(:disabled)');
    const count = await enabled.count();
    expect(count).toBeGreaterThan(2);
    const at = () => enabled.evaluateAll((items) => items.indexOf(document.activeElement));
    await expect.poll(at).toBe(0);
    // [key, index it leads to]
    const steps = [
      ['ArrowDown', 1], ['ArrowDown', 2], ['ArrowUp', 1], ['ArrowUp', 0], ['ArrowUp', count - 1],
      ['ArrowDown', 0], ['End', count - 1], ['Home', 0],
    ];
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      expect(await at(), `${key} → ${want}`).toBe(want);
    }
    // The keys moved within the menu only: the page did not change.
    await expect(page.locator('.menu')).toHaveCount(1);

    await page.keyboard.press('Escape');
    await expect(menu).toHaveCount(0);
    await expect(opener).toBeFocused();
    await expect(opener).toHaveAttribute('aria-expanded', 'false');
  });
}

test('the toast is a polite live region that receives each message', async ({ page }) => {
  await openApp(page);
  const toastEl = page.getByRole('status').and(page.locator('#toast'));
  await expect(toastEl).toHaveAttribute('aria-live', 'polite');
  await page.evaluate(() => window.__m.chooseTheme('dark'));
  const text = await page.evaluate(async () => (await import('/js/i18n.js')).t(`theme_${document.documentElement.dataset.theme}`));
  await expect(toastEl).toHaveText(text);
});

// WCAG's contrast ratio of two CSS colours, computed in the page.
const RING_CHECK = `(() => {
  const parse = (c) => { const m = c.match(/[\\d.]+/g).map(Number); return { rgb: m.slice(0, 3), a: m.length > 3 ? m[3] : 1 }; };
  const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const behind = (node) => {
    for (let n = node.parentElement; n; n = n.parentElement) {
      const c = parse(getComputedStyle(n).backgroundColor);
      if (c.a > 0.9) return c.rgb;
    }
    return [255, 255, 255];
  };
  const a = document.activeElement;
  const s = getComputedStyle(a);
  const l1 = lum(parse(s.outlineColor).rgb);
  const l2 = lum(behind(a));
  return {
    visible: a.matches(':focus-visible'),
    style: s.outlineStyle,
    width: parseFloat(s.outlineWidth),
    ratio: (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05),
  };
})()`;

for (const theme of ['light', 'dark']) {
  test(`keyboard focus shows a ring that stands out (${theme})`, async ({ page }) => {
    await openThree(page);
    await page.evaluate((th) => window.__m.applyTheme(th), theme);
    await page.evaluate(() => window.__m.setTool('rect'));
    // [what, how the keyboard gets there]
    const targets = [
      ['top-bar button', async () => { await page.focus('#topbar [data-act="open"]'); await page.keyboard.press('Shift'); }],
      ['side tab', async () => { await page.focus('#sidebar [data-tab="outline"]'); await page.keyboard.press('Shift'); }],
      ['thumbnail', async () => { await page.focus('#thumbs .thumb'); await page.keyboard.press('Shift'); }],
      ['colour swatch', async () => { await page.focus('#propsbar .sw'); await page.keyboard.press('Shift'); }],
      ['page view', async () => { await page.focus('#viewer'); await page.keyboard.press('Shift'); }],
      ['menu item', async () => {
        await page.focus('#topbar [data-act="menu"]');
        await page.keyboard.press('Enter');
        await page.keyboard.press('ArrowDown');
      }],
      ['dialog button', async () => {
        await page.keyboard.press('Escape');
        await page.evaluate(() => { window.__m.aboutDialog(); });
        await expect(page.locator('.modal')).toBeVisible();
        await page.keyboard.press('Tab');
      }],
    ];
    for (const [what, reach] of targets) {
      await reach();
      const ring = await page.evaluate(RING_CHECK);
      expect(ring.visible, what).toBe(true);
      expect(ring.style, what).not.toBe('none');
      expect(ring.width, what).toBeGreaterThanOrEqual(2);
      expect(ring.ratio, `${what}: ring contrast ${ring.ratio.toFixed(2)}`).toBeGreaterThanOrEqual(3);
    }
  });
}

test('every drawn page has a text layer that holds its words and scales with the zoom', async ({ page }) => {
  await openThree(page);
  // The width of "Page N" in the text layer against its page's width, for the drawn pages.
  const measure = () => page.evaluate(() => Array.from(document.querySelectorAll('#pages .page'))
    .filter((v) => v.querySelector('canvas.page-canvas'))
    .map((v) => {
      const span = Array.from(v.querySelectorAll('.textLayer span')).find((s) => /^Page \d+$/.test(s.textContent));
      return {
        page: v.getBoundingClientRect().width,
        text: span ? span.getBoundingClientRect().width : 0,
        word: span?.textContent ?? null,
        selectable: span ? getComputedStyle(span).userSelect !== 'none' : false,
      };
    }));
  await expect.poll(async () => (await measure()).every((m) => m.word)).toBe(true);
  const before = await measure();
  before.forEach((m, i) => {
    expect(m.word).toMatch(/^Page \d+$/);
    expect(m.selectable, `page ${i + 1}`).toBe(true);
  });
  const scale = await page.evaluate(() => window.__core.state.scale);
  await page.evaluate((s) => window.__viewer.setScale(s * 2, 'custom'), scale);
  // Redrawn at twice the size: the words take twice the width, as their page does.
  await expect.poll(async () => {
    const m = (await measure())[0];
    return Boolean(m?.word) && Math.abs(m.page / before[0].page - 2) < 0.02 && Math.abs(m.text / before[0].text - 2) < 0.1;
  }).toBe(true);
  // Pages drawn afresh at the new size get their text layer too.
  await expect.poll(async () => (await measure()).map((m) => m.word).every((w) => /^Page \d+$/.test(w ?? ''))).toBe(true);
});
