// Returns against invoices: the list of a period, the lookup of an invoice's returnable lines
// and the return itself with its effects on stock, the stock log and the invoice.
import { getDb, isUnchangedGuard, lastInsertIdOf, type BatchStatement, type SqlValue } from '../../core/db';
import { saleReason } from '../../core/data';
import { listPeriodRange } from '../../core/dates';
import { NoOpenShiftError, THIS_DEVICE, THIS_TILLS_OPEN_SHIFT, batchInShift, cashOfReturn, whileDrawerOpen } from '../../core/drawer';
import { fixed2, roundMoney, toNumber } from '../../core/format';
import { isWeighedUnit } from '../sales/receipt';

export type ReturnsPeriod = 'today' | 'week' | 'all';

export const RETURN_REASONS = ['عيب صناعة', 'منتج خاطئ', 'لا يطابق الوصف', 'تالف', 'رغبة العميل', 'أخرى'] as const;

export interface ReturnRow {
  id: number;
  invoice_id: number | null;
  invoice_number: string | null;
  product_id: number | null;
  product_name: string;
  quantity: number;
  unit_price: number;
  total: number;
  reason: string | null;
  created_at: string;
  refund_method?: string | null;
  account_refund?: number | null;
  [column: string]: unknown;
}

export interface ReturnableLine {
  id: number;
  invoice_id: number;
  product_id: number | null;
  product_name: string;
  quantity: number;
  unit_price: number;
  cost_price: number | null;
  total: number;
  invoice_number: string;
  already_returned: number;
  max_returnable: number;
  /** Base units in one unit of the line, for the stock the return puts back. */
  factor: number;
  /** What the whole line cost the customer: its share of the invoice after the coupon, with the tax. */
  paid: number;
  /** Quantity returned against this line by its id (returns written before lines were recorded are not in it). */
  returned_on_line: number;
  /** Sold by weight or measure in its base unit: returned in parts; a counted line in whole units. */
  weighed: boolean;
  /** The invoice's payment method and customer: a return of an on-account sale lowers that customer's debt. */
  payment_method: string | null;
  customer_name: string | null;
  /** The uid of the customer sold to (the invoices' customer_uid column: NULL on invoices older than it). */
  customer_uid: string | null;
}

/** Below this a quantity counts as nothing (sums of decimal quantities are not exact). */
const EPSILON = 1e-9;

/** The returns of a period, newest first. */
export async function loadReturns(period: ReturnsPeriod, now: Date = new Date()): Promise<ReturnRow[]> {
  const range = listPeriodRange(period, now);
  const values: SqlValue[] = [];
  let where = '';
  if (range) {
    values.push(range.start);
    where = ' WHERE created_at >= $1';
    if (range.end) {
      values.push(range.end);
      where += ' AND created_at < $2';
    }
  }
  const db = await getDb();
  return db.select<ReturnRow>(`SELECT * FROM returns${where} ORDER BY created_at DESC, id DESC`, values);
}

/** The line's selling unit, when its name ends in one: "Cola (كرتونة)" gives "كرتونة". */
export function unitOfLineName(name: string): string | null {
  const m = / \(([^()]*)\)$/.exec(name);
  return m ? m[1] : null;
}

interface SaleLogRow {
  invoice_id: number;
  product_id: number;
  change_qty: number;
  reason: string | null;
}

interface UnitRow {
  product_id: number;
  unit_name: string;
  conversion_factor: number;
}

/**
 * Base units per unit of a sold line: from the sale's own stock-log row for the invoice and
 * product whose reason names the line's unit and quantity, else from the product's unit of the
 * name in the line, else 1.
 */
export function lineFactor(
  line: Pick<ReturnableLine, 'invoice_id' | 'product_id' | 'product_name' | 'quantity'>,
  saleLog: readonly SaleLogRow[],
  units: readonly UnitRow[],
): number {
  if (line.product_id === null) return 1;
  const unit = unitOfLineName(line.product_name);
  const qty = Number(line.quantity);
  const candidates = unit !== null ? [saleReason(unit, qty), saleReason(null, qty)] : [saleReason(null, qty)];
  const rows = saleLog.filter((r) => r.invoice_id === line.invoice_id && r.product_id === line.product_id);
  for (const reason of candidates) {
    const row = rows.find((r) => r.reason === reason);
    const factor = row && qty > 0 ? -Number(row.change_qty) / qty : NaN;
    if (Number.isFinite(factor) && factor > 0) return factor;
  }
  if (unit !== null) {
    const u = units.find((r) => r.product_id === line.product_id && r.unit_name === unit);
    const factor = u ? Number(u.conversion_factor) : NaN;
    if (Number.isFinite(factor) && factor > 0) return factor;
  }
  return 1;
}

