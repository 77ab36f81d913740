// The report screens' reads. Periods are local calendar days (the shop's days), turned into UTC
// bounds of the stored times; per-day figures are grouped by the local date of each sale.
import { LOW_STOCK_CONDITION } from '../../core/data';
import { getDb, type SqlValue } from '../../core/db';
import { selectCount, selectPage, type PageRequest, type SortColumn } from '../../core/keyset';
import { localDaysToUtcRange, localMonthToUtcRange, parseIsoDate, sqlUtc, todayLocal, type UtcRange } from '../../core/dates';
import { AR_LOCALE, toNumber } from '../../core/format';

/** The range of a period picked on screen; an empty or reversed period matches nothing. */
export function periodRange(from: string, to: string): UtcRange | null {
  if (!from || !to || from > to) return null;
  try {
    return localDaysToUtcRange(from, to);
  } catch {
    return null;
  }
}

/** A local calendar date moved by whole days. */
export function shiftLocalDate(iso: string, days: number): string {
  const [y, m, d] = iso.split('-').map(Number);
  const moved = new Date(y, m - 1, d + days);
  return todayLocal(moved);
}

// ---------------------------------------------------------------- dashboard

export interface DayPoint {
  date: string;
  total: number;
  profit: number;
  count: number;
}

export interface RecentInvoice {
  id: number;
  invoice_number: string;
  total: number;
  payment_method: string;
  created_at: string;
}

export interface LowStockRow {
  id: number;
  name_ar: string;
  stock_qty: number;
  min_stock: number;
}

const dayPoint = (r: Record<string, unknown>): DayPoint => ({
  date: String(r.date),
  total: toNumber(r.total),
  profit: toNumber(r.profit),
  count: toNumber(r.count),
});

export async function recentInvoices(): Promise<RecentInvoice[]> {
  const db = await getDb();
  return db.select<RecentInvoice>(
    "SELECT id, invoice_number, total, payment_method, created_at FROM invoices WHERE status = 'completed' ORDER BY created_at DESC LIMIT 5",
  );
}

/** Completed sales per local day over the last 7 × 24 hours: up to eight days, the first in part. */
export async function lastWeekPoints(now: Date = new Date()): Promise<DayPoint[]> {
  const db = await getDb();
  const rows = await db.select(
    "SELECT date(created_at, 'localtime') AS date, SUM(total) AS total, SUM(profit) AS profit, COUNT(*) AS count " +
      "FROM invoices WHERE status = 'completed' AND created_at >= $1 GROUP BY 1 ORDER BY 1",
    [sqlUtc(new Date(now.getTime() - 7 * 24 * 3600 * 1000))],
  );
  return rows.map(dayPoint);
}

/** Completed sales of the local day before today. */
export async function yesterdaySales(now: Date = new Date()): Promise<number> {
  const db = await getDb();
  const day = shiftLocalDate(todayLocal(now), -1);
  const r = localDaysToUtcRange(day);
  const [row] = await db.select<{ t: number }>(
    "SELECT COALESCE(SUM(total), 0) AS t FROM invoices WHERE status = 'completed' AND created_at >= $1 AND created_at < $2",
    [r.start, r.end],
  );
  return toNumber(row?.t);
}

export async function customerCount(): Promise<number> {
  const db = await getDb();
  const [row] = await db.select<{ c: number }>('SELECT COUNT(*) AS c FROM customers');
  return toNumber(row?.c);
}

export async function lowStockRows(): Promise<LowStockRow[]> {
  const db = await getDb();
  return db.select<LowStockRow>(
    `SELECT id, name_ar, stock_qty, min_stock FROM products WHERE ${LOW_STOCK_CONDITION} AND is_active = 1 ` +
      'ORDER BY (stock_qty * 1.0 / min_stock) ASC LIMIT 20',
  );
}

