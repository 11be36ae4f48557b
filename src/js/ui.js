// Screen-element toolkit: element helpers, escaping, dialogs, the toast, the busy
// overlay, pop-up menus and debouncing. It holds no document data; its only state is
// the open dialogs, the one open menu and the toast's hide timer.
import { t } from './i18n.js';
import { icon } from './icons.js';

export const TOAST_MS = 2600;
export const DIALOG_WIDTH = 460;
// Distance kept between a dialog and the window's sides, and between a menu and the window's edges.
const DIALOG_SIDE_GAP_PX = 32;
const MENU_EDGE_PX = 4;

// ---- Element helpers

export function $(selector, root = document) {
  return root.querySelector(selector);
}

export function $$(selector, root = document) {
  return Array.from(root.querySelectorAll(selector));
}

export function el(tag, attrs = {}, html = '') {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs ?? {})) {
    if (value === false || value === undefined || value === null) continue;
    if (key === 'class') node.className = Array.isArray(value) ? value.filter(Boolean).join(' ') : String(value);
    else node.setAttribute(key, value === true ? '' : String(value));
  }
  // The one door for markup: callers build it with esc() for every outside text.
  // eslint-disable-next-line no-unsanitized/property
  if (html) node.innerHTML = html;
  return node;
}

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function esc(s) {
  return s === undefined || s === null ? '' : String(s).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}

// Inputs of these types take no typing, so the window's keys still apply over them.
const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit']);

// Whether keys pressed on `node` are the user's typing (text fields, multi-line fields,
// selection lists, editable elements), which the window's shortcuts must leave alone.
// Reads only tagName, type and isContentEditable, so plain records stand in for elements.
export function isTypingTarget(node) {
  if (!node || typeof node !== 'object') return false;
  if (node.isContentEditable) return true;
  const tag = String(node.tagName ?? '').toUpperCase();
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  // An input without a type attribute is a text field.
  return tag === 'INPUT' && !NON_TEXT_INPUTS.has(String(node.type ?? 'text').toLowerCase());
}

// Keys a focused control uses itself beyond typing: a check box toggles with Space, a
// slider moves with the arrows and the paging keys. Over such a control these keys are
// the control's, not the window's; other keys (letters, Ctrl combinations) still reach
// the window. Buttons are left out on purpose: a button clicked with the pointer keeps
// the focus, and Space held to pan must not press it again.
const RANGE_KEYS = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown'];
const CONTROL_KEYS = {
  checkbox: new Set([' ']),
  radio: new Set([' ', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']),
  range: new Set(RANGE_KEYS),
  color: new Set([' ', 'Enter']),
};

// Whether the key `key` (a KeyboardEvent key) pressed on `node` belongs to that element:
// every key of a typing target, and the keys above for the other controls.
export function controlOwnsKey(node, key) {
  if (isTypingTarget(node)) return true;
  if (!node || typeof node !== 'object') return false;
  if (String(node.tagName ?? '').toUpperCase() !== 'INPUT') return false;
  return CONTROL_KEYS[String(node.type ?? '').toLowerCase()]?.has(key) ?? false;
}

export function debounce(fn, ms) {
  let timer = null;
  return function debounced(...args) {
    clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      fn.apply(this, args);
    }, ms);
  };
}

// ---- Dialogs

// Open dialogs, oldest first. Only the newest one answers keys: every dialog watches
// the whole document, and the oldest watcher runs first, so without this an Escape
// meant for the top dialog would close the one beneath it.
const dialogs = [];

export function modalOpen() {
  return dialogs.length > 0;
}

const FOCUS_FIRST = [
  'input:not([type])',
  'input[type=text]',
  'input[type=search]',
  'input[type=email]',
  'input[type=url]',
  'input[type=tel]',
  'input[type=password]',
  'input[type=number]',
  'textarea',
  'select',
].join(',');

// What the keyboard can reach inside a dialog, for keeping Tab inside it.
const TABBABLE = 'a[href], button:not(:disabled), input:not(:disabled), select:not(:disabled), '
  + 'textarea:not(:disabled), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

// Hidden panes (a dialog's other tabs) hold fields too; only what is drawn can take the focus.
function shown(node) {
  return node.getClientRects().length > 0 && getComputedStyle(node).visibility !== 'hidden';
}

function tabbables(root) {
  return Array.from(root.querySelectorAll(TABBABLE)).filter((n) => n.tabIndex >= 0 && shown(n));
}

