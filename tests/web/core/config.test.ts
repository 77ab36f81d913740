// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests, countCalls, withoutSettings } from '../../support/coreHost';
import { allSettings, exec as run } from '../../support/sql';
import {
  clearAllConfig,
  ensureConfig,
  getConfigSync,
  getApiUrl,
  defaultApiUrl,
  isSetupCompleted,
  loadConfig,
  setConfig,
  resetConfigForTests,
} from '../../../web/core/config';
import { setIpcTransport } from '../../../web/core/ipc';
import { resetDbForTests } from '../../../web/core/db';
import { getStoreSettings, saveSettings, defaultStoreSettings } from '../../../web/core/storeSettings';

let serve: PosServe;

coreHostForTests((s) => (serve = s));
beforeEach(async () => {
  await withoutSettings(serve);
  localStorage.clear();
});
afterEach(() => {
  vi.restoreAllMocks();
});

const stored = () => allSettings(serve);

/** Makes the table refuse writes of one key, as a database that cannot be written would. */
const refuseWritesOf = (key: string) =>
  run(
    serve,
    `CREATE TRIGGER refuse_settings BEFORE INSERT ON settings WHEN NEW.key = '${key}' BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END`,
  );

describe('settings cache', () => {
  test('before the first load every key gives its fallback', () => {
    resetConfigForTests();
    expect(getConfigSync('currency', 'EGP')).toBe('EGP');
    expect(getConfigSync('currency')).toBe('');
    expect(isSetupCompleted()).toBe(false);
    expect(getApiUrl()).toBe(defaultApiUrl);
  });

  test('a stored empty text is a value; a missing row gives the fallback', async () => {
    await run(serve, "INSERT INTO settings (key, value) VALUES ('store_phone', ''), ('setup_completed', 'true'), ('api_url', 'http://localhost:1')");
    await loadConfig();
    expect(getConfigSync('store_phone', 'x')).toBe('');
    expect(getConfigSync('store_address', 'x')).toBe('x');
    expect(isSetupCompleted()).toBe(true);
    expect(getApiUrl()).toBe('http://localhost:1');
  });

  test('three screens that ensure the settings at once cause one select', async () => {
    const selects = await countCalls('plugin:sql|select', 'FROM settings', async () => {
      await Promise.all([ensureConfig(), ensureConfig(), ensureConfig()]);
      await ensureConfig();
    });
    expect(selects).toBe(1);
  });

  test('a failed first load never fails, and is not retried', async () => {
    await run(serve, "INSERT INTO settings (key, value) VALUES ('setup_completed', 'true')");
    vi.spyOn(console, 'error').mockImplementation(() => {});
    setIpcTransport({ baseUrl: 'http://127.0.0.1:9' });
    expect(await loadConfig()).toEqual({});
    setIpcTransport({ baseUrl: serve.origin, token: serve.token });
    const selects = await countCalls('plugin:sql|select', 'FROM settings', () => ensureConfig());
    expect(selects).toBe(0);
    expect(isSetupCompleted()).toBe(false);
  });

  test('setConfig writes the row and the cache and reports success', async () => {
    await loadConfig();
    expect(await setConfig('theme', 'dark')).toBe(true);
    expect(getConfigSync('theme')).toBe('dark');
    expect((await stored()).theme).toBe('dark');
  });

  test('a refused write keeps the new value in the cache, logs, and reports failure', async () => {
    await run(serve, "INSERT INTO settings (key, value) VALUES ('language', 'ar')");
    await loadConfig();
    await refuseWritesOf('language');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await setConfig('language', 'en')).toBe(false);
    expect(log).toHaveBeenCalledWith('setConfig error:', expect.anything());
    expect(String(log.mock.calls[0][1])).toContain('settings are read-only');
    expect(getConfigSync('language')).toBe('en');
    // The next start reads the old value from the table.
    resetConfigForTests();
    await loadConfig();
    expect(getConfigSync('language')).toBe('ar');
  });

  test('typed saves reach the table at once and the cache only at the next load', async () => {
    await run(serve, "INSERT INTO settings (key, value) VALUES ('store_name', 'قديم')");
    await loadConfig();
    await saveSettings({ store_name: 'جديد' });
    expect((await getStoreSettings()).store_name).toBe('جديد');
    expect(getConfigSync('store_name', 'POS')).toBe('قديم');
    resetConfigForTests();
    await loadConfig();
    expect(getConfigSync('store_name', 'POS')).toBe('جديد');
  });

  test('clearing the setup state keeps the other settings', async () => {
    await run(
      serve,
      "INSERT INTO settings (key, value) VALUES ('setup_completed', 'true'), ('license_key', 'k'), ('app_x', '1'), ('currency', 'SAR'), ('_ls_migrated', '1')",
    );
    localStorage.setItem('pos-theme', 'dark');
    localStorage.setItem('pos-language', 'en');
    await loadConfig();
    await clearAllConfig();
    expect(await stored()).toEqual({ currency: 'SAR', _ls_migrated: '1' });
    expect(localStorage.getItem('pos-theme')).toBeNull();
    expect(isSetupCompleted()).toBe(false);
    expect(getConfigSync('currency')).toBe('SAR');
  });
});

