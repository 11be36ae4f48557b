// Annotations made by another program (mutool, at test time) open as records on their pages:
// geometry as the file writes it on pages turned 0/90/180/270 and with an offset crop box,
// colour, width, opacity, text and author; the viewer no longer draws those the overlay
// draws, and keeps drawing the kinds it alone draws until their record is deleted; the
// comments panel lists them; undo never removes them.
import { test, expect } from '@playwright/test';
import {
  foreignAnnotsPdf, singleSquarePdf, stampsPdf, annotationsOf, FOREIGN_PAGES, PICTURE_STAMP,
} from '../fixtures/annots-foreign.mjs';
import { watchErrors, openApp, openBytes } from './open-support.mjs';
import { untouched } from '../../src/js/annots/origin.js';

test.describe.configure({ timeout: 90_000 });

let foreign;
let square;
let stamps;
test.beforeAll(async () => {
  foreign = await foreignAnnotsPdf();
  square = await singleSquarePdf();
  stamps = await stampsPdf();
});

// Waits until the document's annotations are records, then answers every page's records.
async function recordsAfterImport(page) {
  await page.evaluate(async () => {
    window.__import = await import('/js/app/annots-import.js');
  });
  await page.waitForFunction(() => {
    const { state } = window.__core;
    return !window.__import.annotationsPending() && state.pages.some((p) => p.annots.some((a) => a.origin));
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
  // No page is left drawn by the viewer with the annotations the overlay draws, including
  // pages drawn while the annotations were still being read.
  for (const [i, list] of pages.entries()) {
    const frame = list.find((r) => r.type === 'rect');
    await page.evaluate((index) => window.__viewer.scrollToIndex(index), i);
    await pageDrawn(page, i);
    expect(await canvasColour(page, i, [frame.x, frame.y + frame.h / 2]), `page ${i + 1}`).toEqual([255, 255, 255]);
  }
  expect(errors).toEqual([]);
});

// The screen's colour at a point of page `index` given in its PDF user space: the page
// drawing and the overlay above it together, as the reader sees them.
async function screenColour(page, index, [x, y]) {
  const at = await page.evaluate(({ index, x, y }) => {
    const { state } = window.__core;
    const p = state.pages[index];
    const el = document.querySelector(`#pages .page[data-uid="${p.uid}"]`);
    const [vx, vy] = window.__viewer.viewportFor(p).convertToViewportPoint(x, y);
    const box = el.getBoundingClientRect();
    return { x: box.left + vx, y: box.top + vy };
  }, { index, x, y });
  const png = await page.screenshot({ clip: { x: Math.round(at.x) - 1, y: Math.round(at.y) - 1, width: 3, height: 3 } });
  return page.evaluate(async (b64) => {
    const blob = await (await fetch(`data:image/png;base64,${b64}`)).blob();
    const bitmap = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return Array.from(ctx.getImageData(1, 1, 1, 1).data.slice(0, 3));
  }, png.toString('base64'));
}

// The page drawing alone (pdf.js's canvas) at a point of page `index`, in PDF user space.
async function canvasColour(page, index, [x, y]) {
  return page.evaluate(({ index, x, y }) => {
    const { state } = window.__core;
    const p = state.pages[index];
    const canvas = window.__viewer.pageCanvas(p.uid);
    if (!canvas) return null;
    const [vx, vy] = window.__viewer.viewportFor(p).convertToViewportPoint(x, y);
    const k = canvas.width / canvas.getBoundingClientRect().width;
    return Array.from(canvas.getContext('2d').getImageData(Math.round(vx * k), Math.round(vy * k), 1, 1).data.slice(0, 3));
  }, { index, x, y });
}

async function pageDrawn(page, index) {
  await page.waitForFunction((i) => {
    const p = window.__core.state.pages[i];
    const v = window.__viewer.views.get(p.uid);
    return v && v.renderedKey === v.key && !v.rendering;
  }, index);
}

test('a half-opaque square is drawn once: the overlay draws it, the viewer no longer does', async ({ page }) => {
  await openApp(page);
  await openBytes(page, square, 'square.pdf', 1);
  const [rec] = (await recordsAfterImport(page))[0];
  expect([rec.type, rec.opacity, rec.width, rec.color]).toEqual(['rect', 0.5, 6, '#000000']);
  await pageDrawn(page, 0);
  // Middle of the left side of the frame.
  const onBorder = [rec.x, rec.y + rec.h / 2];
  expect(await canvasColour(page, 0, onBorder)).toEqual([255, 255, 255]);
  const [r, g, b] = await screenColour(page, 0, onBorder);
  // Black at half opacity over white once is mid grey; drawn twice it would be a quarter.
  for (const c of [r, g, b]) expect(Math.abs(c - 128), `grey ${[r, g, b]}`).toBeLessThanOrEqual(12);
});

test('kinds only the viewer draws: listed with author and text, deleted from the list, back with undo', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await openBytes(page, foreign, 'foreign.pdf', FOREIGN_PAGES.length);
  const pages = await recordsAfterImport(page);
  const struck = pages[0].find((a) => a.subtype === 'StrikeOut');
  const onLine = [struck.x + struck.w / 2, struck.y + struck.h / 2];
  await pageDrawn(page, 0);
  const red = await canvasColour(page, 0, onLine);
  // A thin line: its middle pixel is shaded, but red.
  expect(red[0] - red[2], `strike-out drawn by the viewer: ${red}`).toBeGreaterThan(40);

  await page.evaluate(() => window.__m.showTab('comments'));
  // Every annotation of the file is listed, page by page.
  await expect(page.locator('#comments .c-row')).toHaveCount(pages.flat().length);
  const row = page.locator('#comments .c-row', { has: page.locator('.c-text', { hasText: 'Struck' }) }).first();
  await expect(row.locator('.c-kind')).toHaveText('Strikethrough · Page 1');
  const under = page.locator('#comments .c-row', { has: page.locator('.c-text', { hasText: 'Underlined words' }) }).first();
  await expect(under.locator('.c-meta')).toHaveText('Una Under');
  const squareRow = page.locator('#comments .c-row', { has: page.locator('.c-text', { hasText: 'Square note' }) }).first();
  await expect(squareRow.locator('.c-kind')).toHaveText('Rectangle · Page 1');
  await expect(squareRow.locator('.c-meta')).toHaveText('Ann Square');

  await row.locator('[data-del]').click();
  await expect(page.locator('#comments .c-row')).toHaveCount(pages.flat().length - 1);
  await expect.poll(() => canvasColour(page, 0, onLine)).toEqual([255, 255, 255]);

  await page.evaluate(() => window.__core.undo());
  await expect(page.locator('#comments .c-row')).toHaveCount(pages.flat().length);
  await expect.poll(async () => {
    const c = await canvasColour(page, 0, onLine);
    return c && c[0] - c[2] > 40;
  }).toBe(true);
  expect(errors).toEqual([]);
});

