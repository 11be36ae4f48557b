// Sharing the document where the browser can share PDF files: the file handed to the share
// sheet, a dismissed sheet, a failed share and a failed build, and never in the desktop host.
import { test, expect } from '@playwright/test';
import { PDFDocument } from '@cantoo/pdf-lib';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { openApp, openBytes, installFakeHost, answerDialog } from './open-support.mjs';

test.use({ locale: 'en-US' });

// A share sheet that records what it gets and then fails with `failWith` (a DOMException
// name), or succeeds when it is null. The browser here has none of its own.
async function fakeShareSheet(page, { acceptsPdf = true } = {}) {
  await page.addInitScript((acceptsPdf) => {
    window.__shared = [];
    window.__shareFails = null;
    navigator.canShare = (data) => acceptsPdf && Array.isArray(data?.files) && data.files.every((f) => f.type === 'application/pdf');
    navigator.share = async (data) => {
      const file = data.files[0];
      window.__shared.push({ title: data.title, name: file.name, type: file.type, bytes: Array.from(new Uint8Array(await file.arrayBuffer())) });
      if (window.__shareFails) throw new DOMException('share failed here', window.__shareFails);
    };
  }, acceptsPdf);
}

async function openThree(page) {
  await openBytes(page, await multiPage(3), 'report.pdf', 3);
}

test('the built document goes to the share sheet, and the document stays as it was', async ({ page }) => {
  await fakeShareSheet(page);
  await openApp(page);
  expect(await page.evaluate(() => window.__m.canShareFiles())).toBe(true);
  await page.evaluate(() => window.__m.shareDocument());
  expect(await page.evaluate(() => window.__shared.length)).toBe(0);

  await openThree(page);
  await page.evaluate(async () => {
    const { state, checkpoint } = window.__core;
    checkpoint();
    state.pages.splice(1, 1);
  });
  await page.evaluate(() => window.__m.shareDocument());
  const [shared] = await page.evaluate(() => window.__shared);
  expect({ title: shared.title, name: shared.name, type: shared.type }).toEqual({ title: 'report.pdf', name: 'report.pdf', type: 'application/pdf' });
  expect((await PDFDocument.load(new Uint8Array(shared.bytes))).getPageCount()).toBe(2);
  expect(await page.evaluate(() => window.__core.state.dirty)).toBe(true);
  await expect(page.locator('.busy')).toHaveCount(0);
  await expect(page.locator('.modal')).toHaveCount(0);
});

test('a dismissed share sheet says nothing; another failure says why', async ({ page }) => {
  await fakeShareSheet(page);
  await openApp(page);
  await openThree(page);
  await page.evaluate(() => { window.__shareFails = 'AbortError'; });
  await page.evaluate(() => window.__m.shareDocument());
  expect(await page.evaluate(() => window.__shared.length)).toBe(1);
  await expect(page.locator('.modal')).toHaveCount(0);

  await page.evaluate(() => { window.__shareFails = 'NotAllowedError'; });
  const sharing = page.evaluate(() => window.__m.shareDocument());
  await expect(page.locator('.modal p')).toHaveText('Could not share: share failed here');
  await answerDialog(page, 'OK');
  await sharing;
});

test('a document that cannot be built shows saveError and shares nothing', async ({ page }) => {
  await fakeShareSheet(page);
  await openApp(page);
  await openThree(page);
  // Without the output library nothing can be built.
  await page.evaluate(() => { window.PDFLib = undefined; });
  const sharing = page.evaluate(() => window.__m.shareDocument());
  await expect(page.locator('.modal p')).toHaveText(/^Save failed: \S/);
  await expect(page.locator('.busy')).toHaveCount(0);
  await answerDialog(page, 'OK');
  await sharing;
  expect(await page.evaluate(() => window.__shared.length)).toBe(0);
});

test('no sharing where PDF files are refused, nor in the desktop host', async ({ page, context }) => {
  await fakeShareSheet(page, { acceptsPdf: false });
  await openApp(page);
  expect(await page.evaluate(() => window.__m.canShareFiles())).toBe(false);

  const host = await context.newPage();
  await fakeShareSheet(host);
  await installFakeHost(host);
  await openApp(host);
  expect(await host.evaluate(() => window.__m.canShareFiles())).toBe(false);
});
