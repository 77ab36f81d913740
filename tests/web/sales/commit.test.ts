// @vitest-environment jsdom
// The sale commit, lookup chain, shifts and manager PIN against a real host and SQLite file.
import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests } from '../../support/coreHost';
import { select as sql, exec as run } from '../../support/sql';
import { cartReducer, makeQuickItem, type Cart, type CartAction, type CartProduct } from '../../../web/pages/sales/cart';
import { commitSale, type SaleInput } from '../../../web/pages/sales/sale';
import { lookupBarcode } from '../../../web/pages/sales/lookup';
import { checkManagerPin, logStockOverride, managerPinGuard } from '../../../web/pages/sales/stockOverride';
import { loadUnitRows, priceCart } from '../../../web/pages/sales/pricing';
import { cartTotals } from '../../../web/pages/sales/cart';
import { COUPON_INVALID, checkCoupon } from '../../../web/pages/sales/coupons';
import { loadHeldCarts, makeHeldCart, saveHeldCarts } from '../../../web/pages/sales/heldCarts';
import { closeShift, loadShifts } from '../../../web/pages/finance/shifts';
import { openShift } from '../../../web/core/shifts';
import { saveExpense } from '../../../web/pages/finance/expenses';
import { newVoucher, saveVoucher } from '../../../web/pages/finance/vouchers';
import { recordDebtPayment } from '../../../web/pages/customers/customers';
import { loadConfig, resetConfigForTests } from '../../../web/core/config';
import { type Product } from '../../../web/core/data';
import { NoOpenShiftError } from '../../../web/core/drawer';
import { hashPin, pinAttemptGuard } from '../../../web/auth';

let serve: PosServe;
let shiftId: number;

const productRow = async (id: number) => (await sql<Product>(serve, 'SELECT p.*, NULL AS category_name FROM products p WHERE id = $1', [id]))[0];
const count = async (table: string, where = '1=1', values: unknown[] = []) =>
  (await sql<{ n: number }>(serve, `SELECT COUNT(*) AS n FROM ${table} WHERE ${where}`, values))[0].n;

async function addProduct(name: string, sell: number, cost: number, stock: number, extra: Record<string, unknown> = {}) {
  const cols = ['name_ar', 'sell_price', 'cost_price', 'stock_qty', ...Object.keys(extra)];
  const vals = [name, sell, cost, stock, ...Object.values(extra)];
  const r = await run(serve, `INSERT INTO products (${cols.join(', ')}) VALUES (${cols.map((_, i) => `$${i + 1}`).join(', ')})`, vals);
  return productRow(r.lastInsertId);
}

const cartOf = (actions: CartAction[]): Cart => actions.reduce(cartReducer, [] as Cart);

const sale = (over: Partial<SaleInput>): SaleInput => ({
  cart: [],
  couponAmount: 0,
  couponCode: null,
  taxRate: 14,
  method: 'cash',
  customerName: '',
  userId: 1,
  ...over,
});

coreHostForTests(async (s) => {
  serve = s;
  const r = await run(serve, "INSERT INTO shifts (user_id, opening_cash, status) VALUES (1, 0, 'open')");
  shiftId = r.lastInsertId;
});

