// Cash shifts: the list, and closing the open shift with its sales, expenses and expected cash
// worked out in the same statement that closes it. Opening a shift is in core/shifts.
import { getDb } from '../../core/data';
import { cashOfReturn, isCashExpense, isCashVoucher, paidInShift, thisTillsShift } from '../../core/drawer';
import type { ShiftChange } from '../../core/shifts';
import { leadingNumber } from '../../core/storeSettings';

export interface ShiftRow {
  id: number;
  user_id: number | null;
  user_name: string | null;
  opening_cash: number | null;
  closing_cash: number | null;
  expected_cash: number | null;
  total_sales: number | null;
  total_invoices: number | null;
  status: string;
  opened_at: string;
  closed_at: string | null;
}

const SHIFT_SELECT = 'SELECT s.*, u.name as user_name FROM shifts s LEFT JOIN users u ON s.user_id = u.id';

export const SHIFT_ALREADY_CLOSED = 'هذه الوردية مغلقة بالفعل';

/** The newest 20 shifts and the open one, if any. */
export async function loadShifts(): Promise<{ history: ShiftRow[]; open: ShiftRow | null }> {
  const db = await getDb();
  const history = await db.select<ShiftRow>(`${SHIFT_SELECT} ORDER BY s.id DESC LIMIT 20`);
  const [open] = await db.select<ShiftRow>(`${SHIFT_SELECT} WHERE s.status = 'open' AND ${thisTillsShift('s.device_id')} LIMIT 1`);
  return { history, open: open ?? null };
}

/** Opening cash as typed; an empty or non-numeric entry is 0. */
export const openingAmount = (text: string) => leadingNumber(text, 0);
/** Counted cash as typed; an empty or non-numeric entry stores no value. */
export function countedAmount(text: string): number | null {
  const n = leadingNumber(text, NaN);
  return Number.isFinite(n) ? n : null;
}

// The shift's completed invoices: by its id, or without a shift and created since it opened.
const SHIFT_INVOICES =
  "FROM invoices i WHERE i.status = 'completed' AND (i.shift_id = shifts.id OR (i.shift_id IS NULL AND i.created_at >= shifts.opened_at))";
// Of those, the ones paid in cash: card, wallet and on-account sales never reach the drawer.
const SHIFT_CASH_INVOICES = `${SHIFT_INVOICES} AND COALESCE(i.payment_method, 'cash') = 'cash'`;
// What a cash invoice took in when it was sold: a return lowers the invoice's total, and its refund
// is counted where it was paid out instead.
const SOLD_TOTAL = 'i.total + COALESCE((SELECT SUM(r.total) FROM returns r WHERE r.invoice_id = i.id), 0)';
// The cash each return of the shift paid out (`cashOfReturn`: its refund less the part taken off the
// customer's debt, nothing when the return paid nothing).
const CASH_REFUNDS = `FROM returns r WHERE ${paidInShift('r')}`;
// Expenses of the shift paid from the drawer; an expense records its method in notes.
const CASH_EXPENSES = `FROM expenses e WHERE ${paidInShift('e')} AND ${isCashExpense('e.notes')}`;
// Cash vouchers of the shift: receipts (a debt payment among them) in, payments out.
const CASH_VOUCHERS = `FROM vouchers v WHERE ${paidInShift('v')} AND ${isCashVoucher('v.payment_method')}`;

/**
 * The cash the drawer of the shift `shifts` should hold: the opening cash, plus the shift's cash
 * sales as sold, less the cash refunds paid from it (whichever shift sold the goods), less its cash
 * expenses, plus its cash receipt vouchers (debt payments write one) less its cash payment vouchers;
 * each movement once, in whole cents.
 */
const EXPECTED_CASH =
  'ROUND(COALESCE(shifts.opening_cash, 0) ' +
  `+ (SELECT COALESCE(SUM(${SOLD_TOTAL}), 0) ${SHIFT_CASH_INVOICES}) ` +
  `- (SELECT COALESCE(SUM(${cashOfReturn('r')}), 0) ${CASH_REFUNDS}) ` +
  `- (SELECT COALESCE(SUM(e.amount), 0) ${CASH_EXPENSES}) ` +
  `+ (SELECT COALESCE(SUM(CASE v.type WHEN 'receipt' THEN v.amount WHEN 'payment' THEN -v.amount ELSE 0 END), 0) ${CASH_VOUCHERS}), 2)`;

/**
 * Closes an open shift with the counted cash. Sales and invoice count (every payment method) and
 * the expected cash in the drawer are computed by the same statement, so a sale written meanwhile
 * is either in the figures or after the close. A shift that is no longer open is left as it is.
 */
export async function closeShift(shiftId: number, countedCash: number | null): Promise<ShiftChange> {
  const db = await getDb();
  const r = await db.execute(
    'UPDATE shifts SET closing_cash = $1, ' +
      `total_sales = (SELECT COALESCE(SUM(i.total), 0) ${SHIFT_INVOICES}), ` +
      `total_invoices = (SELECT COUNT(*) ${SHIFT_INVOICES}), ` +
      `expected_cash = ${EXPECTED_CASH}, ` +
      "status = 'closed', closed_at = datetime('now') WHERE id = $2 AND status = 'open'",
    [countedCash, shiftId],
  );
  return r.rowsAffected > 0 ? { ok: true, id: shiftId } : { ok: false, message: SHIFT_ALREADY_CLOSED };
}

/** Difference of a closed shift for display: "+x.xx" for a surplus or none, "-x.xx" for a shortage; null without both figures. */
export function shiftDifference(shift: Pick<ShiftRow, 'closing_cash' | 'expected_cash'>): { text: string; positive: boolean } | null {
  if (shift.closing_cash === null || shift.closing_cash === undefined) return null;
  if (shift.expected_cash === null || shift.expected_cash === undefined) return null;
  // In whole cents, so equal figures never show as a shortage of -0.00.
  const d = Math.round((Number(shift.closing_cash) - Number(shift.expected_cash)) * 100) / 100;
  return d >= 0 ? { text: `+${Math.abs(d).toFixed(2)}`, positive: true } : { text: d.toFixed(2), positive: false };
}
