// The new-document dialog: a format, an orientation and a number of blank pages, made with
// pdf-lib and opened like any file; the choice is remembered for next time.
import { state, setDirty } from '../state.js';
import { t } from '../i18n.js';
import { esc, modal } from '../ui.js';
import { updateTitle } from './chrome.js';
import { openDocument } from './document.js';
import { stored, store } from './storage.js';
import {
  PAGE_FORMATS, NEWDOC_KEY, MIN_NEW_PAGES, MAX_NEW_PAGES, newDocChoice, newDocPageCount, newDocSize,
} from './pages-rules.js';

function formMarkup(choice) {
  const formats = PAGE_FORMATS.map((f) =>
    `<option value="${esc(f.name)}"${f.name === choice.format ? ' selected' : ''}>${esc(f.name)}</option>`).join('');
  const orientations = ['portrait', 'landscape'].map((o) =>
    `<option value="${o}"${o === choice.orientation ? ' selected' : ''}>${esc(t(o))}</option>`).join('');
  return `<div class="form-grid">
    <label class="field">${esc(t('pageFormat'))}<select class="input" name="format">${formats}</select></label>
    <label class="field">${esc(t('orientation'))}<select class="input" name="orientation">${orientations}</select></label>
    <label class="field">${esc(t('pagesToCreate'))}<input class="input" name="count" type="number" min="${MIN_NEW_PAGES}" max="${MAX_NEW_PAGES}" value="1"></label>
  </div>`;
}

export async function makeBlankPdf(size, count) {
  const doc = await PDFLib.PDFDocument.create();
  for (let i = 0; i < count; i++) doc.addPage([size.w, size.h]);
  return doc.save();
}

export async function newDocumentDialog() {
  let form = null;
  const answer = await modal({
    title: t('newDoc').replace(/…$/, ''),
    body: formMarkup(newDocChoice(stored(NEWDOC_KEY))),
    width: 520,
    buttons: [
      { label: t('cancel'), value: null },
      {
        label: t('create'),
        primary: true,
        value: () => ({
          format: form.querySelector('[name=format]').value,
          orientation: form.querySelector('[name=orientation]').value,
          count: newDocPageCount(form.querySelector('[name=count]').value),
        }),
      },
    ],
    onMount: (body) => {
      form = body;
    },
  });
  if (!answer) return;
  store(NEWDOC_KEY, JSON.stringify({ format: answer.format, orientation: answer.orientation }));
  const bytes = await makeBlankPdf(newDocSize(answer.format, answer.orientation), answer.count);
  await openDocument({ name: `${t('newDocName')}.pdf`, path: null, bytes });
  // Nothing of it is on disk yet, so closing it must ask to save. Only the document just
  // made: a refused or failed opening leaves the previous one as it was.
  if (state.doc && !state.doc.path && state.sources.get(state.primary)?.bytes === bytes) {
    setDirty(true);
    updateTitle();
  }
}
