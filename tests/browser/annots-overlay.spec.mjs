// The overlay drawn into real page views and thumbnails: annotations land where the
// page's viewport puts their PDF coordinates, at any zoom and rotation, and a placed
// picture is centred on the visible part of the current page.
import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { openWindow, openDoc } from '../fixtures/viewer-harness.mjs';

// Opening and drawing a document is slow on a loaded two-core machine.
test.describe.configure({ timeout: 60_000 });

let pdf;
let forty;
test.beforeAll(async () => {
  pdf = await multiPage(3);
  forty = await multiPage(40);
});

let errors;
test.beforeEach(async ({ page }) => {
  errors = await openWindow(page);
  await page.evaluate(async () => {
    window.__t.annots = await import('/js/annots.js');
  });
});

// Screen box of an element relative to its page element, and where the viewport says
// the PDF rectangle [x0, y0, x1, y1] should be.
async function placement(page, uid, selector, rect) {
  return page.evaluate(
    ({ uid, selector, rect }) => {
      const { viewer, core } = window.__t;
      const p = core.state.pages.find((q) => q.uid === uid);
      const el = viewer.views.get(uid).el;
      const box = el.querySelector(selector).getBoundingClientRect();
      const frame = el.getBoundingClientRect();
      const [a, b, c, d] = viewer.viewportFor(p).convertToViewportRectangle(rect);
      return {
        got: [box.left - frame.left, box.top - frame.top, box.width, box.height],
        want: [Math.min(a, c), Math.min(b, d), Math.abs(c - a), Math.abs(d - b)],
      };
    },
    { uid, selector, rect },
  );
}

function expectClose(got, want, msg) {
  for (let i = 0; i < want.length; i++) expect(Math.abs(got[i] - want[i]), `${msg} [${i}] ${got} vs ${want}`).toBeLessThan(1);
}

for (const { scale, rot } of [
  { scale: 1, rot: 0 },
  { scale: 2, rot: 90 },
  { scale: 0.75, rot: 270 },
]) {
  test(`a rectangle sits on its PDF coordinates at zoom ${scale}, rotation ${rot}`, async ({ page }) => {
    await openDoc(page, pdf, { scale });
    const uid = await page.evaluate(
      ({ rot }) => {
        const { viewer, core, annots } = window.__t;
        const p = core.state.pages[0];
        p.rot = rot;
        viewer.rebuildPages();
        const a = annots.addAnnot(p, { type: 'rect', x: 100, y: 600, w: 80, h: 40, color: '#1f6feb', width: 2, fill: '#ffeeaa', opacity: 1 }, { selectIt: true });
        return `${p.uid}|${a.id}`;
      },
      { rot },
    );
    const [pageUid, id] = uid.split('|');
    // Thumbnails draw later; their overlay follows once the thumbnail has a scale.
    await page.waitForFunction(
      (pageUid) => window.__t.viewer.thumbs.get(pageUid)?.svg.querySelectorAll('g.annot').length === 1,
      pageUid,
      { timeout: 20_000, polling: 50 },
    );
    // Screen boxes of SVG shapes leave the stroke out: this is the fill box.
    const body = await placement(page, pageUid, `g.annot[data-id="${id}"] > rect:not(.hit)`, [100, 600, 180, 640]);
    expectClose(body.got, body.want, 'body');
    const counts = await page.evaluate(
      ({ pageUid }) => {
        const { viewer } = window.__t;
        const svg = viewer.views.get(pageUid).el.querySelector('svg.overlay');
        const thumb = viewer.thumbs.get(pageUid).svg;
        return { handles: svg.querySelectorAll('.sel .handle').length, thumb: thumb.querySelectorAll('g.annot .hit, .sel').length };
      },
      { pageUid },
    );
    expect(counts.handles).toBe(4);
    expect(counts.thumb, 'no hit areas or selection in the thumbnail').toBe(0);
    expect(errors).toEqual([]);
  });
}

test('after an undo the page refresh redraws the overlay without the annotation', async ({ page }) => {
  await openDoc(page, pdf, { scale: 1 });
  const got = await page.evaluate(() => {
    const { viewer, core, annots } = window.__t;
    // The start-up wiring redraws every page on "pages"; do the same here.
    core.on('pages', () => viewer.refreshAllOverlays());
    const p = core.state.pages[1];
    annots.addAnnot(p, { type: 'ellipse', x: 50, y: 50, w: 30, h: 30, color: '#000000', width: 1, fill: null });
    const svg = () => viewer.views.get(p.uid).el.querySelector('svg.overlay');
    const before = svg().querySelectorAll('g.annot').length;
    core.undo();
    return { before, after: svg().querySelectorAll('g.annot').length };
  });
  expect(got).toEqual({ before: 1, after: 0 });
});

test('a placed picture is centred on the visible part of the current page', async ({ page }) => {
  await page.setViewportSize({ width: 1000, height: 700 });
  await openDoc(page, pdf, { scale: 1 });
  const got = await page.evaluate(async () => {
    const { viewer, core, annots } = window.__t;
    const c = document.createElement('canvas');
    c.width = 1000;
    c.height = 500;
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    const id = await annots.registerImage(blob);
    // Scroll so that only the top part of page 2 shows at the bottom of the viewer.
    const viewerEl = document.getElementById('viewer');
    const p = core.state.pages[1];
    const el = viewer.views.get(p.uid).el;
    viewerEl.scrollTop += el.getBoundingClientRect().top - viewerEl.getBoundingClientRect().bottom + 200;
    core.state.current = 1;
    const a = annots.placeImage(id);
    const [cx, cy] = viewer.viewportFor(p).convertToViewportPoint(a.x + a.w / 2, a.y + a.h / 2);
    const frame = el.getBoundingClientRect();
    const view = viewerEl.getBoundingClientRect();
    return {
      size: [a.w, a.h],
      centre: [frame.left + cx, frame.top + cy],
      expect: [(view.left + view.right) / 2, (Math.max(frame.top, view.top) + Math.min(frame.bottom, view.bottom)) / 2],
      onPage: a.img === id && p.annots.includes(a),
    };
  });
  expect(got.size).toEqual([220, 110]);
  expect(got.onPage).toBe(true);
  expectClose(got.centre, got.expect, 'centre');
});

test('a page view made far from the view shows its annotations once scrolled to', async ({ page }) => {
  await openDoc(page, forty, { scale: 1 });
  const annotsAt = (index) => page.evaluate((index) => {
    const { viewer, core } = window.__t;
    return viewer.views.get(core.state.pages[index].uid).el.querySelectorAll('svg.overlay g.annot').length;
  }, index);
  // Fresh page views (new entries) for pages that already carry an annotation.
  await page.evaluate(() => {
    const { viewer, core } = window.__t;
    const { state } = core;
    const src = state.sources.get(state.pages[0].src);
    state.pages = viewer.entriesFor(src);
    for (const i of [0, 30]) {
      state.pages[i].annots.push({ id: `a${i}`, type: 'rect', x: 60, y: 60, w: 80, h: 40, color: '#1f6feb', width: 2, fill: null, opacity: 1 });
    }
    viewer.rebuildPages();
  });
  await expect.poll(() => annotsAt(0)).toBe(1);
  await page.evaluate(() => window.__t.viewer.scrollToIndex(30));
  await expect.poll(() => annotsAt(30)).toBe(1);
  expect(errors).toEqual([]);
});
