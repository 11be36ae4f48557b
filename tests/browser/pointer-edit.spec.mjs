// Select-tool gestures with real mouse events: moving with its 3-pixel threshold,
// resizing from corners and line ends (minimum size, aspect rules, Shift 45°), one undo
// step per gesture, a gesture abandoned midway, double clicks and the presses handed to
// the text, note, stamp and edit-text tools.
import { test, expect } from '@playwright/test';
import { multiPage, rotated } from '../fixtures/make-fixtures.mjs';
import { openForPointer, useTool, centreOn, clientOf, drag, annotsOf, counters, expectNear } from './pointer-support.mjs';
import { recordEditorSeam } from './editor-support.mjs';

test.describe.configure({ timeout: 60_000 });

let turned;
let plain;
test.beforeAll(async () => {
  turned = await rotated();
  plain = await multiPage(2);
});

const RECT = { type: 'rect', x: 110, y: 310, w: 100, h: 50, color: '#1f6feb', width: 2, opacity: 1, fill: null };

// Adds records to page i (selecting the last when asked) and returns their ids.
async function add(page, i, records, selectLast = false) {
  return page.evaluate(
    ({ i, records, selectLast }) => {
      const { core, annots } = window.__t;
      const p = core.state.pages[i];
      return records.map((r, k) => annots.addAnnot(p, { ...r }, { selectIt: selectLast && k === records.length - 1 }).id);
    },
    { i, records, selectLast },
  );
}

async function handleAt(page, name) {
  return page.evaluate((name) => {
    const r = document.querySelector(`#pages svg.overlay [data-h="${name}"]`).getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  }, name);
}

async function undo(page) {
  await page.evaluate(() => window.__t.core.undo());
}

for (const scale of [1, 2]) {
  test(`moving: a short press only selects, a drag moves by the pointer's PDF displacement (zoom ${scale})`, async ({ page }) => {
    const errors = await openForPointer(page, turned, scale);
    await useTool(page, 'select');
    await add(page, 0, [RECT]);
    await centreOn(page, 0, 180, 335);
    const [inside, nudged, target] = await clientOf(page, 0, [
      [150, 330],
      [150, 330],
      [190, 305],
    ]);
    nudged[0] += 2; // under the 3-pixel threshold

    const before = await counters(page);
    await drag(page, [inside, nudged], { steps: 2 });
    expect(await counters(page), 'no checkpoint, no change').toEqual(before);
    const [still] = await annotsOf(page, 0);
    expect(still).toEqual({ ...RECT, id: still.id });
    const sel = await page.evaluate(() => window.__t.core.state.selected);
    expect(sel?.id).toBe(still.id);
    await expect(page.locator('#pages svg.overlay [data-h]')).toHaveCount(4);

    await drag(page, [inside, target], { steps: 10 });
    const after = await counters(page);
    expect(after.hist - before.hist).toBe(1);
    expect(after.changed - before.changed).toBe(1);
    const [moved] = await annotsOf(page, 0);
    expectNear(expect, [moved.x, moved.y, moved.w, moved.h], [150, 285, 100, 50], 1.01 / scale, 'moved');

    await undo(page);
    const [back] = await annotsOf(page, 0);
    expect([back.x, back.y]).toEqual([RECT.x, RECT.y]);
    expect(errors).toEqual([]);
  });
}

