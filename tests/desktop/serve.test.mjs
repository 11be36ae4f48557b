// Serve mode: the built program answers the embedded front end over HTTP on
// the loopback address, with the same path mapping as inside the window.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { Agent, request } from 'node:http';
import { connect } from 'node:net';
import { brotliDecompressSync } from 'node:zlib';
import { extname, join, relative, sep } from 'node:path';
import { chromium } from '@playwright/test';
import { HOST_BINARY, ROOT, freePort, sleep, waitFor } from './webdriver.mjs';

const SRC = join(ROOT, 'src');
const POLICY =
  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; " +
  "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data: blob:; connect-src 'self'";

const sha256 = (b) => createHash('sha256').update(b).digest('hex');

// node:http sends the path exactly as written (fetch would normalise "..").
function get(port, path, headers = {}) {
  return new Promise((ok, fail) => {
    // A fresh connection per request: the server may close one after a 400.
    const req = request({ host: '127.0.0.1', port, path, headers, method: 'GET', agent: false, timeout: 10_000 }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => ok({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', fail);
    });
    req.on('timeout', () => req.destroy(new Error(`GET ${path} timed out`)));
    req.on('error', fail);
    req.end();
  });
}

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)],
  );
}

// Sockets in LISTEN state on `port`, as "address" strings from /proc/net/tcp{,6}.
function listeners(port) {
  const hexPort = port.toString(16).toUpperCase().padStart(4, '0');
  const out = [];
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    if (!existsSync(table)) continue;
    for (const line of readFileSync(table, 'utf8').split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length < 4 || f[3] !== '0A') continue;
      const [addr, p] = f[1].split(':');
      if (p === hexPort) out.push(addr);
    }
  }
  return out;
}

// Sockets the process holds open, from its descriptor table.
function openSockets(pid) {
  let count = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith('socket:')) count += 1;
    } catch {
      // closed while we listed
    }
  }
  return count;
}

function memoryKiB(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]);
  return { rss: field('VmRSS'), peak: field('VmHWM') };
}

// One GET on a connection of its own that asks to be kept alive, and that the
// client closes once the answer is in: what a browser does with an idle connection.
function keepAliveGet(port, path) {
  return new Promise((ok, fail) => {
    const agent = new Agent({ keepAlive: true, maxSockets: 1 });
    const req = request({ host: '127.0.0.1', port, path, agent, timeout: 10_000 }, (res) => {
      res.resume();
      res.on('end', () => {
        agent.destroy();
        ok(res.statusCode);
      });
      res.on('error', fail);
    });
    req.on('timeout', () => req.destroy(new Error(`GET ${path} timed out`)));
    req.on('error', (e) => {
      agent.destroy();
      fail(e);
    });
    req.end();
  });
}

// Sends `method` with a body of `bodyBytes` over a raw connection, writing only
// as fast as the server reads, and stops at the server's answer. Resolves with
// the status line and how many body bytes were written by then.
function sendLargeBody(port, method, bodyBytes) {
  return new Promise((ok, fail) => {
    const chunk = Buffer.alloc(1 << 20, 0x61);
    const sock = connect(port, '127.0.0.1');
    let answer = '';
    let sent = 0;
    let finished = false;
    const finish = (err) => {
      if (finished) return;
      finished = true;
      sock.destroy();
      const status = /^HTTP\/1\.1 (\d{3})/.exec(answer)?.[1];
      if (status) ok({ status: Number(status), sent });
      else fail(err ?? new Error(`no answer to ${method}: ${JSON.stringify(answer.slice(0, 200))}`));
    };
    const pump = () => {
      while (!finished && sent < bodyBytes) {
        const piece = chunk.subarray(0, Math.min(chunk.length, bodyBytes - sent));
        sent += piece.length;
        if (!sock.write(piece)) return sock.once('drain', pump);
      }
    };
    sock.setTimeout(60_000, () => finish(new Error(`${method} timed out`)));
    sock.on('connect', () => {
      sock.write(`${method} /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n` +
        `Content-Length: ${bodyBytes}\r\n\r\n`);
      pump();
    });
    sock.on('data', (d) => {
      answer += d.toString('latin1');
      if (answer.includes('\r\n\r\n')) finish();
    });
    // A server that refuses early may reset the connection while we still write.
    sock.on('error', (e) => finish(e));
    sock.on('close', () => finish());
  });
}

