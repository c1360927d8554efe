// The commanded angles of one chain over the whole run, with a cursor at the
// current frame. The curves are drawn once per chain and size, as the lowest
// and highest angle per pixel column; each frame only copies them and draws
// the cursor, so a long run plays as fast as a short one.
import { degreeRange, niceTicks } from './axis.js';

const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b'];
const PAD = { left: 42, right: 10, top: 10, bottom: 22 };

export class Curves {
  constructor(canvas, legend, run) {
    this.canvas = canvas;
    this.legend = legend;
    this.run = run;
    this.chain = 0;
    this.plot = document.createElement('canvas');
    this.width = 0;
    this.height = 0;
    this.cursor = -1;
  }

  setChain(chain) {
    this.chain = chain;
    this.width = 0;  // redraw
  }

  jointsOfChain() {
    const out = [];
    this.run.chains.forEach((c, j) => {
      if (c === this.chain) out.push(j);
    });
    return out;
  }

  x(frame) {
    const last = Math.max(this.run.frames - 1, 1);
    return PAD.left + (frame / last) * (this.width - PAD.left - PAD.right);
  }

  drawPlot() {
    const ratio = window.devicePixelRatio || 1;
    this.width = this.canvas.clientWidth;
    this.height = this.canvas.clientHeight;
    for (const c of [this.canvas, this.plot]) {
      c.width = Math.round(this.width * ratio);
      c.height = Math.round(this.height * ratio);
    }
    const g = this.plot.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = '#fff';
    g.fillRect(0, 0, this.width, this.height);
    const run = this.run;
    const joints = this.jointsOfChain();
    const frames = run.frames;
    const columns = Math.max(1, Math.floor(this.width - PAD.left - PAD.right));

    // Lowest and highest angle per column and joint.
    const lo = joints.map(() => new Float32Array(columns).fill(Infinity));
    const hi = joints.map(() => new Float32Array(columns).fill(-Infinity));
    let min = Infinity;
    let max = -Infinity;
    for (let f = 0; f < frames; ++f) {
      const col = Math.min(columns - 1, Math.floor((f / Math.max(frames - 1, 1)) * columns));
      for (let k = 0; k < joints.length; ++k) {
        const v = run.commandedAt(f, joints[k]);
        if (v < lo[k][col]) lo[k][col] = v;
        if (v > hi[k][col]) hi[k][col] = v;
      }
    }
    for (let k = 0; k < joints.length; ++k) {
      for (let c = 0; c < columns; ++c) {
        if (lo[k][c] < min) min = lo[k][c];
        if (hi[k][c] > max) max = hi[k][c];
      }
    }
    ({ lo: min, hi: max } = degreeRange(min, max));
    const top = PAD.top;
    const bottom = this.height - PAD.bottom;
    const y = (v) => bottom - ((v - min) / (max - min)) * (bottom - top);

    // Axes: degrees on the left, seconds below.
    g.font = '11px sans-serif';
    g.strokeStyle = '#e3e6ea';
    g.fillStyle = '#555';
    g.lineWidth = 1;
    const degrees = niceTicks(min, max, 5);
    g.textAlign = 'right';
    g.textBaseline = 'middle';
    for (const v of degrees.values) {
      g.beginPath();
      g.moveTo(PAD.left, y(v));
      g.lineTo(this.width - PAD.right, y(v));
      g.stroke();
      g.fillText(`${v.toFixed(degrees.decimals)}°`, PAD.left - 4, y(v));
    }
    const time = niceTicks(0, run.seconds(Math.max(frames - 1, 1)), Math.max(2, Math.floor(this.width / 80)));
    g.textAlign = 'center';
    g.textBaseline = 'top';
    for (const s of time.values) {
      const px = this.x(s * run.fps);
      g.beginPath();
      g.moveTo(px, top);
      g.lineTo(px, bottom);
      g.stroke();
      g.fillText(`${s.toFixed(time.decimals)} s`, px, bottom + 4);
    }

    // One band per column and joint: a line for a short run, the spread of
    // a column's frames for a long one.
    joints.forEach((j, k) => {
      g.strokeStyle = COLOURS[k % COLOURS.length];
      g.lineWidth = 1.5;
      g.beginPath();
      let started = false;
      for (let c = 0; c < columns; ++c) {
        if (!Number.isFinite(lo[k][c])) continue;
        const px = PAD.left + c + 0.5;
        if (!started) {
          g.moveTo(px, y(lo[k][c]));
          started = true;
        } else {
          g.lineTo(px, y(lo[k][c]));
        }
        if (hi[k][c] !== lo[k][c]) g.lineTo(px, y(hi[k][c]));
      }
      g.stroke();
    });

    this.legend.replaceChildren(...joints.map((j, k) => {
      const item = document.createElement('span');
      item.className = 'key';
      item.style.setProperty('--colour', COLOURS[k % COLOURS.length]);
      item.textContent = run.joints[j];
      return item;
    }));
  }

  // Copies the curves and draws the cursor at frame f.
  draw(f) {
    if (this.canvas.clientWidth !== this.width || this.canvas.clientHeight !== this.height) {
      this.drawPlot();
      this.cursor = -1;
    }
    if (f === this.cursor) return;
    this.cursor = f;
    const g = this.canvas.getContext('2d');
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.drawImage(this.plot, 0, 0);
    const ratio = window.devicePixelRatio || 1;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.strokeStyle = '#111';
    g.lineWidth = 1;
    g.beginPath();
    const px = Math.round(this.x(f)) + 0.5;
    g.moveTo(px, PAD.top);
    g.lineTo(px, this.height - PAD.bottom);
    g.stroke();
  }
}
