// The sync store's timers and status against a real pos-serve and the cloud stand-in; the clock
// is vitest's, so minutes pass at once.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { startCoreHost, pointAt } from '../../support/coreHost';
import { exec, putSettings } from '../../support/sql';
import { startCloud, type Cloud } from '../../cloud/server.mjs';
import { scriptSyncRelay } from '../../support/syncRelay';
import { useSyncStore } from '../../../web/sync/syncStore';
import { cloudSync } from '../../../web/sync/cloudSync';
import { closedPort } from '../../support/net';
import type { CloudAnswer } from '../../cloud/server.mjs';

// Every snapshot the store starts is counted and can be awaited, so that "none was started" is a
// count of calls made as the timer fired, not a quiet spell on the wire.
vi.mock('../../../web/sync/cloudSync', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../../web/sync/cloudSync')>();
  return { ...real, cloudSync: vi.fn(real.cloudSync) };
});
const snapshotRuns = vi.mocked(cloudSync);
/** Resolves once every snapshot started so far has finished. */
const snapshotsSettled = () => Promise.allSettled(snapshotRuns.mock.results.map((r) => r.value));

let serve: PosServe;
let cloud: Cloud;

beforeAll(async () => {
  serve = await startCoreHost();
  cloud = await startCloud();
  scriptSyncRelay(cloud);
  cloud.route('POST', '/api/cloud/sync', () => ({ json: { success: true } }));
  cloud.route('POST', '/api/sync/heartbeat', () => ({ json: { ok: true } }));
});
afterAll(async () => {
  await Promise.all([serve?.stop(), cloud?.close()]);
});
beforeEach(async () => {
  await exec(serve, 'DELETE FROM sync_queue');
  await exec(serve, 'DELETE FROM sync_dirty');
  await putSettings(serve, { license_key: 'KEY-5', api_url: cloud.url, sync_mode: 'standalone', device_id: 'dev-1' });
  cloud.requests.length = 0;
  pointAt(serve);
});
afterEach(() => {
  vi.useRealTimers();
});


/** Waits for a condition with room for a loaded machine. */
const until = (check: () => void) => vi.waitFor(check, { timeout: 15_000, interval: 50 });
const paths = () => cloud.requests.map((r) => r.path);
const count = (p: string) => paths().filter((x) => x === p).length;

/** Moves the fake clock on, letting the network and the database answer between steps. */
async function pass(ms: number) {
  for (let t = 0; t < ms; t += 1000) {
    await vi.advanceTimersByTimeAsync(1000);
    await new Promise((r) => setImmediate(r));
  }
  await new Promise((r) => setImmediate(r));
}

const fakeClock = () => vi.useFakeTimers({ toFake: ['setTimeout', 'setInterval', 'clearTimeout', 'clearInterval', 'Date'] });

describe('timers', () => {
  test('standalone: disabled, a snapshot after 10 s and then every 300 s, never a beat or a device request; a second start adds no timer', async () => {
    fakeClock();
    await useSyncStore.getState().initSync();
    await useSyncStore.getState().initSync();
    expect(useSyncStore.getState().syncStatus).toBe('disabled');
    await pass(9_000);
    expect(count('/api/cloud/sync')).toBe(0);
    await pass(2_000);
    await until(() => expect(count('/api/cloud/sync')).toBe(1));
    await pass(300_000);
    await until(() => expect(count('/api/cloud/sync')).toBe(2));
    await pass(1_000);
    expect(count('/api/cloud/sync')).toBe(2);
    expect(paths().filter((p) => p !== '/api/cloud/sync')).toEqual([]);
  });

  test('primary: a beat at once, a cycle after 5 s and its snapshot after it, the timer’s snapshot after 10 s, beats every 180 s', async () => {
    await putSettings(serve, { sync_mode: 'primary' });
    pointAt(serve);
    fakeClock();
    await useSyncStore.getState().initSync();
    await until(() => expect(paths()).toEqual(['/api/sync/heartbeat']));
    await pass(6_000);
    await until(() => expect(paths()).toEqual(['/api/sync/heartbeat', '/api/sync/pull', '/api/cloud/sync']));
    await until(() => expect(useSyncStore.getState().syncStatus).toBe('synced'));
    // Once the cycle's snapshot is through (one on its way is not started again), the timer's goes.
    await snapshotsSettled();
    await pass(5_000);
    await until(() => expect(count('/api/cloud/sync')).toBe(2));
    // The clock stands while each run's requests go out, so that none runs out of its time first.
    await pass(110_000);
    await until(() => expect(count('/api/sync/pull')).toBe(2));
    await pass(60_000);
    await until(() => expect(count('/api/sync/heartbeat')).toBe(2));
  });
});

/** An answer of the stand-in that waits until the test lets it go. */
function heldAnswer(): { answer: Promise<CloudAnswer>; release: (a: CloudAnswer) => void } {
  let release!: (a: CloudAnswer) => void;
  const answer = new Promise<CloudAnswer>((r) => (release = r));
  return { answer, release };
}

