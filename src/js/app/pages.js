// Page organisation: rotating, deleting, duplicating, moving and shifting pages, inserting
// blank pages and other PDFs, the thumbnail panel's pointer and keyboard handling, and the
// page menu. The new orders come from pages-rules.js; this file checks, writes, refreshes.
import { state, emit, checkpoint, uid, historyMentions } from '../state.js';
import { t } from '../i18n.js';
import { $, esc, modal, busy, toast, confirmBox, popupMenu } from '../ui.js';
import { loadSource, entriesFor, scrollToIndex, setCurrent, markThumbs, pageSizeAt1 } from '../viewer.js';
import { hasDoc, pagesChanged, updatePageInfo, showError, showFailure } from './chrome.js';
import { askPassword, choosePdf } from './document.js';
import { extractPages, outputIdle } from './output.js';
import { makeBlankPdf } from './new-document.js';
import { importAnnotationsInto } from './annots-import.js';
import { closeDrawer } from './sidebar.js';
import { selectedPageEntries, isCancelledOpen } from './rules.js';
import {
  addRotation, movedOrder, shiftTarget, withDuplicates, withoutPages, insertionIndex, isDrag, dropPosition,
  edgeScroll, clickSelection, unusedSources, sameBytes,
} from './pages-rules.js';

export function selectedEntries() {
  return selectedPageEntries(state.pages, state.selPages, state.current);
}

function setSelection(uids) {
  state.selPages.clear();
  for (const id of uids) state.selPages.add(id);
}

// ---- Operations on the page list

export function rotatePages(delta) {
  const pages = selectedEntries();
  if (!pages.length) return;
  checkpoint();
  for (const p of pages) p.rot = addRotation(p.rot, delta);
  pagesChanged();
}

export async function deletePages() {
  const pages = selectedEntries();
  if (!pages.length) return;
  const uids = new Set(pages.map((p) => p.uid));
  if (!withoutPages(state.pages, uids, state.current)) {
    await showError('cantDeleteAll');
    return;
  }
  if (pages.length > 1) {
    const ok = await confirmBox(t('deletePagesConfirm', { n: pages.length }), { ok: t('delete'), danger: true });
    if (!ok) return;
  }
  // Measured again after the question: the list may have changed while it was open.
  const result = withoutPages(state.pages, uids, state.current);
  if (!result) return;
  checkpoint();
  state.pages = result.pages;
  state.selPages.clear();
  const annotGone = state.selected && uids.has(state.selected.uid);
  if (annotGone) state.selected = null;
  state.current = result.current;
  pagesChanged();
  if (annotGone) emit('selection');
}

export function duplicatePages() {
  const pages = selectedEntries();
  const next = withDuplicates(state.pages, new Set(pages.map((p) => p.uid)), uid);
  if (!next) return;
  checkpoint();
  state.pages = next;
  pagesChanged();
}

export function movePages(uids, targetIndex) {
  const next = movedOrder(state.pages, uids, targetIndex);
  if (!next) return false;
  checkpoint();
  state.pages = next;
  pagesChanged();
  return true;
}

export function shiftPages(dir) {
  const pages = selectedEntries();
  const uids = new Set(pages.map((p) => p.uid));
  const target = shiftTarget(state.pages, uids, dir);
  if (target === null) return;
  movePages(uids, target);
  scrollToIndex(state.pages.indexOf(pages[0]));
}

export function selectAllPages() {
  for (const p of state.pages) state.selPages.add(p.uid);
  updatePageInfo();
}

// ---- Sources coming in

async function releaseSource(src) {
  state.sources.delete(src.id);
  try {
    await src.pdf.destroy();
  } catch {
    // Nothing more to release.
  }
}

// Sources that neither a page nor the history names can never be shown again: let them go
// before a new one comes in, so that inserting and undoing over and over stays bounded. A
// save under way may still be drawing from one, so it finishes first.
async function releaseUnusedSources() {
  await outputIdle();
  const ids = unusedSources([...state.sources.keys()], state.pages, (id) => historyMentions(`"src":"${id}"`), [state.primary]);
  await Promise.all(ids.map((id) => releaseSource(state.sources.get(id))));
}

// A file inserted again is the source it already is: one parsed copy, copied once into output.
function sourceWithBytes(bytes) {
  for (const src of state.sources.values()) if (sameBytes(src.bytes, bytes)) return src;
  return null;
}

