// The 3D view in a real browser, end to end: quelbor-sim and quelbor-mtn run
// on the host and write the page, the CSV and the account; the page is
// opened from disk and what it shows is read back from its three.js scene.
//
//   node web/test/view.test.mjs --sim PATH --mtn PATH --samples DIR
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

import { launch, open } from './browser.mjs';

const { values: args } = parseArgs({
  options: { sim: { type: 'string' }, mtn: { type: 'string' }, samples: { type: 'string' } },
});
assert.ok(args.sim && args.mtn && args.samples, 'give --sim, --mtn and --samples');
for (const key of ['sim', 'mtn', 'samples']) args[key] = resolve(args[key]);

const FPS = 125;
const work = mkdtempSync(join(tmpdir(), 'quelbor-view-test-'));

// The account's lines as [frame, text]: "   11.720 s  start-up finished ...".
function accountLines(stdout) {
  const out = [];
  for (const line of stdout.split('\n')) {
    const m = /^\s*(\d+\.\d{3}) s {2}(.*)$/.exec(line);
    if (m) out.push([Math.round(Number(m[1]) * FPS), m[2]]);
  }
  return out;
}

// Commanded and measured degrees by frame and joint name, from the CSV.
function readCsv(path) {
  const [header, ...rows] = readFileSync(path, 'utf8').trim().split('\n');
  const columns = header.split(',');
  return rows.map((row) => {
    const fields = row.split(',');
    const frame = { commanded: {}, measured: {} };
    const margin = columns.indexOf('margin_mm');
    frame.marginMm = margin >= 0 && fields[margin] !== '' ? Number(fields[margin]) : null;
    const zmp = ['zmp_x', 'zmp_y'].map((c) => fields[columns.indexOf(c)]);
    frame.zmp = zmp.every((v) => v !== undefined && v !== '') ? zmp.map(Number) : null;
    columns.forEach((c, i) => {
      const m = /^(.*)_(cmd|meas)$/.exec(c);
      if (!m) return;
      const name = m[1].replace(/_/g, '-');
      frame[m[2] === 'cmd' ? 'commanded' : 'measured'][name] = fields[i] === '' ? null : Number(fields[i]);
    });
    return frame;
  });
}

// The runs, each written by a tool: the page, the account it printed and
// the run's CSV.
const runs = [
  {
    name: 'the tour (second design)',
    make(dir) {
      const stdout = execFileSync(args.sim, ['--view', join(dir, 'view.html'), '--csv', join(dir, 'run.csv'),
        '--plot', join(dir, 'plot.svg')], { cwd: dir, encoding: 'utf8' });
      return { stdout, csv: join(dir, 'run.csv') };
    },
  },
  {
    name: 'a scenario on the first design',
    make(dir) {
      const scenario = join(dir, 'first.scn');
      writeFileSync(scenario, [
        'design PLQ-500', 'boot', 'play wave.mtn 1', 'run', 'play </script> 1', 'mover J 11 3000', 'run',
        'mover J 42 -2000', 'run', '',
      ].join('\n'));
      const stdout = execFileSync(args.sim, [scenario, '--motion-dir', join(args.samples, 'plq500'),
        '--view', join(dir, 'view.html'), '--csv', join(dir, 'run.csv')], { encoding: 'utf8' });
      return { stdout, csv: join(dir, 'run.csv') };
    },
  },
  {
    name: 'quelbor-mtn view of a sample (second design)',
    make(dir) {
      const stdout = execFileSync(args.mtn, ['view', join(args.samples, 'plq6000', 'sit.mtn'), '--design', 'KTV-3',
        '-o', join(dir, 'view.html')], { encoding: 'utf8' });
      // The same run as a scenario gives the CSV to compare with.
      execFileSync(args.sim, ['--quiet', '-', '--motion-dir', join(args.samples, 'plq6000'), '--csv',
        join(dir, 'run.csv')], { input: 'design KTV-3\nboot\nplay sit.mtn 1\nrun\n' });
      return { stdout, csv: join(dir, 'run.csv') };
    },
  },
];

