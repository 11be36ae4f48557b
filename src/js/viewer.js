// Document viewer: PDF sources loaded with pdf.js, the geometry between the screen and
// PDF user space, lazily drawn page views, zoom and scrolling, thumbnails, page text,
// search and text runs, the outline. One file per concern under viewer/; this module is
// the face the rest of the window imports.
//
// Pure logic lives in functions of plain data, tested without a window: keys, sizes, zoom
// steps, scroll targets, eviction choice and destination parsing in viewer/geometry.js;
// what lies near the view, which drawing comes next and where the view stays when page
// sizes are corrected in viewer/visibility-rules.js; folding, matching, highlight
// rectangles and text runs in viewer/text-rules.js. The DOM
// code in the other files only measures, calls them and draws.
import { pdfjsLib } from './pdfjs.js';

export { pdfjsLib };
export * from './viewer/geometry.js';
export { setOverlayMarkup, searchHits } from './viewer/shared.js';
export * from './viewer/sources.js';
export * from './viewer/pages.js';
export * from './viewer/zoom.js';
export * from './viewer/thumbs.js';
export { setHiddenAnnots, hiddenAnnots } from './viewer/hidden-annots.js';
export * from './viewer/text.js';
export * from './viewer/text-rules.js';
export * from './viewer/search.js';
export * from './viewer/outline.js';
export { LOAD_IDLE_MS, loadLimits } from './viewer/load-watch.js';
