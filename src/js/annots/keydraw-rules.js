// Drawing without a pointer, as plain geometry: the shape a drawing tool puts in the
// visible part of a page, and arrow-key resizes that never push an annotation further off
// its page (moves share the pointer's clamp, gesture-math.js). Boxes are { x, y, w, h } in
// page space; `view` is the page's crop box [x0, y0, x1, y1]. No DOM and no shared state.
import { BOXED, LINES } from './model.js';
import { newDraft, clampStep } from './gesture-math.js';

// Tools whose drag has a sensible default shape; a freehand stroke has none.
export const KEY_DRAW_TOOLS = new Set(['rect', 'ellipse', 'highlight', 'whiteout', 'redact', 'line', 'arrow']);
// Tools that act at the pressed point: from the keyboard, at the middle of the band.
export const KEY_PLACE_TOOLS = new Set(['text', 'note', 'stamp']);

// Default sizes in points, as the shape reads on screen (width along the screen's x).
const DEFAULT_BOX = [120, 80];
const DEFAULT_HIGHLIGHT = [120, 14];
const DEFAULT_LINE = 120;
// A default shape takes at most this share of the visible band, so it never fills it.
const VISIBLE_SHARE = 0.6;
const MIN_KEY_SIDE = 1; // points, as for a pointer resize

// Which way the screen's x axis runs in page space for a page shown turned by `rot`.
const SCREEN_X = { 0: [1, 0], 90: [0, 1], 180: [-1, 0], 270: [0, -1] };

// The part of `pageRect` that shows inside `viewerRect` (client rectangles with left, top,
// right, bottom), or null when nothing of it shows.
export function visibleBand(pageRect, viewerRect) {
  const left = Math.max(pageRect.left, viewerRect.left);
  const right = Math.min(pageRect.right, viewerRect.right);
  const top = Math.max(pageRect.top, viewerRect.top);
  const bottom = Math.min(pageRect.bottom, viewerRect.bottom);
  return right > left && bottom > top ? { left, top, right, bottom } : null;
}

// The axis-aligned page-space box through two opposite corners.
export function boxOf([ax, ay], [bx, by]) {
  return { x: Math.min(ax, bx), y: Math.min(ay, by), w: Math.abs(bx - ax), h: Math.abs(by - ay) };
}

// The record tool `tool` draws with style `style`, centred in `band` (the visible part of
// the page, a page-space box) on a page shown turned by `rot` degrees: a default size
// that reads the same on screen at every turn, shrunk to fit the band.
export function keyShape(tool, style, band, rot = 0) {
  const cx = band.x + band.w / 2;
  const cy = band.y + band.h / 2;
  const a = newDraft(tool, style, cx, cy);
  const turned = rot === 90 || rot === 270;
  // The band's extent along the screen's x and y axes.
  const [screenW, screenH] = turned ? [band.h, band.w] : [band.w, band.h];
  if (LINES.has(tool)) {
    const half = Math.min(DEFAULT_LINE, screenW * VISIBLE_SHARE) / 2;
    const [ux, uy] = SCREEN_X[rot] ?? SCREEN_X[0];
    // The arrow's tip points to the screen's right.
    return { ...a, x1: cx - ux * half, y1: cy - uy * half, x2: cx + ux * half, y2: cy + uy * half };
  }
  const [dw, dh] = tool === 'highlight' ? DEFAULT_HIGHLIGHT : DEFAULT_BOX;
  const sw = Math.min(dw, screenW * VISIBLE_SHARE);
  const sh = Math.min(dh, screenH * VISIBLE_SHARE);
  const [w, h] = turned ? [sh, sw] : [sw, sh];
  return { ...a, x: cx - w / 2, y: cy - h / 2, w, h };
}

// The fields of `a` resized by (dx, dy) from the keyboard, or null for a type that has no
// such resize. Boxes keep their bottom-left corner and grow or shrink to the right and
// upward, at least 1 point, never past the page's right or top edge; a picture keeps its
// proportions. A line or an arrow moves its end (the arrow's tip) within the page.
export function keyResize(a, dx, dy, view) {
  const [x0, y0, x1, y1] = view;
  if (LINES.has(a.type)) {
    return {
      x2: a.x2 + clampStep(dx, a.x2, a.x2, x0, x1),
      y2: a.y2 + clampStep(dy, a.y2, a.y2, y0, y1),
    };
  }
  if (!BOXED.has(a.type)) return null;
  // Growth is capped by the page, unless that side already sticks out: then it stays.
  const growW = Math.max(0, x1 - (a.x + a.w));
  const growH = Math.max(0, y1 - (a.y + a.h));
  if (a.type === 'image' && a.w > 0 && a.h > 0) {
    const wanted = dx !== 0 ? (a.w + dx) / a.w : (a.h + dy) / a.h;
    const most = Math.max(1, Math.min((a.w + growW) / a.w, (a.h + growH) / a.h));
    const least = Math.min(1, Math.max(MIN_KEY_SIDE / a.w, MIN_KEY_SIDE / a.h));
    const k = Math.min(Math.max(wanted, least), most);
    return { w: a.w * k, h: a.h * k };
  }
  const side = (v, d, grow) => {
    if (d > 0) return v + Math.min(d, grow);
    return v < MIN_KEY_SIDE ? v : Math.max(v + d, MIN_KEY_SIDE);
  };
  return { w: side(a.w, dx, growW), h: side(a.h, dy, growH) };
}
