// Output: the working document turned into the bytes of a new PDF, and printed. The face
// of src/js/exporter/: `build` (assembly of an output job), `burn` (records drawn into page
// content or into an appearance), `annots-write` (records saved as annotation objects, and
// the annotations a file came with kept or dropped), `annot-rules` (what those objects say), `fonts` (bundled faces for text beyond the standard fonts), `bidi` (runs
// of a line mixing directions), `raster` (pages written as pictures), `graph` (object
// surgery in the output library: reachability, destinations, outline, copied pages, page
// tree), `repair` (the library's parser made tolerant of files found in the wild), `verify`
// (the output read back before it is written), `redact-check` (redactions checked on the
// built bytes), `strip-text` (replaced text taken out of page content) and `print`.
//
// Nothing here reads the shared state: every build takes an explicit job (see build.js).
export {
  MAKER_URL, PRODUCER, splitKeywords, outputJob, hasRedactions, annotationCount, rasterSources, outputPassword, buildPdf,
} from './exporter/build.js';
export { colorComponents, toRgb, fontKey, encodable, newDrawCache, wrapContent, drawAnnot, inkSegments } from './exporter/burn.js';
export { writeAnnot, settleOriginals, pdfjsId, NOTE_AUTHOR } from './exporter/annots-write.js';
export {
  BURNED, annotSubtype, annotRect, quadPoints, inkList, lineEntries, defaultAppearance, richText, sortRecords, becomesRecord,
  originalFate, annotName, meets, hiddenOnPicture,
} from './exporter/annot-rules.js';
export { faceFile, setFontLoader, embedUnicodeFont, drawableWith } from './exporter/fonts.js';
export { bidiLevels, visualRuns } from './exporter/bidi.js';
export { splitForRaster, rasterScale, rasterPage } from './exporter/raster.js';
export { dropUnreachable } from './exporter/graph.js';
export { fullFilterName, lengthFits, objectBodies, patchParser, loadDocument } from './exporter/repair.js';
export { verifyOutput, xrefFaults } from './exporter/verify.js';
export { printDocument } from './exporter/print.js';
export { lib as outputLibrary } from './exporter/objects.js';
export { coveredText, leakedPhrases, redactionLeaks, annotationTextsUnder } from './exporter/redact-check.js';
