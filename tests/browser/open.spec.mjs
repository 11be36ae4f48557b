// Opening documents in a browser: the file picker, the PDF sniffing, passwords, the
// unsaved-changes question, failures that must leave the open document usable, drops
// and the `file` address parameter.
import { test, expect } from '@playwright/test';
import { multiPage, form, encrypted, USER_PASSWORD } from '../fixtures/make-fixtures.mjs';
import {
  watchErrors, openApp, pickFile, dropFiles, expectDocument, documentStillDraws, answerDialog,
} from './open-support.mjs';

// pdf.js draws in its worker; on a busy two-core machine that can take a while.
test.describe.configure({ timeout: 60_000 });

let fx;
test.beforeAll(async () => {
  fx = { three: await multiPage(3), two: await multiPage(2), form: await form(), locked: await encrypted() };
});

// The thumbnails are built once the first page is drawn: a second document opened before
// that must end with its own thumbnails only, in order, the first one marked current.
test('a document opened before the previous one drew its first page gets its own thumbnails', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await page.evaluate(async ({ a, b }) => {
    await window.velnor.open(new Uint8Array(a), 'three.pdf');
    await window.velnor.open(new Uint8Array(b), 'two.pdf');
  }, { a: Array.from(fx.three), b: Array.from(fx.two) });
  await expectDocument(page, 'two.pdf', 2);
  await expect(page.locator('#thumbs .thumb')).toHaveCount(2);
  const uids = await page.evaluate(() => window.__core.state.pages.map((p) => p.uid));
  await expect.poll(() => page.locator('#thumbs .thumb').evaluateAll((els) => els.map((el) => el.dataset.uid))).toEqual(uids);
  await expect(page.locator('#thumbs .thumb').first()).toHaveAttribute('aria-current', 'page');
  await expect(page.locator('#thumbs .thumb[aria-current]')).toHaveCount(1);
  expect(errors).toEqual([]);
});

// Bytes of `pdf` behind `junk` leading bytes of text: readers look for the marker within
// the head and rebuild the cross-reference table moved by the prefix.
const prefixed = (n, pdf) => Buffer.concat([Buffer.alloc(n, 'x'), Buffer.from(pdf)]);

test('the file picker opens a document fitted to the width; a second one replaces it', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await expect(page).toHaveTitle('Velnor PDF');
  await pickFile(page, 'three.pdf', fx.three);
  await expectDocument(page, 'three.pdf', 3);
  await expect(page).toHaveTitle('three.pdf — Velnor PDF');
  await expect(page.locator('#doc-name')).toHaveAttribute('title', 'three.pdf');
  await expect(page.locator('#zoom-select')).toHaveValue('width');
  await expect(page.locator('#page-input')).toHaveValue('1');
  await expect(page.locator('#status-page')).toHaveText('Page 1 · 210 × 297 mm');
  await expect(page.locator('#thumbs .thumb')).toHaveCount(3);
  const first = await page.evaluate(() => {
    const { state } = window.__core;
    const { fitScale } = window.__viewer;
    return { sources: state.sources.size, primary: state.primary, scale: state.scale, fit: fitScale('width'), tool: state.tool };
  });
  expect(first.sources).toBe(1);
  expect(first.scale).toBeCloseTo(first.fit, 6);
  expect(first.tool).toBe('select');
  await expect(page.locator('#viewer')).toHaveClass(/\btool-select\b/);

  await pickFile(page, 'two.pdf', fx.two, '#topbar [data-act="open"]');
  await expectDocument(page, 'two.pdf', 2);
  const second = await page.evaluate(() => {
    const { state } = window.__core;
    return { ids: [...state.sources.keys()], primary: state.primary, srcs: [...new Set(state.pages.map((p) => p.src))] };
  });
  // The first document's source is released; only the new one is left.
  expect(second.ids).toEqual([second.primary]);
  expect(second.srcs).toEqual([second.primary]);
  expect(second.primary).not.toBe(first.primary);
  await expect(page.locator('#thumbs .thumb')).toHaveCount(2);
  expect(errors).toEqual([]);
});

