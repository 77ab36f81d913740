// What a received change may do to the users of this till. Anyone holding the account key can send
// changes, so a change from another till may not open this one to someone new nor slow its sign-in:
// a PIN arrives only in the salted stored form exactly as this program writes it, no one is raised
// to an active administrator, no administrator is added, an administrator's PIN is changed only on
// the till itself, and no change leaves the till without an active administrator. Other changes
// (names, a cashier's or manager's new PIN, a user turned off while an administrator remains)
// travel as before.
import type { Database } from '../core/db';
import { isOwnSaltedPin, storedPinKind } from '../core/pinForm';
import type { Refusal } from './setAside';

interface UserState {
  role: unknown;
  isActive: unknown;
  pin: unknown;
}

const isActiveAdmin = (u: UserState | undefined) => u !== undefined && u.role === 'admin' && u.isActive === 1;

/** The users' rules, by the code stored with a change they set aside, with the English text for the log. */
export const USER_REFUSALS = {
  'pin-not-salted': 'a PIN arrives only in its salted stored form',
  'pin-not-own-form': 'a PIN arrives only with the iteration count, salt and key lengths this program writes',
  'new-administrator': 'a received change may not add an administrator',
  'raise-to-administrator': 'a received change may not make a user an active administrator',
  'administrator-pin': "an administrator's PIN is changed only on the till itself",
  'keep-an-administrator': 'a received change may not leave this till without an active administrator',
} as const;
export type UserRefusalReason = keyof typeof USER_REFUSALS;

export const PIN_NOT_SALTED = USER_REFUSALS['pin-not-salted'];
export const PIN_NOT_OWN_FORM = USER_REFUSALS['pin-not-own-form'];
export const NO_NEW_ADMINISTRATOR = USER_REFUSALS['new-administrator'];
export const NO_RAISE_TO_ADMINISTRATOR = USER_REFUSALS['raise-to-administrator'];
export const NO_ADMINISTRATOR_PIN = USER_REFUSALS['administrator-pin'];
export const KEEP_AN_ADMINISTRATOR = USER_REFUSALS['keep-an-administrator'];

const refusal = (uid: string, reason: UserRefusalReason): Refusal => ({ reason, error: `users ${uid}: ${USER_REFUSALS[reason]}` });

/** The users of this till as the received changes of one page leave them, checked one change at a time. */
export class ReceivedUsers {
  private constructor(private readonly rows: Map<string, UserState>) {}

  static async read(db: Database): Promise<ReceivedUsers> {
    const rows = await db.select<{ uid: string; role: unknown; is_active: unknown; pin: unknown }>(
      'SELECT uid, role, is_active, pin FROM users WHERE uid IS NOT NULL',
    );
    return new ReceivedUsers(new Map(rows.map((r) => [r.uid, { role: r.role, isActive: r.is_active, pin: r.pin }])));
  }

  private otherActiveAdmin(uid: string): boolean {
    for (const [other, state] of this.rows) if (other !== uid && isActiveAdmin(state)) return true;
    return false;
  }

  /**
   * Why the columns a received change writes into user `uid` (a new row when `held` is false) are
   * refused, or null; an accepted change is taken into the state the next changes are checked on.
   */
  writeRefusal(uid: string, held: boolean, written: Readonly<Record<string, unknown>>): Refusal | null {
    const before = held ? this.rows.get(uid) : undefined;
    // A new row takes the table's defaults for what it does not carry.
    const start: UserState = before ?? { role: 'cashier', isActive: 1, pin: '' };
    const after: UserState = {
      role: 'role' in written ? written.role : start.role,
      isActive: 'is_active' in written ? written.is_active : start.isActive,
      pin: 'pin' in written ? written.pin : start.pin,
    };
    // Another till's administrator is never added, whatever its PIN (its built-in one has none).
    if (!before && after.role === 'admin') return refusal(uid, 'new-administrator');
    if ('pin' in written) {
      const pin = typeof written.pin === 'string' ? written.pin : '';
      if (storedPinKind(pin) !== 'salted') return refusal(uid, 'pin-not-salted');
      // Every sign-in tries each active user's PIN: one with a larger work factor slows them all.
      if (!isOwnSaltedPin(pin)) return refusal(uid, 'pin-not-own-form');
    }
    if (before && ((after.role === 'admin' && before.role !== 'admin') || (isActiveAdmin(after) && !isActiveAdmin(before))))
      return refusal(uid, 'raise-to-administrator');
    if (before?.role === 'admin' && after.pin !== before.pin) return refusal(uid, 'administrator-pin');
    if (isActiveAdmin(before) && !isActiveAdmin(after) && !this.otherActiveAdmin(uid)) return refusal(uid, 'keep-an-administrator');
    this.rows.set(uid, after);
    return null;
  }

  /** Why a received delete of user `uid` is refused, or null; an accepted one is taken into the state. */
  deleteRefusal(uid: string): Refusal | null {
    if (isActiveAdmin(this.rows.get(uid)) && !this.otherActiveAdmin(uid)) return refusal(uid, 'keep-an-administrator');
    this.rows.delete(uid);
    return null;
  }
}
