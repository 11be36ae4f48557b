// The window's keyboard shortcuts: the rule table as a pure function (order decides), then
// real key presses reaching saving, history, tools, nudging, deletion, page moves, and
// keys left alone in text fields and while a dialog is open.
import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, openBytes } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

let three;
test.beforeAll(async () => {
  three = await multiPage(3);
});

async function openThree(page) {
  await openApp(page);
  await openBytes(page, three, 'three.pdf', 3);
  // Keys go to the page, not to a control that kept the focus.
  await page.evaluate(() => document.activeElement?.blur());
}

// Records, after the window's own handler, whether each key press was prevented.
async function watchPrevented(page) {
  await page.evaluate(() => {
    window.__prevented = [];
    window.addEventListener('keydown', (e) => window.__prevented.push([e.key, e.defaultPrevented]));
  });
}
const lastPrevented = (page) => page.evaluate(() => window.__prevented.at(-1));

// A rectangle on the first page, selected.
async function addSelectedRect(page) {
  return page.evaluate(async () => {
    const annots = await import('/js/annots.js');
    const p = window.__core.state.pages[0];
    const a = annots.addAnnot(p, { type: 'rect', x: 100, y: 600, w: 80, h: 40, color: '#1f6feb', width: 2, fill: null, opacity: 1 }, { selectIt: true });
    return a.id;
  });
}

const rectOf = (page) => page.evaluate(() => {
  const a = window.__core.state.pages[0].annots.find((x) => x.type === 'rect');
  return a ? { x: a.x, y: a.y } : null;
});
const currentOf = (page) => page.evaluate(() => window.__core.state.current);
const toolOf = (page) => page.evaluate(() => window.__core.state.tool);

