// A run as the page embeds it: JSON with the angles of every frame packed
// as little-endian int16 hundredths of a degree in base64, frame after
// frame, one value per joint.
export const NOT_COMMANDED = -32768;

function bytesOf(base64) {
  const text = atob(base64 || '');
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function int16s(base64) {
  const bytes = bytesOf(base64);
  const view = new DataView(bytes.buffer);
  const out = new Int16Array(bytes.length >> 1);
  for (let i = 0; i < out.length; ++i) out[i] = view.getInt16(2 * i, true);
  return out;
}

function int32s(base64) {
  const bytes = bytesOf(base64);
  const view = new DataView(bytes.buffer);
  const out = new Int32Array(bytes.length >> 2);
  for (let i = 0; i < out.length; ++i) out[i] = view.getInt32(4 * i, true);
  return out;
}

// How many entries of `list` (in frame order) lie at or before frame f.
export function countAtOrBefore(list, f) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].frame <= f) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export class Run {
  constructor(json) {
    this.title = json.title || '';
    this.subtitle = json.subtitle || '';
    this.fps = json.framesPerSecond || 125;
    this.frames = json.frames;
    this.joints = json.joints;
    this.chains = json.chains;
    this.chainNames = json.chainNames;
    this.home = json.home;
    this.events = json.events.map(([frame, text]) => ({ frame, text }));
    this.urdf = json.robot;
    this.commanded = int16s(json.commanded);
    this.measured = int16s(json.measured);
    const n = this.joints.length;
    if (this.commanded.length !== n * this.frames || this.measured.length !== n * this.frames) {
      throw new Error(`the run's angles do not fill ${this.frames} frames of ${n} joints`);
    }
    // Optional body pose per frame (a physics robot): x, y, z in 0.1 mm,
    // roll, pitch, yaw in 0.01 degree.
    this.bodyPosition = json.body ? int32s(json.body.position) : null;
    this.bodyAngles = json.body ? int16s(json.body.angles) : null;
    // Where the footing changes: frame, margin (0.1 mm), the centre of mass
    // and the ZMP on the ground (x, y in 0.1 mm; the ZMP's none when
    // unknown), the corner count, then the support polygon's corners (x, y
    // in 0.1 mm).
    const NONE = -2147483648;
    this.footings = [];
    if (json.footing) {
      const v = int32s(json.footing);
      for (let i = 0; i + 6 < v.length;) {
        const corners = v[i + 6];
        const polygon = [];
        for (let k = 0; k < corners; ++k) polygon.push([v[i + 7 + 2 * k] / 10000, v[i + 8 + 2 * k] / 10000]);
        this.footings.push({
          frame: v[i],
          marginMm: v[i + 1] === NONE ? NaN : v[i + 1] / 10,
          centre: [v[i + 2] / 10000, v[i + 3] / 10000],
          zmp: v[i + 4] === NONE ? null : [v[i + 4] / 10000, v[i + 5] / 10000],
          polygon,
        });
        i += 7 + 2 * corners;
      }
    }
  }

  // The footing at frame f: the last change at or before it; null before any.
  footingAt(f) {
    const n = countAtOrBefore(this.footings, f);
    return n > 0 ? this.footings[n - 1] : null;
  }

  // Degrees of joint j at frame f; the commanded angle falls back on the
  // measured one until a first frame was sent for that joint.
  commandedAt(f, j) {
    const i = f * this.joints.length + j;
    const v = this.commanded[i];
    return (v === NOT_COMMANDED ? this.measured[i] : v) / 100;
  }

  measuredAt(f, j) {
    return this.measured[f * this.joints.length + j] / 100;
  }

  bodyPoseAt(f) {
    if (!this.bodyPosition) return null;
    const p = this.bodyPosition;
    const a = this.bodyAngles;
    const rad = Math.PI / 18000;
    return {
      x: p[3 * f] / 10000, y: p[3 * f + 1] / 10000, z: p[3 * f + 2] / 10000,
      roll: a[3 * f] * rad, pitch: a[3 * f + 1] * rad, yaw: a[3 * f + 2] * rad,
    };
  }

  seconds(f) {
    return f / this.fps;
  }
}
