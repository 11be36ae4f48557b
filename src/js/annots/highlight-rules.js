// The highlighter on text: which lines of a page's text runs a drag marks, as a text
// selection would, one rectangle per line. Runs are the viewer's ({ x, y, w, size, rot,
// box }, in content order, box in page space); points and rectangles are { x, y, w, h } in
// PDF user space, y up. No DOM and no shared state.

// Two pieces on one line farther apart than this many font sizes are two columns.
const COLUMN_GAP = 3;
// Pieces whose heights overlap by at least this share of the smaller one share a line.
const SAME_LINE = 0.5;

const round3 = (v) => Math.round(v * 1000) / 1000;
// A run's direction as 0, 90, 180 or 270.
const turnOf = (run) => ((((run.rot ?? 0) % 360) + 360) % 360);

// Page space turned by -rot, so that text running at `rot` degrees runs along +u; and back.
function toFrame([x, y], rot) {
  switch (rot) {
    case 90: return [y, -x];
    case 180: return [-x, -y];
    case 270: return [-y, x];
    default: return [x, y];
  }
}

function fromFrame([u, v], rot) {
  switch (rot) {
    case 90: return [-v, u];
    case 180: return [-u, -v];
    case 270: return [v, -u];
    default: return [u, v];
  }
}

// A page-space box in the frame of `rot`, as { u0, v0, u1, v1 }, and back.
function boxToFrame(b, rot) {
  const [a0, b0] = toFrame([b.x, b.y], rot);
  const [a1, b1] = toFrame([b.x + b.w, b.y + b.h], rot);
  return { u0: Math.min(a0, a1), v0: Math.min(b0, b1), u1: Math.max(a0, a1), v1: Math.max(b0, b1) };
}

function boxFromFrame(f, rot) {
  const [x0, y0] = fromFrame([f.u0, f.v0], rot);
  const [x1, y1] = fromFrame([f.u1, f.v1], rot);
  const x = Math.min(x0, x1);
  const y = Math.min(y0, y1);
  return { x: round3(x), y: round3(y), w: round3(Math.abs(x1 - x0)), h: round3(Math.abs(y1 - y0)) };
}

function distance([u, v], f) {
  const du = Math.max(f.u0 - u, 0, u - f.u1);
  const dv = Math.max(f.v0 - v, 0, v - f.v1);
  return Math.hypot(du, dv);
}

const meets = (a, b) => a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;

// The index (among `list`, entries { i, f }) nearest to frame point `pt`; the earlier one
// on a tie.
function nearest(list, pt) {
  let best = null;
  let bestD = Infinity;
  for (const c of list) {
    const d = distance(pt, c.f);
    if (d < bestD) {
      best = c;
      bestD = d;
    }
  }
  return best;
}

// Pieces of one line joined into one rectangle; far-apart pieces (columns) stay apart.
function joinLines(pieces) {
  const sorted = [...pieces].sort((a, b) => b.v1 + b.v0 - (a.v1 + a.v0) || a.u0 - b.u0);
  const lines = [];
  for (const p of sorted) {
    const line = lines.find((l) => {
      const overlap = Math.min(l.v1, p.v1) - Math.max(l.v0, p.v0);
      const gap = Math.max(p.u0 - l.u1, l.u0 - p.u1);
      return overlap >= SAME_LINE * Math.min(l.v1 - l.v0, p.v1 - p.v0) && gap <= COLUMN_GAP * Math.max(l.size, p.size);
    });
    if (line) {
      line.u0 = Math.min(line.u0, p.u0);
      line.u1 = Math.max(line.u1, p.u1);
      line.v0 = Math.min(line.v0, p.v0);
      line.v1 = Math.max(line.v1, p.v1);
      line.size = Math.max(line.size, p.size);
    } else {
      lines.push({ ...p });
    }
  }
  return lines;
}