describe('sale commit', () => {
  test('writes the invoice, lines, stock, stock log, customer figures and coupon count together', async () => {
    const p1 = await addProduct('P1', 10, 6, 50);
    const p2 = await addProduct('P2', 25.5, 20, 50);
    await run(serve, "INSERT INTO customers (name, balance, total_purchases, loyalty_points) VALUES ('Ali', 0, 0, 0)");
    await run(serve, "INSERT INTO discounts (code, type, value, min_purchase) VALUES ('TEN', 'fixed', 10, 50)");
    const cart = cartOf([
      { type: 'add', product: p1, quantity: 3 },
      { type: 'add', product: p2, quantity: 1 },
      { type: 'addQuick', product: makeQuickItem('كيس ثلج', 5, 11) },
    ]);
    const out = await commitSale(
      sale({ cart, couponAmount: 10, couponCode: 'TEN', taxRate: 0, method: 'deferred', customerName: 'Ali', now: 1700000000001 }),
    );
    expect(out.ok).toBe(true);
    const [inv] = await sql(serve, 'SELECT * FROM invoices WHERE invoice_number = $1', ['INV-1700000000001']);
    expect(inv).toMatchObject({
      subtotal: 60.5,
      discount_amount: 10,
      tax_amount: 0,
      total: 50.5,
      profit: 22.5,
      payment_method: 'deferred',
      status: 'completed',
      customer_name: 'Ali',
      shift_id: shiftId,
      user_id: 1,
      notes: 'كوبون: TEN',
      is_held: 0,
    });
    // The invoice names the customer it was sold to by the customer's uid.
    expect(await sql(serve, "SELECT uid FROM customers WHERE name = 'Ali'")).toEqual([{ uid: inv.customer_uid }]);
    expect(await sql(serve, 'SELECT product_id, product_name, quantity FROM invoice_items WHERE invoice_id = $1 ORDER BY id', [inv.id])).toEqual([
      { product_id: p1.id, product_name: 'P1', quantity: 3 },
      { product_id: p2.id, product_name: 'P2', quantity: 1 },
      { product_id: null, product_name: 'كيس ثلج', quantity: 1 },
    ]);
    expect((await productRow(p1.id)).stock_qty).toBe(47);
    expect(await sql(serve, 'SELECT change_qty, reason, reference_type FROM stock_log WHERE reference_id = $1 ORDER BY id', [inv.id])).toEqual([
      { change_qty: -3, reason: 'sale (base ×3)', reference_type: 'invoice' },
      { change_qty: -1, reason: 'sale (base ×1)', reference_type: 'invoice' },
    ]);
    expect(await sql(serve, "SELECT balance, total_purchases, loyalty_points FROM customers WHERE name = 'Ali'")).toEqual([
      { balance: 50.5, total_purchases: 50.5, loyalty_points: 5 },
    ]);
    expect(await sql(serve, "SELECT used_count FROM discounts WHERE code = 'TEN'")).toEqual([{ used_count: 1 }]);
  });

  test('a failing second line leaves no invoice, no line and no stock change', async () => {
    const a = await addProduct('A-ok', 5, 1, 10);
    const b = await addProduct('B-fails', 5, 1, 10);
    await run(
      serve,
      "CREATE TRIGGER fail_b BEFORE INSERT ON invoice_items WHEN NEW.product_name = 'B-fails' BEGIN SELECT RAISE(ABORT, 'line refused'); END",
    );
    try {
      const invoicesBefore = await count('invoices');
      const out = await commitSale(sale({ cart: cartOf([{ type: 'add', product: a, quantity: 2 }, { type: 'add', product: b, quantity: 1 }]) }));
      expect(out).toEqual({ ok: false, level: 'error', message: 'حدث خطأ أثناء إتمام البيع' });
      expect(await count('invoices')).toBe(invoicesBefore);
      expect((await productRow(a.id)).stock_qty).toBe(10);
      expect(await count('stock_log', 'product_id = $1', [a.id])).toBe(0);
    } finally {
      await run(serve, 'DROP TRIGGER fail_b');
    }
  });

  test.each([
    { name: 'no customer name', customer: '', message: 'البيع الآجل يحتاج اسم عميل مسجل' },
    { name: 'an unknown name', customer: 'Nobody', message: 'لا يوجد عميل بهذا الاسم — اختر عميلاً مسجلاً للبيع الآجل' },
    { name: 'a name two customers share', customer: 'Twin', message: 'يوجد أكثر من عميل بهذا الاسم — اختر العميل من قائمة الأسماء' },
    { name: 'a picked customer deleted since', customer: 'Gone', picked: -1, message: 'العميل المختار لم يعد موجوداً — اختر عميلاً آخر' },
    { name: 'no open shift', customer: 'Ali', message: 'افتح وردية أولاً قبل إتمام البيع', noShift: true },
  ])('a deferred sale with $name is refused and writes nothing', async ({ customer, message, noShift, picked }) => {
    await run(serve, "INSERT INTO customers (name) SELECT 'Twin' WHERE (SELECT COUNT(*) FROM customers WHERE name = 'Twin') < 2");
    await run(serve, "INSERT INTO customers (name) SELECT 'Twin' WHERE (SELECT COUNT(*) FROM customers WHERE name = 'Twin') < 2");
    const p = await addProduct('D', 7, 1, 10);
    const before = await count('invoices');
    if (noShift) await run(serve, "UPDATE shifts SET status = 'closed' WHERE id = $1", [shiftId]);
    try {
      const out = await commitSale(
        sale({
          cart: cartOf([{ type: 'add', product: p, quantity: 1 }]),
          method: 'deferred',
          customerName: customer,
          customerId: picked ?? null,
        }),
      );
      expect(out).toEqual({ ok: false, level: 'warning', message });
    } finally {
      if (noShift) await run(serve, "UPDATE shifts SET status = 'open' WHERE id = $1", [shiftId]);
    }
    expect(await count('invoices')).toBe(before);
    expect((await productRow(p.id)).stock_qty).toBe(10);
  });

  test('two customers of one name: a typed name is refused for cash as on account; the one picked alone gets the sale', async () => {
    await run(serve, "DELETE FROM customers WHERE name = 'Pair'");
    const first = (await run(serve, "INSERT INTO customers (name, balance) VALUES ('Pair', 0)")).lastInsertId;
    const second = (await run(serve, "INSERT INTO customers (name, balance) VALUES ('Pair', 0)")).lastInsertId;
    const p = await addProduct('N', 100, 50, 10);
    const one = () => cartOf([{ type: 'add', product: p, quantity: 1 }]);
    const before = await count('invoices');
    for (const method of ['cash', 'deferred'] as const)
      expect(await commitSale(sale({ cart: one(), taxRate: 0, method, customerName: 'Pair' }))).toEqual({
        ok: false,
        level: 'warning',
        message: 'يوجد أكثر من عميل بهذا الاسم — اختر العميل من قائمة الأسماء',
      });
    expect(await count('invoices')).toBe(before);
    // 100.00 in cash, then 100.00 on account, to the second one picked.
    expect((await commitSale(sale({ cart: one(), taxRate: 0, customerName: 'Pair', customerId: second, now: 1700000000101 }))).ok).toBe(true);
    expect((await commitSale(sale({ cart: one(), taxRate: 0, method: 'deferred', customerName: 'Pair', customerId: second, now: 1700000000102 }))).ok).toBe(true);
    expect(await sql(serve, "SELECT id, balance, total_purchases, loyalty_points FROM customers WHERE name = 'Pair' ORDER BY id")).toEqual([
      { id: first, balance: 0, total_purchases: 0, loyalty_points: 0 },
      { id: second, balance: 100, total_purchases: 200, loyalty_points: 20 },
    ]);
    const [{ uid }] = await sql<{ uid: string }>(serve, 'SELECT uid FROM customers WHERE id = $1', [second]);
    expect(await sql(serve, "SELECT customer_name, customer_uid FROM invoices WHERE invoice_number IN ('INV-1700000000101', 'INV-1700000000102')")).toEqual([
      { customer_name: 'Pair', customer_uid: uid },
      { customer_name: 'Pair', customer_uid: uid },
    ]);
    // A walk-in's name that no customer carries names no customer.
    expect((await commitSale(sale({ cart: one(), taxRate: 0, customerName: 'Walk-in', now: 1700000000103 }))).ok).toBe(true);
    expect(await sql(serve, "SELECT customer_name, customer_uid FROM invoices WHERE invoice_number = 'INV-1700000000103'")).toEqual([
      { customer_name: 'Walk-in', customer_uid: '' },
    ]);
  });

  test('a unit line of 2 boxes of 12 lowers stock by 24 and names the unit', async () => {
    const p = await addProduct('Water', 2, 1, 100);
    const out = await commitSale(
      sale({
        cart: cartOf([
          { type: 'addUnit', product: p, unit: { id: 1, unit_name: 'كرتونة', conversion_factor: 12, sell_price: 20, cost_price: null } },
          { type: 'step', index: 0, delta: 1 },
        ]),
      }),
    );
    expect(out.ok && out.totals.subtotal).toBe(40);
    expect((await productRow(p.id)).stock_qty).toBe(76);
    expect(await sql(serve, 'SELECT change_qty, reason FROM stock_log WHERE product_id = $1', [p.id])).toEqual([
      { change_qty: -24, reason: 'sale (كرتونة ×2)' },
    ]);
  });
});

