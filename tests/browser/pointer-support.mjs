// Page-side helpers for the pointer tests: a stand-in for choosing a tool, PDF points
// turned into client pixels, and real mouse drags.
import { openWindow, openDoc } from '../fixtures/viewer-harness.mjs';

export const CREATING = ['ink', 'line', 'arrow', 'rect', 'ellipse', 'highlight', 'whiteout', 'redact', 'text', 'note', 'stamp', 'edittext'];

// Opens `bytes` at `scale` with the pointer listeners installed; window.__t.hist counts
// history events (one per checkpoint while nothing is undone).
export async function openForPointer(page, bytes, scale) {
  const errors = await openWindow(page);
  await openDoc(page, bytes, { scale });
  await page.evaluate(async () => {
    const annots = await import('/js/annots.js');
    const { core } = window.__t;
    window.__t.annots = annots;
    window.__t.hist = 0;
    window.__t.changed = [];
    core.on('history', () => window.__t.hist++);
    core.on('annots', (uid) => window.__t.changed.push(uid));
    annots.initInteractions();
  });
  return errors;
}

// What choosing a tool does to the viewer, without the tools bar.
export async function useTool(page, name) {
  await page.evaluate(
    ({ name, creating }) => {
      const { core, viewer } = window.__t;
      core.state.tool = name;
      const v = document.getElementById('viewer');
      for (const c of [...v.classList]) if (c.startsWith('tool-')) v.classList.remove(c);
      v.classList.add(`tool-${name}`);
      v.classList.toggle('drawing', creating.includes(name));
      viewer.refreshAllOverlays();
    },
    { name, creating: CREATING },
  );
}

// Scrolls so that the PDF point (x, y) of page i sits in the middle of the viewer.
export async function centreOn(page, i, x, y) {
  await page.evaluate(
    ({ i, x, y }) => {
      const { core, viewer } = window.__t;
      const v = document.getElementById('viewer');
      viewer.scrollToPdfPoint(core.state.pages[i].uid, x, y, v.clientHeight / 2);
    },
    { i, x, y },
  );
}

// Client pixels of PDF points on page i, as the page view shows them now.
export async function clientOf(page, i, points) {
  return page.evaluate(
    ({ i, points }) => {
      const { core, viewer } = window.__t;
      const p = core.state.pages[i];
      const r = viewer.views.get(p.uid).el.getBoundingClientRect();
      const vp = viewer.viewportFor(p);
      return points.map(([x, y]) => {
        const [vx, vy] = vp.convertToViewportPoint(x, y);
        return [r.left + vx, r.top + vy];
      });
    },
    { i, points },
  );
}

// Press at the first client point, pass through the others, release at the last.
export async function drag(page, path, { shift = false, button = 'left', steps = 6 } = {}) {
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(...path[0]);
  await page.mouse.down({ button });
  for (const pt of path.slice(1)) await page.mouse.move(...pt, { steps });
  await page.mouse.up({ button });
  if (shift) await page.keyboard.up('Shift');
}

export async function annotsOf(page, i) {
  return page.evaluate((i) => JSON.parse(JSON.stringify(window.__t.core.state.pages[i].annots)), i);
}

export async function counters(page) {
  return page.evaluate(() => ({ hist: window.__t.hist, changed: window.__t.changed.length }));
}

export function expectNear(expect, got, want, tol, msg) {
  expect(got.length, msg).toBe(want.length);
  got.forEach((v, k) => expect(Math.abs(v - want[k]), `${msg} [${k}]: ${got} vs ${want}`).toBeLessThanOrEqual(tol));
}
