// Text search through the search bar and the viewer: the counter, stepping with Enter,
// Shift+Enter and the buttons, highlights drawn by the overlay, a result a third of the way
// down the view, the typing pause, cancellation of an older search, and documents from
// several producers (pdf-lib, Ghostscript, MuPDF, Chromium, an image-only scan), highlights
// placed on the glyphs of a proportional font, phrases across line ends, the progress of a
// long search, and what closing a document leaves behind.
import { test, expect } from '@playwright/test';
import {
  pdfLibText, ghostscriptText, mutoolText, scannedPage, longText, timesText, wordBoxes, TIMES_PAGE,
} from '../fixtures/search-fixtures.mjs';
import { watchErrors, openApp, expectDocument } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

const fx = {};
test.beforeAll(async () => {
  fx.text = await pdfLibText();
  fx.gs = ghostscriptText();
  fx.mutool = mutoolText();
  fx.scan = await scannedPage();
  fx.long = await longText(40);
  fx.times = await timesText();
  fx.timesWords = wordBoxes(fx.times, TIMES_PAGE);
});

async function openDoc(page, bytes, name, count) {
  await page.evaluate(({ data, name }) => window.velnor.open(new Uint8Array(data), name), { data: Array.from(bytes), name });
  await expectDocument(page, name, count);
}

// Records every `search` report in the page.
async function watchReports(page) {
  await page.evaluate(() => {
    window.__reports = [];
    window.__core.on('search', (r) => window.__reports.push(r));
  });
}

const counter = (page) => page.locator('#search-count');
const hitRects = (page) => page.locator('#pages .overlay .search rect');

// Types a query and waits for the search it starts to finish.
async function find(page, query, want) {
  await page.fill('#search-input', query);
  await expect(counter(page)).toHaveText(want);
}

test('typing finds every match, Enter and Shift+Enter step and wrap, the overlay shows them', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await find(page, 'needle', '1/3');
  await expect(hitRects(page)).toHaveCount(3);
  await expect(page.locator('#pages .page[data-index="1"] .overlay .search rect.cur')).toHaveCount(1);
  expect(await page.evaluate(() => window.__core.state.current)).toBe(1);

  const field = page.locator('#search-input');
  await field.press('Enter');
  await expect(counter(page)).toHaveText('2/3');
  await expect(page.locator('#pages .page[data-index="2"] .overlay .search rect.cur')).toHaveCount(1);
  await field.press('Enter');
  await expect(counter(page)).toHaveText('3/3');
  await field.press('Enter');
  await expect(counter(page)).toHaveText('1/3');
  await field.press('Shift+Enter');
  await expect(counter(page)).toHaveText('3/3');
  await page.click('[data-act="searchNext"]');
  await expect(counter(page)).toHaveText('1/3');
  await page.click('[data-act="searchPrev"]');
  await expect(counter(page)).toHaveText('3/3');
  await expect(page.locator('#pages .overlay .search rect.cur')).toHaveCount(1);

  // Escape empties the field, removes the highlights and gives the keys back to the window.
  await field.press('Escape');
  await expect(field).toHaveValue('');
  await expect(counter(page)).toHaveText('');
  await expect(hitRects(page)).toHaveCount(0);
  expect(await page.evaluate(() => document.activeElement?.id ?? '')).not.toBe('search-input');
  await page.keyboard.press('r');
  expect(await page.evaluate(() => window.__core.state.tool)).toBe('rect');
  expect(errors).toEqual([]);
});

