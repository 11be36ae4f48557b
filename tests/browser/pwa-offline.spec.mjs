// The installable web app offline: a first visit stores the application, which then
// starts, opens, draws and saves without a network; a new worker version shows the update
// bar once, and reloading for it respects unsaved changes and a save under way.
import { test, expect } from '@playwright/test';
import { PDFDocument, PDFName, PDFString } from '@cantoo/pdf-lib';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { pickFile, expectDocument, answerDialog } from './open-support.mjs';
import { startServer, workerVersion, loadApp, waitForWorker } from './pwa-support.mjs';

test.use({ serviceWorkers: 'allow', locale: 'en-US' });

// One page: a blue box, and Japanese text in a font whose encoding is one of pdf.js's
// packed character maps, so drawing the page asks for vendor/cmaps/90ms-RKSJ-H.bcmap.
async function cmapPdf() {
  const doc = await PDFDocument.create();
  const page = doc.addPage([300, 200]);
  const ctx = doc.context;
  const descriptor = ctx.register(ctx.obj({
    Type: 'FontDescriptor', FontName: 'HeiseiMin-W3', Flags: 6, FontBBox: [0, -141, 1000, 859],
    ItalicAngle: 0, Ascent: 859, Descent: -141, CapHeight: 709, StemV: 69,
  }));
  const cidFont = ctx.register(ctx.obj({
    Type: 'Font', Subtype: 'CIDFontType0', BaseFont: 'HeiseiMin-W3', FontDescriptor: descriptor, DW: 1000,
    CIDSystemInfo: { Registry: PDFString.of('Adobe'), Ordering: PDFString.of('Japan1'), Supplement: 2 },
  }));
  const font = ctx.register(ctx.obj({
    Type: 'Font', Subtype: 'Type0', BaseFont: 'HeiseiMin-W3', Encoding: '90ms-RKSJ-H', DescendantFonts: [cidFont],
  }));
  page.node.set(PDFName.of('Resources'), ctx.obj({ Font: { F1: font } }));
  const content = ctx.stream('0 0 1 rg 20 20 120 60 re f BT /F1 24 Tf 20 130 Td <82a082a2> Tj ET');
  page.node.set(PDFName.of('Contents'), ctx.register(content));
  return doc.save();
}

// Share of clearly blue pixels on the first page's canvas.
function bluePixels(page) {
  return page.evaluate(() => {
    const canvas = document.querySelector('#pages .page canvas.page-canvas');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let blue = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i + 2] > 200 && data[i] < 60 && data[i + 1] < 60) blue++;
    return blue / (data.length / 4);
  });
}

test('offline after one visit: starts, opens from the cache and the picker, draws and saves', async ({ page, context }) => {
  const three = await multiPage(3);
  const server = await startServer({ extra: { '/docs/three.pdf': Buffer.from(three) } });
  try {
    await loadApp(page, server.url('/'));
    await waitForWorker(page);
    // Under the worker, the document of the address is kept on its first use.
    const withFile = server.url(`/?file=${encodeURIComponent('/docs/three.pdf')}`);
    await loadApp(page, withFile);
    await expectDocument(page, 'three.pdf', 3);
  } finally {
    await server.close();
  }
  await context.setOffline(true);

  await loadApp(page, withFileOf(server));
  await expectDocument(page, 'three.pdf', 3);
  expect(await page.evaluate(() => navigator.onLine)).toBe(false);

  await pickFile(page, 'two.pdf', await multiPage(2), '#topbar [data-act="open"]');
  await expectDocument(page, 'two.pdf', 2);

  const started = page.waitForEvent('download');
  await page.click('[data-act="save"]');
  const download = await started;
  expect(download.suggestedFilename()).toBe('two.pdf');
  const saved = await PDFDocument.load(await readAll(download));
  expect(saved.getPageCount()).toBe(2);
});

function withFileOf(server) {
  return server.url(`/?file=${encodeURIComponent('/docs/three.pdf')}`);
}

async function readAll(download) {
  const chunks = [];
  for await (const c of await download.createReadStream()) chunks.push(c);
  return Buffer.concat(chunks);
}

test('offline, a character map never used before cannot load, and the page still shows', async ({ page, context }) => {
  const server = await startServer();
  try {
    await loadApp(page, server.url('/'));
    await waitForWorker(page);
  } finally {
    await server.close();
  }
  await context.setOffline(true);
  await loadApp(page, server.url('/'));

  const failed = [];
  page.on('requestfailed', (r) => failed.push(r.url()));
  context.on('requestfailed', (r) => failed.push(r.url()));
  await pickFile(page, 'cmap.pdf', await cmapPdf());
  await expectDocument(page, 'cmap.pdf', 1);
  await expect.poll(() => bluePixels(page)).toBeGreaterThan(0.05);
  await expect.poll(() => failed.some((u) => u.endsWith('/vendor/cmaps/90ms-RKSJ-H.bcmap'))).toBe(true);
  expect(await page.evaluate(() => caches.open('velnor-pdf-1.1.7')
    .then((c) => c.keys()).then((keys) => keys.filter((r) => r.url.includes('/cmaps/')).length))).toBe(0);
});

