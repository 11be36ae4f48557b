import js from "@eslint/js";
import importPlugin from "eslint-plugin-import";
import noUnsanitized from "eslint-plugin-no-unsanitized";
import globals from "globals";

export default [
  { ignores: [".pw-*", "src/vendor/**", "node_modules/**", "build/**", "test-results/**", "playwright-report/**"] },
  js.configs.recommended,
  {
    files: ["src/**/*.js", "src/**/*.mjs"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.browser, PDFLib: "readonly" },
    },
    plugins: { import: importPlugin, "no-unsanitized": noUnsanitized },
    rules: {
      "import/no-cycle": "error",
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
    // The viewer and the annotation layer call into each other by design.
    files: ["src/js/viewer.js", "src/js/annots.js"],
    rules: { "import/no-cycle": "off" },
  },
  {
    files: ["tests/**/*.mjs", "scripts/**/*.mjs", "scripts/make-icons", "bench/**/*.mjs", "*.config.mjs"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.node, ...globals.browser },
    },
    rules: { "no-unused-vars": ["error", { argsIgnorePattern: "^_" }] },
  },
];
