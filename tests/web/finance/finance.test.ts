// Finance figures against a real pos-serve: the fiscal-year close, the end-of-day figures, the
// expense periods and the voucher form's effect on a customer's balance. Days are the local
// calendar: each figure case runs in UTC and again in Cairo with every stored time written as the
// same local wall-clock time there, and must give the same figures.
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests } from '../../support/coreHost';
import { restoreTimeZone } from '../../support/timeZone';
import { exec, select } from '../../support/sql';
import { sqlUtc } from '../../../web/core/dates';
import { deleteVoucher, getVouchers } from '../../../web/core/data';
import { NoOpenShiftError } from '../../../web/core/drawer';
import { closeFiscalYear, createFiscalYear, loadFiscalYears, FISCAL_ALREADY_CLOSED } from '../../../web/pages/finance/fiscalYears';
import { hourBarHeight, loadEndOfDay, shareOf } from '../../../web/pages/finance/endOfDay';
import { emptyExpenseForm, loadExpenses, saveExpense } from '../../../web/pages/finance/expenses';
import { lookupVoucherReference, newVoucher, saveVoucher } from '../../../web/pages/finance/vouchers';
import { netIncome } from '../../../web/pages/finance';

let serve: PosServe;

coreHostForTests((s) => (serve = s));
afterEach(restoreTimeZone);

const ZONES = ['UTC', 'Africa/Cairo'] as const;

/** A local wall-clock time ("YYYY-MM-DD HH:MM:SS") of the current zone as the tables store it (UTC). */
function stored(local: string): string {
  const [d, t] = local.split(' ');
  const [y, mo, da] = d.split('-').map(Number);
  const [h, mi, s] = t.split(':').map(Number);
  return sqlUtc(new Date(y, mo - 1, da, h, mi, s));
}

const sql = {
  exec: (q: string, v: unknown[] = []) => exec(serve, q, v),
  select: <T = Record<string, unknown>>(q: string, v: unknown[] = []) => select<T>(serve, q, v),
};

async function clear(...tables: string[]) {
  for (const t of tables) await sql.exec(`DELETE FROM ${t}`);
}

async function invoice(number: string, local: string, total: number, profit: number, method = 'cash', status = 'completed') {
  const r = await sql.exec(
    'INSERT INTO invoices (invoice_number, total, profit, payment_method, status, created_at) VALUES ($1, $2, $3, $4, $5, $6)',
    [number, total, profit, method, status, stored(local)],
  );
  return r.lastInsertId;
}

async function expense(title: string, amount: number, local: string) {
  await sql.exec('INSERT INTO expenses (title, amount, category, notes, created_at) VALUES ($1, $2, $3, $4, $5)', [
    title,
    amount,
    'أخرى',
    'cash',
    stored(local),
  ]);
}

