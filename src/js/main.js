// Entry module of the window document: start-up, the one click dispatcher, the
// viewer's scroll, wheel and resize handling, the bus wiring and the chrome refreshes,
// and the document workflow that brings files in and takes them out again (opening,
// closing, recent files, drops, the password and unsaved-changes questions); also the
// active tool, the properties bar with its palettes, the stamp menu and picture insertion;
// and saving, extracting and printing.
//
// Pure decisions (title text, page status, PDF sniffing, recent-list updates, wheel
// factors, names from addresses) are exported functions of plain data; the DOM code
// below them reads events, calls them and writes the result.
import {
  state, on, emit, undo, redo, canUndo, canRedo, resetHistory, setDirty, findPage,
} from './state.js';
import {
  isDesktop, readFile, openPdfDialog, fileToDoc, startupFile, setWindowTitle,
  onNativeFileDrop, onCloseRequested, baseName, pickImage, saveBytes,
} from './platform.js';
import { t, applyI18n, dateLocale } from './i18n.js';
import { hydrateIcons, icon } from './icons.js';
import {
  $, $$, el, esc, modal, alertBox, confirmBox, busy, debounce, toast, popupMenu, modalOpen,
} from './ui.js';
import {
  pdfjsLib, loadSource, entriesFor, closeAllSources, clampScale, rebuildPages, resetViews,
  rebuildThumbs, markThumbs, renderOverlay, refreshAllOverlays, pageSizeAt1, setScale, fitScale,
  applyFit, noteFitApplied, viewerResizedSinceFit, zoomStep, scrollToIndex, updateCurrentFromScroll, debouncedScroll, flushFormChanges,
} from './viewer.js';
// Loading the annotation module registers the overlay markup with the viewer.
import {
  endStyleSession, DRAW_TOOLS, editorHooks, styleKey, applyStyle, selectedAnnot, deselect,
  deleteSelected, duplicateSelected, registerImage, placeImage, initInteractions, copySelected,
  paste, nudgeSelected,
} from './annots.js';
import { buildPdf, hasRedactions, rasterSources, printDocument, outputJob } from './exporter.js';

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

// ---- Tools and properties bar

export const TOOL_KEYS = {
  v: 'select', h: 'hand', e: 'edittext', t: 'text', u: 'highlight', d: 'ink', r: 'rect',
  o: 'ellipse', l: 'line', a: 'arrow', n: 'note', w: 'whiteout', x: 'redact', k: 'stamp',
};
// With these the page overlays take the pointer.
export const CREATING_TOOLS = new Set([...DRAW_TOOLS, 'text', 'note', 'stamp', 'edittext']);

export const SWATCHES = ['#111111', '#e5484d', '#f76b15', '#ffc700', '#30a46c', '#1f6feb', '#8e4ec6', '#ffffff'];
export const HL_SWATCHES = ['#ffd400', '#7ee787', '#79c0ff', '#ff9bce', '#ffa657'];
export const PAPER_SWATCHES = ['#ffffff', '#f5f5f5', '#fffbe6', '#000000'];
export const NOTE_SWATCHES = ['#ffc700', '#7ee787', '#79c0ff', '#ff9bce', '#ffa657'];
export const FILL_ON = '#cfe3ff';
export const FONTS = ['Helvetica', 'Times', 'Courier'];

export const STAMP_PRESETS = [
  ['stampApproved', '#1a7f37'],
  ['stampDraft', '#57606a'],
  ['stampConfidential', '#d4242b'],
  ['stampReceived', '#1f6feb'],
  ['stampRejected', '#d4242b'],
  ['stampCopy', '#57606a'],
  ['stampPaid', '#1a7f37'],
  ['stampSeenOn', '#1f6feb'],
];
const STAMP_MAX_CHARS = 60;

// The preset stamps of the moment `date`; the last one carries that date.
export function stampPresets(date, locale) {
  return STAMP_PRESETS.map(([key, color], i) => ({
    text: i === STAMP_PRESETS.length - 1 ? `${t(key)} ${date.toLocaleDateString(locale)}` : t(key),
    color,
  }));
}

