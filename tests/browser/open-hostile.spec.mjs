// Opening hostile and damaged files: a document without pages is refused, a load that stops
// making progress is ended, files built to exhaust pdf.js end in a clear state, and a page
// pdf.js cannot draw says so while the rest of the document keeps working.
import { test, expect } from '@playwright/test';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { multiPage, encrypted, USER_PASSWORD } from '../fixtures/make-fixtures.mjs';
import {
  zeroPages, pageTreeLoop, deepArrayContent, deepArrayObject, hugeImage, HUGE_IMAGE_BOX,
  missingEndstream, badXrefEntry,
} from '../fixtures/hostile-fixtures.mjs';
import {
  watchErrors, openApp, pickFile, expectDocument, documentStillDraws, answerDialog, installFakeHost,
} from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

const NO_PAGES = 'Could not open the file: the document has no pages.';
const STALLED = 'Could not open the file: reading it made no progress for too long and was stopped; the file may be damaged.';
const PAGE_FAILED = 'This page could not be displayed';
const OPEN_BUTTON = '#topbar [data-act="open"]';

let fx;
let tmp;
test.beforeAll(async () => {
  fx = {
    three: await multiPage(3),
    two: await multiPage(2),
    locked: await encrypted(),
    empty: await zeroPages(),
    loop: pageTreeLoop(),
    deepContent: deepArrayContent(),
    deepObject: deepArrayObject(),
    huge: hugeImage(),
    noEndstream: await missingEndstream(),
    badXref: await badXrefEntry(),
  };
  tmp = mkdtempSync(join(tmpdir(), 'velnor-hostile-'));
});
test.afterAll(() => rmSync(tmp, { recursive: true, force: true }));

// The open document is still the one named, whole, and can be drawn.
async function expectKept(page, name, count) {
  await expect(page.locator('.busy')).toHaveCount(0);
  await expect(page.locator('#doc-name')).toHaveText(name);
  await expect(page.locator('#pages .page')).toHaveCount(count);
  const kept = await page.evaluate(() => {
    const { state } = window.__core;
    return { sources: state.sources.size, own: state.pages.every((p) => state.sources.has(p.src)) };
  });
  expect(kept).toEqual({ sources: 1, own: true });
  expect(await documentStillDraws(page)).toBe(true);
}

// Another file opens afterwards: the application is still usable.
async function anotherFileOpens(page) {
  await pickFile(page, 'two.pdf', fx.two, OPEN_BUTTON);
  await expectDocument(page, 'two.pdf', 2);
}

test.describe('a document without pages', () => {
  test('pdf.js reads it as a document of 0 pages', async ({ page }) => {
    await openApp(page);
    const count = await page.evaluate(async (bytes) => {
      const { pdfjsLib } = window.__viewer;
      const pdf = await pdfjsLib.getDocument({ data: new Uint8Array(bytes) }).promise;
      const n = pdf.numPages;
      await pdf.destroy();
      return n;
    }, Array.from(fx.empty));
    expect(count).toBe(0);
  });

  test('is refused and the open document keeps its unsaved changes', async ({ page }) => {
    await openApp(page);
    await pickFile(page, 'three.pdf', fx.three);
    await expectDocument(page, 'three.pdf', 3);
    await page.evaluate(() => window.__core.checkpoint());
    await pickFile(page, 'empty.pdf', fx.empty, OPEN_BUTTON);
    await answerDialog(page, 'Don’t save');
    await expect(page.locator('.modal-body')).toHaveText(NO_PAGES);
    await answerDialog(page, 'OK');
    await expectKept(page, 'three.pdf', 3);
    const kept = await page.evaluate(() => ({ dirty: window.__core.state.dirty, undo: window.__core.canUndo() }));
    expect(kept).toEqual({ dirty: true, undo: true });
    await expect(page.locator('body')).toHaveClass(/\bdirty\b/);
  });

  test('on the welcome screen, is refused and the welcome screen stays', async ({ page }) => {
    await openApp(page);
    await pickFile(page, 'empty.pdf', fx.empty);
    await expect(page.locator('.modal-body')).toHaveText(NO_PAGES);
    await answerDialog(page, 'OK');
    await expect(page.locator('body')).not.toHaveClass(/\bhas-doc\b/);
    expect(await page.evaluate(() => ({ sources: window.__core.state.sources.size, doc: window.__core.state.doc })))
      .toEqual({ sources: 0, doc: null });
    await anotherFileOpens(page);
  });

  test('by path on the desktop, is refused and stays out of the recent files', async ({ page }) => {
    const files = { '/docs/three.pdf': fx.three, '/docs/empty.pdf': fx.empty };
    await installFakeHost(page, { files });
    await openApp(page);
    await page.evaluate(() => window.__m.openFromPath('/docs/three.pdf'));
    await expectDocument(page, 'three.pdf', 3);
    await page.evaluate(() => window.__m.openFromPath('/docs/empty.pdf'));
    await expect(page.locator('.modal-body')).toHaveText(NO_PAGES);
    await answerDialog(page, 'OK');
    await expectKept(page, 'three.pdf', 3);
    await expect(page.locator('#doc-name')).toHaveAttribute('title', '/docs/three.pdf');
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('velnorpdf.recent')))).toEqual(['/docs/three.pdf']);
  });
});

