// The bookmarks panel: the primary source's outline as a collapsible tree whose entries
// go to their destination in the working document or open their web address outside.
import { state } from '../state.js';
import { openUrl } from '../platform.js';
import { t } from '../i18n.js';
import { byId } from './shared.js';
import { goToDest } from './sources.js';

const INDENT_PX = 8;
const INDENT_STEP_PX = 14;
const CLOSED = '▸';
const OPEN = '▾';

// A rebuild that finishes after a newer one started is dropped.
let outlineSeq = 0;

// An entry leads to a destination (explicit or named, possibly through a GoTo action), a
// navigation action (next, previous, first or last page) or a web address.
function follow(src, item) {
  if (item.dest) goToDest(src, item.dest);
  else if (item.action) src.linkService.executeNamedAction(item.action);
  else if (item.url) openUrl(item.url);
}

// One level of the tree; child levels are built at once and start hidden. Titles are
// set as text, never as markup.
function treeLevel(items, depth, src) {
  const list = document.createElement('ul');
  list.className = 'tree';
  for (const item of items) {
    const li = document.createElement('li');
    const row = document.createElement('div');
    row.className = 'tree-row';
    row.style.paddingLeft = `${INDENT_PX + INDENT_STEP_PX * depth}px`;
    const toggle = document.createElement('button');
    toggle.type = 'button';
    toggle.className = 'tree-toggle';
    const label = document.createElement('span');
    label.className = 'tree-label';
    if (item.bold) label.classList.add('b');
    if (item.italic) label.classList.add('i');
    label.textContent = item.title ?? '';
    label.addEventListener('click', () => follow(src, item));
    row.append(toggle, label);
    li.append(row);
    const children = Array.isArray(item.items) ? item.items : [];
    if (children.length) {
      toggle.textContent = CLOSED;
      const sub = treeLevel(children, depth + 1, src);
      sub.hidden = true;
      li.append(sub);
      toggle.addEventListener('click', () => {
        sub.hidden = !sub.hidden;
        toggle.textContent = sub.hidden ? CLOSED : OPEN;
      });
    } else {
      toggle.classList.add('leaf');
    }
    list.append(li);
  }
  return list;
}

export async function renderOutline() {
  const panel = byId('outline');
  if (!panel) return;
  const seq = ++outlineSeq;
  panel.replaceChildren();
  const src = state.sources.get(state.primary);
  let items = null;
  try {
    items = src ? await src.pdf.getOutline() : null;
  } catch {
    // An outline pdf.js cannot read counts as none.
    items = null;
  }
  if (seq !== outlineSeq) return;
  if (!items?.length) {
    const empty = document.createElement('p');
    empty.className = 'empty';
    empty.textContent = t('noOutline');
    panel.replaceChildren(empty);
    return;
  }
  panel.replaceChildren(treeLevel(items, 0, src));
}
