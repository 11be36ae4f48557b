// Output: the working document turned into the bytes of a new PDF. The primary source is
// modified in place so its outline, metadata and form survive; pages of other sources are
// copied in; redacted pages and pages of unreadable sources become pictures. Annotations
// are burnt into page content, sticky notes excepted.
//
// Redaction only means something if the written file holds nothing of what was covered:
// pdf-lib writes every object it parsed, reachable or not, so after assembly everything
// that still points at a replaced or dropped page is retargeted or cut, and every object
// the trailer no longer reaches is removed before saving.
import { state, getProxy, totalRotation } from './state.js';
import { textDims, arrowGeometry, inkPath, baselineOf, bbox, LINE_H, NOTE_SIZE } from './annots.js';
import { pdfjsLib } from './viewer.js';

const lib = () => globalThis.PDFLib;

export const MAKER_URL = 'https://velnor.example';
export const PRODUCER = `Velnor PDF — ${MAKER_URL}`;
const NOTE_AUTHOR = 'Velnor PDF';

// pdf-lib yields to the event loop every 100 parsed and 50 written objects by default, and a
// yield costs at least 4 ms in a browser: on a large file that is most of the save time.
const PARSE_OBJECTS_PER_TICK = 5000;
const WRITE_OBJECTS_PER_TICK = 5000;

const MAX_RASTER_SCALE = 200 / 72;
const MAX_RASTER_PIXELS = 14_000_000;
const RASTER_QUALITY = 0.9;
const PRINT_SCALE = 150 / 72;
const PRINT_QUALITY = 0.92;
const PRINT_WAIT_MS = 10 * 60 * 1000;
const PRINT_CLEANUP_MS = 1000;

// Same resources as the viewer's sources, for documents this module opens itself.
const PDFJS_OPTIONS = {
  cMapUrl: './vendor/cmaps/',
  cMapPacked: true,
  standardFontDataUrl: './vendor/standard_fonts/',
  isEvalSupported: false,
};

const STAMP_BORDER = 0.09; // × size
const HIGHLIGHT_OPACITY = 0.4;

// =====================================================================================
// Pure helpers
// =====================================================================================

// "#abc" → [0xaa, 0xbb, 0xcc] / 255; anything else padded with "0" to six digits.
export function colorComponents(color) {
  let hex = String(color ?? '#000000');
  if (hex.startsWith('#')) hex = hex.slice(1);
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join('');
  hex = hex.padEnd(6, '0').slice(0, 6);
  return [0, 2, 4].map((i) => {
    const v = parseInt(hex.slice(i, i + 2), 16);
    return Number.isNaN(v) ? 0 : v / 255;
  });
}

export function toRgb(color) {
  return lib().rgb(...colorComponents(color));
}

// Split at every comma or semicolon together with the white space after it.
export function splitKeywords(text) {
  return String(text ?? '')
    .split(/[,;]\s*/)
    .filter((k) => k !== '');
}

export function fontKey(font, bold) {
  const F = lib().StandardFonts;
  if (font === 'Times') return bold ? F.TimesRomanBold : F.TimesRoman;
  if (font === 'Courier') return bold ? F.CourierBold : F.Courier;
  return bold ? F.HelveticaBold : F.Helvetica;
}

