// Saving, extracting and printing: one output at a time, each under the busy overlay, the
// dirty mark cleared only when what was written is what the document still is.
import { state, on, setDirty } from '../state.js';
import { isDesktop, baseName, saveBytes, hasSavePicker, chooseSaveFile } from '../platform.js';
import { t } from '../i18n.js';
import { alertBox, confirmBox, busy, toast } from '../ui.js';
import { flushFormChanges } from '../viewer.js';
import { closeEditor } from '../annots.js';
import {
  buildPdf, hasRedactions, rasterSources, printDocument, outputJob, outputPassword, verifyOutput, redactionLeaks,
} from '../exporter.js';
import { hasDoc, updateTitle, showFailure } from './chrome.js';
import { addRecent } from './recent.js';
import { annotationsPending, annotationsRead } from './annots-import.js';
import { noteSaved } from './properties.js';
import { formatSize, saveName, extractName, selectedPageEntries } from './rules.js';

// Bumped by every change, so a save can tell whether the document moved on while it
// was being built and written.
let changeCount = 0;

export function wireSaving() {
  on('dirty', () => {
    if (state.dirty) changeCount++;
  });
  // A form edit on an already dirty document emits no "dirty".
  on('dirtyForms', () => {
    changeCount++;
  });
}

// Saves and extractions run one after the other: two writes never overlap, and a second
// save sees what the first one left.
let outputTail = Promise.resolve();

function queueOutput(task) {
  const run = outputTail.then(task);
  outputTail = run.then(() => undefined, () => undefined);
  return run;
}

export function outputIdle() {
  return outputTail;
}

// Runs `task(overlay)`, which shows the busy overlay with `overlay.show(text, onCancel?)`
// (a Cancel button when `onCancel` is given), updates it with `overlay.set(text)`, takes the
// button away with `overlay.cancellable(false)` and the overlay with `overlay.hide()` (a
// question to the user must not sit under it). Whatever happens the overlay is gone when the
// task ends, and it goes before a failure is reported, so the message is not covered: the
// failure is logged as `failure.log`, shown with message key `failure.key`, and answered
// with `failure.value`. Work the user cancelled (an AbortError) is no failure: it answers
// `failure.value` without a word.
async function withBusy(task, failure) {
  let indicator = null;
  const overlay = {
    show(text, onCancel = null) {
      indicator?.done();
      indicator = busy(text, { onCancel });
    },
    set(text) {
      indicator?.set(text);
    },
    cancellable(on) {
      indicator?.cancellable(on);
    },
    hide() {
      indicator?.done();
      indicator = null;
    },
  };
  try {
    return await task(overlay);
  } catch (err) {
    overlay.hide();
    if (err?.name === 'AbortError') return failure.value;
    console.error(failure.log, err);
    await showFailure(failure.key, err);
    return failure.value;
  } finally {
    overlay.hide();
  }
}

// `promise`, or a rejection with the signal's reason as soon as the user cancels: the
// window is theirs again at once, while the work itself stops at its next step.
function abortable(promise, signal) {
  if (!signal) return promise;
  signal.throwIfAborted();
  return new Promise((resolve, reject) => {
    const stop = () => reject(signal.reason);
    signal.addEventListener('abort', stop, { once: true });
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', stop));
  });
}

// Phrases named in a failure: enough to recognise them, not a page of text.
const LEAKS_SHOWN = 5;

// Builds the job's file and reads it back: nothing is written, and no success reported, for
// bytes that do not open again or that still hold text found under a redaction box. A
// failure names the reason. The bytes carry `redactChecked` when redactions were checked.
// `step(text)` is told each step and page done; `signal` cancels between pages.
async function buildChecked(job, { step = () => {}, signal = null, flatten = false } = {}) {
  const total = job.pages.length;
  let prepared = 0;
  const bytes = await abortable(buildPdf(job, {
    flatten,
    onProgress() {
      signal?.throwIfAborted();
      prepared++;
      step(t('savePrepared', { n: prepared, count: total }));
    },
  }), signal);
  step(t('saveReading'));
  const password = bytes.protected ? outputPassword(job) : null;
  await abortable(verifyOutput(bytes, { pages: job.pages.length, password }), signal);
  const leaks = await abortable(redactionLeaks(job, bytes, password, {
    onPage(n, count) {
      signal?.throwIfAborted();
      step(t('saveChecked', { n, count }));
    },
  }), signal);
  if (leaks?.length) {
    const words = leaks.slice(0, LEAKS_SHOWN).map((w) => t('quotedWord', { msg: w })).join(', ') + (leaks.length > LEAKS_SHOWN ? ', …' : '');
    throw new Error(t('redactLeaked', { msg: words }));
  }
  bytes.redactChecked = leaks !== null;
  return bytes;
}

