// Figures for taking replaced text out of page content, printed and never asserted:
// `node bench/redact.mjs`. A 100-page document of 40 lines a page with one replacement on
// every page, saved with the old words removed and, as the baseline of the same run, with
// them only covered. Runs under Node with the same pdf-lib as the page.
import { performance } from 'node:perf_hooks';

const pdfLib = await import('@cantoo/pdf-lib');
globalThis.PDFLib = pdfLib.default ?? pdfLib;
const { PDFDocument, StandardFonts, rgb } = globalThis.PDFLib;

const E = await import('../src/js/exporter.js');

const PAGES = Number(process.env.BENCH_PAGES ?? 100);
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const SIZE = 11;
const ms = (t) => `${t.toFixed(0)} ms`;
const kb = (n) => `${(n / 1024).toFixed(0)} KiB`;

// The two saves run in turn, so a machine busy with other work slows both alike.
async function medians(fns) {
  const times = fns.map(() => []);
  const last = [];
  for (let i = 0; i < RUNS; i++) {
    for (const [k, fn] of fns.entries()) {
      const t0 = performance.now();
      last[k] = await fn();
      times[k].push(performance.now() - t0);
    }
  }
  return times.map((list, k) => {
    list.sort((a, b) => a - b);
    return { t: list[Math.floor(list.length / 2)], result: last[k] };
  });
}

async function makeInput() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= PAGES; i++) {
    const page = doc.addPage([595.28, 841.89]);
    for (let line = 0; line < 40; line++) {
      page.drawText(`Body page ${i}, line ${line}: the quick brown fox jumps over the lazy dog`, {
        x: 50, y: 800 - line * 18, size: SIZE, font, color: rgb(0, 0, 0),
      });
    }
  }
  return doc.save();
}

// One replacement per page over the start of line 10 ("Body page i, line 10").
function job(bytes) {
  const y = 800 - 10 * 18;
  return {
    pages: Array.from({ length: PAGES }, (_, idx) => ({
      uid: `p${idx}`, src: 'bench', idx, base: 0, rot: 0, view: [0, 0, 595.28, 841.89],
      annots: [{
        id: `r${idx}`, type: 'replace', box: { x: 49, y: y - 3, w: 110, h: SIZE + 4 }, x: 50, y, rot: 0,
        text: 'Rewritten words', size: SIZE, font: 'Helvetica', bold: false, color: '#000000', bg: '#ffffff',
      }],
    })),
    sources: new Map([['bench', { id: 'bench', name: 'bench.pdf', bytes, pdf: { annotationStorage: { size: 0 } }, proxies: [], encrypted: false }]]),
    primary: 'bench',
    meta: null,
    images: new Map(),
  };
}

const input = await makeInput();
const work = job(input);
console.log(`replaced text benchmark: ${PAGES} pages, one replacement each, median of ${RUNS} runs`);
const [covered, removed] = await medians([() => E.buildPdf(work, { stripText: false }), () => E.buildPdf(work)]);
console.log(`save, text only covered (baseline)  ${ms(covered.t)}, ${kb(covered.result.length)}`);
console.log(
  `save, replaced text removed         ${ms(removed.t)} (${(removed.t / covered.t).toFixed(2)}× the baseline), ` +
    `${kb(removed.result.length)}, ${removed.result.textKept} replacement(s) left covered only`,
);
