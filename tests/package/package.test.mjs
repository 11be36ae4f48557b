// The Debian package as a user meets it: built by the build's `package` target,
// installed into this machine with dpkg, used, and removed again without a trace.
// It changes the machine, so it runs as root only (as `make test` does in CI).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, lstatSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const BUILD = join(ROOT, 'build');
const NAME = 'velnor-pdf';
const APP_ID = 'example.velnor.pdf';
const DESKTOP_FILE = `/usr/share/applications/${APP_ID}.desktop`;
const METAINFO_FILE = `/usr/share/metainfo/${APP_ID}.metainfo.xml`;
const MIME_CACHE = '/usr/share/applications/mimeinfo.cache';
const DPKG_LOCK_WAIT_MS = 180_000;

// Each test is skipped on its own, so the closing count shows what did not run.
const ROOT_ONLY = { skip: process.getuid?.() !== 0 && 'needs root: it installs the package into this machine with dpkg' };

// An environment with no display and no desktop session, as on a server: the
// program must answer there, and xdg-mime must take its generic path.
function plainEnv(extra = {}) {
  const env = { ...process.env, PATH: '/usr/sbin:/usr/bin:/sbin:/bin', LC_ALL: 'C.UTF-8', ...extra };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'XDG_CURRENT_DESKTOP', 'XDG_SESSION_DESKTOP', 'DESKTOP_SESSION',
    'KDE_FULL_SESSION', 'GNOME_DESKTOP_SESSION_ID', 'XDG_MENU_PREFIX']) {
    delete env[name];
  }
  return env;
}

