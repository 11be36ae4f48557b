// The overlay markup: what each page view and thumbnail shows above the rendered page
// (search hits, editable text runs, annotations, the shape being drawn, the selection
// frame and handles) as SVG text in page space, inside one group that carries the page
// viewport matrix, so one markup serves every zoom and rotation. The viewer asks for it through a registration.
import { state, findPage } from '../state.js';
import { esc } from '../ui.js';
import { setOverlayMarkup, cachedRuns, textRuns, renderOverlay, refreshAllOverlays } from '../viewer.js';
import {
  BOXED, LINES, LINE_H, fmt, fontCss, baselineOf, hasMeasure, setMeasure, textDims, bbox, inkPath,
  arrowGeometry, runKeyOf, NOTE_OUTLINE, NOTE_LINES, NOTE_STROKE_OPACITY,
} from './model.js';

// On screen, widths come from the browser's own 2D context, made on first use. A measurer
// supplied earlier (a test, a tool without a canvas) is kept.
// A stack of a bundled face (UNICODE_CSS).
const BUNDLED_FIRST = /px 'Velnor /;

function canvasMeasurer() {
  let ctx = null;
  const asked = new Set();
  const measure = (cssFont, str) => {
    if (!ctx) {
      const canvas =
        typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(1, 1) : document.createElement('canvas');
      ctx = canvas.getContext('2d');
    }
    // A bundled face is fetched on first use; until it is there the canvas measures a
    // fallback, so once it arrives every width is measured again and overlays redrawn.
    if (BUNDLED_FIRST.test(cssFont) && !asked.has(cssFont) && !document.fonts.check(cssFont, str)) {
      asked.add(cssFont);
      document.fonts.load(cssFont, str).then(
        () => {
          setMeasure(measure);
          refreshAllOverlays();
        },
        () => {},
      );
    }
    ctx.font = cssFont;
    return ctx.measureText(str).width;
  };
  return measure;
}

if (!hasMeasure()) setMeasure(canvasMeasurer());

// Set by the drawing tools (gestures.js) and by the text editor, which hides the record it edits.
export let draft = null; // { uid, annot } being drawn
export let editingId = null; // id of the text record whose editor is open

export function setDraft(d) {
  draft = d;
}

export function setEditingId(id) {
  editingId = id;
}

// Chosen once: a touch screen gets larger handles and grab margins.
const COARSE = typeof matchMedia === 'function' && matchMedia('(pointer: coarse)').matches;
export const HANDLE_PX = COARSE ? 22 : 8;
export const HIT_PAD_PX = COARSE ? 10 : 3;
// Below 20 % zoom the grab margin stops growing, or it would swallow whole pages.
const MIN_MARGIN_SCALE = 0.2;
const SEL_STROKE_PX = 1.25;
const SEL_GAP_PX = 2;

// Attribute list from [name, value] pairs; numbers are coordinates unless marked raw.
function attrs(list) {
  let out = '';
  for (const [name, value] of list) {
    if (value === undefined || value === null) continue;
    out += ` ${name}="${typeof value === 'number' ? fmt(value) : esc(value)}"`;
  }
  return out;
}

// Values "written as stored" (widths, sizes, opacities, angles) keep their digits.
function raw(v) {
  return v === undefined || v === null ? null : String(v);
}

function opacityAttr(a) {
  return ['opacity', typeof a.opacity === 'number' && a.opacity < 1 ? raw(a.opacity) : null];
}

function rectTag(cls, x, y, w, h, extra = []) {
  return `<rect${attrs([['class', cls], ['x', x], ['y', y], ['width', w], ['height', h], ...extra])}/>`;
}

function hitRect(box, m) {
  return rectTag('hit', box.x - m, box.y - m, box.w + 2 * m, box.h + 2 * m);
}

function grabMargin() {
  return HIT_PAD_PX / Math.max(state.scale, MIN_MARGIN_SCALE);
}

// Local frame at (x, y) turned by rot and flipped to y down, for text and pictures.
function frameTransform(x, y, rot) {
  return `translate(${fmt(x)} ${fmt(y)}) rotate(${raw(rot || 0)}) scale(1 -1)`;
}

function textTag(a, spans) {
  return `<text${attrs([
    ['font-family', fontCss(a.font, a.text)],
    ['font-size', raw(a.size)],
    ['font-weight', a.bold ? '700' : '400'],
    ['fill', a.color],
    ['xml:space', 'preserve'],
  ])}>${spans}</text>`;
}

const NOTE_STROKE = `rgba(0,0,0,${NOTE_STROKE_OPACITY})`;

