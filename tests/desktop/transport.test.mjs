// The file channel: read_file answers from the real host to the page over
// loopback HTTP, guarded by the run's secret and our origin; never opened in
// serve mode. Saves stay on the command scheme.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash, randomFillSync } from 'node:crypto';
import { existsSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempDir, urlHandlerStub } from './fixtures.mjs';
import { HOST_BINARY, freePort, newSession, startDriver, waitFor } from './webdriver.mjs';

const SUITE_TIMEOUT_MS = 300_000;
const TEST_TIMEOUT_MS = 120_000;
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