/** "+0% مقارنة بالأمس" and the like: the rounded change of today's sales against yesterday's; null when not shown. */
export function changeAgainstYesterday(today: number, yesterday: number): number | null {
  if (!(yesterday > 0)) return null;
  const change = ((today - yesterday) / yesterday) * 100;
  return change === 0 ? null : change;
}

// ---------------------------------------------------------------- sales report

export interface ProductRevenue {
  name_ar: string;
  total_revenue: number;
}

export async function salesByDay(range: UtcRange | null): Promise<DayPoint[]> {
  if (!range) return [];
  const db = await getDb();
  const rows = await db.select(
    "SELECT date(created_at, 'localtime') AS date, SUM(total) AS total, SUM(profit) AS profit, COUNT(*) AS count " +
      "FROM invoices WHERE status = 'completed' AND created_at >= $1 AND created_at < $2 GROUP BY 1 ORDER BY 1",
    [range.start, range.end],
  );
  return rows.map(dayPoint);
}

export async function topProducts(range: UtcRange | null): Promise<ProductRevenue[]> {
  if (!range) return [];
  const db = await getDb();
  const rows = await db.select(
    'SELECT ii.product_name AS name_ar, SUM(ii.total) AS total_revenue FROM invoices i JOIN invoice_items ii ON ii.invoice_id = i.id ' +
      "WHERE i.status = 'completed' AND i.created_at >= $1 AND i.created_at < $2 GROUP BY ii.product_name ORDER BY total_revenue DESC LIMIT 6",
    [range.start, range.end],
  );
  return rows.map((r) => ({ name_ar: String(r.name_ar ?? ''), total_revenue: toNumber(r.total_revenue) }));
}

export interface PeriodTotals {
  totalSales: number;
  totalProfit: number;
  totalInvoices: number;
  avgTicket: number;
}

export function totalsOf(days: DayPoint[]): PeriodTotals {
  const totalSales = days.reduce((s, d) => s + d.total, 0);
  const totalProfit = days.reduce((s, d) => s + d.profit, 0);
  const totalInvoices = days.reduce((s, d) => s + d.count, 0);
  return { totalSales, totalProfit, totalInvoices, avgTicket: totalInvoices > 0 ? totalSales / totalInvoices : 0 };
}

// ---------------------------------------------------------------- profit and loss

export interface Statement {
  totalSales: number;
  grossProfit: number;
  totalCost: number;
  invoiceCount: number;
  totalExpenses: number;
  totalReturns: number;
  netProfit: number;
  avgInvoice: number;
  grossMargin: number;
  netMargin: number;
}

/** The statement's derived figures; net profit is decided by the caller's rule. */
export function statementOf(
  sales: { total: number; profit: number; count: number },
  totalExpenses: number,
  totalReturns: number,
  net: (profit: number, expenses: number) => number,
): Statement {
  const totalSales = sales.total;
  const grossProfit = sales.profit;
  const netProfit = net(grossProfit, totalExpenses);
  return {
    totalSales,
    grossProfit,
    totalCost: totalSales - grossProfit,
    invoiceCount: sales.count,
    totalExpenses,
    totalReturns,
    netProfit,
    avgInvoice: sales.count > 0 ? totalSales / sales.count : 0,
    grossMargin: totalSales > 0 ? (grossProfit / totalSales) * 100 : 0,
    netMargin: totalSales > 0 ? (netProfit / totalSales) * 100 : 0,
  };
}

const NOTHING: UtcRange = { start: '9999', end: '0000' };

export async function periodSales(range: UtcRange | null): Promise<{ total: number; profit: number; count: number }> {
  const r = range ?? NOTHING;
  const db = await getDb();
  const [row] = await db.select(
    'SELECT COALESCE(SUM(total), 0) AS total, COALESCE(SUM(profit), 0) AS profit, COUNT(*) AS count FROM invoices ' +
      "WHERE status = 'completed' AND created_at >= $1 AND created_at < $2",
    [r.start, r.end],
  );
  return { total: toNumber(row?.total), profit: toNumber(row?.profit), count: toNumber(row?.count) };
}

