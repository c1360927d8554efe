// The live panel: the robot in 3D as the stream shows it, a slider and
// fields per joint, the motion files with a play button each, a scrolling
// plot of one chain and the account. Everything it shows comes from the
// server's lines; everything it does goes out as scenario lines.
import { FootingKey } from './ground.js';
import { Connection, pageToken } from './live.js';
import { RobotScene } from './robot.js';
import { Strip } from './strip.js';

const RATE = 25;  // joint lines a second
const DEG = 180 / Math.PI;
const ACCOUNT_LINES = 400;
// Where the model gives no range.
const FALLBACK_RANGE = [-120, 120];
// How long a joint's slider stays where the user left it before it follows the robot again.
const FOLLOW_AFTER_MS = 1500;

function $(id) {
  return document.getElementById(id);
}

function element(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  Object.assign(e, props);
  e.append(...children);
  return e;
}

function kindOf(text) {
  if (text.startsWith('start-up finished')) return 'go';
  if (/^motion \S* (started|ended|still playing)/.test(text)) return 'motion';
  if (/not loaded|dropped|refused|^fault|^service log/.test(text)) return 'refusal';
  return 'command';
}

// Hundredths of a degree in the protocols' signed 16 bits.
function hundredths(value) {
  return Math.max(-32768, Math.min(32767, Math.round(Number(value) * 100)));
}

class Panel {
  constructor() {
    this.channels = [];
    this.commanded = {};
    this.measured = {};
    this.account = [];
    this.refusals = [];
    this.files = [];
    this.motionSettings = {};
    this.scene = null;
    this.body = null;  // the last body line, for a robot with a body
    this.seconds = null;  // robot time of the last joints line
    this.footing = null;  // the last footing line
    this.key = new FootingKey($('footing-key'));
    this.lastStand = 0;
    this.connected = false;
    this.strip = new Strip($('plot'), $('legend'));
    $('chain').addEventListener('change', () => this.strip.setChain(Number($('chain').value)));
    this.connection = new Connection((m) => this.onLine(m), (state) => this.onState(state));
  }

  onState(state) {
    this.connected = state === 'connected';
    $('status').textContent = state;
    $('status').classList.toggle('down', !this.connected);
    if (this.connected) this.connection.send(`joints ${RATE}`);
  }

  onLine(m) {
    switch (m.kind) {
      case 'design':
        $('design').textContent = `design ${m.name}`;
        this.loadRobot();
        break;
      case 'chains':
        this.setChains(m.names);
        break;
      case 'channels':
        this.setChannels(m.channels);
        break;
      case 'files':
        this.setFiles(m.names);
        break;
      case 'account':
        this.addAccount(m.seconds, m.text);
        break;
      case 'joints':
        this.onJoints(m);
        break;
      case 'body':
        this.onBody(m);
        break;
      case 'footing':
        this.onFooting(m);
        break;
      case 'error':
        this.refusals.push(`${m.line}: ${m.reason}`);
        this.addAccount(null, `refused: ${m.line}: ${m.reason}`, 'refusal');
        break;
      case 'bye':
        $('status').textContent = 'the server stopped';
        break;
      default:
        break;
    }
  }

  async loadRobot() {
    if (this.scene) return;
    const response = await fetch('robot.urdf', { headers: { Authorization: `Bearer ${pageToken()}` } });
    if (!response.ok) throw new Error(`the robot model: HTTP ${response.status}`);
    this.scene = new RobotScene($('robot'), await response.text());
    this.scene.showGhost([]);
    this.standUp(true);
    this.buildJoints();
  }

  // The plot's choice of chain, by the server's names.
  setChains(names) {
    const select = $('chain');
    const chosen = Number(select.value) || 0;
    select.textContent = '';
    names.forEach((name, c) => select.append(element('option', { value: c, textContent: name })));
    select.value = String(Math.min(chosen, names.length - 1));
    this.strip.setChain(Number(select.value));
  }

  setChannels(channels) {
    const same = channels.length === this.channels.length && channels.every((c, i) => c.name === this.channels[i].name
      && c.key === this.channels[i].key && c.chain === this.channels[i].chain);
    if (same) return;
    this.channels = channels;
    this.strip.setChannels(channels);
    this.buildJoints();
  }

  // The joint rows. A key commands the first joint that carries it: the
  // ears, listed after the head, carry head joints' keys and get no row.
  buildJoints() {
    const table = $('joints');
    table.textContent = '';
    const keyed = new Set();
    for (const { name, key } of this.channels) {
      if (keyed.has(key)) continue;
      keyed.add(key);
      const limit = this.scene?.robot.joints[name]?.limit;
      const [lo, hi] = limit && limit.upper > limit.lower
        ? [Math.floor(limit.lower * DEG), Math.ceil(limit.upper * DEG)] : FALLBACK_RANGE;
      const slider = element('input', { type: 'range', min: lo, max: hi, step: 0.5, value: 0 });
      const target = element('input', { type: 'number', min: lo, max: hi, step: 0.5, value: 0, title: 'target (°)' });
      const speed = element('input', { type: 'number', min: 0, step: 1, placeholder: '°/s', title: 'speed (°/s)' });
      const accel = element('input', { type: 'number', min: 0, step: 1, placeholder: '°/s²', title: 'acceleration (°/s²)' });
      const angles = element('td', { className: 'angles' });
      const row = element('tr');
      const sendTarget = (degrees) => this.connection.send(`mover J ${key} ${hundredths(degrees)}`, `J${key}`);
      slider.addEventListener('input', () => {
        row.touched = performance.now();
        target.value = slider.value;
        sendTarget(slider.value);
      });
      target.addEventListener('change', () => {
        row.touched = performance.now();
        slider.value = target.value;
        sendTarget(target.value);
      });
      speed.addEventListener('change', () => this.connection.send(`mover V ${key} ${hundredths(speed.value)}`));
      accel.addEventListener('change', () => this.connection.send(`mover A ${key} ${hundredths(accel.value)}`));
      row.append(element('td', { className: 'name', textContent: name }), element('td', {}, slider),
        element('td', {}, target), element('td', {}, speed), element('td', {}, accel), angles);
      row.dataset.joint = name;
      Object.assign(row, { angles, slider, target, touched: -Infinity });
      table.append(row);
    }
  }

