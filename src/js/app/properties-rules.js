// Pure decisions of the document properties dialog and the comments panel: the values of
// the metadata fields, the facts list, whether an apply changes anything, and one row per
// annotation. No DOM and no shared state.
import { toMillimetres } from './rules.js';

export const NO_VALUE = '—';
export const META_FIELDS = ['title', 'author', 'subject', 'keywords'];
export const EXCERPT_CHARS = 120;
const INFO_NAMES = { title: 'Title', author: 'Author', subject: 'Subject', keywords: 'Keywords' };
const NO_COLOUR = '#888';

const text = (v) => (typeof v === 'string' ? v : '');

// The four fields as the dialog shows them: the file's information dictionary, replaced as
// a whole by the user's earlier edit when there is one.
export function metaValues(info, meta) {
  const out = {};
  for (const f of META_FIELDS) out[f] = meta ? text(meta[f]) : text(info?.[INFO_NAMES[f]]);
  return out;
}

// The new `state.meta` after apply, or null when nothing typed differs from what was shown
// (then no undo step is taken). Values are kept as typed, blanks included.
export function appliedMeta(shown, typed) {
  const next = {};
  for (const f of META_FIELDS) next[f] = String(typed[f] ?? '');
  return META_FIELDS.some((f) => next[f] !== shown[f]) ? next : null;
}

// A date object from the PDF date parser, shown as date and time in `locale`, or the
// dash when the date was missing or unreadable.
export function dateText(date, locale) {
  if (!(date instanceof Date) || Number.isNaN(date.getTime())) return NO_VALUE;
  return date.toLocaleString(locale);
}

// `size` is the page's displayed size at zoom 1 in points.
export function pageSizeText(size) {
  return `${toMillimetres(size.w)} × ${toMillimetres(size.h)} mm`;
}

// The facts list as [labelKey, value, className?] rows. `f` = { name, path, fileSize,
// pageCount, pageSize, info, encrypted, created, modified }, every value already text but
// for `info` (the information dictionary with PDFFormatVersion and IsEncrypted) and
// `encrypted` (the password was typed); `yes` and `no` are the texts to show.
export function factRows(f, yes, no) {
  const info = f.info ?? {};
  const or = (v) => (typeof v === 'string' && v !== '' ? v : NO_VALUE);
  const rows = [['fileName', f.name]];
  if (f.path) rows.push(['location', f.path, 'path']);
  rows.push(
    ['fileSize', f.fileSize],
    ['pageCount', String(f.pageCount)],
    ['pageSize', f.pageSize],
    ['pdfVersion', or(info.PDFFormatVersion)],
    ['creator', or(info.Creator)],
    ['producer', or(info.Producer)],
    ['created', f.created],
    ['modified', f.modified],
    ['encrypted', f.encrypted || info.IsEncrypted === true ? yes : no],
  );
  return rows;
}

// The message key naming a record kept only for the list (the viewer draws it): its own
// kind where it has a name, a tool's name for a kind the model has, else "annotation".
const FOREIGN_KINDS = new Set(['Underline', 'StrikeOut', 'Squiggly', 'Polygon', 'PolyLine', 'Caret', 'FileAttachment', 'Sound', 'Redact']);
const MODEL_KINDS = {
  Square: 'tool_rect', Circle: 'tool_ellipse', Line: 'tool_line', Ink: 'tool_ink', Highlight: 'tool_highlight',
  FreeText: 'tool_text', Text: 'tool_note', Stamp: 'tool_stamp',
};

function kindKey(a, styleKeyOf) {
  if (a.type !== 'foreign') return `tool_${styleKeyOf(a)}`;
  if (FOREIGN_KINDS.has(a.subtype)) return `annot_${a.subtype}`;
  return MODEL_KINDS[a.subtype] ?? 'annot_other';
}

// One row per annotation, page by page in document order: { uid, id, color, kind, page,
// excerpt, author, modified, foreign, on }. `kind` is the message key of its kind; `author`
// and `modified` (ISO 8601) are empty when the record has none; `foreign`: the viewer draws
// it, the overlay cannot select it. `selected` is { uid, id } or null.
export function commentRows(pages, selected, styleKeyOf) {
  const rows = [];
  pages.forEach((p, i) => {
    for (const a of p.annots ?? []) {
      rows.push({
        uid: p.uid,
        id: a.id,
        color: a.color || a.bg || NO_COLOUR,
        kind: kindKey(a, styleKeyOf),
        page: i + 1,
        excerpt: typeof a.text === 'string' && a.text ? a.text.slice(0, EXCERPT_CHARS) : '',
        author: text(a.author),
        modified: text(a.modified),
        foreign: a.type === 'foreign',
        on: Boolean(selected && selected.uid === p.uid && selected.id === a.id),
      });
    }
  });
  return rows;
}
