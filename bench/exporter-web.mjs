// The save as the application does it, in Chromium: the app's own exporter builds the output
// and reads it back (the check every save makes before writing), timed against
// `qpdf --object-streams=generate` rewriting the same input, in interleaved pairs. Inputs from
// several producers: the output library, ghostscript and cairo.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { startAppServer } from './app-server.mjs';

const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (t) => `${t.toFixed(0)} ms`;
const kb = (n) => `${(n / 1024).toFixed(0)} KiB`;

// `inputs`: [{ label, bytes, pages }] where `pages` are the job's page entries (plain data).
// Prints, per input, the medians of `runs` pairs: our build, our read-back, their sum against
// qpdf's rewrite, and the sizes. Returns the rows.
export async function webEngineSave(inputs, runs) {
  const { chromium } = await import('@playwright/test');
  const dir = mkdtempSync(join(tmpdir(), 'velnor-web-'));
  const server = await startAppServer();
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
  const rows = [];
  try {
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => Boolean(globalThis.PDFLib));
    for (const input of inputs) {
      const file = join(dir, 'in.pdf');
      const out = join(dir, 'q.pdf');
      writeFileSync(file, input.bytes);
      await page.evaluate(({ b64, pages }) => {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        globalThis.benchJob = { bytes, pages };
      }, { b64: Buffer.from(input.bytes).toString('base64'), pages: input.pages });
      const ours = [];
      const qpdf = [];
      for (let i = 0; i < runs; i++) {
        ours.push(await page.evaluate(async () => {
          const E = await import('/js/exporter.js');
          const { bytes, pages } = globalThis.benchJob;
          const src = { id: 'bench', name: 'bench.pdf', bytes, pdf: { annotationStorage: { size: 0 } }, proxies: [], encrypted: false };
          const job = { pages: structuredClone(pages), sources: new Map([['bench', src]]), primary: 'bench', meta: null, images: new Map() };
          const timings = {};
          const t0 = performance.now();
          const built = await E.buildPdf(job, { timings });
          const t1 = performance.now();
          await E.verifyOutput(built, { pages: pages.length });
          const t2 = performance.now();
          globalThis.benchOut = built;
          return { build: t1 - t0, check: t2 - t1, size: built.length, timings };
        }));
        const t0 = performance.now();
        execFileSync('qpdf', ['--object-streams=generate', file, out]);
        qpdf.push({ t: performance.now() - t0, size: readFileSync(out).length });
      }
      // The last output of ours must read with the usual tools.
      const b64 = await page.evaluate(() => {
        let s = '';
        for (const b of globalThis.benchOut) s += String.fromCharCode(b);
        return btoa(s);
      });
      const ourFile = join(dir, 'ours.pdf');
      writeFileSync(ourFile, Buffer.from(b64, 'base64'));
      execFileSync('qpdf', ['--check', ourFile], { stdio: 'ignore' });
      const row = {
        label: input.label,
        build: median(ours.map((r) => r.build)),
        check: median(ours.map((r) => r.check)),
        total: median(ours.map((r) => r.build + r.check)),
        qpdf: median(qpdf.map((r) => r.t)),
        ratio: median(ours.map((r, i) => (r.build + r.check) / qpdf[i].t)),
        size: ours.at(-1).size,
        qpdfSize: qpdf.at(-1).size,
        inSize: input.bytes.length,
      };
      rows.push(row);
      if (process.env.BENCH_SPLIT) console.log(ours.map((r) => JSON.stringify(Object.fromEntries(Object.entries(r.timings).map(([k, v]) => [k, Math.round(v)])))).join('\n'));
      console.log(
        `${row.label.padEnd(34)}${ms(row.total)} = build ${ms(row.build)} + read-back ${ms(row.check)}; ` +
          `qpdf ${ms(row.qpdf)}; ${row.ratio.toFixed(2)}× qpdf's time; ${kb(row.size)} = ${(row.size / row.qpdfSize).toFixed(2)}× qpdf's ${kb(row.qpdfSize)} (input ${kb(row.inSize)})`,
      );
    }
  } finally {
    await browser.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
  return rows;
}
