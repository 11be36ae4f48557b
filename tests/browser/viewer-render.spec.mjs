import { test, expect } from '@playwright/test';
import { multiPage, form, links, LINK_URL } from '../fixtures/make-fixtures.mjs';
import { openWindow, openDoc, settle, drawingCounts, scrollOneScreen } from '../fixtures/viewer-harness.mjs';

// Pages are drawn by pdf.js's worker; on a busy two-core machine that can take a while.
test.describe.configure({ timeout: 60_000 });

let fx;
test.beforeAll(async () => {
  fx = { multi: await multiPage(3), forty: await multiPage(40), form: await form(), links: await links() };
});

let errors;
test.beforeEach(async ({ page }) => {
  errors = await openWindow(page);
});

test('a drawn page holds canvas, text layer ending in endOfContent, and the overlay last', async ({ page }) => {
  await openDoc(page, fx.multi, { scale: 1 });
  await settle(page);
  const got = await page.evaluate(() => {
    const { viewer, core, rendered } = window.__t;
    const p = core.state.pages[0];
    const v = viewer.views.get(p.uid);
    const canvas = viewer.pageCanvas(p.uid);
    const text = v.el.querySelector('.textLayer');
    return {
      children: [...v.el.children].map((c) => c.getAttribute('class')),
      data: [v.el.dataset.uid === p.uid, v.el.dataset.index, v.el.style.getPropertyValue('--scale-factor')],
      size: [v.el.style.width, v.el.style.height],
      canvas: [canvas.width, canvas.height],
      opaque: canvas.getContext('2d').getContextAttributes().alpha,
      lastText: text.lastElementChild.className,
      hasText: text.textContent.includes('Page 1'),
      // Where the selectable text sits over the drawing: "Page 1" is drawn at x 72,
      // baseline 100 pt below the top, 28 pt high.
      span: (() => {
        const span = [...text.querySelectorAll('span')].find((el) => el.textContent === 'Page 1');
        const box = span.getBoundingClientRect();
        const page = v.el.getBoundingClientRect();
        return { left: box.left - page.left, bottom: box.bottom - page.top, height: box.height };
      })(),
      keys: [v.key, v.renderedKey, v.key === `${p.src}:0:0:1`],
      rendered: rendered.includes(p.uid),
      third: viewer.views.get(core.state.pages[2].uid).el.dataset.index,
    };
  });
  expect(got.children).toEqual(['page-canvas', 'textLayer', 'overlay']);
  expect(got.data).toEqual([true, '0', '1']);
  expect(got.size).toEqual(['595px', '841px']);
  expect(got.canvas).toEqual([595, 841]);
  expect(got.opaque).toBe(false);
  expect(got.lastText).toBe('endOfContent');
  expect(got.hasText).toBe(true);
  expect(got.span.left).toBeCloseTo(72, 0);
  expect(Math.abs(got.span.bottom - 100)).toBeLessThan(10);
  expect(Math.abs(got.span.height - 28)).toBeLessThan(6);
  expect(got.keys[1]).toBe(got.keys[0]);
  expect(got.keys[2]).toBe(true);
  expect(got.rendered).toBe(true);
  expect(got.third).toBe('2');
  expect(errors).toEqual([]);
});

test.describe('on a screen with pixel ratio 3', () => {
  test.use({ deviceScaleFactor: 3 });
  test('A4 at zoom 4: output scale cut by the pixel budget to a 3363 × 4756 canvas', async ({ page }) => {
    await openDoc(page, fx.multi, { scale: 4 });
    await settle(page);
    const got = await page.evaluate(() => {
      const { viewer, core } = window.__t;
      const uid = core.state.pages[0].uid;
      const el = viewer.views.get(uid).el;
      const canvas = viewer.pageCanvas(uid);
      return { element: [el.offsetWidth, el.offsetHeight], canvas: [canvas.width, canvas.height] };
    });
    expect(got).toEqual({ element: [2381, 3367], canvas: [3363, 4756] });
  });
});

