// Browser storage of the window's preferences and recent files: a failed read counts as
// nothing stored, a failed write is ignored.

export const THEME_KEY = 'velnorpdf.theme';
export const NIGHT_KEY = 'velnorpdf.night';
export const SIDEBAR_KEY = 'velnorpdf.sidebar';
export const SIDEBAR_WIDTH_KEY = 'velnorpdf.sidebarWidth';
export const RECENT_KEY = 'velnorpdf.recent';

export function stored(key) {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function store(key, value) {
  try {
    globalThis.localStorage?.setItem(key, value);
  } catch {
    // A full or disabled storage only costs remembering.
  }
}