// Reads back from the scene the angle each revolute joint turned about its
// axis (degrees), the ghost's too, and the lowest point of each leg.
function sceneState() {
  const view = window.quelborView;
  const angles = (robot) => {
    const out = {};
    for (const joint of Object.values(robot.joints)) {
      if (joint.jointType !== 'revolute') continue;
      // A joint never turned keeps its origin and has none stored.
      if (!joint.origQuaternion) {
        out[joint.name] = 0;
        continue;
      }
      // q = inverse(origin) * quaternion: the turn the joint added.
      const o = joint.origQuaternion;
      const q = joint.quaternion;
      const w = o.w * q.w + o.x * q.x + o.y * q.y + o.z * q.z;
      const x = o.w * q.x - o.x * q.w - o.y * q.z + o.z * q.y;
      const y = o.w * q.y + o.x * q.z - o.y * q.w - o.z * q.x;
      const z = o.w * q.z - o.x * q.y + o.y * q.x - o.z * q.w;
      const along = x * joint.axis.x + y * joint.axis.y + z * joint.axis.z;
      out[joint.name] = (2 * Math.atan2(along, w) * 180) / Math.PI;
    }
    return out;
  };
  const robot = view.robot;
  robot.updateMatrixWorld(true);
  const feet = [];
  for (let leg = 1; leg <= 4; ++leg) {
    let lowest = Infinity;
    robot.joints[`leg${leg}-j1`].traverse((o) => {
      if (!o.isMesh) return;
      const e = o.matrixWorld.elements;
      const p = o.geometry.attributes.position.array;
      for (let i = 0; i < p.length; i += 3) {
        lowest = Math.min(lowest, e[2] * p[i] + e[6] * p[i + 1] + e[10] * p[i + 2] + e[14]);
      }
    });
    feet.push(lowest);
  }
  // Whether the ghost draws the shapes of a link (a joint's own, or the
  // body's), and the joints above each joint.
  const ghostDraws = (object) => {
    let drawn = false;
    const walk = (o) => {
      for (const c of o.children) {
        if (c.isURDFJoint) continue;
        if (c.isMesh) {
          let shown = true;
          for (let p = c; p; p = p.parent) shown &&= p.visible;
          drawn ||= shown;
        }
        walk(c);
      }
    };
    walk(object);
    return drawn;
  };
  const ghostLinks = {};
  const above = {};
  for (const joint of Object.values(view.ghost.joints)) {
    if (joint.jointType !== 'revolute') continue;
    ghostLinks[joint.name] = ghostDraws(joint);
    above[joint.name] = [];
    for (let p = joint.parent; p; p = p.parent) {
      if (p.isURDFJoint && p.jointType === 'revolute') above[joint.name].push(p.name);
    }
  }
  return {
    frame: view.frame(),
    slider: Number(document.getElementById('slider').value),
    robot: angles(robot),
    ghost: angles(view.ghost),
    ghostLinks,
    ghostBody: ghostDraws(view.ghost.links.body),
    above,
    ghostKey: document.getElementById('ghost-key').className,
    feet,
  };
}

function near(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
}

let chromium;
before(async () => {
  chromium = await launch();
});
after(async () => {
  await chromium?.close();
  rmSync(work, { recursive: true, force: true });
});

