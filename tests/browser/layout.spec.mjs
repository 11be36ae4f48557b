// The window document and the style sheet: which regions show for which state classes,
// both colour themes, the small-screen layout, print output, icons and texts.
import { test, expect } from '@playwright/test';
import { PDFDocument } from '@cantoo/pdf-lib';

// Loads the window document and waits until start-up has dressed it (icons drawn).
// Console errors and uncaught exceptions are collected for the caller to check.
async function load(page, { width = 1280, height = 840 } = {}) {
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(e.message));
  await page.setViewportSize({ width, height });
  await page.goto('/');
  await page.waitForFunction(() => document.querySelector('[data-act="open"] svg.ic'));
  return errors;
}

// Sets body classes and fills the regions that are empty without code, so that
// visibility is decided by the style sheet and not by an element's lack of content.
// Space between the first two pages of the column, in CSS pixels.
function pageGap(page) {
  return page.evaluate(() => {
    const [a, b] = document.querySelectorAll('#pages .page');
    return Math.round(b.getBoundingClientRect().top - a.getBoundingClientRect().bottom);
  });
}

async function setState(page, classes) {
  await page.evaluate((list) => {
    document.body.className = list.join(' ');
    document.getElementById('doc-name').textContent = 'rapport.pdf';
    document.getElementById('page-total').textContent = '/ 3';
    document.getElementById('status-page').textContent = 'Page 1 · 210 × 297 mm';
    document.getElementById('status-zoom').textContent = '100%';
    const pages = document.getElementById('pages');
    if (!pages.children.length) {
      pages.innerHTML = '<div class="page" style="width:300px;height:400px"><canvas class="page-canvas"></canvas>'
        + '<div class="textLayer"><span>x</span></div><svg class="overlay"></svg></div>'
        + '<div class="page" style="width:300px;height:400px"></div>';
    }
  }, classes);
}

// French engine: the texts checked below are the French ones.
test.use({ locale: 'fr-FR' });

