// The signature dialog in the real window: drawing on the pad with real pointer events,
// ink colours, typed names in the bundled handwriting face, imported pictures, the
// remembered list (six at most, de-duplicated, deletions in the saved tab) and placement.
import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, openBytes, answerDialog } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

let three;
test.beforeAll(async () => {
  three = await multiPage(3);
});

async function openThree(page) {
  await openApp(page);
  await openBytes(page, three, 'three.pdf', 3);
  await page.evaluate(() => document.activeElement?.blur());
}

const remembered = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('velnorpdf.signatures') ?? '[]'));
const images = (page) => page.evaluate(() => window.__core.state.pages[0].annots.filter((a) => a.type === 'image'));
const dialog = (page) => page.locator('.modal');

// The chosen signature waits for a place: a click on the first page, at the fractions `at`
// of its width and height (its top third shows in the window).
async function placeOnPage(page, at = [0.3, 0.3]) {
  await expect.poll(() => page.evaluate(async () => (await import('/js/annots.js')).placingImage())).not.toBe(null);
  const box = await page.locator('#pages .page').first().boundingBox();
  await page.mouse.click(box.x + at[0] * box.width, box.y + at[1] * box.height);
}

async function drawStroke(page, points) {
  const pad = page.locator('.sig-pad');
  const box = await pad.boundingBox();
  const [first, ...rest] = points;
  await page.mouse.move(box.x + first[0] * box.width, box.y + first[1] * box.height);
  await page.mouse.down();
  for (const [x, y] of rest) await page.mouse.move(box.x + x * box.width, box.y + y * box.height, { steps: 4 });
  await page.mouse.up();
}

// The colour of the most opaque pixel of the pad, as [r, g, b].
const inkColour = (page) => page.locator('.sig-pad').evaluate((c) => {
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let at = 0;
  for (let i = 3; i < d.length; i += 4) if (d[i] > d[at + 3]) at = i - 3;
  return [d[at], d[at + 1], d[at + 2], d[at + 3]];
});
const near = (got, want) => got.slice(0, 3).every((v, i) => Math.abs(v - want[i]) <= 3) && got[3] > 200;

test('drawn with the pointer, recoloured as a whole, placed at most 170 points long and remembered', async ({ page }) => {
  const errors = watchErrors(page);
  await openThree(page);
  await page.click('#toolrail [data-act="signature"]');
  await expect(dialog(page).locator('.sig-tab')).toHaveText(['Draw', 'Type', 'Upload']);
  await expect(page.locator('.sig-pad')).toHaveJSProperty('width', 1000);
  // A single tap leaves no ink.
  await drawStroke(page, [[0.5, 0.5]]);
  await dialog(page).getByRole('button', { name: 'Place signature' }).click();
  await expect(page.locator('#toast')).toHaveText('Draw, type or upload a signature first.');
  await expect(dialog(page)).toHaveCount(1);

  await drawStroke(page, [[0.1, 0.6], [0.3, 0.3], [0.5, 0.7], [0.8, 0.4]]);
  expect(near(await inkColour(page), [0x11, 0x11, 0x11]), String(await inkColour(page))).toBe(true);
  await dialog(page).locator('[data-ink="#c0181f"]').click();
  expect(near(await inkColour(page), [0xc0, 0x18, 0x1f]), String(await inkColour(page))).toBe(true);
  await dialog(page).locator('.sig-remember input').check();
  await answerDialog(page, 'Place signature');

  // Placed where the page is clicked, once the picture is registered and the dialog gone.
  await placeOnPage(page);
  await expect.poll(async () => (await images(page)).length).toBe(1);
  const [img] = await images(page);
  expect(Math.max(img.w, img.h)).toBeCloseTo(170, 5);
  expect(await page.evaluate(() => window.__core.state.selected?.id)).toBe(img.id);
  await expect(page.locator('#toast')).toHaveText('Move and resize it with the handles');
  const list = await remembered(page);
  expect(list).toHaveLength(1);
  expect(list[0]).toMatch(/^data:image\/png;base64,/);
  // Cropped to the ink plus 6 px: far smaller than the pad, and red.
  const size = await page.evaluate((url) => new Promise((resolve) => {
    const im = new Image();
    im.onload = () => resolve([im.naturalWidth, im.naturalHeight]);
    im.src = url;
  }), list[0]);
  expect(size[0]).toBeLessThan(1000);
  expect(size[1]).toBeLessThan(320);
  expect(errors).toEqual([]);
});

