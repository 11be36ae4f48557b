// Records drawn with pdf-lib's drawing calls in the page's own user space: into the page
// content for the flattened output, or into a record's own appearance (annots-write.js), so
// both show the same marks. Depends on the annotation model only.
import {
  textDims, arrowGeometry, baselineOf, winAnsi, LINE_H, NOTE_OUTLINE, NOTE_LINES, NOTE_STROKE_OPACITY,
} from '../annots/model.js';
import { lib, N, arrayOf } from './objects.js';
import { faceFile, embedUnicodeFont, drawableWith } from './fonts.js';
import { visualRuns } from './bidi.js';
import { HIGHLIGHT_OPACITY, STAMP_BORDER } from './annot-rules.js';

const NOTE_OUTLINE_W = 0.8;
const NOTE_LINES_W = 1.1;

// "#abc" → [0xaa, 0xbb, 0xcc] / 255; anything else padded with "0" to six digits.
export function colorComponents(color) {
  let hex = String(color ?? '#000000');
  if (hex.startsWith('#')) hex = hex.slice(1);
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join('');
  hex = hex.padEnd(6, '0').slice(0, 6);
  return [0, 2, 4].map((i) => {
    const v = parseInt(hex.slice(i, i + 2), 16);
    // Four decimals tell all 256 levels apart and keep the written operands short.
    return Number.isNaN(v) ? 0 : Math.round((v / 255) * 1e4) / 1e4;
  });
}

export function toRgb(color) {
  return lib().rgb(...colorComponents(color));
}

export function fontKey(font, bold) {
  const F = lib().StandardFonts;
  if (font === 'Times') return bold ? F.TimesRomanBold : F.TimesRoman;
  if (font === 'Courier') return bold ? F.CourierBold : F.Courier;
  return bold ? F.HelveticaBold : F.Helvetica;
}

// Asked of the font's encoding: the library writes "?" in silence for what it cannot encode,
// so encoding the text tells nothing.
function canEncode(font, s) {
  const encoding = font.embedder.encoding;
  for (const ch of s) if (!encoding.canEncodeUnicodeCodePoint(ch.codePointAt(0))) return false;
  return true;
}

// The standard fonts speak WinAnsi only. `counter.replaced` (optional) counts the "?" written,
// so the caller can tell the user how much text did not survive.
export function encodable(font, str, counter = null) {
  let out = '';
  for (const ch of String(str ?? '')) {
    if (canEncode(font, ch)) {
      out += ch;
      continue;
    }
    const base = ch.normalize('NFD').replace(/\p{M}/gu, '');
    if (canEncode(font, base)) {
      out += base;
      continue;
    }
    out += '?';
    if (counter) counter.replaced = (counter.replaced ?? 0) + 1;
  }
  return out;
}

// One per build, shared by all its pages. `imageRecords`: the job's picture records by id
// (bytes and type); `images` holds what was embedded from them.
// `pageFonts`: the font each page was last set to; `pageStates`: the graphics-state
// resources of each page by what they set; `wrap`: the q and Q streams every wrapped page
// shares.
export function newDrawCache(imageRecords) {
  return {
    fonts: new Map(), images: new Map(), imageRecords, replaced: 0, pageFonts: new WeakMap(), pageStates: new WeakMap(), wrap: null,
  };
}

// The name of a graphics-state resource of `page` setting fill opacity `ca`, stroke opacity
// `CA` and blend mode `BM` (each undefined to leave it), made once per page and combination:
// the library adds one per drawing call. Null when nothing is set.
function graphicsState(page, cache, { ca, CA, BM }) {
  if (ca === undefined && CA === undefined && BM === undefined) return null;
  let states = cache.pageStates.get(page);
  if (!states) cache.pageStates.set(page, (states = new Map()));
  const key = `${ca}/${CA}/${BM}`;
  if (!states.has(key)) {
    const dict = page.doc.context.obj({ Type: 'ExtGState', ca, CA, BM });
    states.set(key, page.node.newExtGState('GS', dict));
  }
  return states.get(key);
}

const round3 = (n) => Math.round(n * 1000) / 1000;

