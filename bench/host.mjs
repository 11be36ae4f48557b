// Figures for the desktop host, printed and never asserted:
//   binary size; cold start to first page load; memory at idle (host plus its
//   web engine processes); 50 and 200 MiB through read_file and write_file next
//   to a plain cp of the same file.
// Run under a display: bench/run starts one with -noreset (see there).
// Baselines are measured in the same run: WebKitGTK's own MiniBrowser for start
// and memory, `cp` for the file transport.

import { spawn, spawnSync } from 'node:child_process';
import { createHash, randomFillSync } from 'node:crypto';
import { existsSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { makePdf, tempDir, urlHandlerStub } from '../tests/desktop/fixtures.mjs';
import {
  HOST_BINARY,
  descendantPids,
  isAlive,
  memoryOf,
  newSession,
  sleep,
  startDriver,
  waitFor,
  windowsOf,
} from '../tests/desktop/webdriver.mjs';

const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const IO_RUNS = Number(process.env.BENCH_IO_RUNS ?? 3);
// BENCH_MIB=50,200 (the default) sets the file sizes of the transport figures.
const SIZES_MIB = String(process.env.BENCH_MIB ?? '50,200').split(',').map(Number).filter((n) => n > 0);
// Idle means after the page has loaded and the engine has settled its start-up work.
const IDLE_SETTLE_MS = 3000;
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const ms = (x) => `${x.toFixed(0)} ms`;
const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
const sha256 = (b) => createHash('sha256').update(b).digest('hex');

// Processor time (user + system, ms) per process name of a set of processes:
// where a transfer's time goes between the host and the engine's network and
// web processes. A process gone meanwhile counts nothing.
function cpuByName(pids) {
  const out = {};
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out[name] = (out[name] ?? 0) + ((Number(fields[11]) + Number(fields[12])) * 1000) / ticksPerSecond;
    } catch {
      // ended
    }
  }
  return out;
}
const cpuSince = (before, after) =>
  Object.fromEntries(Object.entries(after).map(([name, t]) => [name, t - (before[name] ?? 0)]));

// A command run through the shell, with its wall time and the processor time
// of its children as the shell's `times` reports it (ms resolution).
function timedShell(script, args) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync('bash', ['-c', `${script} || exit 1; times`, 'bash', ...args], { encoding: 'utf8' });
  const wall = Number(process.hrtime.bigint() - t0) / 1e6;
  if (r.status !== 0) throw new Error(`${script} failed: ${r.stderr}`);
  const [user, sys] = r.stdout.trim().split('\n').pop().split(' ').map((t) => {
    const m = /(\d+)m([\d.]+)s/.exec(t);
    return (Number(m[1]) * 60 + Number(m[2])) * 1000;
  });
  return { wall, cpu: user + sys };
}

// Start time of a process as epoch milliseconds (10 ms resolution). The kernel
// counts it from boot; /proc/uptime read next to Date.now() maps that onto the
// wall clock (the btime of /proc/stat is whole seconds and drifts).
const ticksPerSecond = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;
function startEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const bootEpochMs = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
  return bootEpochMs + (Number(fields[19]) * 1000) / ticksPerSecond;
}

async function stopProcess(proc) {
  const family = [proc.pid, ...descendantPids(proc.pid)];
  if (proc.exitCode === null) proc.kill('SIGTERM');
  await waitFor(() => family.every((p) => !isAlive(p)), { timeoutMs: 5000, what: 'processes to end' }).catch(() => {
    for (const p of family) if (isAlive(p)) process.kill(p, 'SIGKILL');
  });
}

