// Start-up and wiring of the window: stored preferences, the click dispatcher, the zoom
// selector, the page number field, Ctrl+wheel zoom, refitting on resize and the chrome
// refreshes; plus the main module's pure helpers, called in the page.
import { test, expect } from '@playwright/test';
import { multiPage } from '../fixtures/make-fixtures.mjs';
import { watchErrors, openApp, openBytes, expectDocument } from './open-support.mjs';

test.describe.configure({ timeout: 60_000 });

let twelve;
test.beforeAll(async () => {
  twelve = await multiPage(12);
});

async function openTwelve(page) {
  await openApp(page);
  await openBytes(page, twelve, 'twelve.pdf', 12);
}

const scaleOf = (page) => page.evaluate(() => window.__core.state.scale);

test.describe('pure helpers', () => {
  test('looksLikePdf searches the first 1024 bytes only', async ({ page }) => {
    await openApp(page);
    const rows = [
      { name: 'marker first', head: '', want: true },
      { name: 'marker after 1000 bytes', head: 'x'.repeat(1000), want: true },
      { name: 'marker ending exactly at byte 1024', head: 'x'.repeat(1020), want: true },
      { name: 'marker cut by byte 1024', head: 'x'.repeat(1021), want: false },
      { name: 'marker after 1100 bytes', head: 'x'.repeat(1100), want: false },
      { name: 'multi-byte text before the marker', head: 'é'.repeat(100), want: true },
    ];
    const got = await page.evaluate((rows) => rows.map((r) =>
      window.__m.looksLikePdf(new TextEncoder().encode(`${r.head}%PDF-1.7\n`))), rows);
    rows.forEach((r, i) => expect(got[i], r.name).toBe(r.want));
    expect(await page.evaluate(() => window.__m.looksLikePdf(new Uint8Array(0)))).toBe(false);
    expect(await page.evaluate(() => window.__m.looksLikePdf(new TextEncoder().encode('%PDF').buffer))).toBe(true);
  });

  test('names, numbers, titles and lists', async ({ page }) => {
    await openApp(page);
    const got = await page.evaluate(() => {
      const m = window.__m;
      return {
        names: ['/a/b/r%C3%A9sum%C3%A9.pdf', '/a/100%.pdf', 'doc.pdf?x=1#p', 'https://h/x/y%20z.pdf', '/dir/'].map(m.nameFromFileParam),
        numbers: ['12abc', '12.7', ' 7', 'abc', '', '0', '-3'].map(m.parsePageNumber),
        titles: [m.windowTitle({ name: 'report.pdf' }, true), m.windowTitle({ name: 'report.pdf' }, false), m.windowTitle(null, true)],
        folders: ['C:\\a/b\\c.pdf', '/home/u/x.pdf', 'x.pdf'].map(m.folderOf),
        recent: [
          m.withRecent(['/b', '/a', '/c'], '/a'),
          m.withRecent(Array.from({ length: 10 }, (_, i) => `/${i}`), '/new'),
        ],
        parsed: ['["/a",3,"/b"]', '{"a":1}', 'not json', null].map(m.parseRecent),
        firstPdf: [m.firstPdfPath(['/a.txt', '/b.Pdf', '/c.pdf']), m.firstPdfPath(['/a.txt'])],
        pdfFiles: [{ name: 'x', type: 'application/pdf' }, { name: 'X.PDF', type: '' }, { name: 'x.txt', type: 'text/plain' }].map(m.isPdfFile),
        cancelled: [{ name: 'PasswordException', message: 'No password given' }, new Error('Worker was Destroyed'), new Error('Invalid PDF structure.')]
          .map(m.isCancelledOpen),
        status: [
          m.pageStatusText(2, { w: 595.28, h: 841.89 }, 0),
          m.pageStatusText(0, { w: 841.89, h: 595.28 }, 2),
        ],
        zoom: [m.zoomPercent(1.3), m.zoomPercent(0.8353), m.zoomPercent(8)],
      };
    });
    expect(got.names).toEqual(['résumé.pdf', '100%.pdf', 'doc.pdf', 'y z.pdf', '']);
    expect(got.numbers).toEqual([12, 12, 7, null, null, 0, null]);
    expect(got.titles).toEqual(['• report.pdf — Velnor PDF', 'report.pdf — Velnor PDF', 'Velnor PDF']);
    expect(got.folders).toEqual(['C:\\a/b', '/home/u', '']);
    expect(got.recent[0]).toEqual(['/a', '/b', '/c']);
    expect(got.recent[1]).toEqual(['/new', '/0', '/1', '/2', '/3', '/4', '/5', '/6', '/7', '/8']);
    expect(got.parsed).toEqual([['/a', '/b'], [], [], []]);
    expect(got.firstPdf).toEqual(['/b.Pdf', null]);
    expect(got.pdfFiles).toEqual([true, true, false]);
    expect(got.cancelled).toEqual([true, true, false]);
    expect(got.status).toEqual(['Page 3 · 210 × 297 mm', 'Page 1 · 297 × 210 mm · 2 selected']);
    expect(got.zoom).toEqual(['130%', '84%', '800%']);
  });

  test('the wheel factor follows the wheel unit', async ({ page }) => {
    await openApp(page);
    const [pixels, lines, pages, back] = await page.evaluate(() =>
      [[100, 0], [3, 1], [1, 2], [-100, 0]].map(([d, mode]) => window.__m.wheelFactor(d, mode)));
    expect(pixels).toBeCloseTo(Math.exp(-0.18), 10);
    expect(lines).toBeCloseTo(Math.exp(-0.15), 10);
    expect(pages).toBeCloseTo(Math.exp(-0.05), 10);
    expect(back).toBeCloseTo(Math.exp(0.18), 10);
  });
});

