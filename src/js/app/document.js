// The document workflow that brings files in and lets them go: opening (from a dialog, a
// path, a drop or the page's address), closing, and the two questions on the way, the
// password and the unsaved changes.
import { state, on, emit, resetHistory, setDirty } from '../state.js';
import { readFile, openPdfDialog, fileToDoc, onNativeFileDrop, baseName } from '../platform.js';
import { t } from '../i18n.js';
import { esc, modal, busy } from '../ui.js';
import {
  pdfjsLib, loadSource, entriesFor, closeAllSources, clampScale, rebuildPages, resetViews,
  rebuildThumbs, fitScale, noteFitApplied, scrollToIndex, flushFormChanges, renderOutline,
} from '../viewer.js';
import { closeEditor } from '../annots.js';
import { showError, showFailure, updateTitle, updatePageInfo } from './chrome.js';
import { addRecent, removeRecent, renderRecent } from './recent.js';
import { save, outputIdle } from './output.js';
import { setTool } from './toolbar.js';
import { leavePresentation } from './presentation.js';
import { renderComments } from './comments.js';
import { startAnnotationImport, continueAnnotationImport } from './annots-import.js';
import { endSearch } from './search-bar.js';
import {
  looksLikePdf, isPdfFile, firstPdfPath, nameFromFileParam, openFailureText, EmptyDocumentError,
} from './rules.js';

// ---- Questions

export async function askPassword(reason) {
  let input = null;
  const wrong = reason === pdfjsLib.PasswordResponses.INCORRECT_PASSWORD;
  const answer = await modal({
    title: t('passwordTitle'),
    // The question is the field's label.
    body: `<p id="password-question">${esc(t(wrong ? 'passwordWrong' : 'passwordAsk'))}</p>`
      + '<input type="password" class="password-input" autocomplete="off" spellcheck="false" aria-labelledby="password-question">',
    buttons: [
      { label: t('cancel'), value: null },
      // An empty password is an answer too: some documents have one.
      { label: t('ok'), value: () => input.value, primary: true },
    ],
    onMount: (body) => {
      input = body.querySelector('input');
    },
  });
  return typeof answer === 'string' ? answer : null;
}

export async function guardDirty() {
  // A text still being typed is a change like any other: it goes into the document now,
  // so the question below is asked about it instead of the text being lost.
  closeEditor({ commit: true });
  // A save under way decides whether anything is left unsaved, and the document must not
  // be swapped out from under it.
  await outputIdle();
  // A value typed into a form field just before counts, even within the quiet delay.
  flushFormChanges();
  if (!state.dirty) return true;
  const answer = await modal({
    title: t('unsavedTitle'),
    body: `<p>${esc(t('unsavedBody', { name: state.doc?.name ?? '' }))}</p>`,
    buttons: [
      { label: t('cancel'), value: 'cancel' },
      { label: t('dontSave'), value: 'dontSave', danger: true },
      { label: t('save'), value: 'save', primary: true },
    ],
  });
  if (answer === 'save') return save({ saveAs: false });
  return answer === 'dontSave';
}

// ---- Opening and closing

// Each opening takes a new number; a load that finishes after a newer one started
// is thrown away without a word.
let openSeq = 0;

function releaseImages() {
  for (const rec of state.images.values()) {
    if (rec.url) URL.revokeObjectURL(rec.url);
  }
  state.images.clear();
}

async function dropSource(src) {
  state.sources.delete(src.id);
  try {
    await src.pdf.destroy();
  } catch {
    // Nothing more to release.
  }
}

export async function openDocument(file) {
  if (!file) return;
  if (!(await guardDirty())) return;
  if (!looksLikePdf(file.bytes)) {
    await showError('notPdf', { name: file.name });
    return;
  }
  const seq = ++openSeq;
  const indicator = busy(t('opening', { name: file.name }));
  let failure = null;
  let failureText = null;
  try {
    // The new file is loaded before the old document lets go of anything, so a file
    // that fails or a cancelled password leaves the open document fully usable.
    const src = await loadSource(file.bytes, file.name, askPassword);
    if (seq !== openSeq) {
      await dropSource(src);
      return;
    }
    if (src.proxies.length === 0) {
      // Refused before anything of the open document is touched.
      await dropSource(src);
      throw new EmptyDocumentError();
    }
    // Costs little: pdf.js reads a page's annotations to draw it anyway.
    await startAnnotationImport(src);
    if (seq !== openSeq) {
      await dropSource(src);
      return;
    }

    state.primary = src.id;
    state.doc = { name: file.name, path: file.path ?? null };
    state.pages = entriesFor(src);
    state.meta = null;
    state.selected = null;
    state.selPages.clear();
    state.current = 0;
    setTool('select');
    emit('selection');
    state.zoomMode = 'width';

    resetViews();
    releaseImages();
    // A save, extraction or print asked for before this opening still draws and reads the
    // old document's pages: its sources leave the record now and are destroyed once the
    // outputs queued so far are done.
    const old = [...state.sources.values()].filter((s) => s.id !== src.id);
    for (const s of old) state.sources.delete(s.id);
    await closeAllSources(src.id);
    outputIdle().then(() => Promise.all(old.map(dropSource)));

    endSearch();
    resetHistory();
    setDirty(false);

    document.body.classList.add('has-doc');
    // Measured after the class change, once the sidebar and tool rail have their room.
    state.scale = clampScale(fitScale('width'));
    noteFitApplied();

    rebuildPages();
    continueAnnotationImport(src);
    thumbsPendingFor = seq;
    renderOutline();
    renderComments();
    scrollToIndex(0);
    updateTitle();
    updatePageInfo();
    emit('zoom');
    focusPages();

    if (file.path) addRecent(file.path);
  } catch (err) {
    if (seq === openSeq) {
      failure = err;
      failureText = openFailureText(err, t);
    }
  } finally {
    indicator.done();
  }
  if (failureText !== null) {
    console.error('open failed', failure);
    await showError('openError', { msg: failureText.msg }, failureText.detail);
  }
}

