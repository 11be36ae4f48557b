import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import {
  state, on, emit, checkpoint, undo, redo, canUndo, canRedo, resetHistory, setDirty, amendHistory,
  MAX_HISTORY, uid, findPage, findAnnot, totalRotation, getSource, getProxy,
} from '../../src/js/state.js';

// Listeners cannot be removed, so one recorder serves every test and is cleared before each.
const log = [];
for (const name of ['history', 'dirty', 'pages', 'selection']) on(name, () => log.push(name));

function page(uidText, annots = []) {
  return { uid: uidText, src: 's1', idx: 0, base: 0, rot: 0, view: [0, 0, 612, 792], annots };
}

beforeEach(() => {
  resetHistory();
  state.pages = [page('p1', [{ id: 'a1', type: 'rect', rect: [10, 10, 50, 50] }])];
  state.meta = null;
  state.selected = null;
  state.current = 0;
  state.dirty = false;
  log.length = 0;
});

describe('history', () => {
  test('undo and redo on empty stacks change nothing and emit nothing', () => {
    const before = state.pages;
    undo();
    redo();
    assert.equal(state.pages, before);
    assert.deepEqual(log, []);
    assert.equal(state.dirty, false);
  });

  test('checkpoint records the state before the change and emits dirty then history', () => {
    checkpoint();
    assert.deepEqual(log, ['dirty', 'history']);
    assert.equal(state.dirty, true);
    state.pages[0].annots.push({ id: 'a2', type: 'ellipse' });
    state.meta = { title: 'T', author: '', subject: '', keywords: '' };
    undo();
    assert.deepEqual(state.pages[0].annots.map((a) => a.id), ['a1']);
    assert.equal(state.meta, null);
    redo();
    assert.deepEqual(state.pages[0].annots.map((a) => a.id), ['a1', 'a2']);
    assert.equal(state.meta.title, 'T');
  });

  test(`${MAX_HISTORY + 1} checkpoints leave ${MAX_HISTORY} undos and lose the oldest state`, () => {
    assert.equal(MAX_HISTORY, 80);
    for (let i = 0; i < MAX_HISTORY + 1; i++) {
      checkpoint();
      state.pages = [page(`gen${i + 1}`)];
    }
    let undos = 0;
    while (canUndo()) {
      undo();
      undos++;
    }
    assert.equal(undos, MAX_HISTORY);
    // The state before the first change (p1) is gone; the oldest kept is after change 1.
    assert.equal(state.pages[0].uid, 'gen1');
    // Both stacks together stay within the limit: redo all the way back.
    let redos = 0;
    while (canRedo()) {
      redo();
      redos++;
    }
    assert.equal(redos, MAX_HISTORY);
    assert.equal(state.pages[0].uid, `gen${MAX_HISTORY + 1}`);
  });

  test('a checkpoint after an undo clears the redo stack', () => {
    checkpoint();
    state.pages = [page('p2')];
    undo();
    assert.equal(canRedo(), true);
    checkpoint();
    assert.equal(canRedo(), false);
    log.length = 0;
    redo();
    assert.deepEqual(log, []);
  });

  test('restore order: pages replaced, selection cleared, then dirty, pages, history, selection', () => {
    checkpoint();
    state.pages = [page('p2')];
    state.selected = { uid: 'p2', id: 'x' };
    const seen = [];
    on('pages', () => seen.push({ uid: state.pages[0].uid, selected: state.selected, dirty: state.dirty }));
    log.length = 0;
    undo();
    assert.deepEqual(log, ['dirty', 'pages', 'history', 'selection']);
    assert.deepEqual(seen, [{ uid: 'p1', selected: null, dirty: true }]);
  });

  test('restore builds new objects, so old references are stale', () => {
    const old = state.pages[0];
    checkpoint();
    undo();
    assert.notEqual(state.pages[0], old);
    assert.deepEqual(state.pages[0], old);
  });

  test('undo and redo after a save mark the document dirty again', () => {
    checkpoint();
    state.pages = [page('p2')];
    setDirty(false); // saved
    undo();
    assert.equal(state.dirty, true);
    setDirty(false);
    redo();
    assert.equal(state.dirty, true);
  });

  test('undo keeps style defaults, zoom and page selection but clears the annotation selection', () => {
    const color = state.styles.ink.color;
    checkpoint();
    state.styles.ink.color = '#000001';
    state.scale = 2.5;
    state.selPages = new Set(['p1']);
    state.selected = { uid: 'p1', id: 'a1' };
    undo();
    assert.equal(state.styles.ink.color, '#000001');
    assert.equal(state.scale, 2.5);
    assert.deepEqual([...state.selPages], ['p1']);
    assert.equal(state.selected, null);
    state.styles.ink.color = color;
    state.scale = 1;
    state.selPages = new Set();
  });

  test('undoing an insertion keeps the current page index within the page list', () => {
    checkpoint();
    state.pages = [page('p1'), page('p2'), page('p3')];
    state.current = 2;
    undo();
    assert.equal(state.pages.length, 1);
    assert.equal(state.current, 0);
  });

  test('resetHistory empties both stacks, emits history, keeps the dirty flag', () => {
    checkpoint();
    undo();
    log.length = 0;
    resetHistory();
    assert.deepEqual([canUndo(), canRedo()], [false, false]);
    assert.deepEqual(log, ['history']);
    assert.equal(state.dirty, true);
  });

  test('what amendHistory adds to every snapshot survives undo and redo', () => {
    checkpoint();
    state.pages[0].annots.push({ id: 'a2', type: 'note' });
    checkpoint();
    state.pages[0].annots.push({ id: 'a3', type: 'note' });
    undo();
    const read = { id: 'r1', type: 'rect', origin: { ref: '5R' } };
    state.pages[0].annots.unshift({ ...read });
    amendHistory((pages) => pages.forEach((p) => p.annots.unshift({ ...read })));
    const ids = () => state.pages[0].annots.map((a) => a.id);
    assert.deepEqual(ids(), ['r1', 'a1', 'a2']);
    undo();
    assert.deepEqual(ids(), ['r1', 'a1']);
    redo();
    redo();
    assert.deepEqual(ids(), ['r1', 'a1', 'a2', 'a3']);
  });

  test('setDirty emits even when the value does not change', () => {
    setDirty(false);
    setDirty(false);
    assert.deepEqual(log, ['dirty', 'dirty']);
  });
});

