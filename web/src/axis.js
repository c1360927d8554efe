// The degree axis of the pages' plots: at least MIN_SPAN_DEG high, so that a
// small move stays small, and as high as in the SVG plot (sim/outputs/Plot.cpp), so
// that a run looks the same in both.
export const MIN_SPAN_DEG = 20;

// The axis over angles from lo to hi; with no angles at all (lo above hi, as
// Infinity and -Infinity), the span around 0.
export function degreeRange(lo, hi) {
  if (!(lo <= hi)) {
    lo = 0;
    hi = 0;
  }
  if (hi - lo >= MIN_SPAN_DEG) return { lo, hi };
  const mid = (lo + hi) / 2;
  return { lo: mid - MIN_SPAN_DEG / 2, hi: mid + MIN_SPAN_DEG / 2 };
}

// An axis's ticks: the step, 1, 2 or 5 times a power of ten, nearest to
// cutting lo .. hi into `count` parts; with `widen`, lo and hi moved out to
// multiples of it; the multiples within lo .. hi; and the decimals a label
// needs. The SVG plots' ticks (sim::NiceTicks) are the same, and both are
// tested against one table (tests/ticks.txt).
export function niceTicks(lo, hi, count, { widen = false } = {}) {
  const out = { step: 1, decimals: 0, lo, hi, values: [] };
  const raw = (hi - lo) / Math.max(count, 1);
  if (!Number.isFinite(lo) || !Number.isFinite(hi) || !Number.isFinite(raw)) return out;
  if (raw > 0) {
    const power = 10 ** Math.floor(Math.log10(raw));
    const f = raw / power;
    out.step = (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * power;
  }
  const step = out.step;
  out.decimals = step >= 1 ? 0 : Math.ceil(-Math.log10(step) - 1e-9);
  // Multiples of the step, counted in whole steps so that no error builds up.
  let first = Math.ceil(lo / step - 1e-9);
  let last = Math.floor(hi / step + 1e-9);
  if (widen) {
    out.lo = Math.floor(lo / step + 1e-9) * step;
    out.hi = Math.ceil(hi / step - 1e-9) * step;
    first = Math.round(out.lo / step);
    last = Math.round(out.hi / step);
  }
  for (let k = first; k <= last; ++k) out.values.push(k * step || 0);  // never -0
  return out;
}
