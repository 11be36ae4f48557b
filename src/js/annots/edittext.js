// The "edittext" tool: a press on a line of page text opens the editor over it, in the
// line's font, size and colour, on a cover of its background colour. The choices are in
// edittext-rules.js; this file reads the page and the drawn canvas.
import { state } from '../state.js';
import * as viewer from '../viewer.js';
import { t } from '../i18n.js';
import { toast } from '../ui.js';
import { openTextEditor, editAnnotText } from './editor.js';
import {
  FALLBACK_COLORS, replacementAt, runAt, pixelRect, colorsFromPixels, replacementFor,
} from './edittext-rules.js';

// The text runs of page entry p, read once per opened document by the viewer.
export function runsForPage(p) {
  return viewer.textRuns(p);
}

// Text and background colours under a page-space box, read from the drawn page; black on
// white when the page is not drawn yet or the box is off its canvas.
export function sampleColors(p, box) {
  const canvas = viewer.pageCanvas(p.uid);
  if (!canvas) return { ...FALLBACK_COLORS };
  const vp = viewer.viewportFor(p);
  // The canvas may hold more pixels than CSS pixels, or belong to a previous zoom.
  const k = canvas.width / vp.width;
  const [x0, y0, x1, y1] = vp.convertToViewportRectangle([box.x, box.y, box.x + box.w, box.y + box.h]);
  const r = pixelRect({ x0, y0, x1, y1 }, k, canvas.width, canvas.height);
  if (!r) return { ...FALLBACK_COLORS };
  try {
    return colorsFromPixels(canvas.getContext('2d').getImageData(r.x, r.y, r.w, r.h).data);
  } catch {
    return { ...FALLBACK_COLORS };
  }
}

// The "edittext" tool's press at a page-space point.
export async function onEditTextClick(p, point) {
  const existing = replacementAt(p.annots, point);
  if (existing) {
    editAnnotText(p, existing);
    return;
  }
  let runs;
  try {
    runs = await runsForPage(p);
  } catch (err) {
    console.error('text runs', err);
    runs = [];
  }
  // Another document, or the page removed, while the text was being read.
  if (!state.pages.includes(p)) return;
  const run = runAt(runs, point);
  if (!run) {
    toast(t('editTextHint'));
    return;
  }
  const { style, template } = replacementFor(run, sampleColors(p, run.box));
  openTextEditor(p, { mode: 'replace', box: { ...run.box }, text: run.str, style, template });
}
