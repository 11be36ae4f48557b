// The installable web app's pure rules, the pinch maths, the offline worker's application
// shell against the tree, and the worker itself run against stand-ins for its cache and
// network.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import {
  installAvailable, isAppleMobile, installStepsKey, splitSteps, workerAllowed, workerScope, canShareWith,
  shareFailureKey, pinchStart, pinchFactor, pinchMove, pinchEnd,
} from '../../src/js/main.js';
import { MESSAGES } from '../../src/js/i18n.js';
import { readShell, shellFiles, shellForTree } from '../../scripts/shell-list.mjs';

const SRC = fileURLToPath(new URL('../../src', import.meta.url));
const SW_SOURCE = readFileSync(join(SRC, 'sw.js'), 'utf8');

describe('pinch maths', () => {
  const viewer = { left: 100, top: 50 };
  // Two fingers spread symmetrically around (400, 300) from `from` to `to` pixels apart.
  const fingers = (d) => [{ x: 400 - d / 2, y: 300 }, { x: 400 + d / 2, y: 300 }];
  const rows = [
    { name: 'three times the distance at zoom 1 ends at zoom 3', zoom: 1, from: 40, to: 120, want: 3 },
    { name: 'twice the distance at zoom 6 is held at zoom 8', zoom: 6, from: 100, to: 200, want: 8 },
    { name: 'pinching in to a tenth at zoom 1 stops at 0.15', zoom: 1, from: 200, to: 20, want: 0.15 },
    { name: '1 % further apart changes no zoom', zoom: 1, from: 100, to: 101, want: null },
    { name: '2 % closer changes no zoom', zoom: 2, from: 100, to: 98, want: null },
    { name: '3 % further apart zooms', zoom: 2, from: 100, to: 103, want: 2.06 },
  ];
  for (const r of rows) {
    test(r.name, () => {
      const pinch = pinchStart(...fingers(r.from), viewer, { left: 0, top: 0 }, { left: 0, top: 0 });
      Object.assign(pinch, pinchMove(pinch, ...fingers(r.to), r.zoom));
      const end = pinchEnd(pinch, r.zoom, viewer);
      if (r.want === null) {
        assert.equal(end, null);
        return;
      }
      assert.ok(Math.abs(end.scale - r.want) < 1e-9, `${end.scale} vs ${r.want}`);
      // Anchored under the fingers, in the viewer's own coordinates.
      assert.deepEqual(end.anchor, { x: 300, y: 250 });
    });
  }

  test('the origin is the midpoint inside the page column', () => {
    const pinch = pinchStart({ x: 200, y: 100 }, { x: 300, y: 200 }, viewer, { left: 30, top: 1000 }, { left: 12, top: 8 });
    assert.deepEqual(pinch, { d0: Math.hypot(100, 100), k: 1, last: { x: 250, y: 150 }, ox: 250 - 100 + 30 - 12, oy: 150 - 50 + 1000 - 8 });
  });

  test('two fingers on one spot start with a distance of 1', () => {
    const pinch = pinchStart({ x: 5, y: 5 }, { x: 5, y: 5 }, viewer, { left: 0, top: 0 }, { left: 0, top: 0 });
    assert.equal(pinch.d0, 1);
    assert.ok(Number.isFinite(pinchMove(pinch, { x: 0, y: 5 }, { x: 10, y: 5 }, 1).k));
  });

  test('the content follows the midpoint: the scroll moves the other way', () => {
    const pinch = pinchStart({ x: 100, y: 100 }, { x: 200, y: 100 }, viewer, { left: 0, top: 0 }, { left: 0, top: 0 });
    const step = pinchMove(pinch, { x: 110, y: 70 }, { x: 210, y: 70 }, 1);
    assert.deepEqual(step.scroll, { dx: -10, dy: 30 });
    assert.equal(step.k, 1);
    assert.deepEqual(step.last, { x: 160, y: 70 });
  });

  test('the factor is held within the zoom limits', () => {
    assert.equal(pinchFactor(1000, 10, 4), 2);
    assert.equal(pinchFactor(1, 100, 0.5), 0.3);
    assert.equal(pinchFactor(150, 100, 1), 1.5);
  });
});

