// Annotations that came with a file become records on their pages (annots/import-rules.js
// decides what each becomes). The first page is read before anything is drawn, so its
// drawing already leaves out what the overlay will draw; the other pages once every page
// object has arrived, in the background. pdf.js passes on most of an annotation; the rest
// (a line's direction, fill colour, opacity, id) is read from the file with the output
// library, only for documents that have such annotations. Records arriving after the
// history began are written into every snapshot, so undo never takes them away; outputs
// wait for them (`annotationsRead`).
import { state, on, emit, uid, amendHistory } from '../state.js';
import { setHiddenAnnots, renderOverlay } from '../viewer.js';
import { loadDocument } from '../exporter.js';
import { storeImage } from '../annots.js';
import { importKind, recordFromAnnotation, hiddenIds } from '../annots/import-rules.js';

// Pages whose annotations are asked for at once: enough to keep the worker busy without
// flooding it ahead of drawings.
const SCAN_BATCH = 32;
const PARSE_OBJECTS_PER_TICK = 2000;
const FIRST_PAGE_WAIT_MS = 3000;

// Source id → { src, items: [{ id, kind, idx, data }], applied, done }
const imports = new Map();

const liveSource = (src) => state.sources.get(src.id) === src;

async function scanPage(entry, idx) {
  const proxy = entry.src.proxies[idx];
  if (!proxy) return;
  const list = await proxy.getAnnotations({ intent: 'display' });
  for (const data of list) {
    const kind = importKind(data);
    if (kind) entry.items.push({ id: data.id, kind, idx, data });
  }
}

// The ids of foreign records still on some page of the source; null before the records
// exist, when foreign annotations stay drawn whatever happens.
function foreignLeft(entry) {
  if (!entry.applied) return null;
  const left = new Set();
  for (const p of state.pages) {
    if (p.src !== entry.src.id) continue;
    for (const a of p.annots) if (a.type === 'foreign' && a.origin) left.add(a.origin.ref);
  }
  return left;
}

function refreshHidden(entry) {
  if (!liveSource(entry.src)) return;
  const pageOf = new Map(entry.items.map((it) => [it.id, it.idx]));
  setHiddenAnnots(entry.src, hiddenIds(entry.items, foreignLeft(entry)), (id) => pageOf.get(id));
}

function refreshAllHidden() {
  for (const [id, entry] of [...imports]) {
    if (state.sources.has(id)) refreshHidden(entry);
    else imports.delete(id);
  }
}

// ---- Values pdf.js leaves out

const asNumber = (L, v) => (v instanceof L.PDFNumber ? v.asNumber() : undefined);

function asNumbers(L, doc, v) {
  const arr = doc.context.lookup(v);
  if (!(arr instanceof L.PDFArray)) return undefined;
  const out = [];
  for (let i = 0; i < arr.size(); i++) {
    const n = asNumber(L, doc.context.lookup(arr.get(i)));
    if (n === undefined) return undefined;
    out.push(n);
  }
  return out;
}

function asText(L, v) {
  return v instanceof L.PDFString || v instanceof L.PDFHexString ? v.decodeText() : undefined;
}

function refOf(L, id) {
  const m = /^(\d+)R(\d*)$/.exec(id);
  return m ? L.PDFRef.of(Number(m[1]), m[2] ? Number(m[2]) : 0) : null;
}

// ---- Stamps whose appearance is a plain picture

const PLACE_SLACK = 0.5; // points: a picture this close to its box's edges fills it
const PAINT_ONLY = /^\s*q\s+([-\d.]+)\s+0\s+0\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+cm\s+\/([^\s/[\]<>()]+)\s+Do\s+Q\s*$/;

const nameOf = (L, v) => (v instanceof L.PDFName ? v.decodeText() : null);

