// Customers' accounts and debt payments on a real host and SQLite file.
import { beforeEach, describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests } from '../../support/coreHost';
import { NO_SHIFT } from '../../support/till';
import { select as sql, exec as run, emptyTables } from '../../support/sql';
import {
  PAYMENT_FAILED_TEXT,
  PAYMENT_OVER_BALANCE_TEXT,
  deleteCustomer,
  deleteQuestion,
  loadCustomers,
  recordDebtPayment,
  saveCustomer,
  emptyCustomerForm,
  customerSummary,
  customersPage,
  type Customer,
} from '../../../web/pages/customers/customers';
import { walkPages } from '../../support/pages';

let serve: PosServe;

const addCustomer = async (name: string, fields: Record<string, unknown> = {}) => {
  const cols = ['name', ...Object.keys(fields)];
  return (
    await run(serve, `INSERT INTO customers (${cols.join(', ')}) VALUES (${cols.map((_, i) => `$${i + 1}`).join(', ')})`, [
      name,
      ...Object.values(fields),
    ])
  ).lastInsertId;
};
const balanceOf = async (id: number) => (await sql<{ balance: number }>(serve, 'SELECT balance FROM customers WHERE id = $1', [id]))[0]?.balance;
const vouchers = () => sql(serve, 'SELECT voucher_number, type, amount, category, reference_id FROM vouchers ORDER BY id');

let shiftId: number;
// Cash is taken within a shift of this till: one stays open for the file unless a test closes it.
coreHostForTests(async (s) => {
  serve = s;
  shiftId = (await run(serve, "INSERT INTO shifts (user_id, opening_cash, status) VALUES (NULL, 0, 'open')")).lastInsertId;
});
beforeEach(async () => {
  await emptyTables(serve, ['vouchers', 'customers']);
});

describe('the list', () => {
  test('search by name or phone and the debtor filter narrow each other; cards sum what is listed', async () => {
    await addCustomer('أحمد علي', { phone: '0100', balance: 300, total_purchases: 900, loyalty_points: 90 });
    await addCustomer('أحمد سمير', { phone: '0111', balance: -50, total_purchases: 200, loyalty_points: 20 });
    await addCustomer('منى', { phone: '0122', balance: 20, total_purchases: 1000, loyalty_points: 100 });
    await addCustomer('خالد', { phone: '0999', balance: 0, total_purchases: 10 });
    const names = async (search: string, debtors: boolean) => (await loadCustomers(search, debtors)).map((c) => c.name);
    expect(await names('', false)).toEqual(['منى', 'أحمد علي', 'أحمد سمير', 'خالد']);
    expect(await names('أحمد', false)).toEqual(['أحمد علي', 'أحمد سمير']);
    expect(await names('011', false)).toEqual(['أحمد سمير']);
    expect(await names('', true)).toEqual(['منى', 'أحمد علي']);
    expect(await names('أحمد', true)).toEqual(['أحمد علي']);
    // A search text is taken as typed: a trailing blank is part of it.
    expect(await names('منى ', false)).toEqual([]);
    expect(await customerSummary('أحمد', false)).toEqual({ count: 2, purchases: 1100, points: 110, debts: 250 });
    expect(await customerSummary('أحمد', true)).toEqual({ count: 1, purchases: 900, points: 90, debts: 300 });
  });

  test('pages read either way give the whole list in its order, ties and missing purchases included', async () => {
    // Equal purchases, missing (NULL) purchases and debtors spread over the list.
    for (let i = 1; i <= 23; i++) {
      await addCustomer(`عميل ${i}`, { phone: `01${i % 3}`, total_purchases: i % 5 === 0 ? null : (i % 4) * 100, balance: i % 2 ? 10 : 0 });
    }
    for (const [search, debtors] of [['', false], ['', true], ['01', false], ['011', true], ['لا أحد', false]] as const) {
      const whole = (await loadCustomers(search, debtors)).map((c) => c.id);
      const { forward, backward, fromMiddle, middleIndex } = await walkPages<Customer>((req) => customersPage(search, debtors, req), 4);
      const ids = (rows: { id: number }[]) => rows.map((c) => c.id);
      expect(ids(forward), `${search} ${debtors}`).toEqual(whole);
      expect(ids(backward), `${search} ${debtors}`).toEqual(whole);
      expect(ids(fromMiddle), `${search} ${debtors}`).toEqual(whole.slice(middleIndex));
    }
  });

  test('a name of blanks only saves nothing; a save stores the form as typed', async () => {
    expect(await saveCustomer({ ...emptyCustomerForm(), name: '   ' }, null)).toBe(false);
    expect(await sql(serve, 'SELECT COUNT(*) AS n FROM customers')).toEqual([{ n: 0 }]);
    expect(await saveCustomer({ ...emptyCustomerForm(), name: ' سارة ', phone: '012', customer_type: 'wholesale', credit_limit: 500 }, null)).toBe(true);
    const [row] = await sql<{ id: number }>(serve, 'SELECT id, name, phone, email, customer_type, credit_limit, balance FROM customers');
    expect(row).toMatchObject({ name: ' سارة ', phone: '012', email: '', customer_type: 'wholesale', credit_limit: 500, balance: 0 });
  });
});

