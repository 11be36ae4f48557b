// Entry module of the window document: start-up (`init`), the bus wiring and the close
// guard. Each concern lives in its own file under app/: the chrome refreshes (chrome.js),
// the document workflow (document.js), recent files (recent.js), saving, extracting and
// printing (output.js), the tools and properties bar (toolbar.js), the click dispatcher
// (dispatch.js), the viewer's events (viewer-events.js), the search bar (search-bar.js), the
// menus, themes and help dialogs (menus.js), the sidebar (sidebar.js), presentation mode
// (presentation.js), the properties dialog (properties.js), the comments panel (comments.js)
// and the keyboard (keyboard.js). Their pure decisions are in rules.js, toolbar-rules.js,
// search-rules.js, keyboard-rules.js, menus-rules.js and properties-rules.js. This module
// is the face the rest of the window and the tests import them through.
import { state, on, setDirty, findPage } from './state.js';
import { isDesktop, startupFile, onCloseRequested } from './platform.js';
import { applyI18n } from './i18n.js';
import { hydrateIcons } from './icons.js';
import { $ } from './ui.js';
import { renderOverlay, flushFormChanges } from './viewer.js';
// Loading the annotation module registers the overlay markup with the viewer.
import { endStyleSession, initInteractions, closeEditor } from './annots.js';
import { buildPdf } from './exporter.js';
import { stored, THEME_KEY, NIGHT_KEY, SIDEBAR_KEY } from './app/storage.js';
import {
  SMALL_SCREEN, isMobile, pagesChanged, updateTitle, updatePageInfo, updateZoomInfo, updateHistoryButtons,
} from './app/chrome.js';
import { renderRecent } from './app/recent.js';
import { guardDirty, openDocument, openFromPath, openFileParam } from './app/document.js';
import { initSidebarEdge } from './app/sidebar.js';
import { wireSaving } from './app/output.js';
import { setTool, setHint, renderProps, initProps } from './app/toolbar.js';
import { initToolbar } from './app/dispatch.js';
import { initViewerEvents } from './app/viewer-events.js';
import { initSearch } from './app/search-bar.js';
import { initKeyboard } from './app/keyboard.js';
import { initThumbs } from './app/pages.js';
import { initPinchZoom } from './app/touch.js';
import { initPwa } from './app/install.js';
import { mendPageLayers } from './app/page-layers.js';
import { applyTheme } from './app/menus.js';
import { renderComments, initComments } from './app/comments.js';

export * from './app/rules.js';
export * from './app/toolbar-rules.js';
export * from './app/pwa-rules.js';
export * from './app/touch-rules.js';
export { keyAction, runKeyAction } from './app/keyboard-rules.js';
export { wantsSearch, searchCounter } from './app/search-rules.js';
export { initSearch, toggleMobileSearch } from './app/search-bar.js';
export {
  hasDoc, isMobile, updateTitle, updatePageInfo, updateZoomInfo, updateHistoryButtons, pagesChanged,
} from './app/chrome.js';
export { getRecent, addRecent, removeRecent, renderRecent } from './app/recent.js';
export {
  askPassword, guardDirty, openDocument, openFromPath, closeDocument,
} from './app/document.js';
export { save, extractPages, doPrint, outputIdle } from './app/output.js';
export { canInstall, updateInstallUi, installApp, showUpdateBar, initPwa } from './app/install.js';
export { canShareFiles, shareDocument } from './app/share.js';
export { initPinchZoom } from './app/touch.js';
export {
  selectedEntries, rotatePages, deletePages, duplicatePages, movePages, shiftPages, selectAllPages, insertBlankPage,
  insertPdf, pageMenu, initThumbs,
} from './app/pages.js';
export { newDocumentDialog } from './app/new-document.js';
export {
  mainMenu, langMenu, switchLanguage, applyTheme, chooseTheme, themeMenu, toggleNight, shortcutsDialog, aboutDialog,
} from './app/menus.js';
export { toggleSidebar, closeDrawer, showTab } from './app/sidebar.js';
export { togglePresentation, isPresenting } from './app/presentation.js';
export { propertiesDialog } from './app/properties.js';
export { renderComments, initComments } from './app/comments.js';
export * from './app/menus-rules.js';
export * from './app/properties-rules.js';
export { signatureDialog, trimCanvas, typedSignature } from './app/signature.js';
export * from './app/pages-rules.js';
export * from './app/signature-rules.js';
export {
  CREATING_TOOLS, setHint, renderProps, setTool, initProps, stampMenu, insertImage,
} from './app/toolbar.js';

// ---- Bus wiring

function wireState() {
  on('pages', pagesChanged);
  on('selection', endStyleSession);
  on('selection', renderProps);
  on('history', updateHistoryButtons);
  on('dirty', updateTitle);
  on('dirtyForms', () => {
    if (!state.dirty) setDirty(true);
  });
  on('currentPage', updatePageInfo);
  // The status bar shows the current page's size, which may arrive after the page.
  on('pageSizes', updatePageInfo);
  // The list marks the selected annotation and follows every change of the pages.
  on('annots', renderComments);
  // The selection hint speaks of annotations only while there are some.
  on('annots', setHint);
  on('pages', setHint);
  on('dirty', setHint);
  on('selection', renderComments);
  on('pages', renderComments);
  on('zoom', updateZoomInfo);
  on('stampPlaced', () => setTool('select'));
  on('pageRendered', (pageUid) => {
    mendPageLayers($('#pages'));
    if (state.tool !== 'edittext') return;
    const p = findPage(pageUid);
    if (p) renderOverlay(p);
  });
}

// ---- Start-up

function applySidebarPreference() {
  const hide = stored(SIDEBAR_KEY) === '0' || isMobile();
  $('#sidebar').classList.toggle('hidden', hide);
}

function closeGuard() {
  const guard = () => guardDirty();
  // Leaving a browser page allows no question: only a clean document may go.
  guard.sync = () => {
    closeEditor({ commit: true });
    flushFormChanges();
    return !state.dirty;
  };
  return guard;
}

function init() {
  applyTheme(stored(THEME_KEY) ?? 'system');
  if (stored(NIGHT_KEY) === '1') document.body.classList.add('night');
  applySidebarPreference();
  initSidebarEdge();
  matchMedia(SMALL_SCREEN).addEventListener('change', () => {
    document.body.classList.remove('drawer-open', 'search-open');
    applySidebarPreference();
  });

  hydrateIcons();
  applyI18n();

  initToolbar();
  initProps();
  initInteractions();
  initViewerEvents();
  initThumbs();
  initComments();
  // Before the keyboard handler: the search field keeps its own keys.
  initSearch();
  initKeyboard();
  initPinchZoom();
  initPwa();

  wireState();
  wireSaving();

  setTool('select');
  updateHistoryButtons();
  updateTitle();
  renderRecent();

  onCloseRequested(closeGuard());

  startupFile().then((path) => {
    if (path) openFromPath(path);
  });
  if (!isDesktop) openFileParam();
}

// Guarded so the module can be imported outside a window (unit tests under Node).
if (typeof document !== 'undefined') {
  init();
  window.velnor = {
    state,
    buildPdf,
    open: (bytes, name = 'out.pdf') => openDocument({ name, path: null, bytes }),
  };
}
