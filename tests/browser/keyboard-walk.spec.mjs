// The window used from the keyboard alone, as someone who cannot use a pointer would: open
// a file, move through the pages, pick a tool, draw a rectangle, move and resize it, change
// its colour in the properties bar, undo, save. No mouse call anywhere; after every step the
// focus is on a control that shows it. The saved file is drawn by poppler and the rectangle
// looked for in its pixels. Also: Enter with the text and note tools, and what assistive
// technology is told about the current page.
import { test, expect } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { multiPage, rotated } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, expectDocument, keepDownload } from './open-support.mjs';

test.describe.configure({ timeout: 90_000 });

let five;
let tmp;
test.beforeAll(async () => {
  five = await multiPage(5);
  tmp = mkdtempSync(join(tmpdir(), 'velnor-walk-'));
});
test.afterAll(() => rmSync(tmp, { recursive: true, force: true }));

const BLUE = [0x1f, 0x6f, 0xeb]; // the rectangle tool's default stroke
const RED = [0xe5, 0x48, 0x4d]; // the second swatch of the bar

// The focused element: a short description, whether it matches :focus-visible and whether
// its style draws a ring (an outline or a shadow).
const focusState = (page) => page.evaluate(() => {
  const el = document.activeElement;
  const style = el ? getComputedStyle(el) : null;
  const ring = Boolean(style) && ((style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0)
    || style.boxShadow !== 'none');
  return {
    what: el ? `${el.localName}${el.id ? `#${el.id}` : ''}${el.dataset.val ? `[${el.dataset.val}]` : ''}` : 'none',
    visible: Boolean(el?.matches(':focus-visible')) && ring,
  };
});

async function expectFocus(page, what, step) {
  const f = await focusState(page);
  expect(f.what, `${step}: where the focus is`).toBe(what);
  expect(f.visible, `${step}: the focus shows`).toBe(true);
}

// Presses `key` until the focus reaches an element matching `selector`, at most `limit`
// times: the way through the window's controls, as Tab takes it.
async function tabTo(page, selector, key, limit = 120) {
  for (let i = 0; i < limit; i++) {
    if (await page.evaluate((s) => Boolean(document.activeElement?.matches(s)), selector)) return;
    await page.keyboard.press(key);
  }
  throw new Error(`${key} never reached ${selector}`);
}

const current = (page) => page.evaluate(() => window.__core.state.current);
const rects = (page) => page.evaluate(() => window.__core.state.pages.flatMap((p, i) =>
  p.annots.filter((a) => a.type === 'rect').map((a) => ({ page: i, x: a.x, y: a.y, w: a.w, h: a.h, color: a.color }))));

// Page `n` (1-based) of a PDF file drawn by poppler at 72 dpi: one pixel per point.
function drawPage(path, n) {
  const out = join(tmp, `page-${n}-${Date.now()}`);
  execFileSync('pdftoppm', ['-r', '72', '-f', String(n), '-l', String(n), '-singlefile', path, out]);
  const data = readFileSync(`${out}.ppm`);
  // "P6", width, height, 255, each followed by one white-space byte, then RGB triplets.
  let pos = 0;
  const fields = [];
  while (fields.length < 4) {
    let end = pos;
    while (![0x0a, 0x20, 0x09, 0x0d].includes(data[end])) end++;
    fields.push(data.subarray(pos, end).toString('latin1'));
    pos = end + 1;
  }
  const [, w, h] = fields.map(Number);
  return { w, h, at: (x, y) => [...data.subarray(pos + (y * w + x) * 3, pos + (y * w + x) * 3 + 3)] };
}

const close = (c, want, tol = 40) => c.every((v, i) => Math.abs(v - want[i]) <= tol);

