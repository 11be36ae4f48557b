import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sidebarBounds, clampSidebarWidth, storedSidebarWidth, sidebarKeyWidth, SIDEBAR_MIN_PX, SIDEBAR_MAX_PX,
} from '../../src/js/app/sidebar-rules.js';

describe('sidebar width', () => {
  const bounds = [
    { name: 'a wide window stops at the largest width', win: 1600, want: { min: SIDEBAR_MIN_PX, max: SIDEBAR_MAX_PX } },
    { name: 'a 900 px window gives the pages at least half', win: 900, want: { min: SIDEBAR_MIN_PX, max: 450 } },
    { name: 'a window too small for both keeps the smallest width', win: 200, want: { min: SIDEBAR_MIN_PX, max: SIDEBAR_MIN_PX } },
  ];
  for (const r of bounds) test(`bounds: ${r.name}`, () => assert.deepEqual(sidebarBounds(r.win), r.want));

  const clamps = [
    { width: 100, win: 1600, want: SIDEBAR_MIN_PX },
    { width: 260.6, win: 1600, want: 261 },
    { width: 900, win: 1600, want: SIDEBAR_MAX_PX },
    { width: 400, win: 700, want: 350 },
  ];
  for (const r of clamps) {
    test(`clamp ${r.width} in a ${r.win} px window → ${r.want}`, () => assert.equal(clampSidebarWidth(r.width, r.win), r.want));
  }

  const kept = [
    { text: '260', want: 260 },
    { text: '212.5', want: 212.5 },
    { text: null, want: null },
    { text: '', want: null },
    { text: 'wide', want: null },
    { text: '-40', want: null },
    { text: '1e9', want: null },
  ];
  for (const r of kept) test(`kept ${JSON.stringify(r.text)} → ${r.want}`, () => assert.equal(storedSidebarWidth(r.text), r.want));

  const keys = [
    { key: 'ArrowRight', width: 200, want: 216 },
    { key: 'ArrowUp', width: 200, want: 216 },
    { key: 'ArrowLeft', width: 200, want: 184 },
    { key: 'ArrowDown', width: 200, want: 184 },
    { key: 'ArrowRight', shift: true, width: 200, want: 264 },
    { key: 'ArrowLeft', shift: true, width: 200, want: SIDEBAR_MIN_PX },
    { key: 'ArrowRight', width: SIDEBAR_MAX_PX, want: SIDEBAR_MAX_PX },
    { key: 'Home', width: 300, want: SIDEBAR_MIN_PX },
    { key: 'End', width: 300, want: SIDEBAR_MAX_PX },
    { key: 'Enter', width: 300, want: null },
    { key: 'a', width: 300, want: null },
  ];
  for (const r of keys) {
    test(`key ${r.shift ? 'Shift+' : ''}${r.key} from ${r.width} → ${r.want}`, () => {
      assert.equal(sidebarKeyWidth(r.width, r.key, Boolean(r.shift), 1600), r.want);
    });
  }
});
