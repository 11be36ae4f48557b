import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { openWindow, openDoc, scrollOneScreen } from '../fixtures/viewer-harness.mjs';

// Pages are drawn by pdf.js's worker; on a busy two-core machine that can take a while.
test.describe.configure({ timeout: 60_000 });

let fx;
test.beforeAll(async () => {
  fx = { multi: await multiPage(3), forty: await multiPage(40), hundred: await multiPage(100) };
});

let errors;
test.beforeEach(async ({ page }) => {
  errors = await openWindow(page);
});

const frameCanvas = (i) => `#thumbs .thumb:nth-child(${i}) .thumb-frame > canvas`;

async function thumbFacts(page, index) {
  return page.evaluate((index) => {
    const { viewer, core } = window.__t;
    const p = core.state.pages[index];
    const t = viewer.thumbs.get(p.uid);
    const frame = t.el.querySelector('.thumb-frame');
    const canvas = frame.querySelector('canvas');
    return {
      frame: [frame.style.width, frame.style.height],
      canvas: canvas && [canvas.width, canvas.height],
      canvasFirst: frame.firstElementChild === canvas,
      num: t.el.querySelector('.thumb-num').textContent,
      tabindex: t.el.getAttribute('tabindex'),
      viewBox: t.svg.getAttribute('viewBox'),
    };
  }, index);
}

test('an A4 thumbnail: frame 132 × 187 and a canvas of the same pixels under the overlay; a turn redraws it at 132 × 93', async ({ page }) => {
  await openDoc(page, fx.multi, { scale: 1 });
  await expect(page.locator(frameCanvas(1))).toHaveCount(1);
  const a4 = await thumbFacts(page, 0);
  expect(a4.frame).toEqual(['132px', '187px']);
  expect(a4.canvas).toEqual([132, 187]);
  expect(a4.canvasFirst).toBe(true);
  expect(a4.num).toBe('1');
  expect(a4.tabindex).toBe('0');
  expect(a4.viewBox.split(' ').map(Number).map(Math.round)).toEqual([0, 0, 132, 187]);
  expect(await page.locator('#thumbs .thumb').evaluateAll((els) => els.map((el) => el.className))).toEqual(['thumb current', 'thumb', 'thumb']);

  await page.evaluate(() => {
    const { viewer, core } = window.__t;
    core.state.pages[0].rot = 90;
    viewer.rebuildThumbs();
  });
  await page.waitForFunction(() => document.querySelector('#thumbs .thumb .thumb-frame > canvas')?.height === 93);
  const turned = await thumbFacts(page, 0);
  expect(turned.frame).toEqual(['132px', '93px']);
  expect(turned.canvas).toEqual([132, 93]);
  expect(turned.num).toBe('1');
  expect(errors).toEqual([]);
});

test('moving pages moves their thumbnails without drawing them again; selection marks follow', async ({ page }) => {
  await openDoc(page, fx.multi, { scale: 1 });
  await expect(page.locator('#thumbs .thumb-frame > canvas')).toHaveCount(3);
  const got = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    const { state } = core;
    const canvases = new Map(state.pages.map((p) => [p.uid, viewer.thumbs.get(p.uid).el.querySelector('canvas')]));
    state.pages.reverse();
    state.selPages.add(state.pages[1].uid);
    viewer.rebuildThumbs();
    const els = [...document.querySelectorAll('#thumbs .thumb')];
    return {
      order: els.map((el) => el.dataset.uid).join() === state.pages.map((p) => p.uid).join(),
      nums: els.map((el) => el.querySelector('.thumb-num').textContent),
      kept: els.every((el) => el.querySelector('canvas') === canvases.get(el.dataset.uid)),
      classes: els.map((el) => el.className),
    };
  });
  expect(got).toEqual({ order: true, nums: ['1', '2', '3'], kept: true, classes: ['thumb current', 'thumb selected', 'thumb'] });
});

test('thumbnails are drawn near the panel\'s view only, and the panel follows the current page', async ({ page }) => {
  await openDoc(page, fx.forty, { scale: 1 });
  await expect(page.locator(frameCanvas(1))).toHaveCount(1);
  expect(await page.locator('#thumbs .thumb-frame > canvas').count()).toBeLessThan(20);

  const far = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    viewer.setCurrent(30);
    viewer.markThumbs();
    const panel = document.getElementById('thumbs-scroll');
    const t = viewer.thumbs.get(core.state.pages[30].uid).el;
    return {
      offset: t.getBoundingClientRect().top - panel.getBoundingClientRect().top - panel.clientTop,
      current: t.classList.contains('current'),
      others: document.querySelectorAll('#thumbs .thumb.current').length,
    };
  });
  expect(far.offset).toBeCloseTo(40, 0);
  expect(far).toMatchObject({ current: true, others: 1 });
  // The newly shown thumbnail is drawn once it comes near the view.
  await expect(page.locator(frameCanvas(31))).toHaveCount(1);

  const stays = await page.evaluate(() => {
    const { viewer } = window.__t;
    const panel = document.getElementById('thumbs-scroll');
    const before = panel.scrollTop;
    // The current thumbnail is now fully visible: asking again scrolls nothing.
    viewer.markThumbs();
    const visible = panel.scrollTop === before;
    // With the sidebar hidden nothing scrolls at all. The panel keeps its layout here
    // (inline display) so that only the hidden mark can stop the scrolling.
    const writes = [];
    const top = panel.scrollTop;
    Object.defineProperty(panel, 'scrollTop', {
      configurable: true,
      get: () => top,
      set: (v) => {
        writes.push(v);
      },
    });
    const sidebar = document.getElementById('sidebar');
    sidebar.style.display = 'flex';
    sidebar.classList.add('hidden');
    viewer.setCurrent(2);
    viewer.markThumbs();
    delete panel.scrollTop;
    return { visible, hidden: writes.length === 0 };
  });
  expect(stays).toEqual({ visible: true, hidden: true });
  expect(errors).toEqual([]);
});