test('open, turn pages, draw, recolour, undo and save with the keyboard only', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);

  // Ctrl+O: the browser's file chooser.
  const chooser = page.waitForEvent('filechooser');
  await page.keyboard.press('Control+o');
  await (await chooser).setFiles({ name: 'walk.pdf', mimeType: 'application/pdf', buffer: Buffer.from(five) });
  await expectDocument(page, 'walk.pdf', 5);
  // The keyboard lands on the pages.
  await expectFocus(page, 'main#viewer', 'opened');

  for (const [key, want] of [['PageDown', 1], ['PageDown', 2], ['End', 4], ['Home', 0], ['ArrowRight', 1], ['PageDown', 2]]) {
    await page.keyboard.press(key);
    await expect.poll(() => current(page), key).toBe(want);
    await expect(page.locator('#thumbs .thumb[aria-current="page"]'), key).toHaveAttribute('data-uid',
      await page.evaluate((i) => window.__core.state.pages[i].uid, want));
    await expectFocus(page, 'main#viewer', key);
  }

  await page.keyboard.press('r');
  expect(await page.evaluate(() => window.__core.state.tool)).toBe('rect');
  await expect(page.locator('#toolrail [data-tool="rect"]')).toHaveClass(/\bactive\b/);

  // Enter draws the tool's shape on the current page, selected.
  await page.keyboard.press('Enter');
  const [drawn] = await rects(page);
  expect(drawn).toMatchObject({ page: 2, w: 120, h: 80, color: '#1f6feb' });
  expect(await page.evaluate(() => Boolean(window.__core.state.selected))).toBe(true);
  await expect(page.locator('#pages .page').nth(2).locator('.overlay [data-h]')).not.toHaveCount(0);
  await expectFocus(page, 'main#viewer', 'drawn');

  // Arrows move it (Shift: by 10), Alt+arrows resize it.
  for (const key of ['ArrowRight', 'ArrowRight', 'Shift+ArrowDown', 'Alt+Shift+ArrowRight', 'Alt+ArrowUp']) {
    await page.keyboard.press(key);
  }
  const placed = { ...drawn, x: drawn.x + 2, y: drawn.y - 10, w: 130, h: 81 };
  expect(await rects(page)).toEqual([placed]);
  expect(await current(page), 'the arrows moved the rectangle, not the page').toBe(2);

  // The bar comes before the side panel and the tool rail: back there with Shift+Tab, to
  // the red swatch, and Enter.
  await tabTo(page, '#propsbar .sw[data-prop="color"][data-val="#e5484d"]', 'Shift+Tab');
  await expectFocus(page, 'button[#e5484d]', 'on the swatch');
  await page.keyboard.press('Enter');
  expect(await rects(page)).toEqual([{ ...placed, color: '#e5484d' }]);
  // The bar was drawn again for the new colour; the focus stayed on the swatch.
  await expectFocus(page, 'button[#e5484d]', 'colour chosen');
  await expect(page.locator('#propsbar .sw.on[data-prop="color"]')).toHaveAttribute('data-val', '#e5484d');

  await page.keyboard.press('Control+z');
  expect(await rects(page)).toEqual([placed]);
  await expectFocus(page, 'button[#e5484d]', 'undone');

  const saved = await keepDownload(page, tmp, () => page.keyboard.press('Control+s'));
  expect(saved.name).toBe('walk.pdf');
  expect(await page.evaluate(() => window.__core.state.dirty)).toBe(false);

  // Page 3 of the file: the blue outline where the rectangle was left, nothing red.
  const view = await page.evaluate(() => window.__core.state.pages[2].view);
  const img = drawPage(saved.path, 3);
  const px = (x) => Math.round(x - view[0]);
  const py = (y) => Math.round(view[3] - y);
  const near = (x, y) => [-1, 0, 1].flatMap((dx) => [-1, 0, 1].map((dy) => img.at(x + dx, y + dy)));
  const midY = py(placed.y + placed.h / 2);
  const midX = px(placed.x + placed.w / 2);
  for (const [name, x, y] of [['left', px(placed.x), midY], ['right', px(placed.x + placed.w), midY],
    ['top', midX, py(placed.y + placed.h)], ['bottom', midX, py(placed.y)]]) {
    expect(near(x, y).some((c) => close(c, BLUE)), `${name} edge is blue`).toBe(true);
  }
  expect(close(img.at(midX, midY), [255, 255, 255], 8), 'no fill inside').toBe(true);
  let red = 0;
  for (let y = 0; y < img.h; y++) for (let x = 0; x < img.w; x++) if (close(img.at(x, y), RED)) red++;
  expect(red, 'no red pixel: the colour change was undone').toBe(0);
  expect(errors).toEqual([]);
});

test('Enter with the text and note tools opens them in the middle of the visible page', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await page.evaluate((b) => window.velnor.open(new Uint8Array(b), 'five.pdf'), Array.from(five));
  await expectDocument(page, 'five.pdf', 5);
  await page.keyboard.press('PageDown');
  await expect.poll(() => current(page)).toBe(1);
  // The middle of what shows of page 2, in its page space.
  const middle = await page.evaluate(async () => {
    const annots = await import('/js/annots.js');
    const b = annots.visiblePdfBand(window.__core.state.pages[1]);
    return [b.x + b.w / 2, b.y + b.h / 2];
  });
  const annotsOf = (type) => page.evaluate((t) => window.__core.state.pages[1].annots
    .filter((a) => a.type === t).map((a) => ({ x: a.x, y: a.y, text: a.text })), type);

  await page.keyboard.press('t');
  await page.keyboard.press('Enter');
  await expect(page.locator('#pages .page').nth(1).locator('textarea.text-editor')).toBeFocused();
  await page.keyboard.type('Hello');
  await page.keyboard.press('Control+Enter');
  await expect(page.locator('#viewer'), 'the keyboard is back on the pages').toBeFocused();
  const [text] = await annotsOf('text');
  expect(text.text).toBe('Hello');
  expect(Math.hypot(text.x - middle[0], text.y - middle[1]), 'the box starts at the middle').toBeLessThan(1);

  await page.keyboard.press('n');
  await page.keyboard.press('Enter');
  await expect(page.locator('.modal textarea')).toBeFocused();
  await page.keyboard.type('Remark');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await expect(page.locator('.modal')).toHaveCount(0);
  const [note] = await annotsOf('note');
  expect(note.text).toBe('Remark');
  // The note's icon has its corner 4 points from the point, as for a press.
  expect([note.x - middle[0], note.y - middle[1]].map((v) => Math.round(v))).toEqual([-4, 14]);
  expect(errors).toEqual([]);
});

