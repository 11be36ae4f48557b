import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { esc, placeMenu, debounce, isTypingTarget, controlOwnsKey, nextStop, menuStep } from '../../src/js/ui.js';
import { linkLabel } from '../../src/js/app/page-layers.js';

describe('esc', () => {
  const cases = [
    { s: '&', want: '&amp;' },
    { s: '<', want: '&lt;' },
    { s: '>', want: '&gt;' },
    { s: '"', want: '&quot;' },
    { s: "'", want: '&#39;' },
    { s: `<img src=x onerror="alert('1')">&`, want: '&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;&amp;' },
    { s: '&amp;', want: '&amp;amp;' },
    { s: 'Député « été » ✓', want: 'Député « été » ✓' },
    { s: undefined, want: '' },
    { s: null, want: '' },
    { s: 0, want: '0' },
    { s: 12.5, want: '12.5' },
  ];
  for (const { s, want } of cases) {
    test(`${JSON.stringify(s) ?? 'undefined'} → ${JSON.stringify(want)}`, () => assert.equal(esc(s), want));
  }
});

describe('placeMenu', () => {
  const win = { winW: 1280, winH: 840 };
  const rect = (left, top, right, bottom) => ({ left, top, right, bottom });
  const cases = [
    { name: 'point with room: at the point', anchor: { x: 100, y: 200 }, w: 230, h: 300, want: { left: 100, top: 200 } },
    { name: 'rectangle with room: under its left edge', anchor: rect(40, 10, 72, 42), w: 230, h: 300, want: { left: 40, top: 42 } },
    { name: 'point near the right edge: ends 4 px from it', anchor: { x: 1200, y: 100 }, w: 230, h: 300, want: { left: 1280 - 230 - 4, top: 100 } },
    { name: 'point at the left edge: 4 px in', anchor: { x: 1, y: 100 }, w: 230, h: 300, want: { left: 4, top: 100 } },
    { name: 'menu wider than the window: the left bound wins', anchor: { x: 500, y: 100 }, w: 1300, h: 300, want: { left: 4, top: 100 } },
    { name: 'point near the bottom: above the point', anchor: { x: 100, y: 700 }, w: 230, h: 300, want: { left: 100, top: 400 } },
    { name: 'rectangle near the bottom: lower edge on its top', anchor: rect(600, 790, 632, 822), w: 230, h: 300, want: { left: 600, top: 490 } },
    { name: 'exactly fits above the bottom margin: stays below', anchor: { x: 100, y: 536 }, w: 230, h: 300, want: { left: 100, top: 536 } },
    { name: 'one pixel too tall: moves above', anchor: { x: 100, y: 537 }, w: 230, h: 300, want: { left: 100, top: 237 } },
    { name: 'tall menu moved above: top at least 4', anchor: rect(10, 300, 42, 332), w: 230, h: 800, want: { left: 10, top: 4 } },
    { name: 'bottom-right corner point: shifted left and up', anchor: { x: 1279, y: 839 }, w: 250, h: 200, want: { left: 1026, top: 639 } },
    { name: 'box that also has x and y is read as a rectangle', anchor: { x: 5, y: 6, left: 5, top: 6, right: 37, bottom: 38 }, w: 230, h: 100, want: { left: 5, top: 38 } },
  ];
  for (const { name, anchor, w, h, want } of cases) {
    test(name, () => assert.deepEqual(placeMenu(anchor, w, h, win.winW, win.winH), want));
  }
});

describe('debounce', () => {
  test('ten calls 50 ms apart run once, 280 ms after the last, with its arguments', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const calls = [];
    const run = debounce((...args) => calls.push(args), 280);
    for (let i = 1; i <= 10; i++) {
      run(i, `call ${i}`);
      t.mock.timers.tick(50);
    }
    assert.deepEqual(calls, []);
    t.mock.timers.tick(229);
    assert.deepEqual(calls, []);
    t.mock.timers.tick(1);
    assert.deepEqual(calls, [[10, 'call 10']]);
    t.mock.timers.tick(1000);
    assert.equal(calls.length, 1);
  });

  test('calls after a run schedule a new run; the receiver is kept', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const seen = [];
    const owner = {
      name: 'panel',
      refresh: debounce(function refresh(n) {
        seen.push([this.name, n]);
      }, 120),
    };
    owner.refresh(1);
    t.mock.timers.tick(120);
    owner.refresh(2);
    t.mock.timers.tick(120);
    assert.deepEqual(seen, [['panel', 1], ['panel', 2]]);
  });
});

