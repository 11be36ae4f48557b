// The text editor, the note dialog and stamps in the real window: typing a text box after a
// press of the text tool, its keys, focus loss, editing and emptying an existing box, a
// replacement's one-line rule, notes, placing a stamp from the menu, and an open editor
// that is committed before the unsaved-changes question of closing, opening or leaving.
import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, expectDocument, dropFiles } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

let plain;
test.beforeAll(async () => {
  plain = await multiPage(2);
});

async function openWith(page, bytes = plain) {
  await openApp(page);
  await page.evaluate(async () => {
    window.__a = await import('/js/annots.js');
    window.__hist = 0;
    window.__core.on('history', () => window.__hist++);
  });
  await page.evaluate((b) => window.velnor.open(new Uint8Array(b), 'doc.pdf'), Array.from(bytes));
  await expectDocument(page, 'doc.pdf', 2);
  // A fixed zoom: the properties bar changes height with the tool, and a fit to width
  // would then move the pages under the pointer.
  await page.evaluate(() => window.__viewer.setScale(1.25, 'custom'));
}

const hist = (page) => page.evaluate(() => window.__hist);
const annots = (page, i = 0) => page.evaluate((i) => JSON.parse(JSON.stringify(window.__core.state.pages[i].annots)), i);
const tool = (page) => page.evaluate(() => window.__core.state.tool);
const selected = (page) => page.evaluate(() => window.__core.state.selected?.id ?? null);
const setTool = (page, name) => page.evaluate((n) => window.__m.setTool(n), name);
const editor = (page) => page.locator('#pages textarea.text-editor');

// Client pixels of page-space points of page i, with the page scrolled so the first is in view.
async function client(page, i, points) {
  return page.evaluate(({ i, points }) => {
    const { state } = window.__core;
    const viewer = window.__viewer;
    const p = state.pages[i];
    const v = document.getElementById('viewer');
    viewer.scrollToPdfPoint(p.uid, points[0][0], points[0][1], v.clientHeight / 2);
    const r = viewer.views.get(p.uid).el.getBoundingClientRect();
    const vp = viewer.viewportFor(p);
    return points.map(([x, y]) => {
      const [vx, vy] = vp.convertToViewportPoint(x, y);
      return [r.left + vx, r.top + vy];
    });
  }, { i, points });
}

// A press with a small drag, as a hand does it.
async function press(page, [x, y]) {
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 6, y + 3, { steps: 3 });
  await page.mouse.up();
}

test('a text box: placed at the press, typed with tool letters, committed, discarded', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page);
  await setTool(page, 'text');
  const [at] = await client(page, 0, [[300, 500]]);
  await press(page, at);
  await expect(editor(page)).toBeFocused();
  // At the anchor, in the text style at the current zoom.
  const look = await editor(page).evaluate((ta) => {
    const box = ta.getBoundingClientRect();
    const s = getComputedStyle(ta);
    return { left: box.left, top: box.top, size: s.fontSize, family: s.fontFamily, color: s.color, spell: ta.spellcheck, wrap: ta.getAttribute('wrap') };
  });
  const scale = await page.evaluate(() => window.__core.state.scale);
  expect(Math.abs(look.left - at[0])).toBeLessThan(2);
  expect(Math.abs(look.top - at[1])).toBeLessThan(2);
  expect(parseFloat(look.size)).toBeCloseTo(14 * scale, 1);
  expect(look.family).toContain('Helvetica');
  expect([look.color, look.spell, look.wrap]).toEqual(['rgb(17, 17, 17)', true, 'off']);

  // Letters that are tool shortcuts elsewhere are text here; Enter starts a line.
  const before = await hist(page);
  await page.keyboard.type('velnor');
  await page.keyboard.press('Enter');
  await page.keyboard.type('line two  ');
  await page.keyboard.press('Enter');
  expect(await tool(page)).toBe('text');
  await expect(editor(page)).toHaveValue('velnor\nline two  \n');
  await page.keyboard.press('Control+Enter');
  await expect(editor(page)).toHaveCount(0);
  const [box] = await annots(page);
  expect({ ...box, x: Math.round(box.x), y: Math.round(box.y) }).toEqual({
    id: box.id, type: 'text', x: 300, y: 500, text: 'velnor\nline two', font: 'Helvetica', size: 14, bold: false, color: '#111111', rot: 0,
  });
  expect(await hist(page)).toBe(before + 1);
  expect(await selected(page)).toBe(box.id);

  // Escape is the editor's: nothing is added, and the window's Escape (deselect) never runs.
  const [other] = await client(page, 0, [[100, 300]]);
  await press(page, other);
  await expect(editor(page)).toBeFocused();
  await page.keyboard.type('gone');
  await page.keyboard.press('Escape');
  await expect(editor(page)).toHaveCount(0);
  expect(await annots(page)).toHaveLength(1);
  expect([await tool(page), await selected(page), await hist(page)]).toEqual(['text', box.id, before + 1]);

  // Focus loss commits.
  await press(page, other);
  await page.keyboard.type('blurred');
  await page.locator('#statusbar').click();
  await expect(editor(page)).toHaveCount(0);
  await expect.poll(async () => (await annots(page)).map((a) => a.text)).toEqual(['velnor\nline two', 'blurred']);
  expect(errors).toEqual([]);
});