// Where Tab goes from `index` (-1: nowhere yet) among `count` stops, backwards with Shift:
// round from the last back to the first and the other way, so it never leaves the dialog.
export function nextStop(index, count, backwards) {
  if (count === 0) return -1;
  if (index < 0) return backwards ? count - 1 : 0;
  return (index + (backwards ? count - 1 : 1)) % count;
}

let dialogSeq = 0;

function isMultiline(target) {
  return target instanceof Element && (target.tagName === 'TEXTAREA' || target.isContentEditable);
}

export function modal({ title = '', body = '', buttons = [], width = DIALOG_WIDTH, onMount } = {}) {
  // A pop-up menu left open would stay on screen under the dialog.
  closeMenu();
  return new Promise((resolve, reject) => {
    const entry = {};
    dialogs.push(entry);

    // The focus goes back where it came from when the dialog closes.
    const opener = document.activeElement instanceof HTMLElement && document.activeElement !== document.body
      ? document.activeElement : null;
    const titleId = `modal-title-${++dialogSeq}`;
    const backdrop = el('div', { class: 'modal-backdrop' });
    const box = el('div', { class: 'modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId, tabindex: '-1' });
    box.style.width = `${Math.max(0, Math.min(width, window.innerWidth - DIALOG_SIDE_GAP_PX))}px`;

    const head = el('div', { class: 'modal-head' }, `<h2 id="${titleId}">${esc(title)}</h2>`);
    const closeBtn = el('button', { type: 'button', class: 'icon-btn', 'data-close': true, 'aria-label': t('close') }, icon('close'));
    head.append(closeBtn);

    const bodyEl = el('div', { class: 'modal-body' });
    if (body instanceof Node) {
      bodyEl.append(body);
    } else if (body) {
      // Markup bodies are built by the callers with esc() for every outside text.
      // eslint-disable-next-line no-unsanitized/property
      bodyEl.innerHTML = body;
    }

    const foot = el('div', { class: 'modal-foot' });
    let primary = null;
    for (const b of buttons ?? []) {
      const btn = el('button', { type: 'button', class: ['btn', b.primary && 'primary', b.danger && 'danger'] }, esc(b.label));
      if (b.primary && !primary) primary = btn;
      btn.addEventListener('click', () => {
        const value = typeof b.value === 'function' ? b.value() : b.value;
        // No value: the operation found its input invalid and told the user; keep everything entered.
        if (value !== undefined) close(value);
      });
      foot.append(btn);
    }

    box.append(head, bodyEl, foot);
    backdrop.append(box);

    let closed = false;
    function settle(done) {
      if (closed) return;
      closed = true;
      dialogs.splice(dialogs.indexOf(entry), 1);
      window.removeEventListener('keydown', onKey, true);
      const hadFocus = backdrop.contains(document.activeElement);
      backdrop.remove();
      // Only when the focus was still in the dialog: whatever took it meanwhile keeps it.
      if (hadFocus && opener?.isConnected) opener.focus({ preventScroll: true });
      done();
    }
    function close(value) {
      settle(() => resolve(value === undefined ? null : value));
    }

    function onKey(e) {
      if (dialogs[dialogs.length - 1] !== entry) return;
      if (e.key === 'Tab') {
        // The rest of the window is out of reach while the dialog is up.
        const stops = tabbables(box);
        const to = nextStop(stops.indexOf(document.activeElement), stops.length, e.shiftKey);
        e.preventDefault();
        (stops[to] ?? box).focus();
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopImmediatePropagation();
        close(null);
      } else if (e.key === 'Enter' && !e.shiftKey && !isMultiline(e.target)) {
        // Enter means "the default answer" wherever the focus is, even on another button.
        e.preventDefault();
        e.stopImmediatePropagation();
        primary?.click();
      }
    }

    closeBtn.addEventListener('click', () => close(null));
    backdrop.addEventListener('pointerdown', (e) => {
      if (e.target === backdrop) close(null);
    });
    // The window's capturing phase comes before every other key handler of the page.
    window.addEventListener('keydown', onKey, true);

    document.body.append(backdrop);
    try {
      onMount?.(bodyEl, close);
    } catch (err) {
      // A dialog left open by a failed set-up would block the keyboard for good.
      settle(() => reject(err));
      return;
    }
    if (closed) return;
    // A long text (the shortcuts table) scrolls inside the body: with nothing in it to
    // focus, the keyboard could not scroll it without the body taking the focus itself.
    if (bodyEl.scrollHeight > bodyEl.clientHeight && tabbables(bodyEl).length === 0) bodyEl.tabIndex = 0;
    const field = Array.from(box.querySelectorAll(FOCUS_FIRST)).find((f) => !f.disabled && shown(f));
    if (field) {
      field.focus();
      if (typeof field.select === 'function') field.select();
    } else if (primary) {
      primary.focus();
    } else {
      // No field and no default answer: the dialog itself holds the focus, never the page beneath.
      (tabbables(box)[0] ?? box).focus();
    }
  });
}

export async function confirmBox(message, { title = t('confirm'), ok = t('ok'), cancel = t('cancel'), danger = false } = {}) {
  const value = await modal({
    title,
    body: `<p>${esc(message)}</p>`,
    buttons: [
      { label: cancel, value: false },
      { label: ok, value: true, primary: true, danger },
    ],
  });
  return value === true;
}

export function alertBox(message, title = t('info')) {
  return modal({
    title,
    body: `<p>${esc(message)}</p>`,
    buttons: [{ label: t('ok'), value: true, primary: true }],
  });
}

// A failure told to the user: titled as an error, with the engine's or system's own text
// (`detail`, when there is one) as a line of its own under our message.
export function errorBox(message, detail = null) {
  const more = detail ? `<p class="modal-detail">${esc(t('errorDetail', { msg: detail }))}</p>` : '';
  return modal({
    title: t('error'),
    body: `<p>${esc(message)}</p>${more}`,
    buttons: [{ label: t('ok'), value: true, primary: true }],
  });
}

// ---- Toast and busy overlay

let toastTimer = null;

export function toast(message, kind = 'info', ms = TOAST_MS) {
  const node = document.getElementById('toast');
  if (!node) return;
  node.textContent = message ?? '';
  node.className = `show ${kind}`;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    node.className = '';
  }, ms);
}

