// Figures for the viewer, printed and never asserted: `node bench/viewer.mjs`.
// Every figure is measured for the application and for pdf.js's own PDFViewer component
// (pdfjs-dist/web/pdf_viewer.mjs, the baseline) showing the same file in the same Chromium,
// as interleaved pairs (ours, baseline, then baseline, ours, …), each measurement in a
// fresh browser; printed are the medians of BENCH_RUNS pairs (default 3), their ratio, and
// the range of the ratios within the pairs, with the machine's load average at start and end.
//
// The figures:
//   scroll   A text document of BENCH_PAGES pages (default 2000; six lines of Helvetica a
//            page, written by pdf-lib) is opened, then scrolled from the first page to the
//            last, stopping every 20–40 pages (a seeded sequence, the same for both) and
//            waiting at each stop until the page at the top of the view is drawn: for the
//            application its page canvas is in place (it is inserted once its drawing has
//            finished; should that change, the marker must change with it); for the baseline
//            its page view's renderingState is FINISHED (set with pdf.js's `pagerendered`
//            event). The time of the whole scroll is the figure; it starts once the open
//            figure is taken (for the application, also once the thumbnails in view are
//            drawn and its open call has returned, so neither is part of the scroll).
//            The same runs give the memory figures, sampled while scrolling: the resident
//            set size (RSS, every 100 ms) and the proportional set size (PSS, every 500 ms:
//            reading it costs the kernel a page-table walk) of the renderer processes (the
//            page, and the pdf.js worker, which is a thread of the same process), their
//            peaks; PSS summed over every process of the browser; and the page's own JS heap
//            (CDP Performance.getMetrics JSHeapUsedSize, every 100 ms: the main thread only,
//            not the worker). They also give the open figure for this document.
//   open     Time from handing the document's bytes (already in the page) to the viewer to
//            the first page's canvas drawn: for the application the page canvas of the first
//            page in place; for the baseline `pagerendered` for page 1. Documents:
//              gs        BENCH_PAGES pages of the same text written by Ghostscript from
//                        PostScript (flat page tree)
//              cairo     that file redrawn through cairo by pdftocairo (flat page tree)
//              mupdf     that file redrawn by mupdf's `mutool convert` (flat; not by default)
//              qpdf      that file rewritten by qpdf with object streams (flat; not by default)
//              balanced  the pdf-lib text document with a page tree of 10-kid nodes
//              small     BENCH_SMALL_PAGES (default 500) pages of the pdf-lib text, flat tree
//              pictures  BENCH_PICTURE_PAGES (default 200) pages each covered by a 1240×1754
//                        picture object of its own: on odd pages a JPEG made by Ghostscript
//                        (ten different ones, in turn), on even pages Flate RGB made here
//   fetch    What fetching every page object up front costs next to loading the document
//            alone (pdf.js alone, in the application's page).
// Both viewers fit the page width to the same box (the baseline's view is given the size and
// place of the application's page area); the first canvas's size is printed with each run.
//
// Knobs: BENCH_RUNS pairs; BENCH_PAGES; BENCH_SMALL_PAGES; BENCH_PICTURE_PAGES;
// BENCH_STRIDE the gap between scroll stops, "min-max" (default 20-40) or one number for a
// fixed gap; BENCH_SEED the seed of the gaps (default 1); BENCH_TREE=balanced gives the
// scroll document the 10-kid page tree too; BENCH_DOCS a comma-separated choice among
// scroll,gs,cairo,mupdf,qpdf,balanced,small,pictures,fetch (default all but mupdf and qpdf); BENCH_VERBOSE=1 prints the
// scroll's progress on stderr; BENCH_FRESH_DOCS=1 makes the documents afresh.
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import {
  existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '@playwright/test';
import { freePort, startAppServer } from './app-server.mjs';
import { memorySample } from './proc-memory.mjs';
import {
  cairoCopy, ghostscriptText, mupdfCopy, pageTreeShape, pdfLibPictures, pdfLibText, qpdfObjectStreams, seeded,
} from './viewer-docs.mjs';

const ROOT = resolve(fileURLToPath(new URL('..', import.meta.url)));
const PDFJS = join(ROOT, 'node_modules', 'pdfjs-dist');
const PAGES = Number(process.env.BENCH_PAGES ?? 2000);
const SMALL_PAGES = Number(process.env.BENCH_SMALL_PAGES ?? 500);
const PICTURE_PAGES = Number(process.env.BENCH_PICTURE_PAGES ?? 200);
const RUNS = Math.max(1, Number(process.env.BENCH_RUNS ?? 3));
const STRIDE = (() => {
  const [lo, hi = lo] = String(process.env.BENCH_STRIDE ?? '20-40').split('-').map(Number);
  const min = Math.max(1, Math.floor(lo) || 1);
  return { min, max: Math.max(min, Math.floor(hi) || min) };
})();
const SEED = Number(process.env.BENCH_SEED ?? 1);
const BALANCED = process.env.BENCH_TREE === 'balanced';
const DEFAULT_FIGURES = ['scroll', 'gs', 'cairo', 'balanced', 'small', 'pictures', 'fetch'];
const FIGURES = new Set((process.env.BENCH_DOCS ?? DEFAULT_FIGURES.join(',')).split(',').map((x) => x.trim()));
const FANOUT = 10;
const SAMPLE_MS = 100;
const PSS_EVERY = 5;
// Bounds on every wait, so one stuck step prints n/a instead of hanging the run.
const READY_TIMEOUT_MS = 30_000;
const OPEN_TIMEOUT_MS = 60_000;
const PAGE_DRAW_TIMEOUT_MS = 15_000;
const THUMBS_TIMEOUT_MS = 15_000;
const SCROLL_TIMEOUT_MS = 240_000;
const GC_SETTLE_MS = 1000;
const VIEWPORT = { width: 1280, height: 800 };

// The same browser and flags as the browser tests.
const LAUNCH = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
};