test('thumbnails far from view, which the browser skips, take the room they take once shown', async ({ page }) => {
  await openDoc(page, fx.forty, { scale: 1 });
  const got = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    // A landscape page among portrait ones: its box is lower.
    core.state.pages[35].rot = 90;
    viewer.rebuildThumbs();
    const panel = document.getElementById('thumbs-scroll');
    const heights = () => [...document.querySelectorAll('#thumbs .thumb')].map((t) => [t.offsetWidth, t.offsetHeight]);
    const skipped = { heights: heights(), scroll: panel.scrollHeight };
    for (const t of document.querySelectorAll('#thumbs .thumb, #thumbs .thumb-frame')) t.style.contentVisibility = 'visible';
    return { skipped, shown: { heights: heights(), scroll: panel.scrollHeight } };
  });
  expect(got.skipped.heights[35][1]).toBeLessThan(got.skipped.heights[34][1]);
  expect(got.skipped).toEqual(got.shown);
});

// Thumbnails within the observer's margin of the panel's visible part all carry a picture.
const nearThumbsDrawn = (page) => page.waitForFunction(() => {
  const panel = document.getElementById('thumbs-scroll').getBoundingClientRect();
  return [...document.querySelectorAll('#thumbs .thumb')].every((t) => {
    const box = t.getBoundingClientRect();
    const near = box.bottom > panel.top - 398 && box.top < panel.bottom + 398;
    return !near || t.querySelector('.thumb-frame > canvas');
  });
}, null, { polling: 50, timeout: 20_000 });

test('a long document scrolled through the panel keeps a bounded number of thumbnail pictures', async ({ page }) => {
  test.setTimeout(180_000);
  await openDoc(page, fx.hundred, { scale: 1 });
  await nearThumbsDrawn(page);
  const count = () => page.evaluate(() => {
    const panel = document.getElementById('thumbs-scroll').getBoundingClientRect();
    const all = [...document.querySelectorAll('#thumbs .thumb')];
    return {
      pictures: document.querySelectorAll('#thumbs .thumb-frame > canvas').length,
      near: all.filter((t) => {
        const box = t.getBoundingClientRect();
        return box.bottom > panel.top - 402 && box.top < panel.bottom + 402;
      }).length,
    };
  });
  let most = 0;
  for (;;) {
    const done = await scrollOneScreen(page, 'thumbs-scroll');
    await nearThumbsDrawn(page);
    // At most 50 pictures are kept beyond those near the panel's view, once the
    // observer has reported the thumbnails that left it.
    await expect.poll(async () => {
      const c = await count();
      most = Math.max(most, c.pictures);
      return c.pictures - c.near;
    }).toBeLessThanOrEqual(50);
    if (done) break;
  }
  expect(most).toBeGreaterThan(50);
  // The first pictures went; scrolled back, the first thumbnail is drawn again.
  await expect(page.locator(frameCanvas(1))).toHaveCount(0);
  await page.evaluate(() => document.getElementById('thumbs-scroll').scrollTo({ top: 0, behavior: 'instant' }));
  await expect(page.locator(frameCanvas(1))).toHaveCount(1);
  expect(errors).toEqual([]);
});

test('thumbnails wait while pages are being drawn', async ({ page }) => {
  const order = await page.evaluate(async (data) => {
    const { viewer, core } = window.__t;
    const events = [];
    core.on('pageRendered', () => events.push('page'));
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.nodeName === 'CANVAS') events.push('thumb');
    }).observe(document.getElementById('thumbs'), { childList: true, subtree: true });
    const src = await viewer.loadSource(new Uint8Array(data), 'doc.pdf', async () => null);
    document.body.classList.add('has-doc');
    core.state.pages = viewer.entriesFor(src);
    core.state.zoomMode = 'custom';
    core.state.scale = 1;
    viewer.rebuildPages();
    viewer.rebuildThumbs();
    await new Promise((resolve) => {
      const check = () => (events.filter((e) => e === 'thumb').length >= 3 ? resolve() : setTimeout(check, 20));
      check();
    });
    return { events, near: viewer.visible.size };
  }, Array.from(fx.multi));
  // Every page near the view is drawn before the first thumbnail.
  expect(order.near).toBeGreaterThan(0);
  const before = order.events.slice(0, order.events.indexOf('thumb'));
  expect(before.length).toBeGreaterThanOrEqual(order.near);
  expect(new Set(before)).toEqual(new Set(['page']));
});