test('an existing text box: hidden from the page while edited, unchanged, emptied and undone', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page);
  const id = await page.evaluate(() => window.__a.addAnnot(window.__core.state.pages[0], {
    type: 'text', x: 200, y: 600, text: 'Existing', font: 'Times', size: 20, bold: true, color: '#0000ff', rot: 0,
  }).id);
  await setTool(page, 'select');
  const [inside] = await client(page, 0, [[230, 590]]);
  await page.mouse.dblclick(...inside);
  await expect(editor(page)).toBeFocused();
  await expect(editor(page)).toHaveValue('Existing');
  const shown = () => page.evaluate((id) => {
    const p = window.__core.state.pages[0];
    const v = window.__viewer.views.get(p.uid);
    const t = window.__viewer.thumbs.get(p.uid);
    return { page: v.overlay.querySelectorAll(`[data-id="${id}"]`).length, thumb: t?.svg?.querySelectorAll('text').length ?? null };
  }, id);
  expect(await shown()).toEqual({ page: 0, thumb: 1 });
  const look = await editor(page).evaluate((ta) => [getComputedStyle(ta).fontWeight, getComputedStyle(ta).color]);
  expect(look).toEqual(['700', 'rgb(0, 0, 255)']);

  const before = await hist(page);
  await page.keyboard.press('Control+Enter');
  await expect(editor(page)).toHaveCount(0);
  expect(await shown()).toEqual({ page: 1, thumb: 1 });
  expect(await hist(page)).toBe(before);

  // The properties bar's edit button opens the same editor.
  await page.evaluate((id) => window.__a.select(window.__core.state.pages[0].uid, id), id);
  await page.locator('#propsbar [data-act="editSel"]').click();
  await expect(editor(page)).toBeFocused();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.type('  ');
  await page.keyboard.press('Control+Enter');
  expect(await annots(page)).toEqual([]);
  expect(await selected(page)).toBeNull();
  expect(await hist(page)).toBe(before + 1);
  await page.evaluate(() => window.__core.undo());
  expect((await annots(page)).map((a) => a.text)).toEqual(['Existing']);
  expect(errors).toEqual([]);
});

