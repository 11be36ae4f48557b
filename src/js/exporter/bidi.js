// A line of text mixing directions, cut into runs in the order they appear from left to right,
// as the screen shows it: a left-to-right paragraph (the overlay's and the editor's own
// direction) with the bidirectional algorithm's main rules. The font engine lays out each run
// itself and reverses a run whose script is written from the right, so a run keeps its
// logical text (Arabic joins by logical neighbours). No embeddings, overrides or isolates,
// and no mirroring of brackets. Pure: no library, no screen.

const RTL = /[\p{Script=Hebrew}\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}]/u;
const MARK = /\p{M}/u;
const LETTER = /[\p{L}\p{Nl}]/u;
const DIGIT = /\p{Nd}/u;

// L, R, EN (digits), N (neutral) per character; marks take the class of what they follow.
function classes(chars) {
  const out = [];
  for (const ch of chars) {
    let c;
    if (MARK.test(ch)) c = out.length ? out[out.length - 1] : 'N';
    else if (RTL.test(ch) && !DIGIT.test(ch)) c = 'R';
    else if (DIGIT.test(ch)) c = 'EN';
    else if (LETTER.test(ch)) c = 'L';
    else c = 'N';
    out.push(c);
  }
  return out;
}

// Embedding levels (0 left-to-right, 1 right-to-left, 2 digits inside right-to-left text).
export function bidiLevels(text) {
  const chars = [...text];
  const cls = classes(chars);
  // Digits after a left-to-right letter (or at the start) read as left-to-right letters.
  let strong = 'L';
  for (let i = 0; i < cls.length; i++) {
    if (cls[i] === 'L' || cls[i] === 'R') strong = cls[i];
    else if (cls[i] === 'EN' && strong === 'L') cls[i] = 'L';
  }
  // Neutrals between two of the same direction (digits count as right-to-left) take it;
  // any other takes the paragraph's, left-to-right.
  const dir = (c) => (c === 'EN' ? 'R' : c);
  for (let i = 0; i < cls.length; ) {
    if (cls[i] !== 'N') {
      i++;
      continue;
    }
    let j = i;
    while (j < cls.length && cls[j] === 'N') j++;
    const before = i > 0 ? dir(cls[i - 1]) : 'L';
    const after = j < cls.length ? dir(cls[j]) : 'L';
    const fill = before === after ? before : 'L';
    for (let k = i; k < j; k++) cls[k] = fill;
    i = j;
  }
  return cls.map((c) => (c === 'R' ? 1 : c === 'EN' ? 2 : 0));
}

// The runs of `text` from left to right: [{ text, rtl }], each run one level, in logical order.
export function visualRuns(text) {
  const chars = [...text];
  if (!chars.some((ch) => RTL.test(ch))) return [{ text, rtl: false }];
  const levels = bidiLevels(text);
  const runs = [];
  for (let i = 0; i < chars.length; i++) {
    const last = runs[runs.length - 1];
    if (last && last.level === levels[i]) last.text += chars[i];
    else runs.push({ text: chars[i], level: levels[i] });
  }
  // From the highest level down, every stretch of runs at that level or above is reversed.
  const top = Math.max(...runs.map((r) => r.level));
  for (let level = top; level >= 1; level--) {
    for (let i = 0; i < runs.length; ) {
      if (runs[i].level < level) {
        i++;
        continue;
      }
      let j = i;
      while (j < runs.length && runs[j].level >= level) j++;
      runs.splice(i, j - i, ...runs.slice(i, j).reverse());
      i = j;
    }
  }
  return runs.map((r) => ({ text: r.text, rtl: r.level === 1 }));
}
