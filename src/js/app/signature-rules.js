// The signature dialog's pure rules: stroke width from speed and pressure, the ink box of a
// drawing surface's pixels, and the remembered list. No DOM and no shared state.

export const SIGNATURES_KEY = 'velnorpdf.signatures';
export const MAX_SIGNATURES = 6;
export const INK_COLOURS = ['#111111', '#1f3fbf', '#c0181f'];
// The handwriting faces, in order of preference. The bundled free face comes before the
// generic family, so a typed signature looks handwritten where none of the others exists.
export const SIGNATURE_FONTS = "'Segoe Script', 'Brush Script MT', 'Lucida Handwriting', 'Dancing Script', cursive";
export const BUNDLED_FONT = "'Dancing Script'";

export const PAD_W = 1000;
export const PAD_H = 320;
export const TYPED_W = 1400;
export const TYPED_H = 360;
export const TYPED_FONT_PX = 150;
export const TYPED_X = 30;
export const TYPED_MID_Y = 180;
export const TYPED_MAX_W = 1340;
export const PLACE_MAX_PT = 170;

const FIRST_WIDTH = 5;
const WIDTH_AT_REST = 9;
const WIDTH_PER_PX = 0.12;
const MIN_WIDTH = 2.5;
const MAX_WIDTH = 7;
const PRESSURE_GAIN = 1.6;
const INK_ALPHA = 8;
const INK_MARGIN_PX = 6;

export function firstWidth() {
  return FIRST_WIDTH;
}

// The width of a point `d` pad pixels from the previous one: slow strokes are thick, fast
// ones thin; a pen that reports pressure scales it.
export function strokeWidth(d, pen = null) {
  const w = Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, WIDTH_AT_REST - WIDTH_PER_PX * d));
  return pen && pen.pressure > 0 ? w * pen.pressure * PRESSURE_GAIN : w;
}

// The box to keep of a surface of w × h pixels whose RGBA bytes are `data`: every pixel
// whose alpha is above 8, widened by 6 pixels within the surface, both ends inclusive as
// {x, y, w, h}; null when nothing is ink.
export function inkBox(data, w, h) {
  let x0 = w;
  let y0 = h;
  let x1 = -1;
  let y1 = -1;
  for (let y = 0; y < h; y++) {
    const row = y * w * 4;
    for (let x = 0; x < w; x++) {
      if (data[row + x * 4 + 3] <= INK_ALPHA) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      y1 = y;
    }
  }
  if (x1 < 0) return null;
  const left = Math.max(0, x0 - INK_MARGIN_PX);
  const top = Math.max(0, y0 - INK_MARGIN_PX);
  const right = Math.min(w - 1, x1 + INK_MARGIN_PX);
  const bottom = Math.min(h - 1, y1 + INK_MARGIN_PX);
  return { x: left, y: top, w: right - left + 1, h: bottom - top + 1 };
}

// The remembered signatures from their stored text: data URLs only; anything else is none.
export function parseSignatures(text) {
  if (!text) return [];
  try {
    const list = JSON.parse(text);
    return Array.isArray(list) ? list.filter((s) => typeof s === 'string' && s.startsWith('data:')) : [];
  } catch {
    return [];
  }
}

// The list after remembering `url`: first, at most six, unchanged when already there.
export function rememberSignature(list, url) {
  if (list.includes(url)) return list;
  return [url, ...list].slice(0, MAX_SIGNATURES);
}

export function forgetSignature(list, url) {
  return list.filter((s) => s !== url);
}