describe('fiscal year close', () => {
  beforeEach(async () => {
    await clear('fiscal_year_snapshots', 'fiscal_years', 'invoice_items', 'invoices', 'expenses', 'products', 'customers');
  });

  async function seedYear() {
    await invoice('INV-A', '2025-01-01 00:05:00', 1000, 200);
    await invoice('INV-B', '2025-12-31 23:59:59', 500, 120);
    await invoice('INV-LATE', '2026-01-01 00:00:01', 700, 70);
    // The first moment of the next year is the year's exclusive end.
    await invoice('INV-NEXT', '2026-01-01 00:00:00', 400, 40);
    await invoice('INV-EARLY', '2024-12-31 23:59:59', 900, 90);
    await invoice('INV-HELD', '2025-05-05 10:00:00', 50, 5, 'cash', 'held');
    await expense('إيجار', 300, '2025-06-01 12:00:00');
    await expense('كهرباء', 100, '2026-01-02 09:00:00');
    for (const [name, qty, cost, active] of [
      ['أرز', 10, 2.5, 1],
      ['سكر', 0, 9, 1],
      ['زيت', -2, 5, 1],
      ['قديم', 4, 10, 0],
    ] as const)
      await sql.exec('INSERT INTO products (name_ar, sell_price, stock_qty, cost_price, is_active) VALUES ($1, 1, $2, $3, $4)', [
        name,
        qty,
        cost,
        active,
      ]);
    for (const [name, balance] of [
      ['مدين', 120],
      ['صفر', 0],
      ['دائن', -40],
    ] as const)
      await sql.exec('INSERT INTO customers (name, balance) VALUES ($1, $2)', [name, balance]);
  }

  test.each(ZONES)('%s: figures of the local year and one snapshot per active product and per debtor', async (zone) => {
    process.env.TZ = zone;
    await seedYear();
    const id = await createFiscalYear('2025', '2025-01-01', '2025-12-31');
    const [year] = await loadFiscalYears();
    expect(await closeFiscalYear(year)).toEqual({ ok: true });

    const [closed] = await sql.select('SELECT * FROM fiscal_years WHERE id = $1', [id]);
    expect(closed).toMatchObject({
      status: 'closed',
      total_sales: 1500,
      total_expenses: 300,
      net_profit: 320,
      inventory_value: 15,
      closing_balance: 1200,
    });
    expect(closed.closed_at).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    expect(
      await sql.select('SELECT snapshot_type, entity_name, value FROM fiscal_year_snapshots WHERE fiscal_year_id = $1 ORDER BY id', [id]),
    ).toEqual([
      { snapshot_type: 'product_stock', entity_name: 'أرز', value: 25 },
      { snapshot_type: 'product_stock', entity_name: 'سكر', value: 0 },
      { snapshot_type: 'product_stock', entity_name: 'زيت', value: -10 },
      { snapshot_type: 'customer_balance', entity_name: 'مدين', value: 120 },
    ]);
  });

  test('a second close is refused and changes neither the figures nor the snapshots', async () => {
    await seedYear();
    const id = await createFiscalYear('2025', '2025-01-01', '2025-12-31');
    const [year] = await loadFiscalYears();
    await closeFiscalYear(year);
    await invoice('INV-NEW', '2025-07-07 10:00:00', 999, 99);
    // The screen still holds the year as it loaded it: open.
    expect(await closeFiscalYear(year)).toEqual({ ok: false, message: FISCAL_ALREADY_CLOSED });
    expect(await sql.select('SELECT total_sales FROM fiscal_years WHERE id = $1', [id])).toEqual([{ total_sales: 1500 }]);
    expect(await sql.select('SELECT COUNT(*) AS n FROM fiscal_year_snapshots')).toEqual([{ n: 4 }]);
  });

  test('a failure while writing the snapshots leaves the year open with nothing written', async () => {
    await seedYear();
    await sql.exec(
      // The host refuses temporary triggers; a schema trigger, dropped below, does the same here.
      "CREATE TRIGGER IF NOT EXISTS refuse_snapshot BEFORE INSERT ON fiscal_year_snapshots WHEN NEW.entity_name = 'زيت' " +
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
    );
    try {
      const id = await createFiscalYear('2025', '2025-01-01', '2025-12-31');
      const [year] = await loadFiscalYears();
      await expect(closeFiscalYear(year)).rejects.toThrow('disk full');
      expect(await sql.select('SELECT status, total_sales, closed_at FROM fiscal_years WHERE id = $1', [id])).toEqual([
        { status: 'open', total_sales: 0, closed_at: null },
      ]);
      expect(await sql.select('SELECT COUNT(*) AS n FROM fiscal_year_snapshots')).toEqual([{ n: 0 }]);
    } finally {
      await sql.exec('DROP TRIGGER IF EXISTS refuse_snapshot');
    }
  });

  test('a year needs its label and two real dates', async () => {
    await expect(createFiscalYear('', '2025-01-01', '2025-12-31')).rejects.toThrow();
    await expect(createFiscalYear('x', '2025-02-30', '2025-12-31')).rejects.toThrow('تاريخ غير صالح');
    expect(await loadFiscalYears()).toEqual([]);
  });
});