describe('the snapshot beside device sync', () => {
  const SNAPSHOT_TAKEN = { json: { success: true, synced: {} } };
  const PUSH_STORED = { json: { success: true, stored: 2, latestVersion: 2 } };

  /** Primary mode after a snapshot that went through, with the snapshot runs counted from here. */
  async function primaryAfterGoodSnapshot(): Promise<void> {
    await putSettings(serve, { sync_mode: 'primary' });
    pointAt(serve);
    expect(await cloudSync()).toMatchObject({ success: true });
    snapshotRuns.mockClear();
    cloud.requests.length = 0;
  }

  test('while a cycle sends this till’s changes no timer starts a snapshot; one follows the cycle', async () => {
    await exec(serve, 'DELETE FROM customers');
    await primaryAfterGoodSnapshot();
    await exec(serve, "INSERT INTO customers (name) VALUES ('هدى'), ('منى')");
    const push = heldAnswer();
    cloud.route('POST', '/api/sync/push', () => push.answer);
    fakeClock();
    await useSyncStore.getState().initSync();
    await pass(6_000);
    await until(() => expect(count('/api/sync/push')).toBe(1));
    // The snapshot timer's 10 s pass while the push is on its way (well within its time limit).
    await pass(6_000);
    expect(snapshotRuns).not.toHaveBeenCalled();
    push.release(PUSH_STORED);
    await until(() => expect(snapshotRuns).toHaveBeenCalledTimes(1));
    const cycleAndSnapshot = ['/api/sync/push', '/api/sync/pull', '/api/cloud/sync'];
    await until(() => expect(paths().filter((p) => cycleAndSnapshot.includes(p))).toEqual(cycleAndSnapshot));
    expect(useSyncStore.getState().pendingChanges).toBe(0);
  });

  test('a large snapshot on its way is given the time its size takes, and neither a cycle nor a timer starts another meanwhile', async () => {
    // About 200 KB of customers: the snapshot may take some 200 s at the slowest rate the service takes.
    await exec(serve, 'DELETE FROM customers');
    await exec(
      serve,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) INSERT INTO customers (name, address) SELECT 'عميل ' || i, printf('%.200c', 'x') FROM n",
    );
    await primaryAfterGoodSnapshot();
    const snapshot = heldAnswer();
    cloud.route('POST', '/api/cloud/sync', () => snapshot.answer);
    fakeClock();
    await useSyncStore.getState().initSync();
    // The cycle at 5 s, its snapshot after it; the timer's at 10 s and the cycle's at 125 s find it on its way.
    await pass(6_000);
    await until(() => expect(count('/api/cloud/sync')).toBe(1));
    await pass(120_000);
    await until(() => expect(count('/api/sync/pull')).toBe(2));
    await until(() => expect(useSyncStore.getState().syncStatus).toBe('synced'));
    expect(snapshotRuns).toHaveBeenCalledTimes(1);
    snapshot.release(SNAPSHOT_TAKEN);
    expect(await snapshotRuns.mock.results[0].value).toMatchObject({ success: true });
    // Once it is through, the next cycle's snapshot goes.
    await pass(120_000);
    await until(() => expect(snapshotRuns).toHaveBeenCalledTimes(2));
    await exec(serve, 'DELETE FROM customers');
  });

  test('after a snapshot that failed, none is started while changes wait to be sent; the next follows the cycle that sent them', async () => {
    await exec(serve, 'DELETE FROM customers');
    await primaryAfterGoodSnapshot();
    await exec(serve, "INSERT INTO customers (name) VALUES ('هدى'), ('منى')");
    cloud.route('POST', '/api/cloud/sync', () => ({ json: { success: false, error: 'suspended' } }));
    cloud.route('POST', '/api/sync/push', () => ({ status: 503, json: { error: "the service's storage failed; try again later" } }));
    fakeClock();
    await useSyncStore.getState().initSync();
    // The cycle at 5 s cannot push; the snapshot after it fails.
    await pass(6_000);
    await until(() => expect(count('/api/cloud/sync')).toBe(1));
    expect(await snapshotRuns.mock.results[0].value).toMatchObject({ success: false });
    // The timer's at 10 s and the cycle's at 125 s, with the changes still waiting.
    await pass(120_000);
    await until(() => expect(count('/api/sync/push')).toBe(2));
    await until(() => expect(useSyncStore.getState().syncStatus).toBe('offline'));
    // The line carries the changes again: the cycle at 245 s sends them, and the snapshot follows.
    scriptSyncRelay(cloud);
    cloud.route('POST', '/api/cloud/sync', () => SNAPSHOT_TAKEN);
    await pass(120_000);
    await until(() => expect(useSyncStore.getState()).toMatchObject({ syncStatus: 'synced', pendingChanges: 0 }));
    await until(() => expect(count('/api/cloud/sync')).toBeGreaterThan(1));
    // The snapshot that failed, then none until the push that sent the changes was answered.
    const order = paths().filter((p) => p === '/api/sync/push' || p === '/api/cloud/sync');
    expect(order.slice(0, 4)).toEqual(['/api/sync/push', '/api/cloud/sync', '/api/sync/push', '/api/sync/push']);
    expect(order.slice(4).every((p) => p === '/api/cloud/sync')).toBe(true);
  });
});

