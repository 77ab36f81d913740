// A weak line between a till and the service, on loopback: a TCP relay that carries at most a given
// number of bytes a second each way, reading from either end only as fast as it passes bytes on (so
// the sender waits, as on a slow link). It notes the head of every HTTP request it carries and can
// lose the answer to a chosen one, as a line that drops while the service answers.
import net, { type AddressInfo, type Socket } from 'node:net';

export interface CarriedRequest {
  method: string;
  /** The request's target: path and query. */
  target: string;
  bodyBytes: number;
}

export interface SlowLine {
  /** http://localhost:<port>, for the till's service address. */
  url: string;
  /** Requests carried so far, in the order their heads arrived. */
  requests: CarriedRequest[];
  /**
   * The answer to the next request whose method and target begin with `head` (e.g.
   * "POST /api/sync/push") never arrives: its connection stays open and silent until the till
   * gives up on it.
   */
  loseAnswerTo(head: string): void;
  /** Bytes a second each way from now on; Infinity for a line without limit. */
  setRate(bytesPerSecond: number): void;
  close(): Promise<void>;
}

/** Bytes held between reading and passing on before the sending end is paused. */
const HELD = 16 << 10;
const TICK_MS = 20;

/**
 * Passes bytes from one socket to the other at the line's rate. `drop` says whether arriving bytes
 * are thrown away instead.
 */
function shape(from: Socket, to: Socket, rate: () => number, drop: () => boolean = () => false): void {
  const queue: Buffer[] = [];
  let held = 0;
  let ended = false;
  let allowance = 0;
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    const r = rate();
    // At most a tick's worth saved up, so a pause never turns into a burst.
    allowance = r === Infinity ? Infinity : Math.min(allowance + (r * (now - last)) / 1000, (r * TICK_MS * 2) / 1000);
    last = now;
    while (queue.length > 0 && allowance >= 1 && !to.destroyed && to.writableNeedDrain === false) {
      const head = queue[0];
      const n = Math.min(head.length, Math.floor(Math.min(allowance, head.length)));
      to.write(head.subarray(0, n));
      allowance -= n;
      held -= n;
      if (n === head.length) queue.shift();
      else queue[0] = head.subarray(n);
    }
    if (held < HELD && from.isPaused()) from.resume();
    if (ended && queue.length === 0) {
      clearInterval(timer);
      to.end();
    }
  };
  const timer = setInterval(tick, TICK_MS);
  from.on('data', (chunk: Buffer) => {
    if (drop()) return;
    queue.push(chunk);
    held += chunk.length;
    if (held >= HELD) from.pause();
  });
  from.on('end', () => (ended = true));
  from.on('close', () => {
    if (!ended) clearInterval(timer);
  });
  to.on('close', () => clearInterval(timer));
}

/**
 * Reads the heads of the HTTP requests of one connection as its bytes arrive (bodies by their
 * Content-Length; an upgraded connection is left alone after its head).
 */
function requestReader(onHead: (r: CarriedRequest) => void): (chunk: Buffer) => void {
  let head = Buffer.alloc(0);
  let bodyLeft = 0;
  let upgraded = false;
  return (chunk) => {
    let rest = chunk;
    while (rest.length > 0 && !upgraded) {
      if (bodyLeft > 0) {
        const n = Math.min(bodyLeft, rest.length);
        bodyLeft -= n;
        rest = rest.subarray(n);
        continue;
      }
      head = Buffer.concat([head, rest]);
      rest = Buffer.alloc(0);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      const lines = head.subarray(0, end).toString('latin1').split('\r\n');
      rest = head.subarray(end + 4);
      head = Buffer.alloc(0);
      const [method = '', target = ''] = lines[0].split(' ');
      const header = (name: string) => lines.find((l) => l.toLowerCase().startsWith(name + ':'))?.slice(name.length + 1).trim();
      bodyLeft = Number(header('content-length') ?? 0);
      upgraded = header('upgrade') !== undefined;
      onHead({ method, target, bodyBytes: bodyLeft });
    }
  };
}

/** Starts a line to `target` (the service's http://localhost:<port>) carrying `bytesPerSecond` each way. */
export async function startSlowLine(target: string, bytesPerSecond: number): Promise<SlowLine> {
  const upstreamPort = Number(new URL(target).port);
  let rate = bytesPerSecond;
  const requests: CarriedRequest[] = [];
  const lose: string[] = [];
  const sockets = new Set<Socket>();
  const server = net.createServer((till) => {
    const service = net.connect(upstreamPort, '127.0.0.1');
    for (const s of [till, service]) {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
      s.on('error', () => {
        till.destroy();
        service.destroy();
      });
    }
    // A till that gives up on its request closes the connection; the service's end reaches the
    // till once the bytes before it have.
    till.on('close', () => service.destroy());
    let silent = false;
    till.on(
      'data',
      requestReader((r) => {
        requests.push(r);
        const i = lose.findIndex((h) => `${r.method} ${r.target}`.startsWith(h));
        if (i >= 0) {
          lose.splice(i, 1);
          silent = true;
        }
      }),
    );
    shape(till, service, () => rate);
    shape(service, till, () => rate, () => silent);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://localhost:${port}`,
    requests,
    loseAnswerTo: (head) => void lose.push(head),
    setRate: (r) => void (rate = r),
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}
