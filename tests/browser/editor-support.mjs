// The hand-over to the text editor, watched from a test: the page gets a recording
// stand-in for the editor seam (annots/editor.js) that logs every call of its functions
// in window.__editorCalls, page entries written as "page:<uid>", and then calls the real
// one. Install before the page loads, so that every importer gets the stand-in.
const SEAM = /\/js\/annots\/editor\.js$/;

export async function recordEditorSeam(page) {
  await page.route(SEAM, async (route) => {
    const real = await route.fetch();
    const names = [...(await real.text()).matchAll(/^export (?:async )?function (\w+)/gm)].map((m) => m[1]);
    if (!names.length) throw new Error('the editor seam exports no functions to record');
    const body = `
      import * as real from './editor.js?real';
      export * from './editor.js?real';
      const calls = (window.__editorCalls ??= []);
      const shown = (v) => (v && typeof v === 'object' && v.uid && Array.isArray(v.annots) ? 'page:' + v.uid : v);
      const recorded = (name) => (...args) => {
        calls.push([name, ...args.map(shown)]);
        return real[name](...args);
      };
      ${names.map((n) => `export const ${n} = recorded('${n}');`).join('\n')}
    `;
    await route.fulfill({ status: 200, contentType: 'text/javascript', body });
  });
}
