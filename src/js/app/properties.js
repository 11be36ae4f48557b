// The document properties dialog: facts about the file and the current page, and the four
// descriptive fields, whose edit becomes one undo step written into the saved PDF.
import { state, checkpoint } from '../state.js';
import { t, dateLocale } from '../i18n.js';
import { esc, modal } from '../ui.js';
import { pdfjsLib, pageSizeAt1 } from '../viewer.js';
import { DOCUMENT_OPTIONS } from '../pdfjs.js';
import { hasDoc } from './chrome.js';
import { formatSize } from './rules.js';
import {
  META_FIELDS, metaValues, appliedMeta, dateText, pageSizeText, factRows,
} from './properties-rules.js';

const PROPERTIES_WIDTH = 560;
const FIELD_LABELS = { title: 'metaTitle', author: 'metaAuthor', subject: 'metaSubject', keywords: 'metaKeywords' };

async function readInfo(src) {
  try {
    const { info } = await src.pdf.getMetadata();
    return info ?? {};
  } catch {
    // Metadata pdf.js cannot read: the dialog opens with nothing from it.
    return {};
  }
}

// What the last save of a document wrote, by document record: its size and the information
// dictionary read back from the bytes written. The open source still holds the file as it
// was opened, which is not what is on disk any more.
const savedFacts = new WeakMap();

async function readSavedInfo(bytes, password) {
  const task = pdfjsLib.getDocument({ ...DOCUMENT_OPTIONS, data: bytes.slice(), password: password ?? undefined });
  try {
    const { info } = await (await task.promise).getMetadata();
    return info ?? {};
  } catch {
    return {};
  } finally {
    await task.destroy();
  }
}

// Called once `bytes` are written as the document `doc`; `password` is the one they were
// protected with, or null.
export function noteSaved(doc, bytes, password = null) {
  savedFacts.set(doc, { size: bytes.length, info: readSavedInfo(bytes, password) });
}

function parseDate(value) {
  if (typeof value !== 'string') return null;
  try {
    return pdfjsLib.PDFDateString.toDateObject(value);
  } catch {
    return null;
  }
}

function dialogMarkup(shown, facts) {
  const fields = META_FIELDS.map((f) => `<label class="field">${esc(t(FIELD_LABELS[f]))}`
    + `<input class="input" type="text" name="${f}" value="${esc(shown[f])}"></label>`).join('');
  const rows = facts.map(([key, value, cls]) => `<span class="fact-label">${esc(t(key))}</span>`
    + `<span class="fact-value${cls ? ` ${cls}` : ''}">${esc(value)}</span>`).join('');
  return `<div class="form-grid meta-grid">${fields}</div><div class="facts">${rows}</div>`;
}

export async function propertiesDialog() {
  if (!hasDoc()) return;
  // Everything the dialog shows is taken now: the document may change while it is open.
  const src = state.sources.get(state.primary);
  const doc = state.doc;
  const page = state.pages[state.current] ?? state.pages[0];
  const pageCount = state.pages.length;
  const saved = doc ? savedFacts.get(doc) : undefined;
  const info = saved ? await saved.info : src ? await readInfo(src) : {};
  const shown = metaValues(info, state.meta);
  const locale = dateLocale();
  const facts = factRows({
    name: doc?.name ?? '',
    path: doc?.path ?? null,
    fileSize: formatSize(saved?.size ?? src?.bytes?.byteLength ?? 0),
    pageCount,
    pageSize: pageSizeText(pageSizeAt1(page)),
    info,
    encrypted: Boolean(src?.encrypted),
    created: dateText(parseDate(info.CreationDate), locale),
    modified: dateText(parseDate(info.ModDate), locale),
  }, t('yes'), t('no'));

  let form = null;
  const typed = await modal({
    title: t('properties'),
    width: PROPERTIES_WIDTH,
    body: dialogMarkup(shown, facts),
    onMount: (body) => {
      form = body;
    },
    buttons: [
      { label: t('cancel'), value: null },
      {
        label: t('apply'),
        primary: true,
        value: () => Object.fromEntries(META_FIELDS.map((f) => [f, form.querySelector(`[name="${f}"]`).value])),
      },
    ],
  });
  // The document may have been closed or replaced while the dialog was open.
  if (!typed || state.doc !== doc) return;
  const next = appliedMeta(shown, typed);
  if (!next) return;
  checkpoint();
  state.meta = next;
}
