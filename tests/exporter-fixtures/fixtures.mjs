// Fixtures and independent checks for the exporter tests. The PDFs are built with pdf-lib
// here (nothing binary is committed); the checks use Debian's qpdf / poppler tools and a
// scan of the file's own bytes, never pdf-lib alone.
//
//   node tests/exporter-fixtures/fixtures.mjs [folder]   writes the fixtures, prints the folder
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { inflateSync } from 'node:zlib';
import {
  PDFDocument, PDFName, PDFString, PDFOperator, PDFNumber, StandardFonts, PageSizes, rgb,
} from '@cantoo/pdf-lib';

export const A4 = PageSizes.A4;
export const USER_PASSWORD = 'open sesame';

// Per-page words: one in the page's text, one in its form field, one in its structure
// element. A file is clean of page i when none of them occurs anywhere in it.
export const pageWords = (i) => [`SECRETP${i}X`, `FIELDVAL${i}X`, `STRUCTALT${i}X`];
export const OLD_REVISION_WORD = 'OLDREVISIONX';

// A page whose content shows `word` as a literal string, so it is easy to find in bytes.
function literalTextPage(doc, font, word, size = A4) {
  const page = doc.addPage(size);
  const fontName = page.node.newFontDictionary('F1', font.ref);
  page.pushOperators(
    PDFOperator.of('BT'),
    PDFOperator.of('Tf', [fontName, PDFNumber.of(24)]),
    PDFOperator.of('Td', [PDFNumber.of(72), PDFNumber.of(size[1] - 120)]),
    PDFOperator.of('Tj', [PDFString.of(word)]),
    PDFOperator.of('ET'),
  );
  return page;
}

// `count` pages, each with its secret word, a form field holding a per-page value, an
// outline item, a named destination, a link to the next page and a structure element
// naming the page. Page labels too. Optionally an older revision holding a word that the
// latest revision no longer references.
export async function richDoc(count = 3, { oldRevision = false, nested = false } = {}) {
  const doc = await PDFDocument.create();
  const ctx = doc.context;
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const pages = [];
  for (let i = 1; i <= count; i++) pages.push(literalTextPage(doc, font, pageWords(i)[0]));
  const form = doc.getForm();
  pages.forEach((page, k) => {
    const field = form.createTextField(`field${k + 1}`);
    field.setText(pageWords(k + 1)[1]);
    field.addToPage(page, { x: 72, y: 500, width: 240, height: 28, font });
  });
  // Links to the next page, explicit and through a named destination on alternate pages.
  const namePairs = [];
  pages.forEach((page, k) => {
    namePairs.push(PDFString.of(`p${k + 1}`), ctx.obj([page.ref, PDFName.of('Fit')]));
  });
  pages.forEach((page, k) => {
    if (k + 1 >= count) return;
    const dest = k % 2 ? PDFString.of(`p${k + 2}`) : ctx.obj([pages[k + 1].ref, PDFName.of('Fit')]);
    const link = ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Link', Rect: [72, 400, 272, 430], Border: [0, 0, 0], Dest: dest, P: page.ref }));
    page.node.addAnnot(link);
  });
  doc.catalog.set(PDFName.of('Names'), ctx.obj({ Dests: ctx.register(ctx.obj({ Names: namePairs })) }));
  // Outline: one item per page.
  const outlineRef = ctx.nextRef();
  const itemRefs = pages.map(() => ctx.nextRef());
  pages.forEach((page, k) => {
    const dict = { Title: PDFString.of(`Chapter ${k + 1}`), Parent: outlineRef, Dest: [page.ref, PDFName.of('Fit')] };
    if (k > 0) dict.Prev = itemRefs[k - 1];
    if (k < count - 1) dict.Next = itemRefs[k + 1];
    ctx.assign(itemRefs[k], ctx.obj(dict));
  });
  ctx.assign(outlineRef, ctx.obj({ Type: 'Outlines', First: itemRefs[0], Last: itemRefs.at(-1), Count: count }));
  doc.catalog.set(PDFName.of('Outlines'), outlineRef);
  // Structure tree: one element per page carrying an alternate text.
  const rootRef = ctx.nextRef();
  const elems = pages.map((page, k) =>
    ctx.register(ctx.obj({ Type: 'StructElem', S: 'P', P: rootRef, Pg: page.ref, K: 0, ActualText: PDFString.of(pageWords(k + 1)[2]) })),
  );
  ctx.assign(rootRef, ctx.obj({ Type: 'StructTreeRoot', K: elems }));
  doc.catalog.set(PDFName.of('StructTreeRoot'), rootRef);
  doc.catalog.set(PDFName.of('MarkInfo'), ctx.obj({ Marked: true }));
  doc.catalog.set(PDFName.of('PageLabels'), ctx.obj({ Nums: [0, { S: 'r' }] }));
  doc.setTitle('Rich fixture');
  doc.setKeywords(['one', 'two']);

  if (nested) nestPageTree(doc);
  if (!oldRevision) return doc.save({ useObjectStreams: false });
  const extra = ctx.register(ctx.obj({ Note: PDFString.of(OLD_REVISION_WORD) }));
  doc.catalog.set(PDFName.of('VelnorOld'), extra);
  const first = await doc.save({ useObjectStreams: false });
  return appendRevisionDropping(first, 'VelnorOld');
}

