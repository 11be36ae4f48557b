// The window on a phone held upright (a 390 × 844 touch screen, emulated): the main menu
// without key hints, every tool of the strip on screen, and the document's name with the
// room it needs, or cut in its middle so that its end and extension stay.
import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { openApp, expectDocument } from './open-support.mjs';

test.use({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
test.describe.configure({ timeout: 60_000 });

let three;
test.beforeAll(async () => {
  three = await multiPage(3);
});

async function openNamed(page, name, lang = 'en') {
  await openApp(page);
  await page.evaluate((l) => window.__m.switchLanguage(l), lang);
  await page.evaluate(([b, n]) => window.velnor.open(new Uint8Array(b), n), [Array.from(three), name]);
  await expectDocument(page, name, 3);
}

for (const lang of ['en', 'fr']) {
  test(`the main menu shows no key hints on a touch screen (${lang})`, async ({ page }) => {
    await openNamed(page, 'lettre-2026.pdf', lang);
    expect(await page.evaluate(() => matchMedia('(pointer: coarse)').matches)).toBe(true);
    await page.locator('#topbar [data-act="menu"]').tap();
    await expect(page.locator('.menu')).toBeVisible();
    // The commands that have keys are there, without them.
    await expect(page.locator('.menu .menu-item').nth(3)).toBeVisible();
    expect(await page.locator('.menu kbd').allTextContents()).toEqual([]);
  });
}

test('every tool of the strip is on screen and answers a tap where it shows', async ({ page }) => {
  await openNamed(page, 'lettre-2026.pdf');
  const cut = await page.locator('#toolrail .icon-btn').evaluateAll((buttons) => buttons.filter((b) => {
    const r = b.getBoundingClientRect();
    const inside = r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !inside || !b.contains(hit);
  }).map((b) => b.dataset.tool ?? b.dataset.act));
  expect(cut).toEqual([]);
  // The last one of the strip is the signature: a tap on it opens its dialog.
  await page.locator('#toolrail [data-act="signature"]').tap();
  await expect(page.locator('.modal')).toBeVisible();
});

// The name's parts as laid out: whether each is cut and where they lie.
const nameLayout = (page) => page.evaluate(() => {
  const name = document.getElementById('doc-name');
  // A name in one piece is its own start.
  const head = name.children[0] ?? name;
  const tail = name.children[1] ?? null;
  const box = (e) => e.getBoundingClientRect();
  const bar = document.getElementById('topbar');
  return {
    text: name.textContent,
    headCut: head.scrollWidth > head.clientWidth,
    headWidth: box(head).width,
    tail: tail?.textContent ?? '',
    tailInside: Boolean(tail) && box(tail).right <= box(name).right + 0.5 && tail.scrollWidth <= box(tail).width + 0.5,
    barOverflow: bar.scrollWidth - bar.clientWidth,
    menuRight: box(bar.querySelector('[data-act="menu"]')).right,
  };
});

const nameRows = [
  { name: 'lettre-2026.pdf', whole: true },
  { name: 'un-document-au-nom-vraiment-assez-long.pdf', whole: false, tail: 'long.pdf' },
];
for (const r of nameRows) {
  test(`the name ${r.name} ${r.whole ? 'shows whole' : 'keeps its end and extension'}`, async ({ page }) => {
    await openNamed(page, r.name);
    const got = await nameLayout(page);
    expect(got.text).toBe(r.name);
    // The bar holds every button it shows, the menu's included.
    expect(got.barOverflow).toBeLessThanOrEqual(0);
    expect(got.menuRight).toBeLessThanOrEqual(390);
    expect(got.headCut).toBe(!r.whole);
    if (!r.whole) {
      expect(got.tail).toBe(r.tail);
      expect(got.tailInside).toBe(true);
      // Enough of the start is left to read a word of it.
      expect(got.headWidth).toBeGreaterThanOrEqual(20);
    }
  });
}
