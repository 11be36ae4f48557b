// Drawing from the keyboard: the active drawing tool puts its shape, at a default size, in
// the middle of what shows of the current page, selected, so the arrow keys can move and
// resize it at once; the text, note and stamp tools act there as a press would. The
// geometry lives in keydraw-rules.js.
import { state, totalRotation } from '../state.js';
import * as viewer from '../viewer.js';
import { addAnnot } from './ops.js';
import { closeEditor, openTextEditor, editNote, placeStamp } from './editor.js';
import { newNote } from './gestures.js';
import { KEY_DRAW_TOOLS, KEY_PLACE_TOOLS, keyShape, visibleBand, boxOf } from './keydraw-rules.js';

// The visible part of page entry p as a page-space box; the whole crop box when the page
// has no view or none of it shows.
export function visiblePdfBand(p) {
  const pageEl = viewer.views.get(p.uid)?.el;
  const viewerEl = typeof document !== 'undefined' ? document.getElementById('viewer') : null;
  const band = pageEl && viewerEl
    ? visibleBand(pageEl.getBoundingClientRect(), viewerEl.getBoundingClientRect())
    : null;
  if (!band) return boxOf([p.view[0], p.view[1]], [p.view[2], p.view[3]]);
  return boxOf(
    viewer.clientToPdf(p, pageEl, band.left, band.top),
    viewer.clientToPdf(p, pageEl, band.right, band.bottom),
  );
}

// Adds the active tool's shape to the current page, selected, as one undo step, or opens
// the text editor, the note dialog or the pending stamp in the middle of the visible band.
// Answers the new shape's record, or null when there is none (yet).
export function drawByKey(tool = state.tool) {
  const p = state.pages[state.current];
  if (!p || !(KEY_DRAW_TOOLS.has(tool) || KEY_PLACE_TOOLS.has(tool))) return null;
  closeEditor({ commit: true });
  const band = visiblePdfBand(p);
  if (KEY_DRAW_TOOLS.has(tool)) {
    const annot = keyShape(tool, state.styles[tool] ?? {}, band, totalRotation(p));
    return addAnnot(p, annot, { selectIt: true });
  }
  const [x, y] = [band.x + band.w / 2, band.y + band.h / 2];
  if (tool === 'text') openTextEditor(p, { mode: 'text', x, y, style: { ...state.styles.text } });
  else if (tool === 'note') editNote(p, newNote(x, y, state.styles.note.color), { isNew: true });
  else placeStamp(p, [x, y]);
  return null;
}
