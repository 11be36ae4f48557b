#!/usr/bin/env node
// Runs every suite, streams its output, and ends with one line "N passed, N failed"
// summing them all. Exits non-zero when anything failed or a suite could not run.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";

const RESULTS = "build/test-results";
mkdirSync(RESULTS, { recursive: true });

function run(cmd, args, env = {}) {
  return new Promise((done) => {
    const child = spawn(cmd, args, { stdio: "inherit", env: { ...process.env, ...env } });
    child.on("error", (err) => {
      console.error(`${cmd}: ${err.message}`);
      done(127);
    });
    child.on("close", (code, signal) => done(signal ? 128 : code));
  });
}

function tapCounts(file) {
  const text = existsSync(file) ? readFileSync(file, "utf8") : "";
  const count = (name) => Number(text.match(new RegExp(`^# ${name} (\\d+)$`, "m"))?.[1] ?? 0);
  // Only top-level results: a failing subtest also fails its parent, which names the group.
  const names = [...text.matchAll(/^not ok \d+ - (.*)$/gm)].map((m) => m[1]);
  return { passed: count("pass"), failed: count("fail") + count("cancelled"), skipped: count("skipped"), names };
}

// Titles of the browser tests that failed, and of those that passed only on their retry:
// the last lines CI keeps must say which ones, or a failure there cannot be told from noise.
function playwrightOutcomes(report) {
  const out = { failed: [], flaky: [] };
  const walk = (suite, path) => {
    for (const child of suite.suites ?? []) walk(child, [...path, child.title]);
    for (const spec of suite.specs ?? []) {
      for (const test of spec.tests ?? []) {
        const title = [...path, spec.title].filter(Boolean).join(" › ");
        if (test.status === "unexpected") out.failed.push(title);
        else if (test.status === "flaky") out.flaky.push(title);
      }
    }
  };
  for (const suite of report.suites ?? []) walk(suite, [suite.title]);
  return out;
}

const hasTests = (dir, suffix) => existsSync(dir) && readdirSync(dir).some((f) => f.endsWith(suffix));