// `onCancel`, when given, puts a Cancel button under the message that calls it once;
// `cancellable(false)` takes the button away when the work can no longer stop (a file
// being written).
export function busy(message, { onCancel = null } = {}) {
  const overlay = el('div', { class: 'busy', 'aria-busy': 'true' }, `<div class="busy-ring"></div><div class="busy-msg" role="status">${esc(message)}</div>`);
  const text = overlay.querySelector('.busy-msg');
  let button = null;
  if (onCancel) {
    button = el('button', { type: 'button', class: 'btn busy-cancel' });
    button.textContent = t('cancel');
    button.addEventListener('click', () => {
      button.disabled = true;
      onCancel();
    }, { once: true });
    overlay.append(button);
  }
  document.body.append(overlay);
  // The keyboard reaches the way out without a trip through the page beneath.
  button?.focus();
  return {
    set(value) {
      text.textContent = value ?? '';
    },
    cancellable(on) {
      if (button) button.hidden = !on;
    },
    done() {
      overlay.remove();
    },
  };
}

// ---- Pop-up menus

// Where a menu of size w × h goes for an anchor, in a window of winW × winH; all in
// window pixels. The anchor is an element's box {left, top, right, bottom} or a point {x, y}.
export function placeMenu(anchor, w, h, winW, winH) {
  const isRect = typeof anchor.bottom === 'number';
  const x = isRect ? anchor.left : anchor.x;
  const y = isRect ? anchor.bottom : anchor.y;
  const left = Math.max(MENU_EDGE_PX, Math.min(x, winW - w - MENU_EDGE_PX));
  let top = y;
  if (y + h > winH - MENU_EDGE_PX) top = Math.max(MENU_EDGE_PX, (isRect ? anchor.top : y) - h);
  return { left, top };
}

let openMenu = null;
// The control the menu belongs to (the button that opened it, or what had the focus), which
// gets the focus back when the menu is left from the keyboard.
let menuOpener = null;

function onOutsidePress(e) {
  if (openMenu && !openMenu.contains(e.target)) closeMenu();
}

// Which item the key `key` moves to from `index` (-1: none) among `count` items: the arrows
// step and wrap round, Home and End go to the ends. Other keys: null.
export function menuStep(key, index, count) {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown': return index < 0 ? 0 : (index + 1) % count;
    case 'ArrowUp': return index < 0 ? count - 1 : (index + count - 1) % count;
    case 'Home': return 0;
    case 'End': return count - 1;
    default: return null;
  }
}

