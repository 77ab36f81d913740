// Settings store: the whole `settings` table mirrored in memory, loaded once at start.
// Reads come from the cache; writes go to the table first, then to the cache.
import { getDb } from './db';

/** Built-in base address of the cloud service (default of `api_url`). */
export const defaultApiUrl = 'https://api.talvorin.com';

/**
 * Key catalogue: every setting key of the system with the default its cache readers use.
 * Typed store settings (storeSettings.ts) have defaults of their own for their keys.
 */
export const CONFIG_DEFAULTS = {
  store_name: 'POS',
  store_phone: '',
  store_address: '',
  store_tax_number: '',
  tax_rate: '14',
  tax_enabled: '1',
  currency: 'EGP',
  currency_symbol: 'ج.م',
  receipt_header: 'مرحباً بكم',
  receipt_footer: 'شكراً لزيارتكم — نتشرف بخدمتكم',
  receipt_width: '80',
  printer_name: '',
  auto_print: '0',
  role_permissions: '',
  setup_completed: '',
  _ls_migrated: '',
  api_url: defaultApiUrl,
  license_key: '',
  held_orders: '',
  last_backup: '',
  language: 'ar',
  theme: 'system',
  tour_completed: '',
  update_first_seen: '',
  update_version: '',
  device_id: '',
  device_name: 'جهاز بدون اسم',
  sync_mode: 'standalone',
  sync_server_version: '0',
  device_token: '',
  last_cloud_sync: '',
  business_type: '',
  current_user_id: '',
  gold_price_per_gram: '4000',
  gold_price_updated_at: '',
  /** Mixed into the key of every encrypted cloud backup; the same in every installation by default. */
  backup_key_text: 'talvorin-backup-key',
} as const;

export type ConfigKey = keyof typeof CONFIG_DEFAULTS;

/** Local-storage keys of an earlier version and the settings they become, in import order. */
export const LEGACY_SETTINGS_MAP: ReadonlyArray<readonly [string, string]> = [
  ['pos-api-url', 'api_url'],
  ['pos-license-key', 'license_key'],
  ['pos-setup-completed', 'setup_completed'],
  ['pos-last-backup', 'last_backup'],
  ['pos-held-orders', 'held_orders'],
  ['pos-language', 'language'],
  ['pos-theme', 'theme'],
  ['pos-business-name', 'store_name'],
];

/** Legacy keys that held the administrator's name and PIN in plain text. */
const LEGACY_ADMIN_KEYS = ['pos-admin-name', 'pos-admin-pin'];
const MIGRATED_MARKER = '_ls_migrated';

let cache: Record<string, string> = {};
let loaded = false;
let inFlight: Promise<Record<string, string>> | null = null;

/** Reads the whole table into the cache and runs the legacy import; never fails. */
export async function loadConfig(): Promise<Record<string, string>> {
  try {
    const db = await getDb();
    const rows = await db.select<{ key: string; value: string }>('SELECT key, value FROM settings');
    const next: Record<string, string> = {};
    for (const r of rows) next[r.key] = r.value;
    cache = next;
    loaded = true;
    await migrateLegacySettings();
  } catch (e) {
    console.error('loadConfig error:', e);
  }
  loaded = true;
  return cache;
}

/** Makes sure one full load has happened; concurrent callers share one load. */
export async function ensureConfig(): Promise<void> {
  if (loaded) return;
  if (!inFlight) {
    inFlight = loadConfig().finally(() => {
      inFlight = null;
    });
  }
  await inFlight;
}

/** The cached value, or the fallback when the cache has none. Never touches the database. */
export function getConfigSync(key: string, fallback = ''): string {
  const v = cache[key];
  return v === undefined || v === null ? fallback : v;
}

export async function getConfig(key: string, fallback = ''): Promise<string> {
  await ensureConfig();
  return getConfigSync(key, fallback);
}

/**
 * Writes one setting, then puts it into the cache whether or not the row was written.
 * Never throws; resolves true when the row was written, false when the write failed.
 */
export async function setConfig(key: string, value: string): Promise<boolean> {
  let ok = true;
  try {
    const db = await getDb();
    await db.execute('INSERT OR REPLACE INTO settings (key, value) VALUES ($1, $2)', [key, value]);
  } catch (e) {
    console.error('setConfig error:', e);
    ok = false;
  }
  cache[key] = value;
  return ok;
}

/** Puts a value that another writer has just stored in the table into the cache. */
export function cacheConfigValue(key: string, value: string): void {
  cache[key] = value;
}

/** setConfig for every entry in order; resolves true when every write succeeded. */
export async function setConfigs(values: Record<string, string>): Promise<boolean> {
  let ok = true;
  for (const [k, v] of Object.entries(values)) {
    if (!(await setConfig(k, v))) ok = false;
  }
  return ok;
}

export async function removeConfig(key: string): Promise<void> {
  try {
    const db = await getDb();
    await db.execute('DELETE FROM settings WHERE key = $1', [key]);
  } catch {
    /* the cache follows the caller's intent either way */
  }
  delete cache[key];
}

const RESET_KEYS = ['setup_completed', 'api_url', '_ls_migrated', 'held_orders', 'store_name', 'last_backup', 'license_key'];

/** Resets the installation's setup state and loads the table again. */
export async function clearAllConfig(): Promise<void> {
  try {
    const db = await getDb();
    const marks = RESET_KEYS.map((_, i) => `$${i + 1}`).join(', ');
    await db.execute(`DELETE FROM settings WHERE key LIKE 'app_%' OR key IN (${marks})`, RESET_KEYS);
  } catch {
    cache = {};
    loaded = false;
    return;
  }
  try {
    localStorage.removeItem('pos-theme');
    localStorage.removeItem('pos-language');
  } catch {
    /* no local storage */
  }
  cache = {};
  loaded = false;
  await loadConfig();
}

export function getAllConfigSync(): Record<string, string> {
  return { ...cache };
}

export function getApiUrl(): string {
  return getConfigSync('api_url', defaultApiUrl);
}

export function getLicenseKey(): string {
  return getConfigSync('license_key', '');
}

export function isSetupCompleted(): boolean {
  return getConfigSync('setup_completed') === 'true';
}

/**
 * One-time import of settings an earlier version kept in local storage. A failing
 * local-storage read throws before the marker is written, so the import runs again next start.
 * Local storage is cleared only once the marker is in the table, so nothing is lost when the
 * table cannot be written.
 */
export async function migrateLegacySettings(): Promise<number> {
  if (getConfigSync(MIGRATED_MARKER) === '1') return 0;
  let count = 0;
  for (const [lsKey, key] of LEGACY_SETTINGS_MAP) {
    const legacy = localStorage.getItem(lsKey);
    if (legacy !== null && getConfigSync(key) === '') {
      await setConfig(key, legacy);
      count++;
    }
  }
  const marked = await setConfig(MIGRATED_MARKER, '1');
  if (!marked) return count;
  if (count > 0) {
    console.log('✅ Migrated ' + count + ' settings from localStorage → DB');
    for (const [lsKey] of LEGACY_SETTINGS_MAP) localStorage.removeItem(lsKey);
  }
  // The administrator's PIN must not stay in plain text once the import is done.
  for (const k of LEGACY_ADMIN_KEYS) localStorage.removeItem(k);
  return count;
}

/** Empties the cache and the loaded flag; for tests. */
export function resetConfigForTests(): void {
  cache = {};
  loaded = false;
  inFlight = null;
}
