// The output written small: every dictionary and array that is not a stream goes into a
// compressed object stream. The library keeps the catalog, the page tree and every page
// dictionary outside them (room for appending an update later, which this program never
// does), and page dictionaries are most of what a large document holds besides its content:
// 500 of them written plain made the output twice as large as a rewrite by other tools.
import { lib } from './objects.js';

// The library's writer leaves out of object streams whatever it recognises by class as a
// catalog, page tree node or page. A plain dictionary over the same entries (the same map,
// nothing copied) is written byte for byte the same, and lands in an object stream. The
// entries of `objects` ([ref, object] pairs, as the context enumerates them) are returned
// with those objects so viewed; everything else is left as it is.
export function asPlainDicts(objects, L = lib()) {
  return objects.map(([ref, obj]) => {
    const special = obj instanceof L.PDFCatalog || obj instanceof L.PDFPageTree || obj instanceof L.PDFPageLeaf;
    return special ? [ref, L.PDFDict.fromMapWithContext(obj.dict, obj.context)] : [ref, obj];
  });
}

// `doc.save(options)` with object streams for every object that may go into one. The view
// lasts for this save only: the document's own objects stay what they were.
export async function saveCompact(doc, options) {
  const ctx = doc.context;
  const own = ctx.enumerateIndirectObjects;
  ctx.enumerateIndirectObjects = function enumerateIndirectObjects() {
    return asPlainDicts(own.call(this));
  };
  try {
    return await doc.save({ ...options, useObjectStreams: true });
  } finally {
    delete ctx.enumerateIndirectObjects;
  }
}