test.describe('the PDF marker must lie within the first 1024 bytes', () => {
  test('a marker after 1000 bytes of text is accepted', async ({ page }) => {
    await openApp(page);
    await pickFile(page, 'late.pdf', prefixed(1000, fx.two));
    await expectDocument(page, 'late.pdf', 2);
  });

  test('a marker after 1100 bytes is refused with notPdf and the open document stays', async ({ page }) => {
    await openApp(page);
    await pickFile(page, 'three.pdf', fx.three);
    await expectDocument(page, 'three.pdf', 3);
    await page.evaluate(() => window.__core.checkpoint());
    await pickFile(page, 'junk.pdf', prefixed(1100, fx.two), '#topbar [data-act="open"]');
    // The document is dirty, so the question comes first.
    await answerDialog(page, 'Don’t save');
    await expect(page.locator('.modal-body')).toHaveText('“junk.pdf” is not a valid PDF file.');
    await expect(page.locator('.busy')).toHaveCount(0);
    await answerDialog(page, 'OK');
    await expect(page.locator('#doc-name')).toHaveText('three.pdf');
    const kept = await page.evaluate(() => ({ dirty: window.__core.state.dirty, undo: window.__core.canUndo() }));
    expect(kept).toEqual({ dirty: true, undo: true });
  });
});

test('a wrong password asks again; the right one opens the document', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await pickFile(page, 'locked.pdf', fx.locked);
  const dialog = page.locator('.modal');
  await expect(dialog.locator('h2')).toHaveText('Protected document');
  await expect(dialog.locator('.modal-body p')).toHaveText('This document is password protected.');
  const field = dialog.locator('input[type="password"]');
  await expect(field).toBeFocused();
  await expect(field).toHaveAttribute('autocomplete', 'off');
  // The opening's busy indicator stays up behind the dialog.
  await expect(page.locator('.busy')).toHaveCount(1);
  await field.fill('wrong');
  await page.keyboard.press('Enter');
  await expect(dialog.locator('.modal-body p')).toHaveText('Wrong password, try again.');
  await dialog.locator('input[type="password"]').fill(USER_PASSWORD);
  // A real pointer click: the dialog must sit above the busy overlay.
  await dialog.getByRole('button', { name: 'OK', exact: true }).click();
  await expectDocument(page, 'locked.pdf', 2);
  expect(await page.evaluate(() => window.__core.state.sources.get(window.__core.state.primary).encrypted)).toBe(true);
  expect(errors).toEqual([]);
});

