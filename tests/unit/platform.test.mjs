import { test, describe, before, beforeEach, after } from 'node:test';
import assert from 'node:assert/strict';

// A stand-in for the host bridge: records every call and answers from `answers`
// (name → function of (args, headers)); unanswered commands resolve to null like the host's.
const calls = [];
const answers = {};
const closeHandlers = [];
const dropHandlers = [];
const windowCalls = [];
const fakeBridge = {
  invoke(name, args, headers) {
    calls.push({ name, args, headers });
    return Promise.resolve().then(() => (answers[name] ? answers[name](args, headers) : null));
  },
  window: {
    setTitle: (text) => { windowCalls.push(['setTitle', text]); return Promise.reject('no window'); },
    setFullscreen: (on) => { windowCalls.push(['setFullscreen', on]); return Promise.reject('refused'); },
    onCloseRequested: (handler) => closeHandlers.push(handler),
    destroy: () => windowCalls.push(['destroy']),
  },
  webview: { onDragDropEvent: (handler) => dropHandlers.push(handler) },
  shell: { name: 'WebKitGTK', version: '2.50' },
};

let desktop;
let browser;

before(async () => {
  // Each import needs its own module instance: the bridge is read once at load.
  browser = await import('../../src/js/platform.js?branch=browser-in-node');
  globalThis.__VELNOR_HOST__ = fakeBridge;
  desktop = await import('../../src/js/platform.js?branch=desktop');
  delete globalThis.__VELNOR_HOST__;
});

beforeEach(() => {
  calls.length = 0;
  windowCalls.length = 0;
  for (const k of Object.keys(answers)) delete answers[k];
});

const PDF_FILTER = [{ name: 'PDF', extensions: ['pdf'] }];
const OS_ERROR = 'No such file or directory (os error 2)';

describe('branch choice', () => {
  test('the bridge decides once, at load', () => {
    assert.equal(desktop.isDesktop, true);
    assert.equal(browser.isDesktop, false);
    assert.deepEqual(desktop.PDF_FILTER, PDF_FILTER);
  });

  test('a bridge without its command part does not count', async () => {
    globalThis.__VELNOR_HOST__ = { window: {} };
    try {
      const m = await import('../../src/js/platform.js?branch=half-bridge');
      assert.equal(m.isDesktop, false);
    } finally {
      delete globalThis.__VELNOR_HOST__;
    }
  });
});

describe('desktop saveBytes', () => {
  const bytes = new Uint8Array([37, 80, 68, 70, 45]);
  const cases = [
    { name: 'typed name without extension gets .pdf', dialog: 'C:\\Docs\\report', want: 'C:\\Docs\\report.pdf' },
    { name: 'upper-case extension is kept', dialog: 'C:\\Docs\\REPORT.PDF', want: 'C:\\Docs\\REPORT.PDF' },
    { name: '.pdf.bak gets .pdf', dialog: '/home/u/a.pdf.bak', want: '/home/u/a.pdf.bak.pdf' },
    { name: 'known path is written as given, no dialog', path: '/home/u/notes', want: '/home/u/notes' },
    { name: 'cancelled dialog answers null and writes nothing', dialog: null, want: null },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      answers.save_dialog = () => c.dialog;
      const got = await desktop.saveBytes(bytes, 'report.pdf', c.path ?? null);
      assert.equal(got, c.want);
      const dialogs = calls.filter((x) => x.name === 'save_dialog');
      if (c.path) {
        assert.equal(dialogs.length, 0);
      } else {
        assert.deepEqual(dialogs.map((x) => x.args), [{ options: { defaultPath: 'report.pdf', filters: PDF_FILTER } }]);
      }
      const writes = calls.filter((x) => x.name === 'write_file');
      if (c.want === null) {
        assert.equal(writes.length, 0);
      } else {
        assert.equal(writes.length, 1);
        assert.deepEqual(writes[0].headers, { 'x-path': encodeURIComponent(c.want) });
      }
    });
  }

  test('an exchange file: its own filter, and a typed name gets .xfdf', async () => {
    const rows = [['/home/u/notes', '/home/u/notes.xfdf'], ['/home/u/notes.XFDF', '/home/u/notes.XFDF'], ['/home/u/notes.pdf', '/home/u/notes.pdf.xfdf']];
    for (const [typed, want] of rows) {
      calls.length = 0;
      answers.save_dialog = () => typed;
      assert.equal(await desktop.saveBytes(bytes, 'doc.xfdf', null, { kind: desktop.XFDF_FILE }), want, typed);
      assert.deepEqual(calls[0].args, { options: { defaultPath: 'doc.xfdf', filters: [{ name: 'XFDF', extensions: ['xfdf'] }] } });
    }
  });

  // The dialog opens in the folder of the document it saves, with the name offered.
  const places = [
    { name: 'beside a POSIX path', near: '/home/ada/Docs/report.pdf', want: '/home/ada/Docs/report-p2.pdf' },
    { name: 'beside a Windows path', near: 'C:\\Mes docs\\report.pdf', want: 'C:\\Mes docs\\report-p2.pdf' },
    { name: 'no file yet: the name alone', near: null, want: 'report-p2.pdf' },
    { name: 'a bare name has no folder', near: 'report.pdf', want: 'report-p2.pdf' },
  ];
  for (const c of places) {
    test(`the save dialog opens ${c.name}`, async () => {
      answers.save_dialog = () => null;
      await desktop.saveBytes(bytes, 'report-p2.pdf', null, { near: c.near });
      const [dialog] = calls.filter((x) => x.name === 'save_dialog');
      assert.equal(dialog.args.options.defaultPath, c.want);
    });
  }

  test('a failed write rejects with the host text unchanged', async () => {
    answers.write_file = () => Promise.reject(OS_ERROR);
    await assert.rejects(desktop.saveBytes(bytes, 'x.pdf', '/nope/x.pdf'), (err) => err === OS_ERROR);
  });
});