const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} ms` : 'n/a');
const mib = (bytes) => (Number.isFinite(bytes) ? `${(bytes / 1048576).toFixed(1)} MiB` : 'n/a');
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? `${(a / b).toFixed(2)}×` : 'n/a');
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// Resolves to the promise's value, or to `fallback` once `limitMs` has passed.
function bounded(promise, limitMs, fallback = null) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((r) => { timer = setTimeout(() => r(fallback), limitMs); }),
  ]);
}

// Page indices (0-based) where the scroll stops: the first page, then gaps drawn from the
// seeded sequence, and always the last page.
function scrollStops(pages, { min, max }, seed) {
  const random = seeded(seed);
  const stops = [0];
  for (;;) {
    const next = stops.at(-1) + min + Math.floor(random() * (max - min + 1));
    if (next >= pages - 1) break;
    stops.push(next);
  }
  if (pages > 1) stops.push(pages - 1);
  return stops;
}

// ---- Servers

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.gif': 'image/gif',
  '.pdf': 'application/pdf',
};

// Serves the baseline page and the documents. The documents are also fetched by the
// application's page on another port, hence the open CORS header (localhost only).
async function startStaticServer(dir) {
  const server = createServer(async (req, res) => {
    let rel;
    try {
      rel = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    } catch {
      rel = null;
    }
    const file = rel === null ? null : normalize(join(dir, rel));
    const inside = file && (file === dir || file.startsWith(dir + sep));
    const info = inside ? await stat(file).catch(() => null) : null;
    const path = info?.isDirectory() ? join(file, 'index.html') : info ? file : null;
    const body = path && (await readFile(path).catch(() => null));
    if (!body) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream',
      'Access-Control-Allow-Origin': '*',
      'Cache-Control': 'no-store',
    });
    res.end(body);
  });
  const port = await freePort();
  await new Promise((r) => server.listen(port, 'localhost', r));
  return { url: `http://localhost:${port}/`, stop: () => new Promise((r) => server.close(r)) };
}

