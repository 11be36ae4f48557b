// Page content streams read as a list of operations and written back. The content is a
// binary string (one character per byte, as latin1 decoding gives it). Each operation keeps
// where it starts and ends in that text, so an edit rewrites only the operations it touches
// and everything else is written back byte for byte.
//
// Operands: numbers as numbers; strings (literal or hexadecimal) as { str: [byte codes] };
// names as { name }; arrays as JS arrays; dictionaries as { dict: [key, value, ...] };
// `true`, `false` and `null` as themselves. An inline image (BI … ID … EI) is one operation
// "BI" with no operands.

const WHITE = new Set([0x00, 0x09, 0x0a, 0x0c, 0x0d, 0x20]);
const DELIM = new Set([0x28, 0x29, 0x3c, 0x3e, 0x5b, 0x5d, 0x7b, 0x7d, 0x2f, 0x25]);
const isWhite = (c) => WHITE.has(c);
const isRegular = (c) => !isWhite(c) && !DELIM.has(c);

const HEX = [];
for (let i = 0; i < 16; i++) {
  HEX['0123456789abcdef'.charCodeAt(i)] = i;
  HEX['0123456789ABCDEF'.charCodeAt(i)] = i;
}

const ESCAPES = { n: 10, r: 13, t: 9, b: 8, f: 12 };

export class ContentError extends Error {}

const isOpWord = (v) => v !== null && typeof v === 'object' && v.opWord !== undefined;

// Operations of `text`: [{ op, args, start, end }].
export function parseContent(text) {
  let pos = 0;
  const n = text.length;
  const code = (i) => text.charCodeAt(i);

  function skipSpace() {
    while (pos < n) {
      const c = code(pos);
      if (isWhite(c)) pos++;
      else if (c === 0x25) {
        while (pos < n && code(pos) !== 0x0a && code(pos) !== 0x0d) pos++;
      } else break;
    }
  }

  function literal() {
    pos++; // (
    const out = [];
    let depth = 1;
    while (pos < n) {
      const c = code(pos++);
      if (c === 0x5c) {
        const e = text[pos++];
        if (e === undefined) break;
        if (ESCAPES[e] !== undefined) out.push(ESCAPES[e]);
        else if (e >= '0' && e <= '7') {
          let v = e.charCodeAt(0) - 48;
          for (let k = 0; k < 2 && pos < n && text[pos] >= '0' && text[pos] <= '7'; k++) v = v * 8 + code(pos++) - 48;
          out.push(v & 0xff);
        } else if (e === '\r') {
          if (text[pos] === '\n') pos++;
        } else if (e !== '\n') out.push(e.charCodeAt(0));
      } else if (c === 0x28) {
        depth++;
        out.push(c);
      } else if (c === 0x29) {
        if (--depth === 0) return { str: out };
        out.push(c);
      } else out.push(c);
    }
    throw new ContentError('unterminated string');
  }

  function hex() {
    const end = text.indexOf('>', pos);
    if (end < 0) throw new ContentError('unterminated hex string');
    const out = [];
    let high = -1;
    for (let i = pos + 1; i < end; i++) {
      const c = code(i);
      if (isWhite(c)) continue;
      const v = HEX[c];
      if (v === undefined) throw new ContentError('bad hex string');
      if (high < 0) high = v;
      else {
        out.push(high * 16 + v);
        high = -1;
      }
    }
    if (high >= 0) out.push(high * 16);
    pos = end + 1;
    return { str: out, hex: true };
  }

  function word() {
    const start = pos;
    while (pos < n && isRegular(code(pos))) pos++;
    return text.slice(start, pos);
  }

  // One object, or an operator word as { opWord }.
  function object() {
    skipSpace();
    if (pos >= n) return undefined;
    const c = text[pos];
    if (c === '(') return literal();
    if (c === '<') {
      if (text[pos + 1] === '<') {
        pos += 2;
        const dict = [];
        for (;;) {
          skipSpace();
          if (text.startsWith('>>', pos)) {
            pos += 2;
            return { dict };
          }
          const v = object();
          if (v === undefined || isOpWord(v)) throw new ContentError('bad dictionary');
          dict.push(v);
        }
      }
      return hex();
    }
    if (c === '[') {
      pos++;
      const arr = [];
      for (;;) {
        skipSpace();
        if (text[pos] === ']') {
          pos++;
          return arr;
        }
        const v = object();
        if (v === undefined || isOpWord(v)) throw new ContentError('bad array');
        arr.push(v);
      }
    }
    if (c === '/') {
      pos++;
      return { name: word() };
    }
    if (c === ')' || c === '>' || c === ']' || c === '{' || c === '}') throw new ContentError(`unexpected ${c}`);
    const w = word();
    if (/^[+-]?(\d+\.?\d*|\.\d+)$/.test(w)) return Number(w);
    if (w === 'true') return true;
    if (w === 'false') return false;
    if (w === 'null') return null;
    if (w === '') throw new ContentError(`unexpected byte ${code(pos)}`);
    return { opWord: w };
  }

  // BI's dictionary is read as operands; ID is followed by one white byte and the data up
  // to an EI standing alone.
  function inlineImage(start) {
    const re = /[\0\t\n\f\r ]EI(?=[\0\t\n\f\r ]|$)/g;
    const at = text.indexOf('ID', pos);
    if (at < 0) throw new ContentError('inline image without ID');
    re.lastIndex = at + 3;
    const m = re.exec(text);
    if (!m) throw new ContentError('inline image without EI');
    pos = m.index + m[0].length;
    return { op: 'BI', args: [], start, end: pos };
  }

  const ops = [];
  let args = [];
  let start = null;
  for (;;) {
    skipSpace();
    if (start === null) start = pos;
    const v = object();
    if (v === undefined) break;
    if (isOpWord(v)) {
      if (v.opWord === 'BI') ops.push(inlineImage(start));
      else ops.push({ op: v.opWord, args, start, end: pos });
      args = [];
      start = null;
    } else args.push(v);
  }
  if (args.length) throw new ContentError('operands without an operator at the end');
  return ops;
}

