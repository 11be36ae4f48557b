// Two-finger pinch zoom on the viewer. During the gesture the page column is only scaled
// visually (nothing is drawn again); the real zoom changes once, when fewer than two
// fingers remain, anchored under the fingers. One-finger touches stay with the browser
// and the pointer tools.
import { state } from '../state.js';
import { $ } from '../ui.js';
import { setScale } from '../viewer.js';
import { cancelGesture, closeEditor } from '../annots.js';
import { hasDoc } from './chrome.js';
import { pinchStart, pinchMove, pinchEnd } from './touch-rules.js';

let pinch = null;
let startZoom = 1;

const point = (touch) => ({ x: touch.clientX, y: touch.clientY });

function boxOf(viewer) {
  const box = viewer.getBoundingClientRect();
  return { left: box.left, top: box.top };
}

function onTouchStart(e) {
  if (pinch || e.touches.length !== 2 || !hasDoc()) return;
  // A shape half drawn or an annotation half moved by the first finger must not survive
  // the pinch.
  cancelGesture();
  closeEditor({ commit: true });
  const viewer = e.currentTarget;
  const column = $('#pages');
  pinch = pinchStart(point(e.touches[0]), point(e.touches[1]), boxOf(viewer),
    { left: viewer.scrollLeft, top: viewer.scrollTop }, { left: column.offsetLeft, top: column.offsetTop });
  startZoom = state.scale;
  column.style.transformOrigin = `${pinch.ox}px ${pinch.oy}px`;
}

function onTouchMove(e) {
  if (!pinch || e.touches.length !== 2) return;
  e.preventDefault();
  const viewer = e.currentTarget;
  const step = pinchMove(pinch, point(e.touches[0]), point(e.touches[1]), startZoom);
  viewer.scrollLeft += step.scroll.dx;
  viewer.scrollTop += step.scroll.dy;
  pinch.k = step.k;
  pinch.last = step.last;
  $('#pages').style.transform = `scale(${pinch.k})`;
}

function onTouchEnd(e) {
  if (!pinch || e.touches.length >= 2) return;
  const ended = pinch;
  pinch = null;
  const column = $('#pages');
  column.style.transform = '';
  column.style.transformOrigin = '';
  const zoom = pinchEnd(ended, startZoom, boxOf(e.currentTarget));
  if (zoom) setScale(zoom.scale, 'custom', zoom.anchor);
}

export function initPinchZoom() {
  const viewer = $('#viewer');
  viewer.addEventListener('touchstart', onTouchStart, { passive: true });
  viewer.addEventListener('touchmove', onTouchMove, { passive: false });
  viewer.addEventListener('touchend', onTouchEnd);
  viewer.addEventListener('touchcancel', onTouchEnd);
}
