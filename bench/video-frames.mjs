// Frame extraction benchmark: 1080p H.264 videos made on the fly with ffmpeg (one
// continuous shot, or a cut every 7.5 s), extractFrames run in headless chromium on
// each, picked through a file input as a user would (a disk-backed file, never
// copied whole). Prints, per video and frame count: the time from the start to the
// last frame encoded (median of the runs; the scene pass's share beside it), the CPU
// time the browser's processes spent meanwhile (a figure a busy machine inflates
// less than the wall time; the load average is printed too), and the peak memory
// (VmHWM) of the renderer that decoded it, against its peak before the extraction.
// Each run has a fresh browser, so every peak is that run's own.
//   node bench/video-frames.mjs [--runs 3] [--lengths 15,60] [--gop 50] [--keep]
import { launchChromium } from './chromium.mjs';
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm, stat } from 'node:fs/promises';
import { readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bundleScript } from '../scripts/page-assembly.mjs';
import { median } from './stats.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const runs = Number(arg('runs', 3));
const lengths = arg('lengths', '15,60').split(',').map(Number);
const gop = Number(arg('gop', 50)); // frames between keyframes: 2 s at 25 fps, as many cameras and sites
const keep = process.argv.includes('--keep');
const COUNTS = [8, 16];

// A moving test pattern; with cuts, every other 7.5 s stretch is shown much darker,
// which the scene pass sees as a new shot.
function makeVideo(path, seconds, cuts) {
  const filter = cuts ? "lutyuv=y=val*0.3:enable='lt(mod(t,15),7.5)'" : 'null';
  execFileSync('ffmpeg', [
    ...['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=1920x1080:rate=25:duration=${seconds}`],
    ...['-vf', filter, '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '23', '-g', String(gop)],
    ...['-pix_fmt', 'yuv420p', '-movflags', '+faststart', path],
  ]);
}

const kib = (pid, field) => {
  try {
    const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0; // the process ended meanwhile
  }
};

// CPU time (user + system, in ms) of the given processes.
function cpuMs(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const st = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]);
    } catch {
      /* gone */
    }
  }
  return ticks * 10; // 100 ticks a second on Linux
}

// The processes of the browser of this run (descendants of its pid); with
// renderersOnly, its renderers.
function descendants(rootPid, renderersOnly = true) {
  const parent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const st = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(st.slice(st.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      /* gone */
    }
  }
  const isOurs = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 32; p = parent.get(p), hops++) if (p === rootPid) return true;
    return false;
  };
  return [...parent.keys()].filter((pid) => {
    if (!isOurs(pid)) return false;
    if (!renderersOnly) return true;
    try {
      return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer');
    } catch {
      return false;
    }
  });
}

const HARNESS = `
import { extractFrames } from './page/video/frames.js';
window.extract = async (count) => {
  const t0 = performance.now();
  let scenesDone = null;
  let samples = 0;
  const fr = await extractFrames(document.getElementById('f').files[0], count, (text) => {
    if (text.startsWith('Repérage')) samples++;
    if (scenesDone === null && text.startsWith('Extraction')) scenesDone = performance.now() - t0;
  }, new AbortController().signal);
  const ms = performance.now() - t0;
  // The pass gave up when it took fewer samples than it plans (too slow a decoder).
  const pass = samples === 0 ? '-' : samples < Math.min(48, 2 * count + 8) ? 'given up' : 'done';
  return { ms, sceneMs: scenesDone, n: fr.frames.length, scenes: fr.scenes, pass };
};`;

// The browser's own process, found by a flag only this run passes (chromium ignores it).
function browserPid(mark) {
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const cmd = readFileSync(`/proc/${d}/cmdline`, 'utf8');
      if (cmd.includes(mark) && !cmd.includes('--type=')) return Number(d);
    } catch {
      /* gone */
    }
  }
  return null;
}

let runSeq = 0;

async function oneRun(script, path, count) {
  const mark = `--quorvane-bench-run=${process.pid}-${++runSeq}`;
  const browser = await launchChromium(mark);
  try {
    const page = await browser.newPage();
    await page.setContent('<input type="file" id="f">');
    await page.addScriptTag({ content: script });
    await page.setInputFiles('#f', path);
    const rootPid = browserPid(mark);
    const pids = rootPid ? descendants(rootPid) : [];
    const all = rootPid ? [rootPid, ...descendants(rootPid, false)] : [];
    const before = Math.max(0, ...pids.map((p) => kib(p, 'VmHWM')));
    const cpu0 = cpuMs(all);
    const out = await page.evaluate((n) => window.extract(n), count);
    const cpu = cpuMs(all) - cpu0;
    const peak = Math.max(0, ...descendants(rootPid).map((p) => kib(p, 'VmHWM')));
    return { ...out, before, peak, cpu };
  } finally {
    await browser.close();
  }
}

const dir = await mkdtemp(join(tmpdir(), 'quorvane-video-bench-'));
try {
  const script = await bundleScript({ contents: HARNESS });
  console.log(`1920×1080 H.264 25 fps, keyframe every ${gop} frames; ${runs} runs each, a fresh chromium per run`);
  console.log(`load average at start: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  console.log(
    'video                    N  frames  scene pass, scenes  to last frame (ms)  scene pass (ms)  CPU (ms)  renderer peak (MiB)',
  );
  for (const seconds of lengths) {
    for (const cuts of [false, true]) {
      const path = join(dir, `${seconds}s-${cuts ? 'cuts' : 'one-shot'}.mp4`);
      makeVideo(path, seconds, cuts);
      const mb = ((await stat(path)).size / 1048576).toFixed(1);
      for (const count of COUNTS) {
        const rs = [];
        for (let i = 0; i < runs; i++) rs.push(await oneRun(script, path, count));
        const label = `${seconds} s ${cuts ? 'cuts' : 'one shot'} (${mb} MB)`.padEnd(23);
        const pass = `${rs.map((r) => r.pass).join('/')}, ${rs.map((r) => r.scenes).join('/')}`;
        const t = median(rs.map((r) => r.ms)).toFixed(0);
        const sc = rs[0].sceneMs === null ? '-' : median(rs.map((r) => r.sceneMs)).toFixed(0);
        const cpu = median(rs.map((r) => r.cpu)).toFixed(0);
        const peak = Math.max(...rs.map((r) => r.peak)) / 1024;
        const before = Math.max(...rs.map((r) => r.before)) / 1024;
        console.log(
          `${label} ${String(count).padStart(2)}  ${String(rs[0].n).padStart(6)}  ${pass.padStart(18)}` +
            `  ${t.padStart(18)}  ${sc.padStart(15)}  ${cpu.padStart(8)}  ${peak.toFixed(0).padStart(6)} (before: ${before.toFixed(0)})`,
        );
      }
    }
  }
} finally {
  if (keep) console.log(`videos kept in ${dir}`);
  else await rm(dir, { recursive: true, force: true });
}
