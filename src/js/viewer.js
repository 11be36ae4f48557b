// Document viewer: PDF sources loaded with pdf.js, the geometry between the screen and
// PDF user space, lazily drawn page views, zoom and scrolling, thumbnails. One file per
// concern under viewer/; this module is the face the rest of the window imports.
//
// Pure logic (keys, sizes, zoom steps, scroll targets, eviction choice, destination
// parsing) lives in viewer/geometry.js as functions of plain data, tested without a
// window; the DOM code in the other files only measures, calls them and draws.
import { pdfjsLib } from './pdfjs.js';

export { pdfjsLib };
export * from './viewer/geometry.js';
export { setOverlayMarkup, searchHits } from './viewer/shared.js';
export * from './viewer/sources.js';
export * from './viewer/pages.js';
export * from './viewer/zoom.js';
export * from './viewer/thumbs.js';
export * from './viewer/text.js';
