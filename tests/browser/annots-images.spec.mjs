// Picture registration and placement in Chromium: real decoding, canvas re-encoding and
// EXIF orientation. Pictures are drawn with a canvas in the page.
import { test, expect } from '@playwright/test';

// Chromium start-up and large canvases are slow on a loaded two-core machine.
test.describe.configure({ timeout: 60_000 });

test.beforeEach(async ({ page }) => {
  await page.goto('/');
  await page.evaluate(async () => {
    const m = await import('/js/annots.js');
    const { state } = await import('/js/state.js');
    // Helpers shared by the cases below, kept on the window for the later evaluate calls.
    window.T = {
      m,
      state,
      async canvasBlob(w, h, type, paint) {
        const c = document.createElement('canvas');
        c.width = w;
        c.height = h;
        const ctx = c.getContext('2d');
        ctx.fillStyle = '#ff0000';
        ctx.fillRect(0, 0, w, h);
        if (paint) paint(ctx);
        return new Promise((resolve) => c.toBlob(resolve, type, 0.92));
      },
      bytesOf: async (blob) => new Uint8Array(await blob.arrayBuffer()),
      // Size of the stored bytes as decoded without any EXIF turn.
      async rawSize(bytes, mime) {
        const b = await createImageBitmap(new Blob([bytes], { type: mime }), { imageOrientation: 'none' });
        return [b.width, b.height];
      },
      async pixel(bytes, mime, x, y) {
        const b = await createImageBitmap(new Blob([bytes], { type: mime }), { imageOrientation: 'none' });
        const c = new OffscreenCanvas(b.width, b.height);
        const ctx = c.getContext('2d');
        ctx.drawImage(b, 0, 0);
        return [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)];
      },
    };
  });
});

test('a 4000 × 1000 PNG is stored as a 3000 × 750 PNG', async ({ page }) => {
  const r = await page.evaluate(async () => {
    const { T } = window;
    const { m, state } = T;
    const id = await m.registerImage(await T.canvasBlob(4000, 1000, 'image/png'));
    const rec = state.images.get(id);
    return { mime: rec.mime, w: rec.w, h: rec.h, sniff: m.sniffImageType(rec.bytes), raw: await T.rawSize(rec.bytes, rec.mime), url: rec.url };
  });
  expect(r).toMatchObject({ mime: 'image/png', w: 3000, h: 750, sniff: 'image/png', raw: [3000, 750] });
  expect(r.url).toMatch(/^blob:/);
});

test('a 2000 × 1500 JPEG and a small PNG data URL are kept byte for byte', async ({ page }) => {
  const r = await page.evaluate(async () => {
    const { T } = window;
    const { m, state } = T;
    const jpeg = await T.bytesOf(await T.canvasBlob(2000, 1500, 'image/jpeg'));
    const jpegRec = state.images.get(await m.registerImage(new File([jpeg], 'photo.jpeg', { type: 'image/jpeg' })));
    const png = await T.bytesOf(await T.canvasBlob(30, 20, 'image/png'));
    const dataUrl = `data:image/png;base64,${btoa(String.fromCharCode(...png))}`;
    const pngRec = state.images.get(await m.registerImage(dataUrl));
    const same = (a, b) => a.length === b.length && a.every((v, i) => v === b[i]);
    return {
      jpeg: { same: same(jpegRec.bytes, jpeg), mime: jpegRec.mime, w: jpegRec.w, h: jpegRec.h },
      png: { same: same(pngRec.bytes, png), mime: pngRec.mime, w: pngRec.w, h: pngRec.h },
    };
  });
  expect(r.jpeg).toEqual({ same: true, mime: 'image/jpeg', w: 2000, h: 1500 });
  expect(r.png).toEqual({ same: true, mime: 'image/png', w: 30, h: 20 });
});

test('WebP becomes PNG of the same size, also when it is named and typed as a JPEG', async ({ page }) => {
  const r = await page.evaluate(async () => {
    const { T } = window;
    const { m, state } = T;
    const webp = await T.canvasBlob(100, 100, 'image/webp');
    const webpBytes = await T.bytesOf(webp);
    const out = {};
    for (const [name, src] of [
      ['webp', webp],
      ['misnamed', new File([webpBytes], 'holiday.jpg', { type: 'image/jpeg' })],
    ]) {
      const rec = state.images.get(await m.registerImage(src));
      out[name] = { mime: rec.mime, sniff: m.sniffImageType(rec.bytes), w: rec.w, h: rec.h, raw: await T.rawSize(rec.bytes, rec.mime) };
    }
    out.input = m.sniffImageType(webpBytes);
    return out;
  });
  expect(r.input).toBe('image/webp');
  for (const name of ['webp', 'misnamed']) {
    expect(r[name], name).toEqual({ mime: 'image/png', sniff: 'image/png', w: 100, h: 100, raw: [100, 100] });
  }
});