// The ink stroke through `points` (page space) as path segments, the same curve the screen
// draws: straight to the end with fewer than three points, else through the midpoints of
// successive points with each point between them as control point, ['m' | 'l', x, y] and
// ['v', cx, cy, x, y]; coordinates to thousandths.
export function inkSegments(points) {
  if (!points.length) return [];
  const p = points.map(([x, y]) => [round3(x), round3(y)]);
  const first = p[0];
  const last = p[p.length - 1];
  const out = [['m', ...first]];
  for (let i = 1; i < p.length - 1; i++) {
    const [x, y] = points[i];
    const [nx, ny] = points[i + 1];
    out.push(['v', ...p[i], round3((x + nx) / 2), round3((y + ny) / 2)]);
  }
  out.push(['l', ...last]);
  return out;
}

// A path of `segments` (see inkSegments; ['h'] closes) filled with `fill` or stroked with
// `stroke` at `width` with round caps, written as operators directly like drawBox.
function drawPath(page, cache, segments, { fill, stroke, width = 0, opacity }) {
  const L = lib();
  const gs = graphicsState(page, cache, fill ? { ca: opacity } : { CA: opacity });
  const ops = [L.pushGraphicsState()];
  if (gs) ops.push(L.setGraphicsState(gs));
  if (fill) ops.push(L.setFillingColor(fill));
  else ops.push(L.setStrokingColor(stroke), L.setLineWidth(width), L.setLineCap(L.LineCapStyle.Round));
  for (const [op, ...n] of segments) {
    if (op === 'm') ops.push(L.moveTo(n[0], n[1]));
    else if (op === 'l') ops.push(L.lineTo(n[0], n[1]));
    else if (op === 'v') ops.push(L.appendQuadraticCurve(n[0], n[1], n[2], n[3]));
    else ops.push(L.closePath());
  }
  ops.push(fill ? L.fill() : L.stroke(), L.popGraphicsState());
  page.pushOperators(...ops);
}

// An upright rectangle from its lower-left corner, filled with `fill` and/or outlined with
// `stroke` at `width` (centred on the edge), written as operators directly: the library's
// rectangle goes through its path-text parser and costs several times as much.
// `rects` (optional) gives several rectangles painted as one shape, so a see-through fill
// is laid once where they touch.
function drawBox(page, cache, { x, y, w, h, rects, fill, stroke, width = 0, opacity, strokeOpacity, blend }) {
  const L = lib();
  const outlined = Boolean(stroke) && width > 0;
  if (!fill && !outlined) return;
  const gs = graphicsState(page, cache, { ca: fill ? opacity : undefined, CA: outlined ? strokeOpacity : undefined, BM: blend });
  const ops = [L.pushGraphicsState()];
  if (gs) ops.push(L.setGraphicsState(gs));
  if (fill) ops.push(L.setFillingColor(fill));
  if (outlined) ops.push(L.setStrokingColor(stroke), L.setLineWidth(width));
  for (const r of rects ?? [{ x, y, w, h }]) ops.push(L.rectangle(r.x, r.y, r.w, r.h));
  ops.push(fill && outlined ? L.fillAndStroke() : fill ? L.fill() : L.stroke(), L.popGraphicsState());
  page.pushOperators(...ops);
}

// The library names a new font resource on every drawText given a font (40 lines, 40 names
// for the same font). The page's font is set when it changes instead, and text is drawn
// without naming one: one resource per font and page.
function selectFont(page, font, cache) {
  if (cache.pageFonts.get(page) === font) return;
  page.setFont(font);
  cache.pageFonts.set(page, font);
}

// The face a record is written with, and its text as that face can write it. A record the
// standard fonts can write keeps them (small output, nothing embedded); any other is written
// whole with the bundled face of its family and weight, as the screen shows it.
async function fontFor(out, cache, a) {
  const unicode = !winAnsi(a.text);
  const key = unicode ? faceFile(a.font, a.bold) : fontKey(a.font, a.bold);
  let f = cache.fonts.get(key);
  if (!f) {
    f = unicode ? embedUnicodeFont(out, a.font, a.bold) : out.embedFont(key);
    cache.fonts.set(key, f);
  }
  const font = await f;
  return { font, unicode, write: (s) => (unicode ? drawableWith(font, s, cache) : encodable(font, s, cache)) };
}