export async function periodExpenses(range: UtcRange | null): Promise<number> {
  const r = range ?? NOTHING;
  const db = await getDb();
  const [row] = await db.select('SELECT COALESCE(SUM(amount), 0) AS total FROM expenses WHERE created_at >= $1 AND created_at < $2', [r.start, r.end]);
  return toNumber(row?.total);
}

export async function periodReturns(range: UtcRange | null): Promise<number> {
  const r = range ?? NOTHING;
  const db = await getDb();
  const [row] = await db.select('SELECT COALESCE(SUM(total), 0) AS total FROM returns WHERE created_at >= $1 AND created_at < $2', [r.start, r.end]);
  return toNumber(row?.total);
}

// ---------------------------------------------------------------- product analytics

export interface ProductPerformance {
  id: number | null;
  /** The product id, or -1 for lines without product: the list's order by product. */
  product_key: number;
  name: string;
  total_sold: number;
  total_revenue: number;
  total_profit: number;
  total_cost: number;
  sell_count: number;
  margin: number;
}

export type PerformanceSort = 'revenue' | 'profit' | 'qty' | 'margin';

/**
 * A period of product analytics: its UTC bounds, and the local month (YYYY-MM) whose summed rows
 * (table sales_by_product_month, kept by triggers) serve it, or null when its lines are summed.
 */
export interface PerformancePeriod {
  range: UtcRange;
  month: string | null;
}

// Figures are summed as whole millionths of each line's value, exactly as the month's summed rows
// keep them, so both give the very same numbers and so the same order.
const units = (expr: string) => `CAST(round(${expr} * 1000000) AS INTEGER)`;
// The margin to nine decimals, so that equal ratios of different sums are equal.
const MARGIN = 'round(CASE WHEN revenue_u > 0 THEN (profit_u / 1000000.0) / (revenue_u / 1000000.0) * 100 ELSE 0.0 END, 9)';

// The period's lines of completed invoices, one group per product id and the name sold under. A
// missing profit or cost counts as 0, as the figures on screen do.
const PERFORMANCE_LINES =
  "FROM invoices i JOIN invoice_items ii ON ii.invoice_id = i.id WHERE i.status = 'completed' AND i.created_at >= $1 AND i.created_at < $2";
const PERFORMANCE_GROUPS = `${PERFORMANCE_LINES} GROUP BY ii.product_id, ii.product_name`;
const PERFORMANCE_COLUMNS =
  'product_key, NULLIF(product_key, -1) AS id, product_name AS name, total_sold, total_revenue, total_profit, total_cost, sell_count, margin';
const PERFORMANCE_SELECT =
  `SELECT ${PERFORMANCE_COLUMNS} FROM (SELECT product_key, product_name, sell_count, sold_u / 1000000.0 AS total_sold, ` +
  'revenue_u / 1000000.0 AS total_revenue, profit_u / 1000000.0 AS total_profit, cost_u / 1000000.0 AS total_cost, ' +
  `${MARGIN} AS margin FROM (SELECT COALESCE(ii.product_id, -1) AS product_key, ii.product_name AS product_name, ` +
  `SUM(${units('ii.quantity')}) AS sold_u, SUM(${units('ii.total')}) AS revenue_u, SUM(${units('COALESCE(ii.profit, 0)')}) AS profit_u, ` +
  `SUM(${units('COALESCE(ii.cost_price, 0) * ii.quantity')}) AS cost_u, COUNT(DISTINCT ii.invoice_id) AS sell_count ${PERFORMANCE_GROUPS}))`;
// A month's rows as summed by the triggers.
const MONTH_SELECT = `SELECT ${PERFORMANCE_COLUMNS} FROM sales_by_product_month`;