// The same loading parameters as the application's own. `marks.firstPage` is when page 1's
// drawing finished (pdf.js's pagerendered for it), with the size of its canvas.
const baselineHtml = (box) => `<!doctype html>
<html><head><meta charset="utf-8"><title>baseline</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="web/pdf_viewer.css">
<style>html, body { margin: 0; height: 100%; } #viewerContainer { position: absolute; left: ${box.left}px; top: ${box.top}px; width: ${box.width}px; height: ${box.height}px; overflow: auto; background: #888; }</style>
</head><body>
<div id="viewerContainer"><div id="viewer" class="pdfViewer"></div></div>
<script type="module">
import * as pdfjsLib from './build/pdf.min.mjs';
globalThis.pdfjsLib = pdfjsLib;
pdfjsLib.GlobalWorkerOptions.workerSrc = './build/pdf.worker.min.mjs';
const viewer = await import('./web/pdf_viewer.mjs');
window.baseline = {
  async open(bytes, marks) {
    const container = document.getElementById('viewerContainer');
    const eventBus = new viewer.EventBus();
    const linkService = new viewer.PDFLinkService({ eventBus });
    const pdfViewer = new viewer.PDFViewer({
      container, viewer: document.getElementById('viewer'), eventBus, linkService,
      imageResourcesPath: './web/images/',
    });
    linkService.setViewer(pdfViewer);
    window.baselineViewer = pdfViewer;
    eventBus.on('pagesinit', () => { pdfViewer.currentScaleValue = 'page-width'; });
    eventBus.on('pagerendered', ({ pageNumber, source, error, cssTransform }) => {
      if (pageNumber !== 1 || error || cssTransform || marks.firstPage !== undefined) return;
      marks.firstPage = performance.now();
      marks.canvas = source.canvas ? source.canvas.width + '×' + source.canvas.height : null;
    });
    const pdf = await pdfjsLib.getDocument({
      data: bytes, cMapUrl: './cmaps/', cMapPacked: true, standardFontDataUrl: './standard_fonts/',
      isEvalSupported: false, enableXfa: false,
    }).promise;
    pdfViewer.setDocument(pdf);
    linkService.setDocument(pdf, null);
  },
};
</script></body></html>`;

function baselineFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'velnor-bench-viewer-'));
  for (const name of ['build', 'web', 'cmaps', 'standard_fonts']) symlinkSync(join(PDFJS, name), join(dir, name));
  return dir;
}

// Where the application shows its pages in the viewport: the baseline's view gets the same
// box, so both fit the page width to the same space and draw canvases of about one size.
async function pageAreaOfApp(appUrl, probeUrl) {
  const browser = await chromium.launch(LAUNCH);
  try {
    const page = await (await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1 })).newPage();
    page.setDefaultTimeout(READY_TIMEOUT_MS);
    await page.goto(appUrl);
    await page.waitForFunction(() => window.velnor?.open);
    return await page.evaluate(async (probeUrl) => {
      // The panels around the pages take their places once a document is open.
      await window.velnor.open(new Uint8Array(await (await fetch(probeUrl)).arrayBuffer()), 'probe.pdf');
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const r = document.getElementById('viewer').getBoundingClientRect();
      return { left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
    }, probeUrl);
  } finally {
    await bounded(browser.close(), 10_000);
  }
}

// Peaks while something is timed: the renderer's RSS and the page's JS heap every tick,
// PSS every PSS_EVERY-th tick (see proc-memory.mjs for what each costs).
function startSampler(cdp) {
  const peak = { renderer: 0, total: 0, rendererRss: 0, totalRss: 0, heap: 0 };
  let busy = false;
  let ticks = 0;
  const tick = async (pss = ticks % PSS_EVERY === 0) => {
    if (busy) return;
    busy = true;
    ticks++;
    try {
      const m = memorySample(process.pid, { pss });
      for (const k of ['rendererRss', 'totalRss', ...(pss ? ['renderer', 'total'] : [])]) peak[k] = Math.max(peak[k], m[k]);
      const { metrics } = await cdp.send('Performance.getMetrics');
      const heap = metrics.find((x) => x.name === 'JSHeapUsedSize')?.value ?? 0;
      peak.heap = Math.max(peak.heap, heap);
    } catch {
      // A sample lost while the page is busy is simply skipped.
    } finally {
      busy = false;
    }
  };
  const timer = setInterval(tick, SAMPLE_MS);
  return {
    async stop() {
      clearInterval(timer);
      while (busy) await new Promise((r) => setTimeout(r, 5));
      await tick(true);
      return peak;
    },
  };
}

// ---- Page-side steps (run inside the browser)

