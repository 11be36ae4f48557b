// Pointer interaction: presses, drags and releases on the pages for drawing, moving and
// resizing annotations, panning with the hand tool, the middle button or a held space
// bar, double clicks, and bringing an annotation into view. The tools that open an
// editor hand their press to the editor seam.
import { state, checkpoint, uid, findPage } from '../state.js';
import * as viewer from '../viewer.js';
import { controlOwnsKey } from '../ui.js';
import { LINES, DRAW_TOOLS, NOTE_SIZE, bbox, deepCopy, translate } from './model.js';
import {
  snapAngle, dragBox, resizeBox, finishInk, draftKept, newDraft, clampMove, clampPoint,
} from './gesture-math.js';
import { textHighlightRects, unionBox, scaleRects } from './highlight-rules.js';
import { placingPress, placingHover, placingKey } from './placing.js';
import { draft, setDraft } from './overlay.js';
import { annotsChanged, select, deselect, addAnnot } from './ops.js';
import { closeEditor, openTextEditor, placeStamp, editNote, editAnnotText } from './editor.js';
import { onEditTextClick } from './edittext.js';

const MOVE_START_PX = 3; // client pixels before a press on an annotation becomes a move
const INK_STEP_PX = 0.9; // screen pixels between recorded ink points
const FOCUS_TOP_PX = 160;

// The note icon is put so that the press lands 4 points inside its bottom-left corner.
export function newNote(x, y, color) {
  return { id: uid(), type: 'note', x: x - 4, y: y + NOTE_SIZE - 4, text: '', color };
}

let gesture = null;
let spaceHeld = false;
let interactionsInstalled = false;

const viewerEl = () => document.getElementById('viewer');

function pagePoint(g, clientX, clientY) {
  return viewer.clientToPdf(g.p, g.el, clientX, clientY);
}

function startCreate(e, p, pageEl, [x, y]) {
  const annot = newDraft(state.tool, state.styles[state.tool] ?? {}, x, y);
  setDraft({ uid: p.uid, annot });
  gesture = { kind: 'create', pointerId: e.pointerId, p, el: pageEl, start: [x, y], end: [x, y] };
  // The highlighter follows the lines of text: ask for them now, so they are known by the
  // time the drag has gone anywhere.
  if (annot.type === 'highlight') viewer.textRuns(p).catch((err) => console.warn('text runs', err));
  try {
    pageEl.setPointerCapture(e.pointerId);
  } catch {
    // A pointer that is already gone cannot be captured; the window listeners still see it.
  }
}

function pressSelect(e, p, pageEl, pt) {
  const handleEl = e.target.closest?.('[data-h]');
  if (handleEl && state.selected?.uid === p.uid) {
    const a = p.annots.find((x) => x.id === state.selected.id);
    if (a) {
      e.preventDefault();
      gesture = { kind: 'resize', pointerId: e.pointerId, p, el: pageEl, a, handle: handleEl.dataset.h, orig: deepCopy(a), moved: false };
      return;
    }
  }
  const annotEl = e.target.closest?.('g.annot');
  const a = annotEl && p.annots.find((x) => x.id === annotEl.dataset.id);
  if (!a) {
    deselect();
    return;
  }
  e.preventDefault();
  if (state.selected?.uid !== p.uid || state.selected.id !== a.id) {
    const before = state.selected && state.selected.uid !== p.uid ? findPage(state.selected.uid) : null;
    select(p.uid, a.id);
    if (before) viewer.renderOverlay(before);
    viewer.renderOverlay(p);
  }
  gesture = {
    kind: 'move',
    pointerId: e.pointerId,
    p,
    el: pageEl,
    a,
    start: pt,
    orig: deepCopy(a),
    moved: false,
    cx: e.clientX,
    cy: e.clientY,
  };
}

