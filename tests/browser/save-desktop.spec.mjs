// Saving on the desktop, driven in Chromium through the stand-in host bridge: writing in
// place, the save dialog and the path it gives the document, cancelled and failing writes,
// the unsaved-changes question's "save", and saves that overlap with edits, other saves
// and openings.
import { test, expect } from '@playwright/test';
import { PDFDocument } from '@cantoo/pdf-lib';
import { multiPage, encrypted, USER_PASSWORD } from '../fixtures/make-fixtures.mjs';
import { pdfText } from '../exporter-fixtures/fixtures.mjs';
import { openApp, expectDocument, answerDialog, installFakeHost, requestClose } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

// Opening competes with the other test worker for two cores.
const LOAD_MS = 30_000;
const EACCES = 'Permission denied (os error 13)';

let two;
let three;
let lockedTwo;
test.beforeAll(async () => {
  two = await multiPage(2);
  three = await multiPage(3);
  lockedTwo = await encrypted(two);
});

// Adds the save dialog and writing to the stand-in host. The dialog answers come from
// window.__host.dialogAnswers (none left: cancelled); a write waits for __host.gate when
// one is set and fails with __host.failWrite when that is set. Every write is recorded
// with the number of writes running at its start.
async function installSaveHost(page, files) {
  await installFakeHost(page, { files });
  await page.addInitScript(() => {
    const bridge = window.__VELNOR_HOST__;
    const host = window.__host;
    const invoke = bridge.invoke;
    Object.assign(host, { dialogAnswers: [], gate: null, failWrite: null, writes: [], running: 0 });
    bridge.invoke = async (name, args, headers) => {
      if (name === 'save_dialog') {
        host.calls.push([name, args]);
        return host.dialogAnswers.length ? host.dialogAnswers.shift() : null;
      }
      if (name !== 'write_file') return invoke.call(bridge, name, args, headers);
      const path = decodeURIComponent(headers['x-path']);
      host.calls.push([name, { path }]);
      const record = { path, overlapping: host.running, done: false };
      host.writes.push(record);
      host.running++;
      try {
        if (host.gate) await host.gate;
        if (host.failWrite) throw host.failWrite;
        host.fs.set(path, new Uint8Array(args));
        record.done = true;
        return null;
      } finally {
        host.running--;
      }
    };
  });
}

async function openPath(page, path, count) {
  await page.evaluate((p) => window.__m.openFromPath(p), path);
  await expect(page.locator('#doc-name')).toHaveAttribute('title', path, { timeout: LOAD_MS });
  await expectDocument(page, path.split('/').pop(), count);
}

// Opens bytes without a path and waits until they are shown.
async function openBytes(page, bytes, name, count) {
  await page.evaluate(([b, n]) => {
    window.velnor.open(new Uint8Array(b), n);
  }, [Array.from(bytes), name]);
  await expect(page.locator('#doc-name')).toHaveText(name, { timeout: LOAD_MS });
  await expectDocument(page, name, count);
}

function addMark(page) {
  return page.evaluate(() => {
    const { state, checkpoint } = window.__core;
    checkpoint();
    state.pages[0].annots.push({
      id: `m${state.pages[0].annots.length}`, type: 'rect', x: 100, y: 100, w: 50, h: 50,
      color: '#ff0000', width: 2, opacity: 1, fill: null,
    });
  });
}

const isDirty = (page) => page.evaluate(() => window.__core.state.dirty);
const hostCalls = (page, name) => page.evaluate((n) => window.__host.calls.filter((c) => c[0] === n).map((c) => c[1]), name);
const fileAt = async (page, path) => {
  const bytes = await page.evaluate((p) => (window.__host.fs.has(p) ? Array.from(window.__host.fs.get(p)) : null), path);
  return bytes && Uint8Array.from(bytes);
};

// Holds the next writes until release() is called.
function closeGate(page) {
  return page.evaluate(() => {
    window.__host.gate = new Promise((resolve) => { window.__host.release = resolve; });
  });
}
const openGate = (page) => page.evaluate(() => {
  window.__host.gate = null;
  window.__host.release();
});

