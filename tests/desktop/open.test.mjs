// Opening documents in the real desktop program under Xvfb: the launch file given on
// the command line, an unreadable launch file, and files dragged in from another
// program (a tiny GTK drag source moved with xdotool, as a file manager would drag).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { makePdf, tempDir, urlHandlerStub } from './fixtures.mjs';
import { HOST_BINARY, newSession, startDriver, waitFor, windowsOf } from './webdriver.mjs';

const SUITE_TIMEOUT_MS = 180_000;
const TEST_TIMEOUT_MS = 60_000;
const OPEN_TIMEOUT_MS = 20_000;
const ENOENT = 'No such file or directory (os error 2)';

// A window at the screen's top-left corner whose whole area is a drag source offering
// the URIs given on its command line as text/uri-list. It prints "ready" once shown.
const DRAG_SOURCE_C = String.raw`
#include <gtk/gtk.h>
#include <stdio.h>

static gchar **uris;

static void on_get(GtkWidget *w, GdkDragContext *c, GtkSelectionData *data, guint info, guint time, gpointer u) {
  (void)w; (void)c; (void)info; (void)time; (void)u;
  gtk_selection_data_set_uris(data, uris);
}

static gboolean on_mapped(gpointer u) {
  (void)u;
  printf("ready\n");
  fflush(stdout);
  return G_SOURCE_REMOVE;
}

static void on_map(GtkWidget *w, gpointer u) {
  (void)w; (void)u;
  g_timeout_add(200, on_mapped, NULL);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  uris = g_new0(gchar *, argc);
  for (int i = 1; i < argc; i++) uris[i - 1] = argv[i];
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 120);
  gtk_window_move(GTK_WINDOW(win), 0, 0);
  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(win), box);
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  GtkTargetEntry target = { "text/uri-list", 0, 0 };
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(win, "map", G_CALLBACK(on_map), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
`;

function buildDragSource(dir) {
  const src = join(dir, 'drag-source.c');
  const out = join(dir, 'drag-source');
  writeFileSync(src, DRAG_SOURCE_C);
  const flags = spawnSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0'], { encoding: 'utf8' });
  assert.equal(flags.status, 0, `pkg-config gtk+-3.0 failed: ${flags.stderr}`);
  const cc = spawnSync('cc', ['-O1', '-o', out, src, ...flags.stdout.trim().split(/\s+/)], { encoding: 'utf8' });
  assert.equal(cc.status, 0, `cannot build the drag source: ${cc.stderr}`);
  return out;
}

// Starts the drag source offering `paths` and resolves once its window is shown.
async function startDragSource(binary, paths) {
  const proc = spawn(binary, paths.map((p) => pathToFileURL(p).href), { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', (d) => {
    out += d;
  });
  await waitFor(() => {
    if (proc.exitCode !== null) throw new Error(`the drag source exited with ${proc.exitCode}`);
    return out.includes('ready');
  }, { what: 'the drag source window' });
  return proc;
}

// Presses on the drag source and releases over (x, y), moving in steps so that GTK
// sees the drag start and the target sees the pointer enter and move over it.
function dragTo(x, y) {
  const steps = [];
  for (const [mx, my] of [[100, 60], [110, 66], [140, 80], [x - 200, y - 100], [x - 40, y - 20], [x, y]]) {
    steps.push('mousemove', String(mx), String(my), 'sleep', '0.25');
  }
  const args = ['mousemove', '100', '60', 'sleep', '0.2', 'mousedown', '1', 'sleep', '0.2', ...steps, 'mouseup', '1'];
  const r = spawnSync('xdotool', args, { encoding: 'utf8' });
  assert.equal(r.status, 0, `xdotool failed: ${r.stderr}`);
}

function requireHost() {
  assert.ok(existsSync(HOST_BINARY), `${HOST_BINARY} is missing: build it first (make build)`);
}

// Starts the program with `args` and waits until its page has started up.
async function launch(args, env) {
  requireHost();
  const driver = await startDriver({ env });
  let session;
  try {
    session = await newSession(driver, { args: ['--automation', ...args] });
    await waitFor(
      () => session.execute('return document.readyState === "complete" && !!window.velnor'),
      { what: 'the page to start up' },
    );
    const win = await waitFor(() => windowsOf(session.hostPid)[0], { what: 'the host window to map' });
    return {
      driver,
      session,
      win,
      async stop() {
        await session.end();
        await driver.stop();
      },
    };
  } catch (e) {
    await session?.end();
    await driver.stop();
    throw new Error(`${e.message}\n--- driver log ---\n${driver.stderr()}`, { cause: e });
  }
}

