// Tolerance for files found in the wild. The output library's parser reads a file from the
// first byte to the last and trusts less than a viewer does; where it gives up on, or
// silently damages, a file that pdf.js shows, the file's pages would become pictures or
// lose text. Its parser is adjusted here, through the classes the library exports, before
// the first load; nothing of the library's own files is changed.
//
// What is adjusted, and why:
// - Stream lengths. The parser takes a direct /Length, but for an indirect one (an object
//   that usually follows the stream) it scans for the first "endstream", which may be a word
//   inside the data (a comment, a string) and cuts the page's content there. The length
//   object is found through the file's own object headers (the parser has not reached it
//   yet) and used when the data at offset + length is followed by "endstream"; the scan
//   stays for missing and wrong lengths.
// - Abbreviated filter names (/Fl for /FlateDecode...), legal only in inline images but
//   written by some producers for whole streams: written out in full as soon as a stream is
//   parsed, so object streams decode and the saved file is read by strict readers.
// - A catalog whose /Type is wrong or missing, when it is what the trailer names as /Root.
// - Junk after "startxref" and a trailer dictionary that does not parse: skipped; the
//   catalog is then found among the objects, as the library already does without a trailer.
// - An object number written again at a higher generation by an incremental update: the
//   parser keeps every generation and the writer then lists the number twice, which no
//   reader opens. Only the newest generation is kept; a reference to an older one stands for
//   nothing (null), as it does for a reader.
// - Names, for speed only: read in one pass instead of a character at a time, the same name
//   objects as the library's.
import { lib } from './objects.js';

export const FILTER_NAMES = Object.freeze({
  Fl: 'FlateDecode',
  AHx: 'ASCIIHexDecode',
  A85: 'ASCII85Decode',
  LZW: 'LZWDecode',
  RL: 'RunLengthDecode',
  CCF: 'CCITTFaxDecode',
  DCT: 'DCTDecode',
});

// The full name of a filter, given its name without the slash.
export function fullFilterName(name) {
  return Object.hasOwn(FILTER_NAMES, name) ? FILTER_NAMES[name] : name;
}

const isWhite = (b) => b === 0x20 || b === 0x0a || b === 0x0d || b === 0x09 || b === 0x0c || b === 0x00;
const ENDSTREAM = [...'endstream'].map((c) => c.charCodeAt(0));

// Whether `length` bytes of stream data starting at `start` end where the stream ends: the
// bytes that follow are blanks (the end-of-line before the keyword) and then "endstream".
export function lengthFits(bytes, start, length) {
  if (!Number.isInteger(length) || length < 0 || start + length > bytes.length) return false;
  let at = start + length;
  while (at < bytes.length && isWhite(bytes[at])) at++;
  if (at + ENDSTREAM.length > bytes.length) return false;
  return ENDSTREAM.every((c, i) => bytes[at + i] === c);
}

// Where each object's body starts, by "num gen" (the last header of a number and generation
// in the file wins, as a later revision replaces an earlier one). One pass over the file.
export function objectBodies(bytes) {
  const text = new TextDecoder('latin1').decode(bytes);
  const found = new Map();
  const header = /(?<![0-9])(\d{1,10})[ \t\r\n\f\0]+(\d{1,5})[ \t\r\n\f\0]+obj(?![A-Za-z0-9])/g;
  for (let m = header.exec(text); m; m = header.exec(text)) found.set(`${Number(m[1])} ${Number(m[2])}`, header.lastIndex);
  return found;
}

// The whole number an object's body holds, or null.
export function integerAt(bytes, at) {
  const text = new TextDecoder('latin1').decode(bytes.subarray(at, at + 64));
  const m = /^[ \t\r\n\f\0]*\+?(\d+)[ \t\r\n\f\0]*endobj/.exec(text);
  return m ? Number(m[1]) : null;
}

// ---- Parser adjustments

const keyword = (s) => [...s].map((c) => c.charCodeAt(0));
// The stream keyword with the end-of-line variants the library accepts, longest first.
const STREAM_STARTS = ['stream \r\n', 'stream\r\n', 'stream\r', 'stream\n', 'stream'].map(keyword);
const PATCHED = Symbol.for('velnor.parser.patched');

function normaliseFilters(L, dict) {
  const key = L.PDFName.of('Filter');
  const filter = dict.get(key);
  const full = (v) => (v instanceof L.PDFName ? L.PDFName.of(fullFilterName(v.decodeText())) : v);
  if (filter instanceof L.PDFName) {
    dict.set(key, full(filter));
  } else if (filter instanceof L.PDFArray) {
    for (let i = 0; i < filter.size(); i++) filter.set(i, full(filter.get(i)));
  }
}

// The declared length of a stream: a number, or an indirect number that is either already
// parsed or found through the object headers of the file.
function declaredLength(parser, L, value) {
  if (value instanceof L.PDFNumber) return value.asNumber();
  if (!(value instanceof L.PDFRef)) return null;
  const known = parser.context.lookup(value);
  if (known instanceof L.PDFNumber) return known.asNumber();
  if (known !== undefined) return null;
  const raw = parser.bytes.bytes;
  parser.velnorBodies ??= objectBodies(raw);
  const at = parser.velnorBodies.get(`${value.objectNumber} ${value.generationNumber}`);
  return at === undefined ? null : integerAt(raw, at);
}

// Bytes that end a name: white space and delimiters.
const NAME_END = new Uint8Array(256);
for (const c of '\0\t\n\f\r ()<>[]{}/%') NAME_END[c.charCodeAt(0)] = 1;
const NAMES = new Map(); // token as written → the library's name object

