// Page organisation as pure rules: the new order after moving, shifting, duplicating and
// deleting pages, rotation arithmetic, the new-document choices, and the decisions of the
// thumbnail panel's pointer handling (click or drag, drop position, edge scrolling, the
// selection a click makes). Plain data in, plain data out: no DOM and no shared state.

// Portrait sizes in PDF points, in the order the new-document dialog lists them.
export const PAGE_FORMATS = [
  { name: 'A4', w: 595.28, h: 841.89 },
  { name: 'A5', w: 419.53, h: 595.28 },
  { name: 'A3', w: 841.89, h: 1190.55 },
  { name: 'Letter', w: 612, h: 792 },
  { name: 'Legal', w: 612, h: 1008 },
];
export const NEWDOC_KEY = 'velnorpdf.newdoc';
export const MIN_NEW_PAGES = 1;
export const MAX_NEW_PAGES = 200;

// A press that moves farther than this before its release is a drag, not a click.
export const DRAG_START_PX = 6;
// Near the panel's top or bottom edge a drag scrolls it, one step per pointer movement.
export const EDGE_ZONE_PX = 30;
export const EDGE_STEP_PX = 12;

// ---- Rotation

export function addRotation(rot, delta) {
  return (((rot + delta) % 360) + 360) % 360;
}

// ---- Page-list orders

// The list with the pages whose uid is in `uids` moved, as one block in document order, to
// the insertion position `targetIndex` (0 to the page count, counted in the list as it is).
// Null when no page moves or the order stays the same, so the caller records no undo step.
export function movedOrder(pages, uids, targetIndex) {
  const moving = pages.filter((p) => uids.has(p.uid));
  if (!moving.length) return null;
  const staying = pages.filter((p) => !uids.has(p.uid));
  const before = pages.slice(0, Math.max(0, targetIndex)).filter((p) => !uids.has(p.uid)).length;
  const next = [...staying.slice(0, before), ...moving, ...staying.slice(before)];
  return next.every((p, i) => p === pages[i]) ? null : next;
}

// The insertion position that moves the selected pages one place up (dir −1) or down (1):
// a single page swaps with its neighbour, a scattered selection is gathered around there.
export function shiftTarget(pages, uids, dir) {
  const first = pages.findIndex((p) => uids.has(p.uid));
  if (first < 0) return null;
  const last = pages.findLastIndex((p) => uids.has(p.uid));
  return dir < 0 ? Math.max(0, first - 1) : Math.min(pages.length, last + 2);
}

// A page entry copied for duplication: every field, a new uid, and new ids for its
// annotations (pictures keep pointing at the same image record). `newId` makes the ids.
export function copyPage(p, newId) {
  const copy = JSON.parse(JSON.stringify(p));
  copy.uid = newId();
  for (const a of copy.annots) a.id = newId();
  return copy;
}

// The list with copies of the chosen pages, in document order, right after the last of them.
export function withDuplicates(pages, uids, newId) {
  const chosen = pages.filter((p) => uids.has(p.uid));
  if (!chosen.length) return null;
  const last = pages.findLastIndex((p) => uids.has(p.uid));
  const copies = chosen.map((p) => copyPage(p, newId));
  return [...pages.slice(0, last + 1), ...copies, ...pages.slice(last + 1)];
}

// The list without the chosen pages, and the current index kept within it. Null when that
// would leave no page (a document needs one).
export function withoutPages(pages, uids, current) {
  const rest = pages.filter((p) => !uids.has(p.uid));
  if (!rest.length) return null;
  return { pages: rest, current: Math.min(current, rest.length - 1) };
}

// Where inserted pages go: "start", "after" (the current page) or "end".
export function insertionIndex(where, current, count) {
  if (where === 'start') return 0;
  if (where === 'after') return Math.min(count, current + 1);
  return count;
}

// ---- New document

// The number of pages asked for: rounded, 1 when that gives no number or 0, within 1 to 200.
export function newDocPageCount(value) {
  const n = Math.round(Number(value));
  if (!Number.isFinite(n) || n === 0) return MIN_NEW_PAGES;
  return Math.min(MAX_NEW_PAGES, Math.max(MIN_NEW_PAGES, n));
}

// The dialog's preselection from the stored text: a known format (else A4) and landscape
// only when stored as such. An unreadable value counts as no choice.
export function newDocChoice(text) {
  let stored = null;
  try {
    stored = JSON.parse(text ?? 'null');
  } catch {
    stored = null;
  }
  const format = PAGE_FORMATS.some((f) => f.name === stored?.format) ? stored.format : 'A4';
  return { format, orientation: stored?.orientation === 'landscape' ? 'landscape' : 'portrait' };
}

export function newDocSize(format, orientation) {
  const f = PAGE_FORMATS.find((x) => x.name === format) ?? PAGE_FORMATS[0];
  return orientation === 'landscape' ? { w: f.h, h: f.w } : { w: f.w, h: f.h };
}

// ---- Thumbnail panel

export function isDrag(dx, dy) {
  return Math.hypot(dx, dy) > DRAG_START_PX;
}

// `middles`: the vertical middle of each thumbnail, in order, in the pointer's coordinates.
// The drop goes before the first thumbnail whose middle lies below the pointer.
export function dropPosition(middles, y) {
  const i = middles.findIndex((m) => m > y);
  return i < 0 ? middles.length : i;
}

// The scroll step of the panel for a pointer at `y` in a panel from `top` to `bottom`.
export function edgeScroll(y, top, bottom) {
  if (y < top + EDGE_ZONE_PX) return -EDGE_STEP_PX;
  if (y > bottom - EDGE_ZONE_PX) return EDGE_STEP_PX;
  return 0;
}

// A click on the page at `index`: the new selection (a set of uids) and anchor (an index or
// null), and whether the view goes to the page. Ctrl toggles the page, Shift selects the
// range from the anchor, a plain click empties the selection and goes to the page.
export function clickSelection(pages, selected, anchor, index, { ctrl = false, shift = false } = {}) {
  const id = pages[index].uid;
  if (ctrl) {
    const next = new Set(selected);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return { selected: next, anchor: index, go: false };
  }
  if (shift && anchor !== null && anchor < pages.length) {
    const [from, to] = anchor <= index ? [anchor, index] : [index, anchor];
    return { selected: new Set(pages.slice(from, to + 1).map((p) => p.uid)), anchor, go: false };
  }
  return { selected: new Set(), anchor: index, go: true };
}

// ---- Sources

// Ids of the registered sources (`ids`) that nothing can show any more: no page entry
// names them and the history does not mention them (`mentioned(id)`), leaving out `keep`.
export function unusedSources(ids, pages, mentioned, keep = []) {
  const used = new Set(pages.map((p) => p.src));
  return ids.filter((id) => !used.has(id) && !keep.includes(id) && !mentioned(id));
}

// Whether two byte arrays hold the same bytes.
export function sameBytes(a, b) {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
