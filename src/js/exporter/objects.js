// Reading pdf-lib's object graph: names, references and the dictionaries and arrays
// behind them, whether stored directly or through a reference.

// Read at each use: the page loads pdf-lib as a classic script, and tests under Node set
// the global only after importing the modules.
export const lib = () => globalThis.PDFLib;

export const N = (name) => lib().PDFName.of(name);

export function isRef(v) {
  return v instanceof lib().PDFRef;
}

export function look(ctx, v) {
  return isRef(v) ? ctx.lookup(v) : v;
}

export function dictOf(ctx, v) {
  const d = look(ctx, v);
  return d instanceof lib().PDFDict ? d : null;
}

export function arrayOf(ctx, v) {
  const a = look(ctx, v);
  return a instanceof lib().PDFArray ? a : null;
}

export function nameOf(ctx, v) {
  const n = look(ctx, v);
  return n instanceof lib().PDFName ? n.asString().slice(1) : null;
}

export function isPageLike(ctx, v) {
  const d = dictOf(ctx, v);
  if (!d) return false;
  const type = nameOf(ctx, d.get(N('Type')));
  return type === 'Page' || type === 'Pages' || type === 'Catalog';
}

export function annotRefs(ctx, pageNode) {
  const arr = arrayOf(ctx, pageNode.get(N('Annots')));
  return arr ? arr.asArray() : [];
}