const lineKey = (invoiceId: unknown, productId: unknown, name: unknown) =>
  JSON.stringify([invoiceId, productId ?? null, name]);

/**
 * What was returned of each line: the returns that name the line itself, and then the older
 * returns that name only (invoice, product, line name), spread over the lines of that key in their
 * order up to what each line has left, so no line gives back more than it sold.
 */
export function allocateReturned<T extends { id: number; invoice_id: number; product_id: number | null; product_name: string; quantity: number }>(
  lines: readonly T[],
  byLine: ReadonlyMap<number, number>,
  unattributed: ReadonlyMap<string, number>,
): (T & { already_returned: number; max_returnable: number; returned_on_line: number })[] {
  const left = new Map(unattributed);
  return lines.map((l) => {
    const qty = toNumber(l.quantity);
    const own = byLine.get(l.id) ?? 0;
    const key = lineKey(l.invoice_id, l.product_id, l.product_name);
    const pool = left.get(key) ?? 0;
    const taken = Math.min(Math.max(0, qty - own), Math.max(0, pool));
    left.set(key, pool - taken);
    const returned = own + taken;
    const max = qty - returned;
    return { ...l, returned_on_line: own, already_returned: returned, max_returnable: max > EPSILON ? max : 0 };
  });
}

/**
 * What each line of one invoice cost the customer: the amount paid for the invoice (subtotal less
 * the coupon, plus the tax, in cents) spread over the lines by their totals, in line order, each
 * line rounded on the running sum so that the lines add up to exactly what was paid.
 */
export function linesPaid(
  invoice: { subtotal: unknown; discount_amount: unknown; tax_amount: unknown },
  lineTotals: readonly number[],
): number[] {
  const paid = Math.max(0, roundMoney(toNumber(invoice.subtotal) - toNumber(invoice.discount_amount) + toNumber(invoice.tax_amount)));
  const sum = lineTotals.reduce((s, t) => s + t, 0);
  if (!(sum > 0)) return lineTotals.map(() => 0);
  let running = 0;
  let before = 0;
  return lineTotals.map((t) => {
    running += t;
    const upTo = roundMoney((paid * running) / sum);
    const share = roundMoney(upTo - before);
    before = upTo;
    return share;
  });
}

/**
 * The refund of q more of a line: its share of what the line cost for the quantity returned after
 * this return, less the share for what was returned before it, so that the returns of a whole line
 * add up to exactly what it cost.
 */
export function refundFor(line: Pick<ReturnableLine, 'paid' | 'quantity' | 'already_returned'>, q: number): number {
  const sold = toNumber(line.quantity);
  if (!(sold > 0)) return 0;
  const share = (returned: number) => roundMoney((line.paid * Math.min(returned, sold)) / sold);
  return roundMoney(share(line.already_returned + q) - share(line.already_returned));
}

const placeholders = (n: number, from = 1) => Array.from({ length: n }, (_, i) => `$${i + from}`).join(', ');

/** Lines offered when a text matches several invoices: whole invoices only, as many as fit. */
export const LOOKUP_LINE_LIMIT = 20;

/**
 * The lines of the completed invoice whose number is the text (trimmed), or else of those whose
 * number contains it, earliest first,
 * with what is already returned of each and what may still be returned. The first matching
 * invoice always comes whole; more invoices follow while the lines stay within the limit.
 * Null for an empty text.
 */
