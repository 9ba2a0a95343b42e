// Memory of the chromium processes a benchmark started (descendants of this process), read
// from /proc: their summed proportional set size, and its peak while a step runs.
import { readFileSync, readdirSync } from 'node:fs';

function descendants(pid) {
  const children = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {
      // the process ended while the list was read
    }
  }
  const out = [];
  const walk = (p) => (children.get(p) || []).forEach((c) => (out.push(c), walk(c)));
  walk(pid);
  return out;
}

export function chromiumPss() {
  let kb = 0;
  for (const pid of descendants(process.pid)) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('chromium')) continue;
      kb += Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]);
    } catch {
      // gone meanwhile
    }
  }
  return kb * 1024;
}

// Runs fn while sampling memory every 50 ms: { value (what fn gave), peak (bytes above idle) }.
export async function peakDuring(fn) {
  const idle = chromiumPss();
  let peak = idle;
  let on = true;
  const sampler = (async () => {
    while (on) {
      peak = Math.max(peak, chromiumPss());
      await new Promise((r) => setTimeout(r, 50));
    }
  })();
  try {
    const value = await fn();
    peak = Math.max(peak, chromiumPss());
    return { value, peak: peak - idle };
  } finally {
    on = false;
    await sampler;
  }
}