test('a result is scrolled a third of the way down the view', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await page.evaluate(() => window.__viewer.setScale(2));
  // The second "needle" of page 3 lies near its bottom, far from where the view is.
  await find(page, 'needle', '1/3');
  await page.locator('#search-input').press('Enter');
  await page.locator('#search-input').press('Enter');
  await expect(counter(page)).toHaveText('3/3');
  const where = await page.evaluate(() => {
    const viewer = document.getElementById('viewer');
    const frame = viewer.getBoundingClientRect();
    const cur = document.querySelector('#pages .overlay .search rect.cur').getBoundingClientRect();
    return { top: cur.top - frame.top - viewer.clientTop, third: viewer.clientHeight / 3, height: cur.height };
  });
  // The point at one font size above the baseline sits at the third; the rectangle's top
  // (0.96 of a size above the baseline) just below it.
  expect(Math.abs(where.top - where.third)).toBeLessThan(where.height * 0.1 + 2);
});

test('the counter: one character or blanks clear the search; short pauses start none', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await watchReports(page);
  await find(page, 'needle', '1/3');
  await find(page, 'n', '');
  await expect(hitRects(page)).toHaveCount(0);
  await find(page, 'needle', '1/3');
  await find(page, '  ', '');
  await expect(hitRects(page)).toHaveCount(0);
  await find(page, 'haystacks', 'No match');

  // With the page's clock held, keystrokes 200 ms apart start nothing until 280 ms pass.
  const field = page.locator('#search-input');
  await field.fill('');
  await expect(counter(page)).toHaveText('');
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60_000);
  await page.evaluate(() => { window.__reports = []; });
  for (const ch of 'needle') {
    await field.press(ch);
    await page.clock.runFor(200);
  }
  expect(await page.evaluate(() => window.__reports.length)).toBe(0);
  await page.clock.runFor(100);
  await expect(counter(page)).toHaveText('1/3');
  const reports = await page.evaluate(() => window.__reports);
  // One search: its clearing, its start and a progress report per page, the first result
  // current from the page that holds it, then its end.
  expect(reports.filter((r) => r.count === 0 && r.index === -1 && !r.searching)).toHaveLength(1);
  expect(reports.filter((r) => r.searching).map((r) => [r.count, r.index, r.done])).toEqual([
    [0, -1, 0], [0, -1, 1], [1, 0, 2], [3, 0, 3], [3, 0, 4],
  ]);
  expect(reports.at(-1)).toEqual({ count: 3, index: 0 });
});

test('matching rules on real text: accents, case, across items of a line and across lines', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  const rows = [
    { query: 'ecole', want: '1/3' },
    { query: 'ÉCOLE', want: '1/3' },
    // Two words drawn apart on one line, and "tail Hello" / "world again" on two lines.
    { query: 'hello world', want: '1/2' },
    { query: 'hello world again', want: '1/1' },
    { query: 'aa', want: '1/2' },
    { query: 'hello  world', want: 'No match' },
  ];
  for (const { query, want } of rows) await find(page, query, want);
});

test('a newer search stops an older one, which never reports again', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.long, 'long.pdf', 40);
  await watchReports(page);
  const reports = await page.evaluate(async () => {
    const v = window.__viewer;
    window.__reports = [];
    v.runSearch('needle');
    await v.runSearch('zebra');
    return window.__reports;
  });
  // Each search clears and says it started; the first is cleared before it searched a page,
  // then only the second search's reports come: none finds a needle.
  const start = { count: 0, index: -1, searching: true, done: 0, total: 40 };
  expect(reports.slice(0, 4)).toEqual([{ count: 0, index: -1 }, start, { count: 0, index: -1 }, start]);
  expect(reports.slice(4).every((r) => r.count === 0)).toBe(true);
  expect(reports.filter((r) => r.searching).map((r) => r.done)).toEqual(Array.from({ length: 42 }, (_, i) => Math.max(0, i - 1)));
  expect(await page.evaluate(() => window.__viewer.results.length)).toBe(0);
});

test('a result on a deleted page still counts; moving to it only updates the counter', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await find(page, 'needle', '1/3');
  const before = await page.evaluate(() => {
    const { state } = window.__core;
    state.pages.splice(2, 1);
    window.__viewer.rebuildPages();
    return document.getElementById('viewer').scrollTop;
  });
  await page.locator('#search-input').press('Enter');
  await expect(counter(page)).toHaveText('2/3');
  expect(await page.evaluate(() => document.getElementById('viewer').scrollTop)).toBe(before);
});