export async function findReturnableLines(text: string): Promise<ReturnableLine[] | null> {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const db = await getDb();
  const matching = (condition: string, value: string) =>
    db.select<{ id: number; lines: number }>(
      'SELECT i.id, (SELECT COUNT(*) FROM invoice_items ii WHERE ii.invoice_id = i.id) AS lines FROM invoices i ' +
        `WHERE ${condition} AND i.status = 'completed' ORDER BY i.id LIMIT $2`,
      [value, LOOKUP_LINE_LIMIT],
    );
  // A scanned receipt gives the whole number, found by its index; a part of a number is searched.
  const exact = await matching('i.invoice_number = $1', trimmed);
  const invoices = exact.length > 0 ? exact : await matching('i.invoice_number LIKE $1', `%${trimmed}%`);
  const ids: number[] = [];
  let count = 0;
  for (const inv of invoices) {
    if (inv.lines === 0) continue;
    if (ids.length > 0 && count + inv.lines > LOOKUP_LINE_LIMIT) break;
    ids.push(inv.id);
    count += inv.lines;
  }
  if (ids.length === 0) return [];
  const inIds = placeholders(ids.length);
  type LineRow = Omit<ReturnableLine, 'already_returned' | 'max_returnable' | 'factor' | 'paid' | 'returned_on_line' | 'weighed'> & {
    subtotal: number | null;
    discount_amount: number | null;
    tax_amount: number | null;
    product_unit: string | null;
  };
  const rows = await db.select<LineRow>(
    'SELECT ii.id, ii.invoice_id, ii.product_id, ii.product_name, ii.quantity, ii.unit_price, ii.cost_price, ii.total, ' +
      'i.invoice_number, i.subtotal, i.discount_amount, i.tax_amount, i.payment_method, i.customer_name, i.customer_uid, p.unit AS product_unit ' +
      'FROM invoice_items ii JOIN invoices i ON ii.invoice_id = i.id LEFT JOIN products p ON p.id = ii.product_id ' +
      `WHERE ii.invoice_id IN (${inIds}) ORDER BY ii.id`,
    ids,
  );
  // What each line cost, worked out over all the lines of its invoice.
  const paidOf = new Map<number, number>();
  for (const id of ids) {
    const ofInvoice = rows.filter((r) => r.invoice_id === id);
    if (ofInvoice.length === 0) continue;
    const shares = linesPaid(ofInvoice[0], ofInvoice.map((r) => toNumber(r.total)));
    ofInvoice.forEach((r, i) => paidOf.set(r.id, shares[i]));
  }
  const unitOf = new Map(rows.map((r) => [r.id, r.product_unit]));
  const lines = rows.map(({ subtotal: _s, discount_amount: _d, tax_amount: _t, product_unit: _u, ...l }) => ({ ...l, paid: paidOf.get(l.id) ?? 0 }));
  const returnedRows = await db.select<{ invoice_item_id: number | null; invoice_id: number; product_id: number | null; product_name: string; returned_qty: number }>(
    'SELECT invoice_item_id, invoice_id, product_id, product_name, COALESCE(SUM(quantity), 0) AS returned_qty FROM returns ' +
      `WHERE invoice_id IN (${inIds}) GROUP BY invoice_item_id, invoice_id, product_id, product_name`,
    ids,
  );
  const byLine = new Map<number, number>();
  const unattributed = new Map<string, number>();
  for (const r of returnedRows) {
    if (r.invoice_item_id !== null) byLine.set(r.invoice_item_id, (byLine.get(r.invoice_item_id) ?? 0) + toNumber(r.returned_qty));
    else unattributed.set(lineKey(r.invoice_id, r.product_id, r.product_name), toNumber(r.returned_qty));
  }
  const productIds = [...new Set(lines.map((l) => l.product_id).filter((p): p is number => p !== null))];
  let saleLog: SaleLogRow[] = [];
  let units: UnitRow[] = [];
  if (productIds.length > 0) {
    saleLog = await db.select<SaleLogRow>(
      'SELECT reference_id AS invoice_id, product_id, change_qty, reason FROM stock_log ' +
        `WHERE reference_type = 'invoice' AND reference_id IN (${inIds}) AND product_id IN (${placeholders(productIds.length, ids.length + 1)})`,
      [...ids, ...productIds],
    );
    units = await db.select<UnitRow>(
      `SELECT product_id, unit_name, conversion_factor FROM product_units WHERE product_id IN (${placeholders(productIds.length)})`,
      productIds,
    );
  }
  return allocateReturned(lines, byLine, unattributed).map((l) => {
    const factor = lineFactor(l, saleLog, units);
    return { ...l, factor, weighed: isWeighedLine(toNumber(l.quantity), factor, unitOf.get(l.id)) };
  });
}

/**
 * A line sold by weight or measure: one in the base unit of a product weighed or measured, or one
 * sold in a part of a unit. A line in a larger selling unit (a carton) is counted.
 */
export function isWeighedLine(sold: number, factor: number, productUnit: string | null | undefined): boolean {
  return !Number.isInteger(sold) || (factor === 1 && isWeighedUnit(productUnit));
}

/** A weighed quantity keeps three decimals (grams of a kilogram). */
const toGrams = (n: number) => Math.round(n * 1000) / 1000;