async function openOurs(page, docUrl) {
  return page.evaluate(async ({ docUrl, timeoutMs, thumbsMs }) => {
    const bytes = new Uint8Array(await (await fetch(docUrl)).arrayBuffer());
    const { on } = await import('/js/state.js');
    const marks = {};
    // A page view gets its canvas once the canvas is fully drawn.
    const firstCanvas = () => document.querySelector('#pages > .page[data-index="0"] > canvas.page-canvas');
    const watcher = new MutationObserver(() => {
      const c = marks.firstPage === undefined && firstCanvas();
      if (!c) return;
      marks.firstPage = performance.now();
      marks.canvas = `${c.width}×${c.height}`;
    });
    watcher.observe(document.getElementById('pages'), { childList: true, subtree: true });
    // Every thumbnail whose frame shows in the panel carries its drawing. Which ones show
    // is reported by an observer, started once the first page is done (the application
    // draws thumbnails only after the pages in view): measuring thousands of elements on
    // every check, or observing them from the start, would slow down what is timed.
    const panel = document.getElementById('thumbs-scroll');
    const shown = new Set();
    const inView = new IntersectionObserver((entries) => {
      for (const e of entries) {
        if (e.isIntersecting) shown.add(e.target);
        else shown.delete(e.target);
      }
    }, { root: panel });
    on('pageRendered', () => {
      if (marks.firstDone !== undefined || !firstCanvas()) return;
      marks.firstDone = performance.now();
      for (const t of document.querySelectorAll('#thumbs > .thumb')) inView.observe(t);
    });
    const t0 = performance.now();
    const opened = window.velnor.open(bytes, 'bench.pdf');
    const thumbsDrawn = () => shown.size > 0 && [...shown].every((t) => t.querySelector('.thumb-frame > canvas'));
    const end = t0 + timeoutMs;
    await new Promise((done) => {
      const check = () => {
        if (marks.thumbs === undefined && thumbsDrawn()) marks.thumbs = performance.now();
        // Thumbnails get a bound of their own after the first page, so a panel that never
        // shows any costs a run seconds, not the whole open bound.
        const thumbsEnd = marks.firstDone === undefined ? end : Math.min(end, marks.firstDone + thumbsMs);
        if ((marks.firstDone !== undefined && (marks.thumbs !== undefined || performance.now() > thumbsEnd)) || performance.now() > end) done();
        else setTimeout(check, 2);
      };
      check();
    });
    await Promise.race([opened, new Promise((r) => setTimeout(r, Math.max(0, end - performance.now())))]);
    watcher.disconnect();
    inView.disconnect();
    const rel = (x) => (x === undefined ? null : x - t0);
    return { firstPage: rel(marks.firstPage), firstDone: rel(marks.firstDone), thumbs: rel(marks.thumbs), canvas: marks.canvas ?? null };
  }, { docUrl, timeoutMs: OPEN_TIMEOUT_MS, thumbsMs: THUMBS_TIMEOUT_MS });
}

async function openBaseline(page, docUrl) {
  return page.evaluate(async ({ docUrl, timeoutMs }) => {
    const bytes = new Uint8Array(await (await fetch(docUrl)).arrayBuffer());
    const marks = {};
    const t0 = performance.now();
    const end = t0 + timeoutMs;
    await Promise.race([window.baseline.open(bytes, marks), new Promise((r) => setTimeout(r, timeoutMs))]);
    await new Promise((done) => {
      const check = () => (marks.firstPage !== undefined || performance.now() > end ? done() : setTimeout(check, 2));
      check();
    });
    const rel = (x) => (x === undefined ? null : x - t0);
    return { firstPage: rel(marks.firstPage), firstDone: rel(marks.firstPage), thumbs: null, canvas: marks.canvas ?? null };
  }, { docUrl, timeoutMs: OPEN_TIMEOUT_MS });
}

