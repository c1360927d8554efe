// A scrolling plot of one chain's joints: the last seconds of commanded
// (solid) and measured (dashed) angles, newest at the right.
import { degreeRange, niceTicks } from './axis.js';

const COLOURS = ['#1f77b4', '#d62728', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b'];
const PAD = { left: 42, right: 10, top: 10, bottom: 20 };
const WINDOW_SECONDS = 10;
const KEEP = 2000;  // samples; at the panel's rate, more than the window

export class Strip {
  constructor(canvas, legend) {
    this.canvas = canvas;
    this.legend = legend;
    this.names = [];
    this.chains = [];  // each joint's chain, by index
    this.samples = [];  // { seconds, commanded[], measured[] }
    this.chain = 0;
    this.ticks = [];  // the degree labels drawn last
    this.dirty = true;
  }

  // The joints as the server lists them: { name, chain }.
  setChannels(channels) {
    this.names = channels.map((c) => c.name);
    this.chains = channels.map((c) => c.chain);
    this.samples = [];
    this.setChain(this.chain);
  }

  setChain(chain) {
    this.chain = chain;
    this.legend.textContent = '';
    this.joints().forEach((j, i) => {
      const key = document.createElement('span');
      key.className = 'key';
      key.style.setProperty('--colour', COLOURS[i % COLOURS.length]);
      key.textContent = this.names[j];
      this.legend.append(key);
    });
    this.dirty = true;
  }

  joints() {
    const out = [];
    this.chains.forEach((c, j) => {
      if (c === this.chain) out.push(j);
    });
    return out;
  }

  add(sample) {
    this.samples.push(sample);
    if (this.samples.length > KEEP) this.samples.splice(0, this.samples.length - KEEP);
    this.dirty = true;
  }

  draw() {
    if (!this.dirty) return;
    this.dirty = false;
    const ratio = window.devicePixelRatio || 1;
    const width = this.canvas.clientWidth;
    const height = this.canvas.clientHeight;
    if (width === 0 || height === 0) return;
    this.canvas.width = Math.round(width * ratio);
    this.canvas.height = Math.round(height * ratio);
    const g = this.canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = '#fff';
    g.fillRect(0, 0, width, height);
    const joints = this.joints();
    const last = this.samples.length ? this.samples[this.samples.length - 1].seconds : 0;
    const first = last - WINDOW_SECONDS;
    const shown = this.samples.filter((s) => s.seconds >= first);
    let lo = Infinity;
    let hi = -Infinity;
    for (const s of shown) {
      for (const j of joints) {
        for (const v of [s.commanded[j], s.measured[j]]) {
          if (v === null || v === undefined) continue;
          lo = Math.min(lo, v);
          hi = Math.max(hi, v);
        }
      }
    }
    ({ lo, hi } = degreeRange(lo, hi));
    const x = (t) => PAD.left + ((t - first) / WINDOW_SECONDS) * (width - PAD.left - PAD.right);
    const y = (v) => PAD.top + ((hi - v) / (hi - lo)) * (height - PAD.top - PAD.bottom);
    g.strokeStyle = '#e3e7eb';
    g.fillStyle = '#5b6670';
    g.font = '11px system-ui, sans-serif';
    g.lineWidth = 1;
    const degrees = niceTicks(lo, hi, 4);
    this.ticks = degrees.values.map((v) => `${v.toFixed(degrees.decimals)}°`);
    for (const v of degrees.values) {
      g.beginPath();
      g.moveTo(PAD.left, y(v));
      g.lineTo(width - PAD.right, y(v));
      g.stroke();
      g.fillText(`${v.toFixed(degrees.decimals)}°`, 4, y(v) + 4);
    }
    g.fillText(`${last.toFixed(1)} s`, width - PAD.right - 44, height - 5);
    joints.forEach((j, i) => {
      g.strokeStyle = COLOURS[i % COLOURS.length];
      for (const [which, dash] of [['commanded', []], ['measured', [4, 3]]]) {
        g.setLineDash(dash);
        g.beginPath();
        let started = false;
        for (const s of shown) {
          const v = s[which][j];
          if (v === null || v === undefined) {
            started = false;
            continue;
          }
          if (started) g.lineTo(x(s.seconds), y(v));
          else g.moveTo(x(s.seconds), y(v));
          started = true;
        }
        g.stroke();
      }
    });
    g.setLineDash([]);
  }
}
