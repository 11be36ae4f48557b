// The accessibility engine (axe-core, run inside the page) over every state of the window a
// user meets: the welcome screen, a document with each sidebar tab, the properties bar of
// each tool, every dialog, both menus and the small-screen layout, in both languages and
// both colour themes. A violation of impact "serious" or "critical" fails the run; the
// "moderate" and "minor" ones are printed so they stay in sight.
import { createRequire } from 'node:module';
import { test, expect } from '@playwright/test';
import { multiPage, links, encrypted } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, expectDocument } from './open-support.mjs';

const AXE_PATH = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const BLOCKING = new Set(['serious', 'critical']);
const TOOLS = ['select', 'hand', 'edittext', 'text', 'highlight', 'ink', 'rect', 'ellipse', 'line', 'arrow', 'note',
  'whiteout', 'redact', 'stamp'];

// The whole set is long: one page per language and theme, moving from state to state.
test.describe.configure({ timeout: 240_000 });

let doc;
let locked;
let extra;
test.beforeAll(async () => {
  doc = await links();
  locked = await encrypted();
  extra = await multiPage(2);
});

// Runs the engine over `scope` (a selector, or the whole document) and answers its findings
// as plain records.
async function analyse(page, scope) {
  return page.evaluate(async (context) => {
    const result = await window.axe.run(context ? { include: [context] } : document, {
      resultTypes: ['violations'],
    });
    return result.violations.flatMap((v) => v.nodes.map((n) => ({
      id: v.id, impact: v.impact, target: n.target.join(' '), help: v.help,
    })));
  }, scope ?? null);
}

// A dialog is up, has taken the focus and has finished fading in (colours measured halfway
// through the fade would be wrong).
async function dialogShown(page) {
  await expect(page.locator('.modal')).toBeVisible();
  await expect.poll(() => page.evaluate(() => Boolean(document.activeElement?.closest('.modal')))).toBe(true);
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
    .map((a) => a.finished)));
}

async function closeDialogs(page) {
  while (await page.locator('.modal').count()) {
    await page.keyboard.press('Escape');
    await expect(page.locator('.modal-backdrop')).toHaveCount(0);
  }
}

// Opens `bytes` through the debug object without waiting (a password question may come first).
function startOpen(page, bytes, name) {
  return page.evaluate(({ data, file }) => {
    window.velnor.open(new Uint8Array(data), file);
  }, { data: Array.from(bytes), file: name });
}

async function openDoc(page) {
  await startOpen(page, doc, 'links.pdf');
  await expectDocument(page, 'links.pdf', 5);
}

