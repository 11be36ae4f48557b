// Presentation mode: the window full screen, every control hidden, one whole page at a
// time, as large as the screen allows, centred on black.
import { state, on } from '../state.js';
import { setFullscreen } from '../platform.js';
import { setScale, fitScale, scrollToIndex } from '../viewer.js';
import { hasDoc } from './chrome.js';

// The window has taken its new size by then.
const RESIZE_SETTLE_MS = 120;

let presenting = false;

export function isPresenting() {
  return presenting;
}

export async function togglePresentation(on) {
  if (!hasDoc()) return;
  presenting = Boolean(on);
  document.body.classList.toggle('presenting', presenting);
  await setFullscreen(presenting);
  const entering = presenting;
  setTimeout(() => {
    // Superseded by a later switch, or the document went meanwhile.
    if (presenting !== entering || !hasDoc()) return;
    const index = state.current;
    const mode = entering ? 'screen' : 'width';
    setScale(fitScale(mode), mode);
    scrollToIndex(index);
  }, RESIZE_SETTLE_MS);
}

// Pages of other sizes are fitted in their turn, so each one fills the screen.
on('currentPage', () => {
  if (!presenting || state.zoomMode !== 'screen') return;
  const index = state.current;
  setScale(fitScale('screen'), 'screen');
  scrollToIndex(index);
});

// Closing the document ends presentation mode too: without a document nothing could end
// it, and the window would stay full screen and black behind the welcome card.
export function leavePresentation() {
  if (!presenting) return;
  presenting = false;
  document.body.classList.remove('presenting');
  setFullscreen(false);
}
