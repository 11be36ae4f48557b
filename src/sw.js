// Offline worker of the browser build. It keeps the application's files in a cache named
// after its own version, answers from that cache at once while fetching a fresh copy for
// next time (stale-while-revalidate), and takes over the pages of its scope as soon as it
// is installed. A new version stores its shell under a new name and removes the old ones.
// Inside the desktop host no worker is registered.

const VERSION = '1.1.7';
const CACHE_PREFIX = 'velnor-pdf-';
const CACHE = `${CACHE_PREFIX}${VERSION}`;

// Written by scripts/make-shell-list from the files under src/js/ and src/css/.
// shell-list:begin
const SHELL = [
  "./",
  "./index.html",
  "./manifest.webmanifest",
  "./favicon.svg",
  "./css/app.css",
  "./js/main.js",
  "./js/state.js",
  "./js/platform.js",
  "./js/i18n.js",
  "./js/icons.js",
  "./js/ui.js",
  "./js/viewer.js",
  "./js/annots.js",
  "./js/exporter.js",
  "./js/annots/editor-rules.js",
  "./js/annots/editor.js",
  "./js/annots/edittext-color-rules.js",
  "./js/annots/edittext-rules.js",
  "./js/annots/edittext.js",
  "./js/annots/gesture-math.js",
  "./js/annots/gestures.js",
  "./js/annots/highlight-rules.js",
  "./js/annots/images.js",
  "./js/annots/import-rules.js",
  "./js/annots/keydraw-rules.js",
  "./js/annots/keydraw.js",
  "./js/annots/model.js",
  "./js/annots/ops.js",
  "./js/annots/origin.js",
  "./js/annots/overlay.js",
  "./js/annots/placing.js",
  "./js/annots/xfdf-read-rules.js",
  "./js/annots/xfdf-rules.js",
  "./js/annots/xfdf-values-rules.js",
  "./js/annots/xml-rules.js",
  "./js/app/annots-import.js",
  "./js/app/chrome.js",
  "./js/app/comments.js",
  "./js/app/dispatch.js",
  "./js/app/document.js",
  "./js/app/failure-rules.js",
  "./js/app/install.js",
  "./js/app/keyboard-rules.js",
  "./js/app/keyboard.js",
  "./js/app/menus-rules.js",
  "./js/app/menus.js",
  "./js/app/new-document.js",
  "./js/app/output.js",
  "./js/app/page-layers.js",
  "./js/app/pages-rules.js",
  "./js/app/pages.js",
  "./js/app/presentation.js",
  "./js/app/properties-rules.js",
  "./js/app/properties.js",
  "./js/app/pwa-rules.js",
  "./js/app/recent.js",
  "./js/app/rules.js",
  "./js/app/search-bar.js",
  "./js/app/search-rules.js",
  "./js/app/share.js",
  "./js/app/sidebar-rules.js",
  "./js/app/sidebar.js",
  "./js/app/signature-rules.js",
  "./js/app/signature.js",
  "./js/app/storage.js",
  "./js/app/toolbar-rules.js",
  "./js/app/toolbar.js",
  "./js/app/touch-rules.js",
  "./js/app/touch.js",
  "./js/app/viewer-events.js",
  "./js/app/xfdf.js",
  "./js/exporter/annot-rules.js",
  "./js/exporter/annots-write.js",
  "./js/exporter/bidi.js",
  "./js/exporter/build.js",
  "./js/exporter/burn.js",
  "./js/exporter/content-tokens.js",
  "./js/exporter/fonts.js",
  "./js/exporter/glyph-walk.js",
  "./js/exporter/graph.js",
  "./js/exporter/objects.js",
  "./js/exporter/print.js",
  "./js/exporter/raster.js",
  "./js/exporter/redact-check.js",
  "./js/exporter/repair.js",
  "./js/exporter/strip-text.js",
  "./js/exporter/verify.js",
  "./js/exporter/write.js",
  "./js/pdfjs.js",
  "./js/viewer/geometry.js",
  "./js/viewer/hidden-annots.js",
  "./js/viewer/load-watch.js",
  "./js/viewer/outline.js",
  "./js/viewer/pages.js",
  "./js/viewer/search.js",
  "./js/viewer/shared.js",
  "./js/viewer/sources.js",
  "./js/viewer/text-rules.js",
  "./js/viewer/text.js",
  "./js/viewer/thumbs.js",
  "./js/viewer/visibility-rules.js",
  "./js/viewer/zoom.js",
  "./vendor/pdf.min.mjs",
  "./vendor/pdf.worker.min.mjs",
  "./vendor/cantoo-pdf-lib.min.js",
  "./vendor/pdf_viewer.css",
  "./icons/icon-192.png",
  "./icons/icon-512.png",
  "./icons/apple-touch-icon.png",
];
// shell-list:end

// The one document of the application: every navigation it answers is answered with it.
const APP_DOCUMENT = new URL('./index.html', self.location.href).href;

function scopeBase() {
  return new URL(self.registration.scope).pathname.replace(/\/$/, '');
}

// The cache key that answers `request`, or null when the browser should handle it alone:
// requests that are not GET or go to another origin, and navigations that are not to the
// application document. A PDF or another page published inside the scope is navigated to
// as the server answers it; taken for the application, it would replace the cached
// document and break the next offline start.
function cacheKeyFor(request) {
  if (request.method !== 'GET') return null;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin) return null;
  if (request.mode !== 'navigate') return request;
  const base = scopeBase();
  const appPaths = [base, `${base}/`, `${base}/index.html`];
  return appPaths.includes(url.pathname) ? APP_DOCUMENT : null;
}

function storable(response, navigation) {
  if (!response.ok || response.type !== 'basic') return false;
  // Only an HTML answer may stand in for the application document.
  return !navigation || /^text\/html(;|$)/i.test(response.headers.get('Content-Type') ?? '');
}

self.addEventListener('install', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    // Past the browser's HTTP cache: a new version must not store files of the old one.
    await cache.addAll(SHELL.map((path) => new Request(path, { cache: 'reload' })));
    await self.skipWaiting();
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    const names = await caches.keys();
    await Promise.all(names
      .filter((name) => name.startsWith(CACHE_PREFIX) && name !== CACHE)
      .map((name) => caches.delete(name)));
    await self.clients.claim();
  })());
});

self.addEventListener('fetch', (event) => {
  const key = cacheKeyFor(event.request);
  if (key === null) return;
  const navigation = event.request.mode === 'navigate';
  const cache = caches.open(CACHE);
  const network = fetch(event.request);
  // The fresh copy is stored even when the cached one answers, for the next time.
  event.waitUntil(network.then(async (response) => {
    if (storable(response, navigation)) await (await cache).put(key, response.clone());
  }).catch(() => undefined));
  // Offline and not cached: the request fails as the browser would fail it.
  event.respondWith(cache.then((c) => c.match(key)).then((cached) => cached ?? network));
});
