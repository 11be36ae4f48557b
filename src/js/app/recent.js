// Recent files (desktop only: a browser has no paths): the stored list and the welcome
// card's list of them.
import { isDesktop, baseName } from '../platform.js';
import { icon } from '../icons.js';
import { $, el, esc } from '../ui.js';
import { stored, store, RECENT_KEY } from './storage.js';
import { parseRecent, withRecent, folderOf } from './rules.js';

export function getRecent() {
  return parseRecent(stored(RECENT_KEY));
}

export function addRecent(path) {
  store(RECENT_KEY, JSON.stringify(withRecent(getRecent(), path)));
}

export function removeRecent(path) {
  store(RECENT_KEY, JSON.stringify(getRecent().filter((p) => p !== path)));
  renderRecent();
}

export function renderRecent() {
  const list = $('#recent-list');
  const paths = isDesktop ? getRecent() : [];
  list.replaceChildren(...paths.map((path) => {
    const item = el('li');
    item.append(el(
      'button',
      { type: 'button', class: 'recent-item', 'data-path': path, title: path },
      `${icon('file', 16)}<span class="r-name">${esc(baseName(path))}</span><span class="r-path">${esc(folderOf(path))}</span>`,
    ));
    return item;
  }));
  $('#recent').hidden = paths.length === 0;
}
