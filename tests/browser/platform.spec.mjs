// Browser branch of the platform adapter in Chromium, on a bare page of the served
// origin so that the module loads exactly as the application loads it.
import { test, expect } from '@playwright/test';

const BLANK = '/__platform-test__';

test.beforeEach(async ({ page }) => {
  await page.route(`**${BLANK}*`, (route) =>
    route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>blank</title><body></body>' }));
});

async function openBlank(page) {
  await page.goto(BLANK);
  await page.evaluate(async () => {
    window.platform = await import('/js/platform.js');
  });
}

const pickers = [
  { op: 'openPdfDialog', accept: 'application/pdf,.pdf' },
  { op: 'pickImage', accept: 'image/png,image/jpeg,image/webp,image/gif,image/bmp' },
];

for (const { op, accept } of pickers) {
  test(`${op}: a cancelled picker answers null`, async ({ page }) => {
    await openBlank(page);
    const chooserShown = page.waitForEvent('filechooser');
    const answer = page.evaluate((name) => window.platform[name](), op);
    const chooser = await chooserShown;
    expect(chooser.isMultiple()).toBe(false);
    const input = chooser.element();
    expect(await input.getAttribute('accept')).toBe(accept);
    // The picker is intercepted, so the browser never reports the cancel itself.
    await input.dispatchEvent('cancel');
    expect(await answer).toBeNull();
  });
}

test('openPdfDialog: a chosen file becomes a document record without a path', async ({ page }) => {
  await openBlank(page);
  const chooserShown = page.waitForEvent('filechooser');
  const answer = page.evaluate(async () => {
    const doc = await window.platform.openPdfDialog();
    return { name: doc.name, path: doc.path, isBytes: doc.bytes instanceof Uint8Array, bytes: [...doc.bytes] };
  });
  const chooser = await chooserShown;
  await chooser.setFiles({ name: 'été.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.7') });
  expect(await answer).toEqual({ name: 'été.pdf', path: null, isBytes: true, bytes: [...Buffer.from('%PDF-1.7')] });
});

test('saveBytes downloads under the suggested name, answers true at once and keeps the address 30 s', async ({ page }) => {
  await page.clock.install();
  await openBlank(page);
  await page.evaluate(() => {
    const create = URL.createObjectURL;
    URL.createObjectURL = (blob) => (window.lastUrl = create(blob));
  });
  const downloadStarted = page.waitForEvent('download');
  const result = await page.evaluate(async () => {
    const answer = await window.platform.saveBytes(new TextEncoder().encode('%PDF-1.7 test'), 'report.pdf');
    return { answer, links: document.querySelectorAll('a').length };
  });
  expect(result).toEqual({ answer: true, links: 0 });

  const download = await downloadStarted;
  expect(download.suggestedFilename()).toBe('report.pdf');
  const { readFile } = await import('node:fs/promises');
  expect((await readFile(await download.path())).toString()).toBe('%PDF-1.7 test');

  const fetchUrl = () => page.evaluate(() => fetch(window.lastUrl).then((r) => r.text(), () => 'revoked'));
  expect(await fetchUrl()).toBe('%PDF-1.7 test');
  await page.clock.runFor(29_000);
  expect(await fetchUrl()).toBe('%PDF-1.7 test');
  await page.clock.runFor(1_500);
  expect(await fetchUrl()).toBe('revoked');
});

test('startupFile answers null without any request; title goes to the document', async ({ page }) => {
  await openBlank(page);
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const answer = await page.evaluate(async () => {
    window.platform.setWindowTitle('• a.pdf — Velnor PDF');
    return { file: await window.platform.startupFile(), desktop: window.platform.isDesktop, title: document.title };
  });
  expect(answer).toEqual({ file: null, desktop: false, title: '• a.pdf — Velnor PDF' });
  expect(requests).toEqual([]);
});

test('leaving the page asks only when the guard refuses', async ({ page }) => {
  await openBlank(page);
  const prevented = await page.evaluate(() => {
    let clean = true;
    const guard = async () => clean;
    guard.sync = () => clean;
    window.platform.onCloseRequested(guard);
    const leave = () => {
      const event = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const whenClean = leave();
    clean = false;
    return { whenClean, whenDirty: leave() };
  });
  expect(prevented).toEqual({ whenClean: false, whenDirty: true });
});

test('openUrl opens a new browsing context without access to the page', async ({ page }) => {
  await openBlank(page);
  const popupShown = page.waitForEvent('popup');
  await page.evaluate((url) => window.platform.openUrl(url), `${BLANK}?popup`);
  const popup = await popupShown;
  await popup.waitForLoadState();
  expect(popup.url()).toContain(`${BLANK}?popup`);
  expect(await popup.evaluate(() => window.opener)).toBeNull();
});
