// Figures for saving, printed and never asserted: `node bench/exporter.mjs`.
//   In the web engine (Chromium, the app's own exporter served as the app is): the save of a
//   500-page document with 1000 annotations over 50 pages, build plus the read-back every save
//   makes before writing, against `qpdf --object-streams=generate` rewriting the same input,
//   in interleaved pairs (bench/exporter-web.mjs), for inputs from three producers (the output
//   library, ghostscript, cairo) and unannotated; wall-time, processor-time and size ratios.
//   Under Node: the same saves unannotated and annotated, time and size next to qpdf and the
//   input; where the time goes (parsing, drawing and clean-up, writing); the cost of pdf-lib's
//   default yielding; the library's writer against ours; one copy call per source versus one
//   per page when 500 pages of another file are inserted; the read-back against the build it
//   follows; the annotated save again with a tenth of its annotations in other scripts
//   (subsets of the bundled faces embedded), against all ASCII.
// BENCH_EXPORTER=web or =node runs one half. No page is rasterised here.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { webEngineSave } from './exporter-web.mjs';

const pdfLib = await import('@cantoo/pdf-lib');
globalThis.PDFLib = pdfLib.default ?? pdfLib;
const { PDFDocument, StandardFonts, rgb } = globalThis.PDFLib;

const { setMeasure } = await import('../src/js/annots.js');
const E = await import('../src/js/exporter.js');
const { saveCompact } = await import('../src/js/exporter/write.js');
const { nodeFontLoader } = await import('../tests/exporter-fixtures/font-loader.mjs');
setMeasure((cssFont, str) => str.length * 50);
E.setFontLoader(nodeFontLoader);

const PAGES = Number(process.env.BENCH_PAGES ?? 500);
const ANNOTATED_PAGES = 50;
const ANNOTS_PER_PAGE = 20;
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const WEB_RUNS = Math.max(3, Number(process.env.BENCH_RUNS ?? 5));
const PART = process.env.BENCH_EXPORTER ?? 'all';

const dir = mkdtempSync(join(tmpdir(), 'velnor-bench-'));
const kb = (n) => `${(n / 1024).toFixed(0)} KiB`;
const ms = (t) => `${t.toFixed(0)} ms`;

async function median(fn) {
  const times = [];
  let last;
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    last = await fn();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return { t: times[Math.floor(times.length / 2)], result: last };
}

async function makeInput(prefix) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= PAGES; i++) {
    const page = doc.addPage([595.28, 841.89]);
    for (let line = 0; line < 40; line++) {
      page.drawText(`${prefix} page ${i}, line ${line}: the quick brown fox jumps over the lazy dog`, {
        x: 50, y: 800 - line * 18, size: 11, font, color: rgb(0, 0, 0),
      });
    }
  }
  return doc.save();
}

// Other scripts in every family and weight, so that all six bundled faces are embedded.
const NON_LATIN = [
  ['Łódź', 'Helvetica', false], ['Ελληνικά', 'Times', false], ['Привет', 'Courier', false],
  ['A → B', 'Helvetica', true], ['Ζωή', 'Times', true], ['Мир', 'Courier', true],
];

// `nonLatin`: half of the text notes (a tenth of all annotations) are in other scripts.
function annotations(p, nonLatin = false) {
  const out = [];
  for (let k = 0; k < ANNOTS_PER_PAGE; k++) {
    const y = 60 + k * 36;
    const [word, font, bold] = nonLatin && k % 10 === 4 ? NON_LATIN[(p + k) % NON_LATIN.length] : ['Note', 'Helvetica', false];
    const kinds = [
      { type: 'rect', x: 50, y, w: 80, h: 20, color: '#1f6feb', width: 2, fill: null },
      { type: 'highlight', x: 150, y, w: 120, h: 14, color: '#ffd400' },
      { type: 'ink', points: [[300, y], [320, y + 10], [340, y], [360, y + 10]], color: '#e5484d', width: 2 },
      { type: 'arrow', x1: 380, y1: y, x2: 450, y2: y + 10, color: '#e5484d', width: 2 },
      { type: 'text', x: 460, y: y + 14, text: `${word} ${p}.${k}`, size: 11, font, bold, color: '#111111' },
    ];
    out.push({ id: `a${p}-${k}`, ...kinds[k % kinds.length] });
  }
  return out;
}

