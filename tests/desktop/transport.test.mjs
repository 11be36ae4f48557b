// The file channel: read_file answers from the real host to the page over
// loopback HTTP, guarded by the run's secret and our origin; never opened in
// serve mode. Saves stay on the command scheme.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomFillSync } from 'node:crypto';
import {
  existsSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, symlinkSync, truncateSync, writeFileSync,
} from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { tempDir, urlHandlerStub } from './fixtures.mjs';
import { HOST_BINARY, freePort, newSession, startDriver, waitFor } from './webdriver.mjs';

const SUITE_TIMEOUT_MS = 300_000;
const TEST_TIMEOUT_MS = 150_000;
const LAUNCH_TIMEOUT_MS = 30_000;
const BIG_BYTES = 64 * 1048576;
const OUR_ORIGIN = 'velnor://localhost';

const sha256 = (b) => createHash('sha256').update(b).digest('hex');

// TCP ports the process listens on, with their addresses as /proc/net/tcp
// writes them ("0100007F" is 127.0.0.1), found through its socket descriptors.
function listeningPorts(pid) {
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch {
      // closed while we listed
    }
  }
  const out = [];
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    if (!existsSync(table)) continue;
    for (const line of readFileSync(table, 'utf8').split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length < 10 || f[3] !== '0A' || !inodes.has(f[9])) continue;
      const [address, port] = f[1].split(':');
      out.push({ address, port: parseInt(port, 16) });
    }
  }
  return out;
}