/**
 * The quantity field's rule, giving what the field then shows. A counted line takes whole units,
 * raised to at least 1; a weighed line takes the number typed, to three decimals (a part-typed entry
 * such as "0." stays as typed). Either is capped at what is left.
 */
export function returnQuantityText(entered: string, line: Pick<ReturnableLine, 'max_returnable' | 'weighed'>): string {
  const n = Number(entered);
  if (!line.weighed) return String(Math.min(Math.max(Number.isFinite(n) ? Math.floor(n) : 0, 1), line.max_returnable));
  if (entered.trim() === '' || !Number.isFinite(n)) return entered;
  if (n > line.max_returnable) return String(toGrams(line.max_returnable));
  return toGrams(n) === n ? entered : String(toGrams(n));
}

/** The quantity the field's text stands for (0 for none). */
export function typedReturnQuantity(text: string): number {
  const n = Number(text);
  return text.trim() !== '' && Number.isFinite(n) ? toGrams(n) : 0;
}

/** Above 0, at most what is left, and whole for a counted line. */
export function quantityAllowed(q: number, line: Pick<ReturnableLine, 'max_returnable' | 'weighed'>): boolean {
  return q > 0 && q <= line.max_returnable + EPSILON && (line.weighed || Number.isInteger(q) || q === line.max_returnable);
}

/**
 * How a return was refunded: in cash, off the customer's debt, the debt cleared and the rest in cash,
 * or not at all (an on-account sale whose customer is gone: its goods were never paid for).
 */
export type RefundMethod = 'cash' | 'account' | 'account_cash' | 'none';

/** The refund column of the returns list: how much went back in cash and how much off the debt. */
export function refundMethodText(row: Pick<ReturnRow, 'refund_method' | 'account_refund' | 'total'>): string {
  const account = toNumber(row.account_refund);
  if (row.refund_method === 'account') return 'من حساب العميل';
  if (row.refund_method === 'account_cash') return `من حساب العميل ${fixed2(account)} + نقداً ${fixed2(toNumber(row.total) - account)}`;
  if (row.refund_method === 'none') return 'لم يُرد مبلغ — حساب العميل غير موجود';
  return 'نقداً';
}

/** A return of an on-account sale: its refund goes off the customer's debt first. */
export const isOnAccount = (line: Pick<ReturnableLine, 'payment_method'>) => line.payment_method === 'deferred';

/** A customer whose account a return may go off. */
export interface AccountCustomer {
  id: number;
  name: string;
  phone: string | null;
  /** As stored, so the write can tell that it has not changed since it was shown. */
  balance: number | null;
}

/**
 * Where the refund of a line goes: in cash (not an on-account sale); off the account of the customer
 * the sale was charged to; nowhere by itself when that customer is gone; or, for an invoice written
 * before invoices named their customer, off the account the user chooses among those of its name.
 */
export type ReturnAccount =
  | { kind: 'cash' }
  | { kind: 'customer'; customer: AccountCustomer }
  | { kind: 'gone'; name: string }
  | { kind: 'choose'; name: string; candidates: AccountCustomer[] };

/** At most this many customers of one name are offered to choose from. */
const CANDIDATE_LIMIT = 20;
const ACCOUNT_COLUMNS = 'SELECT id, name, phone, balance FROM customers';

/** Reads where the refund of a line goes, as it stands now. */
export async function returnAccountOf(line: Pick<ReturnableLine, 'payment_method' | 'customer_name' | 'customer_uid'>): Promise<ReturnAccount> {
  if (!isOnAccount(line)) return { kind: 'cash' };
  const name = line.customer_name ?? '';
  const db = await getDb();
  // The customer the invoice names, by uid; a uid no customer holds is a customer deleted since.
  if (line.customer_uid !== null && line.customer_uid !== undefined) {
    const [customer] = line.customer_uid ? await db.select<AccountCustomer>(`${ACCOUNT_COLUMNS} WHERE uid = $1`, [line.customer_uid]) : [];
    return customer ? { kind: 'customer', customer } : { kind: 'gone', name };
  }
  // An invoice older than the reference carries only the name.
  const candidates = name ? await db.select<AccountCustomer>(`${ACCOUNT_COLUMNS} WHERE name = $1 ORDER BY id LIMIT $2`, [name, CANDIDATE_LIMIT]) : [];
  if (candidates.length === 0) return { kind: 'gone', name };
  if (candidates.length === 1) return { kind: 'customer', customer: candidates[0] };
  return { kind: 'choose', name, candidates };
}

