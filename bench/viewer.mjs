// Figures for the viewer, printed and never asserted: `node bench/viewer.mjs`.
//   For a large generated document (BENCH_PAGES, default 2000) in the system's Chromium:
//   time from opening to the first page drawn and to every thumbnail in view drawn;
//   peak memory while scrolling from the first page to the last; the same figures for
//   pdf.js's own PDFViewer component showing the same file in the same browser (the
//   baseline, measured in the same run); and what fetching every page object up front
//   costs next to loading the document alone.
// Each figure is the median of BENCH_RUNS runs (default 3), each in a fresh browser.
// The scroll visits every BENCH_STRIDE-th page (default 20) and waits for it to be drawn.
// BENCH_TREE=balanced gives the document a page tree of nodes with 10 kids each instead
// of one node holding every page: pdf.js finds a page by walking the tree from its root,
// so fetching every page of a flat tree costs time growing with the square of the count.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from '@playwright/test';
import { freePort, startAppServer } from './app-server.mjs';
import { PDFArray, PDFDict, PDFDocument, PDFName, PDFNumber, StandardFonts, rgb } from '@cantoo/pdf-lib';

const ROOT = resolve(fileURLToPath(new URL('..', import.meta.url)));
const PDFJS = join(ROOT, 'node_modules', 'pdfjs-dist');
const PAGES = Number(process.env.BENCH_PAGES ?? 2000);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const STRIDE = Math.max(1, Number(process.env.BENCH_STRIDE ?? 20));
const BALANCED = process.env.BENCH_TREE === 'balanced';
const FANOUT = 10;
const SAMPLE_MS = 100;
// Bounds on waiting for the page, so one stuck step cannot hang the whole run.
const OPEN_TIMEOUT_MS = 120_000;
const PAGE_DRAW_TIMEOUT_MS = 15_000;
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

// ---- Fixture

async function makeDocument(pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= pages; i++) {
    const page = doc.addPage([595.28, 841.89]);
    for (let line = 0; line < 6; line++) {
      page.drawText(`Page ${i}, line ${line + 1}: the quick brown fox jumps over the lazy dog.`, {
        x: 56, y: 780 - line * 20, size: 12, font, color: rgb(0, 0, 0),
      });
    }
  }
  if (BALANCED) balancePageTree(doc);
  return doc.save();
}

