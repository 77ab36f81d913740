import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { restoreTimeZone } from '../../support/timeZone';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests } from '../../support/coreHost';
import { exec, emptyTables, select } from '../../support/sql';
import { sqlUtc } from '../../../web/core/dates';
import {
  calculateZakat,
  changeAgainstYesterday,
  debtRows,
  debtRowsPage,
  debtStatus,
  debtSummary,
  lastWeekPoints,
  lowStockRows,
  marginTone,
  periodRange,
  periodSales,
  performancePeriod,
  performanceSummary,
  productPerformancePage,
  salesByDay,
  statementOf,
  stockRows,
  stockRowsPage,
  stockStatus,
  stockSummary,
  topProducts,
  voucherParty,
  yesterdaySales,
  type DebtRow,
  type PerformanceSort,
  type ProductPerformance,
  type StockRow,
} from '../../../web/pages/reports/reportData';
import { LOW_STOCK_CONDITION, getTodayStats } from '../../../web/core/data';
import { walkPages } from '../../support/pages';
import { voucherExportRecords, voucherFigures } from '../../../web/pages/reports/VoucherReport';
import { signedAmount } from '../../../web/pages/reports/ProfitLossPage';
import { netIncome } from '../../../web/pages/finance';

afterEach(restoreTimeZone);

describe('statuses and margins', () => {
  test.each([
    [5, 0, 'ok'],
    [0, 0, 'out'],
    [3, 5, 'low'],
    [5, 5, 'low'],
    [-2, 0, 'out'],
  ] as const)('stock %d with minimum %d is %s', (stock, min, status) => {
    expect(stockStatus(stock, min)).toBe(status);
  });

  test.each([
    [30, 'success'],
    [15, 'warning'],
    [29.99, 'warning'],
    [14.99, 'danger'],
    [0, 'danger'],
  ] as const)('margin %d is %s', (margin, tone) => {
    expect(marginTone(margin)).toBe(tone);
  });

  test.each([
    [0, 0, 'clear'],
    [-50, 100, 'clear'],
    [50, 0, 'debt'],
    [150, 100, 'over'],
    [100, 100, 'debt'],
  ] as const)('balance %d with limit %d is %s', (balance, limit, status) => {
    expect(debtStatus(balance, limit)).toBe(status);
  });

  test.each([
    [100.3, 100, 0.3],
    [99.7, 100, -0.3],
    [100, 100, null],
    [500, 0, null],
    [150, 100, 50],
  ])('today %d against yesterday %d changes by %s', (today, yesterday, change) => {
    const c = changeAgainstYesterday(today, yesterday);
    if (change === null) expect(c).toBeNull();
    else expect(c).toBeCloseTo(change, 6);
  });

  test('deduction lines read +0.00 at zero and carry their sign otherwise', () => {
    expect(signedAmount(-0)).toBe('+0.00');
    expect(signedAmount(-1250)).toBe('-1,250.00');
    expect(signedAmount(30.5)).toBe('+30.50');
  });

  test('the statement: margins are 0 without sales; net profit is profit less expenses', () => {
    expect(statementOf({ total: 0, profit: 0, count: 0 }, 50, 0, netIncome)).toMatchObject({ grossMargin: 0, netMargin: 0, avgInvoice: 0, netProfit: -50 });
    const s = statementOf({ total: 1000, profit: 300, count: 4 }, 350, 40, netIncome);
    expect(s).toMatchObject({ totalCost: 700, netProfit: -50, avgInvoice: 250, grossMargin: 30, netMargin: -5, totalReturns: 40 });
  });
});

describe('lists on screen', () => {
  test('voucher party, figures and export records', () => {
    const v = (id: number, type: string, amount: number, reference_type: string | null, reference_name: string | null, customer_name: string | null) => ({
      id,
      voucher_number: `VCH-${id}`,
      type,
      amount,
      category: null,
      description: null,
      reference_type,
      reference_name,
      customer_name,
      created_at: '2025-06-10 10:00:00',
    });
    const rows = [v(1, 'receipt', 100, 'customer', null, 'علي'), v(2, 'payment', 150, 'supplier', 'مورد', null), v(3, 'payment', 0, 'capital', 'x', null), v(4, 'receipt', 0, 'customer', null, null)];
    expect(rows.map(voucherParty)).toEqual(['علي', 'مورد', '-', '-']);
    expect(voucherFigures(rows)).toEqual({ receipts: 100, payments: 150, net: -50, count: 4 });
    expect(voucherExportRecords(rows)[1]).toMatchObject({ type: 'سند صرف', amount: '150.00', category: '-', customer: 'مورد' });
  });
});