test('a replacement is one line: Enter commits and a pasted line break becomes a space', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page);
  const open = (text) => page.evaluate((text) => {
    const p = window.__core.state.pages[0];
    const box = { x: 72, y: 700, w: 120, h: 14 };
    const style = { size: 11, font: 'Helvetica', bold: false, color: '#000000', bg: '#ffee00' };
    window.__a.openTextEditor(p, { mode: 'replace', box, text, style, template: { type: 'replace', box, x: 72, y: 703, rot: 0, runKey: '72:703', ...style } });
  }, text);
  await open('Old line');
  await expect(editor(page)).toBeFocused();
  await expect(editor(page)).toHaveClass(/\breplace\b/);
  // The whole line is selected, so typing replaces it.
  await page.keyboard.insertText('New\nline');
  expect(await editor(page).evaluate((ta) => getComputedStyle(ta).backgroundColor)).toBe('rgb(255, 238, 0)');
  await page.keyboard.press('Enter');
  await expect(editor(page)).toHaveCount(0);
  const [r] = await annots(page);
  expect([r.type, r.text, r.runKey, r.bg]).toEqual(['replace', 'New line', '72:703', '#ffee00']);
  // Unchanged, nothing is added.
  await open('Same');
  await page.keyboard.press('Enter');
  expect(await annots(page)).toHaveLength(1);
  expect(errors).toEqual([]);
});

test('notes: OK creates even empty, Cancel does not; editing, unchanged OK, Delete', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page);
  await setTool(page, 'note');
  const [at, elsewhere] = await client(page, 0, [[300, 500], [200, 450]]);
  const dialog = page.locator('.modal');
  await press(page, at);
  await expect(dialog.locator('textarea.input')).toBeFocused();
  await expect(dialog.locator('textarea.input')).toHaveAttribute('placeholder', 'Your comment…');
  await expect(dialog.locator('.btn')).toHaveText(['Cancel', 'OK']);
  await dialog.locator('.btn.primary').click();
  const [note] = await annots(page);
  expect([note.type, note.text, note.color]).toEqual(['note', '', '#ffc700']);
  expect(await selected(page)).toBe(note.id);

  await press(page, elsewhere);
  await page.keyboard.type('never');
  await dialog.locator('.btn', { hasText: 'Cancel' }).click();
  expect(await annots(page)).toHaveLength(1);

  // An existing note: Enter is a line break, OK stores whatever was typed.
  await page.evaluate(() => window.__m.setTool('select'));
  const edit = () => page.evaluate((id) => {
    const p = window.__core.state.pages[0];
    window.__a.editAnnotText(p, p.annots.find((a) => a.id === id));
  }, note.id);
  await edit();
  await expect(dialog.locator('.btn')).toHaveText(['Delete', 'Cancel', 'OK']);
  await page.keyboard.type('first');
  await page.keyboard.press('Enter');
  await page.keyboard.type('second');
  const before = await hist(page);
  await dialog.locator('.btn.primary').click();
  expect((await annots(page))[0].text).toBe('first\nsecond');
  expect(await hist(page)).toBe(before + 1);
  await edit();
  await dialog.locator('.btn.primary').click();
  expect(await hist(page)).toBe(before + 1);
  await edit();
  await dialog.locator('.btn.danger').click();
  expect(await annots(page)).toEqual([]);
  expect(errors).toEqual([]);
});

test('a stamp from the menu is centred on the click, selected, and the tool is select again', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page);
  await page.click('#toolrail [data-tool="stamp"]');
  await page.locator('.menu .menu-item').first().click();
  expect(await tool(page)).toBe('stamp');
  const [at] = await client(page, 0, [[300, 400]]);
  await page.mouse.click(...at);
  await expect.poll(() => tool(page)).toBe('select');
  const [stamp] = await annots(page);
  expect(await selected(page)).toBe(stamp.id);
  const want = await page.evaluate((a) => {
    const { w, h } = window.__a.textDims(a);
    const b = window.__a.bbox(a);
    return { w, h, centre: [b.x + b.w / 2, b.y + b.h / 2] };
  }, stamp);
  expect([stamp.border, stamp.rot, stamp.size, stamp.bold]).toEqual([true, 0, 20, true]);
  // The anchor is half the text block left of and above the press.
  expect(Math.abs(stamp.x - (300 - want.w / 2))).toBeLessThan(1);
  expect(Math.abs(stamp.y - (400 + want.h / 2))).toBeLessThan(1);
  expect(Math.abs(want.centre[0] - 300) + Math.abs(want.centre[1] - 400)).toBeLessThan(2);
  // The next click places nothing: the tool is select.
  await page.mouse.click(at[0] + 100, at[1]);
  expect(await annots(page)).toHaveLength(1);
  expect(errors).toEqual([]);
});

