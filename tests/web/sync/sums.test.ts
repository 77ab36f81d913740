// Two real installations syncing through the real pos-cloud: running sums that both tills add to
// between syncs (a customer's debt, purchases and points, a coupon's uses, an invoice lowered by
// returns) end as the sum of every till's changes, each change added once; a whole row still sets
// the value; references typed by another column travel by uid; a coupon's name reaches a till
// whose coupons screen never opened; a customer deleted on one till goes from the other only while
// it holds the figures the deleting till held.
import { beforeAll, describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { exec, select } from '../../support/sql';
import { on, openShiftOn, twoTills } from '../../support/twoTills';
import { allSyncedRows } from '../../support/syncRows';
import { createInvoice, createVoucher, deleteVoucher } from '../../../web/core/data';
import { getDb } from '../../../web/core/db';
import { deleteCustomer, recordDebtPayment } from '../../../web/pages/customers/customers';
import { confirmReturn, findReturnableLines } from '../../../web/pages/customers/returns';
import { commitSale } from '../../../web/pages/sales/sale';
import { COUPON_USED_UP, checkCoupon } from '../../../web/pages/sales/coupons';
import { cartReducer, type Cart, type CartProduct } from '../../../web/pages/sales/cart';
import { applyPage, applyRemoteChange } from '../../../web/sync/applyChanges';
import { flushDirty, type RowSnapshot } from '../../../web/sync/syncService';
import { ADD_DISCOUNTS_NAME } from '../../../web/core/schema';
import { hashPin } from '../../../web/auth/pin';

const tills = twoTills();
const { join, rounds } = tills;
let a: PosServe;
let b: PosServe;
beforeAll(() => {
  ({ a, b } = tills);
});

const idOf = async (host: PosServe, table: string, where: string) => (await select<{ id: number }>(host, `SELECT id FROM ${table} WHERE ${where}`))[0].id;

/** A sale on account of `total` to the customer named, with a coupon when given, as the till writes it. */
async function saleOnAccount(host: PosServe, number: string, name: string, total: number, couponCode: string | null = null): Promise<void> {
  const [customer] = await select<{ id: number; uid: string }>(host, 'SELECT id, uid FROM customers WHERE name = $1', [name]);
  await on(host, async () =>
    createInvoice(
      {
        invoice_number: number,
        subtotal: total,
        total,
        profit: 0,
        payment_method: 'deferred',
        status: 'completed',
        customer_name: name,
        customer_uid: customer.uid,
      },
      [{ product_id: null, product_name: 'خدمة', quantity: 1, unit_price: total, total }],
      { customer: { id: customer.id, purchases: total, points: Math.floor(total / 10), debt: total }, couponCode },
    ),
  );
}

/** Returns `q` pieces of the invoice's line on a till, as the returns screen does. */
async function giveBack(host: PosServe, number: string, q: number): Promise<void> {
  await on(host, async () => {
    const [line] = (await findReturnableLines(number))!.filter((l) => l.invoice_number === number);
    expect(await confirmReturn(line, q, 'تالف')).toMatchObject({ ok: true });
  });
}

const figures = (host: PosServe) =>
  Promise.all([
    select<{ balance: number; total_purchases: number; loyalty_points: number }>(host, "SELECT balance, total_purchases, loyalty_points FROM customers WHERE name = 'سعيد'"),
    select<{ used_count: number }>(host, "SELECT used_count FROM discounts WHERE code = 'EID'"),
    select<{ total: number; profit: number }>(host, "SELECT total, profit FROM invoices WHERE invoice_number = 'INV-BIG'"),
  ]).then(([[customer], [coupon], [invoice]]) => ({ ...customer, ...coupon, ...invoice }));

describe('running sums that both tills add to between syncs', () => {
  test('debt, purchases, points, coupon uses and an invoice lowered by returns on both tills end as the sum of every change', async () => {
    await join();
    // Sales are made, and cash is paid out and taken in, within each till's own shift.
    for (const host of [a, b]) await openShiftOn(host);
    await exec(a, "INSERT INTO customers (name) VALUES ('سعيد')");
    await exec(a, "INSERT INTO discounts (code, type, value, max_uses) VALUES ('EID', 'fixed', 5, 10)");
    await exec(a, "INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('شاي', 5.7, 4, 100)");
    await on(a, async () =>
      createInvoice(
        { invoice_number: 'INV-BIG', subtotal: 119.7, total: 119.7, profit: 35.7, payment_method: 'cash', status: 'completed' },
        [{ product_id: await idOf(a, 'products', '1'), product_name: 'شاي', quantity: 21, unit_price: 5.7, cost_price: 4, total: 119.7, profit: 35.7 }],
      ),
    );
    await rounds(1);

    // Between syncs: on account 28.50 on A and 34.20 on B, a payment of 28.50 on B, the coupon once
    // on each till, 3 of the invoice's 21 given back on A and 5 on B.
    await saleOnAccount(a, 'INV-A1', 'سعيد', 28.5, 'EID');
    await saleOnAccount(b, 'INV-B1', 'سعيد', 34.2, 'EID');
    const customerB = { id: await idOf(b, 'customers', "name = 'سعيد'"), name: 'سعيد' };
    expect(await on(b, () => recordDebtPayment({ customer: customerB, amount: 28.5, method: 'cash', notes: '' }))).toMatchObject({ ok: true });
    await giveBack(a, 'INV-BIG', 3);
    await giveBack(b, 'INV-BIG', 5);
    await rounds(2);

    const [fa, fb] = [await figures(a), await figures(b)];
    for (const f of [fa, fb]) {
      expect(f.balance).toBeCloseTo(28.5 + 34.2 - 28.5, 9);
      expect(f.total_purchases).toBeCloseTo(28.5 + 34.2, 9);
      expect(f.loyalty_points).toBe(2 + 3);
      expect(f.used_count).toBe(2);
      expect(f.total).toBeCloseTo(119.7 - 17.1 - 28.5, 9);
      expect(f.profit).toBeCloseTo(35.7 - 3 * 1.7 - 5 * 1.7, 9);
    }
    // Nothing else differs between the tills, references included.
    const [ra, rb] = [await allSyncedRows(a), await allSyncedRows(b)];
    for (const table of ['vouchers', 'returns', 'invoice_items', 'stock_log'] as const) expect(rb[table]).toEqual(ra[table]);
    expect(Object.keys(ra.vouchers)).toHaveLength(1);
    // Nothing is waiting or set aside.
    for (const host of [a, b]) expect(await select(host, 'SELECT * FROM sync_failed')).toEqual([]);
  });

  test('a received change is added once, even when its event is applied again', async () => {
    await join();
    await openShiftOn(a);
    await exec(a, "INSERT INTO customers (name) VALUES ('سعيد')");
    await rounds(1);
    await saleOnAccount(a, 'INV-A1', 'سعيد', 28.5);
    await on(a, () => flushDirty());
    const [sent] = await select<{ event_id: string; data: string }>(
      a,
      "SELECT event_id, data FROM sync_queue WHERE table_name = 'customers' AND deltas IS NOT NULL",
    );
    expect(JSON.parse(sent.data).data).toMatchObject({ 'balance~delta': 28.5, 'total_purchases~delta': 28.5, 'loyalty_points~delta': 2 });
    await rounds(1);
    expect((await figures(b)).balance).toBe(28.5);
    await on(b, async () => applyPage(await getDb(), [{ eventId: sent.event_id, version: null, snapshot: JSON.parse(sent.data) as RowSnapshot }]));
    expect((await figures(b)).balance).toBe(28.5);
    expect((await figures(b)).loyalty_points).toBe(2);
  });

  test('a whole row (a customer brought back, as a restore does) sets the value, and what the other till added meanwhile adds to it on both', async () => {
    await join();
    await openShiftOn(b);
    await exec(a, "INSERT INTO customers (name, balance) VALUES ('سعيد', 100)");
    await rounds(1);
    const [{ uid }] = await select<{ uid: string }>(a, 'SELECT uid FROM customers');
    // A puts the row back as a backup held it (balance 40); B sells 10 on account meanwhile.
    await on(a, async () =>
      (await getDb()).batch([
        { sql: 'DELETE FROM customers WHERE uid = $1', values: [uid] },
        { sql: "INSERT INTO customers (name, balance, uid) VALUES ('سعيد', 40, $1)", values: [uid] },
      ]),
    );
    await on(a, () => flushDirty());
    await saleOnAccount(b, 'INV-B1', 'سعيد', 10);
    await rounds(2);
    for (const host of [a, b]) expect((await figures(host)).balance).toBe(50);
  });
});

describe('a customer deleted on one till, whose account the deleting till changed just before', () => {
  const pay = async (host: PosServe, amount: number) => {
    const customer = { id: await idOf(host, 'customers', "name = 'سعيد'"), name: 'سعيد' };
    expect(await on(host, () => recordDebtPayment({ customer, amount, method: 'cash', notes: '' }))).toMatchObject({ ok: true });
  };

  test.each<[string, () => Promise<void>, number | null]>([
    [
      'B takes his 23.00 and deletes him before it syncs: he goes from both tills',
      async () => {
        await pay(b, 23);
        expect(await on(b, async () => deleteCustomer(await idOf(b, 'customers', "name = 'سعيد'"), 0))).toBe('deleted');
      },
      null,
    ],
    [
      'B sells him 10.00 on account and deletes him owing 33.00 while A takes 5.00: both keep him owing 23 + 10 − 5 = 28.00',
      async () => {
        await saleOnAccount(b, 'INV-B1', 'سعيد', 10);
        expect(await on(b, async () => deleteCustomer(await idOf(b, 'customers', "name = 'سعيد'"), 33))).toBe('deleted');
        await pay(a, 5);
      },
      28,
    ],
  ])('%s', async (_case, between, owes) => {
    await join();
    // Sales are made, and cash is taken in, within each till's own shift.
    for (const host of [a, b]) await openShiftOn(host);
    await exec(a, "INSERT INTO customers (name) VALUES ('سعيد')");
    await rounds(1);
    await saleOnAccount(a, 'INV-A1', 'سعيد', 23);
    await rounds(1);
    expect((await figures(b)).balance).toBe(23);

    // Between syncs; B's change of his account and its delete go out in one flush.
    await between();
    await rounds(2);

    for (const host of [a, b]) {
      const rows = await select<{ balance: number }>(host, 'SELECT balance FROM customers');
      expect(rows.map((r) => r.balance)).toEqual(owes === null ? [] : [expect.closeTo(owes, 9)]);
      expect(await select(host, 'SELECT COUNT(*) AS n FROM sync_failed WHERE set_aside = 0')).toEqual([{ n: 0 }]);
    }
    // Only A, which held figures B had not seen, kept him from B's delete.
    expect(await select(a, 'SELECT reason FROM sync_failed')).toEqual(owes === null ? [] : [{ reason: 'account-moved' }]);
    expect(await select(b, 'SELECT reason FROM sync_failed')).toEqual([]);
  });
});

describe('a coupon’s use limit once the tills have synced', () => {
  test('the count is every till’s uses, and a till then refuses a use beyond the limit', async () => {
    await join();
    for (const host of [a, b]) await openShiftOn(host);
    await exec(a, "INSERT INTO discounts (code, type, value, max_uses) VALUES ('EID', 'fixed', 5, 2)");
    await exec(a, "INSERT INTO customers (name) VALUES ('سعيد')");
    await rounds(1);
    await saleOnAccount(a, 'INV-A1', 'سعيد', 28.5, 'EID');
    await saleOnAccount(b, 'INV-B1', 'سعيد', 34.2, 'EID');
    await rounds(2);
    for (const host of [a, b]) expect((await figures(host)).used_count).toBe(2);
    // A cart that took the coupon before the other till's use arrived is refused at payment too.
    await exec(a, "INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('شاي', 20, 10, 10)");
    const [tea] = await select<CartProduct>(a, 'SELECT * FROM products');
    const cart = [{ type: 'add' as const, product: tea, quantity: 1 }].reduce(cartReducer, [] as Cart);
    await on(a, async () => {
      expect(await checkCoupon('EID', 20, 'EGP')).toMatchObject({ ok: false, message: COUPON_USED_UP });
      expect(
        await commitSale({ cart, couponAmount: 5, couponCode: 'EID', taxRate: 0, method: 'cash', customerName: '', userId: null }),
      ).toEqual({ ok: false, level: 'warning', message: COUPON_USED_UP });
    });
    expect(await select(a, "SELECT used_count FROM discounts WHERE code = 'EID'")).toEqual([{ used_count: 2 }]);
    expect(await select(a, "SELECT COUNT(*) AS n FROM invoices WHERE discount_amount = 5 AND invoice_number NOT IN ('INV-A1')")).toEqual([{ n: 0 }]);
  });
});

describe('references between tills', () => {
  test('a voucher deleted on the other till corrects the customer it was written for, not the one with its id there', async () => {
    // Each till made a customer before sync: both have id 1 on their own till.
    await exec(a, "INSERT INTO customers (id, name) VALUES (1, 'منى')");
    await exec(b, "INSERT INTO customers (id, name, balance) VALUES (1, 'سعيد', 50)");
    await join();
    await rounds(2);
    // B takes 28.50 of سعيد's debt in its shift; A deletes that receipt voucher.
    await openShiftOn(b);
    const customerB = { id: await idOf(b, 'customers', "name = 'سعيد'"), name: 'سعيد' };
    expect(await on(b, () => recordDebtPayment({ customer: customerB, amount: 28.5, method: 'cash', notes: '' }))).toMatchObject({ ok: true });
    await rounds(2);
    const said = await idOf(a, 'customers', "name = 'سعيد'");
    expect(await select(a, 'SELECT reference_type, reference_id FROM vouchers')).toEqual([{ reference_type: 'customer', reference_id: said }]);
    await on(a, async () => deleteVoucher(await idOf(a, 'vouchers', '1')));
    await rounds(2);
    for (const host of [a, b])
      expect(await select(host, 'SELECT name, balance FROM customers ORDER BY name')).toEqual([
        { name: 'سعيد', balance: 50 },
        { name: 'منى', balance: 0 },
      ]);
  });

  test('a voucher’s user and a movement’s invoice arrive as the other till’s own rows; a voucher typed without a synchronised row keeps its value', async () => {
    // Cashiers with salted PINs: users one till may send another.
    await exec(a, "INSERT INTO users (name, pin, role) VALUES ('أ', $1, 'cashier')", [await hashPin('1212')]);
    await exec(b, "INSERT INTO users (name, pin, role) VALUES ('ب', $1, 'cashier')", [await hashPin('2121')]);
    await exec(b, "INSERT INTO customers (name) VALUES ('سعيد')");
    // A's ids run far from B's, so that B's id of its invoice names nothing on A.
    await exec(a, "INSERT INTO invoices (id, invoice_number, total) VALUES (500, 'INV-A0', 1)");
    await join();
    await rounds(1);
    await exec(b, "INSERT INTO products (name_ar, sell_price, stock_qty) VALUES ('شاي', 5, 10)");
    await openShiftOn(b);
    await on(b, async () => {
      await createInvoice(
        { invoice_number: 'INV-B1', subtotal: 5, total: 5, payment_method: 'cash', status: 'completed' },
        [{ product_id: await idOf(b, 'products', '1'), product_name: 'شاي', quantity: 1, unit_price: 5, total: 5 }],
      );
      await createVoucher({
        voucher_number: 'V-1', type: 'payment', amount: 3, description: 'x', category: '', reference_type: 'customer',
        reference_id: await idOf(b, 'customers', '1'), reference_name: 'سعيد', payment_method: 'cash', shift_id: null,
        user_id: await idOf(b, 'users', "name = 'ب'"), notes: '',
      });
      await createVoucher({
        voucher_number: 'V-2', type: 'receipt', amount: 7, description: 'y', category: '', reference_type: 'capital',
        reference_id: 42, reference_name: 'شريك', payment_method: 'cash', shift_id: null, user_id: null, notes: '',
      });
    });
    await rounds(2);
    const [ra, rb] = [await allSyncedRows(a), await allSyncedRows(b)];
    expect(ra).toEqual(rb);
    expect(await select(a, "SELECT u.name FROM vouchers v JOIN users u ON u.id = v.user_id WHERE v.voucher_number = 'V-1'")).toEqual([{ name: 'ب' }]);
    expect(await select(a, "SELECT c.name FROM vouchers v JOIN customers c ON c.id = v.reference_id WHERE v.voucher_number = 'V-1'")).toEqual([{ name: 'سعيد' }]);
    expect(await select(a, "SELECT reference_id FROM vouchers WHERE voucher_number = 'V-2'")).toEqual([{ reference_id: 42 }]);
    expect(await select(a, "SELECT i.invoice_number FROM stock_log s JOIN invoices i ON i.id = s.reference_id AND s.reference_type = 'invoice'")).toEqual([
      { invoice_number: 'INV-B1' },
    ]);
  });

  test('an event from an older till carrying a plain id is still read', async () => {
    const data = { voucher_number: 'V-OLD', type: 'receipt', amount: 1, reference_type: 'customer', reference_id: 7, user_id: 3 };
    await on(b, async () => applyRemoteChange(await getDb(), { uid: 'v-old', table: 'vouchers', action: 'update', data }));
    expect(await select(b, "SELECT reference_id, user_id FROM vouchers WHERE uid = 'v-old'")).toEqual([{ reference_id: 7, user_id: 3 }]);
  });
});

test('a coupon’s name reaches a till whose coupons screen never opened', async () => {
  // Only A opened its coupons screen.
  await exec(a, ADD_DISCOUNTS_NAME).catch(() => undefined);
  await join();
  await exec(a, "INSERT INTO discounts (code, name, value) VALUES ('EID', 'عيد', 10)");
  await rounds(1);
  expect(await select(b, 'SELECT code, name FROM discounts')).toEqual([{ code: 'EID', name: 'عيد' }]);
});
