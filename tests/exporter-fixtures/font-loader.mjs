// The exporter's fonts under Node: the engine from the npm package, the faces from where
// scripts/setup copies them for the browser.
import { readFile } from 'node:fs/promises';

const FONTS = new URL('../../src/vendor/fonts/', import.meta.url);

export const nodeFontLoader = {
  async fontkit() {
    const m = await import('@cantoo/fontkit');
    return m.default ?? m;
  },
  async face(file) {
    return new Uint8Array(await readFile(new URL(file, FONTS)));
  },
};
