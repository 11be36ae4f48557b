// Line icons of the application. Each icon is one path of straight segments and arcs
// on a 24 × 24 grid, stroked in the current text colour, so an icon takes the colour of
// the text around it and one set serves both themes. Dots are 0.01-unit segments that
// the round line caps turn into dots.

export const DEFAULT_ICON_SIZE = 18;

// Reused outlines: a full circle as two half arcs, and a sheet with a folded corner.
const circle = (cx, cy, r) => `M${cx + r} ${cy}a${r} ${r} 0 1 1-${2 * r} 0a${r} ${r} 0 1 1 ${2 * r} 0z`;
const SHEET = 'M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z M14 3v5h5';
const MAGNIFIER = `${circle(11, 11, 7)} M21 21l-5-5`;
const FRAME = 'M5 4h14a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z';

export const ICONS = Object.freeze({
  // Documents and files
  open: 'M3 18V6.5A1.5 1.5 0 0 1 4.5 5H9l2 2h6.5A1.5 1.5 0 0 1 19 8.5V10 M3 18l2.6-7.1A1.4 1.4 0 0 1 6.9 10H21l-2.6 7.1a1.4 1.4 0 0 1-1.3.9z',
  save: 'M5.5 3H16l4 4v12.5a1.5 1.5 0 0 1-1.5 1.5h-13A1.5 1.5 0 0 1 4 19.5v-15A1.5 1.5 0 0 1 5.5 3z M8 3v5h7V3 M7.5 21v-6.5h9V21',
  saveAs: 'M11.5 20h-6A1.5 1.5 0 0 1 4 18.5v-13A1.5 1.5 0 0 1 5.5 4H15l3 3v3.5 M8 4v4h6V4 M7.5 20v-5.5h5 M14 21l.6-2.9 5.2-5.2a1.6 1.6 0 0 1 2.3 2.3l-5.2 5.2z',
  print: 'M7 9V3h10v6 M7 17H5a2 2 0 0 1-2-2v-4a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v4a2 2 0 0 1-2 2h-2 M7 14h10v7H7z',
  file: SHEET,
  addPage: `${SHEET} M12 11v6 M9 14h6`,
  extract: `${SHEET} M12 10.5v6.5 M9.5 14.5L12 17l2.5-2.5`,
  insertPdf: 'M12 3l9 4.5-9 4.5-9-4.5z M3 12l9 4.5 9-4.5 M3 16.5l9 4.5 9-4.5',
  pages: 'M9 7V4.5A1.5 1.5 0 0 1 10.5 3h8A1.5 1.5 0 0 1 20 4.5v11a1.5 1.5 0 0 1-1.5 1.5H16 M12 7H6.5A1.5 1.5 0 0 0 5 8.5v11A1.5 1.5 0 0 0 6.5 21h8a1.5 1.5 0 0 0 1.5-1.5V11z M12 7v4h4',
  download: 'M12 3v12 M7 10l5 5 5-5 M4 15v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4',
  share: `${circle(18, 5, 3)} ${circle(6, 12, 3)} ${circle(18, 19, 3)} M8.6 10.5l6.8-4 M8.6 13.5l6.8 4`,

  // Editing history and navigation
  undo: 'M9 14L4 9l5-5 M4 9h10.5a5.5 5.5 0 0 1 0 11H11',
  redo: 'M15 14l5-5-5-5 M20 9H9.5a5.5 5.5 0 0 0 0 11H13',
  up: 'M6 15l6-6 6 6',
  down: 'M6 9l6 6 6-6',
  moveUp: 'M12 20V4 M6 10l6-6 6 6',
  moveDown: 'M12 4v16 M6 14l6 6 6-6',
  zoomIn: `${MAGNIFIER} M8 11h6 M11 8v6`,
  zoomOut: `${MAGNIFIER} M8 11h6`,
  search: MAGNIFIER,
  rotL: 'M3.5 3.5v5h5 M3.5 8.5A9.2 9.2 0 1 1 5.5 18.5',
  rotR: 'M20.5 3.5v5h-5 M20.5 8.5A9.2 9.2 0 1 0 18.5 18.5',

  // Tools
  select: 'M5 3v15.5l4.2-4.1 2.8 6.6 2.6-1.1-2.8-6.5H18z',
  hand: 'M8 14V6.5a1.5 1.5 0 0 1 3 0V12 M11 11.5v-7a1.5 1.5 0 0 1 3 0v7 M14 11.5V6a1.5 1.5 0 0 1 3 0v5.5 M17 12V8.5a1.5 1.5 0 0 1 3 0V15a6 6 0 0 1-6 6h-1.5a5.5 5.5 0 0 1-4.3-2.1l-3.6-4.5a1.5 1.5 0 0 1 2.3-1.9L8 14.6',
  edittext: 'M4 4h12 M10 4v14 M13 21l.5-2.5 5.5-5.5a1.4 1.4 0 0 1 2 2l-5.5 5.5z',
  text: 'M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z M8 8h8 M12 8v9',
  highlight: 'M14.5 3.5l6 6L12 18l-6-6z M7 13l-2.1 2.1 4 4L11 17 M11.5 6.5l6 6 M3 21h6.5',
  ink: 'M17 3l4 4-9.5 9.5-5 1 1-5z M15 5l4 4 M3 20.5a3 3 0 0 1 4 0a3 3 0 0 0 4 0a3 3 0 0 1 4 0',
  rect: 'M5 6h14a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5H5a1.5 1.5 0 0 1-1.5-1.5v-9A1.5 1.5 0 0 1 5 6z',
  ellipse: 'M21 12a9 6.5 0 1 1-18 0a9 6.5 0 1 1 18 0z',
  line: 'M4 20L20 4',
  arrow: 'M4 20L20 4 M11 4h9v9',
  note: 'M5 4h14a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-7l-5 4v-4H5a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z M7.5 9h9 M7.5 12.5h6',
  whiteout: 'M14 4l6 6-9 9-6-6z M8 10l6 6 M11 19h9',
  redact: 'M3 8h18v8H3z M7 8l-4 4 M11 8l-8 8 M15 8l-8 8 M19 8l-8 8 M21 10l-6 6 M21 14l-2 2',
  stamp: 'M12 3a3 3 0 0 1 2 5.2V11h5a1.5 1.5 0 0 1 1.5 1.5V16h-17v-3.5A1.5 1.5 0 0 1 5 11h5V8.2A3 3 0 0 1 12 3z M4 20h16',
  image: `${FRAME} M3 17l5-5 5 5 M11 15l3-3 6.5 6.5 M16 8.5h.01`,
  signature: 'M3 16.5a5 5 0 0 1 5-8a2 2 0 0 1 .5 3.8L5.5 17.5 M8.5 15.5l2.5-3.5 1 3.5 2.5-3.5 1 3.5 2-2 2.5 1 M3 20.5h18',
  bold: 'M7 4h6a4 4 0 0 1 0 8H7z M7 12h7a4 4 0 0 1 0 8H7z',

  // Window and panels
  more: 'M12 5h.01 M12 12h.01 M12 19h.01',
  sidebar: `${FRAME} M9 4v16`,
  close: 'M6 6l12 12 M18 6L6 18',
  info: `${circle(12, 12, 9)} M12 11v5.5 M12 7.5h.01`,
  bookmark: 'M7 3h10a1 1 0 0 1 1 1v17l-6-4.5L6 21V4a1 1 0 0 1 1-1z',
  comments: 'M9 17.6A9 7 0 1 0 6 16.2L4 20.5z',
  present: 'M3 4h18 M4 4v10a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1V4 M12 15v3 M8 21l4-3 4 3',
  keyboard: 'M4 6h16a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2z M6 10h.01 M10 10h.01 M14 10h.01 M18 10h.01 M7 14h10',
  globe: `${circle(12, 12, 9)} M3 12h18 M12 3a13.5 13.5 0 0 1 0 18a13.5 13.5 0 0 1 0-18z`,
  theme: `${circle(12, 12, 9)} M12 3v18`,
  invert: `${circle(12, 12, 9)} M12 3v18 M12 7.5h7.3 M12 10.5h8.4 M12 13.5h8.4 M12 16.5h7.3`,
  copy: 'M10 8h9a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-9a2 2 0 0 1-2-2v-9a2 2 0 0 1 2-2z M16 8V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h3',
  trash: 'M4 6.5h16 M9 6.5v-2A1.5 1.5 0 0 1 10.5 3h3A1.5 1.5 0 0 1 15 4.5v2 M6 6.5l1 13a1.7 1.7 0 0 0 1.7 1.5h6.6a1.7 1.7 0 0 0 1.7-1.5l1-13 M10 10.5V17 M14 10.5V17',
});

// A positive pixel size, else the default: attributes come from the window document
// and must never put anything but a number into the markup.
export function iconSize(value) {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_ICON_SIZE;
}

export function icon(name, size = DEFAULT_ICON_SIZE) {
  // Own keys only, so names such as "constructor" fall back like any unknown name.
  const d = Object.hasOwn(ICONS, name) ? ICONS[name] : ICONS.file;
  const px = iconSize(size);
  return `<svg class="ic" width="${px}" height="${px}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="${d}"/></svg>`;
}

// The root itself counts too, so a control built by code can be dressed on its own.
export function hydrateIcons(root = document) {
  const nodes = Array.from(root.querySelectorAll('[data-icon]'));
  if (typeof root.matches === 'function' && root.matches('[data-icon]')) nodes.unshift(root);
  for (const node of nodes) {
    if (node.querySelector(':scope > svg.ic')) continue;
    const tpl = document.createElement('template');
    tpl.innerHTML = icon(node.getAttribute('data-icon'), iconSize(node.getAttribute('data-size')));
    node.prepend(tpl.content);
  }
}
