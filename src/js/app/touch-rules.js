// Pure maths of the two-finger pinch on the viewer: distances and midpoints of touches,
// the scale factor held within the zoom's limits, the pan that makes the content follow
// the fingers, and the zoom the gesture ends with. Points are plain {x, y} records in
// window coordinates; no DOM, no shared state.

// The zoom a pinch can reach; the factor is held so that zoom × factor stays inside.
export const PINCH_MIN_ZOOM = 0.15;
export const PINCH_MAX_ZOOM = 8;
// A gesture that ends this close to its starting spread was a pan, not a zoom.
export const PINCH_DEAD_ZONE = 0.02;
// Ratios of pixel distances carry rounding: 98 / 100 is 0.0200000000000000018 away from 1.
const RATIO_EPSILON = 1e-9;

export function touchDistance(a, b) {
  return Math.hypot(b.x - a.x, b.y - a.y);
}

export function touchMidpoint(a, b) {
  return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
}

// The pinch record for two fingers `a`, `b`. `viewer` is the viewer's box ({left, top}),
// `scroll` its scroll offsets ({left, top}) and `column` the page column's offset inside
// the viewer's content ({left, top}); the origin is the midpoint inside the column.
export function pinchStart(a, b, viewer, scroll, column) {
  const mid = touchMidpoint(a, b);
  // Two fingers on one spot would divide by zero on the first move.
  const d0 = touchDistance(a, b) || 1;
  return {
    d0,
    k: 1,
    last: mid,
    ox: mid.x - viewer.left + scroll.left - column.left,
    oy: mid.y - viewer.top + scroll.top - column.top,
  };
}

export function pinchFactor(distance, d0, zoom) {
  const k = distance / d0;
  return Math.min(Math.max(k, PINCH_MIN_ZOOM / zoom), PINCH_MAX_ZOOM / zoom);
}

// One move of the two fingers: the new factor and last midpoint, and how far the viewer
// scrolls ({dx, dy}, opposite to the midpoint's movement so the content follows it).
export function pinchMove(pinch, a, b, zoom) {
  const mid = touchMidpoint(a, b);
  return {
    k: pinchFactor(touchDistance(a, b), pinch.d0, zoom),
    last: mid,
    scroll: { dx: -(mid.x - pinch.last.x), dy: -(mid.y - pinch.last.y) },
  };
}

// The zoom to set when the gesture ends, anchored under the fingers' last midpoint taken
// relative to the viewer's box; null when the spread barely changed.
export function pinchEnd(pinch, zoom, viewer) {
  if (Math.abs(pinch.k - 1) <= PINCH_DEAD_ZONE + RATIO_EPSILON) return null;
  return { scale: zoom * pinch.k, anchor: { x: pinch.last.x - viewer.left, y: pinch.last.y - viewer.top } };
}
