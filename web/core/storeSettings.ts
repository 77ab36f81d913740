// Typed store settings, read straight from the `settings` table on every call.
// These writers do not touch the in-memory settings cache of config.ts.
import { getDb } from './db';

export interface StoreSettings {
  store_name: string;
  store_phone: string;
  store_address: string;
  store_tax_number: string;
  tax_rate: number;
  tax_enabled: boolean;
  currency: string;
  currency_symbol: string;
  receipt_header: string;
  receipt_footer: string;
  receipt_width: number;
  printer_name: string;
  auto_print: boolean;
}

export const defaultStoreSettings: StoreSettings = {
  store_name: 'متجري',
  store_phone: '',
  store_address: '',
  store_tax_number: '',
  tax_rate: 14,
  tax_enabled: true,
  currency: 'EGP',
  currency_symbol: 'ج.م',
  receipt_header: 'مرحباً بكم',
  receipt_footer: 'شكراً لزيارتكم — نتشرف بخدمتكم',
  receipt_width: 80,
  printer_name: '',
  auto_print: false,
};

const TEXT_FIELDS = [
  'store_name',
  'store_phone',
  'store_address',
  'store_tax_number',
  'currency',
  'currency_symbol',
  'receipt_header',
  'receipt_footer',
  'printer_name',
] as const;

/** The leading decimal number of a text (blanks before it allowed); the default when there is none. */
export function leadingNumber(text: string, fallback: number): number {
  const m = /^\s*[-+]?(\d+\.?\d*|\.\d+)/.exec(text);
  const n = m ? parseFloat(m[0]) : NaN;
  return Number.isFinite(n) ? n : fallback;
}

function leadingInteger(text: string, fallback: number): number {
  const n = parseInt(text, 10);
  return Number.isFinite(n) ? n : fallback;
}

/** Reads the store settings over the defaults; never fails (a failed read gives the defaults). */
export async function getStoreSettings(): Promise<StoreSettings> {
  try {
    const db = await getDb();
    const rows = await db.select<{ key: string; value: string }>(
      "SELECT key, value FROM settings WHERE key LIKE 'store_%' OR key LIKE 'tax_%' OR key LIKE 'currency%' " +
        "OR key LIKE 'receipt_%' OR key LIKE 'printer_%' OR key = 'auto_print'",
    );
    const stored = new Map(rows.map((r) => [r.key, r.value == null ? '' : String(r.value)]));
    const out: StoreSettings = { ...defaultStoreSettings };
    for (const k of TEXT_FIELDS) {
      const v = stored.get(k);
      if (v !== undefined) out[k] = v;
    }
    const rate = stored.get('tax_rate');
    if (rate !== undefined) out.tax_rate = leadingNumber(rate, defaultStoreSettings.tax_rate);
    const enabled = stored.get('tax_enabled');
    if (enabled !== undefined) out.tax_enabled = enabled !== '0';
    const width = stored.get('receipt_width');
    if (width !== undefined) out.receipt_width = leadingInteger(width, defaultStoreSettings.receipt_width);
    out.auto_print = stored.get('auto_print') === '1';
    return out;
  } catch {
    return { ...defaultStoreSettings };
  }
}

/** Text form of a setting value: flags "1"/"0", numbers in their shortest form, text unchanged. */
export function settingText(value: string | number | boolean): string {
  if (typeof value === 'boolean') return value ? '1' : '0';
  return String(value);
}

/** Writes one setting to the table; rejects with the database's error. */
export async function saveSetting(key: string, value: string | number | boolean): Promise<void> {
  const db = await getDb();
  await db.execute('INSERT OR REPLACE INTO settings (key, value) VALUES ($1, $2)', [key, settingText(value)]);
}

/** Writes every entry in order; stops at the first failure, earlier entries stay written. */
export async function saveSettings(values: Partial<Record<string, string | number | boolean>>): Promise<void> {
  for (const [key, value] of Object.entries(values)) {
    if (value === undefined) continue;
    await saveSetting(key, value);
  }
}
