// The degree axis of the pages' plots: at least MIN_SPAN_DEG high, so that a
// small move stays small, and as high as in the SVG plot (sim/Plot.cpp), so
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
