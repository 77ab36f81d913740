// The sync state the interface shows, and the sync timers: the cloud snapshot in every mode, and
// with device sync on the device cycle and the presence beat.
import { create } from 'zustand';
import { messageOf } from './cloudRequest';
import { cloudSync, type CloudSyncResult } from './cloudSync';
import { getKeptEventCounts } from './applyChanges';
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
  lastSyncAt: number | null;
  pendingChanges: number;
  /** Received changes that could not be applied here and were set aside. */
  setAsideChanges: number;
  initSync: () => Promise<void>;
  triggerSync: () => Promise<void>;
  refreshDevices: () => Promise<void>;
  /** Reads the pending and set-aside counts again. */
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
const SERVICE_REFUSED = 'رفضت خدمة المزامنة الطلب';
const stillPending = (n: number) => `${n} تعديل لم يُرسل بعد`;

let intervals: ReturnType<typeof setInterval>[] = [];
let delays: ReturnType<typeof setTimeout>[] = [];

function stopTimers(): void {
  intervals.forEach(clearInterval);
  delays.forEach(clearTimeout);
  intervals = [];
  delays = [];
}

const ignore = (run: () => Promise<unknown>) => () => void run().catch(() => undefined);

export const useSyncStore = create<SyncState>()((set, get) => ({
  deviceId: '',
  deviceName: '',
  syncMode: 'standalone',
  syncStatus: 'disabled',
  connectedDevices: [],
  lastSyncAt: null,
  pendingChanges: 0,
  setAsideChanges: 0,

  async initSync() {
    const [mode, id, name] = [await getSyncMode(), await getDeviceId(), await getDeviceName()];
    set({ syncMode: mode, deviceId: id, deviceName: name });
    // A further start replaces the timers of the first; they never double.
    stopTimers();
    const snapshot = ignore(cloudSync);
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
    const mode = get().syncMode;
    let result: CloudSyncResult;
    try {
      result = await cloudSync();
      console.log('[CloudSync] Result:', JSON.stringify(result));
    } catch (e) {
      console.error('[CloudSync] Exception:', e);
      result = { success: false, error: messageOf(e) };
    }
    if (mode === 'standalone') {
      if (!result.success) throw new Error(result.error || CLOUD_SYNC_FAILED);
      return;
    }
    set({ syncStatus: 'syncing' });
    let cycle;
    try {
      cycle = await syncCycle((pending) => set({ pendingChanges: pending }));
    } catch (e) {
      console.error('[Sync] cycle failed:', e);
      set({ syncStatus: 'offline' });
      throw e instanceof Error ? e : new Error(messageOf(e));
    }
    await get().refreshCounts();
    const pending = get().pendingChanges;
    // Said to the caller only when the service was reached and nothing this till could send waits.
    if (cycle.error !== undefined || pending > 0) {
      set({ syncStatus: 'offline' });
      throw new Error(cycle.error !== undefined ? cycle.error || SERVICE_REFUSED : stillPending(pending));
    }
    set({ syncStatus: 'synced', lastSyncAt: Date.now() });
    if (cycle.pushed > 0 || cycle.pulled > 0) void get().refreshDevices();
  },

  async refreshCounts() {
    const [pendingChanges, kept] = await Promise.all([getPendingCount(), getKeptEventCounts().catch(() => ({ setAside: 0 }))]);
    set({ pendingChanges, setAsideChanges: kept.setAside });
  },

  async refreshDevices() {
    const list = await getRemoteDevices();
    if (list === null) return;
    set({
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

/** Store members usable without the hook. */
export const initSync = () => useSyncStore.getState().initSync();
export const triggerSync = () => useSyncStore.getState().triggerSync();
export const refreshDevices = () => useSyncStore.getState().refreshDevices();