function canEncode(font, s) {
  try {
    font.encodeText(s);
    return true;
  } catch {
    return false;
  }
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

export function hasRedactions(pages = state.pages) {
  return pages.some((p) => p.annots.some((a) => a.type === 'redact'));
}

export function annotationCount(pages = state.pages) {
  return pages.reduce((n, p) => n + p.annots.length, 0);
}

function overlaps(a, b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// On a rasterised page the redaction boxes are painted into the picture, so anything that
// sat under a box on screen (earlier in drawing order, overlapping a later box) would be
// drawn on top of the black and stay extractable if it were drawn as vectors. Such records
// are painted into the picture before the black instead (notes, being real annotations,
// cannot be and are left out).
export function splitForRaster(annots) {
  const under = [];
  const over = [];
  annots.forEach((a, i) => {
    if (a.type === 'redact') return;
    const box = bbox(a);
    const covered = annots.some((r, j) => j > i && r.type === 'redact' && overlaps(box, r));
    if (!covered) over.push(a);
    else if (a.type !== 'note') under.push(a);
  });
  return { under, over };
}

// =====================================================================================
// Burning annotations into page content
// =====================================================================================

export function newDrawCache() {
  return { fonts: new Map(), images: new Map(), replaced: 0 };
}

async function fontFor(out, cache, font, bold) {
  const key = fontKey(font, bold);
  let f = cache.fonts.get(key);
  if (!f) {
    f = await out.embedFont(key);
    cache.fonts.set(key, f);
  }
  return f;
}

async function imageFor(out, cache, id) {
  const rec = state.images.get(id);
  if (!rec) return null;
  let img = cache.images.get(id);
  if (!img) {
    img = rec.mime === 'image/jpeg' ? await out.embedJpg(rec.bytes) : await out.embedPng(rec.bytes);
    cache.images.set(id, img);
  }
  return img;
}

export function wrapContent(page) {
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
  const push = ctx.register(ctx.contentStream([L.pushGraphicsState()]));
  const pop = ctx.register(ctx.contentStream([L.popGraphicsState()]));
  node.wrapContentStreams(push, pop);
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
      if (a.type === 'rect') page.drawRectangle({ x: a.x + dx, y: a.y + dy, width: a.w, height: a.h, ...opts });
      else page.drawEllipse({ x: a.x + a.w / 2 + dx, y: a.y + a.h / 2 + dy, xScale: a.w / 2, yScale: a.h / 2, ...opts });
      return;
    }
    case 'highlight':
      page.drawRectangle({
        x: a.x + dx,
        y: a.y + dy,
        width: a.w,
        height: a.h,
        color: toRgb(a.color),
        opacity: a.opacity ?? HIGHLIGHT_OPACITY,
        borderWidth: 0,
        borderColor: undefined,
        blendMode: L.BlendMode.Multiply,
      });
      return;
    case 'whiteout':
      page.drawRectangle({
        x: a.x + dx,
        y: a.y + dy,
        width: a.w,
        height: a.h,
        color: toRgb(a.color ?? '#ffffff'),
        borderWidth: 0,
        borderColor: undefined,
      });
      return;
    case 'line':
      page.drawLine({
        start: { x: a.x1 + dx, y: a.y1 + dy },
        end: { x: a.x2 + dx, y: a.y2 + dy },
        thickness: a.width,
        color: toRgb(a.color),
        opacity: op,
        lineCap: L.LineCapStyle.Round,
      });
      return;
    case 'arrow': {
      const { shaft, head } = arrowGeometry(a);
      page.drawLine({
        start: { x: shaft[0] + dx, y: shaft[1] + dy },
        end: { x: shaft[2] + dx, y: shaft[3] + dy },
        thickness: a.width,
        color: toRgb(a.color),
        opacity: op,
        lineCap: L.LineCapStyle.Round,
      });
      const pt = ([x, y]) => `${x + dx} ${-(y + dy)}`;
      const d = `M${pt(head[0])} L${pt(head[1])} L${pt(head[2])} Z`;
      page.drawSvgPath(d, { x: 0, y: 0, color: toRgb(a.color), opacity: op, borderWidth: 0, borderColor: undefined });
      return;
    }
    case 'ink': {
      if (!a.points?.length) return;
      const d = inkPath(
        a.points.map(([x, y]) => [x + dx, y + dy]),
        /* flipY = */ true,
      );
      page.drawSvgPath(d, {
        x: 0,
        y: 0,
        color: undefined,
        borderColor: toRgb(a.color),
        borderWidth: a.width,
        borderOpacity: op,
        borderLineCap: L.LineCapStyle.Round,
      });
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
      const font = await fontFor(out, cache, a.font, a.bold);
      const { lines, w, h, pad } = textDims(a);
      const r = ((a.rot || 0) * Math.PI) / 180;
      const sin = Math.sin(r);
      const cos = Math.cos(r);
      const base = baselineOf(a.font);
      lines.forEach((line, i) => {
        if (!line) return;
        const off = a.size * (base + LINE_H * i);
        page.drawText(encodable(font, line, cache), {
          x: a.x + off * sin + dx,
          y: a.y - off * cos + dy,
          size: a.size,
          font,
          color: toRgb(a.color),
          rotate: L.degrees(a.rot || 0),
          opacity: op,
        });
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
      const font = await fontFor(out, cache, a.font, a.bold);
      page.drawRectangle({
        x: a.box.x + dx,
        y: a.box.y + dy,
        width: a.box.w,
        height: a.box.h,
        color: toRgb(a.bg ?? '#ffffff'),
        borderWidth: 0,
        borderColor: undefined,
      });
      if (a.text) {
        page.drawText(encodable(font, a.text, cache), {
          x: a.x + dx,
          y: a.y + dy,
          size: a.size,
          font,
          color: toRgb(a.color),
          rotate: L.degrees(a.rot || 0),
        });
      }
      return;
    }
    case 'note': {
      const ctx = out.context;
      const x = a.x + dx;
      const y = a.y + dy;
      const dict = ctx.obj({
        Type: 'Annot',
        Subtype: 'Text',
        Rect: [x, y - NOTE_SIZE, x + NOTE_SIZE, y],
        Contents: L.PDFHexString.fromText(a.text ?? ''),
        T: L.PDFHexString.fromText(NOTE_AUTHOR),
        M: L.PDFString.fromDate(new Date()),
        Name: 'Comment',
        C: colorComponents(a.color),
        F: 4,
        Open: false,
      });
      page.node.addAnnot(ctx.register(dict));
      return;
    }
    default:
  }
}

// =====================================================================================
// Rasterised pages
// =====================================================================================

export function rasterScale(w, h) {
  return Math.min(MAX_RASTER_SCALE, Math.sqrt(MAX_RASTER_PIXELS / (w * h)));
}

function makeCanvas(w, h) {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d', { alpha: false });
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, w, h);
  return { canvas, ctx };
}

function canvasJpeg(canvas, quality) {
  return new Promise((resolve, reject) => {
    canvas.toBlob(
      (blob) => {
        if (!blob) reject(new Error('JPEG encoding failed'));
        else resolve(blob);
      },
      'image/jpeg',
      quality,
    );
  });
}

// The records drawn as vectors on a scratch page of the same box, rendered over the picture
// with a transparent background, so they look exactly as they would have as vectors.
async function paintUnder(ctx2d, scale, entry, annots, cache) {
  const L = lib();
  const [x0, y0, x1, y1] = entry.view;
  const scratch = await L.PDFDocument.create();
  const page = scratch.addPage([x1 - x0, y1 - y0]);
  page.setMediaBox(x0, y0, x1 - x0, y1 - y0);
  const scratchCache = newDrawCache();
  for (const a of annots) await drawAnnot(scratch, page, a, [0, 0], scratchCache);
  if (cache) cache.replaced += scratchCache.replaced;
  const pdf = await pdfjsLib.getDocument({ ...PDFJS_OPTIONS, data: await scratch.save() }).promise;
  try {
    const p = await pdf.getPage(1);
    await p.render({ canvasContext: ctx2d, viewport: p.getViewport({ scale, rotation: 0 }), background: 'rgba(0,0,0,0)' })
      .promise;
  } finally {
    await pdf.destroy();
  }
}

// `cache` (optional): the build's drawing cache, which counts replaced characters.
export async function rasterPage(out, entry, onProgress, cache = null) {
  const proxy = getProxy(entry);
  if (!proxy) throw new Error(`page ${entry.idx + 1} of its source is not loaded`);
  const src = state.sources.get(entry.src);
  const [x0, y0, x1, y1] = entry.view;
  const w = x1 - x0;
  const h = y1 - y0;
  const scale = rasterScale(w, h);
  const viewport = proxy.getViewport({ scale, rotation: 0 });
  const { canvas, ctx } = makeCanvas(Math.ceil(viewport.width), Math.ceil(viewport.height));
  await proxy.render({
    canvasContext: ctx,
    viewport,
    annotationMode: pdfjsLib.AnnotationMode.ENABLE_STORAGE,
    annotationStorage: src?.pdf?.annotationStorage,
  }).promise;
  const { under } = splitForRaster(entry.annots);
  if (under.length) await paintUnder(ctx, scale, entry, under, cache);
  ctx.fillStyle = '#000000';
  for (const a of entry.annots) {
    if (a.type !== 'redact') continue;
    const [rx0, ry0, rx1, ry1] = viewport.convertToViewportRectangle([a.x, a.y, a.x + a.w, a.y + a.h]);
    const left = Math.floor(Math.min(rx0, rx1));
    const top = Math.floor(Math.min(ry0, ry1));
    // Whole pixels, rounded outwards, so no anti-aliased fringe of the text survives.
    ctx.fillRect(left, top, Math.ceil(Math.max(rx0, rx1)) - left, Math.ceil(Math.max(ry0, ry1)) - top);
  }
  const blob = await canvasJpeg(canvas, RASTER_QUALITY);
  canvas.width = canvas.height = 0;
  const jpg = await out.embedJpg(new Uint8Array(await blob.arrayBuffer()));
  const page = out.addPage([w, h]);
  page.drawImage(jpg, { x: 0, y: 0, width: w, height: h });
  onProgress?.();
  return { page, offset: [-x0, -y0] };
}

// =====================================================================================
// Low-level object helpers
// =====================================================================================

const N = (name) => lib().PDFName.of(name);

function isRef(v) {
  return v instanceof lib().PDFRef;
}

function look(ctx, v) {
  return isRef(v) ? ctx.lookup(v) : v;
}

function dictOf(ctx, v) {
  const d = look(ctx, v);
  return d instanceof lib().PDFDict ? d : null;
}

function arrayOf(ctx, v) {
  const a = look(ctx, v);
  return a instanceof lib().PDFArray ? a : null;
}

function nameOf(ctx, v) {
  const n = look(ctx, v);
  return n instanceof lib().PDFName ? n.asString().slice(1) : null;
}

function isPageLike(ctx, v) {
  const d = dictOf(ctx, v);
  if (!d) return false;
  const type = nameOf(ctx, d.get(N('Type')));
  return type === 'Page' || type === 'Pages' || type === 'Catalog';
}

function annotRefs(ctx, pageNode) {
  const arr = arrayOf(ctx, pageNode.get(N('Annots')));
  return arr ? arr.asArray() : [];
}

// Depth-first over everything reachable from `roots`, without recursion (deep outline and
// structure trees would overflow the stack). `cut(ref)` true removes the edge to ref: the
// dictionary entry or array element disappears. Returns the set of refs reached.
function walkGraph(ctx, roots, cut = () => false) {
  const L = lib();
  const seen = new Set();
  const stack = [...roots];
  while (stack.length) {
    let obj = stack.pop();
    if (isRef(obj)) {
      if (seen.has(obj)) continue;
      seen.add(obj);
      obj = ctx.lookup(obj);
    }
    if (obj instanceof L.PDFStream) obj = obj.dict;
    if (obj instanceof L.PDFDict) {
      for (const [key, v] of obj.entries()) {
        if (isRef(v) && cut(v)) obj.delete(key);
        else if (isRef(v) || v instanceof L.PDFDict || v instanceof L.PDFArray) stack.push(v);
      }
    } else if (obj instanceof L.PDFArray) {
      for (let i = obj.size() - 1; i >= 0; i--) {
        const v = obj.get(i);
        if (isRef(v) && cut(v)) obj.remove(i);
        else if (isRef(v) || v instanceof L.PDFDict || v instanceof L.PDFArray) stack.push(v);
      }
    }
  }
  return seen;
}

function trailerRoots(ctx) {
  const { Root, Info, Encrypt } = ctx.trailerInfo;
  return [Root, Info, Encrypt].filter(Boolean);
}

// Everything the trailer no longer reaches leaves the file: replaced pages, old revisions,
// objects pdf-lib parsed but nothing uses.
export function dropUnreachable(doc) {
  const ctx = doc.context;
  const reached = walkGraph(ctx, trailerRoots(ctx));
  let dropped = 0;
  for (const [ref] of ctx.enumerateIndirectObjects()) {
    if (!reached.has(ref)) {
      ctx.delete(ref);
      dropped++;
    }
  }
  return dropped;
}

// ---- Destinations

const FIELD_KEYS = ['Parent', 'T', 'TU', 'TM', 'FT', 'V', 'DV', 'Ff', 'Opt', 'Kids', 'MaxLen', 'TI', 'I', 'AA'];

// The explicit destination array inside a dest value, action or annotation, or null.
function explicitDest(ctx, holder) {
  const dest = holder.get(N('Dest'));
  if (dest !== undefined) {
    const arr = arrayOf(ctx, dest);
    if (arr) return { arr, kind: 'dest' };
    const d = dictOf(ctx, dest);
    if (d) return explicitDest(ctx, d);
    return null;
  }
  const D = holder.get(N('D'));
  if (D !== undefined) {
    const arr = arrayOf(ctx, D);
    return arr ? { arr, kind: 'd' } : null;
  }
  const action = dictOf(ctx, holder.get(N('A')));
  if (action && nameOf(ctx, action.get(N('S'))) === 'GoTo') {
    const arr = arrayOf(ctx, action.get(N('D')));
    return arr ? { arr, kind: 'action' } : null;
  }
  return null;
}

// Points a destination held by `holder` at the page that replaced its target. Returns false
// when the target is gone with no replacement (the caller drops the holder or its link).
function retargetDest(ctx, holder, remap, gone) {
  const found = explicitDest(ctx, holder);
  if (!found) return true;
  const target = found.arr.get(0);
  if (!isRef(target) || !gone.has(target)) return true;
  const repl = remap.get(target);
  if (!repl) return false;
  found.arr.set(0, repl);
  return true;
}

function nameTreeLeaves(ctx, root, fn) {
  const stack = [root];
  const seen = new Set();
  while (stack.length) {
    const node = dictOf(ctx, stack.pop());
    if (!node || seen.has(node)) continue;
    seen.add(node);
    const names = arrayOf(ctx, node.get(N('Names')));
    if (names) fn(names);
    const kids = arrayOf(ctx, node.get(N('Kids')));
    if (kids) stack.push(...kids.asArray());
  }
}

// Outline: items whose page left the document go, unless items below them remain, in which
// case they stay as titles without a target. Sibling links and the counts of open items
// are rebuilt for what is left. `keep(item)` retargets an item and says whether its target
// still exists.
function pruneOutline(ctx, parent, keep, seen = new Set()) {
  const kids = [];
  for (let ref = parent.get(N('First')); isRef(ref) && !seen.has(ref); ref = dictOf(ctx, ref)?.get(N('Next'))) {
    seen.add(ref);
    kids.push(ref);
  }
  const left = [];
  for (const ref of kids) {
    const item = dictOf(ctx, ref);
    if (!item) continue;
    const targetOk = keep(item);
    const hasKids = pruneOutline(ctx, item, keep, seen) > 0;
    if (targetOk || hasKids) {
      if (!targetOk) {
        item.delete(N('Dest'));
        item.delete(N('A'));
      }
      left.push(ref);
    }
  }
  const L = lib();
  left.forEach((ref, i) => {
    const item = ctx.lookup(ref);
    if (i > 0) item.set(N('Prev'), left[i - 1]);
    else item.delete(N('Prev'));
    if (i < left.length - 1) item.set(N('Next'), left[i + 1]);
    else item.delete(N('Next'));
  });
  if (!left.length) {
    parent.delete(N('First'));
    parent.delete(N('Last'));
    parent.delete(N('Count'));
    return 0;
  }
  parent.set(N('First'), left[0]);
  parent.set(N('Last'), left.at(-1));
  // Visible descendants when open: each child plus the visible descendants of open children.
  let visible = 0;
  for (const ref of left) {
    const count = ctx.lookup(ref).get(N('Count'));
    const n = count instanceof L.PDFNumber ? count.asNumber() : 0;
    visible += 1 + Math.max(0, n);
  }
  const old = parent.get(N('Count'));
  const closed = old instanceof L.PDFNumber && old.asNumber() < 0 && parent.get(N('Title'));
  parent.set(N('Count'), L.PDFNumber.of(closed ? -visible : visible));
  return left.length;
}

// Outline items, named destinations, the open action and link annotations that pointed at
// pages which were rasterised now point at their pictures; those whose page left the
// document are dropped.
function retargetAll(out, finalPages, remap, gone) {
  const ctx = out.context;
  const catalog = out.catalog;

  const outlines = dictOf(ctx, catalog.get(N('Outlines')));
  if (outlines) pruneOutline(ctx, outlines, (item) => retargetDest(ctx, item, remap, gone));

  const fixValue = (v) => {
    const arr = arrayOf(ctx, v);
    if (arr) {
      const t = arr.get(0);
      if (isRef(t) && gone.has(t)) {
        if (!remap.get(t)) return false;
        arr.set(0, remap.get(t));
      }
      return true;
    }
    const d = dictOf(ctx, v);
    return d ? retargetDest(ctx, d, remap, gone) : true;
  };

  const dests = dictOf(ctx, catalog.get(N('Dests')));
  if (dests) for (const [k, v] of dests.entries()) if (!fixValue(v)) dests.delete(k);
  const names = dictOf(ctx, catalog.get(N('Names')));
  const destTree = names && names.get(N('Dests'));
  if (destTree) {
    nameTreeLeaves(ctx, destTree, (arr) => {
      for (let i = arr.size() - 2; i >= 0; i -= 2) {
        if (!fixValue(arr.get(i + 1))) {
          arr.remove(i + 1);
          arr.remove(i);
        }
      }
    });
  }

  const open = catalog.get(N('OpenAction'));
  if (open !== undefined) {
    const arr = arrayOf(ctx, open);
    const ok = arr ? fixValue(open) : dictOf(ctx, open) ? retargetDest(ctx, dictOf(ctx, open), remap, gone) : true;
    if (!ok) catalog.delete(N('OpenAction'));
  }

  for (const page of finalPages) {
    const arr = arrayOf(ctx, page.node.get(N('Annots')));
    if (!arr) continue;
    for (let i = arr.size() - 1; i >= 0; i--) {
      const annot = dictOf(ctx, arr.get(i));
      if (!annot || nameOf(ctx, annot.get(N('Subtype'))) !== 'Link') continue;
      if (!retargetDest(ctx, annot, remap, gone)) arr.remove(i);
    }
  }
}

// Fields whose widgets all sat on pages that left the file go with them, values included
// (on a rasterised page those values are in the picture now).
function goneFields(ctx, catalog, goneAnnots) {
  const out = new Set();
  const acro = dictOf(ctx, catalog.get(N('AcroForm')));
  const fields = acro && arrayOf(ctx, acro.get(N('Fields')));
  if (!fields) return out;
  // Post-order over the field tree: a field is gone when all of its kids are.
  const visit = (ref, seen) => {
    if (!isRef(ref) || seen.has(ref)) return false;
    seen.add(ref);
    if (goneAnnots.has(ref)) return true;
    const field = dictOf(ctx, ref);
    const kids = field && arrayOf(ctx, field.get(N('Kids')));
    if (!kids || kids.size() === 0) return false;
    let all = true;
    for (const k of kids.asArray()) if (!visit(k, seen)) all = false;
    if (all) out.add(ref);
    return all;
  };
  const seen = new Set();
  for (const f of fields.asArray()) visit(f, seen);
  return out;
}

// ---- Pages copied from another file or duplicated

// An annotation that points at a page (its /P, a link target, a reply to an annotation on
// another page) would make the copier bring that page along, and with its /Parent the whole
// page tree of the other file. Those edges are cut before copying; link targets among the
// copied pages are remembered and restored afterwards.
const DEST_MARK = 'VelnorDestIdx';

function namedDest(ctx, catalog, name) {
  const key = name instanceof lib().PDFName ? name.asString().slice(1) : name.decodeText?.();
  if (key == null) return null;
  const dests = dictOf(ctx, catalog.get(N('Dests')));
  if (dests) {
    const v = dests.get(N(key));
    if (v) return v;
  }
  const names = dictOf(ctx, catalog.get(N('Names')));
  const tree = names && names.get(N('Dests'));
  let found = null;
  if (tree) {
    nameTreeLeaves(ctx, tree, (arr) => {
      for (let i = 0; i + 1 < arr.size() && !found; i += 2) {
        const k = look(ctx, arr.get(i));
        if (k && k.decodeText && k.decodeText() === key) found = arr.get(i + 1);
      }
    });
  }
  return found;
}

function linkTargetArray(ctx, catalog, annot) {
  let dest = annot.get(N('Dest'));
  if (dest === undefined) {
    const action = dictOf(ctx, annot.get(N('A')));
    if (!action || nameOf(ctx, action.get(N('S'))) !== 'GoTo') return null;
    dest = action.get(N('D'));
  }
  let v = look(ctx, dest);
  if (!(v instanceof lib().PDFArray) && v !== undefined && !(v instanceof lib().PDFDict)) v = look(ctx, namedDest(ctx, catalog, v));
  if (v instanceof lib().PDFDict) v = look(ctx, v.get(N('D')));
  return v instanceof lib().PDFArray ? v : null;
}

function prepareForCopy(srcDoc, indices) {
  const L = lib();
  const ctx = srcDoc.context;
  const pages = srcDoc.getPages();
  const indexOfRef = new Map(pages.map((p, i) => [p.ref, i]));
  const copied = new Set(indices);
  for (const idx of copied) {
    const node = pages[idx].node;
    const arr = arrayOf(ctx, node.get(N('Annots')));
    if (!arr) continue;
    for (let i = arr.size() - 1; i >= 0; i--) {
      const annot = dictOf(ctx, arr.get(i));
      if (!annot) {
        arr.remove(i);
        continue;
      }
      annot.delete(N('P'));
      const subtype = nameOf(ctx, annot.get(N('Subtype')));
      if (subtype === 'Widget') {
        // The field lives in the other file's form, which is not carried over: the widget
        // stays as its appearance only.
        for (const k of FIELD_KEYS) annot.delete(N(k));
      } else if (subtype === 'Link') {
        const target = linkTargetArray(ctx, srcDoc.catalog, annot);
        if (!target) continue;
        const t = target.get(0);
        const tIdx = isRef(t) ? indexOfRef.get(t) : undefined;
        if (tIdx === undefined || !copied.has(tIdx)) {
          arr.remove(i);
          continue;
        }
        const fresh = target.clone(ctx);
        fresh.set(0, L.PDFNull);
        annot.delete(N('A'));
        annot.set(N('Dest'), fresh);
        annot.set(N(DEST_MARK), L.PDFNumber.of(tIdx));
      }
    }
  }
  // Whatever else still reaches a page or the catalog is cut.
  const roots = [];
  for (const idx of copied) {
    for (const [k, v] of pages[idx].node.entries()) if (k !== N('Parent')) roots.push(v);
  }
  walkGraph(ctx, roots, (ref) => isPageLike(ctx, ref));
}

function restoreCopiedLinks(out, page, pageForSrcIdx) {
  const ctx = out.context;
  for (const ref of annotRefs(ctx, page.node)) {
    const annot = dictOf(ctx, ref);
    const mark = annot && annot.get(N(DEST_MARK));
    if (!mark) continue;
    annot.delete(N(DEST_MARK));
    const dest = arrayOf(ctx, annot.get(N('Dest')));
    const target = pageForSrcIdx(mark.asNumber());
    if (dest && target) dest.set(0, target.ref);
    else annot.delete(N('Dest'));
  }
}

// An independent page that shares content streams and resources with `page`: drawing on one
// never shows on the other, and nothing is stored twice.
function clonePage(out, page) {
  const L = lib();
  const ctx = out.context;
  const src = page.node;
  const node = src.clone();
  node.delete(N('Parent'));
  for (const key of L.PDFPageLeaf.InheritableEntries) {
    const v = src.getInheritableAttribute(N(key));
    if (v !== undefined && !node.get(N(key))) node.set(N(key), v);
  }
  const contents = src.get(N('Contents'));
  const carr = arrayOf(ctx, contents);
  if (carr) node.set(N('Contents'), ctx.obj(carr.asArray()));
  else if (contents !== undefined) node.set(N('Contents'), ctx.obj([contents]));
  const res = dictOf(ctx, node.get(N('Resources')));
  if (res) {
    const copy = res.clone(ctx);
    for (const k of ['Font', 'XObject', 'ExtGState']) {
      const sub = dictOf(ctx, copy.get(N(k)));
      if (sub) copy.set(N(k), sub.clone(ctx));
    }
    node.set(N('Resources'), copy);
  }
  const ref = ctx.register(node);
  const annots = annotRefs(ctx, src);
  if (annots.length) {
    const map = new Map();
    const clones = [];
    for (const a of annots) {
      const d = dictOf(ctx, a);
      if (!d) continue;
      const c = d.clone(ctx);
      if (nameOf(ctx, c.get(N('Subtype'))) === 'Widget') for (const k of FIELD_KEYS) c.delete(N(k));
      if (c.get(N('P'))) c.set(N('P'), ref);
      const cref = ctx.register(c);
      if (isRef(a)) map.set(a, cref);
      clones.push([c, cref]);
    }
    for (const [c] of clones) {
      for (const k of ['Popup', 'Parent', 'IRT']) {
        const v = c.get(N(k));
        if (isRef(v) && map.has(v)) c.set(N(k), map.get(v));
      }
    }
    node.set(N('Annots'), ctx.obj(clones.map(([, r]) => r)));
  }
  return L.PDFPage.of(node, ref, out);
}

// ---- Page tree

// One flat page tree with the placed pages, inheritable attributes pushed into each page
// first so nothing they inherited from dropped intermediate nodes is lost.
function rebuildPageTree(out, pages) {
  const L = lib();
  const ctx = out.context;
  const rootRef = out.catalog.get(N('Pages'));
  const root = dictOf(ctx, rootRef);
  for (const page of pages) {
    for (const key of L.PDFPageLeaf.InheritableEntries) {
      const v = page.node.getInheritableAttribute(N(key));
      if (v !== undefined && !page.node.get(N(key))) page.node.set(N(key), v);
    }
  }
  for (const key of L.PDFPageLeaf.InheritableEntries) root.delete(N(key));
  root.set(N('Kids'), ctx.obj(pages.map((p) => p.ref)));
  root.set(N('Count'), L.PDFNumber.of(pages.length));
  for (const page of pages) page.node.set(N('Parent'), rootRef);
  // Labels are numbered by position; after a reorder they would name the wrong pages.
  out.catalog.delete(N('PageLabels'));
}

// =====================================================================================
// Document assembly
// =====================================================================================

function libOptions() {
  return { updateMetadata: false, parseSpeed: PARSE_OBJECTS_PER_TICK };
}

// Form values typed into pdf.js are written into the bytes the library loads. When that
// fails with values present, saving without them would silently lose the user's input.
async function sourceBytes(src) {
  const storage = src.pdf?.annotationStorage;
  if (storage && storage.size > 0) {
    try {
      return await src.pdf.saveDocument();
    } catch (err) {
      console.warn('saveDocument failed, form values lost', err);
      throw new Error(err?.message || String(err), { cause: err });
    }
  }
  return src.bytes;
}

// pdf-lib is lenient: a damaged file can "load" with fewer pages than pdf.js found in it.
// Such a document cannot stand for the source, so it counts as unreadable.
async function parseWhole(src, bytes) {
  const doc = await lib().PDFDocument.load(bytes, libOptions());
  const want = src.proxies?.length;
  if (want && doc.getPageCount() !== want) throw new Error(`${doc.getPageCount()} pages instead of ${want}`);
  return doc;
}

async function loadLib(src) {
  if (!src || src.encrypted) return null;
  const bytes = await sourceBytes(src);
  try {
    return await parseWhole(src, bytes);
  } catch (err) {
    console.warn('pdf-lib cannot parse', src.name, err);
    return null;
  }
}

// Whether the library can write a source as vectors, remembered per source record (its
// bytes never change).
const parseable = new WeakMap();

async function canParse(src) {
  if (src.encrypted) return false;
  if (!parseable.has(src)) {
    let ok = true;
    try {
      await parseWhole(src, src.bytes);
    } catch {
      ok = false;
    }
    parseable.set(src, ok);
  }
  return parseable.get(src);
}

// The sources among `entries` whose pages will be written as pictures because the library
// cannot write them (password-protected or unreadable): text, bookmarks, form fields and
// protection are not kept for them. Empty when nothing needs a confirmation.
export async function rasterSources(entries = state.pages) {
  const out = [];
  const seen = new Set();
  for (const e of entries) {
    if (seen.has(e.src)) continue;
    seen.add(e.src);
    const src = state.sources.get(e.src);
    if (src && !(await canParse(src))) out.push(src);
  }
  return out;
}

// `timings`, when given, receives the milliseconds spent per phase (for the benchmark).
export async function buildPdf(entries = state.pages, { onProgress, timings = null } = {}) {
  const L = lib();
  let mark = performance.now();
  const phase = (name) => {
    const now = performance.now();
    if (timings) timings[name] = (timings[name] ?? 0) + now - mark;
    mark = now;
  };
  const cache = newDrawCache();
  const libs = new Map();
  const primary = state.sources.get(state.primary);
  const loaded = primary ? await loadLib(primary) : null;
  if (primary && !primary.encrypted) parseable.set(primary, Boolean(loaded));
  const inPlace = Boolean(loaded);
  const out = loaded ?? (await L.PDFDocument.create());
  const primaryPages = inPlace ? out.getPages() : [];
  phase('parse');

  const libFor = async (src) => {
    if (src.id === state.primary) return inPlace ? out : null;
    if (!libs.has(src.id)) libs.set(src.id, await loadLib(src));
    return libs.get(src.id);
  };

  // Which page indices each other source must give, so each source is copied with one call.
  const wanted = new Map();
  for (const e of entries) {
    const src = state.sources.get(e.src);
    if (!src) throw new Error(`missing source for page ${e.uid}`);
    if (src.id === state.primary || e.annots.some((a) => a.type === 'redact')) continue;
    const doc = await libFor(src);
    if (!doc) continue;
    if (!wanted.has(src.id)) wanted.set(src.id, new Set());
    wanted.get(src.id).add(e.idx);
  }
  const copies = new Map(); // source id → Map(idx → copied page)
  const copyFrom = async (src, doc) => {
    if (copies.has(src.id)) return copies.get(src.id);
    const indices = [...wanted.get(src.id)];
    prepareForCopy(doc, indices);
    const pages = await out.copyPages(doc, indices);
    const byIdx = new Map(indices.map((idx, i) => [idx, pages[i]]));
    for (const page of pages) restoreCopiedLinks(out, page, (i) => byIdx.get(i));
    copies.set(src.id, byIdx);
    return byIdx;
  };

  const placed = [];
  const usedPrimary = new Set();
  const usedCopy = new Set();
  for (const e of entries) {
    const src = state.sources.get(e.src);
    const doc = await libFor(src);
    if (!doc || e.annots.some((a) => a.type === 'redact')) {
      const { page, offset } = await rasterPage(out, e, onProgress, cache);
      placed.push({ entry: e, page, offset, raster: true });
      continue;
    }
    let page;
    if (src.id === state.primary) {
      if (!usedPrimary.has(e.idx)) {
        usedPrimary.add(e.idx);
        page = primaryPages[e.idx];
      } else {
        page = clonePage(out, primaryPages[e.idx]);
      }
    } else {
      const first = (await copyFrom(src, doc)).get(e.idx);
      const key = `${src.id}:${e.idx}`;
      page = usedCopy.has(key) ? clonePage(out, first) : first;
      usedCopy.add(key);
    }
    placed.push({ entry: e, page, offset: [0, 0], raster: false });
    onProgress?.();
  }

  phase('place');
  const unchanged =
    inPlace && placed.length === primaryPages.length && placed.every((p, i) => p.page === primaryPages[i]);
  if (!unchanged) rebuildPageTree(out, placed.map((p) => p.page));

  for (const { entry, page, offset, raster } of placed) {
    const rotation = totalRotation(entry);
    if ((page.getRotation().angle % 360 + 360) % 360 !== rotation || raster) page.setRotation(L.degrees(rotation));
    const annots = raster ? splitForRaster(entry.annots).over : entry.annots;
    if (!annots.length) continue;
    if (!raster) wrapContent(page);
    for (const a of annots) await drawAnnot(out, page, a, offset, cache);
  }

  if (state.meta) {
    const { title, author, subject, keywords } = state.meta;
    if (title != null) out.setTitle(title);
    if (author != null) out.setAuthor(author);
    if (subject != null) out.setSubject(subject);
    if (keywords != null) out.setKeywords(splitKeywords(keywords));
  }
  out.setProducer(PRODUCER);
  out.setModificationDate(new Date());

  await out.flush();
  phase('draw');
  if (inPlace) purgeReplaced(out, primaryPages, placed);
  dropUnreachable(out);
  phase('clean');

  const bytes = await out.save({
    useObjectStreams: true,
    objectsPerTick: WRITE_OBJECTS_PER_TICK,
    addDefaultPage: false,
    updateFieldAppearances: false,
  });
  phase('save');
  bytes.replaced = cache.replaced;
  return bytes;
}

// Primary pages that are no longer in the document (removed, left out of an extract, or
// replaced by their picture) must not stay reachable through anything the catalog holds.
function purgeReplaced(out, primaryPages, placed) {
  const ctx = out.context;
  const kept = new Set(placed.map((p) => p.page.ref));
  const gone = new Set();
  const remap = new Map();
  primaryPages.forEach((page, idx) => {
    if (kept.has(page.ref)) return;
    gone.add(page.ref);
    const raster = placed.find((p) => p.raster && p.entry.src === state.primary && p.entry.idx === idx);
    if (raster) remap.set(page.ref, raster.page.ref);
  });
  if (!gone.size) return;
  retargetAll(out, placed.map((p) => p.page), remap, gone);
  const goneAnnots = new Set();
  for (const ref of gone) for (const a of annotRefs(ctx, ctx.lookup(ref))) if (isRef(a)) goneAnnots.add(a);
  const cutSet = new Set([...gone, ...goneAnnots, ...goneFields(ctx, out.catalog, goneAnnots)]);
  // Structure elements name their pages and carry alternate texts of the content; pruning
  // them page by page is not worth the risk of leaving covered text behind.
  out.catalog.delete(N('StructTreeRoot'));
  out.catalog.delete(N('MarkInfo'));
  walkGraph(ctx, trailerRoots(ctx), (ref) => cutSet.has(ref));
}

// =====================================================================================
// Printing
// =====================================================================================

export async function printDocument(onProgress) {
  const bytes = await buildPdf();
  const pdf = await pdfjsLib.getDocument({ ...PDFJS_OPTIONS, data: bytes }).promise;
  const root = document.getElementById('print-root');
  const urls = [];
  try {
    if (!root) throw new Error('#print-root is missing');
    root.replaceChildren();
    for (let i = 1; i <= pdf.numPages; i++) {
      const page = await pdf.getPage(i);
      const viewport = page.getViewport({ scale: PRINT_SCALE });
      const { canvas, ctx } = makeCanvas(Math.ceil(viewport.width), Math.ceil(viewport.height));
      await page.render({
        canvasContext: ctx,
        viewport,
        annotationMode: pdfjsLib.AnnotationMode.ENABLE_STORAGE,
      }).promise;
      const blob = await canvasJpeg(canvas, PRINT_QUALITY);
      canvas.width = canvas.height = 0;
      const url = URL.createObjectURL(blob);
      urls.push(url);
      const img = document.createElement('img');
      img.src = url;
      img.alt = '';
      root.append(img);
      onProgress?.(i, pdf.numPages);
    }
    await Promise.all([...root.querySelectorAll('img')].map((img) => img.decode().catch(() => {})));
    document.body.classList.add('printing');
    await new Promise((resolve) => {
      const timer = setTimeout(done, PRINT_WAIT_MS);
      function done() {
        clearTimeout(timer);
        window.removeEventListener('afterprint', done);
        resolve();
      }
      window.addEventListener('afterprint', done, { once: true });
      window.print();
    });
  } finally {
    document.body.classList.remove('printing');
    setTimeout(() => {
      root?.replaceChildren();
      for (const url of urls) URL.revokeObjectURL(url);
    }, PRINT_CLEANUP_MS);
    await pdf.destroy();
  }
}