function bodyMarkup(a) {
  switch (a.type) {
    case 'rect':
      return rectTag(null, a.x, a.y, a.w, a.h, [
        ['fill', a.fill || 'none'],
        ['stroke', a.color],
        ['stroke-width', raw(a.width)],
        opacityAttr(a),
      ]);
    case 'ellipse':
      return `<ellipse${attrs([
        ['cx', a.x + a.w / 2],
        ['cy', a.y + a.h / 2],
        ['rx', a.w / 2],
        ['ry', a.h / 2],
        ['fill', a.fill || 'none'],
        ['stroke', a.color],
        ['stroke-width', raw(a.width)],
        opacityAttr(a),
      ])}/>`;
    case 'highlight':
      // On text, one rectangle per marked line, filled as one shape so that the colour is
      // laid once even where two lines touch.
      if (Array.isArray(a.rects) && a.rects.length) {
        return `<path${attrs([
          ['class', 'hl'],
          ['d', a.rects.map((r) => `M${fmt(r.x)} ${fmt(r.y)}h${fmt(r.w)}v${fmt(r.h)}h${fmt(-r.w)}Z`).join('')],
          ['fill', a.color],
          ['fill-opacity', raw(a.opacity ?? 0.4)],
        ])}/>`;
      }
      return rectTag('hl', a.x, a.y, a.w, a.h, [
        ['fill', a.color],
        ['fill-opacity', raw(a.opacity ?? 0.4)],
      ]);
    case 'whiteout':
      return rectTag(null, a.x, a.y, a.w, a.h, [['fill', a.color || '#ffffff']]);
    case 'redact':
      return rectTag('redact', a.x, a.y, a.w, a.h, [['fill', '#000']]);
    case 'line':
      return lineTag(a.x1, a.y1, a.x2, a.y2, a, [opacityAttr(a)]);
    case 'arrow': {
      const { shaft, head } = arrowGeometry(a);
      const [p0, p1, p2] = head.map(([x, y]) => `${fmt(x)} ${fmt(y)}`);
      return `<g${attrs([opacityAttr(a)])}>${lineTag(...shaft, a, [])}<path${attrs([
        ['d', `M${p0} L${p1} L${p2} Z`],
        ['fill', a.color],
      ])}/></g>`;
    }
    case 'ink':
      return `<path${attrs([
        ['d', inkPath(a.points ?? [])],
        ['fill', 'none'],
        ['stroke', a.color],
        ['stroke-width', raw(a.width)],
        ['stroke-linecap', 'round'],
        ['stroke-linejoin', 'round'],
        opacityAttr(a),
      ])}/>`;
    case 'image': {
      const img = state.images.get(a.img);
      if (!img) return '';
      const quarter = a.rot === 90 || a.rot === 270;
      const iw = quarter ? a.h : a.w;
      const ih = quarter ? a.w : a.h;
      return `<g${attrs([
        ['transform', frameTransform(a.x + a.w / 2, a.y + a.h / 2, a.rot)],
        opacityAttr(a),
      ])}><image${attrs([
        ['href', img.url],
        ['x', -iw / 2],
        ['y', -ih / 2],
        ['width', iw],
        ['height', ih],
        ['preserveAspectRatio', 'none'],
      ])}/></g>`;
    }
    case 'note':
      return `<g${attrs([['transform', `translate(${fmt(a.x)} ${fmt(a.y)}) scale(1 -1)`]])}><path${attrs([
        ['d', NOTE_OUTLINE],
        ['fill', a.color],
        ['stroke', NOTE_STROKE],
        ['stroke-width', '.8'],
      ])}/><path${attrs([
        ['d', NOTE_LINES],
        ['fill', 'none'],
        ['stroke', NOTE_STROKE],
        ['stroke-width', '1.1'],
        ['stroke-linecap', 'round'],
      ])}/></g>`;
    case 'replace':
      return `${rectTag(null, a.box.x, a.box.y, a.box.w, a.box.h, [['fill', a.bg || '#ffffff']])}<g${attrs([
        ['transform', frameTransform(a.x, a.y, a.rot)],
      ])}>${textTag(a, esc(a.text ?? ''))}</g>`;
    default:
      return null;
  }
}

function lineTag(x1, y1, x2, y2, a, extra) {
  return `<line${attrs([
    ['x1', x1],
    ['y1', y1],
    ['x2', x2],
    ['y2', y2],
    ['stroke', a.color],
    ['stroke-width', raw(a.width)],
    ['stroke-linecap', 'round'],
    ...extra,
  ])}/>`;
}

// Text boxes and stamps are drawn in their own rotated, y-down frame so that the hit
// area and the selection frame turn with the text.
function textMarkup(a, interactive, selected) {
  const { lines, w, h, pad } = textDims(a);
  const base = baselineOf(a.font);
  let inner = '';
  if (a.border) {
    inner += rectTag(null, -pad, -pad, w + 2 * pad, h + 2 * pad, [
      ['rx', 0.15 * a.size],
      ['fill', 'none'],
      ['stroke', a.color],
      ['stroke-width', 0.09 * a.size],
    ]);
  }
  // An empty line is written as a space so it keeps its place.
  const spans = lines
    .map((line, i) => `<tspan x="0" y="${fmt(a.size * (base + LINE_H * i))}">${esc(line || ' ')}</tspan>`)
    .join('');
  inner += textTag(a, spans);
  if (interactive) {
    const m = grabMargin();
    const box = [-pad - m, -pad - m, w + 2 * (pad + m), h + 2 * (pad + m)];
    inner += rectTag('hit', ...box);
    if (selected) inner += rectTag('sel-box', ...box, [['stroke-width', SEL_STROKE_PX / state.scale]]);
  }
  return `<g${attrs([['class', 'annot'], ['data-id', a.id], opacityAttr(a)])}><g${attrs([
    ['transform', frameTransform(a.x, a.y, a.rot)],
  ])}>${inner}</g></g>`;
}

