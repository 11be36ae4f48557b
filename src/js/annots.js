// Annotation layer: the records stored in each page entry and their geometry, the overlay
// markup drawn over page views and thumbnails, the operations that change them, pictures,
// and the pointer gestures that call those operations. Other modules import it from here;
// each concern lives in its own file under annots/.
// Loading it registers the overlay markup with the viewer.
export * from './annots/model.js'; // records, type sets, measuring, boxes, paths, moving
export * from './annots/overlay.js'; // overlay markup of page views and thumbnails
export * from './annots/ops.js'; // selection, add and delete, clipboard, nudges, styles
export * from './annots/images.js'; // picture decoding, sniffing, EXIF turn, placement
export * from './annots/placing.js'; // a chosen picture put where the user clicks
export * from './annots/gesture-math.js'; // pure geometry of the pointer gestures
export * from './annots/highlight-rules.js'; // the lines of text a highlighter drag marks
export * from './annots/gestures.js'; // pointer interaction and drawing tools
export * from './annots/keydraw-rules.js'; // pure geometry of drawing from the keyboard
export * from './annots/keydraw.js'; // drawing from the keyboard
export * from './annots/editor.js'; // the text editor, notes and stamps
export * from './annots/edittext.js'; // rewriting a line of page text
export * from './annots/xfdf-rules.js'; // annotation exchange files (XFDF) written
export * from './annots/xfdf-read-rules.js'; // and read, hostile files refused
