// A minimal W3C WebDriver client over fetch, enough to drive the desktop host
// through WebKitWebDriver. Shared by the desktop tests and bench/host.mjs.

import { spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const ROOT = resolve(here, '../..');
// VELNOR_PDF_BINARY points the tests at another build, e.g. an installed one.
export const HOST_BINARY = resolve(process.env.VELNOR_PDF_BINARY ?? join(ROOT, 'build', 'velnor-pdf'));

// Each HTTP call to the driver gets its own bound, so a wedged driver fails the
// test with a message instead of hanging the run.
const CALL_TIMEOUT_MS = 60_000;
const DRIVER_START_TIMEOUT_MS = 15_000;

export function freePort() {
  return new Promise((ok, fail) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', fail);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => ok(port));
    });
  });
}

export function sleep(ms) {
  return new Promise((ok) => setTimeout(ok, ms));
}

// Polls `check` until it returns a truthy value; the value is returned. Used for
// conditions driven by other processes (a window appearing, a process ending).
export async function waitFor(check, { timeoutMs = 10_000, intervalMs = 50, what = 'condition' } = {}) {
  const until = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > until) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(intervalMs);
  }
}

export class WebDriverError extends Error {
  constructor(status, error, message) {
    super(`WebDriver ${status} ${error}: ${message}`);
    this.error = error;
  }
}

async function call(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(CALL_TIMEOUT_MS),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new WebDriverError(res.status, 'bad response', text.slice(0, 200));
  }
  if (!res.ok) {
    const what = body?.script ? ` running ${JSON.stringify(body.script.slice(0, 160))}` : ` on ${method} ${path}`;
    throw new WebDriverError(res.status, json.value?.error, (json.value?.message ?? '') + what);
  }
  return json.value;
}

export function isAlive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The state letter follows the parenthesised command name; a zombie has exited.
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

export function childPids(ppid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === ppid) out.push(Number(name));
    } catch {
      // the process ended while we listed
    }
  }
  return out;
}

export function descendantPids(pid) {
  const all = [];
  const queue = [pid];
  while (queue.length) {
    for (const child of childPids(queue.shift())) {
      all.push(child);
      queue.push(child);
    }
  }
  return all;
}

function killPid(pid, signal = 'SIGKILL') {
  try {
    process.kill(pid, signal);
  } catch {
    // already gone
  }
}

