// Saving, extracting and printing in a browser: downloads and their names, the dirty mark,
// the confirmations before pages turn into pictures, failures, the "?" note and printing.
// Every written file is reopened here; one goes through qpdf --check as well.
import { test, expect } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument } from '@cantoo/pdf-lib';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { predictedObjectStream } from '../exporter-fixtures/real-world.mjs';
import { watchErrors, openApp, expectDocument, answerDialog, keepDownload } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

let three;
let five;
let unreadable;
let tmp;
test.beforeAll(async () => {
  three = await multiPage(3);
  five = await multiPage(5);
  unreadable = predictedObjectStream();
  tmp = mkdtempSync(join(tmpdir(), 'velnor-save-'));
});
test.afterAll(() => rmSync(tmp, { recursive: true, force: true }));

async function openBytes(page, bytes, name, count) {
  await page.evaluate(([b, n]) => {
    window.velnor.open(new Uint8Array(b), n);
  }, [Array.from(bytes), name]);
  // Opening competes with the other test worker for two cores.
  await expect(page.locator('#doc-name')).toHaveText(name, { timeout: 30_000 });
  await expectDocument(page, name, count);
}

// A change that dirties the document, as any edit does: checkpoint, then the mutation.
function addMark(page, annot = {}) {
  return page.evaluate((extra) => {
    const { state, checkpoint } = window.__core;
    checkpoint();
    state.pages[0].annots.push({
      id: `m${state.pages[0].annots.length}`, type: 'rect', x: 100, y: 100, w: 50, h: 50,
      color: '#ff0000', width: 2, opacity: 1, fill: null, ...extra,
    });
  }, annot);
}

const isDirty = (page) => page.evaluate(() => window.__core.state.dirty);

// Runs `act` and answers the download it starts: its suggested name and its bytes.
function download(page, act) {
  return keepDownload(page, tmp, act);
}

const pageTexts = (path) => execFileSync('pdftotext', ['-layout', path, '-'], { encoding: 'utf8' })
  .split('\f').map((s) => s.trim()).filter(Boolean);

test('formatSize in each language\'s units and decimal mark', async ({ page }) => {
  await openApp(page);
  // [bytes, French, English]
  const rows = [
    [0, '1 Ko', '1 KB'],
    [512, '1 Ko', '1 KB'],
    [1535, '1 Ko', '1 KB'],
    [1536, '2 Ko', '2 KB'],
    [1_048_576, '1024 Ko', '1024 KB'],
    [1_048_577, '1,0 Mo', '1.0 MB'],
    [1_258_291, '1,2 Mo', '1.2 MB'],
    [1_572_864, '1,5 Mo', '1.5 MB'],
  ];
  for (const [lang, col] of [['fr', 1], ['en', 2]]) {
    const got = await page.evaluate(({ ns, l }) => {
      window.__m.switchLanguage(l);
      return ns.map((n) => window.__m.formatSize(n));
    }, { ns: rows.map((r) => r[0]), l: lang });
    rows.forEach((r, i) => expect(got[i], `formatSize(${r[0]}) in ${lang}`).toBe(r[col]));
  }
});