// What a typed custom stamp becomes, or null when it says nothing.
export function customStampText(value) {
  const text = typeof value === 'string' ? value.trim() : '';
  return text ? text.toUpperCase() : null;
}

export function sliderText(prop, value) {
  return prop === 'opacity' ? `${Math.round(value * 100)}%` : String(value);
}

const color = (prop, label, palette) => ({ kind: 'color', prop, label, palette });
const slider = (prop, label, min, max, step) => ({ kind: 'slider', prop, label, min, max, step });
const OPACITY = slider('opacity', 'opacity', 0.1, 1, 0.05);
const FONT_CONTROLS = [{ kind: 'font' }, { kind: 'size' }, { kind: 'bold' }];

// Controls of each style key, in order; "fill" is the box and, when ticked, its colour.
const PROP_ROWS = {
  ink: [color('color', 'color', SWATCHES), slider('width', 'thickness', 0.5, 20, 0.5), OPACITY],
  rect: [color('color', 'stroke', SWATCHES), slider('width', 'thickness', 0, 20, 0.5), { kind: 'fill' }, OPACITY],
  highlight: [color('color', 'color', HL_SWATCHES), slider('opacity', 'opacity', 0.1, 0.9, 0.05)],
  text: [...FONT_CONTROLS, color('color', 'color', SWATCHES)],
  stamp: [...FONT_CONTROLS, color('color', 'color', SWATCHES), { kind: 'stampMenu' }],
  replace: [...FONT_CONTROLS, color('color', 'color', SWATCHES), color('bg', 'background', PAPER_SWATCHES)],
  whiteout: [color('color', 'color', PAPER_SWATCHES)],
  note: [color('color', 'color', NOTE_SWATCHES)],
  image: [OPACITY],
  redact: [{ kind: 'note', text: 'redactNote' }],
  edittext: [{ kind: 'note', text: 'hint_edittext' }],
};
PROP_ROWS.line = PROP_ROWS.ink;
PROP_ROWS.arrow = PROP_ROWS.ink;
PROP_ROWS.ellipse = PROP_ROWS.rect;

function colorMarkup(c, value) {
  const current = String(value ?? '').toLowerCase();
  const swatches = c.palette
    .map((col) => `<button type="button" class="sw${col === current ? ' on' : ''}" data-prop="${c.prop}" data-val="${col}" style="--c:${col}" title="${col}"></button>`)
    .join('');
  const picker = `<input type="color" data-prop="${c.prop}" value="${esc(value || '#000000')}" title="${esc(t('customColor'))}">`;
  return `<div class="ctl"><span>${esc(t(c.label))}</span><div class="swatches">${swatches}${picker}</div></div>`;
}

function sliderMarkup(c, value) {
  const v = typeof value === 'number' ? value : c.min;
  return `<label class="ctl"><span>${esc(t(c.label))}</span><input type="range" data-prop="${c.prop}" data-num min="${c.min}" max="${c.max}" step="${c.step}" value="${v}"><output>${esc(sliderText(c.prop, v))}</output></label>`;
}

function controlMarkup(c, values, selected) {
  switch (c.kind) {
    case 'color':
      return colorMarkup(c, values[c.prop]);
    case 'slider':
      return sliderMarkup(c, values[c.prop]);
    case 'fill': {
      const on = Boolean(values.fill);
      const box = `<label class="ctl check"><input type="checkbox" data-fill${on ? ' checked' : ''}><span>${esc(t('fill'))}</span></label>`;
      return on ? box + colorMarkup(color('fill', 'fillColor', SWATCHES), values.fill) : box;
    }
    case 'font': {
      const options = FONTS.map((f) => `<option value="${f}"${f === values.font ? ' selected' : ''}>${f}</option>`).join('');
      return `<label class="ctl"><span>${esc(t('font'))}</span><select data-prop="font">${options}</select></label>`;
    }
    case 'size':
      return `<label class="ctl"><span>${esc(t('size'))}</span><input type="number" data-prop="size" data-num min="4" max="200" step="0.5" value="${esc(values.size ?? '')}"></label>`;
    case 'bold': {
      const on = Boolean(values.bold);
      return `<button type="button" class="icon-btn toggle${on ? ' active' : ''}" data-toggle data-prop="bold" aria-pressed="${on}" title="${esc(t('bold'))}">${icon('bold', 16)}</button>`;
    }
    case 'stampMenu':
      return selected ? '' : `<button type="button" class="btn small" data-stamp-menu>${esc(t('chooseStamp'))}</button>`;
    case 'note':
      return `<span class="props-note">${esc(t(c.text))}</span>`;
    default:
      return '';
  }
}

