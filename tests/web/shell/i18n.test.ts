// @vitest-environment jsdom
// Translation resources and the interface language (document attributes, stored copies).
import { beforeEach, describe, expect, test, vi } from 'vitest';

function leafKeys(tree: Record<string, unknown>, prefix = ''): string[] {
  return Object.entries(tree).flatMap(([k, v]) =>
    typeof v === 'object' && v !== null ? leafKeys(v as Record<string, unknown>, `${prefix}${k}.`) : [`${prefix}${k}`],
  );
}

const PAGE_IDS = [
  'dashboard', 'sales', 'products', 'categories', 'inventory', 'invoices', 'customers', 'expenses', 'reports',
  'profit-loss', 'end-of-day', 'stock-report', 'debt-report', 'voucher-report', 'fiscal-year', 'zakat', 'users',
  'suppliers', 'shifts', 'returns', 'discounts', 'purchase-orders', 'product-analytics', 'vouchers', 'import',
  'stocktake', 'barcode-labels', 'backup', 'activity', 'settings', 'roles', 'tables', 'kitchen',
];

// The settings store writes through the host; here only its cache matters.
vi.mock('../../../web/core/config', () => {
  const cache: Record<string, string> = {};
  return {
    getConfigSync: (k: string, f = '') => cache[k] ?? f,
    setConfig: vi.fn(async (k: string, v: string) => {
      cache[k] = v;
      return true;
    }),
    __cache: cache,
  };
});

async function freshI18n(stored: { local?: string; setting?: string } = {}) {
  vi.resetModules();
  localStorage.clear();
  document.documentElement.removeAttribute('dir');
  document.documentElement.removeAttribute('lang');
  if (stored.local !== undefined) localStorage.setItem('pos-language', stored.local);
  const config = (await import('../../../web/core/config')) as unknown as {
    __cache: Record<string, string>;
    setConfig: ReturnType<typeof vi.fn>;
  };
  for (const k of Object.keys(config.__cache)) delete config.__cache[k];
  config.setConfig.mockClear();
  const mod = await import('../../../web/core/i18n');
  if (stored.setting !== undefined) config.__cache.language = stored.setting;
  return { mod, config };
}

describe('translation resources', () => {
  test('both languages hold the same 252 keys in 14 groups, every page id under nav', async () => {
    const { mod } = await freshI18n();
    const arKeys = leafKeys(mod.translationResources.ar.translation).sort();
    const enKeys = leafKeys(mod.translationResources.en.translation).sort();
    expect(arKeys).toHaveLength(252);
    expect(enKeys).toEqual(arKeys);
    expect(Object.keys(mod.translationResources.ar.translation)).toHaveLength(14);
    for (const id of PAGE_IDS) expect(arKeys).toContain(`nav.${id}`);
    for (const k of arKeys) {
      expect(mod.i18n.t(k, { lng: 'ar' })).not.toBe('');
      expect(mod.i18n.t(k, { lng: 'en' })).not.toBe('');
    }
  });

  test.each([
    ['en', 'nav.profit-loss', 'Profit & Loss'],
    ['ar', 'nav.profit-loss', 'الأرباح والخسائر'],
    ['en', 'products.units.kg', 'Kg'],
    ['ar', 'setup.types.cafe', 'كافيه'],
    ['fr', 'nav.dashboard', 'لوحة التحكم'], // unknown language falls back to Arabic
    ['en', 'nav.no-such-page', 'nav.no-such-page'], // missing everywhere gives the key
  ])('lookup in %s of %s', async (lng, key, text) => {
    const { mod } = await freshI18n();
    expect(mod.i18n.t(key, { lng })).toBe(text);
  });
});

describe('interface language', () => {
  test('first start with nothing stored: Arabic, rtl, and nothing written', async () => {
    const { mod, config } = await freshI18n();
    expect(mod.currentLanguage()).toBe('ar');
    expect(document.documentElement.getAttribute('dir')).toBe('rtl');
    expect(document.documentElement.getAttribute('lang')).toBe('ar');
    mod.applyStoredLanguage();
    expect(config.setConfig).not.toHaveBeenCalled();
    expect(localStorage.getItem('pos-language')).toBeNull();
  });

  test('starts in the local-storage language, then the loaded setting wins and both copies agree', async () => {
    const { mod, config } = await freshI18n({ local: 'ar', setting: 'en' });
    expect(document.documentElement.getAttribute('dir')).toBe('rtl');
    mod.applyStoredLanguage();
    await vi.waitFor(() => expect(document.documentElement.getAttribute('dir')).toBe('ltr'));
    expect(document.documentElement.getAttribute('lang')).toBe('en');
    expect(mod.i18n.t('nav.dashboard')).toBe('Dashboard');
    expect(config.setConfig).toHaveBeenCalledWith('language', 'en');
    expect(localStorage.getItem('pos-language')).toBe('en');
  });

  test('a change writes the setting and local storage; an unknown code is left to right', async () => {
    const { mod, config } = await freshI18n({ local: 'en' });
    expect(document.documentElement.getAttribute('dir')).toBe('ltr');
    await mod.changeLanguage('ar');
    expect(document.documentElement.getAttribute('dir')).toBe('rtl');
    expect(config.setConfig).toHaveBeenLastCalledWith('language', 'ar');
    expect(localStorage.getItem('pos-language')).toBe('ar');
    await mod.changeLanguage('de');
    expect(document.documentElement.getAttribute('dir')).toBe('ltr');
    expect(document.documentElement.getAttribute('lang')).toBe('de');
    expect(mod.i18n.t('nav.sales')).toBe('نقطة البيع');
  });
});