function insertEntries(entries, position) {
  checkpoint();
  state.pages = [...state.pages.slice(0, position), ...entries, ...state.pages.slice(position)];
  pagesChanged();
  scrollToIndex(position);
}

export async function insertBlankPage(after = true) {
  const p = state.pages[state.current];
  if (!p) return;
  const docId = state.primary;
  let src = null;
  try {
    await releaseUnusedSources();
    // A page shown turned gives a blank page of the shown shape, without a turn of its own.
    const bytes = await makeBlankPdf(pageSizeAt1(p), 1);
    src = await loadSource(bytes, t('blankPage'), async () => null);
  } catch (err) {
    console.warn('blank page', err);
    return;
  }
  if (state.primary !== docId || !hasDoc()) {
    await releaseSource(src);
    return;
  }
  insertEntries(entriesFor(src), Math.min(state.pages.length, state.current + (after ? 1 : 0)));
}

function askWhere(name, n) {
  return modal({
    title: t('insertPdf'),
    body: `<p>${esc(t('insertWhere', { n, name }))}</p>`,
    buttons: [
      { label: t('cancel'), value: null },
      { label: t('atStart'), value: 'start' },
      { label: t('afterCurrent'), value: 'after' },
      { label: t('atEnd'), value: 'end', primary: true },
    ],
  });
}

export async function insertPdf() {
  if (!hasDoc()) return;
  const file = await choosePdf();
  if (!file || !hasDoc()) return;
  const docId = state.primary;
  const indicator = busy(t('opening', { name: file.name }));
  let src = null;
  let fresh = false;
  let failure = null;
  try {
    await releaseUnusedSources();
    src = sourceWithBytes(file.bytes);
    if (!src) {
      src = await loadSource(file.bytes, file.name, askPassword);
      fresh = true;
    }
    const where = state.primary === docId ? await askWhere(file.name, src.proxies.length) : null;
    if (where === null || state.primary !== docId || !hasDoc()) return;
    const entries = entriesFor(src);
    insertEntries(entries, insertionIndex(where, state.current, state.pages.length));
    // Inserted now: no longer this operation's to release.
    fresh = false;
    importAnnotationsInto(src, entries).catch((err) => console.warn('annotations unread', err));
    toast(t('inserted', { n: src.proxies.length }), 'ok');
  } catch (err) {
    if (!isCancelledOpen(err)) failure = err;
  } finally {
    // A source no page took (cancelled, failed, or the document changed meanwhile) would
    // otherwise stay loaded for the life of the document.
    if (fresh && src) await releaseSource(src);
    indicator.done();
  }
  if (failure) {
    console.error('insert failed', failure);
    await showFailure('openError', failure);
  }
}

// ---- Page menu

export function pageMenu(anchor, opener = null) {
  if (!hasDoc()) return null;
  const n = selectedEntries().length;
  const items = [
    { label: t('rotateLeft'), icon: 'rotL', action: () => rotatePages(-90) },
    { label: t('rotateRight'), icon: 'rotR', action: () => rotatePages(90) },
    '-',
    { label: t('insertBlankBefore'), icon: 'addPage', action: () => insertBlankPage(false) },
    { label: t('insertBlankAfter'), icon: 'addPage', action: () => insertBlankPage(true) },
    { label: t('insertPdf'), icon: 'insertPdf', action: insertPdf },
    { label: t('duplicatePages'), icon: 'copy', action: duplicatePages },
    { label: t('movePageUp'), icon: 'moveUp', action: () => shiftPages(-1) },
    { label: t('movePageDown'), icon: 'moveDown', action: () => shiftPages(1) },
    { label: t('extractPages', { n }), icon: 'extract', action: extractPages },
    '-',
    { label: t('selectAllPages'), action: selectAllPages },
    { label: t('deletePages', { n }), icon: 'trash', action: deletePages, disabled: n >= state.pages.length },
  ];
  return popupMenu(items, anchor, opener);
}

// Opened from the keyboard on a thumbnail: the menu's keys (arrows, Escape) give the focus
// back to that thumbnail.
function keyboardMenu(anchor, returnTo) {
  pageMenu(anchor, returnTo);
}

// ---- Thumbnail panel

// Range selection starts from here (an index), set by a click.
let anchor = null;
// A pointer pressed on a thumbnail: { uid, x, y, active, target }.
let drag = null;

const thumbOf = (node) => (node instanceof Element ? node.closest('#thumbs .thumb') : null);
const indexOf = (id) => state.pages.findIndex((p) => p.uid === id);

