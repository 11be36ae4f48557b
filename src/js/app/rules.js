// Pure decisions of the window: title text, page status, zoom read-out, page numbers typed
// by the user, wheel zoom factors, names taken from addresses and paths, the recent-files
// list, PDF sniffing, and the names and sizes of written files. Plain data in, plain data
// out: no DOM and no shared state, so each is tested with rows of cases.
import { t, dateLocale } from '../i18n.js';
import { errorText, failureText } from './failure-rules.js';

export { errorText };

export const APP = 'Velnor PDF';
export const VERSION = '1.1.5';
export const MAX_RECENT = 10;

// Only this much of the head is searched for the PDF marker; readers accept junk before it.
export const PDF_SNIFF_BYTES = 1024;
const PT_TO_MM = 25.4 / 72;
// Ctrl+wheel zoom: e^(−deltaY × k), with k per wheel unit (pixels, or lines and pages).
const WHEEL_K_PIXEL = 0.0018;
const WHEEL_K_LINE = 0.05;
const MEBIBYTE = 1_048_576;

// ---- Chrome read-outs

export function windowTitle(doc, dirty) {
  if (!doc) return APP;
  return `${dirty ? '• ' : ''}${doc.name} — ${APP}`;
}

// A file name cut in two for a middle ellipsis: the end keeps the extension and the few
// characters before it ("2026.pdf" of "lettre-2026.pdf"), the start gives way first.
export const NAME_TAIL_CHARS = 8;
export function nameParts(name) {
  const chars = [...String(name ?? '')];
  // Too short to be worth cutting: nothing would be left for the start.
  if (chars.length <= NAME_TAIL_CHARS + 2) return [chars.join(''), ''];
  return [chars.slice(0, -NAME_TAIL_CHARS).join(''), chars.slice(-NAME_TAIL_CHARS).join('')];
}

export function toMillimetres(points) {
  return Math.round(points * PT_TO_MM);
}

// `size` is the page's displayed size at zoom 1, in points.
export function pageStatusText(index, size, selectedCount) {
  let text = `${t('pageN', { n: index + 1 })} · ${toMillimetres(size.w)} × ${toMillimetres(size.h)} mm`;
  if (selectedCount > 0) text += ` · ${t('nSelected', { n: selectedCount })}`;
  return text;
}

// How many of `pages` are in the page selection `selPages` (a set of uids); undo can leave
// uids of pages that no longer exist in the selection.
export function selectedPageCount(pages, selPages) {
  return selPages.size ? pages.filter((p) => selPages.has(p.uid)).length : 0;
}

export function zoomPercent(scale) {
  return `${Math.round(scale * 100)}%`;
}

// The whole number in base 10 from the leading digits, or null (12abc and 12.7 give 12).
export function parsePageNumber(text) {
  const m = /^\s*(\d+)/.exec(String(text ?? ''));
  return m ? Number.parseInt(m[1], 10) : null;
}

// WheelEvent.deltaMode: 0 pixels, 1 lines, 2 pages.
export function wheelFactor(deltaY, deltaMode) {
  return Math.exp(-deltaY * (deltaMode === 0 ? WHEEL_K_PIXEL : WHEEL_K_LINE));
}

// ---- Files coming in

export function looksLikePdf(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return new TextDecoder().decode(u8.subarray(0, PDF_SNIFF_BYTES)).includes('%PDF');
}

// The document name for a `file` address: its last path segment with percent-escapes
// decoded; a malformed escape keeps the segment as written rather than failing the open.
export function nameFromFileParam(value) {
  const segment = String(value).split(/[?#]/)[0].split('/').pop();
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

export function parseRecent(text) {
  if (!text) return [];
  try {
    const list = JSON.parse(text);
    return Array.isArray(list) ? list.filter((p) => typeof p === 'string') : [];
  } catch {
    return [];
  }
}

export function withRecent(list, path) {
  return [path, ...list.filter((p) => p !== path)].slice(0, MAX_RECENT);
}

export function folderOf(path) {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? '' : path.slice(0, cut);
}

export function firstPdfPath(paths) {
  return paths.find((p) => /\.pdf$/i.test(p)) ?? null;
}

export function isPdfFile(file) {
  return /pdf$/i.test(file.type ?? '') || /\.pdf$/i.test(file.name ?? '');
}

// A cancelled password dialog ends the load with pdf.js's password failure or a
// "destroyed" worker: the user chose that, so it is no error to show. pdf.js does not
// export its password exception, so it is known by name.
export function isCancelledOpen(err) {
  if (err?.name === 'PasswordException') return true;
  return /destroy/i.test(String(err?.message ?? ''));
}

// A readable PDF without a single page: nothing could be shown, saved or printed.
export class EmptyDocumentError extends Error {
  constructor() {
    super('the document has no pages');
    this.name = 'EmptyDocumentError';
  }
}

// Failures whose reason is ours to tell, by error name (the viewer's stalled load is
// known by name so that this file needs nothing of it).
const OPEN_FAILURE_KEYS = { EmptyDocumentError: 'openNoPages', LoadStalledError: 'openStalled' };

// What `openError` says of a failed opening, as { msg, detail } (see failureText), or null
// when there is nothing to say (the user cancelled the password). `text` looks a message key
// up; `lib`: pdf-lib's exports, when loaded.
export function openFailureText(err, text, lib = null) {
  const key = Object.hasOwn(OPEN_FAILURE_KEYS, err?.name ?? '') ? OPEN_FAILURE_KEYS[err.name] : null;
  if (key) return { msg: text(key), detail: null };
  if (isCancelledOpen(err)) return null;
  return failureText(err, text, lib);
}

// ---- Files going out

// A file size in the interface's units ("235 KB", "1,5 Mo"): whole kilobytes up to one
// mebibyte, then megabytes with one decimal in the language's own decimal mark.
export function formatSize(n) {
  if (n > MEBIBYTE) {
    const mb = new Intl.NumberFormat(dateLocale(), { minimumFractionDigits: 1, maximumFractionDigits: 1, useGrouping: false });
    return t('sizeMB', { n: mb.format(n / MEBIBYTE) });
  }
  return t('sizeKB', { n: Math.max(1, Math.round(n / 1024)) });
}

export function stemOf(name) {
  return String(name ?? '').replace(/\.pdf$/i, '');
}

// A browser's save-as downloads beside the original instead of replacing it.
// `suffix` marks a copy that was saved without a chance to name it ("-modified").
export function saveName(name, { suffix = '' } = {}) {
  return `${stemOf(name)}${suffix}.pdf`;
}

// `positions`: the 0-based places of the extracted pages in the document.
export function extractName(name, positions) {
  const tail = positions.length === 1 ? `-p${positions[0] + 1}` : `-${positions.length}p`;
  return `${stemOf(name)}${tail}.pdf`;
}

// The pages selected in the thumbnail panel (`selPages`, a set of uids) in document
// order, else the page at index `current`, else none.
export function selectedPageEntries(pages, selPages, current) {
  const chosen = pages.filter((p) => selPages.has(p.uid));
  if (chosen.length) return chosen;
  return pages[current] ? [pages[current]] : [];
}