describe('legacy local-storage import', () => {
  test('imports into empty settings once, then clears the legacy keys', async () => {
    await run(serve, "INSERT INTO settings (key, value) VALUES ('theme', 'light'), ('api_url', '')");
    localStorage.setItem('pos-language', 'en');
    localStorage.setItem('pos-business-name', 'بقالة النور');
    localStorage.setItem('pos-theme', 'dark'); // the table already has a theme
    localStorage.setItem('pos-api-url', 'http://localhost:7'); // replaces a stored empty text
    localStorage.setItem('pos-admin-name', 'مدير');
    localStorage.setItem('pos-admin-pin', '1234');
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    await loadConfig();
    expect(log).toHaveBeenCalledWith('✅ Migrated 3 settings from localStorage → DB');
    expect(await stored()).toEqual({
      theme: 'light',
      api_url: 'http://localhost:7',
      language: 'en',
      store_name: 'بقالة النور',
      _ls_migrated: '1',
    });
    expect(getConfigSync('language')).toBe('en');
    expect(localStorage.length).toBe(0);

    localStorage.setItem('pos-language', 'ar');
    localStorage.setItem('pos-admin-pin', '9999');
    resetConfigForTests();
    log.mockClear();
    await loadConfig();
    expect(log).not.toHaveBeenCalled();
    expect((await stored()).language).toBe('en');
    expect(localStorage.getItem('pos-language')).toBe('ar');
  });

  test('with nothing to import, only the marker is written and the plain-text PIN still goes', async () => {
    await run(serve, "INSERT INTO settings (key, value) VALUES ('language', 'ar')");
    localStorage.setItem('pos-language', 'en');
    localStorage.setItem('pos-admin-pin', '1234');
    localStorage.setItem('pos-admin-name', 'مدير');
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    await loadConfig();
    expect(log).not.toHaveBeenCalled();
    expect(await stored()).toEqual({ language: 'ar', _ls_migrated: '1' });
    expect(localStorage.getItem('pos-language')).toBe('en');
    expect(localStorage.getItem('pos-admin-pin')).toBeNull();
    expect(localStorage.getItem('pos-admin-name')).toBeNull();
  });

  test('when the marker cannot be written, local storage keeps everything for the next start', async () => {
    await refuseWritesOf('_ls_migrated');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem('pos-license-key', 'KEY-1');
    localStorage.setItem('pos-admin-pin', '1234');
    await loadConfig();
    expect(await stored()).toEqual({ license_key: 'KEY-1' });
    expect(localStorage.getItem('pos-license-key')).toBe('KEY-1');
    expect(localStorage.getItem('pos-admin-pin')).toBe('1234');
  });

  test('a failing local-storage read ends the import before the marker', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('storage unavailable');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await run(serve, "INSERT INTO settings (key, value) VALUES ('currency', 'KWD')");
    await loadConfig();
    expect(getConfigSync('currency')).toBe('KWD');
    expect(await stored()).toEqual({ currency: 'KWD' });
  });
});

describe('typed store settings', () => {
  test('an empty table gives exactly the defaults', async () => {
    expect(await getStoreSettings()).toEqual(defaultStoreSettings);
  });

  test.each([
    ['tax_rate', '0', { tax_rate: 0 }],
    ['tax_rate', ' 14.5', { tax_rate: 14.5 }],
    ['tax_rate', 'abc', { tax_rate: 14 }],
    ['tax_enabled', 'false', { tax_enabled: true }],
    ['tax_enabled', '', { tax_enabled: true }],
    ['tax_enabled', '0', { tax_enabled: false }],
    ['auto_print', 'true', { auto_print: false }],
    ['auto_print', '1', { auto_print: true }],
    ['receipt_width', '58', { receipt_width: 58 }],
    ['receipt_width', '80mm', { receipt_width: 80 }],
    ['store_name', '', { store_name: '' }],
    ['currency_symbol', 'ر.س', { currency_symbol: 'ر.س' }],
    ['printer_name', 'EPSON TM-T20', { printer_name: 'EPSON TM-T20' }],
  ])('stored %s %j reads as %j', async (key, value, expected) => {
    await run(serve, 'INSERT INTO settings (key, value) VALUES ($1, $2)', [key, value]);
    expect(await getStoreSettings()).toEqual({ ...defaultStoreSettings, ...expected });
  });

  test('saves write flags and numbers as text, in order, stopping at the first failure', async () => {
    await saveSettings({ tax_rate: 15, tax_enabled: false, auto_print: true, receipt_width: 58 });
    expect(await stored()).toEqual({ tax_rate: '15', tax_enabled: '0', auto_print: '1', receipt_width: '58' });
    await refuseWritesOf('currency');
    await expect(saveSettings({ store_name: 'أ', currency: 'SAR', store_phone: '1' })).rejects.toThrow('settings are read-only');
    const after = await stored();
    expect(after.store_name).toBe('أ');
    expect(after).not.toHaveProperty('store_phone');
  });

  test('a failed read gives a copy of the defaults', async () => {
    resetDbForTests();
    setIpcTransport({ baseUrl: 'http://127.0.0.1:9' });
    const s = await getStoreSettings();
    expect(s).toEqual(defaultStoreSettings);
    s.store_name = 'changed';
    expect(defaultStoreSettings.store_name).toBe('متجري');
  });
});