// Largest first by the chosen figure; equal figures by revenue, then by product (lines without
// product first) and name, so that every row has one place and pages meet without gaps. The
// month's rows have an index in each of these orders.
const BY_REVENUE: readonly SortColumn[] = [
  { expr: 'total_revenue', key: 'total_revenue', desc: true },
  { expr: 'product_key', key: 'product_key' },
  { expr: 'product_name', key: 'name' },
];
const PERFORMANCE_ORDER: Record<PerformanceSort, readonly SortColumn[]> = {
  revenue: BY_REVENUE,
  profit: [{ expr: 'total_profit', key: 'total_profit', desc: true }, ...BY_REVENUE],
  qty: [{ expr: 'total_sold', key: 'total_sold', desc: true }, ...BY_REVENUE],
  margin: [{ expr: 'margin', key: 'margin', desc: true }, ...BY_REVENUE],
};

const performanceRow = (r: Record<string, unknown>): ProductPerformance => ({
  id: r.id === null || r.id === undefined ? null : Number(r.id),
  product_key: Number(r.product_key),
  name: String(r.name ?? ''),
  total_sold: toNumber(r.total_sold),
  total_revenue: toNumber(r.total_revenue),
  total_profit: toNumber(r.total_profit),
  total_cost: toNumber(r.total_cost),
  sell_count: toNumber(r.sell_count),
  margin: toNumber(r.margin),
});

/** The local calendar month (YYYY-MM) a period lies in when it starts on that month's first day. */
function monthStartedBy(from: string, to: string): { month: string; end: UtcRange['end'] } | null {
  const a = parseIsoDate(from);
  const b = parseIsoDate(to);
  if (!a || !b || a.day !== 1 || a.year !== b.year || a.month !== b.month) return null;
  return { month: from.slice(0, 7), end: localMonthToUtcRange(a.year, a.month).end };
}

/**
 * How the period `from`..`to` is read (null for no period). A period from a month's first day that
 * holds every completed sale of that month is served by the month's summed rows, once they are
 * seen to hold the same invoices as the period (a count and a sum of ids, from an index); any other
 * period, or a month whose rows were summed on another calendar, sums its lines.
 */
export async function performancePeriod(from: string, to: string): Promise<PerformancePeriod | null> {
  const range = periodRange(from, to);
  if (!range) return null;
  const month = monthStartedBy(from, to);
  if (!month) return { range, month: null };
  const db = await getDb();
  const [row] = await db.select(
    "SELECT COUNT(*) AS invoices, TOTAL(id) AS ids, TOTAL(created_at >= $2) AS later FROM invoices WHERE status = 'completed' AND created_at >= $1 AND created_at < $3",
    [range.start, range.end, month.end],
  );
  const [kept] = await db.select('SELECT invoices, invoice_ids FROM sales_month_totals WHERE month = $1', [month.month]);
  const same = toNumber(row?.later) === 0 && toNumber(row?.invoices) === toNumber(kept?.invoices) && toNumber(row?.ids) === toNumber(kept?.invoice_ids);
  return { range, month: same ? month.month : null };
}

/** One page of the products sold in the period, in the order of `sort`; nothing for no period. */
export async function productPerformancePage(period: PerformancePeriod | null, sort: PerformanceSort, req: PageRequest<ProductPerformance>): Promise<ProductPerformance[]> {
  if (!period) return [];
  const rows = period.month
    ? await selectPage<Record<string, unknown>>(MONTH_SELECT, ['month = $1'], [period.month], PERFORMANCE_ORDER[sort], req)
    : await selectPage<Record<string, unknown>>(PERFORMANCE_SELECT, [], [period.range.start, period.range.end], PERFORMANCE_ORDER[sort], req);
  return rows.map(performanceRow);
}

export interface PerformanceSummary {
  /** Rows of the period (products by the name sold under). */
  count: number;
  revenue: number;
  profit: number;
  units: number;
  /** Profit as a percentage of revenue, 0 without revenue. */
  margin: number;
}

