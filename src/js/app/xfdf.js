// Annotation exchange files from the main menu: the open document's annotations written to
// an XFDF file, and those of an XFDF file added to the open document as one undo step. The
// format's rules live in annots/xfdf-rules.js; this file asks for files and reports.
import { state, checkpoint, uid, findPage } from '../state.js';
import { saveBytes, openXfdfDialog, XFDF_FILE } from '../platform.js';
import { t } from '../i18n.js';
import { toast, alertBox } from '../ui.js';
import {
  closeEditor, annotsChanged, recordsToXfdf, xfdfToRecords, decodeXfdf, releaseTakenNames, exportable, xfdfFileName,
  XfdfError, MAX_XFDF_BYTES, MAX_XFDF_ANNOTS,
} from '../annots.js';
import { hasDoc, showError } from './chrome.js';
import { errorText } from './rules.js';

const MIB = 1024 * 1024;

export async function exportXfdf() {
  if (!hasDoc()) return;
  // A text being typed belongs in what is written.
  closeEditor({ commit: true });
  const records = state.pages.flatMap((p) => p.annots);
  const count = records.filter(exportable).length;
  const leftOut = records.length - count;
  if (count === 0) {
    alertBox(t('xfdfNothing'));
    return;
  }
  const xml = recordsToXfdf(state.pages, { fileName: state.doc?.name ?? '' });
  try {
    const answer = await saveBytes(new TextEncoder().encode(xml), xfdfFileName(state.doc?.name), null, { near: state.doc?.path, kind: XFDF_FILE });
    if (!answer) return;
    toast(leftOut ? t('xfdfExportedLeftOut', { n: count, count: leftOut }) : t('xfdfExported', { n: count }), 'ok');
  } catch (err) {
    console.error(err);
    showError('saveError', { msg: errorText(err) });
  }
}

function rejectionText(err) {
  switch (err.code) {
    case 'tooLarge': return t('xfdfTooLarge', { n: MAX_XFDF_BYTES / MIB });
    case 'tooMany': return t('xfdfTooMany', { n: MAX_XFDF_ANNOTS });
    case 'notXfdf': return t('xfdfNotXfdf');
    default: return t('xfdfMalformed');
  }
}

// The toast after an import: how many came in and, when some did not, why.
function importedText({ imported, skipped }) {
  const why = [['kind', 'xfdfWhyKind'], ['invalid', 'xfdfWhyInvalid'], ['page', 'xfdfWhyPage']]
    .filter(([k]) => skipped[k] > 0)
    .map(([k, key]) => t(key, { n: skipped[k] }));
  const m = skipped.kind + skipped.invalid + skipped.page;
  if (!m) return t('xfdfImported', { n: imported });
  return t('xfdfImportedSkipped', { n: imported, count: m, msg: why.join(', ') });
}

export async function importXfdf() {
  if (!hasDoc()) return;
  // The file is read against the document open when it was asked for.
  const doc = state.doc;
  let result;
  try {
    const file = await openXfdfDialog();
    if (!file) return;
    if (file.size > MAX_XFDF_BYTES) throw new XfdfError('tooLarge');
    const text = decodeXfdf(await file.read());
    if (state.doc !== doc || !hasDoc()) return;
    result = xfdfToRecords(text, state.pages.map((p) => ({ uid: p.uid })));
  } catch (err) {
    if (err instanceof XfdfError) {
      console.warn('xfdf refused:', err.message);
      showError('xfdfRejected', { msg: rejectionText(err) });
    } else {
      console.error(err);
      showError('openError', { msg: errorText(err) });
    }
    return;
  }
  if (result.items.length) {
    closeEditor({ commit: true });
    const taken = state.pages.flatMap((p) => p.annots.map((a) => a.nm)).filter(Boolean);
    releaseTakenNames(result.items, taken);
    checkpoint();
    const touched = new Set();
    for (const { uid: pageUid, record } of result.items) {
      const p = findPage(pageUid);
      record.id = uid();
      p.annots.push(record);
      touched.add(p);
    }
    for (const p of touched) annotsChanged(p);
  }
  const m = result.skipped.kind + result.skipped.invalid + result.skipped.page;
  if (!result.items.length && !m) alertBox(t('xfdfEmpty'));
  else if (m) alertBox(importedText(result));
  else toast(importedText(result), 'ok');
}
