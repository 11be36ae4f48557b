// Pure rules of the window module: which key actions count as handled, which pages an
// extraction or the status bar takes from the page selection, and where a long file name
// gives way.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { runKeyAction, selectedPageEntries, selectedPageCount, nameParts } from '../../src/js/main.js';

describe('runKeyAction', () => {
  const calls = [];
  const handlers = {
    done: (arg) => calls.push(['done', arg]),
    nothingToDo: () => false,
    later: async () => false,
  };
  const rows = [
    { name: 'no action', action: null, want: false },
    { name: 'an action without a handler, not built yet', action: { name: 'presentation' }, want: false },
    { name: 'a name of Object.prototype is no handler', action: { name: 'toString' }, want: false },
    { name: 'a handler that acts', action: { name: 'done', arg: [1, -10] }, want: true, call: ['done', [1, -10]] },
    { name: 'a handler that found nothing to do', action: { name: 'nothingToDo' }, want: false },
    // Its answer comes too late to leave the key alone: it was taken when the task began.
    { name: 'an asynchronous handler', action: { name: 'later' }, want: true },
  ];
  for (const r of rows) {
    test(r.name, () => {
      calls.length = 0;
      assert.equal(runKeyAction(handlers, r.action), r.want);
      assert.deepEqual(calls, r.call ? [r.call] : []);
    });
  }
});

describe('page selection', () => {
  const pages = ['a', 'b', 'c', 'd'].map((uid) => ({ uid }));
  const rows = [
    { name: 'selected pages in document order', sel: ['d', 'b'], current: 0, want: ['b', 'd'], count: 2 },
    { name: 'nothing selected: the current page', sel: [], current: 2, want: ['c'], count: 0 },
    { name: 'uids of removed pages are ignored', sel: ['gone', 'a'], current: 3, want: ['a'], count: 1 },
    { name: 'only removed pages selected: the current page', sel: ['gone'], current: 1, want: ['b'], count: 0 },
    { name: 'no current page: none', sel: [], current: 4, want: [], count: 0 },
  ];
  for (const r of rows) {
    test(r.name, () => {
      const selPages = new Set(r.sel);
      assert.deepEqual(selectedPageEntries(pages, selPages, r.current).map((p) => p.uid), r.want);
      assert.equal(selectedPageCount(pages, selPages), r.count);
    });
  }
  test('no pages', () => assert.deepEqual(selectedPageEntries([], new Set(['a']), 0), []));
});

describe('nameParts: the start gives way, the end and extension stay', () => {
  const rows = [
    { name: 'lettre-2026.pdf', want: ['lettre-', '2026.pdf'] },
    { name: 'un-document-au-nom-vraiment-assez-long.pdf', want: ['un-document-au-nom-vraiment-assez-', 'long.pdf'] },
    // Too short to cut: nothing would be left of the start.
    { name: 'notes.pdf', want: ['notes.pdf', ''] },
    { name: 'rapport.pdf', want: ['rap', 'port.pdf'] },
    { name: 'a.pdf', want: ['a.pdf', ''] },
    { name: '', want: ['', ''] },
    // Characters outside the basic plane are not split in half.
    { name: 'compte-rendu-\u{1F4C4}\u{1F4C4}.pdf', want: ['compte-rend', 'u-\u{1F4C4}\u{1F4C4}.pdf'] },
  ];
  for (const r of rows) {
    test(r.name || '(empty)', () => {
      const got = nameParts(r.name);
      assert.deepEqual(got, r.want);
      assert.equal(got.join(''), r.name);
    });
  }
});
