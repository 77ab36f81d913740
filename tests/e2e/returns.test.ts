// The returns screen in Chromium against a real pos-serve, on invoices written as the sale writes them.
import { beforeEach, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { screenshot } from '../support/browser';
import { INSTALLED, fileHostSession, openScreen, USERS, WIDE } from '../support/session';
import { sqlOn } from '../support/sql';

let serve: PosServe;
const { select, exec } = sqlOn(() => serve);

const session = fileHostSession({
  seed: { settings: { ...INSTALLED, currency: 'SAR' }, users: [USERS.admin, USERS.cashier] },
  ready: (s) => (serve = s),
});
// Refunds are paid in cash within a shift of this till: one is open for every test.
beforeEach(() => exec("INSERT INTO shifts (opening_cash, status) SELECT 0, 'open' WHERE NOT EXISTS (SELECT 1 FROM shifts WHERE status = 'open')"));

interface SoldLine {
  productId: number;
  name: string;
  quantity: number;
  price: number;
  cost: number;
  /** Selling unit and its factor; absent for the base unit. */
  unit?: { name: string; factor: number };
}

/** An invoice, its lines, the stock taken and the stock-log rows, as the sale commit writes them. */
async function soldInvoice(
  number: string,
  lines: SoldLine[],
  figures: { discount?: number; tax?: number; method?: string; customer?: string } = {},
): Promise<number> {
  const subtotal = lines.reduce((s, l) => s + l.price * l.quantity, 0);
  const profit = lines.reduce((s, l) => s + (l.price - l.cost) * l.quantity, 0);
  const discount = figures.discount ?? 0;
  const tax = figures.tax ?? 0;
  const id = (
    await exec(
      "INSERT INTO invoices (invoice_number, subtotal, discount_amount, tax_amount, total, profit, payment_method, status, customer_name) VALUES ($1, $2, $3, $4, $5, $6, $7, 'completed', $8)",
      [number, subtotal, discount, tax, subtotal - discount + tax, profit, figures.method ?? 'cash', figures.customer ?? null],
    )
  ).lastInsertId;
  for (const l of lines) {
    const name = l.unit ? `${l.name} (${l.unit.name})` : l.name;
    await exec(
      'INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)',
      [id, l.productId, name, l.quantity, l.price, l.cost, l.price * l.quantity, (l.price - l.cost) * l.quantity],
    );
    const base = l.quantity * (l.unit?.factor ?? 1);
    await exec('UPDATE products SET stock_qty = stock_qty - $1 WHERE id = $2', [base, l.productId]);
    await exec("INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id) VALUES ($1, $2, $3, 'invoice', $4)", [
      l.productId,
      -base,
      `sale (${l.unit?.name ?? 'base'} ×${l.quantity})`,
      id,
    ]);
  }
  return id;
}

const addProduct = async (name: string, sell: number, cost: number, stock: number, unit = 'piece') =>
  (await exec('INSERT INTO products (name_ar, sell_price, cost_price, stock_qty, unit) VALUES ($1, $2, $3, $4, $5)', [name, sell, cost, stock, unit])).lastInsertId;
const stockOf = async (id: number) => (await select<{ stock_qty: number }>('SELECT stock_qty FROM products WHERE id = $1', [id]))[0].stock_qty;

async function returnsScreen(role: 'admin' | 'cashier' = 'admin'): Promise<Page> {
  return session.signedInAt(serve, role, 'returns', { viewport: WIDE });
}

/** The refund, the part off the debt and the cash, as the dialog shows them before confirming. */
const shownSplit = (page: Page) =>
  Promise.all(['refund', 'refund-account', 'refund-cash'].map(async (id) => page.getByTestId(id).textContent()));

async function lookUp(page: Page, number: string) {
  await page.getByTestId('new-return').click();
  await page.getByTestId('invoice-number').fill(number);
  await page.getByTestId('invoice-number').press('Enter');
  await page.getByTestId('returnable-line').first().waitFor();
}

describe('a return from the screen', () => {
  test('coupon and tax on two lines: one of 2 × 50 refunds its share of what was paid, the rest refunds the remainder', async () => {
    const pen = await addProduct('قلم حبر', 50, 30, 10);
    const ink = await addProduct('حبر', 20, 10, 10);
    // 2 × 50 + 1 × 20 = 120, less a coupon of 12, plus 14 % = 123.12; the pens cost 102.60 of it.
    const invoiceId = await soldInvoice(
      'INV-1765000000001',
      [
        { productId: pen, name: 'قلم حبر', quantity: 2, price: 50, cost: 30 },
        { productId: ink, name: 'حبر', quantity: 1, price: 20, cost: 10 },
      ],
      { discount: 12, tax: 15.12 },
    );
    const page = await returnsScreen('cashier');
    await page.getByTestId('returns-empty').waitFor();
    // No returns yet: nothing refunded, with no minus sign.
    expect(await page.getByTestId('returns-sum').textContent()).toBe('0.00 SAR');
    await lookUp(page, '0000001');
    const line = page.getByTestId('returnable-line');
    expect(await line.count()).toBe(2);
    await line.first().click();
    expect(await page.getByTestId('return-quantity').inputValue()).toBe('1');
    expect(await page.getByText('الكمية المرتجعة (حد أقصى: 2)').count()).toBe(1);
    expect(await page.getByTestId('refund').textContent()).toBe('-51.30 SAR');
    expect(await page.getByTestId('return-reason').inputValue()).toBe('عيب صناعة');
    await screenshot(page, 'returns-dialog');
    await page.getByTestId('confirm-return').click();
    await page.getByText('تم إرجاع قلم حبر × 1 بنجاح').first().waitFor();
    await page.getByTestId('return-dialog').waitFor({ state: 'detached' });

    expect(await select('SELECT invoice_number, quantity, unit_price, total, reason FROM returns WHERE invoice_id = $1', [invoiceId])).toEqual([
      { invoice_number: 'INV-1765000000001', quantity: 1, unit_price: 50, total: 51.3, reason: 'عيب صناعة' },
    ]);
    const invoice = async () =>
      (
        await select<{ total: number; profit: number; tax_amount: number; discount_amount: number }>(
          'SELECT total, profit, tax_amount, discount_amount FROM invoices WHERE id = $1',
          [invoiceId],
        )
      )[0];
    expect((await invoice()).total).toBeCloseTo(123.12 - 51.3, 9);
    expect(await invoice()).toMatchObject({ profit: 20 + 10, tax_amount: 15.12, discount_amount: 12 });
    expect(await stockOf(pen)).toBe(9);
    expect(await select("SELECT change_qty, reason FROM stock_log WHERE product_id = $1 AND reference_type = 'return'", [pen])).toEqual([
      { change_qty: 1, reason: 'مرتجع: عيب صناعة' },
    ]);
    await expect.poll(() => page.getByTestId('return-row').count()).toBe(1);
    expect(await page.getByTestId('returns-title').textContent()).toBe('المرتجعات (1)');
    expect(await page.getByTestId('returns-sum').textContent()).toBe('-51.30 SAR');
    expect(await page.getByTestId('return-row').locator('td').allTextContents()).toEqual(
      expect.arrayContaining(['#000001', 'قلم حبر', '1', '-51.30', 'عيب صناعة']),
    );

    // The second pen: what is left of the 102.60, so the two refunds add up to what the pens cost.
    await lookUp(page, '0000001');
    await line.first().click();
    expect(await page.getByTestId('refund').textContent()).toBe('-51.30 SAR');
    await page.getByTestId('confirm-return').click();
    await page.getByTestId('return-dialog').waitFor({ state: 'detached' });
    await expect.poll(() => page.getByTestId('returns-sum').textContent()).toBe('-102.60 SAR');
    expect((await invoice()).total).toBeCloseTo(20.52, 9);
  });

  test('one product on two lines at 6.00 and 7.50: each line is returned and refunded on its own', async () => {
    const cheese = await addProduct('جبنة', 6, 4, 20);
    await soldInvoice('INV-1765000000003', [
      { productId: cheese, name: 'جبنة', quantity: 2, price: 6, cost: 4 },
      { productId: cheese, name: 'جبنة', quantity: 2, price: 7.5, cost: 4 },
    ]);
    const page = await returnsScreen();
    await lookUp(page, 'INV-1765000000003');
    const lines = page.getByTestId('returnable-line');
    await lines.first().click();
    await page.getByTestId('return-quantity').fill('2');
    expect(await page.getByTestId('refund').textContent()).toBe('-12.00 SAR');
    await page.getByTestId('confirm-return').click();
    await page.getByTestId('return-dialog').waitFor({ state: 'detached' });

    await lookUp(page, 'INV-1765000000003');
    expect(await lines.nth(0).isDisabled()).toBe(true);
    expect(await lines.nth(0).getByTestId('already-returned').textContent()).toBe('تم إرجاع 2');
    expect(await lines.nth(1).isDisabled()).toBe(false);
    expect(await lines.nth(1).getByTestId('already-returned').count()).toBe(0);
    await lines.nth(1).click();
    await page.getByTestId('return-quantity').fill('2');
    expect(await page.getByTestId('refund').textContent()).toBe('-15.00 SAR');
    await page.getByTestId('confirm-return').click();
    await page.getByTestId('return-dialog').waitFor({ state: 'detached' });
    expect(await select("SELECT unit_price, quantity, total FROM returns WHERE invoice_number = 'INV-1765000000003' ORDER BY id")).toEqual([
      { unit_price: 6, quantity: 2, total: 12 },
      { unit_price: 7.5, quantity: 2, total: 15 },
    ]);
  });

  test('a box line (12 pieces) puts 12 pieces back per box; a fully returned line is dimmed and cannot be picked', async () => {
    const water = await addProduct('مياه', 5, 3, 100);
    await exec("INSERT INTO product_units (product_id, unit_name, conversion_factor, sell_price) VALUES ($1, 'كرتونة', 12, 50)", [water]);
    await soldInvoice('INV-1765000000002', [
      { productId: water, name: 'مياه', quantity: 2, price: 50, cost: 36, unit: { name: 'كرتونة', factor: 12 } },
      { productId: water, name: 'مياه', quantity: 1, price: 5, cost: 3 },
    ]);
    expect(await stockOf(water)).toBe(100 - 24 - 1);
    const page = await returnsScreen();
    await lookUp(page, 'INV-1765000000002');
    const lines = page.getByTestId('returnable-line');
    expect(await lines.count()).toBe(2);
    await lines.nth(0).click();
    await page.getByTestId('return-quantity').fill('5');
    expect(await page.getByTestId('return-quantity').inputValue()).toBe('2');
    expect(await page.getByTestId('refund').textContent()).toBe('-100.00 SAR');
    await page.getByTestId('return-reason').selectOption('تالف');
    await page.getByTestId('confirm-return').click();
    await page.getByTestId('return-dialog').waitFor({ state: 'detached' });
    expect(await stockOf(water)).toBe(100 - 1);
    expect(await select("SELECT change_qty, reason FROM stock_log WHERE product_id = $1 AND reference_type = 'return'", [water])).toEqual([
      { change_qty: 24, reason: 'مرتجع: تالف' },
    ]);

    await lookUp(page, 'INV-1765000000002');
    const boxes = lines.nth(0);
    expect(await boxes.isDisabled()).toBe(true);
    expect(await boxes.textContent()).toContain('مرتجع بالكامل');
    expect(await boxes.getByTestId('already-returned').textContent()).toBe('تم إرجاع 2');
    // The base line of the same product is not blocked by the boxes.
    expect(await lines.nth(1).isDisabled()).toBe(false);
  });

  test('a number that matches no completed invoice gives the warning', async () => {
    const page = await returnsScreen();
    await page.getByTestId('new-return').click();
    await page.getByTestId('invoice-number').fill('INV-NOPE');
    await page.getByTestId('lookup').click();
    await page.getByText('لم يتم العثور على الفاتورة أو هي غير مكتملة').first().waitFor();
    expect(await page.getByTestId('returnable-line').count()).toBe(0);
  });

  test('an on-account sale of 8.63: a return lowers her debt, not the drawer; past her debt the rest is paid in cash; the invoice ends at 0', async () => {
    // The earlier tests' sales and returns were yesterday, before this shift.
    for (const table of ['invoices', 'returns']) await exec(`UPDATE ${table} SET created_at = datetime('now', '-1 day')`);
    await exec("UPDATE shifts SET status = 'closed' WHERE status = 'open'");
    await exec("INSERT INTO shifts (user_id, opening_cash, status) VALUES (1, 10, 'open')");
    const customer = (await exec("INSERT INTO customers (name, balance) VALUES ('نورة', 8.63)")).lastInsertId;
    const balance = async () => (await select<{ balance: number }>('SELECT balance FROM customers WHERE id = $1', [customer]))[0].balance;
    const soap = await addProduct('صابون', 3.75, 2, 10);
    // 2 × 3.75 = 7.50 and 15 % tax 1.13: 8.63 on account.
    const invoiceId = await soldInvoice('INV-1765000000004', [{ productId: soap, name: 'صابون', quantity: 2, price: 3.75, cost: 2 }], {
      tax: 1.13,
      method: 'deferred',
      customer: 'نورة',
    });
    const page = await returnsScreen();
    await lookUp(page, 'INV-1765000000004');
    await page.getByTestId('returnable-line').first().click();
    // Half of 8.63, to the cent: 4.32 off her debt, nothing handed over; shown before confirming.
    await expect.poll(() => page.getByTestId('refund-way').textContent()).toBe('يُخصم المبلغ كله من مديونية العميل نورة — لا يُرد نقد');
    expect(await shownSplit(page)).toEqual(['-4.32 SAR', '4.32 SAR', '0.00 SAR']);
    await page.getByTestId('confirm-return').click();
    await page.getByText('تم إرجاع صابون × 1 بنجاح — من حساب العميل').first().waitFor();
    await page.getByTestId('return-dialog').waitFor({ state: 'detached' });
    expect(await balance()).toBeCloseTo(4.31, 9);

    // She pays 2.00 meanwhile; the second soap (the 4.31 left) clears her 2.31 and 2.00 comes back in cash.
    await exec('UPDATE customers SET balance = 2.31 WHERE id = $1', [customer]);
    await lookUp(page, 'INV-1765000000004');
    await page.getByTestId('returnable-line').first().click();
    await expect.poll(() => page.getByTestId('refund-way').textContent()).toBe(
      'يُخصم 2.31 من مديونية العميل نورة فتُسدَّد كلها، ويُرد الباقي 2.00 نقداً',
    );
    expect(await shownSplit(page)).toEqual(['-4.31 SAR', '2.31 SAR', '2.00 SAR']);
    await page.getByTestId('confirm-return').click();
    await page.getByTestId('return-dialog').waitFor({ state: 'detached' });
    expect(await balance()).toBe(0);
    expect(await select('SELECT total, refund_method, account_refund FROM returns WHERE invoice_id = $1 ORDER BY id', [invoiceId])).toEqual([
      { total: 4.32, refund_method: 'account', account_refund: 4.32 },
      { total: 4.31, refund_method: 'account_cash', account_refund: 2.31 },
    ]);
    await expect.poll(() => page.getByTestId('refund-method').allTextContents()).toEqual(['من حساب العميل 2.31 + نقداً 2.00', 'من حساب العميل']);
    // Wholly returned: its total is 0 to the cent, not a remainder below it.
    expect(await select('SELECT total FROM invoices WHERE id = $1', [invoiceId])).toEqual([{ total: 0 }]);

    // The drawer paid out only the 2.00: opened with 10.00, it should hold 8.00.
    await openScreen(page, 'shifts');
    await page.getByTestId('close-shift').click();
    await page.getByTestId('counted-cash').fill('8');
    await page.getByTestId('confirm-close').click();
    await page.getByTestId('open-shift').waitFor();
    expect(await page.getByTestId('shift-row').first().getByTestId('cell-expected').textContent()).toBe('8.00');
    expect(await page.getByTestId('shift-row').first().getByTestId('cell-difference').textContent()).toBe('+0.00');
  });

  test('a weighed line is returned in part, to three decimals within what is left; a counted line stays whole', async () => {
    const rice = await addProduct('أرز بسمتي', 92, 60, 10, 'kg');
    const tea = await addProduct('شاي', 10, 6, 10);
    await soldInvoice('INV-1765000000005', [
      { productId: rice, name: 'أرز بسمتي', quantity: 1.5, price: 92, cost: 60 },
      { productId: tea, name: 'شاي', quantity: 2, price: 10, cost: 6 },
    ]);
    expect(await stockOf(rice)).toBe(8.5);
    const page = await returnsScreen();
    await lookUp(page, 'INV-1765000000005');
    const lines = page.getByTestId('returnable-line');
    await lines.nth(0).click();
    const quantity = page.getByTestId('return-quantity');
    // Half a kilogram of 1.5 kg at 92.00: 46.00.
    await quantity.fill('0.5');
    expect(await quantity.inputValue()).toBe('0.5');
    expect(await page.getByTestId('refund').textContent()).toBe('-46.00 SAR');
    await page.getByTestId('confirm-return').click();
    await page.getByTestId('return-dialog').waitFor({ state: 'detached' });
    expect(await select("SELECT quantity, total FROM returns WHERE invoice_number = 'INV-1765000000005'")).toEqual([{ quantity: 0.5, total: 46 }]);
    expect(await stockOf(rice)).toBe(9);

    await lookUp(page, 'INV-1765000000005');
    await lines.nth(0).click();
    expect(await page.getByText('الكمية المرتجعة (حد أقصى: 1)').count()).toBe(1);
    for (const [typed, shown] of [
      ['0.1234', '0.123'],
      ['5', '1'],
    ]) {
      await quantity.fill(typed);
      expect(await quantity.inputValue()).toBe(shown);
    }
    await quantity.fill('0');
    expect(await page.getByTestId('confirm-return').isDisabled()).toBe(true);
    // Tea is counted: half a tea is one tea, and so is one and a half.
    await lines.nth(1).click();
    for (const typed of ['0.5', '1.5']) {
      await quantity.fill(typed);
      expect(await quantity.inputValue()).toBe('1');
      expect(await page.getByTestId('refund').textContent()).toBe('-10.00 SAR');
    }
    await page.getByTestId('confirm-return').click();
    await page.getByTestId('return-dialog').waitFor({ state: 'detached' });
    expect(await select("SELECT quantity, total FROM returns WHERE invoice_number = 'INV-1765000000005' AND product_id = $1", [tea])).toEqual([
      { quantity: 1, total: 10 },
    ]);
  });

  test('an older on-account invoice carries only a name two customers share: the user chooses the account before confirming', async () => {
    const first = (await exec("INSERT INTO customers (name, phone, balance) VALUES ('ليلى', '0100', 50)")).lastInsertId;
    const second = (await exec("INSERT INTO customers (name, phone, balance) VALUES ('ليلى', '0111', 6)")).lastInsertId;
    const balances = async () => (await select<{ balance: number }>('SELECT balance FROM customers WHERE id IN ($1, $2) ORDER BY id', [first, second])).map((r) => r.balance);
    const milk = await addProduct('حليب', 9, 6, 10);
    // Written before invoices named their customer: 2 × 9.00 on account to "ليلى".
    await soldInvoice('INV-1765000000006', [{ productId: milk, name: 'حليب', quantity: 2, price: 9, cost: 6 }], { method: 'deferred', customer: 'ليلى' });
    const page = await returnsScreen();
    await lookUp(page, 'INV-1765000000006');
    await page.getByTestId('returnable-line').first().click();
    await expect.poll(() => page.getByTestId('refund-way').textContent()).toBe('يوجد أكثر من عميل باسم ليلى — اختر الحساب الذي يُخصم منه المرتجع');
    expect(await page.getByTestId('confirm-return').isDisabled()).toBe(true);
    expect(await page.getByTestId('refund-customer').locator('option').allTextContents()).toEqual([
      'اختر حساب العميل',
      'ليلى — 0100 — مديونية 50.00',
      'ليلى — 0111 — مديونية 6.00',
    ]);
    // The second: 9.00 back, 6.00 off her debt and 3.00 in cash.
    await page.getByTestId('refund-customer').selectOption(String(second));
    await expect.poll(() => page.getByTestId('refund-way').textContent()).toBe('يُخصم 6.00 من مديونية العميل ليلى فتُسدَّد كلها، ويُرد الباقي 3.00 نقداً');
    expect(await shownSplit(page)).toEqual(['-9.00 SAR', '6.00 SAR', '3.00 SAR']);
    await page.getByTestId('confirm-return').click();
    await page.getByTestId('return-dialog').waitFor({ state: 'detached' });
    expect(await balances()).toEqual([50, 0]);
    expect(await select("SELECT refund_method, account_refund FROM returns WHERE invoice_number = 'INV-1765000000006'")).toEqual([
      { refund_method: 'account_cash', account_refund: 6 },
    ]);
  });

  test('a debt that moves after the split was shown refuses the return and shows the split again', async () => {
    const customer = (await exec("INSERT INTO customers (name, balance) VALUES ('رامي', 20)")).lastInsertId;
    const [{ uid }] = await select<{ uid: string }>('SELECT uid FROM customers WHERE id = $1', [customer]);
    const juice = await addProduct('عصير', 10, 6, 10);
    const invoiceId = await soldInvoice('INV-1765000000007', [{ productId: juice, name: 'عصير', quantity: 2, price: 10, cost: 6 }], {
      method: 'deferred',
      customer: 'رامي',
    });
    await exec('UPDATE invoices SET customer_uid = $1 WHERE id = $2', [uid, invoiceId]);
    const page = await returnsScreen();
    await lookUp(page, 'INV-1765000000007');
    await page.getByTestId('returnable-line').first().click();
    await expect.poll(() => shownSplit(page)).toEqual(['-10.00 SAR', '10.00 SAR', '0.00 SAR']);
    // He pays 16.00 of his 20.00 meanwhile: 4.00 is left to take off, so 6.00 would be paid in cash.
    await exec('UPDATE customers SET balance = 4 WHERE id = $1', [customer]);
    await page.getByTestId('confirm-return').click();
    await page.getByText('حساب العميل تغيّر — راجع المبلغ المخصوم من المديونية والمبلغ النقدي ثم أكّد من جديد').first().waitFor();
    await expect.poll(() => shownSplit(page)).toEqual(['-10.00 SAR', '4.00 SAR', '6.00 SAR']);
    expect(await select("SELECT COUNT(*) AS n FROM returns WHERE invoice_number = 'INV-1765000000007'")).toEqual([{ n: 0 }]);
    await page.getByTestId('confirm-return').click();
    await page.getByTestId('return-dialog').waitFor({ state: 'detached' });
    expect(await select('SELECT balance FROM customers WHERE id = $1', [customer])).toEqual([{ balance: 0 }]);
    expect(await select("SELECT refund_method, account_refund FROM returns WHERE invoice_number = 'INV-1765000000007'")).toEqual([
      { refund_method: 'account_cash', account_refund: 4 },
    ]);
  });
});
