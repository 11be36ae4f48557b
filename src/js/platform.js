// The only module that knows whether the front end runs inside the desktop host or
// in a plain browser. Every other module calls these operations and nothing else.

// The host injects its bridge before any page script runs, so reading it once is enough.
const bridge = globalThis.__VELNOR_HOST__;

export const isDesktop = Boolean(bridge && typeof bridge.invoke === 'function');

export const PDF_FILTER = [{ name: 'PDF', extensions: ['pdf'] }];
export const XFDF_FILTER = [{ name: 'XFDF', extensions: ['xfdf'] }];

// What a saved file is: the dialog's filter, the extension a typed name gets, the download's type.
export const PDF_FILE = { filters: PDF_FILTER, extension: 'pdf', mime: 'application/pdf' };
export const XFDF_FILE = { filters: XFDF_FILTER, extension: 'xfdf', mime: 'application/xml' };

const PDF_ACCEPT = 'application/pdf,.pdf';
const IMAGE_ACCEPT = 'image/png,image/jpeg,image/webp,image/gif,image/bmp';
const XFDF_ACCEPT = '.xfdf';
const DOWNLOAD_URL_LIFETIME_MS = 30_000;

// ---- Host commands

// The bridge hands raw results over as an ArrayBuffer; callers always get a Uint8Array.
function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return new Uint8Array(data);
}

export async function readFile(path) {
  return asBytes(await bridge.invoke('read_file', { path }));
}

export async function writeFile(path, bytes) {
  // The web view crashes when it has to read a Blob as a request body, so only
  // plain bytes ever reach the bridge.
  const body = typeof Blob !== 'undefined' && bytes instanceof Blob
    ? new Uint8Array(await bytes.arrayBuffer())
    : asBytes(bytes);
  // A header must stay ASCII whatever the path holds (spaces, accents).
  await bridge.invoke('write_file', body, { 'x-path': encodeURIComponent(path) });
}

export function baseName(path) {
  return String(path).split(/[\\/]/).pop();
}

// ---- Choosing files

// A detached input is otherwise unreachable while the picker is open and could be
// collected before it reports the choice.
const openPickers = new Set();

function pickFiles(accept) {
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = accept;
  input.multiple = false;
  openPickers.add(input);
  const chosen = new Promise((resolve) => {
    input.addEventListener('change', () => resolve([...(input.files ?? [])]), { once: true });
    input.addEventListener('cancel', () => resolve([]), { once: true });
  });
  input.click();
  return chosen.finally(() => openPickers.delete(input));
}

export async function fileToDoc(file) {
  return { name: file.name, path: null, bytes: new Uint8Array(await file.arrayBuffer()) };
}

export async function openPdfDialog() {
  if (isDesktop) {
    const path = await bridge.invoke('open_dialog', {
      options: { filters: PDF_FILTER, multiple: false, directory: false },
    });
    if (!path) return null;
    return { name: baseName(path), path, bytes: await readFile(path) };
  }
  const files = await pickFiles(PDF_ACCEPT);
  return files.length ? fileToDoc(files[0]) : null;
}

// An annotation exchange file: { name, size, read() → bytes } or null, so that the caller can
// refuse a file by its size before reading it.
export async function openXfdfDialog() {
  if (isDesktop) {
    const path = await bridge.invoke('open_dialog', {
      options: { filters: XFDF_FILTER, multiple: false, directory: false },
    });
    if (!path) return null;
    const bytes = await readFile(path);
    return { name: baseName(path), size: bytes.length, read: async () => bytes };
  }
  const [file] = await pickFiles(XFDF_ACCEPT);
  if (!file) return null;
  return { name: file.name, size: file.size, read: async () => new Uint8Array(await file.arrayBuffer()) };
}

// The web view's own picker works on the desktop too, so pictures always come from an input.
export async function pickImage() {
  const files = await pickFiles(IMAGE_ACCEPT);
  return files[0] ?? null;
}

// ---- Saving

// `name` in the folder of the file at `path` (either separator), or `name` alone when there
// is no such file: where a save dialog should open.
export function besideFile(path, name) {
  if (!path) return name;
  const cut = Math.max(String(path).lastIndexOf('/'), String(path).lastIndexOf('\\'));
  return cut < 0 ? name : `${String(path).slice(0, cut + 1)}${name}`;
}

// Whether the browser can ask where to save (the desktop has its own dialog).
export function hasSavePicker() {
  return !isDesktop && typeof globalThis.showSaveFilePicker === 'function';
}

