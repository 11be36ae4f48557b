// Putting words on a page: the in-place text editor (new text boxes, existing ones, and the
// rewrite of a line of page text), the note dialog, and stamp placement. The decisions are
// in editor-rules.js; this file reads the events and writes the records.
import { state, emit, checkpoint, totalRotation, findPage } from '../state.js';
import * as viewer from '../viewer.js';
import { t } from '../i18n.js';
import { esc, modal } from '../ui.js';
import { fontCss, textDims } from './model.js';
import { setEditingId } from './overlay.js';
import { addAnnot, annotsChanged, deleteAnnot } from './ops.js';
import { finishedValue, commitAction, stampAnchor } from './editor-rules.js';

const AUTOSIZE_H_PX = 2; // beyond the content's scroll height, so no scroll bar flickers
const AUTOSIZE_W_PX = 6; // room for the caret after the last character
const REPLACE_MIN_EXTRA_PX = 4;
const NOTE_ROWS = 6;

// The open text editor, { area, finish(commit) }; at most one in the whole window.
let openEditor = null;
let pendingStamp = null;

// Commits or discards the open editor's text; nothing when none is open.
export function closeEditor({ commit = true } = {}) {
  openEditor?.finish(commit);
}

function autosize(area) {
  area.style.height = '0';
  area.style.height = `${area.scrollHeight + AUTOSIZE_H_PX}px`;
  area.style.width = '0';
  area.style.width = `${area.scrollWidth + AUTOSIZE_W_PX}px`;
}

function placeArea(area, vp, mode, src, options) {
  if (mode === 'replace') {
    const b = options.annot?.box ?? options.box;
    const [x0, y0, x1, y1] = vp.convertToViewportRectangle([b.x, b.y, b.x + b.w, b.y + b.h]);
    area.style.left = `${Math.min(x0, x1)}px`;
    area.style.top = `${Math.min(y0, y1)}px`;
    area.style.minWidth = `${Math.abs(x1 - x0) + REPLACE_MIN_EXTRA_PX}px`;
    area.style.background = src.bg || '#fff';
  } else {
    const a = options.annot ?? options;
    const [left, top] = vp.convertToViewportPoint(a.x, a.y);
    area.style.left = `${left}px`;
    area.style.top = `${top}px`;
  }
  area.style.fontFamily = fontCss(src.font, options.annot?.text ?? options.text ?? '');
  area.style.fontSize = `${src.size * state.scale}px`;
  area.style.fontWeight = src.bold ? '700' : '400';
  area.style.color = src.color;
}

// Writes what the editor holds into the records: the decision is commitAction's. The page
// and the edited record are looked up again by id: an undo or a reload of the pages while
// the editor was open replaces them with copies, and writing into the old objects would lose
// the text. A page or record gone meanwhile takes nothing.
function commitText(pageUid, options, value) {
  const p = findPage(pageUid);
  if (!p) return null;
  const { mode } = options;
  const annot = options.annot ? p.annots.find((a) => a.id === options.annot.id) : null;
  if (options.annot && !annot) return p;
  const action = commitAction({ mode, annot: annot ?? null, value, runText: options.text ?? '' });
  if (action === 'delete') {
    checkpoint();
    const i = p.annots.indexOf(annot);
    if (i >= 0) p.annots.splice(i, 1);
    if (state.selected?.uid === p.uid && state.selected.id === annot.id) state.selected = null;
  } else if (action === 'update') {
    checkpoint();
    annot.text = value;
  } else if (action === 'add' && mode === 'replace') {
    addAnnot(p, { ...options.template, text: value });
  } else if (action === 'add') {
    const s = options.style;
    const rec = {
      type: 'text', x: options.x, y: options.y, text: value,
      font: s.font, size: s.size, bold: s.bold, color: s.color, rot: totalRotation(p),
    };
    addAnnot(p, rec, { selectIt: true });
  }
  return p;
}