// The success message, followed by the redaction check's verdict when there was one.
function doneText(bytes, text) {
  return bytes.redactChecked ? `${text}. ${t('redactChecked')}` : text;
}

function tellReplaced(bytes) {
  // Not awaited: the save is done; the note only has to stay until it is read.
  if (bytes.replaced > 0) alertBox(t('charsReplaced', { n: bytes.replaced }));
}

// `saveAs`: ask where to write (the desktop's dialog, the browser's save picker), or download
// a copy under a marked name where the browser cannot ask. Answers true once the document is
// written, false when it was not.
// The document and its pages are taken when the user asks, not when the queue gets to
// them: an opening already under way can show another document before then. Its name and
// path are read from that document when the save starts, after an earlier save of it
// may have given it a file.
export function save(options = {}) {
  // A bare boolean, the old form, would silently turn "save as" into a save over the file.
  if (options === null || typeof options !== 'object') throw new TypeError('save() takes { saveAs }');
  const { saveAs = false } = options;
  if (!hasDoc()) return Promise.resolve(false);
  closeEditor({ commit: true });
  flushFormChanges();
  // The browser shows its picker only while the user's key or click still counts: now.
  const picked = saveAs && hasSavePicker() ? chooseSaveFile(saveName(state.doc.name)) : null;
  const take = () => ({ job: outputJob(state, state.pages), doc: state.doc, saveAs, seen: changeCount, picked });
  if (annotationsPending()) return afterAnnotations(() => queueOutput(() => runSave(take())), false);
  const request = take();
  return queueOutput(() => runSave(request));
}

async function runSave({ job, doc, saveAs, seen, picked }) {
  const handle = picked ? await picked : undefined;
  if (handle === null) return false;
  const copy = saveAs && !isDesktop && !handle;
  const name = saveName(doc.name, { suffix: copy ? t('saveAsSuffix') : '' });
  const path = saveAs ? null : doc.path;
  return withBusy(async (overlay) => {
    if (hasRedactions(job.pages)
      && !(await confirmBox(t('redactWarn'), { title: t('tool_redact'), ok: t('continue') }))) return false;
    // Cancelling writes nothing: the document and its mark stay as they were.
    const stop = new AbortController();
    const cancel = () => stop.abort(new DOMException('save cancelled', 'AbortError'));
    overlay.show(t('saving'), cancel);
    if ((await abortable(rasterSources(job), stop.signal)).length > 0) {
      overlay.hide();
      if (!(await confirmBox(t('rasterWarn'), { title: t('save'), ok: t('continue') }))) return false;
      overlay.show(t('saving'), cancel);
    }
    const bytes = await buildChecked(job, { step: (text) => overlay.set(text), signal: stop.signal });
    // A file half written is worse than either: from here the save runs to its end.
    overlay.cancellable(false);
    overlay.set(t('saveWriting'));
    const answer = await saveBytes(bytes, name, path, { near: doc.path, handle });
    if (answer === null) return false;
    if (typeof answer === 'string') {
      doc.path = answer;
      doc.name = baseName(answer);
      addRecent(answer);
    } else if (handle) {
      // The browser tells the name chosen, never where the file is.
      doc.name = handle.name;
    }
    noteSaved(doc, bytes, bytes.protected ? outputPassword(job) : null);
    // The window speaks of the open document only; and only what was built is on disk,
    // so a change made meanwhile keeps the mark.
    if (state.doc === doc) {
      if (changeCount === seen) setDirty(false);
      updateTitle();
    }
    overlay.hide();
    toast(doneText(bytes, t(bytes.protected ? 'savedProtected' : 'saved', { size: formatSize(bytes.length) })), 'ok');
    tellReplaced(bytes);
    return true;
  }, { log: 'save failed', key: 'saveError', value: false });
}

