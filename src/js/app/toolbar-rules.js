// The tools and properties bar as plain data: the letter of each tool, the palettes, the
// controls of each style key as markup, the preset and custom stamps. No DOM and no shared
// state; the bar's DOM code in toolbar.js writes the result.
import { t } from '../i18n.js';
import { icon } from '../icons.js';
import { esc } from '../ui.js';

export const TOOL_KEYS = {
  v: 'select', h: 'hand', e: 'edittext', t: 'text', u: 'highlight', d: 'ink', r: 'rect',
  o: 'ellipse', l: 'line', a: 'arrow', n: 'note', w: 'whiteout', x: 'redact', k: 'stamp',
};

export const SWATCHES = ['#111111', '#e5484d', '#f76b15', '#ffc700', '#30a46c', '#1f6feb', '#8e4ec6', '#ffffff'];
export const HL_SWATCHES = ['#ffd400', '#7ee787', '#79c0ff', '#ff9bce', '#ffa657'];
export const PAPER_SWATCHES = ['#ffffff', '#f5f5f5', '#fffbe6', '#000000'];
export const NOTE_SWATCHES = ['#ffc700', '#7ee787', '#79c0ff', '#ff9bce', '#ffa657'];
export const FILL_ON = '#cfe3ff';
export const FONTS = ['Helvetica', 'Times', 'Courier'];

export const STAMP_PRESETS = [
  ['stampApproved', '#1a7f37'],
  ['stampDraft', '#57606a'],
  ['stampConfidential', '#d4242b'],
  ['stampReceived', '#1f6feb'],
  ['stampRejected', '#d4242b'],
  ['stampCopy', '#57606a'],
  ['stampPaid', '#1a7f37'],
  ['stampSeenOn', '#1f6feb'],
];
export const STAMP_MAX_CHARS = 60;

// The status hint's message key for `tool`, on a document holding `annotCount` annotations:
// the selection tool speaks of clicking annotations only where there are some.
export function hintKey(tool, annotCount) {
  return tool === 'select' && annotCount === 0 ? 'hint_selectBare' : `hint_${tool}`;
}

// The preset stamps of the moment `date`; the last one carries that date.
export function stampPresets(date, locale) {
  return STAMP_PRESETS.map(([key, color], i) => ({
    text: i === STAMP_PRESETS.length - 1 ? `${t(key)} ${date.toLocaleDateString(locale)}` : t(key),
    color,
  }));
}

// What a typed custom stamp becomes, or null when it says nothing.
export function customStampText(value) {
  const text = typeof value === 'string' ? value.trim() : '';
  return text ? text.toUpperCase() : null;
}

export function sliderText(prop, value) {
  return prop === 'opacity' ? `${Math.round(value * 100)}%` : String(value);
}

const color = (prop, label, palette) => ({ kind: 'color', prop, label, palette });
const slider = (prop, label, min, max, step) => ({ kind: 'slider', prop, label, min, max, step });
const OPACITY = slider('opacity', 'opacity', 0.1, 1, 0.05);
const FONT_CONTROLS = [{ kind: 'font' }, { kind: 'size' }, { kind: 'bold' }];

// Controls of each style key, in order; "fill" is the box and, when ticked, its colour.
const PROP_ROWS = {
  ink: [color('color', 'color', SWATCHES), slider('width', 'thickness', 0.5, 20, 0.5), OPACITY],
  rect: [color('color', 'stroke', SWATCHES), slider('width', 'thickness', 0, 20, 0.5), { kind: 'fill' }, OPACITY],
  highlight: [color('color', 'color', HL_SWATCHES), slider('opacity', 'opacity', 0.1, 0.9, 0.05)],
  text: [...FONT_CONTROLS, color('color', 'color', SWATCHES)],
  stamp: [...FONT_CONTROLS, color('color', 'color', SWATCHES), { kind: 'stampMenu' }],
  replace: [...FONT_CONTROLS, color('color', 'color', SWATCHES), color('bg', 'background', PAPER_SWATCHES)],
  whiteout: [color('color', 'color', PAPER_SWATCHES)],
  note: [color('color', 'color', NOTE_SWATCHES)],
  image: [OPACITY],
  redact: [{ kind: 'note', text: 'redactNote' }],
  edittext: [{ kind: 'note', text: 'hint_edittext' }],
};
PROP_ROWS.line = PROP_ROWS.ink;
PROP_ROWS.arrow = PROP_ROWS.ink;
PROP_ROWS.ellipse = PROP_ROWS.rect;

