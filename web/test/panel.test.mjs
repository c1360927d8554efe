// The live panel in a real browser: quelbor-sim --serve runs on 127.0.0.1,
// headless Chromium opens the panel with its token, and what the panel shows
// is read back from the page and from its three.js scene.
//
//   node web/test/panel.test.mjs --sim PATH --samples DIR
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { parseArgs } from 'node:util';

import { launch, open } from './browser.mjs';

const { values: args } = parseArgs({ options: { sim: { type: 'string' }, samples: { type: 'string' } } });
assert.ok(args.sim && args.samples, 'give --sim and --samples');

const work = mkdtempSync(join(tmpdir(), 'quelbor-panel-test-'));
const TOKEN = 'panel-test-token-4711';
const motions = join(work, 'motions');

// Starts the server on a free port of 127.0.0.1, the robot booted at once by a scenario.
function serve(extra = []) {
  const scenario = join(work, 'boot.scn');
  writeFileSync(scenario, 'boot\n');
  cpSync(join(resolve(args.samples), 'plq6000'), motions, { recursive: true });
  const child = spawn(resolve(args.sim), ['--serve', '--port', '0', '--token', TOKEN, '--motion-dir', motions,
    ...extra, scenario], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const exited = new Promise((done) => child.on('exit', (code) => done(code)));
  const url = new Promise((found, failed) => {
    const timer = setTimeout(() => failed(new Error(`no address within 60 s:\n${output}`)), 60000);
    const read = (chunk) => {
      output += chunk;
      const m = /serving on (http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)/.exec(output);
      if (m) {
        clearTimeout(timer);
        found(m[1]);
      }
    };
    child.stdout.on('data', read);
    child.stderr.on('data', read);
  });
  return { child, url, exited, output: () => output };
}

// Polls `probe` in the page until it returns something truthy or `ms` pass.
async function until(page, probe, ms, arg) {
  const start = Date.now();
  for (;;) {
    const value = await page.evaluate(probe, arg);
    if (value) return { value, ms: Date.now() - start };
    if (Date.now() - start > ms) return { value, ms: Date.now() - start };
    await new Promise((r) => setTimeout(r, 25));
  }
}

after(() => rmSync(work, { recursive: true, force: true }));

// Closes the browser, then Ctrl-C to the server, which exits 0.
async function stop(browser, server) {
  await browser?.close();
  if (server) {
    server.child.kill('SIGINT');
    assert.equal(await server.exited, 0, 'Ctrl-C ends the server with status 0');
  }
}

describe('the live panel', () => {
  let server;
  let browser;
  let page;
  let problems;

  before(async () => {
    server = serve();
    const url = await server.url;
    browser = await launch();
    ({ page, problems } = await open(browser.browser, url));
    const ready = await until(page, () => Boolean(window.panel?.scene && window.panel.channels.length
      && document.querySelector('[data-joint="leg1-j1"] input[type=range]')
      && document.querySelector('[data-motion="wave.mtn"] button')
      && Object.keys(window.panel.measured).length), 30000);
    assert.ok(ready.value, `the panel did not come up:\n${server.output()}`);
  });

  after(() => stop(browser, server));

  test('the plot offers the chains the server names, each with its joints; the ears get no slider', async () => {
    const chains = await page.$$eval('#chain option', (options) => options.map((o) => o.textContent));
    assert.deepEqual(chains, ['head', 'leg 1', 'leg 2', 'leg 3', 'leg 4', 'tail']);
    const legend = async (chain) => {
      await page.select('#chain', String(chains.indexOf(chain)));
      return page.$$eval('#legend .key', (keys) => keys.map((k) => k.textContent));
    };
    assert.deepEqual(await legend('leg 1'), ['leg1-j1', 'leg1-j2', 'leg1-j3']);
    assert.deepEqual(await legend('tail'), ['tail1', 'tail2']);
    assert.deepEqual(await legend('head'), ['head-tilt', 'head-pan', 'head-roll', 'mouth', 'ear1', 'ear2']);
    // The ears carry head joints' keys: their sliders would move the head.
    const rows = await page.$$eval('#joints tr', (r) => r.map((row) => row.dataset.joint));
    assert.equal(rows.length, 18);
    assert.ok(!rows.includes('ear1') && !rows.includes('ear2') && rows.includes('head-tilt'), rows.join(' '));
  });

  test('a page without the token is refused', async () => {
    const url = new URL(await server.url);
    // The same browser as the panel's page: no cookie it holds lets this one in.
    const bare = await browser.browser.newPage();
    for (const path of ['/', '/panel.js', '/robot.urdf']) {
      const response = await bare.goto(`http://127.0.0.1:${url.port}${path}`);
      assert.equal(response.status(), 403, path);
    }
    await bare.close();
    await page.bringToFront();
  });

  test('moving leg1-j1 to 30° shows it there in the stream and in 3D within two seconds', async (t) => {
    // Speed and acceleration through their fields first, so the move is not the slowest the start-up left.
    await page.evaluate(() => {
      const row = document.querySelector('[data-joint="leg1-j1"]');
      for (const [title, value] of [['speed (°/s)', '200'], ['acceleration (°/s²)', '300']]) {
        const field = row.querySelector(`input[title="${title}"]`);
        field.value = value;
        field.dispatchEvent(new Event('change', { bubbles: true }));
      }
    });
    const taken = await until(page, () => {
      const lines = window.panel.account.filter((t) => /^mover [VA] 11 /.test(t));
      return lines.length === 2 ? lines : null;
    }, 5000);
    assert.deepEqual(taken.value, ['mover V 11 20000: leg1-j1 at most 200.00°/s',
      'mover A 11 30000: leg1-j1 accelerates at 300.00°/s²']);
    await page.evaluate(() => {
      const slider = document.querySelector('[data-joint="leg1-j1"] input[type=range]');
      slider.value = '30';
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    });
    // A move ends near its target, a little short of it, never beyond.
    const near = (v) => v !== null && v > 29 && v <= 30.005;
    const reached = await until(page, () => {
      const p = window.panel;
      const m = p.measured['leg1-j1'];
      const s = p.sceneAngle('leg1-j1');
      return m > 29 && m <= 30.005 && Math.abs(s - m) < 0.01 && p.commanded['leg1-j1'] === m ? { m, s } : null;
    }, 2000);
    assert.ok(reached.value, `leg1-j1 not at 30° within 2 s: ${JSON.stringify(await page.evaluate(() => ({
      measured: window.panel.measured['leg1-j1'], scene: window.panel.sceneAngle('leg1-j1'),
      commanded: window.panel.commanded['leg1-j1'] })))}`);
    assert.ok(near(reached.value.m) && near(reached.value.s));
    t.diagnostic(`leg1-j1 at ${reached.value.m}° ${reached.ms} ms after the slider moved`);
    const text = await page.$eval('[data-joint="leg1-j1"] .angles', (e) => e.textContent);
    assert.match(text, new RegExp(`^${reached.value.m.toFixed(2)} / ${reached.value.m.toFixed(2)}°$`),
      'the row shows the angles');
  });

  test("the plot's degree axis has round ticks", async () => {
    // The chains are listed by their index in the server's chains line: leg 1 is the second.
    await page.select('#chain', '1');
    const drawn = await until(page, () => {
      const { strip } = window.panel;
      return strip.chain === 1 && !strip.dirty && strip.ticks.length ? strip.ticks : null;
    }, 5000);
    assert.ok(drawn.value, 'the plot of leg 1 was drawn');
    const ticks = drawn.value.map((label) => Number(/^(-?[\d.]+)°$/.exec(label)[1]));
    const step = ticks[1] - ticks[0];
    const mantissa = step / 10 ** Math.floor(Math.log10(step));
    assert.ok([1, 2, 5].some((m) => Math.abs(mantissa - m) < 1e-9), `step ${step} of ${drawn.value}`);
    ticks.forEach((v, i) => {
      assert.ok(Math.abs(v - ticks[0] - i * step) < 1e-9, `${drawn.value} are evenly spaced`);
      assert.ok(Math.abs(v / step - Math.round(v / step)) < 1e-9, `${v} is a multiple of ${step}`);
    });
  });

  test('play on a sample motion shows its reports in the account', async () => {
    await page.click('[data-motion="wave.mtn"] button');
    const ended = await until(page, () => {
      const account = window.panel.account;
      const started = account.findIndex((t) => t.startsWith('motion wave.mtn started'));
      const end = account.findIndex((t) => t.startsWith('motion wave.mtn ended: 1 pass'));
      return started >= 0 && end > started ? account.slice(started, end + 1) : null;
    }, 20000);
    assert.ok(ended.value, `no reports of wave.mtn:\n${(await page.evaluate(() => window.panel.account)).join('\n')}`);
    const shown = await page.$$eval('#account li', (items) => items.map((i) => i.textContent));
    assert.ok(shown.some((t) => t.includes('motion wave.mtn ended')), 'the account list shows the end');
    assert.deepEqual(await page.evaluate(() => window.panel.refusals), []);

    // Half a second of robot time after the end report, by the stream's own
    // clock, the robot stands still: every joint measures what was commanded
    // last, in its row and in 3D.
    const end = await page.$$eval('#account li', (items) => Number.parseFloat(
      items.findLast((i) => i.textContent.includes('motion wave.mtn ended')).querySelector('.time').textContent));
    const later = await until(page, (after) => window.panel.seconds >= after, 10000, end + 0.5);
    assert.ok(later.value, `no joints line 0.5 s after ${end} s`);
    const still = await page.evaluate(() => [...document.querySelectorAll('#joints tr')].map((row) => ({
      name: row.dataset.joint,
      text: row.querySelector('.angles').textContent,
      measured: window.panel.measured[row.dataset.joint],
      scene: window.panel.sceneAngle(row.dataset.joint),
    })));
    assert.equal(still.length, 18);
    for (const { name, text, measured, scene } of still) {
      const [commanded, shownMeasured] = /^(\S+) \/ (\S+)°$/.exec(text).slice(1);
      assert.equal(shownMeasured, commanded, `${name}: ${text}`);
      assert.ok(Math.abs(scene - measured) < 0.01, `${name} in 3D at ${scene}°, measured ${measured}°`);
    }
  });

  test('the ground shows what bears the weight, the centre of mass and the tilt, as a batch run weighs the pose',
    async () => {
      // The robot stands where wave.mtn left it (the test before): the batch
      // run of the same lines ends in that pose.
      const csv = join(work, 'wave.csv');
      execFileSync(resolve(args.sim), ['--quiet', '-', '--motion-dir', motions, '--csv', csv],
        { input: 'boot\nplay wave.mtn 1 16\nrun\n' });
      const [header, ...rows] = readFileSync(csv, 'utf8').trim().split('\n');
      const margin = Number(rows.at(-1).split(',')[header.split(',').indexOf('margin_mm')]);
      const shown = await page.evaluate(() => {
        const { footing, path } = window.panel.scene;
        const [polygon, centre] = footing.children;
        const p = polygon.geometry.attributes.position;
        const corners = [];
        for (let i = 0; i < p.count; ++i) corners.push([p.getX(i), p.getY(i)]);
        return {
          visible: footing.visible,
          corners,
          centre: [centre.position.x, centre.position.y],
          colours: [polygon.material.color.getHex(), centre.material.color.getHex()],
          figures: document.querySelector('#footing-key .figures').textContent,
          prints: path.prints.shown,
        };
      });
      assert.equal(shown.figures, `margin ${margin.toFixed(1)} mm · tilt 0.0° (roll 0.0°, pitch 0.0°)`);
      assert.equal(shown.visible, true);
      assert.equal(shown.corners.length, 4, 'a corner for each foot');
      // The margin is the centre's distance to the polygon's nearest edge.
      const [cx, cy] = shown.centre;
      const edges = shown.corners.map(([ax, ay], i) => {
        const [bx, by] = shown.corners[(i + 1) % shown.corners.length];
        const t = Math.max(0, Math.min(1, ((cx - ax) * (bx - ax) + (cy - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)));
        return Math.hypot(cx - ax - t * (bx - ax), cy - ay - t * (by - ay));
      });
      assert.ok(Math.abs(Math.min(...edges) * 1000 - margin) < 0.3, `${Math.min(...edges) * 1000} mm drawn, ${margin} mm`);
      const colour = margin < 0 ? 0xd62828 : margin < 10 ? 0xf08c00 : 0x2e9d4a;
      assert.deepEqual(shown.colours, [colour, colour]);
      assert.ok(shown.prints >= 4, `${shown.prints} footprints`);
    });

  test('the motion list refreshes when a file changes, and the new file plays', async () => {
    copyFileSync(join(motions, 'nod.mtn'), join(motions, 'nod2.mtn'));
    const listed = await until(page, () => document.querySelector('[data-motion="nod2.mtn"] button') !== null, 5000);
    assert.ok(listed.value, 'nod2.mtn is listed');
    await page.click('[data-motion="nod2.mtn"] button');
    const played = await until(page, () => window.panel.account.some((t) => t.startsWith('motion nod2.mtn ended')),
      20000);
    assert.ok(played.value, `nod2.mtn did not play:\n${(await page.evaluate(() => window.panel.account)).join('\n')}`);
  });

  test('the panel keeps no cookie, shows the token on every request, and works again after a reload', async () => {
    const requests = [];
    const onRequest = (r) => requests.push(r);
    page.on('request', onRequest);
    await page.reload({ waitUntil: 'load' });
    const ready = await until(page, () => Boolean(window.panel?.scene && window.panel.connected
      && Object.keys(window.panel.measured).length), 30000);
    page.off('request', onRequest);
    assert.ok(ready.value, `the panel did not come up again:\n${server.output()}`);
    assert.deepEqual(await browser.browser.cookies(), []);
    const fetched = requests.filter((r) => !r.url().startsWith('data:'));
    assert.deepEqual(fetched.map((r) => new URL(r.url()).pathname).sort(), ['/', '/panel.js', '/robot.urdf']);
    for (const r of fetched) {
      const inQuery = new URL(r.url()).searchParams.get('token') === TOKEN;
      assert.ok(inQuery || r.headers().authorization === `Bearer ${TOKEN}`, `${r.url()} carries the token`);
    }
    // The reloaded page drives the robot.
    await page.evaluate(() => window.panel.connection.send('mover J 12 500'));
    const moved = await until(page, () => window.panel.account.some((t) => t.startsWith('mover J 12 500: ')), 5000);
    assert.ok(moved.value, (await page.evaluate(() => window.panel.account)).join('\n'));
  });

  test('no page or console error', () => {
    assert.deepEqual(problems, []);
  });
});

// The physics robot tells where its body is: the panel stands it there, tilted
// as it is, and draws the path it takes over the ground.
describe('the live panel on the physics robot', () => {
  let server;
  let browser;
  let page;
  let problems;

  before(async () => {
    server = serve(['--robot', 'physics']);
    browser = await launch();
    ({ page, problems } = await open(browser.browser, await server.url));
    const ready = await until(page, () => Boolean(window.panel?.scene && window.panel.body && window.panel.footing),
      30000);
    assert.ok(ready.value, `the panel did not come up:\n${server.output()}`);
  });

  after(() => stop(browser, server));

  test("a foreleg swung out tilts the body: the key tells the tilt of the stream's body, the ground its path",
    async () => {
      await page.evaluate(() => window.panel.connection.send('mover J 12 4000'));
      const tilted = await until(page, () => {
        const { body } = window.panel;
        return body && Math.hypot(body.degrees.roll, body.degrees.pitch) > 1 ? body.seconds : null;
      }, 20000);
      assert.ok(tilted.value, `the body did not tilt: ${JSON.stringify(await page.evaluate(() => window.panel.body))}`);
      // Read where a body line and the footing line after it were the last ones taken.
      const shown = await until(page, (after) => {
        const { body, footing, scene } = window.panel;
        if (!(body.seconds > after && footing.seconds === body.seconds)) return null;
        const n = scene.path.trail.shown;
        return {
          body,
          figures: document.querySelector('#footing-key .figures').textContent,
          lastTrail: n > 0 ? scene.path.trail.at(n - 1) : null,
          prints: scene.path.prints.shown,
          corners: scene.footing.children[0].geometry.attributes.position.count,
        };
      }, 5000, tilted.value);
      assert.ok(shown.value, 'a body line and its footing line');
      const { body, figures, lastTrail, prints, corners } = shown.value;
      const rad = Math.PI / 180;
      const tilt = Math.acos(Math.cos(body.degrees.roll * rad) * Math.cos(body.degrees.pitch * rad)) / rad;
      const m = /tilt ([\d.]+)° \(roll (-?[\d.]+)°, pitch (-?[\d.]+)°\)$/.exec(figures);
      assert.ok(m, figures);
      assert.ok(Math.abs(Number(m[1]) - tilt) <= 0.051, `${figures}: tilt ${tilt}`);
      assert.ok(Math.abs(Number(m[2]) - body.degrees.roll) <= 0.051, `${figures}: roll ${body.degrees.roll}`);
      assert.ok(Math.abs(Number(m[3]) - body.degrees.pitch) <= 0.051, `${figures}: pitch ${body.degrees.pitch}`);
      assert.ok(corners >= 3, `${corners} corners`);
      assert.ok(prints >= 3, `${prints} footprints`);
      // The trail ends within a trail step of where the body is.
      assert.ok(lastTrail && Math.hypot(lastTrail[0] - body.position.x, lastTrail[1] - body.position.y) < 0.0021,
        `trail ends at ${lastTrail}, the body at ${body.position.x}, ${body.position.y}`);
      assert.deepEqual(problems, []);
    });
});