describe('coupon at the till', () => {
  test.each([
    // [zone, now, end date, applies]: 01:30 on 11 June in Riyadh is still 10 June in UTC.
    ['Asia/Riyadh', '2025-06-10T22:30:00Z', '2025-06-10', false],
    ['Asia/Riyadh', '2025-06-10T22:30:00Z', '2025-06-11', true],
    // 20:00 on 9 June in Los Angeles is already 10 June in UTC.
    ['America/Los_Angeles', '2025-06-10T03:00:00Z', '2025-06-09', true],
  ] as const)('%s at %s: a coupon ending %s applies: %s', async (zone, now, endDate, applies) => {
    const code = `END${endDate.replace(/-/g, '')}${zone.length}`;
    await run(serve, "INSERT INTO discounts (code, type, value, end_date, is_active) VALUES ($1, 'fixed', 5, $2, 1)", [code, endDate]);
    const zoneBefore = process.env.TZ;
    process.env.TZ = zone;
    try {
      const check = await checkCoupon(code.toLowerCase(), 100, 'EGP', new Date(now));
      expect(check.ok ? true : check.message).toBe(applies ? true : COUPON_INVALID);
    } finally {
      process.env.TZ = zoneBefore;
    }
  });
});

describe('lookup chain', () => {
  let w: Product;
  let boxed: Product;
  let label: Product;
  let shadowed: Product;
  beforeAll(async () => {
    w = await addProduct('W', 40, 30, 10, { sku: '12345', unit: 'kg' });
    boxed = await addProduct('Boxed', 3, 2, 10, { barcode: '6220000000011' });
    await run(
      serve,
      "INSERT INTO product_units (product_id, unit_name, barcode, conversion_factor, sell_price) VALUES ($1, 'علبة', '6220000000099', 6, 15)",
      [boxed.id],
    );
    // A scale label's code as a barcode prefix; and a code that a unit of another product also carries.
    label = await addProduct('Label', 5, 4, 10, { barcode: '256789000000', unit: 'kg' });
    shadowed = await addProduct('Shadowed', 5, 4, 10, { barcode: '7770001' });
    await run(
      serve,
      "INSERT INTO product_units (product_id, unit_name, barcode, conversion_factor, sell_price) VALUES ($1, 'كرتونة', '7770001', 12, 50)",
      [boxed.id],
    );
  });

  test.each([
    { code: '2123450150003', want: { kind: 'weighed', name: 'W', weight: 1.5 } },
    { code: '2567890150003', want: { kind: 'weighed', name: 'Label', weight: 1.5 } },
    { code: '6220000000099', want: { kind: 'unit', name: 'Boxed', unit: 'علبة' } },
    { code: '6220000000011', want: { kind: 'product', name: 'Boxed' } },
    { code: '12345', want: { kind: 'product', name: 'W' } },
    // Weight 0 is no label: looked up as a plain code.
    { code: '2123450000003', want: { kind: 'none' } },
    // A label whose code no product carries is looked up as a plain code.
    { code: '2543210150003', want: { kind: 'none' } },
    { code: 'nothing-here', want: { kind: 'none' } },
  ])('$code', async ({ code, want }) => {
    const r = await lookupBarcode(code, '');
    const got: Record<string, unknown> = { kind: r.kind };
    if (r.kind !== 'none') got.name = r.product.name_ar;
    if (r.kind === 'weighed') got.weight = r.weight;
    if (r.kind === 'unit') got.unit = r.unit.unit_name;
    expect(got).toEqual(want);
  });

  test("a shop's own 13-digit code beginning with 2 sells that product, not another by a made-up weight", async () => {
    const label = await addProduct('Label target', 5, 3, 10, { barcode: '2555550000019' });
    // Read as a label, the own code below would sell this one by 67.89 kg.
    const lookalike = await addProduct('Lookalike', 5, 3, 10, { barcode: '2123450000019' });
    const own = await addProduct('Own code', 9, 4, 10, { barcode: '2123456789012' });
    const unitOwner = await addProduct('Unit owner', 2, 1, 50);
    await run(
      serve,
      "INSERT INTO product_units (product_id, unit_name, barcode, conversion_factor, sell_price) VALUES ($1, 'كرتونة', '2123457777015', 10, 18)",
      [unitOwner.id],
    );
    // Whether or not the grid's list (read for its search text) holds them.
    for (const gridSearch of ['', 'no such product']) {
      const r = await lookupBarcode('2123456789012', gridSearch);
      expect(r.kind === 'product' && r.product.id).toBe(own.id);
      const u = await lookupBarcode('2123457777015', gridSearch);
      expect(u.kind === 'unit' && [u.product.id, u.unit.unit_name]).toEqual([unitOwner.id, 'كرتونة']);
    }
    // A label that is nobody's own code still reads as a weight of the label's product.
    const w = await lookupBarcode('2555550150003', '');
    expect(w.kind === 'weighed' && [w.product.id, w.weight]).toEqual([label.id, 1.5]);
    expect(lookalike.id).toBeLessThan(own.id);
  });


  test('a label code takes the newest product that names it, whether by barcode prefix, barcode or sku', async () => {
    const newer = await addProduct('Newer label', 5, 4, 10, { sku: '56789' });
    const r = await lookupBarcode('2567890150003', '');
    expect(r.kind === 'weighed' && r.product.id).toBe(newer.id);
    await run(serve, 'DELETE FROM products WHERE id = $1', [newer.id]);
    const again = await lookupBarcode('2567890150003', '');
    expect(again.kind === 'weighed' && again.product.id).toBe(label.id);
  });

  test("a product code in the grid's list comes before a unit barcode; outside the list the unit wins", async () => {
    // The grid's list for its search text holds the product with that code: step 2 finds it.
    for (const gridSearch of ['', '777', 'Shadow']) {
      const r = await lookupBarcode('7770001', gridSearch);
      expect({ gridSearch, kind: r.kind, id: r.kind === 'product' && r.product.id }).toEqual({ gridSearch, kind: 'product', id: shadowed.id });
    }
    // A list read for another text does not hold it: the unit barcode is found first.
    const r = await lookupBarcode('7770001', 'Boxed');
    expect(r.kind === 'unit' && r.product.id).toBe(boxed.id);
    expect(w.id).toBeGreaterThan(0);
  });
});

