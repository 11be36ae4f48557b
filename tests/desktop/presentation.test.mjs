// Presentation mode in the real host: the window really becomes full screen and comes
// back to its size; the about box names the engine the host reports.
//
// Full screen is the window manager's business, and the shared test display has none (other
// tests check the host's own placement there). This file runs on a display of its own with
// openbox, so its window manager touches no other test.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { makePdf, tempDir, urlHandlerStub } from './fixtures.mjs';
import { HOST_BINARY, isAlive, newSession, screenSize, sleep, startDriver, waitFor } from './webdriver.mjs';

const SCREEN = [1440, 900];

// A display of our own: Xvfb picks a free number and writes it on descriptor 3.
async function ownDisplay() {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SCREEN[0]}x${SCREEN[1]}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  proc.stdio[3].on('data', (d) => {
    text += d;
  });
  await waitFor(() => /\d+\n/.test(text), { timeoutMs: 10_000, what: 'Xvfb to start' });
  return { proc, display: `:${text.trim()}` };
}

// openbox runs its start-up command once it manages the screen.
async function windowManager(display, dir) {
  const ready = join(dir, 'wm-ready');
  const proc = spawn('openbox', ['--startup', `touch ${ready}`], {
    env: { ...process.env, DISPLAY: display },
    stdio: 'ignore',
  });
  await waitFor(() => existsSync(ready), { timeoutMs: 10_000, what: 'openbox to start' });
  return proc;
}

// The host's visible window size, found through its process id: under a window manager the
// window sits inside a frame, out of reach of a list of the screen's top-level windows.
function windowSize(pid) {
  const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' });
  const id = found.status === 0 ? found.stdout.trim().split('\n')[0] : '';
  if (!id) return null;
  const geo = spawnSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
  if (geo.status !== 0) return null;
  const v = Object.fromEntries(geo.stdout.trim().split('\n').map((l) => l.split('=')));
  return { width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

async function end(proc) {
  if (!proc || proc.exitCode !== null) return;
  proc.kill('SIGTERM');
  await waitFor(() => !isAlive(proc.pid), { timeoutMs: 3000 }).catch(() => {});
  if (isAlive(proc.pid)) proc.kill('SIGKILL');
  await sleep(0);
}

const TEST_TIMEOUT_MS = 60_000;

// Key presses as the window's handler sees them.
const press = (session, key) => session.execute(
  'window.dispatchEvent(new KeyboardEvent("keydown", { key: arguments[0], bubbles: true, cancelable: true }));',
  [key],
);

describe('presentation mode in the desktop host', { timeout: 180_000 }, () => {
  let dir;
  let driver;
  let session;
  let xvfb;
  let wm;

  before(async () => {
    assert.ok(existsSync(HOST_BINARY), `${HOST_BINARY} is missing: build it first (make build)`);
    dir = tempDir();
    xvfb = await ownDisplay();
    // This file's process only: the driver, the host and the window helpers use it.
    process.env.DISPLAY = xvfb.display;
    wm = await windowManager(xvfb.display, dir);
    const pdfPath = join(dir, 'slides.pdf');
    writeFileSync(pdfPath, await makePdf('presentation'));
    driver = await startDriver({ env: urlHandlerStub(join(dir, 'xdg')).env });
    session = await newSession(driver, { args: ['--automation', pdfPath] });
    await waitFor(() => session.execute('return document.body.classList.contains("has-doc")'), {
      timeoutMs: 30_000,
      what: 'the document to open',
    });
    await waitFor(() => windowSize(session.hostPid), { timeoutMs: 30_000, what: 'the window' });
    driver.track();
  });

  after(async () => {
    await session?.end();
    await driver?.stop();
    await end(wm);
    await end(xvfb?.proc);
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test('F5 fills the screen, Escape gives the window its size back', { timeout: TEST_TIMEOUT_MS }, async () => {
    const pid = session.hostPid;
    const screen = screenSize();
    assert.deepEqual([screen.width, screen.height], SCREEN);
    assert.deepEqual(windowSize(pid), { width: 1280, height: 840 });

    await press(session, 'F5');
    await waitFor(() => {
      const win = windowSize(pid);
      return win && win.width === screen.width && win.height === screen.height;
    }, { what: `the window to cover the ${screen.width} × ${screen.height} screen` });
    assert.equal(await session.execute('return document.body.classList.contains("presenting")'), true);
    await waitFor(() => session.execute('return window.innerWidth === arguments[0]', [screen.width]), {
      what: 'the page to take the full width',
    });

    await press(session, 'Escape');
    await waitFor(() => {
      const win = windowSize(pid);
      return win && win.width === 1280 && win.height === 840;
    }, { what: 'the window to return to 1280 × 840' });
    assert.equal(await session.execute('return document.body.classList.contains("presenting")'), false);
  });

  test('the about box names the engine and its version', { timeout: TEST_TIMEOUT_MS }, async () => {
    await session.execute('import("/js/main.js").then((m) => { m.aboutDialog(); });');
    const line = await waitFor(() => session.execute('return document.querySelector(".about-libs")?.textContent ?? null'), {
      what: 'the about box',
    });
    assert.match(line, /^pdf\.js \d+\.\d+\.\d+ · @cantoo\/pdf-lib \d+\.\d+\.\d+ · WebKitGTK 2\.\d+$/);
  });
});