runs.forEach((run, r) => {
  describe(run.name, () => {
    let page;
    let problems;
    let account;
    let csv;
    before(async () => {
      const dir = mkdtempSync(join(work, `run${r}-`));
      const made = run.make(dir);
      account = accountLines(made.stdout);
      csv = readCsv(made.csv);
      ({ page, problems } = await open(chromium.browser, pathToFileURL(join(dir, 'view.html')).href));
      await page.waitForFunction(() => document.body.dataset.ready === 'true' || !document.getElementById('failure').hidden,
        { timeout: 60000 });
    });
    after(async () => {
      await page?.close();
    });

    test('loads with no page error and no console error', async () => {
      assert.equal(await page.evaluate(() => document.getElementById('failure').hidden), true);
      assert.deepEqual(problems, []);
    });

    test('lists the events of the account, and a click moves the time there', async () => {
      const listed = await page.$$eval('#events li', (items) => items.map((li) => [Number(li.dataset.frame),
        li.lastChild.textContent]));
      assert.deepEqual(listed, account);
      assert.ok(listed.some(([, text]) => text.startsWith('start-up finished: "GO"')), 'GO is listed');
      assert.ok(listed.some(([, text]) => /^motion \S+ started$/.test(text)), 'a motion start is listed');
      assert.ok(listed.some(([, text]) => /^motion \S+ ended/.test(text)), 'a motion end is listed');
      const items = await page.$$('#events li');
      for (const i of [items.length - 2, 2]) {
        await items[i].click();
        const state = await page.evaluate(sceneState);
        assert.equal(state.frame, listed[i][0], `clicked "${listed[i][1]}"`);
        assert.equal(state.slider, listed[i][0]);
        const clock = await page.$eval('#clock', (e) => e.textContent);
        assert.match(clock, new RegExp(`^${(listed[i][0] / FPS).toFixed(3)} s · frame ${listed[i][0]} of`));
      }
    });

    test('the ground shows the support polygon and the centre of mass, coloured by the CSV\'s margin, and the CSV\'s ZMP', async () => {
      const motion = account.find(([, text]) => /^motion \S+ started$/.test(text))[0];
      const go = account.find(([, text]) => text.startsWith('start-up finished'))[0];
      for (const f of [go, go + 100, motion + 37, motion + 100, csv.length - 1]) {
        const shown = await page.evaluate((frame) => {
          window.quelborView.setFrame(frame);
          const footing = window.quelborView.footing;
          const [polygon, centre, zmp] = footing.children;
          return {
            zmp: zmp.visible ? [zmp.position.x, zmp.position.y] : null,
            visible: footing.visible,
            corners: polygon.geometry.attributes.position?.count ?? 0,
            colour: polygon.material.color.getHex(),
            centreColour: centre.material.color.getHex(),
          };
        }, f);
        const margin = csv[f].marginMm;
        assert.ok(margin !== null, `the CSV has a margin at frame ${f}`);
        assert.equal(shown.visible, true, `the footing is drawn at frame ${f}`);
        assert.ok(shown.corners >= 1, `the polygon has corners at frame ${f}`);
        const expected = margin < 0 ? 0xd62828 : margin < 10 ? 0xf08c00 : 0x2e9d4a;
        assert.equal(shown.colour, expected, `the polygon's colour at frame ${f} (margin ${margin} mm)`);
        assert.equal(shown.centreColour, expected, `the centre's colour at frame ${f}`);
        assert.ok(csv[f].zmp && shown.zmp, `the CSV and the ground show a ZMP at frame ${f}`);
        shown.zmp.forEach((m, i) => near(m, csv[f].zmp[i], 0.00011, `the ZMP's ${'xy'[i]} at frame ${f} (m)`));
      }
    });

    test('at the home posture every foot stands on the ground', async () => {
      const go = account.find(([, text]) => text.startsWith('start-up finished'))[0];
      await page.evaluate((f) => window.quelborView.setFrame(f), go);
      const state = await page.evaluate(sceneState);
      assert.equal(state.feet.length, 4);
      state.feet.forEach((z, leg) => near(z, 0, 0.005, `leg ${leg + 1}'s lowest point (m)`));
    });

    test('the joints take the commanded angles; the ghost shows the links that lag, at the measured ones', async () => {
      // Frames of the start-up, the moves and the motions, and the last one.
      const last = csv.length - 1;
      const motion = account.find(([, text]) => /^motion \S+ started$/.test(text))[0];
      const frames = [0, 150, 700, motion + 37, motion + 100, last];
      let partSeen = false;
      for (const f of frames) {
        await page.evaluate((frame) => window.quelborView.setFrame(frame), f);
        const state = await page.evaluate(sceneState);
        assert.equal(state.frame, f);
        const lags = {};
        for (const [name, commanded] of Object.entries(csv[f].commanded)) {
          const measured = csv[f].measured[name];
          const expected = commanded ?? measured;
          near(state.robot[name], expected, 0.006, `${name} at frame ${f}`);
          lags[name] = Math.abs(expected - measured) > 0.5;
        }
        // A link stands apart when its joint, or one above it, lags.
        let shown = 0;
        for (const [name, drawn] of Object.entries(state.ghostLinks)) {
          const apart = lags[name] || state.above[name].some((j) => lags[j]);
          assert.equal(drawn, apart, `${name}'s link in the ghost at frame ${f}`);
          if (drawn) near(state.ghost[name], csv[f].measured[name], 0.006, `${name}'s ghost at frame ${f}`);
          shown += drawn;
        }
        assert.equal(state.ghostBody, false, `no ghost of the body at frame ${f}`);
        assert.equal(state.ghostKey === 'shown', shown > 0, `the legend's key at frame ${f}`);
        partSeen ||= shown > 0 && shown < Object.keys(state.ghostLinks).length;
      }
      assert.ok(partSeen, 'some chosen frame has some links, not all, apart from the commanded angles');
    });

    test('plays and pauses', async () => {
      await page.evaluate(() => window.quelborView.setFrame(0));
      await page.select('#speed', '4');
      await page.click('#play');
      await page.waitForFunction(() => window.quelborView.frame() > 60, { timeout: 20000 });
      await page.click('#play');
      const paused = await page.evaluate(() => window.quelborView.frame());
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(await page.evaluate(() => window.quelborView.frame()), paused);
      assert.match(await page.$eval('#play', (b) => b.textContent), /Play/);
    });
  });
});