test('a new worker version shows the update bar once and removes the old cache', async ({ page }) => {
  const server = await startServer();
  try {
    await loadApp(page, server.url('/'));
    await waitForWorker(page);
    // A first installation shows nothing.
    await expect(page.locator('#update-bar')).toHaveCount(0);
    await loadApp(page, server.url('/'));

    // The page sees the new controller as soon as the worker turns active, before its
    // activation has removed the old caches: wait for that too.
    const takeOver = async (version) => {
      server.serve('/sw.js', workerVersion(version));
      await page.evaluate(async () => {
        const changed = new Promise((ok) => navigator.serviceWorker.addEventListener('controllerchange', ok, { once: true }));
        await (await navigator.serviceWorker.getRegistration()).update();
        await changed;
      });
      await expect.poll(() => page.evaluate(() => caches.keys())).toEqual([`velnor-pdf-${version}`]);
    };
    await takeOver('1.1.8');
    await expect(page.locator('#update-bar')).toHaveCount(1);
    await expect(page.locator('#update-bar')).toHaveAttribute('role', 'status');
    await expect(page.locator('#update-bar')).toContainText('A new version of Velnor PDF is available.');
    // A change of language while the bar is up rewrites it.
    const switchLanguage = (code) => page.evaluate(async (c) => {
      (await import(new URL('js/app/menus.js', document.baseURI).href)).switchLanguage(c);
    }, code);
    await switchLanguage('fr');
    await expect(page.locator('#update-bar')).toContainText('Une nouvelle version de Velnor PDF est disponible.');
    await expect(page.locator('#update-bar [data-update="close"]')).toHaveAttribute('aria-label', 'Fermer');
    await switchLanguage('en');

    // A later version while the bar is up does not add a second one, and once closed
    // the bar stays closed.
    await takeOver('1.1.9');
    await expect(page.locator('#update-bar')).toHaveCount(1);
    await page.click('#update-bar [data-update="close"]');
    await expect(page.locator('#update-bar')).toHaveCount(0);
    await takeOver('1.2.0');
    await expect(page.locator('#update-bar')).toHaveCount(0);
  } finally {
    await server.close();
  }
});

// Brings the update bar up by publishing another worker version.
async function updateReady(page, server) {
  server.serve('/sw.js', workerVersion('2.0.0'));
  await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).update());
  await expect(page.locator('#update-bar')).toHaveCount(1);
}

// Marks the running page, so a reload shows as the mark being gone.
const markPage = (page) => page.evaluate(() => { window.__beforeReload = true; });
const stillSamePage = (page) => page.evaluate(() => window.__beforeReload === true).catch(() => false);

// Answers the dialog on screen by its button label, when the answer may reload the page.
async function answerThenLeave(page, label) {
  await page.locator('.modal').getByRole('button', { name: label, exact: true }).click();
}

test('reload asks about unsaved changes first, and "Don’t save" reloads without a second question', async ({ page }) => {
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.type());
    d.dismiss();
  });
  const server = await startServer();
  try {
    await loadApp(page, server.url('/'));
    await waitForWorker(page);
    await loadApp(page, server.url('/'));
    await pickFile(page, 'three.pdf', await multiPage(3));
    await expectDocument(page, 'three.pdf', 3);
    await page.evaluate(async () => (await import('/js/state.js')).setDirty(true));
    await updateReady(page, server);
    await markPage(page);

    await page.click('#update-bar [data-update="reload"]');
    await expect(page.locator('.modal h2')).toHaveText('Unsaved changes');
    await answerDialog(page, 'Cancel');
    expect(await stillSamePage(page)).toBe(true);
    await expect(page.locator('#update-bar')).toHaveCount(1);

    const reloaded = page.waitForEvent('load');
    await page.click('#update-bar [data-update="reload"]');
    await answerThenLeave(page, 'Don’t save');
    await reloaded;
    await page.waitForFunction(() => Boolean(window.velnor));
    expect(await stillSamePage(page)).toBe(false);
    expect(dialogs).toEqual([]);
  } finally {
    await server.close();
  }
});

test('reload waits for a save under way instead of reloading over it', async ({ page }) => {
  const server = await startServer();
  try {
    await loadApp(page, server.url('/'));
    await waitForWorker(page);
    await loadApp(page, server.url('/'));
    await pickFile(page, 'three.pdf', await multiPage(3));
    await expectDocument(page, 'three.pdf', 3);
    // A redaction makes the save ask first: the save is under way while its question is up.
    await page.evaluate(async () => {
      const { state, checkpoint } = await import('/js/state.js');
      checkpoint();
      state.pages[0].annots.push({ id: 'r1', type: 'redact', x: 100, y: 600, w: 120, h: 40 });
    });
    await updateReady(page, server);
    await markPage(page);
    await page.click('[data-act="save"]');
    await expect(page.locator('.modal h2')).toHaveText('Redact');

    // The bar sits above the question; its reload must wait for the save.
    await page.click('#update-bar [data-update="reload"]');
    const started = page.waitForEvent('download');
    const reloaded = page.waitForEvent('load');
    await answerThenLeave(page, 'Continue');
    const download = await started;
    expect(download.suggestedFilename()).toBe('three.pdf');
    // Saved, so clean: no question about unsaved changes, the page just reloads.
    await reloaded;
    await page.waitForFunction(() => Boolean(window.velnor));
    expect(await stillSamePage(page)).toBe(false);
  } finally {
    await server.close();
  }
});