function onPress(e) {
  if (e.button !== 0 || state.tool === 'hand' || spaceHeld) return;
  if (placingPress(e)) return;
  const pageEl = e.target.closest?.('.page');
  const p = pageEl && findPage(pageEl.dataset.uid);
  if (!p) return;
  const pt = viewer.clientToPdf(p, pageEl, e.clientX, e.clientY);
  gesture = null;
  if (state.tool === 'select') {
    pressSelect(e, p, pageEl, pt);
    return;
  }
  e.preventDefault();
  closeEditor({ commit: true });
  const tool = state.tool;
  if (tool === 'text') {
    openTextEditor(p, { mode: 'text', x: pt[0], y: pt[1], style: { ...state.styles.text } });
  } else if (tool === 'stamp') {
    placeStamp(p, pt);
  } else if (tool === 'note') {
    editNote(p, newNote(pt[0], pt[1], state.styles.note.color), { isNew: true });
  } else if (tool === 'edittext') {
    onEditTextClick(p, pt);
  } else if (DRAW_TOOLS.has(tool)) {
    startCreate(e, p, pageEl, pt);
    viewer.renderOverlay(p);
  }
}

function stepCreate(g, pt, shift) {
  const a = draft.annot;
  // What is drawn past the page's edge would be cut from the saved page.
  const [x, y] = clampPoint(...pt, g.p.view);
  const [sx, sy] = g.start;
  if (a.type === 'ink') {
    const [lx, ly] = a.points[a.points.length - 1];
    if (Math.hypot(x - lx, y - ly) > INK_STEP_PX / state.scale) a.points.push([x, y]);
  } else if (LINES.has(a.type)) {
    [a.x2, a.y2] = shift ? snapAngle(sx, sy, x, y) : [x, y];
  } else if (a.type === 'highlight') {
    g.end = [x, y];
    markLines(a, viewer.cachedRuns(g.p), g.start, g.end, shift);
  } else {
    Object.assign(a, dragBox(sx, sy, x, y, shift));
  }
  viewer.renderOverlay(g.p);
}

// A highlight over text marks the lines under the drag, as a selection of that text would;
// where the page has no text there, it is the dragged rectangle.
function markLines(a, runs, start, end, shift = false) {
  const rects = runs ? textHighlightRects(runs, start, end) : [];
  if (rects.length) {
    Object.assign(a, unionBox(rects), { rects });
  } else {
    delete a.rects;
    Object.assign(a, dragBox(...start, ...end, shift));
  }
}

function stepMove(g, [x, y], clientX, clientY) {
  if (!g.moved && Math.hypot(clientX - g.cx, clientY - g.cy) < MOVE_START_PX) return;
  if (!g.moved) {
    checkpoint();
    g.moved = true;
  }
  // Always from the press state, so rounding never accumulates over a long drag; held on
  // the page as the arrow keys are.
  const [dx, dy] = clampMove(g.orig, x - g.start[0], y - g.start[1], g.p.view);
  Object.assign(g.a, translate(deepCopy(g.orig), dx, dy));
  viewer.renderOverlay(g.p);
}

function stepResize(g, [x, y], shift) {
  const { view } = g.p;
  if (!g.moved) {
    checkpoint();
    g.moved = true;
  }
  const o = g.orig;
  if (LINES.has(o.type)) {
    const first = g.handle === 'p1';
    const [fx, fy] = first ? [o.x2, o.y2] : [o.x1, o.y1];
    const [ex, ey] = clampPoint(...(shift ? snapAngle(fx, fy, x, y) : [x, y]), view);
    if (first) [g.a.x1, g.a.y1] = [ex, ey];
    else [g.a.x2, g.a.y2] = [ex, ey];
  } else {
    const box = resizeBox(o, g.handle, x, y, (o.type === 'image') !== shift, view);
    Object.assign(g.a, box);
    // The marked lines stretch with their highlight.
    if (o.rects) g.a.rects = scaleRects(o.rects, bbox(o), box);
  }
  viewer.renderOverlay(g.p);
}

function step(g, e) {
  if (g.kind === 'pan') {
    const v = viewerEl();
    v.scrollLeft = g.scrollLeft - (e.clientX - g.cx);
    v.scrollTop = g.scrollTop - (e.clientY - g.cy);
    return;
  }
  const pt = pagePoint(g, e.clientX, e.clientY);
  if (g.kind === 'create') stepCreate(g, pt, e.shiftKey);
  else if (g.kind === 'move') stepMove(g, pt, e.clientX, e.clientY);
  else if (g.kind === 'resize') stepResize(g, pt, e.shiftKey);
}

function onMove(e) {
  if (gesture && e.pointerId === gesture.pointerId) step(gesture, e);
  else if (!gesture) placingHover(e);
}