// The browser's save picker, opened at once: it only opens while the user's click or key
// still counts, so before any work. Answers a file handle, null when the user cancelled, or
// undefined when the browser refused to show it (then a download stands in).
export async function chooseSaveFile(suggestedName) {
  try {
    return await globalThis.showSaveFilePicker({
      suggestedName,
      types: [{ description: 'PDF', accept: { 'application/pdf': ['.pdf'] } }],
    });
  } catch (err) {
    if (err?.name === 'AbortError') return null;
    console.warn('save picker refused', err);
    return undefined;
  }
}

// Writes `bytes`. On the desktop: to `path`, or where the save dialog says, opened beside
// the file at `near` with `suggestedName`; answers the path written, or null when the dialog
// was cancelled. In a browser: into the file `handle` chosen with chooseSaveFile, else as a
// download named `suggestedName`; answers true. `kind`: what the file is (PDF_FILE, XFDF_FILE).
export async function saveBytes(bytes, suggestedName, path = null, { near = null, handle = null, kind = PDF_FILE } = {}) {
  if (isDesktop) {
    let target = path;
    if (target == null) {
      target = await bridge.invoke('save_dialog', {
        options: { defaultPath: besideFile(near, suggestedName), filters: kind.filters },
      });
      if (!target) return null;
      // Only a name the user typed gets the extension; a known path is written as it is.
      if (!target.toLowerCase().endsWith(`.${kind.extension}`)) target += `.${kind.extension}`;
    }
    await writeFile(target, bytes);
    return target;
  }
  if (handle) {
    const out = await handle.createWritable();
    try {
      await out.write(bytes);
      await out.close();
    } catch (err) {
      // An abandoned stream leaves the file as it was.
      await out.abort().catch(() => {});
      throw err;
    }
    return true;
  }
  const url = URL.createObjectURL(new Blob([bytes], { type: kind.mime }));
  const link = document.createElement('a');
  link.href = url;
  link.download = suggestedName;
  document.body.append(link);
  link.click();
  link.remove();
  // The download reads the address after the click returns; revoking at once would
  // make it fail, so the address lives on for a while.
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
  return true;
}

// ---- Launch file, addresses, window

export async function startupFile() {
  if (!isDesktop) return null;
  try {
    const path = await bridge.invoke('startup_file');
    return typeof path === 'string' && path ? path : null;
  } catch {
    return null;
  }
}

export function openUrl(url) {
  if (isDesktop) {
    ignoreFailure(() => bridge.invoke('open_url', { url }));
    return;
  }
  window.open(url, '_blank', 'noopener');
}

// The desktop shell's web engine and version as the host reports it ("WebKitGTK 2.50"),
// or null in a browser.
export function shellName() {
  if (!isDesktop) return null;
  const shell = bridge.shell;
  if (!shell || typeof shell.name !== 'string') return null;
  return typeof shell.version === 'string' && /^\d+(\.\d+)*$/.test(shell.version) ? `${shell.name} ${shell.version}` : shell.name;
}

export function setWindowTitle(title) {
  document.title = title;
  if (isDesktop) ignoreFailure(() => bridge.window.setTitle(title));
}

export async function setFullscreen(value) {
  if (isDesktop) {
    try {
      await bridge.window.setFullscreen(Boolean(value));
    } catch {
      // A refused request leaves the window as it is.
    }
    return;
  }
  try {
    if (value) {
      await document.documentElement.requestFullscreen?.();
    } else if (document.fullscreenElement) {
      await document.exitFullscreen?.();
    }
  } catch {
    // Browsers refuse full screen without a user gesture; nothing to report.
  }
}

// Runs a call whose outcome nobody waits for, swallowing both a synchronous throw
// and a rejected promise.
function ignoreFailure(call) {
  try {
    Promise.resolve(call()).catch(() => {});
  } catch {
    // ignored on purpose
  }
}

// ---- Drops and closing

export function onNativeFileDrop(fn) {
  if (!isDesktop) return;
  bridge.webview.onDragDropEvent((event) => {
    const payload = event?.payload;
    if (payload?.type !== 'drop') return;
    fn(Array.isArray(payload.paths) ? payload.paths : []);
  });
}

export function onCloseRequested(guard) {
  if (isDesktop) {
    bridge.window.onCloseRequested(async (event) => {
      let allowed;
      try {
        allowed = await guard();
      } catch (err) {
        // A guard that failed (a save that threw, say) has not secured the changes:
        // keep the window open rather than lose them.
        console.error(err);
        allowed = false;
      }
      if (!allowed) event.preventDefault();
    });
    return;
  }
  window.addEventListener('beforeunload', (event) => {
    if (guard.sync()) return;
    event.preventDefault();
    // Older engines only ask when returnValue is set.
    event.returnValue = '';
  });
}