/** What a return pays, decided before it is confirmed and written as shown. */
export interface RefundPlan {
  method: RefundMethod;
  /** The customer whose debt it lowers, with the balance the split was worked out from. */
  customer: AccountCustomer | null;
  /** Taken off the customer's debt. */
  offDebt: number;
  /** Handed over from the drawer. */
  cash: number;
}

/** A debt as shown (two decimals); a balance of 0 or below (a customer in credit) is no debt. */
export const debtShown = (balance: unknown) => Math.max(0, roundMoney(toNumber(balance)));

/**
 * The split of a refund: off the customer's debt up to the debt, the rest in cash. An on-account sale
 * whose customer is gone pays nothing unless the user chose to pay it in cash. Null while the account
 * to take it off is still to be chosen.
 */
export function planRefund(
  refund: number,
  account: ReturnAccount,
  options: { chosen?: AccountCustomer | null; cashAnyway?: boolean } = {},
): RefundPlan | null {
  if (account.kind === 'cash') return { method: 'cash', customer: null, offDebt: 0, cash: refund };
  if (account.kind === 'gone') {
    return options.cashAnyway ? { method: 'cash', customer: null, offDebt: 0, cash: refund } : { method: 'none', customer: null, offDebt: 0, cash: 0 };
  }
  const customer = account.kind === 'customer' ? account.customer : (options.chosen ?? null);
  if (!customer) return null;
  const offDebt = Math.min(refund, debtShown(customer.balance));
  const method: RefundMethod = offDebt <= 0 ? 'cash' : offDebt < refund ? 'account_cash' : 'account';
  return { method, customer, offDebt, cash: roundMoney(refund - offDebt) };
}

export const CHOOSE_ACCOUNT_TEXT = 'يوجد أكثر من عميل بهذا الاسم — اختر الحساب الذي يُخصم منه المرتجع';
export const ACCOUNT_CHANGED_TEXT = 'حساب العميل تغيّر — راجع المبلغ المخصوم من المديونية والمبلغ النقدي ثم أكّد من جديد';

export const RETURN_FAILED_TEXT = 'حدث خطأ أثناء عملية الإرجاع';
export const RETURN_STALE_TEXT = 'الكمية المتاحة للإرجاع تغيّرت — تم تحديث أسطر الفاتورة';
export const NOT_FOUND_TEXT = 'لم يتم العثور على الفاتورة أو هي غير مكتملة';

export type ReturnOutcome =
  | { ok: true; message: string }
  | { ok: false; level: 'warning' | 'error'; message: string; stale?: boolean };

/**
 * Writes one return in one batch: the return row against its invoice line (only while the invoice
 * is completed, the line has had nothing returned since it was looked up, and the lines of that
 * product and name together still hold the quantity), paid on this till in its open shift, the stock
 * back in base units with its stock-log row, and the invoice's total lowered by the refund (to the
 * cent) and its profit by the line's margin. The refund is split as `plan` says, the split shown
 * before confirming: the part off the debt lowers that customer's balance, only while the balance is
 * still the one it was worked out from; the row records the split. Without a plan the refund is
 * split by the account as it stands. A refund that pays cash is refused while
 * this till has no open shift. The activity-log row may fail on its own.
 */