test.describe('a failed opening leaves the open document fully usable', () => {
  const cancels = [
    { how: 'the cancel button', act: (page) => page.locator('.modal').getByRole('button', { name: 'Cancel' }).click() },
    { how: 'Escape', act: (page) => page.keyboard.press('Escape') },
    { how: 'a click beside the dialog', act: (page) => page.mouse.click(5, 5) },
  ];
  for (const { how, act } of cancels) {
    test(`cancelling the password by ${how} shows nothing`, async ({ page }) => {
      const errors = watchErrors(page);
      await openApp(page);
      await pickFile(page, 'three.pdf', fx.three);
      await expectDocument(page, 'three.pdf', 3);
      await pickFile(page, 'locked.pdf', fx.locked, '#topbar [data-act="open"]');
      await expect(page.locator('.modal input[type="password"]')).toBeVisible();
      await act(page);
      await expect(page.locator('.busy')).toHaveCount(0);
      await expect(page.locator('.modal')).toHaveCount(0);
      await expect(page.locator('#doc-name')).toHaveText('three.pdf');
      await expect(page).toHaveTitle('three.pdf — Velnor PDF');
      const state = await page.evaluate(() => {
        const { state } = window.__core;
        return { sources: state.sources.size, pages: state.pages.length, own: state.sources.has(state.pages[0].src) };
      });
      expect(state).toEqual({ sources: 1, pages: 3, own: true });
      expect(await documentStillDraws(page)).toBe(true);
      expect(errors).toEqual([]);
    });
  }

  // The engine's English words are no message for a French user: ours come first, in the
  // user's language, under an error title; the engine's stay as a detail line.
  const unreadable = [
    {
      lang: 'en',
      title: 'Error',
      message: 'Could not open the file: the file is damaged or is not a PDF.',
      detail: 'Details: Invalid PDF structure.',
    },
    {
      lang: 'fr',
      title: 'Erreur',
      message: 'Impossible d’ouvrir le fichier : le fichier est endommagé ou n’est pas un PDF.',
      detail: 'Détail : Invalid PDF structure.',
    },
  ];
  for (const r of unreadable) {
    test(`${r.lang}: a file pdf.js cannot read shows openError in our words, under an error title`, async ({ page }) => {
      await openApp(page);
      await page.evaluate((l) => window.__m.switchLanguage(l), r.lang);
      await pickFile(page, 'three.pdf', fx.three);
      await expectDocument(page, 'three.pdf', 3);
      await pickFile(page, 'broken.pdf', Buffer.from('%PDF-1.7\nthis is not a document\n'), '#topbar [data-act="open"]');
      await expect(page.locator('.modal-head h2')).toHaveText(r.title);
      await expect(page.locator('.modal-body p')).toHaveText([r.message, r.detail]);
      await expect(page.locator('.busy')).toHaveCount(0);
      await answerDialog(page, 'OK');
      await expect(page.locator('#doc-name')).toHaveText('three.pdf');
      expect(await page.evaluate(() => window.__core.state.sources.size)).toBe(1);
      expect(await documentStillDraws(page)).toBe(true);
      // The document can still be scrolled and drawn further on.
      await page.click('#topbar [data-act="next"]');
      await expect(page.locator('#page-input')).toHaveValue('2');
      await expect(page.locator('#pages .page').nth(1).locator('canvas.page-canvas')).toBeAttached({ timeout: 20_000 });
    });
  }
});

test.describe('the unsaved-changes question', () => {
  test.beforeEach(async ({ page }) => {
    await openApp(page);
    await pickFile(page, 'three.pdf', fx.three);
    await expectDocument(page, 'three.pdf', 3);
    await page.evaluate(() => window.__core.checkpoint());
    await expect(page).toHaveTitle('• three.pdf — Velnor PDF');
    await expect(page.locator('body')).toHaveClass(/\bdirty\b/);
  });

  test('cancel keeps the first document with its history and dirty mark', async ({ page }) => {
    await pickFile(page, 'two.pdf', fx.two, '#topbar [data-act="open"]');
    const dialog = page.locator('.modal');
    await expect(dialog.locator('h2')).toHaveText('Unsaved changes');
    await expect(dialog.locator('.modal-body')).toHaveText('Do you want to save the changes made to “three.pdf”?');
    await expect(dialog.locator('.modal-foot button')).toHaveText(['Cancel', 'Don’t save', 'Save']);
    await expect(dialog.locator('.modal-foot button.danger')).toHaveText('Don’t save');
    await expect(dialog.locator('.modal-foot button.primary')).toHaveText('Save');
    await answerDialog(page, 'Cancel');
    await expect(page.locator('#doc-name')).toHaveText('three.pdf');
    expect(await page.evaluate(() => ({ dirty: window.__core.state.dirty, undo: window.__core.canUndo() })))
      .toEqual({ dirty: true, undo: true });
    await expect(page.locator('[data-act="undo"]').first()).toBeEnabled();
  });

  test('dismissing the question with Escape counts as cancel', async ({ page }) => {
    await pickFile(page, 'two.pdf', fx.two, '#topbar [data-act="open"]');
    await expect(page.locator('.modal')).toBeVisible();
    await page.keyboard.press('Escape');
    await expect(page.locator('.modal')).toHaveCount(0);
    await expect(page.locator('#doc-name')).toHaveText('three.pdf');
    expect(await page.evaluate(() => window.__core.state.dirty)).toBe(true);
  });

  test('don’t save opens the new document clean with an empty history', async ({ page }) => {
    await pickFile(page, 'two.pdf', fx.two, '#topbar [data-act="open"]');
    await answerDialog(page, 'Don’t save');
    await expectDocument(page, 'two.pdf', 2);
    await expect(page).toHaveTitle('two.pdf — Velnor PDF');
    await expect(page.locator('body')).not.toHaveClass(/\bdirty\b/);
    await expect(page.locator('[data-act="undo"]').first()).toBeDisabled();
    expect(await page.evaluate(() => ({ dirty: window.__core.state.dirty, undo: window.__core.canUndo() })))
      .toEqual({ dirty: false, undo: false });
  });
});

