// The main menu, the language menu, colour themes, night mode and the two help dialogs
// (keyboard shortcuts, about). Which items the menu holds and the dialogs' contents come
// from menus-rules.js; this file attaches the actions and draws.
import { state } from '../state.js';
import { isDesktop, openUrl, shellName } from '../platform.js';
import { t, setLang, getLang, applyI18n, LANGS } from '../i18n.js';
import { $, esc, el, modal, toast, popupMenu } from '../ui.js';
import { icon } from '../icons.js';
import { pdfjsLib, renderOutline } from '../viewer.js';
import { hasDoc, touchFirst, updatePageInfo } from './chrome.js';
import { openFromDialog, closeDocument } from './document.js';
import { save, saveFlattened, extractPages, doPrint } from './output.js';
import { insertPdf, insertBlankPage } from './pages.js';
import { newDocumentDialog } from './new-document.js';
import { canShareFiles, shareDocument } from './share.js';
import { canInstall, installApp } from './install.js';
import { renderProps, setHint } from './toolbar.js';
import { renderSearchCounter } from './search-bar.js';
import { renderComments } from './comments.js';
import { propertiesDialog } from './properties.js';
import { exportXfdf, importXfdf } from './xfdf.js';
import { mendPageLayers } from './page-layers.js';
import { togglePresentation } from './presentation.js';
import { stored, store, THEME_KEY, NIGHT_KEY } from './storage.js';
import { APP, VERSION, selectedPageCount } from './rules.js';
import {
  OUTPUT_LIBRARY, THEMES, themeOf, themeMenuItems, extractCount, mainMenuItems, shortcutRows, librariesLine,
} from './menus-rules.js';

export const MAKER_URL = 'https://velnor.example';
const HELP_WIDTH = 560;

// ---- Themes and night mode

export function applyTheme(theme) {
  const value = THEMES.includes(theme) ? theme : 'system';
  document.documentElement.dataset.theme = value;
  store(THEME_KEY, value);
}

// The choice is confirmed in words too: "system" may look the same as before.
export function chooseTheme(theme) {
  applyTheme(theme);
  toast(t(`theme_${themeOf(theme)}`));
}

export function themeMenu(anchor, opener = null) {
  const items = themeMenuItems(stored(THEME_KEY), t).map((item) => ({ ...item, action: () => chooseTheme(item.id) }));
  return popupMenu(items, anchor, opener);
}

export function toggleNight() {
  const on = document.body.classList.toggle('night');
  store(NIGHT_KEY, on ? '1' : '0');
}

// ---- Menus

const MENU_ACTIONS = {
  newDoc: newDocumentDialog,
  open: openFromDialog,
  save: () => save({ saveAs: false }),
  saveAs: () => save({ saveAs: true }),
  saveFlat: saveFlattened,
  print: doPrint,
  share: shareDocument,
  closeDoc: closeDocument,
  insertPdf,
  insertBlankAfter: () => insertBlankPage(true),
  extractPages,
  exportXfdf,
  importXfdf,
  properties: propertiesDialog,
  presentation: () => togglePresentation(true),
  nightMode: toggleNight,
  shortcuts: shortcutsDialog,
  about: aboutDialog,
  installApp,
};

export function mainMenu(anchor, opener = null) {
  // The sub-menus open from an item that is gone by then: they belong to the same button.
  const owner = opener ?? (document.activeElement instanceof HTMLElement ? document.activeElement : null);
  const doc = hasDoc();
  const items = mainMenuItems({
    hasDoc: doc,
    desktop: isDesktop,
    canShare: canShareFiles(),
    canInstall: canInstall(),
    extract: extractCount(state.pages.length, doc ? selectedPageCount(state.pages, state.selPages) : 0),
    night: document.body.classList.contains('night'),
    theme: stored(THEME_KEY),
    langName: LANGS[getLang()],
    touch: touchFirst(),
  }, t);
  // The sub-menus open from an item that is gone by then, so they take the menu's place.
  const submenus = { language: () => langMenu(anchor, owner), theme: () => themeMenu(anchor, owner) };
  const withActions = items.map((item) => (item === '-' ? item : {
    ...item,
    action: submenus[item.id] ?? MENU_ACTIONS[item.id],
  }));
  return popupMenu(withActions, anchor, owner);
}

// Everything code has written in the old language is written again; open dialogs and
// the current toast keep theirs.
export function switchLanguage(code) {
  setLang(code);
  applyI18n(document);
  renderProps();
  setHint();
  updatePageInfo();
  renderSearchCounter();
  renderComments();
  if (hasDoc()) renderOutline();
  mendPageLayers($('#pages'));
}

export function langMenu(anchor, opener = null) {
  const current = getLang();
  const items = Object.entries(LANGS).map(([code, name]) => ({
    label: name,
    role: 'menuitemradio',
    checked: code === current,
    action: () => switchLanguage(code),
  }));
  return popupMenu(items, anchor, opener);
}

// ---- Help dialogs

export function shortcutsDialog() {
  const rows = shortcutRows(isDesktop, t)
    .map((r) => `<tr><td><kbd>${esc(r.keys)}</kbd></td><td>${esc(r.text)}</td></tr>`).join('');
  return modal({
    title: t('shortcuts'),
    width: HELP_WIDTH,
    body: `<table class="keys-table">${rows}</table>`,
    buttons: [{ label: t('ok'), value: true, primary: true }],
  });
}

export function aboutDialog() {
  const libraries = librariesLine({ pdfjsVersion: pdfjsLib.version, pdfLib: OUTPUT_LIBRARY, shell: shellName() });
  const body = el('div', { class: 'about' }, `<div class="about-logo">${icon('file', 40)}</div>`
    + `<h3>${esc(APP)} <small>v${esc(VERSION)}</small></h3>`
    + `<p>${esc(t('aboutBody'))}</p>`
    + `<p class="muted about-libs">${esc(libraries)}</p>`
    + `<a class="about-link" href="${esc(MAKER_URL)}">${esc(MAKER_URL.replace(/^https?:\/\//, ''))}</a>`);
  body.querySelector('.about-link').addEventListener('click', (e) => {
    // The window never navigates away: the site opens outside it.
    e.preventDefault();
    openUrl(MAKER_URL);
  });
  return modal({
    title: t('about'),
    body,
    buttons: [{ label: t('ok'), value: true, primary: true }],
  });
}