test('Ctrl+F focuses the search field and selects its text', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await find(page, 'needle', '1/3');
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('Control+f');
  const focus = await page.evaluate(() => {
    const el = document.activeElement;
    return { id: el?.id, start: el?.selectionStart, end: el?.selectionEnd };
  });
  expect(focus).toEqual({ id: 'search-input', start: 0, end: 6 });
});

test('the small-screen drop-down focuses the field and ends the search when closed', async ({ page }) => {
  await page.setViewportSize({ width: 600, height: 800 });
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await page.click('[data-act="searchToggle"]');
  await expect(page.locator('body')).toHaveClass(/\bsearch-open\b/);
  await expect(page.locator('#search-input')).toBeFocused();
  await page.keyboard.type('needle');
  await expect(counter(page)).toHaveText('1/3');
  await page.keyboard.press('Escape');
  await expect(page.locator('body')).toHaveClass(/\bsearch-open\b/);
  await page.locator('#search-input').fill('needle');
  await expect(counter(page)).toHaveText('1/3');
  await page.click('[data-act="searchToggle"]');
  await expect(page.locator('body')).not.toHaveClass(/\bsearch-open\b/);
  await expect(page.locator('#search-input')).toHaveValue('');
  await expect(counter(page)).toHaveText('');
  await expect(hitRects(page)).toHaveCount(0);
});

test('documents from other producers: Ghostscript, MuPDF and an image-only scan', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  const cases = [
    { name: 'gs.pdf', bytes: fx.gs, rows: [
      // The fi ligature glyph reads as two letters.
      { query: 'final chapter', want: '1/1' },
      // pdf.js puts a blank item between words shown apart: still one blank; the same
      // words also end one line and start the next.
      { query: 'hello world', want: '1/2' },
      { query: 'mono needle', want: '1/1' },
      { query: 'needle', want: '1/2' },
    ] },
    { name: 'mutool.pdf', bytes: fx.mutool, rows: [
      { query: 'hello world', want: '1/1' },
      { query: 'kerned needle', want: '1/1' },
    ] },
    { name: 'scan.pdf', bytes: fx.scan, rows: [{ query: 'needle', want: 'No match' }] },
  ];
  for (const { name, bytes, rows } of cases) {
    await openDoc(page, bytes, name, 1);
    for (const { query, want } of rows) await find(page, `${query}`, want);
  }
  // The turned word on the Ghostscript page is highlighted along its own direction.
  await openDoc(page, fx.gs, 'gs.pdf', 1);
  await find(page, 'turned', '1/1');
  await expect(page.locator('#pages .overlay .search g')).toHaveAttribute('transform', /rotate\(90\)/);
  expect(errors).toEqual([]);
});

test('Chromium\'s own PDF output: subset fonts, ligatures, paragraphs', async ({ page, browser }) => {
  const maker = await browser.newPage();
  await maker.setContent(`<html><body style="font: 16px serif">
    <p>Café au lait at the <b>ÉCOLE</b> near the office.</p><p>The final offer was fine.</p>
    <p>Hello</p><p>world</p></body></html>`);
  const bytes = await maker.pdf({ format: 'A4' });
  await maker.close();
  await openApp(page);
  await openDoc(page, bytes, 'chromium.pdf', 1);
  const rows = [
    { query: 'cafe au lait', want: '1/1' },
    { query: 'ecole', want: '1/1' },
    { query: 'office', want: '1/1' },
    { query: 'final offer', want: '1/1' },
    // Two paragraphs: a line end between them counts as a blank.
    { query: 'hello world', want: '1/1' },
  ];
  for (const { query, want } of rows) await find(page, query, want);
});

