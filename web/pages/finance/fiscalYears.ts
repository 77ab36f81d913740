// Fiscal years: creating a named range of local calendar days and closing it. The close stores
// the year's figures and a snapshot of every active product's stock value and every customer's
// debt in one transaction, and only while the year is still open.
import { getDb, type BatchStatement } from '../../core/db';
import { localDaysToUtcRange, parseIsoDate } from '../../core/dates';

export interface FiscalYear {
  id: number;
  year_label: string;
  start_date: string;
  end_date: string;
  status: string;
  total_sales: number | null;
  total_expenses: number | null;
  net_profit: number | null;
  inventory_value: number | null;
  closing_balance: number | null;
  closed_at: string | null;
  created_at: string;
}

export const FISCAL_CLOSE_CONFIRM = 'هل أنت متأكد من تقفيل هذه السنة المالية؟ لن يمكن التراجع.';
export const FISCAL_ALREADY_CLOSED = 'هذه السنة المالية مقفلة بالفعل';
export const FISCAL_BAD_DATE = 'تاريخ غير صالح';

export async function loadFiscalYears(): Promise<FiscalYear[]> {
  const db = await getDb();
  return db.select<FiscalYear>('SELECT * FROM fiscal_years ORDER BY start_date DESC, id DESC');
}

/** Creates an open year; the label and both dates are required, the dates must be real ones. */
export async function createFiscalYear(label: string, startDate: string, endDate: string): Promise<number> {
  if (!label || !startDate || !endDate) throw new Error('التسمية وتاريخ البداية والنهاية مطلوبة');
  if (!parseIsoDate(startDate) || !parseIsoDate(endDate)) throw new Error(FISCAL_BAD_DATE);
  const db = await getDb();
  const r = await db.execute(
    "INSERT INTO fiscal_years (year_label, start_date, end_date, status) VALUES ($1, $2, $3, 'open')",
    [label, startDate.trim(), endDate.trim()],
  );
  return r.lastInsertId;
}

// Completed invoices and expenses created inside the year's UTC bounds ($2 inclusive, $3 exclusive).
const IN_RANGE = 'created_at >= $2 AND created_at < $3';
const SALES = `(SELECT COALESCE(SUM(total), 0) FROM invoices WHERE status = 'completed' AND ${IN_RANGE})`;
const PROFIT = `(SELECT COALESCE(SUM(profit), 0) FROM invoices WHERE status = 'completed' AND ${IN_RANGE})`;
const EXPENSES = `(SELECT COALESCE(SUM(amount), 0) FROM expenses WHERE ${IN_RANGE})`;
const STOCK_VALUE = '(SELECT COALESCE(SUM(COALESCE(stock_qty, 0) * COALESCE(cost_price, 0)), 0) FROM products WHERE is_active = 1)';

export type FiscalClose = { ok: true } | { ok: false; message: string };

/**
 * Closes the year: its sales, expenses, profit (expenses not subtracted), stock value and
 * closing balance (sales − expenses), then one snapshot row per active product and per customer
 * who owes money. Everything is one transaction that changes nothing unless the year is open, so
 * a failure leaves no half-closed year and a second close is refused.
 */
export async function closeFiscalYear(year: Pick<FiscalYear, 'id' | 'start_date' | 'end_date'>): Promise<FiscalClose> {
  const range = localDaysToUtcRange(String(year.start_date), String(year.end_date));
  const statements: BatchStatement[] = [
    {
      sql:
        `UPDATE fiscal_years SET status = 'closed', total_sales = ${SALES}, total_expenses = ${EXPENSES}, ` +
        `net_profit = ${PROFIT}, inventory_value = ${STOCK_VALUE}, closing_balance = ${SALES} - ${EXPENSES}, ` +
        "closed_at = datetime('now') WHERE id = $1 AND status = 'open'",
      values: [year.id, range.start, range.end],
      mustChange: true,
    },
    {
      sql:
        'INSERT INTO fiscal_year_snapshots (fiscal_year_id, snapshot_type, entity_id, entity_name, value) ' +
        "SELECT $1, 'product_stock', id, name_ar, COALESCE(stock_qty, 0) * COALESCE(cost_price, 0) " +
        'FROM products WHERE is_active = 1 ORDER BY id',
      values: [year.id],
    },
    {
      sql:
        'INSERT INTO fiscal_year_snapshots (fiscal_year_id, snapshot_type, entity_id, entity_name, value) ' +
        "SELECT $1, 'customer_balance', id, name, balance FROM customers WHERE balance > 0 ORDER BY id",
      values: [year.id],
    },
  ];
  const db = await getDb();
  try {
    await db.batch(statements);
    return { ok: true };
  } catch (e) {
    // The guard refused: the year was closed (or removed) meanwhile.
    const [row] = await db.select<{ status: string }>('SELECT status FROM fiscal_years WHERE id = $1', [year.id]);
    if (row && row.status !== 'open') return { ok: false, message: FISCAL_ALREADY_CLOSED };
    throw e;
  }
}