// A robot with a body of its own (physics) gives a pose per frame; the page
// places the body there instead of at the standing height.
describe('a run with body poses', () => {
  const FIRST = { x: 0.3, y: -0.2, z: 0.25, roll: 10, pitch: -20, yaw: 30 };
  const LATER = { x: -0.1, y: 0.05, z: 0.12, roll: 0, pitch: 0, yaw: -90 };
  const CHANGE = 100;
  let page;
  let problems;
  before(async () => {
    const dir = mkdtempSync(join(work, 'body-'));
    const path = join(dir, 'view.html');
    execFileSync(args.sim, ['--quiet', '-', '--view', path], { input: 'boot\n' });
    let html = readFileSync(path, 'utf8');
    const frames = Number(/"frames":(\d+),/.exec(html)[1]);
    const position = Buffer.alloc(frames * 12);
    const angles = Buffer.alloc(frames * 6);
    for (let f = 0; f < frames; ++f) {
      const p = f < CHANGE ? FIRST : LATER;
      [p.x, p.y, p.z].forEach((m, i) => position.writeInt32LE(Math.round(m * 10000), 12 * f + 4 * i));
      [p.roll, p.pitch, p.yaw].forEach((d, i) => angles.writeInt16LE(Math.round(d * 100), 6 * f + 2 * i));
    }
    // The page's own poses (the ideal robot tracked over the ground) give way to these.
    const body = /"body":(null|\{[^{}]*\})/;
    assert.ok(body.test(html));
    html = html.replace(body, `"body":{"position":"${position.toString('base64')}",` +
      `"angles":"${angles.toString('base64')}"}`);
    writeFileSync(path, html);
    ({ page, problems } = await open(chromium.browser, pathToFileURL(path).href));
    await page.waitForFunction(() => document.body.dataset.ready === 'true', { timeout: 60000 });
  });
  after(async () => {
    await page?.close();
  });

  test("places the body at each frame's pose", async () => {
    for (const [frame, pose] of [[0, FIRST], [CHANGE - 1, FIRST], [CHANGE, LATER], [CHANGE + 50, LATER]]) {
      const m = await page.evaluate((f) => {
        window.quelborView.setFrame(f);
        const body = window.quelborView.robot.links.body;
        body.updateMatrixWorld(true);
        return Array.from(body.matrixWorld.elements);
      }, frame);
      // Rotation about the world's x, then y, then z: R = Rz(yaw) Ry(pitch) Rx(roll).
      const [r, p, y] = [pose.roll, pose.pitch, pose.yaw].map((d) => (d * Math.PI) / 180);
      const [cr, sr, cp, sp, cy, sy] = [Math.cos(r), Math.sin(r), Math.cos(p), Math.sin(p), Math.cos(y), Math.sin(y)];
      const R = [
        [cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr],
        [sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr],
        [-sp, cp * sr, cp * cr],
      ];
      for (let row = 0; row < 3; ++row) {
        for (let col = 0; col < 3; ++col) near(m[col * 4 + row], R[row][col], 1e-3, `R[${row}][${col}] at frame ${frame}`);
      }
      near(m[12], pose.x, 1e-4, `x at frame ${frame}`);
      near(m[13], pose.y, 1e-4, `y at frame ${frame}`);
      near(m[14], pose.z, 1e-4, `z at frame ${frame}`);
    }
    assert.deepEqual(problems, []);
  });
});