describe('installing', () => {
  const rows = [
    { name: 'a browser tab', facts: { desktop: false, standaloneDisplay: false, navigatorStandalone: undefined }, want: true },
    { name: 'the desktop host', facts: { desktop: true, standaloneDisplay: false, navigatorStandalone: undefined }, want: false },
    { name: 'an installed app (display mode)', facts: { desktop: false, standaloneDisplay: true, navigatorStandalone: undefined }, want: false },
    { name: 'an installed app (Apple flag)', facts: { desktop: false, standaloneDisplay: false, navigatorStandalone: true }, want: false },
    { name: 'an Apple tab', facts: { desktop: false, standaloneDisplay: false, navigatorStandalone: false }, want: true },
  ];
  for (const r of rows) test(`install offered: ${r.name}`, () => assert.equal(installAvailable(r.facts), r.want));

  const apple = [
    { name: 'iPhone', ua: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', platform: 'iPhone', touch: 5, want: true },
    { name: 'iPad asking for mobile pages', ua: 'Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)', platform: 'iPad', touch: 5, want: true },
    { name: 'iPod, any letter case', ua: 'mozilla (IPOD touch)', platform: '', touch: 0, want: true },
    { name: 'iPad reporting MacIntel with touch points', ua: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', platform: 'MacIntel', touch: 5, want: true },
    { name: 'a Mac without touch', ua: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', platform: 'MacIntel', touch: 0, want: false },
    { name: 'a Mac reporting one touch point', ua: 'Mozilla/5.0 (Macintosh)', platform: 'MacIntel', touch: 1, want: false },
    { name: 'an Android tablet', ua: 'Mozilla/5.0 (Linux; Android 14)', platform: 'Linux armv8l', touch: 5, want: false },
  ];
  for (const r of apple) {
    test(`Apple phone or tablet: ${r.name}`, () => {
      assert.equal(isAppleMobile(r.ua, r.platform, r.touch), r.want);
      assert.equal(installStepsKey(r.want), r.want ? 'installIOS' : 'installGeneric');
    });
  }

  test('each language has three steps in each list', () => {
    for (const [lang, table] of Object.entries(MESSAGES)) {
      for (const key of ['installIOS', 'installGeneric']) {
        const steps = splitSteps(table[key]);
        assert.equal(steps.length, 3, `${lang} ${key}`);
        assert.ok(steps.every((s) => s.trim().length > 0), `${lang} ${key}`);
      }
    }
  });
});

describe('offline worker registration', () => {
  const rows = [
    { name: 'https', protocol: 'https:', host: 'velnor.example', workers: true, want: true },
    { name: 'plain http on localhost', protocol: 'http:', host: 'localhost', workers: true, want: true },
    { name: 'plain http elsewhere', protocol: 'http:', host: 'velnor.example', workers: true, want: false },
    { name: 'plain http on 127.0.0.1', protocol: 'http:', host: '127.0.0.1', workers: true, want: false },
    { name: 'a browser without workers', protocol: 'https:', host: 'velnor.example', workers: false, want: false },
  ];
  for (const r of rows) test(r.name, () => assert.equal(workerAllowed(r.protocol, r.host, r.workers), r.want));

  test('the scope comes from the setting, else the folder', () => {
    assert.equal(workerScope('/pdf'), '/pdf');
    assert.equal(workerScope('  /pdf/ '), '/pdf/');
    assert.equal(workerScope(''), './');
    assert.equal(workerScope(undefined), './');
  });
});

describe('sharing', () => {
  const probe = [{ name: 'a.pdf' }];
  const rows = [
    { name: 'a browser that shares PDF files', nav: { canShare: ({ files }) => files === probe }, desktop: false, want: true },
    { name: 'the desktop host', nav: { canShare: () => true }, desktop: true, want: false },
    { name: 'no share test', nav: {}, desktop: false, want: false },
    { name: 'PDF files refused', nav: { canShare: () => false }, desktop: false, want: false },
    { name: 'a test that throws', nav: { canShare: () => { throw new TypeError('nope'); } }, desktop: false, want: false },
  ];
  for (const r of rows) test(r.name, () => assert.equal(canShareWith(r.nav, r.desktop, probe), r.want));

  test('a dismissed share sheet is silent, any other failure is told', () => {
    assert.equal(shareFailureKey(new DOMException('cancelled', 'AbortError')), null);
    assert.equal(shareFailureKey(new DOMException('no activation', 'NotAllowedError')), 'shareError');
    assert.equal(shareFailureKey(new Error('boom')), 'shareError');
  });
});

describe('application shell', () => {
  const listed = readShell(SW_SOURCE);

  test('the worker lists what the tree holds (scripts/make-shell-list writes it)', () => {
    assert.deepEqual(listed, shellForTree(SRC));
  });

  test('every listed file exists and is named once', () => {
    assert.equal(new Set(listed).size, listed.length);
    for (const f of listed) assert.ok(existsSync(join(SRC, f)), f);
  });

  test('the files any start needs are there, in a fixed order', () => {
    for (const f of ['./', './index.html', './manifest.webmanifest', './favicon.svg', './css/app.css', './js/main.js',
      './js/app/install.js', './js/annots/model.js', './vendor/pdf.worker.min.mjs', './vendor/cantoo-pdf-lib.min.js',
      './icons/icon-192.png', './icons/apple-touch-icon.png']) assert.ok(listed.includes(f), f);
    const files = ['js/b.js', 'css/app.css', 'js/main.js', 'js/a/z.js', 'js/state.js', 'js/a/y.mjs', 'js/readme.txt'];
    const once = shellFiles(files);
    assert.deepEqual(shellFiles([...files].reverse()), once);
    assert.deepEqual(once.slice(4, 10), ['./css/app.css', './js/main.js', './js/state.js', './js/a/y.mjs', './js/a/z.js', './js/b.js']);
  });

  test('character maps, fonts and maskable icons wait for their first use', () => {
    assert.ok(!listed.some((f) => /cmaps|standard_fonts|vendor\/images|maskable/.test(f)));
  });
});

// ---- The worker itself, against a cache and a network that live in memory

function fakeResponse(body, { status = 200, type = 'basic', contentType = 'text/html' } = {}) {
  return {
    body,
    status,
    type,
    ok: status >= 200 && status < 300,
    headers: new Headers({ 'Content-Type': contentType }),
    clone() {
      return fakeResponse(body, { status, type, contentType });
    },
  };
}

const keyOf = (k) => (typeof k === 'string' ? k : k.url);

function loadWorker({ scope = 'https://app.example/pdf/', network = {} } = {}) {
  const caches = new Map();
  const listeners = {};
  const fetched = [];
  const cacheApi = {
    async open(name) {
      if (!caches.has(name)) caches.set(name, new Map());
      const store = caches.get(name);
      return {
        async match(k) {
          return store.get(keyOf(k));
        },
        async put(k, res) {
          store.set(keyOf(k), res);
        },
        async addAll(list) {
          const got = [];
          for (const r of list) got.push([keyOf(r), await sandbox.fetch(r)]);
          for (const [k, res] of got) store.set(k, res);
        },
      };
    },
    async keys() {
      return [...caches.keys()];
    },
    async delete(name) {
      return caches.delete(name);
    },
  };
  const state = { claimed: false, skipped: false };
  const sandbox = {
    URL,
    Headers,
    Request: class {
      constructor(path, init) {
        this.url = new URL(path, 'https://app.example/pdf/sw.js').href;
        this.cache = init?.cache;
      }
    },
    caches: cacheApi,
    async fetch(req) {
      const url = keyOf(req);
      fetched.push(url);
      const answer = network[new URL(url).pathname];
      if (!answer) throw new TypeError('Failed to fetch');
      return typeof answer === 'function' ? answer() : answer;
    },
  };
  sandbox.self = {
    location: new URL('https://app.example/pdf/sw.js'),
    registration: { scope },
    clients: { claim: async () => { state.claimed = true; } },
    skipWaiting: async () => { state.skipped = true; },
    addEventListener: (type, fn) => { listeners[type] = fn; },
  };
  vm.runInNewContext(SW_SOURCE, sandbox);

  async function dispatch(type, extra = {}) {
    const waits = [];
    let answer = null;
    listeners[type]({ ...extra, waitUntil: (p) => waits.push(p), respondWith: (p) => { answer = p; } });
    const settled = answer ? await answer.then((r) => ({ response: r }), (error) => ({ error })) : null;
    await Promise.all(waits);
    return settled;
  }
  const request = (path, { method = 'GET', mode = 'cors', origin = 'https://app.example' } = {}) =>
    ({ method, mode, url: new URL(path, origin).href });
  return { caches, state, fetched, dispatch, request, network };
}

// The worker's own version, kept apart from the application's.
const CURRENT = 'velnor-pdf-1.1.7';

describe('offline worker', () => {
  test('install stores the whole shell under the version\'s name and takes over at once', async () => {
    const network = Object.fromEntries(readShell(SW_SOURCE).map((f) => [new URL(f, 'https://app.example/pdf/').pathname, fakeResponse(f)]));
    const w = loadWorker({ network });
    await w.dispatch('install');
    const cache = w.caches.get(CURRENT);
    assert.equal(cache.size, readShell(SW_SOURCE).length);
    assert.ok(cache.has('https://app.example/pdf/index.html') && cache.has('https://app.example/pdf/'));
    assert.ok(w.state.skipped);
  });

  test('install fails when a shell file cannot be fetched', async () => {
    const w = loadWorker({ network: { '/pdf/': fakeResponse('x') } });
    await assert.rejects(w.dispatch('install'));
    assert.ok(!w.state.skipped);
  });

  test('activate removes older versions only, then claims the pages', async () => {
    const w = loadWorker();
    for (const name of ['velnor-pdf-1.0.0', CURRENT, 'someone-else', 'velnor-pdf-old']) await w.caches.set(name, new Map());
    await w.dispatch('activate');
    assert.deepEqual([...w.caches.keys()].sort(), [CURRENT, 'someone-else'].sort());
    assert.ok(w.state.claimed);
  });

  const DOC = 'https://app.example/pdf/index.html';
  const rows = [
    { name: 'a cached file answers at once; the fresh copy replaces it', path: '/pdf/js/main.js', cached: { '/pdf/js/main.js': 'old' },
      network: { '/pdf/js/main.js': 'new' }, want: 'old', stored: ['https://app.example/pdf/js/main.js', 'new'] },
    { name: 'a file not cached comes from the network and is kept', path: '/pdf/vendor/cmaps/A.bcmap',
      network: { '/pdf/vendor/cmaps/A.bcmap': 'map' }, want: 'map', stored: ['https://app.example/pdf/vendor/cmaps/A.bcmap', 'map'] },
    { name: 'offline, a cached file still answers', path: '/pdf/css/app.css', cached: { '/pdf/css/app.css': 'css' }, want: 'css' },
    { name: 'offline and never cached: the request fails', path: '/pdf/vendor/cmaps/B.bcmap', want: Error },
    { name: 'a failed answer is not stored', path: '/pdf/x.js', network: { '/pdf/x.js': ['gone', { status: 404 }] }, want: 'gone', stored: null },
    { name: 'a cross-origin (opaque) answer is not stored', path: '/pdf/y.js', network: { '/pdf/y.js': ['y', { type: 'opaque' }] }, want: 'y', stored: null },
    { name: 'a POST is left to the browser', path: '/pdf/x', method: 'POST', want: undefined },
    { name: 'another origin is left to the browser', path: '/x.js', origin: 'https://other.example', want: undefined },
    { name: 'a navigation with a query is answered with the application document', path: '/pdf/?file=a.pdf', mode: 'navigate',
      cached: { '/pdf/index.html': 'app' }, network: { '/pdf/': 'fresh app' }, want: 'app', stored: [DOC, 'fresh app'] },
    { name: 'the scope path without its slash is the application', path: '/pdf', mode: 'navigate', cached: { '/pdf/index.html': 'app' }, want: 'app' },
    { name: 'index.html by name is the application', path: '/pdf/index.html', mode: 'navigate', cached: { '/pdf/index.html': 'app' }, want: 'app' },
    { name: 'a navigation outside the scope is left alone', path: '/pdf-guide', mode: 'navigate', cached: { '/pdf/index.html': 'app' }, want: undefined },
    // A PDF or another page published beside the application must not become the
    // application document of the next offline start.
    { name: 'a navigation to a PDF inside the scope is left alone', path: '/pdf/manual.pdf', mode: 'navigate',
      cached: { '/pdf/index.html': 'app' }, network: { '/pdf/manual.pdf': ['%PDF', { contentType: 'application/pdf' }] }, want: undefined, stored: null },
    { name: 'a navigation to another page inside the scope is left alone', path: '/pdf/help.html', mode: 'navigate',
      cached: { '/pdf/index.html': 'app' }, want: undefined },
    { name: 'a non-HTML answer never replaces the application document', path: '/pdf/', mode: 'navigate',
      cached: { '/pdf/index.html': 'app' }, network: { '/pdf/': ['{}', { contentType: 'application/json' }] }, want: 'app', stored: null },
  ];
  for (const r of rows) {
    test(`fetch: ${r.name}`, async () => {
      const network = Object.fromEntries(Object.entries(r.network ?? {}).map(([p, v]) =>
        [p, () => (Array.isArray(v) ? fakeResponse(v[0], v[1]) : fakeResponse(v))]));
      const w = loadWorker({ network });
      const cache = new Map(Object.entries(r.cached ?? {}).map(([p, body]) => [`https://app.example${p}`, fakeResponse(body)]));
      w.caches.set(CURRENT, cache);
      const before = new Map(cache);
      const got = await w.dispatch('fetch', { request: w.request(r.path, r) });
      if (r.want === undefined) {
        assert.equal(got, null, 'respondWith must not be called');
        assert.deepEqual(w.fetched, []);
      } else if (r.want === Error) {
        assert.ok(got.error, 'the answer must fail');
      } else {
        assert.equal(got.response.body, r.want);
      }
      if (r.stored) {
        assert.equal(cache.get(r.stored[0])?.body, r.stored[1]);
      } else {
        assert.deepEqual([...cache.keys()], [...before.keys()]);
        for (const [k, v] of before) assert.equal(cache.get(k), v, k);
      }
    });
  }
});
