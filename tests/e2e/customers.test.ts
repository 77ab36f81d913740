// The customers screen in Chromium against a real pos-serve and its SQLite file.
import { beforeEach, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { PosServe } from '../support/posServe';
import { screenshot } from '../support/browser';
import { INSTALLED, fileHostSession, USERS, WIDE } from '../support/session';
import { sqlOn } from '../support/sql';

let serve: PosServe;
const { select, exec, empty } = sqlOn(() => serve);
const saveDir = mkdtempSync(path.join(tmpdir(), 'pos-customers-'));
const savePath = path.join(saveDir, 'customers.csv');

const session = fileHostSession({
  // A shop whose currency is not the default one, so a currency written into a screen shows.
  seed: { settings: { ...INSTALLED, currency: 'SAR' }, users: [USERS.admin] },
  options: { env: { POS_TEST_SAVE_PATH: savePath } },
  ready: async (s) => {
    serve = s;
    // Debts are paid in cash within a shift of this till.
    await exec("INSERT INTO shifts (opening_cash, status) VALUES (0, 'open')");
  },
  done: () => rmSync(saveDir, { recursive: true, force: true }),
});
beforeEach(async () => {
  await empty(['vouchers', 'customers', 'invoices']);
});

async function addCustomer(name: string, fields: Record<string, unknown> = {}): Promise<number> {
  const cols = ['name', ...Object.keys(fields)];
  return (
    await exec(`INSERT INTO customers (${cols.join(', ')}) VALUES (${cols.map((_, i) => `$${i + 1}`).join(', ')})`, [name, ...Object.values(fields)])
  ).lastInsertId;
}

/** The customers screen; dialogs are answered by `onDialog` (accepted when absent). */
async function customersScreen(onDialog?: (message: string) => boolean): Promise<Page> {
  return session.signedInAt(serve, 'admin', 'customers', {
    viewport: WIDE,
    prepare: async (p) => {
      p.on('dialog', (d) => void (onDialog && !onDialog(d.message()) ? d.dismiss() : d.accept()));
    },
  });
}

const card = (page: Page, name: string) => page.locator(`[data-testid="customer-card"][data-name="${name}"]`);
const toast = (page: Page, text: string | RegExp) => page.getByText(text).first();

describe('debt payments', () => {
  test('120 on a balance of 300 leaves 180 and writes the receipt voucher', async () => {
    const id = await addCustomer('محمود', { phone: '01001234567', balance: 300, total_purchases: 1200 });
    const page = await customersScreen();
    await card(page, 'محمود').getByTestId('pay-debt').click();
    expect(await page.getByTestId('payment-dialog-title').textContent()).toBe('تسجيل دفعة — محمود');
    expect(await page.getByTestId('payment-balance').textContent()).toBe('300.00 SAR');
    expect(await page.getByTestId('payment-amount').inputValue()).toBe('300.00');
    await page.getByTestId('payment-amount').fill('120');
    await screenshot(page, 'customers-payment');
    await page.getByTestId('confirm-payment').click();
    await page.getByTestId('payment-dialog').waitFor({ state: 'detached' });

    const [voucher] = await select<Record<string, unknown>>('SELECT * FROM vouchers');
    expect(String(voucher.voucher_number)).toMatch(/^RCV-\d{13}$/);
    expect(voucher).toMatchObject({
      type: 'receipt', amount: 120, category: 'تحصيل مديونية', description: 'تحصيل من محمود', reference_type: 'customer',
      reference_id: id, reference_name: 'محمود', payment_method: 'cash', notes: '',
    });
    await toast(page, `✅ تم تسجيل دفعة 120 بنجاح — سند قبض: ${voucher.voucher_number}`).waitFor();
    expect(await select('SELECT balance FROM customers WHERE id = $1', [id])).toEqual([{ balance: 180 }]);
    await expect.poll(() => card(page, 'محمود').getByTestId('customer-debt').textContent()).toBe('180.00 مديونية');
    await expect.poll(() => page.getByTestId('card-debts').locator('.stat-value').textContent()).toBe('180 SAR');
  });

  test('more than the balance is refused with a message; a double press records one payment', async () => {
    const id = await addCustomer('سعاد', { balance: 50 });
    const page = await customersScreen();
    await card(page, 'سعاد').getByTestId('pay-debt').click();
    await page.getByTestId('payment-amount').fill('50.01');
    await page.getByTestId('confirm-payment').click();
    await toast(page, 'المبلغ أكبر من المديونية الحالية (50.00 SAR)').waitFor();
    expect(await select('SELECT COUNT(*) AS n FROM vouchers')).toEqual([{ n: 0 }]);

    await page.getByTestId('payment-amount').fill('20');
    await page.getByTestId('confirm-payment').dblclick();
    await page.getByTestId('payment-dialog').waitFor({ state: 'detached' });
    expect(await select('SELECT amount FROM vouchers')).toEqual([{ amount: 20 }]);
    expect(await select('SELECT balance FROM customers WHERE id = $1', [id])).toEqual([{ balance: 30 }]);
  });

  test('a balance paid elsewhere after the dialog opened is not paid twice', async () => {
    const id = await addCustomer('كريم', { balance: 100 });
    const page = await customersScreen();
    await card(page, 'كريم').getByTestId('pay-debt').click();
    await exec('UPDATE customers SET balance = 40 WHERE id = $1', [id]);
    await page.getByTestId('confirm-payment').click();
    await toast(page, 'المبلغ أكبر من المديونية الحالية').waitFor();
    expect(await select('SELECT balance FROM customers WHERE id = $1', [id])).toEqual([{ balance: 40 }]);
    expect(await select('SELECT COUNT(*) AS n FROM vouchers')).toEqual([{ n: 0 }]);
  });
});

describe('the list and the accounts', () => {
  test('search, the debtor filter and the cards; the detail lists the last invoices', async () => {
    await addCustomer('أحمد', { phone: '0100', balance: 300, total_purchases: 900.4, loyalty_points: 90, address: 'المعادي' });
    await addCustomer('أحمد نبيل', { phone: '0111', balance: -50, total_purchases: 200 });
    await addCustomer('منى', { phone: '0122', balance: 0, total_purchases: 1000, customer_type: 'wholesale' });
    await exec("INSERT INTO invoices (invoice_number, total, customer_name, created_at) VALUES ('INV-1', 500.5, 'أحمد', '2025-03-01 10:00:00'), ('INV-2', 400, 'أحمد', '2025-03-02 10:00:00'), ('INV-3', 9, 'منى', '2025-03-03 10:00:00')");
    const page = await customersScreen();
    await card(page, 'منى').waitFor();
    const names = () => page.getByTestId('customer-name').allTextContents();
    expect(await names()).toEqual(['منى', 'أحمد', 'أحمد نبيل']);
    expect(await page.getByTestId('customers-title').textContent()).toBe('العملاء (3)');
    expect(await card(page, 'منى').getByTestId('customer-type').textContent()).toBe('جملة');
    expect(await card(page, 'منى').getByTestId('pay-debt').count()).toBe(0);
    expect(await card(page, 'أحمد نبيل').getByTestId('customer-debt').count()).toBe(0);
    const cards = async () => page.locator('.stat-card .stat-value').allTextContents();
    // The summary cards are a read of their own beside the rows: they follow the list shortly after.
    await expect.poll(cards).toEqual(['3', '2100 SAR', '90', '250 SAR']);

    await page.getByTestId('customer-search').fill('أحمد');
    await expect.poll(names).toEqual(['أحمد', 'أحمد نبيل']);
    await page.getByTestId('debtors-filter').click();
    await expect.poll(names).toEqual(['أحمد']);
    await expect.poll(cards).toEqual(['1', '900 SAR', '90', '300 SAR']);
    await page.getByTestId('customer-search').fill('');
    await expect.poll(names).toEqual(['أحمد']);

    await card(page, 'أحمد').getByTestId('customer-name').click();
    const detail = page.getByTestId('customer-detail');
    await detail.getByTestId('detail-invoice').first().waitFor();
    expect(await detail.getByTestId('detail-invoice').allTextContents()).toEqual(['#INV-2400.002025-03-02', '#INV-1500.502025-03-01']);
    expect(await detail.getByTestId('detail-balance').textContent()).toBe('300.00 SAR');
    await detail.getByTestId('detail-pay').click();
    expect(await page.getByTestId('payment-amount').inputValue()).toBe('300.00');
  });

  test('add and edit through the form; a name of blanks saves nothing', async () => {
    const page = await customersScreen();
    await page.getByTestId('customers-empty').waitFor();
    await page.getByTestId('new-customer').click();
    const field = (name: string) => page.locator(`[data-testid="customer-form"] [data-field="${name}"]`);
    await field('name').fill('   ');
    await page.getByTestId('save-customer').click();
    expect(await page.getByTestId('customer-form').count()).toBe(1);
    await field('name').fill('هالة');
    await field('phone').fill('0155');
    await field('customer_type').selectOption('half_wholesale');
    await field('credit_limit').fill('1500');
    await page.getByTestId('save-customer').click();
    await card(page, 'هالة').waitFor();
    await card(page, 'هالة').getByTestId('edit-customer').click();
    expect(await page.getByTestId('customer-form-title').textContent()).toBe('تعديل عميل');
    expect(await field('credit_limit').inputValue()).toBe('1500');
    await field('address').fill('طنطا');
    await page.getByTestId('save-customer').click();
    await page.getByTestId('customer-form').waitFor({ state: 'detached' });
    expect(await select('SELECT name, phone, address, customer_type, credit_limit FROM customers')).toEqual([
      { name: 'هالة', phone: '0155', address: 'طنطا', customer_type: 'half_wholesale', credit_limit: 1500 },
    ]);
  });

  test('deleting a customer with debt asks with the debt; declining keeps them, accepting keeps their invoices', async () => {
    await addCustomer('وليد', { balance: 75.5 });
    await exec("INSERT INTO invoices (invoice_number, total, customer_name) VALUES ('INV-W', 75.5, 'وليد')");
    const asked: string[] = [];
    let accept = false;
    const page = await customersScreen((message) => {
      asked.push(message);
      return accept;
    });
    await card(page, 'وليد').getByTestId('delete-customer').click();
    await expect.poll(() => asked.length).toBe(1);
    expect(asked[0]).toContain('مديونية 75.50 SAR');
    expect(await select('SELECT COUNT(*) AS n FROM customers')).toEqual([{ n: 1 }]);
    accept = true;
    await card(page, 'وليد').getByTestId('delete-customer').click();
    await page.getByTestId('customers-empty').waitFor();
    expect(await select('SELECT COUNT(*) AS n FROM customers')).toEqual([{ n: 0 }]);
    expect(await select("SELECT customer_name FROM invoices WHERE invoice_number = 'INV-W'")).toEqual([{ customer_name: 'وليد' }]);
  });

  test('a customer whose balance was never set (NULL) is deleted at the first yes', async () => {
    await addCustomer('نادر', { balance: null });
    const asked: string[] = [];
    const page = await customersScreen((message) => {
      asked.push(message);
      return true;
    });
    await card(page, 'نادر').getByTestId('delete-customer').click();
    await page.getByTestId('customers-empty').waitFor();
    expect(asked).toEqual(['تأكيد?']);
    expect(await select('SELECT COUNT(*) AS n FROM customers')).toEqual([{ n: 0 }]);
  });

  test("a debt shows to the cent on the card and in the detail, in the shop's currency", async () => {
    await exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('currency', 'AED')");
    try {
      await addCustomer('سالم', { balance: 24.51, total_purchases: 130.4 });
      const page = await customersScreen();
      await card(page, 'سالم').waitFor();
      expect(await card(page, 'سالم').getByTestId('customer-debt').textContent()).toBe('24.51 مديونية');
      expect(await card(page, 'سالم').getByTestId('customer-purchases').textContent()).toBe('130 AED');
      expect(await page.locator('.stat-card .stat-value').allTextContents()).toEqual(['1', '130 AED', '0', '25 AED']);
      await card(page, 'سالم').getByTestId('customer-name').click();
      expect(await page.getByTestId('customer-detail').getByTestId('detail-balance').textContent()).toBe('24.51 AED');
    } finally {
      await exec("DELETE FROM settings WHERE key = 'currency'");
    }
  });

  test('the CSV export holds the listed customers with two-decimal money', async () => {
    await addCustomer('زياد', { phone: '010', email: 'z@x.eg', address: 'الجيزة', balance: 12.5, total_purchases: 100, loyalty_points: 10 });
    const page = await customersScreen();
    await card(page, 'زياد').waitFor();
    await page.getByTestId('export-csv').click();
    await expect.poll(() => existsSync(savePath), { timeout: 60_000 }).toBe(true);
    expect(readFileSync(savePath, 'utf8')).toBe(
      '\uFEFF"الاسم","الهاتف","البريد","العنوان","إجمالي المشتريات","المديونية","نقاط الولاء"\n"زياد","010","z@x.eg","الجيزة","100.00","12.50","10"',
    );
  });
});