// Line boxes reach from descent to ascent, a little more than the usual line spacing: where
// two marked lines overlap, they meet halfway, so a see-through colour is not doubled there.
function splitOverlaps(lines) {
  const top = [...lines].sort((a, b) => b.v1 - a.v1);
  for (let i = 0; i < top.length; i++) {
    for (let j = i + 1; j < top.length; j++) {
      const a = top[i];
      const b = top[j];
      const across = Math.min(a.u1, b.u1) > Math.max(a.u0, b.u0);
      if (!across || b.v1 <= a.v0 || b.v1 >= a.v1) continue;
      const mid = (a.v0 + b.v1) / 2;
      a.v0 = mid;
      b.v1 = mid;
    }
  }
  return top;
}

// The rectangles the highlighter marks for a drag from `start` to `end` ([x, y] in page
// space) over a page whose text runs are `runs`: from the start to the end in reading
// order, as a selection of the text would go (the rest of the first line, whole lines
// between, the last line up to the end), one rectangle per line, in reading order. Empty
// when no text lies under the drag: there the highlighter draws a plain rectangle.
export function textHighlightRects(runs, start, end) {
  const drag = {
    x: Math.min(start[0], end[0]), y: Math.min(start[1], end[1]),
    w: Math.abs(end[0] - start[0]), h: Math.abs(end[1] - start[1]),
  };
  const usable = (runs ?? []).map((run, i) => ({ i, run })).filter(({ run }) => run?.box && run.w > 0);
  const under = usable.filter(({ run }) => meets(run.box, drag));
  if (!under.length) return [];
  // The text the drag starts on gives the direction of reading; text turned otherwise is
  // left alone.
  const rot = turnOf(nearest(under.map((c) => ({ ...c, f: boxToFrame(c.run.box, 0) })), start).run);
  const framed = usable.filter((c) => turnOf(c.run) === rot).map((c) => ({ ...c, f: boxToFrame(c.run.box, rot) }));
  const inDrag = framed.filter((c) => under.some((u) => u.i === c.i));
  let s = toFrame(start, rot);
  let e = toFrame(end, rot);
  let first = nearest(inDrag, s);
  let last = nearest(inDrag, e);
  if (first.i > last.i) {
    [first, last] = [last, first];
    [s, e] = [e, s];
  }
  // Between the first and the last run in content order, and between their lines on the
  // page: a running head written in between is not part of the selection.
  const lo = Math.min(first.f.v0, last.f.v0);
  const hi = Math.max(first.f.v1, last.f.v1);
  const pieces = [];
  for (const c of framed) {
    if (c.i < first.i || c.i > last.i) continue;
    const mid = (c.f.v0 + c.f.v1) / 2;
    if (mid < lo || mid > hi) continue;
    let { u0, u1 } = c.f;
    if (c === first && c === last) {
      u0 = Math.max(u0, Math.min(s[0], e[0]));
      u1 = Math.min(u1, Math.max(s[0], e[0]));
    } else if (c === first) {
      u0 = Math.max(u0, s[0]);
    } else if (c === last) {
      u1 = Math.min(u1, e[0]);
    }
    if (u1 - u0 > 0) pieces.push({ u0, u1, v0: c.f.v0, v1: c.f.v1, size: c.run.size || c.f.v1 - c.f.v0 });
  }
  return splitOverlaps(joinLines(pieces)).map((l) => boxFromFrame(l, rot));
}

// The smallest box holding every rectangle of `rects`.
export function unionBox(rects) {
  const x0 = Math.min(...rects.map((r) => r.x));
  const y0 = Math.min(...rects.map((r) => r.y));
  const x1 = Math.max(...rects.map((r) => r.x + r.w));
  const y1 = Math.max(...rects.map((r) => r.y + r.h));
  return { x: round3(x0), y: round3(y0), w: round3(x1 - x0), h: round3(y1 - y0) };
}

// `rects` carried from box `from` to box `to`, each keeping its place and share of the box:
// a resized highlight keeps marking the same parts of its lines.
export function scaleRects(rects, from, to) {
  const kx = from.w > 0 ? to.w / from.w : 1;
  const ky = from.h > 0 ? to.h / from.h : 1;
  return rects.map((r) => ({
    x: round3(to.x + (r.x - from.x) * kx),
    y: round3(to.y + (r.y - from.y) * ky),
    w: round3(r.w * kx),
    h: round3(r.h * ky),
  }));
}