describe('end of day', () => {
  beforeEach(async () => {
    await clear('returns', 'invoice_items', 'invoices', 'expenses');
  });

  async function line(invoiceId: number, name: string, quantity: number, total: number) {
    await sql.exec(
      'INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, total) VALUES ($1, $2, $3, $4, $5)',
      [invoiceId, name, quantity, total / quantity, total],
    );
  }

  test.each(ZONES)('%s: the local day\'s sales, payment split, best sellers, local hours and net income', async (zone) => {
    process.env.TZ = zone;
    const cash = await invoice('INV-1', '2025-03-10 10:15:00', 300, 60, 'cash');
    const visa = await invoice('INV-2', '2025-03-10 23:30:00', 100, 20, 'visa');
    const before = await invoice('INV-0', '2025-03-09 23:59:59', 1000, 100, 'cash');
    await invoice('INV-3', '2025-03-11 00:00:00', 1000, 100, 'visa');
    await invoice('INV-H', '2025-03-10 12:00:00', 77, 7, 'cash', 'held');
    await line(cash, 'شاي', 2, 200);
    await line(cash, 'قهوة (علبة)', 1, 100);
    await line(visa, 'شاي', 1, 100);
    await line(before, 'شاي', 10, 1000);
    await expense('ثلج', 50, '2025-03-10 13:00:00');
    await expense('أمس', 500, '2025-03-09 23:00:00');
    // A return today against yesterday's invoice: shown, not taken off the day's net income again.
    await sql.exec('INSERT INTO returns (invoice_id, product_name, quantity, unit_price, total, created_at) VALUES ($1, $2, 1, 25, 25, $3)', [
      before,
      'شاي',
      stored('2025-03-10 18:00:00'),
    ]);

    expect(await loadEndOfDay('2025-03-10')).toEqual({
      totalSales: 400,
      totalProfit: 80,
      totalExpenses: 50,
      totalReturns: 25,
      netIncome: 30,
      invoiceCount: 2,
      avgInvoice: 200,
      cashSales: 300,
      visaSales: 100,
      vodafoneSales: 0,
      instapaySales: 0,
      topProducts: [
        { name: 'شاي', qty: 3, total: 300 },
        { name: 'قهوة (علبة)', qty: 1, total: 100 },
      ],
      hourlyBreakdown: [
        { hour: '10', count: 1, total: 300 },
        { hour: '23', count: 1, total: 100 },
      ],
    });
  });

  test('a day without sales has zero figures and an empty breakdown', async () => {
    process.env.TZ = 'UTC';
    const f = await loadEndOfDay('2025-03-10');
    expect(f).toMatchObject({ totalSales: 0, invoiceCount: 0, avgInvoice: 0, netIncome: 0, topProducts: [], hourlyBreakdown: [] });
  });

  test.each([
    // [hour total, largest, bar height %]
    [500, 500, 100],
    [250, 500, 50],
    [5, 500, 4],
    [0.5, 0.5, 50],
  ])('an hour of %s against a largest of %s draws %s%%', (total, largest, height) => {
    expect(hourBarHeight(total, largest)).toBe(height);
  });

  test('a payment share is its part of the sales, and 0 without sales', () => {
    expect(shareOf(300, 400)).toBe(0.75);
    expect(shareOf(0, 0)).toBe(0);
  });

  test('net income is profit less expenses, whatever the returns', () => {
    expect(netIncome(80, 50)).toBe(30);
    expect(netIncome(10, 40)).toBe(-30);
  });
});

describe('expenses', () => {
  beforeEach(async () => {
    await clear('expenses');
  });

  test("today is the local day: just after local midnight in Cairo, yesterday's late expense is not today's", async () => {
    process.env.TZ = 'Africa/Cairo';
    const now = new Date(stored('2025-06-11 00:30:00').replace(' ', 'T') + 'Z');
    await expense('بعد منتصف الليل', 10, '2025-06-11 00:10:00');
    await expense('قبل منتصف الليل', 20, '2025-06-10 23:50:00');
    await expense('من ثمانية أيام', 40, '2025-06-03 00:00:00');
    await expense('من شهرين', 80, '2025-04-10 12:00:00');
    const titles = async (p: 'today' | 'week' | 'month') => (await loadExpenses(p, now)).rows.map((r) => r.description);
    expect(await titles('today')).toEqual(['بعد منتصف الليل']);
    expect(await titles('week')).toEqual(['بعد منتصف الليل', 'قبل منتصف الليل']);
    expect(await titles('month')).toEqual(['بعد منتصف الليل', 'قبل منتصف الليل', 'من ثمانية أيام']);
    expect((await loadExpenses('today', now)).sums).toEqual({ today: 10, week: 30, month: 70 });
  });

  test.each([
    ['a blank description', { description: '   ', amountText: '5' }],
    ['no amount', { description: 'ورق', amountText: '0' }],
    ['a negative amount', { description: 'ورق', amountText: '-5' }],
  ])('%s saves nothing', async (_, over) => {
    expect(await saveExpense({ ...emptyExpenseForm(), ...over })).toBe(false);
    expect(await sql.select('SELECT COUNT(*) AS n FROM expenses')).toEqual([{ n: 0 }]);
  });

  test.each([
    // [method, whether this till has a shift open, outcome]
    ['cash', false, 'refused'],
    ['visa', false, 'saved'],
    ['vodafone', false, 'saved'],
    ['cash', true, 'saved'],
  ] as const)('an expense in %s, this till\'s shift open: %s, is %s', async (method, open, outcome) => {
    await clear('shifts');
    const shift = open ? (await sql.exec("INSERT INTO shifts (opening_cash, status) VALUES (0, 'open')")).lastInsertId : null;
    // Another till's open shift never lets this till pay cash.
    await sql.exec("INSERT INTO shifts (opening_cash, status, device_id) VALUES (0, 'open', 'another-till')");
    const save = saveExpense({ ...emptyExpenseForm(), description: 'ثلج', amountText: '20', payment_method: method });
    if (outcome === 'refused') {
      await expect(save).rejects.toBeInstanceOf(NoOpenShiftError);
      expect(await sql.select('SELECT COUNT(*) AS n FROM expenses')).toEqual([{ n: 0 }]);
    } else {
      expect(await save).toBe(true);
      expect(await sql.select('SELECT amount, notes, shift_id FROM expenses')).toEqual([{ amount: 20, notes: method, shift_id: shift }]);
    }
    await clear('expenses', 'shifts');
  });

  test('a saved expense keeps its title as typed, its amount to the cent and its method code', async () => {
    expect(await saveExpense({ description: ' ورق ', amountText: '12.345', category: 'صيانة', payment_method: 'visa' })).toBe(true);
    expect(await sql.select('SELECT title, amount, category, notes FROM expenses')).toEqual([
      { title: ' ورق ', amount: 12.35, category: 'صيانة', notes: 'visa' },
    ]);
  });
});

