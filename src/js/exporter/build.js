// Document assembly: the pages of an output job turned into the bytes of a new PDF. The
// primary source is modified in place so its outline, metadata and form survive; pages of
// other sources are copied in; redacted pages and pages of unreadable sources become
// pictures; annotation records become annotation objects (annots-write.js), or are drawn
// into the pages for a flattened copy. Password-protected sources are read with the password
// the user typed (or the empty one), and an output holding pages of a source opened with a
// typed password is protected again with it.
//
// A job is { pages, sources, primary, meta, images }: the page entries to write, the source
// records by id, the primary source's id, the document properties (or null) and the picture
// records by id. The caller takes it when the user asks and the build reads nothing else,
// so a document opened or edited while the build waits cannot change what is written.
import { totalRotation } from '../state.js';
import { lib } from './objects.js';
import { bbox } from '../annots/model.js';
import { untouched } from '../annots/origin.js';
import { newDrawCache, wrapContent, drawAnnot } from './burn.js';
import { rasterPage, splitForRaster } from './raster.js';
import { writeAnnot, markOrigins, unmark, settleOriginals } from './annots-write.js';
import { BURNED, meets, sortRecords, hiddenOnPicture } from './annot-rules.js';
import { loadDocument } from './repair.js';
import { saveCompact } from './write.js';
import { stripReplaced } from './strip-text.js';
import { prepareForCopy, restoreCopiedLinks, clonePage, rebuildPageTree, purgeReplaced, dropUnreachable } from './graph.js';

export const MAKER_URL = 'https://velnor.example';
export const PRODUCER = `Velnor PDF — ${MAKER_URL}`;

// The library yields to the event loop every 100 parsed objects by default, and a yield costs
// at least 4 ms in a browser: on a large file that is most of the load time. (Writing is
// write.js's and does not yield.)
const PARSE_OBJECTS_PER_TICK = 5000;

// Split at every comma or semicolon together with the white space after it.
export function splitKeywords(text) {
  return String(text ?? '')
    .split(/[,;]\s*/)
    .filter((k) => k !== '');
}

// The job for `pages` of the document in `record` (the application's shared record), taken
// when the user asks. Pages and properties are copied, and so are the maps, so that sources
// and pictures an opening releases meanwhile stay reachable for this job.
export function outputJob(record, pages) {
  return {
    pages: structuredClone(pages),
    sources: new Map(record.sources),
    primary: record.primary,
    meta: structuredClone(record.meta),
    images: new Map(record.images),
  };
}

export function hasRedactions(pages) {
  return pages.some((p) => p.annots.some((a) => a.type === 'redact'));
}

export function annotationCount(pages) {
  return pages.reduce((n, p) => n + p.annots.length, 0);
}

// The password of a source: the one the user typed, or the empty one, which opens files
// protected by an owner password only (restrictions without a password to open).
function libOptions(src) {
  return { updateMetadata: false, parseSpeed: PARSE_OBJECTS_PER_TICK, password: src.password ?? '' };
}

// Every permission: the output is opened with the password it was read with, which was
// enough to do anything to it here.
const ALL_PERMISSIONS = Object.freeze({
  printing: 'highResolution', modifying: true, copying: true, annotating: true,
  fillingForms: true, contentAccessibility: true, documentAssembly: true,
});

// The password the output is protected with: that of the primary source when the user
// typed one for it, else that of the first other source of the job's pages opened so. Null
// when no page comes from such a source.
export function outputPassword({ pages, sources, primary }) {
  const typed = (src) => (src?.encrypted && typeof src.password === 'string' ? src.password : null);
  const used = new Set(pages.map((e) => e.src));
  if (used.has(primary) && typed(sources.get(primary)) !== null) return typed(sources.get(primary));
  for (const id of used) {
    const pw = typed(sources.get(id));
    if (pw !== null) return pw;
  }
  return null;
}

// Form values typed into pdf.js are written into the bytes the library loads. When that
// fails with values present, saving without them would silently lose the user's input.
async function sourceBytes(src) {
  const storage = src.pdf?.annotationStorage;
  if (storage && storage.size > 0) {
    try {
      return await src.pdf.saveDocument();
    } catch (err) {
      console.warn('saveDocument failed, form values lost', err);
      throw new Error(err?.message || String(err), { cause: err });
    }
  }
  return src.bytes;
}