// A long document's thumbnails are thousands of elements whose building and styling took
// longer than drawing the first page: they are built once that page is drawn (or once the
// drawing queue has nothing to do, should it fail), for the document still open then.
let thumbsPendingFor = 0;

function buildPendingThumbs() {
  const seq = thumbsPendingFor;
  if (!seq) return;
  thumbsPendingFor = 0;
  if (seq !== openSeq) return;
  rebuildThumbs();
  updatePageInfo();
}

on('pageRendered', buildPendingThumbs);
on('drawingIdle', buildPendingThumbs);

// A keyboard user lands on the pages of the new document, unless the focus is on a control
// that is still there (the welcome card's buttons are gone once a document shows).
function focusPages() {
  const active = document.activeElement;
  if (active && active !== document.body && !active.closest('#welcome')) return;
  document.getElementById('viewer')?.focus({ preventScroll: true });
}

export async function openFromPath(path) {
  let bytes;
  try {
    bytes = await readFile(path);
  } catch (err) {
    removeRecent(path);
    await showFailure('openError', err);
    return;
  }
  openDocument({ name: baseName(path), path, bytes });
}

export async function closeDocument() {
  if (!(await guardDirty())) return;
  ++openSeq;
  leavePresentation();
  state.pages = [];
  state.doc = null;
  state.meta = null;
  state.selected = null;
  resetViews();
  releaseImages();
  endSearch();
  await closeAllSources();
  resetHistory();
  setDirty(false);
  document.body.classList.remove('has-doc');
  updateTitle();
  renderComments();
  renderRecent();
}

// A PDF chosen in the platform's open dialog, or null when the choice was cancelled or
// failed; a failure (an unreadable file on the desktop) has been told to the user.
export async function choosePdf() {
  try {
    return await openPdfDialog();
  } catch (err) {
    await showFailure('openError', err);
    return null;
  }
}

export async function openFromDialog() {
  const file = await choosePdf();
  if (file) await openDocument(file);
}

// In a browser, the page's address may name a document to open: `?file=<address>`.
export async function openFileParam() {
  const value = new URLSearchParams(location.search).get('file');
  if (value === null) return;
  let bytes;
  try {
    const res = await fetch(value);
    // An error page is no document: say why instead of calling it an invalid PDF.
    if (!res.ok) throw new Error(`${res.status} ${res.statusText}`.trim());
    bytes = new Uint8Array(await res.arrayBuffer());
  } catch (err) {
    await showFailure('openError', err);
    return;
  }
  await openDocument({ name: nameFromFileParam(value), path: null, bytes });
}

// ---- Drops

function dragHasFiles(e) {
  return Array.from(e.dataTransfer?.types ?? []).includes('Files');
}

export function initDrops() {
  const body = document.body;
  const over = (e) => {
    if (!dragHasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    body.classList.add('drop-hover');
  };
  body.addEventListener('dragenter', over);
  body.addEventListener('dragover', over);
  body.addEventListener('dragleave', (e) => {
    // Leaving a child for another fires too; only leaving the body or the window ends the hover.
    if (e.target === body || e.relatedTarget === null) body.classList.remove('drop-hover');
  });
  body.addEventListener('drop', async (e) => {
    body.classList.remove('drop-hover');
    if (!dragHasFiles(e)) return;
    // The browser's own answer to a dropped file is to show it in place of the
    // application, taking the open document with it: never let it.
    e.preventDefault();
    const file = Array.from(e.dataTransfer.files).find(isPdfFile);
    if (!file) return;
    openDocument(await fileToDoc(file));
  });

  onNativeFileDrop((paths) => {
    const path = firstPdfPath(paths);
    if (path) openFromPath(path);
  });
}
