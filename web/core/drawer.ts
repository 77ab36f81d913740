// Where money paid into or out of a till's drawer belongs: the till (this device) and its open
// shift, written with each expense, voucher and refund, and the condition that picks a shift's rows.
// Cash moves only within a shift: each write of cash, and each sale, carries the condition that this
// till has one open, so a shift closed elsewhere a moment before cannot be paid from or sold into.
import { getDb, unchangedStatement, type BatchStatement, type ExecuteResult } from './db';
import i18n from './i18n';
import type { AddToast } from './toast';

/** This device's id as stored (NULL until the device first needed one). */
export const THIS_DEVICE = "(SELECT value FROM settings WHERE key = 'device_id')";

/**
 * A shift of this till: each till that syncs keeps its own shifts, and receives the others' for the
 * records. A shift without a till is from before sync was turned on here (turning it on claims them).
 */
export const thisTillsShift = (column = 'device_id') => `(${column} IS NULL OR ${column} = ${THIS_DEVICE})`;

/** The id of this till's open shift, NULL when none is open. */
export const THIS_TILLS_OPEN_SHIFT = `(SELECT id FROM shifts WHERE status = 'open' AND ${thisTillsShift()} ORDER BY id DESC LIMIT 1)`;

/** The condition of a write that needs this till's shift open, read as the write runs. */
export const THIS_TILLS_SHIFT_IS_OPEN = `${THIS_TILLS_OPEN_SHIFT} IS NOT NULL`;

/**
 * The rows of alias `a` paid from the drawer of the shift `shifts` (in the statement around it): those
 * that name the shift, and rows written before money named its till and shift (no shift, no till)
 * since the shift opened. A row that names a till but no shift was paid while that till had none
 * open (before cash needed a shift, or on a till that did not ask for one).
 */
export const paidInShift = (a: string) =>
  `(${a}.shift_id = shifts.id OR (${a}.shift_id IS NULL AND ${a}.device_id IS NULL AND ${a}.created_at >= shifts.opened_at))`;

/** An expense paid from the drawer: one without a card or wallet method (kept in `notes`) is cash. */
export const isCashExpense = (method: string) => `COALESCE(${method}, 'cash') NOT IN ('visa', 'vodafone')`;

/** A voucher (a debt payment among them) paid in or out of the drawer. */
export const isCashVoucher = (method: string) => `COALESCE(${method}, 'cash') = 'cash'`;

/**
 * What a return of alias `r` paid out in cash: its refund less the part taken off the customer's
 * debt; nothing for a return that paid nothing (`refund_method` 'none': an on-account sale whose
 * customer was gone).
 */
export const cashOfReturn = (r: string) =>
  `(CASE WHEN ${r}.refund_method = 'none' THEN 0 ELSE ${r}.total - COALESCE(${r}.account_refund, 0) END)`;

/**
 * The condition a write of money carries, given the SQL that tells whether the money is cash: cash
 * is written only while this till has a shift open; card, wallet, transfer and account money
 * always. The write is a `mustChange` statement, so a refused one rolls its whole batch back.
 */
export const whileDrawerOpen = (isCash: string) => `(NOT (${isCash}) OR ${THIS_TILLS_SHIFT_IS_OPEN})`;

/** The refusal of cash on a till with no open shift, in the interface's language. */
export const noShiftText = () => i18n.t('shifts.cashNeedsShift');

/** A write of cash refused because this till has no open shift; nothing was written. */
export class NoOpenShiftError extends Error {
  constructor() {
    super(noShiftText());
    this.name = 'NoOpenShiftError';
  }
}

/** An error handler for a screen's save: the refusal of cash without a shift becomes its warning toast. */
export const toastNoShift = (addToast: AddToast) => (e: unknown) => {
  if (e instanceof NoOpenShiftError) addToast('warning', e.message);
};

/**
 * Runs a batch whose statement `guard` is a `mustChange` write carrying `whileDrawerOpen` (or, for a
 * write that needs the shift whatever the money, `THIS_TILLS_SHIFT_IS_OPEN`): when that condition
 * refuses it, nothing is written and `NoOpenShiftError` is thrown; other errors as they are.
 */
export async function batchInShift(statements: BatchStatement[], guard: number): Promise<(ExecuteResult | null)[]> {
  const db = await getDb();
  try {
    return await db.batch(statements);
  } catch (e) {
    if (unchangedStatement(e) === guard) throw new NoOpenShiftError();
    throw e;
  }
}