// A browser without a save picker: save-as downloads a copy whose name says so, in the
// user's language.
const copyNames = [
  { lang: 'en', want: 'Scan-modified.pdf', saved: /^Document saved \(\d+ KB\)$/ },
  { lang: 'fr', want: 'Scan-modifie.pdf', saved: /^Document enregistré \(\d+ Ko\)$/ },
];
for (const r of copyNames) {
  test(`${r.lang}: without a save picker, save downloads name.pdf and save-as ${r.want}; both leave the document clean`, async ({ page }) => {
    const errors = watchErrors(page);
    await openApp(page);
    await page.evaluate((l) => {
      delete window.showSaveFilePicker;
      window.__m.switchLanguage(l);
    }, r.lang);
    await openBytes(page, three, 'Scan.PDF', 3);
    await addMark(page);
    await expect(page.locator('body')).toHaveClass(/\bdirty\b/);

    const saved = await download(page, () => page.click('[data-act="save"]'));
    expect(saved.name).toBe('Scan.pdf');
    await expect(page.locator('body')).not.toHaveClass(/\bdirty\b/);
    expect(await isDirty(page)).toBe(false);
    await expect(page.locator('#toast')).toHaveText(r.saved);
    execFileSync('qpdf', ['--check', saved.path]);
    const doc = await PDFDocument.load(saved.bytes);
    expect(doc.getPageCount()).toBe(3);

    await addMark(page, { x: 300 });
    const savedAs = await download(page, () => page.evaluate(() => window.__m.save({ saveAs: true })));
    expect(savedAs.name).toBe(r.want);
    expect(await isDirty(page)).toBe(false);
    // The browser has no path to learn: the document keeps its name.
    await expect(page.locator('#doc-name')).toHaveText('Scan.PDF');
    expect((await PDFDocument.load(savedAs.bytes)).getPageCount()).toBe(3);
    expect(errors).toEqual([]);
  });
}

test.describe('save-as through the browser\'s save picker', () => {
  // Stands in for the picker: records each request (its options and whether the user's
  // gesture still counted) and answers with window.__pick(): a fake file handle that keeps
  // what is written, or a rejection.
  async function fakePicker(page, answer) {
    await page.evaluate((kind) => {
      window.__pickerCalls = [];
      window.__written = null;
      window.showSaveFilePicker = async (options) => {
        window.__pickerCalls.push({ suggestedName: options.suggestedName, active: navigator.userActivation.isActive });
        if (kind === 'cancel') throw new DOMException('The user aborted a request.', 'AbortError');
        if (kind === 'refuse') throw new DOMException('Must be handling a user gesture.', 'SecurityError');
        return {
          kind: 'file',
          name: 'Contract signed.pdf',
          async createWritable() {
            const parts = [];
            return {
              async write(data) {
                parts.push(Array.from(new Uint8Array(data.buffer ?? data, data.byteOffset ?? 0, data.byteLength)));
              },
              async close() {
                window.__written = parts.flat();
              },
              async abort() {},
            };
          },
        };
      };
    }, answer);
  }

  test('the file chosen gets the document, which takes its name; nothing is downloaded', async ({ page }) => {
    const errors = watchErrors(page);
    await openApp(page);
    await openBytes(page, three, 'Contract.pdf', 3);
    await fakePicker(page, 'file');
    await addMark(page);
    const downloads = [];
    page.on('download', (d) => downloads.push(d));
    // From the keyboard, as a user does: the picker must open while the key still counts.
    await page.locator('#viewer').focus();
    await page.keyboard.press('Control+Shift+S');
    await expect(page.locator('#doc-name')).toHaveText('Contract signed.pdf');
    expect(await page.evaluate(() => window.__pickerCalls)).toEqual([{ suggestedName: 'Contract.pdf', active: true }]);
    const written = Uint8Array.from(await page.evaluate(() => window.__written));
    expect((await PDFDocument.load(written)).getPageCount()).toBe(3);
    expect(await isDirty(page)).toBe(false);
    expect(downloads).toEqual([]);
    expect(errors).toEqual([]);
  });

  test('cancelling the picker is no error: nothing is written and the document stays dirty', async ({ page }) => {
    const errors = watchErrors(page);
    await openApp(page);
    await openBytes(page, three, 'Contract.pdf', 3);
    await fakePicker(page, 'cancel');
    await addMark(page);
    const downloads = [];
    page.on('download', (d) => downloads.push(d));
    expect(await page.evaluate(() => window.__m.save({ saveAs: true }))).toBe(false);
    expect(await page.evaluate(() => window.__pickerCalls)).toHaveLength(1);
    await expect(page.locator('.modal')).toHaveCount(0);
    await expect(page.locator('.busy')).toHaveCount(0);
    expect(await isDirty(page)).toBe(true);
    await expect(page.locator('#doc-name')).toHaveText('Contract.pdf');
    expect(downloads).toEqual([]);
    expect(errors).toEqual([]);
  });

  test('a picker the browser refuses to show gives way to a download', async ({ page }) => {
    await openApp(page);
    await openBytes(page, three, 'Contract.pdf', 3);
    await fakePicker(page, 'refuse');
    await addMark(page);
    const copy = await download(page, () => page.evaluate(() => window.__m.save({ saveAs: true })));
    expect(copy.name).toBe('Contract-modified.pdf');
    expect((await PDFDocument.load(copy.bytes)).getPageCount()).toBe(3);
    expect(await isDirty(page)).toBe(false);
  });
});

