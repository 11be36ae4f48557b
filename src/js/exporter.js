// Output: the working document turned into the bytes of a new PDF, and printed. The face
// of src/js/exporter/: `build` (assembly of an output job), `burn` (annotations drawn into
// page content), `raster` (pages written as pictures), `graph` (pdf-lib object surgery:
// reachability, destinations, outline, copied pages, page tree) and `print`.
//
// Nothing here reads the shared state: every build takes an explicit job (see build.js).
export {
  MAKER_URL, PRODUCER, splitKeywords, outputJob, hasRedactions, annotationCount, rasterSources, buildPdf,
} from './exporter/build.js';
export { colorComponents, toRgb, fontKey, encodable, newDrawCache, wrapContent, drawAnnot } from './exporter/burn.js';
export { splitForRaster, rasterScale, rasterPage } from './exporter/raster.js';
export { dropUnreachable } from './exporter/graph.js';
export { printDocument } from './exporter/print.js';