test('a JPEG with EXIF orientation 6 is stored upright as a plain JPEG', async ({ page }) => {
  const r = await page.evaluate(async () => {
    const { T } = window;
    const { m, state } = T;
    // 200 × 100 pixels: red left half, blue right half. Orientation 6 shows it turned a
    // quarter clockwise: 100 × 200, red on top.
    const plain = await T.bytesOf(
      await T.canvasBlob(200, 100, 'image/jpeg', (ctx) => {
        ctx.fillStyle = '#0000ff';
        ctx.fillRect(100, 0, 100, 100);
      }),
    );
    const tiff = [0x4d, 0x4d, 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0];
    const exif = [...'Exif\0\0'].map((c) => c.charCodeAt(0)).concat(tiff);
    const app1 = [0xff, 0xe1, (exif.length + 2) >> 8, (exif.length + 2) & 0xff, ...exif];
    const turned = new Uint8Array([0xff, 0xd8, ...app1, ...plain.slice(2)]);
    const before = m.jpegOrientation(turned);
    const rec = state.images.get(await m.registerImage(new Blob([turned], { type: 'image/jpeg' })));
    return {
      before,
      mime: rec.mime,
      size: [rec.w, rec.h],
      after: m.jpegOrientation(rec.bytes),
      raw: await T.rawSize(rec.bytes, rec.mime),
      top: await T.pixel(rec.bytes, rec.mime, 50, 20),
      bottom: await T.pixel(rec.bytes, rec.mime, 50, 180),
    };
  });
  expect(r.before).toBe(6);
  expect(r).toMatchObject({ mime: 'image/jpeg', size: [100, 200], after: 1, raw: [100, 200] });
  // JPEG colours are approximate: compare the dominant channel.
  expect(r.top[0]).toBeGreaterThan(200);
  expect(r.top[2]).toBeLessThan(60);
  expect(r.bottom[2]).toBeGreaterThan(200);
  expect(r.bottom[0]).toBeLessThan(60);
});

test('an SVG data URL is drawn into a PNG; an unreadable picture rejects', async ({ page }) => {
  const r = await page.evaluate(async () => {
    const { T } = window;
    const { m, state } = T;
    const svg = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30" fill="#00ff00"/></svg>');
    const size = state.images.size;
    const rec = state.images.get(await m.registerImage(svg));
    let error = null;
    try {
      await m.registerImage(new Blob([new Uint8Array([1, 2, 3, 4])], { type: 'image/png' }));
    } catch (err) {
      error = err.message;
    }
    return { mime: rec.mime, w: rec.w, h: rec.h, px: await T.pixel(rec.bytes, rec.mime, 20, 15), error, added: state.images.size - size };
  });
  expect(r).toMatchObject({ mime: 'image/png', w: 40, h: 30, px: [0, 255, 0], added: 1 });
  expect(r.error).toBeTruthy();
});

test('placing a registered picture on A4 and on a page turned by 90', async ({ page }) => {
  const r = await page.evaluate(async () => {
    const { T } = window;
    const { m, state } = T;
    const id = await m.registerImage(await T.canvasBlob(1000, 500, 'image/png'));
    const view = [0, 0, 595.28, 841.89];
    state.pages = [
      { uid: 'a4', src: 's', idx: 0, base: 0, rot: 0, view, annots: [] },
      { uid: 'turned', src: 's', idx: 0, base: 90, rot: 0, view, annots: [] },
    ];
    const out = [];
    for (const i of [0, 1]) {
      state.current = i;
      const a = m.placeImage(id);
      out.push({ w: a.w, h: a.h, rot: a.rot, img: a.img === id, selected: state.selected.id === a.id });
    }
    return out;
  });
  expect(r).toEqual([
    { w: 220, h: 110, rot: 0, img: true, selected: true },
    { w: 110, h: 220, rot: 90, img: true, selected: true },
  ]);
});

test('overlay markup parses as SVG; text keeps its spaces and is measured by the canvas', async ({ page }) => {
  const r = await page.evaluate(async () => {
    const { T } = window;
    const { m, state } = T;
    state.scale = 1;
    const text = (id, str) => ({ id, type: 'text', x: 10, y: 100, text: str, size: 20, font: 'Courier', bold: false, color: '#000000' });
    const p = {
      uid: 'ov',
      annots: [
        text('one', 'a b'),
        text('two', 'a   b'),
        { id: 'ar', type: 'arrow', x1: 0, y1: 0, x2: 50, y2: 50, color: '#ff0000', width: 2, opacity: 0.5 },
        { id: 'hl', type: 'highlight', x: 0, y: 0, w: 10, h: 10, color: '#ffd400' },
      ],
    };
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('width', '600');
    svg.setAttribute('height', '800');
    document.body.append(svg);
    svg.innerHTML = m.overlayMarkup(p, { transform: [1, 0, 0, -1, 0, 800], scale: 1 });
    const [one, two] = [...svg.querySelectorAll('text')];
    const cw = m.textWidth('a', 'Courier', false, 20);
    return {
      groups: [...svg.querySelectorAll('g.annot')].map((g) => g.dataset.id),
      ns: svg.querySelector('rect.hit').namespaceURI,
      widths: [one.getComputedTextLength(), two.getComputedTextLength()],
      measured: [m.textWidth('a b', 'Courier', false, 20), m.textWidth('a   b', 'Courier', false, 20)],
      cw,
      bold: m.textWidth('Hello', 'Helvetica', true, 20) > m.textWidth('Hello', 'Helvetica', false, 20),
    };
  });
  expect(r.groups).toEqual(['one', 'two', 'ar', 'hl']);
  expect(r.ns).toBe('http://www.w3.org/2000/svg');
  expect(r.cw).toBeGreaterThan(5);
  // Monospaced: five characters are five widths, so the spaces were kept.
  expect(r.widths[1]).toBeCloseTo(r.widths[0] * 5 / 3, 0);
  expect(r.measured[1]).toBeCloseTo(r.cw * 5, 3);
  expect(r.widths[1]).toBeCloseTo(r.measured[1], 0);
  expect(r.bold).toBe(true);
});
