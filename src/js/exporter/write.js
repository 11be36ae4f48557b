// The output written small and fast. Every object that may go into a compressed object
// stream goes into one: the library's own writer keeps the catalog, the page tree and every
// page dictionary outside them (room for appending an update later, which this program never
// does), and page dictionaries are most of what a large document holds besides its content:
// 500 of them written plain made the output twice as large as a rewrite by other tools.
// Large streams are compressed by the platform (CompressionStream, native code) instead of
// the library's script deflate, which took a tenth of a large save. The bytes are laid out as
// the library lays them out: header, objects, a cross-reference stream, the trailer.
import { lib } from './objects.js';

// Objects per object stream, as other tools write them.
export const OBJECTS_PER_STREAM = 100;

// Unencoded size from which a stream is compressed by the platform rather than by the library.
const NATIVE_DEFLATE_FROM = 16 * 1024;

// zlib-wrapped deflate, which is what /FlateDecode holds.
export async function deflate(bytes) {
  const cs = new CompressionStream('deflate');
  const writer = cs.writable.getWriter();
  writer.write(bytes);
  writer.close();
  return new Uint8Array(await new Response(cs.readable).arrayBuffer());
}

// Whether `obj` (stored under `ref`) must stay outside object streams: streams themselves,
// the encryption dictionary, objects of a later generation, signature dictionaries (their
// byte ranges are computed over the file as written) and what the library could not parse.
// (Names are looked up once per save: making one costs a pattern replace.)
function staysOutside(ref, obj, ctx, L, names) {
  if (obj instanceof L.PDFStream || obj instanceof L.PDFInvalidObject) return true;
  if (ref === ctx.trailerInfo.Encrypt || ref.generationNumber !== 0) return true;
  return obj instanceof L.PDFDict && obj.lookup(names.Type) === names.Sig;
}

// Cross-reference and object streams the library parsed: their objects were taken out of
// them and are written afresh.
function parsedStructure(obj, L, names) {
  if (!(obj instanceof L.PDFRawStream)) return false;
  const type = obj.dict.lookup(names.Type);
  return type === names.XRef || type === names.ObjStm;
}

const ascii = (s) => Uint8Array.from(s, (c) => c.charCodeAt(0));

// The data of an object stream holding `chunk` ([ref, object] pairs): `head`, the pairs of
// object number and offset, then `body`, head and objects each followed by a line feed.
// Each object is written once, straight into a buffer that grows when it falls short (the
// library measures every object, then writes it).
export function packObjects(chunk) {
  let buf = new Uint8Array(64 * 1024);
  let at = 0;
  const offsets = [];
  for (const [ref, obj] of chunk) {
    offsets.push(`${ref.objectNumber} ${at}`);
    for (;;) {
      let n = -1;
      try {
        n = obj.copyBytesInto(buf, at);
      } catch (err) {
        if (!(err instanceof RangeError) || buf.length > 2 ** 30) throw err;
      }
      // Writes past the end of a typed array are dropped: the object fitted if its end did.
      if (n >= 0 && at + n < buf.length) {
        at += n;
        buf[at++] = 0x0a;
        break;
      }
      const bigger = new Uint8Array(Math.max(buf.length * 2, at + (n > 0 ? n + 1 : 0) + 1024));
      bigger.set(buf.subarray(0, at));
      buf = bigger;
    }
  }
  const head = `${offsets.join(' ')}\n`;
  const body = new Uint8Array(head.length + at);
  body.set(ascii(head), 0);
  body.set(buf.subarray(0, at), head.length);
  return { head, body };
}

