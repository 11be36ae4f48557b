// The geometry of the pointer gestures, apart from the events: angle snapping, dragged and
// resized boxes, moves and resizes kept on the page, where a new picture goes, ink
// simplification, and when a drawn shape is kept. Screen thresholds are in pixels and
// turned into page units with the zoom passed in. `view` is a page's crop box
// [x0, y0, x1, y1].
import { LINES, bbox } from './model.js';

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

// The part of the move `d` along one axis that keeps [lo, hi] inside [min, max], without
// ever pushing further out a side that already sticks out (moving back in is allowed).
export function clampStep(d, lo, hi, min, max) {
  return Math.min(Math.max(d, Math.min(0, min - lo)), Math.max(0, max - hi));
}

// The move (dx, dy) that annotation `a` may make on a page with crop box `view`. Arrow keys
// and pointer drags both go through it: an annotation pushed off its page could no longer
// be reached, and the saved page would cut it.
export function clampMove(a, dx, dy, view) {
  const b = bbox(a);
  const [x0, y0, x1, y1] = view;
  return [clampStep(dx, b.x, b.x + b.w, x0, x1), clampStep(dy, b.y, b.y + b.h, y0, y1)];
}

// The point (px, py) held inside `view`.
export function clampPoint(px, py, view) {
  const [x0, y0, x1, y1] = view;
  return [Math.min(Math.max(px, x0), x1), Math.min(Math.max(py, y0), y1)];
}

// A box at the press, resized by dragging handle `h` to (px, py): the opposite corner
// stays, and the box may flip past it. With `view`, it grows no further than the page's
// edge on the side it grows toward, except that a side already past the edge keeps its
// extent rather than being cut.
export function resizeBox(box, h, px, py, keepAspect = false, view = null) {
  const fx = h.endsWith('w') ? box.x + box.w : box.x;
  const fy = h.startsWith('s') ? box.y + box.h : box.y;
  const left = px < fx;
  const down = py < fy;
  let w = Math.abs(px - fx);
  let ht = Math.abs(py - fy);
  let roomW = Infinity;
  let roomH = Infinity;
  if (view) {
    const [x0, y0, x1, y1] = view;
    // The box lay left of its fixed corner when the handle was a west one.
    roomW = Math.max(left ? fx - x0 : x1 - fx, left === h.endsWith('w') ? box.w : 0, MIN_RESIZED_SIDE);
    roomH = Math.max(down ? fy - y0 : y1 - fy, down === h.startsWith('s') ? box.h : 0, MIN_RESIZED_SIDE);
  }
  if (keepAspect && box.w > 0 && box.h > 0) {
    const k = Math.min(Math.max(w / box.w, ht / box.h), roomW / box.w, roomH / box.h);
    w = box.w * k;
    ht = box.h * k;
  } else {
    w = Math.min(w, roomW);
    ht = Math.min(ht, roomH);
  }
  w = Math.max(w, MIN_RESIZED_SIDE);
  ht = Math.max(ht, MIN_RESIZED_SIDE);
  return { x: left ? fx - w : fx, y: down ? fy - ht : fy, w, h: ht };
}

// `box` shifted as little as possible to lie on the page; a box larger than the page along
// an axis is centred on it along that axis.
export function keepInside(box, view) {
  const [x0, y0, x1, y1] = view;
  const along = (v, size, lo, hi) => (size > hi - lo ? (lo + hi - size) / 2 : Math.min(Math.max(v, lo), hi - size));
  return { ...box, x: along(box.x, box.w, x0, x1), y: along(box.y, box.h, y0, y1) };
}

const SAME_SPOT = 0.5; // points: closer corners than this read as one place
const MAX_SPOT_TRIES = 50;

// Where a box put without a pointer goes: `box` itself, or moved by `step` points right
// and down (as often as needed) so that its top-left corner does not sit on the top-left
// corner of any box of `taken`; kept on the page. A second picture put the same way then
// shows as a second one instead of hiding under the first.
export function freeSpot(box, taken, step, view) {
  const corner = (b) => [b.x, b.y + b.h];
  const busy = (b) => {
    const [cx, cy] = corner(b);
    return taken.some((t) => {
      const [tx, ty] = corner(t);
      return Math.abs(tx - cx) < SAME_SPOT && Math.abs(ty - cy) < SAME_SPOT;
    });
  };
  let at = keepInside(box, view);
  for (let i = 0; i < MAX_SPOT_TRIES && busy(at); i++) {
    const next = keepInside({ ...at, x: at.x + step, y: at.y - step }, view);
    // Pinned in a corner of the page: no further step can free it.
    if (Math.abs(next.x - at.x) < SAME_SPOT && Math.abs(next.y - at.y) < SAME_SPOT) break;
    at = next;
  }
  return at;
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
