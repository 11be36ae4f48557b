// The output read back before anything is written: a save that reports success must leave
// a file that opens. Reading it back with the library alone would prove little, since its
// parser reads front to back and never looks at the cross-reference, which is what every
// other reader starts from; so the cross-reference is checked against the bytes as well.
// Parsing only: nothing is saved again.
import { lib } from './objects.js';
import { loadDocument, patchParser } from './repair.js';

const PARSE_OBJECTS_PER_TICK = 5000;

// Faults of cross-reference `entries` ({ num, gen, type: 1 in the file at `offset`, 2 in
// object stream `offset`, 0 free }) against the file's `bytes`: an object number listed
// twice, an entry whose offset does not hold that object's header, an object stream that
// is not itself listed in the file. Empty when a reader can find every object.
export function xrefFaults(bytes, entries) {
  const faults = [];
  const seen = new Set();
  const inFile = new Set();
  for (const e of entries) {
    if (seen.has(e.num)) faults.push(`object ${e.num} listed twice`);
    seen.add(e.num);
    if (e.type === 1) inFile.add(e.num);
  }
  const decoder = new TextDecoder('latin1');
  for (const e of entries) {
    if (e.type === 1) {
      const head = decoder.decode(bytes.subarray(e.offset, e.offset + 32));
      const m = /^(\d+)[ \t\r\n\f\0]+(\d+)[ \t\r\n\f\0]+obj/.exec(head);
      if (!m || Number(m[1]) !== e.num || Number(m[2]) !== e.gen) faults.push(`object ${e.num} ${e.gen} not at offset ${e.offset}`);
    } else if (e.type === 2 && !inFile.has(e.offset)) {
      faults.push(`object ${e.num} in missing object stream ${e.offset}`);
    }
  }
  return faults;
}

// Offset of the last cross-reference section, from the file's end.
export function startXref(bytes) {
  const tail = new TextDecoder('latin1').decode(bytes.subarray(Math.max(0, bytes.length - 1024)));
  const m = /startxref[ \t\r\n\f\0]+(\d+)[ \t\r\n\f\0]+%%EOF[ \t\r\n\f\0]*$/.exec(tail);
  return m ? Number(m[1]) : null;
}

// Entries of a classic cross-reference table starting at `at`.
export function tableEntries(bytes, at) {
  const text = new TextDecoder('latin1').decode(bytes.subarray(at, bytes.indexOf(0x74 /* t */, at) + 1 || undefined));
  const entries = [];
  const lines = text.split(/\r\n|\r|\n/).slice(1);
  let num = 0;
  for (const line of lines) {
    const head = /^(\d+) (\d+)\s*$/.exec(line);
    const row = /^(\d{10}) (\d{5}) ([nf])/.exec(line);
    if (head) num = Number(head[1]);
    else if (row) entries.push({ num: num++, gen: Number(row[2]), type: row[3] === 'n' ? 1 : 0, offset: Number(row[1]) });
    else break;
  }
  return entries;
}

function streamEntries(L, context, bytes, at) {
  const head = /^(\d+)[ \t\r\n\f\0]+(\d+)[ \t\r\n\f\0]+obj/.exec(new TextDecoder('latin1').decode(bytes.subarray(at, at + 32)));
  const stream = head && context.lookup(L.PDFRef.of(Number(head[1]), Number(head[2])));
  if (!(stream instanceof L.PDFRawStream) || stream.dict.get(L.PDFName.of('Type')) !== L.PDFName.of('XRef')) {
    throw new Error(`no cross-reference at offset ${at}`);
  }
  return L.PDFXRefStreamParser.forStream(stream).parseEntries().map((e) => ({
    num: e.ref.objectNumber,
    gen: e.ref.generationNumber,
    type: e.deleted ? 0 : e.inObjectStream ? 2 : 1,
    offset: e.offset,
  }));
}

function countPages(L, context) {
  const catalog = context.lookup(context.trailerInfo.Root);
  if (!(catalog instanceof L.PDFCatalog)) throw new Error('no catalog');
  let n = 0;
  catalog.Pages().traverse((node) => {
    if (node instanceof L.PDFPageLeaf) n++;
  });
  return n;
}

// Resolves when `bytes` parse and every object is where the cross-reference says, with
// `pages` pages; rejects with the reason otherwise. `password`: the one the output was
// protected with, or null.
export async function verifyOutput(bytes, options) {
  try {
    await readBack(bytes, options);
  } catch (err) {
    const failure = new Error(`the file built does not read back (${err?.message ?? err})`, { cause: err });
    // Known by name where the failure is told to the user.
    failure.name = 'OutputUnreadableError';
    throw failure;
  }
}

async function readBack(bytes, { pages, password = null }) {
  const L = lib();
  patchParser(L);
  const context = await L.PDFParser.forBytesWithOptions(bytes, PARSE_OBJECTS_PER_TICK).parseDocument();
  const at = startXref(bytes);
  if (at === null) throw new Error('no startxref at the end');
  const entries = bytes[at] === 0x78 /* x */ ? tableEntries(bytes, at) : streamEntries(L, context, bytes, at);
  if (!entries.length) throw new Error('empty cross-reference');
  const faults = xrefFaults(bytes, entries);
  if (faults.length) throw new Error(`cross-reference: ${faults.slice(0, 3).join('; ')}`);
  let count;
  if (context.lookup(context.trailerInfo.Encrypt)) {
    if (password === null) throw new Error('the file is encrypted');
    const doc = await loadDocument(bytes, { updateMetadata: false, parseSpeed: PARSE_OBJECTS_PER_TICK, password });
    count = doc.getPageCount();
  } else {
    count = countPages(L, context);
  }
  if (count !== pages) throw new Error(`${count} pages instead of ${pages}`);
}
