// The page of one run: the robot in 3D, the player, the events and the
// curves of a chain. Everything it shows comes from the JSON the simulator
// embedded in the page.
import { Curves } from './curves.js';
import { FootingKey } from './ground.js';
import { RobotScene } from './robot.js';
import { Run, countAtOrBefore } from './run.js';

const SPEEDS = [0.25, 0.5, 1, 2, 4];
// A joint whose measured angle is further than this from the commanded one
// lags: the ghost shows the links it moves at the measured angles.
const GHOST_DEGREES = 0.5;

function $(id) {
  return document.getElementById(id);
}

function eventKind(text) {
  if (text.startsWith('start-up finished')) return 'go';
  if (/^motion \S* (started|ended|still playing)/.test(text)) return 'motion';
  if (/not loaded|dropped|refused|^fault|^service log/.test(text)) return 'refusal';
  return 'command';
}

class Player {
  constructor(run) {
    this.run = run;
    this.last = Math.max(run.frames - 1, 0);
    this.frame = -1;
    this.time = 0;  // robot seconds
    this.playing = false;
    this.speed = 1;

    this.scene = new RobotScene($('robot'), run.urdf);
    this.home = {};
    run.joints.forEach((name, j) => { this.home[name] = run.home[j]; });
    this.height = this.scene.standingHeight(this.home);
    this.scene.aimCamera(this.height);
    // The body's path over the whole run; each frame shows it up to itself.
    const path = this.scene.path;
    for (let f = 0; run.bodyPosition && f < run.frames; ++f) {
      const p = run.bodyPoseAt(f);
      path.addBody(run.seconds(f), p.x, p.y);
    }
    // A footing holds until the next one, the last to the run's end.
    run.footings.forEach((footing, i) => {
      const until = i + 1 < run.footings.length ? run.footings[i + 1].frame - 1 : this.last;
      path.addSupports(run.seconds(footing.frame), run.seconds(Math.max(footing.frame, until)), footing.polygon);
    });
    this.key = new FootingKey($('footing-key'));

    this.curves = new Curves($('curves'), $('legend'), run);
    this.commanded = {};
    this.measured = {};
    this.buildControls();
    this.buildEvents();
    this.setFrame(0);
  }

  buildControls() {
    const run = this.run;
    $('title').textContent = run.title;
    document.title = run.title || document.title;
    $('subtitle').textContent = run.subtitle;
    const slider = $('slider');
    slider.max = String(this.last);
    slider.addEventListener('input', () => this.setFrame(Number(slider.value)));
    $('play').addEventListener('click', () => (this.playing ? this.pause() : this.play()));
    const speed = $('speed');
    for (const s of SPEEDS) {
      const option = document.createElement('option');
      option.value = String(s);
      option.textContent = `${s}×`;
      option.selected = s === 1;
      speed.append(option);
    }
    speed.addEventListener('change', () => { this.speed = Number(speed.value); });
    const chain = $('chain');
    run.chainNames.forEach((name, c) => {
      const option = document.createElement('option');
      option.value = String(c);
      option.textContent = name;
      chain.append(option);
    });
    chain.addEventListener('change', () => {
      this.curves.setChain(Number(chain.value));
      this.curves.draw(this.frame);
    });
    document.addEventListener('keydown', (e) => {
      if (e.target.tagName === 'INPUT' && e.target.type !== 'range') return;
      if (e.key === ' ') {
        e.preventDefault();
        this.playing ? this.pause() : this.play();
      } else if (e.key === 'ArrowRight' || e.key === 'ArrowLeft') {
        e.preventDefault();
        this.pause();
        this.setFrame(this.frame + (e.key === 'ArrowRight' ? 1 : -1));
      }
    });
  }

  buildEvents() {
    const list = $('events');
    this.eventItems = this.run.events.map((event) => {
      const item = document.createElement('li');
      item.className = eventKind(event.text);
      item.dataset.frame = String(event.frame);
      const time = document.createElement('span');
      time.className = 'time';
      time.textContent = `${this.run.seconds(event.frame).toFixed(3)} s`;
      const text = document.createElement('span');
      text.textContent = event.text;
      item.append(time, text);
      item.addEventListener('click', () => {
        this.pause();
        this.setFrame(event.frame);
      });
      list.append(item);
      return item;
    });
    this.current = null;
  }

