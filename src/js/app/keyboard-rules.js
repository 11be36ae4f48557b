// The window's keyboard shortcuts as pure rules: which action a key press asks for, from
// plain facts about the key and the window, and whether a table of handlers used it.
// No DOM and no shared state.
import { TOOL_KEYS } from './toolbar-rules.js';

const NUDGE_FINE = 1;
const NUDGE_COARSE = 10;
// Page space has y pointing up.
const ARROW_DIRS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, 1], ArrowDown: [0, -1] };

// The decision for one key press, from plain facts about it and the window: an action
// `{ name, arg }`, or null when the key keeps its ordinary effect. The first rule that
// matches wins, so the order below is the meaning.
export function keyAction(k) {
  const key = k.key.length === 1 ? k.key.toLowerCase() : k.key;
  // Apple keyboards use Command where others use Control.
  const ctrl = Boolean(k.ctrl || k.meta);
  const act = (name, arg) => ({ name, arg });
  if (k.modal) return null;

  // Without a document, and over text fields, only these apply.
  if (ctrl && key === 'o') return act('open');
  if (ctrl && key === 'n' && !k.shift) return act('newDocument');
  if (ctrl && key === 's') return act(k.shift ? 'saveAs' : 'save');
  if (ctrl && k.shift && key === 'e') return act('saveFlat');
  if (ctrl && key === 'p') return act('print');
  if (ctrl && key === 'w') return act('close');
  if (ctrl && key === 'f') return act('find');
  if (key === 'F1') return act('shortcuts');
  if (key === 'F4') return act('sidebar');
  if (key === 'F5') return act('presentation');
  // Over a focused check box or slider, its own keys (Space, arrows, paging) act on it.
  if (!k.hasDoc || k.inField || k.controlKey) return null;

  if ((ctrl && (key === '=' || key === '+')) || k.code === 'NumpadAdd') return act('zoomIn');
  if ((ctrl && key === '-') || k.code === 'NumpadSubtract') return act('zoomOut');
  if (ctrl && key === '0') return act('fitWidth');
  if (ctrl && key === '1') return act('actualSize');
  if (ctrl && key === 'z' && !k.shift) return act('undo');
  if (ctrl && (key === 'y' || key === 'z')) return act('redo');
  if (ctrl && key === 'c') return act('copy');
  if (ctrl && key === 'v') return act('paste');
  if (ctrl && key === 'd') return act(k.selected ? 'duplicate' : 'properties');
  if (ctrl && key === 'a' && k.inSidebar) return act('selectAllPages');
  const erase = key === 'Delete' || key === 'Backspace';
  if (erase && k.selected) return act('deleteAnnot');
  if (erase && k.pagesSelected) return act('deletePages');
  if (key === 'Escape') {
    if (k.presenting) return act('endPresentation');
    if (k.selected) return act('deselect');
    if (k.pagesSelected) return act('clearPages');
    if (k.tool !== 'select') return act('selectTool');
  }
  const dir = ARROW_DIRS[key];
  if (dir && k.selected) {
    const step = k.shift ? NUDGE_COARSE : NUDGE_FINE;
    // Alt resizes; the other modifiers move, as they always did.
    return act(k.alt ? 'resize' : 'nudge', [dir[0] * step, dir[1] * step]);
  }
  if (key === 'PageDown' || (key === 'ArrowRight' && !ctrl)
    || (k.presenting && (key === ' ' || key === 'ArrowDown'))) return act('nextPage');
  if (key === 'PageUp' || (key === 'ArrowLeft' && !ctrl) || (k.presenting && key === 'ArrowUp')) {
    return act('prevPage');
  }
  if (key === 'Home') return act('firstPage');
  if (key === 'End') return act('lastPage');
  if (ctrl || k.alt) return null;
  // Enter on a button or a link keeps its own meaning: only with the focus on the pages
  // (or nowhere) does it use the active tool; a presentation is for showing, not drawing.
  if (key === 'Enter' && k.keyDraw && k.onPages && !k.presenting) return act('drawShape');
  if (key === 'i') return act('image');
  if (key === 's') return act('signature');
  if (key === 'k') return act('stamp');
  if (Object.hasOwn(TOOL_KEYS, key)) return act('tool', TOOL_KEYS[key]);
  return null;
}

// Runs `action` (from keyAction) with the table `handlers` (action name → function of the
// action's argument) and answers whether the key was used, that is whether its ordinary
// effect must be prevented. An action with no handler, an operation not built yet, leaves
// the key alone, as does a handler that answers false because it found nothing to do.
export function runKeyAction(handlers, action) {
  if (!action || !Object.hasOwn(handlers, action.name)) return false;
  return handlers[action.name](action.arg) !== false;
}