function num(v) {
  if (Number.isInteger(v)) return String(v);
  const s = v.toFixed(4).replace(/0+$/, '').replace(/\.$/, '');
  return s === '-0' ? '0' : s;
}

function stringOut(codes) {
  let s = '(';
  for (const c of codes) {
    if (c === 0x28 || c === 0x29 || c === 0x5c) s += `\\${String.fromCharCode(c)}`;
    else if (c < 0x20 || c > 0x7e) s += `\\${c.toString(8).padStart(3, '0')}`;
    else s += String.fromCharCode(c);
  }
  return `${s})`;
}

// One operand as content text.
export function writeOperand(v) {
  if (typeof v === 'number') return num(v);
  if (v === true || v === false || v === null) return String(v);
  if (Array.isArray(v)) return `[${v.map(writeOperand).join(' ')}]`;
  if (v.name !== undefined) return `/${v.name}`;
  if (v.str) return stringOut(v.str);
  if (v.dict) return `<<${v.dict.map(writeOperand).join(' ')}>>`;
  throw new ContentError('cannot write operand');
}

export function writeOp({ op, args }) {
  return [...args.map(writeOperand), op].join(' ');
}

// `text` with the operations at the indices of `edits` (Map index → replacement text, ''
// to remove) rewritten; all other bytes unchanged.
export function spliceContent(text, ops, edits) {
  let out = '';
  let at = 0;
  for (const [i, repl] of [...edits].sort((a, b) => a[0] - b[0])) {
    const { start, end } = ops[i];
    // Spaces keep the neighbours' words from running together.
    out += `${text.slice(at, start)} ${repl} `;
    at = end;
  }
  return out + text.slice(at);
}
