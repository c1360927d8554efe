// The panel's connection to quelbor-sim --serve: one WebSocket, lines in and
// out. Lines go out one at a time, each after the previous one was answered,
// so the panel never meets the server's "busy"; a joint's newer target
// replaces one still waiting to go.

// A line from the server as { kind, ... }.
export function parseLine(line) {
  const space = line.indexOf(' ');
  const kind = space < 0 ? line : line.slice(0, space);
  const rest = space < 0 ? '' : line.slice(space + 1);
  switch (kind) {
    case 'ok':
    case 'busy':
    case 'bye':
      return { kind };
    case 'error:':
      return { kind: 'error', reason: rest };
    case 'design':
      return { kind, name: rest };
    case 'chains':
      return { kind, names: rest.split('|') };
    case 'channels':
      return {
        kind,
        channels: rest.split(' ').filter(Boolean).map((c) => {
          const [name, key, chain] = c.split(':');
          return { name, key: Number(key), chain: Number(chain) };
        }),
      };
    case 'files':
      return { kind, names: rest.split(' ').filter(Boolean) };
    case 'account': {
      const at = rest.indexOf(' ');
      return { kind, seconds: Number(rest.slice(0, at)), text: rest.slice(at + 1) };
    }
    case 'joints': {
      const values = rest.split(' ').map((v) => (v === '-' ? null : Number(v)));
      const seconds = values.shift();
      const commanded = [];
      const measured = [];
      for (let i = 0; i + 1 < values.length; i += 2) {
        commanded.push(values[i]);
        measured.push(values[i + 1]);
      }
      return { kind, seconds, commanded, measured };
    }
    case 'body': {
      const v = rest.split(' ').map(Number);
      return {
        kind,
        seconds: v[0],
        position: { x: v[1], y: v[2], z: v[3] },
        degrees: { roll: v[4], pitch: v[5], yaw: v[6] },
        contacts: v.slice(7, 11).map((c) => c === 1),
      };
    }
    case 'footing': {
      // As the page's run holds a footing: margin (mm, NaN: nothing bears
      // the weight), the centre of mass and the polygon on the ground (m).
      const [seconds, margin, ...v] = rest.split(' ');
      const polygon = [];
      for (let i = 2; i + 1 < v.length; i += 2) polygon.push([Number(v[i]), Number(v[i + 1])]);
      return {
        kind,
        seconds: Number(seconds),
        marginMm: margin === '-' ? NaN : Number(margin),
        centre: [Number(v[0]), Number(v[1])],
        polygon,
      };
    }
    default:
      return { kind, rest };
  }
}

// The token of the address the page was opened with.
export function pageToken() {
  return new URLSearchParams(location.search).get('token') ?? '';
}

export class Connection {
  constructor(onLine, onState) {
    this.onLine = onLine;
    this.onState = onState;
    this.queue = [];  // { line, key } waiting to go
    this.inFlight = null;
    this.open = false;
    // A browser's WebSocket takes no header of ours: the token goes in the query.
    const url = `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws?token=${encodeURIComponent(pageToken())}`;
    this.socket = new WebSocket(url);
    this.socket.addEventListener('open', () => {
      this.open = true;
      this.onState('connected');
      this.pump();
    });
    this.socket.addEventListener('close', () => {
      this.open = false;
      this.onState('disconnected');
    });
    this.socket.addEventListener('message', (e) => {
      for (const line of String(e.data).split('\n')) {
        if (line) this.receive(line);
      }
    });
  }

  receive(line) {
    const parsed = parseLine(line);
    if (parsed.kind === 'ok' || parsed.kind === 'error' || parsed.kind === 'busy') {
      parsed.line = this.inFlight;
      this.inFlight = null;
      this.onLine(parsed);
      this.pump();
      return;
    }
    this.onLine(parsed);
  }

  // `replaces`: a tag; a waiting line with the same tag is replaced.
  send(line, replaces = null) {
    const waiting = replaces === null ? -1 : this.queue.findIndex((q) => q.replaces === replaces);
    if (waiting >= 0) this.queue[waiting].line = line;
    else this.queue.push({ line, replaces });
    this.pump();
  }

  pump() {
    if (!this.open || this.inFlight !== null || this.queue.length === 0) return;
    const next = this.queue.shift();
    this.inFlight = next.line;
    this.socket.send(next.line);
  }
}