// The bar's content for style key `key` showing `values`; `annot` is the selected
// annotation, if any, which adds the edit, duplicate and delete buttons.
export function propsMarkup(key, values, annot = null) {
  let out = `<span class="props-title">${esc(t(`tool_${key}`))}</span>`;
  for (const c of PROP_ROWS[key] ?? []) out += controlMarkup(c, values, Boolean(annot));
  if (annot) {
    out += '<span class="flex"></span>';
    if (['text', 'replace', 'note'].includes(annot.type)) {
      out += `<button type="button" class="btn small" data-act="editSel">${esc(t('editText'))}</button>`;
    }
    out += `<button type="button" class="icon-btn" data-act="dupSel" title="${esc(`${t('duplicate')} (Ctrl+D)`)}">${icon('copy', 16)}</button>`;
    out += `<button type="button" class="icon-btn danger" data-act="delSel" title="${esc(`${t('delete')} (Suppr)`)}">${icon('trash', 16)}</button>`;
  }
  return out;
}

export function setHint() {
  const hint = $('#status-hint');
  if (hint) hint.textContent = t(`hint_${state.tool}`, {}, '');
}

export function renderProps() {
  const bar = $('#propsbar');
  if (!bar) return;
  const sel = selectedAnnot();
  const key = sel ? styleKey(sel.a) : state.tool;
  const values = sel ? sel.a : key === 'edittext' ? {} : state.styles[key];
  const idle = !values || !hasDoc() || key === 'select' || key === 'hand';
  bar.classList.toggle('idle', idle);
  const markup = idle ? `<span class="props-title">${esc(t('propsIdle'))}</span>` : propsMarkup(key, values, sel?.a);
  bar.replaceChildren(...el('div', {}, markup).childNodes);
}

export function setTool(name) {
  if (!hasDoc() && name !== 'select') return;
  editorHooks.closeEditor?.(true);
  if (name !== 'select') deselect();
  state.tool = name;
  const viewer = $('#viewer');
  for (const cls of [...viewer.classList]) if (cls.startsWith('tool-')) viewer.classList.remove(cls);
  viewer.classList.add(`tool-${name}`);
  viewer.classList.toggle('drawing', CREATING_TOOLS.has(name));
  for (const btn of $$('[data-tool]')) btn.classList.toggle('active', btn.dataset.tool === name);
  refreshAllOverlays();
  renderProps();
  setHint();
}

function controlValue(c) {
  return c.dataset.num !== undefined ? Number(c.value) : c.value;
}

function onPropsInput(e) {
  const c = e.target;
  if (!(c instanceof Element) || c.dataset.prop === undefined) return;
  const value = controlValue(c);
  applyStyle(c.dataset.prop, value);
  if (c.type === 'range') {
    const out = c.parentElement.querySelector('output');
    if (out) out.textContent = sliderText(c.dataset.prop, value);
  }
}

function onPropsChange(e) {
  const c = e.target;
  if (!(c instanceof Element)) return;
  if (c.dataset.fill !== undefined) {
    applyStyle('fill', c.checked ? FILL_ON : null, { endSession: true });
    renderProps();
    return;
  }
  if (c.dataset.prop === undefined) return;
  applyStyle(c.dataset.prop, controlValue(c), { endSession: true });
  if (c.type === 'color') renderProps();
}

