// PDF sources: loading with pdf.js, page entries, release, and navigation through each
// source's link service (destinations, named actions, web addresses).
import { pdfjsLib, DOCUMENT_OPTIONS } from '../pdfjs.js';
import { state, uid, on, emit, getProxy } from '../state.js';
import { openUrl } from '../platform.js';
import { parseDest, namedActionIndex } from './geometry.js';
import { scrollToIndex, scrollToPdfPoint } from './zoom.js';
import { resizeKeepingPlace, forgetSize, scheduleRender, pageObjectFailed } from './pages.js';
import { thumbs, rebuildThumbs } from './thumbs.js';
import { textCache, runCache } from './text.js';
import { loadLimits, LoadStalledError, stallWatch } from './load-watch.js';

const DEST_MARGIN_PX = 16;
const SIZE_CORRECTION_MS = 16;

function copyBytes(bytes) {
  // pdf.js transfers its buffer to the worker; the caller's bytes must stay intact.
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes.slice(0));
  return new Uint8Array(bytes);
}

export async function loadSource(bytes, name, askPassword) {
  // The fonts' widths and to-Unicode tables come over to the window with each loaded font
  // (fontExtraProperties), so search highlights can be placed on the glyphs themselves.
  const task = pdfjsLib.getDocument({ ...DOCUMENT_OPTIONS, data: copyBytes(bytes), enableXfa: false, fontExtraProperties: true });
  // A stall ends the wait itself instead of leaving it to pdf.js to report the teardown:
  // a worker that hangs, or never started, may answer nothing at all.
  const { idleMs, timers } = loadLimits;
  let stalled;
  const stall = new Promise((_, reject) => {
    stalled = () => {
      reject(new LoadStalledError(idleMs));
      task.destroy().catch(() => {});
    };
  });
  const watch = stallWatch(idleMs, () => stalled(), timers);
  task.onProgress = () => watch.progress();
  // The last password typed: the output library needs it to read the file when saving. Kept
  // in the source record only, never logged or shown.
  let typedPassword = null;
  let cancelled = false;
  task.onPassword = async (update, reason) => {
    // The user may take as long as they like to answer.
    watch.pause();
    let answer = null;
    try {
      answer = await askPassword(reason);
    } catch {
      answer = null;
    }
    if (answer === null || answer === undefined) {
      typedPassword = null;
      cancelled = true;
      watch.stop();
      // The loading promise reports the outcome; a failing teardown has nothing to add.
      task.destroy().catch(() => {});
      return;
    }
    typedPassword = String(answer);
    watch.progress();
    update(typedPassword);
  };
  let pdf;
  try {
    pdf = await Promise.race([task.promise, stall]);
  } catch (err) {
    watch.stop();
    // A failed load keeps its worker thread until the task is destroyed.
    if (!cancelled) task.destroy().catch(() => {});
    // Depending on timing pdf.js reports a cancelled prompt as the last password failure;
    // callers recognise a cancellation by "destroyed", so say so whatever came back.
    if (cancelled && !/destroyed/.test(err?.message ?? '')) {
      throw new Error('Worker was destroyed during onPassword callback', { cause: err });
    }
    throw err;
  }
  let first = null;
  try {
    // Only the page the document opens at is waited for: the others arrive while it is
    // drawn, and their views take its size until then.
    if (pdf.numPages > 0) first = await Promise.race([pdf.getPage(1), stall]);
  } catch (err) {
    // Nothing is registered, so nobody else would ever release this document. The watch
    // still runs: a teardown that never answers does not hold the opening up either.
    await Promise.race([pdf.destroy().catch(() => {}), stall.catch(() => {})]);
    throw err;
  } finally {
    watch.stop();
  }
  const proxies = new Array(pdf.numPages);
  if (first) proxies[0] = first;
  const src = {
    id: uid(), name, bytes, pdf, proxies, firstProxy: first, encrypted: typedPassword !== null, password: typedPassword,
    linkService: null, pagesReady: null, fetchPages: null, failedPages: new Set(),
    // Aborted when the document is released: drawings waiting on it give up.
    gone: new AbortController(),
  };
  src.linkService = makeLinkService(src);
  src.pagesReady = remainingPages(src);
  // Nobody may be waiting yet; a failure is reported where the pages are awaited.
  src.pagesReady.catch(() => {});
  state.sources.set(src.id, src);
  return src;
}

// Sources waiting for a page drawing (or for the drawing queue to run dry) before they
// fetch their other pages.
const waitingToFetch = new Set();

function fetchWaiting() {
  for (const src of waitingToFetch) src.fetchPages();
  waitingToFetch.clear();
}

on('pageRendered', fetchWaiting);
on('drawingIdle', fetchWaiting);

// The remaining page objects are asked for once the first page has been drawn, so that
// the worker finds that drawing at the head of its queue; or at once when someone needs
// them (`pageObjectsReady`). All are asked for together; each one that arrives corrects
// the size of its views.
function remainingPages(src) {
  const { pdf, proxies } = src;
  let start;
  const started = new Promise((resolve) => {
    start = resolve;
  });
  src.fetchPages = () => {
    waitingToFetch.delete(src);
    start();
  };
  if (proxies.length <= 1) {
    src.fetchPages();
    return Promise.resolve(proxies);
  }
  waitingToFetch.add(src);
  return started.then(() => {
    const arriving = [];
    for (let i = 1; i < proxies.length; i++) {
      arriving.push(pdf.getPage(i + 1).then((proxy) => {
        proxies[i] = proxy;
        sizesArrived(src, proxy);
      }, (err) => {
        // The document is shown already: the page says in its box that it cannot be
        // drawn, and whoever needs every page object (the output) gets the error.
        console.warn('page object failed', i + 1, err);
        src.failedPages.add(i);
        pageObjectFailed(src.id, i);
        throw err;
      }));
    }
    // Whoever waits for every page object finds every entry corrected already.
    return Promise.all(arriving).then(() => {
      if (state.sources.get(src.id) === src && correctionDue.has(src)) correctSizes(src.id);
      correctionDue.delete(src);
      return proxies;
    });
  });
}

