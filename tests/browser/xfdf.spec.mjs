// Annotation exchange files from the main menu: records of every kind exported to an .xfdf
// download and imported into a fresh copy of the document as the same records in one undo
// step; hostile files refused with a message and nothing changed; texts from a file shown
// as text.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, expect } from '@playwright/test';
import { rotated } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, openBytes, keepDownload, installFakeHost } from './open-support.mjs';

test.describe.configure({ timeout: 90_000 });

let pdf;
let dir;
test.beforeAll(async () => {
  pdf = await rotated(); // page 1 turned 90 by the file, page 2 upright
  dir = mkdtempSync(join(tmpdir(), 'velnor-xfdf-'));
});
test.afterAll(() => rmSync(dir, { recursive: true, force: true }));

const TOL = 0.01;

// One record of each kind the format carries, on either page, with the metadata records
// read from files carry; and records that stay with the document.
const RECORDS = [
  [0, { type: 'rect', x: 72, y: 100.5, w: 120, h: 40, color: '#1f6feb', width: 2, opacity: 0.75, fill: '#ffeeaa', nm: 'sq-1', author: 'Zoé', modified: '2026-03-04T05:06:07.000Z', subject: 'Box' }],
  [0, { type: 'ellipse', x: 300, y: 500, w: 50, h: 20, color: '#e5484d', width: 3, opacity: 1, fill: null }],
  [0, { type: 'line', x1: 10, y1: 700, x2: 200.25, y2: 650.75, color: '#1f6feb', width: 2, opacity: 0.5 }],
  [1, { type: 'arrow', x1: 400, y1: 400, x2: 350, y2: 300, color: '#e5484d', width: 4, opacity: 1 }],
  [1, { type: 'ink', points: [[10, 10], [20.5, 30.25], [40, 35], [41, 70]], color: '#e5484d', width: 2, opacity: 0.9 }],
  [1, { type: 'highlight', x: 50, y: 570, w: 300, h: 44, color: '#00ff00', opacity: 0.3, rects: [{ x: 100, y: 600, w: 250, h: 14 }, { x: 50, y: 585, w: 300, h: 14 }, { x: 50, y: 570, w: 120, h: 14 }] }],
  [0, { type: 'text', x: 200, y: 400, text: 'Deux\nlignes', font: 'Times', size: 14, bold: false, color: '#112233', rot: 90 }],
  [1, { type: 'text', x: 150, y: 300, text: 'APPROUVÉ', font: 'Helvetica', size: 20, bold: true, color: '#d4242b', rot: 0, border: true }],
  [1, { type: 'note', x: 500, y: 780, text: 'À revoir', color: '#ffc700', author: 'Léa' }],
];
const KEPT = [
  [0, { type: 'whiteout', x: 10, y: 10, w: 30, h: 30, color: '#ffffff' }],
  [1, { type: 'redact', x: 40, y: 40, w: 30, h: 30 }],
];

function assertNear(actual, want, path) {
  if (typeof want === 'number') {
    expect(Math.abs(actual - want), `${path}: ${actual} ≠ ${want}`).toBeLessThanOrEqual(TOL);
  } else if (Array.isArray(want)) {
    expect(actual?.length, path).toBe(want.length);
    want.forEach((w, i) => assertNear(actual[i], w, `${path}[${i}]`));
  } else if (want && typeof want === 'object') {
    expect(Object.keys(actual ?? {}).sort(), path).toEqual(Object.keys(want).sort());
    for (const k of Object.keys(want)) assertNear(actual[k], want[k], `${path}.${k}`);
  } else {
    expect(actual, path).toBe(want);
  }
}

async function openFresh(page) {
  await openBytes(page, pdf, 'turned.pdf', 2);
  await page.evaluate(() => document.activeElement?.blur());
}

async function menuItem(page, label) {
  await page.click('#topbar [data-act="menu"]');
  return page.locator('.menu .menu-item', { hasText: label });
}

// The document's records without their ids, page by page.
const records = (page) => page.evaluate(() => window.__core.state.pages.map((p) => p.annots.map(({ id: _id, ...rest }) => rest)));

async function importFile(page, name, buffer) {
  const chooserShown = page.waitForEvent('filechooser');
  await (await menuItem(page, 'Import annotations (XFDF)…')).click();
  const chooser = await chooserShown;
  await chooser.setFiles({ name, mimeType: 'application/xml', buffer: Buffer.from(buffer) });
}

