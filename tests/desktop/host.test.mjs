// The real desktop host under Xvfb, driven through WebKitWebDriver and its
// --automation flag: the bridge, the host commands on real files, the window
// and the close protocol.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  closeSync,
  existsSync,
  mkdirSync,
  openSync,
  readFileSync,
  readSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { join } from 'node:path';
import { makePdf, tempDir, urlHandlerStub } from './fixtures.mjs';
import {
  HOST_BINARY,
  invoke,
  isAlive,
  newSession,
  screenSize,
  sendClose,
  startDriver,
  staysOpen,
  waitFor,
  windowsOf,
} from './webdriver.mjs';

const SUITE_TIMEOUT_MS = 120_000;
const TEST_TIMEOUT_MS = 30_000;
// Generous: CI machines start the web engine slowly when busy.
const LAUNCH_TIMEOUT_MS = 30_000;
const ENOENT = 'No such file or directory (os error 2)';

const sha256 = (b) => createHash('sha256').update(b).digest('hex');

function requireHost() {
  assert.ok(existsSync(HOST_BINARY), `${HOST_BINARY} is missing: build it first (make build)`);
}

// Starts the host through the driver and waits until its page is loaded.
async function launch({ args, env = {} }) {
  requireHost();
  const driver = await startDriver({ env });
  let session;
  try {
    session = await newSession(driver, { args: ['--automation', ...args] });
    assert.ok(session.hostPid, 'the driver started no host process');
    await waitFor(
      () => session.execute('return document.readyState === "complete" && !!window.__VELNOR_HOST__'),
      { timeoutMs: LAUNCH_TIMEOUT_MS, what: 'the page to load with the bridge' },
    );
    const win = await waitFor(() => windowsOf(session.hostPid)[0], {
      timeoutMs: LAUNCH_TIMEOUT_MS,
      what: 'the host window to map',
    });
    driver.track();
    return { driver, session, win };
  } catch (e) {
    await session?.end();
    await driver.stop();
    throw new Error(`${e.message}\n--- driver log ---\n${driver.stderr()}`, { cause: e });
  }
}

// A host started without a file for the enclosing suite, in `ctx.host` once it runs.
function useHostWithoutFile() {
  const ctx = { host: null };
  let dir;
  before(async () => {
    dir = tempDir();
    ctx.host = await launch({ args: [], env: urlHandlerStub(join(dir, 'xdg')).env });
  });
  after(async () => {
    await ctx.host?.session.end();
    await ctx.host?.driver.stop();
    rmSync(dir, { recursive: true, force: true });
  });
  return ctx;
}