export const NO_PERFORMANCE: PerformanceSummary = { count: 0, revenue: 0, profit: 0, units: 0, margin: 0 };

/**
 * The period's totals over all its rows and how many rows there are, in one read: a month's from
 * its kept totals; otherwise the rows' sums add up to the sums of their lines, which are taken
 * directly, and only the count needs the grouping.
 */
export async function performanceSummary(period: PerformancePeriod | null): Promise<PerformanceSummary> {
  if (!period) return NO_PERFORMANCE;
  const db = await getDb();
  const [row] = period.month
    ? await db.select('SELECT products AS count, sold_u, revenue_u, profit_u FROM sales_month_totals WHERE month = $1', [period.month])
    : await db.select(
        `SELECT (SELECT COUNT(*) FROM (SELECT 1 ${PERFORMANCE_GROUPS})) AS count, TOTAL(${units('ii.quantity')}) AS sold_u, ` +
          `TOTAL(${units('ii.total')}) AS revenue_u, TOTAL(${units('COALESCE(ii.profit, 0)')}) AS profit_u ${PERFORMANCE_LINES}`,
        [period.range.start, period.range.end],
      );
  const revenue = toNumber(row?.revenue_u) / 1000000;
  const profit = toNumber(row?.profit_u) / 1000000;
  return { count: toNumber(row?.count), revenue, profit, units: toNumber(row?.sold_u) / 1000000, margin: revenue > 0 ? (profit / revenue) * 100 : 0 };
}

export type MarginTone = 'success' | 'warning' | 'danger';

export function marginTone(margin: number): MarginTone {
  if (margin >= 30) return 'success';
  if (margin >= 15) return 'warning';
  return 'danger';
}

// ---------------------------------------------------------------- stock, debt and voucher reports

export interface StockRow {
  id: number;
  name_ar: string;
  sku: string;
  stock_qty: number;
  min_stock: number;
  cost_price: number;
  sell_price: number;
  category_name: string;
}

export type StockStatus = 'out' | 'low' | 'ok';

export function stockStatus(stock: number, min: number): StockStatus {
  if (stock <= 0) return 'out';
  if (stock <= min) return 'low';
  return 'ok';
}

export const STOCK_STATUS_TEXT: Record<StockStatus, string> = { out: 'نفد', low: 'منخفض', ok: 'متاح' };

export type StockFilter = 'all' | 'low' | 'zero' | 'ok';

const STOCK_Q = 'COALESCE(p.stock_qty, 0)';
const STOCK_FILTERS: Record<Exclude<StockFilter, 'all'>, string> = {
  low: `${STOCK_Q} > 0 AND ${STOCK_Q} <= COALESCE(p.min_stock, 0)`,
  zero: `${STOCK_Q} <= 0`,
  ok: `${STOCK_Q} > COALESCE(p.min_stock, 0)`,
};

/** Active products whose name or code holds the search text (letter case counts), in a status. */
function stockCondition(search: string, filter: StockFilter): { conditions: string[]; values: SqlValue[] } {
  const conditions = ['p.is_active = 1'];
  const values: SqlValue[] = [];
  if (search) {
    values.push(search);
    conditions.push("(instr(p.name_ar, $1) > 0 OR instr(COALESCE(p.sku, ''), $1) > 0)");
  }
  if (filter !== 'all') conditions.push(STOCK_FILTERS[filter]);
  return { conditions, values };
}

const STOCK_SELECT =
  "SELECT p.id, p.name_ar, p.sku, p.stock_qty, p.min_stock, p.cost_price, p.sell_price, COALESCE(c.name_ar, '') AS category_name " +
  'FROM products p LEFT JOIN categories c ON p.category_id = c.id';
const STOCK_ORDER: readonly SortColumn[] = [
  { expr: 'p.name_ar', key: 'name_ar' },
  { expr: 'p.id', key: 'id' },
];

