// The devices-and-sync panel's buttons. They use the sync store when the sync subsystem offers
// one; without it the installation is standalone with no cloud snapshot to send, which is
// reported as a failed sync, never as a success.
import type { AddToast } from '../../core/toast';
import * as sync from '../../sync';

export const SYNC_STARTED = '🔄 جاري المزامنة مع السحابة...';
export const SYNC_DONE = '✅ تمت المزامنة بنجاح';
export const SYNC_FAILED = '❌ فشلت المزامنة: ';
export const DEVICES_REFRESHING = '🔍 جاري تحديث قائمة الأجهزة...';
export const STANDALONE_SYNC_ERROR = 'Cloud sync failed';

export interface SyncActions {
  triggerSync: () => Promise<void>;
  refreshDevices: () => Promise<void>;
}

const standalone: SyncActions = {
  triggerSync: () => Promise.reject(new Error(STANDALONE_SYNC_ERROR)),
  refreshDevices: () => Promise.resolve(),
};

/**
 * The sync actions the sync subsystem exports, as members of its `useSyncStore` or as functions of
 * their own; the standalone ones for whatever it does not offer.
 */
export function syncActions(mod: Record<string, unknown> = sync as unknown as Record<string, unknown>): SyncActions {
  const store = mod.useSyncStore as { getState?: () => Record<string, unknown> } | undefined;
  const state = (typeof store?.getState === 'function' ? store.getState() : undefined) ?? {};
  const trigger = state.triggerSync ?? mod.triggerSync;
  const refresh = state.refreshDevices ?? mod.refreshDevices;
  return {
    triggerSync: typeof trigger === 'function' ? () => Promise.resolve(trigger()) : standalone.triggerSync,
    refreshDevices: typeof refresh === 'function' ? () => Promise.resolve(refresh()) : standalone.refreshDevices,
  };
}

function failureText(e: unknown): string {
  if (e instanceof Error) return e.message || STANDALONE_SYNC_ERROR;
  return typeof e === 'string' && e ? e : STANDALONE_SYNC_ERROR;
}

/** "مزامنة الآن": runs one sync and reports it; a success also refreshes the device list. */
export async function syncNow(addToast: AddToast, actions: SyncActions = syncActions()): Promise<boolean> {
  addToast('info', SYNC_STARTED);
  try {
    await actions.triggerSync();
  } catch (e) {
    addToast('error', SYNC_FAILED + failureText(e));
    return false;
  }
  addToast('success', SYNC_DONE);
  void actions.refreshDevices().catch(() => {});
  return true;
}

/** "📡 تحديث الأجهزة": starts the device refresh without waiting; its failure is silent. */
export function refreshDeviceList(addToast: AddToast, actions: SyncActions = syncActions()): void {
  void actions.refreshDevices().catch(() => {});
  addToast('info', DEVICES_REFRESHING);
}
