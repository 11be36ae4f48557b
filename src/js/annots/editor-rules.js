// The text editor's decisions as pure functions: what a finished editor's text becomes,
// what committing it does to the records, and where a stamp's anchor goes so that the
// stamp is centred on the press. No DOM, no shared state.

const isBlank = (s) => s.trim() === '';

// The editor's content as it is stored: a replacement is one line, so a pasted line break
// becomes a space; a text box loses trailing blanks and blank lines, never leading ones.
export function finishedValue(raw, mode) {
  return mode === 'replace' ? raw.replace(/\r\n|\r|\n/g, ' ') : raw.replace(/\s+$/, '');
}

// What committing `value` does: "delete" the edited record, "update" its text, "add" a new
// record, or null for nothing at all (so no empty undo step). `annot` is the edited record
// or null; `runText` the replaced line's text for a new replacement.
export function commitAction({ mode, annot, value, runText = '' }) {
  if (annot) {
    if (mode === 'text' && isBlank(value)) return 'delete';
    return value !== annot.text ? 'update' : null;
  }
  if (isBlank(value)) return null;
  if (mode === 'replace' && value === runText) return null;
  return 'add';
}

// Anchor of a stamp whose text block is w × h, turned by rotDeg, centred on (px, py).
export function stampAnchor(px, py, w, h, rotDeg) {
  const r = ((rotDeg || 0) * Math.PI) / 180;
  const c = Math.cos(r);
  const s = Math.sin(r);
  return [px - ((w / 2) * c + (h / 2) * s), py - ((w / 2) * s - (h / 2) * c)];
}