// The picture a stamp's normal appearance paints over its whole box and nothing else, as
// { kind: 'jpeg', bytes } or { kind: 'pixels', width, height, rgba }, or null.
function stampPicture(L, doc, dict) {
  const look = (v) => doc.context.lookup(v);
  const ap = look(dict.get(L.PDFName.of('AP')));
  const form = ap instanceof L.PDFDict ? look(ap.get(L.PDFName.of('N'))) : null;
  if (!(form instanceof L.PDFRawStream)) return null;
  const matrix = asNumbers(L, doc, form.dict.get(L.PDFName.of('Matrix')));
  if (matrix && matrix.join(' ') !== '1 0 0 1 0 0') return null;
  const bbox = asNumbers(L, doc, form.dict.get(L.PDFName.of('BBox')));
  const m = PAINT_ONLY.exec(new TextDecoder('latin1').decode(L.decodePDFRawStream(form).decode()));
  if (!bbox || !m) return null;
  const [a, d, e, f] = m.slice(1, 5).map(Number);
  const fills = [a - (bbox[2] - bbox[0]), d - (bbox[3] - bbox[1]), e - bbox[0], f - bbox[1]].every((x) => Math.abs(x) <= PLACE_SLACK);
  const resources = look(form.dict.get(L.PDFName.of('Resources')));
  const xobjects = resources instanceof L.PDFDict ? look(resources.get(L.PDFName.of('XObject'))) : null;
  const image = xobjects instanceof L.PDFDict ? look(xobjects.get(L.PDFName.of(m[5]))) : null;
  if (!fills || !(image instanceof L.PDFRawStream) || nameOf(L, look(image.dict.get(L.PDFName.of('Subtype')))) !== 'Image') return null;
  const get = (key) => look(image.dict.get(L.PDFName.of(key)));
  const filter = nameOf(L, get('Filter'));
  const space = nameOf(L, get('ColorSpace'));
  const smask = get('SMask');
  if (filter === 'DCTDecode' && !smask && (space === 'DeviceRGB' || space === 'DeviceGray')) {
    return { kind: 'jpeg', bytes: image.contents.slice() };
  }
  const width = asNumber(L, get('Width'));
  const height = asNumber(L, get('Height'));
  const channels = { DeviceRGB: 3, DeviceGray: 1 }[space];
  if (filter !== 'FlateDecode' || asNumber(L, get('BitsPerComponent')) !== 8 || !channels || !(width > 0 && height > 0)) return null;
  const samples = L.decodePDFRawStream(image).decode();
  let alpha = null;
  if (smask instanceof L.PDFRawStream) {
    alpha = L.decodePDFRawStream(smask).decode();
    if (alpha.length < width * height) return null;
  } else if (smask) return null;
  if (samples.length < width * height * channels) return null;
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    for (let c = 0; c < 3; c++) rgba[4 * i + c] = samples[channels * i + (channels === 3 ? c : 0)];
    rgba[4 * i + 3] = alpha ? alpha[i] : 255;
  }
  return { kind: 'pixels', width, height, rgba };
}

// Stores a stamp's picture with the document's pictures; answers its id, or null.
async function storePicture(pic) {
  if (pic.kind === 'jpeg') {
    const bitmap = await createImageBitmap(new Blob([pic.bytes], { type: 'image/jpeg' }));
    const id = storeImage(pic.bytes, 'image/jpeg', bitmap.width, bitmap.height);
    bitmap.close();
    return id;
  }
  const canvas = new OffscreenCanvas(pic.width, pic.height);
  canvas.getContext('2d').putImageData(new ImageData(pic.rgba, pic.width, pic.height), 0, 0);
  const png = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
  return storeImage(png, 'image/png', pic.width, pic.height);
}

function rawOf(L, doc, id) {
  const ref = refOf(L, id);
  const dict = ref && doc.context.lookup(ref);
  if (!(dict instanceof L.PDFDict)) return {};
  const get = (key) => doc.context.lookup(dict.get(L.PDFName.of(key)));
  const raw = {
    L: asNumbers(L, doc, dict.get(L.PDFName.of('L'))),
    IC: asNumbers(L, doc, dict.get(L.PDFName.of('IC'))),
    RD: asNumbers(L, doc, dict.get(L.PDFName.of('RD'))),
    CA: asNumber(L, get('CA')),
    NM: asText(L, get('NM')),
    Subj: asText(L, get('Subj')),
  };
  for (const k of Object.keys(raw)) if (raw[k] === undefined) delete raw[k];
  if (nameOf(L, get('Subtype')) === 'Stamp') {
    try {
      raw.picture = stampPicture(L, doc, dict);
    } catch (err) {
      console.warn('stamp picture unread', id, err);
    }
  }
  return raw;
}

// Map id → raw values, or an empty map when the file cannot be read that way (the records
// then take what pdf.js gave).
async function rawValues(src, ids) {
  const out = new Map();
  const L = globalThis.PDFLib;
  if (!L || !ids.length) return out;
  try {
    const doc = await loadDocument(src.bytes, {
      updateMetadata: false, parseSpeed: PARSE_OBJECTS_PER_TICK, password: src.password ?? '', ignoreEncryption: false,
    });
    for (const id of ids) {
      const raw = rawOf(L, doc, id);
      if (raw.picture) raw.image = { id: await storePicture(raw.picture), rot: 0 };
      delete raw.picture;
      out.set(id, raw);
    }
  } catch (err) {
    console.warn('annotation details unread', err);
  }
  return out;
}

// ---- Records onto the pages