test('typed in the bundled handwriting face; spaces only is empty; the same name twice is remembered once', async ({ page }) => {
  await openThree(page);
  const typeAndPlace = async (name) => {
    await page.keyboard.press('s');
    await dialog(page).locator('[data-tab="type"]').click();
    await expect(dialog(page).locator('.sig-name')).toBeFocused();
    await page.keyboard.type(name);
    await expect(dialog(page).locator('.sig-preview')).toHaveText(name);
    await dialog(page).locator('.sig-remember input').check();
    await dialog(page).getByRole('button', { name: 'Place signature' }).click();
  };
  await typeAndPlace('   ');
  await expect(page.locator('#toast')).toHaveText('Draw, type or upload a signature first.');
  await page.keyboard.press('Escape');

  await typeAndPlace('Ada Lovelace');
  await expect(dialog(page)).toHaveCount(0);
  expect(await page.evaluate(() => document.fonts.check('150px "Dancing Script"'))).toBe(true);
  await placeOnPage(page);
  await expect.poll(async () => (await images(page)).length).toBe(1);
  await typeAndPlace('Ada Lovelace');
  await placeOnPage(page, [0.3, 0.4]);
  await expect.poll(async () => (await images(page)).length).toBe(2);
  expect(await remembered(page)).toHaveLength(1);

  // A very long name is squeezed into 1340 px rather than cut: the crop stays within the surface.
  const widths = await page.evaluate(async () => {
    const m = window.__m;
    const measure = (url) => new Promise((resolve) => {
      const im = new Image();
      im.onload = () => resolve(im.naturalWidth);
      im.src = url;
    });
    return [await measure(await m.typedSignature('W'.repeat(60), '#111111')), await measure(await m.typedSignature('Ada', '#111111'))];
  });
  expect(widths[0]).toBeLessThanOrEqual(30 + 1340 + 6 + 1);
  expect(widths[0]).toBeGreaterThan(1200);
  expect(widths[1]).toBeLessThan(600);
});

test('an imported picture; the saved tab, deletions that keep the right entries, and at most six remembered', async ({ page }) => {
  await openThree(page);
  // Three remembered signatures, newest first.
  const urls = await page.evaluate(() => ['#ff0000', '#00ff00', '#0000ff'].map((c) => {
    const cv = document.createElement('canvas');
    cv.width = 40;
    cv.height = 20;
    const ctx = cv.getContext('2d');
    ctx.fillStyle = c;
    ctx.fillRect(5, 5, 30, 10);
    return cv.toDataURL('image/png');
  }));
  await page.evaluate((list) => localStorage.setItem('velnorpdf.signatures', JSON.stringify(list)), urls);

  await page.keyboard.press('s');
  await expect(dialog(page).locator('.sig-tab').last()).toHaveText('Saved (3)');
  await dialog(page).locator('[data-tab="saved"]').click();
  await expect(dialog(page).locator('.sig-cell')).toHaveCount(3);
  await dialog(page).locator('.sig-cell').first().locator('.sig-del').click();
  await expect(dialog(page).locator('.sig-cell')).toHaveCount(2);
  expect(await remembered(page)).toEqual([urls[1], urls[2]]);
  // The cell showing the second signature places the second one, and adds nothing.
  await dialog(page).locator('.sig-cell').first().locator('.sig-use').click();
  await expect(dialog(page)).toHaveCount(0);
  await placeOnPage(page);
  await expect.poll(async () => (await images(page)).length).toBe(1);
  const placed = await page.evaluate(async () => {
    const a = window.__core.state.pages[0].annots.find((x) => x.type === 'image');
    const rec = window.__core.state.images.get(a.img);
    const c = document.createElement('canvas');
    c.width = rec.w;
    c.height = rec.h;
    const ctx = c.getContext('2d');
    ctx.drawImage(await createImageBitmap(new Blob([rec.bytes], { type: rec.mime })), 0, 0);
    return Array.from(ctx.getImageData(20, 10, 1, 1).data);
  });
  expect(placed).toEqual([0, 255, 0, 255]);
  expect(await remembered(page)).toEqual([urls[1], urls[2]]);

  // An imported picture, remembered with its own type; five more push the oldest out.
  const pngs = await page.evaluate(() => Array.from({ length: 5 }, (_, i) => {
    const cv = document.createElement('canvas');
    cv.width = 30 + i;
    cv.height = 10;
    cv.getContext('2d').fillRect(0, 0, 10, 10);
    return cv.toDataURL('image/png');
  }));
  for (const [i, url] of pngs.entries()) {
    await page.keyboard.press('s');
    await dialog(page).locator('[data-tab="image"]').click();
    const chooser = page.waitForEvent('filechooser');
    await dialog(page).getByRole('button', { name: 'Choose an image…' }).click();
    await (await chooser).setFiles({ name: 'sig.png', mimeType: 'image/png', buffer: Buffer.from(url.split(',')[1], 'base64') });
    await expect(dialog(page).locator('.sig-image')).toBeVisible();
    await dialog(page).locator('.sig-remember input').check();
    await answerDialog(page, 'Place signature');
    await placeOnPage(page, [0.1 + 0.1 * i, 0.2]);
    await expect.poll(async () => (await images(page)).length).toBe(i + 2);
  }
  const list = await remembered(page);
  expect(list).toHaveLength(6);
  expect(list[0]).toBe(pngs[4]);
  expect(list).toContain(urls[1]);
  expect(list).not.toContain(urls[2]);
});