describe('debt payments', () => {
  test('120 of 300 leaves 180 and writes its receipt voucher in the same batch', async () => {
    const id = await addCustomer('علي', { balance: 300 });
    const out = await recordDebtPayment({ customer: { id, name: 'علي' }, amount: 120, method: 'vodafone', notes: 'دفعة أولى', now: 1_765_000_000_123 });
    expect(out).toEqual({ ok: true, voucherNumber: 'RCV-1765000000123' });
    expect(await balanceOf(id)).toBe(180);
    expect(await sql(serve, 'SELECT * FROM vouchers')).toEqual([
      expect.objectContaining({
        voucher_number: 'RCV-1765000000123', type: 'receipt', amount: 120, description: 'تحصيل من علي', category: 'تحصيل مديونية',
        reference_type: 'customer', reference_id: id, reference_name: 'علي', payment_method: 'vodafone', notes: 'دفعة أولى',
        shift_id: shiftId, user_id: null,
      }),
    ]);
  });

  test.each([
    ['cash', 'refused'],
    ['visa', 'paid'],
    ['vodafone', 'paid'],
    ['instapay', 'paid'],
  ] as const)('with no shift open on this till, a payment in %s is %s', async (method, outcome) => {
    const id = await addCustomer('د', { balance: 80 });
    await run(serve, "UPDATE shifts SET status = 'closed' WHERE id = $1", [shiftId]);
    try {
      const out = await recordDebtPayment({ customer: { id, name: 'د' }, amount: 30, method, notes: '' });
      if (outcome === 'refused') {
        expect(out).toEqual({ ok: false, level: 'warning', message: NO_SHIFT.ar });
        expect(await vouchers()).toEqual([]);
        expect(await balanceOf(id)).toBe(80);
      } else {
        expect(out.ok).toBe(true);
        expect(await sql(serve, 'SELECT payment_method, shift_id FROM vouchers')).toEqual([{ payment_method: method, shift_id: null }]);
        expect(await balanceOf(id)).toBe(50);
      }
    } finally {
      await run(serve, "UPDATE shifts SET status = 'open' WHERE id = $1", [shiftId]);
    }
  });

  test.each([
    // [stored balance, amount, outcome, balance after]
    [300, 300.01, 'refused', 300],
    [100, 100, 'paid', 0],
    // The shown balance (two decimals) clears the fraction of a cent left by unrounded sales.
    [99.994, 99.99, 'paid', 0],
    [99.996, 100, 'paid', 0],
    [0, 5, 'refused', 0],
    [-20, 5, 'refused', -20],
  ] as const)('balance %s, payment %s: %s', async (balance, amount, outcome, after) => {
    const id = await addCustomer('ع', { balance });
    const out = await recordDebtPayment({ customer: { id, name: 'ع' }, amount, method: 'cash', notes: '' });
    if (outcome === 'refused') {
      expect(out).toEqual({ ok: false, level: 'warning', message: PAYMENT_OVER_BALANCE_TEXT });
      expect(await vouchers()).toEqual([]);
    } else {
      expect(out.ok).toBe(true);
      expect((await vouchers()).length).toBe(1);
    }
    expect(await balanceOf(id)).toBe(after);
  });

  test('when the voucher cannot be written the balance is not lowered', async () => {
    const id = await addCustomer('ب', { balance: 50 });
    const now = 1_765_000_000_999;
    expect((await recordDebtPayment({ customer: { id, name: 'ب' }, amount: 10, method: 'cash', notes: '', now })).ok).toBe(true);
    // The same clock reading gives the same voucher number, which the table refuses.
    const out = await recordDebtPayment({ customer: { id, name: 'ب' }, amount: 10, method: 'cash', notes: '', now });
    expect(out).toEqual({ ok: false, level: 'error', message: PAYMENT_FAILED_TEXT });
    expect(await balanceOf(id)).toBe(40);
    expect((await vouchers()).length).toBe(1);
  });
});

describe('deleting', () => {
  test('the question names an unpaid debt; deleting keeps the customer\'s invoices', async () => {
    expect(deleteQuestion({ name: 'ج', balance: 0 }, 'تأكيد')).toBe('تأكيد?');
    expect(deleteQuestion({ name: 'ج', balance: 250.5 }, 'تأكيد')).toContain('مديونية 250.50 EGP');
    const id = await addCustomer('ج', { balance: 250.5 });
    await run(serve, "INSERT INTO invoices (invoice_number, total, customer_name) VALUES ('INV-DEL-1', 250.5, 'ج')");
    expect(await deleteCustomer(id, 250.5)).toBe('deleted');
    expect(await balanceOf(id)).toBeUndefined();
    expect(await sql(serve, "SELECT customer_name FROM invoices WHERE invoice_number = 'INV-DEL-1'")).toEqual([{ customer_name: 'ج' }]);
  });

  test('a debt that grew after the question was answered stops the delete and comes back to ask again', async () => {
    const id = await addCustomer('د', { balance: 0 });
    await run(serve, 'UPDATE customers SET balance = 75 WHERE id = $1', [id]);
    const out = await deleteCustomer(id, 0);
    expect(out).toEqual({ debtChanged: expect.objectContaining({ id, balance: 75 }) });
    expect(await balanceOf(id)).toBe(75);
    expect(await deleteCustomer(id + 1000, 0)).toBe('gone');
  });
});