test.describe('window layout', () => {
  test('loads without console errors and shows the welcome card without a document', async ({ page }, info) => {
    const errors = await load(page);
    await expect(page.locator('#welcome .welcome-card')).toBeVisible();
    await expect(page.locator('#welcome h1')).toHaveText('Velnor PDF');
    await expect(page.locator('.welcome-card [data-act="open"]')).toBeVisible();
    await expect(page.locator('.welcome-card [data-act="newDoc"]')).toBeVisible();
    // Centred in the viewer: no room is kept for a scroll bar the welcome screen lacks.
    const offCentre = await page.evaluate(() => {
      const card = document.querySelector('.welcome-card').getBoundingClientRect();
      const viewer = document.getElementById('viewer').getBoundingClientRect();
      return Math.abs((card.left + card.right) / 2 - (viewer.left + viewer.right) / 2);
    });
    expect(offCentre).toBeLessThanOrEqual(1);
    // A browser tab offers installing, 16 px below the feature line; the recent files
    // stay hidden until there are some.
    await expect(page.locator('#install-btn')).toBeVisible();
    const gap = await page.evaluate(() => document.getElementById('install-btn').getBoundingClientRect().top
      - document.querySelector('.welcome-card .features').getBoundingClientRect().bottom);
    expect(Math.round(gap)).toBe(16);
    await expect(page.locator('#recent')).toBeHidden();
    // The status bar keeps its height although its items are invisible.
    await setState(page, []);
    await expect(page.locator('#status-page')).toBeHidden();
    expect((await page.locator('#statusbar').boundingBox()).height).toBeGreaterThanOrEqual(24);
    await page.screenshot({ path: info.outputPath('welcome-light.png') });
    expect(errors).toEqual([]);
  });

  // Which regions show, by window width and document state. 760 px is already small.
  const widths = [
    { width: 1280, height: 840, small: false },
    { width: 761, height: 900, small: false },
    { width: 760, height: 900, small: true },
  ];
  for (const { width, height, small } of widths) {
    for (const doc of [false, true]) {
      test(`regions at ${width} px ${doc ? 'with' : 'without'} a document`, async ({ page }) => {
        await load(page, { width, height });
        await setState(page, doc ? ['has-doc'] : []);
        const shown = {
          '#welcome': !doc,
          '#topbar [data-act="sidebar"]': doc,
          '#topbar [data-act="open"]': true,
          '#topbar [data-act="save"]': doc,
          '#topbar [data-act="undo"]': doc,
          '#topbar [data-act="redo"]': doc,
          '#topbar [data-act="menu"]': true,
          // Below 1000 px the arrows give way, below 900 px printing (it stays in the menu).
          '#topbar [data-act="print"]': doc && width > 900,
          '#topbar [data-act="prev"]': doc && width > 1000,
          '#zoom-select': doc && !small,
          '#page-input': doc,
          '#topbar .search': doc && !small,
          '#topbar [data-act="searchToggle"]': doc && small,
          '#topbar .logo': !(doc && small),
          '#toolrail': doc,
          '#pages': doc,
          // Idle on a small screen: the bar would only repeat the idle prompt.
          '#propsbar': doc && !small,
          // The start-up hides the sidebar on small screens (it becomes a drawer).
          '#sidebar': doc && !small,
          '#statusbar': !small,
          '#status-page': doc && !small,
          '.dirty-dot': false,
          '#drop-overlay': false,
          '#drawer-backdrop': false,
        };
        for (const [selector, visible] of Object.entries(shown)) {
          const loc = page.locator(selector).first();
          if (visible) await expect(loc, selector).toBeVisible();
          else await expect(loc, selector).toBeHidden();
        }
        if (doc && small) {
          // The tool rail becomes a bar along the bottom, under the viewer.
          const rail = await page.locator('#toolrail').boundingBox();
          const viewer = await page.locator('#viewer').boundingBox();
          expect(rail.y).toBeGreaterThanOrEqual(viewer.y + viewer.height - 1);
          expect(rail.width).toBe(width);
          await page.evaluate(() => document.getElementById('propsbar').classList.remove('idle'));
          await expect(page.locator('#propsbar')).toBeVisible();
        }
      });
    }
  }

  test('state classes drive the chrome', async ({ page }) => {
    await load(page);
    await setState(page, ['has-doc', 'dirty']);
    await expect(page.locator('.dirty-dot')).toBeVisible();

    await setState(page, ['has-doc', 'drop-hover']);
    await expect(page.locator('#drop-overlay')).toBeVisible();
    expect(await page.locator('#drop-overlay').evaluate((e) => getComputedStyle(e).pointerEvents)).toBe('none');
    // Without a document the welcome drop zone lights up instead of the overlay.
    await setState(page, ['drop-hover']);
    await expect(page.locator('#drop-overlay')).toBeHidden();
    expect(await page.locator('.dropzone').evaluate((e) => getComputedStyle(e).borderTopColor)).toBe('rgb(217, 58, 64)');

    // Night mode filters the drawn page but not the overlay above it.
    await setState(page, ['has-doc', 'night']);
    const night = await page.evaluate(() => ({
      canvas: getComputedStyle(document.querySelector('.page-canvas')).filter,
      overlay: getComputedStyle(document.querySelector('.page .overlay')).filter,
      paper: getComputedStyle(document.querySelector('#pages .page')).backgroundColor,
    }));
    expect(night).toEqual({ canvas: 'invert(0.92) hue-rotate(180deg)', overlay: 'none', paper: 'rgb(22, 22, 22)' });

    await setState(page, ['has-doc', 'presenting']);
    for (const id of ['#topbar', '#propsbar', '#statusbar', '#sidebar', '#toolrail']) await expect(page.locator(id), id).toBeHidden();
    expect(await page.locator('#viewer').evaluate((e) => getComputedStyle(e).backgroundColor)).toBe('rgb(0, 0, 0)');
    expect(await pageGap(page)).toBe(0);

    await page.evaluate(() => document.getElementById('sidebar').classList.add('hidden'));
    await setState(page, ['has-doc']);
    await expect(page.locator('#sidebar')).toBeHidden();
    expect(await pageGap(page)).toBe(14);
  });

  test('small screen: drawer, backdrop and search drop-down', async ({ page }, info) => {
    await load(page, { width: 390, height: 800 });
    await page.screenshot({ path: info.outputPath('welcome-small.png') });
    await setState(page, ['has-doc', 'drawer-open']);
    expect(await pageGap(page)).toBe(10);
    await page.evaluate(() => document.getElementById('sidebar').classList.remove('hidden'));
    await expect(page.locator('#drawer-backdrop')).toBeVisible();
    const drawer = await page.locator('#sidebar').evaluate((e) => {
      const s = getComputedStyle(e);
      return { position: s.position, z: s.zIndex, width: e.getBoundingClientRect().width };
    });
    expect(drawer).toEqual({ position: 'fixed', z: '70', width: Math.min(300, 390 * 0.84) });
    expect(await page.locator('#drawer-backdrop').evaluate((e) => getComputedStyle(e).zIndex)).toBe('65');

    // A presentation hides the backdrop even while the drawer flag is still set.
    await setState(page, ['has-doc', 'drawer-open', 'presenting']);
    await expect(page.locator('#drawer-backdrop')).toBeHidden();

    await setState(page, ['search-open']);
    await expect(page.locator('#topbar .search')).toBeHidden();
    await setState(page, ['has-doc', 'search-open']);
    const box = page.locator('#topbar .search');
    await expect(box).toBeVisible();
    const drop = await box.evaluate((e) => ({ position: getComputedStyle(e).position, z: getComputedStyle(e).zIndex, ...e.getBoundingClientRect().toJSON() }));
    expect(drop).toMatchObject({ position: 'fixed', z: '40', left: 8, right: 390 - 8, top: 52, height: 42 });
  });

  // Colours as the page resolves them (a probe element painted with each variable), so the
  // check holds however the style sheet spells the two palettes.
  const THEMES = {
    light: {
      '--bg': 'rgb(236, 238, 241)', '--panel': 'rgb(255, 255, 255)', '--accent': 'rgb(217, 58, 64)',
      '--sel': 'rgb(31, 111, 235)', body: 'rgb(236, 238, 241)',
    },
    dark: {
      '--bg': 'rgb(27, 30, 35)', '--panel': 'rgb(35, 39, 46)', '--accent': 'rgb(240, 86, 92)',
      '--sel': 'rgb(88, 166, 255)', body: 'rgb(27, 30, 35)',
    },
  };
  const themeCases = [
    { theme: 'light', system: 'dark', want: 'light' },
    { theme: 'dark', system: 'light', want: 'dark' },
    { theme: 'system', system: 'light', want: 'light' },
    { theme: 'system', system: 'dark', want: 'dark' },
  ];
  for (const { theme, system, want } of themeCases) {
    test(`theme ${theme} with a ${system} system gives the ${want} colours`, async ({ page }, info) => {
      await page.emulateMedia({ colorScheme: system });
      await load(page);
      await page.evaluate((v) => { document.documentElement.dataset.theme = v; }, theme);
      const got = await page.evaluate(() => {
        const probe = document.body.appendChild(document.createElement('div'));
        const read = (k) => {
          probe.style.color = `var(${k})`;
          return getComputedStyle(probe).color;
        };
        const got = {
          '--bg': read('--bg'), '--panel': read('--panel'), '--accent': read('--accent'), '--sel': read('--sel'),
          scheme: getComputedStyle(document.documentElement).colorScheme,
          body: getComputedStyle(document.body).backgroundColor,
        };
        probe.remove();
        return got;
      });
      // Form controls and scroll bars follow the scheme too; "system" lets the engine choose.
      expect(got).toEqual({ ...THEMES[want], scheme: theme === 'system' ? 'light dark' : theme });
      if (theme === 'dark') await page.screenshot({ path: info.outputPath('welcome-dark.png') });
    });
  }

  test('the start-up applies the stored theme, night mode and sidebar choice', async ({ page }) => {
    await page.addInitScript(() => {
      localStorage.setItem('velnorpdf.theme', 'dark');
      localStorage.setItem('velnorpdf.night', '1');
      localStorage.setItem('velnorpdf.sidebar', '0');
    });
    await load(page);
    expect(await page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      night: document.body.classList.contains('night'),
      sidebarHidden: document.getElementById('sidebar').classList.contains('hidden'),
    }))).toEqual({ theme: 'dark', night: true, sidebarHidden: true });
  });

  test('viewer modes decide which page layer takes the pointer', async ({ page }) => {
    await load(page);
    await setState(page, ['has-doc']);
    const modes = [
      { cls: 'tool-select', text: 'auto', overlay: 'none', cursor: 'auto' },
      { cls: 'tool-ink drawing', text: 'none', overlay: 'auto', cursor: 'crosshair' },
      { cls: 'tool-text drawing', text: 'none', overlay: 'auto', cursor: 'text' },
      { cls: 'tool-note drawing', text: 'none', overlay: 'auto', cursor: 'copy' },
      { cls: 'tool-hand', text: 'none', overlay: 'none', cursor: 'auto' },
      { cls: 'tool-select space-pan', text: 'none', overlay: 'none', cursor: 'auto' },
    ];
    for (const mode of modes) {
      const got = await page.evaluate((cls) => {
        const viewer = document.getElementById('viewer');
        viewer.className = cls;
        const span = getComputedStyle(document.querySelector('.textLayer span'));
        const overlay = getComputedStyle(document.querySelector('.page .overlay'));
        return { text: span.pointerEvents, overlay: overlay.pointerEvents, cursor: overlay.pointerEvents === 'none' ? 'auto' : overlay.cursor };
      }, mode.cls);
      expect(got, mode.cls).toEqual({ text: mode.text, overlay: mode.overlay, cursor: mode.cursor });
    }
    const panning = await page.evaluate(() => {
      document.getElementById('viewer').className = 'tool-hand panning';
      return getComputedStyle(document.querySelector('.page-canvas')).cursor;
    });
    expect(panning).toBe('grabbing');
  });

  test('a page wider than the viewer can be scrolled to its left edge', async ({ page }) => {
    await load(page, { width: 900, height: 700 });
    await setState(page, ['has-doc']);
    const got = await page.evaluate(() => {
      const viewer = document.getElementById('viewer');
      document.getElementById('pages').innerHTML = '<div class="page" style="width:2000px;height:300px"></div>'
        + '<div class="page" style="width:400px;height:300px"></div>';
      viewer.scrollLeft = 0;
      const [wide, narrow] = [...document.querySelectorAll('#pages .page')].map((el) => el.getBoundingClientRect());
      return {
        offset: wide.left - viewer.getBoundingClientRect().left,
        scrollable: viewer.scrollWidth > viewer.clientWidth,
        // The narrower page is centred on the wide one, not on the view.
        centred: Math.round((narrow.left + narrow.right) / 2 - (wide.left + wide.right) / 2),
      };
    });
    expect(got).toEqual({ offset: 20, scrollable: true, centred: 0 });
  });

  test('printing three pictures gives exactly three sheets', async ({ page }) => {
    await load(page);
    await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 210;
      canvas.height = 297;
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#c00';
      ctx.fillRect(0, 0, 210, 297);
      const root = document.getElementById('print-root');
      for (let i = 0; i < 3; i++) {
        const img = document.createElement('img');
        img.src = canvas.toDataURL('image/png');
        root.append(img);
        await img.decode();
      }
      document.body.classList.add('printing');
    });
    await page.emulateMedia({ media: 'print' });
    expect(await page.evaluate(() => [...document.body.children]
      .filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.id))).toEqual(['print-root']);
    const pdf = await PDFDocument.load(await page.pdf({ format: 'A4', preferCSSPageSize: true }));
    expect(pdf.getPageCount()).toBe(3);
    // On screen the print root never shows.
    await page.emulateMedia({ media: 'screen' });
    await expect(page.locator('#print-root img').first()).toBeHidden();
  });

  // Launchers cut their own shape out of maskable and Apple pictures, so those must be
  // opaque to the edges; the plain icons keep the rounded tile on transparency.
  test('application pictures have their sizes and edges', async ({ page }) => {
    await load(page);
    const pictures = [
      { file: 'icons/icon-192.png', size: 192, opaqueCorner: false },
      { file: 'icons/icon-512.png', size: 512, opaqueCorner: false },
      { file: 'icons/maskable-192.png', size: 192, opaqueCorner: true },
      { file: 'icons/maskable-512.png', size: 512, opaqueCorner: true },
      { file: 'icons/apple-touch-icon.png', size: 180, opaqueCorner: true },
      { file: 'favicon.svg', size: 512, opaqueCorner: false },
    ];
    for (const want of pictures) {
      const got = await page.evaluate(async (file) => {
        const img = new Image();
        img.src = `/${file}`;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        const ctx = c.getContext('2d');
        ctx.drawImage(img, 0, 0);
        const alpha = (x, y) => ctx.getImageData(x, y, 1, 1).data[3];
        return { w: img.naturalWidth, h: img.naturalHeight, corner: alpha(1, 1), centre: alpha(c.width >> 1, c.height >> 1) };
      }, want.file);
      expect(got, want.file).toEqual({ w: want.size, h: want.size, corner: want.opaqueCorner ? 255 : 0, centre: 255 });
    }
  });

  test('every icon placeholder got a known icon and every text key exists in both languages', async ({ page }) => {
    await load(page);
    const report = await page.evaluate(async () => {
      const { MESSAGES } = await import('/js/i18n.js');
      const { ICONS } = await import('/js/icons.js');
      const missing = [];
      for (const node of document.querySelectorAll('[data-icon]')) {
        const name = node.dataset.icon;
        if (!Object.hasOwn(ICONS, name)) missing.push(`icon ${name}`);
        const svg = node.querySelector(':scope > svg.ic');
        if (!svg) missing.push(`no svg in ${name}`);
        else if (svg.getAttribute('width') !== (node.dataset.size || '18')) missing.push(`size of ${name}`);
      }
      for (const attr of ['i18n', 'i18nTitle', 'i18nPh']) {
        const sel = `[data-${attr.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`)}]`;
        for (const node of document.querySelectorAll(sel)) {
          const key = node.dataset[attr];
          for (const lang of ['fr', 'en']) if (!Object.hasOwn(MESSAGES[lang], key)) missing.push(`${lang}.${key}`);
        }
      }
      return { missing, icons: document.querySelectorAll('[data-icon]').length };
    });
    expect(report.missing).toEqual([]);
    expect(report.icons).toBeGreaterThan(40);
    // Texts are applied at start-up in the engine's language (French here) with key hints.
    const open = page.locator('#topbar [data-act="open"]');
    await expect(open).toHaveAttribute('title', 'Ouvrir… (Ctrl+O)');
    await expect(open).toHaveAttribute('aria-label', 'Ouvrir…');
    await expect(page.locator('#search-input')).toHaveAttribute('placeholder', 'Rechercher…');
  });
});