function onPropsClick(e) {
  const b = e.target instanceof Element ? e.target.closest('button') : null;
  if (!b) return;
  const sel = selectedAnnot();
  if (b.classList.contains('sw')) {
    applyStyle(b.dataset.prop, b.dataset.val, { endSession: true });
    renderProps();
  } else if (b.dataset.toggle !== undefined) {
    const prop = b.dataset.prop;
    const current = sel ? sel.a[prop] : state.styles[state.tool]?.[prop];
    applyStyle(prop, !current, { endSession: true });
    renderProps();
  } else if (b.dataset.stampMenu !== undefined) {
    stampMenu(b.getBoundingClientRect());
  } else if (b.dataset.act === 'delSel') {
    deleteSelected();
  } else if (b.dataset.act === 'dupSel') {
    duplicateSelected();
  } else if (b.dataset.act === 'editSel' && sel) {
    editorHooks.editAnnotText?.(sel.p, sel.a);
  }
}

export function initProps() {
  const bar = $('#propsbar');
  bar.addEventListener('input', onPropsInput);
  bar.addEventListener('change', onPropsChange);
  bar.addEventListener('click', onPropsClick);
}

function usePendingStamp(text) {
  editorHooks.setPendingStamp?.(text);
  setTool('stamp');
  toast(t('clickToPlace'));
}

async function askCustomStamp() {
  let input = null;
  const answer = await modal({
    title: t('customStamp'),
    body: `<input type="text" class="stamp-input" maxlength="${STAMP_MAX_CHARS}" placeholder="${esc(t('stampPlaceholder'))}">`,
    buttons: [
      { label: t('cancel'), value: null },
      { label: t('ok'), value: () => input.value.trim(), primary: true },
    ],
    onMount: (body) => {
      input = body.querySelector('input');
    },
  });
  const text = customStampText(answer);
  // The stamp colour stays what the last preset made it.
  if (text) usePendingStamp(text);
}

export function stampMenu(anchor) {
  // Like every tool but "select", stamps need a document.
  if (!hasDoc()) return;
  const items = stampPresets(new Date(), dateLocale()).map((preset) => ({
    label: preset.text,
    action: () => {
      state.styles.stamp.color = preset.color;
      usePendingStamp(preset.text);
    },
  }));
  popupMenu([...items, '-', { label: t('customStamp'), action: askCustomStamp }], anchor);
}