// The library is lenient: a damaged file can "load" with fewer pages than pdf.js found in
// it. Such a document cannot stand for the source, so it counts as unreadable.
async function parseWhole(src, bytes) {
  const doc = await loadDocument(bytes, libOptions(src));
  const want = src.proxies?.length;
  if (want && doc.getPageCount() !== want) throw new Error(`${doc.getPageCount()} pages instead of ${want}`);
  return doc;
}

async function loadLib(src) {
  if (!src) return null;
  const bytes = await sourceBytes(src);
  try {
    return await parseWhole(src, bytes);
  } catch (err) {
    console.warn('pdf-lib cannot parse', src.name, err);
    return null;
  }
}

// Whether the library can write a source as vectors, remembered per source record (its
// bytes never change).
const parseable = new WeakMap();

async function canParse(src) {
  if (!parseable.has(src)) {
    let ok = true;
    try {
      await parseWhole(src, src.bytes);
    } catch {
      ok = false;
    }
    parseable.set(src, ok);
  }
  return parseable.get(src);
}

// The sources of the job's pages that will be written as pictures because the library
// cannot read them, even with the repairs of repair.js and the password typed for them: text,
// bookmarks and form fields are not kept for them. Empty when nothing needs a confirmation.
export async function rasterSources({ pages, sources }) {
  const out = [];
  const seen = new Set();
  for (const e of pages) {
    if (seen.has(e.src)) continue;
    seen.add(e.src);
    const src = sources.get(e.src);
    if (src && !(await canParse(src))) out.push(src);
  }
  return out;
}

// A document is shown before all of its page objects are in; entries noted meanwhile carry
// their source's first page's crop box and rotation. The output waits for every page
// object of the job's sources and gives each entry its page's own.
async function exactEntries(entries, sources) {
  const loading = [...new Set(entries.map((e) => e.src))].map((id) => sources.get(id)).filter((src) => src?.pagesReady);
  if (!loading.length) return;
  for (const src of loading) src.fetchPages?.();
  await Promise.all(loading.map((src) => src.pagesReady));
  for (const e of entries) {
    const src = sources.get(e.src);
    const proxy = src?.pagesReady && src.proxies[e.idx];
    if (!proxy) continue;
    e.view = [...proxy.view];
    e.base = proxy.rotate || 0;
  }
}

// An annotation that meets a redaction box leaves the page with what it covered; what is
// drawn into the page (white-out, replaced text) stays, under the black.
function withoutRedacted(annots) {
  const boxes = annots.filter((a) => a.type === 'redact');
  return annots.filter((a) => a.type === 'redact' || BURNED.has(a.type) || !boxes.some((r) => meets(bbox(a), r)));
}

