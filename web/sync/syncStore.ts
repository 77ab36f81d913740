// The sync state the interface shows, and the sync timers: the cloud snapshot in every mode, and
// with device sync on the device cycle and the presence beat. With device sync on, this till's
// changes go before the snapshot: on a weak line the snapshot (every product and customer) would
// otherwise hold them back for as long as it takes.
import { create } from 'zustand';
import { messageOf } from './cloudRequest';
import { cloudSync, lastSnapshotFailed, type CloudSyncResult } from './cloudSync';
import { getSetAsideSummary, type SetAsideGroup } from './setAside';
import { SyncFailure, syncFailureKind, syncFailureOf } from './syncFailure';
import { syncCycle } from './deviceSync';
import { getRemoteDevices, sendHeartbeat } from './devices';
import { getDeviceId, getDeviceName, getPendingCount, getSyncMode } from './syncService';

export type SyncStatus = 'disabled' | 'synced' | 'syncing' | 'offline';

export interface ConnectedDevice {
  id: string;
  name: string;
  is_primary: boolean;
  last_seen_at: string | null;
  sync_mode: string;
  online: boolean;
}

export interface SyncState {
  deviceId: string;
  deviceName: string;
  syncMode: string;
  syncStatus: SyncStatus;
  connectedDevices: ConnectedDevice[];
  /**
   * Whether the device list is the service's word since this till last reached it: false before
   * the first list and once a cycle failed (refused or unreachable), until the list is read again.
   */
  devicesLive: boolean;
  lastSyncAt: number | null;
  pendingChanges: number;
  /** Received changes set aside here for a fault (not those set aside by design). */
  setAsideChanges: number;
  /** The set-aside changes by reason, those set aside for a fault first. */
  setAsideReasons: SetAsideGroup[];
  initSync: () => Promise<void>;
  triggerSync: () => Promise<void>;
  refreshDevices: () => Promise<void>;
  /** Reads the pending and set-aside counts and the set-aside reasons again. */
  refreshCounts: () => Promise<void>;
  setDeviceInfo: (id: string, name: string, mode: string) => void;
  setSyncStatus: (status: SyncStatus) => void;
  setConnectedDevices: (devices: ConnectedDevice[]) => void;
  setLastSyncAt: (at: number | null) => void;
  setPendingChanges: (n: number) => void;
  incrementPending: () => void;
}

export const SYNC_INTERVALS = {
  cloudFirstMs: 10_000,
  cloudEveryMs: 300_000,
  cycleFirstMs: 5_000,
  cycleEveryMs: 120_000,
  beatEveryMs: 180_000,
} as const;

const CLOUD_SYNC_FAILED = 'Cloud sync failed';

let intervals: ReturnType<typeof setInterval>[] = [];
let delays: ReturnType<typeof setTimeout>[] = [];

function stopTimers(): void {
  intervals.forEach(clearInterval);
  delays.forEach(clearTimeout);
  intervals = [];
  delays = [];
}

const ignore = (run: () => Promise<unknown>) => () => void run().catch(() => undefined);

/**
 * A snapshot that a timer or the end of a device cycle starts, never one that holds this till's
 * changes back: none while one is on its way or waits to go; with device sync on, none while a
 * cycle is sending changes, nor, after a snapshot that failed, while changes wait to be sent.
 * Never raises; a snapshot asked for by hand (the sidebar, a remote command) is not held.
 */
async function snapshotBesideSync(deviceSync: boolean): Promise<void> {
  if (deviceSync && lastSnapshotFailed() && (await getPendingCount()) > 0) return;
  // A snapshot on its way or waiting to go; a cycle running or waiting (this till's changes on their way).
  if (cloudSync.busy() || (deviceSync && syncCycle.busy())) return;
  const result = await cloudSync();
  console.log('[CloudSync] Result:', JSON.stringify(result));
}

