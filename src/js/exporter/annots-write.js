// Records saved as PDF annotation objects that every reader shows and can edit: each gets
// the entries readers use to redraw it and an appearance that is exactly what the flattened
// output draws for it (burn.js drawing onto a scratch page whose content becomes a form),
// placed by /BBox = /Rect in the page's user space. And the annotations that came with the
// file, sorted into those kept as they were and those dropped with their popups.
import { untouched } from '../annots/origin.js';
import { lib, N, dictOf, arrayOf, nameOf, look, isRef } from './objects.js';
import { drawAnnot, colorComponents } from './burn.js';
import {
  annotSubtype, annotRect, quadPoints, inkList, lineEntries, defaultAppearance, defaultStyle, richText,
  popupRect, annotName, originalFate, HIGHLIGHT_OPACITY, STAMP_BORDER,
} from './annot-rules.js';

export const NOTE_AUTHOR = 'Velnor PDF';
// Where the build notes, on each annotation that came with a file, which annotation of that
// file it was (its pdf.js id): copying pages and duplicating them renumbers objects.
export const ORIGIN_MARK = 'VelnorOrigin';
const PAGE_SUFFIX = '+P';

const round4 = (n) => Math.round(n * 1e4) / 1e4;

// The record drawn as burn.js draws it, into a form XObject covering `rect`.
async function appearance(out, page, a, offset, cache, rect) {
  const L = lib();
  const ctx = out.context;
  const leaf = L.PDFPageLeaf.withContextAndParent(ctx, page.ref);
  const scratch = L.PDFPage.of(leaf, page.ref, out);
  await drawAnnot(out, scratch, a, offset, cache);
  // No /Matrix: the identity, which with /BBox equal to /Rect draws the form where it was drawn.
  const dict = ctx.obj({ Type: 'XObject', Subtype: 'Form', BBox: rect });
  // The scratch page made every kind of resource dictionary; most forms use none of them.
  const resources = leaf.get(N('Resources'));
  for (const [key, v] of resources.entries()) if (v instanceof L.PDFDict && v.entries().length === 0) resources.delete(key);
  dict.set(N('Resources'), resources);
  // Left unencoded: an appearance is a few hundred bytes, which deflate hardly shrinks, and
  // compressing a thousand of them one by one cost more than the rest of the save.
  const form = L.PDFContentStream.of(dict, scratch.contentStream?.operators ?? [], /* encode = */ false);
  if (scratch.contentStreamRef) {
    ctx.assign(scratch.contentStreamRef, form);
    return scratch.contentStreamRef;
  }
  return ctx.register(form);
}

const text = (s) => lib().PDFHexString.fromText(String(s ?? ''));

// The entries of each kind beyond the common ones.
function kindEntries(a, offset, rgb) {
  const L = lib();
  switch (a.type) {
    case 'rect':
    case 'ellipse':
      return {
        BS: { W: a.width > 0 ? a.width : 0, S: 'S' },
        ...(a.fill ? { IC: colorComponents(a.fill) } : {}),
      };
    case 'line':
    case 'arrow': {
      const { L: ends, LE } = lineEntries(a, offset);
      return {
        L: ends.map(round4),
        LE: LE.map((n) => N(n)),
        BS: { W: a.width, S: 'S' },
        ...(a.type === 'arrow' ? { IC: rgb } : {}),
      };
    }
    case 'ink':
      return { InkList: inkList(a, offset).map((s) => s.map(round4)), BS: { W: a.width, S: 'S' } };
    case 'highlight':
      return { QuadPoints: quadPoints(a, offset).map(round4) };
    case 'text': {
      const common = { DA: L.PDFString.of(defaultAppearance(a, rgb)), Contents: text(a.text) };
      if (a.border) return { ...common, BS: { W: round4(STAMP_BORDER * a.size), S: 'S' } };
      return {
        ...common,
        DS: L.PDFString.of(defaultStyle(a, rgb)),
        RC: text(richText(a, rgb)),
        Q: 0,
        BS: { W: 0, S: 'S' },
      };
    }
    case 'note':
      return { Contents: text(a.text), Name: 'Comment', Open: false };
    default:
      return {};
  }
}

