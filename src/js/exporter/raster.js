// Pages written as pictures: redacted pages, so that nothing they covered is left in the
// file, and pages of sources the library cannot write. Rendered with pdf.js.
import { bbox } from '../annots/model.js';
import { pdfjsLib, DOCUMENT_OPTIONS } from '../pdfjs.js';
import { lib } from './objects.js';
import { newDrawCache, drawAnnot } from './burn.js';

const MAX_RASTER_SCALE = 200 / 72;
const MAX_RASTER_PIXELS = 14_000_000;
const RASTER_QUALITY = 0.9;

function overlaps(a, b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// On a rasterised page the redaction boxes are painted into the picture, so anything that
// sat under a box on screen (earlier in drawing order, overlapping a later box) would be
// drawn on top of the black and stay extractable if it were drawn as vectors. Such records
// are painted into the picture before the black instead (notes, being real annotations,
// cannot be and are left out).
export function splitForRaster(annots) {
  const under = [];
  const over = [];
  annots.forEach((a, i) => {
    if (a.type === 'redact') return;
    const box = bbox(a);
    const covered = annots.some((r, j) => j > i && r.type === 'redact' && overlaps(box, r));
    if (!covered) over.push(a);
    else if (a.type !== 'note') under.push(a);
  });
  return { under, over };
}

export function rasterScale(w, h) {
  return Math.min(MAX_RASTER_SCALE, Math.sqrt(MAX_RASTER_PIXELS / (w * h)));
}

export function makeCanvas(w, h) {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d', { alpha: false });
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, w, h);
  return { canvas, ctx };
}

export function canvasJpeg(canvas, quality) {
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => {
        if (!blob) reject(new Error('JPEG encoding failed'));
        else resolve(blob);
      },
      'image/jpeg',
      quality,
    );
  });
}

// The records drawn as vectors on a scratch page of the same box, rendered over the picture
// with a transparent background, so they look exactly as they would have as vectors.
// `cache`: the build's drawing cache, for its picture records and its count of replaced
// characters.
async function paintUnder(ctx2d, scale, entry, annots, cache) {
  const L = lib();
  const [x0, y0, x1, y1] = entry.view;
  const scratch = await L.PDFDocument.create();
  const page = scratch.addPage([x1 - x0, y1 - y0]);
  page.setMediaBox(x0, y0, x1 - x0, y1 - y0);
  const scratchCache = newDrawCache(cache.imageRecords);
  for (const a of annots) await drawAnnot(scratch, page, a, [0, 0], scratchCache);
  cache.replaced += scratchCache.replaced;
  const pdf = await pdfjsLib.getDocument({ ...DOCUMENT_OPTIONS, data: await scratch.save() }).promise;
  try {
    const p = await pdf.getPage(1);
    await p.render({ canvasContext: ctx2d, viewport: p.getViewport({ scale, rotation: 0 }), background: 'rgba(0,0,0,0)' })
      .promise;
  } finally {
    await pdf.destroy();
  }
}

// The rendering options that leave out the annotations whose pdf.js ids are in `hide`: the
// page is drawn as for printing, with a copy of the form values in which those are marked
// not to print (the document's own values are not touched).
function hiding(pdf, hide) {
  if (!hide?.size || !pdf?.annotationStorage) return { annotationMode: pdfjsLib.AnnotationMode.ENABLE_STORAGE };
  const storage = pdf.annotationStorage.print;
  const values = storage.serializable;
  values.map = new Map(values.map ?? []);
  for (const id of hide) values.map.set(id, { ...values.map.get(id), noPrint: true });
  values.hash = `${values.hash}|hidden:${[...hide].join(',')}`;
  return { intent: 'print', annotationMode: pdfjsLib.AnnotationMode.ENABLE_STORAGE, printAnnotationStorage: storage };
}

// Appends to `out` a page showing `entry` as a picture; answers it with the offset that
// moves the entry's annotations onto it. `source`: the entry's source record (its pdf.js
// pages and form values); `cache`: the build's drawing cache; `hide`: pdf.js ids of the
// page's annotations the picture leaves out.
export async function rasterPage(out, entry, { source, cache, onProgress, hide = null }) {
  const proxy = source?.proxies[entry.idx];
  if (!proxy) throw new Error(`page ${entry.idx + 1} of its source is not loaded`);
  const [x0, y0, x1, y1] = entry.view;
  const w = x1 - x0;
  const h = y1 - y0;
  const scale = rasterScale(w, h);
  const viewport = proxy.getViewport({ scale, rotation: 0 });
  const { canvas, ctx } = makeCanvas(Math.ceil(viewport.width), Math.ceil(viewport.height));
  await proxy.render({ canvasContext: ctx, viewport, ...hiding(source.pdf, hide) }).promise;
  const { under } = splitForRaster(entry.annots);
  if (under.length) await paintUnder(ctx, scale, entry, under, cache);
  ctx.fillStyle = '#000000';
  for (const a of entry.annots) {
    if (a.type !== 'redact') continue;
    const [rx0, ry0, rx1, ry1] = viewport.convertToViewportRectangle([a.x, a.y, a.x + a.w, a.y + a.h]);
    const left = Math.floor(Math.min(rx0, rx1));
    const top = Math.floor(Math.min(ry0, ry1));
    // Whole pixels, rounded outwards, so no anti-aliased fringe of the text survives.
    ctx.fillRect(left, top, Math.ceil(Math.max(rx0, rx1)) - left, Math.ceil(Math.max(ry0, ry1)) - top);
  }
  const blob = await canvasJpeg(canvas, RASTER_QUALITY);
  canvas.width = canvas.height = 0;
  const jpg = await out.embedJpg(new Uint8Array(await blob.arrayBuffer()));
  const page = out.addPage([w, h]);
  page.drawImage(jpg, { x: 0, y: 0, width: w, height: h });
  onProgress?.();
  return { page, offset: [-x0, -y0] };
}