// The selection marks and the page status, leaving the panel where the user is working:
// following the current page would pull the panel away from a page Ctrl-clicked or
// dragged far from it.
function refreshSelection() {
  const panel = $('#thumbs-scroll');
  const top = panel.scrollTop;
  updatePageInfo();
  panel.scrollTop = top;
}

function clearDropMarks(list) {
  list.classList.remove('dragging');
  for (const el of list.querySelectorAll('.drop-before, .drop-after')) el.classList.remove('drop-before', 'drop-after');
}

// A click (or Enter and Space on a focused thumbnail) on the page with uid `id`.
function activate(id, { ctrl, shift }) {
  const index = indexOf(id);
  if (index < 0) return;
  const r = clickSelection(state.pages, state.selPages, anchor, index, { ctrl, shift });
  setSelection(r.selected);
  anchor = r.anchor;
  if (r.go) {
    scrollToIndex(index);
    closeDrawer();
    updatePageInfo();
  } else {
    refreshSelection();
  }
}

// The page menu for a thumbnail: a page outside the selection becomes the only one in
// play, and the current page, without moving the view.
function contextFor(el) {
  const index = indexOf(el.dataset.uid);
  if (index < 0) return false;
  if (!state.selPages.has(el.dataset.uid)) {
    state.selPages.clear();
    setCurrent(index);
    markThumbs();
  }
  return true;
}

function onMove(e, list) {
  if (!drag) return;
  if (!drag.active) {
    if (!isDrag(e.clientX - drag.x, e.clientY - drag.y)) return;
    drag.active = true;
    if (!state.selPages.has(drag.uid)) {
      setSelection([drag.uid]);
      refreshSelection();
    }
    list.classList.add('dragging');
  }
  const els = [...list.children];
  const middles = els.map((el) => {
    const box = el.getBoundingClientRect();
    return box.top + box.height / 2;
  });
  const position = dropPosition(middles, e.clientY);
  drag.target = position;
  els.forEach((el, i) => {
    el.classList.toggle('drop-before', i === position);
    el.classList.toggle('drop-after', position === els.length && i === els.length - 1);
  });
  const panel = $('#thumbs-scroll');
  const box = panel.getBoundingClientRect();
  const step = edgeScroll(e.clientY, box.top, box.bottom);
  if (step) panel.scrollTop += step;
}

function onRelease(e, list) {
  if (!drag) return;
  const d = drag;
  drag = null;
  clearDropMarks(list);
  if (e.type === 'pointercancel') return;
  if (d.active) {
    if (d.target !== null) movePages(new Set(state.selPages), d.target);
    return;
  }
  activate(d.uid, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey });
}

const FOCUS_KEYS = {
  ArrowDown: (i) => i + 1,
  ArrowUp: (i) => i - 1,
  Home: () => 0,
  End: (_, n) => n - 1,
};

function onThumbKey(e, list) {
  const el = thumbOf(e.target);
  if (!el || e.altKey) return;
  const ctrl = e.ctrlKey || e.metaKey;
  if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
    if (contextFor(el)) keyboardMenu(el.getBoundingClientRect(), el);
  } else if (FOCUS_KEYS[e.key] && !ctrl) {
    const els = [...list.children];
    const next = els[FOCUS_KEYS[e.key](els.indexOf(el), els.length)];
    if (!next) return;
    next.focus();
    next.scrollIntoView({ block: 'nearest' });
  } else if (e.key === 'Enter' || e.key === ' ') {
    activate(el.dataset.uid, { ctrl, shift: e.shiftKey });
  } else {
    return;
  }
  // The window's shortcuts would turn the page or scroll the view with these keys.
  e.preventDefault();
  e.stopPropagation();
}

export function initThumbs() {
  const list = $('#thumbs');
  list.addEventListener('pointerdown', (e) => {
    const el = thumbOf(e.target);
    if (!el || e.button !== 0) return;
    drag = { uid: el.dataset.uid, x: e.clientX, y: e.clientY, active: false, target: null };
  });
  window.addEventListener('pointermove', (e) => onMove(e, list));
  window.addEventListener('pointerup', (e) => onRelease(e, list));
  window.addEventListener('pointercancel', (e) => onRelease(e, list));
  list.addEventListener('contextmenu', (e) => {
    const el = thumbOf(e.target);
    if (!el) return;
    e.preventDefault();
    if (contextFor(el)) pageMenu({ x: e.clientX, y: e.clientY });
  });
  list.addEventListener('keydown', (e) => onThumbKey(e, list));
}