function run(cmd, args, { env = plainEnv(), timeoutMs = 300_000 } = {}) {
  const r = spawnSync(cmd, args, { env, encoding: 'utf8', timeout: timeoutMs });
  if (r.error) throw new Error(`${cmd} ${args.join(' ')}: ${r.error.message}`);
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

function must(cmd, args, options) {
  const r = run(cmd, args, options);
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')} exited with ${r.status}:\n${r.stdout}${r.stderr}`);
  return r;
}

// Another process (apt on a shared machine) may hold dpkg's lock for a while;
// dpkg then refuses at once, so ask again until the lock is free.
async function dpkg(args) {
  const until = Date.now() + DPKG_LOCK_WAIT_MS;
  for (;;) {
    const r = run('dpkg', args);
    if (r.status === 0 || !/lock/i.test(r.stderr) || Date.now() > until) {
      assert.equal(r.status, 0, `dpkg ${args.join(' ')} exited with ${r.status}:\n${r.stdout}${r.stderr}`);
      return r;
    }
    await new Promise((ok) => setTimeout(ok, 1000));
  }
}

// "installed", "config-files", ... or null when dpkg knows nothing of the package.
function packageStatus() {
  const r = run('dpkg-query', ['-W', '-f=${db:Status-Status}', NAME]);
  return r.status === 0 && r.stdout ? r.stdout : null;
}

async function purgeIfPresent() {
  if (packageStatus() !== null) await dpkg(['--purge', NAME]);
}

const debField = (deb, field) => must('dpkg-deb', ['-f', deb, field]).stdout.trim();

// Paths of a package's data as absolute paths without a trailing slash.
function contents(deb) {
  return must('dpkg-deb', ['-c', deb]).stdout.trim().split('\n')
    .map((line) => line.split(/\s+/).slice(5).join(' ').replace(/^\./, '').replace(/\/$/, ''))
    .filter((path) => path !== '');
}

const exists = (path) => {
  try {
    lstatSync(path);
    return true;
  } catch {
    return false;
  }
};

const pdfHandlersInCache = () =>
  existsSync(MIME_CACHE)
    ? (readFileSync(MIME_CACHE, 'utf8').match(/^application\/pdf=(.*)$/m)?.[1] ?? '').split(';').filter(Boolean)
    : [];

describe('Debian package', { timeout: 900_000 }, () => {
  let deb;
  let version;
  let paths; // what the package holds
  let presentBefore; // those of its paths that the machine had before it came
  let home;

  before(async () => {
    if (ROOT_ONLY.skip) return;
    // A package left by an earlier run would hide what this one installs.
    await purgeIfPresent();
    for (const f of readdirSync(BUILD)) {
      if (f.startsWith(`${NAME}_`) && f.endsWith('.deb')) rmSync(join(BUILD, f));
    }
    must('cmake', ['--build', BUILD, '--target', 'package'], { env: process.env, timeoutMs: 600_000 });
    const built = readdirSync(BUILD).filter((f) => f.startsWith(`${NAME}_`) && f.endsWith('.deb'));
    assert.equal(built.length, 1, `expected one package in ${BUILD}, found ${built.join(', ') || 'none'}`);
    deb = join(BUILD, built[0]);
    version = debField(deb, 'Version');
    paths = contents(deb);
    presentBefore = new Set(paths.filter(exists));
    home = mkdtempSync(join(tmpdir(), 'velnor-package-'));
  });

  after(async () => {
    if (ROOT_ONLY.skip) return;
    if (home) rmSync(home, { recursive: true, force: true });
    // A test that failed half-way must not leave the package on the machine.
    await purgeIfPresent();
  });

  test('holds the program and its desktop files under /usr, with dependencies read off the program', ROOT_ONLY, () => {
    assert.equal(debField(deb, 'Package'), NAME);
    assert.equal(version, '1.1.5');
    const depends = debField(deb, 'Depends');
    for (const lib of ['libc6', 'libgtk-3-0', 'libwebkit2gtk-4.1-0', 'libsoup-3.0-0', 'libbrotli1']) {
      assert.match(depends, new RegExp(`(^|, )${lib.replace(/[.+]/g, '\\$&')}( |,|$)`), `Depends lacks ${lib}: ${depends}`);
    }
    const outside = paths.filter((p) => !p.startsWith('/usr'));
    assert.deepEqual(outside, [], 'everything lives under /usr');
    for (const want of [
      '/usr/bin/velnor-pdf',
      DESKTOP_FILE,
      METAINFO_FILE,
      `/usr/share/icons/hicolor/192x192/apps/${APP_ID}.png`,
      `/usr/share/icons/hicolor/512x512/apps/${APP_ID}.png`,
      `/usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg`,
      '/usr/share/man/man1/velnor-pdf.1.gz',
      '/usr/share/doc/velnor-pdf/copyright',
      '/usr/share/doc/velnor-pdf/changelog.gz',
    ]) {
      assert.ok(paths.includes(want), `the package lacks ${want}`);
    }
  });

  test('passes lintian without errors', ROOT_ONLY, (t) => {
    const r = run('lintian', ['--fail-on', 'error', '--display-info', deb]);
    const tags = `${r.stdout}${r.stderr}`.split('\n').filter((l) => /^[EWIP]: /.test(l));
    t.diagnostic(`lintian: ${tags.length ? tags.join('; ') : 'no tags'}`);
    assert.equal(r.status, 0, `lintian found errors:\n${r.stdout}${r.stderr}`);
  });

  test('installs with dpkg -i', ROOT_ONLY, async () => {
    await dpkg(['-i', deb]);
    assert.equal(packageStatus(), 'installed');
    const listed = must('dpkg', ['-L', NAME]).stdout.trim().split('\n').filter((p) => p !== '/.');
    assert.deepEqual([...listed].sort(), [...paths].sort(), 'dpkg -L lists what the package holds');
  });

  test('the installed program answers on the command line without a display', ROOT_ONLY, () => {
    const usage = /^Usage: velnor-pdf \[--automation\] \[FILE\.pdf\]\n/m;
    const rows = [
      { args: ['--version'], status: 0, stdout: `Velnor PDF ${version}\n`, stderr: '' },
      { args: ['--help'], status: 0, stdout: usage, stderr: '' },
      { args: ['-h', 'file.pdf'], status: 0, stdout: usage, stderr: '' },
      { args: ['--bogus'], status: 2, stdout: '', stderr: /^velnor-pdf: unknown option "--bogus"\n\nUsage: / },
      { args: ['--serve', 'port'], status: 2, stdout: '', stderr: /^velnor-pdf: invalid port "port"/ },
    ];
    for (const row of rows) {
      // Found through PATH, as a user types it.
      const r = run('velnor-pdf', row.args, { timeoutMs: 20_000 });
      const what = `velnor-pdf ${row.args.join(' ')}`;
      assert.equal(r.status, row.status, `${what} exited with ${r.status}: ${r.stderr}`);
      for (const stream of ['stdout', 'stderr']) {
        if (row[stream] instanceof RegExp) assert.match(r[stream], row[stream], `${what}: ${stream}`);
        else assert.equal(r[stream], row[stream], `${what}: ${stream}`);
      }
    }
  });

  test('the desktop entry, metadata, icons and manual page are valid where they are installed', ROOT_ONLY, () => {
    const entry = must('desktop-file-validate', [DESKTOP_FILE]);
    assert.equal(`${entry.stdout}${entry.stderr}`, '', 'desktop-file-validate has no remarks');
    must('appstreamcli', ['validate', '--no-net', METAINFO_FILE]);

    const fields = Object.fromEntries(readFileSync(DESKTOP_FILE, 'utf8').split('\n')
      .map((l) => l.match(/^([A-Za-z]+)=(.*)$/)).filter(Boolean).map((m) => [m[1], m[2]]));
    assert.match(fields.MimeType, /(^|;)application\/pdf;/);
    assert.ok(existsSync(join('/usr/bin', fields.TryExec)), `TryExec ${fields.TryExec} is not in /usr/bin`);
    assert.ok(existsSync(`/usr/share/icons/hicolor/scalable/apps/${fields.Icon}.svg`), `icon ${fields.Icon}`);

    assert.equal(must('man', ['-w', NAME]).stdout.trim(), '/usr/share/man/man1/velnor-pdf.1.gz');
    const page = must('man', ['--warnings', '-l', '/usr/share/man/man1/velnor-pdf.1.gz'],
      { env: plainEnv({ MANWIDTH: '80', MANPAGER: 'cat', PAGER: 'cat' }) });
    assert.equal(page.stderr, '', 'the manual page formats without warnings');
    assert.match(page.stdout, /--serve \[PORT\]/);
  });

  test('xdg-mime can make it the PDF handler', ROOT_ONLY, () => {
    // The system's desktop database was refreshed by the installation.
    assert.ok(pdfHandlersInCache().includes(`${APP_ID}.desktop`), `${MIME_CACHE} lists ${pdfHandlersInCache()}`);
    // A throwaway user: nothing of the real one's settings is read or changed.
    const env = plainEnv({
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_DIRS: join(home, 'etc-xdg'),
      XDG_DATA_DIRS: '/usr/share',
    });
    must('xdg-mime', ['default', `${APP_ID}.desktop`, 'application/pdf'], { env });
    assert.equal(must('xdg-mime', ['query', 'default', 'application/pdf'], { env }).stdout.trim(), `${APP_ID}.desktop`);
  });

  test('removal leaves nothing of it', ROOT_ONLY, async () => {
    assert.equal(packageStatus(), 'installed', 'the package must be installed for this test');
    const listed = must('dpkg', ['-L', NAME]).stdout.trim().split('\n').filter((p) => p !== '/.');
    await dpkg(['--purge', NAME]);
    assert.equal(packageStatus(), null, 'dpkg forgot the package');
    const left = listed.filter((p) => !presentBefore.has(p) && exists(p));
    assert.deepEqual(left, [], 'paths the package brought are gone');
    const files = listed.filter((p) => presentBefore.has(p) && exists(p) && !lstatSync(p).isDirectory());
    assert.deepEqual(files, [], 'no file of the package remains, even where one was before');
    assert.ok(!pdfHandlersInCache().includes(`${APP_ID}.desktop`), 'the desktop database forgot it');
  });
});
