// Redactions checked after saving: the saved bytes are read back with pdf.js before they are
// written. A clean save and an extraction say so in their message; the same words printed
// openly on another page are no leak; text found under a black box that is still on its page
// in the output (here from a build made to forget the picture of the redacted page) fails
// the save, and nothing is downloaded; sharing is checked the same way.
import { test, expect } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from '@cantoo/pdf-lib';
import { watchErrors, openApp, expectDocument, answerDialog, keepDownload } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

const SECRET = 'ZORBLAX QUINTEL';
// The black box over the name on page 1 (Helvetica 14 at 140, 700).
const BOX = { x: 136, y: 694, w: 140, h: 20 };
const CHECKED = 'Redaction checked: nothing under the black boxes remains in the saved file.';

// Serves the output assembly with redacted pages kept as vectors: the fault the check exists
// to catch. Fails the test if the assembly no longer reads as expected.
async function forgetRasterising(page) {
  await page.route('**/js/exporter/build.js', async (route) => {
    const res = await route.fetch();
    const source = await res.text();
    const changed = source.replace("if (!doc || e.annots.some((a) => a.type === 'redact')) {", 'if (!doc) {');
    if (changed === source) throw new Error('build.js no longer chooses redacted pages for pictures as expected');
    await route.fulfill({ response: res, body: changed });
  });
}

let tmp;
test.beforeAll(() => {
  tmp = mkdtempSync(join(tmpdir(), 'velnor-redact-check-'));
});
test.afterAll(() => rmSync(tmp, { recursive: true, force: true }));

// Page 1: "Client: ZORBLAX QUINTEL" and another line; with `leak`, page 2 names the client too.
async function document({ leak }) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const p1 = doc.addPage([595, 842]);
  p1.drawText('Client:', { x: 72, y: 700, size: 14, font });
  p1.drawText(SECRET, { x: 140, y: 700, size: 14, font });
  p1.drawText('Invoice kept visible', { x: 72, y: 600, size: 14, font });
  const p2 = doc.addPage([595, 842]);
  p2.drawText(leak ? `Copy for ${SECRET}` : 'Second page', { x: 72, y: 700, size: 14, font });
  return doc.save();
}

async function openRedacted(page, bytes) {
  await openApp(page);
  await page.evaluate((b) => window.velnor.open(new Uint8Array(b), 'client.pdf'), Array.from(bytes));
  await expectDocument(page, 'client.pdf', 2);
  await page.evaluate((box) => {
    const { state, checkpoint } = window.__core;
    checkpoint();
    state.pages[0].annots.push({ id: 'red', type: 'redact', ...box });
  }, BOX);
}

async function download(page, act) {
  return (await keepDownload(page, tmp, act)).path;
}

const textOf = (path) => execFileSync('pdftotext', [path, '-'], { encoding: 'utf8' });

test('a clean save and an extraction say the redaction was checked', async ({ page }) => {
  const errors = watchErrors(page);
  await openRedacted(page, await document({ leak: false }));
  const saved = await download(page, async () => {
    page.evaluate(() => window.__m.save());
    await answerDialog(page, 'Continue');
  });
  await expect(page.locator('#toast')).toHaveText(new RegExp(`^Document saved \\(\\d+ KB\\)\\. ${CHECKED}$`));
  const text = textOf(saved);
  expect(text).not.toContain('ZORBLAX');
  expect(text).toContain('Second page');

  // Page 1 alone, extracted: no warning is asked, the check runs all the same.
  const extracted = await download(page, () => page.evaluate(() => window.__m.extractPages()));
  await expect(page.locator('#toast')).toHaveText(`1 page(s) extracted. ${CHECKED}`);
  expect(textOf(extracted)).not.toContain('ZORBLAX');

  // Without a redaction nothing is claimed.
  await page.evaluate(() => {
    window.__core.state.pages[0].annots = [];
  });
  await download(page, () => page.evaluate(() => window.__m.save()));
  await expect(page.locator('#toast')).toHaveText(/^Document saved \(\d+ KB\)$/);
  expect(errors).toEqual([]);
});

test('the same words printed openly on another page are no leak', async ({ page }) => {
  await openRedacted(page, await document({ leak: true }));
  const saved = await download(page, async () => {
    page.evaluate(() => window.__m.save());
    await answerDialog(page, 'Continue');
  });
  await expect(page.locator('#toast')).toHaveText(new RegExp(`^Document saved \\(\\d+ KB\\)\\. ${CHECKED}$`));
  const pages = textOf(saved).split('\f');
  expect(pages[0]).not.toContain('ZORBLAX');
  expect(pages[1]).toContain(`Copy for ${SECRET}`);
});

test('covered text still in the output fails the save, names it and writes nothing', async ({ page }) => {
  await forgetRasterising(page);
  await openRedacted(page, await document({ leak: false }));
  const downloads = [];
  page.on('download', (d) => downloads.push(d));
  const result = page.evaluate(() => window.__m.save());
  await answerDialog(page, 'Continue');
  await expect(page.locator('.modal .modal-body')).toHaveText(
    `Save failed: text hidden under the black boxes is still in the file, so nothing was written (“${SECRET}”).`,
  );
  await answerDialog(page, 'OK');
  expect(await result).toBe(false);
  expect(downloads).toEqual([]);
  expect(await page.evaluate(() => window.__core.state.dirty)).toBe(true);
});

test('sharing is checked like a save: covered text still in the output shares nothing', async ({ page }) => {
  await page.addInitScript(() => {
    window.__shared = [];
    navigator.canShare = () => true;
    navigator.share = async (data) => {
      window.__shared.push(data.files[0].name);
    };
  });
  await forgetRasterising(page);
  await openRedacted(page, await document({ leak: false }));
  const sharing = page.evaluate(() => window.__m.shareDocument());
  await expect(page.locator('.modal .modal-body')).toHaveText(/^Save failed: text hidden under the black boxes is still in the file/);
  await answerDialog(page, 'OK');
  await sharing;
  expect(await page.evaluate(() => window.__shared)).toEqual([]);
});

test('sharing a document whose redactions hold is not refused', async ({ page }) => {
  await page.addInitScript(() => {
    window.__shared = [];
    navigator.canShare = () => true;
    navigator.share = async (data) => {
      window.__shared.push(data.files[0].name);
    };
  });
  await openRedacted(page, await document({ leak: true }));
  await page.evaluate(() => window.__m.shareDocument());
  expect(await page.evaluate(() => window.__shared)).toEqual(['client.pdf']);
});

// Every reading of an output starts a pdf.js worker; one that fails to load must still
// release it, or each failed check leaves a worker running for the rest of the session.
test('an output that does not load leaves no pdf.js worker behind', async ({ page }) => {
  await openApp(page);
  const left = await page.evaluate(async () => {
    const live = new Set();
    const Base = window.Worker;
    window.Worker = class extends Base {
      constructor(...args) {
        super(...args);
        live.add(this);
      }

      terminate() {
        live.delete(this);
        super.terminate();
      }
    };
    try {
      const { documentText } = await import('/js/exporter/redact-check.js');
      const notPdf = new TextEncoder().encode('%PDF-1.7\nnot a document at all\n%%EOF\n');
      const failure = await documentText(notPdf).then(() => null, (err) => err.name);
      return { failure, live: live.size };
    } finally {
      window.Worker = Base;
    }
  });
  expect(left).toEqual({ failure: 'InvalidPDFException', live: 0 });
});