// Scrolls from stop to stop, bringing the stop's page to the top of the view and waiting
// until it is drawn. Returns the time taken (null when a stop or the whole scroll ran out of time),
// the stops whose page was not drawn within the bound, and what was held at the end.
async function scrollThrough(page, variant, stops) {
  return page.evaluate(async ({ variant, stops, waitMs, totalMs }) => {
    const ours = variant === 'ours';
    const box = document.querySelector(ours ? '#viewer' : '#viewerContainer');
    const pageEl = ours
      ? (i) => document.querySelector(`#pages > .page[data-index="${i}"]`)
      : (i) => window.baselineViewer.getPageView(i)?.div ?? null;
    // Ours: a page view gets its canvas once the canvas is fully drawn. Baseline: the page
    // view's rendering state FINISHED (3), set as it sends pagerendered.
    const drawn = ours
      ? (i, el) => !!el.querySelector(':scope > canvas.page-canvas')
      : (i) => window.baselineViewer.getPageView(i)?.renderingState === 3;
    const t0 = performance.now();
    const deadline = t0 + totalMs;
    let missed = 0;
    let reached = 0;
    for (const [n, i] of stops.entries()) {
      if (performance.now() > deadline) break;
      if (n % 25 === 0) console.log(`bench: stop ${n}/${stops.length} at ${(performance.now() - t0).toFixed(0)} ms`);
      const end = Math.min(deadline, performance.now() + waitMs);
      let scrolled = null;
      const ok = await new Promise((done) => {
        const check = () => {
          const el = pageEl(i);
          if (el && scrolled !== el) {
            box.scrollTop += el.getBoundingClientRect().top - box.getBoundingClientRect().top;
            scrolled = el;
          }
          if (el && drawn(i, el)) done(true);
          else if (performance.now() > end) done(false);
          else setTimeout(check, 2);
        };
        check();
      });
      reached++;
      if (!ok) missed++;
    }
    const elapsed = performance.now() - t0;
    const drawnThumbs = document.querySelectorAll('#thumbs .thumb-frame > canvas').length;
    const drawnPages = ours
      ? document.querySelectorAll('#pages > .page > canvas.page-canvas').length
      : [...Array(window.baselineViewer.pagesCount).keys()].filter((i) => drawn(i)).length;
    // A stop that ran out of time makes the total meaningless: it is reported as n/a.
    return { ms: reached === stops.length && missed === 0 ? elapsed : null, reached, missed, drawnThumbs, drawnPages };
  }, { variant, stops, waitMs: PAGE_DRAW_TIMEOUT_MS, totalMs: SCROLL_TIMEOUT_MS });
}

// ---- One measurement of one variant, in a fresh browser

async function measure(variant, urls, docUrl, { scroll = null } = {}) {
  const browser = await chromium.launch(LAUNCH);
  const errors = [];
  try {
    const context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1 });
    const page = await context.newPage();
    page.setDefaultTimeout(READY_TIMEOUT_MS);
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
      // Progress of long runs, on the error stream so the figures stay clean.
      else if (process.env.BENCH_VERBOSE && m.text().startsWith('bench:')) process.stderr.write(`  ${variant} ${m.text()}\n`);
    });
    page.on('response', (r) => { if (r.status() >= 400) errors.push(`${r.status()} ${r.url()}`); });
    if (variant === 'ours') {
      await page.goto(urls.app);
      await page.waitForFunction(() => window.velnor?.open);
    } else {
      await page.goto(urls.baseline);
      await page.waitForFunction(() => window.baseline?.open);
    }
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');

    const openStep = variant === 'ours' ? openOurs(page, docUrl) : openBaseline(page, docUrl);
    const open = (await bounded(openStep, OPEN_TIMEOUT_MS + 10_000)) ?? { firstPage: null, firstDone: null, thumbs: null, canvas: null };
    if (!scroll) return { ...open, errors };
    const settled = memorySample();
    const sampler = startSampler(cdp);
    const scrolled = await bounded(scrollThrough(page, variant, scroll), SCROLL_TIMEOUT_MS + PAGE_DRAW_TIMEOUT_MS + 10_000);
    const peak = await sampler.stop();
    // What a garbage collection gives back tells memory held only until the next
    // collection (dropped canvases keep their pixels until then) from memory still in use.
    await bounded(cdp.send('HeapProfiler.collectGarbage'), 10_000);
    await new Promise((r) => setTimeout(r, GC_SETTLE_MS));
    const afterGc = memorySample();
    return {
      ...open, settled, peak, afterGc, errors,
      scroll: scrolled ?? { ms: null, reached: 0, missed: scroll.length, drawnThumbs: 0, drawnPages: 0 },
    };
  } catch (err) {
    errors.push(String(err?.message ?? err).split('\n')[0]);
    return { firstPage: null, firstDone: null, thumbs: null, canvas: null, errors };
  } finally {
    await bounded(browser.close(), 10_000);
  }
}