// A crawl on the physics robot: the body goes over the ground, and the page
// draws its path (a trail, and footprints where the weight bore) and the
// figures of how it stands.
describe('a crawl on the physics robot', () => {
  let page;
  let problems;
  let rows;
  before(async () => {
    const dir = mkdtempSync(join(work, 'crawl-'));
    execFileSync(args.mtn, ['gait', 'crawl', '--design', 'KTV-3', '--cycles', '2', '-o', join(dir, 'crawl.mtn')]);
    const scenario = join(dir, 'crawl.scn');
    writeFileSync(scenario, 'design KTV-3\nboot\nplay crawl.mtn 1\nrun\n');
    execFileSync(args.sim, ['--quiet', '--robot', 'physics', '--motion-dir', dir, '--view', join(dir, 'view.html'),
      '--csv', join(dir, 'run.csv'), scenario]);
    const [header, ...lines] = readFileSync(join(dir, 'run.csv'), 'utf8').trim().split('\n');
    const column = (name) => header.split(',').indexOf(name);
    const columns = ['base_x', 'base_y', 'base_roll', 'base_pitch', 'margin_mm'].map(column);
    rows = lines.map((line) => {
      const v = line.split(',');
      const [x, y, roll, pitch, margin] = columns.map((c) => (v[c] === '' ? NaN : Number(v[c])));
      return { x, y, roll, pitch, margin };
    });
    ({ page, problems } = await open(chromium.browser, pathToFileURL(join(dir, 'view.html')).href));
    await page.waitForFunction(() => document.body.dataset.ready === 'true', { timeout: 60000 });
  });
  after(async () => {
    await page?.close();
  });

  // The trail's and the footprints' points drawn at frame f, and the figures.
  const drawnAt = (f) => page.evaluate((frame) => {
    window.quelborView.setFrame(frame);
    const points = (track) => {
      const out = [];
      for (let i = 0; i < track.shown; ++i) out.push(track.at(i));
      return out;
    };
    const { path } = window.quelborView;
    return {
      trail: points(path.trail),
      prints: points(path.prints),
      figures: document.querySelector('#footing-key .figures').textContent,
    };
  }, f);

  const extent = (points) => {
    const xs = points.map(([x]) => x);
    const ys = points.map(([, y]) => y);
    return [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
  };

  test("the trail covers the body's travel up to the frame shown, and footprints mark where the weight bore", async () => {
    const last = rows.length - 1;
    const travel = extent(rows.map((r) => [r.x, r.y]));
    assert.ok(travel[1] - travel[0] > 0.05, `the body went ${travel[0]} to ${travel[1]} m`);
    for (const f of [Math.round(last / 2), last]) {
      const drawn = await drawnAt(f);
      const expected = extent(rows.slice(0, f + 1).map((r) => [r.x, r.y]));
      extent(drawn.trail).forEach((v, i) => near(v, expected[i], 0.003, `the trail's extent [${i}] at frame ${f}`));
      assert.ok(drawn.prints.length > 0, `footprints at frame ${f}`);
      // Each lies within a leg's reach of where the body went.
      for (const [x, y] of drawn.prints) {
        assert.ok(x > expected[0] - 0.3 && x < expected[1] + 0.3 && y > expected[2] - 0.3 && y < expected[3] + 0.3,
          `footprint ${x}, ${y} at frame ${f}`);
      }
    }
    const [middle, end] = [await drawnAt(Math.round(last / 2)), await drawnAt(last)];
    assert.ok(end.trail.length > middle.trail.length && end.prints.length > middle.prints.length,
      'the path grows as the time goes on');
    assert.deepEqual(problems, []);
  });

  test('the figures give the margin and the tilt of the frame shown', async () => {
    for (const f of [Math.round(rows.length / 3), rows.length - 1]) {
      const { figures } = await drawnAt(f);
      const m = /^margin (-?[\d.]+) mm · tilt ([\d.]+)° \(roll (-?[\d.]+)°, pitch (-?[\d.]+)°\)$/.exec(figures);
      assert.ok(m, figures);
      const r = rows[f];
      const rad = Math.PI / 180;
      const tilt = Math.acos(Math.cos(r.roll * rad) * Math.cos(r.pitch * rad)) / rad;
      near(Number(m[1]), r.margin, 0.051, `the margin at frame ${f}`);
      near(Number(m[2]), tilt, 0.051, `the tilt at frame ${f}`);
      near(Number(m[3]), r.roll, 0.051, `the roll at frame ${f}`);
      near(Number(m[4]), r.pitch, 0.051, `the pitch at frame ${f}`);
    }
  });
});

// The SVG plot as a browser draws it: no text runs past the picture's edge,
// the longest legends ("head-roll (= head-pan)") included.
describe('the SVG plot', () => {
  test('every text lies within the picture', async () => {
    const dir = mkdtempSync(join(work, 'plot-'));
    const path = join(dir, 'boot.svg');
    execFileSync(args.sim, ['--quiet', '-', '--plot', path], { input: 'boot\n' });
    const { page, problems } = await open(chromium.browser, pathToFileURL(path).href);
    const { width, texts } = await page.evaluate(() => {
      // The picture is drawn at its own size: one unit is one pixel.
      const svg = document.documentElement;
      const picture = svg.getBoundingClientRect();
      return {
        width: svg.viewBox.baseVal.width,
        texts: [...svg.querySelectorAll('text')].map((t) => {
          const box = t.getBoundingClientRect();
          return { text: t.textContent, left: box.left - picture.left, right: box.right - picture.left };
        }),
      };
    });
    await page.close();
    assert.ok(texts.some(({ text }) => text.includes(' (= ')), 'a legend names the joint it stands for');
    for (const { text, left, right } of texts) {
      assert.ok(left >= 0 && right <= width, `"${text}" spans ${left.toFixed(1)} to ${right.toFixed(1)}, the picture ${width}`);
    }
    assert.deepEqual(problems, []);
  });
});