const stockRow = (r: Record<string, unknown>): StockRow => ({
  id: Number(r.id),
  name_ar: String(r.name_ar ?? ''),
  sku: r.sku === null || r.sku === undefined ? '' : String(r.sku),
  stock_qty: toNumber(r.stock_qty),
  min_stock: toNumber(r.min_stock),
  cost_price: toNumber(r.cost_price),
  sell_price: toNumber(r.sell_price),
  category_name: String(r.category_name ?? ''),
});

/** Every active product that passes the search and the filter, by name. */
export async function stockRows(search = '', filter: StockFilter = 'all'): Promise<StockRow[]> {
  const { conditions, values } = stockCondition(search, filter);
  const db = await getDb();
  const rows = await db.select(`${STOCK_SELECT} WHERE ${conditions.join(' AND ')} ORDER BY p.name_ar, p.id`, values);
  return rows.map(stockRow);
}

/** One page of those rows, after or before a listed row. */
export async function stockRowsPage(search: string, filter: StockFilter, req: PageRequest<StockRow>): Promise<StockRow[]> {
  const { conditions, values } = stockCondition(search, filter);
  return (await selectPage<Record<string, unknown>>(STOCK_SELECT, conditions, values, STOCK_ORDER, req)).map(stockRow);
}

/** How many of those rows there are. */
export function stockRowsCount(search: string, filter: StockFilter): Promise<number> {
  const { conditions, values } = stockCondition(search, filter);
  return selectCount('SELECT p.id FROM products p', conditions, values);
}

export interface StockSummary {
  count: number;
  costValue: number;
  sellValue: number;
}

/** The summary over every active product, whatever the search and filter; negative stock lowers the values. */
export async function stockSummary(): Promise<StockSummary> {
  const db = await getDb();
  const [row] = await db.select(
    'SELECT COUNT(*) AS count, TOTAL(stock_qty * cost_price) AS cost, TOTAL(stock_qty * sell_price) AS sell FROM products WHERE is_active = 1',
  );
  return { count: toNumber(row?.count), costValue: toNumber(row?.cost), sellValue: toNumber(row?.sell) };
}

export interface DebtRow {
  id: number;
  name: string;
  phone: string | null;
  customer_type: string | null;
  total_purchases: number;
  balance: number;
  credit_limit: number;
  /** The balance as stored (null when missing), which orders the list. */
  stored_balance: number | null;
}

export type DebtStatus = 'clear' | 'over' | 'debt';

export function debtStatus(balance: number, creditLimit: number): DebtStatus {
  if (balance <= 0) return 'clear';
  if (creditLimit > 0 && balance > creditLimit) return 'over';
  return 'debt';
}

export const DEBT_STATUS_TEXT: Record<DebtStatus, string> = { clear: 'سليم', over: 'تجاوز', debt: 'مدين' };

export function customerTypeLabel(type: string | null): string {
  if (type === 'wholesale') return 'جملة';
  if (type === 'half_wholesale') return 'نصف جملة';
  return 'قطاعي';
}

export type DebtFilter = 'all' | 'has_debt' | 'over_limit';

const BALANCE = 'COALESCE(balance, 0)';
const LIMIT = 'COALESCE(credit_limit, 0)';
const DEBT_FILTERS: Record<Exclude<DebtFilter, 'all'>, string> = {
  has_debt: `${BALANCE} > 0`,
  over_limit: `${LIMIT} > 0 AND ${BALANCE} > ${LIMIT}`,
};

/** Customers whose name holds the search text (letter case counts), in a debt state. */
function debtCondition(search: string, filter: DebtFilter): { conditions: string[]; values: SqlValue[] } {
  const conditions: string[] = [];
  const values: SqlValue[] = [];
  if (search) {
    values.push(search);
    conditions.push('instr(name, $1) > 0');
  }
  if (filter !== 'all') conditions.push(DEBT_FILTERS[filter]);
  return { conditions, values };
}

