// `make run` hands the program the file named by PDF=... as one argument, made
// absolute, whatever characters the path holds. The build is skipped (-o build)
// and the program is a stand-in that prints the arguments it was given.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempDir } from './fixtures.mjs';
import { ROOT } from './webdriver.mjs';

describe('make run', () => {
  let dir;
  let buildDir;

  before(() => {
    dir = tempDir('velnor-make-');
    buildDir = join(dir, 'build');
    mkdirSync(buildDir);
    const program = join(buildDir, 'velnor-pdf');
    writeFileSync(program, `#!${process.execPath}\nconsole.log(JSON.stringify(process.argv.slice(2)));\n`);
    chmodSync(program, 0o755);
  });

  after(() => rmSync(dir, { recursive: true, force: true }));

  // The arguments the program got, from the last line it printed.
  function run(vars, display) {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    delete env.PDF;
    if (display) env.DISPLAY = display;
    const r = spawnSync('make', ['-s', '--no-print-directory', '-o', 'build', 'run', `BUILD_DIR=${buildDir}`, ...vars], {
      cwd: ROOT,
      env,
      encoding: 'utf8',
      timeout: 30_000,
    });
    assert.equal(r.status, 0, `make failed: ${r.stderr}`);
    return JSON.parse(r.stdout.trim().split('\n').at(-1));
  }

  test('the file path arrives as one absolute argument, characters intact', () => {
    const rows = [
      { name: 'spaces and accents', pdf: join(dir, 'My Report é.pdf'), want: join(dir, 'My Report é.pdf') },
      {
        name: 'quotes, dollars and other shell characters',
        pdf: join(dir, `it's "quoted" $HOME $(id) \`x\` a$b #1 & ; *.pdf`),
        want: join(dir, `it's "quoted" $HOME $(id) \`x\` a$b #1 & ; *.pdf`),
      },
      { name: 'relative, with a space', pdf: 'mes docs/../a b.pdf', want: join(ROOT, 'a b.pdf') },
      { name: 'leading dash', pdf: '-x.pdf', want: join(ROOT, '-x.pdf') },
    ];
    for (const row of rows) {
      assert.deepEqual(run([`PDF=${row.pdf}`], ':99'), [row.want], row.name);
    }
    assert.deepEqual(run([], ':99'), [], 'no file');
  });

  test('without a display it serves the web build instead', () => {
    assert.deepEqual(run(['PORT=8123', `PDF=${join(dir, 'a b.pdf')}`], null), ['--serve', '8123']);
  });
});