const sourceRecord = (id, bytes) => ({ id, name: `${id}.pdf`, bytes, pdf: { annotationStorage: { size: 0 } }, proxies: [], encrypted: false });

// The output job of a document of `bytes`, every page in order.
function documentJob(bytes, annotated, nonLatin = false) {
  return {
    pages: Array.from({ length: PAGES }, (_, idx) => ({
      uid: `p${idx}`, src: 'bench', idx, base: 0, rot: 0, view: [0, 0, 595.28, 841.89],
      annots: annotated && idx % (PAGES / ANNOTATED_PAGES) === 0 ? annotations(idx, nonLatin) : [],
    })),
    sources: new Map([['bench', sourceRecord('bench', bytes)]]),
    primary: 'bench',
    meta: null,
    images: new Map(),
  };
}

function qpdfRewrite(bytes) {
  const input = join(dir, 'in.pdf');
  const output = join(dir, 'q.pdf');
  writeFileSync(input, bytes);
  const t0 = performance.now();
  execFileSync('qpdf', ['--object-streams=generate', input, output]);
  const t = performance.now() - t0;
  return { t, size: Number(execFileSync('stat', ['-c%s', output], { encoding: 'utf8' })) };
}

// Inputs for the web engine from three producers: the output library's own file, and the same
// pages rewritten by ghostscript and by cairo (poppler).
function producers(input) {
  const inFile = join(dir, 'producer-in.pdf');
  writeFileSync(inFile, input);
  const made = (label, cmd, args, out) => {
    execFileSync(cmd, args, { stdio: 'ignore' });
    return { label, bytes: new Uint8Array(readFileSync(out)) };
  };
  const gs = join(dir, 'gs.pdf');
  const cairo = join(dir, 'cairo.pdf');
  return [
    { label: 'output library', bytes: input },
    made('ghostscript', 'gs', ['-q', '-dNOPAUSE', '-dBATCH', '-dSAFER', '-sDEVICE=pdfwrite', `-sOutputFile=${gs}`, inFile], gs),
    made('cairo', 'pdftocairo', ['-pdf', inFile, cairo], cairo),
  ];
}