// One line from its baseline origin (x, y) along the direction `rot` degrees. A line that
// mixes directions goes run by run from the left, as the screen orders it; the font engine
// turns each right-to-left run itself.
function drawLine(page, text, x, y, rot, { font, ...opts }, unicode, cache) {
  const runs = unicode ? visualRuns(text) : [{ text }];
  selectFont(page, font, cache);
  opts = { ...opts, rotate: lib().degrees(rot) };
  if (runs.length === 1) {
    page.drawText(text, { ...opts, x, y });
    return;
  }
  const r = (rot * Math.PI) / 180;
  let u = 0;
  for (const run of runs) {
    page.drawText(run.text, { ...opts, x: x + u * Math.cos(r), y: y + u * Math.sin(r) });
    u += font.widthOfTextAtSize(run.text, opts.size);
  }
}

async function imageFor(out, cache, id) {
  const rec = cache.imageRecords.get(id);
  if (!rec) return null;
  let img = cache.images.get(id);
  if (!img) {
    img = rec.mime === 'image/jpeg' ? await out.embedJpg(rec.bytes) : await out.embedPng(rec.bytes);
    cache.images.set(id, img);
  }
  return img;
}

// `cache` (optional): the build's draw cache, whose q and Q streams every page shares.
export function wrapContent(page, cache = null) {
  const L = lib();
  const ctx = page.doc.context;
  const node = page.node;
  // A content array may be shared with other pages; what is drawn here must not show there.
  const contents = node.get(N('Contents'));
  const arr = arrayOf(ctx, contents);
  if (arr) node.set(N('Contents'), ctx.obj(arr.asArray()));
  else if (contents !== undefined) node.set(N('Contents'), ctx.obj([contents]));
  // Our own q/Q pair replaces the shared one pdf-lib would add on first drawing.
  node.autoNormalizeCTM = false;
  node.normalize();
  // Neither stream is ever written to again, so one pair serves every page of the build.
  const wrap = cache?.wrap ?? {
    push: ctx.register(ctx.contentStream([L.pushGraphicsState()])),
    pop: ctx.register(ctx.contentStream([L.popGraphicsState()])),
  };
  if (cache) cache.wrap = wrap;
  node.wrapContentStreams(wrap.push, wrap.pop);
}

