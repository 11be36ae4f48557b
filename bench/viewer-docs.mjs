// Documents for the viewer benchmark, each written by a different producer so the figures
// do not rest on one program's way of laying out a file.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import {
  PDFArray, PDFDict, PDFDocument, PDFName, PDFNumber, StandardFonts, concatTransformationMatrix, drawObject,
  popGraphicsState, pushGraphicsState, rgb,
} from '@cantoo/pdf-lib';

const A4 = [595.28, 841.89];
const LINES = 6;
const line = (page, n) => `Page ${page}, line ${n}: the quick brown fox jumps over the lazy dog.`;

// Six lines of Helvetica on every page, written by pdf-lib: one page-tree node holds every
// page unless `fanout` is given.
export async function pdfLibText(pages, { fanout = 0 } = {}) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= pages; i++) {
    const page = doc.addPage(A4);
    for (let n = 0; n < LINES; n++) {
      page.drawText(line(i, n + 1), { x: 56, y: 780 - n * 20, size: 12, font, color: rgb(0, 0, 0) });
    }
  }
  if (fanout) balancePageTree(doc, fanout);
  return doc.save();
}

// Regroups the root's kids into intermediate page-tree nodes, level by level.
function balancePageTree(doc, fanout) {
  const ctx = doc.context;
  const rootRef = doc.catalog.get(PDFName.of('Pages'));
  const root = ctx.lookup(rootRef, PDFDict);
  let level = root.lookup(PDFName.of('Kids'), PDFArray).asArray().map((ref) => ({ ref, count: 1 }));
  while (level.length > fanout) {
    const next = [];
    for (let i = 0; i < level.length; i += fanout) {
      const group = level.slice(i, i + fanout);
      const count = group.reduce((sum, g) => sum + g.count, 0);
      const ref = ctx.register(ctx.obj({ Type: 'Pages', Kids: group.map((g) => g.ref), Count: count }));
      for (const g of group) ctx.lookup(g.ref, PDFDict).set(PDFName.of('Parent'), ref);
      next.push({ ref, count });
    }
    level = next;
  }
  root.set(PDFName.of('Kids'), ctx.obj(level.map((g) => g.ref)));
  root.set(PDFName.of('Count'), PDFNumber.of(level.reduce((sum, g) => sum + g.count, 0)));
  for (const g of level) ctx.lookup(g.ref, PDFDict).set(PDFName.of('Parent'), rootRef);
}

const psString = (s) => `(${s.replace(/[\\()]/g, (c) => `\\${c}`)})`;

