// Figures for text search, printed and never asserted: `node bench/search.mjs`.
//   A generated document of BENCH_PAGES pages (default 500) that says "needle" once on
//   every page is opened in the system's Chromium; a search for it is timed from the call
//   to the first result shown (the view scrolled to it with its highlight drawn) and to
//   every result counted. The baseline, measured in the same run, is `pdftotext` of the
//   same file piped into `grep -c`. Extraction alone (pdf.js's text content of every page,
//   one page at a time and asked ahead as the search does) is timed too, to show what
//   limits the search. Each figure is the median of BENCH_RUNS runs (default 3); every run
//   opens the document afresh, so no page text is cached.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from '@playwright/test';
import { startAppServer } from './app-server.mjs';
import { longText } from '../tests/fixtures/search-fixtures.mjs';

const PAGES = Number(process.env.BENCH_PAGES ?? 500);
const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const QUERY = 'needle';
const TIMEOUT_MS = 300_000;

const LAUNCH = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ],
};

const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (x) => (Number.isFinite(x) ? `${x.toFixed(0)} ms` : 'n/a');
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? `${(a / b).toFixed(2)}×` : 'n/a');

// pdftotext of the whole file into grep -c, as one shell pipeline.
function baseline(file) {
  const t0 = performance.now();
  const out = execFileSync('sh', ['-c', 'pdftotext "$1" - | grep -c "$2"', 'sh', file, QUERY], { encoding: 'utf8' });
  return { ms: performance.now() - t0, count: Number(out.trim()) };
}

async function openDocument(page, bytes) {
  await page.evaluate(async ({ data, timeoutMs }) => {
    const core = await import('/js/state.js');
    const end = performance.now() + timeoutMs;
    window.__rendered = false;
    core.on('pageRendered', () => { window.__rendered = true; });
    await window.velnor.open(new Uint8Array(data), 'bench.pdf');
    // The first page and the thumbnails in view drawn, so that the search does not share
    // the worker with the opening: the drawings are settled once their count has not
    // changed for a second.
    await new Promise((done) => {
      let last = -1;
      let since = performance.now();
      const check = () => {
        const drawn = document.querySelectorAll('#thumbs canvas, #pages canvas').length;
        if (drawn !== last) {
          last = drawn;
          since = performance.now();
        }
        const quiet = window.__rendered && performance.now() - since > 1000;
        if (quiet || performance.now() > end) done();
        else setTimeout(check, 50);
      };
      check();
    });
  }, { data: Array.from(bytes), timeoutMs: TIMEOUT_MS });
}

// Through the viewer's own search, as the search bar starts it.
async function timeSearch(page) {
  return page.evaluate(async ({ query }) => {
    const viewer = await import('/js/viewer.js');
    const core = await import('/js/state.js');
    const marks = {};
    let t0 = 0;
    core.on('search', (r) => {
      if (marks.shown === undefined && r.index === 0) {
        marks.shown = performance.now() - t0;
        const cur = document.querySelector('#pages .overlay .search rect.cur');
        marks.highlighted = Boolean(cur);
      }
      if (!r.searching && r.count > 0) marks.count = r.count;
    });
    t0 = performance.now();
    await viewer.runSearch(query);
    marks.total = performance.now() - t0;
    return marks;
  }, { query: QUERY });
}

// pdf.js's text content of every page, the way the search asks for it, without joining.
async function timeExtraction(page) {
  return page.evaluate(async () => {
    const { state, getProxy } = await import('/js/state.js');
    const pages = state.pages;
    const ask = (p) => getProxy(p).getTextContent({ disableNormalization: false });
    let t0 = performance.now();
    for (const p of pages) await ask(p);
    const serial = performance.now() - t0;
    t0 = performance.now();
    const jobs = [];
    for (let i = 0; i < pages.length; i++) {
      for (let k = jobs.length; k <= Math.min(i + 8, pages.length - 1); k++) jobs.push(ask(pages[k]));
      await jobs[i];
    }
    const ahead = performance.now() - t0;
    t0 = performance.now();
    await Promise.all(pages.map(ask));
    const allAtOnce = performance.now() - t0;
    return { serial, ahead, allAtOnce };
  });
}

for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143]]) process.once(signal, () => process.exit(code));

const dir = mkdtempSync(join(tmpdir(), 'velnor-bench-search-'));
process.once('exit', () => rmSync(dir, { recursive: true, force: true }));
const bytes = await longText(PAGES);
const file = join(dir, 'doc.pdf');
writeFileSync(file, bytes);
const app = await startAppServer();
console.log(`search benchmark: ${PAGES} pages, "${QUERY}" once per page, ${RUNS} run(s)`);
const rows = { base: [], shown: [], total: [], serial: [], ahead: [], allAtOnce: [] };
let counts = null;
try {
  for (let r = 0; r < RUNS; r++) {
    const base = baseline(file);
    const browser = await chromium.launch(LAUNCH);
    try {
      const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      page.setDefaultTimeout(TIMEOUT_MS);
      await page.goto(app.url);
      await page.waitForFunction(() => window.velnor?.open);
      await openDocument(page, bytes);
      const search = await timeSearch(page);
      // A fresh document again, so that extraction is timed without the search's cache
      // (pdf.js itself keeps no text between calls).
      const extraction = await timeExtraction(page);
      rows.base.push(base.ms);
      rows.shown.push(search.shown);
      rows.total.push(search.total);
      rows.serial.push(extraction.serial);
      rows.ahead.push(extraction.ahead);
      rows.allAtOnce.push(extraction.allAtOnce);
      counts = { ours: search.count, base: base.count, highlighted: search.highlighted };
      console.log(`  run ${r + 1}: pdftotext | grep -c ${ms(base.ms)} (${base.count}); search: first result shown ${ms(search.shown)}, `
        + `all ${search.count} counted ${ms(search.total)}; extraction alone: one page at a time ${ms(extraction.serial)}, `
        + `8 pages ahead ${ms(extraction.ahead)}, all at once ${ms(extraction.allAtOnce)}`);
    } finally {
      await browser.close();
    }
  }
  const base = median(rows.base);
  const total = median(rows.total);
  console.log(`\nmedians of ${RUNS} run(s)`);
  console.log(`  pdftotext | grep -c (baseline)      ${ms(base)}  (${counts.base} lines)`);
  console.log(`  search, all results counted         ${ms(total)}  (${counts.ours} results; ${ratio(total, base)} the baseline)`);
  console.log(`  search, first result shown          ${ms(median(rows.shown))}  (highlight drawn: ${counts.highlighted})`);
  console.log(`  extraction alone, one page at a time ${ms(median(rows.serial))}`);
  console.log(`  extraction alone, 8 pages ahead     ${ms(median(rows.ahead))}`);
  console.log(`  extraction alone, all at once       ${ms(median(rows.allAtOnce))}`);
} finally {
  app.stop();
}
