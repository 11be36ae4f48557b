// Pictures: decoding what the user supplies (files, data URLs), telling the real format
// from the bytes, reading a JPEG's EXIF turn, keeping or re-encoding the picture, storing
// it in the image map, and where a new picture goes on the page.
import { state, uid, totalRotation } from '../state.js';
import * as viewer from '../viewer.js';
import { keepInside } from './gesture-math.js';

export const MAX_IMAGE_SIDE = 3000;
export const IMAGE_QUALITY = 0.9;
export const PLACE_MAX_W = 220;
export const PLACE_PAGE_SHARE = 0.6;
export const PLACE_EDGE_PX = 20;

// The picture's bytes with an object address for the overlay; records refer to it by id.
export function storeImage(bytes, mime, w, h) {
  const id = uid();
  const url = URL.createObjectURL(new Blob([bytes], { type: mime }));
  state.images.set(id, { bytes, mime, w, h, url });
  return id;
}

// "data:[type][;base64],payload", decoded here because the page may not fetch data URLs.
export function decodeDataUrl(text) {
  const comma = text.indexOf(',');
  if (!text.startsWith('data:') || comma < 0) throw new Error('not a data URL');
  const header = text.slice(5, comma);
  const payload = text.slice(comma + 1);
  const semi = header.indexOf(';');
  const mime = (semi < 0 ? header : header.slice(0, semi)) || 'application/octet-stream';
  let bytes;
  if (header.endsWith(';base64')) {
    const bin = atob(payload.replace(/\s+/g, ''));
    bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  } else {
    bytes = new TextEncoder().encode(decodeURIComponent(payload));
  }
  return { mime, bytes };
}

const startsWith = (bytes, sig, at = 0) => sig.every((b, i) => bytes[at + i] === b);
const ascii = (s) => [...s].map((c) => c.charCodeAt(0));

// The picture's real format, from its first bytes: a file's name or declared type can lie,
// and a WebP stored as JPEG would break every later save.
export function sniffImageType(bytes) {
  if (startsWith(bytes, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
  if (startsWith(bytes, [0xff, 0xd8, 0xff])) return 'image/jpeg';
  if (startsWith(bytes, ascii('RIFF')) && startsWith(bytes, ascii('WEBP'), 8)) return 'image/webp';
  if (startsWith(bytes, ascii('GIF8'))) return 'image/gif';
  if (startsWith(bytes, ascii('BM'))) return 'image/bmp';
  return null;
}

// EXIF orientation (1 to 8) of a JPEG; 1 when it has none. Browsers show the picture
// turned by it, PDF writers embed the raw pixels, so a turned JPEG must be redrawn.
export function jpegOrientation(bytes) {
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let pos = 2;
  while (pos + 4 <= bytes.length) {
    if (bytes[pos] !== 0xff) return 1;
    const marker = bytes[pos + 1];
    if (marker === 0xff) {
      pos += 1; // fill byte
      continue;
    }
    if (marker === 0xda || marker === 0xd9) return 1; // image data: no more headers
    const len = dv.getUint16(pos + 2);
    const start = pos + 4;
    if (marker === 0xe1 && start + 14 <= bytes.length && startsWith(bytes, ascii('Exif\0\0'), start)) {
      const orientation = exifOrientation(dv, start + 6, Math.min(bytes.length, pos + 2 + len));
      if (orientation) return orientation;
    }
    pos += 2 + len;
  }
  return 1;
}

function exifOrientation(dv, tiff, end) {
  const order = dv.getUint16(tiff);
  if (order !== 0x4949 && order !== 0x4d4d) return 0;
  const le = order === 0x4949;
  const ifd = tiff + dv.getUint32(tiff + 4, le);
  if (ifd + 2 > end) return 0;
  const count = dv.getUint16(ifd, le);
  for (let i = 0; i < count; i++) {
    const entry = ifd + 2 + i * 12;
    if (entry + 12 > end) return 0;
    if (dv.getUint16(entry, le) === 0x0112) {
      const v = dv.getUint16(entry + 8, le);
      return v >= 1 && v <= 8 ? v : 0;
    }
  }
  return 0;
}

export function scaledSize(w, h, maxSide = MAX_IMAGE_SIDE) {
  const k = Math.min(1, maxSide / Math.max(w, h));
  return { w: Math.max(1, Math.round(w * k)), h: Math.max(1, Math.round(h * k)) };
}

// Whether the supplied bytes can be stored as they are, and otherwise the type to encode;
// decided by the bytes alone, never by the declared type.
export function imagePlan(bytes, w, h) {
  const type = sniffImageType(bytes);
  const small = Math.max(w, h) <= MAX_IMAGE_SIDE;
  if (type === 'image/png' && small) return { keep: true, mime: type };
  if (type === 'image/jpeg' && small && jpegOrientation(bytes) === 1) return { keep: true, mime: type };
  return { keep: false, mime: type === 'image/jpeg' ? 'image/jpeg' : 'image/png' };
}

async function sourceBlob(source) {
  if (typeof source === 'string') {
    const { mime, bytes } = decodeDataUrl(source);
    return new Blob([bytes], { type: mime });
  }
  return source;
}

async function decodeBitmap(blob) {
  try {
    // Upright, as the picture is shown everywhere else.
    return await createImageBitmap(blob, { imageOrientation: 'from-image' });
  } catch (err) {
    // Chromium's bitmap decoder refuses SVG; an image element draws it.
    if (!/svg/i.test(blob.type)) throw err;
    const url = URL.createObjectURL(blob);
    try {
      const img = new Image();
      img.src = url;
      await img.decode();
      return await createImageBitmap(img);
    } finally {
      URL.revokeObjectURL(url);
    }
  }
}

function encodeCanvas(bitmap, w, h, mime) {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  canvas.getContext('2d').drawImage(bitmap, 0, 0, w, h);
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => (blob ? resolve(blob) : reject(new Error('image encoding failed'))),
      mime,
      IMAGE_QUALITY,
    );
  });
}