test('closing, opening another file and leaving commit the typed text, then ask', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page);
  const typeBox = async (text) => {
    await setTool(page, 'text');
    const [at] = await client(page, 0, [[150, 450]]);
    await press(page, at);
    await expect(editor(page)).toBeFocused();
    await page.keyboard.type(text);
  };
  const cancelQuestion = async () => {
    await expect(page.locator('.modal h2')).toHaveText('Unsaved changes');
    await page.locator('.modal .btn', { hasText: 'Cancel' }).click();
    await expect(page.locator('.modal')).toHaveCount(0);
  };

  // Closing from the window (no focus change on the way).
  await typeBox('kept on close');
  page.evaluate(() => window.__m.closeDocument());
  await cancelQuestion();
  expect((await annots(page)).map((a) => a.text)).toEqual(['kept on close']);
  await expect(page.locator('body')).toHaveClass(/\bhas-doc\b/);

  // A file dropped on the window.
  await typeBox('kept on drop');
  await dropFiles(page, [{ name: 'other.pdf', type: 'application/pdf', bytes: Array.from(plain) }]);
  await cancelQuestion();
  expect((await annots(page)).map((a) => a.text)).toEqual(['kept on close', 'kept on drop']);
  await expect(page.locator('#doc-name')).toHaveText('doc.pdf');

  // Leaving the page: the browser asks because the text became a change.
  await page.evaluate(() => {
    window.__core.setDirty(false);
  });
  await typeBox('kept on leave');
  const asked = await page.evaluate(() => {
    const e = new Event('beforeunload', { cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  });
  expect(asked).toBe(true);
  expect((await annots(page)).map((a) => a.text)).toContain('kept on leave');
  expect(errors).toEqual([]);
});