test.describe('stored display preferences', () => {
  const rows = [
    { name: 'theme, night mode and a hidden sidebar', stored: { theme: 'dark', night: '1', sidebar: '0' }, theme: 'dark', night: true, hidden: true },
    { name: 'nothing stored', stored: {}, theme: 'system', night: false, hidden: false },
    { name: 'an unknown theme', stored: { theme: 'pink', night: '0', sidebar: '1' }, theme: 'system', night: false, hidden: false },
  ];
  for (const row of rows) {
    test(row.name, async ({ page }) => {
      await page.addInitScript((stored) => {
        for (const [k, v] of Object.entries(stored)) localStorage.setItem(`velnorpdf.${k}`, v);
      }, row.stored);
      await openApp(page);
      await expect(page.locator('html')).toHaveAttribute('data-theme', row.theme);
      expect(await page.locator('body').evaluate((b) => b.classList.contains('night'))).toBe(row.night);
      expect(await page.locator('#sidebar').evaluate((s) => s.classList.contains('hidden'))).toBe(row.hidden);
    });
  }

  test('the sidebar follows the screen size unless hidden by the user', async ({ page }) => {
    await page.setViewportSize({ width: 700, height: 800 });
    await openApp(page);
    const sidebarHidden = () => page.locator('#sidebar').evaluate((s) => s.classList.contains('hidden'));
    expect(await sidebarHidden()).toBe(true);
    await page.evaluate(() => document.body.classList.add('drawer-open', 'search-open'));
    await page.setViewportSize({ width: 1200, height: 800 });
    await expect.poll(sidebarHidden).toBe(false);
    await expect(page.locator('body')).not.toHaveClass(/drawer-open|search-open/);
    await page.evaluate(() => localStorage.setItem('velnorpdf.sidebar', '0'));
    await page.setViewportSize({ width: 700, height: 800 });
    await expect.poll(sidebarHidden).toBe(true);
    await page.setViewportSize({ width: 1200, height: 800 });
    // The media query changed back, but the user's choice still holds.
    await expect.poll(() => page.evaluate(() => matchMedia('(max-width: 760px)').matches)).toBe(false);
    expect(await sidebarHidden()).toBe(true);
  });
});