// The same text written by Ghostscript's PDF writer from PostScript (a flat page tree,
// compressed content, its own font subset).
export function ghostscriptText(pages, dir) {
  const ps = join(dir, 'gs-text.ps');
  const out = join(dir, 'gs-text.pdf');
  let src = '%!PS\n/Helvetica findfont 12 scalefont setfont\n<< /PageSize [595 842] >> setpagedevice\n';
  for (let i = 1; i <= pages; i++) {
    for (let n = 0; n < LINES; n++) src += `56 ${780 - n * 20} moveto ${psString(line(i, n + 1))} show\n`;
    src += 'showpage\n';
  }
  writeFileSync(ps, src);
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${out}`, ps]);
  return readFileSync(out);
}

// A file rewritten by cairo (poppler's pdftocairo): every page redrawn through cairo's
// PDF surface, again with one page-tree node.
export function cairoCopy(pdfFile, dir) {
  const out = join(dir, 'cairo.pdf');
  execFileSync('pdftocairo', ['-pdf', pdfFile, out]);
  return readFileSync(out);
}

// A file redrawn through mupdf's PDF writer (mutool convert), streams compressed.
export function mupdfCopy(pdfFile, dir) {
  const out = join(dir, 'mupdf.pdf');
  execFileSync('mutool', ['convert', '-O', 'compress', '-o', out, pdfFile]);
  return readFileSync(out);
}

// The same objects rewritten by qpdf with object streams: page dictionaries then sit inside
// compressed streams instead of in the file's body.
export function qpdfObjectStreams(pdfFile, dir) {
  const out = join(dir, 'qpdf.pdf');
  execFileSync('qpdf', ['--object-streams=generate', pdfFile, out]);
  return readFileSync(out);
}

// How the file's page tree is shaped: the kids of its root node and the depth to the
// first page, read with mupdf's tool so no part of the viewer under test is involved.
export function pageTreeShape(pdfFile) {
  const show = (path) => execFileSync('mutool', ['show', pdfFile, path], { encoding: 'utf8' });
  const kids = (node) => show(`${node}/Kids`).match(/\d+(?= \d+ R)/g) ?? [];
  const rootKids = kids('trailer/Root/Pages');
  let depth = 1;
  let first = rootKids[0];
  while (first && depth < 64 && /\/Type\s*\/Pages\b/.test(show(first))) {
    depth++;
    first = kids(first)[0];
  }
  return { rootKids: rootKids.length, depth };
}

// Deterministic pseudo-random numbers in [0, 1) from a seed (mulberry32).
export function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Pictures of a page at 150 dpi: JPEGs rendered by Ghostscript from PostScript, and
// Flate-compressed RGB made here, so pdf.js's two main image decoders both work.
const IMG_W = 1240;
const IMG_H = 1754;
const JPEG_VARIANTS = 10;

function ghostscriptJpegs(dir) {
  let src = '%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Helvetica findfont 40 scalefont setfont\n';
  for (let s = 1; s <= JPEG_VARIANTS; s++) {
    src += `0 1 59 { /y exch def 0 1 41 { /x exch def
  x 13 mul y 17 mul add ${s} add 97 mod 97 div  x 0.023 mul  y 0.016 mul ${s / 10} add sin 1 add 2 div setrgbcolor
  x 14.2 mul y 14.2 mul 14.2 14.2 rectfill } for } for
0 setgray 100 400 moveto (Picture ${s}) show showpage\n`;
  }
  writeFileSync(join(dir, 'pictures.ps'), src);
  execFileSync('gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=jpeg', '-r150', '-dJPEGQ=80',
    `-sOutputFile=${join(dir, 'picture-%02d.jpg')}`, join(dir, 'pictures.ps')]);
  return readdirSync(dir).filter((f) => /^picture-\d+\.jpg$/.test(f)).sort().map((f) => readFileSync(join(dir, f)));
}

// Blocks of 8×8 pixels in colours of their own: every page differs, and the deflated data
// stays around 200 KB while inflating to the full 6.5 MB of pixels.
function blockPixels(random) {
  const px = Buffer.alloc(IMG_W * IMG_H * 3);
  const rowBytes = IMG_W * 3;
  for (let by = 0; by < IMG_H; by += 8) {
    const row = Buffer.alloc(rowBytes);
    for (let bx = 0; bx < IMG_W; bx += 8) {
      const c = [random() * 256, random() * 256, random() * 256].map(Math.floor);
      for (let x = bx; x < Math.min(bx + 8, IMG_W); x++) row.set(c, x * 3);
    }
    for (let y = by; y < Math.min(by + 8, IMG_H); y++) row.copy(px, y * rowBytes);
  }
  return px;
}

// `pages` pages, each covered by a picture object of its own (a JPEG on odd pages, Flate
// on even ones), with a line of text on top; written by pdf-lib.
export async function pdfLibPictures(pages, dir, seed = 1) {
  const jpegs = ghostscriptJpegs(dir);
  const random = seeded(seed);
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= pages; i++) {
    const page = doc.addPage(A4);
    if (i % 2) {
      const img = await doc.embedJpg(jpegs[(i >> 1) % jpegs.length]);
      page.drawImage(img, { x: 0, y: 0, width: A4[0], height: A4[1] });
    } else {
      const stream = doc.context.stream(deflateSync(blockPixels(random)), {
        Type: 'XObject', Subtype: 'Image', Width: IMG_W, Height: IMG_H,
        ColorSpace: 'DeviceRGB', BitsPerComponent: 8, Filter: 'FlateDecode',
      });
      const ref = doc.context.register(stream);
      const name = page.node.newXObject('Im', ref);
      page.pushOperators(
        pushGraphicsState(), concatTransformationMatrix(A4[0], 0, 0, A4[1], 0, 0), drawObject(name), popGraphicsState(),
      );
    }
    page.drawText(line(i, 1), { x: 56, y: 800, size: 14, font, color: rgb(0, 0, 0) });
  }
  return doc.save();
}