describe('vouchers', () => {
  let shift: number;
  beforeEach(async () => {
    await clear('vouchers', 'customers', 'shifts');
    shift = (await sql.exec("INSERT INTO shifts (opening_cash, status) VALUES (0, 'open')")).lastInsertId;
  });

  const balanceOf = async (id: number) => (await sql.select<{ balance: number }>('SELECT balance FROM customers WHERE id = $1', [id]))[0].balance;

  test('a receipt of 80 for a picked customer owing 50 leaves -30; deleting it gives 50 back; a typed name moves nothing', async () => {
    const id = (await sql.exec("INSERT INTO customers (name, balance) VALUES ('أحمد علي', 50)")).lastInsertId;
    const [picked] = await lookupVoucherReference('customer', 'أحمد');
    expect(picked).toEqual({ id, name: 'أحمد علي' });

    const base = { ...newVoucher(1), amountText: '80', description: 'سداد دين', reference_type: 'customer' };
    expect(await saveVoucher({ ...base, reference_id: picked.id, reference_name: picked.name })).toBe(true);
    expect(await balanceOf(id)).toBe(-30);
    const [voucher] = await getVouchers();
    expect(voucher).toMatchObject({ voucher_number: 'VCH-1', amount: 80, reference_id: id, shift_id: shift, user_id: null });
    await deleteVoucher(voucher.id);
    expect(await balanceOf(id)).toBe(50);

    expect(await saveVoucher({ ...base, voucher_number: 'VCH-2', reference_id: null, reference_name: 'أحمد علي' })).toBe(true);
    expect(await balanceOf(id)).toBe(50);
    expect(await sql.select('SELECT reference_id FROM vouchers')).toEqual([{ reference_id: null }]);
  });

  test('nothing is written without an amount or a description', async () => {
    for (const over of [{ amountText: '' }, { amountText: '0' }, { description: '  ' }])
      expect(await saveVoucher({ ...newVoucher(), amountText: '10', description: 'x', ...over })).toBe(false);
    expect(await sql.select('SELECT COUNT(*) AS n FROM vouchers')).toEqual([{ n: 0 }]);
  });

  test('parties are looked up only among customers and suppliers; a quote or percent sign is plain text', async () => {
    await sql.exec("INSERT INTO customers (name) VALUES ('O''Brien'), ('50% off'), ('زبون')");
    expect((await lookupVoucherReference('customer', "O'B")).map((r) => r.name)).toEqual(["O'Brien"]);
    expect((await lookupVoucherReference('customer', '')).map((r) => r.name)).toHaveLength(3);
    expect(await lookupVoucherReference('capital', '')).toEqual([]);
    expect(await lookupVoucherReference('customers; DROP TABLE customers', '')).toEqual([]);
    expect(await lookupVoucherReference('toString', '')).toEqual([]);
  });

  test('date filters are local days (Cairo)', async () => {
    process.env.TZ = 'Africa/Cairo';
    const at = async (number: string, local: string) =>
      sql.exec("INSERT INTO vouchers (voucher_number, type, amount, created_at) VALUES ($1, 'receipt', 1, $2)", [number, stored(local)]);
    await at('VCH-EARLY', '2025-06-10 00:30:00');
    await at('VCH-LATE', '2025-06-10 23:30:00');
    await at('VCH-NEXT', '2025-06-11 00:00:00');
    const numbers = async (f: Parameters<typeof getVouchers>[0]) => (await getVouchers(f)).map((v) => v.voucher_number);
    expect(await numbers({ dateFrom: '2025-06-10', dateTo: '2025-06-10' })).toEqual(['VCH-LATE', 'VCH-EARLY']);
    expect(await numbers({ dateTo: '2025-06-10' })).toEqual(['VCH-LATE', 'VCH-EARLY']);
    expect(await numbers({ dateFrom: '2025-06-11' })).toEqual(['VCH-NEXT']);
    await expect(getVouchers({ dateFrom: '2025-13-01' })).rejects.toThrow('Invalid date');
  });
});