test('resizing boxes: flipping past a corner, the one-unit minimum, aspect with Shift and for pictures', async ({ page }) => {
  const errors = await openForPointer(page, turned, 2);
  await useTool(page, 'select');
  const tol = 1.01 / 2;
  const [rectId] = await add(page, 0, [RECT], true);
  await centreOn(page, 0, 200, 340);

  // sw dragged past the opposite corner: the example box (10, 10, 100, 50) moved by (100, 300).
  let before = await counters(page);
  const [over] = await clientOf(page, 0, [[250, 400]]);
  await drag(page, [await handleAt(page, 'sw'), over]);
  let [r] = await annotsOf(page, 0);
  expectNear(expect, [r.x, r.y, r.w, r.h], [210, 360, 40, 40], tol, 'flipped');
  expect((await counters(page)).hist - before.hist).toBe(1);
  await undo(page);
  await page.evaluate((id) => window.__t.annots.select(window.__t.core.state.pages[0].uid, id), rectId);
  await page.evaluate(() => window.__t.viewer.refreshAllOverlays());

  // ne dragged onto the fixed sw corner: nothing left but the minimum.
  const [corner] = await clientOf(page, 0, [[RECT.x, RECT.y]]);
  await drag(page, [await handleAt(page, 'ne'), corner]);
  [r] = await annotsOf(page, 0);
  expect([r.w, r.h]).toEqual([1, 1]);
  await undo(page);
  await page.evaluate((id) => window.__t.annots.select(window.__t.core.state.pages[0].uid, id), rectId);
  await page.evaluate(() => window.__t.viewer.refreshAllOverlays());

  // ne to (260, 370): free, then with Shift the larger ratio (150 / 100) scales both sides.
  const [ne] = await clientOf(page, 0, [[260, 370]]);
  await drag(page, [await handleAt(page, 'ne'), ne]);
  [r] = await annotsOf(page, 0);
  expectNear(expect, [r.x, r.y, r.w, r.h], [110, 310, 150, 60], tol, 'free');
  await undo(page);
  await page.evaluate((id) => window.__t.annots.select(window.__t.core.state.pages[0].uid, id), rectId);
  await page.evaluate(() => window.__t.viewer.refreshAllOverlays());
  await drag(page, [await handleAt(page, 'ne'), ne], { shift: true });
  [r] = await annotsOf(page, 0);
  expectNear(expect, [r.x, r.y, r.w, r.h], [110, 310, 150, 75], 1.5 * tol, 'Shift keeps 2:1');

  // A picture keeps its shape unless Shift is held.
  await page.evaluate(async () => {
    const { core, annots } = window.__t;
    const c = document.createElement('canvas');
    c.width = 40;
    c.height = 20;
    c.getContext('2d').fillRect(0, 0, 40, 20);
    const img = await annots.registerImage(c.toDataURL('image/png'));
    const p = core.state.pages[0];
    p.annots = [];
    annots.addAnnot(p, { type: 'image', img, x: 110, y: 310, w: 100, h: 50, rot: 0, opacity: 1 }, { selectIt: true });
  });
  await drag(page, [await handleAt(page, 'ne'), ne]);
  [r] = await annotsOf(page, 0);
  expectNear(expect, [r.x, r.y, r.w, r.h], [110, 310, 150, 75], 1.5 * tol, 'picture keeps 2:1');
  await drag(page, [await handleAt(page, 'ne'), ne], { shift: true });
  [r] = await annotsOf(page, 0);
  expectNear(expect, [r.x, r.y, r.w, r.h], [110, 310, 150, 60], tol, 'picture with Shift is free');
  expect(errors).toEqual([]);
});

test('a line end follows the pointer and snaps to 45° with Shift around the other end', async ({ page }) => {
  const errors = await openForPointer(page, turned, 1);
  await useTool(page, 'select');
  await add(page, 0, [{ type: 'line', x1: 150, y1: 300, x2: 250, y2: 300, color: '#1f6feb', width: 2, opacity: 1 }], true);
  await centreOn(page, 0, 200, 320);
  const [free, steep] = await clientOf(page, 0, [
    [240, 340],
    [160, 395],
  ]);
  const before = await counters(page);
  await drag(page, [await handleAt(page, 'p2'), free]);
  let [l] = await annotsOf(page, 0);
  expectNear(expect, [l.x1, l.y1, l.x2, l.y2], [150, 300, 240, 340], 1.01, 'free end');
  expect((await counters(page)).hist - before.hist).toBe(1);

  // The start moved towards (160, 395) from the end (240, 340): −80, +55 is nearer 135° than 180°.
  await drag(page, [await handleAt(page, 'p1'), steep], { shift: true });
  [l] = await annotsOf(page, 0);
  const len = Math.hypot(80, 55) / Math.SQRT2;
  expectNear(expect, [l.x1, l.y1, l.x2, l.y2], [240 - len, 340 + len, 240, 340], 1.5, 'snapped start');
  expect((await counters(page)).hist - before.hist).toBe(2);
  expect(errors).toEqual([]);
});

test('an abandoned gesture puts the annotation back, drops a draft, and keeps its undo step', async ({ page }) => {
  const errors = await openForPointer(page, plain, 1);
  await useTool(page, 'select');
  await add(page, 0, [RECT]);
  await centreOn(page, 0, 160, 335);
  const [inside, away] = await clientOf(page, 0, [
    [150, 330],
    [220, 250],
  ]);
  const before = await counters(page);
  await page.mouse.move(...inside);
  await page.mouse.down();
  await page.mouse.move(...away, { steps: 5 });
  const [during] = await annotsOf(page, 0);
  expect(during.x).not.toBe(RECT.x);
  await page.evaluate(() => window.__t.annots.cancelGesture());
  await page.mouse.up();
  const [after] = await annotsOf(page, 0);
  expect(after).toEqual({ ...RECT, id: after.id });
  const c = await counters(page);
  expect(c.hist - before.hist).toBe(1);
  expect(c.changed - before.changed).toBe(0);

  await useTool(page, 'ellipse');
  await page.mouse.move(...inside);
  await page.mouse.down();
  await page.mouse.move(...away, { steps: 5 });
  expect(await page.evaluate(() => window.__t.annots.draft?.annot.type)).toBe('ellipse');
  await page.evaluate(() => window.__t.annots.cancelGesture());
  await page.mouse.up();
  expect(await page.evaluate(() => window.__t.annots.draft)).toBeNull();
  expect(await annotsOf(page, 0)).toHaveLength(1);
  await expect(page.locator('#pages svg.overlay ellipse')).toHaveCount(0);
  expect(errors).toEqual([]);
});

