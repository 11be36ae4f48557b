// Entry module of the window document. For now it only dresses the static window:
// stored display preferences, icons and texts. Controls whose features are not wired
// yet have no handler, so pressing them does nothing.
import { applyI18n } from './i18n.js';
import { hydrateIcons } from './icons.js';

export const APP = 'Velnor PDF';
export const VERSION = '1.1.5';

const THEMES = ['system', 'light', 'dark'];
const SMALL_SCREEN = '(max-width: 760px)';

// Storage may be disabled; a failed read counts as nothing stored.
function stored(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function init() {
  const theme = stored('velnorpdf.theme');
  document.documentElement.dataset.theme = THEMES.includes(theme) ? theme : 'system';
  if (stored('velnorpdf.night') === '1') document.body.classList.add('night');
  const sidebar = document.getElementById('sidebar');
  if (stored('velnorpdf.sidebar') === '0' || matchMedia(SMALL_SCREEN).matches) sidebar.classList.add('hidden');
  hydrateIcons();
  applyI18n();
}

// Guarded so the module can be imported outside a window (unit tests under Node).
if (typeof document !== 'undefined') init();