export const useSyncStore = create<SyncState>()((set, get) => ({
  deviceId: '',
  deviceName: '',
  syncMode: 'standalone',
  syncStatus: 'disabled',
  connectedDevices: [],
  devicesLive: false,
  lastSyncAt: null,
  pendingChanges: 0,
  setAsideChanges: 0,
  setAsideReasons: [],

  async initSync() {
    const [mode, id, name] = [await getSyncMode(), await getDeviceId(), await getDeviceName()];
    set({ syncMode: mode, deviceId: id, deviceName: name });
    // A further start replaces the timers of the first; they never double.
    stopTimers();
    const snapshot = ignore(() => snapshotBesideSync(mode !== 'standalone'));
    intervals.push(setInterval(snapshot, SYNC_INTERVALS.cloudEveryMs));
    delays.push(setTimeout(snapshot, SYNC_INTERVALS.cloudFirstMs));
    if (mode === 'standalone') {
      set({ syncStatus: 'disabled' });
      return;
    }
    set({ syncStatus: 'synced' });
    const trigger = ignore(() => get().triggerSync());
    intervals.push(setInterval(trigger, SYNC_INTERVALS.cycleEveryMs));
    intervals.push(setInterval(ignore(sendHeartbeat), SYNC_INTERVALS.beatEveryMs));
    delays.push(setTimeout(trigger, SYNC_INTERVALS.cycleFirstMs));
    void sendHeartbeat();
  },

  async triggerSync() {
    if (get().syncMode === 'standalone') {
      // The snapshot is all there is to send: its outcome is the sync's.
      let result: CloudSyncResult;
      try {
        result = await cloudSync();
        console.log('[CloudSync] Result:', JSON.stringify(result));
      } catch (e) {
        console.error('[CloudSync] Exception:', e);
        result = { success: false, error: messageOf(e) };
      }
      if (!result.success)
        throw new SyncFailure(result.error ? syncFailureKind(result.error) : 'snapshot-failed', result.error || CLOUD_SYNC_FAILED);
      return;
    }
    try {
      await deviceCycle();
    } finally {
      // The snapshot follows the cycle, unawaited: the outcome said is the cycle's.
      void snapshotBesideSync(true).catch(() => undefined);
    }
  },

  async refreshCounts() {
    const [pendingChanges, summary] = await Promise.all([
      getPendingCount(),
      getSetAsideSummary().catch((e) => {
        console.warn('[Sync] reading the set-aside changes failed:', messageOf(e));
        return { failed: 0, groups: [] };
      }),
    ]);
    set({ pendingChanges, setAsideChanges: summary.failed, setAsideReasons: summary.groups });
  },

  async refreshDevices() {
    const list = await getRemoteDevices();
    if (list === null) return;
    set({
      devicesLive: true,
      connectedDevices: list.map((d) => ({
        id: d.device_id,
        name: d.device_name,
        is_primary: d.role === 'primary',
        last_seen_at: d.last_seen_at,
        sync_mode: d.role,
        online: d.isOnline,
      })),
    });
  },

  setDeviceInfo: (deviceId, deviceName, syncMode) => set({ deviceId, deviceName, syncMode }),
  setSyncStatus: (syncStatus) => set({ syncStatus }),
  setConnectedDevices: (connectedDevices) => set({ connectedDevices }),
  setLastSyncAt: (lastSyncAt) => set({ lastSyncAt }),
  setPendingChanges: (pendingChanges) => set({ pendingChanges }),
  incrementPending: () => set((s) => ({ pendingChanges: s.pendingChanges + 1 })),
}));

/** One device cycle and the state it shows; raises what the shop is told of a cycle that failed. */
async function deviceCycle(): Promise<void> {
  const { setState: set, getState: get } = useSyncStore;
  set({ syncStatus: 'syncing' });
  let cycle;
  try {
    cycle = await syncCycle((pending) => set({ pendingChanges: pending }));
  } catch (e) {
    console.error('[Sync] cycle failed:', e);
    set({ syncStatus: 'offline', devicesLive: false });
    throw syncFailureOf(e);
  }
  await get().refreshCounts();
  const pending = get().pendingChanges;
  // Said to the caller only when the service was reached and nothing this till could send waits.
  if (cycle.error !== undefined || pending > 0) {
    // The list of devices is no longer the service's word: this till did not get through.
    set({ syncStatus: 'offline', devicesLive: false });
    const failure =
      cycle.error === undefined
        ? new SyncFailure('still-pending', `${pending} changes were not sent`, pending)
        : new SyncFailure(cycle.error ? syncFailureKind(cycle.error) : 'refused', cycle.error || 'the service refused the request without a reason');
    console.warn('[Sync] cycle failed:', failure.detail);
    throw failure;
  }
  set({ syncStatus: 'synced', lastSyncAt: Date.now() });
  // A list shown since a failed cycle is read again, so that it is the service's word once more.
  const stale = !get().devicesLive && get().connectedDevices.length > 0;
  if (cycle.pushed > 0 || cycle.pulled > 0 || stale) void get().refreshDevices();
}

/** Store members usable without the hook. */
export const initSync = () => useSyncStore.getState().initSync();
export const triggerSync = () => useSyncStore.getState().triggerSync();
export const refreshDevices = () => useSyncStore.getState().refreshDevices();
