// Drawing from the keyboard: the active drawing tool puts its shape, at a default size, in
// the middle of what shows of the current page, selected, so the arrow keys can move and
// resize it at once. The geometry lives in keydraw-rules.js.
import { state, totalRotation } from '../state.js';
import * as viewer from '../viewer.js';
import { addAnnot } from './ops.js';
import { closeEditor } from './editor.js';
import { KEY_DRAW_TOOLS, keyShape, visibleBand, boxOf } from './keydraw-rules.js';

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

// Adds the active tool's shape to the current page, selected, as one undo step. Answers
// the new record, or null when the tool draws nothing from the keyboard.
export function drawByKey(tool = state.tool) {
  const p = state.pages[state.current];
  if (!p || !KEY_DRAW_TOOLS.has(tool)) return null;
  closeEditor({ commit: true });
  const annot = keyShape(tool, state.styles[tool] ?? {}, visiblePdfBand(p), totalRotation(p));
  return addAnnot(p, annot, { selectIt: true });
}
