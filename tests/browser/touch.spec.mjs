// Two-finger pinch zoom with real touch input (Chromium's touch emulation): the zoom it
// ends with, its limits and dead zone, the pan, no drawing during the gesture, and a
// shape being drawn abandoned by the second finger.
import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { openApp, expectDocument, watchErrors } from './open-support.mjs';

test.use({ hasTouch: true, viewport: { width: 1000, height: 800 } });

async function openAt(page, zoom) {
  await openApp(page);
  await page.evaluate(async (bytes) => window.velnor.open(new Uint8Array(bytes), 'three.pdf'), Array.from(await multiPage(3)));
  await expectDocument(page, 'three.pdf', 3);
  await page.evaluate((zoom) => window.__viewer.setScale(zoom), zoom);
  // Every page in view drawn at that zoom, nothing under way.
  await page.waitForFunction(() => {
    const { views, visible } = window.__viewer;
    return visible.size > 0 && [...views].every(([uid, v]) => !v.rendering && (!visible.has(uid) || v.renderedKey === v.key));
  });
  await page.evaluate(() => {
    window.__t = { drawn: [], zooms: 0 };
    window.__core.on('pageRendered', (uid) => window.__t.drawn.push([uid, window.__viewer.views.get(uid)?.renderedKey]));
    window.__core.on('zoom', () => window.__t.zooms++);
  });
}

// Drawings made since `openAt`, and whether each is at zoom `zoom` and of a page not
// drawn before at that zoom.
const drawings = (page, zoom) => page.evaluate((zoom) => {
  const { state } = window.__core;
  const keys = new Map(state.pages.map((p) => [p.uid, window.__viewer.viewKey(p, zoom)]));
  return window.__t.drawn.map(([uid, key]) => key === keys.get(uid));
}, zoom);

// Touches through the browser's input pipeline: each call lists the fingers down now.
function fingers(cdp) {
  const send = (type, points) => cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: points.map(([x, y], id) => ({ x, y, id })),
  });
  return {
    start: (points) => send('touchStart', points),
    move: (points) => send('touchMove', points),
    end: (points = []) => send('touchEnd', points),
  };
}

// Two fingers `from` pixels apart around `centre`, spreading to `to` in a few steps,
// the midpoint moving by `pan` on the way.
async function pinch(touch, centre, from, to, { pan = [0, 0], steps = 5, before = async () => {} } = {}) {
  const at = (d, f) => {
    const cx = centre[0] + pan[0] * f;
    const cy = centre[1] + pan[1] * f;
    return [[cx - d / 2, cy], [cx + d / 2, cy]];
  };
  await touch.start(at(from, 0));
  for (let i = 1; i <= steps; i++) await touch.move(at(from + ((to - from) * i) / steps, i / steps));
  await before();
  await touch.end();
}

// A point of the viewer at fractions (fx, fy) of its size; off the centre, so an anchor
// lost on the way (the centre is the default) shows.
const viewerPoint = (page, fx = 0.5, fy = 0.5) => page.evaluate(([fx, fy]) => {
  const r = document.getElementById('viewer').getBoundingClientRect();
  return [r.left + r.width * fx, r.top + r.height * fy];
}, [fx, fy]);