const suites = [
  {
    name: "host (C++)",
    async run() {
      const file = `${RESULTS}/ctest.xml`;
      const code = await run("ctest", ["--test-dir", "build", "--output-on-failure", "--output-junit", "test-results/ctest.xml"]);
      const xml = existsSync(file) ? readFileSync(file, "utf8") : "";
      const tests = Number(xml.match(/<testsuite[^>]*\btests="(\d+)"/)?.[1] ?? 0);
      const failures = Number(xml.match(/<testsuite[^>]*\bfailures="(\d+)"/)?.[1] ?? 0);
      return { passed: tests - failures, failed: failures, code };
    },
  },
  {
    name: "lint (ESLint)",
    async run() {
      const code = await run("npx", ["--no-install", "eslint", "src/js", "src/sw.js", "tests", "scripts", "bench", "playwright.config.mjs", "eslint.config.mjs"]);
      return code === 0 ? { passed: 1, failed: 0, code } : { passed: 0, failed: 1, code };
    },
  },
  {
    name: "lint (clang-tidy)",
    async run() {
      const code = await run("scripts/tidy", []);
      return code === 0 ? { passed: 1, failed: 0, code } : { passed: 0, failed: 1, code };
    },
  },
  {
    name: "front-end logic (node --test)",
    skip: () => !hasTests("tests/unit", ".test.mjs"),
    async run() {
      const tap = `${RESULTS}/unit.tap`;
      const code = await run("node", ["--test", "--test-reporter=spec", "--test-reporter-destination=stdout",
        "--test-reporter=tap", `--test-reporter-destination=${tap}`, "tests/unit/"]);
      return { ...tapCounts(tap), code };
    },
  },
  {
    name: "browser (Playwright, Chromium)",
    skip: () => !hasTests("tests/browser", ".spec.mjs"),
    async run() {
      const code = await run("npx", ["--no-install", "playwright", "test"], { CI: "1" });
      const file = `${RESULTS}/browser.json`;
      const report = existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
      const stats = report.stats ?? {};
      const { failed: names, flaky } = playwrightOutcomes(report);
      return { passed: (stats.expected ?? 0) + (stats.flaky ?? 0), failed: stats.unexpected ?? 0, code, names, flaky };
    },
  },
  {
    name: "desktop (host under Xvfb)",
    skip: () => !hasTests("tests/desktop", ".test.mjs"),
    async run() {
      // -noreset: Xvfb otherwise resets whenever its last client leaves, and a program
      // started during the reset cannot open the display.
      const tap = `${RESULTS}/desktop.tap`;
      const code = await run("xvfb-run", ["-a", "-s", "-screen 0 1920x1080x24 -noreset", "node", "--test", "--test-concurrency=1",
        "--test-reporter=spec", "--test-reporter-destination=stdout",
        "--test-reporter=tap", `--test-reporter-destination=${tap}`, "tests/desktop/"],
        { WEBKIT_DISABLE_COMPOSITING_MODE: "1" });
      return { ...tapCounts(tap), code };
    },
  },
  {
    // Builds the .deb, installs it into this machine, then removes it (as root only).
    name: "package (.deb)",
    skip: () => !hasTests("tests/package", ".test.mjs"),
    async run() {
      const tap = `${RESULTS}/package.tap`;
      const code = await run("node", ["--test", "--test-concurrency=1",
        "--test-reporter=spec", "--test-reporter-destination=stdout",
        "--test-reporter=tap", `--test-reporter-destination=${tap}`, "tests/package/"]);
      return { ...tapCounts(tap), code };
    },
  },
  {
    // The Windows OS layer and the portable core, cross-built and run under wine in a
    // throwaway prefix (made on first use), with no display and no browser behind url.dll.
    name: "Windows OS layer (MinGW-w64, wine)",
    async run() {
      const built = await run("make", ["--no-print-directory", "win"]);
      if (built !== 0) return { passed: 0, failed: 1, code: built };
      const file = `${RESULTS}/win.xml`;
      rmSync(file, { force: true });
      const code = await run("wine", ["build-win/velnor_win_tests.exe", `--gtest_output=xml:${file}`], {
        WINEPREFIX: `${process.cwd()}/build-win/wine-prefix`,
        WINEDEBUG: "-all",
        WINEDLLOVERRIDES: "winebrowser.exe=d;mscoree=d;mshtml=d",
        DISPLAY: "",
      });
      const xml = existsSync(file) ? readFileSync(file, "utf8") : "";
      const attr = (name) => Number(xml.match(new RegExp(`<testsuites[^>]*\\b${name}="(\\d+)"`))?.[1] ?? 0);
      const skipped = [...xml.matchAll(/<testsuite\b[^>]*\bskipped="(\d+)"/g)].reduce((n, m) => n + Number(m[1]), 0);
      const failed = attr("failures") + attr("errors");
      return { passed: attr("tests") - failed - skipped, failed, code };
    },
  },
  {
    // libFuzzer needs clang; without it the suite is left out.
    name: "fuzz (libFuzzer, 30 s per target)",
    skip: () => spawnSync("clang++", ["--version"]).status !== 0,
    async run() {
      const file = "build-fuzz/results.txt";
      rmSync(file, { force: true });
      const code = await run("scripts/fuzz", []);
      const lines = existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : [];
      return {
        passed: lines.filter((l) => / passed/.test(l)).length,
        failed: lines.filter((l) => / failed|^fuzz: /.test(l)).length,
        code,
      };
    },
  },
];

let passed = 0;
let failed = 0;
const summary = [];
const details = [];
for (const suite of suites) {
  if (suite.skip?.()) continue;
  console.log(`\n=== ${suite.name} ===`);
  const r = await suite.run();
  // A suite that exits non-zero without reporting a failure (crash, build error) still counts as one.
  if (r.code !== 0 && r.failed === 0) r.failed = 1;
  passed += r.passed;
  failed += r.failed;
  summary.push(`${suite.name}: ${r.passed} passed, ${r.failed} failed${r.skipped ? `, ${r.skipped} skipped` : ""}`);
  for (const name of r.names ?? []) details.push(`  failed in ${suite.name}: ${name}`);
  for (const name of r.flaky ?? []) details.push(`  passed only on retry in ${suite.name}: ${name}`);
}
if (details.length) console.log(`\n${details.join("\n")}`);
console.log(`\n${summary.join("\n")}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