test('the edit-text tool outlines text runs, computed without waiting and drawn once known', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await page.evaluate(() => window.__m.setTool('edittext'));
  const runs = page.locator('#pages .page[data-index="0"] .overlay .runs rect');
  await expect(runs).toHaveCount(5);
  expect(await runs.evaluateAll((list) => list.map((r) => r.dataset.run))).toEqual(['0', '1', '2', '3', '4']);
  const fonts = await page.evaluate(async () => {
    const p = window.__core.state.pages[0];
    return (await window.__viewer.textRuns(p)).map((r) => [r.str, r.font]);
  });
  expect(fonts[0]).toEqual(['Hello world', 'Helvetica']);
  await page.evaluate(() => window.__m.setTool('select'));
  await expect(page.locator('#pages .overlay .runs')).toHaveCount(0);
});

const A4_WIDTH_PT = 595.28;

// The highlights of page `index` as [xMin, xMax] in points from the page's left edge.
function hitSpans(page, index) {
  return page.evaluate(({ i, width }) => {
    const overlay = document.querySelector(`#pages .page[data-index="${i}"] .overlay`).getBoundingClientRect();
    const ptPerPx = width / overlay.width;
    return [...document.querySelectorAll(`#pages .page[data-index="${i}"] .overlay .search rect`)].map((r) => {
      const b = r.getBoundingClientRect();
      return [(b.left - overlay.left) * ptPerPx, (b.right - overlay.left) * ptPerPx];
    });
  }, { i: index, width: A4_WIDTH_PT });
}

test('highlights sit on the glyphs of a proportional font; a phrase across a line end is lit on both lines', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.times, 'times.pdf', TIMES_PAGE);
  const index = TIMES_PAGE - 1;
  const textLayer = page.locator(`#pages .page[data-index="${index}"] .textLayer span`);
  const word = (w) => fx.timesWords.find((b) => b.word === w);
  // Where poppler puts the words, to within a quarter point: the Times page is drawn only
  // once the first result brings it into view, so its glyph widths are known only then.
  const rows = [
    { query: 'ecole', count: 3, want: ['École', 'ÉCOLE', 'ecole'].map(word).map((b) => [b.xMin, b.xMax]) },
    { query: 'hello world', count: 1, want: [[word('Hello').xMin, word('Hello').xMax], [word('world').xMin, word('world').xMax]] },
  ];
  for (const { query, count, want } of rows) {
    await find(page, query, `1/${count}`);
    await expect(textLayer.first()).toBeAttached();
    await expect.poll(async () => {
      const got = await hitSpans(page, index);
      return got.length === want.length && got.every(([a, b], i) => Math.abs(a - want[i][0]) < 0.25 && Math.abs(b - want[i][1]) < 0.25);
    }, { message: `${query}: ${JSON.stringify(await hitSpans(page, index))} against ${JSON.stringify(want)}` }).toBe(true);
  }
  // The line-end match has one rectangle on each line: "Hello" above "world".
  const tops = await page.evaluate((i) => [...document.querySelectorAll(`#pages .page[data-index="${i}"] .overlay .search rect`)]
    .map((r) => r.getBoundingClientRect().top), index);
  expect(tops[0]).toBeLessThan(tops[1]);
});