function nestPageTree(doc) {
  const ctx = doc.context;
  const rootRef = doc.catalog.get(PDFName.of('Pages'));
  const pages = doc.getPages();
  const groups = [];
  for (let i = 0; i < pages.length; i += 2) groups.push(pages.slice(i, i + 2));
  const nodeRefs = groups.map((group, g) => {
    const node = { Type: 'Pages', Parent: rootRef, Kids: group.map((p) => p.ref), Count: group.length };
    if (g === 0) node.Rotate = 90;
    const ref = ctx.register(ctx.obj(node));
    for (const p of group) p.node.set(PDFName.of('Parent'), ref);
    return ref;
  });
  const root = ctx.lookup(rootRef);
  root.set(PDFName.of('Kids'), ctx.obj(nodeRefs));
}

// An incremental update whose catalog no longer names /key: the object it named stays in
// the file's bytes, referenced only by the older revision.
async function appendRevisionDropping(bytes, key) {
  const doc = await PDFDocument.load(bytes, { updateMetadata: false });
  const rootRef = doc.context.trailerInfo.Root;
  doc.catalog.delete(PDFName.of(key));
  const text = Buffer.from(bytes).toString('latin1');
  const prev = Number(/startxref\s+(\d+)\s+%%EOF\s*$/.exec(text)[1]);
  const size = doc.context.largestObjectNumber + 1;
  const head = `\n${rootRef.objectNumber} 0 obj\n${doc.catalog.toString()}\nendobj\n`;
  const objOffset = bytes.length + 1;
  const xrefOffset = bytes.length + head.length;
  const entry = `${String(objOffset).padStart(10, '0')} 00000 n \n`;
  const infoRef = doc.context.trailerInfo.Info;
  const tail =
    `xref\n0 1\n0000000000 65535 f \n${rootRef.objectNumber} 1\n${entry}` +
    `trailer\n<< /Size ${size} /Root ${rootRef} ${infoRef ? `/Info ${infoRef} ` : ''}/Prev ${prev} >>\nstartxref\n${xrefOffset}\n%%EOF\n`;
  return new Uint8Array(Buffer.concat([Buffer.from(bytes), Buffer.from(head + tail, 'latin1')]));
}

// A second file to insert: pages with their own words, links between them and a form field.
export async function otherDoc(count = 3, prefix = 'OTHER') {
  const doc = await PDFDocument.create();
  const ctx = doc.context;
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const pages = [];
  for (let i = 1; i <= count; i++) pages.push(literalTextPage(doc, font, `${prefix}P${i}X`));
  pages.forEach((page, k) => {
    const field = doc.getForm().createTextField(`o${k + 1}`);
    field.setText(`${prefix}FIELD${k + 1}X`);
    field.addToPage(page, { x: 72, y: 500, width: 240, height: 28, font });
    const target = pages[(k + 1) % count];
    page.node.addAnnot(ctx.register(ctx.obj({ Type: 'Annot', Subtype: 'Link', Rect: [72, 400, 272, 430], Dest: [target.ref, PDFName.of('Fit')], P: page.ref })));
  });
  return doc.save();
}

// Plain pages with a drawn title each; `setup(doc)` may adjust boxes and rotations.
export async function plainDoc(count = 1, setup = () => {}) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= count; i++) {
    const page = doc.addPage(A4);
    page.drawText(`Plain ${i}`, { x: 72, y: 760, size: 20, font, color: rgb(0, 0, 0) });
  }
  await setup(doc);
  return doc.save();
}

export function encrypt(bytes) {
  return withTemp((dir) => {
    writeFileSync(join(dir, 'in.pdf'), bytes);
    execFileSync('qpdf', ['--encrypt', USER_PASSWORD, 'owner', '256', '--', join(dir, 'in.pdf'), join(dir, 'out.pdf')]);
    return new Uint8Array(readFileSync(join(dir, 'out.pdf')));
  });
}

// A decrypted copy made by qpdf, for the checks that read a file without a password.
export function decrypt(bytes, password = USER_PASSWORD) {
  return withTemp((dir) => {
    writeFileSync(join(dir, 'in.pdf'), bytes);
    execFileSync('qpdf', [`--password=${password}`, '--decrypt', join(dir, 'in.pdf'), join(dir, 'out.pdf')]);
    return new Uint8Array(readFileSync(join(dir, 'out.pdf')));
  });
}

// ---- Independent checks

