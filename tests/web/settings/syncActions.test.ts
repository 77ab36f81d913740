// The devices-and-sync panel's buttons, with the sync subsystem as it is and with stores that
// offer the sync actions; what a failed sync says, in the interface's language.
import { describe, expect, test, vi } from 'vitest';
import {
  DEVICES_REFRESHING,
  STANDALONE_SYNC_ERROR,
  SYNC_DONE,
  SYNC_STARTED,
  refreshDeviceList,
  syncActions,
  syncFailedText,
  syncNow,
  type SyncActions,
} from '../../../web/pages/settings/syncActions';
import { SyncFailure, syncFailureKind, type SyncFailureKind } from '../../../web/sync/syncFailure';
import { i18n } from '../../../web/core/i18n';
import { startCoreHost } from '../../support/coreHost';

const NO_KEY = '❌ فشلت المزامنة: لا يوجد مفتاح حساب — اكتبه في حقل «مفتاح الحساب» في تبويب «الاتصال بالسيرفر»';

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
        ['error', NO_KEY],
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
      [['error', NO_KEY]],
      0,
    ],
    [
      'a failure without a message is said to be unexpected',
      () => Promise.reject(new Error('')),
      [['error', '❌ فشلت المزامنة: تعذّرت المزامنة لسبب غير متوقع']],
      0,
    ],
    [
      'the standalone failure of the cloud copy',
      () => Promise.reject(new Error(STANDALONE_SYNC_ERROR)),
      [['error', '❌ فشلت المزامنة: تعذّر إرسال نسخة المتجر إلى السحابة']],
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

describe('what a failed sync says', () => {
  // Texts the real pos-cloud answers with, the statuses the program falls back on, and the
  // browsers' network errors: each is a kind the shop is told in its language, never the raw text.
  test.each<[string, string, SyncFailureKind]>([
    ['no key on this till', 'No license key', 'no-account-key'],
    ['the service sees no key', 'the account key is missing', 'no-account-key'],
    ['a key the service does not know', 'unknown or disabled account key', 'account-key-refused'],
    ['the account requires a device token', 'this account requires a device token', 'device-token-required'],
    ['a wrong device token', 'the device token is not valid for this account', 'device-token-invalid'],
    ['a bare 401', 'HTTP 401', 'credentials-refused'],
    ['Chromium cannot connect', 'Failed to fetch', 'unreachable'],
    ['WebKit cannot connect', 'Load failed', 'unreachable'],
    ['Node cannot connect', 'fetch failed', 'unreachable'],
    ['Chromium’s time limit', 'signal timed out', 'timed-out'],
    ['WebKit’s time limit', 'The operation timed out.', 'timed-out'],
    ['a gateway time-out', 'HTTP 504', 'timed-out'],
    ['an address that is no sync service', "the service's answer is not JSON (status 200)", 'not-the-service'],
    ['a path the service does not have', 'HTTP 404', 'not-the-service'],
    ['the service’s storage failed', "the service's storage failed; try again later", 'service-unavailable'],
    ['the service’s storage out of reach', "the service's storage is out of reach; try again later", 'service-unavailable'],
    ['a bad gateway', 'HTTP 502', 'service-unavailable'],
    ['an internal error', 'the request could not be handled', 'service-error'],
    ['another server error', 'HTTP 500', 'service-error'],
    ['a body over the limit', 'the request is larger than 4 MB, the most this path accepts', 'too-large'],
    ['a field the service refuses', '`events` must be a list', 'refused'],
    ['an event the service refuses', 'event 3: `tableName` must be a plain table name', 'refused'],
    ['another refused request', 'HTTP 400', 'refused'],
    ['the standalone copy failed', 'Cloud sync failed', 'snapshot-failed'],
    ['anything else', 'database is locked', 'unexpected'],
  ])('%s: %s', (_name, raw, kind) => {
    expect(syncFailureKind(raw)).toBe(kind);
  });

  test('a time limit is known by its name whatever its text', () => {
    expect(syncFailureKind('aborted', 'TimeoutError')).toBe('timed-out');
  });

  describe('in both languages', () => {
    test.each<[string, unknown, string, string]>([
      [
        'the device token refusal names the connection tab’s field',
        new Error('this account requires a device token'),
        '❌ فشلت المزامنة: حساب المتجر يطلب رمز جهاز — اكتب الرمز الذي أصدره مزود الخدمة في حقل «رمز الجهاز» في تبويب «الاتصال بالسيرفر»',
        '❌ Sync failed: The shop’s account requires a device token — type the token your service provider issued in the “Device token” field on the “Server connection” tab',
      ],
      [
        'a line that times out',
        new DOMException('signal timed out', 'TimeoutError'),
        '❌ فشلت المزامنة: لم ترد خدمة المزامنة في الوقت — الخط بطيء أو الخدمة مشغولة، وستُعاد المحاولة تلقائياً',
        '❌ Sync failed: The sync service did not answer in time — the line is slow or the service busy; it will be tried again by itself',
      ],
      [
        'changes that could not all be sent, with their number',
        new SyncFailure('still-pending', '3 changes were not sent', 3),
        '❌ فشلت المزامنة: 3 تعديل لم يُرسل بعد',
        '❌ Sync failed: Changes not sent yet: 3',
      ],
    ])('%s', async (_name, failure, arabic, english) => {
      const serve = await startCoreHost();
      try {
        expect(syncFailedText(failure)).toBe(arabic);
        await i18n.changeLanguage('en');
        expect(syncFailedText(failure)).toBe(english);
      } finally {
        await i18n.changeLanguage('ar');
        await serve.stop();
      }
    });
  });
});
