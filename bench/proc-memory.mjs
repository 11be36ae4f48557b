// Memory of the browser's processes, read from /proc. Only one browser runs at a time, and
// each is a descendant of this process, so the browsers of other programs are never counted.
//   RSS  resident set size (VmRSS in /proc/<pid>/status): cheap to read, so it can be
//        sampled often while something is timed; pages shared between processes count in each.
//   PSS  proportional set size (/proc/<pid>/smaps_rollup): shared pages divided among their
//        sharers, so a sum over processes counts them once; reading it makes the kernel walk
//        the process's page tables (about 1 ms a process), so it is sampled sparingly.
import { readFileSync } from 'node:fs';

function childPids(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

function descendants(pid) {
  const out = [];
  const queue = [pid];
  while (queue.length) {
    for (const c of childPids(queue.shift())) {
      out.push(c);
      queue.push(c);
    }
  }
  return out;
}

function kibField(file, field) {
  try {
    const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(file, 'utf8'));
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

const rssOf = (pid) => kibField(`/proc/${pid}/status`, 'VmRSS');
const pssOf = (pid) => kibField(`/proc/${pid}/smaps_rollup`, 'Pss');

// What a process is does not change while it runs; pids are not reused within a run.
const kinds = new Map();
function kindOf(pid) {
  if (!kinds.has(pid)) {
    let kind = null;
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (cmd.split('\0')[0].includes('chromium')) {
        kind = cmd.includes('--type=renderer') && !cmd.includes('--extension-process') ? 'renderer' : 'browser';
      }
    } catch {
      // Gone already.
    }
    kinds.set(pid, kind);
  }
  return kinds.get(pid);
}

// Renderer processes (the page, its workers as threads, canvases drawn without a GPU) and
// every process of the browser: RSS always, PSS when `pss` is set.
export function memorySample(root = process.pid, { pss = true } = {}) {
  const out = { rendererRss: 0, totalRss: 0, renderer: pss ? 0 : NaN, total: pss ? 0 : NaN };
  for (const pid of descendants(root)) {
    const kind = kindOf(pid);
    if (!kind) continue;
    const rss = rssOf(pid);
    out.totalRss += rss;
    if (kind === 'renderer') out.rendererRss += rss;
    if (pss) {
      const p = pssOf(pid);
      out.total += p;
      if (kind === 'renderer') out.renderer += p;
    }
  }
  return out;
}
