// Putting pictures and signatures where the user wants them, with real mouse and keys: the
// preview that follows the pointer, a click that puts the picture there and keeps it on the
// page, Escape that gives it up, Enter that puts it in the middle of the
// view and steps a second one aside, and drags and handles that stop at the page's edges.
import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { openForPointer, useTool, centreOn, clientOf, drag, annotsOf, expectNear } from './pointer-support.mjs';

test.describe.configure({ timeout: 60_000 });

let plain;
test.beforeAll(async () => {
  plain = await multiPage(2);
});

// A 400 × 200 picture registered in the page; placed at most 220 points wide: 220 × 110.
async function waitingPicture(page) {
  return page.evaluate(async () => {
    const { annots } = window.__t;
    const c = document.createElement('canvas');
    c.width = 400;
    c.height = 200;
    c.getContext('2d').fillRect(0, 0, 400, 200);
    const id = await annots.registerImage(c.toDataURL('image/png'));
    annots.beginPlacing(id);
    return id;
  });
}

const previews = (page) => page.locator('#pages svg.overlay image');
const waiting = (page) => page.evaluate(() => window.__t.annots.placingImage());
const centreOf = (a) => [a.x + a.w / 2, a.y + a.h / 2];

async function open(page) {
  const errors = await openForPointer(page, plain, 1);
  await useTool(page, 'select');
  await centreOn(page, 0, 300, 420);
  return errors;
}

test('the preview follows the pointer and a click puts the picture there, selected', async ({ page }) => {
  const errors = await open(page);
  const id = await waitingPicture(page);
  await expect(page.locator('#viewer')).toHaveClass(/\bplacing\b/);
  const [hover, click] = await clientOf(page, 0, [[250, 500], [200, 400]]);
  await page.mouse.move(...hover);
  // Seen, see-through, and not yet a record of the page.
  await expect(previews(page)).toHaveCount(1);
  expect(Number(await page.locator('#pages svg.overlay g:has(> image)').getAttribute('opacity'))).toBeLessThan(1);
  expect(await annotsOf(page, 0)).toEqual([]);
  await page.mouse.move(...click, { steps: 3 });
  await page.mouse.down();
  await page.mouse.up();
  const [a] = await annotsOf(page, 0);
  expect(a).toMatchObject({ type: 'image', img: id, rot: 0 });
  expectNear(expect, [...centreOf(a), a.w, a.h], [200, 400, 220, 110], 0.75, 'centred on the click');
  expect(await page.evaluate(() => window.__t.core.state.selected?.id)).toBe(a.id);
  expect(await waiting(page)).toBe(null);
  await expect(page.locator('#viewer')).not.toHaveClass(/\bplacing\b/);
  // The preview is gone: the one picture left is the record's.
  await expect(previews(page)).toHaveCount(1);
  expect(errors).toEqual([]);
});

test('a click near an edge keeps the whole picture on the page', async ({ page }) => {
  const errors = await open(page);
  await centreOn(page, 0, 560, 820);
  await waitingPicture(page);
  const view = await page.evaluate(() => window.__t.core.state.pages[0].view);
  const [corner] = await clientOf(page, 0, [[view[2] - 5, view[3] - 5]]);
  await page.mouse.click(...corner);
  const [a] = await annotsOf(page, 0);
  expectNear(expect, [a.x + a.w, a.y + a.h], [view[2], view[3]], 0.01, 'flush with the top-right corner');
  expect(errors).toEqual([]);
});

test('Escape gives the picture up; nothing is placed by the next click', async ({ page }) => {
  const errors = await open(page);
  const [spot] = await clientOf(page, 0, [[200, 400]]);
  await waitingPicture(page);
  await page.mouse.move(...spot);
  await expect(previews(page)).toHaveCount(1);
  await page.keyboard.press('Escape');
  expect(await waiting(page)).toBe(null);
  await expect(previews(page)).toHaveCount(0);
  await page.mouse.click(...spot);
  expect(await annotsOf(page, 0)).toEqual([]);
  expect(errors).toEqual([]);
});

test('Enter puts it in the middle of the view; a second one steps aside from the first', async ({ page }) => {
  const errors = await open(page);
  const middle = await page.evaluate(() => {
    const { annots, core } = window.__t;
    return annots.visiblePdfCentre(core.state.pages[0]);
  });
  await waitingPicture(page);
  await page.keyboard.press('Enter');
  await waitingPicture(page);
  await page.keyboard.press('Enter');
  const [first, second] = await annotsOf(page, 0);
  expectNear(expect, centreOf(first), middle, 0.01, 'first in the middle');
  expectNear(expect, [second.x - first.x, second.y - first.y], [12, -12], 0.01, 'second 12 points right and down');
  expect(errors).toEqual([]);
});

test('drags and handles stop at the page edges, as the arrow keys do', async ({ page }) => {
  const errors = await open(page);
  await centreOn(page, 0, 60, 420);
  const view = await page.evaluate(() => window.__t.core.state.pages[0].view);
  await page.evaluate(() => {
    const { core, annots } = window.__t;
    annots.addAnnot(core.state.pages[0], { type: 'rect', x: 40, y: 400, w: 60, h: 40, color: '#000000', width: 2, opacity: 1, fill: null });
  });
  // Dragged 100 points to the left: it stops at the page's left edge.
  const [grab, far] = await clientOf(page, 0, [[70, 420], [-30, 420]]);
  await drag(page, [grab, far], { steps: 8 });
  let [r] = await annotsOf(page, 0);
  expectNear(expect, [r.x, r.y, r.w, r.h], [view[0], 400, 60, 40], 0.75, 'stopped at the left edge');

  // The south-west handle dragged past the left and bottom edges of the page stops there.
  await page.evaluate(() => {
    const { core, annots } = window.__t;
    const p = core.state.pages[0];
    p.annots[0].x = 40;
    p.annots[0].y = 30;
    annots.select(p.uid, p.annots[0].id);
    window.__t.viewer.refreshAllOverlays();
  });
  await centreOn(page, 0, 60, 60);
  const handle = await page.evaluate(() => {
    const b = document.querySelector('#pages svg.overlay [data-h="sw"]').getBoundingClientRect();
    return [b.left + b.width / 2, b.top + b.height / 2];
  });
  const [beyond] = await clientOf(page, 0, [[-40, -40]]);
  await drag(page, [handle, beyond], { steps: 8 });
  [r] = await annotsOf(page, 0);
  expectNear(expect, [r.x, r.y, r.x + r.w, r.y + r.h], [view[0], view[1], 100, 70], 0.75, 'grown to the corner, no further');
  expect(errors).toEqual([]);
});