describe('isTypingTarget', () => {
  const input = (type) => ({ tagName: 'INPUT', type, isContentEditable: false });
  const cases = [
    { name: 'text input', node: input('text'), want: true },
    { name: 'input without a type', node: { tagName: 'INPUT', isContentEditable: false }, want: true },
    { name: 'search field', node: input('search'), want: true },
    { name: 'number field', node: input('number'), want: true },
    { name: 'password field', node: input('password'), want: true },
    { name: 'textarea', node: { tagName: 'TEXTAREA', isContentEditable: false }, want: true },
    { name: 'selection list', node: { tagName: 'SELECT', isContentEditable: false }, want: true },
    { name: 'editable element', node: { tagName: 'DIV', isContentEditable: true }, want: true },
    { name: 'lower-case tag name (XHTML)', node: { tagName: 'textarea', isContentEditable: false }, want: true },
    { name: 'check box', node: input('checkbox'), want: false },
    { name: 'check box, type in capitals', node: input('CHECKBOX'), want: false },
    { name: 'radio button', node: input('radio'), want: false },
    { name: 'slider', node: input('range'), want: false },
    { name: 'colour picker', node: input('color'), want: false },
    { name: 'input button', node: input('button'), want: false },
    { name: 'button', node: { tagName: 'BUTTON', type: 'button', isContentEditable: false }, want: false },
    { name: 'plain element', node: { tagName: 'DIV', isContentEditable: false }, want: false },
    { name: 'null', node: null, want: false },
    { name: 'undefined', node: undefined, want: false },
  ];
  for (const { name, node, want } of cases) test(`${name} → ${want}`, () => assert.equal(isTypingTarget(node), want));
});

describe('controlOwnsKey', () => {
  const input = (type) => ({ tagName: 'INPUT', type, isContentEditable: false });
  const cases = [
    { name: 'text field takes letters', node: input('text'), key: 'r', want: true },
    { name: 'text field takes arrows', node: input('text'), key: 'ArrowLeft', want: true },
    { name: 'check box takes Space', node: input('checkbox'), key: ' ', want: true },
    { name: 'check box leaves letters to the window', node: input('checkbox'), key: 'r', want: false },
    { name: 'check box leaves arrows to the window', node: input('checkbox'), key: 'ArrowRight', want: false },
    { name: 'slider takes arrows', node: input('range'), key: 'ArrowRight', want: true },
    { name: 'slider takes Home', node: input('range'), key: 'Home', want: true },
    { name: 'slider takes Page Down', node: input('range'), key: 'PageDown', want: true },
    { name: 'slider leaves Space to the window (panning)', node: input('range'), key: ' ', want: false },
    { name: 'slider leaves letters to the window', node: input('range'), key: 'h', want: false },
    { name: 'radio button takes arrows', node: input('radio'), key: 'ArrowDown', want: true },
    { name: 'colour picker takes Enter', node: input('color'), key: 'Enter', want: true },
    { name: 'selection list takes arrows', node: { tagName: 'SELECT', isContentEditable: false }, key: 'ArrowDown', want: true },
    { name: 'button leaves Space to the window (held to pan)', node: { tagName: 'BUTTON', isContentEditable: false }, key: ' ', want: false },
    { name: 'nothing focused', node: null, key: ' ', want: false },
  ];
  for (const { name, node, key, want } of cases) test(`${name} → ${want}`, () => assert.equal(controlOwnsKey(node, key), want));
});

describe('nextStop: Tab stays inside a dialog', () => {
  // [index, count, backwards, want]
  const cases = [
    [0, 3, false, 1],
    [2, 3, false, 0],
    [0, 3, true, 2],
    [1, 3, true, 0],
    [-1, 3, false, 0],
    [-1, 3, true, 2],
    [0, 1, false, 0],
    [0, 1, true, 0],
    [-1, 0, false, -1],
  ];
  for (const [index, count, backwards, want] of cases) {
    test(`${backwards ? 'Shift+Tab' : 'Tab'} from ${index} of ${count} → ${want}`, () => {
      assert.equal(nextStop(index, count, backwards), want);
    });
  }
});

describe('menuStep: keys between menu items', () => {
  // [key, index, count, want]
  const cases = [
    ['ArrowDown', 0, 4, 1],
    ['ArrowDown', 3, 4, 0],
    ['ArrowDown', -1, 4, 0],
    ['ArrowUp', 2, 4, 1],
    ['ArrowUp', 0, 4, 3],
    ['ArrowUp', -1, 4, 3],
    ['Home', 2, 4, 0],
    ['End', 1, 4, 3],
    ['Enter', 1, 4, null],
    ['a', 1, 4, null],
    ['ArrowDown', -1, 0, null],
  ];
  for (const [key, index, count, want] of cases) {
    test(`${key} from ${index} of ${count} → ${want}`, () => assert.equal(menuStep(key, index, count), want));
  }
});

describe('linkLabel: names of the links pdf.js leaves without text', () => {
  const tr = (key, vars = {}) => `${key}${vars.name ? `:${vars.name}` : ''}`;
  const cases = [
    ['https://velnor.example/docs', 'linkOut:https://velnor.example/docs'],
    ['HTTP://EXAMPLE.ORG', 'linkOut:HTTP://EXAMPLE.ORG'],
    ['mailto:a@b.example', 'linkOut:mailto:a@b.example'],
    ['#', 'linkInside'],
    ['', 'linkInside'],
    [null, 'linkInside'],
    ['javascript:alert(1)', 'linkInside'],
  ];
  for (const [href, want] of cases) {
    test(`${JSON.stringify(href)} → ${want}`, () => assert.equal(linkLabel(href, tr), want));
  }
});