function menuItems(menu) {
  return Array.from(menu.querySelectorAll('.menu-item:not(:disabled)'));
}

// Keys while a menu is open. Escape and Tab close the menu and nothing else: the window's own
// Escape (deselecting, leaving a tool) waits for the next press. The arrows, Home and End
// move between the items.
function onMenuKey(e) {
  if (!openMenu) return;
  const back = menuOpener;
  // Keys typed elsewhere while a menu is up (a field the pointer chose) stay with their target.
  const ours = openMenu.contains(document.activeElement) || document.activeElement === back;
  if (e.key === 'Escape' || (e.key === 'Tab' && ours)) {
    e.preventDefault();
    e.stopImmediatePropagation();
    closeMenu();
    if (ours && back?.isConnected) back.focus();
    return;
  }
  if (!ours) return;
  const items = menuItems(openMenu);
  const to = menuStep(e.key, items.indexOf(document.activeElement), items.length);
  if (to === null) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  items[to].focus();
}

export function closeMenu() {
  if (!openMenu) return;
  document.removeEventListener('pointerdown', onOutsidePress, true);
  window.removeEventListener('keydown', onMenuKey, true);
  openMenu.remove();
  openMenu = null;
  if (menuOpener?.hasAttribute('aria-haspopup')) menuOpener.setAttribute('aria-expanded', 'false');
}

// `opener`: the control the menu belongs to, when it is not the one holding the focus (a
// click does not focus a button in every engine, and a submenu is opened from an item
// that is gone by then).
export function popupMenu(items, anchor, opener = null) {
  closeMenu();
  const focused = document.activeElement instanceof HTMLElement && document.activeElement !== document.body
    ? document.activeElement : null;
  menuOpener = opener ?? focused;
  const menu = el('div', { class: 'menu', role: 'menu' });
  // The menu is named after its button ("Menu"), in the language in use.
  const name = menuOpener?.getAttribute('aria-label');
  if (name) menu.setAttribute('aria-label', name);
  for (const item of items) {
    if (item === '-') {
      menu.append(el('div', { class: 'menu-sep', role: 'separator' }));
      continue;
    }
    const lead = item.icon ? icon(item.icon, 16) : '<span class="ic-space"></span>';
    const kbd = item.kbd ? `<kbd>${esc(item.kbd)}</kbd>` : '';
    // Items are reached with the arrows, not Tab (the menu pattern).
    const btn = el(
      'button',
      {
        type: 'button',
        class: ['menu-item', item.checked && 'checked'],
        role: item.role ?? 'menuitem',
        tabindex: '-1',
        disabled: !!item.disabled,
      },
      `${lead}<span class="menu-label">${esc(item.label)}</span>${kbd}`,
    );
    // A check box or radio item says whether it is on; the mark alone is only seen.
    if (item.role) btn.setAttribute('aria-checked', item.checked ? 'true' : 'false');
    if (item.submenu) btn.setAttribute('aria-haspopup', 'menu');
    btn.addEventListener('click', () => {
      // Chosen from the keyboard, the focus goes back to the menu's button first, so a
      // dialog the item opens gives it back there when it closes.
      const back = menuOpener;
      const hadFocus = menu.contains(document.activeElement);
      closeMenu();
      if (hadFocus && back?.isConnected) back.focus({ preventScroll: true });
      item.action?.();
    });
    menu.append(btn);
  }
  menu.style.left = '0px';
  menu.style.top = '0px';
  document.body.append(menu);
  openMenu = menu;
  if (menuOpener?.hasAttribute('aria-haspopup')) menuOpener.setAttribute('aria-expanded', 'true');
  window.addEventListener('keydown', onMenuKey, true);

  const { width, height } = menu.getBoundingClientRect();
  const { left, top } = placeMenu(anchor, width, height, window.innerWidth, window.innerHeight);
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
  // A list of choices opens on the one in force, as a select does.
  const start = menu.querySelector('.menu-item[role="menuitemradio"][aria-checked="true"]') ?? menuItems(menu)[0];
  start?.focus({ preventScroll: true });

  // From the next turn only, so the press that opened the menu does not close it.
  setTimeout(() => {
    if (openMenu === menu) document.addEventListener('pointerdown', onOutsidePress, true);
  }, 0);
  return menu;
}
