// Users and their PINs in table users: the active list, sign-in by PIN with the upgrade of older
// stored forms, the check that a PIN is not already someone else's, and storing a new PIN.
import { getDb } from '../core/db';
import { getConfigSync } from '../core/config';
import { findUserByPin, hashPin, type PinOwner } from './pin';

export interface ActiveUser {
  id: number;
  name: string;
  pin: string;
  role: string;
}

/** Setting that may hold the hashed PIN given to a re-created administrator row. */
export const ADMIN_PIN_SETTING = 'admin_pin_hash';

/** Active users in id order. */
export async function loadActiveUsers(): Promise<ActiveUser[]> {
  const db = await getDb();
  return db.select<ActiveUser>('SELECT id, name, pin, role FROM users WHERE is_active = 1 ORDER BY id');
}

/**
 * Reads the active users; when there is none, re-creates the administrator row 1 (an existing
 * row 1, active or not, is left untouched) and reads again.
 */
export async function loadActiveUsersEnsuringAdmin(): Promise<ActiveUser[]> {
  const users = await loadActiveUsers();
  if (users.length > 0) return users;
  const db = await getDb();
  await db.execute(
    "INSERT OR IGNORE INTO users (id, name, pin, role, is_active) VALUES (1, 'Admin', $1, 'admin', 1)",
    [getConfigSync(ADMIN_PIN_SETTING, '')],
  );
  return loadActiveUsers();
}

/**
 * The user a typed PIN belongs to, among the given rows. A row that held an older form (plain
 * digits or the unsalted hash) is rewritten in the salted form; a failure of that write is ignored.
 */
export async function signInWithPin<T extends ActiveUser>(users: readonly T[], pin: string): Promise<T | null> {
  const owner: PinOwner<T> | null = await findUserByPin(users, pin);
  if (!owner) return null;
  if (owner.needsUpgrade) {
    try {
      const db = await getDb();
      await db.execute('UPDATE users SET pin = ? WHERE id = ?', [await hashPin(pin), owner.user.id]);
    } catch (e) {
      console.warn('[Auth] PIN upgrade failed', e);
    }
  }
  return owner.user;
}

/** The other active user who already signs in with this PIN, if any. */
export async function otherActiveUserWithPin(pin: string, exceptUserId: number | null): Promise<ActiveUser | null> {
  const users = (await loadActiveUsers()).filter((u) => u.id !== exceptUserId);
  return (await findUserByPin(users, pin))?.user ?? null;
}

/** Text shown when a PIN is refused because another active user has it. */
export const PIN_TAKEN_TEXT = 'رمز PIN مستخدم لمستخدم آخر — اختر رمزاً غيره';

/** Stores a new PIN for a user in the salted form. */
export async function setUserPin(userId: number, pin: string): Promise<void> {
  const db = await getDb();
  await db.execute('UPDATE users SET pin = ? WHERE id = ?', [await hashPin(pin), userId]);
}