test.describe('a load that stops making progress', () => {
  // The worker script is held back, so pdf.js never starts and reports nothing.
  const holdWorker = (page) => page.route('**/vendor/pdf.worker.min.mjs', () => {});

  test('is ended after the bound with openError; the open document stays and the next file opens', async ({ page }) => {
    await openApp(page);
    await pickFile(page, 'three.pdf', fx.three);
    await expectDocument(page, 'three.pdf', 3);
    await page.evaluate(() => {
      window.__viewer.loadLimits.idleMs = 300;
    });
    await holdWorker(page);
    await pickFile(page, 'stuck.pdf', fx.two, OPEN_BUTTON);
    await expect(page.locator('.modal-body')).toHaveText(STALLED);
    await expect(page.locator('.busy')).toHaveCount(0);
    await answerDialog(page, 'OK');
    await expectKept(page, 'three.pdf', 3);

    await page.unroute('**/vendor/pdf.worker.min.mjs');
    await page.evaluate(() => {
      const { loadLimits, LOAD_IDLE_MS } = window.__viewer;
      loadLimits.idleMs = LOAD_IDLE_MS;
    });
    await anotherFileOpens(page);
  });

  // A clock the test moves by hand stands in for time, so no wait depends on the machine.
  async function useManualClock(page, idleMs) {
    await page.evaluate((ms) => {
      const due = new Map();
      let next = 1;
      window.__clock = {
        setTimeout: (fn) => {
          due.set(next, fn);
          return next++;
        },
        clearTimeout: (id) => due.delete(id),
        // Every timer armed now runs out: the bound has passed without progress.
        runOut: () => {
          const fns = [...due.values()];
          due.clear();
          for (const fn of fns) fn();
          return fns.length;
        },
      };
      window.__viewer.loadLimits.idleMs = ms;
      window.__viewer.loadLimits.timers = window.__clock;
    }, idleMs);
  }

  test('the password dialog stops the clock; the bound applies again once it is answered', async ({ page }) => {
    await openApp(page);
    await useManualClock(page, 1000);
    await pickFile(page, 'locked.pdf', fx.locked);
    const field = page.locator('.modal input[type="password"]');
    await expect(field).toBeVisible();
    // No bound is running while the user is asked.
    expect(await page.evaluate(() => window.__clock.runOut())).toBe(0);
    await field.fill(USER_PASSWORD);
    await page.keyboard.press('Enter');
    await expectDocument(page, 'locked.pdf', 2);

    // The same clock does end a load: held worker, bound run out.
    await holdWorker(page);
    await pickFile(page, 'stuck.pdf', fx.two, OPEN_BUTTON);
    await expect(page.locator('.busy')).toHaveCount(1);
    await expect.poll(() => page.evaluate(() => window.__clock.runOut())).toBeGreaterThan(0);
    await expect(page.locator('.modal-body')).toHaveText(STALLED);
    await answerDialog(page, 'OK');
    await expect(page.locator('#doc-name')).toHaveText('locked.pdf');
  });
});

