// Printing: the output built as for a save, each page drawn to a picture and the pictures
// handed to the browser's print function, so what is printed is what would be saved.
import { pdfjsLib, DOCUMENT_OPTIONS } from '../pdfjs.js';
import { buildPdf } from './build.js';
import { makeCanvas, canvasJpeg } from './raster.js';

const PRINT_SCALE = 150 / 72;
const PRINT_QUALITY = 0.92;
const PRINT_WAIT_MS = 10 * 60 * 1000;
const PRINT_CLEANUP_MS = 1000;

// `job`: as for buildPdf, all the document's pages. `onProgress(i, total)` after each page.
export async function printDocument(job, onProgress) {
  // What is printed is drawn into the pages, whatever a printer makes of annotations.
  const bytes = await buildPdf(job, { protect: false, flatten: true });
  const pdf = await pdfjsLib.getDocument({ ...DOCUMENT_OPTIONS, data: bytes }).promise;
  const root = document.getElementById('print-root');
  const urls = [];
  const images = [];
  try {
    if (!root) throw new Error('#print-root is missing');
    root.replaceChildren();
    for (let i = 1; i <= pdf.numPages; i++) {
      const page = await pdf.getPage(i);
      const viewport = page.getViewport({ scale: PRINT_SCALE });
      const { canvas, ctx } = makeCanvas(Math.ceil(viewport.width), Math.ceil(viewport.height));
      await page.render({
        canvasContext: ctx,
        viewport,
        annotationMode: pdfjsLib.AnnotationMode.ENABLE_STORAGE,
      }).promise;
      const blob = await canvasJpeg(canvas, PRINT_QUALITY);
      canvas.width = canvas.height = 0;
      const url = URL.createObjectURL(blob);
      urls.push(url);
      const img = document.createElement('img');
      img.src = url;
      img.alt = '';
      root.append(img);
      images.push(img);
      onProgress?.(i, pdf.numPages);
    }
    await Promise.all(images.map((img) => img.decode().catch(() => {})));
    document.body.classList.add('printing');
    await new Promise((resolve) => {
      const timer = setTimeout(done, PRINT_WAIT_MS);
      function done() {
        clearTimeout(timer);
        window.removeEventListener('afterprint', done);
        resolve();
      }
      window.addEventListener('afterprint', done, { once: true });
      window.print();
    });
  } finally {
    document.body.classList.remove('printing');
    // Only this print's pictures go: the next print may already be filling the root.
    setTimeout(() => {
      for (const img of images) img.remove();
      for (const url of urls) URL.revokeObjectURL(url);
    }, PRINT_CLEANUP_MS);
    await pdf.destroy();
  }
}
