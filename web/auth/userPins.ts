// Users and their PINs in table users: the active list, sign-in by PIN with the upgrade of older
// stored forms, the check that a PIN is not already someone else's, and storing a new PIN.
import { getDb } from '../core/db';
import { getConfigSync, setConfig } from '../core/config';
import { findUserByPin, hashPin, storedPinKind, type PinOwner } from './pin';

export interface ActiveUser {
  id: number;
  name: string;
  pin: string;
  role: string;
}

/**
 * Setting that holds the installation's initial administrator PIN, in its salted hash form only:
 * the PIN a re-created administrator row 1 gets. Written when setup completes.
 */
export const ADMIN_PIN_SETTING = 'admin_pin_hash';

/** Active users in id order. */
export async function loadActiveUsers(): Promise<ActiveUser[]> {
  const db = await getDb();
  return db.select<ActiveUser>('SELECT id, name, pin, role FROM users WHERE is_active = 1 ORDER BY id');
}

const NO_ACTIVE_ADMIN = "NOT EXISTS (SELECT 1 FROM users WHERE role = 'admin' AND is_active = 1)";

/**
 * Makes sure the till has an active administrator, so that it is never left with no way in: when
 * none is active, the first administrator row is turned on again, or, with no administrator row
 * at all, an administrator is added (row 1 when it is free) with the installation's initial
 * administrator PIN. Does nothing while an administrator is active.
 */
export async function ensureActiveAdministrator(): Promise<void> {
  const db = await getDb();
  await db.batch([
    {
      sql: `UPDATE users SET is_active = 1 WHERE id = (SELECT MIN(id) FROM users WHERE role = 'admin') AND ${NO_ACTIVE_ADMIN}`,
      values: [],
    },
    {
      sql:
        "INSERT INTO users (id, name, pin, role, is_active) SELECT CASE WHEN EXISTS (SELECT 1 FROM users WHERE id = 1) THEN NULL ELSE 1 END, " +
        `'Admin', $1, 'admin', 1 WHERE ${NO_ACTIVE_ADMIN}`,
      values: [getConfigSync(ADMIN_PIN_SETTING, '')],
    },
  ]);
}

/**
 * Reads the active users; when there is none (a first run, or every user turned off), an active
 * administrator is restored (ensureActiveAdministrator) and the users are read again.
 */
export async function loadActiveUsersEnsuringAdmin(): Promise<ActiveUser[]> {
  const users = await loadActiveUsers();
  if (users.length > 0) return users;
  await ensureActiveAdministrator();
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

/**
 * An installation set up before the initial administrator PIN was kept gets it at an
 * administrator's successful sign-in: user 1's PIN, taken from the typed PIN when user 1 is the
 * one signing in, else from user 1's stored salted form (or its plain digits, hashed). Nothing
 * is written when the setting is already there or user 1 holds no usable PIN; failures are ignored.
 */
export async function rememberAdminPin(user: Pick<ActiveUser, 'id' | 'role'>, typedPin: string): Promise<void> {
  if (user.role !== 'admin' || getConfigSync(ADMIN_PIN_SETTING, '') !== '') return;
  try {
    let value = '';
    if (user.id === 1) {
      value = await hashPin(typedPin);
    } else {
      const db = await getDb();
      const [row] = await db.select<{ pin: string | null }>('SELECT pin FROM users WHERE id = 1');
      const stored = row?.pin ?? '';
      const kind = storedPinKind(stored);
      if (kind === 'salted') value = stored;
      else if (kind === 'plain') value = await hashPin(stored);
    }
    if (value !== '') await setConfig(ADMIN_PIN_SETTING, value);
  } catch (e) {
    console.warn('[Auth] keeping the administrator PIN failed', e);
  }
}

/** Text shown when a change would leave no active administrator. */
export const LAST_ADMIN_TEXT = 'لا يمكن إزالة آخر مدير نظام نشط — أضف مدير نظام آخر أولاً';

// A change is refused when it takes the row out of the active administrators while no other
// active administrator exists; checked inside the statement itself, so two screens cannot race.
const KEEPS_AN_ADMIN =
  "(NOT (role = 'admin' AND is_active = 1) OR EXISTS (SELECT 1 FROM users o WHERE o.role = 'admin' AND o.is_active = 1 AND o.id <> users.id))";

export interface UserFields {
  name: string;
  pin: string;
  role: string;
  is_active: number;
}

export type UserWrite = { ok: true } | { ok: false; error: string };

/** Saves an edited user; refused with LAST_ADMIN_TEXT when it would demote or deactivate the last active administrator. */
export async function updateUserRow(id: number, f: UserFields): Promise<UserWrite> {
  const db = await getDb();
  const r = await db.execute(
    `UPDATE users SET name=$1, pin=$2, role=$3, is_active=$4 WHERE id=$5 AND (($3 = 'admin' AND $4 = 1) OR ${KEEPS_AN_ADMIN})`,
    [f.name, f.pin, f.role, f.is_active, id],
  );
  return r.rowsAffected > 0 ? { ok: true } : { ok: false, error: await refusalOf(id) };
}

/** Deletes a user; refused with LAST_ADMIN_TEXT for the last active administrator. */
export async function deleteUserRow(id: number): Promise<UserWrite> {
  const db = await getDb();
  const r = await db.execute(`DELETE FROM users WHERE id=$1 AND ${KEEPS_AN_ADMIN}`, [id]);
  return r.rowsAffected > 0 ? { ok: true } : { ok: false, error: await refusalOf(id) };
}

async function refusalOf(id: number): Promise<string> {
  const db = await getDb();
  const [row] = await db.select<{ id: number }>('SELECT id FROM users WHERE id = $1', [id]);
  return row ? LAST_ADMIN_TEXT : 'المستخدم غير موجود';
}
