// Opening and closing this till's cash shift: the writes that both the shifts screen and a command
// from the account's web portal make. The close with the shift's figures belongs to the screen.
import { getDb } from './db';
import { THIS_DEVICE, THIS_TILLS_OPEN_SHIFT, thisTillsShift } from './drawer';

/** A shift of this till (its condition on `shifts.device_id`). */
export const THIS_TILLS_SHIFT = thisTillsShift();

export const SHIFT_ALREADY_OPEN = 'توجد وردية مفتوحة بالفعل — أغلقها أولاً';

export type ShiftChange = { ok: true; id: number } | { ok: false; message: string };

/** Opens a shift of this till for the user unless one is open already; the check and the insert are one statement. */
export async function openShift(openingCash: number, userId: number): Promise<ShiftChange> {
  const db = await getDb();
  const r = await db.execute(
    `INSERT INTO shifts (user_id, opening_cash, status, device_id) SELECT $1, $2, 'open', ${THIS_DEVICE} WHERE ${THIS_TILLS_OPEN_SHIFT} IS NULL`,
    [userId, openingCash],
  );
  return r.rowsAffected > 0 ? { ok: true, id: r.lastInsertId } : { ok: false, message: SHIFT_ALREADY_OPEN };
}

/**
 * Closes the newest open shift with the counted cash only, as a close ordered from outside the
 * till: the expected cash is not worked out and the totals keep their values. Null when this till has no open shift.
 */
export async function closeNewestOpenShift(countedCash: number): Promise<number | null> {
  const db = await getDb();
  const [open] = await db.select<{ id: number | null }>(`SELECT ${THIS_TILLS_OPEN_SHIFT} AS id`);
  if (!open || open.id === null) return null;
  const r = await db.execute(
    "UPDATE shifts SET status = 'closed', closing_cash = $1, closed_at = datetime('now') WHERE id = $2 AND status = 'open'",
    [countedCash, open.id],
  );
  return r.rowsAffected > 0 ? open.id : null;
}