test('on a page shown turned, Enter draws shapes as they read on screen, in view', async ({ page }) => {
  await openApp(page);
  // Page 1 carries a rotation of 90.
  await page.evaluate((b) => window.velnor.open(new Uint8Array(b), 'turned.pdf'), Array.from(await rotated()));
  await expectDocument(page, 'turned.pdf', 2);
  await expectFocus(page, 'main#viewer', 'opened');
  // Where a record lies on screen: its corners through the page's viewport, in client pixels.
  const onScreen = async (key) => {
    await page.keyboard.press(key);
    await page.keyboard.press('Enter');
    return page.evaluate(where);
  };
  const where = () => {
    const { state } = window.__core;
    const p = state.pages[0];
    const a = p.annots.at(-1);
    const vp = window.__viewer.viewportFor(p);
    const box = window.__viewer.views.get(p.uid).el.getBoundingClientRect();
    const pt = (x, y) => {
      const [vx, vy] = vp.convertToViewportPoint(x, y);
      return [box.left + vx, box.top + vy];
    };
    const view = document.getElementById('viewer').getBoundingClientRect();
    return {
      type: a.type,
      ends: a.type === 'arrow' ? [pt(a.x1, a.y1), pt(a.x2, a.y2)] : [pt(a.x, a.y), pt(a.x + a.w, a.y + a.h)],
      view: [view.left, view.top, view.right, view.bottom],
    };
  };

  const rect = await onScreen('r');
  expect(rect.type).toBe('rect');
  const [[ax, ay], [bx, by]] = rect.ends;
  expect(Math.abs(bx - ax) / Math.abs(by - ay), 'wider than tall on screen, 120 by 80').toBeCloseTo(1.5, 2);
  const [l, t, r, b] = rect.view;
  for (const [x, y] of rect.ends) expect(x > l && x < r && y > t && y < b, `corner ${x},${y} in view`).toBe(true);

  const arrow = await onScreen('a');
  const [[x1, y1], [x2, y2]] = arrow.ends;
  expect(x2 - x1, 'the tip points to the right of the screen').toBeGreaterThan(50);
  expect(Math.abs(y2 - y1), 'level on screen').toBeLessThan(0.5);
});

test('the current page for assistive technology: labels, one aria-current each, in both languages', async ({ page }) => {
  await openApp(page);
  await page.evaluate((b) => window.velnor.open(new Uint8Array(b), 'five.pdf'), Array.from(five));
  await expectDocument(page, 'five.pdf', 5);
  const views = page.locator('#pages > .page');
  const marks = async () => page.evaluate(() => ({
    views: [...document.querySelectorAll('#pages > .page[aria-current="page"]')].map((el) => el.getAttribute('aria-label')),
    thumbs: [...document.querySelectorAll('#thumbs > .thumb[aria-current="page"]')].map((el) => el.textContent),
    field: document.getElementById('page-input').getAttribute('aria-label'),
  }));
  const lang = (code) => page.evaluate(async (c) => (await import('/js/app/menus.js')).switchLanguage(c), code);

  await lang('en');
  await expect(views.nth(3)).toHaveAttribute('aria-label', 'Page 4 of 5');
  await expect(views.nth(3)).toHaveAttribute('role', 'group');
  expect(await marks()).toEqual({ views: ['Page 1 of 5'], thumbs: ['1'], field: 'Page number (of 5)' });

  await page.evaluate(() => window.__viewer.scrollToIndex(3));
  await expect.poll(marks).toEqual({ views: ['Page 4 of 5'], thumbs: ['4'], field: 'Page number (of 5)' });

  await lang('fr');
  expect(await marks()).toEqual({ views: ['Page 4 sur 5'], thumbs: ['4'], field: 'Numéro de page (sur 5)' });

  // Deleting a page renumbers the labels and the count.
  await page.evaluate(async () => {
    const { state, checkpoint, emit } = window.__core;
    checkpoint();
    state.pages.splice(0, 1);
    emit('pages');
  });
  await expect(views).toHaveCount(4);
  await expect(views.nth(0)).toHaveAttribute('aria-label', 'Page 1 sur 4');
  const after = await marks();
  expect(after.views).toHaveLength(1);
  expect(after.thumbs).toHaveLength(1);
  expect(after.field).toBe('Numéro de page (sur 4)');
});
