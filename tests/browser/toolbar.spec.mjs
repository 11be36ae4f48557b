// The tools and properties bar in the real window: choosing tools from the rail, the
// bar's controls for tools and for selected annotations, style sessions as undo steps,
// the stamp menu and inserting a picture through the file picker.
import { test, expect } from '@playwright/test';
import { multiPage, rotated } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, expectDocument } from './open-support.mjs';
import { recordEditorSeam } from './editor-support.mjs';

test.describe.configure({ timeout: 60_000 });

let plain;
let turned;
test.beforeAll(async () => {
  plain = await multiPage(2);
  turned = await rotated();
});

// The window with `bytes` open, the annotation module at hand, history events counted
// and the hand-offs to the text editor recorded (window.__editorCalls).
async function openWith(page, bytes, name = 'doc.pdf') {
  await recordEditorSeam(page);
  await openApp(page);
  await page.evaluate(async () => {
    window.__a = await import('/js/annots.js');
    window.__i18n = await import('/js/i18n.js');
    window.__hist = 0;
    window.__core.on('history', () => window.__hist++);
    // Start-up's own hand-overs are not the test's.
    window.__editorCalls.splice(0);
  });
  await page.evaluate(({ bytes, name }) => window.velnor.open(new Uint8Array(bytes), name), { bytes: Array.from(bytes), name });
  await expectDocument(page, name, 2);
}

const hist = (page) => page.evaluate(() => window.__hist);
const msg = (page, key, vars) => page.evaluate(({ key, vars }) => window.__i18n.t(key, vars), { key, vars });

// Adds a record to page i, selected, through the same operation the app uses.
async function addSelected(page, rec, i = 0) {
  return page.evaluate(({ rec, i }) => window.__a.addAnnot(window.__core.state.pages[i], rec, { selectIt: true }).id, { rec, i });
}

async function annot(page, id) {
  return page.evaluate((id) => window.__core.state.pages[0].annots.find((a) => a.id === id) ?? null, id);
}

const bar = (page) => page.locator('#propsbar');

test('tools are refused without a document; the rail switches modes, highlight, hint and bar', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await page.evaluate(async () => {
    window.__i18n = await import('/js/i18n.js');
  });
  await page.evaluate(() => window.__m.setTool('ink'));
  expect(await page.evaluate(() => window.__core.state.tool)).toBe('select');
  await expect(page.locator('#viewer')).not.toHaveClass(/tool-ink/);

  await page.evaluate((bytes) => window.velnor.open(new Uint8Array(bytes), 'doc.pdf'), Array.from(plain));
  await expectDocument(page, 'doc.pdf', 2);
  await expect(bar(page)).toHaveClass(/idle/);
  await expect(bar(page)).toHaveText(await msg(page, 'propsIdle'));
  // Nothing to click on yet: the hint does not speak of annotations.
  await expect(page.locator('#status-hint')).toHaveText(await msg(page, 'hint_selectBare'));

  await page.click('#toolrail [data-tool="ink"]');
  await expect(page.locator('#viewer')).toHaveClass(/\btool-ink\b/);
  await expect(page.locator('#viewer')).toHaveClass(/\bdrawing\b/);
  await expect(page.locator('[data-tool].active')).toHaveCount(1);
  await expect(page.locator('#toolrail [data-tool="ink"]')).toHaveClass(/active/);
  await expect(page.locator('#status-hint')).toHaveText(await msg(page, 'hint_ink'));
  await expect(bar(page)).not.toHaveClass(/idle/);
  await expect(bar(page).locator('.props-title')).toHaveText(await msg(page, 'tool_ink'));
  await expect(bar(page).locator('.sw')).toHaveCount(8);
  await expect(bar(page).locator('.sw.on')).toHaveAttribute('data-val', '#e5484d');
  await expect(bar(page).locator('input[type="color"]')).toHaveValue('#e5484d');
  await expect(bar(page).locator('input[data-prop="width"]')).toHaveValue('2');
  await expect(bar(page).locator('label:has(input[data-prop="opacity"]) output')).toHaveText('100%');

  // Choosing the active tool again is no toggle.
  await page.click('#toolrail [data-tool="ink"]');
  expect(await page.evaluate(() => window.__core.state.tool)).toBe('ink');

  await page.click('#toolrail [data-tool="hand"]');
  await expect(page.locator('#viewer')).toHaveClass(/\btool-hand\b/);
  await expect(page.locator('#viewer')).not.toHaveClass(/\bdrawing\b|\btool-ink\b/);
  await expect(bar(page)).toHaveClass(/idle/);

  await page.click('#toolrail [data-tool="edittext"]');
  await expect(page.locator('#viewer')).toHaveClass(/\bdrawing\b/);
  await expect(bar(page).locator('.props-title')).toHaveText(await msg(page, 'tool_edittext'));
  await expect(bar(page).locator('.props-note')).toHaveText(await msg(page, 'hint_edittext'));
  expect(errors).toEqual([]);
});