test('save with a path writes it in place without a dialog', async ({ page }) => {
  await installSaveHost(page, { '/docs/report.pdf': three });
  await openApp(page);
  await openPath(page, '/docs/report.pdf', 3);
  await addMark(page);
  await page.click('[data-act="save"]');
  await expect(page.locator('body')).not.toHaveClass(/\bdirty\b/);
  expect(await hostCalls(page, 'save_dialog')).toEqual([]);
  expect(await hostCalls(page, 'write_file')).toEqual([{ path: '/docs/report.pdf' }]);
  const doc = await PDFDocument.load(await fileAt(page, '/docs/report.pdf'));
  expect(doc.getPageCount()).toBe(3);
  expect(await page.evaluate(() => window.__host.titles.at(-1))).toBe('report.pdf — Velnor PDF');
});

test('a document without a path asks once, gets ".pdf" added, and later saves go there', async ({ page }) => {
  await installSaveHost(page, {});
  await openApp(page);
  await openBytes(page, two, 'Scan.PDF', 2);
  await addMark(page);

  await page.evaluate(() => window.__host.dialogAnswers.push('/home/ada/final'));
  expect(await page.evaluate(() => window.__m.save())).toBe(true);
  expect(await hostCalls(page, 'save_dialog')).toEqual([
    { options: { defaultPath: 'Scan.pdf', filters: [{ name: 'PDF', extensions: ['pdf'] }] } },
  ]);
  expect(await hostCalls(page, 'write_file')).toEqual([{ path: '/home/ada/final.pdf' }]);
  expect(await page.evaluate(() => window.__core.state.doc)).toEqual({ name: 'final.pdf', path: '/home/ada/final.pdf' });
  await expect(page.locator('#doc-name')).toHaveText('final.pdf');
  expect(await page.evaluate(() => JSON.parse(localStorage.getItem('velnorpdf.recent')))).toEqual(['/home/ada/final.pdf']);
  expect(await isDirty(page)).toBe(false);

  await addMark(page);
  expect(await page.evaluate(() => window.__m.save())).toBe(true);
  expect(await hostCalls(page, 'save_dialog')).toHaveLength(1);
  expect(await hostCalls(page, 'write_file')).toEqual([{ path: '/home/ada/final.pdf' }, { path: '/home/ada/final.pdf' }]);
  expect((await PDFDocument.load(await fileAt(page, '/home/ada/final.pdf'))).getPageCount()).toBe(2);

  // Save-as asks again even with a path, opening in the document's folder with its name,
  // and keeps a typed extension as it is.
  await page.evaluate(() => window.__host.dialogAnswers.push('/home/ada/COPY.PDF'));
  expect(await page.evaluate(() => window.__m.save({ saveAs: true }))).toBe(true);
  expect((await hostCalls(page, 'save_dialog'))[1].options.defaultPath).toBe('/home/ada/final.pdf');
  expect((await hostCalls(page, 'write_file')).at(-1)).toEqual({ path: '/home/ada/COPY.PDF' });
});

test('a cancelled dialog writes nothing and keeps the document dirty', async ({ page }) => {
  await installSaveHost(page, {});
  await openApp(page);
  await openBytes(page, two, 'new.pdf', 2);
  await addMark(page);
  expect(await page.evaluate(() => window.__m.save())).toBe(false);
  expect(await hostCalls(page, 'save_dialog')).toHaveLength(1);
  expect(await hostCalls(page, 'write_file')).toEqual([]);
  expect(await isDirty(page)).toBe(true);
  expect(await page.evaluate(() => window.__core.state.doc)).toEqual({ name: 'new.pdf', path: null });
  await expect(page.locator('.busy')).toHaveCount(0);
  await expect(page.locator('#toast')).not.toHaveText(/saved/);
});

