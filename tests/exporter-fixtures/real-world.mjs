// Files as they are found in the wild, written byte by byte (no PDF library involved, so
// the fixtures hold exactly the quirk under test): an update reusing an object number at a
// higher generation, indirect stream lengths with "endstream" inside the data, a misspelt
// catalog type, abbreviated filter names, junk after startxref, a broken trailer; and
// password-protected copies made with qpdf. Every page shows its words with a standard
// font, so pdftotext can tell whether the text survived a save.
//
//   node tests/exporter-fixtures/real-world.mjs [folder]   writes them all, prints the folder
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { deflateSync } from 'node:zlib';
import { withTemp } from './fixtures.mjs';

export const USER_PASSWORD = 'open sesame';
export const OWNER_PASSWORD = 'owner-secret';

const latin1 = (s) => Buffer.from(s, 'latin1');

// A content stream showing each word on its own line.
export function showWords(words, extra = '') {
  const lines = words.map((w, i) => `BT /F1 18 Tf 72 ${760 - i * 30} Td (${w}) Tj ET`);
  return `${lines.join('\n')}${extra}\n`;
}

// An object: `body` is the text between "obj" and "endobj"; a stream is given as
// { dict, data } where `dict` lacks /Length unless `length` says how to write it.
export function streamObject(dict, data, { length = 'direct', filterName = null } = {}) {
  return { dict, data: Buffer.isBuffer(data) ? data : latin1(data), length, filterName };
}

// Writes revisions one after the other. A revision: { objects: [[num, gen, body]], free:
// [[num, nextGen]], compressed: [[num, objectStream, index]], trailer: text inside << >> (without /Size, /Prev), xrefStream: number
// of the cross-reference stream object or null for a classic table }. Stream objects whose
// `length` is { ref: [num, gen] } get that object written right after them, holding the
// real length, like writers that stream their output do.
export function writeRevisions(revisions, { header = '%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', tail = '' } = {}) {
  const parts = [latin1(header)];
  let size = parts[0].length;
  const push = (buf) => {
    parts.push(buf);
    size += buf.length;
  };
  let prev = null;
  let maxNum = 0;
  for (const rev of revisions) {
    const offsets = new Map(); // "num gen" → offset
    const entries = [];
    const writeObject = (num, gen, body) => {
      offsets.set(num, { gen, offset: size });
      maxNum = Math.max(maxNum, num);
      if (typeof body === 'string') {
        push(latin1(`${num} ${gen} obj\n${body}\nendobj\n`));
        return;
      }
      const { dict, data, length } = body;
      let lengthText = '';
      let deferred = null;
      if (length === 'direct') lengthText = ` /Length ${data.length}`;
      else if (length?.ref) {
        lengthText = ` /Length ${length.ref[0]} ${length.ref[1]} R`;
        deferred = length.ref;
      } else if (typeof length === 'number') lengthText = ` /Length ${length}`;
      push(latin1(`${num} ${gen} obj\n<< ${dict}${lengthText} >>\nstream\n`));
      push(data);
      push(latin1('\nendstream\nendobj\n'));
      if (deferred) writeObject(deferred[0], deferred[1], String(data.length));
    };
    for (const [num, gen, body] of rev.objects) writeObject(num, gen, body);
    for (const [num, gen] of offsets.entries()) entries.push({ num, type: 1, ...gen });
    for (const [num, nextGen] of rev.free ?? []) entries.push({ num, type: 0, gen: nextGen, offset: 0 });
    // Objects inside object stream `stm` at `index` (cross-reference streams only).
    for (const [num, stm, index] of rev.compressed ?? []) entries.push({ num, type: 2, offset: stm, gen: index });
    if (prev === null) entries.push({ num: 0, type: 0, gen: 65535, offset: 0 });
    entries.sort((a, b) => a.num - b.num);
    const xrefOffset = size;
    if (rev.xrefStream) {
      const self = rev.xrefStream;
      maxNum = Math.max(maxNum, self);
      entries.push({ num: self, type: 1, gen: 0, offset: xrefOffset });
      entries.sort((a, b) => a.num - b.num);
      const index = entries.map((e) => `${e.num} 1`).join(' ');
      const data = Buffer.concat(entries.map((e) => {
        const row = Buffer.alloc(7);
        row[0] = e.type;
        row.writeUInt32BE(e.offset, 1);
        row.writeUInt16BE(e.gen, 5);
        return row;
      }));
      const dict = `/Type /XRef /Size ${maxNum + 1} /W [1 4 2] /Index [${index}] ${rev.trailer}` +
        `${prev !== null ? ` /Prev ${prev}` : ''} /Length ${data.length}`;
      push(latin1(`${self} 0 obj\n<< ${dict} >>\nstream\n`));
      push(data);
      push(latin1(`\nendstream\nendobj\nstartxref\n${xrefOffset}\n%%EOF\n`));
    } else {
      let table = 'xref\n';
      for (const e of entries) {
        table += `${e.num} 1\n${String(e.offset).padStart(10, '0')} ${String(e.gen).padStart(5, '0')} ${e.type ? 'n' : 'f'} \n`;
      }
      const trailer = rev.brokenTrailer ?? `trailer\n<< /Size ${maxNum + 1} ${rev.trailer}${prev !== null ? ` /Prev ${prev}` : ''} >>\n`;
      push(latin1(`${table}${trailer}startxref\n${xrefOffset}\n%%EOF\n`));
    }
    prev = xrefOffset;
  }
  if (tail) push(latin1(tail));
  return new Uint8Array(Buffer.concat(parts));
}

