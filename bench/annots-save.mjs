// Figures for a page carrying 1000 annotations, printed and never asserted:
// `node bench/annots-save.mjs`. The save that keeps them as annotation objects (each with its
// own appearance) against the flattened copy of the same job, which draws them into the page
// as every save did before: interleaved pairs in one run, so both meet the same load; the
// median of each and of the pairs' ratios. BENCH_RUNS sets the number of pairs.
import { loadavg } from 'node:os';
import { performance } from 'node:perf_hooks';

const pdfLib = await import('@cantoo/pdf-lib');
globalThis.PDFLib = pdfLib.default ?? pdfLib;
const { PDFDocument } = globalThis.PDFLib;

const { setMeasure } = await import('../src/js/annots.js');
const E = await import('../src/js/exporter.js');
setMeasure((cssFont, str) => str.length * 50);

const ANNOTS = 1000;
const PAIRS = Number(process.env.BENCH_RUNS ?? 9);

// Every kind a save writes as an annotation, in turn, spread over an A4 page.
function annotations() {
  const out = [];
  for (let i = 0; i < ANNOTS; i++) {
    const x = 40 + (i % 25) * 20;
    const y = 60 + Math.floor(i / 25) * 18;
    const id = `b${i}`;
    const colour = ['#ff0000', '#0000ff', '#008000'][i % 3];
    switch (i % 8) {
      case 0: out.push({ id, type: 'rect', x, y, w: 16, h: 12, color: colour, width: 1, fill: null }); break;
      case 1: out.push({ id, type: 'ellipse', x, y, w: 16, h: 12, color: colour, width: 1, fill: '#ffff00', opacity: 0.5 }); break;
      case 2: out.push({ id, type: 'highlight', x, y, w: 16, h: 12, color: '#ffd400' }); break;
      case 3: out.push({ id, type: 'line', x1: x, y1: y, x2: x + 16, y2: y + 12, color: colour, width: 1 }); break;
      case 4: out.push({ id, type: 'arrow', x1: x, y1: y, x2: x + 16, y2: y + 12, color: colour, width: 1 }); break;
      case 5: out.push({ id, type: 'ink', points: [[x, y], [x + 5, y + 10], [x + 10, y], [x + 16, y + 8]], color: colour, width: 1 }); break;
      case 6: out.push({ id, type: 'text', x, y: y + 12, text: 'Ok', size: 8, font: 'Helvetica', color: colour }); break;
      default: out.push({ id, type: 'note', x, y: y + 12, text: `note ${i}`, color: '#ffc700' });
    }
  }
  return out;
}

const blank = await PDFDocument.create();
blank.addPage([595.28, 841.89]);
const bytes = await blank.save();
const sources = new Map([['s', { id: 's', name: 'bench.pdf', bytes, pdf: { annotationStorage: { size: 0 } }, proxies: [{}] }]]);
const marks = annotations();
const job = () => ({
  pages: [{ uid: 'u', src: 's', idx: 0, base: 0, rot: 0, view: [0, 0, 595.28, 841.89], annots: structuredClone(marks) }],
  sources, primary: 's', meta: null, images: new Map(),
});

async function timed(flatten) {
  const t0 = performance.now();
  const out = await E.buildPdf(job(), { flatten });
  return { t: performance.now() - t0, size: out.length };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
await timed(false); // warm both paths once
await timed(true);
const kept = [];
const flat = [];
const ratios = [];
let sizes = null;
for (let i = 0; i < PAIRS; i++) {
  // Alternate which goes first, so neither always runs on a warmer heap.
  const [a, b] = i % 2 ? [await timed(true), await timed(false)] : [null, null];
  const k = a ? b : await timed(false);
  const f = a ?? (await timed(true));
  kept.push(k.t);
  flat.push(f.t);
  ratios.push(k.t / f.t);
  sizes = { kept: k.size, flat: f.size };
}
console.log(`load average ${loadavg().map((n) => n.toFixed(2)).join(' ')}; ${PAIRS} interleaved pairs, one page, ${ANNOTS} annotations`);
console.log(`annotation objects: ${median(kept).toFixed(0)} ms, ${(sizes.kept / 1024).toFixed(0)} KiB`);
console.log(`flattened copy:     ${median(flat).toFixed(0)} ms, ${(sizes.flat / 1024).toFixed(0)} KiB`);
console.log(`ratio (median of pairs): ${median(ratios).toFixed(2)}× (target ≤ 1.2×)`);
