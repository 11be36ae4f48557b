// The sidebar's width: its bounds for a window of a given width, the width kept in storage,
// and the keys of its resizing edge. Plain numbers in and out.

export const SIDEBAR_DEFAULT_PX = 188;
export const SIDEBAR_MIN_PX = 150;
export const SIDEBAR_MAX_PX = 480;
// The pages keep at least half of the window.
const MAX_WINDOW_SHARE = 0.5;
const KEY_STEP_PX = 16;
const KEY_BIG_STEP_PX = 64;

export function sidebarBounds(windowWidth) {
  const max = Math.max(SIDEBAR_MIN_PX, Math.min(SIDEBAR_MAX_PX, Math.floor(windowWidth * MAX_WINDOW_SHARE)));
  return { min: SIDEBAR_MIN_PX, max };
}

export function clampSidebarWidth(width, windowWidth) {
  const { min, max } = sidebarBounds(windowWidth);
  return Math.round(Math.min(max, Math.max(min, width)));
}

// The width remembered from an earlier run, or null when nothing usable was kept.
export function storedSidebarWidth(text) {
  if (typeof text !== 'string' || !/^\d+(\.\d+)?$/.test(text.trim())) return null;
  return Number(text);
}

// The width a key gives on the edge (arrows move it, Shift in larger steps; Home and End go
// to the bounds), or null for a key the edge leaves alone.
export function sidebarKeyWidth(width, key, shift, windowWidth) {
  const { min, max } = sidebarBounds(windowWidth);
  const step = shift ? KEY_BIG_STEP_PX : KEY_STEP_PX;
  switch (key) {
    case 'ArrowRight':
    case 'ArrowUp':
      return clampSidebarWidth(width + step, windowWidth);
    case 'ArrowLeft':
    case 'ArrowDown':
      return clampSidebarWidth(width - step, windowWidth);
    case 'Home':
      return min;
    case 'End':
      return max;
    default:
      return null;
  }
}