test('the rule table: first matching row wins', async ({ page }) => {
  await openApp(page);
  const base = { hasDoc: true, tool: 'select' };
  const rows = [
    { name: 'dialog open stops even Ctrl+O', k: { key: 'o', ctrl: true, modal: true }, want: null },
    { name: 'Ctrl+O without a document', k: { key: 'o', ctrl: true, hasDoc: false }, want: 'open' },
    { name: 'Command works as Ctrl', k: { key: 's', meta: true }, want: 'save' },
    { name: 'Ctrl+Shift+S is save as', k: { key: 'S', ctrl: true, shift: true }, want: 'saveAs' },
    { name: 'Ctrl+Shift+E is the flattened copy', k: { key: 'E', ctrl: true, shift: true }, want: 'saveFlat' },
    { name: 'Ctrl+E alone is neither the copy nor the text tool', k: { key: 'e', ctrl: true }, want: null },
    { name: 'Ctrl+Shift+N is not the new document', k: { key: 'N', ctrl: true, shift: true }, want: null },
    { name: 'Ctrl+S in a text field still saves', k: { key: 's', ctrl: true, inField: true }, want: 'save' },
    { name: 'F5 without a document', k: { key: 'F5', hasDoc: false }, want: 'presentation' },
    { name: 'letters need a document', k: { key: 'r', hasDoc: false }, want: null },
    { name: 'letters in a field do nothing', k: { key: 'r', inField: true }, want: null },
    { name: 'arrows over a focused slider move the slider', k: { key: 'ArrowRight', controlKey: true }, want: null },
    { name: 'Space over a focused check box ticks it', k: { key: ' ', controlKey: true, presenting: true }, want: null },
    { name: 'Ctrl+S over a focused check box still saves', k: { key: 's', ctrl: true, controlKey: true }, want: 'save' },
    { name: 'a letter the control does not use still picks a tool', k: { key: 'r', controlKey: false }, want: 'tool' },
    { name: 'Ctrl+Z in a field is the field\'s', k: { key: 'z', ctrl: true, inField: true }, want: null },
    { name: 'Ctrl+= zooms in', k: { key: '=', ctrl: true }, want: 'zoomIn' },
    { name: 'keypad plus zooms in', k: { key: '+', code: 'NumpadAdd' }, want: 'zoomIn' },
    { name: 'Ctrl+- zooms out', k: { key: '-', ctrl: true }, want: 'zoomOut' },
    { name: 'Ctrl+0 fits the width', k: { key: '0', ctrl: true }, want: 'fitWidth' },
    { name: 'Ctrl+1 is 100 %', k: { key: '1', ctrl: true }, want: 'actualSize' },
    { name: 'Ctrl+Z undoes', k: { key: 'z', ctrl: true }, want: 'undo' },
    { name: 'Ctrl+Shift+Z redoes', k: { key: 'Z', ctrl: true, shift: true }, want: 'redo' },
    { name: 'Ctrl+Y redoes', k: { key: 'y', ctrl: true }, want: 'redo' },
    { name: 'Ctrl+D duplicates a selection', k: { key: 'd', ctrl: true, selected: true }, want: 'duplicate' },
    { name: 'Ctrl+D with nothing selected', k: { key: 'd', ctrl: true }, want: 'properties' },
    { name: 'Ctrl+A in the sidebar', k: { key: 'a', ctrl: true, inSidebar: true }, want: 'selectAllPages' },
    { name: 'Ctrl+A elsewhere keeps its effect', k: { key: 'a', ctrl: true }, want: null },
    { name: 'Delete with an annotation and pages selected', k: { key: 'Delete', selected: true, pagesSelected: true }, want: 'deleteAnnot' },
    { name: 'Backspace with pages selected', k: { key: 'Backspace', pagesSelected: true }, want: 'deletePages' },
    { name: 'Delete with nothing selected', k: { key: 'Delete' }, want: null },
    { name: 'Escape ends presentation first', k: { key: 'Escape', presenting: true, selected: true }, want: 'endPresentation' },
    { name: 'Escape then deselects', k: { key: 'Escape', selected: true, pagesSelected: true, tool: 'rect' }, want: 'deselect' },
    { name: 'Escape then empties the page selection', k: { key: 'Escape', pagesSelected: true, tool: 'rect' }, want: 'clearPages' },
    { name: 'Escape then returns to select', k: { key: 'Escape', tool: 'rect' }, want: 'selectTool' },
    { name: 'Escape with nothing to undo', k: { key: 'Escape' }, want: null },
    { name: 'right arrow nudges a selection', k: { key: 'ArrowRight', selected: true }, want: 'nudge' },
    { name: 'Alt+right arrow resizes a selection', k: { key: 'ArrowRight', alt: true, selected: true }, want: 'resize' },
    { name: 'Alt+right arrow without a selection turns the page', k: { key: 'ArrowRight', alt: true }, want: 'nextPage' },
    { name: 'Enter on the pages draws with a drawing tool', k: { key: 'Enter', tool: 'rect', keyDraw: true, onPages: true }, want: 'drawShape' },
    { name: 'Enter on the pages draws again with a selection', k: { key: 'Enter', tool: 'rect', keyDraw: true, onPages: true, selected: true }, want: 'drawShape' },
    { name: 'Enter on a button is the button\'s', k: { key: 'Enter', tool: 'rect', keyDraw: true, onPages: false }, want: null },
    { name: 'Enter with a tool that has no keyboard shape', k: { key: 'Enter', tool: 'ink', keyDraw: false, onPages: true }, want: null },
    { name: 'Ctrl+Enter does not draw', k: { key: 'Enter', ctrl: true, tool: 'rect', keyDraw: true, onPages: true }, want: null },
    { name: 'Enter does not draw in a presentation', k: { key: 'Enter', tool: 'rect', keyDraw: true, onPages: true, presenting: true }, want: null },
    { name: 'right arrow turns the page', k: { key: 'ArrowRight' }, want: 'nextPage' },
    { name: 'Ctrl+right arrow does not', k: { key: 'ArrowRight', ctrl: true }, want: null },
    { name: 'down arrow scrolls normally', k: { key: 'ArrowDown' }, want: null },
    { name: 'down arrow in presentation', k: { key: 'ArrowDown', presenting: true }, want: 'nextPage' },
    { name: 'Space in presentation', k: { key: ' ', presenting: true }, want: 'nextPage' },
    { name: 'Page Up', k: { key: 'PageUp' }, want: 'prevPage' },
    { name: 'Home', k: { key: 'Home' }, want: 'firstPage' },
    { name: 'End', k: { key: 'End' }, want: 'lastPage' },
    { name: 'Alt+R is not a tool', k: { key: 'r', alt: true }, want: null },
    { name: 'Ctrl+R is not a tool', k: { key: 'r', ctrl: true }, want: null },
    { name: 'i places a picture', k: { key: 'i' }, want: 'image' },
    { name: 's is the signature, not a tool', k: { key: 's' }, want: 'signature' },
    { name: 'k opens the stamp menu', k: { key: 'K', shift: true }, want: 'stamp' },
    { name: 'Shift+R is the rectangle', k: { key: 'R', shift: true }, want: 'tool' },
    { name: 'unknown letter', k: { key: 'q' }, want: null },
  ];
  const got = await page.evaluate(({ rows, base }) => rows.map((r) =>
    window.__m.keyAction({ ...base, ...r.k })), { rows, base });
  rows.forEach((r, i) => expect(got[i]?.name ?? null, r.name).toBe(r.want));
  // Nudge steps: page space has y pointing up.
  const steps = await page.evaluate(() => [
    ['ArrowLeft', false], ['ArrowRight', true], ['ArrowUp', false], ['ArrowDown', true],
  ].map(([key, shift]) => window.__m.keyAction({ key, shift, hasDoc: true, selected: true, tool: 'select' }).arg));
  expect(steps).toEqual([[-1, 0], [10, 0], [0, 1], [0, -10]]);
  const resizes = await page.evaluate(() => [['ArrowLeft', false], ['ArrowUp', true]].map(([key, shift]) =>
    window.__m.keyAction({ key, shift, alt: true, hasDoc: true, selected: true, tool: 'select' }).arg));
  expect(resizes).toEqual([[-1, 0], [0, 10]]);
  expect(await page.evaluate(() => window.__m.keyAction({ key: 'R', shift: true, hasDoc: true, tool: 'select' }).arg)).toBe('rect');
});

