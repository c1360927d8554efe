// Live use's figures: the spread of the intervals between the virtual
// robot's ready signals (target: 99th percentile within 2 ms of 8 ms) while
// ten clients stream every joint at 125 lines a second, and the delay from a
// command's arrival to the first frame that carries it (target: at most two
// frames). The server measures both on its own clock and reports them on
// "stats". Then, with the clients still streaming, the round trip of the
// line client (quelbor-sim --connect): a line written to its standard input
// to its answer on standard output (target: p50 under 5 ms), and the time
// from Ctrl-C to the exit. A measurement, not a test: it prints figures and
// fails only if a tool does.
//
// --case picks what else goes on meanwhile:
//   plain           nothing
//   blocked-stdout  the account goes to a pipe that nobody reads (after a
//                   flood of account lines that fills it)
//   stats-flood     one more client sends messages of 64 "stats" lines, one
//                   after the other
//
//   node --experimental-websocket bench/live.mjs [--build build/release] [--seconds 20] [--clients 10]
//        [--case plain|blocked-stdout|stats-flood]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { values: args } = parseArgs({
  options: {
    build: { type: 'string', default: 'build/release' },
    seconds: { type: 'string', default: '20' },
    clients: { type: 'string', default: '10' },
    case: { type: 'string', default: 'plain' },
  },
});
if (!['plain', 'blocked-stdout', 'stats-flood'].includes(args.case)) {
  console.error(`bench/live.mjs: --case ${args.case}: plain, blocked-stdout or stats-flood`);
  process.exit(2);
}
const blocked = args.case === 'blocked-stdout';
if (typeof WebSocket === 'undefined') {
  console.error('bench/live.mjs: run it with node --experimental-websocket');
  process.exit(2);
}
const build = resolve(root, args.build);
const work = mkdtempSync(join(tmpdir(), 'quelbor-live-bench-'));
writeFileSync(join(work, 'boot.scn'), 'boot\n');

// Blocked: the account goes to a pipe that this process never reads.
const server = spawn(join(build, 'sim', 'quelbor-sim'), ['--serve', '--port', '0', ...(blocked ? [] : ['--quiet']),
  '--motion-dir', join(build, 'samples', 'plq6000'), join(work, 'boot.scn')],
{ stdio: ['ignore', blocked ? 'pipe' : 'inherit', 'pipe'] });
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
if (blocked) {
  // 12,800 account lines: beyond the pipe's 64 KiB and the writer's queue.
  for (let m = 0; m < 200; ++m) {
    await ask(driver, Array.from({ length: 64 }, (_, i) => `mover V 11 ${1000 + m * 64 + i}`).join('\n'));
  }
}
let flooding = args.case === 'stats-flood';
const statsFlood = flooding ? (async () => {
  const flooder = await connect();
  const message = Array(64).fill('stats').join('\n');
  let messages = 0;
  while (flooding) {
    await ask(flooder, message);
    ++messages;
  }
  flooder.socket.close();
  return messages;
})() : Promise.resolve(0);
const until = Date.now() + Number(args.seconds) * 1000;
let n = 0;
while (Date.now() < until) {
  const key = [11, 21, 31, 41][n % 4];
  await ask(driver, `mover J ${key} ${n % 8 < 4 ? 2500 : -2500}`);
  ++n;
  await new Promise((r) => setTimeout(r, 100));
}
flooding = false;
const statsMessages = await statsFlood;
await ask(driver, 'stats');
const stats = driver.stats;
const lines = streamers.reduce((sum, c) => sum + c.lines, 0);

function field(name, unit) {
  const m = new RegExp(`${name} n (\\d+) p50 ([\\d.]+) p99 ([\\d.]+) max ([\\d.]+) ${unit}`).exec(stats);
  return m ? { n: Number(m[1]), p50: Number(m[2]), p99: Number(m[3]), max: Number(m[4]) } : null;
}
const pace = field('ready-interval', 'ms');
const delay = field('command-to-frame', 'frames');
console.log(`live (${args.case}): ${args.clients} clients streaming every joint at 125 lines/s for ${args.seconds} s,`
  + ` ${n} commands, ${lines} lines received${statsMessages ? `, ${statsMessages} messages of 64 stats lines` : ''}`);
console.log(`  ready-signal interval: p50 ${pace.p50} ms, p99 ${pace.p99} ms, max ${pace.max} ms over ${pace.n}`
  + ` (target: p99 within 2 ms of 8 ms: ${Math.abs(pace.p99 - 8) <= 2 ? 'met' : 'missed'})`);
console.log(`  command to first frame: p50 ${delay.p50}, p99 ${delay.p99}, max ${delay.max} frames over ${delay.n}`
  + ` (target: at most 2 frames: ${delay.max <= 2 ? 'met' : `p99 ${delay.p99 <= 2 ? 'met' : 'missed'}, max missed`})`);
console.log(`  ${stats}`);

// The line client's round trips, each line sent once the previous one was answered.
async function lineClientRoundTrips(count) {
  const client = spawn(join(build, 'sim', 'quelbor-sim'), ['--connect', `http://${url.host}/?token=${url.token}`, '-'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  let pending = '';
  let answered = null;
  client.stdout.on('data', (chunk) => {
    pending += chunk;
    for (let nl; (nl = pending.indexOf('\n')) >= 0; pending = pending.slice(nl + 1)) {
      const line = pending.slice(0, nl);
      if (line === 'ok' || line === 'busy' || line.startsWith('error: ')) answered?.(line);
    }
  });
  const ms = [];
  const warmUp = 5;
  for (let i = 0; i < count + warmUp; ++i) {
    const start = process.hrtime.bigint();
    await new Promise((done) => {
      answered = done;
      client.stdin.write('trace off\n');
    });
    if (i >= warmUp) ms.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  client.stdin.end();
  await new Promise((r) => client.on('exit', r));
  ms.sort((a, b) => a - b);
  const at = (q) => ms[Math.floor(q * (ms.length - 1))];
  return { n: ms.length, p50: at(0.5), p99: at(0.99), max: ms[ms.length - 1] };
}
const trip = await lineClientRoundTrips(200);
console.log(`  --connect round trip: p50 ${trip.p50.toFixed(2)} ms, p99 ${trip.p99.toFixed(2)} ms, max`
  + ` ${trip.max.toFixed(2)} ms over ${trip.n} (target: p50 under 5 ms: ${trip.p50 < 5 ? 'met' : 'missed'})`);
console.log(`  machine: ${cpus().length} cores, load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);

// Ctrl-C with the clients still connected (and, blocked, the pipe still unread).
const interrupted = process.hrtime.bigint();
server.kill('SIGINT');
const code = await new Promise((r) => server.on('exit', (c) => r(c)));
const exitMs = Number(process.hrtime.bigint() - interrupted) / 1e6;
console.log(`  Ctrl-C to exit: ${exitMs.toFixed(1)} ms, status ${code} (target: within 500 ms:`
  + ` ${exitMs <= 500 ? 'met' : 'missed'})`);
for (const c of [...streamers, driver]) c.socket.close();
rmSync(work, { recursive: true, force: true });
