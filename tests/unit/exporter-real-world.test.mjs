// Saving files as they are found in the wild, under Node with the real output library:
// updates reusing an object number, indirect stream lengths, damaged structure, password
// protection; and the read-back that stands between a build and the disk. Results are
// checked with qpdf and poppler, never with the library alone.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const pdfLib = await import('@cantoo/pdf-lib');
globalThis.PDFLib = pdfLib.default ?? pdfLib;

const F = await import('../exporter-fixtures/fixtures.mjs');
const R = await import('../exporter-fixtures/real-world.mjs');
const E = await import('../../src/js/exporter.js');

const A4V = [0, 0, 595, 842];
const latin1 = (s) => new Uint8Array(Buffer.from(s, 'latin1'));

// The job of a document opened from `bytes` alone, every page in order, as the app makes it.
function soleJob(bytes, { pages = 1, password = null } = {}) {
  const src = {
    id: 's', name: 'doc.pdf', bytes, pdf: { annotationStorage: { size: 0 } },
    proxies: Array.from({ length: pages }, () => ({})), encrypted: password !== null, password, linkService: null,
  };
  return {
    pages: Array.from({ length: pages }, (_, idx) => ({ uid: `u${idx}`, src: 's', idx, base: 0, rot: 0, view: A4V, annots: [] })),
    sources: new Map([['s', src]]),
    primary: 's',
    meta: null,
    images: new Map(),
  };
}

// Builds and reads back as saving does; the file must then pass qpdf --check.
async function save(job) {
  assert.deepEqual(await E.rasterSources(job), [], 'kept as pages, not pictures');
  const out = await E.buildPdf(job);
  await E.verifyOutput(out, { pages: job.pages.length, password: out.protected ? E.outputPassword(job) : null });
  return out;
}

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'latin1', stdio: ['ignore', 'pipe', 'pipe'] });
const checked = (bytes, password = null) =>
  F.tool(bytes, (f) => run('qpdf', [...(password === null ? [] : [`--password=${password}`]), '--check', f]));
const textOf = (bytes, password = null) =>
  F.tool(bytes, (f) => run('pdftotext', [...(password === null ? [] : ['-upw', password]), f, '-']));
const infoOf = (bytes, password = null) =>
  F.tool(bytes, (f) => {
    try {
      return run('pdfinfo', [...(password === null ? [] : ['-upw', password]), f]);
    } catch (err) {
      return `FAILED ${err.stderr}`;
    }
  });

// ---------------------------------------------------------------------------------------
describe('files found in the wild keep their text when saved', () => {
  const rows = [
    { name: 'an update reusing object 8 at generation 1', make: R.reusedGeneration, words: R.REUSE_WORDS, gone: ['STALEWORDX'] },
    { name: 'an indirect /Length, "endstream" in a comment', make: () => R.indirectLength('comment'), words: R.LENGTH_WORDS },
    { name: 'an indirect /Length, "endstream" in a shown string', make: () => R.indirectLength('string'), words: [...R.LENGTH_WORDS, 'endstream'] },
    { name: 'a catalog whose /Type is misspelt', make: () => R.damaged('catalogType'), words: R.DAMAGE_WORDS },
    { name: 'streams and an object stream with /Filter /Fl', make: () => R.damaged('abbreviated'), words: R.DAMAGE_WORDS },
    { name: 'junk after startxref', make: () => R.damaged('junk'), words: R.DAMAGE_WORDS },
    { name: 'a trailer dictionary that never closes', make: () => R.damaged('trailer'), words: R.DAMAGE_WORDS },
  ];
  for (const { name, make, words, gone = [] } of rows) {
    test(name, async () => {
      const input = make();
      // The fixture is what a tolerant reader shows: every word on the page.
      const before = textOf(input);
      for (const w of words) assert.ok(before.includes(w), `input shows ${w}`);
      const out = await save(soleJob(input));
      assert.match(checked(out), /No syntax or stream encoding errors found/);
      const text = textOf(out);
      for (const w of words) assert.ok(text.includes(w), `${w} in ${JSON.stringify(text)}`);
      const all = F.allBytes(out);
      for (const w of gone) assert.equal(F.containsWord(all, w), false, `${w} left in the file`);
      // Abbreviations do not reach the written file, where strict readers would stop.
      assert.doesNotMatch(F.tool(out, (f) => run('qpdf', ['--qdf', '--object-streams=disable', f, '-'])), /\/Fl\b/);
    });
  }
});

