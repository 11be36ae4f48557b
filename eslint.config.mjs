import js from "@eslint/js";
import importPlugin from "eslint-plugin-import";
import noUnsanitized from "eslint-plugin-no-unsanitized";
import globals from "globals";

// The front end's layout, written down so that a change which crosses it fails the lint:
// nine modules are the faces (src/js/*.js); behind a face, one file per concern in a folder
// named after it. Files that hold pure logic see no browser globals at all.
const PURE_FILES = [
  "src/js/app/rules.js",
  "src/js/app/*-rules.js",
  "src/js/annots/model.js",
  "src/js/annots/gesture-math.js",
  "src/js/annots/*-rules.js",
  "src/js/viewer/text-rules.js",
  "src/js/exporter/*-rules.js",
];

const BROWSER_ONLY_GLOBALS = Object.keys(globals.browser).filter((name) => !Object.hasOwn(globals.node, name));
// The offline worker runs without a window: what only a window has is forbidden there.
const WINDOW_ONLY_GLOBALS = Object.keys(globals.browser).filter((name) => !Object.hasOwn(globals.serviceworker, name));

const zone = (target, from, message) => ({ target, from, message });
const LAYOUT_ZONES = [
  // The toolkit and the core know nothing of the features built on them.
  ...["state.js", "platform.js", "ui.js", "icons.js", "i18n.js", "pdfjs.js"].map((f) =>
    zone(`./src/js/${f}`, ["./src/js/app", "./src/js/annots", "./src/js/viewer", "./src/js/exporter",
      "./src/js/main.js", "./src/js/annots.js", "./src/js/viewer.js", "./src/js/exporter.js"],
    "the core and the toolkit must not depend on the features")),
  // The viewer draws overlays through a registration, not an import.
  zone(["./src/js/viewer.js", "./src/js/viewer"], ["./src/js/app", "./src/js/annots", "./src/js/annots.js",
    "./src/js/exporter", "./src/js/exporter.js", "./src/js/main.js"],
  "the viewer must not depend on annotations, output or the application"),
  zone(["./src/js/annots.js", "./src/js/annots"], ["./src/js/app", "./src/js/main.js", "./src/js/exporter",
    "./src/js/exporter.js"], "annotations must not depend on output or the application"),
  // Output works on an explicit job: no screen, no shared record but the pure helpers.
  zone("./src/js/exporter", ["./src/js/app", "./src/js/main.js", "./src/js/viewer.js", "./src/js/viewer",
    "./src/js/ui.js", "./src/js/platform.js", "./src/js/annots.js"],
  "the exporter draws from the annotation model only (annots/model.js) and never touches the screen"),
  { target: "./src/js/exporter", from: "./src/js/annots", except: ["./model.js", "./origin.js"],
    message: "the exporter may use only the annotation model (annots/model.js, annots/origin.js)" },
  zone("./src/js/app", "./src/js/main.js", "main.js wires the application files; they never import it"),
  // Pure files take every input as an argument.
  zone(PURE_FILES.map((f) => `./${f}`), ["./src/js/state.js", "./src/js/platform.js", "./src/js/viewer.js",
    "./src/js/viewer"], "pure logic takes its inputs as arguments, never from the shared record or the screen"),
];

export default [
  { ignores: [".pw-*", "src/vendor/**", "node_modules/**", "build/**", "build-*/**", "test-results/**", "playwright-report/**"] },
  js.configs.recommended,
  {
    files: ["src/**/*.js", "src/**/*.mjs"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      // PDFLib: the output library's browser build (vendor/cantoo-pdf-lib.min.js) sets it.
      globals: { ...globals.browser, PDFLib: "readonly" },
    },
    plugins: { import: importPlugin, "no-unsanitized": noUnsanitized },
    settings: { "import/resolver": { node: { extensions: [".js", ".mjs"] } } },
    rules: {
      "import/no-cycle": "error",
      "import/namespace": "error",
      "import/named": "error",
      "import/no-unresolved": "error",
      "import/no-restricted-paths": ["error", { zones: LAYOUT_ZONES }],
      // Only the platform adapter knows whether a host is there.
      "no-restricted-syntax": ["error", {
        selector: "Identifier[name='__VELNOR_HOST__']",
        message: "the host bridge is reached only through platform.js",
      }],
      "no-unsanitized/method": "error",
      "no-unsanitized/property": [
        "error",
        // Markup built by the toolkit is escaped at its source with esc(); icon() returns fixed markup.
        { escape: { taggedTemplates: ["html"], methods: ["esc", "icon"] } },
      ],
      "no-unused-vars": ["error", { argsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/js/platform.js"],
    rules: { "no-restricted-syntax": "off" },
  },
  {
    // Globals merge across configuration blocks, so the browser's are forbidden by name;
    // what Node has as well (timers, URL, TextEncoder) stays allowed.
    files: PURE_FILES,
    rules: { "no-restricted-globals": ["error", ...BROWSER_ONLY_GLOBALS] },
  },
  {
    // A classic script in a service worker, not a module of the window.
    files: ["src/sw.js"],
    languageOptions: { sourceType: "script", globals: { ...globals.serviceworker } },
    rules: { "no-restricted-globals": ["error", ...WINDOW_ONLY_GLOBALS] },
  },
  {
    files: ["tests/**/*.mjs", "scripts/**/*.mjs", "scripts/make-icons", "scripts/make-shell-list", "bench/**/*.mjs", "*.config.mjs"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.node, ...globals.browser },
    },
    rules: { "no-unused-vars": ["error", { argsIgnorePattern: "^_" }] },
  },
];