test('records of every kind exported and imported into a fresh copy come back the same, as one undo step', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await page.evaluate(() => window.__m.switchLanguage('en'));
  await openFresh(page);
  await page.evaluate(async (rows) => {
    const annots = await import('/js/annots.js');
    const { state } = window.__core;
    for (const [i, rec] of rows) annots.addAnnot(state.pages[i], rec);
  }, [...RECORDS, ...KEPT]);

  const file = await keepDownload(page, dir, async () => (await menuItem(page, 'Export annotations (XFDF)…')).click());
  expect(file.name).toBe('turned.xfdf');
  await expect(page.locator('#toast')).toHaveText('9 annotation(s) exported, 2 not exportable (images, whiteout, redactions, edited text)');
  const xml = file.bytes.toString('utf8');
  expect(xml).toContain('<xfdf xmlns=');
  expect(xml).toContain('<f href="turned.pdf"/>');

  // A fresh copy of the same document: no records, no history. The marks are in the
  // exchange file, so the unsaved document may go without asking.
  await page.evaluate(() => window.__core.setDirty(false));
  await openFresh(page);
  expect(await records(page)).toEqual([[], []]);
  await importFile(page, file.name, file.bytes);
  await expect(page.locator('#toast')).toHaveText('9 annotation(s) imported');
  const got = await records(page);
  const want = [0, 1].map((i) => RECORDS.filter(([p]) => p === i).map(([, rec]) => rec));
  // Each record keeps its name; one without is known by the one it was written under.
  got.flat().forEach((rec) => expect(typeof rec.nm).toBe('string'));
  const strip = (list) => list.map((rec, i) => (want.flat()[i].nm ? rec : (({ nm: _nm, ...rest }) => rest)(rec)));
  assertNear(strip(got.flat()), want.flat(), 'records');
  // What the overlay draws for them is there: one mark per record.
  await expect(page.locator('#pages .page').nth(1).locator('[data-id]')).toHaveCount(want[1].length);

  // One undo removes the whole import; redo brings it back.
  await page.evaluate(() => window.__core.undo());
  expect(await records(page)).toEqual([[], []]);
  expect(await page.evaluate(() => window.__core.canUndo())).toBe(false);
  await page.evaluate(() => window.__core.redo());
  expect((await records(page)).flat()).toHaveLength(RECORDS.length);

  // Importing the same file again keeps the names unique in the document.
  await importFile(page, file.name, file.bytes);
  await expect(page.locator('#toast')).toHaveText('9 annotation(s) imported');
  const names = (await records(page)).flat().map((r) => r.nm).filter(Boolean);
  expect(new Set(names).size).toBe(names.length);
  expect(errors).toEqual([]);
});

const HEAD = '<?xml version="1.0" encoding="UTF-8"?><xfdf xmlns="http://ns.adobe.com/xfdf/"><annots>';
const TAIL = '</annots></xfdf>';
const HOSTILE = [
  { name: 'too large', bytes: () => Buffer.alloc(8 * 1024 * 1024 + 1, 0x20), why: 'it is larger than 8 MB' },
  { name: 'too many annotations', bytes: () => Buffer.from(HEAD + '<square page="0" rect="0,0,9,9"/>'.repeat(5001) + TAIL), why: 'it holds more than 5000 annotations' },
  {
    name: 'entity expansion',
    bytes: () => Buffer.from('<?xml version="1.0"?><!DOCTYPE x [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;&a;&a;">]><xfdf><annots><text page="0" rect="0,0,18,18"><contents>&b;</contents></text></annots></xfdf>'),
    why: 'it is not well-formed XML',
  },
  { name: 'malformed', bytes: () => Buffer.from(`${HEAD}<square page="0" rect="0,0,9,9">${TAIL}`), why: 'it is not well-formed XML' },
  { name: 'not UTF-8', bytes: () => Buffer.from([0x3c, 0x78, 0xc3, 0x28, 0x2f, 0x3e]), why: 'it is not well-formed XML' },
  { name: 'another kind of XML', bytes: () => Buffer.from('<html><body><script>window.__pwned = 1</script></body></html>'), why: 'it is not an XFDF file' },
];

test('hostile files are refused with a message and change nothing', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await page.evaluate(() => window.__m.switchLanguage('en'));
  await openFresh(page);
  await page.evaluate(async () => {
    const annots = await import('/js/annots.js');
    annots.addAnnot(window.__core.state.pages[0], { type: 'rect', x: 5, y: 5, w: 9, h: 9, color: '#000000', width: 1, opacity: 1, fill: null });
  });
  const before = await records(page);
  for (const row of HOSTILE) {
    await importFile(page, `${row.name}.xfdf`, row.bytes());
    const dialog = page.locator('.modal');
    await expect(dialog, row.name).toContainText(`This annotation file was not imported: ${row.why}. The document is unchanged.`);
    await dialog.getByRole('button', { name: 'OK' }).click();
    await expect(dialog).toHaveCount(0);
    expect(await records(page), row.name).toEqual(before);
  }
  // Only the record added before: a single step to undo.
  await page.evaluate(() => window.__core.undo());
  expect(await page.evaluate(() => window.__core.canUndo())).toBe(false);
  expect(await page.evaluate(() => window.__pwned)).toBeUndefined();
  expect(errors).toEqual([]);
});