test('nothing is remembered unless asked: the box is unticked each time the dialog opens', async ({ page }) => {
  await openThree(page);
  const remember = dialog(page).locator('.sig-remember input');
  const drawAndPlace = async ({ tick }) => {
    await page.keyboard.press('s');
    await expect(remember).not.toBeChecked();
    await drawStroke(page, [[0.1, 0.5], [0.4, 0.3], [0.7, 0.6]]);
    if (tick) await remember.check();
    await answerDialog(page, 'Place signature');
    await placeOnPage(page, [0.3, tick ? 0.4 : 0.3]);
  };
  await drawAndPlace({ tick: false });
  await expect.poll(async () => (await images(page)).length).toBe(1);
  expect(await remembered(page)).toEqual([]);
  // Ticked once, it is remembered; the next opening asks again.
  await drawAndPlace({ tick: true });
  await expect.poll(async () => (await images(page)).length).toBe(2);
  expect(await remembered(page)).toHaveLength(1);
  await page.keyboard.press('s');
  await expect(remember).not.toBeChecked();
});

test('a picture that cannot be decoded shows the signature error and places nothing', async ({ page }) => {
  await openThree(page);
  await page.keyboard.press('s');
  await dialog(page).locator('[data-tab="image"]').click();
  const chooser = page.waitForEvent('filechooser');
  await dialog(page).getByRole('button', { name: 'Choose an image…' }).click();
  await (await chooser).setFiles({ name: 'bad.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
  await expect(dialog(page).locator('.sig-image')).toBeAttached();
  await dialog(page).locator('.sig-remember input').check();
  await answerDialog(page, 'Place signature');
  await expect(dialog(page).locator('p')).toContainText('Could not place the signature', { timeout: 15_000 });
  await answerDialog(page, 'OK');
  expect(await images(page)).toEqual([]);
  expect(await remembered(page)).toEqual([]);
});

test('French: the saved tab reads Enregistrées (3); without a document the dialog does not open', async ({ page }) => {
  await openApp(page);
  await page.evaluate(() => {
    localStorage.setItem('velnorpdf.lang', 'fr');
    localStorage.setItem('velnorpdf.signatures', JSON.stringify(['data:image/png;base64,AA', 'data:image/png;base64,AB', 'data:image/png;base64,AC']));
  });
  await page.reload();
  await page.waitForFunction(() => Boolean(window.velnor));
  await page.evaluate(async () => (await import('/js/main.js')).signatureDialog());
  await expect(dialog(page)).toHaveCount(0);
  await page.evaluate((b) => window.velnor.open(new Uint8Array(b), 'three.pdf'), Array.from(three));
  await expect(page.locator('#page-total')).toHaveText('/ 3');
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('s');
  await expect(dialog(page).locator('.sig-tab').last()).toHaveText('Enregistrées (3)');
});
