// The operations that change annotations: selection, adding (pictures included) and
// deleting, duplicating, the clipboard, arrow-key nudges and resizes, and styles. Bursts of
// arrow keys and style changes of one control are grouped into one undo step each.
import { state, on, emit, checkpoint, uid, findPage } from '../state.js';
import * as viewer from '../viewer.js';
import { styleKey, deepCopy, translate, bbox } from './model.js';
import { PLACE_MAX_W, storeImage, imageBoxAt, visiblePdfCentre } from './images.js';
import { keyResize } from './keydraw-rules.js';
import { clampMove, freeSpot } from './gesture-math.js';
import { scaleRects } from './highlight-rules.js';

export const DUP_OFFSET = 12; // points right and down for a duplicate, and per paste
export const NUDGE_MERGE_MS = 800;

// Clipboard: { annot, image } where image carries the picture's bytes for image records,
// so a copy still has its picture after another document emptied the image map.
let clipboard = null;
let pasteCount = 0;
// The last arrow-key change: its kind ("move" or "resize") and time. A burst of one kind
// is one undo step; switching kind starts another.
let lastKeyEdit = { kind: null, time: -Infinity };
let styleSession = null;

// Which grouped change is taking its own checkpoint right now ("nudge" or "style").
let grouping = null;

function groupCheckpoint(kind) {
  grouping = kind;
  try {
    checkpoint();
  } finally {
    grouping = null;
  }
}

// Any other history change (an undo, a redo, another action's checkpoint, a document
// opened) or a selection change closes a running group: otherwise the next grouped
// change would be folded into a step that is not its own.
on('history', () => {
  if (grouping !== 'nudge') lastKeyEdit = { kind: null, time: -Infinity };
  if (grouping !== 'style') styleSession = null;
});
on('selection', () => {
  lastKeyEdit = { kind: null, time: -Infinity };
});

export function annotsChanged(p) {
  viewer.renderOverlay(p);
  emit('annots', p.uid);
}

export function select(pageUid, id) {
  state.selected = id ? { uid: pageUid, id } : null;
  emit('selection');
}

export function deselect() {
  if (!state.selected) return;
  const p = findPage(state.selected.uid);
  state.selected = null;
  if (p) viewer.renderOverlay(p);
  emit('selection');
}

export function selectedAnnot() {
  if (!state.selected) return null;
  const p = findPage(state.selected.uid);
  const a = p?.annots.find((x) => x.id === state.selected.id);
  return p && a ? { p, a } : null;
}

export function addAnnot(p, annot, { selectIt = false } = {}) {
  checkpoint();
  if (!annot.id) annot.id = uid();
  p.annots.push(annot);
  if (selectIt) {
    // The frame of a selection on another page would otherwise stay on screen.
    const before = state.selected && state.selected.uid !== p.uid ? findPage(state.selected.uid) : null;
    state.selected = { uid: p.uid, id: annot.id };
    if (before) viewer.renderOverlay(before);
  }
  annotsChanged(p);
  if (selectIt) emit('selection');
  return annot;
}

function removeAnnot(p, id) {
  const i = p.annots.findIndex((a) => a.id === id);
  if (i >= 0) p.annots.splice(i, 1);
}

export function deleteSelected() {
  const sel = selectedAnnot();
  if (!sel) return;
  checkpoint();
  removeAnnot(sel.p, sel.a.id);
  state.selected = null;
  annotsChanged(sel.p);
  emit('selection');
}

export function deleteAnnot(pageUid, id) {
  const p = findPage(pageUid);
  // Nothing to remove means nothing to undo: no empty history step.
  if (!p || !p.annots.some((a) => a.id === id)) return;
  checkpoint();
  removeAnnot(p, id);
  if (state.selected?.uid === pageUid && state.selected.id === id) state.selected = null;
  annotsChanged(p);
  emit('selection');
}

// A copy is a new annotation: it takes neither the original's place in the file it came from
// (the original object would be kept for it, or the original dropped as edited) nor its name.
function freshCopy(a) {
  const copy = deepCopy(a);
  copy.id = uid();
  delete copy.origin;
  delete copy.nm;
  return copy;
}

