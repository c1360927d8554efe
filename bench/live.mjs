// Live use's figures: the spread of the intervals between the virtual
// robot's ready signals (target: 99th percentile within 2 ms of 8 ms) while
// ten clients stream every joint at 125 lines a second, and the delay from a
// command's arrival to the first frame that carries it (target: at most two
// frames). The server measures both on its own clock and reports them on
// "stats". A measurement, not a test: it prints figures and fails only if a
// tool does.
//
//   node --experimental-websocket bench/live.mjs [--build build/release] [--seconds 20] [--clients 10]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { values: args } = parseArgs({
  options: {
    build: { type: 'string', default: 'build/release' },
    seconds: { type: 'string', default: '20' },
    clients: { type: 'string', default: '10' },
  },
});
if (typeof WebSocket === 'undefined') {
  console.error('bench/live.mjs: run it with node --experimental-websocket');
  process.exit(2);
}
const build = resolve(root, args.build);
const work = mkdtempSync(join(tmpdir(), 'quelbor-live-bench-'));
writeFileSync(join(work, 'boot.scn'), 'boot\n');

const server = spawn(join(build, 'sim', 'quelbor-sim'), ['--serve', '--port', '0', '--quiet', '--motion-dir',
  join(build, 'samples', 'plq6000'), join(work, 'boot.scn')], { stdio: ['ignore', 'inherit', 'pipe'] });
// The address comes on standard error; what else comes there is passed on.
const url = await new Promise((found, failed) => {
  let out = '';
  server.stderr.on('data', (chunk) => {
    process.stderr.write(chunk);
    out += chunk;
    const m = /serving on http:\/\/([^/]+)\/\?token=(\S+)/.exec(out);
    if (m) found({ host: m[1], token: m[2] });
  });
  server.on('exit', () => failed(new Error(`quelbor-sim ended early:\n${out}`)));
});

function connect() {
  return new Promise((done, failed) => {
    const socket = new WebSocket(`ws://${url.host}/ws?token=${url.token}`);
    const client = { socket, lines: 0, answers: [], waiting: [] };
    socket.addEventListener('message', (e) => {
      for (const line of String(e.data).split('\n')) {
        if (!line) continue;
        ++client.lines;
        if (line === 'ok' || line === 'busy' || line.startsWith('error: ') || line.startsWith('stats ')) {
          if (line.startsWith('stats ')) client.stats = line;
          else client.waiting.shift()?.(line);
        }
      }
    });
    socket.addEventListener('open', () => done(client));
    socket.addEventListener('error', () => failed(new Error('cannot connect')));
  });
}

function ask(client, line) {
  return new Promise((done) => {
    client.waiting.push(done);
    client.socket.send(line);
  });
}

const streamers = [];
for (let i = 0; i < Number(args.clients); ++i) {
  const c = await connect();
  await ask(c, 'joints 125');
  streamers.push(c);
}
// Joints keep moving: leg targets swing back and forth, a new one every 100 ms.
const driver = await connect();
const until = Date.now() + Number(args.seconds) * 1000;
let n = 0;
while (Date.now() < until) {
  const key = [11, 21, 31, 41][n % 4];
  await ask(driver, `mover J ${key} ${n % 8 < 4 ? 2500 : -2500}`);
  ++n;
  await new Promise((r) => setTimeout(r, 100));
}
await ask(driver, 'stats');
const stats = driver.stats;
const lines = streamers.reduce((sum, c) => sum + c.lines, 0);

function field(name, unit) {
  const m = new RegExp(`${name} n (\\d+) p50 ([\\d.]+) p99 ([\\d.]+) max ([\\d.]+) ${unit}`).exec(stats);
  return m ? { n: Number(m[1]), p50: Number(m[2]), p99: Number(m[3]), max: Number(m[4]) } : null;
}
const pace = field('ready-interval', 'ms');
const delay = field('command-to-frame', 'frames');
console.log(`live: ${args.clients} clients streaming every joint at 125 lines/s for ${args.seconds} s, ${n} commands,`
  + ` ${lines} lines received`);
console.log(`  ready-signal interval: p50 ${pace.p50} ms, p99 ${pace.p99} ms, max ${pace.max} ms over ${pace.n}`
  + ` (target: p99 within 2 ms of 8 ms: ${Math.abs(pace.p99 - 8) <= 2 ? 'met' : 'missed'})`);
console.log(`  command to first frame: p50 ${delay.p50}, p99 ${delay.p99}, max ${delay.max} frames over ${delay.n}`
  + ` (target: at most 2 frames: ${delay.max <= 2 ? 'met' : `p99 ${delay.p99 <= 2 ? 'met' : 'missed'}, max missed`})`);
console.log(`  ${stats}`);

for (const c of [...streamers, driver]) c.socket.close();
server.kill('SIGINT');
await new Promise((r) => server.on('exit', r));
rmSync(work, { recursive: true, force: true });