test('cancelling the redaction warning writes nothing and keeps the document dirty', async ({ page }) => {
  await openApp(page);
  await openBytes(page, three, 'report.pdf', 3);
  await addMark(page, { type: 'redact', x: 60, y: 700, w: 200, h: 40 });
  const downloads = [];
  page.on('download', (d) => downloads.push(d));
  const result = page.evaluate(() => window.__m.save());
  await expect(page.locator('.modal .modal-body')).toHaveText(/^Redacted pages will be converted to images/);
  await expect(page.locator('.modal')).toContainText('Redact');
  await answerDialog(page, 'Cancel');
  expect(await result).toBe(false);
  expect(downloads).toEqual([]);
  expect(await isDirty(page)).toBe(true);
  await expect(page.locator('.busy')).toHaveCount(0);

  // Continuing writes the page as a picture.
  const saved = await download(page, async () => {
    page.evaluate(() => window.__m.save());
    await answerDialog(page, 'Continue');
  });
  expect(saved.name).toBe('report.pdf');
  expect(await isDirty(page)).toBe(false);
});

test('a file the output library still cannot read asks before its pages become pictures', async ({ page }) => {
  await openApp(page);
  // Read by pdf.js, beyond the output library even with its repairs (an object stream
  // behind a predictor).
  await page.evaluate((b) => window.velnor.open(new Uint8Array(b), 'odd.pdf'), Array.from(unreadable));
  await expect(page.locator('#doc-name')).toHaveText('odd.pdf', { timeout: 30_000 });
  await expectDocument(page, 'odd.pdf', 1);
  await addMark(page);

  const downloads = [];
  page.on('download', (d) => downloads.push(d));
  const result = page.evaluate(() => window.__m.save());
  await expect(page.locator('.modal .modal-body')).toHaveText(/^Some pages cannot be written as they are/);
  await answerDialog(page, 'Cancel');
  expect(await result).toBe(false);
  expect(downloads).toEqual([]);
  expect(await isDirty(page)).toBe(true);

  const saved = await download(page, async () => {
    page.evaluate(() => window.__m.save());
    await answerDialog(page, 'Continue');
  });
  execFileSync('qpdf', ['--check', saved.path]);
  // A new document of pictures.
  const doc = await PDFDocument.load(saved.bytes);
  expect(doc.getPageCount()).toBe(1);
  expect(pageTexts(saved.path)).toEqual([]);
  expect(await isDirty(page)).toBe(false);
});

test('a build that fails shows saveError and keeps the document dirty', async ({ page }) => {
  await openApp(page);
  await openBytes(page, three, 'report.pdf', 3);
  await page.evaluate(() => {
    const { state, checkpoint } = window.__core;
    checkpoint();
    // A page whose source is gone cannot be written.
    state.pages.push({ ...state.pages[0], uid: 'lost', src: 'gone', annots: [] });
  });
  const result = page.evaluate(() => window.__m.save());
  await expect(page.locator('.modal .modal-body')).toHaveText(/^Save failed: .+/);
  await answerDialog(page, 'OK');
  expect(await result).toBe(false);
  expect(await isDirty(page)).toBe(true);
  await expect(page.locator('.busy')).toHaveCount(0);
});

test('save takes named options: { saveAs: false } overwrites, a bare boolean is refused', async ({ page }) => {
  await openApp(page);
  await openBytes(page, three, 'report.pdf', 3);
  await addMark(page);
  const saved = await download(page, () => page.evaluate(() => { window.__m.save({ saveAs: false }); }));
  expect(saved.name).toBe('report.pdf');
  // The old boolean form would otherwise be read as no options and save over the file.
  expect(await page.evaluate(() => {
    try {
      window.__m.save(true);
      return 'accepted';
    } catch (err) {
      return err.name;
    }
  })).toBe('TypeError');
});

