// A small strict XML reader for exchange files. It knows elements, attributes, text, CDATA,
// comments and processing instructions, and the five predefined entities plus character
// references. A document type is refused outright: entity declarations are how hostile files
// grow a few bytes into gigabytes or reach outside the file, and an exchange file needs none.
// No DOM, so it runs and is tested the same in Node and in the window.

export const MAX_XML_DEPTH = 64;

export class XmlError extends Error {}

const NAME = /[A-Za-z_:][A-Za-z0-9_.:-]*/y;
const SPACE = /[ \t\r\n]*/y;
const PREDEFINED = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

// Code points XML 1.0 allows in a document.
function allowedChar(c) {
  return c === 0x9 || c === 0xa || c === 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

function decodeEntities(raw, at) {
  return raw.replace(/&([^;&]*);?/g, (whole, body) => {
    if (!whole.endsWith(';')) throw new XmlError(`stray "&" near offset ${at}`);
    if (Object.hasOwn(PREDEFINED, body)) return PREDEFINED[body];
    const m = /^#(?:x([0-9A-Fa-f]{1,6})|([0-9]{1,7}))$/.exec(body);
    if (!m) throw new XmlError(`unknown entity "&${body};" near offset ${at}`);
    const c = m[1] !== undefined ? parseInt(m[1], 16) : parseInt(m[2], 10);
    if (!allowedChar(c)) throw new XmlError(`character reference out of range near offset ${at}`);
    return String.fromCodePoint(c);
  });
}

// The element's name without its namespace prefix: exchange files are read by local names.
function localName(name) {
  const i = name.indexOf(':');
  return i < 0 ? name : name.slice(i + 1);
}

// Parses `text` into its root element: { name, attrs, children } where attrs is a plain
// object without prototype (local names) and children holds elements and strings.
// `maxElements` bounds the work a hostile file can ask for.
export function parseXml(text, { maxElements = 200_000 } = {}) {
  const src = String(text).replace(/^\uFEFF/, '');
  let i = 0;
  let elements = 0;
  const fail = (why) => {
    throw new XmlError(`${why} near offset ${i}`);
  };
  const skipSpace = () => {
    SPACE.lastIndex = i;
    SPACE.exec(src);
    i = SPACE.lastIndex;
  };
  const readName = () => {
    NAME.lastIndex = i;
    const m = NAME.exec(src);
    if (!m) fail('name expected');
    i = NAME.lastIndex;
    return m[0];
  };
  const skipPast = (end, what) => {
    const j = src.indexOf(end, i);
    if (j < 0) fail(`unterminated ${what}`);
    const body = src.slice(i, j);
    i = j + end.length;
    return body;
  };
  // Comments, processing instructions and white space between elements at the top level.
  const skipMisc = () => {
    for (;;) {
      skipSpace();
      if (src.startsWith('<!--', i)) {
        i += 4;
        skipPast('-->', 'comment');
      } else if (src.startsWith('<?', i)) {
        i += 2;
        skipPast('?>', 'processing instruction');
      } else if (src.startsWith('<!DOCTYPE', i) || src.startsWith('<!ENTITY', i)) {
        fail('document types and entity declarations are not accepted');
      } else return;
    }
  };

  const readElement = (depth) => {
    if (depth > MAX_XML_DEPTH) fail('elements nested too deeply');
    if (++elements > maxElements) fail('too many elements');
    i += 1; // '<'
    const qname = readName();
    const attrs = Object.create(null);
    for (;;) {
      const before = i;
      skipSpace();
      if (src.startsWith('/>', i)) {
        i += 2;
        return { name: localName(qname), attrs, children: [] };
      }
      if (src[i] === '>') {
        i += 1;
        break;
      }
      if (i === before) fail('space expected between attributes');
      const an = readName();
      skipSpace();
      if (src[i] !== '=') fail('"=" expected');
      i += 1;
      skipSpace();
      const quote = src[i];
      if (quote !== '"' && quote !== "'") fail('quoted value expected');
      i += 1;
      const start = i;
      const raw = skipPast(quote, 'attribute value');
      if (raw.includes('<')) fail('"<" inside an attribute value');
      const key = localName(an);
      if (Object.hasOwn(attrs, key) && !an.startsWith('xmlns')) fail(`attribute "${an}" repeated`);
      // Raw line ends and tabs inside values count as spaces; written as references they stay.
      attrs[key] = decodeEntities(raw.replace(/[\t\r\n]/g, ' '), start);
    }
    const children = [];
    for (;;) {
      if (i >= src.length) fail(`element "${qname}" not closed`);
      if (src.startsWith('</', i)) {
        i += 2;
        const closing = readName();
        if (closing !== qname) fail(`"${qname}" closed by "${closing}"`);
        skipSpace();
        if (src[i] !== '>') fail('">" expected');
        i += 1;
        return { name: localName(qname), attrs, children };
      }
      if (src.startsWith('<!--', i)) {
        i += 4;
        skipPast('-->', 'comment');
      } else if (src.startsWith('<![CDATA[', i)) {
        i += 9;
        children.push(skipPast(']]>', 'CDATA section'));
      } else if (src.startsWith('<?', i)) {
        i += 2;
        skipPast('?>', 'processing instruction');
      } else if (src.startsWith('<!', i)) {
        fail('declarations are not accepted inside elements');
      } else if (src[i] === '<') {
        children.push(readElement(depth + 1));
      } else {
        const start = i;
        const j = src.indexOf('<', i);
        i = j < 0 ? src.length : j;
        const raw = src.slice(start, i);
        if (raw.includes(']]>')) fail('"]]>" in text');
        children.push(decodeEntities(raw, start));
      }
    }
  };

  for (let k = 0; k < src.length; k++) {
    const c = src.codePointAt(k);
    if (c > 0xffff) k++;
    if (!allowedChar(c)) {
      i = k;
      fail('character not allowed in XML');
    }
  }
  skipMisc();
  if (src[i] !== '<') fail('root element expected');
  const root = readElement(1);
  skipMisc();
  if (i < src.length) fail('content after the root element');
  return root;
}

// The text of an element and everything inside it, in document order.
export function textOf(node) {
  if (typeof node === 'string') return node;
  return node.children.map(textOf).join('');
}

export function childElements(node, name = null) {
  return node.children.filter((c) => typeof c !== 'string' && (name === null || c.name === name));
}

// Text and attribute values written into XML: markup characters escaped, and the characters
// XML cannot hold at all (most control characters) left out.
export function escapeXml(s) {
  return String(s ?? '')
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g, '')
    .replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&apos;' })[c])
    .replace(/\r/g, '&#13;');
}

// An attribute value keeps its line ends and tabs only as references: read back raw, they
// would turn into spaces.
export function escapeAttr(s) {
  return escapeXml(s).replace(/\n/g, '&#10;').replace(/\t/g, '&#9;');
}