test('a tool change commits an open editor and deselects; the bar follows the selection', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page, plain);
  await addSelected(page, { type: 'rect', x: 100, y: 500, w: 80, h: 40, color: '#E5484D', width: 3, opacity: 1, fill: null });
  // Capital letters in the stored colour still mark the red swatch.
  await expect(bar(page).locator('.sw.on')).toHaveAttribute('data-val', '#e5484d');
  await expect(bar(page).locator('.props-title')).toHaveText(await msg(page, 'tool_rect'));
  await expect(bar(page).locator('[data-act="dupSel"]')).toHaveAttribute('title', `${await msg(page, 'duplicate')} (Ctrl+D)`);
  await expect(bar(page).locator('[data-act="delSel"]')).toHaveAttribute('title', `${await msg(page, 'delete')} (${await msg(page, 'key_del')})`);
  await expect(bar(page).locator('[data-act="editSel"]')).toHaveCount(0);

  await page.evaluate(() => window.__editorCalls.splice(0));
  await page.click('#toolrail [data-tool="ink"]');
  expect(await page.evaluate(() => window.__editorCalls.splice(0))).toEqual([['closeEditor', { commit: true }]]);
  expect(await page.evaluate(() => window.__core.state.selected)).toBeNull();
  await expect(bar(page).locator('.props-title')).toHaveText(await msg(page, 'tool_ink'));
  await expect(bar(page).locator('input[data-prop="width"]')).toHaveValue('2');
  expect(errors).toEqual([]);
});