test('presses of the text, note, stamp and edit-text tools and double clicks reach the editor', async ({ page }) => {
  await recordEditorSeam(page);
  const errors = await openForPointer(page, plain, 1);
  const [rectId] = await add(page, 0, [RECT]);
  await centreOn(page, 0, 160, 335);
  let [at, onRect] = await clientOf(page, 0, [
    [300, 500],
    [150, 330],
  ]);
  const uid = await page.evaluate(() => window.__t.core.state.pages[0].uid);
  const calls = async () => page.evaluate(() => window.__editorCalls.splice(0));
  const pt = (v) => v.map((n) => Math.round(n));
  await calls(); // start-up's own hand-overs are not the test's

  await useTool(page, 'text');
  await drag(page, [at, at]);
  let got = await calls();
  expect(got.map((c) => c[0])).toEqual(['closeEditor', 'openTextEditor']);
  expect(got[0][1]).toEqual({ commit: true });
  expect(got[1][1]).toBe(`page:${uid}`);
  expect({ ...got[1][2], x: Math.round(got[1][2].x), y: Math.round(got[1][2].y) }).toEqual({
    mode: 'text',
    x: 300,
    y: 500,
    style: { color: '#111111', size: 14, font: 'Helvetica', bold: false },
  });
  // The editor now sits under the pointer; Escape closes it without a record.
  await expect(page.locator('textarea.text-editor')).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(page.locator('textarea.text-editor')).toHaveCount(0);
  await calls();
  // Closing the editor redraws the properties bar for the tool, which may move the pages.
  [at] = await clientOf(page, 0, [[300, 500]]);

  await useTool(page, 'note');
  await drag(page, [at, at]);
  got = await calls();
  expect(got.map((c) => c[0])).toEqual(['closeEditor', 'editNote']);
  const note = got[1][2];
  expect(pt([note.x, note.y])).toEqual([296, 514]);
  expect({ type: note.type, text: note.text, color: note.color, isNew: got[1][3].isNew }).toEqual({ type: 'note', text: '', color: '#ffc700', isNew: true });
  // The note's dialog is open: cancelled, it leaves nothing behind.
  await expect(page.locator('.modal textarea')).toBeFocused();
  await page.keyboard.press('Escape');
  await expect(page.locator('.modal')).toHaveCount(0);

  for (const tool of ['stamp', 'edittext']) {
    await useTool(page, tool);
    await drag(page, [at, at]);
    got = await calls();
    expect(got.map((c) => c[0])).toEqual(['closeEditor', tool === 'stamp' ? 'placeStamp' : 'onEditTextClick']);
    expect(got[1][1]).toBe(`page:${uid}`);
    expect(pt(got[1][2])).toEqual([300, 500]);
  }
  expect(await annotsOf(page, 0)).toHaveLength(1);

  // Double clicks: only the select tool on an annotation opens its editor.
  await useTool(page, 'rect');
  await page.mouse.dblclick(...onRect);
  got = (await calls()).filter((c) => c[0] === 'editAnnotText');
  expect(got).toEqual([]);
  await useTool(page, 'select');
  await page.mouse.dblclick(...at);
  await page.mouse.dblclick(...onRect);
  got = (await calls()).filter((c) => c[0] === 'editAnnotText');
  expect(got.length).toBe(1);
  expect(got[0][1]).toBe(`page:${uid}`);
  expect(got[0][2].id).toBe(rectId);
  expect(errors).toEqual([]);
});

test('focusing an annotation scrolls its top-left corner 160 px below the viewer top and selects it', async ({ page }) => {
  const errors = await openForPointer(page, plain, 1);
  await useTool(page, 'select');
  await add(page, 0, [RECT], true);
  const [second] = await add(page, 1, [{ ...RECT, x: 200, y: 400 }]);
  await page.evaluate((id) => window.__t.annots.focusAnnot(window.__t.core.state.pages[1].uid, id), second);
  const state = await page.evaluate(() => {
    const { core, viewer } = window.__t;
    const v = document.getElementById('viewer').getBoundingClientRect();
    const frames = core.state.pages.map((p) => viewer.views.get(p.uid).el.querySelectorAll('svg.overlay .sel').length);
    return { selected: core.state.selected, viewerTop: v.top, frames };
  });
  expect(state.selected).toEqual({ uid: await page.evaluate(() => window.__t.core.state.pages[1].uid), id: second });
  expect(state.frames).toEqual([0, 1]);
  const [corner] = await clientOf(page, 1, [[200, 450]]);
  expect(Math.abs(corner[1] - state.viewerTop - 160)).toBeLessThanOrEqual(2);
  expect(errors).toEqual([]);
});