const DEBT_SELECT = 'SELECT id, name, phone, customer_type, total_purchases, balance, credit_limit FROM customers';
const DEBT_ORDER: readonly SortColumn[] = [
  { expr: 'balance', key: 'stored_balance', desc: true, nullable: true },
  { expr: 'id', key: 'id' },
];

const debtRow = (r: Record<string, unknown>): DebtRow => ({
  id: Number(r.id),
  name: String(r.name ?? ''),
  phone: r.phone === null || r.phone === undefined ? null : String(r.phone),
  customer_type: r.customer_type === null || r.customer_type === undefined ? null : String(r.customer_type),
  total_purchases: toNumber(r.total_purchases),
  balance: toNumber(r.balance),
  credit_limit: toNumber(r.credit_limit),
  // The stored balance orders the pages (a missing one sorts last).
  stored_balance: r.balance === undefined ? null : (r.balance as number | null),
});

/** Every customer, active or not, that passes the search and the filter, largest balance first. */
export async function debtRows(search = '', filter: DebtFilter = 'all'): Promise<DebtRow[]> {
  const { conditions, values } = debtCondition(search, filter);
  const where = conditions.length ? ` WHERE ${conditions.join(' AND ')}` : '';
  const db = await getDb();
  return (await db.select(`${DEBT_SELECT}${where} ORDER BY balance DESC, id`, values)).map(debtRow);
}

/** One page of those rows, after or before a listed row. */
export async function debtRowsPage(search: string, filter: DebtFilter, req: PageRequest<DebtRow>): Promise<DebtRow[]> {
  const { conditions, values } = debtCondition(search, filter);
  return (await selectPage<Record<string, unknown>>(DEBT_SELECT, conditions, values, DEBT_ORDER, req)).map(debtRow);
}

/** How many of those rows there are. */
export function debtRowsCount(search: string, filter: DebtFilter): Promise<number> {
  const { conditions, values } = debtCondition(search, filter);
  return selectCount('SELECT id FROM customers', conditions, values);
}

export interface DebtSummary {
  totalDebt: number;
  totalPurchases: number;
  debtors: number;
}

/** The summary over every customer, whatever the search and filter; a negative balance lowers the debt. */
export async function debtSummary(): Promise<DebtSummary> {
  const db = await getDb();
  const [row] = await db.select(
    'SELECT TOTAL(balance) AS debt, TOTAL(total_purchases) AS purchases, COUNT(CASE WHEN balance > 0 THEN 1 END) AS debtors FROM customers',
  );
  return { totalDebt: toNumber(row?.debt), totalPurchases: toNumber(row?.purchases), debtors: toNumber(row?.debtors) };
}

export interface VoucherReportRow {
  id: number;
  voucher_number: string;
  type: string;
  amount: number;
  category: string | null;
  description: string | null;
  reference_type: string | null;
  reference_name: string | null;
  customer_name: string | null;
  created_at: string | null;
}

export async function voucherRows(range: UtcRange | null): Promise<VoucherReportRow[]> {
  if (!range) return [];
  const db = await getDb();
  return db.select<VoucherReportRow>(
    "SELECT v.*, c.name AS customer_name FROM vouchers v LEFT JOIN customers c ON v.reference_type = 'customer' AND v.reference_id = c.id " +
      'WHERE v.created_at >= $1 AND v.created_at < $2 ORDER BY v.created_at DESC',
    [range.start, range.end],
  );
}

/** The party of a voucher: the customer's current name, the stored supplier name, or "-". */
export function voucherParty(row: Pick<VoucherReportRow, 'reference_type' | 'reference_name' | 'customer_name'>): string {
  const name = row.reference_type === 'customer' ? row.customer_name : row.reference_type === 'supplier' ? row.reference_name : null;
  return name ? name : '-';
}

// ---------------------------------------------------------------- zakat