test('start-up dresses the window: icons, texts, title, history buttons, welcome screen', async ({ page }) => {
  const errors = watchErrors(page);
  await openApp(page);
  await expect(page).toHaveTitle('Velnor PDF');
  await expect(page.locator('#topbar [data-act="open"] svg')).toHaveCount(1);
  await expect(page.locator('#welcome [data-i18n="welcomeOpen"]')).toHaveText('Choose a file');
  await expect(page.locator('[data-act="undo"]')).toBeDisabled();
  await expect(page.locator('[data-act="redo"]')).toBeDisabled();
  await expect(page.locator('#viewer')).toHaveClass(/\btool-select\b/);
  await expect(page.locator('[data-tool="select"]')).toHaveClass(/\bactive\b/);
  // A browser has no recent files.
  await expect(page.locator('#recent')).toBeHidden();
  await expect(page.locator('#page-input')).toHaveValue('');
  await expect(page.locator('#status-page')).toHaveText('');
  expect(errors).toEqual([]);
});

test('opening fits the pages once: the resize that showing the document causes refits nothing', async ({ page }) => {
  await openApp(page);
  await page.evaluate(() => {
    window.__zooms = 0;
    window.__core.on('zoom', () => window.__zooms++);
  });
  await page.evaluate((bytes) => window.velnor.open(new Uint8Array(bytes), 'twelve.pdf'), Array.from(twelve));
  await expectDocument(page, 'twelve.pdf', 12);
  // Well past the refit delay after the viewer got its new size.
  await page.waitForTimeout(600);
  expect(await page.evaluate(() => window.__zooms)).toBe(1);
  await page.evaluate(() => document.getElementById('sidebar').classList.add('hidden'));
  await expect.poll(() => page.evaluate(() => window.__zooms)).toBe(2);
});

test('a fit chosen after a custom zoom follows the next resize, even back to the size of an older fit', async ({ page }) => {
  await openTwelve(page);
  const sidebar = (hidden) => page.evaluate((h) => document.getElementById('sidebar').classList.toggle('hidden', h), hidden);
  const withSidebar = await scaleOf(page);
  await page.evaluate(() => window.__viewer.zoomStep(1));
  await sidebar(true);
  // The custom zoom stays through the resize; fit width is then chosen at the new size.
  await page.waitForTimeout(400);
  await page.selectOption('#zoom-select', 'width');
  const without = await scaleOf(page);
  expect(without).toBeGreaterThan(withSidebar);
  await sidebar(false);
  await expect.poll(() => scaleOf(page)).toBeCloseTo(withSidebar, 6);
});

