// The one shared application record, the synchronous event bus and the undo history.
// Page entries and annotations stay plain JSON data so that a snapshot is just text;
// heavy objects (parsed sources, image bytes) live in the maps and are referred to by id.

export const MAX_HISTORY = 80;

export const state = {
  sources: new Map(),
  primary: null,
  images: new Map(),
  doc: null,
  pages: [],
  meta: null,
  scale: 1,
  zoomMode: 'width',
  tool: 'select',
  selected: null,
  selPages: new Set(),
  current: 0,
  dirty: false,
  styles: {
    ink: { color: '#e5484d', width: 2, opacity: 1 },
    line: { color: '#1f6feb', width: 2, opacity: 1 },
    arrow: { color: '#e5484d', width: 2, opacity: 1 },
    rect: { color: '#1f6feb', width: 2, opacity: 1, fill: null },
    ellipse: { color: '#1f6feb', width: 2, opacity: 1, fill: null },
    highlight: { color: '#ffd400', opacity: 0.4 },
    text: { color: '#111111', size: 14, font: 'Helvetica', bold: false },
    replace: { color: '#000000', size: 11, font: 'Helvetica', bold: false, bg: '#ffffff' },
    stamp: { color: '#d4242b', size: 20, font: 'Helvetica', bold: true },
    note: { color: '#ffc700' },
    whiteout: { color: '#ffffff' },
    image: { opacity: 1 },
    redact: {},
  },
};

// ---- Event bus

const listeners = new Map();

export function on(event, fn) {
  let list = listeners.get(event);
  if (!list) listeners.set(event, (list = []));
  list.push(fn);
}

// Errors are deliberately not caught: a failing listener is a bug and must surface at the emitter.
export function emit(event, ...args) {
  const list = listeners.get(event);
  if (!list) return;
  // A listener registered while this event is being delivered waits for the next emit.
  for (const fn of [...list]) fn(...args);
}

// ---- History and dirty flag

const undoStack = [];
const redoStack = [];

function snapshot() {
  return JSON.stringify({ pages: state.pages, meta: state.meta });
}

export function setDirty(value) {
  state.dirty = value;
  emit('dirty');
}

export function checkpoint() {
  undoStack.push(snapshot());
  if (undoStack.length > MAX_HISTORY) undoStack.shift();
  redoStack.length = 0;
  setDirty(true);
  emit('history');
}

function restore(text) {
  const snap = JSON.parse(text);
  state.pages = snap.pages;
  state.meta = snap.meta;
  state.selected = null;
  // Undoing an insertion can leave the current index past the end; readers then
  // never have to guard against a missing current page.
  state.current = Math.max(0, Math.min(state.current, state.pages.length - 1));
  setDirty(true);
  emit('pages');
  emit('history');
  emit('selection');
}

export function undo() {
  if (!undoStack.length) return;
  redoStack.push(snapshot());
  restore(undoStack.pop());
}

export function redo() {
  if (!redoStack.length) return;
  // Both stacks together never exceed MAX_HISTORY, so no trimming here.
  undoStack.push(snapshot());
  restore(redoStack.pop());
}

export function canUndo() {
  return undoStack.length > 0;
}

export function canRedo() {
  return redoStack.length > 0;
}

// Whether a snapshot on either stack holds `text`: a source named by none of them and by no
// page can never be shown again, so its owner may release it.
export function historyMentions(text) {
  return undoStack.some((s) => s.includes(text)) || redoStack.some((s) => s.includes(text));
}

// Runs `fn` on the page list of every snapshot on both stacks: for what was learnt about the
// document after its history began (annotations read from the file in the background), so
// that no undo or redo can take it away again.
export function amendHistory(fn) {
  for (const stack of [undoStack, redoStack]) {
    for (let i = 0; i < stack.length; i++) {
      const snap = JSON.parse(stack[i]);
      fn(snap.pages);
      stack[i] = JSON.stringify(snap);
    }
  }
}

export function resetHistory() {
  undoStack.length = 0;
  redoStack.length = 0;
  emit('history');
}

// ---- Utilities

export function uid() {
  return Math.random().toString(36).slice(2, 9) + Date.now().toString(36).slice(-4);
}

export function findPage(pageUid) {
  return state.pages.find((p) => p.uid === pageUid);
}

export function findAnnot(pageUid, id) {
  const page = findPage(pageUid);
  return page?.annots.find((a) => a.id === id) ?? null;
}

export function totalRotation(p) {
  return (((p.base + p.rot) % 360) + 360) % 360;
}

export function getSource(p) {
  return state.sources.get(p.src);
}

// A late caller (a drawing pass finishing after the document was closed) gets
// nothing rather than an exception.
export function getProxy(p) {
  return getSource(p)?.proxies[p.idx];
}
