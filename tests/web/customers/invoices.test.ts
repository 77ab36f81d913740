// Invoice history reads, profit visibility, the reprint record and the share text, on a real host.
import { afterEach, describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests, startCoreHost } from '../../support/coreHost';
import { restoreTimeZone } from '../../support/timeZone';
import { select as sql, exec as run } from '../../support/sql';
import { getDb, resetDbForTests } from '../../../web/core/db';
import {
  canViewProfit,
  invoiceCsvColumns,
  loadInvoices,
  reprintData,
  type InvoiceRow,
} from '../../../web/pages/customers/invoices';
import { invoiceShareText, whatsAppLink } from '../../../web/sync';

let serve: PosServe;

coreHostForTests((s) => (serve = s));
afterEach(restoreTimeZone);

const addInvoice = (number: string, created: string, fields: Record<string, unknown> = {}) => {
  const row = { invoice_number: number, total: 10, profit: 2, created_at: created, ...fields };
  const cols = Object.keys(row);
  return run(serve, `INSERT INTO invoices (${cols.join(', ')}) VALUES (${cols.map((_, i) => `$${i + 1}`).join(', ')})`, Object.values(row));
};

describe('the list', () => {
  test('periods follow the local calendar; a search narrows the period and never widens it', async () => {
    process.env.TZ = 'Asia/Riyadh';
    await run(serve, 'DELETE FROM invoices');
    // 00:30 on 11 June in Riyadh is 21:30 UTC on the 10th.
    const now = new Date('2025-06-10T21:30:00Z');
    await addInvoice('INV-A', '2025-06-10 20:59:59', { customer_name: 'منى' }); // 23:59:59 on the 10th, local
    await addInvoice('INV-B', '2025-06-10 21:00:00', { customer_name: 'منى' }); // 00:00 on the 11th, local
    await addInvoice('INV-C', '2025-06-10 21:20:00', { customer_name: 'سامي' });
    await addInvoice('INV-D', '2025-06-02 12:00:00', { customer_name: 'منى' });
    await addInvoice('INV-E', '2025-05-01 12:00:00', { customer_name: 'منى' });
    const numbers = async (period: 'today' | 'week' | 'month' | 'all', search = '') =>
      (await loadInvoices(period, search, now)).map((r) => r.invoice_number);
    expect(await numbers('today')).toEqual(['INV-C', 'INV-B']);
    expect(await numbers('today', 'منى')).toEqual(['INV-B']);
    expect(await numbers('week')).toEqual(['INV-C', 'INV-B', 'INV-A']);
    expect(await numbers('month', 'منى')).toEqual(['INV-B', 'INV-A', 'INV-D']);
    expect(await numbers('all', 'INV-E')).toEqual(['INV-E']);
  });

  test('at most the newest 100, each with its user\'s name', async () => {
    await run(serve, 'DELETE FROM invoices');
    const user = (await run(serve, "INSERT INTO users (name, pin, role) VALUES ('ليلى', 'x', 'cashier')")).lastInsertId;
    for (let i = 0; i < 105; i++)
      await addInvoice(`INV-N${String(i).padStart(3, '0')}`, `2025-01-01 10:${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`, { user_id: i === 104 ? user : 999 });
    const rows = await loadInvoices('all', '');
    expect(rows).toHaveLength(100);
    expect(rows[0]).toMatchObject({ invoice_number: 'INV-N104', user_name: 'ليلى' });
    expect(rows[1].user_name).toBeNull();
    expect(rows[99].invoice_number).toBe('INV-N005');
  });
});

