// The 3D view's figures: the page size of the tour and of a ten-minute run
// (every frame kept), the load time in headless Chromium, and the frames
// drawn per second while the ten-minute run plays (target: at least 30).
// A measurement, not a test: it prints figures and fails only if a tool does.
//
//   node bench/view.mjs [--build build/release] [--seconds 5]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

import { launch, open } from '../web/test/browser.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { values: args } = parseArgs({
  options: {
    build: { type: 'string', default: 'build/release' },
    seconds: { type: 'string', default: '5' },
  },
});
const build = resolve(root, args.build);
const sim = join(build, 'sim', 'quelbor-sim');
const samples = join(build, 'samples', 'plq6000');
const work = mkdtempSync(join(tmpdir(), 'quelbor-view-bench-'));

// Processor time (user and system) of the browser and all its processes, in
// milliseconds: on a shared machine, the processor time per frame drawn says
// more than the frames per second, which depend on what else runs.
function browserCpuMs(rootPid) {
  const stats = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      stats.set(Number(entry), { parent: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // The process ended meanwhile.
    }
  }
  const inTree = (pid) => {
    for (let p = pid, depth = 0; p > 1 && depth < 16; p = stats.get(p)?.parent ?? 0, ++depth) {
      if (p === rootPid) return true;
    }
    return false;
  };
  let ticks = 0;
  for (const [pid, s] of stats) if (inTree(pid)) ticks += s.ticks;
  return ticks * 10;  // 100 ticks per second
}

function megabytes(path) {
  return (statSync(path).size / 1e6).toFixed(2);
}

// The tour, and ten minutes of robot time: the start-up, then the wag
// played over and over.
const tour = join(work, 'tour.html');
execFileSync(sim, ['--quiet', '--view', tour, '--plot', join(work, 'tour.svg')], { cwd: work });
const long = join(work, 'long.html');
const scenario = join(work, 'long.scn');
writeFileSync(scenario, 'design KTV-3\nboot\nplay wag.mtn 368\nrun\n');
execFileSync(sim, ['--quiet', scenario, '--motion-dir', samples, '--view', long]);

const { browser, close } = await launch({ width: 1280, height: 720 });
try {
  const results = [];
  for (const [name, path] of [['tour', tour], ['ten-minute run', long]]) {
    const begin = performance.now();
    const { page, problems } = await open(browser, pathToFileURL(path).href);
    await page.waitForFunction(() => document.body.dataset.ready === 'true', { timeout: 120000 });
    const loadMs = performance.now() - begin;
    const frames = await page.evaluate(() => window.quelborView.run.frames);
    let fps = null;
    let cpuPerFrame = null;
    if (name !== 'tour') {
      const seconds = Number(args.seconds);
      const cpuStart = browserCpuMs(browser.process().pid);
      const start = await page.evaluate(() => {
        window.quelborView.setFrame(0);
        window.quelborView.play(1);
        return [window.quelborView.drawn(), performance.now()];
      });
      await new Promise((r) => setTimeout(r, seconds * 1000));
      const end = await page.evaluate(() => [window.quelborView.drawn(), performance.now()]);
      fps = ((end[0] - start[0]) * 1000) / (end[1] - start[1]);
      cpuPerFrame = (browserCpuMs(browser.process().pid) - cpuStart) / Math.max(end[0] - start[0], 1);
    }
    results.push({ name, megabytes: megabytes(path), frames, loadMs, fps, cpuPerFrame, problems });
    await page.close();
  }
  // The machine is shared: its load says how far the figures are from an idle one.
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on this machine`);
  for (const r of results) {
    console.log(`${r.name}: ${r.megabytes} MB, ${r.frames} frames, loaded in ${(r.loadMs / 1000).toFixed(2)} s` +
      (r.fps === null ? '' : `, playback ${r.fps.toFixed(1)} frames drawn per second at 1x (target >= 30), ` +
        `${r.cpuPerFrame.toFixed(1)} ms of the browser's processor time per frame drawn`) +
      (r.problems.length ? `; page problems: ${r.problems.join('; ')}` : ''));
  }
} finally {
  await close();
  rmSync(work, { recursive: true, force: true });
}