export function withTemp(fn) {
  const dir = mkdtempSync(join(tmpdir(), 'velnor-export-'));
  try {
    return fn(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function run(cmd, args, encoding = 'latin1') {
  return execFileSync(cmd, args, { encoding, stdio: ['ignore', 'pipe', 'pipe'] });
}

export function tool(bytes, fn) {
  return withTemp((dir) => {
    const file = join(dir, 'doc.pdf');
    writeFileSync(file, bytes);
    return fn(file, dir, run);
  });
}

export const qpdfCheck = (bytes) => tool(bytes, (f) => run('qpdf', ['--check', f]));
export const pdfText = (bytes, extra = []) => tool(bytes, (f) => run('pdftotext', [...extra, f, '-']));
export function pdfInfo(bytes) {
  const out = tool(bytes, (f) => run('pdfinfo', [f], 'utf8'));
  const info = {};
  for (const line of out.split('\n')) {
    const m = /^([A-Za-z ]+?):\s*(.*)$/.exec(line);
    if (m && !(m[1] in info)) info[m[1]] = m[2];
  }
  return info;
}

// qpdf's JSON view of the objects a reader reaches.
export const qpdfJson = (bytes) => JSON.parse(tool(bytes, (f) => run('qpdf', ['--json', f])));

// Every byte a reader could get at: the raw file, each stream of it inflated, and qpdf's
// decompressed rewrite (which resolves object streams the naive scan would also inflate).
export function allBytes(bytes) {
  return `${streamBytes(bytes)}\n${tool(bytes, (f, dir) => {
    run('qpdf', ['--qdf', '--object-streams=disable', f, join(dir, 'q.pdf')]);
    return readFileSync(join(dir, 'q.pdf'), 'latin1');
  })}`;
}

// The raw file and each of its streams inflated.
export function streamBytes(bytes) {
  const raw = Buffer.from(bytes);
  const parts = [raw.toString('latin1')];
  const text = parts[0];
  const re = /stream\r?\n/g;
  let m;
  while ((m = re.exec(text))) {
    const start = m.index + m[0].length;
    const end = text.indexOf('endstream', start);
    if (end < 0) break;
    try {
      parts.push(inflateSync(raw.subarray(start, end)).toString('latin1'));
    } catch {
      // Not Flate, or not compressed: already in the raw text.
    }
  }
  return parts.join('\n');
}

// A word as it may be written: plain, as hex of its bytes, or as UTF-16 hex.
export function containsWord(haystack, word) {
  const hex = Buffer.from(word, 'latin1').toString('hex');
  const utf16 = [...word].map((c) => c.charCodeAt(0).toString(16).padStart(4, '0')).join('');
  const h = haystack.toLowerCase();
  return haystack.includes(word) || h.includes(hex) || h.replace(/\s+/g, '').includes(utf16);
}

// How many objects of the file the trailer cannot reach. The cross-reference entries list
// every object of the file (object streams and the cross-reference stream are containers);
// qpdf's plain rewrite writes only what it reaches from the trailer.
export function strayObjects(bytes) {
  return tool(bytes, (f, dir) => {
    const objects = (file) => {
      const xref = run('qpdf', ['--show-xref', file]).split('\n');
      const containers = new Set(xref.map((l) => /compressed; stream = (\d+)/.exec(l)?.[1]).filter(Boolean));
      // Cross-reference streams have an entry of their own but are not document objects.
      const raw = readFileSync(file, 'latin1');
      for (const m of raw.matchAll(/(\d+) \d+ obj\s*<<((?:(?!endobj)[\s\S]){0,400}?)\/Type\s*\/XRef/g)) containers.add(m[1]);
      return xref
        .filter((l) => /: (uncompressed|compressed)/.test(l))
        .map((l) => l.split('/')[0])
        .filter((n) => !containers.has(n));
    };
    const rewrite = join(dir, 'reachable.pdf');
    run('qpdf', ['--object-streams=disable', f, rewrite]);
    return objects(f).length - objects(rewrite).length;
  });
}

// Render page `n` (1-based) at 72 dpi to RGB; `pixel(x, y)` in device pixels.
export function render(bytes, n = 1, dpi = 72) {
  return tool(bytes, (f, dir) => {
    run('pdftoppm', ['-cropbox', '-f', String(n), '-l', String(n), '-r', String(dpi), f, join(dir, 'r')]);
    const name = execFileSync('ls', [dir], { encoding: 'utf8' }).split('\n').find((x) => x.endsWith('.ppm'));
    return parsePpm(readFileSync(join(dir, name)));
  });
}

function parsePpm(buf) {
  let pos = 0;
  const token = () => {
    while (/\s/.test(String.fromCharCode(buf[pos]))) pos++;
    const start = pos;
    while (!/\s/.test(String.fromCharCode(buf[pos]))) pos++;
    return buf.subarray(start, pos).toString('latin1');
  };
  token();
  const width = Number(token());
  const height = Number(token());
  token();
  pos++;
  const data = buf.subarray(pos);
  return {
    width,
    height,
    pixel(x, y) {
      const i = (Math.round(y) * width + Math.round(x)) * 3;
      return [data[i], data[i + 1], data[i + 2]];
    },
  };
}

export const FIXTURES = {
  rich: () => richDoc(3),
  richOld: () => richDoc(3, { oldRevision: true }),
  other: () => otherDoc(3),
  locked: async () => encrypt(await plainDoc(2)),
};

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const folder = process.argv[2] ?? mkdtempSync(join(tmpdir(), 'velnor-export-fixtures-'));
  for (const [name, make] of Object.entries(FIXTURES)) writeFileSync(join(folder, `${name}.pdf`), await make());
  console.log(folder);
}
