// The "edittext" tool: a press on a line of page text opens the editor over it, in the
// line's font, size and colour, on a cover of its background colour. The choices are in
// edittext-rules.js; this file reads the page and the drawn canvas.
import { state, findPage } from '../state.js';
import * as viewer from '../viewer.js';
import { t } from '../i18n.js';
import { toast } from '../ui.js';
import { openTextEditor, editAnnotText } from './editor.js';
import {
  FALLBACK_COLORS, replacementAt, lineNear, pixelRect, colorsFromPixels, replacementFor, isTypingKey, withInk,
} from './edittext-rules.js';
import { glyphInks, inkUnder } from './edittext-color-rules.js';

// A press this near a line (in points, or in screen pixels at a small zoom) still means it.
const LINE_SLOP_PT = 6;
const LINE_SLOP_PX = 10;

// Typing that follows a press of the tool before the editor takes the keyboard: while the
// line is looked for ({ uid, missed: false }) and after a press that found none
// ({ uid, missed: true }), until the next press anywhere or another tool. Those keys were
// meant for a line, not for the window's shortcuts.
let typingGuard = null;

function forgetGuard() {
  typingGuard = null;
}

// Whether the key press { key, ctrl, meta, alt } is such typing: the window then takes it
// for nothing (after a miss, for a reminder of where to press).
export function swallowTyping(k) {
  if (typingGuard === null) return false;
  if (state.tool !== 'edittext' || !findPage(typingGuard.uid)) {
    typingGuard = null;
    return false;
  }
  if (!isTypingKey(k)) return false;
  if (typingGuard.missed) toast(t('editTextMiss'));
  return true;
}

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

// The colour the content paints the glyphs under a page-space box with, as pdf.js draws
// them; null when it is not one known colour or the drawing operations cannot be read.
async function inkOf(p, box) {
  try {
    const proxy = await viewer.pageProxy(p);
    const { pdfjsLib } = viewer;
    // Without annotations: their appearances are not the page's text.
    const list = await proxy.getOperatorList({ annotationMode: pdfjsLib.AnnotationMode.DISABLE });
    const fontOf = (name) => {
      try {
        return proxy.commonObjs.has(name) ? proxy.commonObjs.get(name) : null;
      } catch {
        return null;
      }
    };
    return inkUnder(glyphInks(list, pdfjsLib.OPS, fontOf), box);
  } catch (err) {
    console.warn('text colour', err);
    return null;
  }
}

// The "edittext" tool's press at a page-space point.
export async function onEditTextClick(p, point) {
  typingGuard = null;
  const existing = replacementAt(p.annots, point);
  if (existing) {
    editAnnotText(p, existing);
    return;
  }
  const guard = { uid: p.uid, missed: false };
  typingGuard = guard;
  // The next press, wherever it lands, ends the guard (it runs before that press's own work).
  document.addEventListener('pointerdown', forgetGuard, { capture: true, once: true });
  let runs;
  try {
    runs = await runsForPage(p);
  } catch (err) {
    console.error('text runs', err);
    runs = [];
  }
  // Another document, or the page removed, while the text was being read.
  if (!state.pages.includes(p)) return;
  // A later press took over.
  if (typingGuard !== guard) return;
  const run = lineNear(runs, point, Math.max(LINE_SLOP_PT, LINE_SLOP_PX / state.scale));
  if (!run) {
    // Only a page without any text is likely a scan; elsewhere the press was just off a line.
    toast(t(runs.length ? 'editTextMiss' : 'editTextHint'));
    guard.missed = true;
    return;
  }
  const ink = await inkOf(p, run.box);
  if (!state.pages.includes(p) || typingGuard !== guard) return;
  typingGuard = null;
  // The pixels still give the cover's colour, and the text's when the content cannot say.
  const { style, template } = replacementFor(run, withInk(sampleColors(p, run.box), ink));
  openTextEditor(p, { mode: 'replace', box: { ...run.box }, text: run.str, style, template });
}