// Each output fails on a page whose source is gone; its message must not sit under the
// busy overlay, and no overlay may stay after it.
test.describe('a failed output reports in words, never under the busy overlay', () => {
  const rows = [
    { what: 'save', run: () => window.__m.save(), message: /^Save failed: .+/ },
    { what: 'extract', run: () => window.__m.extractPages(), message: /^Save failed: .+/ },
    { what: 'print', run: () => window.__m.doPrint(), message: /^Could not print: .+/ },
  ];
  for (const r of rows) {
    test(r.what, async ({ page }) => {
      await openApp(page);
      await openBytes(page, three, 'report.pdf', 3);
      await page.evaluate(() => {
        window.print = () => window.dispatchEvent(new Event('afterprint'));
        const { state, checkpoint } = window.__core;
        checkpoint();
        state.pages.unshift({ ...state.pages[0], uid: 'lost', src: 'gone', annots: [] });
        state.selPages.add('lost');
        state.current = 0;
      });
      const done = page.evaluate(`(${r.run})()`);
      await expect(page.locator('.modal .modal-body')).toHaveText(r.message);
      await expect(page.locator('.busy')).toHaveCount(0);
      await answerDialog(page, 'OK');
      await done;
      await expect(page.locator('.busy')).toHaveCount(0);
    });
  }
});

test('characters no available font has are counted after the save', async ({ page }) => {
  await openApp(page);
  await openBytes(page, three, 'report.pdf', 3);
  await addMark(page, { type: 'text', x: 80, y: 500, text: 'Prix 漢字 ok', size: 14, font: 'Helvetica', color: '#111111', bold: false });
  const saved = await download(page, () => page.evaluate(() => { window.__m.save(); }));
  expect(saved.name).toBe('report.pdf');
  await expect(page.locator('.modal .modal-body'))
    .toHaveText('2 character(s) not supported by the available fonts were replaced by “?”.');
  await expect(page.locator('#toast')).toHaveText(/^Document saved/);
  await answerDialog(page, 'OK');
  expect(pageTexts(saved.path)[0]).toMatch(/Prix\s+\?\?\s+ok/);
});

test.describe('extracting', () => {
  test('selected pages 5 and 2 give report-2p.pdf in document order; the document is untouched', async ({ page }) => {
    await openApp(page);
    await openBytes(page, five, 'report.pdf', 5);
    await addMark(page);
    await page.evaluate(() => {
      const { state } = window.__core;
      state.selPages.add(state.pages[4].uid);
      state.selPages.add(state.pages[1].uid);
    });
    const out = await download(page, () => page.click('[data-act="extract"]'));
    expect(out.name).toBe('report-2p.pdf');
    const texts = pageTexts(out.path);
    expect(texts).toHaveLength(2);
    expect(texts[0]).toContain('Page 2');
    expect(texts[1]).toContain('Page 5');
    await expect(page.locator('#toast')).toHaveText('2 page(s) extracted');
    expect(await isDirty(page)).toBe(true);
    expect(await page.evaluate(() => window.__core.state.pages.length)).toBe(5);
  });

  test('with nothing selected the current page gives report-p3.pdf', async ({ page }) => {
    await openApp(page);
    await openBytes(page, five, 'report.pdf', 5);
    await page.evaluate(() => { window.__core.state.current = 2; });
    const out = await download(page, () => page.evaluate(() => { window.__m.extractPages(); }));
    expect(out.name).toBe('report-p3.pdf');
    execFileSync('qpdf', ['--check', out.path]);
    const texts = pageTexts(out.path);
    expect(texts).toHaveLength(1);
    expect(texts[0]).toContain('Page 3');
    expect(await isDirty(page)).toBe(false);
  });
});