export async function insertImage() {
  if (!hasDoc()) return;
  const file = await pickImage();
  // The document may have been closed while the picker was open.
  if (!file || !hasDoc()) return;
  let id;
  try {
    id = await registerImage(file);
  } catch (err) {
    console.error('image', err);
    await alertBox(t('imageError', { msg: errorText(err) }));
    return;
  }
  setTool('select');
  placeImage(id);
  toast(t('imagePlaced'));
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

export async function guardDirty() {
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
  if (answer === 'save') return save(false);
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
    setTool('select');
    emit('selection');
    state.zoomMode = 'width';

    resetViews();
    releaseImages();
    await closeAllSources(src.id);

    resetHistory();
    setDirty(false);

    document.body.classList.add('has-doc');
    // Measured after the class change, once the sidebar and tool rail have their room.
    state.scale = clampScale(fitScale('width'));
    noteFitApplied();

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

// ---- Saving, extracting and printing

const MEBIBYTE = 1_048_576;

// The French unit abbreviations are kept in both languages.
export function formatSize(n) {
  if (n > MEBIBYTE) return `${(n / MEBIBYTE).toFixed(1)} Mo`;
  return `${Math.max(1, Math.round(n / 1024))} Ko`;
}

export function stemOf(name) {
  return String(name ?? '').replace(/\.pdf$/i, '');
}

// A browser's save-as downloads beside the original instead of replacing it.
export function saveName(name, { saveAs = false, desktop = false } = {}) {
  return `${stemOf(name)}${saveAs && !desktop ? '-modifie' : ''}.pdf`;
}

// `positions`: the 0-based places of the extracted pages in the document.
export function extractName(name, positions) {
  const tail = positions.length === 1 ? `-p${positions[0] + 1}` : `-${positions.length}p`;
  return `${stemOf(name)}${tail}.pdf`;
}

// The pages selected in the thumbnail panel in document order, else the current page.
export function selectedPageEntries(pages = state.pages, selPages = state.selPages, current = state.current) {
  const chosen = pages.filter((p) => selPages.has(p.uid));
  if (chosen.length) return chosen;
  return pages[current] ? [pages[current]] : [];
}

// Bumped by every change, so a save can tell whether the document moved on while it
// was being built and written.
let changeCount = 0;

function wireSaving() {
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

function tellReplaced(bytes) {
  // Not awaited: the save is done; the note only has to stay until it is read.
  if (bytes.replaced > 0) alertBox(t('charsReplaced', { n: bytes.replaced }));
}

// The document and its pages are taken when the user asks, not when the queue gets to
// them: an opening already under way can show another document before then. Its name and
// path are read from that document when the save starts, after an earlier save of it
// may have given it a file.
export function save(saveAs = false) {
  if (!hasDoc()) return Promise.resolve(false);
  editorHooks.closeEditor?.(true);
  flushFormChanges();
  const request = { job: outputJob(state, state.pages), doc: state.doc, saveAs, seen: changeCount };
  return queueOutput(() => runSave(request));
}

async function runSave({ job, doc, saveAs, seen }) {
  const name = saveName(doc.name, { saveAs, desktop: isDesktop });
  const path = saveAs ? null : doc.path;
  let indicator = null;
  try {
    if (hasRedactions(job.pages)
      && !(await confirmBox(t('redactWarn'), { title: t('tool_redact'), ok: t('continue') }))) return false;
    indicator = busy(t('saving'));
    if ((await rasterSources(job)).length > 0) {
      indicator.done();
      if (!(await confirmBox(t('rasterWarn'), { title: t('save'), ok: t('continue') }))) return false;
      indicator = busy(t('saving'));
    }
    const bytes = await buildPdf(job);
    const answer = await saveBytes(bytes, name, path);
    if (answer === null) return false;
    if (typeof answer === 'string') {
      doc.path = answer;
      doc.name = baseName(answer);
      addRecent(answer);
    }
    // The window speaks of the open document only; and only what was built is on disk,
    // so a change made meanwhile keeps the mark.
    if (state.doc === doc) {
      if (changeCount === seen) setDirty(false);
      updateTitle();
    }
    indicator.done();
    toast(t('saved', { size: formatSize(bytes.length) }), 'ok');
    tellReplaced(bytes);
    return true;
  } catch (err) {
    indicator?.done();
    console.error('save failed', err);
    await showError('saveError', { msg: errorText(err) });
    return false;
  } finally {
    indicator?.done();
  }
}

export function extractPages() {
  const pages = selectedPageEntries();
  if (!pages.length) return Promise.resolve();
  const job = outputJob(state, pages);
  const name = extractName(state.doc?.name, pages.map((p) => state.pages.indexOf(p)));
  return queueOutput(() => runExtract(job, name));
}

async function runExtract(job, name) {
  const indicator = busy(t('saving'));
  try {
    const bytes = await buildPdf(job);
    const answer = await saveBytes(bytes, name, null);
    indicator.done();
    if (answer === null) return;
    toast(t('extracted', { n: job.pages.length }), 'ok');
    tellReplaced(bytes);
  } catch (err) {
    indicator.done();
    console.error('extract failed', err);
    await showError('saveError', { msg: errorText(err) });
  } finally {
    indicator.done();
  }
}

export async function doPrint() {
  if (!hasDoc()) return;
  editorHooks.closeEditor?.(true);
  const job = outputJob(state, state.pages);
  const text = t('preparingPrint');
  const indicator = busy(text);
  try {
    await printDocument(job, (i, total) => indicator.set(`${text} ${i}/${total}`));
  } catch (err) {
    indicator.done();
    console.error('print failed', err);
    await showError('printError', { msg: errorText(err) });
  } finally {
    indicator.done();
  }
}

// ---- Click dispatch and controls

const ACTIONS = {
  open: openFromDialog,
  save: () => save(false),
  saveAs: () => save(true),
  extract: extractPages,
  print: doPrint,
  undo,
  redo,
  prev: () => scrollToIndex(state.current - 1),
  next: () => scrollToIndex(state.current + 1),
  zoomIn: () => zoomStep(1),
  zoomOut: () => zoomStep(-1),
  image: insertImage,
};

function onDocumentClick(e) {
  const target = e.target instanceof Element ? e.target.closest('[data-act], [data-tool]') : null;
  if (!target || target.closest('#propsbar') || target.matches(':disabled')) return;
  const act = target.dataset.act;
  if (act !== undefined) {
    ACTIONS[act]?.();
    return;
  }
  const tool = target.dataset.tool;
  // The stamp tool becomes active only once a stamp is chosen in its menu.
  if (tool === 'stamp') stampMenu(target.getBoundingClientRect());
  else setTool(tool);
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
    if (hasDoc() && viewerResizedSinceFit()) applyFit();
  }, REFIT_DELAY_MS);
  new ResizeObserver(refit).observe(viewer);
  initDrops();
}

// ---- Bus wiring

function wireState() {
  on('pages', pagesChanged);
  on('selection', endStyleSession);
  on('selection', renderProps);
  on('history', updateHistoryButtons);
  on('dirty', updateTitle);
  on('dirtyForms', () => {
    if (!state.dirty) setDirty(true);
  });
  on('currentPage', updatePageInfo);
  on('zoom', updateZoomInfo);
  on('stampPlaced', () => setTool('select'));
  on('pageRendered', (pageUid) => {
    if (state.tool !== 'edittext') return;
    const p = findPage(pageUid);
    if (p) renderOverlay(p);
  });
}

// ---- Keyboard shortcuts

// Inputs of these types take no typing, so the window's keys still apply over them.
const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit']);
const NUDGE_FINE = 1;
const NUDGE_COARSE = 10;
// Page space has y pointing up.
const ARROW_DIRS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };

export function isTypingTarget(target) {
  if (!target || typeof target !== 'object') return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  return tag === 'INPUT' && !NON_TEXT_INPUTS.has(String(target.type).toLowerCase());
}

// The decision for one key press, from plain facts about it and the window: an action
// `{ name, arg }`, or null when the key keeps its ordinary effect. The first rule that
// matches wins, so the order below is the meaning.
export function keyAction(k) {
  const key = k.key.length === 1 ? k.key.toLowerCase() : k.key;
  // Apple keyboards use Command where others use Control.
  const ctrl = Boolean(k.ctrl || k.meta);
  const act = (name, arg) => ({ name, arg });
  if (k.modal) return null;

  // Without a document, and over text fields, only these apply.
  if (ctrl && key === 'o') return act('open');
  if (ctrl && key === 'n' && !k.shift) return act('newDocument');
  if (ctrl && key === 's') return act(k.shift ? 'saveAs' : 'save');
  if (ctrl && key === 'p') return act('print');
  if (ctrl && key === 'w') return act('close');
  if (ctrl && key === 'f') return act('find');
  if (key === 'F1') return act('shortcuts');
  if (key === 'F4') return act('sidebar');
  if (key === 'F5') return act('presentation');
  if (!k.hasDoc || k.inField) return null;

  if ((ctrl && (key === '=' || key === '+')) || k.code === 'NumpadAdd') return act('zoomIn');
  if ((ctrl && key === '-') || k.code === 'NumpadSubtract') return act('zoomOut');
  if (ctrl && key === '0') return act('fitWidth');
  if (ctrl && key === '1') return act('actualSize');
  if (ctrl && key === 'z' && !k.shift) return act('undo');
  if (ctrl && (key === 'y' || key === 'z')) return act('redo');
  if (ctrl && key === 'c') return act('copy');
  if (ctrl && key === 'v') return act('paste');
  if (ctrl && key === 'd') return act(k.selected ? 'duplicate' : 'properties');
  if (ctrl && key === 'a' && k.inSidebar) return act('selectAllPages');
  const erase = key === 'Delete' || key === 'Backspace';
  if (erase && k.selected) return act('deleteAnnot');
  if (erase && k.pagesSelected) return act('deletePages');
  if (key === 'Escape') {
    if (k.presenting) return act('endPresentation');
    if (k.selected) return act('deselect');
    if (k.pagesSelected) return act('clearPages');
    if (k.tool !== 'select') return act('selectTool');
  }
  const dir = ARROW_DIRS[key];
  if (dir && k.selected) {
    const step = k.shift ? NUDGE_COARSE : NUDGE_FINE;
    return act('nudge', [dir[0] * step, dir[1] * step]);
  }
  if (key === 'PageDown' || (key === 'ArrowRight' && !ctrl)
    || (k.presenting && (key === ' ' || key === 'ArrowDown'))) return act('nextPage');
  if (key === 'PageUp' || (key === 'ArrowLeft' && !ctrl) || (k.presenting && key === 'ArrowUp')) {
    return act('prevPage');
  }
  if (key === 'Home') return act('firstPage');
  if (key === 'End') return act('lastPage');
  if (ctrl || k.alt) return null;
  if (key === 'i') return act('image');
  if (key === 's') return act('signature');
  if (key === 'k') return act('stamp');
  if (Object.hasOwn(TOOL_KEYS, key)) return act('tool', TOOL_KEYS[key]);
  return null;
}