// Regroups the root's kids into intermediate page-tree nodes, level by level.
function balancePageTree(doc) {
  const ctx = doc.context;
  const rootRef = doc.catalog.get(PDFName.of('Pages'));
  const root = ctx.lookup(rootRef, PDFDict);
  let level = root.lookup(PDFName.of('Kids'), PDFArray).asArray().map((ref) => ({ ref, count: 1 }));
  while (level.length > FANOUT) {
    const next = [];
    for (let i = 0; i < level.length; i += FANOUT) {
      const group = level.slice(i, i + FANOUT);
      const count = group.reduce((sum, g) => sum + g.count, 0);
      const ref = ctx.register(ctx.obj({ Type: 'Pages', Kids: group.map((g) => g.ref), Count: count }));
      for (const g of group) ctx.lookup(g.ref, PDFDict).set(PDFName.of('Parent'), ref);
      next.push({ ref, count });
    }
    level = next;
  }
  root.set(PDFName.of('Kids'), ctx.obj(level.map((g) => g.ref)));
  root.set(PDFName.of('Count'), PDFNumber.of(level.reduce((sum, g) => sum + g.count, 0)));
  for (const g of level) ctx.lookup(g.ref, PDFDict).set(PDFName.of('Parent'), rootRef);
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

// Serves the baseline page and the document. The document is also fetched by the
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

// The same loading parameters as the application's own.
const BASELINE_HTML = `<!doctype html>
<html><head><meta charset="utf-8"><title>baseline</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="web/pdf_viewer.css">
<style>html, body { margin: 0; height: 100%; } #viewerContainer { position: absolute; inset: 0; overflow: auto; background: #888; }</style>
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
    eventBus.on('pagesinit', () => { pdfViewer.currentScaleValue = 'page-width'; });
    eventBus.on('pagerendered', () => { marks.firstCanvas ??= performance.now(); marks.firstPage ??= performance.now(); });
    const pdf = await pdfjsLib.getDocument({
      data: bytes, cMapUrl: './cmaps/', cMapPacked: true, standardFontDataUrl: './standard_fonts/',
      isEvalSupported: false, enableXfa: false,
    }).promise;
    pdfViewer.setDocument(pdf);
    linkService.setDocument(pdf, null);
    window.baselineViewer = pdfViewer;
  },
};
</script></body></html>`;

function baselineFolder(pdfBytes) {
  const dir = mkdtempSync(join(tmpdir(), 'velnor-bench-viewer-'));
  for (const name of ['build', 'web', 'cmaps', 'standard_fonts']) symlinkSync(join(PDFJS, name), join(dir, name));
  writeFileSync(join(dir, 'index.html'), BASELINE_HTML);
  writeFileSync(join(dir, 'doc.pdf'), pdfBytes);
  return dir;
}

// ---- Process memory

function childPids(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

function descendants(pid) {
  const out = [];
  const queue = [pid];
  while (queue.length) {
    for (const c of childPids(queue.shift())) {
      out.push(c);
      queue.push(c);
    }
  }
  return out;
}

// Proportional set size: pages shared between the browser's processes count once in
// the total rather than once per process.
function pssOf(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

function isRenderer(pid) {
  try {
    const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    return cmd.includes('--type=renderer') && !cmd.includes('--extension-process');
  } catch {
    return false;
  }
}

function isChromium(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0].includes('chromium');
  } catch {
    return false;
  }
}

// Renderer processes (page, its worker, canvases without a GPU) and the whole browser.
// Only one browser runs at a time, and each is a descendant of this process.
function memorySample() {
  let renderer = 0;
  let total = 0;
  for (const pid of descendants(process.pid)) {
    if (!isChromium(pid)) continue;
    const pss = pssOf(pid);
    total += pss;
    if (isRenderer(pid)) renderer += pss;
  }
  return { renderer, total };
}

function startSampler(cdp) {
  const peak = { renderer: 0, total: 0, heap: 0 };
  let busy = false;
  const tick = async () => {
    if (busy) return;
    busy = true;
    try {
      const m = memorySample();
      peak.renderer = Math.max(peak.renderer, m.renderer);
      peak.total = Math.max(peak.total, m.total);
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
      await tick();
      return peak;
    },
  };
}

// ---- Page-side steps (run inside the browser)

// Selectors that tell, per variant, where the scrolled pages and their drawings are.
const VARIANTS = {
  ours: {
    scroller: '#viewer',
    pageSel: (i) => `#pages > .page[data-index="${i}"]`,
    drawnSel: ':scope > canvas.page-canvas',
  },
  baseline: {
    scroller: '#viewerContainer',
    pageSel: (i) => `.page[data-page-number="${i + 1}"]`,
    drawnSel: ':scope .canvasWrapper > canvas',
  },
};

async function openOurs(page, docUrl) {
  return page.evaluate(async ({ docUrl, timeoutMs }) => {
    const bytes = new Uint8Array(await (await fetch(docUrl)).arrayBuffer());
    const { on } = await import('/js/state.js');
    const marks = {};
    const watcher = new MutationObserver((records) => {
      if (marks.firstCanvas !== undefined) return;
      for (const r of records) {
        for (const n of r.addedNodes) if (n.classList?.contains('page-canvas')) marks.firstCanvas ??= performance.now();
      }
    });
    watcher.observe(document.getElementById('pages'), { childList: true, subtree: true });
    // Every thumbnail whose frame shows in the panel carries its drawing. Which ones show
    // is reported by an observer, started once the first page is drawn (the application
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
      if (marks.firstPage !== undefined) return;
      marks.firstPage = performance.now();
      for (const t of document.querySelectorAll('#thumbs > .thumb')) inView.observe(t);
    });
    const t0 = performance.now();
    const opened = window.velnor.open(bytes, 'bench.pdf');
    const thumbsDrawn = () => shown.size > 0 && [...shown].every((t) => t.querySelector('.thumb-frame > canvas'));
    const end = t0 + timeoutMs;
    await new Promise((done) => {
      const check = () => {
        if (marks.thumbs === undefined && thumbsDrawn()) marks.thumbs = performance.now();
        if ((marks.firstPage !== undefined && marks.thumbs !== undefined) || performance.now() > end) done();
        else setTimeout(check, 2);
      };
      check();
    });
    await opened;
    watcher.disconnect();
    inView.disconnect();
    const rel = (x) => (x === undefined ? null : x - t0);
    return { firstCanvas: rel(marks.firstCanvas), firstPage: rel(marks.firstPage), thumbs: rel(marks.thumbs) };
  }, { docUrl, timeoutMs: OPEN_TIMEOUT_MS });
}

