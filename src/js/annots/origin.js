// Whether a record read from an annotation that came with the file is still as it was read.
// An untouched one is written back as the original object (its own appearance, its popup);
// comparing contents rather than flagging edits means no operation can forget to flag one,
// and an edit undone counts as untouched again.

// Keys in a fixed order at every depth: records pass through JSON snapshots of the history,
// which keep insertion order, and an edit may add a key that was absent.
function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === 'object') {
    const out = {};
    for (const k of Object.keys(value).sort()) if (value[k] !== undefined) out[k] = canonical(value[k]);
    return out;
  }
  return value;
}

// The record's content without its identity and without the marker itself.
export function originBase(record) {
  const rest = { ...record };
  delete rest.id;
  delete rest.origin;
  return JSON.stringify(canonical(rest));
}

// True for a record made from a file's annotation that no edit has changed since.
export function untouched(record) {
  return Boolean(record?.origin) && originBase(record) === record.origin.base;
}