describe('tier prices from the unit rows', () => {
  test('a wholesale sale charges and stores the unit rows\' wholesale prices and the shown total', async () => {
    const p = await addProduct('Tiered', 2.25, 1, 100);
    await run(
      serve,
      "INSERT INTO product_units (product_id, unit_name, conversion_factor, sell_price, wholesale_price, is_base_unit) VALUES ($1, 'حبة', 1, 2.25, 2, 1)",
      [p.id],
    );
    const plain = await addProduct('No units', 3, 1, 100);
    const rows = await loadUnitRows([p.id, plain.id, -5]);
    expect(rows.get(plain.id)).toEqual([]);
    const cart = priceCart(cartOf([{ type: 'add', product: p as CartProduct, quantity: 3 }, { type: 'add', product: plain as CartProduct, quantity: 1 }]), 'wholesale', rows);
    const r = await commitSale(sale({ cart, taxRate: 14, now: 5_550_001 }));
    expect(r.ok).toBe(true);
    // 3 × 2 + 3 = 9, tax 1.26: 10.26.
    expect(await sql(serve, 'SELECT total FROM invoices WHERE invoice_number = $1', ['INV-5550001'])).toEqual([{ total: 10.26 }]);
    expect(await sql(serve, 'SELECT product_name, unit_price FROM invoice_items WHERE invoice_id = (SELECT id FROM invoices WHERE invoice_number = $1) ORDER BY id', ['INV-5550001'])).toEqual([
      { product_name: 'Tiered', unit_price: 2 },
      { product_name: 'No units', unit_price: 3 },
    ]);
  });

  test('the stored total is the two-decimal amount asked for', async () => {
    const p = await addProduct('Quarter', 2.25, 1, 100);
    const cart = cartOf([{ type: 'add', product: p as CartProduct, quantity: 1 }]);
    expect(cartTotals(cart, 0, 14).total).toBe(2.57);
    expect((await commitSale(sale({ cart, taxRate: 14, now: 5_550_002 }))).ok).toBe(true);
    expect(await sql(serve, 'SELECT total FROM invoices WHERE invoice_number = $1', ['INV-5550002'])).toEqual([{ total: 2.57 }]);
  });
});

