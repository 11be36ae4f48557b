// Opening hostile files: the bound on a load that stops making progress, and what a failed
// opening tells the user.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

import { stallWatch, LoadStalledError, LOAD_IDLE_MS, loadLimits } from '../../src/js/viewer/load-watch.js';
import { openFailureText, EmptyDocumentError } from '../../src/js/app/rules.js';
import { MESSAGES } from '../../src/js/i18n.js';

// A clock the test moves by hand: timers fire when `advance` passes their due time.
function manualClock() {
  let now = 0;
  let next = 1;
  const due = new Map();
  return {
    setTimeout(fn, ms) {
      const id = next++;
      due.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout(id) {
      due.delete(id);
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const [id, first] = [...due].sort((a, b) => a[1].at - b[1].at)[0] ?? [];
        if (!first || first.at > end) break;
        due.delete(id);
        now = first.at;
        first.fn();
      }
      now = end;
    },
    get pending() {
      return due.size;
    },
  };
}

describe('stallWatch', () => {
  // Each row: steps applied in order ('+N' advances N ms), and how many stalls are seen.
  const rows = [
    { name: 'quiet for the whole bound stalls once', steps: ['+1000', '+5000'], stalls: 1 },
    { name: 'just short of the bound is no stall', steps: ['+999'], stalls: 0 },
    { name: 'progress restarts the bound', steps: ['+900', 'progress', '+900', 'progress', '+900'], stalls: 0 },
    { name: 'a full bound after the last progress stalls', steps: ['+900', 'progress', '+1000'], stalls: 1 },
    { name: 'paused, any wait is no stall', steps: ['+500', 'pause', '+100000'], stalls: 0 },
    { name: 'after a pause, progress gives a whole new bound', steps: ['pause', '+5000', 'progress', '+999'], stalls: 0 },
    { name: 'progress after a pause arms the bound again', steps: ['pause', 'progress', '+1000'], stalls: 1 },
    { name: 'stopped, nothing fires and progress does not rearm', steps: ['stop', '+5000', 'progress', '+5000'], stalls: 0 },
    { name: 'a stall is final: progress after it does nothing', steps: ['+1000', 'progress', '+5000'], stalls: 1 },
  ];
  for (const { name, steps, stalls } of rows) {
    test(name, () => {
      const clock = manualClock();
      let seen = 0;
      const watch = stallWatch(1000, () => seen++, clock);
      for (const step of steps) {
        if (step.startsWith('+')) clock.advance(Number(step.slice(1)));
        else watch[step]();
      }
      assert.equal(seen, stalls);
    });
  }

  test('no timer is left behind once stopped or stalled', () => {
    const clock = manualClock();
    stallWatch(1000, () => {}, clock).stop();
    assert.equal(clock.pending, 0);
    const other = stallWatch(1000, () => {}, clock);
    clock.advance(1000);
    other.progress();
    assert.equal(clock.pending, 0);
  });

  test('the bound a load uses by default is 30 s', () => {
    assert.equal(LOAD_IDLE_MS, 30_000);
    assert.equal(loadLimits.idleMs, LOAD_IDLE_MS);
  });
});

describe('openFailureText', () => {
  const en = (key) => MESSAGES.en[key];
  const named = (name, message) => Object.assign(new Error(message), { name });
  const rows = [
    { name: 'a document without pages', err: new EmptyDocumentError(), want: { msg: 'the document has no pages.', detail: null } },
    {
      name: 'a stalled load, whose worker was destroyed on the way',
      err: new LoadStalledError(30_000),
      want: { msg: 'reading it made no progress for too long and was stopped; the file may be damaged.', detail: null },
    },
    {
      name: 'pdf.js cannot read the file: our words, its own as the detail',
      err: named('InvalidPDFException', 'Invalid PDF structure.'),
      want: { msg: 'the file is damaged or is not a PDF.', detail: 'Invalid PDF structure.' },
    },
    { name: 'a cancelled password (pdf.js exception)', err: named('PasswordException', 'No password given'), want: null },
    { name: 'a cancelled password (destroyed worker)', err: new Error('Worker was destroyed'), want: null },
    { name: 'a thrown text', err: 'Pages tree contains circular reference.', want: { msg: 'Pages tree contains circular reference.', detail: null } },
  ];
  for (const { name, err, want } of rows) {
    test(name, () => assert.deepEqual(openFailureText(err, en), want));
  }

  test('a stall is reported even though its message could read as a cancellation', () => {
    const err = Object.assign(new LoadStalledError(5), { message: 'destroyed after 5 ms' });
    assert.deepEqual(openFailureText(err, en), { msg: MESSAGES.en.openStalled, detail: null });
  });
});