describe('event bus', () => {
  test('listeners run in registration order with the arguments', () => {
    const seen = [];
    on('probe.order', (a, b) => seen.push(['first', a, b]));
    on('probe.order', (a, b) => seen.push(['second', a, b]));
    emit('probe.order', 1, 'x');
    assert.deepEqual(seen, [['first', 1, 'x'], ['second', 1, 'x']]);
    emit('probe.nobody-listens');
  });

  test('a listener error reaches the emitter and later listeners do not run', () => {
    let later = false;
    on('probe.throw', () => { throw new Error('boom'); });
    on('probe.throw', () => { later = true; });
    assert.throws(() => emit('probe.throw'), /boom/);
    assert.equal(later, false);
  });
});

describe('utilities', () => {
  test('uid is lower-case base 36, normally 11 characters, and varies', () => {
    const ids = new Set();
    for (let i = 0; i < 200; i++) {
      const id = uid();
      assert.match(id, /^[0-9a-z]{4,11}$/);
      ids.add(id);
    }
    assert.ok(ids.size > 190);
  });

  const rotations = [
    { base: 0, rot: 0, want: 0 },
    { base: 270, rot: 180, want: 90 },
    { base: 90, rot: 270, want: 0 },
    { base: 0, rot: -90, want: 270 },
    { base: 180, rot: 90, want: 270 },
  ];
  for (const { base, rot, want } of rotations) {
    test(`totalRotation base ${base} rot ${rot} = ${want}`, () => {
      assert.equal(totalRotation({ base, rot }), want);
    });
  }

  test('findPage, findAnnot, getSource and getProxy', () => {
    const proxies = ['proxy0', 'proxy1'];
    state.sources.set('s1', { id: 's1', proxies });
    state.pages = [page('p1', [{ id: 'a1' }]), { ...page('p2'), idx: 1 }];
    assert.equal(findPage('p2'), state.pages[1]);
    assert.equal(findPage('nope'), undefined);
    assert.equal(findAnnot('p1', 'a1'), state.pages[0].annots[0]);
    assert.equal(findAnnot('p1', 'zz'), null);
    assert.equal(findAnnot('nope', 'a1'), null);
    assert.equal(getSource(state.pages[1]).id, 's1');
    assert.equal(getProxy(state.pages[1]), 'proxy1');
    state.sources.clear();
    assert.equal(getProxy(state.pages[1]), undefined);
  });

  test('initial state and style defaults', () => {
    assert.equal(state.zoomMode, 'width');
    assert.equal(state.tool, 'select');
    assert.ok(state.images instanceof Map);
    assert.deepEqual(state.styles.rect, { color: '#1f6feb', width: 2, opacity: 1, fill: null });
    assert.deepEqual(state.styles.replace, { color: '#000000', size: 11, font: 'Helvetica', bold: false, bg: '#ffffff' });
    assert.deepEqual(state.styles.redact, {});
    assert.deepEqual(Object.keys(state.styles), [
      'ink', 'line', 'arrow', 'rect', 'ellipse', 'highlight', 'text', 'replace', 'stamp', 'note', 'whiteout', 'image', 'redact',
    ]);
  });
});