async function openBaseline(page, docUrl) {
  return page.evaluate(async ({ docUrl, timeoutMs }) => {
    const bytes = new Uint8Array(await (await fetch(docUrl)).arrayBuffer());
    const marks = {};
    const t0 = performance.now();
    await window.baseline.open(bytes, marks);
    const end = t0 + timeoutMs;
    await new Promise((done) => {
      const check = () => (marks.firstPage !== undefined || performance.now() > end ? done() : setTimeout(check, 2));
      check();
    });
    const rel = (x) => (x === undefined ? null : x - t0);
    return { firstCanvas: rel(marks.firstCanvas), firstPage: rel(marks.firstPage), thumbs: null };
  }, { docUrl, timeoutMs: OPEN_TIMEOUT_MS });
}

// Scrolls page by page (every `stride`-th page) to the last one, waiting at each stop
// until the page there is drawn. Returns the time taken and the stops that timed out.
async function scrollThrough(page, variant, pages) {
  const v = VARIANTS[variant];
  return page.evaluate(async ({ scroller, pageSels, drawnSel, waitMs }) => {
    const box = document.querySelector(scroller);
    const t0 = performance.now();
    let missed = 0;
    for (const [n, sel] of pageSels.entries()) {
      if (n % 25 === 0) console.log(`bench: stop ${n}/${pageSels.length} at ${(performance.now() - t0).toFixed(0)} ms`);
      const el = document.querySelector(sel);
      if (!el) {
        missed++;
        continue;
      }
      box.scrollTop = el.offsetTop;
      const end = performance.now() + waitMs;
      await new Promise((done) => {
        const check = () => {
          if (el.querySelector(drawnSel)) done();
          else if (performance.now() > end) {
            missed++;
            done();
          } else setTimeout(check, 2);
        };
        check();
      });
    }
    const drawnThumbs = document.querySelectorAll('#thumbs .thumb-frame > canvas').length;
    const drawnPages = [...document.querySelectorAll(scroller + ' .page')].filter((p) => p.querySelector(drawnSel)).length;
    return { ms: performance.now() - t0, missed, drawnThumbs, drawnPages };
  }, {
    scroller: v.scroller,
    pageSels: stopsFor(pages).map(v.pageSel),
    drawnSel: v.drawnSel,
    waitMs: PAGE_DRAW_TIMEOUT_MS,
  });
}

function stopsFor(pages) {
  const stops = [];
  for (let i = 0; i < pages; i += STRIDE) stops.push(i);
  if (stops.at(-1) !== pages - 1) stops.push(pages - 1);
  return stops;
}

// ---- One run of one variant, in a fresh browser

async function runVariant(variant, urls) {
  const browser = await chromium.launch(LAUNCH);
  try {
    const context = await browser.newContext({ viewport: VIEWPORT, deviceScaleFactor: 1 });
    const page = await context.newPage();
    page.setDefaultTimeout(OPEN_TIMEOUT_MS * 2);
    const errors = [];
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

    const open = variant === 'ours' ? await openOurs(page, urls.doc) : await openBaseline(page, urls.doc);
    const settled = memorySample();
    const sampler = startSampler(cdp);
    const scroll = await scrollThrough(page, variant, PAGES);
    const peak = await sampler.stop();
    // What a garbage collection gives back tells memory held only until the next
    // collection (dropped canvases keep their pixels until then) from memory still in use.
    await cdp.send('HeapProfiler.collectGarbage');
    await new Promise((r) => setTimeout(r, GC_SETTLE_MS));
    const afterGc = memorySample();
    return { ...open, settled, peak, afterGc, scroll, errors: errors.slice(0, 3) };
  } finally {
    await browser.close();
  }
}

// Loading the document alone, with its first page, and with every page object fetched
// together as the application does before showing anything.
async function pageFetchCost(urls) {
  const browser = await chromium.launch(LAUNCH);
  try {
    const page = await browser.newPage();
    await page.goto(urls.app);
    await page.waitForFunction(() => window.velnor?.open);
    return await page.evaluate(async ({ docUrl, runs }) => {
      const bytes = new Uint8Array(await (await fetch(docUrl)).arrayBuffer());
      const pdfjsLib = await import('/vendor/pdf.min.mjs');
      const params = () => ({
        data: bytes.slice(), cMapUrl: './vendor/cmaps/', cMapPacked: true,
        standardFontDataUrl: './vendor/standard_fonts/', isEvalSupported: false, enableXfa: false,
      });
      const out = { doc: [], first: [], all: [] };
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
    }, { docUrl: urls.doc, runs: RUNS });
  } finally {
    await browser.close();
  }
}

// ---- Main