test('Ctrl+S saves and Ctrl+Shift+S saves as, as downloads where the browser has no save picker', async ({ page }) => {
  const errors = watchErrors(page);
  await openThree(page);
  await page.evaluate(() => {
    delete window.showSaveFilePicker;
  });
  await watchPrevented(page);
  for (const [keys, name] of [['Control+s', 'three.pdf'], ['Control+Shift+S', 'three-modified.pdf']]) {
    const download = page.waitForEvent('download');
    await page.keyboard.press(keys);
    expect((await download).suggestedFilename(), keys).toBe(name);
    expect((await lastPrevented(page))[1], keys).toBe(true);
  }
  expect(errors).toEqual([]);
});

test('tool letters pick tools on the page, never in a text field', async ({ page }) => {
  await openThree(page);
  await page.keyboard.press('r');
  expect(await toolOf(page)).toBe('rect');
  await page.keyboard.press('Escape');
  expect(await toolOf(page)).toBe('select');
  await page.keyboard.press('Shift+O');
  expect(await toolOf(page)).toBe('ellipse');
  await page.keyboard.press('v');
  expect(await toolOf(page)).toBe('select');

  for (const selector of ['#page-input', '#search-input']) {
    await page.focus(selector);
    await page.keyboard.press('r');
    expect(await toolOf(page), selector).toBe('select');
    await page.evaluate(() => document.activeElement?.blur());
  }
  // A field added by any part of the window, e.g. an annotation's text editor.
  await page.evaluate(() => {
    const area = document.createElement('textarea');
    area.id = 'kbd-area';
    document.body.append(area);
  });
  await page.focus('#kbd-area');
  await page.keyboard.type('rd');
  await expect(page.locator('#kbd-area')).toHaveValue('rd');
  expect(await toolOf(page)).toBe('select');
});

test('arrows nudge the selected annotation, Escape deselects, Delete and history', async ({ page }) => {
  await openThree(page);
  await watchPrevented(page);
  await addSelectedRect(page);
  await page.keyboard.press('ArrowRight');
  expect(await rectOf(page)).toEqual({ x: 101, y: 600 });
  expect(await currentOf(page), 'the right arrow moved the annotation, not the page').toBe(0);
  expect((await lastPrevented(page))[1]).toBe(true);
  await page.keyboard.press('Shift+ArrowDown');
  expect(await rectOf(page)).toEqual({ x: 101, y: 590 });
  await page.keyboard.press('ArrowUp');
  expect(await rectOf(page)).toEqual({ x: 101, y: 591 });

  await page.keyboard.press('Delete');
  expect(await rectOf(page)).toBe(null);
  await page.keyboard.press('Control+z');
  expect(await rectOf(page)).toEqual({ x: 101, y: 591 });
  await page.keyboard.press('Control+y');
  expect(await rectOf(page)).toBe(null);
  await page.keyboard.press('Control+z');

  // Escape: first the selection goes, then the tool returns to "select".
  await page.evaluate(async () => {
    const annots = await import('/js/annots.js');
    const p = window.__core.state.pages[0];
    window.__m.setTool('rect');
    annots.select(p.uid, p.annots[0].id);
  });
  await page.keyboard.press('Escape');
  expect(await page.evaluate(() => window.__core.state.selected)).toBe(null);
  expect(await toolOf(page)).toBe('rect');
  await page.keyboard.press('Escape');
  expect(await toolOf(page)).toBe('select');
  // With nothing selected the arrows keep off the annotation.
  await page.keyboard.press('ArrowLeft');
  expect(await rectOf(page)).toEqual({ x: 101, y: 591 });
});

