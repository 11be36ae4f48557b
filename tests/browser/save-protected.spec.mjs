// Password-protected files opened and saved through the window as a user does: the password
// typed in the dialog reads the file again when saving, its pages stay pages, and the saved
// file is protected by the same password (the message says so). Files with restrictions but
// no password to open are saved without them. Every written file is read back with qpdf and
// poppler, with and without the password.
import { test, expect } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import * as R from '../exporter-fixtures/real-world.mjs';
import { openApp, expectDocument, answerDialog, keepDownload } from './open-support.mjs';

test.describe.configure({ timeout: 90_000 });

let tmp;
test.beforeAll(() => {
  tmp = mkdtempSync(join(tmpdir(), 'velnor-protected-'));
});
test.afterAll(() => rmSync(tmp, { recursive: true, force: true }));

const LOAD_MS = 30_000;

async function open(page, bytes, name, password = null) {
  await page.evaluate(([b, n]) => {
    window.velnor.open(new Uint8Array(b), n);
  }, [Array.from(bytes), name]);
  if (password !== null) {
    await page.locator('.modal .password-input').fill(password, { timeout: LOAD_MS });
    await answerDialog(page, 'OK');
  }
  await expect(page.locator('#doc-name')).toHaveText(name, { timeout: LOAD_MS });
  await expectDocument(page, name, 2);
}

function addMark(page) {
  return page.evaluate(() => {
    const { state, checkpoint } = window.__core;
    checkpoint();
    state.pages[0].annots.push({ id: 'm', type: 'rect', x: 100, y: 100, w: 50, h: 50, color: '#ff0000', width: 2, opacity: 1, fill: null });
  });
}

// Runs `act` and answers the file it downloads.
async function download(page, act) {
  return (await keepDownload(page, tmp, act)).path;
}

const tool = (cmd, args) => {
  try {
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (err) {
    return `FAILED ${err.stderr}`;
  }
};
const withPassword = (password, flag) => (password === null ? [] : [flag, password]);

// What a reader sees of `path`, with `password` or none.
function readBack(path, password) {
  return {
    check: tool('qpdf', [...(password === null ? [] : [`--password=${password}`]), '--check', path]),
    info: tool('pdfinfo', [...withPassword(password, '-upw'), path]),
    text: tool('pdftotext', [...withPassword(password, '-upw'), path, '-']),
  };
}

for (const cipher of Object.keys(R.CIPHERS)) {
  test(`${cipher}: a typed password protects the saved file again; restrictions alone are dropped`, async ({ page }) => {
    await openApp(page);
    await open(page, R.protect(R.guardedPlain(), cipher), 'guarded.pdf', R.USER_PASSWORD);
    await addMark(page);
    const saved = await download(page, () => page.click('[data-act="save"]'));
    await expect(page.locator('#toast')).toHaveText(/^Document saved, protected by its password \(\d+ KB\)$/);
    await expect(page.locator('body')).not.toHaveClass(/\bdirty\b/);
    const locked = readBack(saved, R.USER_PASSWORD);
    expect(locked.check).toMatch(/No syntax or stream encoding errors found/);
    expect(locked.info).toMatch(/Pages:\s+2\n/);
    expect(locked.info).toMatch(/Encrypted:\s+yes .*algorithm:AES-256/);
    for (const w of R.PROTECTED_WORDS) expect(locked.text).toContain(w);
    expect(readBack(saved, null).info).toMatch(/^FAILED .*Incorrect password/s);

    // Restrictions without a password to open: no question when opening, none kept.
    await open(page, R.protect(R.guardedPlain(), cipher, { user: '' }), 'restricted.pdf');
    await addMark(page);
    const plain = await download(page, () => page.click('[data-act="save"]'));
    await expect(page.locator('#toast')).toHaveText(/^Document saved \(\d+ KB\)$/);
    const back = readBack(plain, null);
    expect(back.check).toMatch(/No syntax or stream encoding errors found/);
    expect(back.info).toMatch(/Pages:\s+2\n/);
    expect(back.info).toMatch(/Encrypted:\s+no/);
    for (const w of R.PROTECTED_WORDS) expect(back.text).toContain(w);
  });
}

test('an extraction from a protected document is protected and says so', async ({ page }) => {
  await openApp(page);
  await open(page, R.protect(R.guardedPlain(), 'AES-256'), 'guarded.pdf', R.USER_PASSWORD);
  await page.evaluate(() => { window.__core.state.current = 1; });
  const path = await download(page, () => page.evaluate(() => { window.__m.extractPages(); }));
  await expect(page.locator('#toast')).toHaveText('1 page(s) extracted, protected by the document’s password');
  const back = readBack(path, R.USER_PASSWORD);
  expect(back.info).toMatch(/Pages:\s+1\n/);
  expect(back.text).toContain(R.PROTECTED_WORDS[1]);
  expect(readBack(path, null).info).toMatch(/^FAILED .*Incorrect password/s);
});
