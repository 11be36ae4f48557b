// The host against a careless or hostile page and slow files: file work that
// blocks must not freeze the window, the window never leaves the application,
// and the command transport answers only its own form of request.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, existsSync, openSync, readFileSync, readdirSync, rmSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { tempDir, urlHandlerStub } from './fixtures.mjs';
import {
  HOST_BINARY,
  isAlive,
  newSession,
  sendClose,
  sleep,
  startDriver,
  waitFor,
  windowsOf,
} from './webdriver.mjs';

const SUITE_TIMEOUT_MS = 180_000;
const TEST_TIMEOUT_MS = 60_000;
const LAUNCH_TIMEOUT_MS = 30_000;
// A window whose main thread is free answers a script evaluation in
// milliseconds; one that does not answer within this bound is frozen.
const RESPONSIVE_BOUND_MS = 5000;
// How long the page must stay the application after a refused navigation.
// There is no event for a navigation that does not happen; this bounds the watch.
const STAYS_MS = 700;

async function launch(env) {
  assert.ok(existsSync(HOST_BINARY), `${HOST_BINARY} is missing: build it first (make build)`);
  const driver = await startDriver({ env });
  let session;
  try {
    session = await newSession(driver, { args: ['--automation'] });
    await waitFor(
      () => session.execute('return document.readyState === "complete" && !!window.__VELNOR_HOST__'),
      { timeoutMs: LAUNCH_TIMEOUT_MS, what: 'the page to load with the bridge' },
    );
    await waitFor(() => windowsOf(session.hostPid)[0], { timeoutMs: LAUNCH_TIMEOUT_MS, what: 'the window to map' });
    driver.track();
    return { driver, session };
  } catch (e) {
    await session?.end();
    await driver.stop();
    throw new Error(`${e.message}\n--- driver log ---\n${driver.stderr()}`, { cause: e });
  }
}

function useHost() {
  const ctx = { host: null, dir: null };
  before(async () => {
    ctx.dir = tempDir();
    ctx.host = await launch(urlHandlerStub(join(ctx.dir, 'xdg')).env);
  });
  after(async () => {
    await ctx.host?.session.end();
    await ctx.host?.driver.stop();
    rmSync(ctx.dir, { recursive: true, force: true });
  });
  return ctx;
}

// A script evaluation needs the host's main thread (the automation session
// lives there); it answering at all is the proof that the window is not frozen.
async function answersPromptly(session) {
  let timer;
  const frozen = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error('the window did not answer a script evaluation: it is frozen')),
      RESPONSIVE_BOUND_MS);
  });
  try {
    const started = Date.now();
    assert.equal(await Promise.race([session.execute('return 6 * 7'), frozen]), 42);
    return Date.now() - started;
  } finally {
    clearTimeout(timer);
  }
}

describe('file work does not freeze the window', { timeout: SUITE_TIMEOUT_MS }, () => {
  const ctx = useHost();

  test('a 100 MiB save leaves the window answering and lands whole', { timeout: TEST_TIMEOUT_MS }, async () => {
    const { session } = ctx.host;
    const target = join(ctx.dir, 'large.pdf');
    await session.execute(`
      const bytes = new Uint8Array(100 * 1024 * 1024);
      for (let i = 0; i < bytes.length; i += 4096) bytes[i] = (i / 4096) & 0xff;
      window.__save = { done: false };
      window.__VELNOR_HOST__
        .invoke('write_file', bytes.buffer, { 'x-path': encodeURIComponent(arguments[0]) })
        .then((v) => { window.__save = { done: true, value: v }; },
              (e) => { window.__save = { done: true, error: String(e) }; });
    `, [target]);
    // Evaluations keep answering while the save is under way.
    let answered = 0;
    while (!(await session.execute('return window.__save.done'))) {
      await answersPromptly(session);
      answered += 1;
    }
    assert.deepEqual(await session.execute('return window.__save'), { done: true, value: null });
    assert.ok(answered > 0, 'the save ended before the window was asked anything');
    const written = readFileSync(target);
    assert.equal(written.length, 100 * 1024 * 1024);
    for (let i = 0; i < written.length; i += 4096) {
      if (written[i] !== ((i / 4096) & 0xff)) assert.fail(`byte ${i} differs`);
    }
    assert.deepEqual(readdirSync(ctx.dir).filter((n) => n.endsWith('.tmp')), []);
  });

  // Last in this suite: it ends the host.
  test('a read_file of a FIFO with no writer leaves the window answering and closable',
    { timeout: TEST_TIMEOUT_MS }, async () => {
      const { session } = ctx.host;
      const fifo = join(ctx.dir, 'pipe.pdf');
      assert.equal(spawnSync('mkfifo', [fifo]).status, 0, 'mkfifo failed');
      await session.execute(`
        window.__read = { done: false };
        window.__VELNOR_HOST__.invoke('read_file', { path: arguments[0] }).then(
          (b) => { window.__read = { done: true, text: new TextDecoder().decode(b) }; },
          (e) => { window.__read = { done: true, error: String(e) }; });
      `, [fifo]);
      // The host now waits for a writer on its worker; the window must not.
      await answersPromptly(session);
      await answersPromptly(session);
      assert.equal(await session.execute('return window.__read.done'), false);

      // A writer arrives: the pending request gets its one answer.
      const fd = openSync(fifo, 'w');
      writeSync(fd, 'bytes through a pipe');
      closeSync(fd);
      await waitFor(() => session.execute('return window.__read.done'), { what: 'the FIFO read to finish' });
      assert.deepEqual(await session.execute('return window.__read'), { done: true, text: 'bytes through a pipe' });

      // Another read that never gets a writer, then the user closes the window.
      await session.execute(`
        window.__VELNOR_HOST__.invoke('read_file', { path: arguments[0] }).catch(() => {});
      `, [fifo]);
      await answersPromptly(session);
      const pid = session.hostPid;
      sendClose(windowsOf(pid)[0].id);
      await waitFor(() => !isAlive(pid), { timeoutMs: 10_000, what: 'the host to exit with a read pending' });
    });
});

