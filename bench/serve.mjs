// Figures for serve mode (`velnor-pdf --serve`), printed and never asserted:
// latency of many clients at once. Each client sends its requests one after
// another on a keep-alive agent, as a browser would. The baseline, measured in
// the same run with the same clients, is Node's own HTTP server answering the
// same document from memory in a process of its own.
//   node bench/serve.mjs      (bench/run with BENCH_ONLY=serve)

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { Agent, request } from 'node:http';
import { join } from 'node:path';
import { HOST_BINARY, ROOT, waitFor } from '../tests/desktop/webdriver.mjs';

const CLIENTS = Number(process.env.BENCH_SERVE_CLIENTS ?? 50);
const REQUESTS = Number(process.env.BENCH_SERVE_REQUESTS ?? 2000); // per client
const PATH = '/';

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
  return { port, stop: () => proc.kill('SIGTERM') };
}

function get(agent, port) {
  return new Promise((ok, fail) => {
    const started = process.hrtime.bigint();
    const req = request({ host: '127.0.0.1', port, path: PATH, agent }, (res) => {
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

async function load(port) {
  const latencies = [];
  const started = Date.now();
  await Promise.all(
    Array.from({ length: CLIENTS }, async () => {
      const agent = new Agent({ keepAlive: true, maxSockets: 1 });
      for (let i = 0; i < REQUESTS; i++) latencies.push(await get(agent, port));
      agent.destroy();
    }),
  );
  const seconds = (Date.now() - started) / 1000;
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
  return { p50: at(0.5), p99: at(0.99), max: latencies.at(-1), perSecond: latencies.length / seconds };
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
  `p50 ${r.p50.toFixed(1)} ms, p99 ${r.p99.toFixed(1)} ms, max ${r.max.toFixed(0)} ms, ${r.perSecond.toFixed(0)} requests/s`;

readFileSync(HOST_BINARY); // fails early with a clear error when the program is not built
console.log(`serve mode: ${CLIENTS} clients at once × ${REQUESTS} requests each of ${PATH}`);
const host = await startServer(HOST_BINARY, ['--serve', '0']);
let ours;
try {
  ours = await load(host.port);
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
