import { test, expect } from '@playwright/test';
import { multiPage, rotated, cropped, encrypted, USER_PASSWORD } from '../fixtures/make-fixtures.mjs';
import { openWindow, openDoc } from '../fixtures/viewer-harness.mjs';

const NEED_PASSWORD = 1;
const INCORRECT_PASSWORD = 2;

// Pages are drawn by pdf.js's worker; on a busy two-core machine that can take a while.
test.describe.configure({ timeout: 60_000 });

let fx;
test.beforeAll(async () => {
  fx = { multi: await multiPage(3), rotated: await rotated(), cropped: await cropped(), locked: await encrypted() };
});

let errors;
test.beforeEach(async ({ page }) => {
  errors = await openWindow(page);
});

test('a source keeps the caller\'s bytes intact and registers with every page object', async ({ page }) => {
  const got = await page.evaluate(async (data) => {
    const { viewer, core } = window.__t;
    const bytes = new Uint8Array(data);
    const before = bytes.byteLength;
    const src = await viewer.loadSource(bytes, 'three.pdf', async () => null);
    return {
      sameBytes: src.bytes === bytes,
      before,
      after: bytes.byteLength,
      head: String.fromCharCode(...bytes.slice(0, 5)),
      name: src.name,
      proxies: src.proxies.map((p) => p.pageNumber),
      encrypted: src.encrypted,
      registered: core.state.sources.get(src.id) === src,
      idShape: /^[0-9a-z]+$/.test(src.id),
      linkMembers: ['addLinkAttributes', 'getDestinationHash', 'getAnchorUrl', 'goToDestination', 'goToPage',
        'executeNamedAction', 'executeSetOCGState'].every((m) => typeof src.linkService[m] === 'function'),
      hashes: [src.linkService.getDestinationHash(['x']), src.linkService.getAnchorUrl('y')],
    };
  }, Array.from(fx.multi));
  expect(got).toEqual({
    sameBytes: true, before: fx.multi.length, after: fx.multi.length, head: '%PDF-', name: 'three.pdf',
    proxies: [1, 2, 3], encrypted: false, registered: true, idShape: true, linkMembers: true, hashes: ['#', '#'],
  });
});

test('password: a wrong answer asks again with the wrong-password reason, the right one opens', async ({ page }) => {
  const got = await openDoc(page, fx.locked, { passwords: ['nope', '', USER_PASSWORD] });
  expect(got.error).toBeUndefined();
  // An empty answer goes to pdf.js too, which then asks again.
  expect(got.reasons.slice(0, 2)).toEqual([NEED_PASSWORD, INCORRECT_PASSWORD]);
  expect(got.reasons).toHaveLength(3);
  expect(got.encrypted).toBe(true);
  expect(got.pages).toBe(2);
});

for (const { name, passwords, reasons } of [
  { name: 'at the first request', passwords: [], reasons: [NEED_PASSWORD] },
  { name: 'after a wrong password', passwords: ['wrong'], reasons: [NEED_PASSWORD, INCORRECT_PASSWORD] },
]) {
  test(`password: cancelling ${name} fails with a "destroyed" error and registers nothing`, async ({ page }) => {
    const got = await openDoc(page, fx.locked, { passwords });
    expect(got.reasons).toEqual(reasons);
    expect(got.error).toContain('destroyed');
    expect(await page.evaluate(() => window.__t.core.state.sources.size)).toBe(0);
    expect(errors).toEqual([]);
  });
}

test('bytes that are no PDF reject, register nothing and release their worker', async ({ page }) => {
  await page.evaluate(() => {
    window.__t.terminated = 0;
    const terminate = Worker.prototype.terminate;
    Worker.prototype.terminate = function () {
      window.__t.terminated++;
      return terminate.call(this);
    };
  });
  const got = await openDoc(page, new TextEncoder().encode('%PDF-1.7 but nothing else follows'));
  expect(got.error).toBeTruthy();
  expect(await page.evaluate(() => window.__t.core.state.sources.size)).toBe(0);
  await page.waitForFunction(() => window.__t.terminated === 1);
});

test('own rotation and a crop box away from the origin give the right entries and viewports', async ({ page }) => {
  await openDoc(page, fx.rotated, { scale: 1 });
  const rot = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    const [p0, p1] = core.state.pages;
    const vp = viewer.viewportFor(p0, 1);
    const el = viewer.views.get(p0.uid).el;
    const box = el.getBoundingClientRect();
    return {
      entries: [[p0.base, p0.rot], [p1.base, p1.rot]],
      viewport: [vp.width, vp.height],
      element: [el.offsetWidth, el.offsetHeight],
      // Turned by 90°: the page's top-left corner on screen is PDF (0, 0).
      topLeft: viewer.clientToPdf(p0, el, box.left, box.top).map((v) => Math.round(v) + 0),
      size: viewer.pageSizeAt1(p0),
    };
  });
  expect(rot.entries).toEqual([[90, 0], [0, 0]]);
  expect(rot.viewport[0]).toBeCloseTo(841.89, 2);
  expect(rot.viewport[1]).toBeCloseTo(595.28, 2);
  expect(rot.element).toEqual([841, 595]);
  expect(rot.topLeft).toEqual([0, 0]);
  expect(rot.size.w).toBeCloseTo(841.89, 2);

  await openDoc(page, fx.cropped, { scale: 2 });
  const crop = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    const p = core.state.pages[0];
    const el = viewer.views.get(p.uid).el;
    const box = el.getBoundingClientRect();
    const at = (x, y) => viewer.clientToPdf(p, el, box.left + x, box.top + y).map((v) => Math.round(v) + 0);
    return { view: p.view, element: [el.offsetWidth, el.offsetHeight], topLeft: at(0, 0), inner: at(60, 100) };
  });
  expect(crop.view).toEqual([100, 200, 400, 600]);
  expect(crop.element).toEqual([600, 800]);
  expect(crop.topLeft).toEqual([100, 600]);
  expect(crop.inner).toEqual([130, 550]);
});
