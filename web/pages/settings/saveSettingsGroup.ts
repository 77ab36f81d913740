// The save step shared by every save button of the settings screen: one tab's keys, written
// together, then merged into the form and reported by a toast.
import { cacheConfigValue } from '../../core/config';
import { getDb } from '../../core/db';
import { settingText, type StoreSettings } from '../../core/storeSettings';
import type { AddToast } from '../../core/toast';

/** Some keys of the form with their current values, in the order they are written. */
export type SettingsGroup = Partial<StoreSettings>;

export const SAVE_DONE = 'تم حفظ الإعدادات';
export const SAVE_FAILED = 'خطأ في الحفظ';
export const TAX_RATE_REFUSED = 'نسبة الضريبة يجب أن تكون رقماً بين 0 و 100';

/** Why a group cannot be saved, or null when it can. */
export function groupError(group: SettingsGroup): string | null {
  if ('tax_rate' in group) {
    const rate = group.tax_rate;
    if (typeof rate !== 'number' || !Number.isFinite(rate) || rate < 0 || rate > 100) return TAX_RATE_REFUSED;
  }
  return null;
}

/** Writes every key of the group in one transaction: all of them are stored, or none. */
export async function writeSettingsGroup(group: SettingsGroup): Promise<void> {
  const statements = Object.entries(group)
    .filter(([, value]) => value !== undefined)
    .map(([key, value]) => ({
      sql: 'INSERT OR REPLACE INTO settings (key, value) VALUES ($1, $2)',
      values: [key, settingText(value as string | number | boolean)],
    }));
  if (statements.length === 0) return;
  const db = await getDb();
  await db.batch(statements);
  // Every amount on screen carries the currency from the settings cache: it changes at once.
  if (group.currency !== undefined) cacheConfigValue('currency', group.currency);
}

export interface SaveHooks {
  setSaving: (saving: boolean) => void;
  /** Takes the saved values into the form. */
  merge: (group: SettingsGroup) => void;
  addToast: AddToast;
}

/**
 * Saves one tab's group; resolves true when it was stored. A refused or failed save shows an
 * error toast and never the success toast; the form keeps what was typed either way.
 */
export async function saveSettingsGroup(group: SettingsGroup, hooks: SaveHooks): Promise<boolean> {
  const refused = groupError(group);
  if (refused) {
    hooks.addToast('error', refused);
    return false;
  }
  hooks.setSaving(true);
  try {
    await writeSettingsGroup(group);
    hooks.merge(group);
    hooks.addToast('success', SAVE_DONE);
    return true;
  } catch (e) {
    console.error('Settings save error:', e);
    hooks.addToast('error', SAVE_FAILED);
    return false;
  } finally {
    hooks.setSaving(false);
  }
}
