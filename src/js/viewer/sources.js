// PDF sources: loading with pdf.js, page entries, release, and navigation through each
// source's link service (destinations, named actions, web addresses).
import { pdfjsLib, DOCUMENT_OPTIONS } from '../pdfjs.js';
import { state, uid } from '../state.js';
import { openUrl } from '../platform.js';
import { parseDest, namedActionIndex } from './geometry.js';
import { scrollToIndex, scrollToPdfPoint } from './zoom.js';
import { textCache, runCache } from './text.js';
import { loadLimits, LoadStalledError, stallWatch } from './load-watch.js';

const DEST_MARGIN_PX = 16;

function copyBytes(bytes) {
  // pdf.js transfers its buffer to the worker; the caller's bytes must stay intact.
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes.slice(0));
  return new Uint8Array(bytes);
}

export async function loadSource(bytes, name, askPassword) {
  const task = pdfjsLib.getDocument({ ...DOCUMENT_OPTIONS, data: copyBytes(bytes), enableXfa: false });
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
  let proxies;
  try {
    const arriving = Array.from({ length: pdf.numPages }, (_, i) => pdf.getPage(i + 1).then((proxy) => {
      watch.progress();
      return proxy;
    }));
    proxies = await Promise.race([Promise.all(arriving), stall]);
  } catch (err) {
    // Nothing is registered, so nobody else would ever release this document. The watch
    // still runs: a teardown that never answers does not hold the opening up either.
    await Promise.race([pdf.destroy().catch(() => {}), stall.catch(() => {})]);
    throw err;
  } finally {
    watch.stop();
  }
  const src = {
    id: uid(), name, bytes, pdf, proxies, encrypted: typedPassword !== null, password: typedPassword, linkService: null,
  };
  src.linkService = makeLinkService(src);
  state.sources.set(src.id, src);
  return src;
}

export function entriesFor(src, indices = null) {
  const list = indices ?? src.proxies.map((_, i) => i);
  return list.map((idx) => {
    const proxy = src.proxies[idx];
    return { uid: uid(), src: src.id, idx, base: proxy.rotate || 0, rot: 0, view: [...proxy.view], annots: [] };
  });
}

// `keep`: id of a source to leave registered, so that a new document can be loaded
// before the old one is released and the old one survives a failed load.
export async function closeAllSources(keep = null) {
  for (const [id, src] of [...state.sources]) {
    if (id === keep) continue;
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