test('a page whose fonts are not loaded yet is lit where the text layer lays the letters out', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.times, 'times.pdf', TIMES_PAGE);
  // Measured before the Times page was ever drawn: no font of it is known yet.
  const spans = await page.evaluate(async (n) => {
    const v = window.__viewer;
    const p = window.__core.state.pages[n - 1];
    const record = await v.pageText(p);
    const item = record.spans.find((s) => s.item.str.startsWith('École')).item;
    const advance = v.pageAdvance(p, record.styles);
    const span = document.createElement('span');
    span.style.cssText = `position: fixed; left: 0; top: 0; white-space: pre; font: 100px ${record.styles[item.fontName].fontFamily}`;
    span.textContent = item.str;
    document.body.append(span);
    const range = document.createRange();
    // Where the text layer's own layout puts "ecole" along the item, as a share of its width.
    range.setStart(span.firstChild, 12);
    range.setEnd(span.firstChild, 17);
    const whole = span.getBoundingClientRect();
    const part = range.getBoundingClientRect();
    span.remove();
    return {
      got: [advance(item, 12) / item.width, advance(item, 17) / item.width],
      want: [(part.left - whole.left) / whole.width, (part.right - whole.left) / whole.width],
    };
  }, TIMES_PAGE);
  expect(Math.abs(spans.got[0] - spans.want[0])).toBeLessThan(0.005);
  expect(Math.abs(spans.got[1] - spans.want[1])).toBeLessThan(0.005);
});

// Records, at each `search` report, the report and what the counter shows then (the search
// bar's listener was installed first, so the counter already follows the report).
async function watchCounter(page) {
  await page.evaluate(() => {
    window.__seen = [];
    const counter = document.getElementById('search-count');
    window.__core.on('search', (r) => window.__seen.push({
      ...r, text: counter.textContent, title: counter.title,
      // The current hit in the hit map the overlays draw from, and where the view is.
      cur: [...window.__viewer.searchHits.values()].flat().filter((h) => h.current).length,
      top: document.getElementById('viewer').scrollTop,
    }));
  });
}

test('a long search shows the pages searched and its first result at once', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.long, 'long.pdf', 40);
  await watchCounter(page);
  // A missing word: the counter counts the pages, in the language of the window.
  await find(page, 'zebra', 'No match');
  let seen = await page.evaluate(() => window.__seen.filter((r) => r.searching));
  expect(seen.map((r) => r.text)).toEqual(Array.from({ length: 41 }, (_, i) => `0 · p. ${i}/40…`));
  expect(seen.at(-1).title).toBe('Searching: page 40 of 40 (Escape to stop)');
  expect(await page.locator('#search-count').getAttribute('title')).toBeNull();

  // "Page 3:" is said once, on page 3: it is shown before the other 37 pages are searched.
  await page.evaluate(() => { window.__seen = []; });
  await find(page, 'page 3:', '1/1');
  seen = await page.evaluate(() => window.__seen);
  const first = seen.find((r) => r.index === 0);
  expect(first).toMatchObject({ searching: true, done: 3, total: 40, count: 1, text: '1/1 · p. 3/40…', cur: 1 });
  expect(first.top).toBeGreaterThan(0);
  expect(seen.at(-1)).toMatchObject({ count: 1, index: 0, text: '1/1' });
  await expect(page.locator('#pages .page[data-index="2"] .overlay .search rect.cur')).toHaveCount(1);

  // In French as well.
  await page.evaluate(() => window.__m.switchLanguage('fr'));
  await page.evaluate(() => { window.__seen = []; });
  await find(page, 'zebre', 'Aucun résultat');
  seen = await page.evaluate(() => window.__seen.filter((r) => r.searching));
  expect(seen[5].text).toBe('0 · p. 5/40…');
  expect(seen[5].title).toBe('Recherche en cours : page 5 sur 40 (Échap pour arrêter)');
});

