// The devices-and-sync panel's buttons, with the sync subsystem as it is and with stores that
// offer the sync actions.
import { describe, expect, test, vi } from 'vitest';
import {
  DEVICES_REFRESHING,
  STANDALONE_SYNC_ERROR,
  SYNC_DONE,
  SYNC_FAILED,
  SYNC_STARTED,
  refreshDeviceList,
  syncActions,
  syncNow,
  type SyncActions,
} from '../../../web/pages/settings/syncActions';
import { startCoreHost } from '../../support/coreHost';

function toastLog() {
  const toasts: [string, string][] = [];
  return { toasts, addToast: (type: string, message: string) => void toasts.push([type, message]) };
}

const storeOf = (state: Record<string, unknown>) => ({ useSyncStore: { getState: () => state, subscribe: () => () => {} } });

describe('sync now', () => {
  test('the sync subsystem, standalone without an account key: reported as a failure with its reason', async () => {
    const serve = await startCoreHost();
    try {
      const log = toastLog();
      expect(await syncNow(log.addToast)).toBe(false);
      expect(log.toasts).toEqual([
        ['info', SYNC_STARTED],
        ['error', SYNC_FAILED + 'No license key'],
      ]);
    } finally {
      await serve.stop();
    }
  });

  test.each<[string, () => Promise<void>, [string, string][], number]>([
    ['a sync that succeeds refreshes the devices', () => Promise.resolve(), [['success', SYNC_DONE]], 1],
    [
      'a sync that fails shows its message and refreshes nothing',
      () => Promise.reject(new Error('No license key')),
      [['error', SYNC_FAILED + 'No license key']],
      0,
    ],
    [
      'a failure without a message falls back to the standalone reason',
      () => Promise.reject(new Error('')),
      [['error', SYNC_FAILED + STANDALONE_SYNC_ERROR]],
      0,
    ],
  ])('%s', async (_name, triggerSync, after, refreshes) => {
    const refreshDevices = vi.fn(() => Promise.resolve());
    const log = toastLog();
    await syncNow(log.addToast, { triggerSync, refreshDevices });
    expect(log.toasts).toEqual([['info', SYNC_STARTED], ...after]);
    expect(refreshDevices).toHaveBeenCalledTimes(refreshes);
  });
});

describe('refresh devices', () => {
  test('a failing refresh is silent: only the info toast', async () => {
    const log = toastLog();
    const actions: SyncActions = { triggerSync: async () => {}, refreshDevices: () => Promise.reject(new Error('offline')) };
    refreshDeviceList(log.addToast, actions);
    await new Promise((r) => setTimeout(r, 0));
    expect(log.toasts).toEqual([['info', DEVICES_REFRESHING]]);
  });
});

describe('finding the actions', () => {
  test.each<[string, Record<string, unknown>, string]>([
    ['members of the sync store', storeOf({ triggerSync: () => 'store', refreshDevices: () => 'store' }), 'store'],
    ['functions of the module', { triggerSync: () => 'module', refreshDevices: () => 'module' }, 'module'],
    [
      'the store before the module',
      { ...storeOf({ triggerSync: () => 'store', refreshDevices: () => 'store' }), triggerSync: () => 'module' },
      'store',
    ],
  ])('uses %s', async (_name, mod, from) => {
    const actions = syncActions(mod);
    await expect(actions.triggerSync()).resolves.toBe(from);
    await expect(actions.refreshDevices()).resolves.toBe(from);
  });

  test('a store without the actions leaves the standalone ones', async () => {
    const actions = syncActions(storeOf({ syncMode: 'standalone' }));
    await expect(actions.triggerSync()).rejects.toThrow(STANDALONE_SYNC_ERROR);
    await expect(actions.refreshDevices()).resolves.toBeUndefined();
  });
});
