// The hand-over to the text editor, watched from a test: the page gets recording
// stand-ins for the editor's files (annots/editor.js and annots/edittext.js) that log every
// call of their functions in window.__editorCalls, page entries written as "page:<uid>",
// and then call the real ones. Install before the page loads, so that every importer gets
// the stand-ins. Calls from one real file to the other go through the stand-in too.
const SEAM = /\/js\/annots\/(editor|edittext)\.js$/;

export async function recordEditorSeam(page) {
  await page.route(SEAM, async (route) => {
    const file = SEAM.exec(new URL(route.request().url()).pathname)[1];
    const real = await route.fetch();
    const names = [...(await real.text()).matchAll(/^export (?:async )?function (\w+)/gm)].map((m) => m[1]);
    if (!names.length) throw new Error('the editor seam exports no functions to record');
    const body = `
      import * as real from './${file}.js?real';
      export * from './${file}.js?real';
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