describe('shifts', () => {
  beforeEach(async () => {
    await run(serve, "UPDATE shifts SET status = 'closed' WHERE status = 'open'");
  });

  test('opening while a shift is open changes nothing and says so', async () => {
    const first = await openShift(200, 1);
    expect(first.ok).toBe(true);
    const before = await count('shifts');
    expect(await openShift(300, 1)).toEqual({ ok: false, message: 'توجد وردية مفتوحة بالفعل — أغلقها أولاً' });
    expect(await count('shifts')).toBe(before);
  });

  test('closing counts every movement of the drawer once: cash sales as sold, refunds, expenses, vouchers and debt payments of this till; a second close changes nothing', async () => {
    const opened = await openShift(200, 1);
    if (!opened.ok) throw new Error('not opened');
    const [{ opened_at }] = await sql<{ opened_at: string }>(serve, 'SELECT opened_at FROM shifts WHERE id = $1', [opened.id]);
    // The other till's shift, received by sync.
    const other = (await run(serve, "INSERT INTO shifts (user_id, opening_cash, status, device_id) VALUES (1, 0, 'closed', 'till-B')")).lastInsertId;
    const inv = async (n: string, total: number, method: string, shift: number | null, at: string | null, status = 'completed') =>
      (
        await run(
          serve,
          "INSERT INTO invoices (invoice_number, total, payment_method, status, shift_id, created_at) VALUES ($1, $2, $3, $4, $5, COALESCE($6, datetime('now')))",
          [n, total, method, status, shift, at],
        )
      ).lastInsertId;
    const returned = (invoiceId: number, total: number, account: number, shift: number | null, device: string | null = null) =>
      run(
        serve,
        "INSERT INTO returns (invoice_id, product_name, quantity, unit_price, total, refund_method, account_refund, shift_id, device_id) VALUES ($1, 'x', 1, $2, $2, $3, $4, $5, $6)",
        [invoiceId, total, account === 0 ? 'cash' : account < total ? 'account_cash' : 'account', account, shift, device],
      );
    // Sales: 300 cash (30 of it since returned, so its total reads 270), 20 cash without a shift at the
    // opening time, card 70.87, wallets 12.50 and 9, on account 61 (18 since returned); none before opening or cancelled.
    const cash = await inv('S-1', 270, 'cash', opened.id, null);
    await inv('S-2', 20, 'cash', null, opened_at);
    await inv('S-3', 999, 'cash', null, '2000-01-01 00:00:00');
    await inv('S-4', 500, 'cash', opened.id, null, 'cancelled');
    await inv('S-5', 70.87, 'visa', opened.id, null);
    await inv('S-6', 12.5, 'vodafone', opened.id, null);
    await inv('S-7', 9, 'instapay', opened.id, null);
    const onAccount = await inv('S-8', 43, 'deferred', opened.id, null);
    const earlier = await inv('S-0', 65, 'cash', null, '2000-01-01 00:00:00');
    // Refunds paid from this drawer: 30 of today's cash sale, 15 of an earlier shift's sale, 3 in cash
    // of an on-account return of 8 (5 off the debt); 10 wholly off the debt and 40 paid on the other till pay nothing here.
    await returned(cash, 30, 0, opened.id);
    await returned(earlier, 15, 0, opened.id);
    await returned(onAccount, 10, 10, opened.id);
    await returned(onAccount, 8, 5, opened.id);
    await returned(earlier, 40, 0, other, 'till-B');
    // Expenses: 40 in cash, 6 in cash written before expenses named their shift; card, and the other till's, stay out.
    expect(await saveExpense({ description: 'ثلج', amountText: '40', category: 'أخرى', payment_method: 'cash' })).toBe(true);
    expect(await saveExpense({ description: 'إنترنت', amountText: '25', category: 'أخرى', payment_method: 'visa' })).toBe(true);
    await run(serve, "INSERT INTO expenses (title, amount, notes) VALUES ('old', 6, 'cash')");
    await run(serve, "INSERT INTO expenses (title, amount, notes, shift_id, device_id) VALUES ('B', 100, 'cash', $1, 'till-B')", [other]);
    // Vouchers: a cash debt payment of 20 (its receipt voucher counts once) and a cash receipt of 12 in,
    // a cash payment of 30 out; by card, by another method or on the other till they stay out.
    const customer = (await run(serve, "INSERT INTO customers (name, balance) VALUES ('دين', 100)")).lastInsertId;
    expect((await recordDebtPayment({ customer: { id: customer, name: 'دين' }, amount: 20, method: 'cash', notes: '', now: 1 })).ok).toBe(true);
    expect((await recordDebtPayment({ customer: { id: customer, name: 'دين' }, amount: 7, method: 'visa', notes: '', now: 2 })).ok).toBe(true);
    const voucher = (type: 'receipt' | 'payment', amountText: string, method: string, n: number) =>
      saveVoucher({ ...newVoucher(n), type, amountText, description: 'سند', payment_method: method });
    await voucher('payment', '30', 'cash', 3);
    await voucher('receipt', '12', 'cash', 4);
    await voucher('receipt', '50', 'card', 5);
    await run(serve, "INSERT INTO vouchers (voucher_number, type, amount, payment_method, shift_id, device_id) VALUES ('VCH-B', 'receipt', 99, 'cash', $1, 'till-B')", [other]);
    // Expenses and vouchers written here name the shift they were paid in.
    expect(await count('expenses', 'shift_id = $1', [opened.id])).toBe(2);
    expect(await count('vouchers', 'shift_id = $1', [opened.id])).toBe(5);

    // 200 + (300 + 20) − (30 + 15 + 3) − (40 + 6) + (20 + 12 − 30) = 428.
    const closed = await closeShift(opened.id, 430);
    expect(closed.ok).toBe(true);
    const [row] = await sql(serve, 'SELECT * FROM shifts WHERE id = $1', [opened.id]);
    // The sales figure keeps every method, after returns: 270 + 20 + 70.87 + 12.50 + 9 + 43.
    expect(row).toMatchObject({ status: 'closed', closing_cash: 430, expected_cash: 428, total_invoices: 6 });
    expect(row.total_sales).toBeCloseTo(425.37, 9);
    expect(row.closed_at).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    await run(serve, "INSERT INTO invoices (invoice_number, total, status, shift_id) VALUES ('S-9', 50, 'completed', $1)", [opened.id]);
    expect(await closeShift(opened.id, 1)).toEqual({ ok: false, message: 'هذه الوردية مغلقة بالفعل' });
    expect((await sql(serve, 'SELECT closing_cash, expected_cash FROM shifts WHERE id = $1', [opened.id]))[0]).toEqual({
      closing_cash: 430,
      expected_cash: 428,
    });
    // With no shift open here, cash is not paid out: the expense is refused and nothing is written.
    await expect(saveExpense({ description: 'بعد الإغلاق', amountText: '5', category: 'أخرى', payment_method: 'cash' })).rejects.toBeInstanceOf(NoOpenShiftError);
    expect(await sql(serve, "SELECT shift_id FROM expenses WHERE title = 'بعد الإغلاق'")).toEqual([]);
    for (const table of ['returns', 'expenses', 'vouchers']) await run(serve, `DELETE FROM ${table}`);
  });

  test('the opener is the given user and a cleared count stores no value', async () => {
    const u = await run(serve, "INSERT INTO users (name, pin, role) VALUES ('Mona', '', 'manager')");
    const opened = await openShift(0, u.lastInsertId);
    if (!opened.ok) throw new Error('not opened');
    const { open } = await loadShifts();
    expect(open).toMatchObject({ id: opened.id, user_name: 'Mona', opening_cash: 0 });
    await closeShift(opened.id, null);
    const { history } = await loadShifts();
    expect(history[0]).toMatchObject({ id: opened.id, closing_cash: null, status: 'closed' });
  });
});

