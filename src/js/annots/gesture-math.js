// The geometry of the pointer gestures, apart from the events: angle snapping, dragged and
// resized boxes, ink simplification, and when a drawn shape is kept. Screen thresholds
// are in pixels and turned into page units with the zoom passed in.
import { LINES } from './model.js';

const MIN_DRAW_PX = 2; // screen pixels: smallest new box side; lines need twice this
const INK_TOLERANCE_PX = 0.35; // screen pixels of simplification error
const DOT_OFFSET = 0.01; // page units: a click with the pen still draws a dot
const MIN_RESIZED_SIDE = 1; // page units
const SNAP_DEG = 45;

// Around (fx, fy), the pointer's direction rounded to 45° steps (halves upward), its
// distance kept.
export function snapAngle(fx, fy, px, py) {
  const dx = px - fx;
  const dy = py - fy;
  const len = Math.hypot(dx, dy);
  const step = Math.floor((Math.atan2(dy, dx) * 180) / Math.PI / SNAP_DEG + 0.5) * SNAP_DEG;
  const r = (step * Math.PI) / 180;
  return [fx + len * Math.cos(r), fy + len * Math.sin(r)];
}

// The box dragged from (sx, sy) to (px, py); with `square` the pointer stands for the
// corner of a square as large as the longer displacement.
export function dragBox(sx, sy, px, py, square = false) {
  let cx = px;
  let cy = py;
  if (square) {
    const d = Math.max(Math.abs(px - sx), Math.abs(py - sy));
    cx = sx + (px - sx < 0 ? -d : d);
    cy = sy + (py - sy < 0 ? -d : d);
  }
  return { x: Math.min(sx, cx), y: Math.min(sy, cy), w: Math.abs(cx - sx), h: Math.abs(cy - sy) };
}

// A box at the press, resized by dragging handle `h` to (px, py): the opposite corner
// stays, and the box may flip past it.
export function resizeBox(box, h, px, py, keepAspect = false) {
  const fx = h.endsWith('w') ? box.x + box.w : box.x;
  const fy = h.startsWith('s') ? box.y + box.h : box.y;
  let w = Math.abs(px - fx);
  let ht = Math.abs(py - fy);
  if (keepAspect && box.w > 0 && box.h > 0) {
    const k = Math.max(w / box.w, ht / box.h);
    w = box.w * k;
    ht = box.h * k;
  }
  w = Math.max(w, MIN_RESIZED_SIDE);
  ht = Math.max(ht, MIN_RESIZED_SIDE);
  return { x: px < fx ? fx - w : fx, y: py < fy ? fy - ht : fy, w, h: ht };
}

function distToSegment([x, y], [x0, y0], [x1, y1]) {
  const dx = x1 - x0;
  const dy = y1 - y0;
  const len = Math.hypot(dx, dy);
  if (len === 0) return Math.hypot(x - x0, y - y0);
  return Math.abs(dy * x - dx * y + x1 * y0 - y1 * x0) / len;
}

// Ramer–Douglas–Peucker with a stack, so a long stroke cannot exhaust the call stack.
export function simplifyInk(points, tolerance) {
  if (points.length < 3) return points.slice();
  const kept = new Array(points.length).fill(false);
  const last = points.length - 1;
  kept[0] = true;
  kept[last] = true;
  const stack = [[0, last]];
  while (stack.length) {
    const [a, b] = stack.pop();
    let far = -1;
    let farDist = -1;
    for (let i = a + 1; i < b; i++) {
      const d = distToSegment(points[i], points[a], points[b]);
      if (d > farDist) {
        far = i;
        farDist = d;
      }
    }
    if (far >= 0 && farDist > tolerance) {
      kept[far] = true;
      stack.push([a, far], [far, b]);
    }
  }
  return points.filter((_, i) => kept[i]);
}

const round3 = (v) => Math.round(v * 1000) / 1000;

// The points of a finished stroke drawn at zoom `scale`.
export function finishInk(points, scale) {
  let pts = points;
  if (pts.length === 1) pts = [pts[0], [pts[0][0] + DOT_OFFSET, pts[0][1]]];
  return simplifyInk(pts, INK_TOLERANCE_PX / scale).map(([x, y]) => [round3(x), round3(y)]);
}

// Whether a drawn shape is large enough on screen to be a deliberate one.
export function draftKept(a, scale) {
  if (a.type === 'ink') return true;
  const min = MIN_DRAW_PX / scale;
  if (LINES.has(a.type)) return Math.hypot(a.x2 - a.x1, a.y2 - a.y1) > 2 * min;
  return a.w > min && a.h > min;
}

// The record a drawing tool starts at (x, y) with its style defaults.
export function newDraft(tool, style, x, y) {
  const rec = { type: tool };
  for (const key of ['color', 'width', 'opacity']) if (style[key] !== undefined) rec[key] = style[key];
  if (tool === 'ink') return { ...rec, points: [[x, y]] };
  if (LINES.has(tool)) return { ...rec, x1: x, y1: y, x2: x, y2: y };
  return { ...rec, x, y, w: 0, h: 0, fill: style.fill ?? null };
}
