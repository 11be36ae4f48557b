// Replaced text taken out of the page content: the glyphs under a "replace" record's box are
// removed from the page's own content streams, so the old words are gone from the file and
// not only hidden under the cover, in the page's content and in the forms it draws. Fonts
// are read into the plain data glyph-walk.js takes; what cannot be read safely (Type 3
// fonts, encodings other than the identity one for composite fonts, a font a form inherits
// from where it is drawn, text drawn as paths) is left and counted.
import { lib, N, look, dictOf, arrayOf, nameOf } from './objects.js';
import { parseContent, spliceContent } from './content-tokens.js';
import { walkGlyphs, removeUnder, glyphUnder, mul, IDENTITY } from './glyph-walk.js';

const STANDARD = {
  Helvetica: 'Helvetica', 'Helvetica-Bold': 'Helvetica-Bold', 'Helvetica-Oblique': 'Helvetica-Oblique',
  'Helvetica-BoldOblique': 'Helvetica-BoldOblique', 'Times-Roman': 'Times-Roman', 'Times-Bold': 'Times-Bold',
  'Times-Italic': 'Times-Italic', 'Times-BoldItalic': 'Times-BoldItalic', Courier: 'Courier',
  'Courier-Bold': 'Courier-Bold', 'Courier-Oblique': 'Courier-Oblique', 'Courier-BoldOblique': 'Courier-BoldOblique',
  Symbol: 'Symbol', ZapfDingbats: 'ZapfDingbats',
  Arial: 'Helvetica', 'Arial,Bold': 'Helvetica-Bold', TimesNewRoman: 'Times-Roman', 'TimesNewRoman,Bold': 'Times-Bold',
  CourierNew: 'Courier', 'CourierNew,Bold': 'Courier-Bold',
};

const numOf = (ctx, v) => {
  const n = look(ctx, v);
  return n instanceof lib().PDFNumber ? n.asNumber() : null;
};

// Widths by code of a standard font without a /Widths array, through the base encoding
// its own metrics come with (WinAnsi for the text faces) and the dictionary's differences.
// Reading a standard font's metrics parses them: once per face for the whole session.
const standardFaces = new Map();

function standardFace(base) {
  if (!standardFaces.has(base)) {
    const embedder = lib().StandardFontEmbedder.for(base);
    const widths = {};
    for (const cp of embedder.encoding.supportedCodePoints) {
      const { code, name } = embedder.encoding.encodeUnicodeCodePoint(cp);
      widths[code] = embedder.font.getWidthOfGlyph(name) ?? 0;
    }
    standardFaces.set(base, { font: embedder.font, widths });
  }
  return standardFaces.get(base);
}

function standardWidths(ctx, base, encoding) {
  const face = standardFace(base);
  const embedder = { font: face.font };
  const widths = { ...face.widths };
  const diffs = arrayOf(ctx, dictOf(ctx, encoding)?.get(N('Differences')));
  if (diffs) {
    let code = 0;
    for (const v of diffs.asArray()) {
      const n = numOf(ctx, v);
      if (n !== null) code = n;
      else {
        const glyph = nameOf(ctx, v);
        const w = glyph ? embedder.font.getWidthOfGlyph(glyph) : undefined;
        if (w !== undefined) widths[code] = w;
        code++;
      }
    }
  }
  return widths;
}

function metrics(ctx, descriptor) {
  const d = dictOf(ctx, descriptor);
  let ascent = numOf(ctx, d?.get(N('Ascent'))) ?? 800;
  let descent = numOf(ctx, d?.get(N('Descent'))) ?? -200;
  if (!(ascent > 300 && ascent < 1500)) ascent = 800;
  if (!(descent <= 0 && descent > -600)) descent = -200;
  return { ascent, descent, missing: numOf(ctx, d?.get(N('MissingWidth'))) ?? 0 };
}

// `W` of a CID font: [c [w1 w2 …]] and [cFirst cLast w] groups.
function cidWidths(ctx, w) {
  const widths = {};
  const items = arrayOf(ctx, w)?.asArray().map((v) => look(ctx, v)) ?? [];
  for (let i = 0; i < items.length;) {
    const first = numOf(ctx, items[i]);
    const next = items[i + 1];
    if (first === null) return null;
    if (next instanceof lib().PDFArray) {
      next.asArray().forEach((v, k) => {
        widths[first + k] = numOf(ctx, v) ?? 0;
      });
      i += 2;
    } else {
      const last = numOf(ctx, next);
      const width = numOf(ctx, items[i + 2]);
      if (last === null || width === null || last - first > 65535) return null;
      for (let c = first; c <= last; c++) widths[c] = width;
      i += 3;
    }
  }
  return widths;
}

