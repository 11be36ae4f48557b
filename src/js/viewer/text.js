// Page text and text runs, cached per source page (key "source id:page index"), so that
// duplicated pages share them; emptied when the sources are released. The joining,
// folding and merging rules are in text-rules.js.
import { state, getProxy } from '../state.js';
import { pageProxy } from './geometry.js';
import { joinItems, foldText, buildRuns, measuredAdvance, fontMeasure } from './text-rules.js';

export const textCache = new Map();
export const runCache = new Map();
// Extractions under way, so that a search and the edit-text tool asking for the same
// page at once share one trip to the worker.
const pending = new Map();

const keyOf = (p) => `${p.src}:${p.idx}`;

// The page text record from pdf.js's text content: {text, folded, spans, styles}.
export function pageTextRecord(content) {
  const { text, spans } = joinItems(content.items);
  return { text, folded: foldText(text), spans, styles: content.styles ?? {} };
}

// Text is measured in a size large enough that rounding does not show in the proportions.
const MEASURE_PX = 100;
let measureContext = null;
let measureFont = '';
const fontMeasures = new WeakMap();

// Widths in the font family the text layer lays an item's span out with (the family pdf.js
// names in the text content's styles); nothing for vertical text.
function layoutMeasure(style) {
  if (!style || style.vertical) return null;
  const font = `${MEASURE_PX}px ${style.fontFamily || 'sans-serif'}`;
  return (str) => {
    measureContext ??= document.createElement('canvas').getContext('2d');
    if (!measureContext) return 0;
    if (measureFont !== font) {
      measureContext.font = font;
      measureFont = font;
    }
    return measureContext.measureText(str).width;
  };
}

// Widths of the font pdf.js loaded for the item, known once a page using it was drawn.
function loadedMeasure(proxy, fontName) {
  let font = null;
  try {
    if (proxy?.commonObjs.has(fontName)) font = proxy.commonObjs.get(fontName);
  } catch {
    font = null;
  }
  if (!font || typeof font !== 'object') return null;
  if (!fontMeasures.has(font)) fontMeasures.set(font, fontMeasure(font));
  return fontMeasures.get(font);
}

// How far into an item of page `p` each unit starts: from the glyph widths of the font
// pdf.js loaded when it is known (the page or another page with the font was drawn), else
// from the text layer's own layout, so a highlight covers the letters a selection of the
// same text covers; the even split only when neither can measure the item.
export function pageAdvance(p, styles) {
  const proxy = getProxy(p);
  return measuredAdvance((item) => {
    const glyphs = loadedMeasure(proxy, item.fontName);
    if (glyphs && glyphs(item.str) > 0) return glyphs;
    return layoutMeasure(styles[item.fontName]);
  });
}

export function pageText(p) {
  const key = keyOf(p);
  const cached = textCache.get(key);
  if (cached) return Promise.resolve(cached);
  let job = pending.get(key);
  if (!job) {
    const src = state.sources.get(p.src);
    // Search and runs use the normalised text (ligatures split, compatibility forms
    // unified); the text layer is built without normalisation.
    job = Promise.resolve()
      .then(() => pageProxy(p))
      .then((proxy) => proxy.getTextContent({ disableNormalization: false }))
      .then((content) => {
        const record = pageTextRecord(content);
        // A source released meanwhile (another document opened) keeps nothing cached.
        if (state.sources.get(p.src) === src) textCache.set(key, record);
        return record;
      })
      .finally(() => pending.delete(key));
    pending.set(key, job);
  }
  return job;
}

// The font of an item as far as pdf.js knows it: its own name exists only once the page's
// fonts were loaded by a drawing; before that, runs are classified by the family alone.
function fontLookup(proxy, styles) {
  return (item) => {
    let name = '';
    try {
      if (proxy.commonObjs.has(item.fontName)) name = proxy.commonObjs.get(item.fontName)?.name ?? '';
    } catch {
      name = '';
    }
    return { name: typeof name === 'string' ? name : '', family: styles[item.fontName]?.fontFamily ?? '' };
  };
}

export async function textRuns(p) {
  const key = keyOf(p);
  const cached = runCache.get(key);
  if (cached) return cached;
  const src = state.sources.get(p.src);
  const record = await pageText(p);
  const again = runCache.get(key);
  if (again) return again;
  const runs = buildRuns(record.spans.map((s) => s.item), fontLookup(await pageProxy(p), record.styles));
  if (state.sources.get(p.src) === src) runCache.set(key, runs);
  return runs;
}

export function cachedRuns(p) {
  return runCache.get(keyOf(p)) ?? null;
}