describe('desktop commands', () => {
  test('write_file gets the raw bytes and the path encoded as a URI component', async () => {
    const path = 'C:\\Mes docs\\été 100%.pdf';
    const bytes = new Uint8Array(256).map((_, i) => i);
    await desktop.writeFile(path, bytes.subarray(10, 20));
    const [call] = calls;
    assert.equal(call.name, 'write_file');
    assert.ok(call.args instanceof Uint8Array, 'raw body, not JSON or a Blob');
    assert.deepEqual([...call.args], [10, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
    assert.equal(call.headers['x-path'], 'C%3A%5CMes%20docs%5C%C3%A9t%C3%A9%20100%25.pdf');
    assert.match(call.headers['x-path'], /^[\x21-\x7e]+$/);
  });

  test('a Blob is turned into bytes before it reaches the bridge', async () => {
    await desktop.writeFile('/t/b.pdf', new Blob([new Uint8Array([1, 2, 3])]));
    assert.ok(calls[0].args instanceof Uint8Array);
    assert.deepEqual([...calls[0].args], [1, 2, 3]);
  });

  test('readFile wraps the raw answer and passes host errors through', async () => {
    answers.read_file = ({ path }) => (path === '/ok.pdf' ? new Uint8Array([9, 8, 7]).buffer : Promise.reject(OS_ERROR));
    const got = await desktop.readFile('/ok.pdf');
    assert.ok(got instanceof Uint8Array);
    assert.deepEqual([...got], [9, 8, 7]);
    assert.deepEqual(calls[0].args, { path: '/ok.pdf' });
    await assert.rejects(desktop.readFile('/missing.pdf'), (err) => err === OS_ERROR);
  });

  test('openXfdfDialog: its own filter, cancel, the chosen file with its size', async () => {
    answers.open_dialog = () => null;
    assert.equal(await desktop.openXfdfDialog(), null);
    assert.deepEqual(calls[0].args, { options: { filters: [{ name: 'XFDF', extensions: ['xfdf'] }], multiple: false, directory: false } });
    answers.open_dialog = () => '/home/u/marks.xfdf';
    answers.read_file = () => new Uint8Array([60, 120, 47, 62]).buffer;
    const file = await desktop.openXfdfDialog();
    assert.equal(file.name, 'marks.xfdf');
    assert.equal(file.size, 4);
    assert.deepEqual([...(await file.read())], [60, 120, 47, 62]);
  });

  test('openPdfDialog: options, cancel, chosen file', async () => {
    answers.open_dialog = () => null;
    assert.equal(await desktop.openPdfDialog(), null);
    assert.deepEqual(calls[0].args, { options: { filters: PDF_FILTER, multiple: false, directory: false } });
    assert.equal(calls.length, 1);

    answers.open_dialog = () => 'C:\\a/b\\Doc.PDF';
    answers.read_file = () => new Uint8Array([1]).buffer;
    const doc = await desktop.openPdfDialog();
    assert.deepEqual({ ...doc, bytes: [...doc.bytes] }, { name: 'Doc.PDF', path: 'C:\\a/b\\Doc.PDF', bytes: [1] });

    answers.read_file = () => Promise.reject(OS_ERROR);
    await assert.rejects(desktop.openPdfDialog(), (err) => err === OS_ERROR);
  });

  const startups = [
    { name: 'a path', answer: () => '/home/u/a.pdf', want: '/home/u/a.pdf' },
    { name: 'none', answer: () => null, want: null },
    { name: 'a failing command', answer: () => Promise.reject('boom'), want: null },
  ];
  for (const c of startups) {
    test(`startupFile with ${c.name}`, async () => {
      answers.startup_file = c.answer;
      assert.equal(await desktop.startupFile(), c.want);
      assert.deepEqual(calls.map((x) => x.name), ['startup_file']);
    });
  }

  test('openUrl sends open_url and ignores a failure', async () => {
    answers.open_url = () => Promise.reject('unsupported URL scheme');
    assert.equal(desktop.openUrl('https://velnor.example'), undefined);
    assert.deepEqual(calls[0], { name: 'open_url', args: { url: 'https://velnor.example' }, headers: undefined });
    // An unhandled rejection would fail this file; give it a turn to surface.
    await new Promise((r) => setImmediate(r));
  });

  test('window title and full screen go to the host and failures are ignored', async () => {
    globalThis.document = { title: '' };
    try {
      desktop.setWindowTitle('• a.pdf — Velnor PDF');
      assert.equal(globalThis.document.title, '• a.pdf — Velnor PDF');
      await desktop.setFullscreen(true);
      assert.deepEqual(windowCalls, [['setTitle', '• a.pdf — Velnor PDF'], ['setFullscreen', true]]);
      await new Promise((r) => setImmediate(r));
    } finally {
      delete globalThis.document;
    }
  });
});

describe('desktop drops', () => {
  test('only drop events reach the handler, with their paths or an empty list', () => {
    const got = [];
    dropHandlers.length = 0;
    desktop.onNativeFileDrop((paths) => got.push(paths));
    assert.equal(dropHandlers.length, 1);
    const events = [
      { type: 'enter', paths: ['/a.pdf'], position: { x: 1, y: 1 } },
      { type: 'over', position: { x: 2, y: 2 } },
      { type: 'leave' },
      { type: 'drop', paths: ['/a.pdf', '/b.pdf'], position: { x: 3, y: 3 } },
      { type: 'drop', position: { x: 3, y: 3 } },
    ];
    for (const payload of events) dropHandlers[0]({ payload });
    assert.deepEqual(got, [['/a.pdf', '/b.pdf'], []]);
  });
});

describe('desktop close protocol', () => {
  async function requestClose(guard) {
    closeHandlers.length = 0;
    desktop.onCloseRequested(guard);
    let prevented = false;
    await closeHandlers[0]({ preventDefault: () => { prevented = true; } });
    return prevented;
  }

  test('the handler waits for the guard and keeps the window only when refused', async () => {
    let release;
    const slowGuard = () => new Promise((r) => { release = r; });
    closeHandlers.length = 0;
    desktop.onCloseRequested(slowGuard);
    let prevented = false;
    let settled = false;
    const done = closeHandlers[0]({ preventDefault: () => { prevented = true; } }).then(() => { settled = true; });
    await new Promise((r) => setImmediate(r));
    assert.equal(settled, false, 'the bridge must be kept waiting while the user decides');
    release(false);
    await done;
    assert.equal(prevented, true);
  });

  const guards = [
    { name: 'allowed', guard: async () => true, keepOpen: false },
    { name: 'refused', guard: async () => false, keepOpen: true },
    { name: 'a failing guard keeps the window', guard: async () => { throw new Error('save failed'); }, keepOpen: true },
  ];
  for (const c of guards) {
    test(`guard ${c.name}`, async (t) => {
      t.mock.method(console, 'error', () => {});
      assert.equal(await requestClose(c.guard), c.keepOpen);
    });
  }
});

describe('browser branch outside a browser', () => {
  test('startupFile answers null without any request', async () => {
    assert.equal(await browser.startupFile(), null);
    assert.equal(calls.length, 0);
  });

  test('onNativeFileDrop does nothing', () => {
    dropHandlers.length = 0;
    browser.onNativeFileDrop(() => assert.fail('no drops in a browser'));
    assert.equal(dropHandlers.length, 0);
  });
});

describe('baseName', () => {
  const cases = [
    ['C:\\a/b\\c.pdf', 'c.pdf'],
    ['/home/u/report.pdf', 'report.pdf'],
    ['report.pdf', 'report.pdf'],
    ['C:\\Docs\\', ''],
    ['/tmp/', ''],
    ['', ''],
  ];
  for (const [path, want] of cases) {
    test(`${JSON.stringify(path)} → ${JSON.stringify(want)}`, () => {
      assert.equal(desktop.baseName(path), want);
      assert.equal(browser.baseName(path), want);
    });
  }
});

after(() => {
  delete globalThis.document;
});

test('shellName: the engine and version the host reports, nothing in a browser or for a malformed version', () => {
  assert.equal(desktop.shellName(), 'WebKitGTK 2.50');
  assert.equal(browser.shellName(), null);
  fakeBridge.shell = { name: 'WebKitGTK', version: '<b>' };
  try {
    assert.equal(desktop.shellName(), 'WebKitGTK');
  } finally {
    fakeBridge.shell = { name: 'WebKitGTK', version: '2.50' };
  }
});
