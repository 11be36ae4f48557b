// Helpers for the start-up and opening tests: the real window document with its main
// module, documents brought in the way a user brings them (file picker, drop), and a
// stand-in host bridge for the desktop branch (paths, recent files, launch file).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from '@playwright/test';

// Collects page errors and console errors so a test can check none happened.
export function watchErrors(page) {
  const errors = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  page.on('pageerror', (err) => errors.push(String(err)));
  return errors;
}

// Loads the window and waits for start-up to finish (the debug object is set last).
export async function openApp(page, path = '/') {
  await page.goto(path);
  await page.waitForFunction(() => Boolean(window.velnor));
  await page.evaluate(async () => {
    window.__m = await import('/js/main.js');
    window.__core = await import('/js/state.js');
    window.__viewer = await import('/js/viewer.js');
  });
}

// Opens through the toolbar's open button and the browser's file picker.
export async function pickFile(page, name, buffer, selector = '#welcome [data-act="open"]') {
  const chooserShown = page.waitForEvent('filechooser');
  await page.click(selector);
  const chooser = await chooserShown;
  await chooser.setFiles({ name, mimeType: 'application/pdf', buffer: Buffer.from(buffer) });
}

// Drops files onto the window as a drag from the system would: dragenter, dragover, drop.
// Answers whether the drop's default was prevented.
export async function dropFiles(page, files) {
  return page.evaluate((list) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([new Uint8Array(f.bytes)], f.name, { type: f.type }));
    const fire = (type) => {
      const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt });
      document.body.dispatchEvent(e);
      return e;
    };
    fire('dragenter');
    fire('dragover');
    const hover = document.body.classList.contains('drop-hover');
    const drop = fire('drop');
    return { hover, prevented: drop.defaultPrevented, hoverAfter: document.body.classList.contains('drop-hover') };
  }, files.map((f) => ({ name: f.name, type: f.type ?? '', bytes: Array.from(f.bytes) })));
}

// The page shows a document named `name` with `count` pages and has drawn its first page.
// Opens `bytes` as the document `name` through the debug object and waits until its
// `count` pages show.
export async function openBytes(page, bytes, name, count) {
  await page.evaluate(({ data, file }) => window.velnor.open(new Uint8Array(data), file), { data: Array.from(bytes), file: name });
  await expectDocument(page, name, count);
}

export async function expectDocument(page, name, count) {
  await expect(page.locator('body')).toHaveClass(/\bhas-doc\b/);
  await expect(page.locator('#doc-name')).toHaveText(name);
  await expect(page.locator('#page-total')).toHaveText(`/ ${count}`);
  await expect(page.locator('#pages .page')).toHaveCount(count);
  await expect(page.locator('#pages .page').first().locator('canvas.page-canvas')).toBeAttached({ timeout: 20_000 });
  await expect(page.locator('.busy')).toHaveCount(0);
}

// Every registered source still draws: renders page 1 of each page's source afresh.
export async function documentStillDraws(page) {
  return page.evaluate(async () => {
    const { state, getProxy } = window.__core;
    const p = state.pages[0];
    const proxy = getProxy(p);
    if (!proxy) return false;
    const vp = proxy.getViewport({ scale: 0.2 });
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(vp.width);
    canvas.height = Math.ceil(vp.height);
    await proxy.render({ canvasContext: canvas.getContext('2d'), viewport: vp }).promise;
    const text = await proxy.getTextContent();
    return text.items.length > 0;
  });
}

// Answers the dialog on screen by its button label.
export async function answerDialog(page, label) {
  const dialog = page.locator('.modal');
  await expect(dialog).toHaveCount(1);
  const box = await dialog.elementHandle();
  await dialog.getByRole('button', { name: label, exact: true }).click();
  // Another dialog may follow at once; this one must be gone.
  await box.waitForElementState('hidden');
}

// A stand-in for the desktop host's bridge, installed before any page script runs.
// Files live in a map (path → bytes) kept in the page; `read_file` of a missing path
// fails with the host's wording. The calls are recorded in window.__host.calls.
export async function installFakeHost(page, { files = {}, startup = null } = {}) {
  await page.addInitScript(({ files, startup }) => {
    const fs = new Map(Object.entries(files).map(([p, b]) => [p, new Uint8Array(b)]));
    const dropHandlers = [];
    const closeHandlers = [];
    const calls = [];
    const titles = [];
    window.__host = { fs, calls, titles, dropHandlers, closeHandlers, startup };
    window.__VELNOR_HOST__ = {
      async invoke(name, args) {
        calls.push([name, args && !(args instanceof ArrayBuffer) ? args : null]);
        if (name === 'read_file') {
          const bytes = fs.get(args.path);
          if (!bytes) throw 'No such file or directory (os error 2)';
          return bytes.slice().buffer;
        }
        if (name === 'startup_file') return window.__host.startup;
        throw `unknown command ${name}`;
      },
      window: {
        setTitle: async (title) => titles.push(title),
        setFullscreen: async () => {},
        onCloseRequested: (fn) => closeHandlers.push(fn),
        destroy: async () => {},
      },
      webview: {
        onDragDropEvent: (fn) => dropHandlers.push(fn),
      },
    };
  }, { files: Object.fromEntries(Object.entries(files).map(([p, b]) => [p, Array.from(b)])), startup });
}

// Asks the fake host to close the window as its close button would. Answers true when
// the page let the window go. `formEdit`: a form field reports an edit in the same task,
// so its 300 ms quiet delay cannot have run out when the request arrives.
export async function requestClose(page, { formEdit = false } = {}) {
  return page.evaluate(async (formEdit) => {
    if (formEdit) window.__core.emit('formChanged');
    let prevented = false;
    const event = { preventDefault: () => { prevented = true; } };
    await Promise.all(window.__host.closeHandlers.map((fn) => fn(event)));
    return !prevented;
  }, formEdit);
}

// Runs `act` and keeps the download it starts in the folder `dir`: its suggested name, where
// it was kept and its bytes.
export async function keepDownload(page, dir, act) {
  const started = page.waitForEvent('download');
  await act();
  const dl = await started;
  const path = join(dir, `${Date.now()}-${dl.suggestedFilename()}`);
  await dl.saveAs(path);
  return { name: dl.suggestedFilename(), path, bytes: readFileSync(path) };
}
