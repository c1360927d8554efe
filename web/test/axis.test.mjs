// The degree axis that the pages' plots share, as plain numbers, and as high
// as the SVG plot's.
//
//   node web/test/axis.test.mjs
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { MIN_SPAN_DEG, degreeRange } from '../src/axis.js';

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
  const plot = readFileSync(new URL('../../sim/Plot.cpp', import.meta.url), 'utf8');
  const svg = /constexpr double kMinSpanDeg = ([\d.]+);/.exec(plot);
  assert.ok(svg, 'kMinSpanDeg not found in sim/Plot.cpp');
  assert.equal(MIN_SPAN_DEG, Number(svg[1]));
});
