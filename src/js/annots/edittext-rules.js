// Rewriting a line of page text, as pure decisions: which replacement or text run a press
// lands on, the colours of the line and of its background read from the drawn page's
// pixels, and the replacement that the editor is opened with. No DOM, no shared state.
import { runKeyOf } from './model.js';

export const FALLBACK_COLORS = Object.freeze({ fg: '#000000', bg: '#ffffff' });

// Colours differing by less than this (sum over the channels) are the same ink.
const MIN_CONTRAST = 150;
// A background lighter than this (channel sum) is read with black text, else white.
const LIGHT_BG_SUM = 380;
// Near-black and near-white are snapped, so a clean page gives clean colours.
const SNAP_BLACK_SUM = 90;
const SNAP_WHITE_SUM = 720;

// Edges count as inside.
export function boxContains(box, x, y) {
  return x >= box.x && x <= box.x + box.w && y >= box.y && y <= box.y + box.h;
}

// The topmost replacement whose cover holds the point, so a replaced line is edited
// again instead of being replaced twice.
export function replacementAt(annots, [x, y]) {
  for (let i = annots.length - 1; i >= 0; i--) {
    const a = annots[i];
    if (a.type === 'replace' && a.box && boxContains(a.box, x, y)) return a;
  }
  return null;
}

// Among the runs under the point, the one with the smallest box (the first of equals):
// where a heading's box overlaps a line of body text, the press means the smaller one.
export function runAt(runs, [x, y]) {
  let best = null;
  let bestArea = Infinity;
  for (const run of runs) {
    if (!boxContains(run.box, x, y)) continue;
    const area = run.box.w * run.box.h;
    if (area < bestArea) {
      best = run;
      bestArea = area;
    }
  }
  return best;
}

// How far from a box a point lies (0 inside), in the box's units.
export function distanceToBox(box, x, y) {
  const dx = Math.max(box.x - x, 0, x - (box.x + box.w));
  const dy = Math.max(box.y - y, 0, y - (box.y + box.h));
  return Math.hypot(dx, dy);
}

// The line a press means: the run under the point (see runAt), or else the nearest run no
// farther than `slop` from it (the first of equals), so that a press just past the end of a
// line or between two lines still finds one. Null when none is that close.
export function lineNear(runs, point, slop) {
  const under = runAt(runs, point);
  if (under) return under;
  let best = null;
  let bestDist = slop;
  for (const run of runs) {
    const d = distanceToBox(run.box, point[0], point[1]);
    if (d <= bestDist && (!best || d < bestDist)) {
      best = run;
      bestDist = d;
    }
  }
  return best;
}

// Keys that type text rather than command something: after a press that found no line,
// the user is most likely typing into the line they meant, and these must not reach the
// window's shortcuts (letters pick tools, End turns to the last page, Delete erases).
const TYPING_KEYS = new Set(['Backspace', 'Delete', 'Enter', 'Home', 'End']);

export function isTypingKey({ key, ctrl = false, meta = false, alt = false }) {
  if (ctrl || meta || alt) return false;
  return key.length === 1 || TYPING_KEYS.has(key);
}

// The pixel rectangle of a canvas under a viewport rectangle `r` ({ x0, y0, x1, y1 } in CSS
// pixels, any corner order), with `k` canvas pixels per CSS pixel; null when nothing of it
// is on the canvas.
export function pixelRect(r, k, canvasW, canvasH) {
  const left = Math.min(r.x0, r.x1);
  const top = Math.min(r.y0, r.y1);
  const x = Math.max(0, Math.floor(left * k));
  const y = Math.max(0, Math.floor(top * k));
  const w = Math.min(canvasW - x, Math.ceil(Math.abs(r.x1 - r.x0) * k));
  const h = Math.min(canvasH - y, Math.ceil(Math.abs(r.y1 - r.y0) * k));
  if (!(w >= 1 && h >= 1)) return null;
  return { x, y, w, h };
}

const BUCKET_BITS = 3; // each channel keeps its 5 upper bits

function bucketColor(key) {
  // The centre of the bucket.
  return [(key >> 10) & 31, (key >> 5) & 31, key & 31].map((v) => (v << BUCKET_BITS) + 4);
}

const channelSum = (c) => c[0] + c[1] + c[2];
const distance = (a, b) => Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]);

function snap(c) {
  const sum = channelSum(c);
  if (sum < SNAP_BLACK_SUM) return [0, 0, 0];
  if (sum > SNAP_WHITE_SUM) return [255, 255, 255];
  return c;
}

function hex(c) {
  return `#${c.map((v) => Math.min(255, v).toString(16).padStart(2, '0')).join('')}`;
}

// Text and background colours of RGBA pixels (rows top to bottom): the most frequent
// colour is the background, the most frequent one that stands out from it is the text.
export function colorsFromPixels(data) {
  const counts = new Map(); // insertion order is the order first met, which breaks ties
  for (let i = 0; i + 3 < data.length; i += 4) {
    const key = ((data[i] >> BUCKET_BITS) << 10) | ((data[i + 1] >> BUCKET_BITS) << 5) | (data[i + 2] >> BUCKET_BITS);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  if (!counts.size) return { ...FALLBACK_COLORS };
  // A stable sort keeps equal counts in the order they were met.
  const order = [...counts].sort((a, b) => b[1] - a[1]).map(([key]) => bucketColor(key));
  const bg = order[0];
  let fg = order.find((c) => distance(c, bg) > MIN_CONTRAST);
  if (!fg) fg = channelSum(bg) > LIGHT_BG_SUM ? [0, 0, 0] : [255, 255, 255];
  return { fg: hex(snap(fg)), bg: hex(snap(bg)) };
}

const parseHex = (h) => [1, 3, 5].map((k) => parseInt(h.slice(k, k + 2), 16));

// The colours a line is rewritten in: the cover's from the pixels, the text's from the page's
// drawing (`ink`, '#rrggbb', null when unknown) unless that would vanish into the cover
// (then the pixels were not read, or the text was hidden anyway, and a readable one wins).
export function withInk(colors, ink) {
  if (!ink || distance(parseHex(ink), parseHex(colors.bg)) <= MIN_CONTRAST) return colors;
  return { ...colors, fg: ink };
}

const round3 = (n) => Math.round(n * 1000) / 1000;

// What the editor opens with for a run: the style the line is rewritten in and the
// replacement record it adds, lacking only its text.
export function replacementFor(run, colors) {
  const style = { size: round3(run.size), font: run.font, bold: run.bold, color: colors.fg, bg: colors.bg };
  const template = {
    type: 'replace',
    box: { ...run.box },
    x: run.x,
    y: run.y,
    rot: run.rot,
    runKey: runKeyOf(run.x, run.y),
    ...style,
  };
  return { style, template };
}