test.describe('with a twelve-page document', () => {
  test.beforeEach(async ({ page }) => {
    await openTwelve(page);
  });

  test('history buttons, title and dirty mark follow the history', async ({ page }) => {
    await expect(page).toHaveTitle('twelve.pdf — Velnor PDF');
    await page.evaluate(() => window.__core.checkpoint());
    await expect(page.locator('[data-act="undo"]')).toBeEnabled();
    await expect(page.locator('[data-act="redo"]')).toBeDisabled();
    await expect(page).toHaveTitle('• twelve.pdf — Velnor PDF');
    await expect(page.locator('body')).toHaveClass(/\bdirty\b/);
    await page.click('[data-act="undo"]');
    await expect(page.locator('[data-act="undo"]')).toBeDisabled();
    await expect(page.locator('[data-act="redo"]')).toBeEnabled();
    await page.click('[data-act="redo"]');
    await expect(page.locator('[data-act="undo"]')).toBeEnabled();
    await page.evaluate(() => window.__core.setDirty(false));
    await expect(page).toHaveTitle('twelve.pdf — Velnor PDF');
    await expect(page.locator('body')).not.toHaveClass(/\bdirty\b/);
  });

  test('a click on a disabled control or inside the properties bar does nothing', async ({ page }) => {
    const got = await page.evaluate(() => {
      const { checkpoint, canUndo, state } = window.__core;
      checkpoint();
      const undoBtn = document.querySelector('[data-act="undo"]');
      undoBtn.disabled = true;
      // From the icon inside, as a pointer would: the dispatcher looks up the button.
      undoBtn.querySelector('svg').dispatchEvent(new MouseEvent('click', { bubbles: true }));
      const afterDisabled = canUndo();
      const inBar = document.createElement('button');
      inBar.dataset.act = 'zoomIn';
      document.getElementById('propsbar').append(inBar);
      const before = state.scale;
      inBar.click();
      inBar.remove();
      return { afterDisabled, same: state.scale === before };
    });
    expect(got).toEqual({ afterDisabled: true, same: true });
  });

  test('previous, next and the zoom steps', async ({ page }) => {
    await page.evaluate(() => window.__viewer.setScale(1));
    await page.click('[data-act="next"]');
    await page.click('[data-act="next"]');
    await expect(page.locator('#page-input')).toHaveValue('3');
    await page.click('[data-act="prev"]');
    await expect(page.locator('#page-input')).toHaveValue('2');
    await page.click('[data-act="zoomIn"]');
    expect(await scaleOf(page)).toBe(1.1);
    await expect(page.locator('#status-zoom')).toHaveText('110%');
    await page.click('[data-act="zoomOut"]');
    await page.click('[data-act="zoomOut"]');
    expect(await scaleOf(page)).toBe(0.9);
  });

  test('the zoom selector: custom entry on top, presets, fit modes', async ({ page }) => {
    const select = page.locator('#zoom-select');
    await page.evaluate(() => window.__viewer.setScale(1.3));
    await expect(select.locator('option').first()).toHaveText('130%');
    await expect(select).toHaveValue('1.3');
    await expect(page.locator('#status-zoom')).toHaveText('130%');
    await page.evaluate(() => window.__viewer.setScale(1.5));
    await expect(select).toHaveValue('1.5');
    await expect(select.locator('option:checked')).toHaveText('150 %');
    await expect(select.locator('option').first()).toHaveText('130%');
    await page.evaluate(() => window.__viewer.setScale(0.8));
    // One custom entry, updated in place.
    await expect(select.locator('option').first()).toHaveText('80%');
    await expect(select.locator('option')).toHaveCount(11);

    await select.selectOption('page');
    const fit = await page.evaluate(() => ({ mode: window.__core.state.zoomMode, scale: window.__core.state.scale, fit: window.__viewer.fitScale('page') }));
    expect(fit.mode).toBe('page');
    expect(fit.scale).toBeCloseTo(fit.fit, 6);
    await expect(select).not.toBeFocused();
    await select.selectOption('2');
    expect(await page.evaluate(() => [window.__core.state.zoomMode, window.__core.state.scale])).toEqual(['custom', 2]);
    await expect(page.locator('#status-zoom')).toHaveText('200%');
  });

  test('the page number field', async ({ page }) => {
    const field = page.locator('#page-input');
    const keysSeen = await page.evaluate(() => {
      window.__keys = 0;
      window.addEventListener('keydown', () => window.__keys++);
    });
    expect(keysSeen).toBeUndefined();
    const rows = [
      { typed: '999', want: '12' },
      { typed: '5.7', want: '5' },
      { typed: '3abc', want: '3' },
      { typed: 'abc', want: '3' },
      { typed: '0', want: '3' },
    ];
    for (const { typed, want } of rows) {
      await field.fill(typed);
      await field.press('Enter');
      await expect(field, `typed ${typed}`).toHaveValue(want);
      await expect(field).not.toBeFocused();
      expect(await page.evaluate(() => window.__core.state.current + 1), `typed ${typed}`).toBe(Number(want));
    }
    expect(await page.evaluate(() => window.__keys)).toBe(0);
    // Leaving the field without Enter discards the entry too.
    await field.fill('7');
    await page.locator('#status-zoom').click();
    await expect(field).toHaveValue('3');
  });

  test('scrolling tracks the current page in the chrome', async ({ page }) => {
    await page.evaluate(() => {
      const viewer = document.getElementById('viewer');
      viewer.scrollTop = viewer.scrollHeight;
    });
    await expect(page.locator('#page-input')).toHaveValue('12');
    await expect(page.locator('#status-page')).toHaveText('Page 12 · 210 × 297 mm');
    await expect(page.locator('#thumbs .thumb.current .thumb-num')).toHaveText('12');
  });

  test('page selection shows in the status bar', async ({ page }) => {
    await page.evaluate(() => {
      const { state } = window.__core;
      state.selPages.add(state.pages[0].uid);
      state.selPages.add(state.pages[4].uid);
      state.selPages.add('gone');
      window.__m.updatePageInfo();
    });
    await expect(page.locator('#status-page')).toHaveText('Page 1 · 210 × 297 mm · 2 selected');
  });

  test('Ctrl+wheel zooms around the pointer; a plain wheel scrolls', async ({ page }) => {
    await page.evaluate(() => window.__viewer.setScale(2));
    const box = await page.locator('#viewer').boundingBox();
    const pointer = { x: box.x + 200, y: box.y + 150 };
    // The point of the document under the pointer, in unscaled content units.
    const contentUnder = () => page.evaluate(({ x, y }) => {
      const viewer = document.getElementById('viewer');
      const r = viewer.getBoundingClientRect();
      const s = window.__core.state.scale;
      return { x: (viewer.scrollLeft + x - r.left) / s, y: (viewer.scrollTop + y - r.top) / s, scale: s };
    }, pointer);
    await page.mouse.move(pointer.x, pointer.y);
    const before = await contentUnder();
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, 100);
    await page.keyboard.up('Control');
    await expect.poll(() => scaleOf(page)).not.toBe(2);
    const after = await contentUnder();
    expect(after.scale / before.scale).toBeCloseTo(Math.exp(-0.18), 6);
    expect(after.y).toBeCloseTo(before.y, 0);
    expect(await page.evaluate(() => window.__core.state.zoomMode)).toBe('custom');

    const line = await page.evaluate(({ x, y }) => {
      const viewer = document.getElementById('viewer');
      const s0 = window.__core.state.scale;
      const e = new WheelEvent('wheel', { deltaY: 3, deltaMode: 1, ctrlKey: true, clientX: x, clientY: y, bubbles: true, cancelable: true });
      viewer.dispatchEvent(e);
      return { ratio: window.__core.state.scale / s0, prevented: e.defaultPrevented };
    }, pointer);
    expect(line.ratio).toBeCloseTo(Math.exp(-0.15), 6);
    expect(line.prevented).toBe(true);

    const scale = await scaleOf(page);
    const top = await page.locator('#viewer').evaluate((v) => v.scrollTop);
    await page.mouse.wheel(0, 300);
    await expect.poll(() => page.locator('#viewer').evaluate((v) => v.scrollTop)).toBeGreaterThan(top);
    expect(await scaleOf(page)).toBe(scale);
  });

  test('a wider viewer refits in fit-width mode', async ({ page }) => {
    const wide = await scaleOf(page);
    await page.evaluate(() => document.getElementById('sidebar').classList.add('hidden'));
    const fit = await page.evaluate(() => window.__viewer.fitScale('width'));
    expect(fit).toBeGreaterThan(wide);
    await expect.poll(() => scaleOf(page)).toBeCloseTo(fit, 6);
    await expect(page.locator('#zoom-select')).toHaveValue('width');
  });

  test('a drawn page redraws its overlay only under the edit-text tool', async ({ page }) => {
    const got = await page.evaluate(() => {
      const { state, emit } = window.__core;
      const p = state.pages[0];
      const svg = document.querySelector(`.page[data-uid="${p.uid}"] svg.overlay`);
      const mark = () => {
        svg.innerHTML = '<g class="probe"></g>';
      };
      mark();
      emit('pageRendered', p.uid);
      const keptUnderSelect = Boolean(svg.querySelector('.probe'));
      state.tool = 'edittext';
      emit('pageRendered', 'no-such-page');
      emit('pageRendered', p.uid);
      const redrawn = !svg.querySelector('.probe');
      state.tool = 'select';
      return { keptUnderSelect, redrawn };
    });
    expect(got).toEqual({ keptUnderSelect: true, redrawn: true });
  });
});
