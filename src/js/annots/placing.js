// Putting a chosen picture or signature where the user wants it: until then the pointer
// carries a see-through preview over the pages, a press puts the picture there (centred on
// the press, kept on the page), Enter puts it in the middle of what shows of the current
// page, and Escape gives it up. Choosing a tool gives it up too.
import { state, findPage } from '../state.js';
import * as viewer from '../viewer.js';
import { t } from '../i18n.js';
import { toast, modalOpen, isTypingTarget } from '../ui.js';
import { draft, setDraft } from './overlay.js';
import { placeImage } from './ops.js';
import { PLACE_MAX_W, imageBoxAt } from './images.js';

// Long enough to read while finding the spot; the preview under the pointer says the rest.
const HINT_MS = 8000;
const PREVIEW_OPACITY = 0.55;

// { img, maxW } while a picture waits to be placed.
let pending = null;

const viewerEl = () => document.getElementById('viewer');

export function placingImage() {
  return pending?.img ?? null;
}

function clearPreview() {
  if (!draft || draft.annot?.preview !== true) return;
  const p = findPage(draft.uid);
  setDraft(null);
  if (p) viewer.renderOverlay(p);
}

function end() {
  pending = null;
  clearPreview();
  viewerEl()?.classList.remove('placing');
}

// The picture `imageId` (already registered) waits for a press on a page, or Enter.
export function beginPlacing(imageId, { maxW = PLACE_MAX_W } = {}) {
  end();
  if (!state.images.has(imageId)) return;
  pending = { img: imageId, maxW };
  viewerEl()?.classList.add('placing');
  toast(t('clickToPlaceImage'), 'info', HINT_MS);
}

// Gives the waiting picture up; `quiet` when another choice (a tool) already says so.
export function cancelPlacing({ quiet = false } = {}) {
  if (!pending) return;
  end();
  if (!quiet) toast(t('placeCancelled'));
}

// The pending picture is gone with its document: nothing is left to place.
function stillPlaceable() {
  if (pending && state.images.has(pending.img)) return true;
  end();
  return false;
}

function put(p, at) {
  const { img, maxW } = pending;
  end();
  const a = placeImage(img, { maxW, page: p, at });
  if (a) toast(t('imagePlaced'));
  return a;
}

function pageUnder(e) {
  const pageEl = e.target instanceof Element ? e.target.closest('.page') : null;
  const p = pageEl && findPage(pageEl.dataset.uid);
  return p ? { p, pageEl } : null;
}

// A press on a page while a picture waits: it is put there. Answers whether the press was
// used.
export function placingPress(e) {
  if (!pending || !stillPlaceable()) return false;
  const hit = pageUnder(e);
  if (!hit) return false;
  e.preventDefault();
  put(hit.p, viewer.clientToPdf(hit.p, hit.pageEl, e.clientX, e.clientY));
  return true;
}

// The preview follows the pointer over the pages and leaves with it.
export function placingHover(e) {
  if (!pending || !stillPlaceable()) return;
  const hit = pageUnder(e);
  if (!hit) {
    clearPreview();
    return;
  }
  const image = state.images.get(pending.img);
  const at = viewer.clientToPdf(hit.p, hit.pageEl, e.clientX, e.clientY);
  const box = imageBoxAt(hit.p, image, pending.maxW, at);
  if (draft && draft.uid !== hit.p.uid) clearPreview();
  setDraft({ uid: hit.p.uid, annot: { type: 'image', img: pending.img, ...box, opacity: PREVIEW_OPACITY, preview: true } });
  viewer.renderOverlay(hit.p);
}

// Enter puts the waiting picture in the middle of the view; Escape gives it up. Both keys
// are taken before the window's shortcuts see them; a dialog or a text field keeps its own.
export function placingKey(e) {
  if (!pending || modalOpen() || isTypingTarget(e.target)) return;
  if (e.key !== 'Enter' && e.key !== 'Escape') return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (e.key === 'Escape') {
    cancelPlacing();
    return;
  }
  const p = state.pages[state.current];
  if (p && stillPlaceable()) put(p, null);
}