// Starts WebKitWebDriver on a free port. `env` is added to this process's
// environment; the driver hands its environment on to the program it launches.
export async function startDriver({ env = {} } = {}) {
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run the desktop tests under xvfb-run -a');
  const port = await freePort();
  const stderr = [];
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  proc.stderr.on('data', (d) => stderr.push(d));
  const base = `http://127.0.0.1:${port}`;
  const exited = new Promise((ok) => proc.once('exit', ok));
  await waitFor(
    async () => {
      if (proc.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${Buffer.concat(stderr)}`);
      try {
        const status = await call(base, 'GET', '/status');
        return status.ready !== undefined;
      } catch {
        return false;
      }
    },
    { timeoutMs: DRIVER_START_TIMEOUT_MS, what: 'WebKitWebDriver to listen' },
  );
  const tracked = new Set();
  return {
    base,
    pid: proc.pid,
    stderr: () => Buffer.concat(stderr).toString(),
    // Remembers the processes below the driver while they are still its
    // descendants: once the host ends, its web engine processes are orphans
    // that stop() could no longer find.
    track() {
      for (const pid of descendantPids(proc.pid)) tracked.add(pid);
    },
    async stop() {
      // Anything the driver launched and left behind is ours to end too.
      for (const pid of descendantPids(proc.pid)) tracked.add(pid);
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await Promise.race([exited, sleep(3000)]);
        if (proc.exitCode === null) killPid(proc.pid);
      }
      // Orphaned engine processes end by themselves shortly after the host;
      // give them that moment so they do not write into a folder being removed.
      await waitFor(() => [...tracked].every((pid) => !isAlive(pid)), { timeoutMs: 3000 }).catch(() => {});
      for (const pid of tracked) if (isAlive(pid)) killPid(pid);
    },
  };
}

// Opens a session that launches `binary` with `args`. The returned object holds
// the host's process id (the driver's child) for window and exit checks.
export async function newSession(driver, { binary = HOST_BINARY, args = [] } = {}) {
  const before = new Set(childPids(driver.pid));
  const caps = {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
    },
  };
  const value = await call(driver.base, 'POST', '/session', caps);
  const id = value.sessionId;
  const hostPid = childPids(driver.pid).find((p) => !before.has(p));
  const s = `/session/${id}`;
  const session = {
    id,
    hostPid,
    call: (method, path, body) => call(driver.base, method, s + path, body),
    // The body runs inside an async arrow, so it may await; `arguments` still
    // refers to the script's own arguments.
    execute: (body, args = []) =>
      call(driver.base, 'POST', `${s}/execute/sync`, { script: `return (async () => {\n${body}\n})();`, args }),
    executeAsync: (script, args = []) => call(driver.base, 'POST', `${s}/execute/async`, { script, args }),
    title: () => call(driver.base, 'GET', `${s}/title`),
    url: () => call(driver.base, 'GET', `${s}/url`),
    async end() {
      try {
        await call(driver.base, 'DELETE', s);
      } catch {
        // the host may already be gone (closed by the test)
      }
    },
  };
  await session.call('POST', '/timeouts', { script: 60_000 });
  return session;
}

// Runs a host command in the page and brings its outcome back as plain JSON:
// {ok, value} or {ok, bytes: base64} for raw results, {ok: false, error}.
// `body` is a Buffer sent as the raw body, otherwise `args` go as named arguments.
export async function invoke(session, name, { args, body, headers } = {}) {
  const script = `
    const [name, args, b64, headers, done] = arguments;
    const bridge = window.__VELNOR_HOST__;
    const toB64 = (buf) => {
      const u8 = new Uint8Array(buf);
      let s = '';
      for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
      return btoa(s);
    };
    let input = args;
    if (b64 !== null) {
      const bin = atob(b64);
      const u8 = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) u8[i] = bin.charCodeAt(i);
      input = u8.buffer;
    }
    if (input === null) input = undefined;
    Promise.resolve()
      .then(() => bridge.invoke(name, input, headers || undefined))
      .then(
        (v) => done(v instanceof ArrayBuffer ? { ok: true, bytes: toB64(v) } : { ok: true, value: v === undefined ? '(undefined)' : v }),
        (e) => done({ ok: false, error: typeof e === 'string' ? e : '(not a string) ' + String(e) }),
      );
  `;
  const out = await session.executeAsync(script, [
    name,
    args === undefined ? null : args,
    body === undefined ? null : Buffer.from(body).toString('base64'),
    headers ?? null,
  ]);
  if (out.bytes !== undefined) out.bytes = Buffer.from(out.bytes, 'base64');
  return out;
}

// Xlib helper: compiled once per process into a temporary folder.
let wmToolPath;
export function wmTool() {
  if (wmToolPath) return wmToolPath;
  const dir = mkdtempSync(join(tmpdir(), 'velnor-wm-'));
  const out = join(dir, 'wm-close');
  const cc = spawnSync('cc', ['-O1', '-o', out, join(here, 'wm-close.c'), '-lX11'], { encoding: 'utf8' });
  if (cc.status !== 0) throw new Error(`cannot build wm-close.c: ${cc.stderr}`);
  process.once('exit', () => rmSync(dir, { recursive: true, force: true }));
  wmToolPath = out;
  return out;
}

// Mapped top-level windows of a process: [{id, x, y, width, height, minWidth, minHeight, title}].
export function windowsOf(pid) {
  const r = spawnSync(wmTool(), ['list', String(pid)], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`wm-close list failed: ${r.stderr}`);
  return r.stdout
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [id, x, y, width, height, minWidth, minHeight, ...title] = line.split('\t');
      return {
        id,
        x: +x,
        y: +y,
        width: +width,
        height: +height,
        minWidth: +minWidth,
        minHeight: +minHeight,
        title: title.join('\t'),
      };
    });
}

// How long a window must stay up to count as "not closed". There is no event
// for something that does not happen; this bounds the observation.
const STAYS_OPEN_MS = 700;

export async function staysOpen(pid) {
  const until = Date.now() + STAYS_OPEN_MS;
  while (Date.now() < until) {
    if (!isAlive(pid) || windowsOf(pid).length === 0) return false;
    await sleep(50);
  }
  return true;
}

export function screenSize() {
  const r = spawnSync(wmTool(), ['screen', '-'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`wm-close screen failed: ${r.stderr}`);
  const [width, height] = r.stdout.trim().split('\t').map(Number);
  return { width, height };
}

export function sendClose(windowId) {
  const r = spawnSync(wmTool(), ['close', windowId], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`wm-close close failed: ${r.stderr}`);
}

// Resident and proportional memory of a set of processes, in KiB.
export function memoryOf(pids) {
  let rss = 0;
  let pss = 0;
  let pssKnown = true;
  for (const pid of pids) {
    try {
      const roll = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(roll)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(roll)[1]);
    } catch {
      pssKnown = false;
      try {
        const status = readFileSync(`/proc/${pid}/status`, 'utf8');
        rss += Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0);
      } catch {
        // gone
      }
    }
  }
  return { rssKiB: rss, pssKiB: pssKnown ? pss : null };
}