test('an object stream behind a predictor is still beyond the library: its pages go to the picture fallback', async () => {
  assert.match(textOf(R.predictedObjectStream()), /PREDICTEDX/);
  assert.deepEqual((await E.rasterSources(soleJob(R.predictedObjectStream()))).map((s) => s.name), ['doc.pdf']);
});

describe('password-protected files are written as pages', () => {
  const words = R.PROTECTED_WORDS;
  for (const cipher of Object.keys(R.CIPHERS)) {
    test(`${cipher}, opened with the user password: protected again with it`, async () => {
      const input = R.protect(R.guardedPlain(), cipher);
      const out = await save(soleJob(input, { pages: 2, password: R.USER_PASSWORD }));
      assert.equal(out.protected, true);
      assert.match(checked(out, R.USER_PASSWORD), /No syntax or stream encoding errors found/);
      assert.match(infoOf(out), /^FAILED .*Incorrect password/s);
      const info = infoOf(out, R.USER_PASSWORD);
      assert.match(info, /Pages:\s+2\n/);
      assert.match(info, /Encrypted:\s+yes .*algorithm:AES-256/);
      const text = textOf(out, R.USER_PASSWORD);
      for (const w of words) assert.ok(text.includes(w), w);
    });

    test(`${cipher}, restrictions only (no password to open): saved without them`, async () => {
      const input = R.protect(R.guardedPlain(), cipher, { user: '' });
      assert.match(infoOf(input), /Encrypted:\s+yes/);
      const out = await save(soleJob(input, { pages: 2 }));
      assert.equal(out.protected, false);
      assert.match(checked(out), /No syntax or stream encoding errors found/);
      const info = infoOf(out);
      assert.match(info, /Pages:\s+2\n/);
      assert.match(info, /Encrypted:\s+no/);
      const text = textOf(out);
      for (const w of words) assert.ok(text.includes(w), w);
    });
  }

  test('the owner password typed at opening reads the file too', async () => {
    const input = R.protect(R.guardedPlain(), 'AES-128');
    const out = await save(soleJob(input, { pages: 2, password: R.OWNER_PASSWORD }));
    assert.match(infoOf(out, R.OWNER_PASSWORD), /Pages:\s+2\n/);
  });

  test('a password that does not open the file leaves its pages to the picture fallback', async () => {
    const job = soleJob(R.protect(R.guardedPlain(), 'AES-256'), { pages: 2, password: 'not it' });
    assert.deepEqual((await E.rasterSources(job)).map((s) => s.name), ['doc.pdf']);
  });

  test('which password protects the output', () => {
    const src = (id, password, encrypted = password !== null) => [id, { id, encrypted, password }];
    const sources = new Map([src('plain', null), src('a', 'pa'), src('b', 'pb'), src('empty', '')]);
    const page = (s) => ({ src: s });
    const rows = [
      { primary: 'plain', pages: ['plain'], want: null },
      { primary: 'a', pages: ['a', 'b'], want: 'pa' },
      { primary: 'plain', pages: ['plain', 'b', 'a'], want: 'pb' },
      // The primary's pages all removed: its password no longer guards anything written.
      { primary: 'a', pages: ['plain'], want: null },
      { primary: 'empty', pages: ['empty'], want: '' },
    ];
    for (const { primary, pages, want } of rows) {
      assert.equal(E.outputPassword({ pages: pages.map(page), sources, primary }), want, `${primary}: ${pages}`);
    }
  });

  test('printing leaves the output open', async () => {
    const job = soleJob(R.protect(R.guardedPlain(), 'AES-256'), { pages: 2, password: R.USER_PASSWORD });
    const out = await E.buildPdf(job, { protect: false });
    assert.equal(out.protected, false);
    assert.match(infoOf(out), /Encrypted:\s+no/);
  });
});

