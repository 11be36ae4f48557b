import { test, expect } from '@playwright/test';
import { multiPage, rotated, cropped, encrypted, mixedSizes, USER_PASSWORD } from '../fixtures/make-fixtures.mjs';
import { openWindow, openDoc } from '../fixtures/viewer-harness.mjs';

const NEED_PASSWORD = 1;
const INCORRECT_PASSWORD = 2;

// Pages are drawn by pdf.js's worker; on a busy two-core machine that can take a while.
test.describe.configure({ timeout: 60_000 });

let fx;
test.beforeAll(async () => {
  fx = {
    multi: await multiPage(3), rotated: await rotated(), cropped: await cropped(), locked: await encrypted(),
    mixed: await mixedSizes(40),
  };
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
    // The source is handed over with its first page object; the others follow.
    const first = src.proxies[0]?.pageNumber;
    const count = src.proxies.length;
    await viewer.pageObjectsReady();
    return {
      first,
      count,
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
    first: 1,
    count: 3,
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
  const rot = await page.evaluate(async () => {
    await window.__t.viewer.pageObjectsReady();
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

// Opens `data` the way the opening code does, but with everything in one turn of the
// page's script, so that nothing of the later page objects can arrive in between.
test.describe('a document shows before all of its page objects are in', () => {
  test('the first page is drawn before the other page objects are asked for; they all follow', async ({ page }) => {
    const got = await page.evaluate(async (data) => {
      const { viewer, core } = window.__t;
      const filled = (src) => src.proxies.filter(Boolean).length;
      const src = await viewer.loadSource(new Uint8Array(data), 'mixed.pdf', async () => null);
      const atReturn = filled(src);
      let atFirstDrawing = null;
      const drawn = new Promise((resolve) => core.on('pageRendered', () => {
        atFirstDrawing ??= filled(src);
        resolve();
      }));
      document.body.classList.add('has-doc');
      core.state.pages = viewer.entriesFor(src);
      core.state.zoomMode = 'custom';
      core.state.scale = 1;
      viewer.rebuildPages();
      await drawn;
      await viewer.pageObjectsReady();
      return { atReturn, atFirstDrawing, count: src.proxies.length, last: filled(src) };
    }, Array.from(fx.mixed));
    expect(got).toEqual({ atReturn: 1, atFirstDrawing: 1, count: 40, last: 40 });
    expect(errors).toEqual([]);
  });

  test('pages of differing sizes end with their own sizes while the page at the top of the view stays put', async ({ page }) => {
    const got = await page.evaluate(async (data) => {
      const { viewer, core } = window.__t;
      const { state } = core;
      const src = await viewer.loadSource(new Uint8Array(data), 'mixed.pdf', async () => null);
      document.body.classList.add('has-doc');
      state.pages = viewer.entriesFor(src);
      state.zoomMode = 'custom';
      state.scale = 1;
      viewer.rebuildPages();
      viewer.rebuildThumbs();
      viewer.scrollToIndex(20);
      const viewerEl = document.getElementById('viewer');
      const anchorEl = viewer.views.get(state.pages[20].uid).el;
      const offset = () => anchorEl.getBoundingClientRect().top - viewerEl.getBoundingClientRect().top;
      const sizes = () => state.pages.slice(0, 4).map((p) => {
        const el = viewer.views.get(p.uid).el;
        return [el.offsetWidth, el.offsetHeight];
      });
      const before = { missing: src.proxies.length - src.proxies.filter(Boolean).length, offset: offset(), sizes: sizes() };
      await viewer.pageObjectsReady();
      return {
        before,
        after: {
          offset: offset(),
          sizes: sizes(),
          entries: state.pages.slice(0, 4).map((p) => [p.base, p.view.map(Math.round)]),
          frames: state.pages.slice(0, 4).map((p) => viewer.thumbs.get(p.uid).el.querySelector('.thumb-frame').style.height),
          current: state.current,
        },
      };
    }, Array.from(fx.mixed));
    // Until then every page takes the first page's size.
    expect(got.before.missing).toBeGreaterThan(0);
    expect(got.before.sizes).toEqual([[595, 841], [595, 841], [595, 841], [595, 841]]);
    // A4, A5, A3, and A4 with its own quarter turn.
    expect(got.after.sizes).toEqual([[595, 841], [419, 595], [841, 1190], [841, 595]]);
    expect(got.after.entries).toEqual([
      [0, [0, 0, 595, 842]], [0, [0, 0, 420, 595]], [0, [0, 0, 842, 1191]], [90, [0, 0, 595, 842]],
    ]);
    expect(got.after.frames).toEqual(['187px', '187px', '187px', '93px']);
    expect(Math.abs(got.after.offset - got.before.offset)).toBeLessThanOrEqual(1);
    expect(got.after.current).toBe(20);
    expect(errors).toEqual([]);
  });
});
