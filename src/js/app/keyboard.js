// The window's key handler: gathers the facts about a key press, asks keyboard-rules.js
// for the action and runs it from the table below.
import { state } from '../state.js';
import { $, modalOpen, isTypingTarget, controlOwnsKey } from '../ui.js';
import { setScale, fitScale, zoomStep, scrollToIndex } from '../viewer.js';
import {
  selectedAnnot, deselect, deleteSelected, duplicateSelected, copySelected, paste, nudgeSelected, resizeSelected,
  drawByKey, KEY_DRAW_TOOLS, KEY_PLACE_TOOLS, swallowTyping,
} from '../annots.js';
import { hasDoc, updatePageInfo } from './chrome.js';
import { openFromDialog, closeDocument } from './document.js';
import { save, saveFlattened, doPrint } from './output.js';
import { setTool, stampMenu, insertImage, undoStep, redoStep } from './toolbar.js';
import { keyAction, runKeyAction } from './keyboard-rules.js';
import { deletePages, selectAllPages } from './pages.js';
import { newDocumentDialog } from './new-document.js';
import { signatureDialog } from './signature.js';
import { shortcutsDialog } from './menus.js';
import { toggleSidebar } from './sidebar.js';
import { togglePresentation, isPresenting } from './presentation.js';
import { propertiesDialog } from './properties.js';

function focusSearch() {
  const field = $('#search-input');
  if (!field) return;
  field.focus();
  field.select();
}

function clearPageSelection() {
  state.selPages.clear();
  updatePageInfo();
}

// The operation of each action keyAction can name; each answers false when it did nothing,
// so the key keeps its ordinary effect. An action without an entry leaves its key alone.
const KEY_ACTIONS = {
  open: openFromDialog,
  newDocument: newDocumentDialog,
  save: () => save({ saveAs: false }),
  saveAs: () => save({ saveAs: true }),
  saveFlat: saveFlattened,
  print: doPrint,
  close: closeDocument,
  find: focusSearch,
  shortcuts: shortcutsDialog,
  sidebar: () => toggleSidebar(),
  presentation: () => togglePresentation(!isPresenting()),
  endPresentation: () => togglePresentation(false),
  properties: propertiesDialog,
  zoomIn: () => zoomStep(1),
  zoomOut: () => zoomStep(-1),
  fitWidth: () => setScale(fitScale('width'), 'width'),
  actualSize: () => setScale(1, 'custom'),
  undo: undoStep,
  redo: redoStep,
  // Without an annotation copied, selected page text is copied by the web engine.
  copy: () => copySelected(),
  paste: () => paste(),
  duplicate: duplicateSelected,
  selectAllPages,
  deleteAnnot: deleteSelected,
  deletePages,
  deselect,
  clearPages: clearPageSelection,
  selectTool: () => setTool('select'),
  nudge: ([dx, dy]) => nudgeSelected(dx, dy),
  resize: ([dx, dy]) => resizeSelected(dx, dy),
  drawShape: () => drawByKey(),
  nextPage: () => scrollToIndex(state.current + 1),
  prevPage: () => scrollToIndex(state.current - 1),
  firstPage: () => scrollToIndex(0),
  lastPage: () => scrollToIndex(state.pages.length - 1),
  image: insertImage,
  signature: signatureDialog,
  stamp: () => {
    const button = $('#toolrail [data-tool="stamp"]') ?? $('[data-tool="stamp"]');
    if (button) stampMenu(button.getBoundingClientRect());
  },
  tool: setTool,
};

// The focus is on the page area, or on nothing in particular.
function onPages(target) {
  return !target || target === document.body || target.id === 'viewer' || target.id === 'pages';
}

function onKeyDown(e) {
  const target = e.target instanceof Element ? e.target : null;
  // Typing just after an edit-text press, before its editor opens or after it missed its line:
  // the words were meant for the line, so they must not turn into tools, page jumps or deletions.
  const typed = { key: e.key, ctrl: e.ctrlKey, meta: e.metaKey, alt: e.altKey };
  if (!modalOpen() && !isTypingTarget(target) && swallowTyping(typed)) {
    e.preventDefault();
    return;
  }
  const action = keyAction({
    key: e.key,
    code: e.code,
    ctrl: e.ctrlKey,
    shift: e.shiftKey,
    alt: e.altKey,
    meta: e.metaKey,
    modal: modalOpen(),
    hasDoc: hasDoc(),
    inField: isTypingTarget(target),
    controlKey: controlOwnsKey(target, e.key),
    inSidebar: Boolean(target?.closest('#sidebar')),
    selected: Boolean(selectedAnnot()),
    pagesSelected: state.selPages.size > 0,
    tool: state.tool,
    keyDraw: KEY_DRAW_TOOLS.has(state.tool) || KEY_PLACE_TOOLS.has(state.tool),
    onPages: onPages(target),
    presenting: isPresenting(),
  });
  if (runKeyAction(KEY_ACTIONS, action)) e.preventDefault();
}

// Bubbling phase: fields and dialogs, which listen earlier, see their keys first.
export function initKeyboard() {
  window.addEventListener('keydown', onKeyDown);
}
