import { defineConfig } from "@playwright/test";

// Several checkouts may run their browser tests at once on one machine: each picks its own port,
// or one would silently test the files another checkout serves.
const PORT = Number(process.env.PW_PORT) || 8123;

export default defineConfig({
  testDir: "tests/browser",
  testMatch: "**/*.spec.mjs",
  // Generous bounds: the waits are on conditions, so a fast machine never reaches them,
  // and a loaded 2-core CI machine must not turn slowness into failures.
  timeout: 60_000,
  expect: { timeout: 15_000 },
  fullyParallel: true,
  workers: 2,
  forbidOnly: true,
  // One retry in the full run, so one slow moment on a shared machine does not fail it; the
  // test runner names every test that needed it, so a flaky test stays visible.
  retries: process.env.CI ? 1 : 0,
  reporter: [["list"], ["json", { outputFile: "build/test-results/browser.json" }]],
  use: {
    baseURL: `http://localhost:${PORT}/`,
    browserName: "chromium",
    // The offline worker would answer the page's requests from its cache, past the routes
    // of tests that do not ask for it; the specs of the installable web app allow it.
    serviceWorkers: "block",
    launchOptions: {
      // The system's Chromium: test tools must never fetch a browser of their own.
      executablePath: "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
  webServer: {
    command: `node tests/serve.mjs --port ${PORT}`,
    url: `http://localhost:${PORT}/`,
    reuseExistingServer: !process.env.CI,
    timeout: 20_000,
  },
});
