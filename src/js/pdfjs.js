// pdf.js, set up once for every module that opens or draws PDFs (the viewer and the output).
import * as pdfjsLib from '../vendor/pdf.min.mjs';

export { pdfjsLib };

// Parsing and rendering happen in pdf.js's worker, off the window's script thread.
pdfjsLib.GlobalWorkerOptions.workerSrc = './vendor/pdf.worker.min.mjs';

// What a document opened from bytes needs to draw every font; script stays off.
export const DOCUMENT_OPTIONS = Object.freeze({
  cMapUrl: './vendor/cmaps/',
  cMapPacked: true,
  standardFontDataUrl: './vendor/standard_fonts/',
  isEvalSupported: false,
});