test.describe('files built to exhaust pdf.js end in a clear state', () => {
  const refused = [
    { name: '100 000 nested arrays in the page object', file: 'deepObject', why: /call stack/i },
  ];

  // The document is shown once its first page object is in; the loop is only met when the
  // third page is looked for, after that.
  test('a page tree whose Kids lead back to the root: the pages before the loop draw, the third says it cannot', async ({ page }) => {
    await openApp(page);
    await pickFile(page, 'loop.pdf', fx.loop);
    await expectDocument(page, 'loop.pdf', 3);
    const pages = page.locator('#pages .page');
    await expect(pages.nth(2).locator('.page-failed')).toHaveText(PAGE_FAILED);
    await expect(page.locator('#thumbs .thumb').nth(2).locator('.thumb-failed')).toHaveText(PAGE_FAILED);
    await expect(pages.nth(0).locator('.textLayer')).toContainText('Loop 1');
    await expect(pages.nth(1).locator('.textLayer')).toContainText('Loop 2');
    const failure = await page.evaluate(() => window.__viewer.pageObjectsReady().then(() => null, (err) => err.message));
    expect(failure).toMatch(/circular reference/);
    await anotherFileOpens(page);
  });
  for (const { name, file, why } of refused) {
    test(`${name}: openError, the open document stays, another file opens`, async ({ page }) => {
      await openApp(page);
      await pickFile(page, 'three.pdf', fx.three);
      await expectDocument(page, 'three.pdf', 3);
      await pickFile(page, `${file}.pdf`, fx[file], OPEN_BUTTON);
      const body = page.locator('.modal-body');
      await expect(body).toHaveText(/^Could not open the file: /);
      await expect(body).toHaveText(why);
      await answerDialog(page, 'OK');
      await expectKept(page, 'three.pdf', 3);
      await anotherFileOpens(page);
    });
  }

  const shown = [
    { name: '100 000 nested arrays in a content stream: the words before them are drawn', file: 'deepContent', words: 'Before the arrays' },
    { name: 'an image claiming 100 000 × 100 000 pixels: the page is drawn without it', file: 'huge', words: 'Beside the image' },
  ];
  for (const { name, file, words } of shown) {
    test(name, async ({ page }) => {
      const errors = watchErrors(page);
      await openApp(page);
      await pickFile(page, `${file}.pdf`, fx[file]);
      await expectDocument(page, `${file}.pdf`, 1);
      const first = page.locator('#pages .page').first();
      await expect(first.locator('.textLayer')).toContainText(words);
      await expect(first.locator('.page-failed')).toHaveCount(0);
      // Where the image would be, the page is white: none of its claimed pixels were painted.
      const centre = await page.evaluate(([x, y, w, h]) => {
        const { state } = window.__core;
        const p = state.pages[0];
        const canvas = window.__viewer.pageCanvas(p.uid);
        const [vx, vy] = window.__viewer.viewportFor(p).convertToViewportPoint(x + w / 2, y + h / 2);
        const s = canvas.width / parseFloat(canvas.parentNode.style.width);
        return Array.from(canvas.getContext('2d').getImageData(Math.round(vx * s), Math.round(vy * s), 1, 1).data);
      }, HUGE_IMAGE_BOX);
      expect(centre).toEqual([255, 255, 255, 255]);
      await anotherFileOpens(page);
      expect(errors).toEqual([]);
    });
  }
});

