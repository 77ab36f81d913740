// Where money paid into or out of a till's drawer belongs: the till (this device) and its open
// shift, written with each expense, voucher and refund, and the condition that picks a shift's rows.

/** This device's id as stored (NULL until the device first needed one). */
export const THIS_DEVICE = "(SELECT value FROM settings WHERE key = 'device_id')";

/**
 * A shift of this till: each till that syncs keeps its own shifts, and receives the others' for the
 * records. A shift without a till is from before sync was turned on here (turning it on claims them).
 */
export const thisTillsShift = (column = 'device_id') => `(${column} IS NULL OR ${column} = ${THIS_DEVICE})`;

/** The id of this till's open shift, NULL when none is open. */
export const THIS_TILLS_OPEN_SHIFT = `(SELECT id FROM shifts WHERE status = 'open' AND ${thisTillsShift()} ORDER BY id DESC LIMIT 1)`;

/**
 * The rows of alias `a` paid from the drawer of the shift `shifts` (in the statement around it): those
 * that name the shift, and rows written before money named its till and shift (no shift, no till)
 * since the shift opened. A row that names a till but no shift was paid while that till had none open.
 */
export const paidInShift = (a: string) =>
  `(${a}.shift_id = shifts.id OR (${a}.shift_id IS NULL AND ${a}.device_id IS NULL AND ${a}.created_at >= shifts.opened_at))`;
