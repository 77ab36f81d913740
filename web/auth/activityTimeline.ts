// The activity timeline's data: recent completed sales, stock movements and expenses merged newest first.
import type { Database } from '../core/db';
import { ltrText } from '../core/format';
import { stockReasonLabel } from '../core/labels';

export type ActivityType = 'sale' | 'stock' | 'expense';
export type ActivityFilter = 'all' | 'sales' | 'stock' | 'expenses';

export interface ActivityEntry {
  id: number;
  type: ActivityType;
  icon: 'cart' | 'package' | 'wallet';
  description: string;
  amount: number | null;
  created_at: string;
}

export interface SaleRow {
  id: number;
  invoice_number: string | null;
  total: number | null;
  created_at: string | null;
}
export interface StockRow {
  id: number;
  change_qty: number | null;
  reason: string | null;
  created_at: string | null;
  name_ar: string | null;
}
export interface ExpenseRow {
  id: number;
  title: string | null;
  amount: number | null;
  category: string | null;
  created_at: string | null;
}

const SALES_SQL =
  "SELECT id, invoice_number, total, created_at FROM invoices WHERE status = 'completed' ORDER BY created_at DESC LIMIT 20";
const STOCK_SQL =
  'SELECT sl.id, sl.change_qty, sl.reason, sl.created_at, p.name_ar FROM stock_log sl ' +
  'LEFT JOIN products p ON p.id = sl.product_id ORDER BY sl.created_at DESC LIMIT 20';
const EXPENSES_SQL = 'SELECT id, title, amount, category, created_at FROM expenses ORDER BY created_at DESC LIMIT 20';

/** Most entries shown at once. */
export const TIMELINE_LIMIT = 50;

export function saleEntry(r: SaleRow): ActivityEntry {
  return {
    id: r.id,
    type: 'sale',
    icon: 'cart',
    description: `فاتورة #${(r.invoice_number ?? '').slice(-6)}`,
    amount: Number(r.total ?? 0),
    created_at: r.created_at ?? '',
  };
}

export function stockEntry(r: StockRow): ActivityEntry {
  const qty = Number(r.change_qty ?? 0);
  const reason = r.reason ? ` (${stockReasonLabel(r.reason)})` : '';
  return {
    id: r.id,
    type: 'stock',
    icon: 'package',
    description: `${ltrText(`${qty > 0 ? '+' : ''}${String(qty)}`)} ${r.name_ar ?? ''}${reason}`,
    amount: null,
    created_at: r.created_at ?? '',
  };
}

export function expenseEntry(r: ExpenseRow): ActivityEntry {
  return {
    id: r.id,
    type: 'expense',
    icon: 'wallet',
    description: `${r.title ?? ''} (${r.category ?? ''})`,
    amount: -Number(r.amount ?? 0),
    created_at: r.created_at ?? '',
  };
}

/** Newest first by the time text; equal times keep the order they were added in. */
export function mergeTimeline(entries: ActivityEntry[]): ActivityEntry[] {
  return entries
    .map((e, i) => ({ e, i }))
    .sort((a, b) => {
      if (a.e.created_at === b.e.created_at) return a.i - b.i;
      return a.e.created_at < b.e.created_at ? 1 : -1;
    })
    .map(({ e }) => e)
    .slice(0, TIMELINE_LIMIT);
}

/** Reads the kinds the filter asks for and merges them; a failing statement rejects the whole load. */
export async function loadActivityTimeline(db: Database, filter: ActivityFilter): Promise<ActivityEntry[]> {
  const entries: ActivityEntry[] = [];
  if (filter === 'all' || filter === 'sales') entries.push(...(await db.select<SaleRow>(SALES_SQL)).map(saleEntry));
  if (filter === 'all' || filter === 'stock') entries.push(...(await db.select<StockRow>(STOCK_SQL)).map(stockEntry));
  if (filter === 'all' || filter === 'expenses') entries.push(...(await db.select<ExpenseRow>(EXPENSES_SQL)).map(expenseEntry));
  return mergeTimeline(entries);
}