// [name, what brings the window there, scope of the check (null: the whole window)].
// Each step starts from a window with the document open, no dialog and no menu.
const STATES = [
  ['welcome', async (page) => {
    await page.evaluate(() => window.__m.closeDocument());
    await expect(page.locator('#welcome')).toBeVisible();
  }, null],
  ['document, pages tab', async (page) => {
    await openDoc(page);
    await page.evaluate(() => window.__m.showTab('pages'));
    await expect(page.locator('#thumbs .thumb')).toHaveCount(5);
  }, null],
  ['document, outline tab', async (page) => {
    await page.evaluate(() => window.__m.showTab('outline'));
    await expect(page.locator('#outline')).toContainText('Chapter 3');
  }, null],
  ['document, comments tab', async (page) => {
    await page.evaluate(() => window.__m.showTab('comments'));
    await expect(page.locator('[data-panel="comments"]')).toBeVisible();
  }, null],
  ...TOOLS.map((tool) => [`properties bar, ${tool}`, async (page) => {
    await page.evaluate((name) => window.__m.setTool(name), tool);
    await expect(page.locator(`#toolrail [data-tool="${tool}"]`)).toHaveClass(/\bactive\b/);
  }, '#propsbar']),
  ['message dialog', async (page) => {
    await page.evaluate(() => { window.__ui.alertBox('Message'); });
    await dialogShown(page);
  }, '.modal-backdrop'],
  ['unsaved changes dialog', async (page) => {
    await page.evaluate(() => {
      window.__core.setDirty(true);
      window.__m.guardDirty();
    });
    await dialogShown(page);
  }, '.modal-backdrop'],
  ['password dialog', async (page) => {
    await page.evaluate(() => window.__core.setDirty(false));
    await startOpen(page, locked, 'locked.pdf');
    await dialogShown(page);
    await expect(page.locator('.modal input[type=password]')).toBeVisible();
  }, '.modal-backdrop'],
  ['new document dialog', async (page) => {
    await page.evaluate(() => { window.__m.newDocumentDialog(); });
    await dialogShown(page);
  }, '.modal-backdrop'],
  ['insert PDF dialog', async (page) => {
    const chooser = page.waitForEvent('filechooser');
    await page.evaluate(() => { window.__m.insertPdf(); });
    await (await chooser).setFiles({ name: 'two.pdf', mimeType: 'application/pdf', buffer: Buffer.from(extra) });
    await dialogShown(page);
  }, '.modal-backdrop'],
  ['signature dialog', async (page) => {
    await page.evaluate(() => { window.__m.signatureDialog(); });
    await dialogShown(page);
  }, '.modal-backdrop'],
  ['properties dialog', async (page) => {
    await page.evaluate(() => { window.__m.propertiesDialog(); });
    await dialogShown(page);
  }, '.modal-backdrop'],
  ['shortcuts dialog', async (page) => {
    await page.evaluate(() => { window.__m.shortcutsDialog(); });
    await dialogShown(page);
  }, '.modal-backdrop'],
  ['about dialog', async (page) => {
    await page.evaluate(() => { window.__m.aboutDialog(); });
    await dialogShown(page);
  }, '.modal-backdrop'],
  ['main menu', async (page) => {
    await page.click('#topbar [data-act="menu"]');
    await expect(page.locator('.menu')).toBeVisible();
  }, null],
  ['page menu', async (page) => {
    await page.evaluate(() => window.__m.showTab('pages'));
    await page.click('.page-tools [data-act="pageMenu"]');
    await expect(page.locator('.menu')).toBeVisible();
  }, null],
  ['small screen, drawer open', async (page) => {
    await page.setViewportSize({ width: 390, height: 760 });
    // Crossing to the small layout hides the sidebar; opening the drawer before that would be undone.
    await expect(page.locator('#sidebar')).toHaveClass(/\bhidden\b/);
    await page.evaluate(() => window.__m.toggleSidebar(true));
    await expect(page.locator('body')).toHaveClass(/\bdrawer-open\b/);
  }, null],
  ['small screen, page', async (page) => {
    await page.evaluate(() => window.__m.toggleSidebar(false));
    await expect(page.locator('body')).not.toHaveClass(/\bdrawer-open\b/);
  }, null],
];

function describe(list) {
  return list.map((v) => `  ${v.state}: ${v.id} [${v.impact}] ${v.target} — ${v.help}`).join('\n');
}

for (const lang of ['en', 'fr']) {
  for (const theme of ['light', 'dark']) {
    test(`no serious or critical finding of the accessibility engine (${lang}, ${theme})`, async ({ page }) => {
      const errors = watchErrors(page);
      await page.setViewportSize({ width: 1280, height: 860 });
      await openApp(page);
      await page.addScriptTag({ path: AXE_PATH });
      await page.evaluate(async () => {
        window.__ui = await import('/js/ui.js');
      });
      await page.evaluate(({ l, th }) => {
        window.__m.switchLanguage(l);
        window.__m.applyTheme(th);
      }, { l: lang, th: theme });
      await expect(page.locator('html')).toHaveAttribute('lang', lang);
      await expect(page.locator('html')).toHaveAttribute('data-theme', theme);
      await openDoc(page);

      const found = [];
      for (const [state, reach, scope] of STATES) {
        await reach(page);
        for (const v of await analyse(page, scope)) found.push({ state, ...v });
        await closeDialogs(page);
        await page.evaluate(() => window.__ui.closeMenu());
        await expect(page.locator('.menu')).toHaveCount(0);
      }

      const lesser = found.filter((v) => !BLOCKING.has(v.impact));
      if (lesser.length) console.log(`accessibility (${lang}, ${theme}), kept:\n${describe(lesser)}`);
      const blocking = found.filter((v) => BLOCKING.has(v.impact));
      expect(blocking, `serious or critical findings:\n${describe(blocking)}`).toEqual([]);
      expect(errors).toEqual([]);
    });
  }
}
