// The seam between the pointer tools and properties bar on one side and, on the other, the
// text editor, the note dialog, stamp placement and editing of page text. None of those
// is built yet: no editor ever opens, so closing finds none, and the presses and double
// clicks handed over here change nothing.

// The open text editor, { finish({ commit }) }; always absent until the editor exists.
let openEditor = null;

// Commits or discards the open editor's text; nothing when none is open.
export function closeEditor({ commit = true } = {}) {
  const editor = openEditor;
  if (!editor) return;
  openEditor = null;
  editor.finish({ commit });
}

// The "text" tool's press: a new text box at options.x, options.y on page entry p.
export function openTextEditor(_p, _options) {}

// A double click or the bar's edit button on record a: text and replacements reopen the
// editor, notes their dialog; other types have nothing to edit.
export function editAnnotText(_p, _a) {}

// The note dialog for note a; options { isNew } when the "note" tool has just made it.
export function editNote(_p, _a, _options) {}

// The stamp chosen in the stamp menu, placed by the next press of the "stamp" tool.
export function setPendingStamp(_text) {}

// The "stamp" tool's press at a page-space point.
export function placeStamp(_p, _point) {}

// The "edittext" tool's press at a page-space point.
export function onEditTextClick(_p, _point) {}