describe('desktop host started with a PDF', { timeout: SUITE_TIMEOUT_MS }, () => {
  let dir;
  let pdfPath;
  let pdfBytes;
  let stub;
  let host;

  before(async () => {
    dir = tempDir();
    // A folder with a space and a launch file with an upper-case extension:
    // startup_file must hand both back exactly as given.
    mkdirSync(join(dir, 'mes docs'));
    pdfPath = join(dir, 'mes docs', 'Fixture été.PDF');
    pdfBytes = await makePdf();
    writeFileSync(pdfPath, pdfBytes);
    stub = urlHandlerStub(join(dir, 'xdg'));
    host = await launch({ args: [pdfPath], env: stub.env });
  });

  after(async () => {
    await host?.session.end();
    await host?.driver.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('the page comes from the private origin and sees the bridge', { timeout: TEST_TIMEOUT_MS }, async () => {
    const shape = await host.session.execute(`
      const b = window.__VELNOR_HOST__;
      return {
        place: location.protocol + '//' + location.host,
        path: location.pathname,
        invoke: typeof b.invoke,
        window: ['setTitle', 'setFullscreen', 'onCloseRequested', 'destroy'].map((k) => k + ':' + typeof b.window?.[k]),
        webview: typeof b.webview?.onDragDropEvent,
      };
    `);
    assert.equal(shape.place, 'velnor://localhost');
    // "/" and "/index.html" both map to the application document.
    assert.ok(['/', '/index.html'].includes(shape.path), shape.path);
    assert.equal(shape.invoke, 'function');
    assert.deepEqual(shape.window, [
      'setTitle:function',
      'setFullscreen:function',
      'onCloseRequested:function',
      'destroy:function',
    ]);
    assert.equal(shape.webview, 'function');
  });

  test('startup_file returns the launch path as given', { timeout: TEST_TIMEOUT_MS }, async () => {
    assert.deepEqual(await invoke(host.session, 'startup_file'), { ok: true, value: pdfPath });
    // Asked twice, same answer: it keeps no state.
    assert.deepEqual(await invoke(host.session, 'startup_file'), { ok: true, value: pdfPath });
  });

  test('read_file returns the bytes on disk or the system error', { timeout: TEST_TIMEOUT_MS }, async () => {
    const empty = join(dir, 'empty.pdf');
    writeFileSync(empty, '');
    // Every byte value, so that any text conversion on the way shows.
    const binary = join(dir, 'bytes.bin');
    const allBytes = Buffer.alloc(256 * 64, 0).map((_, i) => i % 256);
    writeFileSync(binary, allBytes);
    const rows = [
      { name: 'the launch file', path: pdfPath, want: pdfBytes },
      { name: 'an empty file', path: empty, want: Buffer.alloc(0) },
      { name: 'all byte values', path: binary, want: allBytes },
      { name: 'a missing file', path: join(dir, 'nope.pdf'), error: ENOENT },
      { name: 'a folder', path: dir, error: 'Is a directory (os error 21)' },
    ];
    for (const row of rows) {
      const got = await invoke(host.session, 'read_file', { args: { path: row.path } });
      if (row.error) {
        assert.deepEqual(got, { ok: false, error: row.error }, row.name);
      } else {
        assert.ok(got.ok, `${row.name}: ${got.error}`);
        assert.ok(got.bytes, `${row.name}: the result is not an ArrayBuffer (${JSON.stringify(got.value)})`);
        assert.equal(sha256(got.bytes), sha256(row.want), row.name);
      }
    }
  });

  test('write_file replaces the target in one rename', { timeout: TEST_TIMEOUT_MS }, async () => {
    const target = join(dir, 'report.pdf');
    const oldBytes = Buffer.from('%PDF-1.7 old content that a reader holds open');
    writeFileSync(target, oldBytes);
    const inodeBefore = statSync(target).ino;
    const reader = openSync(target, 'r');
    try {
      const newBytes = Buffer.concat([await makePdf('new'), Buffer.alloc(256, 0).map((_, i) => i)]);
      const got = await invoke(host.session, 'write_file', {
        body: newBytes,
        headers: { 'x-path': encodeURIComponent(target) },
      });
      assert.deepEqual(got, { ok: true, value: null });
      assert.equal(sha256(readFileSync(target)), sha256(newBytes));
      // A new inode and an old descriptor that still reads the old bytes: the
      // file was swapped in by a rename, not truncated and rewritten in place.
      assert.notEqual(statSync(target).ino, inodeBefore, 'the target was rewritten in place');
      const seen = Buffer.alloc(oldBytes.length);
      readSync(reader, seen, 0, seen.length, 0);
      assert.deepEqual(seen, oldBytes);
      assert.equal(existsSync(join(dir, 'report.pdf.tmp')), false, 'the temporary file was left behind');
    } finally {
      closeSync(reader);
    }
  });

  test('write_file decodes paths sent as URI components', { timeout: TEST_TIMEOUT_MS }, async () => {
    const rows = [
      { name: 'spaces and accents', folder: 'dossier été', file: 'Rapport final ü.pdf', tmp: 'Rapport final ü.pdf.tmp' },
      { name: 'reserved characters', folder: "a+b&c=d#e%f", file: "l'été (1) ~!*.pdf", tmp: "l'été (1) ~!*.pdf.tmp" },
      { name: 'upper-case extension', folder: 'scans', file: 'Scan.PDF', tmp: 'Scan.pdf.tmp' },
      { name: 'no extension', folder: 'plain', file: 'report', tmp: 'report.pdf.tmp' },
    ];
    for (const row of rows) {
      const folder = join(dir, row.folder);
      mkdirSync(folder);
      const target = join(folder, row.file);
      const bytes = Buffer.from(`content for ${row.name}`);
      const got = await invoke(host.session, 'write_file', {
        body: bytes,
        headers: { 'x-path': encodeURIComponent(target) },
      });
      assert.deepEqual(got, { ok: true, value: null }, row.name);
      assert.deepEqual(readdirSync(folder), [row.file], `${row.name}: folder holds exactly the target`);
      assert.deepEqual(readFileSync(target), bytes, row.name);
    }
  });

  test('write_file failures change nothing on disk', { timeout: TEST_TIMEOUT_MS }, async () => {
    const folder = join(dir, 'failures');
    mkdirSync(folder);
    const kept = join(folder, 'kept.pdf');
    writeFileSync(kept, 'unchanged');
    const bytes = Buffer.from('must not land anywhere');
    const rows = [
      {
        name: 'into a missing folder',
        body: bytes,
        headers: { 'x-path': encodeURIComponent(join(folder, 'missing', 'out.pdf')) },
        error: ENOENT,
      },
      { name: 'no x-path header', body: bytes, error: 'missing x-path header' },
      {
        name: 'named arguments instead of a body',
        args: { data: 'x' },
        headers: { 'x-path': encodeURIComponent(kept) },
        error: 'expected a binary body',
      },
      {
        name: 'a broken escape',
        body: bytes,
        headers: { 'x-path': encodeURIComponent(folder) + '/a%zz.pdf' },
        error: 'invalid digit found in string',
      },
      {
        name: 'a target that is a folder',
        body: bytes,
        headers: { 'x-path': encodeURIComponent(join(dir, 'mes docs')) },
        tmp: join(dir, 'mes docs.pdf.tmp'),
      },
    ];
    for (const row of rows) {
      const got = await invoke(host.session, 'write_file', row);
      assert.equal(got.ok, false, `${row.name}: succeeded`);
      if (row.error) assert.equal(got.error, row.error, row.name);
      else assert.match(got.error, /\(os error \d+\)$/, row.name);
      assert.deepEqual(readdirSync(folder), ['kept.pdf'], `${row.name}: something was created`);
      assert.equal(readFileSync(kept, 'utf8'), 'unchanged', row.name);
      if (row.tmp) assert.equal(existsSync(row.tmp), false, `${row.name}: the temporary file was left behind`);
    }
    assert.deepEqual(readdirSync(join(dir, 'mes docs')), ['Fixture été.PDF']);
  });

  test('open_url hands allowed addresses unchanged to the system handler', { timeout: TEST_TIMEOUT_MS }, async () => {
    const refused = ['javascript:alert(1)', 'file:///etc/passwd', 'http:/one-slash.example', '', 'ftp://example.com/'];
    for (const url of refused) {
      assert.deepEqual(
        await invoke(host.session, 'open_url', { args: { url } }),
        { ok: false, error: 'unsupported URL scheme' },
        JSON.stringify(url),
      );
    }
    const accepted = [
      "https://example.com/search?q=a%20b&x=1;y='z'&c=$(id)",
      'HTTPS://Example.COM/Upper',
      'http://example.org/plain',
      'mailto:someone@example.com',
    ];
    for (const url of accepted) {
      assert.deepEqual(await invoke(host.session, 'open_url', { args: { url } }), { ok: true, value: null }, url);
    }
    // The handler runs on its own; wait until it has logged every address.
    const opened = await waitFor(() => (stub.opened().length >= accepted.length ? stub.opened() : null), {
      timeoutMs: 20_000,
      what: 'the stub handler to receive the addresses',
    });
    assert.deepEqual([...opened].sort(), [...accepted].sort());
  });

  test('calls with an unknown name or a missing argument are rejected', { timeout: TEST_TIMEOUT_MS }, async () => {
    const unknown = await invoke(host.session, 'format_disk', { args: {} });
    assert.equal(unknown.ok, false);
    assert.match(unknown.error, /format_disk/);
    const rows = [
      { name: 'read_file', args: {}, arg: 'path' },
      { name: 'read_file', args: { path: 42 }, arg: 'path' },
      { name: 'open_url', args: {}, arg: 'url' },
      { name: 'open_url', args: { url: ['https://example.com'] }, arg: 'url' },
    ];
    for (const row of rows) {
      const got = await invoke(host.session, row.name, { args: row.args });
      const label = `${row.name} ${JSON.stringify(row.args)}`;
      assert.equal(got.ok, false, label);
      assert.match(got.error, new RegExp(row.name), label);
      assert.match(got.error, new RegExp(row.arg), label);
    }
  });

  // Last in this suite: it ends the host.
  test('a close request waits for the page and obeys its answer', { timeout: TEST_TIMEOUT_MS }, async () => {
    const { session } = host;
    const pid = session.hostPid;
    await session.execute(`
      const host = window.__VELNOR_HOST__;
      // A refusing subscriber that is removed again must play no part.
      const unlisten = await host.window.onCloseRequested((ev) => ev.preventDefault());
      await unlisten();
      window.__closeCalls = 0;
      window.__answers = [];
      await host.window.onCloseRequested(async (ev) => {
        window.__closeCalls += 1;
        const allow = await new Promise((answer) => window.__answers.push(answer));
        if (!allow) ev.preventDefault();
      });
    `);
    const calls = () => session.execute('return window.__closeCalls');
    const answer = (allow) => session.execute('window.__answers.shift()(arguments[0])', [allow]);

    sendClose(windowsOf(pid)[0].id);
    await waitFor(async () => (await calls()) === 1, { what: 'the page to get the close request' });
    assert.ok(await staysOpen(pid), 'the window closed before the page answered');
    await answer(false);
    assert.ok(await staysOpen(pid), 'the window closed although the page refused');
    assert.equal(await calls(), 1);

    sendClose(windowsOf(pid)[0].id);
    await waitFor(async () => (await calls()) === 2, { what: 'the second close request' });
    // Agreeing ends the page, possibly before the driver has carried this
    // call's reply back; the process exit below is what counts.
    await answer(true).catch(() => {});
    await waitFor(() => !isAlive(pid), { what: 'the host to exit after the page agreed' });
  });
});

describe('desktop host started without a file', { timeout: SUITE_TIMEOUT_MS }, () => {
  const ctx = useHostWithoutFile();

  test('the main window has its title and sizes', { timeout: TEST_TIMEOUT_MS }, async () => {
    const [win] = windowsOf(ctx.host.session.hostPid);
    assert.equal(win.title, 'Velnor PDF');
    assert.deepEqual([win.width, win.height], [1280, 840]);
    assert.deepEqual([win.minWidth, win.minHeight], [760, 480]);
    // No window manager runs under Xvfb, so the position is the host's own.
    const screen = screenSize();
    assert.deepEqual([win.x, win.y], [(screen.width - 1280) / 2, (screen.height - 840) / 2], 'the window is not centred');
  });

  test('startup_file is null', { timeout: TEST_TIMEOUT_MS }, async () => {
    assert.deepEqual(await invoke(ctx.host.session, 'startup_file'), { ok: true, value: null });
  });

  test('with no subscriber a close request ends the host at once', { timeout: TEST_TIMEOUT_MS }, async () => {
    const pid = ctx.host.session.hostPid;
    sendClose(windowsOf(pid)[0].id);
    await waitFor(() => !isAlive(pid), { timeoutMs: 5000, what: 'the host to exit' });
  });
});

// Window operations from the page, in a run with no document so that nothing
// else retitles the window meanwhile.
describe('desktop host window operations', { timeout: SUITE_TIMEOUT_MS }, () => {
  const ctx = useHostWithoutFile();

  test('setTitle changes the window title', { timeout: TEST_TIMEOUT_MS }, async () => {
    const title = 'Rapport été — Velnor PDF';
    await ctx.host.session.execute('return window.__VELNOR_HOST__.window.setTitle(arguments[0])', [title]);
    await waitFor(() => windowsOf(ctx.host.session.hostPid)[0]?.title === title, { what: `window title "${title}"` });
  });

  // Last in this suite: it ends the host.
  test('destroy() ends the host even with a refusing subscriber', { timeout: TEST_TIMEOUT_MS }, async () => {
    const pid = ctx.host.session.hostPid;
    await ctx.host.session.execute(`
      const w = window.__VELNOR_HOST__.window;
      await w.onCloseRequested((ev) => ev.preventDefault());
      setTimeout(() => w.destroy(), 0);
    `);
    await waitFor(() => !isAlive(pid), { timeoutMs: 5000, what: 'the host to exit' });
  });
});