// Turns an interruption into an ordinary exit, so the exit hooks end the server and browser.
for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143]]) process.once(signal, () => process.exit(code));

const t0 = Date.now();
const pdfBytes = await makeDocument(PAGES);
const dir = baselineFolder(pdfBytes);
process.once('exit', () => rmSync(dir, { recursive: true, force: true }));
const app = await startAppServer();
const files = await startStaticServer(dir);
const urls = { app: app.url, baseline: files.url, doc: `${files.url}doc.pdf` };

console.log(`viewer benchmark: ${PAGES} pages (${mib(pdfBytes.length)}, ${BALANCED ? `page tree of ${FANOUT}-kid nodes` : 'flat page tree'}), ${RUNS} run(s), viewport ${VIEWPORT.width}×${VIEWPORT.height}, scroll stride ${STRIDE}`);
const results = { ours: [], baseline: [] };
try {
  for (let r = 0; r < RUNS; r++) {
    // Alternating the order spreads any drift in the machine's load over both.
    const order = r % 2 ? ['baseline', 'ours'] : ['ours', 'baseline'];
    for (const variant of order) {
      const res = await runVariant(variant, urls);
      results[variant].push(res);
      console.log(`  run ${r + 1} ${variant.padEnd(8)} first canvas ${ms(res.firstCanvas)}, pageRendered ${ms(res.firstPage)}, thumbnails in view ${ms(res.thumbs)}; `
        + `scroll ${ms(res.scroll.ms)} (${res.scroll.missed} stops not drawn within ${PAGE_DRAW_TIMEOUT_MS} ms, ${res.scroll.drawnPages} page drawings and ${res.scroll.drawnThumbs} thumbnails held at the end); `
        + `peak renderer PSS ${mib(res.peak.renderer)}, browser total ${mib(res.peak.total)}, JS heap ${mib(res.peak.heap)}; `
        + `renderer PSS after a forced GC at the end ${mib(res.afterGc.renderer)}`
        + (res.errors.length ? `; page errors: ${res.errors.join(' | ')}` : ''));
    }
  }
  const fetchCost = await pageFetchCost(urls);

  const med = (variant, pick) => median(results[variant].map(pick));
  const fig = (pick) => ({ ours: med('ours', pick), baseline: med('baseline', pick) });
  const canvas = fig((x) => x.firstCanvas ?? NaN);
  const first = fig((x) => x.firstPage ?? NaN);
  const thumbs = fig((x) => x.thumbs ?? NaN);
  const renderer = fig((x) => x.peak.renderer);
  const total = fig((x) => x.peak.total);
  const heap = fig((x) => x.peak.heap);
  const settled = fig((x) => x.settled.renderer);
  const scrollMs = fig((x) => x.scroll.ms);
  const afterGc = fig((x) => x.afterGc.renderer);

  console.log(`\nmedians of ${RUNS} run(s)          ours        baseline    ours/baseline`);
  const row = (label, f, fmt) => console.log(`  ${label.padEnd(30)} ${fmt(f.ours).padEnd(11)} ${fmt(f.baseline).padEnd(11)} ${ratio(f.ours, f.baseline)}`);
  row('open → first page canvas', canvas, ms);
  row('open → first page done¹', first, ms);
  row('open → thumbnails in view²', thumbs, ms);
  row('renderer PSS after open', settled, mib);
  row('peak renderer PSS, scrolling', renderer, mib);
  row('peak browser PSS, scrolling', total, mib);
  row('peak JS heap (page), scrolling', heap, mib);
  row('renderer PSS at end, after GC', afterGc, mib);
  row('scroll first → last page', scrollMs, ms);
  console.log('  ¹ ours: the pageRendered event (canvas, text layer and form check done); baseline: pdf.js\'s pagerendered (canvas).');
  console.log('  ² the baseline component has no thumbnails.');

  const doc = median(fetchCost.doc);
  const one = median(fetchCost.first);
  const all = median(fetchCost.all);
  console.log(`\nfetching page objects (${PAGES} pages, medians of ${RUNS}):`);
  console.log(`  getDocument alone               ${ms(doc)}`);
  console.log(`  getDocument + page 1            ${ms(one)}`);
  console.log(`  getDocument + all pages at once ${ms(all)}  (${ratio(all, doc)} getDocument alone; ${ms(all - doc)} for the page objects)`);
  console.log(`\ntotal bench time ${((Date.now() - t0) / 1000).toFixed(0)} s`);
} finally {
  await files.stop();
  await app.stop();
  rmSync(dir, { recursive: true, force: true });
}