// Page entries take the crop box and own rotation of their page object; until it has
// arrived, those of the source's first page. A page object that has the first page's
// box and rotation changes nothing; the others are gathered into one layout change per
// pass.
let correcting = null;
const correctionDue = new Set();

function sizesArrived(src, proxy) {
  const first = src.firstProxy;
  if ((proxy.rotate || 0) === (first.rotate || 0) && sameBox(proxy.view, first.view)) {
    // Its page may be near the view, waiting for its page object to be drawn.
    scheduleRender();
    return;
  }
  correctionDue.add(src);
  if (correcting !== null) return;
  correcting = setTimeout(() => {
    correcting = null;
    const due = [...correctionDue];
    correctionDue.clear();
    for (const s of due) if (state.sources.get(s.id) === s) correctSizes(s.id);
  }, SIZE_CORRECTION_MS);
}

const sameBox = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

// Gives every entry of source `srcId` whose page object is in that page's own crop box and
// rotation, resizing its views while the reader's place stays where it is.
export function correctSizes(srcId = null) {
  const fixes = [];
  for (const p of state.pages) {
    if (srcId !== null && p.src !== srcId) continue;
    const proxy = getProxy(p);
    if (!proxy) continue;
    const base = proxy.rotate || 0;
    if (p.base === base && sameBox(p.view, proxy.view)) continue;
    fixes.push({ p, base, view: [...proxy.view] });
  }
  if (!fixes.length) return false;
  resizeKeepingPlace(() => {
    for (const { p, base, view } of fixes) {
      p.base = base;
      p.view = view;
      forgetSize(p.uid);
    }
  });
  if (thumbs.size) rebuildThumbs();
  emit('pageSizes');
  return true;
}

// Resolves once every page object of every source is in: for work that needs every
// page's exact size and content.
export function pageObjectsReady() {
  const all = [...state.sources.values()];
  for (const src of all) src.fetchPages?.();
  return Promise.all(all.map((src) => src.pagesReady));
}


// Entries restored by undo or redo may carry a size noted before their page object arrived.
on('pages', () => correctSizes());

export function entriesFor(src, indices = null) {
  const list = indices ?? Array.from(src.proxies, (_, i) => i);
  return list.map((idx) => {
    const proxy = src.proxies[idx] ?? src.firstProxy;
    return { uid: uid(), src: src.id, idx, base: proxy.rotate || 0, rot: 0, view: [...proxy.view], annots: [] };
  });
}

// `keep`: id of a source to leave registered, so that a new document can be loaded
// before the old one is released and the old one survives a failed load.
export async function closeAllSources(keep = null) {
  for (const [id, src] of [...state.sources]) {
    if (id === keep) continue;
    src.gone?.abort();
    try {
      await src.pdf.destroy();
    } catch {
      // Releasing must never fail; a document that cannot be destroyed is simply dropped.
    }
    state.sources.delete(id);
  }
  textCache.clear();
  runCache.clear();
}

function makeLinkService(src) {
  // Scripting is off, so the form layer's reports to its event bus go nowhere.
  const inertBus = { dispatch() {}, on() {}, off() {}, _on() {}, _off() {} };
  return {
    addLinkAttributes(link, url) {
      link.href = url;
      link.title = url;
      link.rel = 'noopener';
      // The window itself must never navigate away from the application.
      link.addEventListener('click', (e) => {
        e.preventDefault();
        openUrl(url);
      });
    },
    getDestinationHash: () => '#',
    getAnchorUrl: () => '#',
    goToDestination: (dest) => goToDest(src, dest),
    goToPage: (n) => goToSourcePage(src, n - 1),
    executeNamedAction(action) {
      const i = namedActionIndex(action, state.current, state.pages.length);
      if (i !== null) scrollToIndex(i);
    },
    executeSetOCGState() {},
    eventBus: inertBus,
    get page() {
      return state.current + 1;
    },
    get pagesCount() {
      return state.pages.length;
    },
  };
}

export async function goToDest(src, dest) {
  try {
    const explicit = typeof dest === 'string' ? await src.pdf.getDestination(dest) : dest;
    const parsed = parseDest(explicit);
    if (!parsed) return;
    const { target, top } = parsed;
    const index = target !== null && typeof target === 'object' ? await src.pdf.getPageIndex(target) : Number(target);
    goToSourcePage(src, index, top);
  } catch {
    // A broken destination, an undefined name or a bad reference leads nowhere.
  }
}

export function goToSourcePage(src, index, pdfTop = null) {
  const position = state.pages.findIndex((p) => p.src === src.id && p.idx === index);
  if (position < 0) return;
  if (pdfTop === null || pdfTop === undefined) {
    scrollToIndex(position);
    return;
  }
  const p = state.pages[position];
  scrollToPdfPoint(p.uid, p.view[0], pdfTop, DEST_MARGIN_PX);
}