describe('file channel of the desktop host', { timeout: SUITE_TIMEOUT_MS }, () => {
  let dir;
  let driver;
  let session;
  let channel; // "http://127.0.0.1:PORT"
  let secretFile;

  before(async () => {
    assert.ok(existsSync(HOST_BINARY), `${HOST_BINARY} is missing: build it first (make build)`);
    dir = tempDir();
    secretFile = join(dir, 'secret.txt');
    writeFileSync(secretFile, 'only for the page');
    driver = await startDriver({ env: urlHandlerStub(join(dir, 'xdg')).env });
    session = await newSession(driver, { args: ['--automation'] });
    await waitFor(() => session.execute('return document.readyState === "complete" && !!window.__VELNOR_HOST__'), {
      timeoutMs: LAUNCH_TIMEOUT_MS,
      what: 'the page to load with the bridge',
    });
    driver.track();
    // One small read tells where the bridge sent it.
    channel = await session.execute(
      `const [path] = arguments;
       await window.__VELNOR_HOST__.invoke('read_file', { path });
       const hit = performance.getEntriesByType('resource').map((e) => e.name).find((n) => n.endsWith('/read_file'));
       return hit ? new URL(hit).origin : null;`,
      [secretFile],
    );
  });

  after(async () => {
    await session?.end();
    await driver?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('read_file answers come over a loopback listener', () => {
    assert.match(channel ?? '', /^http:\/\/127\.0\.0\.1:\d+$/, 'read_file did not go over the file channel');
    const port = Number(new URL(channel).port);
    // Under automation the engine listens for the driver too; every listener
    // is on the loopback address only.
    const ports = listeningPorts(session.hostPid);
    assert.ok(ports.some((l) => l.port === port), JSON.stringify(ports));
    assert.deepEqual(ports.filter((l) => l.address !== '0100007F'), []);
  });

  test('64 MiB with every byte value round-trips byte-exact', { timeout: TEST_TIMEOUT_MS }, async () => {
    const data = Buffer.alloc(BIG_BYTES);
    randomFillSync(data);
    // Every byte value at known places too, whatever the random bytes hold.
    for (let i = 0; i < 256; i++) data[i] = i;
    const source = join(dir, 'big source.pdf');
    const target = join(dir, 'big copy.pdf');
    writeFileSync(source, data);
    const seen = await session.execute(
      `const [source, target] = arguments;
       const host = window.__VELNOR_HOST__;
       const buf = await host.invoke('read_file', { path: source });
       const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', buf));
       await host.invoke('write_file', buf, { 'x-path': encodeURIComponent(target) });
       return { size: buf.byteLength, sha: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') };`,
      [source, target],
    );
    // The page's own hash checks the read; the file on disk checks the write.
    assert.deepEqual(seen, { size: data.length, sha: sha256(data) });
    assert.equal(statSync(target).size, data.length);
    assert.equal(sha256(readFileSync(target)), sha256(data));
    assert.equal(existsSync(join(dir, 'big copy.pdf.tmp')), false, 'the temporary file was left behind');
  });

  test('a saved body is written whole whatever size its length header names', { timeout: TEST_TIMEOUT_MS }, async () => {
    // Larger than the first piece the host reads into, and not a multiple of it.
    const size = 3 * 1048576 + 17;
    const want = Buffer.alloc(size);
    for (let i = 0; i < size; i++) want[i] = (i * 31 + (i >> 8)) & 0xff;
    // The bridge always names the true size; the host must not trust it further
    // than for sizing its buffer.
    const rows = [
      { name: 'true size', hint: String(size) },
      { name: 'too small', hint: String(size - 100_000) },
      { name: 'one byte', hint: '1' },
      { name: 'too large', hint: String(size + 5_000_000) },
      { name: 'not a number', hint: '12abc' },
      { name: 'beyond the bound', hint: '99999999999999' },
      { name: 'none', hint: null },
    ];
    for (const [i, row] of rows.entries()) {
      const target = join(dir, `hinted ${i}.pdf`);
      const got = await session.execute(
        `const [size, hint, target] = arguments;
         const body = new Uint8Array(size);
         for (let i = 0; i < size; i++) body[i] = (i * 31 + (i >> 8)) & 0xff;
         const headers = { 'Content-Type': 'application/octet-stream', 'x-path': encodeURIComponent(target) };
         if (hint !== null) headers['x-velnor-length'] = hint;
         const res = await fetch('ipc://localhost/write_file', { method: 'POST', body: body.buffer, headers });
         return { status: res.status, text: await res.text() };`,
        [size, row.hint, target],
      );
      assert.equal(got.status, 200, `${row.name}: ${got.text}`);
      assert.equal(statSync(target).size, size, row.name);
      assert.equal(sha256(readFileSync(target)), sha256(want), row.name);
    }
  });

  // Peak resident memory of the host process so far, in MiB.
  const hostPeakMiB = () =>
    Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${session.hostPid}/status`, 'utf8'))[1]) / 1024;
  // Far below the size of what is moved, far above what a few pieces cost.
  const HELD_BOUND_MIB = 64;

  test('a large read is sent in pieces: the host never holds the file', { timeout: TEST_TIMEOUT_MS }, async () => {
    const size = 128 * 1048576 + 5;
    const source = join(dir, 'very big.pdf');
    const data = Buffer.alloc(size);
    for (let i = 0; i < size; i += 4096) data[i] = (i / 4096) & 0xff;
    data[size - 1] = 0x5a;
    writeFileSync(source, data);
    const before = hostPeakMiB();
    // Started, then watched: on a loaded machine the read may outlast one script call.
    await session.execute(
      `window.__big = null;
       window.__VELNOR_HOST__.invoke('read_file', { path: arguments[0] }).then(async (buf) => {
         const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', buf));
         window.__big = { size: buf.byteLength, sha: [...digest].map((b) => b.toString(16).padStart(2, '0')).join('') };
       }, (e) => { window.__big = { error: String(e) }; });`,
      [source],
    );
    await waitFor(() => session.execute('return window.__big !== null'), { timeoutMs: 100_000, what: 'the read' });
    assert.deepEqual(await session.execute('return window.__big'), { size, sha: sha256(data) });
    const grown = hostPeakMiB() - before;
    assert.ok(grown < HELD_BOUND_MIB, `the host's peak memory grew by ${grown.toFixed(0)} MiB for a 128 MiB read`);
  });

  test('reads refuse devices, folders and files past the limit before reading', { timeout: TEST_TIMEOUT_MS }, async () => {
    symlinkSync('/dev/zero', join(dir, 'endless.pdf'));
    // Sparse: larger than the limit on paper, nothing on disk.
    const huge = join(dir, 'huge.pdf');
    writeFileSync(huge, 'x');
    truncateSync(huge, 3 * 1024 ** 3);
    const rows = [
      { name: 'a device behind a link named .pdf', path: join(dir, 'endless.pdf'), error: 'not a regular file' },
      { name: 'a folder', path: dir, error: 'Is a directory (os error 21)' },
      { name: 'past the limit', path: huge, error: 'file too large' },
    ];
    const before = hostPeakMiB();
    for (const row of rows) {
      const got = await session.execute(
        `return window.__VELNOR_HOST__.invoke('read_file', { path: arguments[0] }).then(
           (b) => ({ bytes: b.byteLength }), (e) => ({ error: String(e) }));`,
        [row.path],
      );
      assert.deepEqual(got, { error: row.error }, row.name);
    }
    const grown = hostPeakMiB() - before;
    assert.ok(grown < HELD_BOUND_MIB, `the host's peak memory grew by ${grown.toFixed(0)} MiB`);
  });

  test('a size hint far beyond the body sets nothing aside', { timeout: TEST_TIMEOUT_MS }, async () => {
    const target = join(dir, 'small with a huge hint.pdf');
    const before = hostPeakMiB();
    const got = await session.execute(
      `const body = new Uint8Array(1000).fill(7);
       const res = await fetch('ipc://localhost/write_file', { method: 'POST', body: body.buffer, headers: {
         'Content-Type': 'application/octet-stream', 'x-path': encodeURIComponent(arguments[0]),
         'x-velnor-length': '2147483648' } });
       return { status: res.status, text: await res.text() };`,
      [target],
    );
    assert.equal(got.status, 200, got.text);
    assert.deepEqual(readFileSync(target), Buffer.alloc(1000, 7));
    const grown = hostPeakMiB() - before;
    assert.ok(grown < HELD_BOUND_MIB, `the host's peak memory grew by ${grown.toFixed(0)} MiB for a 1000-byte save`);
  });

  test('page script that replaces fetch or Headers never sees the channel key', { timeout: TEST_TIMEOUT_MS }, async () => {
    const got = await session.execute(
      `const seen = [];
       const note = (v) => { try { seen.push(JSON.stringify(v)); } catch { seen.push(String(v)); } };
       const saved = { fetch: window.fetch, Headers: window.Headers, set: Headers.prototype.set,
         append: Headers.prototype.append, create: Object.create, entries: Object.entries };
       const headerList = (h) => (h instanceof saved.Headers ? [...h] : h);
       window.fetch = function (url, init) { note([String(url), headerList(init && init.headers)]); return saved.fetch.apply(this, arguments); };
       Headers.prototype.set = function (k, v) { note([k, v]); return saved.set.call(this, k, v); };
       Headers.prototype.append = function (k, v) { note([k, v]); return saved.append.call(this, k, v); };
       window.Headers = class extends saved.Headers { constructor(init) { note(init); super(init); } };
       Object.create = function (...a) { note(a); return saved.create.apply(this, a); };
       try {
         const buf = await window.__VELNOR_HOST__.invoke('read_file', { path: arguments[0] });
         return { text: new TextDecoder().decode(buf), leaked: seen.filter((s) => /[0-9a-f]{64}/.test(s)) };
       } finally {
         window.fetch = saved.fetch; window.Headers = saved.Headers; Headers.prototype.set = saved.set;
         Headers.prototype.append = saved.append; Object.create = saved.create;
       }`,
      [secretFile],
    );
    assert.deepEqual(got, { text: 'only for the page', leaked: [] });
  });

  test('requests whose header fields can be read two ways are refused', { timeout: TEST_TIMEOUT_MS }, async () => {
    const { host, port } = new URL(channel);
    const body = JSON.stringify({ path: secretFile });
    const rows = [
      { name: 'two hosts', lines: [`Host: ${host}`, `Host: ${host}`, `Origin: ${OUR_ORIGIN}`, `Content-Length: ${body.length}`] },
      { name: 'two origins', lines: [`Host: ${host}`, `Origin: ${OUR_ORIGIN}`, `Origin: ${OUR_ORIGIN}`, `Content-Length: ${body.length}`] },
      { name: 'two lengths', lines: [`Host: ${host}`, `Origin: ${OUR_ORIGIN}`, `Content-Length: ${body.length}`, `Content-Length: ${body.length}`] },
    ];
    for (const row of rows) {
      const answer = await new Promise((resolve, reject) => {
        const socket = connect(Number(port), '127.0.0.1', () => {
          socket.end(`POST /read_file HTTP/1.1\r\n${row.lines.join('\r\n')}\r\n\r\n${body}`);
        });
        let text = '';
        socket.on('data', (d) => { text += d; });
        socket.on('end', () => resolve(text));
        socket.on('error', reject);
      });
      assert.match(answer, /^HTTP\/1\.1 400 /, `${row.name}: ${answer.split('\r\n')[0]}`);
    }
  });

  test('requests without the secret or from another origin are refused', { timeout: TEST_TIMEOUT_MS }, async () => {
    const body = JSON.stringify({ path: secretFile });
    const rows = [
      { name: 'our origin, no secret', headers: { Origin: OUR_ORIGIN }, status: 403, cors: OUR_ORIGIN },
      { name: 'our origin, wrong secret', headers: { Origin: OUR_ORIGIN, 'x-velnor-key': 'a'.repeat(64) }, status: 403, cors: OUR_ORIGIN },
      { name: 'no origin', headers: { 'x-velnor-key': 'a'.repeat(64) }, status: 403, cors: null },
      { name: 'another site', headers: { Origin: 'http://evil.example', 'x-velnor-key': 'a'.repeat(64) }, status: 403, cors: null },
      { name: 'preflight from another site', method: 'OPTIONS', headers: { Origin: 'http://evil.example', 'Access-Control-Request-Method': 'POST' }, status: 403, cors: null },
      // The one answer given without the secret: the engine's question before our page's request.
      { name: 'preflight from our page', method: 'OPTIONS', headers: { Origin: OUR_ORIGIN, 'Access-Control-Request-Method': 'POST' }, status: 204, cors: OUR_ORIGIN },
    ];
    for (const row of rows) {
      const method = row.method ?? 'POST';
      const res = await fetch(`${channel}/read_file`, {
        method,
        headers: { 'Content-Type': 'application/json', ...row.headers },
        body: method === 'POST' ? body : undefined,
      });
      const text = await res.text();
      assert.equal(res.status, row.status, row.name);
      assert.equal(res.headers.get('access-control-allow-origin'), row.cors, row.name);
      assert.ok(!text.includes('only for the page'), `${row.name}: the file's content came back`);
    }
    // The page itself with a wrong secret: refused as well.
    const fromPage = await session.execute(
      `const [channel, path] = arguments;
       const res = await fetch(channel + '/read_file', { method: 'POST', body: JSON.stringify({ path }),
         headers: { 'Content-Type': 'application/json', 'x-velnor-key': '0'.repeat(64) } });
       return { status: res.status, text: await res.text() };`,
      [channel, secretFile],
    );
    assert.equal(fromPage.status, 403);
    assert.ok(!fromPage.text.includes('only for the page'));
  });

  test('the secret stays out of the page-visible bridge', async () => {
    const exposed = await session.execute(`
      const b = window.__VELNOR_HOST__;
      const seen = [];
      const walk = (o, depth) => {
        if (!o || depth > 3) return;
        for (const k of Reflect.ownKeys(o)) {
          let v;
          try { v = o[k]; } catch { continue; }
          if (typeof v === 'string') seen.push(v);
          else if (typeof v === 'object') walk(v, depth + 1);
        }
      };
      walk(b, 0);
      return seen.filter((s) => /[0-9a-f]{64}/.test(s));
    `);
    assert.deepEqual(exposed, []);
  });
});

