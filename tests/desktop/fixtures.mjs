// Fixtures for the desktop tests and the host benchmark, made at run time in
// temporary folders.

import { chmodSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PDFDocument, StandardFonts } from '@cantoo/pdf-lib';

export function tempDir(prefix = 'velnor-desktop-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

export async function makePdf(text = 'Velnor fixture') {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const page = doc.addPage([300, 200]);
  page.drawText(text, { x: 20, y: 100, size: 18, font });
  return Buffer.from(await doc.save());
}

// A private XDG environment in which the system's handler for https, http and
// mailto addresses is a stub that appends each address it gets to a log, one
// per line. No browser is installed on test machines, and a real one must not
// start anyway. The same environment keeps the host's profile out of the
// user's own folders.
export function urlHandlerStub(root) {
  const dataHome = join(root, 'data');
  const configHome = join(root, 'config');
  const cacheHome = join(root, 'cache');
  const apps = join(dataHome, 'applications');
  for (const d of [apps, configHome, cacheHome]) mkdirSync(d, { recursive: true });
  const log = join(root, 'opened.log');
  const script = join(root, 'open-stub');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const types = ['x-scheme-handler/https', 'x-scheme-handler/http', 'x-scheme-handler/mailto'];
  writeFileSync(
    join(apps, 'velnor-test-open-stub.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Velnor test address stub',
      `Exec=${script} %u`,
      `MimeType=${types.join(';')};`,
      'NoDisplay=true',
      '',
    ].join('\n'),
  );
  writeFileSync(
    join(configHome, 'mimeapps.list'),
    ['[Default Applications]', ...types.map((t) => `${t}=velnor-test-open-stub.desktop`), ''].join('\n'),
  );
  return {
    env: { XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome, XDG_CACHE_HOME: cacheHome },
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}
