// The settings screen's save step against a real host and its SQLite file.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests, withoutSettings } from '../../support/coreHost';
import { allSettings, exec as run } from '../../support/sql';
import { getConfigSync, loadConfig } from '../../../web/core/config';
import { getStoreSettings } from '../../../web/core/storeSettings';
import { formatMoney, shopCurrency } from '../../../web/core/format';
import {
  SAVE_DONE,
  SAVE_FAILED,
  TAX_RATE_REFUSED,
  saveSettingsGroup,
  type SettingsGroup,
} from '../../../web/pages/settings/saveSettingsGroup';

let serve: PosServe;

coreHostForTests((s) => (serve = s));
beforeEach(async () => {
  await withoutSettings(serve);
});

const stored = () => allSettings(serve);

/** The hooks of the screen, recording what the save did to it. */
function screen() {
  const toasts: [string, string][] = [];
  const savingStates: boolean[] = [];
  const merged: SettingsGroup[] = [];
  return {
    toasts,
    savingStates,
    merged,
    hooks: {
      setSaving: (on: boolean) => savingStates.push(on),
      merge: (g: SettingsGroup) => merged.push(g),
      addToast: (type: string, message: string) => toasts.push([type, message]),
    },
  };
}

describe('saving a group', () => {
  test.each<[string, SettingsGroup, Record<string, string>]>([
    [
      'tax off with a fractional rate and another currency',
      { tax_rate: 12.5, tax_enabled: false, currency: 'KWD', currency_symbol: 'د.ك' },
      { tax_rate: '12.5', tax_enabled: '0', currency: 'KWD', currency_symbol: 'د.ك' },
    ],
    ['a cleared rate field (0) and the bounds', { tax_rate: 0, tax_enabled: true }, { tax_rate: '0', tax_enabled: '1' }],
    ['the upper bound', { tax_rate: 100 }, { tax_rate: '100' }],
    ['no printer chosen, auto print on', { printer_name: '', auto_print: true }, { printer_name: '', auto_print: '1' }],
    [
      'narrow paper',
      { receipt_header: 'أهلاً', receipt_footer: '', receipt_width: 58 },
      { receipt_header: 'أهلاً', receipt_footer: '', receipt_width: '58' },
    ],
    [
      'store data, an empty name included',
      { store_name: '', store_phone: '0100', store_address: "O'Hara; DROP TABLE settings", store_tax_number: '3-1' },
      { store_name: '', store_phone: '0100', store_address: "O'Hara; DROP TABLE settings", store_tax_number: '3-1' },
    ],
  ])('%s: stored as text, merged, and reported once', async (_name, group, texts) => {
    const s = screen();
    expect(await saveSettingsGroup(group, s.hooks)).toBe(true);
    expect(await stored()).toEqual(texts);
    expect(s.merged).toEqual([group]);
    expect(s.toasts).toEqual([['success', SAVE_DONE]]);
    expect(s.savingStates).toEqual([true, false]);
  });

  test('the typed reader sees a saved name at once, the settings cache only after the next load', async () => {
    await run(serve, "INSERT INTO settings (key, value) VALUES ('store_name', 'قديم')");
    await loadConfig();
    await saveSettingsGroup({ store_name: 'جديد' }, screen().hooks);
    expect((await getStoreSettings()).store_name).toBe('جديد');
    expect(getConfigSync('store_name', 'POS')).toBe('قديم');
  });

  test('a saved currency is what every amount shows at once; a refused save leaves it', async () => {
    await run(serve, "INSERT OR REPLACE INTO settings (key, value) VALUES ('currency', 'EGP')");
    await loadConfig();
    expect(formatMoney(12)).toBe('12.00 EGP');
    await saveSettingsGroup({ tax_rate: 5, currency: 'KWD' }, screen().hooks);
    expect(formatMoney(12)).toBe('12.00 KWD');
    await saveSettingsGroup({ tax_rate: 500, currency: 'AED' }, screen().hooks);
    expect(shopCurrency()).toBe('KWD');
  });

  test.each([-0.5, 100.5, Number.NaN, Number.POSITIVE_INFINITY])(
    'a tax rate of %s is refused with a message and nothing is written',
    async (rate) => {
      await run(serve, "INSERT INTO settings (key, value) VALUES ('tax_rate', '14')");
      const s = screen();
      expect(await saveSettingsGroup({ tax_rate: rate, tax_enabled: false, currency: 'USD' }, s.hooks)).toBe(false);
      expect(s.toasts).toEqual([['error', TAX_RATE_REFUSED]]);
      expect(s.merged).toEqual([]);
      expect(s.savingStates).toEqual([]);
      expect(await stored()).toEqual({ tax_rate: '14' });
    },
  );

  test('a write the database refuses shows the error, never the success, and leaves the group unwritten', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await run(serve, "INSERT INTO settings (key, value) VALUES ('store_name', 'قديم')");
    await run(
      serve,
      "CREATE TRIGGER refuse_settings BEFORE INSERT ON settings WHEN NEW.key = 'store_address' " +
        "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END",
    );
    const s = screen();
    const group = { store_name: 'جديد', store_phone: '0100', store_address: 'شارع', store_tax_number: '' };
    expect(await saveSettingsGroup(group, s.hooks)).toBe(false);
    expect(s.toasts).toEqual([['error', SAVE_FAILED]]);
    expect(s.merged).toEqual([]);
    expect(s.savingStates).toEqual([true, false]);
    // The keys before the refused one are not left half-saved.
    expect(await stored()).toEqual({ store_name: 'قديم' });
  });
});