describe('the window never leaves the application', { timeout: SUITE_TIMEOUT_MS }, () => {
  const ctx = useHost();

  async function staysOnApplication(session, label) {
    const until = Date.now() + STAYS_MS;
    while (Date.now() < until) {
      const where = await session.execute(
        'return { href: location.href, bridge: !!window.__VELNOR_HOST__, marker: window.__marker === 1 }');
      assert.ok(where.href.startsWith('velnor://localhost/'), `${label}: the window went to ${where.href}`);
      assert.ok(where.bridge && where.marker, `${label}: the application page was replaced`);
      await sleep(50);
    }
  }

  test('top-level navigations away from velnor://localhost/ are refused', { timeout: TEST_TIMEOUT_MS }, async () => {
    const { session } = ctx.host;
    const rows = [
      { name: 'location to about:blank', script: "location.href = 'about:blank';" },
      { name: 'location.replace to about:blank', script: "location.replace('about:blank');" },
      { name: 'window.open into this window', script: "window.open('about:blank', '_self');" },
      { name: 'a data address', script: "location.href = 'data:text/html,<p>gone</p>';" },
      { name: 'a web address', script: "location.href = 'https://example.com/';" },
      { name: 'another host of the scheme', script: "location.href = 'velnor://elsewhere/index.html';" },
      {
        name: 'a form posted to the top',
        script: `const f = document.createElement('form');
                 f.action = 'about:blank'; f.target = '_top'; f.method = 'get';
                 document.body.append(f); f.submit();`,
      },
      {
        name: 'a link opening a new window',
        script: `const a = document.createElement('a');
                 a.href = 'about:blank'; a.target = '_blank';
                 document.body.append(a); a.click(); a.remove();`,
      },
      { name: 'window.open of a new window', script: "window.__opened = window.open('about:blank');" },
    ];
    for (const row of rows) {
      await session.execute(`window.__marker = 1;\n${row.script}`);
      await staysOnApplication(session, row.name);
      assert.equal(windowsOf(session.hostPid).length, 1, `${row.name}: another window appeared`);
    }
    assert.equal(await session.execute('return window.__opened ?? null'), null);
  });

  test('commands are answered only for POST to ipc://localhost/', { timeout: TEST_TIMEOUT_MS }, async () => {
    const { session } = ctx.host;
    const rows = [
      { name: 'the bridge form', url: 'ipc://localhost/startup_file', method: 'POST', status: 200 },
      { name: 'GET', url: 'ipc://localhost/startup_file', method: 'GET', status: 405 },
      { name: 'HEAD', url: 'ipc://localhost/startup_file', method: 'HEAD', status: 405 },
      { name: 'another host', url: 'ipc://elsewhere/startup_file', method: 'POST', status: 404 },
      { name: 'a host that only starts alike', url: 'ipc://localhost.example/startup_file', method: 'POST', status: 404 },
    ];
    for (const row of rows) {
      const got = await session.execute(`
        const [url, method] = arguments;
        try {
          const res = await fetch(url, { method, ...(method === 'POST' ? { body: '{}' } : {}) });
          return { status: res.status, body: await res.text() };
        } catch (e) {
          return { status: 0, body: String(e) };
        }
      `, [row.url, row.method]);
      assert.equal(got.status, row.status, `${row.name}: ${JSON.stringify(got)}`);
      if (row.status === 200) assert.equal(got.body, 'null', row.name);
    }
  });
});