test('style changes from the bar: swatch, slider session, fill box, duplicate and delete', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page, plain);
  const id = await addSelected(page, { type: 'rect', x: 100, y: 500, w: 80, h: 40, color: '#1f6feb', width: 2, opacity: 1, fill: null });

  let before = await hist(page);
  await bar(page).locator('.sw[data-val="#30a46c"]').first().click();
  expect((await annot(page, id)).color).toBe('#30a46c');
  expect(await hist(page)).toBe(before + 1);
  await expect(bar(page).locator('.sw.on').first()).toHaveAttribute('data-val', '#30a46c');

  // Dragging the opacity slider from 100 % down is one undo step.
  const slider = bar(page).locator('input[data-prop="opacity"]');
  const box = await slider.boundingBox();
  before = await hist(page);
  await page.mouse.move(box.x + box.width - 4, box.y + box.height / 2);
  await page.mouse.down();
  for (const f of [0.85, 0.7, 0.6, 0.5]) await page.mouse.move(box.x + box.width * f, box.y + box.height / 2, { steps: 3 });
  await page.mouse.up();
  const value = Number(await slider.inputValue());
  expect(value).toBeGreaterThan(0.2);
  expect(value).toBeLessThan(0.8);
  expect((await annot(page, id)).opacity).toBe(value);
  expect(await hist(page)).toBe(before + 1);
  await expect(bar(page).locator('label:has(input[data-prop="opacity"]) output')).toHaveText(`${Math.round(value * 100)}%`);
  expect(await page.evaluate(() => window.__core.state.styles.rect.opacity)).toBe(value);
  await page.evaluate(() => window.__core.undo());
  expect(await page.evaluate((id) => window.__core.state.pages[0].annots.find((a) => a.id === id).opacity, id)).toBe(1);
  await page.evaluate((id) => window.__a.select(window.__core.state.pages[0].uid, id), id);

  // The fill box adds the light blue fill and its colour row, and takes both away.
  await expect(bar(page).locator('.ctl')).toHaveCount(4);
  await bar(page).locator('input[data-fill]').check();
  expect((await annot(page, id)).fill).toBe('#cfe3ff');
  await expect(bar(page).locator('.ctl')).toHaveCount(5);
  await expect(bar(page).locator('input[type="color"][data-prop="fill"]')).toHaveValue('#cfe3ff');
  await bar(page).locator('input[data-fill]').uncheck();
  expect((await annot(page, id)).fill).toBeNull();
  await expect(bar(page).locator('input[type="color"][data-prop="fill"]')).toHaveCount(0);

  await bar(page).locator('[data-act="dupSel"]').click();
  expect(await page.evaluate(() => window.__core.state.pages[0].annots.length)).toBe(2);
  await bar(page).locator('[data-act="delSel"]').click();
  expect(await page.evaluate(() => window.__core.state.pages[0].annots.length)).toBe(1);
  await expect(bar(page)).toHaveClass(/idle/);

  // The opacity chosen on the rectangle is the next rectangle's.
  await page.click('#toolrail [data-tool="rect"]');
  const pageBox = await page.locator('#pages .page').first().boundingBox();
  const x = pageBox.x + pageBox.width / 2;
  const y = Math.max(pageBox.y, 0) + 150;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 60, y + 40, { steps: 4 });
  await page.mouse.up();
  const drawn = await page.evaluate(() => window.__core.state.pages[0].annots.at(-1));
  expect([drawn.type, drawn.opacity]).toEqual(['rect', value]);
  expect(errors).toEqual([]);
});

test('text and stamp controls: font, size, bold; a stamp colour changes the stamp defaults only', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page, plain);
  const text = { type: 'text', x: 100, y: 600, text: 'Hi', size: 14, font: 'Helvetica', bold: false, color: '#111111' };
  const stampId = await addSelected(page, { ...text, text: 'OK', size: 20, bold: true, color: '#d4242b', border: true });
  await expect(bar(page).locator('.props-title')).toHaveText(await msg(page, 'tool_stamp'));
  await expect(bar(page).locator('[data-stamp-menu]')).toHaveCount(0);
  await expect(bar(page).locator('[data-act="editSel"]')).toHaveCount(1);
  await expect(bar(page).locator('[data-toggle]')).toHaveClass(/active/);

  const textDefaults = await page.evaluate(() => JSON.stringify(window.__core.state.styles.text));
  await bar(page).locator('.sw[data-val="#1f6feb"]').click();
  const styles = await page.evaluate(() => window.__core.state.styles);
  expect(styles.stamp.color).toBe('#1f6feb');
  expect(JSON.stringify(styles.text)).toBe(textDefaults);

  await bar(page).locator('select[data-prop="font"]').selectOption('Courier');
  await bar(page).locator('[data-toggle]').click();
  await bar(page).locator('input[data-prop="size"]').fill('300');
  await bar(page).locator('input[data-prop="size"]').press('Tab');
  const s = await annot(page, stampId);
  expect([s.font, s.bold, s.size]).toEqual(['Courier', false, 300]);
  await bar(page).locator('[data-act="editSel"]').click();
  const calls = await page.evaluate(() => window.__editorCalls.filter((c) => c[0] === 'editAnnotText'));
  expect(calls.map((c) => c[2].id)).toEqual([stampId]);

  // The stamp tool with nothing selected offers the stamp menu button.
  await page.evaluate(() => window.__m.setTool('stamp'));
  await expect(bar(page).locator('[data-stamp-menu]')).toHaveText(await msg(page, 'chooseStamp'));
  expect(errors).toEqual([]);
});