test('Escape, closing the drop-down or a new query stops a long search at once', async ({ page }) => {
  await page.setViewportSize({ width: 600, height: 800 });
  await openApp(page);
  await openDoc(page, fx.long, 'long.pdf', 40);
  await page.click('[data-act="searchToggle"]');
  await page.evaluate(() => {
    window.__stopAt = null;
    // Acts while page 5 is reported, as a key pressed then would; only the first time.
    window.__core.on('search', (r) => {
      if (r.searching && r.done === 5 && window.__stopAt) {
        queueMicrotask(window.__stopAt);
        window.__stopAt = null;
      }
    });
  });
  // The drop-down is still open after Escape, so closing it comes second.
  const rows = [
    { how: 'Escape', field: '', text: '' },
    { how: 'closing the drop-down', field: '', text: '' },
    { how: 'a new query', field: 'needle', text: '1/40' },
  ];
  for (const { how, field, text } of rows) {
    const reports = await page.evaluate(async (way) => {
      const input = document.getElementById('search-input');
      window.__stopAt = {
        'Escape': () => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
        'closing the drop-down': () => document.querySelector('[data-act="searchToggle"]').click(),
        'a new query': () => {
          input.value = 'needle';
          window.__viewer.runSearch('needle');
        },
      }[way];
      input.value = 'zebra';
      const seen = [];
      window.__core.on('search', (r) => seen.push(r));
      await window.__viewer.runSearch('zebra');
      return seen;
    }, how);
    // Nothing of the old search after page 5: a report of "zebra" would count 0 matches.
    const stop = reports.findIndex((r) => r.done === 5);
    expect(stop, how).toBeGreaterThanOrEqual(0);
    expect(reports.slice(stop + 1).filter((r) => r.searching && r.count === 0 && r.done > 5), how).toEqual([]);
    await expect(page.locator('#search-input'), how).toHaveValue(field);
    await expect(counter(page), how).toHaveText(text);
  }
});

test('closing a document ends its search and lets its pictures and properties go', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await openDoc(page, fx.text, 'text.pdf', 4);
  await find(page, 'needle', '1/3');
  const url = await page.evaluate(async () => {
    const { storeImage } = await import('/js/annots/images.js');
    const id = storeImage(new Uint8Array([1, 2, 3]), 'image/png', 1, 1);
    window.__core.state.meta = { title: 'Old title' };
    return window.__core.state.images.get(id).url;
  });
  await page.evaluate(() => window.__m.closeDocument());
  await expect(page.locator('body')).not.toHaveClass(/\bhas-doc\b/);
  const left = await page.evaluate(() => ({
    field: document.getElementById('search-input').value,
    counter: document.getElementById('search-count').textContent,
    results: window.__viewer.results.length,
    hits: window.__viewer.searchHits.size,
    images: window.__core.state.images.size,
    meta: window.__core.state.meta,
  }));
  expect(left).toEqual({ field: '', counter: '', results: 0, hits: 0, images: 0, meta: null });

  // Another document starts with an empty search, not with the old query and "No match".
  await openDoc(page, fx.gs, 'gs.pdf', 1);
  await expect(page.locator('#search-input')).toHaveValue('');
  await expect(counter(page)).toHaveText('');
  expect(errors).toEqual([]);
  // The picture's address was released on closing (the browser logs the failed fetch).
  expect(await page.evaluate((address) => fetch(address).then(() => 'kept', () => 'released'), url)).toBe('released');
});

test('a search running when its document closes stops there', async ({ page }) => {
  await openApp(page);
  await openDoc(page, fx.long, 'long.pdf', 40);
  const { reports, closedAt } = await page.evaluate(async () => {
    const seen = [];
    let closing = null;
    let closed = -1;
    window.__core.on('search', (r) => {
      seen.push(r);
      if (r.done === 5 && !closing) {
        closing = Promise.resolve().then(() => window.__m.closeDocument()).then(() => {
          closed = seen.length;
        });
      }
    });
    document.getElementById('search-input').value = 'zebra';
    await window.__viewer.runSearch('zebra');
    await closing;
    // The search stopped at its next wait; give a page's worth of extraction time for a
    // report that should not come, by asking the worker of another document for a page.
    return { reports: seen, closedAt: closed };
  });
  expect(closedAt).toBeGreaterThan(0);
  expect(reports.slice(closedAt)).toEqual([]);
  expect(reports.filter((r) => r.searching).length).toBeLessThan(40);
  await expect(counter(page)).toHaveText('');
});