test.describe('a form value typed within the quiet delay counts as unsaved', () => {
  test.beforeEach(async ({ page }) => {
    await openApp(page);
    await pickFile(page, 'form.pdf', fx.form);
    await expectDocument(page, 'form.pdf', 1);
    await expect(page.locator('.annotationLayer input')).toBeVisible({ timeout: 20_000 });
  });

  test('opening another file asks first', async ({ page }) => {
    // The edit and the opening run in one task, so the 300 ms notice cannot have fired.
    await page.evaluate((bytes) => {
      const input = document.querySelector('.annotationLayer input');
      input.value = 'Ada';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      window.velnor.open(new Uint8Array(bytes), 'two.pdf');
    }, Array.from(fx.two));
    await expect(page.locator('.modal h2')).toHaveText('Unsaved changes');
    await answerDialog(page, 'Cancel');
    await expect(page.locator('#doc-name')).toHaveText('form.pdf');
    await expect(page.locator('.annotationLayer input')).toHaveValue('Ada');
  });

  test('leaving the page is refused', async ({ page }) => {
    const prevented = await page.evaluate(() => {
      const input = document.querySelector('.annotationLayer input');
      input.value = 'Ada';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const leave = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(leave);
      return leave.defaultPrevented;
    });
    expect(prevented).toBe(true);
    await expect(page).toHaveTitle('• form.pdf — Velnor PDF');
  });

  test('without an edit, leaving is allowed', async ({ page }) => {
    const prevented = await page.evaluate(() => {
      const leave = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(leave);
      return leave.defaultPrevented;
    });
    expect(prevented).toBe(false);
  });
});

test.describe('files dropped onto the window', () => {
  const text = { name: 'notes.txt', type: 'text/plain', bytes: Buffer.from('hello') };

  test('a text file and a PDF together open the PDF', async ({ page }) => {
    await openApp(page);
    const got = await dropFiles(page, [text, { name: 'Report.PDF', type: '', bytes: fx.three }]);
    expect(got).toEqual({ hover: true, prevented: true, hoverAfter: false });
    await expectDocument(page, 'Report.PDF', 3);
  });

  test('a file typed as PDF opens whatever its name', async ({ page }) => {
    await openApp(page);
    await dropFiles(page, [{ name: 'scan', type: 'application/pdf', bytes: fx.two }]);
    await expectDocument(page, 'scan', 2);
  });

  test('a text file alone changes nothing and never lets the window navigate', async ({ page }) => {
    const errors = watchErrors(page);
    await openApp(page);
    await pickFile(page, 'three.pdf', fx.three);
    await expectDocument(page, 'three.pdf', 3);
    const got = await dropFiles(page, [text]);
    expect(got).toEqual({ hover: true, prevented: true, hoverAfter: false });
    await expect(page.locator('.modal')).toHaveCount(0);
    await expect(page.locator('.busy')).toHaveCount(0);
    await expect(page.locator('#doc-name')).toHaveText('three.pdf');
    expect(errors).toEqual([]);
  });

  test('a drag without files is left to the page', async ({ page }) => {
    await openApp(page);
    const got = await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData('text/plain', 'words');
      const e = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt });
      document.body.dispatchEvent(e);
      return { prevented: e.defaultPrevented, hover: document.body.classList.contains('drop-hover') };
    });
    expect(got).toEqual({ prevented: false, hover: false });
  });

  test('the hover mark goes when the drag leaves the window', async ({ page }) => {
    await openApp(page);
    const got = await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], 'a.pdf', { type: 'application/pdf' }));
      const fire = (type, target, init = {}) =>
        target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt, ...init }));
      fire('dragenter', document.body);
      const viewer = document.getElementById('viewer');
      // Moving from one child to another keeps it.
      fire('dragleave', viewer, { relatedTarget: document.getElementById('topbar') });
      const kept = document.body.classList.contains('drop-hover');
      fire('dragleave', viewer, { relatedTarget: null });
      return { kept, gone: !document.body.classList.contains('drop-hover') };
    });
    expect(got).toEqual({ kept: true, gone: true });
  });
});