// The objects of a one-page document showing `words`: 1 catalog, 2 page tree, 3 page,
// 4 font, 5 content.
function basicObjects(words, { catalogType = 'Catalog', content = null, contentOptions = {} } = {}) {
  return [
    [1, 0, `<< /Type /${catalogType} /Pages 2 0 R >>`],
    [2, 0, '<< /Type /Pages /Kids [3 0 R] /Count 1 >>'],
    [3, 0, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>'],
    [4, 0, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>'],
    [5, 0, content ?? streamObject('', showWords(words), contentOptions)],
  ];
}

export const REUSE_WORDS = ['REUSEFIRSTX', 'REUSESECONDX'];

// Object 8 starts as a dictionary that the catalog names; an update deletes it (generation
// 0 freed, next generation 1) without rewriting the catalog, and a later update writes
// object 8 generation 1 again as a second content stream of the page. Every section is a
// cross-reference stream. The catalog's old reference now stands for nothing (null), and
// the stale word must not come back.
export function reusedGeneration() {
  const base = basicObjects([REUSE_WORDS[0]]);
  base[0] = [1, 0, '<< /Type /Catalog /Pages 2 0 R /VelnorOld 8 0 R >>'];
  base.push([8, 0, '<< /Note (STALEWORDX) >>']);
  const page = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents [5 0 R 8 1 R] >>';
  return writeRevisions([
    { objects: base, trailer: '/Root 1 0 R', xrefStream: 9 },
    { objects: [], free: [[8, 1]], trailer: '/Root 1 0 R', xrefStream: 10 },
    {
      objects: [[8, 1, streamObject('', `BT /F1 18 Tf 72 500 Td (${REUSE_WORDS[1]}) Tj ET\n`)], [3, 0, page]],
      trailer: '/Root 1 0 R',
      xrefStream: 11,
    },
  ]);
}

export const LENGTH_WORDS = ['LENGTHONEX', 'LENGTHTWOX', 'LENGTHTHREEX'];

// The content stream's /Length is an indirect object written after the stream, and its
// data holds the word endstream: in a comment, or in a string shown on the page.
export function indirectLength(where = 'comment') {
  const [a, b, c] = LENGTH_WORDS;
  const trap = where === 'comment'
    ? `BT /F1 18 Tf 72 760 Td (${a}) Tj ET\n% endstream of the first line\nBT /F1 18 Tf 72 730 Td (${b}) Tj ET\n`
    : `BT /F1 18 Tf 72 760 Td (${a}) Tj ET\nBT /F1 18 Tf 72 730 Td (${b} endstream) Tj ET\n`;
  const data = `${trap}BT /F1 18 Tf 72 700 Td (${c}) Tj ET\n`;
  return writeRevisions([{
    objects: basicObjects([], { content: streamObject('', data, { length: { ref: [6, 0] } }) }),
    trailer: '/Root 1 0 R',
  }]);
}

export const DAMAGE_WORDS = ['DAMAGEDPAGEX', 'STILLREADX'];

// Damaged files a tolerant reader still opens. `kind`:
//   catalogType  the catalog's /Type misspelt;
//   abbreviated  the content stream and the object stream compressed with /Filter /Fl;
//   junk         bytes that are not a number after startxref;
//   trailer      a trailer dictionary that never closes.
export function damaged(kind) {
  const words = DAMAGE_WORDS;
  if (kind === 'catalogType') {
    return writeRevisions([{ objects: basicObjects(words, { catalogType: 'Catalg' }), trailer: '/Root 1 0 R' }]);
  }
  if (kind === 'abbreviated') {
    const packed = deflateSync(latin1(showWords(words)));
    const objects = basicObjects(words, { content: streamObject('/Filter /Fl', packed) });
    // The font lives in an object stream compressed the same way.
    const inner = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>';
    const head = '4 0 ';
    const objStm = deflateSync(latin1(head + inner));
    objects[3] = [6, 0, streamObject(`/Type /ObjStm /N 1 /First ${head.length} /Filter [/Fl]`, objStm)];
    return writeRevisions([{ objects, compressed: [[4, 6, 0]], trailer: '/Root 1 0 R', xrefStream: 7 }]);
  }
  if (kind === 'junk') {
    const bytes = writeRevisions([{ objects: basicObjects(words), trailer: '/Root 1 0 R' }]);
    const text = Buffer.from(bytes).toString('latin1').replace(/startxref\n\d+\n%%EOF\n$/, 'startxref\n#junk!\n\x00\x01garbage\n');
    return new Uint8Array(latin1(text));
  }
  if (kind === 'trailer') {
    return writeRevisions([{
      objects: basicObjects(words),
      trailer: '',
      brokenTrailer: 'trailer\n<< /Size 6 /Root 1 0 R /Info [ (unterminated\n',
    }]);
  }
  throw new Error(`unknown damage ${kind}`);
}

export const PREDICTED_WORDS = ['PREDICTEDX'];

// The page tree and the page live in an object stream whose data passes through a PNG
// predictor (/DecodeParms /Predictor 12), which pdf.js undoes and the output library does
// not: a file the library still cannot read, left to the picture fallback.
export function predictedObjectStream() {
  const columns = 8;
  const inner = ['<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>'];
  const offsets = [0, inner[0].length + 1];
  const head = `2 ${offsets[0]} 3 ${offsets[1]} `;
  let data = head + inner.join(' ');
  data += ' '.repeat((columns - (data.length % columns)) % columns);
  const rows = [];
  for (let i = 0; i < data.length; i += columns) rows.push(Buffer.from([0]), latin1(data.slice(i, i + columns)));
  const objects = [
    [1, 0, '<< /Type /Catalog /Pages 2 0 R >>'],
    [4, 0, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>'],
    [5, 0, streamObject('', showWords(PREDICTED_WORDS))],
    [6, 0, streamObject(`/Type /ObjStm /N 2 /First ${head.length} /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns ${columns} >>`,
      deflateSync(Buffer.concat(rows)))],
  ];
  return writeRevisions([{ objects, compressed: [[2, 6, 0], [3, 6, 1]], trailer: '/Root 1 0 R', xrefStream: 7 }]);
}

// ---- Password-protected copies

// The ciphers qpdf can write and the arguments that ask for them.
export const CIPHERS = {
  'RC4-128': { bits: ['128', '--use-aes=n'], before: ['--allow-weak-crypto'] },
  'AES-128': { bits: ['128', '--use-aes=y'], before: [] },
  'AES-256': { bits: ['256'], before: [] },
};

// `user` '' gives a file that opens without a password but carries the owner's restrictions.
export function protect(bytes, cipher, { user = USER_PASSWORD, owner = OWNER_PASSWORD } = {}) {
  const { bits, before } = CIPHERS[cipher];
  return withTemp((dir) => {
    writeFileSync(join(dir, 'in.pdf'), bytes);
    execFileSync('qpdf', [...before, '--encrypt', user, owner, ...bits, '--print=none', '--modify=none', '--', join(dir, 'in.pdf'), join(dir, 'out.pdf')]);
    return new Uint8Array(readFileSync(join(dir, 'out.pdf')));
  });
}

export const PROTECTED_WORDS = ['GUARDEDONEX', 'GUARDEDTWOX'];

// Two pages of words, compressed streams, with an object stream: what qpdf makes of a
// plain file.
export function guardedPlain() {
  const objects = [
    [1, 0, '<< /Type /Catalog /Pages 2 0 R >>'],
    [2, 0, '<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>'],
    [3, 0, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>'],
    [4, 0, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>'],
    [5, 0, streamObject('/Filter /FlateDecode', deflateSync(latin1(showWords([PROTECTED_WORDS[0]]))))],
    [6, 0, '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 7 0 R >>'],
    [7, 0, streamObject('/Filter /FlateDecode', deflateSync(latin1(showWords([PROTECTED_WORDS[1]]))))],
  ];
  return writeRevisions([{ objects, trailer: '/Root 1 0 R' }]);
}

export const FIXTURES = {
  reusedGeneration,
  indirectLengthComment: () => indirectLength('comment'),
  indirectLengthString: () => indirectLength('string'),
  damagedCatalogType: () => damaged('catalogType'),
  damagedAbbreviated: () => damaged('abbreviated'),
  damagedJunk: () => damaged('junk'),
  damagedTrailer: () => damaged('trailer'),
  predictedObjectStream,
  ...Object.fromEntries(Object.keys(CIPHERS).flatMap((c) => [
    [`user-${c}`, () => protect(guardedPlain(), c)],
    [`owner-${c}`, () => protect(guardedPlain(), c, { user: '' })],
  ])),
};

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const folder = process.argv[2] ?? mkdtempSync(join(tmpdir(), 'velnor-real-world-'));
  for (const [name, make] of Object.entries(FIXTURES)) writeFileSync(join(folder, `${name}.pdf`), make());
  console.log(folder);
}
