// A bound on how long pdf.js may work on one opening without showing progress. pdf.js has
// no limit of its own: a file built to keep its worker busy, or a worker that never
// starts, would leave the opening (and its busy indicator) up for ever.

// Long enough for a huge document on a loaded machine: every page object that arrives
// counts as progress, so only a stretch in which nothing at all happens ends the load.
export const LOAD_IDLE_MS = 30_000;

// `idleMs` and `timers` may be changed by tests (a lower bound, a clock they advance).
export const loadLimits = { idleMs: LOAD_IDLE_MS, timers: globalThis };

export class LoadStalledError extends Error {
  constructor(idleMs) {
    super(`pdf.js made no progress for ${idleMs} ms`);
    this.name = 'LoadStalledError';
  }
}

// Calls `onStall` once when `boundMs` pass without `progress()`. `pause()` stops the clock
// (a question to the user is no stall) until the next `progress()`; after `stop()` or a
// stall nothing fires any more.
export function stallWatch(boundMs, onStall, timers = globalThis) {
  let timer = null;
  let over = false;
  const clear = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  };
  const arm = () => {
    if (over) return;
    clear();
    timer = timers.setTimeout(() => {
      timer = null;
      over = true;
      onStall();
    }, boundMs);
  };
  arm();
  return {
    progress: arm,
    pause: clear,
    stop() {
      over = true;
      clear();
    },
  };
}
