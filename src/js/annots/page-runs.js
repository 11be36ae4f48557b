// Text runs of one page built from pdf.js's text content: line fragments with a baseline
// origin, a width, a size, a direction and the standard font that resembles their own.
// `runsForPage` (edittext.js) uses it while the viewer offers no runs of its own; once it
// does, this file goes. No DOM, no shared state.
const ASCENT = 0.95; // × size
const DESCENT = 0.28; // × size
const DEFAULT_SIZE = 10;

const COURIER_WORDS = ['courier', 'mono'];
const TIMES_WORDS = ['times', 'serif', 'roman', 'georgia', 'garamond', 'cambria', 'minion', 'book'];
const BOLD_WORDS = ['bold', 'black', 'heavy', 'semibold', 'demi'];

export function fontClass(description) {
  const d = description.toLowerCase();
  if (COURIER_WORDS.some((w) => d.includes(w))) return 'Courier';
  if (TIMES_WORDS.some((w) => d.includes(w)) && !d.includes('sans')) return 'Times';
  return 'Helvetica';
}

export function isBoldName(name) {
  const d = name.toLowerCase();
  return BOLD_WORDS.some((w) => d.includes(w));
}

// Multiples of 90 degrees, halves upwards.
function quarterTurn(a, b) {
  const deg = (Math.atan2(b, a) * 180) / Math.PI;
  return Math.floor(deg / 90 + 0.5) * 90 || 0;
}

function runBox(run) {
  const asc = ASCENT * run.size;
  const desc = DESCENT * run.size;
  if (run.rot === 0) return { x: run.x - 0.5, y: run.y - desc, w: run.w + 1, h: asc + desc };
  const r = (run.rot * Math.PI) / 180;
  const c = Math.cos(r);
  const s = Math.sin(r);
  const pts = [[0, -desc], [run.w, -desc], [run.w, asc], [0, asc]].map(([u, v]) => [
    run.x + u * c - v * s,
    run.y + u * s + v * c,
  ]);
  const xs = pts.map((p) => p[0]);
  const ys = pts.map((p) => p[1]);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y };
}

function canMerge(prev, item) {
  if (!prev || prev.rot !== 0 || item.rot !== 0) return false;
  const gap = item.x - (prev.x + prev.w);
  return (
    Math.abs(item.y - prev.y) < 0.2 * item.size &&
    Math.abs(item.size - prev.size) < 0.15 * item.size &&
    gap > -0.3 * item.size &&
    gap < 0.9 * item.size &&
    item.font === prev.font
  );
}

// `items`: pdf.js text items ({ str, transform, width, height, fontName }); `styles`: the
// content's styles by font name; `fontNameOf(fontName)`: the font's own name, or "".
export function buildRuns(items, styles, fontNameOf) {
  const runs = [];
  for (const item of items) {
    if (typeof item.str !== 'string' || item.str.trim() === '') continue;
    const [a, b, c, d, x, y] = item.transform;
    const size = Math.hypot(c, d) || item.height || DEFAULT_SIZE;
    const own = fontNameOf(item.fontName) || '';
    const family = styles?.[item.fontName]?.fontFamily || '';
    const piece = {
      str: item.str,
      x,
      y,
      w: item.width || 0,
      size,
      rot: quarterTurn(a, b),
      font: fontClass(`${own} ${family}`),
      bold: isBoldName(own),
    };
    const prev = runs[runs.length - 1];
    if (canMerge(prev, piece)) {
      const gap = piece.x - (prev.x + prev.w);
      const blank = gap > 0.12 * size && !prev.str.endsWith(' ') && !piece.str.startsWith(' ');
      prev.str += (blank ? ' ' : '') + piece.str;
      prev.w = piece.x + piece.w - prev.x;
    } else {
      runs.push(piece);
    }
  }
  for (const run of runs) {
    run.str = run.str.replace(/\s+$/, '');
    run.box = runBox(run);
  }
  return runs;
}