// Adds `a` to `page` as an annotation object; answers its reference, or null for records
// that are not saved as annotations (see annotSubtype). `offset` moves it (pages written as
// pictures); `cache`: the build's drawing cache.
export async function writeAnnot(out, page, a, offset, cache, now = new Date()) {
  const subtype = annotSubtype(a);
  if (!subtype) return null;
  const L = lib();
  const ctx = out.context;
  const rect = annotRect(a, offset ?? [0, 0]).map(round4);
  const apRef = await appearance(out, page, a, offset, cache, rect);
  const rgb = colorComponents(a.color);
  const opacity = a.type === 'highlight' ? (a.opacity ?? HIGHLIGHT_OPACITY) : (a.opacity ?? 1);
  const author = a.author ?? (a.type === 'note' ? NOTE_AUTHOR : null);
  // FreeText's /C is its background, which our text boxes do not have; their colour is in /DA.
  const colour = subtype === 'FreeText' || a.type === 'image' ? {} : { C: rgb };
  const dict = ctx.obj({
    Type: 'Annot',
    Subtype: subtype,
    Rect: rect,
    NM: text(annotName(a)),
    M: L.PDFString.fromDate(now),
    F: 4,
    P: page.ref,
    ...colour,
    CA: round4(opacity),
    ...(author != null ? { T: text(author) } : {}),
    ...(a.subject != null ? { Subj: text(a.subject) } : {}),
    ...kindEntries(a, offset ?? [0, 0], rgb),
    AP: { N: apRef },
  });
  const ref = ctx.register(dict);
  page.node.addAnnot(ref);
  if (a.type === 'note') {
    const popup = ctx.register(ctx.obj({
      Type: 'Annot', Subtype: 'Popup', Rect: popupRect(a, offset ?? [0, 0]).map(round4), Parent: ref, Open: false,
    }));
    dict.set(N('Popup'), popup);
    page.node.addAnnot(popup);
  }
  return ref;
}

// ---- Annotations that came with the file

// The pdf.js id of an object reference ("12R", or "12R3" past generation 0).
export function pdfjsId(ref) {
  return ref.generationNumber ? `${ref.objectNumber}R${ref.generationNumber}` : `${ref.objectNumber}R`;
}

// Notes on every annotation of `pages` (pdf-lib pages) which annotation of its file it is.
// Answers the dictionaries marked, so the marks can be taken off those left in the file.
export function markOrigins(doc, pages) {
  const L = lib();
  const ctx = doc.context;
  const marked = [];
  for (const page of pages) {
    const arr = arrayOf(ctx, page.node.get(N('Annots')));
    if (!arr) continue;
    for (const v of arr.asArray()) {
      const d = isRef(v) ? dictOf(ctx, v) : null;
      if (!d || d.has(N(ORIGIN_MARK))) continue;
      // Copying cuts /P (it would bring the other file's page tree along): the mark says to
      // point it at the page again.
      d.set(N(ORIGIN_MARK), L.PDFString.of(`${pdfjsId(v)}${d.has(N('P')) ? PAGE_SUFFIX : ''}`));
      marked.push(d);
    }
  }
  return marked;
}

export function unmark(dicts) {
  for (const d of dicts) d.delete(N(ORIGIN_MARK));
}

function hasText(ctx, d) {
  for (const key of ['Contents', 'RC']) {
    const v = look(ctx, d.get(N(key)));
    if (v && typeof v.decodeText === 'function' && v.decodeText().trim() !== '') return true;
    if (v instanceof lib().PDFStream) return true;
  }
  return false;
}

// Goes over the annotations `page` came with and drops those that were deleted, edited,
// or (flattened output) drawn into the page instead, each with its popup; the others stay
// as they were. `records`: the page's records. Takes off the build's marks. Answers the
// pdf.js ids of the originals kept, whose records need no object of their own.
export function settleOriginals(page, records, { flatten = false } = {}) {
  const ctx = page.doc.context;
  const kept = new Set();
  const arr = arrayOf(ctx, page.node.get(N('Annots')));
  if (!arr) return kept;
  const byRef = new Map(records.filter((r) => r.origin?.ref).map((r) => [r.origin.ref, r]));
  const dropped = new Set();
  const entries = arr.asArray().map((v) => ({ v, d: dictOf(ctx, v) }));
  for (const { d } of entries) {
    if (!d) continue;
    const marked = d.get(N(ORIGIN_MARK))?.decodeText();
    d.delete(N(ORIGIN_MARK));
    if (!marked) continue; // ours, just written
    const mark = marked.endsWith(PAGE_SUFFIX) ? marked.slice(0, -PAGE_SUFFIX.length) : marked;
    if (mark !== marked) d.set(N('P'), page.ref);
    const subtype = nameOf(ctx, d.get(N('Subtype')));
    if (subtype === 'Popup') continue; // popups follow their parent
    const fate = originalFate({
      record: byRef.get(mark) ?? null,
      subtype,
      hasText: hasText(ctx, d),
      hasAppearance: d.has(N('AP')),
    }, { flatten, isUntouched: untouched });
    if (fate !== 'drop') {
      kept.add(mark);
      continue;
    }
    dropped.add(d);
    const popup = dictOf(ctx, d.get(N('Popup')));
    if (popup) dropped.add(popup);
  }
  for (const { d } of entries) {
    if (d && nameOf(ctx, d.get(N('Subtype'))) === 'Popup' && dropped.has(dictOf(ctx, d.get(N('Parent'))))) dropped.add(d);
  }
  if (dropped.size) page.node.set(N('Annots'), ctx.obj(entries.filter(({ d }) => !dropped.has(d)).map(({ v }) => v)));
  return kept;
}