function colorMarkup(c, value) {
  const current = String(value ?? '').toLowerCase();
  const swatches = c.palette
    .map((col) => `<button type="button" class="sw${col === current ? ' on' : ''}" data-prop="${c.prop}" data-val="${col}" style="--c:${col}" title="${col}" aria-pressed="${col === current}"></button>`)
    .join('');
  const picker = `<input type="color" data-prop="${c.prop}" value="${esc(value || '#000000')}" title="${esc(t('customColor'))}" aria-label="${esc(t('customColor'))}">`;
  return `<div class="ctl"><span>${esc(t(c.label))}</span><div class="swatches">${swatches}${picker}</div></div>`;
}

function sliderMarkup(c, value) {
  const v = typeof value === 'number' ? value : c.min;
  return `<label class="ctl"><span>${esc(t(c.label))}</span><input type="range" data-prop="${c.prop}" data-num min="${c.min}" max="${c.max}" step="${c.step}" value="${v}"><output>${esc(sliderText(c.prop, v))}</output></label>`;
}

function controlMarkup(c, values, selected) {
  switch (c.kind) {
    case 'color':
      return colorMarkup(c, values[c.prop]);
    case 'slider':
      return sliderMarkup(c, values[c.prop]);
    case 'fill': {
      const on = Boolean(values.fill);
      const box = `<label class="ctl check"><input type="checkbox" data-fill${on ? ' checked' : ''}><span>${esc(t('fill'))}</span></label>`;
      return on ? box + colorMarkup(color('fill', 'fillColor', SWATCHES), values.fill) : box;
    }
    case 'font': {
      const options = FONTS.map((f) => `<option value="${f}"${f === values.font ? ' selected' : ''}>${f}</option>`).join('');
      return `<label class="ctl"><span>${esc(t('font'))}</span><select data-prop="font">${options}</select></label>`;
    }
    case 'size':
      return `<label class="ctl"><span>${esc(t('size'))}</span><input type="number" data-prop="size" data-num min="4" max="200" step="0.5" value="${esc(values.size ?? '')}"></label>`;
    case 'bold': {
      const on = Boolean(values.bold);
      return `<button type="button" class="icon-btn toggle${on ? ' active' : ''}" data-toggle data-prop="bold" aria-pressed="${on}" title="${esc(t('bold'))}" aria-label="${esc(t('bold'))}">${icon('bold', 16)}</button>`;
    }
    case 'stampMenu':
      return selected ? '' : `<button type="button" class="btn small" data-stamp-menu aria-haspopup="menu" aria-expanded="false">${esc(t('chooseStamp'))}</button>`;
    case 'note':
      return `<span class="props-note">${esc(t(c.text))}</span>`;
    default:
      return '';
  }
}

// The bar's content for style key `key` showing `values`; `annot` is the selected
// annotation, if any, which adds the edit, duplicate and delete buttons.
export function propsMarkup(key, values, annot = null) {
  let out = `<span class="props-title">${esc(t(`tool_${key}`))}</span>`;
  for (const c of PROP_ROWS[key] ?? []) out += controlMarkup(c, values, Boolean(annot));
  if (annot) {
    out += '<span class="flex"></span>';
    if (['text', 'replace', 'note'].includes(annot.type)) {
      out += `<button type="button" class="btn small" data-act="editSel">${esc(t('editText'))}</button>`;
    }
    out += `<button type="button" class="icon-btn" data-act="dupSel" title="${esc(`${t('duplicate')} (Ctrl+D)`)}" aria-label="${esc(t('duplicate'))}">${icon('copy', 16)}</button>`;
    out += `<button type="button" class="icon-btn danger" data-act="delSel" title="${esc(`${t('delete')} (${t('key_del')})`)}" aria-label="${esc(t('delete'))}">${icon('trash', 16)}</button>`;
  }
  return out;
}