// What the page shows: the open document, whether a page was drawn, any dialog's text
// and the stored recent files.
function pageState(session) {
  return session.execute(`
    return {
      hasDoc: document.body.classList.contains('has-doc'),
      name: document.getElementById('doc-name').textContent,
      drawn: Boolean(document.querySelector('#pages .page canvas.page-canvas')),
      dialog: document.querySelector('.modal .modal-body')?.textContent ?? null,
      busy: document.querySelectorAll('.busy').length,
      recent: JSON.parse(localStorage.getItem('velnorpdf.recent') || '[]'),
    };
  `);
}

describe('opening documents in the desktop program', { timeout: SUITE_TIMEOUT_MS }, () => {
  let dir;
  let stub;
  let dragSource;

  before(() => {
    dir = tempDir('velnor-open-');
    stub = urlHandlerStub(join(dir, 'xdg'));
    dragSource = buildDragSource(dir);
  });

  after(() => {
    rmSync(dir, { recursive: true, force: true });
  });

  test('starting with a PDF path opens it; a drop from another program opens the first PDF', { timeout: TEST_TIMEOUT_MS }, async () => {
    mkdirSync(join(dir, 'mes docs'), { recursive: true });
    const first = join(dir, 'mes docs', 'Lancement été.pdf');
    const second = join(dir, 'mes docs', 'Second.PDF');
    const notes = join(dir, 'notes.txt');
    writeFileSync(first, await makePdf('launch'));
    writeFileSync(second, await makePdf('dropped'));
    writeFileSync(notes, 'not a pdf');

    const host = await launch([first], stub.env);
    let source;
    try {
      const opened = await waitFor(async () => {
        const s = await pageState(host.session);
        return s.hasDoc && s.drawn && s.busy === 0 ? s : null;
      }, { timeoutMs: OPEN_TIMEOUT_MS, what: 'the launch file to be shown' });
      assert.equal(opened.name, 'Lancement été.pdf');
      assert.equal(opened.dialog, null);
      assert.deepEqual(opened.recent, [first]);
      await waitFor(() => windowsOf(host.session.hostPid)[0]?.title === 'Lancement été.pdf — Velnor PDF',
        { what: 'the window title to name the document' });

      source = await startDragSource(dragSource, [notes, second, first]);
      const { x, y, width, height } = windowsOf(host.session.hostPid)[0];
      dragTo(x + Math.round(width / 2), y + Math.round(height / 2));
      const dropped = await waitFor(async () => {
        const s = await pageState(host.session);
        return s.name === 'Second.PDF' && s.drawn && s.busy === 0 ? s : null;
      }, { timeoutMs: OPEN_TIMEOUT_MS, what: 'the dropped PDF to be shown' });
      assert.deepEqual(dropped.recent, [second, first]);
      // The drop must not have navigated the window away from the application.
      assert.equal(await host.session.execute('return location.protocol'), 'velnor:');
    } finally {
      source?.kill();
      await host.stop();
    }
  });

  test('an unreadable launch file shows openError and leaves the recent files', { timeout: TEST_TIMEOUT_MS }, async () => {
    const gone = join(dir, 'gone.pdf');
    writeFileSync(gone, await makePdf('soon gone'));
    let host = await launch([gone], stub.env);
    try {
      await waitFor(async () => (await pageState(host.session)).hasDoc, { timeoutMs: OPEN_TIMEOUT_MS, what: 'the file to open' });
    } finally {
      await host.stop();
    }

    unlinkSync(gone);
    host = await launch([gone], stub.env);
    try {
      const shown = await waitFor(async () => {
        const s = await pageState(host.session);
        return s.dialog ? s : null;
      }, { timeoutMs: OPEN_TIMEOUT_MS, what: 'the error message' });
      assert.ok(shown.dialog.endsWith(ENOENT), shown.dialog);
      assert.equal(shown.hasDoc, false);
      assert.ok(!shown.recent.includes(gone), `still listed: ${shown.recent}`);
      const listed = await host.session.execute(
        'return [...document.querySelectorAll("#recent-list [data-path]")].map((b) => b.dataset.path)');
      assert.ok(!listed.includes(gone));
    } finally {
      await host.stop();
    }
  });
});