function keepDrawn(p, a) {
  if (draftKept(a, state.scale)) addAnnot(p, a);
  else viewer.renderOverlay(p);
}

function finishCreate(g) {
  const a = draft.annot;
  setDraft(null);
  if (a.type === 'ink') a.points = finishInk(a.points, state.scale);
  if (a.type === 'highlight' && !viewer.cachedRuns(g.p)) {
    // A drag quicker than the page's text: its lines are found once the text is known.
    viewer.renderOverlay(g.p);
    viewer.textRuns(g.p).then(
      (runs) => {
        if (!state.pages.includes(g.p)) return;
        markLines(a, runs, g.start, g.end);
        keepDrawn(g.p, a);
      },
      (err) => {
        console.warn('text runs', err);
        if (state.pages.includes(g.p)) keepDrawn(g.p, a);
      },
    );
    return;
  }
  keepDrawn(g.p, a);
}

function onRelease(e) {
  const g = gesture;
  if (!g || e.pointerId !== g.pointerId) return;
  if (e.type === 'pointerup' && g.kind !== 'pan') step(g, e);
  gesture = null;
  if (g.kind === 'pan') viewerEl()?.classList.remove('panning');
  else if (g.kind === 'create') finishCreate(g);
  else if (g.moved) annotsChanged(g.p);
}

function onPanStart(e) {
  const primaryPan = e.button === 0 && (state.tool === 'hand' || spaceHeld);
  if (e.button !== 1 && !primaryPan) return;
  e.preventDefault();
  const v = viewerEl();
  gesture = {
    kind: 'pan',
    pointerId: e.pointerId,
    cx: e.clientX,
    cy: e.clientY,
    scrollLeft: v.scrollLeft,
    scrollTop: v.scrollTop,
  };
  v.classList.add('panning');
}

function onKeyDown(e) {
  if (e.code !== 'Space' || controlOwnsKey(document.activeElement, ' ')) return;
  // Otherwise the held key would scroll the viewer a screen at a time while panning.
  e.preventDefault();
  if (spaceHeld) return;
  spaceHeld = true;
  viewerEl()?.classList.add('space-pan');
}

function onKeyUp(e) {
  if (e.code !== 'Space' || !spaceHeld) return;
  spaceHeld = false;
  viewerEl()?.classList.remove('space-pan');
}

function onDoubleClick(e) {
  if (state.tool !== 'select') return;
  const pageEl = e.target.closest?.('.page');
  const annotEl = e.target.closest?.('g.annot');
  const p = pageEl && findPage(pageEl.dataset.uid);
  const a = p && annotEl && p.annots.find((x) => x.id === annotEl.dataset.id);
  if (a) editAnnotText(p, a);
}

export function initInteractions() {
  if (interactionsInstalled) return;
  interactionsInstalled = true;
  const pages = document.getElementById('pages');
  pages.addEventListener('pointerdown', onPress);
  pages.addEventListener('dblclick', onDoubleClick);
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onRelease);
  window.addEventListener('pointercancel', onRelease);
  viewerEl().addEventListener('pointerdown', onPanStart);
  // Before the window's shortcuts, which are installed later: while a picture waits to be
  // placed, Enter and Escape are its own.
  window.addEventListener('keydown', placingKey);
  window.addEventListener('keydown', onKeyDown);
  window.addEventListener('keyup', onKeyUp);
}

export function cancelGesture() {
  const g = gesture;
  gesture = null;
  if (!g) return;
  if (g.kind === 'pan') {
    viewerEl()?.classList.remove('panning');
  } else if (g.kind === 'create') {
    setDraft(null);
    viewer.renderOverlay(g.p);
  } else if (g.moved) {
    Object.assign(g.a, deepCopy(g.orig));
    viewer.renderOverlay(g.p);
  }
}

export function focusAnnot(pageUid, id) {
  const p = findPage(pageUid);
  const a = p?.annots.find((x) => x.id === id);
  if (!a) return;
  const b = bbox(a);
  viewer.scrollToPdfPoint(pageUid, b.x, b.y + b.h, FOCUS_TOP_PX);
  const before = state.selected && state.selected.uid !== pageUid ? findPage(state.selected.uid) : null;
  select(pageUid, id);
  if (before) viewer.renderOverlay(before);
  viewer.renderOverlay(p);
}