describe('profit', () => {
  test.each([
    // [stored role map, role given, sees profit]
    [null, 'admin', true],
    [null, 'manager', false],
    [null, 'cashier', false],
    [null, undefined, false],
    [null, 'owner', false],
    [{ admin: { 'view-profit': false } }, 'admin', false],
    [{ cashier: { 'view-profit': true } }, 'cashier', true],
    [{ cashier: { 'view-profit': true } }, undefined, true],
    [{ manager: { 'view-profit': true } }, 'manager', true],
  ] as const)('map %j, role %s: %s', async (map, role, sees) => {
    if (map) await run(serve, "INSERT OR REPLACE INTO settings (key, value) VALUES ('role_permissions', $1)", [JSON.stringify(map)]);
    else await run(serve, "DELETE FROM settings WHERE key = 'role_permissions'");
    expect(await canViewProfit(role)).toBe(sees);
  });

  test('the CSV has a profit column only for a role that sees profit', () => {
    expect(invoiceCsvColumns(true).map((c) => c.label)).toEqual(['رقم الفاتورة', 'التاريخ', 'الإجمالي', 'الخصم', 'الضريبة', 'الربح', 'طريقة الدفع', 'العميل']);
    expect(invoiceCsvColumns(false).map((c) => c.key)).not.toContain('profit');
  });
});

test('a reprint shows the lines as sold, the lowered total, a subtotal derived from it, paid = total and the local time', () => {
  process.env.TZ = 'Africa/Cairo';
  const invoice = {
    id: 1, invoice_number: 'INV-9', subtotal: 100, discount_amount: 10, tax_amount: 12.6, total: 52.6, profit: 20,
    payment_method: 'deferred', status: 'completed', customer_name: null, user_id: 1, user_name: null, created_at: '2025-06-10 21:45:10',
  } satisfies InvoiceRow;
  const data = reprintData(invoice, [{ id: 1, product_name: 'قلم', quantity: 2, unit_price: 50, total: 100 }], { store_name: 'متجري' });
  expect(data).toEqual({
    invoiceNumber: 'INV-9', date: '2025-06-11 00:45', cashier: 'Admin', businessName: 'متجري', businessPhone: '', businessAddress: '',
    items: [{ name: 'قلم', qty: 2, price: 50, total: 100 }], subtotal: 52.6 + 10 - 12.6, discount: 10, tax: 12.6, total: 52.6,
    paid: 52.6, change: 0, paymentMethod: 'deferred', currency: 'EGP',
  });
});

test('the share text of an invoice without a customer, and its link keeps every character', () => {
  const text = invoiceShareText('INV-1', 150, '', { name: 'متجر & شركاه', currency: 'EGP' }, new Date('2025-06-10T12:00:00Z'));
  const lines = text.split('\n');
  expect(lines).toHaveLength(5);
  expect(lines[0]).toBe('✅ فاتورة #INV-1');
  expect(lines[2]).toBe('👤 ');
  expect(lines[3]).toBe('💰 الإجمالي: 150.00 EGP');
  const link = new URL(whatsAppLink(text));
  expect(link.origin + link.pathname).toBe('https://wa.me/');
  expect(link.searchParams.get('text')).toBe(text);
});

test('the returns columns are in place once the database opens, before any screen is visited', async () => {
  const fresh = await startCoreHost();
  try {
    const cols = async () => (await sql<{ name: string }>(fresh, "SELECT name FROM pragma_table_info('returns')")).map((c) => c.name);
    expect(await cols()).not.toContain('refund_method');
    await getDb();
    expect((await cols()).slice(-4)).toEqual(['invoice_number', 'status', 'refund_method', 'invoice_item_id']);
    expect(await sql(fresh, "SELECT name FROM pragma_index_list('returns') WHERE name = 'idx_returns_invoice_item'")).toHaveLength(1);
    // A return carrying them, as a restore or a peer writes it, is stored.
    await run(fresh, "INSERT INTO returns (product_name, quantity, unit_price, total, invoice_number, status, refund_method, invoice_item_id) VALUES ('x', 1, 1, 1, 'INV-R', 'completed', 'cash', NULL)");
    // Opening again (a reloaded window) changes nothing and fails nothing.
    resetDbForTests();
    await getDb();
    expect((await cols()).filter((c) => c === 'refund_method')).toHaveLength(1);
  } finally {
    await fresh.stop();
    resetDbForTests();
  }
});