describe('figures from the database', () => {
  let serve: PosServe;
  coreHostForTests((s) => (serve = s));
  beforeEach(async () => {
    await emptyTables(serve, ['invoice_items', 'invoices', 'expenses', 'vouchers', 'customers', 'products']);
  });

  let n = 0;
  async function sale(at: Date | string, total: number, profit: number, method = 'cash', status = 'completed'): Promise<number> {
    n++;
    const created = typeof at === 'string' ? at : sqlUtc(at);
    const r = await exec(serve, 'INSERT INTO invoices (invoice_number, total, profit, payment_method, status, created_at) VALUES ($1, $2, $3, $4, $5, $6)', [`INV-T${n}`, total, profit, method, status, created]);
    return r.lastInsertId;
  }

  test('stock report: search by name or code as typed, the filters by status, pages either way in name order', async () => {
    await exec(serve, 'DELETE FROM categories');
    await exec(serve, "INSERT INTO categories (id, name_ar) VALUES (1, 'مشروبات')");
    const rows: [string, string | null, number | null, number | null, number][] = [
      ['شاي', 'TEA-1', 5, 0, 1],
      ['بن', null, 0, 0, 1],
      ['سكر', 'sug', 3, 5, 1],
      ['أرز', 'R', -2, 0, 1],
      ['شاي أخضر', 'TEA-2', null, 2, 1],
      ['شاي مخفي', 'TEA-3', 9, 0, 0],
      ['شاي', 'TEA-4', 5, 5, 1],
    ];
    for (const [name, sku, stock, min, active] of rows) {
      await exec(serve, 'INSERT INTO products (name_ar, sku, sell_price, cost_price, stock_qty, min_stock, is_active, category_id) VALUES ($1, $2, 2, 1, $3, $4, $5, 1)', [name, sku, stock, min, active]);
    }
    const names = async (search: string, filter: 'all' | 'low' | 'zero' | 'ok') => (await stockRows(search, filter)).map((r) => `${r.name_ar}|${r.sku}`);
    // Inactive products stay out; letter case counts; a product without a code is found by name only.
    expect(await names('', 'all')).toEqual(['أرز|R', 'بن|', 'سكر|sug', 'شاي|TEA-1', 'شاي|TEA-4', 'شاي أخضر|TEA-2']);
    expect(await names('TEA', 'all')).toEqual(['شاي|TEA-1', 'شاي|TEA-4', 'شاي أخضر|TEA-2']);
    expect(await names('tea', 'all')).toEqual([]);
    expect(await names('بن', 'all')).toEqual(['بن|']);
    // Each filter lists exactly the rows of its status (a missing stock is 0).
    const all = await stockRows();
    expect((await stockRows('', 'zero')).map((r) => r.id)).toEqual(all.filter((r) => stockStatus(r.stock_qty, r.min_stock) === 'out').map((r) => r.id));
    expect(await names('', 'zero')).toEqual(['أرز|R', 'بن|', 'شاي أخضر|TEA-2']);
    expect(await names('', 'low')).toEqual(['سكر|sug', 'شاي|TEA-4']);
    expect(await names('', 'ok')).toEqual(['شاي|TEA-1']);
    expect(all[0].category_name).toBe('مشروبات');
    for (const filter of ['all', 'zero', 'low'] as const) {
      const { forward, backward, fromMiddle, middleIndex } = await walkPages<StockRow>((req) => stockRowsPage('', filter, req), 2);
      const whole = (await stockRows('', filter)).map((r) => r.id);
      expect(forward.map((r) => r.id)).toEqual(whole);
      expect(backward.map((r) => r.id)).toEqual(whole);
      expect(fromMiddle.map((r) => r.id)).toEqual(whole.slice(middleIndex));
    }
    // The summary covers every active product whatever the search: 5·1 + 0 + 3 − 2 + 0 + 5 at cost.
    expect(await stockSummary()).toEqual({ count: 6, costValue: 11, sellValue: 22 });
  });

  test('debt report: search by name as typed, the filters by debt state, pages either way by balance', async () => {
    const rows: [string, number | null, number | null, number | null][] = [
      ['علي', 50, 0, 100],
      ['Ali', 150, 100, null],
      ['منى', -50, 0, 10],
      ['سعيد', null, 20, 5],
      ['هدى', 150, 0, 7],
      ['علياء', 0, 0, 0],
    ];
    for (const [name, balance, limit, purchases] of rows) {
      await exec(serve, 'INSERT INTO customers (name, balance, credit_limit, total_purchases) VALUES ($1, $2, $3, $4)', [name, balance, limit, purchases]);
    }
    const names = async (search: string, filter: 'all' | 'has_debt' | 'over_limit') => (await debtRows(search, filter)).map((r) => r.name);
    // Largest balance first, equal balances by their order of entry, a missing balance last.
    expect(await names('', 'all')).toEqual(['Ali', 'هدى', 'علي', 'علياء', 'منى', 'سعيد']);
    expect(await names('علي', 'all')).toEqual(['علي', 'علياء']);
    expect(await names('ali', 'all')).toEqual([]);
    expect(await names('', 'has_debt')).toEqual(['Ali', 'هدى', 'علي']);
    // A balance above a limit of 0 is never over the limit.
    expect(await names('', 'over_limit')).toEqual(['Ali']);
    for (const filter of ['all', 'has_debt'] as const) {
      const { forward, backward, fromMiddle, middleIndex } = await walkPages<DebtRow>((req) => debtRowsPage('', filter, req), 2);
      const whole = (await debtRows('', filter)).map((r) => r.id);
      expect(forward.map((r) => r.id)).toEqual(whole);
      expect(backward.map((r) => r.id)).toEqual(whole);
      expect(fromMiddle.map((r) => r.id)).toEqual(whole.slice(middleIndex));
    }
    expect(await debtSummary()).toEqual({ totalDebt: 300, totalPurchases: 122, debtors: 3 });
  });

  test('low stock is counted and listed from the low-stock index, with the same products as the plain rule', async () => {
    const rows: [string, number | null, number | null, number][] = [
      ['سالب', -3, 2, 1],
      ['صفر', 0, 4, 1],
      ['على الحد', 5, 5, 1],
      ['فوق', 6, 5, 1],
      ['بلا حد', 0, 0, 1],
      ['متوقف', 1, 5, 0],
      ['مخزون فارغ', null, 5, 1],
    ];
    for (const [name, stock, min, active] of rows) {
      await exec(serve, 'INSERT INTO products (name_ar, sell_price, stock_qty, min_stock, is_active) VALUES ($1, 1, $2, $3, $4)', [name, stock, min, active]);
    }
    const [plain] = await select<{ n: number }>(serve, 'SELECT COUNT(*) AS n FROM products WHERE stock_qty <= min_stock AND min_stock > 0');
    expect((await getTodayStats()).lowStockCount).toBe(plain.n);
    expect(plain.n).toBe(4);
    expect((await lowStockRows()).map((r) => r.name_ar)).toEqual(['سالب', 'صفر', 'على الحد']);
    const plan = async (sql: string) => (await select<{ detail: string }>(serve, `EXPLAIN QUERY PLAN ${sql}`)).map((r) => r.detail).join(' | ');
    expect(await plan(`SELECT COUNT(*) FROM products WHERE ${LOW_STOCK_CONDITION}`)).toMatch(/SEARCH products USING (COVERING )?INDEX idx_products_low_stock/);
  });

  test('the chart window is 7 × 24 hours back from now', async () => {
    const now = new Date();
    const hour = 3600 * 1000;
    await sale(new Date(now.getTime() - (6 * 24 + 23) * hour), 100, 10);
    await sale(new Date(now.getTime() - (7 * 24 + 1) * hour), 500, 50);
    await sale(new Date(now.getTime() - hour), 7, 1, 'cash', 'held');
    const points = await lastWeekPoints(now);
    expect(points.reduce((s, p) => s + p.total, 0)).toBe(100);
  });

  test('yesterday is the local day before today', async () => {
    // The host reads stored times as UTC; the day bounds follow the interface's zone.
    process.env.TZ = 'Africa/Cairo';
    const now = new Date('2025-06-11T08:00:00Z'); // 11:00 in Cairo on 11 June
    await sale('2025-06-09 22:30:00', 40, 1); // 01:30 on 10 June in Cairo: yesterday
    await sale('2025-06-09 20:30:00', 60, 1); // 23:30 on 9 June in Cairo: not yesterday
    await sale('2025-06-10 21:30:00', 80, 1); // 00:30 on 11 June in Cairo: today
    expect(await yesterdaySales(now)).toBe(40);
  });

  test('period sales, the per-day rows and the best sellers keep to the local days of the period', async () => {
    process.env.TZ = 'Asia/Riyadh';
    const a = await sale('2025-03-31 21:30:00', 100, 30); // 1 April 00:30 in Riyadh
    const b = await sale('2025-04-30 20:59:59', 50, 10); // 30 April 23:59:59
    await sale('2025-04-30 21:00:00', 999, 99); // 1 May 00:00 — outside
    await sale('2025-03-31 20:59:59', 999, 99); // 31 March — outside
    for (const [inv, name, total] of [[a, 'شاي', 60], [a, 'بن', 40], [b, 'شاي', 50]] as const) {
      await exec(serve, 'INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, cost_price, total, profit) VALUES ($1, $2, 1, $3, 1, $3, 1)', [inv, name, total]);
    }
    const range = periodRange('2025-04-01', '2025-04-30');
    expect(await periodSales(range)).toEqual({ total: 150, profit: 40, count: 2 });
    expect(await topProducts(range)).toEqual([
      { name_ar: 'شاي', total_revenue: 110 },
      { name_ar: 'بن', total_revenue: 40 },
    ]);
    // The host sums a month's rows on its own calendar (here another zone's): the period's own
    // invoices are not that month's, so its lines are summed.
    const april = await performancePeriod('2025-04-01', '2025-04-30');
    expect(april?.month).toBeNull();
    expect((await productPerformancePage(april, 'revenue', { limit: 10 })).map((r) => [r.name, r.sell_count])).toEqual([
      ['شاي', 2],
      ['بن', 1],
    ]);
    expect(periodRange('2025-05-01', '2025-04-01')).toBeNull();
    expect(await periodSales(periodRange('', '2025-04-01'))).toEqual({ total: 0, profit: 0, count: 0 });
    // Per-day grouping runs in the host, on the computer's own calendar.
    const days = await salesByDay(range);
    expect(days.reduce((s, d) => s + d.total, 0)).toBe(150);
  });

  test('product analytics: pages in each order, ties by revenue then product and name, and the totals of every row', async () => {
    await exec(serve, "INSERT INTO products (id, name_ar, sell_price) VALUES (1, 'شاي', 1), (2, 'بن', 1), (3, 'سكر', 1), (4, 'أرز', 1)");
    const [a, b] = [await sale('2025-04-10 10:00:00', 0, 0), await sale('2025-04-12 10:00:00', 0, 0)];
    const held = await sale('2025-04-12 10:00:00', 0, 0, 'cash', 'held');
    const outside = await sale('2025-05-02 10:00:00', 0, 0);
    const lines: [number, number | null, string, number, number, number | null, number | null][] = [
      [a, 1, 'شاي', 1, 30, 10, 20],
      [a, 1, 'شاي', 1, 30, 10, 20], // same invoice: one sale
      [b, 1, 'شاي', 1, 40, 10, 30],
      [a, 2, 'بن', 3, 100, 30, 70],
      [b, 2, 'بن محمص', 1, 50, null, null], // renamed: a row of its own; no profit counts as 0
      [b, null, 'قديم', 2, 100, 10, 90], // deleted products
      [b, null, 'محذوف', 1, 30, 10, 20],
      [b, 3, 'سكر', 5, 0, -2, 2],
      [b, 4, 'أرز', 1, 40, 20, 20],
      [held, 4, 'أرز', 9, 999, 9, 990],
      [outside, 2, 'بن', 9, 999, 9, 990],
    ];
    for (const [inv, id, name, qty, total, profit, cost] of lines) {
      await exec(serve, 'INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit) VALUES ($1, $2, $3, $4, 1, $5, $6, $7)', [
        inv, id, name, qty, qty ? (cost ?? 0) / qty : null, total, profit,
      ]);
    }
    // The month as its summed rows give it, and as its lines give it: the same rows and figures.
    const month = await performancePeriod('2025-04-01', '2025-04-30');
    expect(month?.month).toBe('2025-04');
    const orders: Record<PerformanceSort, string[]> = {
      revenue: ['قديم', 'شاي', 'بن', 'بن محمص', 'أرز', 'محذوف', 'سكر'],
      profit: ['شاي', 'بن', 'أرز', 'قديم', 'محذوف', 'بن محمص', 'سكر'],
      qty: ['سكر', 'شاي', 'بن', 'قديم', 'بن محمص', 'أرز', 'محذوف'],
      margin: ['أرز', 'محذوف', 'شاي', 'بن', 'قديم', 'بن محمص', 'سكر'],
    };
    for (const period of [month, month && { range: month.range, month: null }]) {
      for (const [sort, names] of Object.entries(orders) as [PerformanceSort, string[]][]) {
        const { forward, backward, fromMiddle, middleIndex } = await walkPages<ProductPerformance>((req) => productPerformancePage(period, sort, req), 2);
        expect(forward.map((r) => r.name), sort).toEqual(names);
        expect(backward.map((r) => r.name), sort).toEqual(names);
        expect(fromMiddle.map((r) => r.name), sort).toEqual(names.slice(middleIndex));
        // A view taken far down reads at its position.
        expect((await productPerformancePage(period, sort, { offset: 4, limit: 5 })).map((r) => r.name), sort).toEqual(names.slice(4));
      }
      const rows = await productPerformancePage(period, 'revenue', { limit: 10 });
      expect(rows.find((r) => r.name === 'شاي')).toEqual({ id: 1, product_key: 1, name: 'شاي', total_sold: 3, total_revenue: 100, total_profit: 30, total_cost: 70, sell_count: 2, margin: 30 });
      expect(rows.find((r) => r.name === 'بن محمص')).toMatchObject({ id: 2, total_profit: 0, total_cost: 0, margin: 0 });
      expect(rows.find((r) => r.name === 'محذوف')?.id).toBeNull();
      expect(rows).toHaveLength(7);
      const summary = await performanceSummary(period);
      expect(summary).toMatchObject({ count: 7, revenue: 420, profit: 98, units: 16 });
      expect(summary.margin).toBeCloseTo((98 / 420) * 100, 9);
    }
    // A part of the month that leaves out a sale of it sums its lines.
    expect((await performancePeriod('2025-04-01', '2025-04-11'))?.month).toBeNull();
    expect(await performancePeriod('2025-05-01', '2025-04-01')).toBeNull();
    expect(await performanceSummary(null)).toEqual({ count: 0, revenue: 0, profit: 0, units: 0, margin: 0 });
    expect(await productPerformancePage(null, 'revenue', { limit: 10 })).toEqual([]);
  });

  test('zakat: stock at cost, a year of cash sales and debts, less payments and expenses; nisab at 85 g', async () => {
    const now = new Date('2025-06-15T12:00:00Z');
    await exec(serve, "INSERT INTO products (name_ar, cost_price, sell_price, stock_qty, is_active) VALUES ('أ', 10, 15, 100, 1), ('ب', 5, 9, -3, 1), ('ج', 50, 60, 10, 0)");
    await sale('2025-01-10 10:00:00', 2000, 1);
    await sale('2025-01-10 10:00:00', 700, 1, 'visa');
    await sale('2025-01-10 10:00:00', 800, 1, 'deferred');
    await sale('2024-06-15 11:59:59', 900, 1); // more than a year before
    await exec(serve, "INSERT INTO customers (name, balance) VALUES ('ع', 300), ('م', -40)");
    await exec(serve, "INSERT INTO vouchers (voucher_number, type, amount, created_at) VALUES ('V1', 'payment', 200, '2025-05-01 10:00:00'), ('V2', 'receipt', 999, '2025-05-01 10:00:00')");
    await exec(serve, "INSERT INTO expenses (title, amount, created_at) VALUES ('كهرباء', 100, '2025-02-01 10:00:00')");
    const f = await calculateZakat(20, 'EGP', now);
    expect(f).toMatchObject({ inventoryValue: 1500, inventoryCost: 1000, cashInHand: 2000, receivables: 300, payables: 200, expenses: 100, totalAssets: 3300, totalLiabilities: 300, zakatBase: 3000, nisabValue: 1700, isAboveNisab: true });
    expect(f.zakatAmount).toBeCloseTo(75, 9);
    expect((await calculateZakat(4000, 'EGP', now)).zakatAmount).toBe(0);
    const exact = await calculateZakat(3000 / 85, 'EGP', now);
    expect(exact.isAboveNisab).toBe(true);
  });
});