test('the stamp menu: presets set the colour and text, custom stamps are upper-cased, blanks do nothing', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page, plain);
  await page.click('#toolrail [data-tool="stamp"]');
  const items = page.locator('.menu .menu-item');
  await expect(items).toHaveCount(9);
  const today = await page.evaluate(() => new Date().toLocaleDateString(window.__i18n.dateLocale()));
  await expect(items.nth(7)).toHaveText(`${await msg(page, 'stampSeenOn')} ${today}`);
  await expect(page.locator('.menu .menu-sep')).toHaveCount(1);
  // Opening the menu is not yet choosing the tool.
  expect(await page.evaluate(() => window.__core.state.tool)).toBe('select');

  const paid = await msg(page, 'stampPaid');
  await items.nth(6).click();
  expect(await page.evaluate(() => window.__editorCalls.filter((c) => c[0] === 'setPendingStamp').map((c) => c[1]))).toEqual([paid]);
  expect(await page.evaluate(() => [window.__core.state.tool, window.__core.state.styles.stamp.color])).toEqual(['stamp', '#1a7f37']);
  await expect(page.locator('#toast')).toHaveText(await msg(page, 'clickToPlace'));

  const custom = async (typed) => {
    await bar(page).locator('[data-stamp-menu]').click();
    await page.locator('.menu .menu-item').last().click();
    await page.locator('.modal input.stamp-input').fill(typed);
    await page.locator('.modal .btn.primary').click();
    await expect(page.locator('.modal')).toHaveCount(0);
  };
  await page.evaluate(() => window.__editorCalls.splice(0));
  await custom('   ');
  expect(await page.evaluate(() => window.__editorCalls.filter((c) => c[0] === 'setPendingStamp'))).toEqual([]);
  await custom('reçu le 3 mai');
  expect(await page.evaluate(() => window.__editorCalls.filter((c) => c[0] === 'setPendingStamp').map((c) => c[1]))).toEqual(['REÇU LE 3 MAI']);
  // Still the colour of the last preset.
  expect(await page.evaluate(() => window.__core.state.styles.stamp.color)).toBe('#1a7f37');
  expect(errors).toEqual([]);
});

// A PNG of w × h made by the page's canvas.
async function pngBytes(page, w, h) {
  return Buffer.from(await page.evaluate(async ({ w, h }) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    c.getContext('2d').fillRect(0, 0, w, h);
    const blob = await new Promise((resolve) => c.toBlob(resolve, 'image/png'));
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }, { w, h }));
}

async function insertWith(page, file) {
  const shown = page.waitForEvent('filechooser');
  await page.click('#toolrail [data-act="image"]');
  const chooser = await shown;
  await chooser.setFiles(file);
}

for (const { name, rot, want } of [
  { name: 'A4', rot: 0, want: { w: 220, h: 110, rot: 0 } },
  { name: 'a page turned 90°', rot: 90, want: { w: 110, h: 220, rot: 90 } },
]) {
  test(`inserting a picture on ${name}: size, selection and opacity bar`, async ({ page }) => {
    const errors = watchErrors(page);
    await openWith(page, rot ? turned : plain);
    await page.click('#toolrail [data-tool="rect"]');
    await insertWith(page, { name: 'wide.png', mimeType: 'image/png', buffer: await pngBytes(page, 400, 200) });
    // The picture waits for a place; Enter puts it in the middle of the view.
    await expect.poll(() => page.evaluate(() => window.__a.placingImage())).not.toBe(null);
    await expect(page.locator('#toast')).toHaveText(await msg(page, 'clickToPlaceImage'));
    expect(await page.evaluate(() => window.__core.state.pages[0].annots.length)).toBe(0);
    await page.keyboard.press('Enter');
    await expect(bar(page).locator('.props-title')).toHaveText(await msg(page, 'tool_image'));
    const got = await page.evaluate(() => {
      const { state } = window.__core;
      const a = state.pages[0].annots[0];
      return { tool: state.tool, selected: state.selected?.id === a.id, w: a.w, h: a.h, rot: a.rot, type: a.type };
    });
    expect(got.type).toBe('image');
    expect([got.tool, got.selected, got.rot]).toEqual(['select', true, want.rot]);
    expect(got.w).toBeCloseTo(want.w, 6);
    expect(got.h).toBeCloseTo(want.h, 6);
    await expect(bar(page).locator('input[type="range"]')).toHaveCount(1);
    await expect(bar(page).locator('input[data-prop="opacity"]')).toHaveCount(1);
    await expect(page.locator('#toast')).toHaveText(await msg(page, 'imagePlaced'));
    expect(errors).toEqual([]);
  });
}

