// Two real installations (two pos-serve hosts with their own data folders) and the real pos-cloud
// for the tests of a file, each test a shop of its own: a new account, both tills standalone and
// empty. The interface's bridge is pointed at one till at a time.
import { afterAll, beforeAll, beforeEach, expect } from 'vitest';
import { startPosServe, type PosServe } from './posServe';
import { pointAt } from './coreHost';
import { DB, exec, putSettings } from './sql';
import { startRealCloud, type RealCloud } from './cloud';
import { syncTables } from '../../web/sync/syncService';
import { syncCycle } from '../../web/sync/deviceSync';
import { registerDeviceLocally } from '../../web/sync/devices';

export interface TwoTills {
  a: PosServe;
  b: PosServe;
  service: RealCloud;
  /** Turns sync on for both tills, as the settings panel does. */
  join: () => Promise<void>;
  /** Rounds of A's cycle then B's, each required to reach the service. */
  rounds: (n: number) => Promise<void>;
}

/** Registers the file's hooks; the tills are in the object once the file's tests run. */
export function twoTills(): TwoTills {
  const tills = {
    join: async () => {
      await on(tills.a, () => registerDeviceLocally('الكاشير', 'primary'));
      await on(tills.b, () => registerDeviceLocally('المخزن', 'secondary'));
    },
    rounds: async (n: number) => {
      for (let i = 0; i < n; i++)
        for (const host of [tills.a, tills.b]) expect((await on(host, () => syncCycle())).error).toBeUndefined();
    },
  } as TwoTills;
  beforeAll(async () => {
    [tills.a, tills.b] = await Promise.all([startPosServe(), startPosServe()]);
    await Promise.all([tills.a, tills.b].map((h) => h.invoke('plugin:sql|load', { db: DB })));
    tills.service = await startRealCloud();
  });
  afterAll(async () => {
    await Promise.all([tills.a?.stop(), tills.b?.stop(), tills.service?.close()]);
  });
  beforeEach(async () => {
    const key = await tills.service.newAccount();
    for (const [host, id] of [
      [tills.a, 'till-a'],
      [tills.b, 'till-b'],
    ] as const) {
      await putSettings(host, { sync_mode: 'standalone' });
      for (const table of [...syncTables].reverse()) await exec(host, `DELETE FROM ${table}`);
      for (const table of ['sync_queue', 'sync_dirty', 'sync_failed', 'sync_tombstones', 'sync_devices', 'sync_applied'])
        await exec(host, `DELETE FROM ${table}`);
      await putSettings(host, { license_key: key, api_url: tills.service.url, device_id: id, sync_server_version: '0' });
    }
  });
  return tills;
}

/** Runs fn with the interface's bridge on the given till. */
export async function on<T>(host: PosServe, fn: () => Promise<T>): Promise<T> {
  pointAt(host);
  return fn();
}

/** Opens a shift of the till, named by its device id, as its shifts screen does; gives its id. */
export async function openShiftOn(host: PosServe): Promise<number> {
  const r = await exec(host, "INSERT INTO shifts (opening_cash, status, device_id) SELECT 0, 'open', value FROM settings WHERE key = 'device_id'");
  return r.lastInsertId;
}