describe('held carts', () => {
  test('survive a reload of the settings; restoring the last stores "[]"', async () => {
    const p: CartProduct = (await addProduct('Held', 9, 3, 5)) as CartProduct;
    const held = makeHeldCart(cartOf([{ type: 'add', product: p, quantity: 2 }]), 'Sara', 1700000000000);
    expect(await saveHeldCarts([held])).toBe(true);
    resetConfigForTests();
    await loadConfig();
    const back = loadHeldCarts();
    expect(back).toEqual([held]);
    expect(back[0].id).toBe('HOLD-1700000000000');
    await saveHeldCarts([]);
    expect(await sql(serve, "SELECT value FROM settings WHERE key = 'held_orders'")).toEqual([{ value: '[]' }]);
  });

  test('an unreadable value gives an empty list and stays stored', async () => {
    await run(serve, "INSERT OR REPLACE INTO settings (key, value) VALUES ('held_orders', '{broken')");
    resetConfigForTests();
    await loadConfig();
    expect(loadHeldCarts()).toEqual([]);
    expect(await sql(serve, "SELECT value FROM settings WHERE key = 'held_orders'")).toEqual([{ value: '{broken' }]);
  });
});

describe('manager PIN', () => {
  test('active managers and admins pass, by hash or plain digits; cashiers and inactive managers do not; five misses make the pad wait, not sign-in', async () => {
    pinAttemptGuard.recordSuccess();
    managerPinGuard.recordSuccess();
    await run(serve, "INSERT INTO users (name, pin, role, is_active) VALUES ('Boss', $1, 'manager', 1)", [await hashPin('4321')]);
    await run(serve, "INSERT INTO users (name, pin, role, is_active) VALUES ('Old', '5555', 'admin', 1)");
    await run(serve, "INSERT INTO users (name, pin, role, is_active) VALUES ('Till', '6666', 'cashier', 1)");
    await run(serve, "INSERT INTO users (name, pin, role, is_active) VALUES ('Gone', '7777', 'manager', 0)");
    expect(await checkManagerPin('4321')).toMatchObject({ ok: true, name: 'Boss' });
    expect(await checkManagerPin('5555')).toMatchObject({ ok: true, name: 'Old' });
    expect(await checkManagerPin('6666')).toEqual({ ok: false, error: 'PIN غير صحيح أو ليس لديه صلاحية' });
    expect(await checkManagerPin('7777')).toEqual({ ok: false, error: 'PIN غير صحيح أو ليس لديه صلاحية' });
    for (let i = 0; i < 2; i++) await checkManagerPin('0000');
    const fifth = await checkManagerPin('0000');
    expect(fifth.ok).toBe(false);
    expect(!fifth.ok && fifth.error).toMatch(/^محاولات خاطئة كثيرة — حاول بعد \d+ ثانية$/);
    // While the wait runs even the right PIN is not checked.
    expect((await checkManagerPin('4321')).ok).toBe(false);
    // The pad keeps its own count: sign-in is not made to wait by the slips at the pad.
    expect(pinAttemptGuard.failures()).toBe(0);
    expect(pinAttemptGuard.remainingMs()).toBe(0);
    managerPinGuard.recordSuccess();
  });

  test('a granted override leaves its activity row', async () => {
    const p = await addProduct('Over', 1, 1, 0);
    await logStockOverride({ type: 'add', product: p as CartProduct }, 1, 'Boss');
    expect(await sql(serve, "SELECT action, details, entity_type, entity_id, user_id FROM activity_log WHERE action = 'stock_override'")).toEqual([
      { action: 'stock_override', details: 'تجاوز المخزون بصلاحية Boss — Over', entity_type: 'product', entity_id: p.id, user_id: 1 },
    ]);
  });
});
