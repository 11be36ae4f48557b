import { test, expect } from '@playwright/test';

const FIXTURE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<link rel="stylesheet" href="/css/app.css">
</head><body>
<div id="root">
  <button id="plain" data-icon="save"><span>Save</span></button>
  <button id="unknown" data-icon="no-such-icon"></button>
  <button id="sized" data-icon="close" data-size="15"></button>
  <button id="zero" data-icon="close" data-size="0"></button>
  <button id="nan" data-icon="close" data-size="big"></button>
  <button id="held" data-icon="undo"><svg class="ic" data-mine="1" viewBox="0 0 24 24"></svg></button>
</div>
<button id="outside" data-icon="redo"></button>
</body></html>`;

test.beforeEach(async ({ page }) => {
  await page.route('**/icons-fixture.html', (route) => route.fulfill({ contentType: 'text/html', body: FIXTURE }));
  await page.goto('/icons-fixture.html');
  await page.evaluate(async () => {
    window.icons = await import('/js/icons.js');
  });
});

test('hydrateIcons inserts one icon per placeholder, once, with the size rules', async ({ page }) => {
  const read = () =>
    page.evaluate(() =>
      Object.fromEntries(
        [...document.querySelectorAll('[data-icon]')].map((n) => {
          const svgs = n.querySelectorAll('svg.ic');
          const first = n.firstElementChild;
          return [n.id, { count: svgs.length, first: first?.matches('svg.ic') ?? false, size: first?.getAttribute('width') ?? null, d: first?.querySelector('path')?.getAttribute('d') ?? null, mine: first?.dataset.mine ?? null }];
        }),
      ),
    );
  await page.evaluate(() => window.icons.hydrateIcons(document.getElementById('root')));
  const once = await read();
  await page.evaluate(() => window.icons.hydrateIcons(document.getElementById('root')));
  expect(await read()).toEqual(once);

  const { ICONS } = await page.evaluate(() => ({ ICONS: { ...window.icons.ICONS } }));
  expect(once.plain).toEqual({ count: 1, first: true, size: '18', d: ICONS.save, mine: null });
  expect(once.unknown).toEqual({ count: 1, first: true, size: '18', d: ICONS.file, mine: null });
  expect(once.sized).toMatchObject({ count: 1, size: '15', d: ICONS.close });
  expect(once.zero).toMatchObject({ count: 1, size: '18' });
  expect(once.nan).toMatchObject({ count: 1, size: '18' });
  expect(once.held).toEqual({ count: 1, first: true, size: null, d: null, mine: '1' });
  expect(once.outside.count).toBe(0);
  await expect(page.locator('#plain > span')).toHaveText('Save');

  await page.evaluate(() => window.icons.hydrateIcons());
  expect((await read()).outside).toMatchObject({ count: 1, d: ICONS.redo });
});

test('hydrateIcons on a control built by code dresses the control itself', async ({ page }) => {
  const count = await page.evaluate(() => {
    const btn = document.createElement('button');
    btn.dataset.icon = 'trash';
    window.icons.hydrateIcons(btn);
    window.icons.hydrateIcons(btn);
    return btn.querySelectorAll('svg.ic').length;
  });
  expect(count).toBe(1);
});

test('every icon draws inside its 24-unit box in the colour of the text around it', async ({ page }, testInfo) => {
  const report = await page.evaluate(() => {
    const { ICONS, icon } = window.icons;
    const sheet = document.createElement('div');
    sheet.id = 'sheet';
    sheet.style.cssText = 'display:flex;flex-wrap:wrap;gap:10px;padding:10px;width:640px;background:#fff;color:rgb(200, 30, 40)';
    document.body.replaceChildren(sheet);
    const out = {};
    for (const name of Object.keys(ICONS)) {
      const cell = document.createElement('span');
      cell.title = name;
      cell.innerHTML = icon(name, 48);
      sheet.append(cell);
      const path = cell.querySelector('path');
      const box = path.getBBox();
      out[name] = {
        paths: cell.querySelectorAll('path').length,
        length: path.getTotalLength(),
        box: [box.x, box.y, box.x + box.width, box.y + box.height],
        stroke: getComputedStyle(path).stroke,
        fill: getComputedStyle(path).fill,
      };
    }
    return out;
  });
  expect(Object.keys(report)).toHaveLength(52);
  for (const [name, r] of Object.entries(report)) {
    expect(r.paths, name).toBe(1);
    expect(r.length, name).toBeGreaterThan(0.01);
    // Half the stroke width (0.9) must still fit inside the grid.
    expect(Math.min(r.box[0], r.box[1]), name).toBeGreaterThanOrEqual(0.9);
    expect(Math.max(r.box[2], r.box[3]), name).toBeLessThanOrEqual(23.1);
    expect(r.stroke, name).toBe('rgb(200, 30, 40)');
    expect(r.fill, name).toBe('none');
  }
  // A sheet of all icons for people to look at; not compared with anything.
  await page.locator('#sheet').screenshot({ path: testInfo.outputPath('icons.png') });
});