describe('triggerSync and the device list', () => {
  test('standalone: raises the missing key or the service’s refusal', async () => {
    await useSyncStore.getState().initSync();
    cloud.route('POST', '/api/cloud/sync', () => ({ json: { success: false, error: 'suspended' } }));
    await expect(useSyncStore.getState().triggerSync()).rejects.toThrow('suspended');
    cloud.route('POST', '/api/cloud/sync', () => ({ json: { success: true } }));
    await putSettings(serve, { license_key: '' });
    pointAt(serve);
    await expect(useSyncStore.getState().triggerSync()).rejects.toThrow('No license key');
  });

  test.each([
    [
      'a refusing service raises its reason',
      { status: 503, json: { error: "the service's storage failed; try again later" } },
      { kind: 'service-unavailable', detail: "the service's storage failed; try again later" },
    ],
    ['a refusal without a reason raises a refusal', { json: { success: false } }, { kind: 'refused' }],
    ['a service that is not there raises the failure to reach it', null, { kind: 'unreachable', detail: expect.stringMatching(/fetch failed/) }],
  ])('%s, shows offline with the changes still pending and keeps the last time; the next good cycle shows synced', async (_name, answer, reason) => {
    await exec(serve, 'DELETE FROM customers');
    await putSettings(serve, { sync_mode: 'primary', ...(answer ? {} : { api_url: `http://localhost:${await closedPort()}` }) });
    await exec(serve, "INSERT INTO customers (name) VALUES ('هدى'), ('منى')");
    pointAt(serve);
    await useSyncStore.getState().initSync();
    useSyncStore.getState().setLastSyncAt(123);
    // A list read while the service answered: no longer its word once a cycle fails.
    useSyncStore.setState({
      devicesLive: true,
      connectedDevices: [{ id: 'b', name: 'المخزن', is_primary: false, last_seen_at: null, sync_mode: 'secondary', online: true }],
    });
    if (answer) cloud.route('POST', '/api/sync/push', () => answer);
    await expect(useSyncStore.getState().triggerSync()).rejects.toMatchObject(reason);
    expect(useSyncStore.getState()).toMatchObject({ syncStatus: 'offline', lastSyncAt: 123, pendingChanges: 2, devicesLive: false });
    await putSettings(serve, { api_url: cloud.url });
    pointAt(serve);
    scriptSyncRelay(cloud);
    cloud.route('GET', '/api/sync/devices', () => ({
      json: [
        { device_id: 'a', device_name: 'الكاشير', role: 'primary', last_seen_at: null, isOnline: true },
        { device_id: 'b', device_name: 'المخزن', role: 'linked', last_seen_at: null, isOnline: false },
      ],
    }));
    await useSyncStore.getState().triggerSync();
    expect(useSyncStore.getState()).toMatchObject({ syncStatus: 'synced', pendingChanges: 0 });
    expect(useSyncStore.getState().lastSyncAt).toBeGreaterThan(123);
    await until(() => expect(useSyncStore.getState().connectedDevices).toHaveLength(2));
    expect(useSyncStore.getState().connectedDevices[0]).toMatchObject({ id: 'a', is_primary: true, sync_mode: 'primary', online: true });
    expect(useSyncStore.getState().devicesLive).toBe(true);
    // A good cycle that moves nothing still reads a list that went stale.
    useSyncStore.setState({
      devicesLive: false,
      connectedDevices: [{ id: 'gone', name: 'قديم', is_primary: false, last_seen_at: null, sync_mode: 'secondary', online: true }],
    });
    await useSyncStore.getState().triggerSync();
    await until(() => expect(useSyncStore.getState()).toMatchObject({ devicesLive: true, connectedDevices: [{ id: 'a' }, { id: 'b' }] }));
  });

  test.each([
    ['an answer that is not a list keeps the list', { json: { devices: [] } }, 1],
    ['a failed request empties it', { status: 500, body: 'oops' }, 0],
  ])('%s', async (_name, answer, left) => {
    useSyncStore.getState().setConnectedDevices([{ id: 'x', name: 'x', is_primary: false, last_seen_at: null, sync_mode: 'linked', online: false }]);
    cloud.route('GET', '/api/sync/devices', () => answer);
    await useSyncStore.getState().refreshDevices();
    expect(useSyncStore.getState().connectedDevices).toHaveLength(left);
  });
});
