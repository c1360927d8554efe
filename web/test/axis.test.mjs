// The degree axis that the pages' plots share, as plain numbers, as high as
// the SVG plot's, and with the SVG plot's ticks.
//
//   node web/test/axis.test.mjs
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { MIN_SPAN_DEG, degreeRange, niceTicks } from '../src/axis.js';

test('the axis spans the angles, at least MIN_SPAN_DEG, centred on a small move', () => {
  const half = MIN_SPAN_DEG / 2;
  const cases = [
    // [what, lo, hi, expected lo, expected hi]
    ['no angles', Infinity, -Infinity, -half, half],
    ['one resting angle', 30, 30, 30 - half, 30 + half],
    ['a small move', -4, 6, 1 - half, 1 + half],
    ['just short of the span', 0, 2 * half - 1, -0.5, 2 * half - 0.5],
    ['exactly the span', -90, -90 + MIN_SPAN_DEG, -90, -90 + MIN_SPAN_DEG],
    ['a wide move', -120, 45.5, -120, 45.5],
  ];
  for (const [what, lo, hi, wantLo, wantHi] of cases) {
    assert.deepEqual(degreeRange(lo, hi), { lo: wantLo, hi: wantHi }, what);
  }
});

test('the pages draw as high an axis as the SVG plot', () => {
  const plot = readFileSync(new URL('../../sim/outputs/PlotPicture.cpp', import.meta.url), 'utf8');
  const svg = /constexpr double kMinSpanDeg = ([\d.]+);/.exec(plot);
  assert.ok(svg, 'kMinSpanDeg not found in sim/outputs/PlotPicture.cpp');
  assert.equal(MIN_SPAN_DEG, Number(svg[1]));
});

test('the ticks follow the table that the SVG plot is tested with too', () => {
  const table = readFileSync(new URL('../../tests/ticks.txt', import.meta.url), 'utf8');
  const near = (a, b) => Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b));
  let cases = 0;
  for (const line of table.split('\n')) {
    if (line.trim() === '' || line.startsWith('#')) continue;
    ++cases;
    const [given, want, ticks] = line.split('|').map((part) => part.trim().split(/\s+/));
    const [lo, hi, count] = given.slice(0, 3).map(Number);
    assert.ok(['yes', 'no'].includes(given[3]) && want.length === 4, line);
    const [step, decimals, wantLo, wantHi] = want.map(Number);
    const t = niceTicks(lo, hi, count, { widen: given[3] === 'yes' });
    assert.ok(near(t.step, step), `${line}: step ${t.step}`);
    assert.equal(t.decimals, decimals, line);
    assert.ok(near(t.lo, wantLo) && near(t.hi, wantHi), `${line}: ${t.lo} .. ${t.hi}`);
    const values = ticks.map(Number);
    assert.equal(t.values.length, values.length, line);
    t.values.forEach((v, i) => assert.ok(near(v, values[i]) && !Object.is(v, -0), `${line}: ${v}`));
  }
  assert.ok(cases >= 10, `${cases} cases`);
});
