// The application served from src/ on localhost for the benchmarks that drive Chromium, on a
// free port, stopped with the run even when it is interrupted.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(fileURLToPath(new URL('..', import.meta.url)));

export function freePort() {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, 'localhost', () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

export async function waitForUrl(url, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    try {
      const res = await fetch(url);
      if (res.ok) return;
    } catch {
      // Not listening yet.
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no answer from ${url}`);
}

export async function startAppServer() {
  const port = await freePort();
  const proc = spawn(process.execPath, [join(ROOT, 'tests', 'serve.mjs'), '--port', String(port)], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  // An interrupted run must not leave the server listening.
  const orphanGuard = () => proc.kill('SIGTERM');
  process.once('exit', orphanGuard);
  const url = `http://localhost:${port}/`;
  await waitForUrl(url);
  return {
    url,
    stop: () => new Promise((r) => {
      process.off('exit', orphanGuard);
      if (proc.exitCode !== null) return r();
      proc.once('exit', r);
      proc.kill('SIGTERM');
    }),
  };
}
