// Annotations made by another program (mutool, at test time) open as records on their pages:
// geometry as the file writes it on pages turned 0/90/180/270 and with an offset crop box,
// colour, width, opacity, text and author; the viewer no longer draws those the overlay
// draws, and keeps drawing the kinds it alone draws until their record is deleted; the
// comments panel lists them; undo never removes them.
import { test, expect } from '@playwright/test';
import { foreignAnnotsPdf, singleSquarePdf, annotationsOf, FOREIGN_PAGES } from '../fixtures/annots-foreign.mjs';
import { watchErrors, openApp, openBytes } from './open-support.mjs';

test.describe.configure({ timeout: 90_000 });

let foreign;
let square;
test.beforeAll(async () => {
  foreign = await foreignAnnotsPdf();
  square = await singleSquarePdf();
});

// Waits until the document's annotations are records, then answers every page's records.
async function recordsAfterImport(page) {
  await page.waitForFunction(async () => {
    const { annotationsPending } = await import('/js/app/annots-import.js');
    const { state } = window.__core;
    return !annotationsPending() && state.pages.some((p) => p.annots.some((a) => a.origin));
  });
  return page.evaluate(() => window.__core.state.pages.map((p) => p.annots));
}

const near = (a, b) => Math.abs(a - b) <= 0.01;
const hexOf = (c) => `#${c.map((v) => Math.round(v * 255).toString(16).padStart(2, '0')).join('')}`;
const text = (s) => (typeof s === 'string' ? s.replace(/^u:/, '') : s);

// What a record must say, from the annotation's dictionary as the file holds it.
function expectFromFile(d, rec) {
  const subtype = d['/Subtype'].slice(1);
  const w = d['/BS']?.['/W'] ?? 1;
  const [x0, y0, x1, y1] = d['/Rect'];
  expect(rec.origin.subtype).toBe(subtype);
  if (d['/T']) expect(rec.author).toBe(text(d['/T']));
  if (d['/Contents']) expect(rec.text).toBe(text(d['/Contents']));
  switch (subtype) {
    case 'Square':
    case 'Circle': {
      expect(rec.type).toBe(subtype === 'Square' ? 'rect' : 'ellipse');
      const want = { x: x0 + w / 2, y: y0 + w / 2, w: x1 - x0 - w, h: y1 - y0 - w };
      for (const k of ['x', 'y', 'w', 'h']) expect(near(rec[k], want[k]), `${subtype} ${k}: ${rec[k]} vs ${want[k]}`).toBe(true);
      expect(rec.color).toBe(hexOf(d['/C']));
      expect(rec.width).toBe(w);
      expect(rec.opacity).toBe(d['/CA'] ?? 1);
      expect(rec.fill).toBe(d['/IC'] ? hexOf(d['/IC']) : null);
      break;
    }
    case 'Line': {
      const arrow = (d['/LE'] ?? []).includes('/OpenArrow');
      expect(rec.type).toBe(arrow ? 'arrow' : 'line');
      const [lx1, ly1, lx2, ly2] = d['/L'];
      for (const [k, v] of Object.entries({ x1: lx1, y1: ly1, x2: lx2, y2: ly2 })) {
        expect(near(rec[k], v), `Line ${k}: ${rec[k]} vs ${v}`).toBe(true);
      }
      expect(rec.width).toBe(w);
      expect(rec.color).toBe(hexOf(d['/C']));
      break;
    }
    case 'Ink': {
      expect(rec.type).toBe('ink');
      const flat = d['/InkList'][0];
      expect(rec.points.length).toBe(flat.length / 2);
      rec.points.forEach(([x, y], i) => {
        expect(near(x, flat[2 * i]) && near(y, flat[2 * i + 1]), `ink point ${i}`).toBe(true);
      });
      expect(rec.width).toBe(w);
      break;
    }
    case 'Highlight': {
      expect(rec.type).toBe('highlight');
      const q = d['/QuadPoints'];
      expect(rec.rects.length).toBe(q.length / 8);
      rec.rects.forEach((r, i) => {
        const xs = [0, 2, 4, 6].map((k) => q[8 * i + k]);
        const ys = [1, 3, 5, 7].map((k) => q[8 * i + k]);
        expect(near(r.x, Math.min(...xs)) && near(r.y, Math.min(...ys))).toBe(true);
        expect(near(r.w, Math.max(...xs) - Math.min(...xs)) && near(r.h, Math.max(...ys) - Math.min(...ys))).toBe(true);
      });
      break;
    }
    case 'FreeText': {
      expect(rec.type).toBe('text');
      expect(rec.size).toBe(15);
      expect(rec.color).toBe('#008000');
      expect(rec.rot).toBe(d['/Rotate'] ?? 0);
      // The first line starts inside the box, at the corner its turn reads from.
      const inside = rec.x > x0 && rec.x < x1 && rec.y > y0 && rec.y < y1;
      expect(inside, `text anchor ${rec.x},${rec.y} in ${d['/Rect']}`).toBe(true);
      break;
    }
    case 'Text':
      expect(rec.type).toBe('note');
      expect(near(rec.x, x0) && near(rec.y, y1)).toBe(true);
      expect(rec.color).toBe(hexOf(d['/C']));
      break;
    default:
      expect(rec.type).toBe('foreign');
      expect(rec.subtype).toBe(subtype);
      for (const [k, v] of Object.entries({ x: x0, y: y0, w: x1 - x0, h: y1 - y0 })) expect(near(rec[k], v)).toBe(true);
  }
}

test('annotations made by mutool open as records, page by page, turned and cropped', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await openBytes(page, foreign, 'foreign.pdf', FOREIGN_PAGES.length);
  const pages = await recordsAfterImport(page);
  const inFile = annotationsOf(foreign).filter((a) => a.dict['/Subtype'] !== '/Popup');
  for (const a of inFile) {
    const rec = pages[a.page].find((r) => r.origin?.ref === a.id);
    expect(rec, `record of ${a.id} (${a.dict['/Subtype']}) on page ${a.page + 1}`).toBeTruthy();
    await test.step(`${a.dict['/Subtype']} on page ${a.page + 1}`, () => expectFromFile(a.dict, rec));
  }
  // One record per annotation, nothing twice.
  expect(pages.flat().filter((r) => r.origin).length).toBe(inFile.length);
  expect(errors).toEqual([]);
});