test('printing three pages shows progress per page and opens the print dialog once', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await openBytes(page, three, 'report.pdf', 3);
  await page.evaluate(() => {
    window.__printCalls = 0;
    // Stands in for the browser's dialog: closing it ends the print.
    window.print = () => {
      window.__printCalls++;
      setTimeout(() => window.dispatchEvent(new Event('afterprint')), 0);
    };
    window.__busyTexts = [];
    new MutationObserver((list) => {
      for (const m of list) {
        for (const n of m.addedNodes) {
          if (n.nodeType === Node.TEXT_NODE && n.parentElement?.classList.contains('busy-msg')) window.__busyTexts.push(n.textContent);
          if (n instanceof Element && n.matches('.busy')) window.__busyTexts.push(n.textContent);
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
  await page.evaluate(() => window.__m.doPrint());
  expect(await page.evaluate(() => window.__printCalls)).toBe(1);
  expect(await page.evaluate(() => window.__busyTexts)).toEqual([
    'Preparing print…', 'Preparing print… 1/3', 'Preparing print… 2/3', 'Preparing print… 3/3',
  ]);
  await expect(page.locator('.busy')).toHaveCount(0);
  await expect(page.locator('body')).not.toHaveClass(/\bprinting\b/);
  expect(errors).toEqual([]);
});

test.describe('one print at a time', () => {
  // Stands in for the browser's dialog, held open until window.__closePrint() is called:
  // each call records how many pages the print root holds, and closing the dialog records
  // how many pages the document still had at that moment.
  async function holdPrintDialog(page) {
    await page.evaluate(() => {
      window.__printed = [];
      window.__pagesWhenPrintEnded = [];
      window.print = () => {
        window.__printed.push(document.querySelectorAll('#print-root img').length);
      };
      window.__closePrint = () => {
        window.__pagesWhenPrintEnded.push(window.__core.state.pages.length);
        window.dispatchEvent(new Event('afterprint'));
      };
    });
  }

  test('a second request while the first is prepared starts no second job', async ({ page }) => {
    const errors = watchErrors(page);
    await openApp(page);
    await openBytes(page, three, 'report.pdf', 3);
    await holdPrintDialog(page);
    await page.evaluate(() => {
      window.__prints = [window.__m.doPrint()];
    });
    await expect(page.locator('.busy')).toHaveCount(1);
    await page.evaluate(() => window.__prints.push(window.__m.doPrint()));
    await expect.poll(() => page.evaluate(() => window.__printed), { timeout: 30_000 }).toEqual([3]);
    await page.evaluate(() => window.__closePrint());
    await page.evaluate(() => Promise.all(window.__prints));
    // Nothing else was printed once the dialog closed.
    expect(await page.evaluate(() => window.__printed)).toEqual([3]);
    await expect(page.locator('.busy')).toHaveCount(0);
    expect(errors).toEqual([]);
  });

  test('closing the document waits until the print dialog is closed', async ({ page }) => {
    await openApp(page);
    await openBytes(page, three, 'report.pdf', 3);
    await holdPrintDialog(page);
    await page.evaluate(() => {
      window.__printing = window.__m.doPrint();
    });
    await expect.poll(() => page.evaluate(() => window.__printed), { timeout: 30_000 }).toEqual([3]);
    await page.evaluate(() => {
      window.__closing = window.__m.closeDocument();
    });
    await page.evaluate(() => window.__closePrint());
    await page.evaluate(() => Promise.all([window.__printing, window.__closing]));
    expect(await page.evaluate(() => window.__pagesWhenPrintEnded)).toEqual([3]);
    await expect(page.locator('body')).not.toHaveClass(/\bhas-doc\b/);
  });

  test('a print right after another keeps its pages when the first one tidies up', async ({ page }) => {
    await openApp(page);
    await openBytes(page, three, 'report.pdf', 3);
    await holdPrintDialog(page);
    await page.evaluate(() => {
      window.__revoked = 0;
      const revoke = URL.revokeObjectURL.bind(URL);
      URL.revokeObjectURL = (url) => {
        window.__revoked++;
        revoke(url);
      };
    });
    await page.evaluate(async () => {
      const first = window.__m.doPrint();
      await new Promise((resolve) => {
        const wait = () => (window.__printed.length ? resolve() : setTimeout(wait, 10));
        wait();
      });
      window.__closePrint();
      await first;
      window.__second = window.__m.doPrint();
    });
    await expect.poll(() => page.evaluate(() => window.__printed), { timeout: 30_000 }).toEqual([3, 3]);
    // The first print's pictures are released a moment after its dialog closed.
    await expect.poll(() => page.evaluate(() => window.__revoked)).toBeGreaterThanOrEqual(3);
    await expect(page.locator('#print-root img')).toHaveCount(3);
    await page.evaluate(() => window.__closePrint());
    await page.evaluate(() => window.__second);
  });
});

test.describe('a long save shows its steps and can be cancelled', () => {
  // Records every text the busy overlay shows, in order.
  function recordBusyTexts(page) {
    return page.evaluate(() => {
      window.__busyTexts = [];
      new MutationObserver((list) => {
        for (const m of list) {
          for (const n of m.addedNodes) {
            if (n.nodeType === Node.TEXT_NODE && n.parentElement?.classList.contains('busy-msg')) window.__busyTexts.push(n.textContent);
            if (n instanceof Element && n.matches('.busy')) window.__busyTexts.push(n.querySelector('.busy-msg').textContent);
          }
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
  }

  test('a redacted save tells each page prepared and checked, then the writing', async ({ page }) => {
    await openApp(page);
    await openBytes(page, three, 'report.pdf', 3);
    await addMark(page, { type: 'redact', x: 60, y: 730, w: 220, h: 50 });
    await recordBusyTexts(page);
    const saved = await download(page, async () => {
      page.evaluate(() => window.__m.save());
      await answerDialog(page, 'Continue');
    });
    expect(pageTexts(saved.path).join(' ')).not.toMatch(/Page 1/);
    expect(await page.evaluate(() => window.__busyTexts)).toEqual([
      'Saving…',
      'Saving — page 1/3 prepared…',
      'Saving — page 2/3 prepared…',
      'Saving — page 3/3 prepared…',
      'Saving — reading the file back…',
      'Saving — page 1/3 checked…',
      'Saving — page 2/3 checked…',
      'Saving — page 3/3 checked…',
      'Saving — writing the file…',
    ]);
  });

  test('Cancel writes nothing and leaves the document as it was', async ({ page }) => {
    const errors = watchErrors(page);
    await openApp(page);
    await openBytes(page, three, 'report.pdf', 3);
    await addMark(page);
    const before = await page.evaluate(() => JSON.stringify(window.__core.state.pages));
    const downloads = [];
    page.on('download', (d) => downloads.push(d.suggestedFilename()));
    // Holds the output library's parsing, the first step of the save, until released.
    await page.evaluate(() => {
      const { PDFDocument } = globalThis.PDFLib;
      const load = PDFDocument.load;
      let open;
      const gate = new Promise((resolve) => { open = resolve; });
      window.__releaseParsing = () => {
        PDFDocument.load = load;
        open();
      };
      PDFDocument.load = async function held(...args) {
        await gate;
        return load.apply(this, args);
      };
      window.__saving = window.__m.save();
    });
    const cancel = page.locator('.busy button', { hasText: 'Cancel' });
    await expect(cancel).toBeFocused();
    await cancel.click();
    expect(await page.evaluate(() => window.__saving)).toBe(false);
    await expect(page.locator('.busy')).toHaveCount(0);
    await expect(page.locator('.modal')).toHaveCount(0);
    expect(await isDirty(page)).toBe(true);
    expect(await page.evaluate(() => JSON.stringify(window.__core.state.pages))).toBe(before);
    // The abandoned build goes on to its next step and stops there; the next save is the
    // only one that writes.
    await page.evaluate(() => window.__releaseParsing());
    const saved = await download(page, () => page.evaluate(() => window.__m.save()));
    expect(saved.name).toBe('report.pdf');
    expect(downloads).toEqual(['report.pdf']);
    expect(await isDirty(page)).toBe(false);
    expect(errors).toEqual([]);
  });
});