test('markup in a file\'s texts stays text; unknown kinds and missing pages are counted', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await page.evaluate(() => window.__m.switchLanguage('en'));
  await openFresh(page);
  const evil = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
  const esc = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
  const xml = `${HEAD}<text page="0" rect="100,700,118,718" title="${esc(evil)}"><contents>${esc(evil)}</contents></text>`
    + `<freetext page="1" rect="100,500,300,540" defaultappearance="/Helv 12 Tf 0 0 0 rg"><contents-richtext><body><p>${esc('<b>x</b>')}</p><script>window.__pwned=3</script></body></contents-richtext></freetext>`
    + `<underline page="0" rect="0,0,9,9" coords="0,9,9,9,0,0,9,0"/><caret page="0" rect="0,0,9,9"/><square page="7" rect="0,0,9,9"/><square page="0"/>${TAIL}`;
  await importFile(page, 'marks.xfdf', Buffer.from(xml));
  await expect(page.locator('.modal')).toContainText('2 annotation(s) imported, 4 skipped: 2 of an unknown kind, 1 unreadable, 1 on a page the document does not have.');
  await page.locator('.modal').getByRole('button', { name: 'OK' }).click();
  const got = (await records(page)).flat();
  expect(got.map((r) => [r.type, r.text])).toEqual([['note', evil], ['text', '<b>x</b>']]);
  expect(got[0].author).toBe(evil);
  // The comments panel and the overlay show the words; nothing of them became an element.
  await page.click('#tab-comments');
  await expect(page.locator('#comments')).toContainText('<img src=x');
  expect(await page.locator('#comments img, #pages img[src="x"], #pages script, #comments script, #pages b').count()).toBe(0);
  expect(await page.evaluate(() => window.__pwned)).toBeUndefined();
  expect(errors).toEqual([]);
});

test('both menu items stay disabled without a document', async ({ page }) => {
  await openApp(page);
  await page.evaluate(() => window.__m.switchLanguage('fr'));
  await page.click('#topbar [data-act="menu"]');
  for (const label of ['Exporter les annotations (XFDF)…', 'Importer des annotations (XFDF)…']) {
    await expect(page.locator('.menu .menu-item', { hasText: label })).toBeDisabled();
  }
});

test('in the desktop host: the save and open dialogs offer .xfdf, a typed name gets it, the file goes through the host', async ({ page }) => {
  const errors = watchErrors(page);
  await installFakeHost(page);
  // The dialogs answer a typed name and then the file written; writes land in the host's files.
  await page.addInitScript(() => {
    const bridge = window.__VELNOR_HOST__;
    const host = window.__host;
    const invoke = bridge.invoke;
    bridge.invoke = async (name, args, headers) => {
      if (name === 'save_dialog') {
        host.calls.push([name, args]);
        return '/home/u/marks';
      }
      if (name === 'open_dialog') {
        host.calls.push([name, args]);
        return '/home/u/marks.xfdf';
      }
      if (name === 'write_file') {
        const path = decodeURIComponent(headers['x-path']);
        host.calls.push([name, { path }]);
        host.fs.set(path, new Uint8Array(args));
        return null;
      }
      return invoke.call(bridge, name, args, headers);
    };
  });
  await openApp(page);
  await page.evaluate(() => window.__m.switchLanguage('en'));
  await openFresh(page);
  await page.evaluate(async (rows) => {
    const annots = await import('/js/annots.js');
    for (const [i, rec] of rows) annots.addAnnot(window.__core.state.pages[i], rec);
  }, RECORDS);
  await (await menuItem(page, 'Export annotations (XFDF)…')).click();
  await expect(page.locator('#toast')).toHaveText('9 annotation(s) exported');
  await page.evaluate(() => window.__core.setDirty(false));
  await openFresh(page);
  await (await menuItem(page, 'Import annotations (XFDF)…')).click();
  await expect(page.locator('#toast')).toHaveText('9 annotation(s) imported');
  expect((await records(page)).flat().map((r) => r.type)).toEqual([0, 1].flatMap((i) => RECORDS.filter(([p]) => p === i).map(([, r]) => r.type)));
  const filter = [{ name: 'XFDF', extensions: ['xfdf'] }];
  const calls = await page.evaluate(() => window.__host.calls.filter(([n]) => ['save_dialog', 'write_file', 'open_dialog', 'read_file'].includes(n)));
  expect(calls).toEqual([
    ['save_dialog', { options: { defaultPath: 'turned.xfdf', filters: filter } }],
    ['write_file', { path: '/home/u/marks.xfdf' }],
    ['open_dialog', { options: { filters: filter, multiple: false, directory: false } }],
    ['read_file', { path: '/home/u/marks.xfdf' }],
  ]);
  expect(errors).toEqual([]);
});