  play() {
    if (this.frame >= this.last) this.setFrame(0);
    this.playing = true;
    this.lastTick = performance.now();
    $('play').textContent = '❚❚ Pause';
  }

  pause() {
    this.playing = false;
    $('play').textContent = '▶ Play';
  }

  setFrame(f) {
    f = Math.max(0, Math.min(this.last, Math.round(f)));
    this.time = this.run.seconds(f);
    this.show(f);
  }

  // Poses the robot and its ghost for frame f and moves the cursors there.
  show(f) {
    if (f === this.frame) return;
    this.frame = f;
    const run = this.run;
    const lagging = [];
    run.joints.forEach((name, j) => {
      const c = run.commandedAt(f, j);
      const m = run.measuredAt(f, j);
      this.commanded[name] = c;
      this.measured[name] = m;
      if (Math.abs(c - m) > GHOST_DEGREES) lagging.push(name);
    });
    this.scene.setAngles(this.commanded);
    const bodyPose = run.bodyPoseAt(f);
    const pose = bodyPose || { x: 0, y: 0, z: this.height, roll: 0, pitch: 0, yaw: 0 };
    this.scene.setBodyPose(pose);
    // A robot with a body walks, or falls: the camera goes with it.
    if (bodyPose) this.scene.follow(bodyPose);
    const footing = run.footingAt(f);
    this.scene.setFooting(footing);
    this.scene.showPathUpTo(run.seconds(f));
    this.key.show(footing, pose);
    if (lagging.length) {
      this.scene.setAngles(this.measured, this.scene.ghost);
      this.scene.setBodyPose(pose, this.scene.ghost);
    }
    this.scene.showGhost(lagging);
    $('ghost-key').classList.toggle('shown', lagging.length > 0);

    $('slider').value = String(f);
    $('clock').textContent =
      `${run.seconds(f).toFixed(3)} s · frame ${f} of ${this.last}`;
    this.curves.draw(f);
    this.markEvent(f);
  }

  // Highlights the last event at or before frame f.
  markEvent(f) {
    const n = countAtOrBefore(this.run.events, f);
    const item = n > 0 ? this.eventItems[n - 1] : null;
    if (item === this.current) return;
    if (this.current) this.current.classList.remove('current');
    this.current = item;
    if (item) {
      item.classList.add('current');
      const list = $('events');
      const top = item.offsetTop - list.offsetTop;
      if (top < list.scrollTop || top > list.scrollTop + list.clientHeight - item.offsetHeight) {
        list.scrollTop = top - list.clientHeight / 3;
      }
    }
  }

  tick(now) {
    if (this.playing) {
      const dt = Math.min((now - this.lastTick) / 1000, 0.25);
      this.time += dt * this.speed;
      const f = Math.min(this.last, Math.floor(this.time * this.run.fps + 1e-9));
      this.show(f);
      if (f >= this.last) this.pause();
    }
    this.lastTick = now;
    this.scene.render();
  }
}

function start() {
  let player;
  try {
    const json = JSON.parse($('quelbor-run').textContent);
    player = new Player(new Run(json));
  } catch (e) {
    $('failure').textContent = `This view cannot be shown: ${e.message}`;
    $('failure').hidden = false;
    throw e;
  }
  // For the browser tests and the benchmark.
  window.quelborView = {
    player,
    robot: player.scene.robot,
    ghost: player.scene.ghost,
    footing: player.scene.footing,
    path: player.scene.path,
    run: player.run,
    height: player.height,
    setFrame: (f) => { player.pause(); player.setFrame(f); player.scene.render(); },
    frame: () => player.frame,
    play: (speed = 1) => { player.speed = speed; player.play(); },
    pause: () => player.pause(),
    drawn: () => player.scene.drawn,
  };
  const loop = (now) => {
    player.tick(now);
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  document.body.dataset.ready = 'true';
}

start();