test('Ctrl+C copies only an annotation; Ctrl+V pastes it', async ({ page }) => {
  await openThree(page);
  await watchPrevented(page);
  await page.keyboard.press('Control+c');
  expect((await lastPrevented(page))[1], 'nothing copied: the web engine copies').toBe(false);
  await addSelectedRect(page);
  await page.keyboard.press('Control+c');
  expect((await lastPrevented(page))[1]).toBe(true);
  await page.keyboard.press('Control+v');
  expect((await lastPrevented(page))[1]).toBe(true);
  expect(await page.evaluate(() => window.__core.state.pages[0].annots.filter((a) => a.type === 'rect').length)).toBe(2);
});

test('F1, F4, F5 and Ctrl+D reach their dialogs and modes', async ({ page }) => {
  await openThree(page);
  // Dispatched rather than pressed: were a key left alone, F5 would reload the page; an
  // untrusted event only tells whether the handler took it.
  const send = (k) => page.evaluate((init) => {
    const e = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  }, k);
  const title = (key) => page.evaluate(async (k) => (await import('/js/i18n.js')).t(k), key);

  expect(await send({ key: 'F1' }), 'F1').toBe(true);
  await expect(page.locator('.modal h2')).toHaveText(await title('shortcuts'));
  await page.keyboard.press('Escape');
  await expect(page.locator('.modal')).toHaveCount(0);

  expect(await send({ key: 'd', ctrlKey: true }), 'Ctrl+D').toBe(true);
  await expect(page.locator('.modal h2')).toHaveText(await title('properties'));
  await page.keyboard.press('Escape');
  await expect(page.locator('.modal')).toHaveCount(0);

  expect(await send({ key: 'F4' }), 'F4').toBe(true);
  await expect(page.locator('#sidebar')).toHaveClass(/\bhidden\b/);
  expect(await send({ key: 'F4' }), 'F4 again').toBe(true);
  await expect(page.locator('#sidebar')).not.toHaveClass(/\bhidden\b/);

  expect(await send({ key: 'F5' }), 'F5').toBe(true);
  await expect(page.locator('body')).toHaveClass(/\bpresenting\b/);
  // Pages selected in the thumbnail panel: Escape first ends the presentation only.
  await page.evaluate(() => window.__core.state.selPages.add(window.__core.state.pages[1].uid));
  expect(await send({ key: 'Escape' }), 'Escape').toBe(true);
  await expect(page.locator('body')).not.toHaveClass(/\bpresenting\b/);
  expect(await page.evaluate(() => window.__core.state.selPages.size)).toBe(1);
  expect(await send({ key: 'Escape' }), 'Escape again').toBe(true);
  expect(await page.evaluate(() => window.__core.state.selPages.size)).toBe(0);
});

test('Page Down, Page Up, Home and End move the current page', async ({ page }) => {
  await openThree(page);
  const steps = [['PageDown', 1], ['ArrowRight', 2], ['PageDown', 2], ['Home', 0], ['End', 2], ['PageUp', 1], ['ArrowLeft', 0]];
  for (const [key, want] of steps) {
    await page.keyboard.press(key);
    await expect.poll(() => currentOf(page), key).toBe(want);
  }
});

test('keys do nothing while a dialog is open', async ({ page }) => {
  await openThree(page);
  await watchPrevented(page);
  await page.evaluate(async () => {
    const ui = await import('/js/ui.js');
    window.__closed = ui.alertBox('x').then(() => true);
  });
  await expect.poll(() => page.evaluate(async () => (await import('/js/ui.js')).modalOpen())).toBe(true);
  let chooser = false;
  page.on('filechooser', () => {
    chooser = true;
  });
  for (const key of ['r', 'PageDown', 'Control+o']) await page.keyboard.press(key);
  expect(await toolOf(page)).toBe('select');
  expect(await currentOf(page)).toBe(0);
  expect(await page.evaluate(() => window.__prevented.map(([, prevented]) => prevented))).not.toContain(true);
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.__closed);
  await page.keyboard.press('r');
  expect(await toolOf(page)).toBe('rect');
  expect(chooser).toBe(false);
});

test('Ctrl+O opens the file dialog and Ctrl+P is prevented, without a document', async ({ page }) => {
  // Listening before the page loads: the browser intercepts file choosers only once asked,
  // and a request still on its way when the key lands would miss the dialog.
  const choosers = [];
  page.on('filechooser', (chooser) => choosers.push(chooser));
  await openApp(page);
  await watchPrevented(page);
  await page.keyboard.press('Control+o');
  await expect.poll(() => choosers.length).toBe(1);
  expect(await lastPrevented(page)).toEqual(['o', true]);
  await page.keyboard.press('Control+p');
  expect(await lastPrevented(page)).toEqual(['p', true]);
});