// Opens the editor on page entry p. options: { mode: "text" | "replace", annot } to edit a
// record; { mode: "text", x, y, style } for a new text box; { mode: "replace", box, text,
// style, template } for a new replacement of a line of page text.
export function openTextEditor(p, options) {
  closeEditor({ commit: true });
  const v = viewer.views.get(p.uid);
  if (!v) return;
  const vp = viewer.viewportFor(p);
  const mode = options.mode === 'replace' ? 'replace' : 'text';
  const src = options.annot ?? options.style;

  const area = document.createElement('textarea');
  area.className = mode === 'replace' ? 'text-editor replace' : 'text-editor';
  area.spellcheck = true;
  area.setAttribute('wrap', 'off');
  placeArea(area, vp, mode, src, options);
  area.value = options.annot?.text ?? options.text ?? '';

  const editor = { area };
  editor.finish = (commit) => {
    // The focus loss that follows an Escape or a commit finds the editor gone.
    if (openEditor !== editor) return;
    openEditor = null;
    setEditingId(null);
    const value = finishedValue(area.value, mode);
    // Closed from the keyboard (Escape, Ctrl+Enter): the keyboard goes back to the pages
    // rather than to nowhere. A close by a press elsewhere leaves the focus there.
    const keyboardClose = document.activeElement === area;
    area.remove();
    if (keyboardClose) document.getElementById('viewer')?.focus({ preventScroll: true });
    const page = commit ? commitText(p.uid, { ...options, mode }, value) : findPage(p.uid);
    if (page) annotsChanged(page);
    emit('selection');
  };
  openEditor = editor;

  if (options.annot) {
    setEditingId(options.annot.id);
    viewer.renderOverlay(p);
  }
  v.el.append(area);
  autosize(area);
  area.addEventListener('input', () => {
    // The face follows the text, as it will be saved (see fontCss).
    area.style.fontFamily = fontCss(src.font, area.value);
    autosize(area);
  });
  area.addEventListener('keydown', (e) => {
    // Every key is the editor's: none may reach the window's shortcuts.
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      editor.finish(false);
    } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey || mode === 'replace')) {
      e.preventDefault();
      editor.finish(true);
    }
  });
  area.addEventListener('blur', () => setTimeout(() => editor.finish(true), 0));
  // A press inside the editor is typing, not a tool's press on the page.
  area.addEventListener('pointerdown', (e) => e.stopPropagation());
  area.addEventListener('mousedown', (e) => e.stopPropagation());
  // It opens where the user pressed or double-clicked, already in view.
  area.focus({ preventScroll: true });
  if (mode === 'replace') area.select();
}

// A double click or the bar's edit button on record a: text and replacements reopen the
// editor, notes their dialog; other types have nothing to edit.
export function editAnnotText(p, a) {
  if (a.type === 'text') openTextEditor(p, { mode: 'text', annot: a });
  else if (a.type === 'replace') openTextEditor(p, { mode: 'replace', annot: a });
  else if (a.type === 'note') editNote(p, a);
}

// The note dialog for note a; options { isNew } when the "note" tool has just made it.
export async function editNote(p, a, { isNew = false } = {}) {
  let area = null;
  const buttons = [
    { label: t('cancel'), value: null },
    { label: t('ok'), value: () => ({ text: area.value }), primary: true },
  ];
  if (!isNew) buttons.unshift({ label: t('delete'), value: { remove: true }, danger: true });
  const answer = await modal({
    title: t('noteTitle'),
    body: `<textarea class="input" rows="${NOTE_ROWS}" placeholder="${esc(t('notePlaceholder'))}"></textarea>`,
    buttons,
    onMount: (body) => {
      area = body.querySelector('textarea');
      area.value = a.text ?? '';
    },
  });
  // The page may have left the document while the dialog was open.
  if (!answer || !state.pages.includes(p)) return;
  if (answer.remove) {
    deleteAnnot(p.uid, a.id);
  } else if (isNew) {
    addAnnot(p, { ...a, text: answer.text }, { selectIt: true });
  } else if (answer.text !== a.text && p.annots.includes(a)) {
    checkpoint();
    a.text = answer.text;
    annotsChanged(p);
  }
}

// The stamp chosen in the stamp menu, placed by the next press of the "stamp" tool.
export function setPendingStamp(text) {
  pendingStamp = text ?? null;
}

// The "stamp" tool's press at a page-space point: the stamp is centred on it, selected,
// and the tool goes back to "select" (through "stampPlaced").
export function placeStamp(p, point) {
  if (pendingStamp === null) return;
  const s = state.styles.stamp;
  const rec = {
    type: 'text', text: pendingStamp, size: s.size, font: s.font, bold: s.bold, color: s.color,
    border: true, rot: totalRotation(p), x: point[0], y: point[1],
  };
  const { w, h } = textDims(rec);
  [rec.x, rec.y] = stampAnchor(point[0], point[1], w, h, rec.rot);
  addAnnot(p, rec, { selectIt: true });
  emit('stampPlaced');
}
