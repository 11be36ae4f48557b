// The colour a line of page text is painted in, read from the page's drawing operations
// (pdf.js's operator list, where every colour space has already been turned into RGB) rather
// than from the drawn pixels: small text is mostly anti-aliased edge, and the most frequent
// pixel of a black line is grey. No DOM, no shared state: the operator list, pdf.js's table
// of operation codes and a font look-up are arguments.

const IDENTITY = Object.freeze([1, 0, 0, 1, 0, 0]);
const DEFAULT_FONT_MATRIX = Object.freeze([0.001, 0, 0, 0.001, 0, 0]);
// Where a glyph is taken to be: half its advance along the baseline and this far up (in font
// sizes), inside the box of a line from its descent to its ascent.
const GLYPH_MID_HEIGHT = 0.3;

// m × n: m applied first.
function mul(m, n) {
  return [
    m[0] * n[0] + m[1] * n[2],
    m[0] * n[1] + m[1] * n[3],
    m[2] * n[0] + m[3] * n[2],
    m[2] * n[1] + m[3] * n[3],
    m[4] * n[0] + m[5] * n[2] + n[4],
    m[4] * n[1] + m[5] * n[3] + n[5],
  ];
}

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const hex2 = (v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0');
const hexOf = (args) => (args && args.length >= 3 && [0, 1, 2].every((k) => isNum(args[k]))
  ? `#${hex2(args[0])}${hex2(args[1])}${hex2(args[2])}` : null);

// Text rendering modes, by their two low bits (the others add clipping).
const FILL = 0;
const STROKE = 1;
const FILL_STROKE = 2;

function freshState() {
  return {
    ctm: [...IDENTITY],
    // Null where the paint is not one colour: a pattern, a shading, nothing at all.
    fill: '#000000',
    stroke: '#000000',
    tm: [...IDENTITY],
    x: 0,
    y: 0,
    lineX: 0,
    lineY: 0,
    leading: 0,
    charSpacing: 0,
    wordSpacing: 0,
    hScale: 1,
    rise: 0,
    size: 0,
    direction: 1,
    fontMatrix: DEFAULT_FONT_MATRIX,
    vertical: false,
    mode: FILL,
  };
}

// Every glyph an operator list paints, as { x, y, color }: a point inside the glyph in user
// space and the colour it is painted in ('#rrggbb'), or null where that is not one known
// colour (a pattern, invisible text such as a scan's hidden words). `list` is
// { fnArray, argsArray }; `ops` maps operation names to codes (pdf.js's OPS); `fontOf(name)`
// gives { fontMatrix, vertical } of a loaded font, or null when it is not known (a
// thousandth of the size per unit is then assumed). Annotation appearances are skipped:
// their text is not the page's.
export function glyphInks(list, ops, fontOf = () => null) {
  const names = new Map(Object.entries(ops).map(([name, code]) => [code, name]));
  const inks = [];
  const stack = [];
  let s = freshState();
  let inAnnotation = 0;

  const moveText = (tx, ty) => {
    s.lineX += tx;
    s.lineY += ty;
    s.x = s.lineX;
    s.y = s.lineY;
  };
  const setFont = (name, size) => {
    const font = fontOf(name);
    const m = font?.fontMatrix;
    s.fontMatrix = Array.isArray(m) && m.length === 6 && m.every(isNum) ? m : DEFAULT_FONT_MATRIX;
    s.vertical = Boolean(font?.vertical);
    s.size = isNum(size) ? Math.abs(size) : 0;
    s.direction = isNum(size) && size < 0 ? -1 : 1;
  };
  const inkNow = () => {
    const mode = s.mode & 3;
    if (mode === FILL || mode === FILL_STROKE) return s.fill;
    if (mode === STROKE) return s.stroke;
    return null;
  };

  // Mirrors how pdf.js advances along a line, so the points land where the glyphs are drawn.
  const show = (glyphs) => {
    if (!Array.isArray(glyphs) || s.size === 0) return;
    const hs = s.hScale * s.direction;
    const m = mul(s.tm, s.ctm);
    const color = inkNow();
    const advanceScale = s.size * s.fontMatrix[0];
    let x = 0;
    for (const glyph of glyphs) {
      if (isNum(glyph)) {
        x -= (glyph * s.size) / 1000;
        continue;
      }
      if (!glyph || !isNum(glyph.width)) continue;
      const w = glyph.width * advanceScale;
      const spacing = (glyph.isSpace ? s.wordSpacing : 0) + s.charSpacing;
      const [u, v] = s.vertical
        ? [s.x, s.y + s.rise - x - w / 2]
        : [s.x + (x + w / 2) * hs, s.y + s.rise + GLYPH_MID_HEIGHT * s.size];
      if (!inAnnotation && glyph.unicode !== ' ' && !glyph.isSpace) {
        inks.push({ x: m[0] * u + m[2] * v + m[4], y: m[1] * u + m[3] * v + m[5], color });
      }
      x += w + spacing * s.direction;
    }
    if (s.vertical) s.y -= x;
    else s.x += x * hs;
  };

  const { fnArray = [], argsArray = [] } = list ?? {};
  for (let i = 0; i < fnArray.length; i++) {
    const a = argsArray[i] ?? [];
    switch (names.get(fnArray[i])) {
      case 'save':
        stack.push(s);
        s = { ...s, ctm: [...s.ctm], tm: [...s.tm] };
        break;
      case 'restore':
        if (stack.length) s = stack.pop();
        break;
      case 'transform':
        if (a.length === 6 && [...a].every(isNum)) s.ctm = mul([...a], s.ctm);
        break;
      case 'paintFormXObjectBegin':
        stack.push(s);
        s = { ...s, ctm: [...s.ctm], tm: [...s.tm] };
        if (Array.isArray(a[0]) || ArrayBuffer.isView(a[0])) s.ctm = mul([...a[0]], s.ctm);
        break;
      case 'paintFormXObjectEnd':
        if (stack.length) s = stack.pop();
        break;
      // pdf.js draws an appearance in a state of its own.
      case 'beginAnnotation':
        inAnnotation++;
        stack.push(s);
        s = freshState();
        break;
      case 'endAnnotation':
        inAnnotation = Math.max(0, inAnnotation - 1);
        if (stack.length) s = stack.pop();
        break;
      case 'beginText':
        s.tm = [...IDENTITY];
        s.x = s.y = s.lineX = s.lineY = 0;
        break;
      case 'setTextMatrix': {
        const m = a.length === 1 ? [...a[0]] : [...a];
        if (m.length === 6 && m.every(isNum)) s.tm = m;
        s.x = s.y = s.lineX = s.lineY = 0;
        break;
      }
      case 'moveText':
        if (isNum(a[0]) && isNum(a[1])) moveText(a[0], a[1]);
        break;
      case 'setLeading':
        if (isNum(a[0])) s.leading = -a[0];
        break;
      case 'setLeadingMoveText':
        if (isNum(a[0]) && isNum(a[1])) {
          s.leading = a[1];
          moveText(a[0], a[1]);
        }
        break;
      case 'nextLine':
        moveText(0, s.leading);
        break;
      case 'setCharSpacing':
        if (isNum(a[0])) s.charSpacing = a[0];
        break;
      case 'setWordSpacing':
        if (isNum(a[0])) s.wordSpacing = a[0];
        break;
      case 'setHScale':
        if (isNum(a[0])) s.hScale = a[0] / 100;
        break;
      case 'setTextRise':
        if (isNum(a[0])) s.rise = a[0];
        break;
      case 'setTextRenderingMode':
        if (isNum(a[0])) s.mode = a[0];
        break;
      case 'setFont':
        setFont(a[0], a[1]);
        break;
      case 'setGState':
        for (const [key, value] of Array.isArray(a[0]) ? a[0] : []) {
          if (key === 'Font' && Array.isArray(value)) setFont(value[0], value[1]);
        }
        break;
      case 'showText':
      case 'showSpacedText':
        show(a[0]);
        break;
      case 'nextLineShowText':
        moveText(0, s.leading);
        show(a[0]);
        break;
      case 'nextLineSetSpacingShowText':
        if (isNum(a[0])) s.wordSpacing = a[0];
        if (isNum(a[1])) s.charSpacing = a[1];
        moveText(0, s.leading);
        show(a[2]);
        break;
      case 'setFillRGBColor':
        s.fill = hexOf(a);
        break;
      case 'setStrokeRGBColor':
        s.stroke = hexOf(a);
        break;
      case 'setFillColorN':
      case 'setFillTransparent':
        s.fill = null;
        break;
      case 'setStrokeColorN':
      case 'setStrokeTransparent':
        s.stroke = null;
        break;
      default:
    }
  }
  return inks;
}

// The colour of the line whose box ({ x, y, w, h }, user space) holds the most glyphs
// painted in it; null when no glyph is inside, or when most of them have no known colour,
// so that the caller falls back to reading pixels.
export function inkUnder(inks, box) {
  const counts = new Map();
  for (const g of inks) {
    if (g.x < box.x || g.x > box.x + box.w || g.y < box.y || g.y > box.y + box.h) continue;
    counts.set(g.color, (counts.get(g.color) ?? 0) + 1);
  }
  let best = null;
  let bestCount = 0;
  for (const [color, n] of counts) {
    if (n > bestCount) {
      best = color;
      bestCount = n;
    }
  }
  return best;
}
