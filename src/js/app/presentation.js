// Presentation mode: the window full screen, every control hidden, whole pages on black.
import { state } from '../state.js';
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
    const mode = entering ? 'page' : 'width';
    setScale(fitScale(mode), mode);
    scrollToIndex(index);
  }, RESIZE_SETTLE_MS);
}

// Closing the document ends presentation mode too: without a document nothing could end
// it, and the window would stay full screen and black behind the welcome card.
export function leavePresentation() {
  if (!presenting) return;
  presenting = false;
  document.body.classList.remove('presenting');
  setFullscreen(false);
}
