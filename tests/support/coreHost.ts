// A real pos-serve with a fresh data folder, with the interface's bridge and caches pointed at it.
import { afterAll, beforeAll } from 'vitest';
import { startPosServe, type PosServe } from './posServe';
import { DB, exec } from './sql';
import { setIpcTransport } from '../../web/core/ipc';
import { resetDbForTests } from '../../web/core/db';
import { resetConfigForTests } from '../../web/core/config';

export async function startCoreHost(): Promise<PosServe> {
  const serve = await startPosServe();
  // Tests also read and write the database directly (./sql), so it must be open on the host.
  await serve.invoke('plugin:sql|load', { db: DB });
  pointAt(serve);
  return serve;
}

/**
 * A core host for the tests of the file (or of the describe block this is called in): started
 * before them, stopped after them; `ready` receives it once it is started.
 */
export function coreHostForTests(ready: (serve: PosServe) => unknown): void {
  let serve: PosServe | undefined;
  beforeAll(async () => {
    serve = await startCoreHost();
    await ready(serve);
  });
  afterAll(async () => {
    await serve?.stop();
  });
}

/** Points the bridge at the host and forgets the cached handle and settings. */
export function pointAt(serve: PosServe): void {
  setIpcTransport({ baseUrl: serve.origin, token: serve.token });
  resetDbForTests();
  resetConfigForTests();
}

/** Points the bridge at the host and leaves no settings (nor the trigger tests use to refuse writing them). */
export async function withoutSettings(serve: PosServe): Promise<void> {
  pointAt(serve);
  await exec(serve, 'DROP TRIGGER IF EXISTS refuse_settings');
  await exec(serve, 'DELETE FROM settings');
}

/** Runs fn while every IPC call it makes is shown to `see` (its command and arguments) as it goes out. */
export async function watchCalls<T>(see: (cmd: string, args: Record<string, unknown>) => void, fn: () => Promise<T>): Promise<T> {
  const original = globalThis.fetch;
  globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    try {
      const body = JSON.parse(String(init?.body ?? '{}')) as { cmd?: unknown; args?: Record<string, unknown> };
      if (typeof body.cmd === 'string') see(body.cmd, body.args ?? {});
    } catch {
      /* not an IPC call */
    }
    return original(input, init);
  }) as typeof fetch;
  try {
    return await fn();
  } finally {
    globalThis.fetch = original;
  }
}

/** Counts the IPC calls of a given operation (and optional statement text) while fn runs. */
export async function countCalls(cmd: string, queryPart: string | null, fn: () => Promise<unknown>): Promise<number> {
  let count = 0;
  await watchCalls((c, args) => {
    if (c === cmd && (queryPart === null || String(args.query ?? '').includes(queryPart))) count++;
  }, fn);
  return count;
}

/**
 * Holds every batch sent while fn runs until `count` of them are waiting, then lets them go
 * together: two presses whose reads both came before either write.
 */
export async function holdBatches<T>(count: number, fn: () => Promise<T>): Promise<T> {
  const original = globalThis.fetch;
  const waiting: (() => void)[] = [];
  globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
    if (String(init?.body ?? '').includes('"plugin:sql|batch"')) {
      await new Promise<void>((release) => {
        waiting.push(release);
        if (waiting.length === count) waiting.forEach((go) => go());
      });
    }
    return original(input, init);
  }) as typeof fetch;
  try {
    return await fn();
  } finally {
    globalThis.fetch = original;
  }
}
