// One local calendar day of trading: sales, profit, expenses, returns, the split by payment
// method, the best-selling lines, sales by local hour, invoice count and average.
import { getDb } from '../../core/db';
import { localDaysToUtcRange, localHourOfStored } from '../../core/dates';
import { toNumber } from '../../core/format';
import { netIncome } from './netIncome';

export interface EndOfDayFigures {
  totalSales: number;
  totalProfit: number;
  totalExpenses: number;
  /** Sale value of the day's returned lines; shown for information (see netIncome). */
  totalReturns: number;
  netIncome: number;
  invoiceCount: number;
  avgInvoice: number;
  cashSales: number;
  visaSales: number;
  vodafoneSales: number;
  instapaySales: number;
  topProducts: { name: string; qty: number; total: number }[];
  hourlyBreakdown: { hour: string; count: number; total: number }[];
}

/** The payment rows of the screen, in order, with the figure each reads. */
export const PAYMENT_ROWS = [
  { key: 'cashSales', label: 'كاش' },
  { key: 'visaSales', label: 'فيزا' },
  { key: 'vodafoneSales', label: 'فودافون كاش' },
  { key: 'instapaySales', label: 'إنستاباي' },
] as const;

const COMPLETED_IN_DAY = "status = 'completed' AND created_at >= $1 AND created_at < $2";

/**
 * Reads the figures of the local day `day` (year-month-day). A failure of any statement but the
 * returns' is raised; the returns' gives 0.
 */
export async function loadEndOfDay(day: string): Promise<EndOfDayFigures> {
  const { start, end } = localDaysToUtcRange(day);
  const bounds = [start, end];
  const db = await getDb();
  const [sums] = await db.select<{ c: number; t: number; p: number }>(
    `SELECT COUNT(*) as c, COALESCE(SUM(total), 0) as t, COALESCE(SUM(profit), 0) as p FROM invoices WHERE ${COMPLETED_IN_DAY}`,
    bounds,
  );
  const methods = await db.select<{ payment_method: string | null; t: number }>(
    `SELECT payment_method, COALESCE(SUM(total), 0) as t FROM invoices WHERE ${COMPLETED_IN_DAY} GROUP BY payment_method`,
    bounds,
  );
  const [expenses] = await db.select<{ t: number }>(
    'SELECT COALESCE(SUM(amount), 0) as t FROM expenses WHERE created_at >= $1 AND created_at < $2',
    bounds,
  );
  let totalReturns = 0;
  try {
    const [r] = await db.select<{ t: number }>(
      'SELECT COALESCE(SUM(total), 0) as t FROM returns WHERE created_at >= $1 AND created_at < $2',
      bounds,
    );
    totalReturns = toNumber(r?.t);
  } catch {
    totalReturns = 0;
  }
  const top = await db.select<{ name: string; qty: number; total: number }>(
    'SELECT ii.product_name as name, SUM(ii.quantity) as qty, SUM(ii.total) as total FROM invoice_items ii ' +
      "JOIN invoices i ON ii.invoice_id = i.id WHERE i.status = 'completed' AND i.created_at >= $1 AND i.created_at < $2 " +
      'GROUP BY ii.product_name ORDER BY total DESC LIMIT 10',
    bounds,
  );
  // Hours are the shop's local hours, so the day's invoices are bucketed here rather than in SQL.
  const times = await db.select<{ created_at: string; total: number }>(
    `SELECT created_at, total FROM invoices WHERE ${COMPLETED_IN_DAY}`,
    bounds,
  );
  const hours = new Map<string, { hour: string; count: number; total: number }>();
  for (const row of times) {
    const hour = localHourOfStored(String(row.created_at));
    const entry = hours.get(hour) ?? { hour, count: 0, total: 0 };
    entry.count += 1;
    entry.total += toNumber(row.total);
    hours.set(hour, entry);
  }

  const byMethod = (m: string) => toNumber(methods.find((r) => r.payment_method === m)?.t);
  const totalSales = toNumber(sums?.t);
  const totalProfit = toNumber(sums?.p);
  const totalExpenses = toNumber(expenses?.t);
  const invoiceCount = toNumber(sums?.c);
  return {
    totalSales,
    totalProfit,
    totalExpenses,
    totalReturns,
    netIncome: netIncome(totalProfit, totalExpenses),
    invoiceCount,
    avgInvoice: invoiceCount > 0 ? totalSales / invoiceCount : 0,
    cashSales: byMethod('cash'),
    visaSales: byMethod('visa'),
    vodafoneSales: byMethod('vodafone'),
    instapaySales: byMethod('instapay'),
    topProducts: top.map((r) => ({ name: String(r.name), qty: toNumber(r.qty), total: toNumber(r.total) })),
    hourlyBreakdown: [...hours.values()].sort((a, b) => a.hour.localeCompare(b.hour)),
  };
}

/** A payment figure's share of the day's sales, 0 to 1; 0 when there are no sales. */
export const shareOf = (figure: number, totalSales: number) => (totalSales > 0 ? figure / totalSales : 0);

/** Height of an hour's bar in percent of the band: its total against the largest, at least 4. */
export function hourBarHeight(total: number, largest: number): number {
  return Math.max(4, (total / Math.max(largest, 1)) * 100);
}