// Undo and redo pressed while typing: the typing is committed first, so the step undone is
// the typing itself (and redo brings it back), never the change before it.
const HISTORY_ENTRY_POINTS = [
  {
    name: 'toolbar buttons',
    undo: (page) => page.locator('#topbar [data-act="undo"]').click(),
    redo: (page) => page.locator('#topbar [data-act="redo"]').click(),
  },
  {
    // The window's keys reach history only with the focus off the editor; the key is sent in
    // the same task as the focus change, before the editor's own commit on focus loss.
    name: 'Ctrl+Z and Ctrl+Shift+Z',
    undo: (page) => page.evaluate(() => {
      const v = document.getElementById('viewer');
      v.focus();
      v.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', code: 'KeyZ', ctrlKey: true, bubbles: true, cancelable: true }));
    }),
    redo: (page) => page.evaluate(() => {
      const v = document.getElementById('viewer');
      v.focus();
      v.dispatchEvent(new KeyboardEvent('keydown', { key: 'Z', code: 'KeyZ', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
    }),
  },
  {
    name: 'Ctrl+Y',
    undo: (page) => page.locator('#topbar [data-act="undo"]').click(),
    redo: (page) => page.evaluate(() => {
      const v = document.getElementById('viewer');
      v.focus();
      v.dispatchEvent(new KeyboardEvent('keydown', { key: 'y', code: 'KeyY', ctrlKey: true, bubbles: true, cancelable: true }));
    }),
  },
];

for (const entry of HISTORY_ENTRY_POINTS) {
  test(`undo and redo while typing commit the editor first: ${entry.name}`, async ({ page }) => {
    const errors = watchErrors(page);
    await openWith(page);
    const texts = async () => (await annots(page)).map((a) => a.text);
    const canRedo = () => page.evaluate(() => window.__core.canRedo());
    await page.evaluate(() => window.__a.addAnnot(window.__core.state.pages[0], {
      type: 'text', x: 100, y: 700, text: 'Earlier', font: 'Helvetica', size: 14, bold: false, color: '#111111', rot: 0,
    }));
    const typeBox = async (text, at) => {
      await setTool(page, 'text');
      const [pt] = await client(page, 0, [at]);
      await press(page, pt);
      await expect(editor(page)).toBeFocused();
      await page.keyboard.type(text);
    };

    await typeBox('typed now', [150, 450]);
    await entry.undo(page);
    await expect(editor(page)).toHaveCount(0);
    expect(await texts()).toEqual(['Earlier']);
    expect(await canRedo()).toBe(true);
    await entry.redo(page);
    expect(await texts()).toEqual(['Earlier', 'typed now']);

    // Typing after an undo is a new change: it is kept, and there is nothing left to redo.
    await entry.undo(page);
    expect(await texts()).toEqual(['Earlier']);
    await typeBox('third', [150, 350]);
    await entry.redo(page);
    await expect(editor(page)).toHaveCount(0);
    expect(await texts()).toEqual(['Earlier', 'third']);
    expect(await canRedo()).toBe(false);
    // No late commit lands afterwards.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    expect(await texts()).toEqual(['Earlier', 'third']);
    expect(errors).toEqual([]);
  });
}

test('an editor committed after its page was replaced by an undo writes into the page as it is now', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page);
  const texts = async () => (await annots(page)).map((a) => a.text);
  const id = await page.evaluate(() => window.__a.addAnnot(window.__core.state.pages[0], {
    type: 'text', x: 100, y: 700, text: 'Kept', font: 'Helvetica', size: 14, bold: false, color: '#111111', rot: 0,
  }).id);
  await page.evaluate(() => window.__a.addAnnot(window.__core.state.pages[0], {
    type: 'text', x: 100, y: 600, text: 'Undone', font: 'Helvetica', size: 14, bold: false, color: '#111111', rot: 0,
  }));
  for (const row of [
    { name: 'a new text box', open: async () => {
      await setTool(page, 'text');
      await press(page, (await client(page, 0, [[150, 450]]))[0]);
    }, typed: 'late words', want: ['Kept', 'late words'] },
    { name: 'an existing text box', open: () => page.evaluate((id) => {
      const p = window.__core.state.pages[0];
      window.__a.editAnnotText(p, p.annots.find((a) => a.id === id));
    }, id), typed: ' and more', want: ['Kept and more'] },
    { name: 'a new replacement of a line of page text', open: () => page.evaluate(() => {
      const p = window.__core.state.pages[0];
      const box = { x: 72, y: 500, w: 120, h: 14 };
      const style = { size: 11, font: 'Helvetica', bold: false, color: '#000000', bg: '#ffffff' };
      window.__a.openTextEditor(p, { mode: 'replace', box, text: 'Old', style, template: { type: 'replace', box, x: 72, y: 503, rot: 0, runKey: '72:503', ...style } });
    }), typed: ' line', want: ['Kept', 'Old line'] },
  ]) {
    await test.step(row.name, async () => {
      await page.evaluate(() => window.__m.setTool('select'));
      await row.open();
      await expect(editor(page)).toBeFocused();
      await page.keyboard.press('End');
      await page.keyboard.type(row.typed);
      // An undo from outside the entry points that close the editor: the page entries are
      // replaced by copies while the editor still holds the old one.
      await page.evaluate(() => window.__core.undo());
      await page.locator('#statusbar').click();
      await expect(editor(page)).toHaveCount(0);
      await expect.poll(texts).toEqual(row.want);
    });
  }
  expect(errors).toEqual([]);
});
