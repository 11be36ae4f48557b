// Entry module of the window document: start-up, the one click dispatcher, the
// viewer's scroll, wheel and resize handling, the bus wiring and the chrome refreshes,
// and the document workflow that brings files in and takes them out again (opening,
// closing, recent files, drops, the password and unsaved-changes questions).
//
// Pure decisions (title text, page status, PDF sniffing, recent-list updates, wheel
// factors, names from addresses) are exported functions of plain data; the DOM code
// below them reads events, calls them and writes the result.
import {
  state, on, emit, undo, redo, canUndo, canRedo, resetHistory, setDirty, findPage,
} from './state.js';
import {
  isDesktop, readFile, openPdfDialog, fileToDoc, startupFile, setWindowTitle,
  onNativeFileDrop, onCloseRequested, baseName,
} from './platform.js';
import { t, applyI18n } from './i18n.js';
import { hydrateIcons, icon } from './icons.js';
import { $, $$, el, esc, modal, alertBox, busy, debounce } from './ui.js';
import {
  pdfjsLib, loadSource, entriesFor, closeAllSources, clampScale, rebuildPages, resetViews,
  rebuildThumbs, markThumbs, renderOverlay, refreshAllOverlays, pageSizeAt1, setScale, fitScale,
  applyFit, zoomStep, scrollToIndex, updateCurrentFromScroll, debouncedScroll, flushFormChanges,
} from './viewer.js';
// Loading the annotation module registers the overlay markup with the viewer.
import { endStyleSession } from './annots.js';
import { buildPdf } from './exporter.js';

export const APP = 'Velnor PDF';
export const VERSION = '1.1.5';

const THEMES = ['system', 'light', 'dark'];
const SMALL_SCREEN = '(max-width: 760px)';
const THEME_KEY = 'velnorpdf.theme';
const NIGHT_KEY = 'velnorpdf.night';
const SIDEBAR_KEY = 'velnorpdf.sidebar';
const RECENT_KEY = 'velnorpdf.recent';
export const MAX_RECENT = 10;

// Only this much of the head is searched for the PDF marker; readers accept junk before it.
export const PDF_SNIFF_BYTES = 1024;
const PT_TO_MM = 25.4 / 72;
// Ctrl+wheel zoom: e^(−deltaY × k), with k per wheel unit (pixels, or lines and pages).
const WHEEL_K_PIXEL = 0.0018;
const WHEEL_K_LINE = 0.05;
const REFIT_DELAY_MS = 120;

// ---- Pure helpers

export function hasDoc() {
  return state.pages.length > 0;
}

export function looksLikePdf(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return new TextDecoder().decode(u8.subarray(0, PDF_SNIFF_BYTES)).includes('%PDF');
}

export function windowTitle(doc, dirty) {
  if (!doc) return APP;
  return `${dirty ? '• ' : ''}${doc.name} — ${APP}`;
}

export function toMillimetres(points) {
  return Math.round(points * PT_TO_MM);
}

// `size` is the page's displayed size at zoom 1, in points.
export function pageStatusText(index, size, selectedCount) {
  let text = `${t('pageN', { n: index + 1 })} · ${toMillimetres(size.w)} × ${toMillimetres(size.h)} mm`;
  if (selectedCount > 0) text += ` · ${t('nSelected', { n: selectedCount })}`;
  return text;
}

export function zoomPercent(scale) {
  return `${Math.round(scale * 100)}%`;
}

// The whole number in base 10 from the leading digits, or null (12abc and 12.7 give 12).
export function parsePageNumber(text) {
  const m = /^\s*(\d+)/.exec(String(text ?? ''));
  return m ? Number.parseInt(m[1], 10) : null;
}

// WheelEvent.deltaMode: 0 pixels, 1 lines, 2 pages.
export function wheelFactor(deltaY, deltaMode) {
  return Math.exp(-deltaY * (deltaMode === 0 ? WHEEL_K_PIXEL : WHEEL_K_LINE));
}