test('40 pages scrolled end to end never keep more than 10 drawings outside the visible set', async ({ page }) => {
  test.setTimeout(120_000);
  await openDoc(page, fx.forty, { scale: 1 });
  await settle(page);
  const first = await drawingCounts(page);
  // Only the pages near the view are drawn at first.
  expect(first.inside).toBe(first.visible);
  expect(first.outside).toBe(0);
  expect(first.visible).toBeLessThan(10);
  // Pages waiting far from the view keep their placeholder but do not animate it: thousands
  // of running shimmers would restyle the page column at every frame.
  const waiting = await page.evaluate(() => {
    const { viewer } = window.__t;
    const near = [...document.querySelectorAll('#pages > .page.near')].map((el) => el.dataset.uid);
    return {
      placeholders: document.querySelectorAll('#pages > .page > .page-loading').length,
      shimmering: document.getAnimations().filter((a) => a.effect?.target?.classList.contains('page-loading')).length,
      nearIsVisible: near.length === viewer.visible.size && near.every((uid) => viewer.visible.has(uid)),
    };
  });
  expect(waiting).toEqual({ placeholders: 40 - first.visible, shimmering: 0, nearIsVisible: true });

  let maxOutside = 0;
  let evicted = false;
  for (;;) {
    const done = await scrollOneScreen(page, 'viewer');
    await settle(page);
    const c = await drawingCounts(page);
    expect(c.canvases).toBe(c.inside + c.outside);
    expect(c.outside).toBeLessThanOrEqual(10);
    maxOutside = Math.max(maxOutside, c.outside);
    evicted ||= c.outside === 10;
    if (done) break;
  }
  expect(evicted).toBe(true);
  const last = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    const states = core.state.pages.map((p) => viewer.views.get(p.uid));
    // The pages drawn first (top of the document) lost their drawing and show the
    // blank background, not the placeholder.
    const top = states[0].el;
    return {
      firstDrawn: states[0].renderedKey !== null,
      firstChildren: [...top.children].map((c) => c.getAttribute('class')),
      lastDrawn: states.at(-1).renderedKey !== null,
    };
  });
  expect(last).toEqual({ firstDrawn: false, firstChildren: ['overlay'], lastDrawn: true });
  expect(errors).toEqual([]);
});

test('a zoom during drawing throws the stale result away and redraws at the new zoom', async ({ page }) => {
  await openDoc(page, fx.multi, { scale: 1 });
  // Zoom before the first pass has finished its drawings.
  await page.evaluate(() => window.__t.viewer.setScale(2));
  await settle(page);
  const got = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    const uid = core.state.pages[0].uid;
    const v = viewer.views.get(uid);
    return { key: v.key.endsWith(':2'), same: v.renderedKey === v.key, canvas: viewer.pageCanvas(uid).width };
  });
  expect(got.key).toBe(true);
  expect(got.same).toBe(true);
  expect(got.canvas).toBe(Math.floor(595.28 * 2));
  expect(errors).toEqual([]);
});

test('after a zoom the old drawing stays, stretched, until the new one replaces it', async ({ page }) => {
  await openDoc(page, fx.multi, { scale: 1 });
  await settle(page);
  const during = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    const uid = core.state.pages[0].uid;
    const old = viewer.pageCanvas(uid);
    viewer.setScale(1.5);
    const el = viewer.views.get(uid).el;
    return { same: viewer.pageCanvas(uid) === old, element: el.offsetWidth, drawnWidth: old.getBoundingClientRect().width };
  });
  expect(during).toEqual({ same: true, element: Math.floor(595.28 * 1.5), drawnWidth: Math.floor(595.28 * 1.5) });
  await settle(page);
  expect(await page.evaluate(() => window.__t.viewer.pageCanvas(window.__t.core.state.pages[0].uid).width)).toBe(892);
});

test('removing a page while it is drawn cancels quietly; reordering moves drawn pages without redrawing', async ({ page }) => {
  await openDoc(page, fx.multi, { scale: 1 });
  await settle(page);
  const removed = await page.evaluate(() => new Promise((resolve) => {
    const { viewer, core } = window.__t;
    const { state } = core;
    const gone = state.pages[0];
    const proxy = core.getProxy(gone);
    const render = proxy.render;
    // Delete the page right after its redrawing at a new zoom has started.
    proxy.render = function (params) {
      proxy.render = render;
      const task = render.call(this, params);
      queueMicrotask(() => {
        state.pages.shift();
        viewer.rebuildPages();
        resolve({ uid: gone.uid, inDom: !!document.querySelector(`.page[data-uid="${gone.uid}"]`), inViews: viewer.views.has(gone.uid) });
      });
      return task;
    };
    viewer.setScale(1.25);
  }));
  expect(removed.inDom).toBe(false);
  expect(removed.inViews).toBe(false);
  await settle(page);

  const moved = await page.evaluate(() => {
    const { viewer, core, rendered } = window.__t;
    const { state } = core;
    const canvases = state.pages.map((p) => viewer.pageCanvas(p.uid));
    if (canvases.includes(null)) throw new Error('pages not drawn');
    const count = rendered.length;
    state.pages.reverse();
    viewer.rebuildPages();
    const order = [...document.querySelectorAll('#pages .page')].map((el) => el.dataset.uid);
    return {
      order: order.join() === state.pages.map((p) => p.uid).join(),
      indices: [...document.querySelectorAll('#pages .page')].map((el) => el.dataset.index),
      kept: state.pages.every((p) => canvases.includes(viewer.pageCanvas(p.uid))),
      count,
    };
  });
  expect(moved.order).toBe(true);
  expect(moved.indices).toEqual(['0', '1']);
  expect(moved.kept).toBe(true);
  await settle(page);
  // Give a pass the chance to (wrongly) redraw the moved pages before counting.
  await page.evaluate(() => new Promise((resolve) => {
    window.__t.viewer.scheduleRender();
    setTimeout(resolve, 100);
  }));
  expect(await page.evaluate(() => window.__t.rendered.length)).toBe(moved.count);
  expect(removed.uid).toBeTruthy();
  expect(errors).toEqual([]);
});

