// Figures for serve mode (`velnor-pdf --serve`), printed and never asserted:
// latency and errors of many clients at once, the largest script with and
// without Brotli, and the server's resident memory after each round. Each client sends its requests one after
// another on a keep-alive agent, as a browser would. The baseline, measured in
// the same run with the same clients, is Node's own HTTP server answering the
// same document from memory in a process of its own.
//   node bench/serve.mjs      (bench/run with BENCH_ONLY=serve)

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { Agent, request } from 'node:http';
import { join } from 'node:path';
import { loadavg } from 'node:os';
import { HOST_BINARY, ROOT, waitFor } from '../tests/desktop/webdriver.mjs';

const CLIENTS = Number(process.env.BENCH_SERVE_CLIENTS ?? 50);
const REQUESTS = Number(process.env.BENCH_SERVE_REQUESTS ?? 2000); // per client
const PATH = '/';
const BIG_PATH = '/vendor/pdf.min.mjs';
const BIG_REQUESTS = Number(process.env.BENCH_SERVE_BIG_REQUESTS ?? 40); // per client

// Starts a server process that prints its port on its first line of output.
async function startServer(command, args) {
  const proc = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout.on('data', (d) => (out += d));
  const port = await waitFor(
    () => {
      if (proc.exitCode !== null) throw new Error(`${command} exited: ${out}`);
      return Number(/127\.0\.0\.1:(\d+)/.exec(out)?.[1]) || null;
    },
    { timeoutMs: 10_000, what: `${command} to listen` },
  );
  return { port, pid: proc.pid, stop: () => proc.kill('SIGTERM') };
}

const rssMiB = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

function get(agent, port, path = PATH, headers = {}) {
  return new Promise((ok, fail) => {
    const started = process.hrtime.bigint();
    const req = request({ host: '127.0.0.1', port, path, agent, headers }, (res) => {
      res.resume();
      res.on('end', () => {
        if (res.statusCode !== 200) fail(new Error(`status ${res.statusCode}`));
        else ok(Number(process.hrtime.bigint() - started) / 1e6);
      });
    });
    req.on('error', fail);
    req.end();
  });
}

async function load(port, { requests = REQUESTS, path = PATH, headers = {} } = {}) {
  const latencies = [];
  let errors = 0;
  const started = Date.now();
  await Promise.all(
    Array.from({ length: CLIENTS }, async () => {
      const agent = new Agent({ keepAlive: true, maxSockets: 1 });
      for (let i = 0; i < requests; i++) {
        try {
          latencies.push(await get(agent, port, path, headers));
        } catch {
          errors += 1;
        }
      }
      agent.destroy();
    }),
  );
  const seconds = (Date.now() - started) / 1000;
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
  return { p50: at(0.5), p99: at(0.99), max: latencies.at(-1), perSecond: latencies.length / seconds, errors };
}

const baselineScript = `
  const http = require('node:http');
  const body = require('node:fs').readFileSync(${JSON.stringify(join(ROOT, 'src', 'index.html'))});
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(body);
  });
  server.listen(0, '127.0.0.1', () => console.log('listening on 127.0.0.1:' + server.address().port));
`;

const fmt = (r) =>
  `p50 ${r.p50.toFixed(1)} ms, p99 ${r.p99.toFixed(1)} ms, max ${r.max.toFixed(0)} ms, ` +
  `${r.perSecond.toFixed(0)} requests/s, ${r.errors} errors`;

readFileSync(HOST_BINARY); // fails early with a clear error when the program is not built
console.log(`serve mode: ${CLIENTS} clients at once × ${REQUESTS} requests each of ${PATH}`);
const host = await startServer(HOST_BINARY, ['--serve', '0']);
let ours;
let big;
let bigBrotli;
const rounds = [];
try {
  ours = await load(host.port);
  rounds.push(rssMiB(host.pid));
  big = await load(host.port, { requests: BIG_REQUESTS, path: BIG_PATH });
  bigBrotli = await load(host.port, { requests: BIG_REQUESTS, path: BIG_PATH, headers: { 'Accept-Encoding': 'br' } });
  // The same load again and again: what a request leaves behind shows as growth.
  for (let round = 1; round < 5; round++) {
    await load(host.port, { requests: REQUESTS / 4 });
    rounds.push(rssMiB(host.pid));
  }
} finally {
  host.stop();
}
const node = await startServer(process.execPath, ['-e', baselineScript]);
let base;
try {
  base = await load(node.port);
} finally {
  node.stop();
}
console.log(`  velnor-pdf --serve:        ${fmt(ours)}`);
console.log(`  baseline (Node http):      ${fmt(base)}`);
console.log(`  p99 against the baseline:  ${(ours.p99 / base.p99).toFixed(2)}×`);
console.log(`  ${BIG_PATH}, ${CLIENTS} clients × ${BIG_REQUESTS}, uncompressed: ${fmt(big)}`);
console.log(`  ${BIG_PATH}, ${CLIENTS} clients × ${BIG_REQUESTS}, Brotli:       ${fmt(bigBrotli)}`);
console.log(`  server memory (resident) after each round: ${rounds.map((m) => `${m.toFixed(1)} MiB`).join(', ')}`);
console.log(`  load average: ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