const TYPES = {
  '.html': /^text\/html(;|$)/,
  '.css': /^text\/css(;|$)/,
  '.js': /^text\/javascript(;|$)/,
  '.mjs': /^text\/javascript(;|$)/,
  '.svg': /^image\/svg\+xml(;|$)/,
  '.png': /^image\/png$/,
  '.gif': /^image\/gif$/,
  '.bcmap': /^application\/octet-stream$/,
  '.pfb': /^(application\/octet-stream|font\/|application\/x-font)/,
  '.ttf': /^(application\/octet-stream|font\/|application\/x-font)/,
};

describe('serve mode', { timeout: 60_000 }, () => {
  let proc;
  let port;
  let output = '';
  let indexHtml;

  before(async () => {
    assert.ok(existsSync(HOST_BINARY), `${HOST_BINARY} is missing: build it first (make build)`);
    indexHtml = readFileSync(join(SRC, 'index.html'));
    port = await freePort();
    proc = spawn(HOST_BINARY, ['--serve', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
    proc.stdout.on('data', (d) => (output += d));
    proc.stderr.on('data', (d) => (output += d));
    await waitFor(
      async () => {
        if (proc.exitCode !== null) throw new Error(`velnor-pdf --serve exited with ${proc.exitCode}: ${output}`);
        try {
          return (await get(port, '/')).status === 200;
        } catch {
          return false;
        }
      },
      { what: `velnor-pdf --serve ${port} to answer` },
    );
  });

  after(async () => {
    if (proc && proc.exitCode === null) {
      proc.kill('SIGTERM');
      for (let i = 0; i < 40 && proc.exitCode === null; i++) await sleep(50);
      if (proc.exitCode === null) proc.kill('SIGKILL');
    }
  });

  test('"/" is the application document with the security policy', async () => {
    const res = await get(port, '/');
    assert.equal(res.status, 200);
    assert.match(res.headers['content-type'], TYPES['.html']);
    assert.equal(res.headers['content-security-policy'], POLICY);
    assert.equal(sha256(res.body), sha256(indexHtml));
  });

  test('paths that name no file are answered with the application document', async () => {
    const paths = [
      '/index.html',
      '/index',
      '/index.html?x=1',
      '/%69ndex.html',
      '/vendor/cmaps/Nope.bcmap',
      '/Index.html',
      '/css/',
      '/js',
      '/no/such/page.pdf',
      '/../../../../etc/passwd',
      '/%ff%fe',
    ];
    for (const path of paths) {
      const res = await get(port, path);
      assert.equal(res.status, 200, path);
      assert.match(res.headers['content-type'], TYPES['.html'], path);
      assert.equal(res.headers['content-security-policy'], POLICY, path);
      assert.equal(sha256(res.body), sha256(indexHtml), path);
    }
  });

  test('malformed and escaping paths never reach the disk', async () => {
    // The HTTP library refuses a broken escape or an encoded ".." segment
    // itself (400); that or the application document is fine, a file from
    // disk is not.
    for (const path of ['/%zz', '/..%2f..%2f..%2f..%2fetc%2fpasswd', '/vendor/..%2f..%2f..%2fpackage.json']) {
      const res = await get(port, path);
      if (res.status === 400) continue;
      assert.equal(res.status, 200, path);
      assert.equal(sha256(res.body), sha256(indexHtml), path);
    }
  });

  test('a query string plays no part in the lookup', async () => {
    for (const file of ['js/main.js', 'vendor/pdf.min.mjs']) {
      const res = await get(port, `/${file}?v=2`);
      assert.equal(res.status, 200, file);
      assert.match(res.headers['content-type'], TYPES['.js'], file);
      assert.equal(sha256(res.body), sha256(readFileSync(join(SRC, file))), file);
    }
  });

  test('every file of the front-end root is served byte for byte', async () => {
    const files = walk(SRC);
    assert.ok(files.length > 200, `only ${files.length} files under src/: is src/vendor/ set up?`);
    for (const file of files) {
      const key = '/' + relative(SRC, file).split(sep).join('/');
      const res = await get(port, encodeURI(key));
      assert.equal(res.status, 200, key);
      assert.equal(sha256(res.body), sha256(readFileSync(file)), `${key}: bytes differ from the file on disk`);
      const want = TYPES[extname(file)];
      if (want) assert.match(res.headers['content-type'] ?? '', want, key);
      if (extname(file) === '.html') assert.equal(res.headers['content-security-policy'], POLICY, key);
    }
  });

  test('stored Brotli bytes go to clients that take them, and a known version is not sent again', async () => {
    const file = 'vendor/pdf.min.mjs';
    const want = readFileSync(join(SRC, file));
    const plain = await get(port, `/${file}`);
    const packed = await get(port, `/${file}`, { 'Accept-Encoding': 'gzip, br' });
    const refused = await get(port, `/${file}`, { 'Accept-Encoding': 'br;q=0, gzip' });
    assert.equal(plain.headers['content-encoding'], undefined);
    assert.equal(sha256(plain.body), sha256(want));
    assert.equal(packed.headers['content-encoding'], 'br');
    assert.ok(packed.body.length < want.length / 2, `${packed.body.length} bytes sent for ${want.length}`);
    assert.equal(sha256(brotliDecompressSync(packed.body)), sha256(want));
    assert.equal(refused.headers['content-encoding'], undefined);
    for (const res of [plain, packed]) assert.match(res.headers.vary ?? '', /Accept-Encoding/);
    // Each representation has its own tag, and each tag is honoured for its own.
    assert.match(plain.headers.etag ?? '', /^"[0-9a-f]{16}"$/);
    assert.notEqual(plain.headers.etag, packed.headers.etag);
    const again = await get(port, `/${file}`, { 'If-None-Match': plain.headers.etag });
    assert.equal(again.status, 304);
    assert.equal(again.body.length, 0);
    const againPacked = await get(port, `/${file}`, { 'If-None-Match': packed.headers.etag, 'Accept-Encoding': 'br' });
    assert.equal(againPacked.status, 304);
    const other = await get(port, `/${file}`, { 'If-None-Match': '"0000000000000000"' });
    assert.equal(other.status, 200);
    assert.equal(sha256(other.body), sha256(want));
  });

  test('a request with another method is refused before its body is read', async () => {
    const before = memoryKiB(proc.pid);
    const BODY_BYTES = 300 * 1024 * 1024;
    const got = await sendLargeBody(port, 'POST', BODY_BYTES);
    assert.equal(got.status, 405);
    const after = memoryKiB(proc.pid);
    // Reading the body would have cost its 300 MB at least once.
    assert.ok(after.peak - before.peak < 32 * 1024,
      `peak memory grew by ${((after.peak - before.peak) / 1024).toFixed(0)} MiB for a refused request`);
    // The server still answers, and tells which methods it takes.
    const res = await new Promise((ok, fail) => {
      const req = request({ host: '127.0.0.1', port, path: '/', method: 'PUT', agent: false }, (r) => {
        r.resume();
        r.on('end', () => ok(r));
      });
      req.on('error', fail);
      req.end('x');
    });
    assert.equal(res.statusCode, 405);
    assert.equal(res.headers.allow, 'GET, HEAD');
    assert.equal((await get(port, '/')).status, 200);
  });

  test('connections the client closes leave no socket behind', { timeout: 120_000 }, async () => {
    const REQUESTS = 2000;
    const PARALLEL = 8;
    const baseline = openSockets(proc.pid);
    let next = 0;
    const worker = async () => {
      while (next < REQUESTS) {
        next += 1;
        assert.equal(await keepAliveGet(port, '/js/state.js'), 200);
      }
    };
    await Promise.all(Array.from({ length: PARALLEL }, worker));
    // The server notices closed connections on its own time; once it has, it
    // holds no more sockets than before (the listening one).
    const settled = await waitFor(() => openSockets(proc.pid) <= baseline, {
      timeoutMs: 10_000,
      what: 'the server to let go of closed connections',
    }).catch(() => false);
    assert.ok(settled, `${openSockets(proc.pid)} sockets open after ${REQUESTS} closed connections (${baseline} before)`);
  });

  test('the manifest and the offline worker are served, and the worker takes over on localhost', async () => {
    const manifest = await get(port, '/manifest.webmanifest');
    assert.match(manifest.headers['content-type'], /^application\/manifest\+json(;|$)/);
    assert.equal(JSON.parse(manifest.body).display, 'standalone');
    assert.match((await get(port, '/sw.js')).headers['content-type'], TYPES['.js']);

    // Workers need a secure origin; localhost is one even over plain HTTP.
    const browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update'],
    });
    try {
      const page = await browser.newPage();
      await page.goto(`http://localhost:${port}/`);
      const caches = await page.evaluate(async () => {
        await navigator.serviceWorker.ready;
        if (!navigator.serviceWorker.controller) {
          await new Promise((ok) => navigator.serviceWorker.addEventListener('controllerchange', ok, { once: true }));
        }
        return globalThis.caches.keys();
      });
      assert.deepEqual(caches, ['velnor-pdf-1.1.7']);
    } finally {
      await browser.close();
    }
  });

  test('it listens on 127.0.0.1 only', () => {
    const socks = listeners(port);
    assert.ok(socks.length > 0, `no listening socket found for port ${port}`);
    // /proc/net/tcp writes 127.0.0.1 as 0100007F; any other entry is another address.
    assert.deepEqual([...new Set(socks)], ['0100007F']);
  });
});

