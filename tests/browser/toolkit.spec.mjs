import { test, expect } from '@playwright/test';

// A bare page at the served origin with the application's style sheets and the
// window's toast element, so the toolkit is tested without the rest of the front end.
const FIXTURE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<link rel="stylesheet" href="/css/app.css">
</head><body>
<button id="under" type="button" style="position:fixed;left:20px;top:20px;z-index:1">under</button>
<div id="toast" role="status" aria-live="polite"></div>
</body></html>`;

async function openToolkit(page) {
  await page.route('**/toolkit-fixture.html', (route) => route.fulfill({ contentType: 'text/html', body: FIXTURE }));
  await page.goto('/toolkit-fixture.html');
  await page.evaluate(async () => {
    window.ui = await import('/js/ui.js');
    window.i18n = await import('/js/i18n.js');
    window.chosen = [];
    window.menuItems = () => [
      { label: 'Open <file>', icon: 'open', kbd: 'Ctrl+O', action: () => window.chosen.push(['open', document.querySelectorAll('.menu').length]) },
      { label: 'Plain', action: () => window.chosen.push(['plain']) },
      '-',
      { label: 'Night', checked: true, action: () => window.chosen.push(['night']) },
      { label: 'Off', disabled: true, action: () => window.chosen.push(['off']) },
    ];
  });
}

// Starts a dialog in the page; its promise is kept in window.answer.
async function openDialog(page, kind, extra = {}) {
  await page.evaluate(
    ({ kind, extra }) => {
      const { ui } = window;
      const open = {
        confirm: () => ui.confirmBox('Delete the page?'),
        alert: () => ui.alertBox('Saved.'),
        modal: () =>
          ui.modal({
            title: 'Choose',
            body: '<p>Body</p>',
            buttons: [
              { label: 'No', value: 'no' },
              { label: 'Yes', value: 'yes', primary: true },
            ],
            ...extra,
          }),
      }[kind];
      window.answer = open();
    },
    { kind, extra },
  );
  await expect(page.locator('.modal')).toBeVisible();
}

const answer = (page) => page.evaluate(() => window.answer);

test.beforeEach(async ({ page }) => {
  await openToolkit(page);
});

test.describe('dialogs', () => {
  test('builds the dialog parts, escapes title and labels, and fits the width to the window', async ({ page }) => {
    await page.setViewportSize({ width: 600, height: 700 });
    await page.evaluate(() => {
      window.answer = window.ui.modal({
        title: '<b>Report</b>',
        body: '<p class="mine">Body</p>',
        buttons: [
          { label: '<i>Back</i>', value: 1 },
          { label: 'Remove', value: 2, primary: true, danger: true },
        ],
        width: 700,
      });
    });
    const box = page.locator('.modal-backdrop > .modal');
    await expect(box).toHaveAttribute('role', 'dialog');
    await expect(box).toHaveAttribute('aria-modal', 'true');
    expect((await box.boundingBox()).width).toBe(600 - 32);
    await expect(page.locator('.modal-head h2')).toHaveText('<b>Report</b>');
    await expect(page.locator('.modal-head b')).toHaveCount(0);
    const closeBtn = page.locator('.modal-head button.icon-btn[data-close]');
    await expect(closeBtn).toHaveAttribute('aria-label', await page.evaluate(() => window.i18n.t('close')));
    await expect(closeBtn.locator('svg.ic')).toHaveCount(1);
    await expect(page.locator('.modal-body p.mine')).toHaveText('Body');
    const buttons = page.locator('.modal-foot button');
    await expect(buttons).toHaveText(['<i>Back</i>', 'Remove']);
    expect(await buttons.evaluateAll((bs) => bs.map((b) => b.className))).toEqual(['btn', 'btn primary danger']);
    expect(await page.evaluate(() => window.ui.modalOpen())).toBe(true);

    await buttons.nth(1).click();
    expect(await answer(page)).toBe(2);
    await expect(page.locator('.modal-backdrop')).toHaveCount(0);
    expect(await page.evaluate(() => window.ui.modalOpen())).toBe(false);
  });

  test('a body given as an element is placed as is; the default width is 460 px', async ({ page }) => {
    await page.evaluate(() => {
      const form = document.createElement('form');
      form.id = 'given';
      window.answer = window.ui.modal({ title: 'T', body: form });
    });
    await expect(page.locator('.modal-body > form#given')).toHaveCount(1);
    expect((await page.locator('.modal').boundingBox()).width).toBe(460);
  });

  const dismissals = [
    { how: 'Escape', act: (page) => page.keyboard.press('Escape') },
    { how: 'a press on the backdrop', act: (page) => page.mouse.click(5, 5) },
    { how: 'the close button', act: (page) => page.locator('.modal [data-close]').click() },
  ];
  const kinds = [
    { kind: 'confirm', want: false },
    { kind: 'alert', want: null },
    { kind: 'modal', want: null },
  ];
  for (const { how, act } of dismissals) {
    for (const { kind, want } of kinds) {
      test(`${how} dismisses a ${kind} dialog with ${want}`, async ({ page }) => {
        await openDialog(page, kind);
        await act(page);
        expect(await answer(page)).toBe(want);
        await expect(page.locator('.modal-backdrop')).toHaveCount(0);
        expect(await page.evaluate(() => window.ui.modalOpen())).toBe(false);
      });
    }
  }

  test('a press inside the box does not dismiss it', async ({ page }) => {
    await openDialog(page, 'confirm');
    await page.locator('.modal-body p').click();
    await page.locator('.modal-foot').click({ position: { x: 3, y: 3 } });
    await expect(page.locator('.modal')).toBeVisible();
    await page.locator('.modal .btn.primary').click();
    expect(await answer(page)).toBe(true);
  });

  test('confirmBox: cancel then OK in that order, labels and danger from the options', async ({ page }) => {
    await page.evaluate(() => {
      window.answer = window.ui.confirmBox('Gone <for> good?', { title: 'Delete', ok: 'Delete', cancel: 'Keep', danger: true });
    });
    await expect(page.locator('.modal-head h2')).toHaveText('Delete');
    await expect(page.locator('.modal-body p')).toHaveText('Gone <for> good?');
    await expect(page.locator('.modal-foot button')).toHaveText(['Keep', 'Delete']);
    await expect(page.locator('.modal-foot button').nth(1)).toHaveClass('btn primary danger');
    await page.locator('.modal-foot button').first().click();
    expect(await answer(page)).toBe(false);

    const words = await page.evaluate(() => ({ ...Object.fromEntries(['confirm', 'ok', 'cancel', 'info'].map((k) => [k, window.i18n.t(k)])) }));
    await openDialog(page, 'confirm');
    await expect(page.locator('.modal-head h2')).toHaveText(words.confirm);
    await expect(page.locator('.modal-foot button')).toHaveText([words.cancel, words.ok]);
    await expect(page.locator('.modal-foot button').nth(1)).toHaveClass('btn primary');
    await page.keyboard.press('Enter');
    expect(await answer(page)).toBe(true);

    await openDialog(page, 'alert');
    await expect(page.locator('.modal-head h2')).toHaveText(words.info);
    await expect(page.locator('.modal-foot button')).toHaveText([words.ok]);
    await page.locator('.modal-foot .btn.primary').click();
    expect(await answer(page)).toBe(true);
  });

  test('Enter on the focused Cancel button triggers the primary button', async ({ page }) => {
    await openDialog(page, 'confirm');
    const cancel = page.locator('.modal-foot button').first();
    await cancel.focus();
    await expect(cancel).toBeFocused();
    await page.keyboard.press('Enter');
    expect(await answer(page)).toBe(true);
  });

  test('Enter in a multi-line field inserts a line break; Shift+Enter never answers; Enter elsewhere does', async ({ page }) => {
    await page.evaluate(() => {
      const value = () => `${document.getElementById('name').value}|${document.getElementById('note').value}`;
      window.answer = window.ui.modal({
        title: 'Note',
        body: '<textarea class="input" id="note" rows="3"></textarea><input class="input" id="name">',
        buttons: [
          { label: 'Cancel', value: null },
          { label: 'OK', primary: true, value },
        ],
      });
    });
    await expect(page.locator('#note')).toBeFocused();
    await page.keyboard.type('one');
    await page.keyboard.press('Enter');
    await page.keyboard.type('two');
    await expect(page.locator('#note')).toHaveValue('one\ntwo');
    await page.locator('#name').focus();
    await page.keyboard.type('x');
    await page.keyboard.press('Shift+Enter');
    await expect(page.locator('.modal')).toBeVisible();
    expect(await page.evaluate(() => window.ui.modalOpen())).toBe(true);
    await page.keyboard.press('Enter');
    expect(await answer(page)).toBe('x|one\ntwo');
  });

  test('a button operation without a value keeps the dialog open; false and null are answers', async ({ page }) => {
    for (const want of [false, null, 0]) {
      await page.evaluate((want) => {
        window.tries = 0;
        window.answer = window.ui.modal({
          title: 'T',
          body: '<input class="input" id="v" value="keep me">',
          buttons: [
            { label: 'Check', value: () => { window.tries += 1; } },
            { label: 'Give', value: want },
          ],
        });
      }, want);
      await page.locator('.modal-foot button', { hasText: 'Check' }).click();
      await page.locator('.modal-foot button', { hasText: 'Check' }).click();
      expect(await page.evaluate(() => window.tries)).toBe(2);
      await expect(page.locator('#v')).toHaveValue('keep me');
      await page.locator('.modal-foot button', { hasText: 'Give' }).click();
      expect(await answer(page)).toBe(want);
      await expect(page.locator('.modal-backdrop')).toHaveCount(0);
    }
  });

  test('closing twice settles once and counts the dialog once', async ({ page }) => {
    const result = await page.evaluate(async () => {
      const { ui } = window;
      let closeFirst;
      const first = ui.modal({ title: 'A', onMount: (body, close) => { closeFirst = close; } });
      const second = ui.modal({ title: 'B', buttons: [{ label: 'OK', value: 'b', primary: true }] });
      closeFirst('mounted');
      closeFirst('again');
      const stillOpen = ui.modalOpen();
      const backdrops = document.querySelectorAll('.modal-backdrop').length;
      document.querySelector('.modal-foot .btn.primary').click();
      return { a: await first, b: await second, stillOpen, backdrops, after: ui.modalOpen() };
    });
    expect(result).toEqual({ a: 'mounted', b: 'b', stillOpen: true, backdrops: 1, after: false });
  });

  test('onMount sees the body in the document, and a failing onMount leaves no dialog behind', async ({ page }) => {
    const seen = await page.evaluate(async () => {
      const { ui } = window;
      let inDoc = null;
      const p = ui.modal({ title: 'A', body: '<p id="b">x</p>', onMount: (body, close) => { inDoc = document.contains(body.querySelector('#b')); close(7); } });
      const value = await p;
      let error = null;
      try {
        await ui.modal({ title: 'B', onMount: () => { throw new Error('broken'); } });
      } catch (err) {
        error = err.message;
      }
      return { inDoc, value, error, open: ui.modalOpen(), left: document.querySelectorAll('.modal-backdrop').length };
    });
    expect(seen).toEqual({ inDoc: true, value: 7, error: 'broken', open: false, left: 0 });
  });

  const focusCases = [
    { name: 'the first text field, its content selected', body: '<button type="button" id="x">x</button><input class="input" id="f" value="abc"><textarea></textarea>', want: '#f', selected: [0, 3] },
    { name: 'a selection list that comes first', body: '<select id="f"><option>A4</option></select><input class="input">', want: '#f' },
    { name: 'a multi-line field', body: '<input type="checkbox"><textarea id="f">hello</textarea>', want: '#f', selected: [0, 5] },
    { name: 'the primary button when there is no field', body: '<p>Only text</p>', want: '.modal-foot .btn.primary' },
  ];
  for (const { name, body, want, selected } of focusCases) {
    test(`focus goes to ${name}`, async ({ page }) => {
      await openDialog(page, 'modal', { body });
      await expect(page.locator(want)).toBeFocused();
      if (selected) {
        expect(await page.locator(want).evaluate((f) => [f.selectionStart, f.selectionEnd])).toEqual(selected);
      }
    });
  }

  test('the dialog sees Enter and Escape before any other key handler; other keys pass on', async ({ page }) => {
    await page.evaluate(() => {
      window.seen = [];
      document.addEventListener('keydown', (e) => window.seen.push(`doc-capture:${e.key}`), true);
      window.addEventListener('keydown', (e) => window.seen.push(`window:${e.key}`));
    });
    await openDialog(page, 'modal');
    await page.keyboard.press('a');
    await page.keyboard.press('Enter');
    expect(await answer(page)).toBe('yes');
    await openDialog(page, 'modal');
    await page.keyboard.press('Escape');
    expect(await answer(page)).toBe(null);
    expect(await page.evaluate(() => window.seen)).toEqual(['doc-capture:a', 'window:a']);
  });

  test('with two dialogs open, keys go to the newer one only', async ({ page }) => {
    const answers = await page.evaluate(() => {
      const { ui } = window;
      window.older = ui.modal({ title: 'Older', buttons: [{ label: 'Older OK', value: 'older', primary: true }] });
      window.newer = ui.modal({ title: 'Newer', buttons: [{ label: 'Newer OK', value: 'newer', primary: true }] });
      window.newest = null;
      return document.querySelectorAll('.modal').length;
    });
    expect(answers).toBe(2);
    await page.keyboard.press('Escape');
    expect(await page.evaluate(() => window.newer)).toBe(null);
    await expect(page.locator('.modal')).toHaveCount(1);
    await expect(page.locator('.modal-head h2')).toHaveText('Older');
    await page.keyboard.press('Enter');
    expect(await page.evaluate(() => window.older)).toBe('older');
    expect(await page.evaluate(() => window.ui.modalOpen())).toBe(false);
  });
});

test.describe('busy overlay', () => {
  test('blocks the page beneath, while a dialog opened above it takes clicks', async ({ page }) => {
    await page.evaluate(() => {
      window.pressed = 0;
      document.getElementById('under').addEventListener('click', () => { window.pressed += 1; });
      window.job = window.ui.busy('Opening <doc>…');
    });
    const overlay = page.locator('.busy');
    await expect(overlay).toBeVisible();
    await expect(overlay).toContainText('Opening <doc>…');
    const hit = await page.evaluate(() => {
      const r = document.getElementById('under').getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).closest('.busy') !== null;
    });
    expect(hit).toBe(true);
    await page.mouse.click(30, 30);
    expect(await page.evaluate(() => window.pressed)).toBe(0);

    await openDialog(page, 'confirm');
    // Playwright refuses to click an element covered by another one, so this proves the dialog is on top.
    await page.locator('.modal .btn.primary').click({ timeout: 3000 });
    expect(await answer(page)).toBe(true);
    await page.evaluate(() => window.job.done());
    await expect(overlay).toHaveCount(0);
  });

  test('each call has its own overlay; set replaces only its text; done removes only its own', async ({ page }) => {
    const state = await page.evaluate(() => {
      const { ui } = window;
      const a = ui.busy('Saving…');
      const b = ui.busy('Printing…');
      b.set('Printing… <3/12>');
      const texts = [...document.querySelectorAll('.busy')].map((o) => o.textContent);
      a.done();
      const afterA = [...document.querySelectorAll('.busy')].map((o) => o.textContent);
      b.done();
      return { texts, afterA, afterB: document.querySelectorAll('.busy').length };
    });
    expect(state).toEqual({ texts: ['Saving…', 'Printing… <3/12>'], afterA: ['Printing… <3/12>'], afterB: 0 });
  });
});

test.describe('menus', () => {
  test('builds items, separator, check mark and key hint; choosing closes first, then runs', async ({ page }) => {
    await page.evaluate(() => window.ui.popupMenu(window.menuItems(), { x: 50, y: 60 }));
    const menu = page.locator('.menu');
    await expect(menu).toHaveAttribute('role', 'menu');
    const items = menu.locator('button.menu-item[role="menuitem"]');
    await expect(items).toHaveCount(4);
    await expect(menu.locator('.menu-label')).toHaveText(['Open <file>', 'Plain', 'Night', 'Off']);
    await expect(items.nth(0).locator('svg.ic')).toHaveAttribute('width', '16');
    await expect(items.nth(0).locator('kbd')).toHaveText('Ctrl+O');
    await expect(items.nth(1).locator('.ic-space')).toHaveCount(1);
    await expect(menu.locator('> .menu-sep')).toHaveCount(1);
    await expect(items.nth(2)).toHaveClass(/\bchecked\b/);
    expect(await items.nth(2).locator('.menu-label').evaluate((l) => getComputedStyle(l, '::after').content)).toBe('" ✓"');
    await expect(items.nth(3)).toBeDisabled();
    expect(await menu.evaluate((m) => [m.style.left, m.style.top])).toEqual(['50px', '60px']);

    await items.nth(3).click({ force: true });
    await expect(menu).toHaveCount(1);
    await items.nth(0).click();
    await expect(menu).toHaveCount(0);
    expect(await page.evaluate(() => window.chosen)).toEqual([['open', 0]]);
  });

  test('a menu from a button near the bottom opens above it; a point near the right edge is shifted left', async ({ page }) => {
    await page.setViewportSize({ width: 800, height: 600 });
    const placed = await page.evaluate(() => {
      const btn = document.createElement('button');
      btn.textContent = 'menu';
      btn.style.cssText = 'position:fixed;left:300px;bottom:8px;width:32px;height:32px';
      document.body.append(btn);
      const r = btn.getBoundingClientRect();
      const m1 = window.ui.popupMenu(window.menuItems(), r).getBoundingClientRect();
      const m2 = window.ui.popupMenu(window.menuItems(), { x: innerWidth - 10, y: 40 }).getBoundingClientRect();
      return { btnTop: r.top, btnLeft: r.left, m1: { left: m1.left, bottom: m1.bottom }, m2: { right: m2.right, top: m2.top }, width: innerWidth, menus: document.querySelectorAll('.menu').length };
    });
    expect(placed.m1.left).toBe(placed.btnLeft);
    expect(placed.m1.bottom).toBeCloseTo(placed.btnTop, 0);
    expect(placed.m2.right).toBeCloseTo(placed.width - 4, 0);
    expect(placed.m2.top).toBe(40);
    expect(placed.menus).toBe(1);
  });

  test('one menu at a time; the opening press keeps it, an outside press closes it and still reaches its target', async ({ page }) => {
    await page.evaluate(() => {
      window.pressed = 0;
      document.getElementById('under').addEventListener('click', () => { window.pressed += 1; });
      for (const [id, type, left] of [['by-press', 'pointerdown', 400], ['by-click', 'click', 100]]) {
        const btn = document.createElement('button');
        btn.id = id;
        btn.textContent = id;
        btn.style.cssText = `position:fixed;left:${left}px;top:100px`;
          btn.addEventListener(type, () => window.ui.popupMenu(window.menuItems(), btn.getBoundingClientRect()));
        document.body.append(btn);
      }
    });
    const settle = () => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));

    for (const opener of ['#by-press', '#by-click']) {
      await page.locator(opener).click();
      await settle();
      await expect(page.locator('.menu'), opener).toHaveCount(1);
    }
    // A press inside the menu is not outside.
    await page.locator('.menu .menu-sep').click({ force: true });
    await settle();
    await expect(page.locator('.menu')).toHaveCount(1);

    await page.locator('#under').click();
    await expect(page.locator('.menu')).toHaveCount(0);
    expect(await page.evaluate(() => window.pressed)).toBe(1);

    await page.evaluate(() => window.ui.closeMenu());
    await page.locator('#by-click').click();
    await settle();
    await page.evaluate(() => window.ui.closeMenu());
    await expect(page.locator('.menu')).toHaveCount(0);
  });

  // A menu left open would stay on screen under the dialog, out of reach.
  test('a dialog closes an open menu; a menu does not close a dialog', async ({ page }) => {
    await page.evaluate(() => window.ui.popupMenu(window.menuItems(), { x: 10, y: 10 }));
    await openDialog(page, 'alert');
    await expect(page.locator('.menu')).toHaveCount(0);
    await page.evaluate(() => window.ui.popupMenu(window.menuItems(), { x: 20, y: 20 }));
    await expect(page.locator('.modal')).toHaveCount(1);
    await expect(page.locator('.menu')).toHaveCount(1);
  });

  test('Escape closes the menu only, and gives the focus back to where it was opened from', async ({ page }) => {
    await page.evaluate(() => {
      window.__keys = [];
      window.addEventListener('keydown', (e) => window.__keys.push(e.key));
      const opener = document.createElement('button');
      opener.id = 'opener';
      document.body.append(opener);
      opener.focus();
      const menu = window.ui.popupMenu(window.menuItems(), { x: 10, y: 10 });
      menu.querySelector('.menu-item').focus();
    });
    await page.keyboard.press('Escape');
    await expect(page.locator('.menu')).toHaveCount(0);
    await expect(page.locator('#opener')).toBeFocused();
    expect(await page.evaluate(() => window.__keys)).toEqual([]);
  });
});

test.describe('toast', () => {
  // The fake clock only moves when told to, so the polling of the assertions cannot age the toast.
  test.beforeEach(async ({ page }) => {
    await page.clock.install({ time: new Date('2026-03-02T08:00:00Z') });
    await openToolkit(page);
    await page.clock.pauseAt(new Date('2026-03-02T08:00:10Z'));
  });

  test('a second toast replaces the first and stays for its full duration', async ({ page }) => {
    const toastEl = page.locator('#toast');
    await page.evaluate(() => window.ui.toast('Saved <a.pdf>'));
    await expect(toastEl).toHaveClass('show info');
    await expect(toastEl).toHaveText('Saved <a.pdf>');
    await expect(toastEl.locator('a')).toHaveCount(0);
    expect(await toastEl.evaluate((n) => getComputedStyle(n).pointerEvents)).toBe('none');

    await page.clock.runFor(2000);
    await page.evaluate(() => window.ui.toast('Extracted', 'ok'));
    await expect(toastEl).toHaveClass('show ok');
    await expect(toastEl).toHaveText('Extracted');
    await page.clock.runFor(2599);
    await expect(toastEl).toHaveClass('show ok');
    await page.clock.runFor(1);
    await expect(toastEl).toHaveClass('');
  });

  test('a custom duration and the default kind', async ({ page }) => {
    const toastEl = page.locator('#toast');
    await page.evaluate(() => window.ui.toast('Short', undefined, 500));
    await expect(toastEl).toHaveClass('show info');
    await page.clock.runFor(499);
    await expect(toastEl).toHaveClass('show info');
    await page.clock.runFor(1);
    await expect(toastEl).toHaveClass('');
  });
});

test.describe('element helpers', () => {
  test('el, $ and $$ follow their attribute and snapshot rules', async ({ page }) => {
    const got = await page.evaluate(() => {
      const { el, $, $$ } = window.ui;
      const node = el('input', { class: 'input wide', type: 'text', readonly: true, disabled: false, title: undefined, 'data-n': 3 }, '');
      const box = el('div', { id: 'box' }, '<span class="s">a</span><span class="s">b</span>');
      document.body.append(box);
      const list = $$('.s', box);
      box.append(el('span', { class: 's' }));
      return {
        className: node.className,
        attrs: node.getAttributeNames().sort(),
        readonly: node.getAttribute('readonly'),
        n: node.getAttribute('data-n'),
        first: $('.s', box).textContent,
        none: $('.nothing'),
        isArray: Array.isArray(list),
        snapshot: list.length,
        now: $$('.s').length,
      };
    });
    expect(got).toEqual({
      className: 'input wide',
      attrs: ['class', 'data-n', 'readonly', 'type'],
      readonly: '',
      n: '3',
      first: 'a',
      none: null,
      isArray: true,
      snapshot: 2,
      now: 3,
    });
  });

  test('esc turns the five characters into entities', async ({ page }) => {
    expect(await page.evaluate(() => window.ui.esc(`&<>"'`))).toBe('&amp;&lt;&gt;&quot;&#39;');
    expect(await page.evaluate(() => [window.ui.esc(undefined), window.ui.esc(null), window.ui.esc(7)])).toEqual(['', '', '7']);
  });
});