// Interleaved pairs: ours then the baseline, the other way round in the next pair, so a
// drift in the machine's load falls on both.
async function pairs(label, run) {
  const out = [];
  for (let r = 0; r < RUNS; r++) {
    const order = r % 2 ? ['baseline', 'ours'] : ['ours', 'baseline'];
    const pair = {};
    for (const variant of order) pair[variant] = await run(variant);
    pair.load = loadAverage().split(' ')[0];
    out.push(pair);
    console.log(`  ${label}, pair ${r + 1} (load ${pair.load}): ${describe('ours', pair.ours)} | ${describe('baseline', pair.baseline)}`);
  }
  return out;
}

function describe(variant, res) {
  let s = `${variant} first page ${ms(res.firstPage)}`;
  if (res.canvas) s += ` (${res.canvas})`;
  if (variant === 'ours') s += `, pageRendered ${ms(res.firstDone)}, thumbnails in view ${ms(res.thumbs)}`;
  if (res.scroll) {
    s += `; scroll ${ms(res.scroll.ms)} (${res.scroll.reached} stops reached, ${res.scroll.missed} not drawn within ${PAGE_DRAW_TIMEOUT_MS} ms;`
      + ` ${res.scroll.drawnPages} page drawings${variant === 'ours' ? ` and ${res.scroll.drawnThumbs} thumbnails` : ''} held at the end)`;
    s += `; peak renderer RSS ${mib(res.peak.rendererRss)}, PSS ${mib(res.peak.renderer)}, browser PSS ${mib(res.peak.total)}, JS heap ${mib(res.peak.heap)}; renderer PSS after GC ${mib(res.afterGc.renderer)}`;
  }
  if (res.errors.length) s += `; errors: ${res.errors.slice(0, 3).join(' | ')}`;
  return s;
}

// Loading the document alone, with its first page, and with every page object fetched
// together as the application does before showing anything.
async function pageFetchCost(urls, docUrl) {
  const browser = await chromium.launch(LAUNCH);
  try {
    const page = await browser.newPage();
    await page.goto(urls.app);
    await page.waitForFunction(() => window.velnor?.open);
    return await bounded(page.evaluate(async ({ docUrl, runs }) => {
      const bytes = new Uint8Array(await (await fetch(docUrl)).arrayBuffer());
      const pdfjsLib = await import('/vendor/pdf.min.mjs');
      const params = () => ({
        data: bytes.slice(), cMapUrl: './vendor/cmaps/', cMapPacked: true,
        standardFontDataUrl: './vendor/standard_fonts/', isEvalSupported: false, enableXfa: false,
      });
      const out = { doc: [], first: [], all: [] };
      // The first load also starts pdf.js's worker; that is no part of any figure here.
      await (await pdfjsLib.getDocument(params()).promise).destroy();
      for (let r = 0; r < runs; r++) {
        let t0 = performance.now();
        let pdf = await pdfjsLib.getDocument(params()).promise;
        out.doc.push(performance.now() - t0);
        await pdf.destroy();

        t0 = performance.now();
        pdf = await pdfjsLib.getDocument(params()).promise;
        await pdf.getPage(1);
        out.first.push(performance.now() - t0);
        await pdf.destroy();

        t0 = performance.now();
        pdf = await pdfjsLib.getDocument(params()).promise;
        await Promise.all(Array.from({ length: pdf.numPages }, (_, i) => pdf.getPage(i + 1)));
        out.all.push(performance.now() - t0);
        await pdf.destroy();
      }
      return out;
    }, { docUrl, runs: RUNS }), OPEN_TIMEOUT_MS * 3, { doc: [], first: [], all: [] });
  } finally {
    await bounded(browser.close(), 10_000);
  }
}

// ---- Main

// Turns an interruption into an ordinary exit, so the exit hooks end the server and browser.
for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143]]) process.once(signal, () => process.exit(code));

const t0 = Date.now();
const loadAtStart = loadAverage();
const dir = baselineFolder();
process.once('exit', () => rmSync(dir, { recursive: true, force: true }));