// One GET that may wait in the server's backlog for a while.
function getPatiently(port, path) {
  return new Promise((ok, fail) => {
    const req = request({ host: '127.0.0.1', port, path, method: 'GET', agent: false, timeout: 40_000 }, (res) => {
      res.resume();
      res.on('end', () => ok({ status: res.statusCode }));
      res.on('error', fail);
    });
    req.on('timeout', () => req.destroy(new Error(`GET ${path} was not answered within 40 s`)));
    req.on('error', fail);
    req.end();
  });
}

// A server under a small descriptor limit, so that running out of descriptors
// takes a few dozen clients instead of a thousand.
async function startServer(descriptorLimit) {
  const port = await freePort();
  const proc = spawn('sh', ['-c', `ulimit -n ${descriptorLimit} && exec "$0" --serve "$1"`, HOST_BINARY, String(port)],
    { stdio: 'ignore' });
  await waitFor(async () => {
    if (proc.exitCode !== null) throw new Error(`velnor-pdf --serve exited with ${proc.exitCode}`);
    return get(port, '/').then((r) => r.status === 200, () => false);
  }, { what: `velnor-pdf --serve ${port} to answer` });
  return { port, proc };
}

describe('serve mode under load', { timeout: 180_000 }, () => {
  test('clients that connect and say nothing cannot stop the server for good', { timeout: 90_000 }, async () => {
    const { port, proc } = await startServer(48);
    const silent = [];
    try {
      // More than the descriptors the server has: it runs out of them, and each
      // of these waits for an answer that never comes unless the server lets go.
      for (let i = 0; i < 60; i++) {
        silent.push(await new Promise((ok, fail) => {
          const s = connect(port, '127.0.0.1', () => ok(s));
          s.on('error', fail);
        }));
      }
      // Behind them, a real request: answered once the silent ones time out.
      const res = await getPatiently(port, '/js/state.js');
      assert.equal(res.status, 200);
    } finally {
      for (const s of silent) s.destroy();
    }
    // And once they are gone, at once again.
    assert.equal((await get(port, '/')).status, 200);
    proc.kill('SIGTERM');
  });

  test('memory stays flat over rounds of requests', { timeout: 150_000 }, async () => {
    const { port, proc } = await startServer(1024);
    const ROUNDS = 10;
    const PER_ROUND = 500;
    const PARALLEL = 8;
    const rss = [];
    try {
      for (let round = 0; round < ROUNDS; round++) {
        for (let i = 0; i < PER_ROUND; i += PARALLEL) {
          const answers = await Promise.all(Array.from({ length: PARALLEL }, () => get(port, '/js/state.js')));
          for (const a of answers) assert.equal(a.status, 200);
        }
        rss.push(memoryKiB(proc.pid).rss);
      }
    } finally {
      proc.kill('SIGTERM');
    }
    // The first rounds fill caches and pools; after them nothing may pile up
    // per request (a leaked connection object costs about 500 bytes).
    const grown = rss.at(-1) - rss[2];
    assert.ok(grown < 512, `resident memory grew by ${grown} KiB over ${(ROUNDS - 3) * PER_ROUND} requests: ${rss.join(', ')}`);
  });
});
