// Every report's queries on a year of a busy shop, through the real host: the time of each, and
// whether SQLite answers it with an index or a scan of a large table. BENCH_SIZE=big seeds the
// full shop; the default is a small smoke run.
import { test } from 'vitest';
import type { PosServe } from '../tests/support/posServe';
import { select } from '../tests/support/sql';
import { getTodayStats } from '../web/core/data';
import { localDaysToUtcRange } from '../web/core/dates';
import {
  calculateZakat,
  customerCount,
  debtRows,
  lastWeekPoints,
  lowStockRows,
  periodExpenses,
  periodReturns,
  periodSales,
  performanceSummary,
  productPerformancePage,
  recentInvoices,
  salesByDay,
  stockRows,
  topProducts,
  voucherRows,
  yesterdaySales,
} from '../web/pages/reports/reportData';
import { BIG_SHOP, SMALL_SHOP } from './seedShop';
import { medianOf, seededHostForBench, sortedTimes } from './shopHost';

const size = process.env.BENCH_SIZE === 'big' ? BIG_SHOP : SMALL_SHOP;
let serve: PosServe;

seededHostForBench(size, { ready: (s) => (serve = s) });

const median = async (run: () => Promise<unknown>, times = 5): Promise<number> => medianOf(await sortedTimes(times, run));

test('report queries', async () => {
  console.log(`shop: ${size.products} products, ${size.lines} invoice lines, ${size.customers} customers`);
  const month = localDaysToUtcRange('2025-06-01', '2025-06-30');
  const year = localDaysToUtcRange('2025-01-01', '2025-12-31');
  const june = new Date('2025-06-30T12:00:00');
  const cases: [string, () => Promise<unknown>][] = [
    ['dashboard: today', () => getTodayStats()],
    ['dashboard: recent invoices', () => recentInvoices()],
    ['dashboard: last week chart', () => lastWeekPoints(june)],
    ['dashboard: yesterday', () => yesterdaySales(june)],
    ['dashboard: customers', () => customerCount()],
    ['dashboard: low stock', () => lowStockRows()],
    ['sales report: month by day', () => salesByDay(month)],
    ['sales report: month best sellers', () => topProducts(month)],
    ['sales report: year by day', () => salesByDay(year)],
    ['profit and loss: month', async () => Promise.all([periodSales(month), periodExpenses(month), periodReturns(month)])],
    ['profit and loss: year', async () => Promise.all([periodSales(year), periodExpenses(year), periodReturns(year)])],
    ['product analytics: month, first page', () => productPerformancePage({ range: month, month: null }, 'revenue', { limit: 100 })],
    ['product analytics: month, summary', () => performanceSummary({ range: month, month: null })],
    ['stock report', () => stockRows()],
    ['debt report', () => debtRows()],
    ['voucher report: month', () => voucherRows(month)],
    ['zakat', () => calculateZakat(4000, 'EGP', june)],
  ];
  for (const [name, run] of cases) {
    console.log(`${name.padEnd(36)} ${(await median(run)).toFixed(1).padStart(9)} ms`);
  }
  // Plans of the statements that filter sales by time: each should search an index, not scan.
  const plans: [string, string, unknown[]][] = [
    ['period sales', "SELECT SUM(total) FROM invoices WHERE status = 'completed' AND created_at >= $1 AND created_at < $2", [month.start, month.end]],
    [
      'lines of a period',
      "SELECT ii.product_name, SUM(ii.total) FROM invoices i JOIN invoice_items ii ON ii.invoice_id = i.id WHERE i.status = 'completed' AND i.created_at >= $1 AND i.created_at < $2 GROUP BY 1",
      [month.start, month.end],
    ],
    ['expenses of a period', 'SELECT SUM(amount) FROM expenses WHERE created_at >= $1 AND created_at < $2', [month.start, month.end]],
    ['returns of a period', 'SELECT SUM(total) FROM returns WHERE created_at >= $1 AND created_at < $2', [month.start, month.end]],
  ];
  for (const [name, sql, values] of plans) {
    const rows = await select<{ detail: string }>(serve, `EXPLAIN QUERY PLAN ${sql}`, values);
    console.log(`plan of ${name}: ${rows.map((r) => r.detail).join(' | ')}`);
  }
});