// Every document is written before any figure is measured, so their making does not load
// the machine during a measurement. They are kept between runs (made afresh whenever the
// code that makes them changes, or with BENCH_FRESH_DOCS=1): making them all takes longer
// than some figures.
const CACHE = join(ROOT, 'node_modules', '.cache', 'velnor-bench-viewer');
const MAKER = createHash('sha256').update(readFileSync(new URL('./viewer-docs.mjs', import.meta.url))).digest('hex').slice(0, 12);
let fromCache = 0;
async function cached(name, make) {
  const file = join(CACHE, `${name}-${MAKER}.pdf`);
  if (!process.env.BENCH_FRESH_DOCS && existsSync(file)) {
    fromCache++;
    return readFileSync(file);
  }
  const bytes = await make();
  mkdirSync(CACHE, { recursive: true });
  for (const old of readdirSync(CACHE)) if (!old.endsWith(`-${MAKER}.pdf`)) rmSync(join(CACHE, old), { force: true });
  writeFileSync(`${file}.tmp`, bytes);
  renameSync(`${file}.tmp`, file);
  return bytes;
}
const docs = [];
async function addDoc(key, label, name, make) {
  const bytes = await cached(name, make);
  writeFileSync(join(dir, `${key}.pdf`), bytes);
  const shape = pageTreeShape(join(dir, `${key}.pdf`));
  const tree = shape.depth > 1 ? `page tree ${shape.depth} levels deep, ${shape.rootKids} kids at the root` : `flat page tree (${shape.rootKids} kids at the root)`;
  docs.push({ key, label, about: `${label}, ${mib(bytes.length)}, ${tree}` });
}
const text = (pages, fanout = 0) => () => pdfLibText(pages, { fanout });
if (FIGURES.has('scroll') || FIGURES.has('fetch')) {
  await addDoc('text', `${PAGES} pages of text by pdf-lib`, `text-${PAGES}-${BALANCED ? `tree${FANOUT}` : 'flat'}`, text(PAGES, BALANCED ? FANOUT : 0));
}
const fromGs = ['gs', 'cairo', 'mupdf', 'qpdf'].some((k) => FIGURES.has(k));
if (fromGs) await addDoc('gs', `${PAGES} pages of text by Ghostscript`, `gs-${PAGES}`, () => ghostscriptText(PAGES, dir));
if (FIGURES.has('cairo')) await addDoc('cairo', `${PAGES} pages of text by cairo`, `cairo-${PAGES}`, () => cairoCopy(join(dir, 'gs.pdf'), dir));
if (FIGURES.has('mupdf')) await addDoc('mupdf', `${PAGES} pages of text by mupdf`, `mupdf-${PAGES}`, () => mupdfCopy(join(dir, 'gs.pdf'), dir));
if (FIGURES.has('qpdf')) {
  await addDoc('qpdf', `${PAGES} pages of text by Ghostscript, object streams by qpdf`, `qpdf-${PAGES}`, () => qpdfObjectStreams(join(dir, 'gs.pdf'), dir));
}
if (FIGURES.has('balanced')) await addDoc('balanced', `${PAGES} pages of text by pdf-lib`, `text-${PAGES}-tree${FANOUT}`, text(PAGES, FANOUT));
if (FIGURES.has('small')) await addDoc('small', `${SMALL_PAGES} pages of text by pdf-lib`, `text-${SMALL_PAGES}-flat`, text(SMALL_PAGES));
if (FIGURES.has('pictures')) {
  await addDoc('pictures', `${PICTURE_PAGES} pages of pictures by pdf-lib`, `pictures-${PICTURE_PAGES}-${SEED}`, () => pdfLibPictures(PICTURE_PAGES, dir, SEED));
}
const docUrl = (key) => `${files.url}${key}.pdf`;
const doc = (key) => docs.find((d) => d.key === key);

const app = await startAppServer();
const files = await startStaticServer(dir);
const urls = { app: app.url, baseline: files.url };
const stops = scrollStops(PAGES, STRIDE, SEED);
writeFileSync(join(dir, 'probe.pdf'), await pdfLibText(1));
const area = await pageAreaOfApp(urls.app, docUrl('probe'));
writeFileSync(join(dir, 'index.html'), baselineHtml(area));