  // The list is built anew when a file changes; the counts typed in stay.
  setFiles(names) {
    const table = $('motions');
    const refresh = this.files.length > 0;
    this.files = names;
    table.textContent = '';
    for (const name of names) {
      const settings = this.motionSettings[name] || (this.motionSettings[name] = { count: 1, frames: 16 });
      const count = element('input', { type: 'number', min: 0, max: 65535, value: settings.count, title: 'play count' });
      const frames = element('input', { type: 'number', min: 2, max: 16, value: settings.frames, title: 'frames per vector' });
      count.addEventListener('change', () => { settings.count = count.value; });
      frames.addEventListener('change', () => { settings.frames = frames.value; });
      const play = element('button', { type: 'button', textContent: '▶ play' });
      play.addEventListener('click', () => this.connection.send(`play ${name} ${count.value} ${frames.value}`));
      const row = element('tr', {}, element('td', { textContent: name }), element('td', {}, 'count ', count),
        element('td', {}, 'frames ', frames), element('td', {}, play));
      row.dataset.motion = name;
      if (refresh) row.classList.add('changed');
      table.append(row);
    }
    if (refresh) $('motions-note').textContent = `(list refreshed ${new Date().toLocaleTimeString()})`;
  }

  addAccount(seconds, text, kind = kindOf(text)) {
    this.account.push(text);
    const list = $('account');
    const time = seconds === null ? '' : `${seconds.toFixed(3)} s`;
    const item = element('li', { className: kind }, element('span', { className: 'time', textContent: time }), text);
    list.append(item);
    while (list.children.length > ACCOUNT_LINES) list.firstChild.remove();
    item.scrollIntoView({ block: 'nearest' });
  }

  onJoints(m) {
    this.seconds = m.seconds;
    const rows = new Map([...$('joints').children].map((r) => [r.dataset.joint, r]));
    this.channels.forEach(({ name }, i) => {
      this.commanded[name] = m.commanded[i];
      this.measured[name] = m.measured[i];
      const row = rows.get(name);
      if (row) {
        const c = m.commanded[i] === null ? '–' : m.commanded[i].toFixed(2);
        row.angles.textContent = `${c} / ${m.measured[i].toFixed(2)}°`;
        // The controls follow the robot, except while someone works them.
        const idle = performance.now() - row.touched > FOLLOW_AFTER_MS && document.activeElement !== row.target;
        if (idle && m.commanded[i] !== null) {
          row.slider.value = String(m.commanded[i]);
          row.target.value = m.commanded[i].toFixed(1);
        }
      }
    });
    this.strip.add({ seconds: m.seconds, commanded: m.commanded, measured: m.measured });
    if (this.scene) {
      this.scene.setAngles(this.measured);
      if (!this.body) this.standUp(false);
    }
  }

  // A robot with a body tells where it is; the model stands where it stands.
  onBody(m) {
    const first = !this.body;
    this.body = m;
    if (!this.scene) return;
    const rad = Math.PI / 180;
    this.scene.setBodyPose({
      ...m.position, roll: m.degrees.roll * rad, pitch: m.degrees.pitch * rad, yaw: m.degrees.yaw * rad,
    });
    if (first) this.scene.aimCamera(m.position.z);
    this.scene.path.addBody(m.seconds, m.position.x, m.position.y);
    this.scene.showPathUpTo(Infinity);
  }

  // The body's roll and pitch (radians): level without a body line.
  tilt() {
    const rad = Math.PI / 180;
    return this.body ? { roll: this.body.degrees.roll * rad, pitch: this.body.degrees.pitch * rad }
      : { roll: 0, pitch: 0 };
  }

  // What bears the weight, drawn on the ground as the page of a run draws it.
  onFooting(m) {
    this.footing = m;
    this.key.show(m, this.tilt());
    if (!this.scene) return;
    this.scene.setFooting(m);
    this.scene.path.addSupports(m.seconds, m.seconds, m.polygon);
    this.scene.showPathUpTo(Infinity);
  }

  // Puts the feet on the ground; a few times a second is enough.
  standUp(aim) {
    const now = performance.now();
    if (!aim && now - this.lastStand < 200) return;
    this.lastStand = now;
    const height = this.scene.standingHeight(this.measured);
    this.scene.setBodyPose({ x: 0, y: 0, z: height, roll: 0, pitch: 0, yaw: 0 });
    if (aim) this.scene.aimCamera(height);
  }

  // The angle the 3D model shows, in degrees, for the tests.
  sceneAngle(name) {
    const joint = this.scene?.robot.joints[name];
    return joint ? joint.angle * DEG : null;
  }

  frame() {
    this.scene?.render();
    this.strip.draw();
  }
}

const panel = new Panel();
window.panel = panel;
const loop = () => {
  panel.frame();
  requestAnimationFrame(loop);
};
requestAnimationFrame(loop);
