// The devices-and-sync panel's buttons. Syncing now and refreshing the devices use the sync store
// when the sync subsystem offers one; without it the installation is standalone with no cloud
// snapshot to send, which is reported as a failed sync, never as a success. Turning device sync on
// and off go through the sync subsystem's device registry.
import type { AddToast } from '../../core/toast';
import { i18n } from '../../core/i18n';
import * as sync from '../../sync';

export const SYNC_STARTED = '🔄 جاري المزامنة مع السحابة...';
export const SYNC_DONE = '✅ تمت المزامنة بنجاح';
/** A failed sync stays on screen long enough to read what to do. */
export const SYNC_FAILED_DURATION = 10_000;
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

/**
 * The failed sync's line in the interface's language, naming the connection tab's field to look at
 * where one would help; the raw text stays in the console log, where the sync store wrote it.
 */
export function syncFailedText(e: unknown): string {
  const failure = sync.syncFailureOf(e);
  const reason = i18n.t(`sync.failure.${failure.kind}`, {
    count: failure.count,
    keyField: i18n.t('settings.accountKey'),
    tokenField: i18n.t('settings.deviceToken'),
    addressField: i18n.t('settings.apiUrl'),
    tab: i18n.t('settings.connection'),
  });
  return i18n.t('sync.failed', { reason });
}

/** "مزامنة الآن": runs one sync and reports it; a success also refreshes the device list. */
export async function syncNow(addToast: AddToast, actions: SyncActions = syncActions()): Promise<boolean> {
  addToast('info', SYNC_STARTED);
  try {
    await actions.triggerSync();
  } catch (e) {
    addToast('error', syncFailedText(e), SYNC_FAILED_DURATION);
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

/** A sync mode's name in the interface's language; an unknown mode as it is stored. */
export function syncModeLabel(mode: string): string {
  return i18n.exists(`sync.mode.${mode}`) ? i18n.t(`sync.mode.${mode}`) : mode;
}
export const SYNC_TURNING_ON = '🔄 جاري تفعيل المزامنة...';
export const SYNC_ON = '✅ تم تفعيل المزامنة على هذا الجهاز';
export const SYNC_ON_UNREGISTERED = '⚠️ تم تفعيل المزامنة، لكن الخدمة لم تسجّل الجهاز — تحقق من مفتاح الحساب ورابط السيرفر';
export const SYNC_OFF = 'تم إيقاف المزامنة على هذا الجهاز';
export const DEVICE_NAME_REQUIRED = 'أدخل اسماً لهذا الجهاز';
export const ACCOUNT_KEY_REQUIRED = 'أدخل مفتاح الحساب أولاً — المزامنة تمر عبر حساب المتجر';
export const SYNC_SWITCH_FAILED = '❌ تعذّر تغيير وضع المزامنة: ';

/**
 * Turns device sync on for this till with the given name and mode: the device's row, name and mode
 * (and every row it holds noted for sending), its registration with the service, and the new mode
 * at once for the timers. Refuses an empty name, an unknown mode or a missing account key.
 */
export async function turnSyncOn(name: string, mode: string, addToast: AddToast): Promise<boolean> {
  const deviceName = name.trim();
  if (!deviceName) {
    addToast('error', DEVICE_NAME_REQUIRED);
    return false;
  }
  if (!(sync.DEVICE_SYNC_MODES as readonly string[]).includes(mode)) {
    addToast('error', SYNC_SWITCH_FAILED + mode);
    return false;
  }
  if (!(await sync.syncAccountKey())) {
    addToast('error', ACCOUNT_KEY_REQUIRED);
    return false;
  }
  addToast('info', SYNC_TURNING_ON);
  try {
    await sync.registerDeviceLocally(deviceName, mode);
  } catch (e) {
    addToast('error', SYNC_SWITCH_FAILED + failureText(e));
    return false;
  }
  const registered = await sync.registerOnServer();
  await sync.initSync();
  addToast(registered ? 'success' : 'warning', registered ? SYNC_ON : SYNC_ON_UNREGISTERED);
  void sync.refreshDevices().catch(() => {});
  return true;
}

/** Turns device sync off for this till (standalone), tells the service, and stops the sync timers. */
export async function turnSyncOff(addToast: AddToast): Promise<boolean> {
  try {
    await sync.registerDeviceLocally(await sync.getDeviceName(), 'standalone');
  } catch (e) {
    addToast('error', SYNC_SWITCH_FAILED + failureText(e));
    return false;
  }
  void sync.registerOnServer().catch(() => false);
  await sync.initSync();
  addToast('info', SYNC_OFF);
  return true;
}
