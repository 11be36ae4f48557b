import { test, expect } from '@playwright/test';
import { multiPage, links } from '../fixtures/make-fixtures.mjs';
import { openWindow, openDoc } from '../fixtures/viewer-harness.mjs';

// Pages are drawn by pdf.js's worker; on a busy two-core machine that can take a while.
test.describe.configure({ timeout: 60_000 });

let fx;
test.beforeAll(async () => {
  fx = { multi: await multiPage(3), forty: await multiPage(40), links: await links() };
});

test.beforeEach(async ({ page }) => {
  await openWindow(page);
});

// Position of the PDF point (x, y) of page `index` relative to the viewer's top-left corner.
async function onScreen(page, index, x, y) {
  return page.evaluate(({ index, x, y }) => {
    const { viewer, core } = window.__t;
    const p = core.state.pages[index];
    const [vx, vy] = viewer.viewportFor(p).convertToViewportPoint(x, y);
    const box = viewer.views.get(p.uid).el.getBoundingClientRect();
    const frame = document.getElementById('viewer').getBoundingClientRect();
    return { x: box.left + vx - frame.left, y: box.top + vy - frame.top };
  }, { index, x, y });
}

test('zooming around the pointer keeps the point under it in place', async ({ page }) => {
  await openDoc(page, fx.multi, { scale: 2.5 });
  const got = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    const el = document.getElementById('viewer');
    el.scrollTo({ left: 300, top: 400, behavior: 'instant' });
    const frame = el.getBoundingClientRect();
    const anchor = { x: 250, y: 180 };
    const p = core.state.pages[0];
    const pageEl = () => viewer.views.get(p.uid).el;
    const before = viewer.clientToPdf(p, pageEl(), frame.left + anchor.x, frame.top + anchor.y);
    viewer.setScale(3, 'custom', anchor);
    const after = viewer.clientToPdf(p, pageEl(), frame.left + anchor.x, frame.top + anchor.y);
    return { before, after, scale: core.state.scale, mode: core.state.zoomMode };
  });
  expect(got.scale).toBe(3);
  expect(got.mode).toBe('custom');
  // Only the column's fixed 16 px top and 20 px side space do not scale: a few points at most.
  expect(Math.abs(got.after[0] - got.before[0])).toBeLessThan(2);
  expect(Math.abs(got.after[1] - got.before[1])).toBeLessThan(2);
});

test('zoom bounds, steps around the centre, and a request equal to the zoom only changes the mode', async ({ page }) => {
  await openDoc(page, fx.multi, { scale: 1 });
  const got = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    const { state } = core;
    const out = {};
    viewer.setScale(12);
    out.high = state.scale;
    viewer.setScale(0.05);
    out.low = state.scale;
    viewer.setScale(1);
    viewer.zoomStep(1);
    out.up = state.scale;
    viewer.zoomStep(-1);
    viewer.zoomStep(-1);
    out.down = state.scale;

    const el = viewer.views.get(state.pages[0].uid).el;
    const width = el.style.width;
    const zooms = window.__t.zooms;
    viewer.setScale(0.9004, 'width');
    out.same = { scale: state.scale, mode: state.zoomMode, width: el.style.width === width, zoomEmitted: window.__t.zooms - zooms };
    return out;
  });
  expect(got).toEqual({ high: 8, low: 0.1, up: 1.1, down: 0.9, same: { scale: 0.9, mode: 'width', width: true, zoomEmitted: 1 } });
});

test('fit width and fit page follow a resize and keep the current page at the top', async ({ page }) => {
  await openDoc(page, fx.forty);
  await page.evaluate(() => window.__t.viewer.scrollToIndex(5));
  const widths = [];
  for (const size of [{ width: 1100, height: 700 }, { width: 900, height: 650 }]) {
    await page.setViewportSize(size);
    await page.waitForFunction((w) => document.getElementById('viewer').clientWidth !== w, widths.at(-1) ?? -1);
    const got = await page.evaluate(() => {
      const { viewer, core } = window.__t;
      viewer.applyFit();
      const el = document.getElementById('viewer');
      return { scale: core.state.scale, inner: el.clientWidth, current: core.state.current };
    });
    widths.push(got.inner);
    expect(got.scale).toBeCloseTo((got.inner - 64) / 595.28, 9);
    expect(got.current).toBe(5);
    expect((await onScreen(page, 5, 0, 841.89)).y).toBeCloseTo(12, 0);
  }
  const fitPage = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    core.state.zoomMode = 'page';
    viewer.applyFit();
    const el = document.getElementById('viewer');
    return { scale: core.state.scale, inner: [el.clientWidth, el.clientHeight] };
  });
  expect(fitPage.scale).toBeCloseTo((fitPage.inner[1] - 24) / 841.89, 9);
  // In custom mode a resize changes nothing.
  const custom = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    viewer.setScale(1.3);
    viewer.applyFit();
    return core.state.scale;
  });
  expect(custom).toBe(1.3);
});