test.describe('a page pdf.js cannot draw', () => {
  const damaged = [
    { name: 'a content stream without endstream', file: 'noEndstream' },
    { name: 'a cross-reference entry pointing elsewhere', file: 'badXref' },
  ];
  for (const { name, file } of damaged) {
    test(`${name}: the page and its thumbnail say so; the rest draws, scrolls and saves`, async ({ page }) => {
      await openApp(page);
      await pickFile(page, `${file}.pdf`, fx[file]);
      await expectDocument(page, `${file}.pdf`, 3);
      const pages = page.locator('#pages .page');
      await expect(pages.nth(1).locator('.page-failed')).toHaveText(PAGE_FAILED);
      await expect(pages.nth(1).locator('.page-loading, canvas')).toHaveCount(0);
      // The notice fills the page's box, above nothing but below the overlay.
      const boxes = await pages.nth(1).evaluate((el) => {
        const notice = el.querySelector('.page-failed').getBoundingClientRect();
        const box = el.getBoundingClientRect();
        return { same: notice.width === box.width && notice.height === box.height, last: el.lastElementChild.getAttribute('class') };
      });
      expect(boxes).toEqual({ same: true, last: 'overlay' });
      await expect(page.locator('#thumbs .thumb').nth(1).locator('.thumb-failed')).toHaveText(PAGE_FAILED);
      await expect(page.locator('#thumbs .thumb').nth(0).locator('canvas')).toHaveCount(1);

      // Scrolling on reaches and draws the page after it.
      await page.click('#topbar [data-act="next"]');
      await page.click('#topbar [data-act="next"]');
      await expect(page.locator('#page-input')).toHaveValue('3');
      await expect(pages.nth(2).locator('canvas.page-canvas')).toBeAttached({ timeout: 20_000 });
      await expect(pages.nth(2).locator('.textLayer')).toContainText('Page 3');
      await expect(page.locator('#thumbs .thumb').nth(2).locator('canvas')).toHaveCount(1);

      // The notice follows the language.
      const french = await page.evaluate(async () => {
        const i18n = await import('/js/i18n.js');
        i18n.setLang('fr');
        i18n.applyI18n();
        const text = document.querySelector('#pages .page-failed').textContent;
        i18n.setLang('en');
        i18n.applyI18n();
        return text;
      });
      expect(french).toBe('Cette page n’a pas pu être affichée');

      // Saving keeps every page and the words of the pages that can be read.
      await page.evaluate(() => window.__core.checkpoint());
      const started = page.waitForEvent('download');
      await page.click('[data-act="save"]');
      const dl = await started;
      const out = join(tmp, `${file}-saved.pdf`);
      await dl.saveAs(out);
      const info = execFileSync('pdfinfo', [out], { encoding: 'utf8' });
      expect(info).toMatch(/^Pages:\s+3$/m);
      const texts = execFileSync('pdftotext', ['-layout', out, '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\f').map((s) => s.trim());
      expect(texts[0]).toContain('Page 1');
      expect(texts[2]).toContain('Page 3');
      expect(readFileSync(out).length).toBeGreaterThan(0);
    });
  }

  test('a later drawing that succeeds takes the notice away, on the page and in the thumbnail', async ({ page }) => {
    await openApp(page);
    // Every drawing of page 1 fails while the flag is up, as a damaged page would: all page
    // objects share pdf.js's class, so the patch is in place before the document opens.
    await page.evaluate(async (bytes) => {
      const { pdfjsLib } = window.__viewer;
      const pdf = await pdfjsLib.getDocument({ data: new Uint8Array(bytes) }).promise;
      const proto = Object.getPrototypeOf(await pdf.getPage(1));
      await pdf.destroy();
      const render = proto.render;
      window.__failing = true;
      proto.render = function renderOrFail(params) {
        if (!window.__failing || this.pageNumber !== 1) return render.call(this, params);
        return { promise: Promise.reject(new Error('damaged content')), cancel() {} };
      };
    }, Array.from(fx.three));
    await page.evaluate((bytes) => window.velnor.open(new Uint8Array(bytes), 'three.pdf'), Array.from(fx.three));
    const first = page.locator('#pages .page').first();
    const thumb = page.locator('#thumbs .thumb').first();
    await expect(first.locator('.page-failed')).toHaveText(PAGE_FAILED);
    await expect(thumb.locator('.thumb-failed')).toHaveText(PAGE_FAILED);
    await expect(page.locator('#pages .page').nth(1).locator('canvas.page-canvas')).toBeAttached();

    await page.evaluate(() => {
      window.__failing = false;
    });
    await page.click('#topbar [data-act="zoomIn"]');
    await expect(first.locator('canvas.page-canvas')).toBeAttached();
    await expect(first.locator('.page-failed')).toHaveCount(0);
    // The thumbnail is drawn again when the page turns.
    await page.evaluate(() => {
      const { state } = window.__core;
      state.pages[0].rot = 90;
      window.__viewer.rebuildPages();
      window.__viewer.rebuildThumbs();
    });
    await expect(thumb.locator('canvas')).toHaveCount(1);
    await expect(thumb.locator('.thumb-failed')).toHaveCount(0);
  });
});