test.describe('the file address parameter', () => {
  test('fetches the address and names the document after its decoded last segment', async ({ page }) => {
    await page.route('**/shared/r%C3%A9sum%C3%A9.pdf', (route) =>
      route.fulfill({ contentType: 'application/pdf', body: Buffer.from(fx.two) }));
    await openApp(page, `/?file=${encodeURIComponent('/shared/r%C3%A9sum%C3%A9.pdf')}`);
    await expectDocument(page, 'résumé.pdf', 2);
    expect(await page.evaluate(() => window.__core.state.doc)).toEqual({ name: 'résumé.pdf', path: null });
  });

  test('a malformed escape keeps the name as written', async ({ page }) => {
    await page.route((url) => url.pathname.startsWith('/shared/100'), (route) =>
      route.fulfill({ contentType: 'application/pdf', body: Buffer.from(fx.two) }));
    await openApp(page, `/?file=${encodeURIComponent('/shared/100%.pdf')}`);
    await expectDocument(page, '100%.pdf', 2);
  });

  const failures = [
    { what: 'a failed fetch', reply: (route) => route.abort('failed'), msg: /^Could not open the file: .+/ },
    { what: 'an error answer', reply: (route) => route.fulfill({ status: 404, body: 'gone' }), msg: 'Could not open the file: 404 Not Found' },
  ];
  for (const { what, reply, msg } of failures) {
    test(`${what} shows openError`, async ({ page }) => {
      await page.route('**/shared/missing.pdf', reply);
      await openApp(page, `/?file=${encodeURIComponent('/shared/missing.pdf')}`);
      await expect(page.locator('.modal-body')).toHaveText(msg);
      await expect(page.locator('body')).not.toHaveClass(/\bhas-doc\b/);
    });
  }

  test('an answer that is no PDF is refused with notPdf', async ({ page }) => {
    await page.route('**/shared/page.pdf', (route) => route.fulfill({ contentType: 'text/html', body: '<html>nope</html>' }));
    await openApp(page, `/?file=${encodeURIComponent('/shared/page.pdf')}`);
    await expect(page.locator('.modal-body')).toHaveText('“page.pdf” is not a valid PDF file.');
  });
});

test('window.velnor opens bytes as a document without a path', async ({ page }) => {
  await openApp(page);
  const members = await page.evaluate(() => ({ state: window.velnor.state === window.__core.state, open: typeof window.velnor.open }));
  expect(members).toEqual({ state: true, open: 'function' });
  await page.evaluate((bytes) => window.velnor.open(new Uint8Array(bytes)), Array.from(fx.two));
  await expectDocument(page, 'out.pdf', 2);
  expect(await page.evaluate(() => window.__core.state.doc)).toEqual({ name: 'out.pdf', path: null });
  // The output of the open document, reopened: the same page count.
  const out = await page.evaluate(async () => {
    const { state, buildPdf } = window.velnor;
    const { outputJob } = await import('/js/exporter.js');
    return Array.from(await buildPdf(outputJob(state, state.pages)));
  });
  await page.evaluate((bytes) => window.velnor.open(new Uint8Array(bytes), 'again.pdf'), out);
  await expectDocument(page, 'again.pdf', 2);
});