console.log(`viewer benchmark: ${RUNS} interleaved pair(s), viewport ${VIEWPORT.width}×${VIEWPORT.height}, set up in ${((Date.now() - t0) / 1000).toFixed(0)} s (documents: ${fromCache} of ${docs.length} kept from an earlier run); load average at start ${loadAtStart}`);
for (const d of docs) console.log(`  ${d.key.padEnd(9)} ${d.about}`);
console.log(`  the baseline's view has the size and place of the application's page area: ${area.width}×${area.height} at ${area.left},${area.top}`);
const table = [];
try {
  if (FIGURES.has('scroll')) {
    console.log(`scroll: ${stops.length} stops, gaps of ${STRIDE.min}–${STRIDE.max} pages (seed ${SEED})`);
    const res = await pairs('scroll', (variant) => measure(variant, urls, docUrl('text'), { scroll: stops }));
    table.push({ label: `scroll first → last page, ${stops.length} stops each until drawn (${doc('text').label})`, res, pick: (x) => x.scroll?.ms ?? NaN, fmt: ms });
    table.push({ label: '  peak renderer RSS while scrolling', res, pick: (x) => x.peak?.rendererRss ?? NaN, fmt: mib });
    table.push({ label: '  peak renderer PSS while scrolling', res, pick: (x) => x.peak?.renderer ?? NaN, fmt: mib });
    table.push({ label: '  peak browser PSS (all its processes)', res, pick: (x) => x.peak?.total ?? NaN, fmt: mib });
    table.push({ label: '  peak JS heap of the page (main thread)', res, pick: (x) => x.peak?.heap ?? NaN, fmt: mib });
    table.push({ label: '  renderer PSS after open', res, pick: (x) => x.settled?.renderer ?? NaN, fmt: mib });
    table.push({ label: '  renderer PSS at the end, after a GC', res, pick: (x) => x.afterGc?.renderer ?? NaN, fmt: mib });
    table.push({ label: `open → first page drawn (${doc('text').label})`, res, pick: (x) => x.firstPage ?? NaN, fmt: ms });
    table.push({ label: '  ours: open → thumbnails in view drawn', res, pick: (x) => x.thumbs ?? NaN, fmt: ms, oursOnly: true });
  }
  for (const key of ['gs', 'cairo', 'mupdf', 'qpdf', 'balanced', 'small', 'pictures']) {
    if (!FIGURES.has(key)) continue;
    const res = await pairs(`open ${key}`, (variant) => measure(variant, urls, docUrl(key)));
    const d = doc(key);
    const tree = key === 'balanced' ? ', 10-kid page tree' : '';
    table.push({ label: `open → first page drawn (${d.label}${tree})`, res, pick: (x) => x.firstPage ?? NaN, fmt: ms });
  }

  const width = Math.max(0, ...table.map((t) => t.label.length));
  console.log(`\n${`medians of ${RUNS} pair(s)`.padEnd(width + 2)} ours        baseline    ours/baseline  (per pair)`);
  for (const { label, res, pick, fmt, oursOnly } of table) {
    const ours = median(res.map((p) => pick(p.ours)));
    const base = oursOnly ? NaN : median(res.map((p) => pick(p.baseline)));
    const perPair = oursOnly ? [] : res.map((p) => pick(p.ours) / pick(p.baseline)).filter(Number.isFinite);
    const range = perPair.length ? `${Math.min(...perPair).toFixed(2)}–${Math.max(...perPair).toFixed(2)}×` : '';
    console.log(`  ${label.padEnd(width)} ${fmt(ours).padEnd(11)} ${(oursOnly ? '—' : fmt(base)).padEnd(11)} ${(oursOnly ? '' : ratio(ours, base)).padEnd(14)} ${range}`);
  }
  console.log('  open → first page drawn: from handing the bytes (already in the page) to the viewer to the first page\'s canvas');
  console.log('  drawn: ours, the canvas in place (it is inserted once drawn); baseline, pdf.js\'s pagerendered for page 1.');
  console.log('  The baseline component has no thumbnails. RSS, PSS: resident and proportional set size, from /proc.');

  if (FIGURES.has('fetch')) {
    const fetchCost = await pageFetchCost(urls, docUrl('text'));
    const loadOnly = median(fetchCost.doc);
    const one = median(fetchCost.first);
    const all = median(fetchCost.all);
    console.log(`\nfetching page objects with pdf.js alone (${doc('text').label}, medians of ${RUNS}):`);
    console.log(`  getDocument alone               ${ms(loadOnly)}`);
    console.log(`  getDocument + page 1            ${ms(one)}`);
    console.log(`  getDocument + all pages at once ${ms(all)}  (${ratio(all, loadOnly)} getDocument alone; ${ms(all - loadOnly)} for the page objects)`);
  }
  console.log(`\nload average at start ${loadAtStart}, at end ${loadAverage()}; total bench time ${((Date.now() - t0) / 1000).toFixed(0)} s`);
} finally {
  await files.stop();
  await app.stop();
  rmSync(dir, { recursive: true, force: true });
}