// Runs `again` once the file's own annotations are all records, when the same document is
// still open; answers `otherwise` when it is not.
async function afterAnnotations(again, otherwise) {
  const doc = state.doc;
  await annotationsRead();
  return state.doc === doc ? again() : otherwise;
}

// A copy with every annotation and form field drawn into its pages, for those who send a
// filled form: written under a new name, the open document keeps its own file.
export function saveFlattened() {
  if (!hasDoc()) return Promise.resolve(false);
  if (annotationsPending()) return afterAnnotations(saveFlattened, false);
  closeEditor({ commit: true });
  flushFormChanges();
  const job = outputJob(state, state.pages);
  const name = saveName(state.doc?.name, { suffix: t('flatSuffix') });
  return queueOutput(() => withBusy(async (overlay) => {
    if (hasRedactions(job.pages)
      && !(await confirmBox(t('redactWarn'), { title: t('tool_redact'), ok: t('continue') }))) return false;
    overlay.show(t('saving'));
    const bytes = await buildChecked(job, { flatten: true });
    const answer = await saveBytes(bytes, name, null);
    overlay.hide();
    if (answer === null) return false;
    toast(doneText(bytes, t(bytes.protected ? 'flatSavedProtected' : 'flatSaved', { size: formatSize(bytes.length) })), 'ok');
    tellReplaced(bytes);
    return true;
  }, { log: 'flattened copy failed', key: 'saveError', value: false }));
}

export function extractPages() {
  if (annotationsPending()) return afterAnnotations(extractPages, undefined);
  const pages = selectedPageEntries(state.pages, state.selPages, state.current);
  if (!pages.length) return Promise.resolve();
  const job = outputJob(state, pages);
  const name = extractName(state.doc?.name, pages.map((p) => state.pages.indexOf(p)));
  const near = state.doc?.path ?? null;
  return queueOutput(() => runExtract(job, name, near));
}

async function runExtract(job, name, near) {
  await withBusy(async (overlay) => {
    const stop = new AbortController();
    overlay.show(t('saving'), () => stop.abort(new DOMException('extraction cancelled', 'AbortError')));
    const bytes = await buildChecked(job, { step: (text) => overlay.set(text), signal: stop.signal });
    overlay.cancellable(false);
    overlay.set(t('saveWriting'));
    const answer = await saveBytes(bytes, name, null, { near });
    overlay.hide();
    if (answer === null) return;
    toast(doneText(bytes, t(bytes.protected ? 'extractedProtected' : 'extracted', { n: job.pages.length })), 'ok');
    tellReplaced(bytes);
  }, { log: 'extract failed', key: 'saveError' });
}

// Builds `job` under the busy overlay, in turn with saves and extractions (so reloading
// for an update waits for it too). Answers the bytes, or null once a failure was shown. The
// bytes leave the application (shared), so they are checked as a save's are.
export function buildInTurn(job) {
  return queueOutput(() => withBusy(async (overlay) => {
    overlay.show(t('saving'));
    return buildChecked(job, { step: (text) => overlay.set(text) });
  }, { log: 'build failed', key: 'saveError', value: null }));
}

// The print being prepared or shown, if any. A second request meanwhile is the same print
// asked for again (the dialog can take seconds to come up): it joins the first instead of
// drawing a second job into the one print root the page has.
let printing = null;

// Printing takes its turn with saves, so closing or opening a document (which wait for the
// outputs) waits for the print dialog too.
export function doPrint() {
  if (printing) return printing;
  if (!hasDoc()) return Promise.resolve();
  closeEditor({ commit: true });
  if (annotationsPending()) return afterAnnotations(doPrint, undefined);
  const job = outputJob(state, state.pages);
  const run = queueOutput(() => runPrint(job));
  printing = run.finally(() => {
    printing = null;
  });
  return printing;
}

async function runPrint(job) {
  const text = t('preparingPrint');
  await withBusy(async (overlay) => {
    overlay.show(text);
    await printDocument(job, (i, total) => overlay.set(`${text} ${i}/${total}`));
  }, { log: 'print failed', key: 'printError' });
}
