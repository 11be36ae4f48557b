// The offline worker's application shell: every file the application needs to start, in a
// fixed order. The script modules and style sheets are taken from the tree, so a module
// added under src/js/ can never be missing offline; the rest is a fixed set (pdf.js and
// pdf-lib in src/vendor/ are generated at set-up, so they are named, not looked up).
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const HEAD = ['./', './index.html', './manifest.webmanifest', './favicon.svg'];
// The faces of the front end come first, the order a start-up loads them.
const FACES = ['main', 'state', 'platform', 'i18n', 'icons', 'ui', 'viewer', 'annots', 'exporter'].map((f) => `js/${f}.js`);
const TAIL = [
  './vendor/pdf.min.mjs',
  './vendor/pdf.worker.min.mjs',
  './vendor/cantoo-pdf-lib.min.js',
  './vendor/pdf_viewer.css',
  './icons/icon-192.png',
  './icons/icon-512.png',
  './icons/apple-touch-icon.png',
];

export const SHELL_BEGIN = '// shell-list:begin';
export const SHELL_END = '// shell-list:end';

// `files`: paths relative to src/, with "/" separators, of everything under js/ and css/.
export function shellFiles(files) {
  const scripts = files.filter((f) => f.startsWith('js/') && /\.m?js$/.test(f));
  const sheets = files.filter((f) => f.startsWith('css/') && f.endsWith('.css')).sort();
  const faces = FACES.filter((f) => scripts.includes(f));
  const others = scripts.filter((f) => !faces.includes(f)).sort();
  return [...HEAD, ...[...sheets, ...faces, ...others].map((f) => `./${f}`), ...TAIL];
}

// The list as it stands between the markers of the worker's source, one JSON string a line.
export function renderShell(list) {
  return `${SHELL_BEGIN}\nconst SHELL = [\n${list.map((f) => `  ${JSON.stringify(f)},`).join('\n')}\n];\n${SHELL_END}`;
}

export function readShell(source) {
  const start = source.indexOf(SHELL_BEGIN);
  const end = source.indexOf(SHELL_END);
  if (start < 0 || end < start) throw new Error('sw.js has no shell-list markers');
  const block = source.slice(start, end);
  return JSON.parse(block.slice(block.indexOf('['), block.lastIndexOf(']') + 1).replace(/,\s*\]$/, ']'));
}

export function replaceShell(source, list) {
  const start = source.indexOf(SHELL_BEGIN);
  const end = source.indexOf(SHELL_END);
  if (start < 0 || end < start) throw new Error('sw.js has no shell-list markers');
  return source.slice(0, start) + renderShell(list) + source.slice(end + SHELL_END.length);
}

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)],
  );
}

// The shell for the tree under `srcDir` as it is on disk.
export function shellForTree(srcDir) {
  const files = ['js', 'css'].flatMap((d) => walk(join(srcDir, d)))
    .map((f) => relative(srcDir, f).split(sep).join('/'));
  return shellFiles(files);
}

export function workerSource(srcDir) {
  return readFileSync(join(srcDir, 'sw.js'), 'utf8');
}