test('a click in the list goes to the annotation: records read from the file are selected, the others shown', async ({ page }) => {
  await openApp(page);
  await openBytes(page, foreign, 'foreign.pdf', FOREIGN_PAGES.length);
  const pages = await recordsAfterImport(page);
  await page.evaluate(() => window.__m.showTab('comments'));
  const last = FOREIGN_PAGES.length - 1;
  const square = pages[last].find((a) => a.type === 'rect');
  const rows = page.locator('#comments .c-row', { has: page.locator('.c-kind', { hasText: `Page ${last + 1}` }) });
  await rows.filter({ has: page.locator('.c-text', { hasText: 'Square note' }) }).click();
  await expect.poll(() => page.evaluate(() => window.__core.state.current)).toBe(last);
  expect(await page.evaluate(() => window.__core.state.selected.id)).toBe(square.id);
  // The selected record can be removed with the key, as one of ours.
  await page.keyboard.press('Delete');
  await expect.poll(() => page.evaluate((id) => window.__core.state.pages.flatMap((p) => p.annots).some((a) => a.id === id), square.id)).toBe(false);

  await page.evaluate(() => window.__viewer.scrollToIndex(0));
  await expect.poll(() => page.evaluate(() => window.__core.state.current)).toBe(0);
  await rows.filter({ has: page.locator('.c-text', { hasText: 'Underlined words' }) }).click();
  await expect.poll(() => page.evaluate(() => window.__core.state.current)).toBe(last);
});