export function annotMarkup(a, interactive) {
  if (a.type === 'text') return textMarkup(a, interactive, interactive && state.selected?.id === a.id);
  const body = bodyMarkup(a);
  if (body === null) return '';
  let hit = '';
  if (interactive) {
    const m = grabMargin();
    // A highlight on text is taken by its lines, not by the margins its box spans.
    hit = Array.isArray(a.rects) && a.rects.length ? a.rects.map((r) => hitRect(r, m)).join('') : hitRect(bbox(a), m);
  }
  return `<g${attrs([['class', 'annot'], ['data-id', a.id]])}>${body}${hit}</g>`;
}

function handle(name, x, y, s) {
  const side = HANDLE_PX / s;
  return rectTag('handle', x - side / 2, y - side / 2, side, side, [
    ['data-h', name],
    ['stroke-width', SEL_STROKE_PX / s],
  ]);
}

export function selectionMarkup(a, s) {
  if (a.type === 'text') return '';
  if (LINES.has(a.type)) return `<g class="sel">${handle('p1', a.x1, a.y1, s)}${handle('p2', a.x2, a.y2, s)}</g>`;
  const b = bbox(a);
  const g = SEL_GAP_PX / s;
  let out = rectTag('sel-box', b.x - g, b.y - g, b.w + 2 * g, b.h + 2 * g, [['stroke-width', SEL_STROKE_PX / s]]);
  if (BOXED.has(a.type)) {
    out +=
      handle('sw', b.x, b.y, s) +
      handle('se', b.x + b.w, b.y, s) +
      handle('nw', b.x, b.y + b.h, s) +
      handle('ne', b.x + b.w, b.y + b.h, s);
  }
  return `<g class="sel">${out}</g>`;
}

export function searchMarkup(hits) {
  let out = '';
  for (const hit of hits) {
    for (const r of hit.rects) {
      const deg = ((r.angle || 0) * 180) / Math.PI;
      out += `<g transform="translate(${fmt(r.x)} ${fmt(r.y)}) rotate(${fmt(deg)})">${rectTag(
        hit.current ? 'cur' : '',
        r.x0,
        -0.24 * r.size,
        r.x1 - r.x0,
        1.2 * r.size,
      )}</g>`;
    }
  }
  return `<g class="search">${out}</g>`;
}

// Outlines of a page's text runs for the edit-text tool, but not of runs already replaced.
export function runsMarkup(runs, annots) {
  const taken = new Set(annots.filter((a) => a.type === 'replace').map((a) => a.runKey));
  let out = '';
  runs.forEach((run, i) => {
    if (taken.has(runKeyOf(run.x, run.y))) return;
    out += rectTag(null, run.box.x, run.box.y, run.box.w, run.box.h, [['data-run', String(i)]]);
  });
  return `<g class="runs">${out}</g>`;
}

// The runs of a page for the edit-text tool. The overlay never waits: when they are not
// known yet they are computed and the page's overlay is drawn again once they are, if the
// tool is still the same.
function editableRunsMarkup(p) {
  const runs = cachedRuns(p);
  if (runs) return runsMarkup(runs, p.annots);
  textRuns(p)
    .then(() => {
      const now = findPage(p.uid);
      // Runs that could not be kept (the document was closed meanwhile) are not asked again.
      if (state.tool === 'edittext' && now && cachedRuns(now)) renderOverlay(now);
    })
    .catch((err) => console.warn('text runs', err));
  return '';
}

function matrixGroup(vp, inner) {
  return `<g transform="matrix(${vp.transform.join(' ')})">${inner}</g>`;
}

export function overlayMarkup(p, vp, hits) {
  let out = '';
  if (hits?.length) out += searchMarkup(hits);
  if (state.tool === 'edittext') out += editableRunsMarkup(p);
  for (const a of p.annots) if (a.id !== editingId) out += annotMarkup(a, true);
  if (draft && draft.uid === p.uid) out += annotMarkup(draft.annot, false);
  if (state.selected?.uid === p.uid) {
    const a = p.annots.find((x) => x.id === state.selected.id);
    if (a) out += selectionMarkup(a, vp.scale);
  }
  return matrixGroup(vp, out);
}

export function thumbOverlayMarkup(p, vp) {
  if (!p.annots.length) return '';
  return matrixGroup(vp, p.annots.map((a) => annotMarkup(a, false)).join(''));
}

setOverlayMarkup({ overlayMarkup, thumbOverlayMarkup });