// `timings`, when given, receives the milliseconds spent per phase (for the benchmark).
// `protect` false leaves the output unprotected whatever its sources (printing renders it
// at once and never writes it). The bytes carry `replaced` (characters the standard fonts
// could not write), `protected` (whether a password now guards the output) and `textKept`
// (replacements whose old text could not all be taken out of the page content; their cover
// still hides it). `stripText` false leaves replaced text in the content (the benchmark's
// baseline). `flatten` draws every record into its page (notes excepted, which stay text
// annotations) instead of saving it as an annotation object.
export async function buildPdf(job, { onProgress, timings = null, protect = true, stripText = true, flatten = false } = {}) {
  const { pages: entries, sources, primary: primaryId, meta, images } = job;
  await exactEntries(entries, sources);
  const L = lib();
  let mark = performance.now();
  const phase = (name) => {
    const now = performance.now();
    if (timings) timings[name] = (timings[name] ?? 0) + now - mark;
    mark = now;
  };
  const cache = newDrawCache(images);
  const libs = new Map();
  const primary = sources.get(primaryId);
  const loaded = primary ? await loadLib(primary) : null;
  if (primary) parseable.set(primary, Boolean(loaded));
  const inPlace = Boolean(loaded);
  const out = loaded ?? (await L.PDFDocument.create());
  const primaryPages = inPlace ? out.getPages() : [];
  const marked = inPlace ? markOrigins(out, primaryPages) : [];
  phase('parse');

  const libFor = async (src) => {
    if (src.id === primaryId) return inPlace ? out : null;
    if (!libs.has(src.id)) libs.set(src.id, await loadLib(src));
    return libs.get(src.id);
  };

  // Which page indices each other source must give, so each source is copied with one call.
  const wanted = new Map();
  for (const e of entries) {
    const src = sources.get(e.src);
    if (!src) throw new Error(`missing source for page ${e.uid}`);
    if (src.id === primaryId || e.annots.some((a) => a.type === 'redact')) continue;
    const doc = await libFor(src);
    if (!doc) continue;
    if (!wanted.has(src.id)) wanted.set(src.id, new Set());
    wanted.get(src.id).add(e.idx);
  }
  const copies = new Map(); // source id → Map(idx → copied page)
  const copyFrom = async (src, doc) => {
    if (copies.has(src.id)) return copies.get(src.id);
    const indices = [...wanted.get(src.id)];
    const srcPages = doc.getPages();
    markOrigins(doc, indices.map((i) => srcPages[i]));
    prepareForCopy(doc, indices);
    const pages = await out.copyPages(doc, indices);
    const byIdx = new Map(indices.map((idx, i) => [idx, pages[i]]));
    for (const page of pages) restoreCopiedLinks(out, page, (i) => byIdx.get(i));
    copies.set(src.id, byIdx);
    return byIdx;
  };

  const placed = [];
  const usedPrimary = new Set();
  const usedCopy = new Set();
  for (const e of entries) {
    const src = sources.get(e.src);
    const doc = await libFor(src);
    if (!doc || e.annots.some((a) => a.type === 'redact')) {
      const shown = { ...e, annots: withoutRedacted(e.annots) };
      const items = (await src?.proxies[e.idx]?.getAnnotations?.()) ?? [];
      const hide = hiddenOnPicture(items, e.annots);
      const { page, offset } = await rasterPage(out, shown, { source: src, cache, onProgress, hide });
      placed.push({ entry: shown, page, offset, raster: true });
      continue;
    }
    let page;
    if (src.id === primaryId) {
      if (!usedPrimary.has(e.idx)) {
        usedPrimary.add(e.idx);
        page = primaryPages[e.idx];
      } else {
        page = clonePage(out, primaryPages[e.idx]);
      }
    } else {
      const first = (await copyFrom(src, doc)).get(e.idx);
      const key = `${src.id}:${e.idx}`;
      page = usedCopy.has(key) ? clonePage(out, first) : first;
      usedCopy.add(key);
    }
    placed.push({ entry: e, page, offset: [0, 0], raster: false });
    onProgress?.();
  }

  phase('place');
  const unchanged =
    inPlace && placed.length === primaryPages.length && placed.every((p, i) => p.page === primaryPages[i]);
  if (!unchanged) rebuildPageTree(out, placed.map((p) => p.page));

  let textKept = 0;
  const stored = [];
  for (const { entry, page, offset, raster } of placed) {
    const rotation = totalRotation(entry);
    if ((page.getRotation().angle % 360 + 360) % 360 !== rotation || raster) page.setRotation(L.degrees(rotation));
    const annots = raster ? splitForRaster(entry.annots).over : entry.annots;
    // A picture is a new page: nothing of the page's own annotations is left to settle.
    const kept = raster ? new Set() : settleOriginals(page, annots, { flatten });
    const stays = (a) => kept.has(a.origin?.ref) && untouched(a);
    const { write, burn } = sortRecords(annots, { flatten, raster, isUntouched: stays });
    if (burn.length) {
      if (!raster && stripText) {
        const { kept: left, ready } = stripReplaced(page, annots);
        textKept += left;
        stored.push(ready);
      }
      if (!raster) wrapContent(page, cache);
      for (const a of burn) await drawAnnot(out, page, a, offset, cache);
    }
    for (const a of write) await writeAnnot(out, page, a, offset, cache);
  }
  unmark(marked);

  if (meta) {
    const { title, author, subject, keywords } = meta;
    if (title != null) out.setTitle(title);
    if (author != null) out.setAuthor(author);
    if (subject != null) out.setSubject(subject);
    if (keywords != null) out.setKeywords(splitKeywords(keywords));
  }
  out.setProducer(PRODUCER);
  out.setModificationDate(new Date());

  await Promise.all(stored);
  await out.flush();
  phase('draw');
  if (inPlace) purgeReplaced(out, primaryPages, placed, primaryId);
  dropUnreachable(out);
  phase('clean');

  const password = protect ? outputPassword(job) : null;
  if (password !== null) out.encrypt({ userPassword: password, ownerPassword: password, permissions: ALL_PERMISSIONS, algorithm: 'AES-256' });
  const bytes = await saveCompact(out);
  phase('save');
  bytes.replaced = cache.replaced;
  bytes.protected = password !== null;
  bytes.textKept = textKept;
  return bytes;
}