test('a failing write shows saveError with the host text and keeps the document dirty', async ({ page }) => {
  await installSaveHost(page, { '/ro/report.pdf': three });
  await openApp(page);
  await openPath(page, '/ro/report.pdf', 3);
  await addMark(page);
  await page.evaluate((msg) => { window.__host.failWrite = msg; }, EACCES);
  const result = page.evaluate(() => window.__m.save());
  await expect(page.locator('.modal .modal-body')).toHaveText(`Save failed: ${EACCES}`);
  await answerDialog(page, 'OK');
  expect(await result).toBe(false);
  expect(await isDirty(page)).toBe(true);
  await expect(page.locator('.busy')).toHaveCount(0);
});

test('a file built that does not read back is never written, and the save says why', async ({ page }) => {
  await installSaveHost(page, { '/docs/report.pdf': three });
  await openApp(page);
  await openPath(page, '/docs/report.pdf', 3);
  await addMark(page);
  // Stands in for a writer fault: every object one byte away from where the
  // cross-reference puts it, which the library itself would still parse.
  await page.evaluate(() => {
    const proto = window.PDFLib.PDFCrossRefStream.prototype;
    const add = proto.addUncompressedEntry;
    proto.addUncompressedEntry = function shifted(ref, offset) {
      return add.call(this, ref, offset + 1);
    };
  });
  const result = page.evaluate(() => window.__m.save());
  await expect(page.locator('.modal .modal-body p')).toHaveText([
    'Save failed: the file built does not read back, so nothing was written.',
    /^Details: the file built does not read back \(.*cross-reference/,
  ]);
  await answerDialog(page, 'OK');
  expect(await result).toBe(false);
  expect(await hostCalls(page, 'write_file')).toEqual([]);
  expect(await fileAt(page, '/docs/report.pdf')).toEqual(three);
  expect(await isDirty(page)).toBe(true);
  await expect(page.locator('#toast')).not.toHaveText(/saved/);
});

test.describe('the unsaved-changes question', () => {
  test('"Save" writes the document and lets the window close', async ({ page }) => {
    await installSaveHost(page, { '/docs/report.pdf': three });
    await openApp(page);
    await openPath(page, '/docs/report.pdf', 3);
    await addMark(page);
    const closing = requestClose(page);
    await answerDialog(page, 'Save');
    expect(await closing).toBe(true);
    expect(await hostCalls(page, 'write_file')).toEqual([{ path: '/docs/report.pdf' }]);
    expect(await isDirty(page)).toBe(false);
  });

  test('"Save" then cancelling the location keeps the window and the document', async ({ page }) => {
    await installSaveHost(page, {});
    await openApp(page);
    await openBytes(page, two, 'new.pdf', 2);
    await addMark(page);
    const closing = requestClose(page);
    await answerDialog(page, 'Save');
    expect(await closing).toBe(false);
    expect(await hostCalls(page, 'write_file')).toEqual([]);
    expect(await isDirty(page)).toBe(true);
  });
});

test.describe('overlapping work', () => {
  test('a change made while the file is written keeps the document dirty', async ({ page }) => {
    await installSaveHost(page, { '/docs/report.pdf': three });
    await openApp(page);
    await openPath(page, '/docs/report.pdf', 3);
    await addMark(page);
    await closeGate(page);
    const first = page.evaluate(() => window.__m.save());
    await expect.poll(() => page.evaluate(() => window.__host.writes.length)).toBe(1);
    await addMark(page);
    await openGate(page);
    expect(await first).toBe(true);
    await expect(page.locator('#toast')).toHaveText(/^Document saved/);
    expect(await isDirty(page)).toBe(true);
    await expect(page.locator('body')).toHaveClass(/\bdirty\b/);
    // Saving again takes the later change and only then is the document clean.
    const written = await PDFDocument.load(await fileAt(page, '/docs/report.pdf'));
    expect(written.getPageCount()).toBe(3);
    expect(await page.evaluate(() => window.__m.save())).toBe(true);
    expect(await isDirty(page)).toBe(false);
  });

  test('a second save waits for the first: the writes never overlap', async ({ page }) => {
    await installSaveHost(page, { '/docs/report.pdf': three });
    await openApp(page);
    await openPath(page, '/docs/report.pdf', 3);
    await addMark(page);
    await closeGate(page);
    const both = page.evaluate(() => Promise.all([window.__m.save(), window.__m.save()]));
    await expect.poll(() => page.evaluate(() => window.__host.writes.length)).toBe(1);
    await openGate(page);
    expect(await both).toEqual([true, true]);
    const writes = await page.evaluate(() => window.__host.writes);
    expect(writes).toEqual([
      { path: '/docs/report.pdf', overlapping: 0, done: true },
      { path: '/docs/report.pdf', overlapping: 0, done: true },
    ]);
    expect(await isDirty(page)).toBe(false);
  });

  test('an opening started during a save waits for it, then needs no question', async ({ page }) => {
    await installSaveHost(page, { '/docs/report.pdf': three, '/docs/other.pdf': two });
    await openApp(page);
    await openPath(page, '/docs/report.pdf', 3);
    await addMark(page);
    await closeGate(page);
    const saving = page.evaluate(() => window.__m.save());
    await expect.poll(() => page.evaluate(() => window.__host.writes.length)).toBe(1);
    await page.evaluate(() => window.__m.openFromPath('/docs/other.pdf'));
    await expect.poll(() => hostCalls(page, 'read_file')).toContainEqual({ path: '/docs/other.pdf' });
    // Several frames later the saved document is still the one shown.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await page.evaluate(() => window.__core.state.doc.path)).toBe('/docs/report.pdf');
    await openGate(page);
    expect(await saving).toBe(true);
    await expect(page.locator('#doc-name')).toHaveText('other.pdf', { timeout: LOAD_MS });
    await expectDocument(page, 'other.pdf', 2);
    await expect(page.locator('.modal')).toHaveCount(0);
  });
});

// Keys still work under the busy overlay of an opening, so a save, an extraction or a print
// of the shown document can start while another document is being opened and end after it
// is shown. Each must work on the document of the moment it was asked for.
test.describe('work asked for while another document opens', () => {
  // Holds pdf-lib's parsing, the first step of every build, until release() is called.
  function holdParsing(page) {
    return page.evaluate(() => {
      const { PDFDocument } = globalThis.PDFLib;
      const load = PDFDocument.load;
      let open;
      const gate = new Promise((resolve) => { open = resolve; });
      window.__parsing = {
        held: 0,
        release() {
          PDFDocument.load = load;
          open();
        },
      };
      PDFDocument.load = async function held(...args) {
        window.__parsing.held++;
        await gate;
        return load.apply(this, args);
      };
    });
  }

  // /docs/a.pdf (three pages) is shown and /docs/b.pdf (two pages, password-protected) is
  // being opened, past the unsaved-changes check and waiting for its password. `act` runs
  // in the page and is held at its first parse while b.pdf finishes opening and is shown.
  // Answers { done }: `act`'s promise, still running.
  async function whileAnotherOpens(page, act) {
    await installSaveHost(page, { '/docs/a.pdf': three, '/docs/b.pdf': lockedTwo });
    await openApp(page);
    await openPath(page, '/docs/a.pdf', 3);
    await page.evaluate(() => { window.__m.openFromPath('/docs/b.pdf'); });
    await expect(page.locator('.modal .password-input')).toBeVisible({ timeout: LOAD_MS });
    await holdParsing(page);
    const result = page.evaluate(act);
    await expect.poll(() => page.evaluate(() => window.__parsing.held)).toBeGreaterThan(0);
    await page.locator('.modal .password-input').fill(USER_PASSWORD);
    await answerDialog(page, 'OK');
    await expect(page.locator('#page-total')).toHaveText('/ 2', { timeout: LOAD_MS });
    await expect(page.locator('#doc-name')).toHaveText('b.pdf');
    await page.evaluate(() => window.__parsing.release());
    return { done: result };
  }

  const expectBUntouched = async (page) => {
    expect(await fileAt(page, '/docs/b.pdf')).toEqual(lockedTwo);
    expect(await page.evaluate(() => window.__core.state.doc)).toEqual({ name: 'b.pdf', path: '/docs/b.pdf' });
    expect(await page.evaluate(() => window.__core.state.pages.length)).toBe(2);
  };

  test('a save writes the first document to its own path and leaves the second alone', async ({ page }) => {
    const saving = await whileAnotherOpens(page, () => window.__m.save());
    await expect.poll(() => hostCalls(page, 'write_file'), { timeout: LOAD_MS }).toHaveLength(1);
    expect(await saving.done).toBe(true);
    expect(await hostCalls(page, 'write_file')).toEqual([{ path: '/docs/a.pdf' }]);
    const written = await fileAt(page, '/docs/a.pdf');
    expect((await PDFDocument.load(written)).getPageCount()).toBe(3);
    expect(pdfText(written)).toMatch(/Page 1[\s\S]*Page 2[\s\S]*Page 3/);
    await expectBUntouched(page);
    // The title is still the second document's; it was never marked as the saved one.
    await expect(page.locator('#doc-name')).toHaveText('b.pdf');
    expect(await page.evaluate(() => window.__host.titles.at(-1))).toBe('b.pdf — Velnor PDF');
  });

  test('an extraction writes the page of the first document under its name', async ({ page }) => {
    const extracting = await whileAnotherOpens(page, () => {
      window.__host.dialogAnswers.push('/docs/a-p1.pdf');
      return window.__m.extractPages();
    });
    await expect.poll(() => hostCalls(page, 'write_file'), { timeout: LOAD_MS }).toEqual([{ path: '/docs/a-p1.pdf' }]);
    await extracting.done;
    expect((await hostCalls(page, 'save_dialog'))[0].options.defaultPath).toBe('/docs/a-p1.pdf');
    const written = await fileAt(page, '/docs/a-p1.pdf');
    expect((await PDFDocument.load(written)).getPageCount()).toBe(1);
    expect(pdfText(written)).toMatch(/Page 1/);
    await expectBUntouched(page);
    await expect(page.locator('.modal')).toHaveCount(0);
  });

  // A redacted page is drawn from the first document's pages and read back for the text it
  // covered, so its sources must outlive the opening that replaces them.
  test('a redacted page of the first document is drawn from its own pages after the second is shown', async ({ page }) => {
    const extracting = await whileAnotherOpens(page, () => {
      const { state, checkpoint } = window.__core;
      checkpoint();
      state.pages[0].annots.push({ id: 'red', type: 'redact', x: 60, y: 730, w: 220, h: 50 });
      window.__host.dialogAnswers.push('/docs/a-p1.pdf');
      return window.__m.extractPages();
    });
    await extracting.done;
    await expect(page.locator('.modal')).toHaveCount(0);
    expect(await hostCalls(page, 'write_file')).toEqual([{ path: '/docs/a-p1.pdf' }]);
    const written = await fileAt(page, '/docs/a-p1.pdf');
    expect((await PDFDocument.load(written)).getPageCount()).toBe(1);
    expect(pdfText(written)).not.toMatch(/Page 1/);
    await expectBUntouched(page);
  });

  test('a print shows the pages of the document it was asked for', async ({ page }) => {
    await page.addInitScript(() => {
      window.__printed = [];
      // Stands in for the browser's dialog: closing it ends the print.
      window.print = () => {
        window.__printed.push(document.querySelectorAll('#print-root img').length);
        setTimeout(() => window.dispatchEvent(new Event('afterprint')), 0);
      };
    });
    const printing = await whileAnotherOpens(page, () => window.__m.doPrint());
    await expect.poll(() => page.evaluate(() => window.__printed), { timeout: LOAD_MS }).toEqual([3]);
    await printing.done;
    await expect(page.locator('.modal')).toHaveCount(0);
    await expectBUntouched(page);
  });
});
