// What the ground tells, on both pages: the body's path (a trail under where
// the body went, and a footprint where something bore weight) and a line of
// figures on how the robot stands. The support polygon and the centre of
// mass themselves are the scene's (RobotScene.setFooting).
import * as THREE from 'three';

// A new trail point once the body moved this far (metres) from the last.
const TRAIL_STEP = 0.002;
// A support that stays within this distance (metres) of where it came down
// for this long (seconds) leaves a footprint: a foot set down rolls and slips
// a little.
const PRINT_RADIUS = 0.015;
const PRINT_DWELL = 0.2;
// Beyond this many points the oldest half goes: a live panel runs for days.
const MAX_POINTS = 250000;

export const FOOTING_LEGEND = 'on the ground: what bears the weight and the centre of mass, green with a margin of '
  + '10 mm or more, orange thinner, red outside; blue, where the body went; dots, where the weight bore';

// The body's tilt from upright (degrees), for roll and pitch in radians about
// the world's x and y: the angle between its up axis and the world's.
export function tiltDegrees(pose) {
  const c = Math.cos(pose.roll) * Math.cos(pose.pitch);
  return (Math.acos(Math.max(-1, Math.min(1, c))) * 180) / Math.PI;
}

function fixed(value, decimals) {
  const text = value.toFixed(decimals);
  // A value that rounds to zero is zero, as the account writes it.
  return Number(text) === 0 ? (0).toFixed(decimals) : text;
}

// "margin 23.4 mm · tilt 2.1° (roll 1.5°, pitch -1.5°)"; "" with no footing.
export function footingFigures(footing, pose) {
  if (!footing) return '';
  const margin = Number.isNaN(footing.marginMm) ? 'nothing bears the weight'
    : `margin ${fixed(footing.marginMm, 1)} mm`;
  const deg = 180 / Math.PI;
  return `${margin} · tilt ${fixed(tiltDegrees(pose), 1)}° (roll ${fixed(pose.roll * deg, 1)}°, `
    + `pitch ${fixed(pose.pitch * deg, 1)}°)`;
}

// The key in a corner of the 3D view: the figures of the moment above the
// legend. `element` is positioned in the view's box.
export class FootingKey {
  constructor(element) {
    Object.assign(element.style, {
      position: 'absolute', left: '10px', bottom: '8px', maxWidth: '60%', padding: '3px 8px', color: '#5b6670',
      background: 'rgba(255, 255, 255, 0.8)', borderRadius: '3px', pointerEvents: 'none',
    });
    this.figures = document.createElement('div');
    this.figures.className = 'figures';
    this.figures.style.color = '#1d2329';
    const legend = document.createElement('div');
    legend.textContent = FOOTING_LEGEND;
    element.replaceChildren(this.figures, legend);
  }

  show(footing, pose) {
    const text = footingFigures(footing, pose);
    if (this.figures.textContent !== text) this.figures.textContent = text;
  }
}

// A dot of the texture's size, for the footprints.
function disc() {
  const size = 32;
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  const g = canvas.getContext('2d');
  g.fillStyle = '#ffffff';
  g.beginPath();
  g.arc(size / 2, size / 2, size / 2 - 1, 0, 2 * Math.PI);
  g.fill();
  return new THREE.CanvasTexture(canvas);
}

// Points on the ground, each with the time it came at, in time order;
// drawn up to a time.
class Track {
  constructor(object, z) {
    this.object = object;
    this.z = z;
    this.xy = new Float32Array(0);
    this.frames = [];  // the times
    this.shown = 0;
  }

  get length() {
    return this.frames.length;
  }

  add(frame, x, y) {
    if (this.frames.length >= MAX_POINTS) this.dropOldestHalf();
    const n = this.frames.length;
    if (3 * (n + 1) > this.xy.length) {
      const grown = new Float32Array(Math.max(3 * 1024, 2 * this.xy.length));
      grown.set(this.xy);
      this.xy = grown;
      this.object.geometry.setAttribute('position', new THREE.BufferAttribute(this.xy, 3));
    }
    this.xy.set([x, y, this.z], 3 * n);
    this.frames.push(frame);
    this.object.geometry.attributes.position.needsUpdate = true;
  }

  dropOldestHalf() {
    const half = this.frames.length >> 1;
    this.xy.copyWithin(0, 3 * half, 3 * this.frames.length);
    this.frames.splice(0, half);
  }

  at(i) {
    return [this.xy[3 * i], this.xy[3 * i + 1]];
  }

  // The points of times up to f; false when that changed nothing.
  showUpTo(f) {
    let lo = 0;
    let hi = this.frames.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.frames[mid] <= f) lo = mid + 1;
      else hi = mid;
    }
    if (lo === this.shown) return false;
    this.shown = lo;
    this.object.geometry.setDrawRange(0, lo);
    return true;
  }
}

// The body's path: the trail of its position on the ground and the
// footprints of what bore its weight, fed in time order (seconds of robot
// time) and drawn up to a time.
export class GroundPath {
  constructor() {
    this.group = new THREE.Group();
    this.group.name = 'path';
    const trailLine = new THREE.Line(new THREE.BufferGeometry(), new THREE.LineBasicMaterial({ color: 0x1f77b4 }));
    trailLine.name = 'trail';
    const printDots = new THREE.Points(new THREE.BufferGeometry(), new THREE.PointsMaterial({
      color: 0x3d4650, size: 0.025, map: disc(), alphaTest: 0.5, transparent: true, opacity: 0.8,
    }));
    printDots.name = 'footprints';
    // Both drawn range by range: their bounds change as they grow.
    trailLine.frustumCulled = false;
    printDots.frustumCulled = false;
    this.group.add(trailLine, printDots);
    this.trail = new Track(trailLine, 0.0008);
    this.prints = new Track(printDots, 0.0003);
    // The supports of the last call: where each came down and since when.
    this.supports = [];
  }

  // Where the body is over the ground at time t.
  addBody(t, x, y) {
    const n = this.trail.length;
    if (n > 0) {
      const [lx, ly] = this.trail.at(n - 1);
      if (Math.hypot(x - lx, y - ly) < TRAIL_STEP) return;
    }
    this.trail.add(t, x, y);
  }

  // The support polygon's corners (metres, on the ground) bore the weight
  // from time `from` to `to`. A corner that stays within PRINT_RADIUS of
  // where it came down for PRINT_DWELL leaves a footprint there; one that
  // slides on (a leg moved while the body lies) leaves none.
  addSupports(from, to, polygon) {
    const kept = [];
    for (const [x, y] of polygon) {
      let support = this.supports.find((s) => Math.hypot(x - s.x, y - s.y) < PRINT_RADIUS && !kept.includes(s));
      if (!support) support = { x, y, since: from, printed: false };
      kept.push(support);
    }
    this.supports = kept;
    for (const s of kept.filter((k) => !k.printed && to - k.since >= PRINT_DWELL).sort((a, b) => a.since - b.since)) {
      s.printed = true;
      const n = this.prints.length;
      this.prints.add(Math.max(s.since + PRINT_DWELL, n > 0 ? this.prints.frames[n - 1] : -Infinity), s.x, s.y);
    }
  }

  // Shows what came up to time t (Infinity: everything); whether that changed.
  showUpTo(t) {
    const trail = this.trail.showUpTo(t);
    const prints = this.prints.showUpTo(t);
    return trail || prints;
  }
}