// Whether the catalog's metadata declares conformance to PDF/A-1, which forbids object
// streams and cross-reference streams.
export function declaresPdfA1(xml) {
  return /pdfaid:part\s*=\s*["']\s*1\s*["']|<pdfaid:part>\s*1\s*<\/pdfaid:part>/.test(xml ?? '');
}

function catalogMetadataXml(doc, L) {
  try {
    const meta = doc.catalog.lookup(L.PDFName.of('Metadata'));
    if (!(meta instanceof L.PDFRawStream)) return null;
    return new TextDecoder('utf-8').decode(L.decodePDFRawStream(meta).decode());
  } catch {
    return null;
  }
}

// The bytes of `doc` (a library document), after embedding what waits to be embedded, as
// the library's `save({ useObjectStreams: true, addDefaultPage: false,
// updateFieldAppearances: false })` writes them but smaller. The document can be saved again
// afterwards: the object numbers taken for the new streams are given back.
export async function saveCompact(doc) {
  const L = lib();
  // A PDF/A-1 file keeps its claim true: written the classic way, with a cross-reference table.
  if (declaresPdfA1(catalogMetadataXml(doc, L))) {
    return doc.save({ useObjectStreams: false, addDefaultPage: false, updateFieldAppearances: false });
  }
  await doc.flush();
  const ctx = doc.context;
  const [major, minor] = ctx.header.getVersionString().split('.').map(Number);
  if (major < 1 || (major === 1 && minor < 5)) ctx.header = L.PDFHeader.forVersion(1, 7);
  const security = ctx.security;
  const firstTemporary = ctx.largestObjectNumber + 1;

  const outside = [];
  const chunks = [];
  const names = Object.fromEntries(['Type', 'Sig', 'XRef', 'ObjStm'].map((n) => [n, L.PDFName.of(n)]));
  for (const [ref, obj] of ctx.enumerateIndirectObjects()) {
    if (parsedStructure(obj, L, names)) continue;
    if (staysOutside(ref, obj, ctx, L, names)) {
      outside.push([ref, obj]);
      continue;
    }
    if (!chunks.length || chunks[chunks.length - 1].length === OBJECTS_PER_STREAM) chunks.push([]);
    chunks[chunks.length - 1].push([ref, obj]);
  }

  // Object streams and other large streams waiting for compression are compressed by the
  // platform, in parallel; small ones (marks drawn on a page) are left to the library, for which
  // an asynchronous round trip would cost more than the work.
  const streams = await Promise.all(chunks.map(async (chunk) => {
    const { head, body } = packObjects(chunk);
    const dict = ctx.obj({ Type: 'ObjStm', N: chunk.length, First: head.length, Filter: 'FlateDecode' });
    return [ctx.nextRef(), L.PDFRawStream.of(dict, await deflate(body))];
  }));
  const pending = [];
  for (const [, obj] of outside) {
    if (!(obj instanceof L.PDFFlateStream) || !obj.encode || obj.contentsCache.getValue()) continue;
    const plain = obj.getUnencodedContents();
    if (plain.length >= NATIVE_DEFLATE_FROM) pending.push(deflate(plain).then((packed) => obj.updateContents(packed)));
  }
  await Promise.all(pending);

  const written = [...outside, ...streams];
  if (security) {
    for (const [ref, obj] of written) {
      if (obj instanceof L.PDFStream) obj.updateContents(security.getEncryptFn(ref.objectNumber, ref.generationNumber)(obj.getContents()));
    }
  }

  const xrefRef = ctx.nextRef();
  const { Root, Encrypt, Info, ID } = ctx.trailerInfo;
  const xref = L.PDFCrossRefStream.create(ctx.obj({ Size: xrefRef.objectNumber + 1, Root, Encrypt, Info, ID }), true);
  const head = (ref) => ascii(`${ref.objectNumber} ${ref.generationNumber} obj\n`);
  const TAIL = ascii('\nendobj\n\n');
  let size = ctx.header.sizeInBytes() + 2;
  const layout = [];
  for (const [ref, obj] of written) {
    xref.addUncompressedEntry(ref, size);
    const h = head(ref);
    layout.push([h, obj]);
    size += h.length + obj.sizeInBytes() + TAIL.length;
  }
  streams.forEach(([streamRef], i) => chunks[i].forEach(([ref], index) => xref.addCompressedEntry(ref, streamRef, index)));
  xref.addUncompressedEntry(xrefRef, size);
  const xrefAt = size;
  const xrefHead = head(xrefRef);
  size += xrefHead.length + xref.sizeInBytes() + TAIL.length;
  const trailer = L.PDFTrailer.forLastCrossRefSectionOffset(xrefAt);
  size += trailer.sizeInBytes();

  const out = new Uint8Array(size);
  let at = ctx.header.copyBytesInto(out, 0);
  out[at++] = 0x0a;
  out[at++] = 0x0a;
  for (const [h, obj] of [...layout, [xrefHead, xref]]) {
    out.set(h, at);
    at += h.length;
    at += obj.copyBytesInto(out, at);
    out.set(TAIL, at);
    at += TAIL.length;
  }
  at += trailer.copyBytesInto(out, at);
  if (at !== size) throw new Error(`wrote ${at} bytes of ${size}`);

  for (let n = firstTemporary; n <= xrefRef.objectNumber; n++) ctx.delete(L.PDFRef.of(n));
  ctx.largestObjectNumber = firstTemporary - 1;
  return out;
}