export async function drawAnnot(out, page, a, offset, cache) {
  const L = lib();
  const [dx, dy] = offset ?? [0, 0];
  // pdf-lib adds a graphics-state resource for every call that names an opacity; an opaque
  // mark needs none, which keeps a heavily annotated page small.
  const op = (a.opacity ?? 1) < 1 ? a.opacity : undefined;
  // Anything drawn must start from the page's initial graphics state (see wrapContent).
  page.node.autoNormalizeCTM = false;
  switch (a.type) {
    case 'rect':
    case 'ellipse': {
      const stroke = a.width > 0;
      const opts = {
        color: a.fill ? toRgb(a.fill) : undefined,
        opacity: op,
        borderColor: stroke ? toRgb(a.color) : undefined,
        borderWidth: stroke ? a.width : 0,
        borderOpacity: op,
      };
      if (!opts.color && !opts.borderColor) return; // nothing visible
      if (a.type === 'rect') {
        const box = { x: a.x + dx, y: a.y + dy, w: a.w, h: a.h, fill: opts.color, stroke: opts.borderColor, width: opts.borderWidth };
        drawBox(page, cache, { ...box, opacity: op, strokeOpacity: op });
      } else page.drawEllipse({ x: a.x + a.w / 2 + dx, y: a.y + a.h / 2 + dy, xScale: a.w / 2, yScale: a.h / 2, ...opts });
      return;
    }
    case 'highlight': {
      // On text, the marked lines; otherwise the box itself.
      const lines = Array.isArray(a.rects) && a.rects.length ? a.rects : null;
      drawBox(page, cache, {
        x: a.x + dx, y: a.y + dy, w: a.w, h: a.h,
        rects: lines?.map((r) => ({ x: r.x + dx, y: r.y + dy, w: r.w, h: r.h })),
        fill: toRgb(a.color), opacity: a.opacity ?? HIGHLIGHT_OPACITY, blend: L.BlendMode.Multiply,
      });
      return;
    }
    case 'whiteout':
      drawBox(page, cache, { x: a.x + dx, y: a.y + dy, w: a.w, h: a.h, fill: toRgb(a.color ?? '#ffffff') });
      return;
    case 'line':
      drawPath(page, cache, [['m', a.x1 + dx, a.y1 + dy], ['l', a.x2 + dx, a.y2 + dy]], { stroke: toRgb(a.color), width: a.width, opacity: op });
      return;
    case 'arrow': {
      const { shaft, head } = arrowGeometry(a);
      const color = toRgb(a.color);
      const corner = ([x, y]) => [round3(x + dx), round3(y + dy)];
      const shaftPath = [['m', ...corner(shaft.slice(0, 2))], ['l', ...corner(shaft.slice(2, 4))]];
      drawPath(page, cache, shaftPath, { stroke: color, width: a.width, opacity: op });
      drawPath(page, cache, [['m', ...corner(head[0])], ['l', ...corner(head[1])], ['l', ...corner(head[2])], ['h']], { fill: color, opacity: op });
      return;
    }
    case 'ink': {
      if (!a.points?.length) return;
      const segments = inkSegments(a.points.map(([x, y]) => [x + dx, y + dy]));
      drawPath(page, cache, segments, { stroke: toRgb(a.color), width: a.width, opacity: op });
      return;
    }
    case 'image': {
      const img = await imageFor(out, cache, a.img);
      if (!img) return;
      const rot = a.rot || 0;
      const turned = rot === 90 || rot === 270;
      const [iw, ih] = turned ? [a.h, a.w] : [a.w, a.h];
      const corner =
        { 0: [a.x, a.y], 90: [a.x + a.w, a.y], 180: [a.x + a.w, a.y + a.h], 270: [a.x, a.y + a.h] }[rot] ?? [a.x, a.y];
      page.drawImage(img, {
        x: corner[0] + dx,
        y: corner[1] + dy,
        width: iw,
        height: ih,
        rotate: L.degrees(rot),
        opacity: op,
      });
      return;
    }
    case 'text': {
      const { font, write, unicode } = await fontFor(out, cache, a);
      const { lines, w, h, pad } = textDims(a);
      const r = ((a.rot || 0) * Math.PI) / 180;
      const sin = Math.sin(r);
      const cos = Math.cos(r);
      const base = baselineOf(a.font);
      lines.forEach((line, i) => {
        if (!line) return;
        const off = a.size * (base + LINE_H * i);
        const opts = { size: a.size, font, color: toRgb(a.color), opacity: op };
        drawLine(page, write(line), a.x + off * sin + dx, a.y - off * cos + dy, a.rot || 0, opts, unicode, cache);
      });
      if (a.border) {
        const lx = -pad;
        const ly = -(h + pad);
        page.drawRectangle({
          x: a.x + lx * cos - ly * sin + dx,
          y: a.y + lx * sin + ly * cos + dy,
          width: w + 2 * pad,
          height: h + 2 * pad,
          rotate: L.degrees(a.rot || 0),
          color: undefined,
          borderColor: toRgb(a.color),
          borderWidth: STAMP_BORDER * a.size,
          borderOpacity: op,
        });
      }
      return;
    }
    case 'replace': {
      const { font, write, unicode } = await fontFor(out, cache, a);
      drawBox(page, cache, { x: a.box.x + dx, y: a.box.y + dy, w: a.box.w, h: a.box.h, fill: toRgb(a.bg ?? '#ffffff') });
      if (a.text) {
        const opts = { size: a.size, font, color: toRgb(a.color) };
        drawLine(page, write(a.text), a.x + dx, a.y + dy, a.rot || 0, opts, unicode, cache);
      }
      return;
    }
    case 'note': {
      // The icon the screen shows; the note itself is a text annotation (annots-write.js).
      const at = { x: a.x + dx, y: a.y + dy };
      const edge = { borderColor: L.rgb(0, 0, 0), borderOpacity: NOTE_STROKE_OPACITY };
      page.drawSvgPath(NOTE_OUTLINE, { ...at, color: toRgb(a.color), ...edge, borderWidth: NOTE_OUTLINE_W });
      page.drawSvgPath(NOTE_LINES, { ...at, ...edge, borderWidth: NOTE_LINES_W, borderLineCap: L.LineCapStyle.Round });
      return;
    }
    default:
  }
}