test('a duplicated page is drawn in its own element', async ({ page }) => {
  await openDoc(page, fx.multi, { scale: 0.5 });
  await page.evaluate(() => {
    const { viewer, core } = window.__t;
    const { state } = core;
    state.pages.splice(1, 0, { ...structuredClone(state.pages[0]), uid: 'dup1' });
    viewer.rebuildPages();
  });
  await settle(page);
  const got = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    const [a, b] = core.state.pages;
    return { both: !!viewer.pageCanvas(a.uid) && !!viewer.pageCanvas(b.uid), distinct: viewer.pageCanvas(a.uid) !== viewer.pageCanvas(b.uid) };
  });
  expect(got).toEqual({ both: true, distinct: true });
});

test('form fields are live inputs; typing marks the form dirty once typing pauses', async ({ page }) => {
  await openDoc(page, fx.form, { scale: 1 });
  await settle(page);
  const input = page.locator('#pages .page .annotationLayer input');
  await expect(input).toHaveCount(1);
  const before = await page.evaluate(() => window.__t.dirtyForms);
  await input.pressSequentially('abc');
  expect(await page.evaluate(() => window.__t.dirtyForms)).toBe(before);
  await page.waitForFunction((n) => window.__t.dirtyForms === n + 1, before);
  const stored = await page.evaluate(() => {
    const src = [...window.__t.core.state.sources.values()][0];
    return [...src.pdf.annotationStorage.serializable.map.values()].map((v) => v.value);
  });
  expect(stored).toContain('abc');
  expect(errors).toEqual([]);
});

test('a page without PDF annotations has no form layer; a link page has one that follows the link service', async ({ page }) => {
  await openDoc(page, fx.links, { scale: 1 });
  await settle(page);
  const layers = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    return core.state.pages.slice(0, 2).map((p) => !!viewer.views.get(p.uid).el.querySelector('.annotationLayer'));
  });
  expect(layers).toEqual([true, false]);

  const external = page.locator(`#pages .page .annotationLayer a[href="${LINK_URL}"]`);
  await expect(external).toHaveAttribute('title', LINK_URL);
  await expect(external).toHaveAttribute('rel', 'noopener');
  const url = page.url();
  await external.click();
  expect(await page.evaluate(() => window.__t.opened)).toEqual([LINK_URL]);
  expect(page.url()).toBe(url);

  // The internal link leads to page 3 (FitH 700) of the working document.
  await page.locator('#pages .page .annotationLayer a[href="#"]').first().click();
  await page.waitForFunction(() => window.__t.core.state.current === 2);
  expect(page.url()).toBe(url);
});

test('overlays take their markup from the registered hook: page viewport, search hits, thumbnail scale', async ({ page }) => {
  await openDoc(page, fx.multi, { scale: 1.5 });
  const got = await page.evaluate(() => {
    const { viewer, core } = window.__t;
    const p = core.state.pages[1];
    const calls = [];
    viewer.setOverlayMarkup({
      overlayMarkup: (q, vp, hits) => {
        calls.push(['page', q.uid, vp.scale, hits?.length ?? 0]);
        return '<rect class="probe" width="10" height="10"/>';
      },
      thumbOverlayMarkup: (q, vp) => {
        calls.push(['thumb', q.uid, Math.round(vp.width)]);
        return '<circle class="probe" r="3"/>';
      },
    });
    viewer.searchHits.set(p.uid, [{ rects: [], current: true }]);
    viewer.renderOverlay(p);
    viewer.searchHits.clear();
    const svg = viewer.views.get(p.uid).el.querySelector(':scope > svg.overlay');
    const thumbSvg = viewer.thumbs.get(p.uid).svg;
    const out = {
      calls: calls.map((c) => c.join()),
      viewBox: svg.getAttribute('viewBox'),
      page: svg.querySelector('rect.probe') instanceof SVGRectElement,
      thumb: thumbSvg.querySelector('circle.probe') instanceof SVGCircleElement,
      uid: p.uid,
    };
    viewer.setOverlayMarkup({ overlayMarkup: () => '', thumbOverlayMarkup: () => '' });
    return out;
  });
  expect(got.calls).toEqual([`page,${got.uid},1.5,1`, `thumb,${got.uid},132`]);
  expect(got.viewBox).toBe(`0 0 ${595.28 * 1.5} ${841.89 * 1.5}`);
  expect(got.page).toBe(true);
  expect(got.thumb).toBe(true);
});
