// The pictures of the README and docs/, made from real runs in headless Chromium:
//   docs/quelbor-demo.png  the tour's plot (the SVG as a browser draws it)
//   docs/quelbor-view.png  the tour's 3D view during the wave, leg 1's curves beside it
//   docs/quelbor-live.png  the live panel after two moves of leg 1 and the wave
//
//   node web/screenshots.mjs [--build build/release] [--out docs]   (scripts/screenshots)
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

import { launch, open } from './test/browser.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { values: args } = parseArgs({
  options: {
    build: { type: 'string', default: 'build/release' },
    out: { type: 'string', default: 'docs' },
  },
});
const build = resolve(root, args.build);
const out = resolve(root, args.out);
const sim = join(build, 'sim', 'quelbor-sim');
const samples = join(build, 'samples', 'plq6000');
const work = mkdtempSync(join(tmpdir(), 'quelbor-screenshots-'));

// Waits until the page has drawn what it was last given.
const drawn = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

function fail(problems, what) {
  if (problems.length) throw new Error(`${what}: ${problems.join('; ')}`);
}

async function tour(browser) {
  execFileSync(sim, ['--quiet'], { cwd: work });
  const svg = join(work, 'quelbor-demo.svg');
  const [width, height] = ['width', 'height'].map((a) => Number(new RegExp(`<svg[^>]* ${a}="(\\d+)"`)
    .exec(readFileSync(svg, 'utf8'))[1]));
  const plot = await open(browser, pathToFileURL(svg).href);
  await plot.page.setViewport({ width, height });
  await plot.page.screenshot({ path: join(out, 'quelbor-demo.png') });
  fail(plot.problems, 'the plot');
  await plot.page.close();

  const view = await open(browser, pathToFileURL(join(work, 'quelbor-demo.html')).href);
  await view.page.setViewport({ width: 1280, height: 720 });
  await view.page.waitForFunction(() => document.body.dataset.ready === 'true', { timeout: 60000 });
  await view.page.evaluate(() => {
    const wave = window.quelborView.run.events.find((e) => e.text === 'motion wave.mtn started');
    window.quelborView.setFrame(wave.frame + 150);
  });
  await view.page.select('#chain', '1');
  await drawn(view.page);
  await view.page.screenshot({ path: join(out, 'quelbor-view.png') });
  fail(view.problems, 'the view');
  await view.page.close();
}

// The panel opened on a booted robot; then a script's lines through the line client.
async function live(browser) {
  const token = 'screenshot-token';
  writeFileSync(join(work, 'boot.scn'), 'boot\n');
  const server = spawn(sim, ['--serve', '--port', '0', '--token', token, '--quiet', '--motion-dir', samples,
    join(work, 'boot.scn')], { stdio: ['ignore', 'ignore', 'pipe'] });
  try {
    const url = await new Promise((found, failed) => {
      let err = '';
      server.stderr.on('data', (chunk) => {
        err += chunk;
        const m = /serving on (\S+)/.exec(err);
        if (m) found(m[1]);
      });
      server.on('exit', () => failed(new Error(`quelbor-sim --serve ended:\n${err}`)));
    });
    const panel = await open(browser, url);
    await panel.page.setViewport({ width: 1400, height: 860 });
    await panel.page.waitForFunction(() => Boolean(window.panel?.scene && window.panel.channels.length),
      { timeout: 60000 });
    await panel.page.select('#chain', 'leg 1');
    execFileSync(sim, ['--connect', url, '-'], {
      input: 'mover J 11 3000\nwait\nmover J 12 2000\nwait\nplay wave.mtn 1 16\n',
    });
    await panel.page.waitForFunction(() => window.panel.account.some((t) => t.startsWith('motion wave.mtn started')),
      { timeout: 20000 });
    await new Promise((r) => setTimeout(r, 1000));
    await drawn(panel.page);
    await panel.page.screenshot({ path: join(out, 'quelbor-live.png') });
    fail(panel.problems, 'the panel');
    await panel.page.close();
  } finally {
    server.kill('SIGINT');
  }
}

const chromium = await launch();
try {
  await tour(chromium.browser);
  await live(chromium.browser);
  console.log(`screenshots: ${['quelbor-demo.png', 'quelbor-view.png', 'quelbor-live.png'].map((f) => join(args.out, f))
    .join(', ')}`);
} finally {
  await chromium.close();
  rmSync(work, { recursive: true, force: true });
}
