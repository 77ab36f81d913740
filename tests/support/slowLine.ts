// A weak line between a till and the service, on loopback: a TCP relay that carries at most a given
// number of bytes a second each way, shared by every connection on it as one line shares its
// bandwidth among requests (each connection with bytes waiting gets an equal part of each tick's
// allowance). It reads from either end only as fast as it passes bytes on, so the sender waits, as on
// a slow link. It notes every HTTP request it carries, where it began and ended among the others,
// and can lose a chosen request or the answer to one, as a line that drops.
import net, { type AddressInfo, type Socket } from 'node:net';

export interface CarriedRequest {
  method: string;
  /** The request's target: path and query. */
  target: string;
  bodyBytes: number;
  /** Its place in the line's count of beginnings and ends, when its head arrived from the till. */
  began: number;
  /**
   * Its place in the same count when the first byte of its answer reached the till, or when its
   * connection closed before that; undefined while neither has happened.
   */
  ended?: number;
  /** The status of its answer, once the answer's first line has reached the till. */
  status?: number;
}

export interface SlowLine {
  /** http://localhost:<port>, for the till's service address. */
  url: string;
  /** Requests carried so far, in the order their heads arrived. */
  requests: CarriedRequest[];
  /**
   * The answer to the next request whose method and target begin with `head` (e.g.
   * "POST /api/sync/push") never arrives: its connection stays open and silent until the till
   * gives up on it. The service has the request.
   */
  loseAnswerTo(head: string): void;
  /**
   * The next request whose method and target begin with `head` never reaches the service: its
   * connection stays open and silent until the till gives up on it.
   */
  loseRequestTo(head: string): void;
  /** Bytes a second each way from now on; Infinity for a line without limit. */
  setRate(bytesPerSecond: number): void;
  close(): Promise<void>;
}

/** Bytes held between reading and passing on before the sending end is paused. */
const HELD = 16 << 10;
const TICK_MS = 20;

/** The bytes of one connection going one way, waiting for their part of the line. */
interface Flow {
  from: Socket;
  to: Socket;
  queue: Buffer[];
  held: number;
  ended: boolean;
  /** Hears every part passed on to `to`. */
  passed: (part: Buffer) => void;
}

/** One direction of the line: every connection's bytes that way share `rate()` bytes a second. */
function lineWay(rate: () => number) {
  const flows = new Set<Flow>();
  let allowance = 0;
  let last = performance.now();
  const writable = (f: Flow) => f.queue.length > 0 && !f.to.destroyed && f.to.writableNeedDrain === false;
  const tick = () => {
    const now = performance.now();
    const r = rate();
    // At most two ticks' worth saved up, so a pause never turns into a burst.
    allowance = r === Infinity ? Infinity : Math.min(allowance + (r * (now - last)) / 1000, (r * TICK_MS * 2) / 1000);
    last = now;
    let sending = [...flows].filter(writable);
    while (sending.length > 0 && allowance >= 1) {
      const share = Math.max(1, Math.floor(allowance / sending.length));
      for (const f of sending) {
        if (allowance < 1) break;
        const head = f.queue[0];
        const n = Math.min(head.length, share, Math.floor(allowance));
        const part = head.subarray(0, n);
        f.to.write(part);
        f.passed(part);
        allowance -= n;
        f.held -= n;
        if (n === head.length) f.queue.shift();
        else f.queue[0] = head.subarray(n);
      }
      sending = sending.filter(writable);
    }
    for (const f of flows) {
      if (f.held < HELD && f.from.isPaused()) f.from.resume();
      if (f.ended && f.queue.length === 0) {
        flows.delete(f);
        if (!f.to.destroyed) f.to.end();
      }
    }
  };
  const timer = setInterval(tick, TICK_MS);
  return {
    /**
     * Carries what `from` sends to `to` over this way of the line; `drop` says of arriving bytes
     * whether they are thrown away instead.
     */
    carry(from: Socket, to: Socket, drop: () => boolean, passed: (part: Buffer) => void = () => {}): void {
      const flow: Flow = { from, to, queue: [], held: 0, ended: false, passed };
      flows.add(flow);
      from.on('data', (chunk: Buffer) => {
        if (drop()) return;
        flow.queue.push(chunk);
        flow.held += chunk.length;
        if (flow.held >= HELD) from.pause();
      });
      // An end that comes abruptly ends the other side as well, once the bytes before it have
      // passed; a way that drops what arrives passes no end on either.
      const end = () => void (flow.ended = !drop());
      from.on('end', end);
      from.on('close', end);
      to.on('close', () => flows.delete(flow));
    },
    stop: () => clearInterval(timer),
  };
}

/**
 * Reads the heads of the HTTP requests of one connection as its bytes arrive (bodies by their
 * Content-Length; an upgraded connection is left alone after its head).
 */
function requestReader(onHead: (r: Pick<CarriedRequest, 'method' | 'target' | 'bodyBytes'>) => void): (chunk: Buffer) => void {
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
  const up = lineWay(() => rate);
  const down = lineWay(() => rate);
  const requests: CarriedRequest[] = [];
  let order = 0;
  const loseAnswers: string[] = [];
  const loseRequests: string[] = [];
  const sockets = new Set<Socket>();
  const takeMatch = (list: string[], r: { method: string; target: string }) => {
    const i = list.findIndex((h) => `${r.method} ${r.target}`.startsWith(h));
    if (i >= 0) list.splice(i, 1);
    return i >= 0;
  };
  const server = net.createServer((till) => {
    const service = net.connect(upstreamPort, '127.0.0.1');
    // Whether the line loses what the service sends on this connection, and what the till sends.
    let silent = false;
    let swallowed = false;
    for (const s of [till, service]) {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
    }
    till.on('error', () => {
      till.destroy();
      service.destroy();
    });
    // What the service does to a connection whose answers the line loses never reaches the till.
    service.on('error', () => {
      service.destroy();
      if (!silent) till.destroy();
    });
    // The request of this connection whose answer has not begun to reach the till, and the one
    // whose answer's first line is on its way.
    let waiting: CarriedRequest | undefined;
    let answering: { request: CarriedRequest; head: string } | undefined;
    const end = () => {
      if (waiting) waiting.ended = ++order;
      waiting = undefined;
    };
    const passed = (part: Buffer) => {
      if (waiting) answering = { request: waiting, head: '' };
      end();
      if (!answering) return;
      answering.head += part.toString('latin1', 0, Math.min(part.length, 32));
      const status = /^HTTP\/1\.[01] (\d{3}) /.exec(answering.head);
      if (status) answering.request.status = Number(status[1]);
      if (status || answering.head.length >= 32) answering = undefined;
    };
    // A till that gives up on its request closes the connection; the service's end reaches the
    // till once the bytes before it have.
    till.on('close', () => {
      end();
      service.destroy();
    });
    till.on(
      'data',
      requestReader((head) => {
        if (swallowed) return;
        const r: CarriedRequest = { ...head, began: ++order };
        requests.push(r);
        waiting = r;
        if (takeMatch(loseAnswers, r)) silent = true;
        // The service never hears of a lost request: nothing of it, nor its connection's end
        // (it may close a connection that sends nothing), crosses the line.
        if (takeMatch(loseRequests, r)) swallowed = silent = true;
      }),
    );
    up.carry(till, service, () => swallowed);
    down.carry(service, till, () => silent, passed);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://localhost:${port}`,
    requests,
    loseAnswerTo: (head) => void loseAnswers.push(head),
    loseRequestTo: (head) => void loseRequests.push(head),
    setRate: (r) => void (rate = r),
    async close() {
      up.stop();
      down.stop();
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}