// The plain font data of glyph-walk.js for a font dictionary, or null when the glyphs of
// the font cannot be placed with confidence.
export function fontData(ctx, fontRef) {
  const font = dictOf(ctx, fontRef);
  if (!font) return null;
  const subtype = nameOf(ctx, font.get(N('Subtype')));
  if (subtype === 'Type0') {
    if (nameOf(ctx, font.get(N('Encoding'))) !== 'Identity-H') return null;
    const desc = dictOf(ctx, arrayOf(ctx, font.get(N('DescendantFonts')))?.get(0));
    if (!desc) return null;
    const widths = cidWidths(ctx, desc.get(N('W')));
    if (!widths) return null;
    const { ascent, descent } = metrics(ctx, desc.get(N('FontDescriptor')));
    return { kind: 'cid', widths, dw: numOf(ctx, desc.get(N('DW'))) ?? 1000, ascent, descent };
  }
  if (subtype !== 'Type1' && subtype !== 'TrueType' && subtype !== 'MMType1') return null;
  const { ascent, descent, missing } = metrics(ctx, font.get(N('FontDescriptor')));
  const list = arrayOf(ctx, font.get(N('Widths')));
  if (list) {
    const first = numOf(ctx, font.get(N('FirstChar'))) ?? 0;
    const widths = {};
    list.asArray().forEach((v, k) => {
      widths[first + k] = numOf(ctx, v) ?? missing;
    });
    return { kind: 'simple', widths, dw: missing, ascent, descent };
  }
  const base = STANDARD[nameOf(ctx, font.get(N('BaseFont')))];
  if (!base) return null;
  const { font: afm } = standardFace(base);
  return {
    kind: 'simple',
    widths: standardWidths(ctx, base, font.get(N('Encoding'))),
    dw: 0,
    ascent: afm.Ascender ?? ascent,
    descent: afm.Descender ?? descent,
  };
}

// One character per byte. Widening to UTF-16 code units and decoding natively is exact
// (a "latin1" decoder is really windows-1252) and much faster than building the string.
const utf16 = new TextDecoder('utf-16le');
const toText = (bytes) => utf16.decode(new Uint16Array(bytes));

const toBytes = (text) => {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
};

function streamText(stream) {
  const L = lib();
  if (stream instanceof L.PDFRawStream) return toText(L.decodePDFRawStream(stream).decode());
  if (stream instanceof L.PDFContentStream || typeof stream?.getUnencodedContents === 'function') {
    return toText(stream.getUnencodedContents());
  }
  throw new Error('unreadable content stream');
}

// The page's content as one text: its streams joined by a line break, as readers do.
function pageContent(ctx, node) {
  const contents = node.get(N('Contents'));
  if (contents === undefined) return '';
  const arr = arrayOf(ctx, contents);
  const streams = (arr ? arr.asArray() : [contents]).map((v) => look(ctx, v));
  return streams.map(streamText).join('\n');
}

// Forms drawn inside forms are followed this deep; deeper text counts as not understood.
const FORM_DEPTH = 4;

function fontsOf(ctx, resources) {
  const fonts = dictOf(ctx, dictOf(ctx, resources)?.get(N('Font')));
  const cache = new Map();
  return (name) => {
    if (!cache.has(name)) {
      let data = null;
      try {
        data = fonts ? fontData(ctx, fonts.get(N(name))) : null;
      } catch {
        data = null;
      }
      cache.set(name, data);
    }
    return cache.get(name);
  };
}

