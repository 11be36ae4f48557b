// Redactions checked on the built bytes before they are written: the text that lay under
// each redaction box in the source must occur nowhere in the text of that page of the output,
// as pdf.js reads it, and no annotation under a box may still carry a text. A pure part (what lies under a box, what leaked) and the reading with pdf.js.
import { pdfjsLib, DOCUMENT_OPTIONS } from '../pdfjs.js';

// White space folded to one blank, ends trimmed.
export const fold = (s) => String(s ?? '').replace(/\s+/gu, ' ').trim();

// The text of pdf.js text `items` ({ str, transform, width, height }, page user space) whose
// characters have their centre inside `box` ({ x, y, w, h }): one phrase per item, its
// covered characters in order. Characters are taken as sharing the item's width evenly,
// along its direction (turned text included).
export function coveredText(items, box) {
  const phrases = [];
  for (const it of items) {
    const chars = [...(it.str ?? '')];
    if (!chars.length || !it.transform) continue;
    const [a, b, c, d, e, f] = it.transform;
    const len = Math.hypot(a, b) || 1;
    const up = Math.hypot(c, d) || 1;
    const [dx, dy] = [a / len, b / len];
    const [px, py] = [c / up, d / up];
    const step = (it.width ?? 0) / chars.length;
    const lift = 0.35 * (it.height || up);
    let phrase = '';
    chars.forEach((ch, i) => {
      const along = (i + 0.5) * step;
      const x = e + dx * along + px * lift;
      const y = f + dy * along + py * lift;
      if (x >= box.x && x <= box.x + box.w && y >= box.y && y <= box.y + box.h) phrase += ch;
      else phrase += '\n';
    });
    for (const part of phrase.split('\n')) if (fold(part)) phrases.push(fold(part));
  }
  return phrases;
}

// The phrases of `phrases` found in `text`, compared with white space folded and, since a
// reader may split or join words differently, with it removed as well. Phrases of a single
// character say too little to be looked for.
export function leakedPhrases(phrases, text) {
  const spaced = fold(text);
  const tight = spaced.replace(/ /g, '');
  const found = [];
  for (const p of new Set(phrases)) {
    const bare = p.replace(/ /g, '');
    if ([...bare].length < 2) continue;
    if (spaced.includes(p) || tight.includes(bare)) found.push(p);
  }
  return found;
}

// The text under the redaction boxes of the job's pages, read from their sources: one entry
// per redacted page, with its place in the output (the job's page order is the output's).
export async function redactedText(job) {
  const pages = [];
  for (const [index, e] of job.pages.entries()) {
    const boxes = e.annots.filter((a) => a.type === 'redact');
    if (!boxes.length) continue;
    const src = job.sources.get(e.src);
    const proxy = src?.proxies?.[e.idx] ?? (await src?.pdf?.getPage?.(e.idx + 1));
    if (!proxy?.getTextContent) continue;
    const { items } = await proxy.getTextContent();
    const phrases = boxes.flatMap((r) => coveredText(items, { x: r.x, y: r.y, w: r.w, h: r.h }));
    if (phrases.length) pages.push({ index, phrases });
  }
  return pages;
}

// The text of each page of a PDF as pdf.js reads it. The bytes are copied: pdf.js takes its
// input away. `onPage(n, count)` after each page read.
export async function documentText(bytes, password = null, onPage = null) {
  const task = pdfjsLib.getDocument({ ...DOCUMENT_OPTIONS, data: bytes.slice(), password: password ?? undefined });
  // The task owns the worker until the document exists; a load that fails must end it too.
  const pdf = await task.promise.catch(async (err) => {
    await task.destroy();
    throw err;
  });
  try {
    const pages = [];
    for (let i = 1; i <= pdf.numPages; i++) {
      const { items } = await (await pdf.getPage(i)).getTextContent();
      pages.push(items.map((it) => it.str ?? '').join(' '));
      onPage?.(i, pdf.numPages);
    }
    return pages;
  } finally {
    await pdf.destroy();
  }
}

const meets = (r, box) => Array.isArray(r) && r.length === 4
  && Math.min(r[0], r[2]) < box.x + box.w && Math.max(r[0], r[2]) > box.x
  && Math.min(r[1], r[3]) < box.y + box.h && Math.max(r[1], r[3]) > box.y;

// The texts a reader would still show for the pdf.js annotation objects `annotations` of one
// page whose rectangle meets one of `boxes` ({ x, y, w, h }): their comment, its rich form,
// and a pop-up's (which carries its parent's text and rectangle).
export function annotationTextsUnder(annotations, boxes) {
  const found = [];
  for (const a of annotations) {
    if (!boxes.some((b) => meets(a.rect, b) || meets(a.parentRect, b))) continue;
    for (const s of [a.contentsObj?.str, a.richText?.str]) if (fold(s)) found.push(fold(s));
  }
  return [...new Set(found)];
}

// The annotation texts under the redaction boxes of each redacted page of the built `bytes`.
async function annotationLeaks(job, bytes, password) {
  const task = pdfjsLib.getDocument({ ...DOCUMENT_OPTIONS, data: bytes.slice(), password: password ?? undefined });
  try {
    const pdf = await task.promise;
    const found = [];
    for (const [index, e] of job.pages.entries()) {
      const boxes = e.annots.filter((a) => a.type === 'redact');
      if (!boxes.length || index >= pdf.numPages) continue;
      const annotations = await (await pdf.getPage(index + 1)).getAnnotations({ intent: 'display' });
      found.push(...annotationTextsUnder(annotations, boxes));
    }
    return found;
  } finally {
    await task.destroy();
  }
}

// The phrases under the job's redactions still found in the built `bytes`, each looked for on
// the page it was covered on (the same words printed openly on another page are no leak),
// and the texts of annotations still lying under a box; null when the job has no redaction
// (nothing was checked). `onPage(n, count)` after each page of the output is read.
export async function redactionLeaks(job, bytes, password = null, { onPage = null } = {}) {
  if (!job.pages.some((e) => e.annots.some((a) => a.type === 'redact'))) return null;
  const covered = await redactedText(job);
  const text = await documentText(bytes, password, onPage);
  const inText = covered.flatMap(({ index, phrases }) => leakedPhrases(phrases, text[index] ?? ''));
  return [...inText, ...(await annotationLeaks(job, bytes, password))];
}
