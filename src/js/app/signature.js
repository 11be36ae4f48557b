// The signature dialog: a signature drawn on a pad, typed in a handwriting face or imported
// as a picture, or one of the remembered ones, placed on the current page as a picture.
// Widths, the ink box and the remembered list are signature-rules.js's.
import { pickImage } from '../platform.js';
import { t } from '../i18n.js';
import { el, esc, modal, toast, errorBox } from '../ui.js';
import { icon } from '../icons.js';
import { registerImage, beginPlacing } from '../annots.js';
import { hasDoc } from './chrome.js';
import { setTool } from './toolbar.js';
import { stored, store } from './storage.js';
import { errorText } from './rules.js';
import {
  SIGNATURES_KEY, INK_COLOURS, SIGNATURE_FONTS, BUNDLED_FONT, PAD_W, PAD_H, TYPED_W, TYPED_H, TYPED_FONT_PX,
  TYPED_X, TYPED_MID_Y, TYPED_MAX_W, PLACE_MAX_PT, firstWidth, strokeWidth, inkBox, parseSignatures,
  rememberSignature, forgetSignature,
} from './signature-rules.js';

const NAME_MAX_CHARS = 60;

// The surface cropped to its ink plus the margin, as a PNG data URL; null without ink.
export function trimCanvas(surface) {
  const { width, height } = surface;
  const { data } = surface.getContext('2d').getImageData(0, 0, width, height);
  const box = inkBox(data, width, height);
  if (!box) return null;
  const out = document.createElement('canvas');
  out.width = box.w;
  out.height = box.h;
  out.getContext('2d').drawImage(surface, box.x, box.y, box.w, box.h, 0, 0, box.w, box.h);
  return out.toDataURL('image/png');
}

// The bundled face is fetched only when first used, and a canvas does not wait for it:
// without this the first typed signature would be drawn in a plain face.
async function handwritingReady(text) {
  try {
    await document.fonts.load(`${TYPED_FONT_PX}px ${BUNDLED_FONT}`, text);
  } catch {
    // The next face in the list draws it.
  }
}

export async function typedSignature(name, ink) {
  await handwritingReady(name);
  const surface = document.createElement('canvas');
  surface.width = TYPED_W;
  surface.height = TYPED_H;
  const ctx = surface.getContext('2d');
  ctx.font = `${TYPED_FONT_PX}px ${SIGNATURE_FONTS}`;
  ctx.fillStyle = ink;
  ctx.textBaseline = 'middle';
  // The width limit squeezes a long name rather than cutting it.
  ctx.fillText(name, TYPED_X, TYPED_MID_Y, TYPED_MAX_W);
  return trimCanvas(surface);
}

function readDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function dialogMarkup(count) {
  const tab = (name, label, on) =>
    `<button type="button" class="sig-tab${on ? ' active' : ''}" role="tab" aria-selected="${on}" data-tab="${name}">${esc(label)}</button>`;
  const swatches = INK_COLOURS.map((c, i) =>
    `<button type="button" class="sw${i === 0 ? ' on' : ''}" data-ink="${c}" style="--c:${c}" title="${c}"></button>`).join('');
  return `<div class="sig-tabs" role="tablist">${tab('draw', t('sigDraw'), true)}${tab('type', t('sigType'), false)}${tab('image', t('sigImage'), false)}${count ? tab('saved', `${t('sigSaved')} (${count})`, false) : ''}</div>
    <div class="sig-pane" data-pane="draw">
      <canvas class="sig-pad" width="${PAD_W}" height="${PAD_H}"></canvas>
      <div class="sig-row"><span class="swatches">${swatches}</span><span class="spacer"></span><button type="button" class="btn small" data-clear>${esc(t('clear'))}</button></div>
    </div>
    <div class="sig-pane" data-pane="type" hidden>
      <input type="text" class="input sig-name" maxlength="${NAME_MAX_CHARS}" placeholder="${esc(t('sigNamePh'))}">
      <div class="sig-preview"></div>
    </div>
    <div class="sig-pane" data-pane="image" hidden>
      <button type="button" class="btn" data-pick>${esc(t('sigPick'))}</button>
      <p class="muted">${esc(t('sigImageHint'))}</p>
      <img class="sig-image" alt="" hidden>
    </div>
    <div class="sig-pane" data-pane="saved" hidden><div class="sig-saved"></div></div>
    <label class="sig-remember"><input type="checkbox"> ${esc(t('sigRemember'))}</label>`;
}