describe('listeners without automation', { timeout: SUITE_TIMEOUT_MS }, () => {
  async function listenersOf(args, env, ready) {
    assert.ok(existsSync(HOST_BINARY), `${HOST_BINARY} is missing: build it first (make build)`);
    const proc = spawn(HOST_BINARY, args, { env: { ...process.env, ...env }, stdio: 'ignore' });
    try {
      await waitFor(() => listeningPorts(proc.pid).length > 0, { timeoutMs: LAUNCH_TIMEOUT_MS, what: 'a listener' });
      await ready();
      return listeningPorts(proc.pid);
    } finally {
      proc.kill('SIGTERM');
    }
  }

  test('the window opens one loopback listener, the file channel', { timeout: TEST_TIMEOUT_MS }, async () => {
    const dir = tempDir();
    try {
      const ports = await listenersOf([], urlHandlerStub(join(dir, 'xdg')).env, async () => {});
      assert.equal(ports.length, 1, JSON.stringify(ports));
      assert.equal(ports[0].address, '0100007F');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('serve mode opens no file channel, only the port it serves on', { timeout: TEST_TIMEOUT_MS }, async () => {
    const port = await freePort();
    const ports = await listenersOf(['--serve', String(port)], {}, async () => {
      // A page load first, so that anything opened lazily would be open by now.
      const res = await fetch(`http://127.0.0.1:${port}/`);
      assert.equal(res.status, 200);
      await res.arrayBuffer();
    });
    assert.deepEqual(ports, [{ address: '0100007F', port }]);
  });
});
