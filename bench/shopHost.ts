// What the interface benchmarks share: a real pos-serve whose database is a seeded shop, and the
// loop that times one operation several times.
import path from 'node:path';
import { afterAll, beforeAll } from 'vitest';
import { pointAt } from '../tests/support/coreHost';
import { startPosServe, type PosServe, type StartOptions } from '../tests/support/posServe';
import { DB, addUsers, putSettings } from '../tests/support/sql';
import { INSTALLED, USERS } from '../tests/support/session';
import { seedShop, type ShopSize } from './seedShop';

/**
 * Starts pos-serve, lets it create the schema, then seeds its file with the host's connection
 * closed (`more` may write further rows into the file) and opens the database again.
 */
export async function startSeededHost(size: ShopSize, more?: (file: string) => void, options: StartOptions = {}): Promise<PosServe> {
  const serve = await startPosServe(options);
  await serve.invoke('plugin:sql|load', { db: DB });
  await serve.invoke('plugin:sql|close', {});
  const file = path.join(serve.dataDir, 'pos.db');
  seedShop(file, size);
  more?.(file);
  await serve.invoke('plugin:sql|load', { db: DB });
  return serve;
}

/**
 * A seeded host for the benchmarks of a file, with the interface's bridge pointed at it: started
 * before them, stopped after them. `more` writes further rows as startSeededHost's does; `ready`
 * receives the started host.
 */
export function seededHostForBench(
  size: ShopSize,
  { more, ready }: { more?: (file: string) => void; ready?: (serve: PosServe) => unknown } = {},
): void {
  let serve: PosServe | undefined;
  beforeAll(async () => {
    serve = await startSeededHost(size, more);
    pointAt(serve);
    await ready?.(serve);
  });
  afterAll(async () => {
    await serve?.stop();
  });
}

/** A seeded host as an installed shop with its administrator, for the benchmarks that sign in. */
export function installedShopForBench(size: ShopSize, ready: (serve: PosServe) => void): void {
  seededHostForBench(size, {
    ready: async (s) => {
      ready(s);
      await putSettings(s, INSTALLED);
      await addUsers(s, [USERS.admin]);
    },
  });
}

/** Runs `once` `runs` times, after `warmUp` runs that are not timed; the times in ms, fastest first. */
export async function sortedTimes(runs: number, once: (i: number) => Promise<unknown>, warmUp = 0): Promise<number[]> {
  for (let i = 0; i < warmUp; i++) await once(i);
  const times: number[] = [];
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    await once(i);
    times.push(performance.now() - start);
  }
  return times.sort((a, b) => a - b);
}

/** The middle of times sorted fastest first. */
export const medianOf = (sorted: readonly number[]): number => sorted[Math.floor(sorted.length / 2)];
