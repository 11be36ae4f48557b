// The desktop branch of opening, driven in Chromium through a stand-in host bridge:
// documents by path, the recent files, the launch file, drops from the system and the
// close request. The real host is covered by tests/desktop/open.test.mjs.
import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import {
  watchErrors, openApp, expectDocument, answerDialog, installFakeHost, requestClose,
} from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

const ENOENT = 'No such file or directory (os error 2)';

let two;
test.beforeAll(async () => {
  two = await multiPage(2);
});

const recentOf = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('velnorpdf.recent')));

// Opens by path and waits until that document is shown.
async function openPath(page, path) {
  await page.evaluate((p) => window.__m.openFromPath(p), path);
  await expect(page.locator('#doc-name')).toHaveAttribute('title', path);
  await expect(page.locator('.busy')).toHaveCount(0);
}

test('the launch file opens by its path and joins the recent files', async ({ page }) => {
  const errors = watchErrors(page);
  const path = '/home/ada/mes docs/Rapport été.PDF';
  await installFakeHost(page, { files: { [path]: two }, startup: path });
  await openApp(page);
  await expectDocument(page, 'Rapport été.PDF', 2);
  await expect(page.locator('#doc-name')).toHaveAttribute('title', path);
  expect(await page.evaluate(() => window.__core.state.doc)).toEqual({ name: 'Rapport été.PDF', path });
  // The window title goes to the host as well.
  expect(await page.evaluate(() => window.__host.titles.at(-1))).toBe('Rapport été.PDF — Velnor PDF');
  expect(await recentOf(page)).toEqual([path]);
  expect(errors).toEqual([]);
});

test('an unreadable launch file shows openError and leaves the recent files', async ({ page }) => {
  await installFakeHost(page, { startup: '/gone/old.pdf' });
  await page.addInitScript(() => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.setItem('velnorpdf.recent', JSON.stringify(['/a/keep.pdf', '/gone/old.pdf']));
      sessionStorage.setItem('seeded', '1');
    }
  });
  await openApp(page);
  await expect(page.locator('.modal-body')).toHaveText(`Could not open the file: ${ENOENT}`);
  await answerDialog(page, 'OK');
  expect(await recentOf(page)).toEqual(['/a/keep.pdf']);
  await expect(page.locator('#recent-list .recent-item')).toHaveCount(1);
  await expect(page.locator('body')).not.toHaveClass(/\bhas-doc\b/);
});

