// Pure decisions of the main menu and the help dialogs: the colour theme in force, the
// menu's items for a given window, the theme choices, key names in the interface's
// language, the shortcuts table and the about box's libraries line.
// No DOM and no shared state: every fact comes in as an argument.

export const THEMES = ['system', 'light', 'dark'];

// The output library copied into src/vendor/: the maintained fork of pdf-lib, pinned in
// package.json (a unit test keeps the two together).
export const OUTPUT_LIBRARY = '@cantoo/pdf-lib 2.11.1';

// The theme a stored value stands for: anything unknown (nothing stored, a value written
// by another version) is the system's.
export function themeOf(stored) {
  return THEMES.includes(stored) ? stored : 'system';
}

// The theme sub-menu: the three choices, the one in force marked, as radio items so the
// mark is announced too.
export function themeMenuItems(current, t) {
  const now = themeOf(current);
  return THEMES.map((id) => ({ id, label: t(`themeChoice_${id}`), role: 'menuitemradio', checked: id === now }));
}

// A key combination as printed in the interface's language: "{shift}" and the like name
// keys whose labels differ from keyboard to keyboard ("Maj" on a French one).
export function keyText(keys, t) {
  return keys.replace(/\{(\w+)\}/g, (_, name) => t(`key_${name}`));
}

// How many pages "extract" would write: the selected pages, else the current one.
export function extractCount(pageCount, selectedCount) {
  if (pageCount === 0) return 0;
  return selectedCount > 0 ? selectedCount : 1;
}

// The main menu for the facts `f` = { hasDoc, desktop, canShare, canInstall, extract, night,
// theme, langName, touch }, with the texts of `t`. Items are { id, label, icon, kbd,
// disabled, checked, role?, submenu? } or '-' for a separator; `id` names the action the
// caller attaches. Key hints are written in the interface's language, and left out where the
// primary pointer is a finger (`touch`): a phone has no keys to press.
export function mainMenuItems(f, t) {
  const off = !f.hasDoc;
  const item = (id, label, icon, kbd = '', more = {}) => ({
    id, label, icon, kbd: f.touch ? '' : keyText(kbd, t), disabled: false, checked: false, ...more,
  });
  const items = [
    item('newDoc', t('newDoc'), 'addPage', f.desktop ? 'Ctrl+N' : ''),
    item('open', t('open'), 'open', 'Ctrl+O'),
    item('save', t('save'), 'save', 'Ctrl+S', { disabled: off }),
    item('saveAs', t('saveAs'), 'saveAs', 'Ctrl+{shift}+S', { disabled: off }),
    item('saveFlat', t('saveFlat'), 'save', 'Ctrl+{shift}+E', { disabled: off }),
    item('print', t('print'), 'print', 'Ctrl+P', { disabled: off }),
  ];
  if (f.canShare) items.push(item('share', t('share'), 'share', '', { disabled: off }));
  items.push(
    item('closeDoc', t('closeDoc'), 'close', 'Ctrl+W', { disabled: off }),
    '-',
    item('insertPdf', t('insertPdf'), 'insertPdf', '', { disabled: off }),
    item('insertBlankAfter', t('insertBlankAfter'), 'addPage', '', { disabled: off }),
    item('extractPages', t('extractPages', { n: f.extract }), 'extract', '', { disabled: off }),
    item('exportXfdf', t('exportXfdf'), 'extract', '', { disabled: off }),
    item('importXfdf', t('importXfdf'), 'insertPdf', '', { disabled: off }),
    item('properties', t('properties'), 'info', 'Ctrl+D', { disabled: off }),
    '-',
    item('presentation', t('presentation'), 'present', 'F5', { disabled: off }),
    item('nightMode', t('nightMode'), 'invert', '', { checked: Boolean(f.night), role: 'menuitemcheckbox' }),
    // Both name the choice in force, so the sub-menu they open is no surprise.
    item('theme', t(`theme_${themeOf(f.theme)}`), 'theme', '', { submenu: true }),
    item('language', t('languageItem', { name: f.langName }), 'globe', '', { submenu: true }),
    '-',
  );
  if (f.canInstall) items.push(item('installApp', t('installApp'), 'download'));
  items.push(
    item('shortcuts', t('shortcuts'), 'keyboard', 'F1'),
    item('about', t('about'), 'info'),
  );
  return items;
}

// Rows of the keyboard-shortcuts table: the keys (as keyText reads them) and the
// description's message keys, joined by " / " when there are two.
const SHORTCUT_ROWS = [
  ['Ctrl+O', ['open']],
  ['Ctrl+S', ['save']],
  ['Ctrl+{shift}+S', ['saveAs']],
  ['Ctrl+{shift}+E', ['saveFlat']],
  ['Ctrl+P', ['print']],
  ['Ctrl+F', ['search']],
  ['Ctrl+Z / Ctrl+Y', ['undo', 'redo']],
  ['Ctrl + / Ctrl \u2212', ['zoom']],
  ['Ctrl+0', ['fitWidth']],
  ['Ctrl+1', ['actualSize']],
  ['Ctrl + {wheel}', ['zoom']],
  ['← → / PgUp PgDn', ['navigate']],
  ['{home} / {end}', ['firstPage', 'lastPage']],
  ['V', ['tool_select']],
  ['H / {space}', ['tool_hand']],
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
  ['{del}', ['delete']],
  ['Ctrl+C / Ctrl+V', ['copy', 'paste']],
  ['Ctrl+D', ['duplicate']],
  ['{enter}', ['keyDrawHint']],
  ['{arrows}', ['keyMoveHint']],
  ['Alt+{arrows}', ['keyResizeHint']],
  ['{shift}', ['shiftHint']],
  ['F4', ['sidebar']],
  ['F5', ['presentation']],
  ['{esc}', ['escHint']],
];

// [{ keys, text }] for the shortcuts dialog; "new document" exists only in the desktop host.
export function shortcutRows(desktop, t) {
  const rows = desktop ? [['Ctrl+N', ['newDoc']], ...SHORTCUT_ROWS] : SHORTCUT_ROWS;
  return rows.map(([keys, labels]) => ({ keys: keyText(keys, t), text: labels.map((k) => t(k)).join(' / ') }));
}

// The about box's libraries line: pdf.js as loaded, the output library as bundled and,
// in the desktop host, the shell.
export function librariesLine({ pdfjsVersion, pdfLib, shell }) {
  const parts = [`pdf.js ${pdfjsVersion || '?'}`, pdfLib];
  if (shell) parts.push(shell);
  return parts.join(' · ');
}