// The document name for a `file` address: its last path segment with percent-escapes
// decoded; a malformed escape keeps the segment as written rather than failing the open.
export function nameFromFileParam(value) {
  const segment = String(value).split(/[?#]/)[0].split('/').pop();
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

export function parseRecent(text) {
  if (!text) return [];
  try {
    const list = JSON.parse(text);
    return Array.isArray(list) ? list.filter((p) => typeof p === 'string') : [];
  } catch {
    return [];
  }
}

export function withRecent(list, path) {
  return [path, ...list.filter((p) => p !== path)].slice(0, MAX_RECENT);
}

export function folderOf(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? '' : path.slice(0, cut);
}

export function firstPdfPath(paths) {
  return paths.find((p) => /\.pdf$/i.test(p)) ?? null;
}

export function isPdfFile(file) {
  return /pdf$/i.test(file.type ?? '') || /\.pdf$/i.test(file.name ?? '');
}

// A cancelled password dialog ends the load with pdf.js's password failure or a
// "destroyed" worker: the user chose that, so it is no error to show. pdf.js does not
// export its password exception, so it is known by name.
export function isCancelledOpen(err) {
  if (err?.name === 'PasswordException') return true;
  return /destroy/i.test(String(err?.message ?? ''));
}

// ---- Browser storage: a failed read counts as nothing stored, a failed write is ignored.

function stored(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function store(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // A full or disabled storage only costs remembering.
  }
}

export function isMobile() {
  return matchMedia(SMALL_SCREEN).matches;
}

// ---- Tools

// The select tool as a new document and the stamp flow need it: the viewer's tool class
// is what lets the text and form layers take the pointer.
function selectTool(name) {
  state.tool = name;
  const viewer = $('#viewer');
  for (const cls of [...viewer.classList]) if (cls.startsWith('tool-')) viewer.classList.remove(cls);
  viewer.classList.add(`tool-${name}`);
  for (const btn of $$('[data-tool]')) btn.classList.toggle('active', btn.dataset.tool === name);
  refreshAllOverlays();
}

// ---- Chrome refreshes

export function updateTitle() {
  const doc = hasDoc() ? state.doc : null;
  setWindowTitle(windowTitle(doc, state.dirty));
  const nameEl = $('#doc-name');
  nameEl.textContent = doc?.name ?? '';
  if (doc) nameEl.title = doc.path || doc.name;
  else nameEl.removeAttribute('title');
  document.body.classList.toggle('dirty', state.dirty);
}

export function updatePageInfo() {
  const count = state.pages.length;
  $('#page-input').value = count ? String(state.current + 1) : '';
  $('#page-total').textContent = count ? `/ ${count}` : '';
  const p = state.pages[state.current];
  // Undo can leave uids of pages that no longer exist in the selection.
  const selected = state.selPages.size ? state.pages.filter((q) => state.selPages.has(q.uid)).length : 0;
  $('#status-page').textContent = p ? pageStatusText(state.current, pageSizeAt1(p), selected) : '';
  markThumbs();
}

export function updateZoomInfo() {
  const pct = zoomPercent(state.scale);
  const select = $('#zoom-select');
  if (state.zoomMode === 'width' || state.zoomMode === 'page') {
    select.value = state.zoomMode;
  } else {
    const preset = [...select.options].find((o) => !o.dataset.custom && Number(o.value) === state.scale);
    if (preset) {
      select.value = preset.value;
    } else {
      let custom = select.querySelector('option[data-custom]');
      if (!custom) {
        custom = el('option', { 'data-custom': true });
        select.prepend(custom);
      }
      custom.value = String(state.scale);
      custom.textContent = pct;
      select.value = custom.value;
    }
  }
  $('#status-zoom').textContent = pct;
}

export function updateHistoryButtons() {
  for (const b of $$('[data-act="undo"]')) b.disabled = !canUndo();
  for (const b of $$('[data-act="redo"]')) b.disabled = !canRedo();
}

export function pagesChanged() {
  rebuildPages();
  rebuildThumbs();
  updatePageInfo();
}

// ---- Recent files (desktop only: a browser has no paths)

export function getRecent() {
  return parseRecent(stored(RECENT_KEY));
}

export function addRecent(path) {
  store(RECENT_KEY, JSON.stringify(withRecent(getRecent(), path)));
}

export function removeRecent(path) {
  store(RECENT_KEY, JSON.stringify(getRecent().filter((p) => p !== path)));
  renderRecent();
}

export function renderRecent() {
  const list = $('#recent-list');
  const paths = isDesktop ? getRecent() : [];
  list.replaceChildren(...paths.map((path) => {
    const item = el('li');
    item.append(el(
      'button',
      { type: 'button', class: 'recent-item', 'data-path': path, title: path },
      `${icon('file', 16)}<span class="r-name">${esc(baseName(path))}</span><span class="r-path">${esc(folderOf(path))}</span>`,
    ));
    return item;
  }));
  $('#recent').hidden = paths.length === 0;
}

// ---- Questions

export async function askPassword(reason) {
  let input = null;
  const wrong = reason === pdfjsLib.PasswordResponses.INCORRECT_PASSWORD;
  const answer = await modal({
    title: t('passwordTitle'),
    body: `<p>${esc(t(wrong ? 'passwordWrong' : 'passwordAsk'))}</p>`
      + '<input type="password" class="password-input" autocomplete="off" spellcheck="false">',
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

// Saving arrives with the output module; until then choosing "save" keeps the document.
async function saveBeforeDiscard() {
  return false;
}

export async function guardDirty() {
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
  if (answer === 'save') return saveBeforeDiscard();
  return answer === 'dontSave';
}

function showError(key, vars) {
  return alertBox(t(key, vars));
}

const errorText = (err) => String(err?.message ?? err);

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
  try {
    // The new file is loaded before the old document lets go of anything, so a file
    // that fails or a cancelled password leaves the open document fully usable.
    const src = await loadSource(file.bytes, file.name, askPassword);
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
    selectTool('select');
    emit('selection');
    state.zoomMode = 'width';

    resetViews();
    rebuildThumbs();
    releaseImages();
    await closeAllSources(src.id);

    resetHistory();
    setDirty(false);

    document.body.classList.add('has-doc');
    // Measured after the class change, once the sidebar and tool rail have their room.
    state.scale = clampScale(fitScale('width'));

    rebuildPages();
    rebuildThumbs();
    scrollToIndex(0);
    updateTitle();
    updatePageInfo();
    emit('zoom');

    if (file.path) addRecent(file.path);
  } catch (err) {
    if (seq === openSeq && !isCancelledOpen(err)) failure = err;
  } finally {
    indicator.done();
  }
  if (failure) {
    console.error('open failed', failure);
    await showError('openError', { msg: errorText(failure) });
  }
}

export async function openFromPath(path) {
  let bytes;
  try {
    bytes = await readFile(path);
  } catch (err) {
    removeRecent(path);
    await showError('openError', { msg: errorText(err) });
    return;
  }
  openDocument({ name: baseName(path), path, bytes });
}

export async function closeDocument() {
  if (!(await guardDirty())) return;
  ++openSeq;
  state.pages = [];
  state.doc = null;
  state.selected = null;
  resetViews();
  rebuildThumbs();
  await closeAllSources();
  resetHistory();
  setDirty(false);
  document.body.classList.remove('has-doc');
  updateTitle();
  renderRecent();
}

async function openFromDialog() {
  let file;
  try {
    file = await openPdfDialog();
  } catch (err) {
    await showError('openError', { msg: errorText(err) });
    return;
  }
  await openDocument(file);
}

// ---- Click dispatch and controls

const ACTIONS = {
  open: openFromDialog,
  undo,
  redo,
  prev: () => scrollToIndex(state.current - 1),
  next: () => scrollToIndex(state.current + 1),
  zoomIn: () => zoomStep(1),
  zoomOut: () => zoomStep(-1),
};

function onDocumentClick(e) {
  const target = e.target instanceof Element ? e.target.closest('[data-act], [data-tool]') : null;
  if (!target || target.closest('#propsbar') || target.matches(':disabled')) return;
  const act = target.dataset.act;
  if (act !== undefined) {
    ACTIONS[act]?.();
  }
  // Tools other than select, and the stamp menu, arrive with the tools bar.
}

function initToolbar() {
  document.addEventListener('click', onDocumentClick);

  const zoom = $('#zoom-select');
  zoom.addEventListener('change', () => {
    const value = zoom.value;
    if (value === 'width' || value === 'page') setScale(fitScale(value), value);
    else setScale(Number(value));
    // Give the keyboard back to the window's shortcuts.
    zoom.blur();
  });

  const pageInput = $('#page-input');
  pageInput.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key !== 'Enter') return;
    const n = parsePageNumber(pageInput.value);
    if (n !== null && n >= 1) scrollToIndex(n - 1);
    pageInput.blur();
  });
  // Whatever was typed, the field shows the page in view again.
  pageInput.addEventListener('blur', updatePageInfo);

  $('#recent-list').addEventListener('click', (e) => {
    const item = e.target instanceof Element ? e.target.closest('[data-path]') : null;
    if (item) openFromPath(item.dataset.path);
  });
}

// ---- Viewer events and drops

function dragHasFiles(e) {
  return Array.from(e.dataTransfer?.types ?? []).includes('Files');
}

function initDrops() {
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

function initViewerEvents() {
  const viewer = $('#viewer');
  viewer.addEventListener('scroll', () => {
    updateCurrentFromScroll();
    debouncedScroll();
  });
  viewer.addEventListener('wheel', (e) => {
    if (!(e.ctrlKey || e.metaKey) || !hasDoc()) return;
    e.preventDefault();
    const box = viewer.getBoundingClientRect();
    const anchor = { x: e.clientX - box.left, y: e.clientY - box.top };
    setScale(state.scale * wheelFactor(e.deltaY, e.deltaMode), 'custom', anchor);
  }, { passive: false });
  const refit = debounce(() => {
    if (hasDoc()) applyFit();
  }, REFIT_DELAY_MS);
  new ResizeObserver(refit).observe(viewer);
  initDrops();
}

// ---- Bus wiring

function wireState() {
  on('pages', pagesChanged);
  on('selection', endStyleSession);
  on('history', updateHistoryButtons);
  on('dirty', updateTitle);
  on('dirtyForms', () => {
    if (!state.dirty) setDirty(true);
  });
  on('currentPage', updatePageInfo);
  on('zoom', updateZoomInfo);
  on('stampPlaced', () => selectTool('select'));
  on('pageRendered', (pageUid) => {
    if (state.tool !== 'edittext') return;
    const p = findPage(pageUid);
    if (p) renderOverlay(p);
  });
}

// ---- Start-up

function applySidebarPreference() {
  const hide = stored(SIDEBAR_KEY) === '0' || isMobile();
  $('#sidebar').classList.toggle('hidden', hide);
}

function closeGuard() {
  const guard = () => guardDirty();
  // Leaving a browser page allows no question: only a clean document may go.
  guard.sync = () => {
    flushFormChanges();
    return !state.dirty;
  };
  return guard;
}

async function openFileParam() {
  const value = new URLSearchParams(location.search).get('file');
  if (value === null) return;
  let bytes;
  try {
    const res = await fetch(value);
    // An error page is no document: say why instead of calling it an invalid PDF.
    if (!res.ok) throw new Error(`${res.status} ${res.statusText}`.trim());
    bytes = new Uint8Array(await res.arrayBuffer());
  } catch (err) {
    await showError('openError', { msg: errorText(err) });
    return;
  }
  await openDocument({ name: nameFromFileParam(value), path: null, bytes });
}

function init() {
  const theme = stored(THEME_KEY);
  document.documentElement.dataset.theme = THEMES.includes(theme) ? theme : 'system';
  if (stored(NIGHT_KEY) === '1') document.body.classList.add('night');
  applySidebarPreference();
  matchMedia(SMALL_SCREEN).addEventListener('change', () => {
    document.body.classList.remove('drawer-open', 'search-open');
    applySidebarPreference();
  });

  hydrateIcons();
  applyI18n();

  initToolbar();
  initViewerEvents();

  wireState();

  selectTool('select');
  updateHistoryButtons();
  updateTitle();
  renderRecent();

  onCloseRequested(closeGuard());

  startupFile().then((path) => {
    if (path) openFromPath(path);
  });
  if (!isDesktop) openFileParam();
}

// Guarded so the module can be imported outside a window (unit tests under Node).
if (typeof document !== 'undefined') {
  init();
  window.velnor = {
    state,
    buildPdf,
    open: (bytes, name = 'out.pdf') => openDocument({ name, path: null, bytes }),
  };
}