// Each page entry of the source receives the records of its page once: an entry that holds
// one of them already (a snapshot taken after they arrived) is left as it is.
function placeInto(pages, srcId, byIdx, refs) {
  for (const p of pages) {
    if (p.src !== srcId) continue;
    const list = byIdx.get(p.idx);
    if (!list || p.annots.some((a) => a.origin && refs.has(a.origin.ref))) continue;
    // Beneath what the user adds: they lay on the page first.
    p.annots = [...list.map((r) => ({ ...JSON.parse(JSON.stringify(r)), id: uid() })), ...p.annots];
  }
}

function shown(pages, byIdx) {
  for (const p of pages) {
    if (!byIdx.has(p.idx)) continue;
    renderOverlay(p);
    emit('annots', p.uid);
  }
}

function applyRecords(entry, raws) {
  const byIdx = new Map();
  const refs = new Set();
  for (const it of entry.items) {
    const rec = recordFromAnnotation(it.data, raws.get(it.id) ?? {});
    // pdf.js's object is not needed any more; a document with thousands of annotations
    // would otherwise keep them all.
    it.data = null;
    if (!rec) continue;
    // A stamp is a record only once its picture has been read.
    it.kind = rec.type === 'foreign' ? 'foreign' : 'record';
    refs.add(it.id);
    if (!byIdx.has(it.idx)) byIdx.set(it.idx, []);
    byIdx.get(it.idx).push(rec);
  }
  const srcId = entry.src.id;
  Object.assign(entry, { byIdx, refs, applied: true });
  placeInto(state.pages, srcId, byIdx, refs);
  amendHistory((pages) => placeInto(pages, srcId, byIdx, refs));
  shown(state.pages.filter((p) => p.src === srcId), byIdx);
}

// New page entries of a source whose pages are already in the document (the same file
// inserted again): they receive the records read the first time; any other source is
// read now.
export async function importAnnotationsInto(src, entries) {
  const entry = imports.get(src.id);
  if (entry?.applied) {
    if (!entry.byIdx) return;
    placeInto(entries, src.id, entry.byIdx, entry.refs);
    shown(entries, entry.byIdx);
    return;
  }
  if (!entry) await startAnnotationImport(src);
  continueAnnotationImport(src);
}

// ---- The reading itself

// Starts reading the annotations of source `src`; resolves once its first page's are known
// and left out of its drawing. `continueAnnotationImport` reads the rest once the source's
// pages are in the document.
export async function startAnnotationImport(src) {
  const entry = { src, items: [], applied: false, done: null };
  imports.set(src.id, entry);
  const first = scanPage(entry, 0).then(
    () => refreshHidden(entry),
    (err) => console.warn('annotations of the first page unread', err),
  );
  // A page whose annotations take pdf.js long to read does not hold the opening up: its
  // drawing is made again once they are known.
  let timer;
  const bound = new Promise((resolve) => {
    timer = setTimeout(resolve, FIRST_PAGE_WAIT_MS);
  });
  await Promise.race([first, bound]);
  clearTimeout(timer);
  entry.first = first;
  return entry;
}

export function continueAnnotationImport(src) {
  const entry = imports.get(src.id);
  if (!entry || entry.done) return;
  entry.done = readRest(entry)
    .catch((err) => {
      // A document closed meanwhile has nothing left to read.
      if (liveSource(src)) console.warn('annotations unread', err);
    })
    .finally(() => {
      entry.settled = true;
    });
}

// Whether an open source's annotations are still being read.
export function annotationsPending() {
  for (const [id, entry] of imports) if (state.sources.has(id) && entry.done && !entry.settled) return true;
  return false;
}

async function readRest(entry) {
  const { src } = entry;
  await entry.first;
  await src.pagesReady.catch(() => {});
  for (let i = 1; i < src.proxies.length && liveSource(src); i += SCAN_BATCH) {
    const batch = [];
    for (let k = i; k < Math.min(i + SCAN_BATCH, src.proxies.length); k++) {
      batch.push(scanPage(entry, k).catch((err) => console.warn('annotations of a page unread', k + 1, err)));
    }
    await Promise.all(batch);
  }
  if (!liveSource(src)) return;
  refreshHidden(entry);
  if (!entry.items.length) {
    entry.applied = true;
    return;
  }
  const raws = await rawValues(src, entry.items.map((it) => it.id));
  if (!liveSource(src)) return;
  applyRecords(entry, raws);
  refreshHidden(entry);
}

// Resolves once every annotation of every open source is a record: outputs wait for it so
// that what they write holds them.
export async function annotationsRead() {
  for (const [id, entry] of [...imports]) {
    if (!state.sources.has(id)) imports.delete(id);
    else if (entry.done) await entry.done;
  }
}

// A deleted foreign record, or one brought back by undo, changes what the viewer draws.
on('annots', refreshAllHidden);
on('pages', refreshAllHidden);
