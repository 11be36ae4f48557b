// The front end's platform adapter inside the real host: the same module the
// application uses, reached through its own page, talking to the real commands.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makePdf, tempDir, urlHandlerStub } from './fixtures.mjs';
import { HOST_BINARY, isAlive, newSession, sendClose, startDriver, staysOpen, waitFor, windowsOf } from './webdriver.mjs';

const TEST_TIMEOUT_MS = 60_000;

// Runs `body` in the page with the application's own platform module as `platform`;
// bytes cross the driver as plain arrays.
function inPage(session, body, args = []) {
  return session.execute(`const platform = await import('/js/platform.js');\n${body}`, args);
}

// The host's save dialog is GTK's own; answer it as a user would, by typing a path.
async function answerSaveDialog(path) {
  const found = await waitFor(
    () => {
      const r = spawnSync('xdotool', ['search', '--name', '^Save'], { encoding: 'utf8' });
      return r.status === 0 && r.stdout.trim().split('\n')[0];
    },
    { timeoutMs: 20_000, what: 'the save dialog' },
  );
  const run = (...args) => {
    const r = spawnSync('xdotool', args, { encoding: 'utf8' });
    assert.equal(r.status, 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
  };
  run('windowfocus', '--sync', found);
  run('key', '--window', found, 'ctrl+a');
  run('type', '--window', found, '--delay', '20', path);
  run('key', '--window', found, 'Return');
}

describe('platform adapter in the desktop host', { timeout: 180_000 }, () => {
  let dir;
  let pdfPath;
  let driver;
  let session;

  before(async () => {
    assert.ok(existsSync(HOST_BINARY), `${HOST_BINARY} is missing: build it first (make build)`);
    dir = tempDir();
    pdfPath = join(dir, 'Relevé août.pdf');
    writeFileSync(pdfPath, await makePdf('platform adapter'));
    driver = await startDriver({ env: urlHandlerStub(join(dir, 'xdg')).env });
    session = await newSession(driver, { args: ['--automation', pdfPath] });
    await waitFor(() => session.execute('return document.readyState === "complete"'), {
      timeoutMs: 30_000,
      what: 'the page to load',
    });
    await waitFor(() => windowsOf(session.hostPid)[0], { timeoutMs: 30_000, what: 'the window' });
    driver.track();
  });

  after(async () => {
    await session?.end();
    await driver?.stop();
  });

  test('reads the launch file and writes through the real commands', { timeout: TEST_TIMEOUT_MS }, async () => {
    const got = await inPage(session, `
      const path = await platform.startupFile();
      const bytes = await platform.readFile(path);
      return { desktop: platform.isDesktop, path, bytes: Array.from(bytes) };
    `);
    assert.equal(got.desktop, true);
    assert.equal(got.path, pdfPath);
    assert.deepEqual(Buffer.from(got.bytes), readFileSync(pdfPath));

    const target = join(dir, 'out', 'Résumé #1 (copie).pdf');
    mkdirSync(join(dir, 'out'));
    const saved = await inPage(
      session,
      `return platform.saveBytes(new Uint8Array(arguments[0]), 'ignored.pdf', arguments[1]);`,
      [[37, 80, 68, 70, 45, 49], target],
    );
    assert.equal(saved, target, 'a save with a known path answers that path');
    assert.equal(readFileSync(target, 'latin1'), '%PDF-1');
    assert.deepEqual(readdirSync(join(dir, 'out')), ['Résumé #1 (copie).pdf']);

    const failure = await inPage(
      session,
      `return platform.writeFile(arguments[0], new Uint8Array([1])).then(() => 'written', (e) => String(e));`,
      [join(dir, 'missing', 'x.pdf')],
    );
    assert.equal(failure, 'No such file or directory (os error 2)');
  });

  test('save-as through the system dialog appends ".pdf" to a typed name', { timeout: TEST_TIMEOUT_MS }, async () => {
    const folder = join(dir, 'saveas');
    mkdirSync(folder);
    const pending = inPage(session, `return platform.saveBytes(new Uint8Array([37, 80, 68, 70]), 'report.pdf');`);
    await answerSaveDialog(join(folder, 'report'));
    assert.equal(await pending, join(folder, 'report.pdf'));
    assert.deepEqual(readdirSync(folder), ['report.pdf']);
    assert.equal(readFileSync(join(folder, 'report.pdf'), 'latin1'), '%PDF');
  });

  // Last: it ends the host.
  test('a close guard that refuses keeps the window; one that allows closes it', { timeout: TEST_TIMEOUT_MS }, async () => {
    const pid = session.hostPid;
    await inPage(session, `
      window.__allowClose = false;
      window.__guardCalls = 0;
      const guard = async () => { window.__guardCalls += 1; return window.__allowClose; };
      guard.sync = () => window.__allowClose;
      platform.onCloseRequested(guard);
    `);
    const calls = () => session.execute('return window.__guardCalls');
    sendClose(windowsOf(pid)[0].id);
    await waitFor(async () => (await calls()) === 1, { what: 'the guard to be asked' });
    assert.ok(await staysOpen(pid), 'the window closed although the guard refused');

    await session.execute('window.__allowClose = true;');
    sendClose(windowsOf(pid)[0].id);
    await waitFor(() => !isAlive(pid), { timeoutMs: 20_000, what: 'the host to exit once the guard allows' });
  });
});