test('undo never takes away what the file brought; an edit of a read record is undone to the record as read', async ({ page }) => {
  await openApp(page);
  await openBytes(page, foreign, 'foreign.pdf', FOREIGN_PAGES.length);
  const before = await recordsAfterImport(page);
  const edited = await page.evaluate(async () => {
    const annots = await import('/js/annots.js');
    const { state, checkpoint } = window.__core;
    const p = state.pages[1];
    const a = p.annots.find((x) => x.type === 'ellipse');
    checkpoint();
    a.x += 10;
    annots.addAnnot(p, { type: 'rect', x: 10, y: 10, w: 20, h: 20, color: '#000000', width: 1, opacity: 1, fill: null });
    return a;
  });
  expect(untouched(edited)).toBe(false);
  await page.evaluate(() => {
    for (let i = 0; i < 5; i++) window.__core.undo();
  });
  const after = await page.evaluate(() => window.__core.state.pages.map((p) => p.annots));
  expect(after).toEqual(before);
  expect(after.flat().every((a) => untouched(a))).toBe(true);
});

test('the redaction check reads annotation texts under the boxes of the output', async ({ page }) => {
  await openApp(page);
  await openBytes(page, foreign, 'foreign.pdf', FOREIGN_PAGES.length);
  const pages = await recordsAfterImport(page);
  const struck = pages[0].find((a) => a.subtype === 'StrikeOut');
  const leaks = await page.evaluate(async (box) => {
    const E = await import('/js/exporter.js');
    const { state } = window.__core;
    const job = E.outputJob(state, state.pages);
    job.pages[0] = { ...job.pages[0], annots: [...job.pages[0].annots, { id: 'red', type: 'redact', ...box }] };
    // The file itself as the output: its strike-out and comment are still under the box.
    const bytes = state.sources.get(state.pages[0].src).bytes;
    return E.redactionLeaks(job, new Uint8Array(bytes));
  }, { x: struck.x, y: struck.y, w: struck.w, h: struck.h });
  expect(leaks).toContain('Struck');
  expect(leaks).not.toContain('Square note');
});

test('a stamp that paints only a picture becomes a picture record; one drawn otherwise stays the viewer’s', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await openBytes(page, stamps, 'stamps.pdf', 1);
  const [list] = await recordsAfterImport(page);
  const [x0, y0, x1, y1] = PICTURE_STAMP.rect;
  const picture = list.find((a) => a.type === 'image');
  expect(picture).toMatchObject({ x: x0, y: y0, w: x1 - x0, h: y1 - y0, rot: 0, opacity: 1, text: 'Picture stamp' });
  expect(await page.evaluate((id) => {
    const img = window.__core.state.images.get(id);
    return img && [img.mime, img.w, img.h];
  }, picture.img)).toEqual(['image/png', 2, 1]);
  const drawn = list.find((a) => a.type === 'foreign');
  expect([drawn.subtype, drawn.text]).toEqual(['Stamp', 'Drawn stamp']);

  await pageDrawn(page, 0);
  const y = (y0 + y1) / 2;
  const left = [x0 + (x1 - x0) / 4, y];
  const right = [x0 + (3 * (x1 - x0)) / 4, y];
  // The overlay draws the picture; the viewer leaves it out, and still draws the other stamp.
  expect(await canvasColour(page, 0, left)).toEqual([255, 255, 255]);
  const near = (c, want) => c.every((v, i) => Math.abs(v - want[i]) <= 24);
  await expect.poll(async () => near(await screenColour(page, 0, left), PICTURE_STAMP.left)).toBe(true);
  expect(near(await screenColour(page, 0, right), PICTURE_STAMP.right)).toBe(true);
  const frame = await page.evaluate(async ({ x, y, w, h }) => {
    const p = window.__core.state.pages[0];
    const canvas = window.__viewer.pageCanvas(p.uid);
    const vp = window.__viewer.viewportFor(p);
    const k = canvas.width / canvas.getBoundingClientRect().width;
    const [ax, ay] = vp.convertToViewportPoint(x, y + h);
    const [bx, by] = vp.convertToViewportPoint(x + w, y);
    const data = canvas.getContext('2d').getImageData(Math.round(ax * k), Math.round(ay * k), Math.round((bx - ax) * k), Math.round((by - ay) * k)).data;
    let coloured = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] - data[i + 2] > 60) coloured++;
    return coloured;
  }, drawn);
  expect(frame, 'red pixels of the drawn stamp on the page canvas').toBeGreaterThan(20);
  expect(errors).toEqual([]);
});