// Wires the dialog's content; answers the operation that produces the signature for the
// open tab when the place button is pressed.
function wireDialog(body, close, remembered) {
  const d = { tab: 'draw', ink: INK_COLOURS[0], strokes: [], imported: null, list: remembered };
  const q = (s) => body.querySelector(s);
  const pad = q('.sig-pad');
  const ctx = pad.getContext('2d');
  const name = q('.sig-name');
  const preview = q('.sig-preview');
  const picture = q('.sig-image');
  let stroke = null;

  function redraw() {
    ctx.clearRect(0, 0, pad.width, pad.height);
    ctx.strokeStyle = d.ink;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    for (const s of d.strokes) {
      for (let i = 1; i < s.length; i++) {
        ctx.lineWidth = s[i].w;
        ctx.beginPath();
        ctx.moveTo(s[i - 1].x, s[i - 1].y);
        ctx.lineTo(s[i].x, s[i].y);
        ctx.stroke();
      }
    }
  }

  const padPoint = (e) => {
    const box = pad.getBoundingClientRect();
    return { x: (e.clientX - box.left) * (pad.width / box.width), y: (e.clientY - box.top) * (pad.height / box.height) };
  };
  pad.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    pad.setPointerCapture(e.pointerId);
    stroke = [{ ...padPoint(e), w: firstWidth() }];
    d.strokes.push(stroke);
  });
  pad.addEventListener('pointermove', (e) => {
    if (!stroke) return;
    const pt = padPoint(e);
    const last = stroke.at(-1);
    const pen = e.pointerType === 'pen' ? { pressure: e.pressure } : null;
    stroke.push({ ...pt, w: strokeWidth(Math.hypot(pt.x - last.x, pt.y - last.y), pen) });
    redraw();
  });
  const endStroke = () => {
    stroke = null;
  };
  pad.addEventListener('pointerup', endStroke);
  pad.addEventListener('pointercancel', endStroke);

  q('.sig-tabs').addEventListener('click', (e) => {
    const tab = e.target instanceof Element ? e.target.closest('[data-tab]') : null;
    if (!tab) return;
    d.tab = tab.dataset.tab;
    for (const b of body.querySelectorAll('.sig-tab')) {
      b.classList.toggle('active', b === tab);
      b.setAttribute('aria-selected', String(b === tab));
    }
    for (const pane of body.querySelectorAll('.sig-pane')) pane.hidden = pane.dataset.pane !== d.tab;
    if (d.tab === 'type') name.focus();
  });

  q('.sig-row').addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest('button') : null;
    if (!b) return;
    if (b.dataset.clear !== undefined) {
      d.strokes = [];
      redraw();
      return;
    }
    d.ink = b.dataset.ink;
    for (const sw of body.querySelectorAll('[data-ink]')) sw.classList.toggle('on', sw === b);
    // Strokes have no colour of their own: the whole drawing takes the new ink.
    redraw();
    preview.style.color = d.ink;
  });

  preview.style.fontFamily = SIGNATURE_FONTS;
  preview.style.color = d.ink;
  name.addEventListener('input', () => {
    preview.textContent = name.value;
  });

  q('[data-pick]').addEventListener('click', async () => {
    const file = await pickImage();
    if (!file) return;
    try {
      d.imported = await readDataUrl(file);
    } catch (err) {
      console.warn('signature picture', err);
      return;
    }
    picture.src = d.imported;
    picture.hidden = false;
  });

  const grid = q('.sig-saved');
  for (const url of d.list) {
    const cell = el('div', { class: 'sig-cell' });
    const pick = el('button', { type: 'button', class: 'sig-use' });
    pick.append(el('img', { src: url, alt: '' }));
    // Each cell acts on the signature it shows, whatever was deleted before it.
    pick.addEventListener('click', () => close({ url, saved: true }));
    const del = el('button', { type: 'button', class: 'icon-btn danger sig-del', title: t('delete'), 'aria-label': t('delete') }, icon('trash', 15));
    del.addEventListener('click', () => {
      d.list = forgetSignature(d.list, url);
      store(SIGNATURES_KEY, JSON.stringify(d.list));
      cell.remove();
    });
    cell.append(pick, del);
    grid.append(cell);
  }

  const remember = q('.sig-remember input');
  let producing = false;
  return async () => {
    if (producing) return;
    producing = true;
    let url = null;
    try {
      if (d.tab === 'draw') url = d.strokes.length ? trimCanvas(pad) : null;
      else if (d.tab === 'type') url = name.value.trim() ? await typedSignature(name.value.trim(), d.ink) : null;
      else if (d.tab === 'image') url = d.imported;
    } finally {
      producing = false;
    }
    if (url) close({ url, saved: false, remember: remember.checked });
    else toast(t('sigEmpty'));
  };
}

export async function signatureDialog() {
  if (!hasDoc()) return;
  const remembered = parseSignatures(stored(SIGNATURES_KEY));
  let produce = null;
  const answer = await modal({
    title: t('signature'),
    width: 620,
    body: dialogMarkup(remembered.length),
    buttons: [
      { label: t('cancel'), value: null },
      // Producing may wait for the handwriting face: the dialog closes itself when done.
      {
        label: t('sigPlace'),
        primary: true,
        value: () => {
          produce();
          return undefined;
        },
      },
    ],
    onMount: (body, close) => {
      body.classList.add('sig-dialog');
      produce = wireDialog(body, close, remembered);
    },
  });
  if (!answer || !hasDoc()) return;
  let id;
  try {
    id = await registerImage(answer.url);
  } catch (err) {
    console.error('signature', err);
    await errorBox(t('sigError', { msg: errorText(err) }));
    return;
  }
  // Kept only when the user asked, and only once it proved to be a picture: a signature is
  // personal, and one that cannot be drawn would fail again every time it is picked.
  // A full or unavailable storage only costs remembering.
  if (!answer.saved && answer.remember) {
    const list = parseSignatures(stored(SIGNATURES_KEY));
    const next = rememberSignature(list, answer.url);
    if (next !== list) store(SIGNATURES_KEY, JSON.stringify(next));
  }
  setTool('select');
  beginPlacing(id, { maxW: PLACE_MAX_PT });
}