export function duplicateSelected() {
  const sel = selectedAnnot();
  if (!sel) return;
  const copy = freshCopy(sel.a);
  translate(copy, DUP_OFFSET, -DUP_OFFSET);
  addAnnot(sel.p, copy, { selectIt: true });
}

export function copySelected() {
  const sel = selectedAnnot();
  if (!sel) return false;
  const img = sel.a.type === 'image' ? state.images.get(sel.a.img) : null;
  clipboard = {
    annot: deepCopy(sel.a),
    image: img ? { bytes: img.bytes, mime: img.mime, w: img.w, h: img.h } : null,
  };
  pasteCount = 0;
  return true;
}

// The copied picture may come from a document whose images are gone: register its bytes
// again, once, and let later pastes reuse that registration.
function clipboardImageId() {
  const { annot, image } = clipboard;
  if (!image || state.images.get(annot.img)?.bytes === image.bytes) return annot.img;
  annot.img = storeImage(image.bytes, image.mime, image.w, image.h);
  return annot.img;
}

export function paste() {
  const p = state.pages[state.current];
  if (!clipboard || !p) return false;
  pasteCount += 1;
  const copy = freshCopy(clipboard.annot);
  if (copy.type === 'image') copy.img = clipboardImageId();
  translate(copy, DUP_OFFSET * pasteCount, -DUP_OFFSET * pasteCount);
  addAnnot(p, copy, { selectIt: true });
  return true;
}

function keyEditStep(kind) {
  const now = Date.now();
  if (kind !== lastKeyEdit.kind || now - lastKeyEdit.time > NUDGE_MERGE_MS) groupCheckpoint('nudge');
  lastKeyEdit = { kind, time: now };
}

// Moves stop at the page's edges: an annotation pushed off its page could no longer be
// seen or reached from the keyboard.
export function nudgeSelected(dx, dy) {
  const sel = selectedAnnot();
  if (!sel) return;
  const [mx, my] = clampMove(sel.a, dx, dy, sel.p.view);
  // At the edge nothing moves, and an empty undo step would only confuse.
  if (mx === 0 && my === 0) return;
  keyEditStep('move');
  translate(sel.a, mx, my);
  annotsChanged(sel.p);
}

// The keyboard's resize of the selection (keydraw-rules.js says how each type resizes).
export function resizeSelected(dx, dy) {
  const sel = selectedAnnot();
  if (!sel) return;
  const fields = keyResize(sel.a, dx, dy, sel.p.view);
  if (!fields || Object.entries(fields).every(([k, v]) => sel.a[k] === v)) return;
  keyEditStep('resize');
  // The marked lines of a highlight stretch with it.
  if (Array.isArray(sel.a.rects)) fields.rects = scaleRects(sel.a.rects, bbox(sel.a), { ...bbox(sel.a), ...fields });
  Object.assign(sel.a, fields);
  annotsChanged(sel.p);
}

export function applyStyle(prop, value, { endSession = false } = {}) {
  const sel = selectedAnnot();
  const key = sel ? styleKey(sel.a) : state.tool;
  if (state.styles[key]) state.styles[key][prop] = value;
  if (sel) {
    const session = `${sel.a.id}:${prop}`;
    if (session !== styleSession) {
      groupCheckpoint('style');
      styleSession = session;
    }
    sel.a[prop] = value;
    annotsChanged(sel.p);
  }
  if (endSession) styleSession = null;
}

export function endStyleSession() {
  styleSession = null;
}

// A registered picture added, selected, to page `page` (the current page by default) with
// its centre at the page-space point `at`; without one, in the middle of what shows of the
// page, stepped aside from anything already put there the same way. Always on the page.
export function placeImage(imageId, { maxW = PLACE_MAX_W, page = null, at = null } = {}) {
  const p = page ?? state.pages[state.current];
  const image = state.images.get(imageId);
  if (!p || !image) return null;
  let box = imageBoxAt(p, image, maxW, at ?? visiblePdfCentre(p));
  if (!at) box = freeSpot(box, p.annots.map(bbox), DUP_OFFSET, p.view);
  return addAnnot(
    p,
    { type: 'image', img: imageId, ...box, opacity: state.styles.image.opacity },
    { selectIt: true },
  );
}