export const ZAKAT_RATE = 0.025;
export const NISAB_GRAMS = 85;

export interface ZakatFigures {
  inventoryValue: number;
  inventoryCost: number;
  cashInHand: number;
  receivables: number;
  payables: number;
  expenses: number;
  totalAssets: number;
  totalLiabilities: number;
  zakatBase: number;
  nisabValue: number;
  isAboveNisab: boolean;
  zakatAmount: number;
  goldPricePerGram: number;
  currency: string;
  calculatedAt: string;
}

/** The year before `now`, as the stored-time bound of its start. */
function yearAgo(now: Date): string {
  const d = new Date(now.getTime());
  d.setFullYear(d.getFullYear() - 1);
  return sqlUtc(d);
}

export async function calculateZakat(goldPricePerGram: number, currency: string, now: Date = new Date()): Promise<ZakatFigures> {
  const db = await getDb();
  const since = yearAgo(now);
  const [stock] = await db.select(
    'SELECT COALESCE(SUM(sell_price * stock_qty), 0) AS value, COALESCE(SUM(cost_price * stock_qty), 0) AS cost FROM products WHERE is_active = 1 AND stock_qty > 0',
  );
  const [cash] = await db.select(
    "SELECT COALESCE(SUM(total), 0) AS t FROM invoices WHERE status = 'completed' AND payment_method = 'cash' AND created_at >= $1",
    [since],
  );
  const [debts] = await db.select('SELECT COALESCE(SUM(balance), 0) AS t FROM customers WHERE balance > 0');
  const [paid] = await db.select("SELECT COALESCE(SUM(amount), 0) AS t FROM vouchers WHERE type = 'payment' AND created_at >= $1", [since]);
  const [spent] = await db.select('SELECT COALESCE(SUM(amount), 0) AS t FROM expenses WHERE created_at >= $1', [since]);
  const inventoryCost = toNumber(stock?.cost);
  const cashInHand = toNumber(cash?.t);
  const receivables = toNumber(debts?.t);
  const payables = toNumber(paid?.t);
  const expenses = toNumber(spent?.t);
  const totalAssets = inventoryCost + cashInHand + receivables;
  const totalLiabilities = payables + expenses;
  const zakatBase = Math.max(0, totalAssets - totalLiabilities);
  const nisabValue = goldPricePerGram * NISAB_GRAMS;
  const isAboveNisab = zakatBase >= nisabValue;
  return {
    inventoryValue: toNumber(stock?.value),
    inventoryCost,
    cashInHand,
    receivables,
    payables,
    expenses,
    totalAssets,
    totalLiabilities,
    zakatBase,
    nisabValue,
    isAboveNisab,
    zakatAmount: isAboveNisab ? zakatBase * ZAKAT_RATE : 0,
    goldPricePerGram,
    currency,
    calculatedAt: now.toISOString(),
  };
}

export interface GoldPrice {
  price: number;
  source: string;
}

/** The gold price per gram from the cloud service; null on any failure, within 10 s. */
export async function fetchGoldPrice(baseUrl: string, timeoutMs = 10_000): Promise<GoldPrice | null> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(`${baseUrl.replace(/\/+$/, '')}/api/gold-price`, { signal: controller.signal });
    if (!response.ok) return null;
    const answer = (await response.json()) as { price_per_gram_egp?: unknown; source?: unknown };
    const price = answer?.price_per_gram_egp;
    if (typeof price !== 'number' || !Number.isFinite(price) || price <= 0) return null;
    return { price, source: typeof answer.source === 'string' && answer.source ? answer.source : 'API' };
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

/** "1,234.50 EGP": the Arabic number format (Western digits) with exactly two decimals, then the currency code. */
export function formatZakatMoney(amount: number, currency = 'EGP'): string {
  return `${amount.toLocaleString(AR_LOCALE, { minimumFractionDigits: 2, maximumFractionDigits: 2 })} ${currency}`;
}
