// The one click dispatcher behind every toolbar button (`data-act` and `data-tool`), and
// the other controls of the top bar: the zoom selector, the page number field and the
// recent-files list.
import { state } from '../state.js';
import { $, $$ } from '../ui.js';
import { setScale, fitScale, zoomStep, scrollToIndex } from '../viewer.js';
import { updatePageInfo } from './chrome.js';
import { openFromDialog, openFromPath } from './document.js';
import { save, extractPages, doPrint } from './output.js';
import { setTool, stampMenu, insertImage, undoStep, redoStep } from './toolbar.js';
import { toggleMobileSearch } from './search-bar.js';
import { installApp } from './install.js';
import { parsePageNumber } from './rules.js';
import { rotatePages, deletePages, insertBlankPage, insertPdf, pageMenu } from './pages.js';
import { newDocumentDialog } from './new-document.js';
import { signatureDialog } from './signature.js';
import { mainMenu } from './menus.js';
import { toggleSidebar, showTab } from './sidebar.js';

const ACTIONS = {
  open: openFromDialog,
  save: () => save({ saveAs: false }),
  saveAs: () => save({ saveAs: true }),
  extract: extractPages,
  print: doPrint,
  undo: undoStep,
  redo: redoStep,
  prev: () => scrollToIndex(state.current - 1),
  next: () => scrollToIndex(state.current + 1),
  zoomIn: () => zoomStep(1),
  zoomOut: () => zoomStep(-1),
  image: insertImage,
  newDoc: newDocumentDialog,
  signature: signatureDialog,
  rotL: () => rotatePages(-90),
  rotR: () => rotatePages(90),
  delPages: deletePages,
  addPage: () => insertBlankPage(true),
  insertPdf,
  pageMenu: (button) => pageMenu(button.getBoundingClientRect(), button),
  searchToggle: toggleMobileSearch,
  install: installApp,
  menu: (button) => mainMenu(button.getBoundingClientRect(), button),
  sidebar: () => toggleSidebar(),
};

function onDocumentClick(e) {
  const target = e.target instanceof Element ? e.target.closest('[data-act], [data-tool]') : null;
  if (!target || target.closest('#propsbar') || target.matches(':disabled')) return;
  const act = target.dataset.act;
  if (act !== undefined) {
    ACTIONS[act]?.(target);
    return;
  }
  const tool = target.dataset.tool;
  // The stamp tool becomes active only once a stamp is chosen in its menu.
  if (tool === 'stamp') stampMenu(target.getBoundingClientRect(), target);
  else setTool(tool);
}

export function initToolbar() {
  document.addEventListener('click', onDocumentClick);

  const zoom = $('#zoom-select');
  zoom.addEventListener('change', () => {
    const value = zoom.value;
    if (value === 'width' || value === 'page') setScale(fitScale(value), value);
    else setScale(Number(value));
    // Give the keyboard back to the window's shortcuts.
    zoom.blur();
  });

  for (const tab of $$('#sidebar [data-tab]')) tab.addEventListener('click', () => showTab(tab.dataset.tab));

  const pageInput = $('#page-input');
  pageInput.addEventListener('keydown', (e) => {
    e.stopPropagation();
    if (e.key !== 'Enter') return;
    const n = parsePageNumber(pageInput.value);
    if (n !== null && n >= 1) scrollToIndex(n - 1);
    pageInput.blur();
  });
  // Whatever was typed, the field shows the page in view again.
  pageInput.addEventListener('blur', updatePageInfo);

  $('#recent-list').addEventListener('click', (e) => {
    const item = e.target instanceof Element ? e.target.closest('[data-path]') : null;
    if (item) openFromPath(item.dataset.path);
  });
}
