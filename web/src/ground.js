// What the ground tells, on both pages: the body's path (a trail under where
// the body went, and a footprint where something bore weight) and a line of
// figures on how the robot stands. The support polygon and the centre of
// mass themselves are the scene's (RobotScene.setFooting).
import * as THREE from 'three';

// A new trail point once the body moved this far (metres) from the last.
const TRAIL_STEP = 0.002;
// A support seen again within this distance (metres) is the same one; one
// that bears the weight this long (seconds) leaves a footprint.
const PRINT_RADIUS = 0.015;
const PRINT_DWELL = 0.2;
// Beyond this many points the oldest half goes: a live panel runs for days.
const MAX_POINTS = 250000;

export const FOOTING_LEGEND = 'on the ground: what bears the weight and the centre of mass, green with a margin of '
  + '10 mm or more, orange thinner, red outside; blue, where the body went; grey discs, where something came down '
  + 'and bore the weight';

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

// A footprint: a disc flat on the ground, eight triangles about its centre.
const PRINT_SIZE = 0.011;  // radius, metres
const DISC = [];
for (let k = 0; k < 8; ++k) {
  const [a, b] = [k, k + 1].map((i) => (i * Math.PI) / 4);
  DISC.push([0, 0], [PRINT_SIZE * Math.cos(a), PRINT_SIZE * Math.sin(a)],
    [PRINT_SIZE * Math.cos(b), PRINT_SIZE * Math.sin(b)]);
}

// Points on the ground, each with the time it came at, in time order, and
// drawn up to a time: each point is `shape`'s vertices about it (its first
// vertex is the point itself).
class Track {
  constructor(object, z, shape = [[0, 0]]) {
    this.object = object;
    this.z = z;
    this.shape = shape;
    this.vertices = new Float32Array(0);
    this.frames = [];  // the times
    this.shown = 0;
  }

  get length() {
    return this.frames.length;
  }

  add(t, x, y) {
    if (this.frames.length >= MAX_POINTS) this.dropOldestHalf();
    const per = 3 * this.shape.length;
    const n = this.frames.length;
    if (per * (n + 1) > this.vertices.length) {
      const grown = new Float32Array(Math.max(per * 1024, 2 * this.vertices.length));
      grown.set(this.vertices);
      this.vertices = grown;
      this.object.geometry.setAttribute('position', new THREE.BufferAttribute(this.vertices, 3));
    }
    this.shape.forEach(([dx, dy], i) => this.vertices.set([x + dx, y + dy, this.z], per * n + 3 * i));
    this.frames.push(t);
    this.object.geometry.attributes.position.needsUpdate = true;
  }

  dropOldestHalf() {
    const per = 3 * this.shape.length;
    const half = this.frames.length >> 1;
    this.vertices.copyWithin(0, per * half, per * this.frames.length);
    this.frames.splice(0, half);
    this.shown = -1;
  }

  // Point i's x and y.
  at(i) {
    const per = 3 * this.shape.length;
    return [this.vertices[per * i], this.vertices[per * i + 1]];
  }

  // The points of times up to t; false when that changed nothing.
  showUpTo(t) {
    let lo = 0;
    let hi = this.frames.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.frames[mid] <= t) lo = mid + 1;
      else hi = mid;
    }
    if (lo === this.shown) return false;
    this.shown = lo;
    this.object.geometry.setDrawRange(0, lo * this.shape.length);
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
    const printDots = new THREE.Mesh(new THREE.BufferGeometry(), new THREE.MeshBasicMaterial({
      color: 0x3d4650, transparent: true, opacity: 0.7, depthWrite: false,
    }));
    printDots.name = 'footprints';
    // Both drawn range by range: their bounds change as they grow.
    trailLine.frustumCulled = false;
    printDots.frustumCulled = false;
    this.group.add(trailLine, printDots);
    this.trail = new Track(trailLine, 0.0008);
    this.prints = new Track(printDots, 0.0003, DISC);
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
  // from time `from` to `to`. A corner within PRINT_RADIUS of one of the
  // last call's is the same support, moved on (a foot rolls, a leg slides
  // while the body lies); one that bears the weight for PRINT_DWELL leaves a
  // footprint where it came down, once.
  addSupports(from, to, polygon) {
    const kept = [];
    for (const [x, y] of polygon) {
      let nearest = null;
      let distance = PRINT_RADIUS;
      for (const s of this.supports) {
        const d = Math.hypot(x - s.x, y - s.y);
        if (d < distance && !kept.includes(s)) [nearest, distance] = [s, d];
      }
      const support = nearest || { downX: x, downY: y, since: from, printed: false };
      Object.assign(support, { x, y });
      kept.push(support);
    }
    this.supports = kept;
    for (const s of kept.filter((k) => !k.printed && to - k.since >= PRINT_DWELL).sort((a, b) => a.since - b.since)) {
      s.printed = true;
      const n = this.prints.length;
      this.prints.add(Math.max(s.since + PRINT_DWELL, n > 0 ? this.prints.frames[n - 1] : -Infinity), s.downX, s.downY);
    }
  }

  // Shows what came up to time t (Infinity: everything); whether that changed.
  showUpTo(t) {
    const trail = this.trail.showUpTo(t);
    const prints = this.prints.showUpTo(t);
    return trail || prints;
  }
}
