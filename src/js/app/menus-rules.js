// Pure decisions of the main menu and the help dialogs: the next colour theme, the menu's
// items for a given window, the shortcuts table and the about box's libraries line.
// No DOM and no shared state: every fact comes in as an argument.

export const THEMES = ['system', 'light', 'dark'];

// The output library copied into src/vendor/: the maintained fork of pdf-lib, pinned in
// package.json (a unit test keeps the two together).
export const OUTPUT_LIBRARY = '@cantoo/pdf-lib 2.11.1';

// The theme after `current` in the cycle; anything not in it (nothing stored, a value
// written by another version) starts the cycle again at "system".
export function nextTheme(current) {
  const i = THEMES.indexOf(current);
  return i < 0 ? 'system' : THEMES[(i + 1) % THEMES.length];
}

// How many pages "extract" would write: the selected pages, else the current one.
export function extractCount(pageCount, selectedCount) {
  if (pageCount === 0) return 0;
  return selectedCount > 0 ? selectedCount : 1;
}

// The main menu for the facts `f` = { hasDoc, desktop, canShare, canInstall, extract, night,
// langName }, with the texts of `t`. Items are { id, label, icon, kbd, disabled, checked }
// or '-' for a separator; `id` names the action the caller attaches. Key hints are the same
// in every language.
export function mainMenuItems(f, t) {
  const off = !f.hasDoc;
  const item = (id, label, icon, kbd = '', more = {}) => ({ id, label, icon, kbd, disabled: false, checked: false, ...more });
  const items = [
    item('newDoc', t('newDoc'), 'addPage', f.desktop ? 'Ctrl+N' : ''),
    item('open', t('open'), 'open', 'Ctrl+O'),
    item('save', t('save'), 'save', 'Ctrl+S', { disabled: off }),
    item('saveAs', t('saveAs'), 'saveAs', 'Ctrl+Maj+S', { disabled: off }),
    item('saveFlat', t('saveFlat'), 'save', 'Ctrl+Maj+E', { disabled: off }),
    item('print', t('print'), 'print', 'Ctrl+P', { disabled: off }),
  ];
  if (f.canShare) items.push(item('share', t('share'), 'share', '', { disabled: off }));
  items.push(
    item('closeDoc', t('closeDoc'), 'close', 'Ctrl+W', { disabled: off }),
    '-',
    item('insertPdf', t('insertPdf'), 'insertPdf', '', { disabled: off }),
    item('insertBlankAfter', t('insertBlankAfter'), 'addPage', '', { disabled: off }),
    item('extractPages', t('extractPages', { n: f.extract }), 'extract', '', { disabled: off }),
    item('properties', t('properties'), 'info', 'Ctrl+D', { disabled: off }),
    '-',
    item('presentation', t('presentation'), 'present', 'F5', { disabled: off }),
    item('nightMode', t('nightMode'), 'invert', '', { checked: Boolean(f.night) }),
    item('theme', t('theme'), 'theme'),
    item('language', `${t('language')} : ${f.langName}`, 'globe'),
    '-',
  );
  if (f.canInstall) items.push(item('installApp', t('installApp'), 'download'));
  items.push(
    item('shortcuts', t('shortcuts'), 'keyboard', 'F1'),
    item('about', t('about'), 'info'),
  );
  return items;
}

// Rows of the keyboard-shortcuts table: the keys as printed (the same in every language)
// and the description's message keys, joined by " / " when there are two.
const SHORTCUT_ROWS = [
  ['Ctrl+O', ['open']],
  ['Ctrl+S', ['save']],
  ['Ctrl+Maj+S', ['saveAs']],
  ['Ctrl+Maj+E', ['saveFlat']],
  ['Ctrl+P', ['print']],
  ['Ctrl+F', ['search']],
  ['Ctrl+Z / Ctrl+Y', ['undo', 'redo']],
  ['Ctrl + / Ctrl \u2212', ['zoom']],
  ['Ctrl+0', ['fitWidth']],
  ['Ctrl+1', ['actualSize']],
  ['Ctrl + molette', ['zoom']],
  ['← → / PgUp PgDn', ['navigate']],
  ['Début / Fin', ['firstPage', 'lastPage']],
  ['V', ['tool_select']],
  ['H / Espace', ['tool_hand']],
  ['E', ['tool_edittext']],
  ['T', ['tool_text']],
  ['U', ['tool_highlight']],
  ['D', ['tool_ink']],
  ['R', ['tool_rect']],
  ['O', ['tool_ellipse']],
  ['L', ['tool_line']],
  ['A', ['tool_arrow']],
  ['N', ['tool_note']],
  ['W', ['tool_whiteout']],
  ['X', ['tool_redact']],
  ['K', ['tool_stamp']],
  ['I', ['tool_image']],
  ['S', ['tool_signature']],
  ['Suppr', ['delete']],
  ['Ctrl+C / Ctrl+V', ['copy', 'paste']],
  ['Ctrl+D', ['duplicate']],
  ['Entrée', ['keyDrawHint']],
  ['Flèches', ['keyMoveHint']],
  ['Alt+flèches', ['keyResizeHint']],
  ['Maj', ['shiftHint']],
  ['F4', ['sidebar']],
  ['F5', ['presentation']],
  ['Échap', ['escHint']],
];

// [{ keys, text }] for the shortcuts dialog; "new document" exists only in the desktop host.
export function shortcutRows(desktop, t) {
  const rows = desktop ? [['Ctrl+N', ['newDoc']], ...SHORTCUT_ROWS] : SHORTCUT_ROWS;
  return rows.map(([keys, labels]) => ({ keys, text: labels.map((k) => t(k)).join(' / ') }));
}

// The about box's libraries line: pdf.js as loaded, the output library as bundled and,
// in the desktop host, the shell.
export function librariesLine({ pdfjsVersion, pdfLib, shell }) {
  const parts = [`pdf.js ${pdfjsVersion || '?'}`, pdfLib];
  if (shell) parts.push(shell);
  return parts.join(' · ');
}
