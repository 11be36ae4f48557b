// The active tool and the properties bar: choosing a tool, the bar's controls and their
// palettes, the stamp menu and picture insertion. The bar's content comes from
// toolbar-rules.js; this file reads the events and writes the result.
import { state, undo, redo } from '../state.js';
import { pickImage } from '../platform.js';
import { t, dateLocale } from '../i18n.js';
import { $, $$, el, esc, modal, errorBox, toast, popupMenu } from '../ui.js';
import { refreshAllOverlays } from '../viewer.js';
import {
  DRAW_TOOLS, closeEditor, editAnnotText, setPendingStamp, styleKey, applyStyle, selectedAnnot, deselect, deleteSelected,
  duplicateSelected, registerImage, beginPlacing, cancelPlacing,
} from '../annots.js';
import { hasDoc } from './chrome.js';
import { errorText } from './rules.js';
import {
  FILL_ON, STAMP_MAX_CHARS, hintKey, stampPresets, customStampText, sliderText, propsMarkup,
} from './toolbar-rules.js';

// With these the page overlays take the pointer.
export const CREATING_TOOLS = new Set([...DRAW_TOOLS, 'text', 'note', 'stamp', 'edittext']);

export function setHint() {
  const hint = $('#status-hint');
  const count = state.pages.reduce((n, p) => n + (p.annots?.length ?? 0), 0);
  if (hint) hint.textContent = t(hintKey(state.tool, count), {}, '');
}

export function renderProps() {
  const bar = $('#propsbar');
  if (!bar) return;
  const sel = selectedAnnot();
  const key = sel ? styleKey(sel.a) : state.tool;
  const values = sel ? sel.a : key === 'edittext' ? {} : state.styles[key];
  const idle = !values || !hasDoc() || key === 'select' || key === 'hand';
  bar.classList.toggle('idle', idle);
  const markup = idle ? `<span class="props-title">${esc(t('propsIdle'))}</span>` : propsMarkup(key, values, sel?.a);
  const focused = bar.contains(document.activeElement) ? controlSelector(document.activeElement) : null;
  bar.replaceChildren(...el('div', {}, markup).childNodes);
  // The bar is rebuilt after each choice made in it: the keyboard stays on the same control
  // (or the bar's first one when that control is gone) instead of falling back to the page.
  if (focused) (bar.querySelector(focused) ?? bar.querySelector('button, input, select'))?.focus();
}

// A selector that finds a control of the bar again in its rebuilt markup: its tag and data
// attributes (property, value, action) name it.
function controlSelector(node) {
  const data = [...node.attributes].filter((a) => a.name.startsWith('data-'));
  return node.localName + data.map((a) => `[${a.name}="${CSS.escape(a.value)}"]`).join('');
}

// Undo and redo from every entry point (buttons, keys): the open text editor is committed
// first, at once, so that the step undone is the typing and not the change before it. Its
// own commit on focus loss comes too late: the press that took the focus has run by then.
export function undoStep() {
  closeEditor({ commit: true });
  undo();
}

export function redoStep() {
  closeEditor({ commit: true });
  redo();
}

export function setTool(name) {
  if (!hasDoc() && name !== 'select') return;
  closeEditor({ commit: true });
  cancelPlacing({ quiet: true });
  if (name !== 'select') deselect();
  state.tool = name;
  const viewer = $('#viewer');
  for (const cls of [...viewer.classList]) if (cls.startsWith('tool-')) viewer.classList.remove(cls);
  viewer.classList.add(`tool-${name}`);
  viewer.classList.toggle('drawing', CREATING_TOOLS.has(name));
  for (const btn of $$('[data-tool]')) {
    btn.classList.toggle('active', btn.dataset.tool === name);
    btn.setAttribute('aria-pressed', String(btn.dataset.tool === name));
  }
  refreshAllOverlays();
  renderProps();
  setHint();
}

function controlValue(c) {
  return c.dataset.num !== undefined ? Number(c.value) : c.value;
}

function onPropsInput(e) {
  const c = e.target;
  if (!(c instanceof Element) || c.dataset.prop === undefined) return;
  const value = controlValue(c);
  applyStyle(c.dataset.prop, value);
  if (c.type === 'range') {
    const out = c.parentElement.querySelector('output');
    if (out) out.textContent = sliderText(c.dataset.prop, value);
  }
}

function onPropsChange(e) {
  const c = e.target;
  if (!(c instanceof Element)) return;
  if (c.dataset.fill !== undefined) {
    applyStyle('fill', c.checked ? FILL_ON : null, { endSession: true });
    renderProps();
    return;
  }
  if (c.dataset.prop === undefined) return;
  applyStyle(c.dataset.prop, controlValue(c), { endSession: true });
  if (c.type === 'color') renderProps();
}

function onPropsClick(e) {
  const b = e.target instanceof Element ? e.target.closest('button') : null;
  if (!b) return;
  const sel = selectedAnnot();
  if (b.classList.contains('sw')) {
    applyStyle(b.dataset.prop, b.dataset.val, { endSession: true });
    renderProps();
  } else if (b.dataset.toggle !== undefined) {
    const prop = b.dataset.prop;
    const current = sel ? sel.a[prop] : state.styles[state.tool]?.[prop];
    applyStyle(prop, !current, { endSession: true });
    renderProps();
  } else if (b.dataset.stampMenu !== undefined) {
    stampMenu(b.getBoundingClientRect(), b);
  } else if (b.dataset.act === 'delSel') {
    deleteSelected();
  } else if (b.dataset.act === 'dupSel') {
    duplicateSelected();
  } else if (b.dataset.act === 'editSel' && sel) {
    editAnnotText(sel.p, sel.a);
  }
}

export function initProps() {
  const bar = $('#propsbar');
  bar.addEventListener('input', onPropsInput);
  bar.addEventListener('change', onPropsChange);
  bar.addEventListener('click', onPropsClick);
}

function usePendingStamp(text) {
  setPendingStamp(text);
  setTool('stamp');
  toast(t('clickToPlace'));
}

async function askCustomStamp() {
  let input = null;
  const answer = await modal({
    title: t('customStamp'),
    body: `<input type="text" class="stamp-input" maxlength="${STAMP_MAX_CHARS}" placeholder="${esc(t('stampPlaceholder'))}" aria-label="${esc(t('customStamp'))}">`,
    buttons: [
      { label: t('cancel'), value: null },
      { label: t('ok'), value: () => input.value.trim(), primary: true },
    ],
    onMount: (body) => {
      input = body.querySelector('input');
    },
  });
  const text = customStampText(answer);
  // The stamp colour stays what the last preset made it.
  if (text) usePendingStamp(text);
}

export function stampMenu(anchor, opener = null) {
  // Like every tool but "select", stamps need a document.
  if (!hasDoc()) return;
  const items = stampPresets(new Date(), dateLocale()).map((preset) => ({
    label: preset.text,
    action: () => {
      state.styles.stamp.color = preset.color;
      usePendingStamp(preset.text);
    },
  }));
  popupMenu([...items, '-', { label: t('customStamp'), action: askCustomStamp }], anchor, opener);
}

export async function insertImage() {
  if (!hasDoc()) return;
  const file = await pickImage();
  // The document may have been closed while the picker was open.
  if (!file || !hasDoc()) return;
  let id;
  try {
    id = await registerImage(file);
  } catch (err) {
    console.error('image', err);
    await errorBox(t('imageError', { msg: errorText(err) }));
    return;
  }
  setTool('select');
  beginPlacing(id);
}