// The glyphs under `boxes` taken out of content `text` drawn with `resources` under `ctm`.
// Form XObjects it draws are walked too; one holding covered glyphs is replaced, for this
// drawing only, by a copy without them under a new name (another page, or another drawing
// of it here, may show the same form elsewhere). Answers the new text (null when
// unchanged), the new resources (null when unchanged), the glyphs taken per box and
// whether some text could not be placed.
function stripContent(ctx, text, resources, ctm, boxes, depth) {
  const ops = parseContent(text);
  const walk = walkGlyphs(ops, fontsOf(ctx, resources), ctm, (list) => list.some((g) => boxes.some((b) => glyphUnder(b, g))));
  const { edits, removed } = removeUnder(ops, walk, boxes);
  let uncertain = walk.uncertain;
  const res = dictOf(ctx, resources);
  const xobjects = dictOf(ctx, res?.get(N('XObject')));
  let copies = null;
  walk.dos.forEach((d, k) => {
    const form = look(ctx, xobjects?.get(N(d.name)));
    if (!(form instanceof lib().PDFStream) || nameOf(ctx, form.dict.get(N('Subtype'))) !== 'Form') return;
    if (depth >= FORM_DEPTH) {
      uncertain = true;
      return;
    }
    let sub;
    try {
      const own = form.dict.get(N('Resources'));
      const m = arrayOf(ctx, form.dict.get(N('Matrix')))?.asArray().map((v) => numOf(ctx, v));
      const matrix = m?.length === 6 && m.every((v) => v !== null) ? m : IDENTITY;
      sub = stripContent(ctx, streamText(form), own ?? resources, mul(matrix, d.ctm), boxes, depth + 1);
    } catch (err) {
      console.warn('form content not understood; replaced text left under its cover', err);
      uncertain = true;
      return;
    }
    sub.removed.forEach((n, b) => {
      removed[b] += n;
    });
    uncertain ||= sub.uncertain;
    if (sub.text === null) return;
    const copy = ctx.flateStream(toBytes(sub.text));
    for (const [key, value] of form.dict.entries()) {
      const name = key.asString();
      if (name !== '/Length' && name !== '/Filter' && name !== '/DecodeParms') copy.dict.set(key, value);
    }
    if (sub.resources) copy.dict.set(N('Resources'), sub.resources);
    copies ??= xobjects.clone(ctx);
    let fresh = `${d.name}R${k}`;
    while (copies.has(N(fresh))) fresh += 'x';
    copies.set(N(fresh), ctx.register(copy));
    edits.set(d.op, `/${fresh} Do`);
  });
  let newResources = null;
  if (copies) {
    newResources = res.clone(ctx);
    newResources.set(N('XObject'), copies);
  }
  return { text: edits.size ? spliceContent(text, ops, edits) : null, resources: newResources, removed, uncertain };
}

// Takes the glyphs under `boxes` ({ x, y, w, h }, page user space) out of the content of
// pdf-lib page `page`, forms it draws included. Answers `gone`, per box whether its text is
// known to be gone (false when no glyph was found under it or when some text of the page
// could not be placed: the cover still hides what is left), and `ready`, which resolves
// once the new content is stored (await it before the document is saved).
export function stripUnder(page, boxes) {
  const ctx = page.doc.context;
  const node = page.node;
  let result;
  try {
    result = stripContent(ctx, pageContent(ctx, node), node.Resources(), IDENTITY, boxes, 0);
  } catch (err) {
    console.warn('page content not understood; replaced text left under its cover', err);
    return { gone: boxes.map(() => false), ready: Promise.resolve() };
  }
  const { text, resources, removed, uncertain } = result;
  let ready = Promise.resolve();
  if (resources) node.set(N('Resources'), resources);
  if (text !== null) {
    // The page points at its new content at once; the stream behind the reference is
    // compressed meanwhile, so the pages of a save are compressed together.
    const ref = ctx.nextRef();
    node.set(N('Contents'), ctx.obj([ref]));
    ready = flated(ctx, toBytes(text)).then((stream) => ctx.assign(ref, stream));
  }
  return { gone: removed.map((n) => n > 0 && !uncertain), ready };
}

// A Flate-compressed stream of `bytes`: compressed natively where the platform can (several
// times faster than the library's own compressor, which is the fallback).
async function flated(ctx, bytes) {
  if (typeof CompressionStream !== 'function') return ctx.flateStream(bytes);
  // Written straight into the compressor, not through a Blob (the desktop's web engine has
  // crashed reading Blobs). Errors reach the reading side.
  const zip = new CompressionStream('deflate');
  const writer = zip.writable.getWriter();
  writer.write(bytes).catch(() => {});
  writer.close().catch(() => {});
  const packed = new Uint8Array(await new Response(zip.readable).arrayBuffer());
  return ctx.stream(packed, { Filter: 'FlateDecode' });
}

// The old text of the "replace" records among `annots` taken out of `page`: answers `kept`,
// how many of them may still have some of it in the content (under their cover), and
// `ready` (see stripUnder).
export function stripReplaced(page, annots) {
  const boxes = annots.filter((a) => a.type === 'replace' && a.box).map((a) => a.box);
  if (!boxes.length) return { kept: 0, ready: Promise.resolve() };
  const { gone, ready } = stripUnder(page, boxes);
  return { kept: gone.filter((g) => !g).length, ready };
}
