// One way of calling the cloud service for the sync subsystem: JSON in and out, the device token
// as a Bearer credential when one is set, and a time limit so that a service that never answers
// cannot hold the runs queued behind it. The limit runs until the answer begins and then between
// its parts, so a long answer on a slow line arrives as long as its bytes keep moving. A body that
// goes whole however large (the cloud snapshot) adds the time its bytes may take to the wait for
// the answer to begin.
import { ensureConfig } from '../core/config';
import { deviceTokenHeader } from '../core/cloudAuth';
import { syncApiUrl } from './syncService';

export const REQUEST_TIME_LIMIT_MS = 30_000;
/**
 * The slowest a body may arrive and still be taken: the service itself answers a body that comes
 * slower than this (over each 20 s) with 408. A browser cannot tell how much of a body it has sent
 * (what it counts as sent is what the system's buffers took, megabytes ahead of the line), so a
 * body that goes whole is given the time it takes at this rate.
 */
export const SLOWEST_BODY_BYTES_PER_S = 1024;

export interface CloudAnswer {
  status: number;
  ok: boolean;
  json: unknown;
}

export interface CloudCall {
  method?: 'GET' | 'POST';
  /** Query members, each percent-encoded. */
  query?: Record<string, string>;
  body?: unknown;
  headers?: Record<string, string>;
  /** Base address instead of the setting api_url (its default included). */
  base?: string;
  /**
   * The body goes whole however large, and cannot be sent in smaller parts: the answer may begin
   * as late as the body takes at the slowest rate the service takes one, and the time limit after.
   */
  wholeBody?: boolean;
}

/** The full address of a service path under the base address. */
export async function cloudAddress(path: string, call: Pick<CloudCall, 'query' | 'base'> = {}): Promise<string> {
  const base = (call.base ?? (await syncApiUrl())).replace(/\/+$/, '');
  const query = call.query
    ? '?' + Object.entries(call.query).map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join('&')
    : '';
  return `${base}${path}${query}`;
}

/** Authorization with the device token when the setting holds one, once the settings are read. */
export async function bearerHeader(): Promise<Record<string, string>> {
  await ensureConfig();
  return deviceTokenHeader();
}

/** Whether a request failed because its time limit ran out. */
export function isTimeout(e: unknown): boolean {
  return (e as { name?: unknown } | null)?.name === 'TimeoutError';
}

/**
 * A time limit that can be started again, with the same time or another: when it runs out, the
 * controller's request is aborted with a time-out error (as `AbortSignal.timeout` gives it).
 */
function restartableLimit(controller: AbortController, firstMs: number): { restart: (ms?: number) => void; stop: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let last = firstMs;
  const stop = () => clearTimeout(timer);
  const restart = (ms = last) => {
    stop();
    last = ms;
    timer = setTimeout(() => controller.abort(new DOMException('signal timed out', 'TimeoutError')), ms);
  };
  restart();
  return { restart, stop };
}

/** The answer's text, read part by part; `moved` hears each part that arrives. */
async function answerText(response: Response, moved: () => void): Promise<string> {
  const reader = response.body?.getReader();
  if (!reader) return response.text();
  const decoder = new TextDecoder();
  let text = '';
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return text + decoder.decode();
    moved();
    text += decoder.decode(value, { stream: true });
  }
}

/**
 * Sends one request and reads its answer as JSON. Rejects when the service cannot be reached,
 * does not begin its answer in time or stops sending it for as long, or answers with something
 * that is not JSON.
 */
export async function cloudRequest(path: string, call: CloudCall = {}): Promise<CloudAnswer> {
  const headers: Record<string, string> = { ...(await bearerHeader()), ...(call.headers ?? {}) };
  if (call.body !== undefined) headers['Content-Type'] = 'application/json';
  const address = await cloudAddress(path, call);
  // Encoded once: its size in bytes sets the time a whole body is given.
  const body = call.body !== undefined ? new TextEncoder().encode(JSON.stringify(call.body)) : undefined;
  const sending = call.wholeBody && body ? Math.ceil((body.byteLength * 1000) / SLOWEST_BODY_BYTES_PER_S) : 0;
  const controller = new AbortController();
  const limit = restartableLimit(controller, REQUEST_TIME_LIMIT_MS + sending);
  let response: Response;
  let text: string;
  try {
    response = await fetch(address, {
      method: call.method ?? (call.body !== undefined ? 'POST' : 'GET'),
      headers,
      body,
      signal: controller.signal,
    });
    limit.restart(REQUEST_TIME_LIMIT_MS);
    text = await answerText(response, () => limit.restart());
  } finally {
    limit.stop();
  }
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    throw new Error(`the service's answer is not JSON (status ${response.status})`);
  }
  return { status: response.status, ok: response.ok, json };
}

/** The `error` text of an answer object, or the fallback. */
export function answerError(json: unknown, fallback: string): string {
  const e = (json as { error?: unknown } | null)?.error;
  return typeof e === 'string' && e ? e : fallback;
}

export function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message || e.name;
  return typeof e === 'string' ? e : String(e);
}

/** Runs of an async function one at a time; `busy` says whether one is running or waits to. */
export interface OneAtATime<A extends unknown[], R> {
  (...args: A): Promise<R>;
  busy: () => boolean;
}

/** Wraps an async function so that its runs happen one at a time, in the order they were asked for. */
export function oneAtATime<A extends unknown[], R>(fn: (...args: A) => Promise<R>): OneAtATime<A, R> {
  let tail: Promise<unknown> = Promise.resolve();
  let asked = 0;
  const queued = (...args: A) => {
    asked++;
    const run = tail.then(() => fn(...args)).finally(() => asked--);
    tail = run.catch(() => undefined);
    return run;
  };
  return Object.assign(queued, { busy: () => asked > 0 });
}