// Spawned as a user would start it: time until the window is mapped, and the
// memory of the whole process family once idle.
async function startAndIdle(binary, args, env) {
  const t0 = Date.now();
  const proc = spawn(binary, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  try {
    // A program that cannot open the display ends at once: say so instead of
    // waiting a minute for a window that never comes.
    await waitFor(
      () => {
        if (proc.exitCode !== null || proc.signalCode !== null)
          throw new Error(`${binary} ended before it showed a window: ${stderr.trim() || proc.exitCode}`);
        return windowsOf(proc.pid).length > 0;
      },
      { timeoutMs: 60_000, intervalMs: 5, what: `${binary} window` },
    );
    const mapped = Date.now() - t0;
    await sleep(IDLE_SETTLE_MS);
    const pids = [proc.pid, ...descendantPids(proc.pid)];
    return { mapped, memory: memoryOf(pids), processes: pids.length };
  } finally {
    await stopProcess(proc);
  }
}

// Through WebDriver: from the process start to the end of the page's load event,
// both read as absolute times (the page's clock is the system's).
async function startToLoad(env, args) {
  const driver = await startDriver({ env });
  try {
    const session = await newSession(driver, { args: ['--automation', ...args] });
    const loadEnd = await waitFor(
      () =>
        session.execute(`
          const nav = performance.getEntriesByType('navigation')[0];
          return nav && nav.loadEventEnd > 0 ? performance.timeOrigin + nav.loadEventEnd : 0;
        `),
      { timeoutMs: 60_000, what: 'the page load' },
    );
    driver.track();
    const result = loadEnd - startEpochMs(session.hostPid);
    await session.end();
    return result;
  } finally {
    await driver.stop();
  }
}

// One file size through the bridge (read_file over the file channel,
// write_file over the command scheme), read_file over the command scheme as
// the bridge did before, and `cp` (with and without an fsync of the copy:
// write_file forces its file to disk before the rename).
// Runs are interleaved so that a change in the machine's load hits every
// transport alike; each figure is the median over IO_RUNS.
async function transportFigures(session, dir, mibs) {
  const big = join(dir, `big-${mibs}.pdf`);
  const data = Buffer.alloc(mibs * 1048576);
  randomFillSync(data);
  writeFileSync(big, data);
  const want = sha256(data);
  const runs = { cp: [], cpCpu: [], cpSync: [], read: [], write: [], schemeRead: [] };
  const cpu = { read: [], write: [] };
  const family = () => [session.hostPid, ...descendantPids(session.hostPid)];
  const checkWritten = (out, what) => {
    if (statSync(out).size !== data.length || sha256(readFileSync(out)) !== want)
      throw new Error(`${what} wrote other bytes than it was given`);
    rmSync(out);
  };
  for (let i = 0; i < IO_RUNS; i++) {
    const dst = join(dir, `cp-${i}.pdf`);
    const cp = timedShell('cp -- "$1" "$2"', [big, dst]);
    runs.cp.push(cp.wall);
    runs.cpCpu.push(cp.cpu);
    rmSync(dst);
    runs.cpSync.push(timedShell('cp -- "$1" "$2" && sync -- "$2"', [big, dst]).wall);
    rmSync(dst);

    // The bytes read are the bytes written back, so the result on disk can be
    // checked against the source without moving them through WebDriver. Each
    // transfer is its own script call: a driver call must end within a minute.
    for (const via of ['bridge', 'scheme']) {
      let before = cpuByName(family());
      const read = await session.execute(
        `
        const [via, path] = arguments;
        const t0 = performance.now();
        let buf;
        if (via === 'bridge') {
          buf = await window.__VELNOR_HOST__.invoke('read_file', { path });
        } else {
          const got = await fetch('ipc://localhost/read_file', { method: 'POST', body: JSON.stringify({ path }),
            headers: { 'Content-Type': 'application/json' } });
          if (!got.ok) throw new Error('read_file: ' + await got.text());
          buf = await got.arrayBuffer();
        }
        const ms = performance.now() - t0;
        window.__benchBytes = buf;
        return { ms, size: buf.byteLength };
      `,
        [via, big],
      );
      const readCpu = cpuSince(before, cpuByName(family()));
      if (read.size !== data.length) throw new Error(`${via}: read_file returned ${read.size} bytes, want ${data.length}`);
      if (via === 'scheme') {
        await session.execute('delete window.__benchBytes;');
        runs.schemeRead.push(read.ms);
        continue;
      }
      const out = join(dir, `written-${i}.pdf`);
      before = cpuByName(family());
      const write = await session.execute(
        `
        const [out] = arguments;
        const buf = window.__benchBytes;
        delete window.__benchBytes;
        const t0 = performance.now();
        await window.__VELNOR_HOST__.invoke('write_file', buf, { 'x-path': encodeURIComponent(out) });
        return performance.now() - t0;
      `,
        [out],
      );
      cpu.write.push(cpuSince(before, cpuByName(family())));
      cpu.read.push(readCpu);
      checkWritten(out, 'write_file');
      runs.read.push(read.ms);
      runs.write.push(write);
    }
  }
  rmSync(big);
  // Per process name, the median over the runs.
  const cpuMedians = (list) =>
    Object.fromEntries(Object.keys(list[0]).map((name) => [name, median(list.map((c) => c[name] ?? 0))]));
  return {
    ...Object.fromEntries(Object.entries(runs).map(([k, v]) => [k, median(v)])),
    readCpu: cpuMedians(cpu.read),
    writeCpu: cpuMedians(cpu.write),
  };
}

async function transport(env, dir) {
  const driver = await startDriver({ env });
  const figures = [];
  try {
    const session = await newSession(driver, { args: ['--automation'] });
    await waitFor(() => session.execute('return document.readyState === "complete"'), {
      timeoutMs: 60_000,
      what: 'the page',
    });
    driver.track();
    for (const mibs of SIZES_MIB) figures.push({ mibs, ...(await transportFigures(session, dir, mibs)) });
    await session.end();
  } finally {
    await driver.stop();
  }
  return figures;
}

async function main() {
  if (!existsSync(HOST_BINARY)) throw new Error(`${HOST_BINARY} is missing: build it first (make build)`);
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run under xvfb-run -a (bench/run does)');
  const dir = tempDir('velnor-bench-');
  const { env } = urlHandlerStub(join(dir, 'xdg'));
  const pdf = join(dir, 'start.pdf');
  writeFileSync(pdf, await makePdf());

  try {
    const size = statSync(HOST_BINARY).size;
    console.log(`binary size: ${mib(size)} (${size} bytes)`);

    // BENCH_ONLY=transport measures the file transport alone.
    if (process.env.BENCH_ONLY !== 'transport') {
      const loads = [];
      for (let i = 0; i < RUNS; i++) loads.push(await startToLoad(env, [pdf]));
      console.log(
        `start to first page load (WebDriver, ${RUNS} runs): median ${ms(median(loads))}, first ${ms(loads[0])}`,
      );

      const baseline = existsSync(MINIBROWSER);
      const hostRuns = [];
      const baseRuns = [];
      for (let i = 0; i < RUNS; i++) {
        hostRuns.push(await startAndIdle(HOST_BINARY, [pdf], env));
        if (baseline) baseRuns.push(await startAndIdle(MINIBROWSER, ['about:blank'], env));
      }
      const hostMapped = median(hostRuns.map((r) => r.mapped));
      let line = `start to window shown (${RUNS} runs): median ${ms(hostMapped)}`;
      if (baseline) {
        const baseMapped = median(baseRuns.map((r) => r.mapped));
        line += `; MiniBrowser ${ms(baseMapped)}; ratio ${(hostMapped / baseMapped).toFixed(2)}`;
      }
      console.log(line);

      const memLine = (label, runs) => {
        const rss = median(runs.map((r) => r.memory.rssKiB)) * 1024;
        const pssKnown = runs.every((r) => r.memory.pssKiB !== null);
        const pss = pssKnown ? median(runs.map((r) => r.memory.pssKiB)) * 1024 : null;
        return { rss, pss, text: `${label}: RSS ${mib(rss)}${pss !== null ? `, PSS ${mib(pss)}` : ''} in ${runs[0].processes} processes` };
      };
      const hostMem = memLine('memory at idle, host + web engine', hostRuns);
      console.log(hostMem.text);
      if (baseline) {
        const baseMem = memLine('memory at idle, MiniBrowser about:blank', baseRuns);
        const ratio = hostMem.pss !== null && baseMem.pss !== null ? hostMem.pss / baseMem.pss : hostMem.rss / baseMem.rss;
        console.log(`${baseMem.text}; ratio ${ratio.toFixed(2)}`);
      }
    }

    const [load1, load5] = readFileSync('/proc/loadavg', 'utf8').split(' ').map(Number);
    console.log(
      `file transport (${IO_RUNS} interleaved runs, medians; the source file was just written, so it is in the ` +
        `page cache; load average ${load1.toFixed(2)} / ${load5.toFixed(2)} over 1 / 5 min, ${cpus().length} cores):`,
    );
    for (const f of await transport(env, dir)) {
      const ratio = (x, base) => (x / base).toFixed(1);
      // Processor time is what a loaded machine multiplies: the split names
      // the process that would have to get faster.
      const cpuLine = (split) => {
        const total = Object.values(split).reduce((a, b) => a + b, 0);
        const parts = Object.entries(split).filter(([, t]) => t > 0).map(([name, t]) => `${name} ${ms(t)}`);
        return `processor time ${ms(total)} (${ratio(total, Math.max(f.cpCpu, 1))}× cp's): ${parts.join(', ')}`;
      };
      console.log(`  ${f.mibs} MiB: cp ${ms(f.cp)} (processor time ${ms(f.cpCpu)}); cp + fsync ${ms(f.cpSync)}`);
      console.log(`    read_file through the bridge: ${ms(f.read)}; ratio to cp ${ratio(f.read, f.cp)}`);
      console.log(`      ${cpuLine(f.readCpu)}`);
      console.log(
        `    write_file through the bridge: ${ms(f.write)}; ratio to cp ${ratio(f.write, f.cp)}, ` +
          `to cp + fsync ${ratio(f.write, f.cpSync)}`,
      );
      console.log(`      ${cpuLine(f.writeCpu)}`);
      console.log(
        `    read_file over the command scheme (the bridge's former way): ${ms(f.schemeRead)}; ` +
          `${ratio(f.schemeRead, f.read)}× the bridge`,
      );
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