test.describe('recent files', () => {
  test('an eleventh file drops the oldest; reopening one moves it to the top', async ({ page }) => {
    const paths = Array.from({ length: 11 }, (_, i) => `/docs/f${i + 1}.pdf`);
    await installFakeHost(page, { files: Object.fromEntries(paths.map((p) => [p, two])) });
    await openApp(page);
    for (const p of paths.slice(0, 10)) await openPath(page, p);
    expect(await recentOf(page)).toEqual(paths.slice(0, 10).reverse());
    await openPath(page, paths[10]);
    const after11 = await recentOf(page);
    expect(after11).toHaveLength(10);
    expect(after11[0]).toBe('/docs/f11.pdf');
    expect(after11).not.toContain('/docs/f1.pdf');
    await openPath(page, '/docs/f5.pdf');
    const reopened = await recentOf(page);
    expect(reopened).toEqual(['/docs/f5.pdf', ...after11.filter((p) => p !== '/docs/f5.pdf')]);
  });

  test('the welcome screen lists them and a click opens one', async ({ page }) => {
    const errors = watchErrors(page);
    await installFakeHost(page, { files: { 'C:\\Users\\ada\\plan<b>.pdf': two } });
    await page.addInitScript(() => {
      localStorage.setItem('velnorpdf.recent', JSON.stringify(['C:\\Users\\ada\\plan<b>.pdf', '/srv/x.pdf']));
    });
    await openApp(page);
    await expect(page.locator('#recent')).toBeVisible();
    const items = page.locator('#recent-list li > button.recent-item');
    await expect(items).toHaveCount(2);
    // Names and folders are text, never markup.
    await expect(items.first().locator('.r-name')).toHaveText('plan<b>.pdf');
    await expect(items.first().locator('.r-path')).toHaveText('C:\\Users\\ada');
    await expect(items.first()).toHaveAttribute('title', 'C:\\Users\\ada\\plan<b>.pdf');
    await expect(items.nth(1).locator('.r-path')).toHaveText('/srv');
    await expect(items.first().locator('svg')).toHaveCount(1);
    await items.first().locator('.r-name').click();
    await expectDocument(page, 'plan<b>.pdf', 2);
    expect(errors).toEqual([]);
  });

  test('a deleted file shows openError when clicked and leaves the list', async ({ page }) => {
    await installFakeHost(page, { files: { '/a/here.pdf': two } });
    await page.addInitScript(() => {
      localStorage.setItem('velnorpdf.recent', JSON.stringify(['/a/deleted.pdf', '/a/here.pdf']));
    });
    await openApp(page);
    await page.locator('#recent-list [data-path="/a/deleted.pdf"]').click();
    await expect(page.locator('.modal-body')).toHaveText(`Could not open the file: ${ENOENT}`);
    await answerDialog(page, 'OK');
    await expect(page.locator('#recent-list .recent-item')).toHaveCount(1);
    expect(await recentOf(page)).toEqual(['/a/here.pdf']);
  });

  test('a stored list that cannot be read counts as empty and hides the block', async ({ page }) => {
    await installFakeHost(page);
    await page.addInitScript(() => localStorage.setItem('velnorpdf.recent', '{not json'));
    await openApp(page);
    await expect(page.locator('#recent')).toBeHidden();
    expect(await page.evaluate(() => window.__m.getRecent())).toEqual([]);
  });

  test('closing the document shows the welcome screen with the refreshed list', async ({ page }) => {
    await installFakeHost(page, { files: { '/a/one.pdf': two } });
    await openApp(page);
    await openPath(page, '/a/one.pdf');
    await page.evaluate(() => window.__m.closeDocument());
    await expect(page.locator('body')).not.toHaveClass(/\bhas-doc\b/);
    await expect(page.locator('#welcome')).toBeVisible();
    await expect(page.locator('#recent-list .recent-item')).toHaveText(['one.pdf/a']);
    await expect(page).toHaveTitle('Velnor PDF');
    await expect(page.locator('#doc-name')).toHaveText('');
    const after = await page.evaluate(() => {
      const { state } = window.__core;
      return { pages: state.pages.length, doc: state.doc, sources: state.sources.size, views: window.__viewer.views.size };
    });
    expect(after).toEqual({ pages: 0, doc: null, sources: 0, views: 0 });
    await expect(page.locator('#pages .page')).toHaveCount(0);
    await expect(page.locator('#thumbs .thumb')).toHaveCount(0);
  });
});

test('a drop from the system opens the first PDF path', async ({ page }) => {
  await installFakeHost(page, { files: { '/in/b.PDF': two, '/in/c.pdf': two } });
  await openApp(page);
  await page.evaluate(() => {
    for (const fn of window.__host.dropHandlers) fn({ payload: { type: 'over', paths: [] } });
    for (const fn of window.__host.dropHandlers) fn({ payload: { type: 'drop', paths: ['/in/notes.txt', '/in/b.PDF', '/in/c.pdf'] } });
  });
  await expectDocument(page, 'b.PDF', 2);
  const reads = await page.evaluate(() => window.__host.calls.filter(([n]) => n === 'read_file').map(([, a]) => a.path));
  expect(reads).toEqual(['/in/b.PDF']);
});

test.describe('closing the window', () => {
  test.beforeEach(async ({ page }) => {
    await installFakeHost(page, { files: { '/a/one.pdf': two } });
    await openApp(page);
    await openPath(page, '/a/one.pdf');
  });

  test('a clean document lets the window go without asking', async ({ page }) => {
    expect(await requestClose(page)).toBe(true);
    await expect(page.locator('.modal')).toHaveCount(0);
  });

  const answers = [
    { label: 'Cancel', allowed: false },
    { label: 'Don’t save', allowed: true },
  ];
  for (const { label, allowed } of answers) {
    test(`a dirty document asks first; "${label}" ${allowed ? 'lets it go' : 'keeps it open'}`, async ({ page }) => {
      await page.evaluate(() => window.__core.checkpoint());
      const closing = requestClose(page);
      await expect(page.locator('.modal h2')).toHaveText('Unsaved changes');
      await answerDialog(page, label);
      expect(await closing).toBe(allowed);
    });
  }

  test('a form value typed within the quiet delay makes it ask', async ({ page }) => {
    const closing = requestClose(page, { formEdit: true });
    await expect(page.locator('.modal h2')).toHaveText('Unsaved changes');
    await answerDialog(page, 'Cancel');
    expect(await closing).toBe(false);
    await expect(page).toHaveTitle('• one.pdf — Velnor PDF');
  });
});