async function webSection(input) {
  console.log(`save in the web engine: ${PAGES} pages, medians of ${WEB_RUNS} interleaved pairs with qpdf, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  const inputs = [];
  for (const { label, bytes } of producers(input)) {
    inputs.push({ label: `${label}, ${ANNOTATED_PAGES * ANNOTS_PER_PAGE} annotations`, bytes, pages: documentJob(bytes, true).pages });
    inputs.push({ label: `${label}, unannotated`, bytes, pages: documentJob(bytes, false).pages });
  }
  await webEngineSave(inputs, WEB_RUNS);
  console.log(`load average after            ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
}

async function nodeSection(input) {
  console.log(`exporter benchmark under Node: ${PAGES} pages, median of ${RUNS} runs`);
  const q = [];
  for (let i = 0; i < RUNS; i++) q.push(qpdfRewrite(input));
  q.sort((a, b) => a.t - b.t);
  const qpdf = q[Math.floor(RUNS / 2)];
  console.log(`input                      ${kb(input.length)}`);
  console.log(`qpdf rewrite (baseline)    ${ms(qpdf.t)}, ${kb(qpdf.size)}`);

  for (const annotated of [false, true]) {
    const job = documentJob(input, annotated);
    const { t, result } = await median(() => E.buildPdf(job));
    const label = annotated ? `save, ${ANNOTATED_PAGES * ANNOTS_PER_PAGE} annotations` : 'save, unannotated';
    console.log(
      `${label.padEnd(27)}${ms(t)} (${(t / qpdf.t).toFixed(1)}× qpdf), ${kb(result.length)} ` +
        `(${(result.length / qpdf.size).toFixed(2)}× qpdf, ${(result.length / input.length).toFixed(2)}× input)`,
    );
    // What saving adds after the build: the output parsed again and its cross-reference checked.
    const check = await median(() => E.verifyOutput(result, { pages: PAGES }));
    console.log(`${'  read-back before writing'.padEnd(27)}${ms(check.t)} (+${((check.t / t) * 100).toFixed(0)}% of the build)`);
  }

  // A tenth of the annotations in other scripts, against the same annotations all in ASCII.
  const scripts = {};
  for (const nonLatin of [false, true]) scripts[nonLatin] = await median(() => E.buildPdf(documentJob(input, true, nonLatin)));
  const [ascii, mixed] = [scripts.false, scripts.true];
  if (ascii.result.replaced || mixed.result.replaced) throw new Error('characters were replaced by "?"');
  console.log(`${'save, all ASCII'.padEnd(27)}${ms(ascii.t)}, ${kb(ascii.result.length)}`);
  console.log(
    `${'save, 10 % other scripts'.padEnd(27)}${ms(mixed.t)} (${(mixed.t / ascii.t).toFixed(2)}× all ASCII), ` +
      `${kb(mixed.result.length)} (+${kb(mixed.result.length - ascii.result.length)}, six subset faces)`,
  );

  // Where the time goes, measured inside the build.
  const annotatedJob = documentJob(input, true);
  const timings = {};
  for (let i = 0; i < RUNS; i++) await E.buildPdf(annotatedJob, { timings });
  console.log(
    `annotated save split        ${Object.entries(timings).map(([k, v]) => `${k} ${ms(v / RUNS)}`).join(', ')}`,
  );
  const opts = { updateMetadata: false, parseSpeed: 5000 };
  const parse = await median(() => PDFDocument.load(input, opts));
  const serialise = await median(() => parse.result.save({ useObjectStreams: true, objectsPerTick: 5000, addDefaultPage: false, updateFieldAppearances: false }));

  // pdf-lib's defaults yield every 100 parsed and 50 written objects (its writer, not ours).
  const parseDefault = await median(() => PDFDocument.load(input, { updateMetadata: false }));
  const saveDefault = await median(() => parse.result.save({ useObjectStreams: true, addDefaultPage: false, updateFieldAppearances: false }));
  console.log(
    `default yielding           parse ${ms(parseDefault.t)} vs ${ms(parse.t)} (${(parseDefault.t / parse.t).toFixed(1)}×), ` +
      `library save ${ms(saveDefault.t)} vs ${ms(serialise.t)} (${(saveDefault.t / serialise.t).toFixed(1)}×)`,
  );
  // The same parsed input written by the library (object streams, no yielding) and by ours.
  const ours = await median(() => saveCompact(parse.result));
  console.log(
    `writer, library vs ours     ${ms(serialise.t)}, ${kb(serialise.result.length)} vs ${ms(ours.t)}, ${kb(ours.result.length)} ` +
      `(${(ours.result.length / serialise.result.length).toFixed(2)}× the size)`,
  );

  // Inserting all pages of a second file: one copy call per build (as buildPdf does) against
  // one call per page.
  const other = await makeInput('Other');
  const oneCall = async () => {
    const out = await PDFDocument.create();
    const src = await PDFDocument.load(other, opts);
    for (const p of await out.copyPages(src, src.getPageIndices())) out.addPage(p);
    return out.save({ objectsPerTick: 5000 });
  };
  const perPage = async () => {
    const out = await PDFDocument.create();
    const src = await PDFDocument.load(other, opts);
    for (const i of src.getPageIndices()) out.addPage((await out.copyPages(src, [i]))[0]);
    return out.save({ objectsPerTick: 5000 });
  };
  const a = await median(oneCall);
  const b = await median(perPage);
  console.log(`copy ${PAGES} pages, one call   ${ms(a.t)}, ${kb(a.result.length)}`);
  console.log(
    `copy ${PAGES} pages, per page   ${ms(b.t)}, ${kb(b.result.length)} (${(b.result.length / a.result.length).toFixed(2)}× the size)`,
  );
  const mergeJob = {
    pages: ['p', 'o'].flatMap((src) =>
      Array.from({ length: PAGES }, (_, idx) => ({ uid: `${src}${idx}`, src, idx, base: 0, rot: 0, view: [0, 0, 595.28, 841.89], annots: [] })),
    ),
    sources: new Map([['p', sourceRecord('p', input)], ['o', sourceRecord('o', other)]]),
    primary: 'p',
    meta: null,
    images: new Map(),
  };
  const merged = await median(() => E.buildPdf(mergeJob));
  const qm = join(dir, 'merged.pdf');
  writeFileSync(join(dir, 'o.pdf'), other);
  writeFileSync(join(dir, 'in.pdf'), input);
  const t0 = performance.now();
  execFileSync('qpdf', ['--object-streams=generate', '--empty', '--pages', join(dir, 'in.pdf'), join(dir, 'o.pdf'), '--', qm]);
  const tq = performance.now() - t0;
  const qmSize = Number(execFileSync('stat', ['-c%s', qm], { encoding: 'utf8' }));
  console.log(
    `insert ${PAGES} pages (save)      ${ms(merged.t)} (${(merged.t / tq).toFixed(1)}× qpdf merge ${ms(tq)}), ` +
      `${kb(merged.result.length)} (${(merged.result.length / qmSize).toFixed(2)}× qpdf's ${kb(qmSize)})`,
  );

  await browserYielding(input);
}

try {
  const input = await makeInput('Body');
  if (PART !== 'node') await webSection(input);
  if (PART !== 'web') await nodeSection(input);
} finally {
  rmSync(dir, { recursive: true, force: true });
}

// In a browser each of pdf-lib's yields is a timer of at least 4 ms, which Node does not
// show: the same load and library save timed in Chromium with the defaults and with 5000
// objects a tick (the load as buildPdf makes it; the save is the library's, not write.js's).
async function browserYielding(bytes) {
  const { chromium } = await import('@playwright/test');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await browser.newPage();
    await page.setContent('<!doctype html><title>bench</title>');
    await page.addScriptTag({ path: new URL('../src/vendor/cantoo-pdf-lib.min.js', import.meta.url).pathname });
    const r = await page.evaluate(async ({ data, runs }) => {
      const input = new Uint8Array(data);
      const med = async (fn) => {
        const ts = [];
        for (let i = 0; i < runs; i++) {
          const t0 = performance.now();
          await fn();
          ts.push(performance.now() - t0);
        }
        return ts.sort((a, b) => a - b)[Math.floor(runs / 2)];
      };
      const { PDFDocument } = globalThis.PDFLib;
      const doc = await PDFDocument.load(input, { updateMetadata: false });
      return {
        parseDefault: await med(() => PDFDocument.load(input, { updateMetadata: false })),
        parseOurs: await med(() => PDFDocument.load(input, { updateMetadata: false, parseSpeed: 5000 })),
        saveDefault: await med(() => doc.save({ useObjectStreams: true })),
        saveOurs: await med(() => doc.save({ useObjectStreams: true, objectsPerTick: 5000 })),
      };
    }, { data: Array.from(bytes), runs: RUNS });
    console.log(
      `browser yielding           parse ${ms(r.parseDefault)} default vs ${ms(r.parseOurs)} ours (${(r.parseDefault / r.parseOurs).toFixed(1)}×), ` +
        `library save ${ms(r.saveDefault)} vs ${ms(r.saveOurs)} at 5000 objects a tick (${(r.saveDefault / r.saveOurs).toFixed(1)}×)`,
    );
  } finally {
    await browser.close();
  }
}
