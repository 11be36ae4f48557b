// The save as the application makes it, in Chromium: the app's own exporter (served by
// bench/app-server.mjs) builds the output and reads it back, the check every save makes before
// writing, against `qpdf --object-streams=generate` rewriting the same input, in interleaved
// pairs. Two clocks: wall time, and processor time (all of Chromium's processes against
// qpdf's), which a busy machine disturbs far less. Printed, never asserted.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { startAppServer } from './app-server.mjs';

const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const TICK_MS = 1000 / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (t) => `${t.toFixed(0)} ms`;
const kb = (n) => `${(n / 1024).toFixed(0)} KiB`;

// Processor time (user + system, ms) used so far by the processes below this one whose
// command is not node (Chromium's; the app server is node).
function childCpu() {
  const procs = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'latin1');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const f = stat.slice(close + 2).split(' ');
      procs.set(Number(name), { comm, ppid: Number(f[1]), cpu: (Number(f[11]) + Number(f[12])) * TICK_MS });
    } catch {
      // Gone meanwhile.
    }
  }
  const below = (pid) => {
    for (let p = procs.get(pid)?.ppid; p; p = procs.get(p)?.ppid) if (p === process.pid) return true;
    return false;
  };
  let total = 0;
  for (const [pid, p] of procs) if (p.comm !== 'node' && below(pid)) total += p.cpu;
  return total;
}

// qpdf rewriting `file` into `out`: wall and processor time (ms), output size.
function qpdfRewrite(file, out) {
  const t0 = performance.now();
  const times = execFileSync('bash', ['-c', 'qpdf --object-streams=generate "$1" "$2" && times', 'bench', file, out], { encoding: 'utf8' });
  const wall = performance.now() - t0;
  const [user, sys] = times.trim().split('\n').at(-1).trim().split(/\s+/).map((s) => {
    const [, m, sec] = /(\d+)m([\d.]+)s/.exec(s);
    return (Number(m) * 60 + Number(sec)) * 1000;
  });
  return { wall, cpu: user + sys, size: readFileSync(out).length };
}

// `inputs`: [{ label, bytes, pages }], `pages` the job's page entries (plain data). Prints one
// line per input: medians over `runs` pairs of our build + read-back against qpdf, and the
// sizes. The last output of each input is checked with `qpdf --check`. Returns the rows.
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
      const qpdfOut = join(dir, 'q.pdf');
      writeFileSync(file, input.bytes);
      await page.evaluate(({ b64, pages }) => {
        globalThis.benchJob = { bytes: Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)), pages };
      }, { b64: Buffer.from(input.bytes).toString('base64'), pages: input.pages });
      const ours = [];
      const theirs = [];
      // One unmeasured pair first: the first build loads code and fills caches.
      for (let i = 0; i <= runs; i++) {
        const cpu0 = childCpu();
        const t0 = performance.now();
        const r = await page.evaluate(async () => {
          const E = await import('/js/exporter.js');
          const { bytes, pages } = globalThis.benchJob;
          const src = { id: 'bench', name: 'bench.pdf', bytes, pdf: { annotationStorage: { size: 0 } }, proxies: [], encrypted: false };
          const job = { pages: structuredClone(pages), sources: new Map([['bench', src]]), primary: 'bench', meta: null, images: new Map() };
          const t1 = performance.now();
          const built = await E.buildPdf(job);
          const t2 = performance.now();
          await E.verifyOutput(built, { pages: pages.length });
          const t3 = performance.now();
          globalThis.benchOut = built;
          return { build: t2 - t1, check: t3 - t2, size: built.length };
        });
        const wall = performance.now() - t0;
        const cpu = childCpu() - cpu0;
        const q = qpdfRewrite(file, qpdfOut);
        if (i > 0) {
          ours.push({ ...r, wall, cpu });
          theirs.push(q);
        }
      }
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
        qpdf: median(theirs.map((q) => q.wall)),
        timeRatio: median(ours.map((r, i) => (r.build + r.check) / theirs[i].wall)),
        cpu: median(ours.map((r) => r.cpu)),
        qpdfCpu: median(theirs.map((q) => q.cpu)),
        cpuRatio: median(ours.map((r, i) => r.cpu / Math.max(theirs[i].cpu, TICK_MS))),
        size: ours.at(-1).size,
        qpdfSize: theirs.at(-1).size,
        inSize: input.bytes.length,
      };
      rows.push(row);
      console.log(
        `${row.label.padEnd(34)}${ms(row.total)} = build ${ms(row.build)} + read-back ${ms(row.check)}, ` +
          `qpdf ${ms(row.qpdf)}: ${row.timeRatio.toFixed(2)}× its time; processor ${ms(row.cpu)} vs ${ms(row.qpdfCpu)}: ${row.cpuRatio.toFixed(2)}×; ` +
          `${kb(row.size)}, ${(row.size / row.qpdfSize).toFixed(2)}× qpdf's ${kb(row.qpdfSize)} (input ${kb(row.inSize)})`,
      );
    }
  } finally {
    await browser.close();
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
  return rows;
}