test('a picture waiting for its place is given up by choosing a tool, and by Escape with a word', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page, plain);
  const waitingPicture = async () => {
    await insertWith(page, { name: 'wide.png', mimeType: 'image/png', buffer: await pngBytes(page, 40, 20) });
    await expect.poll(() => page.evaluate(() => window.__a.placingImage())).not.toBe(null);
  };
  await waitingPicture();
  await page.click('#toolrail [data-tool="rect"]');
  expect(await page.evaluate(() => window.__a.placingImage())).toBe(null);
  await expect(page.locator('#viewer')).not.toHaveClass(/\bplacing\b/);
  await waitingPicture();
  await page.keyboard.press('Escape');
  expect(await page.evaluate(() => window.__a.placingImage())).toBe(null);
  await expect(page.locator('#toast')).toHaveText(await msg(page, 'placeCancelled'));
  expect(await page.evaluate(() => window.__core.state.pages[0].annots.length)).toBe(0);
  expect(errors).toEqual([]);
});

test('a cancelled picture changes nothing; an unreadable one says why and places nothing', async ({ page }) => {
  const errors = watchErrors(page);
  await openWith(page, plain);
  await page.click('#toolrail [data-tool="ink"]');
  await insertWith(page, []);
  await expect.poll(() => page.evaluate(() => window.__core.state.tool)).toBe('ink');
  expect(await page.evaluate(() => window.__core.state.pages[0].annots.length)).toBe(0);

  await insertWith(page, { name: 'broken.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
  const dialog = page.locator('.modal');
  await expect(dialog).toHaveCount(1);
  const prefix = (await msg(page, 'imageError', { msg: '' })).trim();
  await expect(dialog.locator('.modal-body')).toContainText(prefix);
  await dialog.locator('.btn.primary').click();
  expect(await page.evaluate(() => [window.__core.state.tool, window.__core.state.pages[0].annots.length])).toEqual(['ink', 0]);
  // The failure is written to the console too; nothing else went wrong.
  expect(errors.filter((e) => !e.startsWith('image'))).toEqual([]);
});

// The selection tool's hint speaks of clicking annotations only while the document has
// some: added, undone, redone and saved, in both languages.
for (const lang of ['en', 'fr']) {
  test(`${lang}: the selection hint follows whether the document holds annotations`, async ({ page }) => {
    await openWith(page, plain);
    await page.evaluate((l) => window.__m.switchLanguage(l), lang);
    const hint = page.locator('#status-hint');
    const bare = await msg(page, 'hint_selectBare');
    const withAnnots = await msg(page, 'hint_select');
    expect(bare).not.toBe(withAnnots);
    await expect(hint).toHaveText(bare);
    await addSelected(page, { type: 'rect', x: 100, y: 100, w: 50, h: 50, color: '#e5484d', width: 2, opacity: 1, fill: null });
    await expect(hint).toHaveText(withAnnots);
    await page.evaluate(() => window.__core.undo());
    await expect(hint).toHaveText(bare);
    await page.evaluate(() => window.__core.redo());
    await expect(hint).toHaveText(withAnnots);
    await page.evaluate(() => {
      const [p] = window.__core.state.pages;
      window.__a.deleteAnnot(p.uid, p.annots[0].id);
    });
    await expect(hint).toHaveText(bare);
  });
}