// A name read in one pass over the bytes; the library reads and appends one character at a
// time, and names (a resource per text line in some producers' pages) are half of what
// parsing a large file costs. The same object comes out: the library's own pooled name for
// the token with its #xx escapes decoded.
function parseName() {
  const L = lib();
  const stream = this.bytes;
  stream.assertNext(0x2f /* / */);
  const raw = stream.bytes;
  const start = stream.offset();
  let end = start;
  while (end < raw.length && !NAME_END[raw[end]]) end++;
  let token = '';
  for (let i = start; i < end; i++) token += String.fromCharCode(raw[i]);
  stream.moveTo(end);
  stream.column += end - start;
  let name = NAMES.get(token);
  if (!name) {
    name = L.PDFName.of(token.replace(/#([0-9A-Fa-f]{2})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16))));
    if (NAMES.size >= 100_000) NAMES.clear(); // bounded: a session opens many files
    NAMES.set(token, name);
  }
  return name;
}

function parseDictOrStream(ref) {
  const L = lib();
  const startPos = this.bytes.position();
  const dict = this.parseDict(ref);
  normaliseFilters(L, dict);
  this.skipWhitespaceAndComments();
  if (!STREAM_STARTS.some((k) => this.matchKeyword(k))) return dict;
  const start = this.bytes.offset();
  const length = declaredLength(this, L, dict.get(L.PDFName.of('Length')));
  let end;
  if (length !== null && lengthFits(this.bytes.bytes, start, length)) {
    end = start + length;
    this.bytes.moveTo(end);
    this.skipWhitespaceAndComments();
    this.matchKeyword(ENDSTREAM);
  } else {
    end = this.findEndOfStreamFallback(startPos);
  }
  let contents = this.bytes.slice(start, end);
  if (this.cryptoFactory && ref) {
    contents = this.cryptoFactory.createCipherTransform(ref.objectNumber, ref.generationNumber).decryptBytes(contents);
  }
  return L.PDFRawStream.of(dict, contents);
}

// Runs `step`, which starts by reading `word`, and, when it throws, leaves the parser just
// past that word: the parser then skips what it cannot read up to the next object, table,
// trailer or startxref.
function tolerant(step, word) {
  const expected = keyword(word);
  return function tolerantStep(...args) {
    const at = this.bytes.offset();
    try {
      return step.apply(this, args);
    } catch {
      this.bytes.moveTo(at);
      this.skipWhitespaceAndComments();
      this.matchKeyword(expected);
      return undefined;
    }
  };
}

// Keeps the newest generation of every object number; references to the others become null.
export function dropSupersededGenerations(context) {
  const L = lib();
  const newest = new Map();
  const all = context.enumerateIndirectObjects();
  for (const [ref] of all) {
    const gen = newest.get(ref.objectNumber);
    if (gen === undefined || ref.generationNumber > gen) newest.set(ref.objectNumber, ref.generationNumber);
  }
  const stale = new Set();
  for (const [ref] of all) if (ref.generationNumber !== newest.get(ref.objectNumber)) stale.add(ref);
  if (!stale.size) return 0;
  for (const ref of stale) context.delete(ref);
  const clear = (obj) => {
    if (obj instanceof L.PDFStream) obj = obj.dict;
    if (obj instanceof L.PDFDict) {
      for (const [key, v] of obj.entries()) {
        if (stale.has(v)) obj.delete(key);
        else clear(v);
      }
    } else if (obj instanceof L.PDFArray) {
      for (let i = 0; i < obj.size(); i++) {
        if (stale.has(obj.get(i))) obj.set(i, L.PDFNull);
        else clear(obj.get(i));
      }
    }
  };
  for (const [, obj] of context.enumerateIndirectObjects()) clear(obj);
  return stale.size;
}

// The trailer's /Root is the catalog even when its /Type says otherwise.
export function acceptRootCatalog(context) {
  const L = lib();
  const ref = context.trailerInfo.Root;
  const root = ref ? context.lookup(ref) : undefined;
  if (!(root instanceof L.PDFDict) || root instanceof L.PDFCatalog) return false;
  if (!(context.lookup(root.get(L.PDFName.of('Pages'))) instanceof L.PDFDict)) return false;
  const entries = new Map(root.entries());
  entries.set(L.PDFName.of('Type'), L.PDFName.of('Catalog'));
  context.assign(ref, L.PDFCatalog.fromMapWithContext(entries, context));
  return true;
}

// Adjusts the parser of the library `L` (once; later calls do nothing).
export function patchParser(L = lib()) {
  const proto = L.PDFParser.prototype;
  if (proto[PATCHED]) return;
  proto[PATCHED] = true;
  proto.parseDictOrStream = parseDictOrStream;
  L.PDFObjectParser.prototype.parseName = parseName;
  proto.maybeParseTrailer = tolerant(proto.maybeParseTrailer, 'startxref');
  proto.maybeParseTrailerDict = tolerant(proto.maybeParseTrailerDict, 'trailer');
  // Called once, when the whole file has been read.
  const recoverRoot = proto.maybeRecoverRoot;
  proto.maybeRecoverRoot = function maybeRecoverRoot() {
    dropSupersededGenerations(this.context);
    acceptRootCatalog(this.context);
    recoverRoot.call(this);
  };
}

// PDFDocument.load with the adjusted parser.
export function loadDocument(bytes, options) {
  const L = lib();
  patchParser(L);
  return L.PDFDocument.load(bytes, options);
}