const rows = [
  { name: 'spreading to three times the distance at zoom 1 ends at zoom 3', zoom: 1, from: 60, to: 180, want: 3 },
  { name: 'spreading to twice the distance at zoom 6 is held at zoom 8', zoom: 6, from: 80, to: 160, want: 8 },
  { name: 'pinching to a tenth at zoom 1 stops at 0.15', zoom: 1, from: 300, to: 30, want: 0.15 },
];
for (const r of rows) {
  test(r.name, async ({ page }) => {
    const errors = watchErrors(page);
    await openAt(page, r.zoom);
    const cdp = await page.context().newCDPSession(page);
    const centre = await viewerPoint(page, 0.3, 0.35);
    const before = await page.evaluate(() => {
      const v = document.getElementById('viewer');
      const box = v.getBoundingClientRect();
      return { left: v.scrollLeft, top: v.scrollTop, boxLeft: box.left, boxTop: box.top };
    });
    const anchor = { x: centre[0] - before.boxLeft, y: centre[1] - before.boxTop };
    let during = null;
    await pinch(fingers(cdp), centre, r.from, r.to, {
      before: async () => {
        during = await page.evaluate(() => ({
          scale: window.__core.state.scale,
          zooms: window.__t.zooms,
          factor: Number(/scale\(([^)]+)\)/.exec(document.getElementById('pages').style.transform)?.[1]),
        }));
        // Pages that come into view may be drawn at the old zoom; none is drawn again.
        expect(await drawings(page, r.zoom)).not.toContain(false);
      },
    });
    // During the gesture the column is only scaled on screen.
    expect(during).toMatchObject({ scale: r.zoom, zooms: 0 });
    expect(during.factor).toBeCloseTo(r.want / r.zoom, 4);
    await expect.poll(() => page.evaluate(() => window.__core.state.scale)).toBeCloseTo(r.want, 4);
    expect(await page.evaluate(() => ({ zooms: window.__t.zooms, mode: window.__core.state.zoomMode,
      transform: document.getElementById('pages').style.transform }))).toEqual({ zooms: 1, mode: 'custom', transform: '' });
    // Anchored under the fingers: the content point under their midpoint keeps its place
    // as far as the content scales (the browser holds the offsets inside the new range).
    const after = await page.evaluate(() => {
      const v = document.getElementById('viewer');
      return { left: v.scrollLeft, top: v.scrollTop, maxLeft: v.scrollWidth - v.clientWidth, maxTop: v.scrollHeight - v.clientHeight };
    });
    const ratio = r.want / r.zoom;
    const clamp = (x, max) => Math.min(Math.max(x, 0), max);
    expect(Math.abs(after.left - clamp((before.left + anchor.x) * ratio - anchor.x, after.maxLeft))).toBeLessThanOrEqual(2);
    expect(Math.abs(after.top - clamp((before.top + anchor.y) * ratio - anchor.y, after.maxTop))).toBeLessThanOrEqual(2);
    // Drawn again at the new zoom.
    const scale = await page.evaluate(() => window.__core.state.scale);
    await expect.poll(() => drawings(page, scale).then((d) => d.filter(Boolean).length)).toBeGreaterThan(0);
    expect(errors).toEqual([]);
  });
}

test('fingers 1 % further apart change no zoom, but the two-finger pan stays', async ({ page }) => {
  await openAt(page, 1);
  const cdp = await page.context().newCDPSession(page);
  const centre = await viewerPoint(page);
  const top = await page.evaluate(() => document.getElementById('viewer').scrollTop);
  await pinch(fingers(cdp), centre, 100, 101, { pan: [0, -120] });
  await expect.poll(() => page.evaluate(() => document.getElementById('viewer').scrollTop)).toBeGreaterThan(top + 100);
  expect(await page.evaluate(() => ({ scale: window.__core.state.scale, zooms: window.__t.zooms,
    transform: document.getElementById('pages').style.transform }))).toEqual({ scale: 1, zooms: 0, transform: '' });
});

test('a second finger while drawing a rectangle abandons it', async ({ page }) => {
  await openAt(page, 1);
  await page.click('[data-tool="rect"]');
  const cdp = await page.context().newCDPSession(page);
  const touch = fingers(cdp);
  const [cx, cy] = await viewerPoint(page);
  const history = await page.evaluate(() => window.__core.canUndo());
  await touch.start([[cx - 100, cy - 100]]);
  await touch.move([[cx - 20, cy - 40]]);
  await touch.move([[cx, cy]]);
  const drafting = () => page.evaluate(async () => (await import('/js/annots.js')).draft !== null);
  await expect.poll(drafting).toBe(true);
  await touch.start([[cx, cy], [cx + 60, cy + 60]]);
  await touch.move([[cx - 30, cy - 30], [cx + 90, cy + 90]]);
  await touch.move([[cx - 60, cy - 60], [cx + 120, cy + 120]]);
  await touch.end([[cx - 60, cy - 60]]);
  await touch.end();
  await expect.poll(() => page.evaluate(() => window.__core.state.scale)).toBeGreaterThan(1.5);
  expect(await page.evaluate(() => window.__core.state.pages.map((p) => p.annots.length))).toEqual([0, 0, 0]);
  expect(await page.evaluate(() => window.__core.canUndo())).toBe(history);
  expect(await drafting()).toBe(false);
});
