// Sharing the edited document through the system's share sheet, where the browser can
// share PDF files (never in the desktop host). Sharing neither saves nor marks anything
// saved.
import { state } from '../state.js';
import { isDesktop } from '../platform.js';
import { flushFormChanges } from '../viewer.js';
import { closeEditor } from '../annots.js';
import { outputJob } from '../exporter.js';
import { hasDoc, showFailure } from './chrome.js';
import { buildInTurn } from './output.js';
import { annotationsPending, annotationsRead } from './annots-import.js';
import { canShareWith, shareFailureKey } from './pwa-rules.js';

// Only asks the browser whether PDF files can be shared; never sent anywhere.
const PROBE_NAME = 'a.pdf';

export function canShareFiles() {
  if (isDesktop) return false;
  return canShareWith(globalThis.navigator, isDesktop, [new File([], PROBE_NAME, { type: 'application/pdf' })]);
}

export async function shareDocument() {
  if (!hasDoc()) return;
  closeEditor({ commit: true });
  flushFormChanges();
  if (annotationsPending()) {
    const doc = state.doc;
    await annotationsRead();
    if (state.doc !== doc) return;
  }
  const name = state.doc.name;
  const bytes = await buildInTurn(outputJob(state, state.pages));
  if (!bytes) return;
  const file = new File([bytes], name, { type: 'application/pdf' });
  try {
    await navigator.share({ files: [file], title: name });
  } catch (err) {
    const key = shareFailureKey(err);
    if (!key) return;
    console.error('share failed', err);
    await showFailure(key, err);
  }
}
