// Faces for text the standard PDF fonts cannot encode: the bundled DejaVu faces, embedded as
// subsets through the font engine. Both are fetched on the first save that needs them, never
// at start-up, and kept for later saves.
// Family and weight of a record → the bundled face with the same look.
const FACES = {
  Helvetica: ['DejaVuSans.ttf', 'DejaVuSans-Bold.ttf'],
  Times: ['DejaVuSerif.ttf', 'DejaVuSerif-Bold.ttf'],
  Courier: ['DejaVuSansMono.ttf', 'DejaVuSansMono-Bold.ttf'],
};

export function faceFile(font, bold) {
  return (FACES[font] ?? FACES.Helvetica)[bold ? 1 : 0];
}

const VENDOR = new URL('../../vendor/', import.meta.url);

// The engine's browser build is a classic script that sets the global `fontkit`.
function loadScript(url) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = url;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`cannot load ${url}`));
    document.head.append(script);
  });
}

const browserLoader = {
  async fontkit() {
    if (!globalThis.fontkit) await loadScript(new URL('fontkit.umd.min.js', VENDOR).href);
    return globalThis.fontkit;
  },
  async face(file) {
    const res = await fetch(new URL(`fonts/${file}`, VENDOR));
    if (!res.ok) throw new Error(`cannot load the font ${file} (${res.status})`);
    return new Uint8Array(await res.arrayBuffer());
  },
};

let loader = browserLoader;
const loaded = new Map(); // file or "fontkit" → promise, shared by every build

// Where the engine and the faces come from: `{ fontkit(), face(file) }`, each returning a
// promise. Node tools and tests supply one that reads files.
export function setFontLoader(l) {
  loader = l ?? browserLoader;
  loaded.clear();
}

function once(key, make) {
  if (!loaded.has(key)) {
    const p = make();
    // A failure is not kept: the next save asks again.
    p.catch(() => loaded.delete(key));
    loaded.set(key, p);
  }
  return loaded.get(key);
}

// The subset face of `font`/`bold` embedded into `out` (one per document and face).
export async function embedUnicodeFont(out, font, bold) {
  const file = faceFile(font, bold);
  const [fontkit, bytes] = await Promise.all([once('fontkit', () => loader.fontkit()), once(file, () => loader.face(file))]);
  if (!out.fontkit) out.registerFontkit(fontkit);
  return out.embedFont(bytes, { subset: true });
}

// An embedded face has no encoding to ask: a character is written when the face has a glyph
// for it. Line feeds never reach here; a missing glyph becomes "?" and is counted, as with
// the standard fonts.
export function drawableWith(font, str, counter = null) {
  const face = font.embedder?.font;
  let out = '';
  for (const ch of String(str ?? '')) {
    if (face.hasGlyphForCodePoint(ch.codePointAt(0))) {
      out += ch;
      continue;
    }
    out += '?';
    if (counter) counter.replaced = (counter.replaced ?? 0) + 1;
  }
  return out;
}
