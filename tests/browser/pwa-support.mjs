// A private static server for the offline-worker tests: src/ on localhost (workers need a
// secure origin, and localhost counts as one) on a port of its own, so each test has its
// own origin, worker and caches. Extra files (fixture PDFs) and a replacement worker
// script can be served beside src/, and the server can be stopped to cut the network
// for good.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect } from '@playwright/test';

const ROOT = resolve(fileURLToPath(new URL('../../src', import.meta.url)));
export const WORKER_SOURCE = readFileSync(join(ROOT, 'sw.js'), 'utf8');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.gif': 'image/gif',
  '.pdf': 'application/pdf',
};

export async function startServer({ extra = {} } = {}) {
  const overrides = new Map(Object.entries(extra));
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    let body = overrides.get(path);
    let file = path;
    if (body === undefined) {
      file = normalize(join(ROOT, path));
      if (file !== ROOT && !file.startsWith(ROOT + sep)) file = null;
      const info = file && (await stat(file).catch(() => null));
      if (info?.isDirectory()) file = join(file, 'index.html');
      body = file && (await readFile(file).catch(() => null));
    }
    if (body === null || body === undefined) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
    res.end(body);
  });
  await new Promise((ok) => server.listen(0, 'localhost', ok));
  const origin = `http://localhost:${server.address().port}`;
  return {
    origin,
    url: (path) => new URL(path, origin).href,
    serve: (path, body) => overrides.set(path, body),
    close: () => new Promise((ok) => {
      server.closeAllConnections();
      server.close(ok);
    }),
  };
}

// The worker source of another version, as a new release would publish it.
export function workerVersion(version) {
  return WORKER_SOURCE.replace(/const VERSION = '[^']+';/, `const VERSION = '${version}';`);
}

// Loads the window at `url` and waits for start-up to finish.
export async function loadApp(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => Boolean(window.velnor));
}

// Waits until a worker controls the page and has stored its shell.
export async function waitForWorker(page) {
  await page.evaluate(async () => {
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller) {
      await new Promise((ok) => navigator.serviceWorker.addEventListener('controllerchange', ok, { once: true }));
    }
  });
  expect(await page.evaluate(() => caches.keys())).toEqual(['velnor-pdf-1.1.7']);
}