export async function confirmReturn(line: ReturnableLine, q: number, reason: string, plan?: RefundPlan): Promise<ReturnOutcome> {
  if (!quantityAllowed(q, line)) {
    const least = line.weighed ? '0.001' : '1';
    return { ok: false, level: 'warning', message: `الكمية يجب أن تكون بين ${least} و ${line.max_returnable}` };
  }
  const price = toNumber(line.unit_price);
  const refund = refundFor(line, q);
  let split: RefundPlan | null | undefined = plan;
  if (!split) {
    try {
      split = planRefund(refund, await returnAccountOf(line));
    } catch (e) {
      console.error('Return error:', e);
      return { ok: false, level: 'error', message: RETURN_FAILED_TEXT };
    }
    if (!split) return { ok: false, level: 'warning', message: CHOOSE_ACCOUNT_TEXT };
  }
  // A split shown for another quantity is not written: the dialog shows it again.
  if (split.offDebt > refund) return { ok: false, level: 'warning', message: ACCOUNT_CHANGED_TEXT, stale: true };
  const customer = split.customer;
  const margin = (price - toNumber(line.cost_price)) * q;
  const baseQty = q * line.factor;
  const statements: BatchStatement[] = [
    {
      sql:
        'INSERT INTO returns (invoice_id, invoice_number, product_id, product_name, quantity, unit_price, total, reason, invoice_item_id, ' +
        'refund_method, account_refund, shift_id, device_id) ' +
        `SELECT $1, $2, $3, $4, $5, $6, $7, $8, $10, $12, $13, ${THIS_TILLS_OPEN_SHIFT}, ${THIS_DEVICE} ` +
        "WHERE EXISTS (SELECT 1 FROM invoices WHERE id = $1 AND status = 'completed') " +
        'AND ABS((SELECT COALESCE(SUM(quantity), 0) FROM returns WHERE invoice_item_id = $10) - $11) <= $9 ' +
        'AND (SELECT COALESCE(SUM(quantity), 0) FROM returns WHERE invoice_id = $1 AND product_id IS $3 AND product_name = $4) + $5 ' +
        '<= (SELECT COALESCE(SUM(quantity), 0) FROM invoice_items WHERE invoice_id = $1 AND product_id IS $3 AND product_name = $4) + $9 ' +
        // The split was worked out from this balance: the debt must still be what was shown.
        'AND ($14 IS NULL OR EXISTS (SELECT 1 FROM customers WHERE id = $14 AND balance IS $15))',
      values: [
        line.invoice_id,
        line.invoice_number,
        line.product_id,
        line.product_name,
        q,
        price,
        refund,
        reason,
        EPSILON,
        line.id,
        line.returned_on_line,
        split.method,
        split.offDebt,
        customer ? customer.id : null,
        customer ? customer.balance : null,
      ],
      mustChange: true,
    },
  ];
  if (customer && split.offDebt > 0) {
    statements.push({
      sql: 'UPDATE customers SET balance = CASE WHEN balance - $1 < 0.005 THEN 0 ELSE balance - $1 END WHERE id = $2',
      values: [split.offDebt, customer.id],
      mustChange: true,
    });
  }
  if (line.product_id !== null) {
    statements.push(
      { sql: 'UPDATE products SET stock_qty = stock_qty + $1 WHERE id = $2', values: [baseQty, line.product_id], mustChange: true },
      {
        sql: "INSERT INTO stock_log (product_id, change_qty, reason, reference_type) VALUES ($1, $2, $3, 'return')",
        values: [line.product_id, baseQty, `مرتجع: ${reason}`],
      },
    );
  }
  // The invoice is there (the return row checked it), so this write changes no row only when the
  // refund pays cash while this till has no shift open.
  const drawerGuard = statements.length;
  statements.push({
    sql:
      'UPDATE invoices SET total = ROUND(total - $1, 2), profit = profit - $2 WHERE id = $3 ' +
      `AND ${whileDrawerOpen(`(SELECT ${cashOfReturn('r')} FROM returns r WHERE r.id = $4) > 0`)}`,
    values: [refund, margin, line.invoice_id, lastInsertIdOf(0)],
    mustChange: true,
  });
  const details = ['إرجاع', line.product_name, '×', String(q), '— فاتورة', line.invoice_number, '— السبب:', reason].join(' ');
  try {
    await batchInShift(
      [
        ...statements,
        {
          sql: "INSERT INTO activity_log (action, details, entity_type, entity_id) VALUES ('return', $1, 'return', $2)",
          values: [details, line.invoice_id],
          ignoreErrors: true,
        },
      ],
      drawerGuard,
    );
    const done = ['تم إرجاع', line.product_name, '×', String(q), 'بنجاح'].join(' ');
    if (!isOnAccount(line)) return { ok: true, message: done };
    return { ok: true, message: `${done} — ${refundMethodText({ refund_method: split.method, account_refund: split.offDebt, total: refund })}` };
  } catch (e) {
    if (e instanceof NoOpenShiftError) return { ok: false, level: 'warning', message: e.message };
    if (isUnchangedGuard(e)) {
      const changed = customer ? await accountChanged(customer).catch(() => true) : false;
      return { ok: false, level: 'warning', message: changed ? ACCOUNT_CHANGED_TEXT : RETURN_STALE_TEXT, stale: true };
    }
    console.error('Return error:', e);
    return { ok: false, level: 'error', message: RETURN_FAILED_TEXT };
  }
}

/** Whether the customer's balance is no longer the one a split was worked out from (or the customer is gone). */
async function accountChanged(customer: AccountCustomer): Promise<boolean> {
  const db = await getDb();
  const [row] = await db.select<{ balance: number | null }>('SELECT balance FROM customers WHERE id = $1', [customer.id]);
  return !row || row.balance !== customer.balance;
}