function focusSearch() {
  const field = $('#search-input');
  if (!field) return;
  field.focus();
  field.select();
}

function selectAllPages() {
  for (const p of state.pages) state.selPages.add(p.uid);
  updatePageInfo();
}

function clearPageSelection() {
  state.selPages.clear();
  updatePageInfo();
}

// Each answers false when it did nothing, so the key keeps its ordinary effect.
const KEY_ACTIONS = {
  open: openFromDialog,
  // The new-document dialog does not exist yet.
  newDocument: () => {},
  save: () => save(false),
  saveAs: () => save(true),
  print: doPrint,
  close: closeDocument,
  find: focusSearch,
  // The shortcuts dialog does not exist yet.
  shortcuts: () => {},
  // Showing and hiding the sidebar from the keyboard does not exist yet.
  sidebar: () => {},
  // Presentation mode does not exist yet.
  presentation: () => {},
  zoomIn: () => zoomStep(1),
  zoomOut: () => zoomStep(-1),
  fitWidth: () => setScale(fitScale('width'), 'width'),
  actualSize: () => setScale(1, 'custom'),
  undo,
  redo,
  // Without an annotation copied, selected page text is copied by the web engine.
  copy: () => copySelected(),
  paste: () => paste(),
  duplicate: duplicateSelected,
  // The document properties dialog does not exist yet.
  properties: () => {},
  selectAllPages,
  deleteAnnot: deleteSelected,
  // Deleting pages does not exist yet.
  deletePages: () => {},
  // Presentation mode does not exist yet.
  endPresentation: () => {},
  deselect,
  clearPages: clearPageSelection,
  selectTool: () => setTool('select'),
  nudge: ([dx, dy]) => nudgeSelected(dx, dy),
  nextPage: () => scrollToIndex(state.current + 1),
  prevPage: () => scrollToIndex(state.current - 1),
  firstPage: () => scrollToIndex(0),
  lastPage: () => scrollToIndex(state.pages.length - 1),
  image: insertImage,
  // The signature dialog does not exist yet.
  signature: () => {},
  stamp: () => {
    const button = $('#toolrail [data-tool="stamp"]') ?? $('[data-tool="stamp"]');
    if (button) stampMenu(button.getBoundingClientRect());
  },
  tool: setTool,
};

function onKeyDown(e) {
  const target = e.target instanceof Element ? e.target : null;
  const action = keyAction({
    key: e.key,
    code: e.code,
    ctrl: e.ctrlKey,
    shift: e.shiftKey,
    alt: e.altKey,
    meta: e.metaKey,
    modal: modalOpen(),
    hasDoc: hasDoc(),
    inField: isTypingTarget(target),
    inSidebar: Boolean(target?.closest('#sidebar')),
    selected: Boolean(selectedAnnot()),
    pagesSelected: state.selPages.size > 0,
    tool: state.tool,
    // Presentation mode does not exist yet.
    presenting: false,
  });
  if (!action) return;
  const result = KEY_ACTIONS[action.name](action.arg);
  if (result === false) return;
  e.preventDefault();
}

// Bubbling phase: fields and dialogs, which listen earlier, see their keys first.
function initKeyboard() {
  window.addEventListener('keydown', onKeyDown);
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
  initProps();
  initInteractions();
  initViewerEvents();
  initKeyboard();

  wireState();
  wireSaving();

  setTool('select');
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