export async function registerImage(source) {
  const blob = await sourceBlob(source);
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const bitmap = await decodeBitmap(blob);
  try {
    const plan = imagePlan(bytes, bitmap.width, bitmap.height);
    if (plan.keep) return storeImage(bytes, plan.mime, bitmap.width, bitmap.height);
    const size = scaledSize(bitmap.width, bitmap.height);
    const out = await encodeCanvas(bitmap, size.w, size.h, plan.mime);
    return storeImage(new Uint8Array(await out.arrayBuffer()), plan.mime, size.w, size.h);
  } finally {
    bitmap.close();
  }
}

// Size and turn of a picture placed on page p, centred on (cx, cy) in page space.
export function imagePlacement(p, image, maxW, cx, cy) {
  const rot = totalRotation(p);
  const quarter = rot === 90 || rot === 270;
  const vw = quarter ? image.h : image.w;
  const vh = quarter ? image.w : image.h;
  const k = Math.min(maxW, PLACE_PAGE_SHARE * (p.view[2] - p.view[0])) / Math.max(vw, vh);
  const w = vw * k;
  const h = vh * k;
  return { x: cx - w / 2, y: cy - h / 2, w, h, rot };
}

// The box of a picture put on page p with its centre at the page-space point `at`, moved
// as little as needed to lie on the page: the saved page would cut what sticks out.
export function imageBoxAt(p, image, maxW, at) {
  return keepInside(imagePlacement(p, image, maxW, at[0], at[1]), p.view);
}

// Client point at the centre of what shows of a page: the viewer's horizontal centre and
// the middle of the page's visible band, kept 20 px inside the page's edges.
export function visibleCentre(pageRect, viewerRect) {
  const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), Math.max(lo, hi));
  const top = Math.max(pageRect.top, viewerRect.top);
  const bottom = Math.min(pageRect.bottom, viewerRect.bottom);
  const x = clamp((viewerRect.left + viewerRect.right) / 2, pageRect.left + PLACE_EDGE_PX, pageRect.right - PLACE_EDGE_PX);
  const y = clamp((top + bottom) / 2, pageRect.top + PLACE_EDGE_PX, pageRect.bottom - PLACE_EDGE_PX);
  return [x, y];
}

// Page-space centre for a new picture on page entry p.
export function visiblePdfCentre(p) {
  const pageEl = viewer.views.get(p.uid)?.el;
  const viewerEl = typeof document !== 'undefined' ? document.getElementById('viewer') : null;
  if (!pageEl || !viewerEl) {
    // No page view (nothing laid out yet): the middle of the crop box.
    return [(p.view[0] + p.view[2]) / 2, (p.view[1] + p.view[3]) / 2];
  }
  const [x, y] = visibleCentre(pageEl.getBoundingClientRect(), viewerEl.getBoundingClientRect());
  return viewer.clientToPdf(p, pageEl, x, y);
}