// ---------------------------------------------------------------------------------------
describe('the read-back before writing', () => {
  test('catches the file the unmended library writes for an update reusing an object number', async () => {
    // A separate process, so the library runs without the repairs of this one.
    const script = `
      const L = await import('@cantoo/pdf-lib');
      const R = await import(${JSON.stringify(new URL('../exporter-fixtures/real-world.mjs', import.meta.url).href)});
      const doc = await L.PDFDocument.load(R.reusedGeneration(), { updateMetadata: false });
      process.stdout.write(Buffer.from(await doc.save({ useObjectStreams: true })).toString('base64'));`;
    const cwd = fileURLToPath(new URL('../..', import.meta.url));
    const broken = new Uint8Array(Buffer.from(execFileSync('node', ['--input-type=module', '-e', script], { cwd, encoding: 'latin1' }), 'base64'));
    // Readers agree it is damaged.
    assert.throws(() => checked(broken));
    await assert.rejects(E.verifyOutput(broken, { pages: 1 }), /does not read back \(cross-reference: .*not at offset/);
  });

  test('accepts a good file and rejects damaged ones with the reason', async () => {
    const job = soleJob(await F.plainDoc(2), { pages: 2 });
    const good = await E.buildPdf(job);
    await E.verifyOutput(good, { pages: 2 });
    const text = Buffer.from(good).toString('latin1');
    // The catalog and the pages are in an object stream: a byte of its compressed data flipped.
    const packed = text.indexOf('stream\n', text.indexOf('/Type /ObjStm')) + 'stream\n'.length;
    const damaged = new Uint8Array(good);
    damaged[packed + 5] ^= 0xff;
    const rows = [
      { what: 'object stream damaged', bytes: damaged, pages: 2, reason: /does not read back/ },
      { what: 'cut short', bytes: good.subarray(0, Math.floor(good.length / 2)), pages: 2, reason: /startxref/ },
      // Every object one byte further than the cross-reference says.
      { what: 'a byte inserted', bytes: latin1(text.replace('%PDF-1.7\n', '%PDF-1.7\n\n')), pages: 2, reason: /cross-reference/ },
      { what: 'another page count', bytes: good, pages: 3, reason: /2 pages instead of 3/ },
      { what: 'no PDF at all', bytes: latin1('hello'), pages: 1, reason: /does not read back/ },
    ];
    for (const { what, bytes, pages, reason } of rows) {
      await assert.rejects(E.verifyOutput(bytes, { pages }), reason, what);
    }
  });

  test('a protected output is read with its password, and only with it', async () => {
    const job = soleJob(R.protect(R.guardedPlain(), 'AES-256'), { pages: 2, password: R.USER_PASSWORD });
    const out = await E.buildPdf(job);
    await E.verifyOutput(out, { pages: 2, password: R.USER_PASSWORD });
    await assert.rejects(E.verifyOutput(out, { pages: 2 }), /encrypted/);
    await assert.rejects(E.verifyOutput(out, { pages: 2, password: 'wrong' }), /does not read back/);
  });

  test('cross-reference faults', () => {
    const file = '%PDF-1.7\n1 0 obj\n<<>>\nendobj\n2 1 obj\n<<>>\nendobj\n';
    const bytes = latin1(file);
    const one = { num: 1, gen: 0, type: 1, offset: file.indexOf('1 0 obj') };
    const at2 = file.indexOf('2 1 obj');
    const two = { num: 2, gen: 1, type: 1, offset: at2 };
    const rows = [
      { entries: [one, two], want: [] },
      { entries: [one, { ...two, gen: 0 }], want: [`object 2 0 not at offset ${at2}`] },
      { entries: [one, { ...one, offset: at2 }], want: ['object 1 listed twice', `object 1 0 not at offset ${at2}`] },
      { entries: [one, { num: 3, gen: 0, type: 2, offset: 1 }], want: [] },
      { entries: [one, { num: 3, gen: 0, type: 2, offset: 7 }], want: ['object 3 in missing object stream 7'] },
      { entries: [{ num: 0, gen: 65535, type: 0, offset: 0 }, one], want: [] },
    ];
    for (const { entries, want } of rows) assert.deepEqual(E.xrefFaults(bytes, entries), want, JSON.stringify(entries));
  });
});

describe('parser helpers', () => {
  test('a stream length fits when "endstream" follows it after blanks only', () => {
    const bytes = latin1('stream\nABC % endstream\nDEF\r\nendstream');
    const start = 7;
    const rows = [
      { length: 19, want: true }, // up to DEF, then CR LF
      { length: 21, want: true }, // CR LF counted in the data: "endstream" right after
      { length: 4, want: false }, // "ABC " is followed by "% endstream": a comment is not a blank
      { length: 3, want: false },
      { length: 40, want: false }, // beyond the file
      { length: -1, want: false },
      { length: 2.5, want: false },
    ];
    for (const { length, want } of rows) assert.equal(E.lengthFits(bytes, start, length), want, String(length));
  });

  test('abbreviated filter names', () => {
    const rows = [['Fl', 'FlateDecode'], ['AHx', 'ASCIIHexDecode'], ['A85', 'ASCII85Decode'], ['LZW', 'LZWDecode'],
      ['RL', 'RunLengthDecode'], ['CCF', 'CCITTFaxDecode'], ['DCT', 'DCTDecode'], ['FlateDecode', 'FlateDecode'],
      ['JBIG2Decode', 'JBIG2Decode'], ['toString', 'toString']];
    for (const [name, want] of rows) assert.equal(E.fullFilterName(name), want, name);
  });

  test('names end at white space or a delimiter and have their #xx escapes decoded', () => {
    const L = globalThis.PDFLib;
    E.patchParser(L);
    const source = '<< /A#20B 1 /C#23 2 /D/E /F[3] /G(x) /H<41> /I%c\n4 /K\t6 /L#2341 7 /#4d#4E 8 /é 9 >>';
    const dict = L.PDFObjectParser.forBytes(latin1(source), L.PDFContext.create()).parseObject();
    const rows = [['A B', 1], ['C#', 2], ['D', 'E'], ['F', [3]], ['G', 'x'], ['H', 'A'], ['I', 4], ['K', 6], ['LA', 7], ['MN', 8], ['é', 9]];
    assert.deepEqual(dict.keys().map((k) => k.decodeText()), rows.map(([k]) => k));
    const value = (v) => (v instanceof L.PDFName ? v.decodeText() : v instanceof L.PDFArray ? v.asArray().map(value) : v?.asNumber?.() ?? v?.decodeText?.());
    for (const [key, want] of rows) assert.deepEqual(value(dict.get(L.PDFName.of(key))), want, key);
    // The library's own pooled objects: lookups by the decoded name find them.
    assert.equal(dict.keys()[0], L.PDFName.of('A B'));
  });

  test('object headers: the last of a number and generation wins, words ending in "obj" do not count', () => {
    const bytes = latin1('1 0 obj 5 endobj\n12 0 obj\n7\nendobj\n1 0 obj 9 endobj x1 0 objet 2 0 obj');
    const found = E.objectBodies(bytes);
    assert.deepEqual([...found.keys()].sort(), ['1 0', '12 0', '2 0']);
    assert.equal(found.get('1 0'), bytes.length - ' 9 endobj x1 0 objet 2 0 obj'.length);
  });
});