test('going to a page puts its top 12 px below the viewer top and makes it current at once', async ({ page }) => {
  await openDoc(page, fx.forty, { scale: 1 });
  const current = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    viewer.scrollToIndex(4, true);
    return core.state.current;
  });
  expect(current).toBe(4);
  await expect.poll(async () => Math.round((await onScreen(page, 4, 0, 841.89)).y)).toBe(12);
  const clamped = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    viewer.scrollToIndex(99);
    return core.state.current;
  });
  expect(clamped).toBe(39);
});

test('the current page is the last whose top lies at or above 35 % of the view', async ({ page }) => {
  await openDoc(page, fx.forty, { scale: 1 });
  const got = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    const el = document.getElementById('viewer');
    const top6 = viewer.views.get(core.state.pages[6].uid).el.offsetTop;
    const line = el.clientHeight * 0.35;
    const at = (scrollTop) => {
      el.scrollTo({ top: scrollTop, behavior: 'instant' });
      viewer.updateCurrentFromScroll();
      return core.state.current;
    };
    // Just inside the top of page 7, then in the 14 px gap above it.
    return [at(top6 - line + 2), at(top6 - line - 6)];
  });
  expect(got).toEqual([6, 5]);
});

test('destinations: FitH, XYZ with and without a top, named, broken, deleted and duplicated pages', async ({ page }) => {
  await openDoc(page, fx.links, { scale: 1 });
  const setUp = await page.evaluate(async () => {
    const { core } = window.__t;
    const src = [...core.state.sources.values()][0];
    const outline = await src.pdf.getOutline();
    window.__t.dests = { explicit: outline[0].dest, named: outline[1].dest, src };
    return { explicitKind: outline[0].dest[1].name, named: outline[1].dest };
  });
  expect(setUp).toEqual({ explicitKind: 'FitH', named: 'chap4' });

  const go = (dest) => page.evaluate(async (dest) => {
    const { viewer, dests } = window.__t;
    await viewer.goToDest(dests.src, dest === 'explicit' || dest === 'named' ? dests[dest] : dest);
    const el = document.getElementById('viewer');
    return { top: el.scrollTop, left: el.scrollLeft };
  }, dest);

  await go('explicit');
  const fitH = await onScreen(page, 2, 0, 700);
  expect(fitH.y).toBeCloseTo(16, 0);

  await go('named');
  expect((await onScreen(page, 3, 0, 500)).y).toBeCloseTo(16, 0);

  const xyzNull = await page.evaluate(async () => {
    const { viewer, dests } = window.__t;
    await viewer.goToDest(dests.src, [dests.explicit[0], { name: 'XYZ' }, null, null, null]);
  });
  expect(xyzNull).toBeUndefined();
  expect((await onScreen(page, 2, 0, 841.89)).y).toBeCloseTo(12, 0);

  // Broken destinations do nothing.
  const still = await go('nowhere');
  expect(await go([{ num: 9999, gen: 0 }, { name: 'Fit' }])).toEqual(still);
  expect(await go({ not: 'a list' })).toEqual(still);

  // A deleted target page: nothing happens. A duplicated one: its first copy.
  const moved = await page.evaluate(async () => {
    const { viewer, core, dests } = window.__t;
    const { state } = core;
    const el = document.getElementById('viewer');
    state.pages.splice(2, 1);
    viewer.rebuildPages();
    const before = el.scrollTop;
    await viewer.goToDest(dests.src, dests.explicit);
    const afterDeleted = el.scrollTop;
    const copy = { ...structuredClone(state.pages.find((p) => p.idx === 3)), uid: 'copy4' };
    state.pages.unshift(copy);
    viewer.rebuildPages();
    await viewer.goToDest(dests.src, 'chap4');
    const [, vy] = viewer.viewportFor(copy).convertToViewportPoint(0, 500);
    const copyTop = viewer.views.get('copy4').el.getBoundingClientRect().top - el.getBoundingClientRect().top;
    return { deletedDidNothing: afterDeleted === before, copyY: copyTop + vy };
  });
  expect(moved.deletedDidNothing).toBe(true);
  expect(moved.copyY).toBeCloseTo(16, 0);
});

test('named actions and page links go through the working document, across sources', async ({ page }) => {
  await openDoc(page, fx.links, { scale: 0.5 });
  const got = await page.evaluate(async (extra) => {
    const { viewer, core } = window.__t;
    const { state } = core;
    const first = [...state.sources.values()][0];
    const other = await viewer.loadSource(new Uint8Array(extra), 'other.pdf', async () => null);
    state.pages.push(...viewer.entriesFor(other));
    viewer.rebuildPages();
    const ls = first.linkService;
    const out = { count: ls.pagesCount };
    ls.executeNamedAction('LastPage');
    out.last = state.current;
    ls.executeNamedAction('FirstPage');
    ls.executeNamedAction('NextPage');
    out.next = state.current;
    out.page = ls.page;
    ls.executeNamedAction('PrevPage');
    out.prev = state.current;
    ls.executeNamedAction('Print');
    out.ignored = state.current;
    ls.goToPage(4);
    out.goToPage = state.current;
    other.linkService.goToPage(2);
    out.otherPage = state.current;
    return out;
  }, Array.from(fx.multi));
  expect(got).toEqual({ count: 8, last: 7, next: 1, page: 2, prev: 0, ignored: 0, goToPage: 3, otherPage: 6 });
});
