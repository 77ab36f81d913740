// Cash shifts in Chromium against a real pos-serve: open, sell inside the shift, close, history.
import { afterEach, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { screenshot } from '../support/browser';
import { INSTALLED, fileHostSession, openScreen, WIDE } from '../support/session';
import { NO_SHIFT, SALE_NEEDS_SHIFT, closeShiftWith, openShiftWith, payExpense, returnOne, sellInCash } from '../support/till';
import { sqlOn } from '../support/sql';

let serve: PosServe;
const { select, exec } = sqlOn(() => serve);

const session = fileHostSession({
  seed: { settings: { ...INSTALLED, currency: 'SAR' }, users: [{ name: 'مدير', pin: '1111', role: 'admin' }] },
  ready: (s) => (serve = s),
});

async function shiftsScreen(): Promise<Page> {
  return session.signedInAt(serve, { pin: '1111' }, 'shifts', { viewport: WIDE });
}

const firstRow = (page: Page) => page.getByTestId('shift-row').first();
const openShifts = () => select<{ id: number }>("SELECT id FROM shifts WHERE status = 'open' ORDER BY id");
const countOf = async (table: string) => (await select<{ n: number }>(`SELECT COUNT(*) AS n FROM ${table}`))[0].n;
const toast = (page: Page, text: string) => page.locator('.toast').getByText(text, { exact: true }).first();

describe('cash shifts', () => {
  test('open with 200 by the signed-in user, sell 320, spend 40, close with 400: expected 480 and a shortage of 80', async () => {
    const page = await shiftsScreen();
    await page.getByTestId('open-shift').click();
    await page.getByTestId('opening-cash').fill('200');
    await page.getByTestId('confirm-open').click();
    await page.getByTestId('open-banner').waitFor();
    expect(await page.getByTestId('banner-opening').textContent()).toBe('200.00');
    const [shift] = await select<{ id: number; user_id: number; opening_cash: number; status: string }>(
      "SELECT id, user_id, opening_cash, status FROM shifts WHERE status = 'open'",
    );
    const [admin] = await select<{ id: number }>("SELECT id FROM users WHERE name = 'مدير'");
    expect(shift).toMatchObject({ user_id: admin.id, opening_cash: 200, status: 'open' });

    await exec("INSERT INTO invoices (invoice_number, total, status, shift_id) VALUES ('INV-A', 300, 'completed', $1)", [shift.id]);
    await exec("INSERT INTO invoices (invoice_number, total, status, shift_id) VALUES ('INV-B', 20, 'completed', $1)", [shift.id]);
    await exec("INSERT INTO expenses (title, amount) VALUES ('ice', 40)");

    await page.getByTestId('close-shift').click();
    await page.getByTestId('counted-cash').fill('400');
    await page.getByTestId('confirm-close').click();
    await page.getByTestId('open-shift').waitFor();
    expect(await page.getByTestId('open-banner').count()).toBe(0);
    expect(await firstRow(page).getByTestId('cell-expected').textContent()).toBe('480.00');
    expect(await firstRow(page).getByTestId('cell-difference').textContent()).toBe('-80.00');
    await screenshot(page, 'shifts-history');
    expect(await select('SELECT closing_cash, expected_cash, total_sales, total_invoices, status FROM shifts WHERE id = $1', [shift.id])).toEqual([
      { closing_cash: 400, expected_cash: 480, total_sales: 320, total_invoices: 2, status: 'closed' },
    ]);
  });

  test('expected cash counts the drawer: cash sales less cash expenses, while the sales figure keeps every method', async () => {
    await exec("UPDATE shifts SET status = 'closed' WHERE status = 'open'");
    await exec('DELETE FROM expenses');
    const page = await shiftsScreen();
    await page.getByTestId('open-shift').click();
    await page.getByTestId('opening-cash').fill('50');
    await page.getByTestId('confirm-open').click();
    await page.getByTestId('open-banner').waitFor();
    const [shift] = await select<{ id: number }>("SELECT id FROM shifts WHERE status = 'open'");
    const sale = (number: string, total: number, method: string) =>
      exec("INSERT INTO invoices (invoice_number, total, payment_method, status, shift_id) VALUES ($1, $2, $3, 'completed', $4)", [number, total, method, shift.id]);
    await sale('INV-C1', 40.02, 'cash');
    await sale('INV-V1', 70.87, 'visa');
    await sale('INV-D1', 61, 'deferred');
    // Paid from the drawer, and paid by card: only the first leaves the till.
    await exec("INSERT INTO expenses (title, amount, notes) VALUES ('ثلج', 36, 'cash'), ('إنترنت', 20, 'vodafone')");
    // A debt collected by card never reaches the drawer.
    await exec("INSERT INTO vouchers (voucher_number, type, amount, reference_type, payment_method) VALUES ('RCV-1', 'receipt', 25, 'customer', 'visa')");

    await page.getByTestId('close-shift').click();
    await page.getByTestId('counted-cash').fill('54.02');
    await page.getByTestId('confirm-close').click();
    await page.getByTestId('open-shift').waitFor();
    expect(await firstRow(page).getByTestId('cell-expected').textContent()).toBe('54.02');
    expect(await firstRow(page).getByTestId('cell-difference').textContent()).toBe('+0.00');
    const [closed] = await select<{ expected_cash: number; total_sales: number; total_invoices: number }>(
      'SELECT expected_cash, total_sales, total_invoices FROM shifts WHERE id = $1',
      [shift.id],
    );
    expect(closed.expected_cash).toBeCloseTo(54.02, 9);
    expect(closed.total_sales).toBeCloseTo(171.89, 9);
    expect(closed.total_invoices).toBe(3);
  });

  test('a shift opened elsewhere after the screen loaded is not doubled: the open is refused with a message', async () => {
    await exec("UPDATE shifts SET status = 'closed' WHERE status = 'open'");
    const page = await shiftsScreen();
    await page.getByTestId('open-shift').click();
    await exec("INSERT INTO shifts (user_id, opening_cash, status) VALUES (1, 50, 'open')");
    await page.getByTestId('confirm-open').click();
    await page.locator('.toast').getByText('توجد وردية مفتوحة بالفعل — أغلقها أولاً', { exact: true }).waitFor();
    expect(await select("SELECT opening_cash FROM shifts WHERE status = 'open'")).toEqual([{ opening_cash: 50 }]);
    // The screen now shows the shift that is open.
    await page.getByTestId('open-banner').waitFor();
  });

  test('closing a shift already closed elsewhere keeps its figures and says so', async () => {
    const page = await shiftsScreen();
    await page.getByTestId('close-shift').click();
    await exec("UPDATE shifts SET status = 'closed', closing_cash = 77 WHERE status = 'open'");
    await page.getByTestId('counted-cash').fill('5');
    await page.getByTestId('confirm-close').click();
    await page.locator('.toast').getByText('هذه الوردية مغلقة بالفعل', { exact: true }).waitFor();
    // The list is read again after the refusal.
    await expect.poll(() => firstRow(page).getByTestId('cell-closing').textContent()).toBe('77.00');
    expect(await select("SELECT closing_cash FROM shifts WHERE closing_cash = 5")).toEqual([]);
  });

  test('a cleared counted-cash field stores no value and shows "-" for it and the difference', async () => {
    await exec('DELETE FROM expenses');
    await exec("INSERT INTO shifts (user_id, opening_cash, status) VALUES (1, 10, 'open')");
    const page = await shiftsScreen();
    await page.getByTestId('close-shift').click();
    await page.getByTestId('counted-cash').fill('');
    await page.getByTestId('confirm-close').click();
    await page.getByTestId('open-shift').waitFor();
    expect(await firstRow(page).getByTestId('cell-closing').textContent()).toBe('-');
    expect(await firstRow(page).getByTestId('cell-difference').textContent()).toBe('-');
    expect(await firstRow(page).getByTestId('cell-expected').textContent()).toBe('10.00');
  });

  test('expected cash counts all seven movements of the drawer, each once, made on their own screens', async () => {
    await exec("UPDATE shifts SET status = 'closed' WHERE status = 'open'");
    for (const table of ['expenses', 'vouchers', 'returns']) await exec(`DELETE FROM ${table}`);
    await exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('tax_enabled', '0')");
    await exec("INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('شاي', 10, 6, 50), ('قهوة', 23, 15, 50)");
    await exec("INSERT INTO customers (name, balance) VALUES ('سعيد', 50)");
    const page = await shiftsScreen();

    // Yesterday's shift sold two teas for 20.00 in cash.
    await openShiftWith(page, '0');
    await sellInCash(page, 'شاي', 2);
    await closeShiftWith(page, '20');
    const [{ invoice_number: earlier }] = await select<{ invoice_number: string }>("SELECT invoice_number FROM invoices WHERE total = 20 ORDER BY id DESC LIMIT 1");

    // Today: opening 100.00, a cash sale of 2 × 23.00 = 46.00.
    await openShiftWith(page, '100');
    await sellInCash(page, 'قهوة', 2);
    // A tea of yesterday's invoice given back: 10.00 in cash from today's drawer.
    expect(await returnOne(page, earlier)).toBe('-10.00 SAR');
    // An expense of 12.50 paid in cash.
    await payExpense(page, 'ثلج', '12.50');
    // سعيد pays 20.00 of his debt in cash (its receipt voucher is the same money, counted once).
    await openScreen(page, 'customers');
    await page.locator('[data-testid="customer-card"][data-name="سعيد"]').getByTestId('pay-debt').click();
    await page.getByTestId('payment-amount').fill('20');
    await page.getByTestId('confirm-payment').click();
    await page.getByTestId('payment-dialog').waitFor({ state: 'detached' });
    // A cash receipt voucher of 30.00 and a cash payment voucher of 7.25.
    await openScreen(page, 'vouchers');
    for (const [type, amount] of [['receipt', '30'], ['payment', '7.25']] as const) {
      await page.getByTestId('new-voucher').click();
      await page.getByTestId(`voucher-type-${type}`).click();
      await page.getByTestId('voucher-amount-input').fill(amount);
      await page.getByTestId('voucher-description').fill(type === 'receipt' ? 'رأس مال' : 'نقل');
      await page.getByTestId('voucher-save').click();
      await page.getByTestId('voucher-dialog').waitFor({ state: 'detached' });
    }
    await expect.poll(() => page.getByTestId('voucher-row').count()).toBe(3);

    // 100 + 46 − 10 − 12.50 + 20 + 30 − 7.25 = 166.25; counted 160.00 is 6.25 short.
    expect(await closeShiftWith(page, '160')).toBe('166.25');
    expect(await firstRow(page).getByTestId('cell-difference').textContent()).toBe('-6.25');
    await screenshot(page, 'shifts-drawer');
    const [today] = await select<{ id: number; expected_cash: number; total_sales: number }>(
      'SELECT id, expected_cash, total_sales FROM shifts ORDER BY id DESC LIMIT 1',
    );
    expect(today).toMatchObject({ expected_cash: 166.25, total_sales: 46 });
    // Each movement names the shift it was paid in.
    for (const table of ['returns', 'expenses', 'vouchers'])
      expect(await select(`SELECT COUNT(*) AS n FROM ${table} WHERE shift_id IS NOT $1`, [today.id])).toEqual([{ n: 0 }]);
  });

  test('vouchers stored without a payment method (older rows, or from an older till) are cash in the expected cash', async () => {
    await exec("UPDATE shifts SET status = 'closed' WHERE status = 'open'");
    for (const table of ['expenses', 'vouchers', 'returns']) await exec(`DELETE FROM ${table}`);
    const page = await shiftsScreen();
    await openShiftWith(page, '100');
    const [shift] = await openShifts();
    // A receipt of 30.00 written before vouchers named their till and shift, since the opening.
    await exec("INSERT INTO vouchers (voucher_number, type, amount, reference_type, payment_method) VALUES ('RCV-OLD', 'receipt', 30, 'other', NULL)");
    // A payment of 7.25 from an older till that named the shift but no method.
    await exec("INSERT INTO vouchers (voucher_number, type, amount, reference_type, payment_method, shift_id) VALUES ('PAY-OLD', 'payment', 7.25, 'other', NULL, $1)", [shift.id]);
    // A receipt of 50.00 by card in the same shift stays out of the drawer.
    await exec("INSERT INTO vouchers (voucher_number, type, amount, reference_type, payment_method, shift_id) VALUES ('RCV-CARD', 'receipt', 50, 'other', 'card', $1)", [shift.id]);

    // 100 + 30 − 7.25 = 122.75.
    expect(await closeShiftWith(page, '122.75')).toBe('122.75');
    expect(await firstRow(page).getByTestId('cell-difference').textContent()).toBe('+0.00');
    expect(await select('SELECT expected_cash FROM shifts WHERE id = $1', [shift.id])).toEqual([{ expected_cash: 122.75 }]);
  });
});

describe('cash moved while no shift is open', () => {
  const newestShiftOf = async (table: string) => (await select<{ shift_id: number | null }>(`SELECT shift_id FROM ${table} ORDER BY id DESC LIMIT 1`))[0]?.shift_id;
  const customerCard = (page: Page, name: string) => page.locator(`[data-testid="customer-card"][data-name="${name}"]`);

  interface CashMovement {
    what: string;
    language: 'ar' | 'en';
    table: string;
    /** Opens the movement's screen and fills its dialog, up to the press that writes it. */
    fill: (page: Page, invoiceNumber: string) => Promise<void>;
    save: string;
    dialog: string;
    /** The drawer after it, opened with 100.00, figured by hand. */
    expected: string;
  }

  const movements: CashMovement[] = [
    {
      what: 'a cash receipt voucher of 30.00',
      language: 'ar',
      table: 'vouchers',
      fill: async (page) => {
        await openScreen(page, 'vouchers');
        await page.getByTestId('new-voucher').click();
        await page.getByTestId('voucher-type-receipt').click();
        await page.getByTestId('voucher-amount-input').fill('30');
        await page.getByTestId('voucher-description').fill('رأس مال');
      },
      save: 'voucher-save',
      dialog: 'voucher-dialog',
      expected: '130.00',
    },
    {
      what: 'a cash expense of 20.00',
      language: 'en',
      table: 'expenses',
      fill: async (page) => {
        await openScreen(page, 'expenses');
        await page.getByTestId('add-expense').click();
        await page.getByTestId('expense-description').fill('ثلج');
        await page.getByTestId('expense-amount').fill('20');
      },
      save: 'expense-save',
      dialog: 'expense-dialog',
      expected: '80.00',
    },
    {
      what: 'a debt payment of 10.00 in cash',
      language: 'ar',
      table: 'vouchers',
      fill: async (page) => {
        await openScreen(page, 'customers');
        await customerCard(page, 'عميل الدرج').getByTestId('pay-debt').click();
        await page.getByTestId('payment-amount').fill('10');
      },
      save: 'confirm-payment',
      dialog: 'payment-dialog',
      expected: '110.00',
    },
    {
      what: 'a refund of 12.60 in cash',
      language: 'en',
      table: 'returns',
      fill: async (page, invoiceNumber) => {
        await openScreen(page, 'returns');
        await page.getByTestId('new-return').click();
        await page.getByTestId('invoice-number').fill(invoiceNumber);
        await page.getByTestId('invoice-number').press('Enter');
        await page.getByTestId('returnable-line').first().click();
        expect(await page.getByTestId('refund').textContent()).toBe('-12.60 SAR');
      },
      save: 'confirm-return',
      dialog: 'return-dialog',
      expected: '87.40',
    },
  ];

  test.each(movements)('$what on a screen opened in its shift, after that shift was closed on another screen, is refused ($language); in the next shift it counts', async (m) => {
    await exec("UPDATE shifts SET status = 'closed' WHERE status = 'open'");
    await exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('tax_enabled', '0')");
    await exec("INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) SELECT 'بن يمني', 12.6, 8, 50 WHERE NOT EXISTS (SELECT 1 FROM products WHERE name_ar = 'بن يمني')");
    await exec("DELETE FROM customers WHERE name = 'عميل الدرج'");
    await exec("INSERT INTO customers (name, balance) VALUES ('عميل الدرج', 40)");
    const page = await session.signedIn(serve, { pin: '1111' }, { viewport: WIDE, language: m.language });
    const elsewhere = await session.signedIn(serve, { pin: '1111' }, { viewport: WIDE });

    // The first shift opens with nothing and sells one coffee for 12.60.
    await openShiftWith(page, '0');
    await sellInCash(page, 'بن يمني', 1);
    const [{ invoice_number }] = await select<{ invoice_number: string }>('SELECT invoice_number FROM invoices ORDER BY id DESC LIMIT 1');
    await m.fill(page, invoice_number);
    // The shift is closed on another screen while the dialog is open: it held the coffee's 12.60.
    expect(await closeShiftWith(elsewhere, '12.6')).toBe('12.60');
    expect(await openShifts()).toEqual([]);

    const before = await countOf(m.table);
    await page.getByTestId(m.save).click();
    await toast(page, NO_SHIFT[m.language]).waitFor();
    // Nothing is written, and the dialog keeps what was entered for the next try.
    expect(await countOf(m.table)).toBe(before);
    expect(await select("SELECT balance FROM customers WHERE name = 'عميل الدرج'")).toEqual([{ balance: 40 }]);
    expect(await page.getByTestId(m.dialog).isVisible()).toBe(true);

    // With the next shift open (100.00), the same press writes it, in that shift.
    await openShiftWith(elsewhere, '100');
    const [next] = await openShifts();
    await page.getByTestId(m.save).click();
    await page.getByTestId(m.dialog).waitFor({ state: 'detached' });
    expect(await countOf(m.table)).toBe(before + 1);
    expect(await newestShiftOf(m.table)).toBe(next.id);
    expect(await closeShiftWith(page, m.expected)).toBe(m.expected);
  });

  test('card, wallet, transfer and account money needs no shift, and moves no drawer', async () => {
    await exec("UPDATE shifts SET status = 'closed' WHERE status = 'open'");
    await exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('tax_enabled', '0')");
    await exec("INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) SELECT 'بن يمني', 12.6, 8, 50 WHERE NOT EXISTS (SELECT 1 FROM products WHERE name_ar = 'بن يمني')");
    await exec("DELETE FROM customers WHERE name IN ('عميلة الحساب', 'عميل البطاقة')");
    await exec("INSERT INTO customers (name, balance) VALUES ('عميلة الحساب', 0), ('عميل البطاقة', 40)");
    const page = await shiftsScreen();
    // Sold on her account in a shift that has since closed: 12.60 owed.
    await openShiftWith(page, '0');
    await openScreen(page, 'sales');
    await page.getByTestId('product-card').filter({ has: page.getByTestId('card-name').getByText('بن يمني', { exact: true }) }).click();
    await page.getByTestId('customer-field').fill('عميلة الحساب');
    await page.getByTestId('pay-button').click();
    await page.getByTestId('method-deferred').click();
    await page.getByTestId('complete-sale').click();
    await page.getByTestId('success-dialog').waitFor();
    await page.getByTestId('finish-no-print').click();
    const [{ invoice_number }] = await select<{ invoice_number: string }>('SELECT invoice_number FROM invoices ORDER BY id DESC LIMIT 1');
    expect(await closeShiftWith(page, '0')).toBe('0.00');
    const written = { expenses: await countOf('expenses'), vouchers: await countOf('vouchers'), returns: await countOf('returns') };

    // No shift open: an expense by card, a voucher by card and one by transfer, a debt paid by wallet.
    await openScreen(page, 'expenses');
    await page.getByTestId('add-expense').click();
    await page.getByTestId('expense-description').fill('إنترنت');
    await page.getByTestId('expense-amount').fill('25');
    await page.getByTestId('expense-method-select').selectOption('visa');
    await page.getByTestId('expense-save').click();
    await page.getByTestId('expense-dialog').waitFor({ state: 'detached' });
    await openScreen(page, 'vouchers');
    for (const [method, amount] of [['card', '50'], ['transfer', '15']]) {
      await page.getByTestId('new-voucher').click();
      await page.getByTestId('voucher-amount-input').fill(amount);
      await page.getByTestId('voucher-description').fill('دفعة');
      await page.getByTestId(`voucher-method-${method}`).click();
      await page.getByTestId('voucher-save').click();
      await page.getByTestId('voucher-dialog').waitFor({ state: 'detached' });
    }
    await openScreen(page, 'customers');
    await customerCard(page, 'عميل البطاقة').getByTestId('pay-debt').click();
    await page.getByTestId('payment-amount').fill('7');
    await page.getByTestId('payment-method').selectOption('vodafone');
    await page.getByTestId('confirm-payment').click();
    await page.getByTestId('payment-dialog').waitFor({ state: 'detached' });
    // Her coffee back: the whole 12.60 comes off her debt, none from a drawer.
    expect(await returnOne(page, invoice_number)).toBe('-12.60 SAR');
    expect(await select("SELECT name, balance FROM customers WHERE name IN ('عميلة الحساب', 'عميل البطاقة') ORDER BY id")).toEqual([
      { name: 'عميلة الحساب', balance: 0 },
      { name: 'عميل البطاقة', balance: 33 },
    ]);
    expect(await select('SELECT refund_method, account_refund, shift_id FROM returns ORDER BY id DESC LIMIT 1')).toEqual([
      { refund_method: 'account', account_refund: 12.6, shift_id: null },
    ]);
    expect({ expenses: await countOf('expenses'), vouchers: await countOf('vouchers'), returns: await countOf('returns') }).toEqual({
      expenses: written.expenses + 1,
      vouchers: written.vouchers + 3,
      returns: written.returns + 1,
    });
    expect(await page.locator('.toast').getByText(NO_SHIFT.ar, { exact: true }).count()).toBe(0);
    // None of it is in the next shift's drawer.
    await openShiftWith(page, '50');
    expect(await closeShiftWith(page, '50')).toBe('50.00');
  });
});

describe('a sale while no shift is open', () => {
  interface SaleCase {
    what: string;
    method: 'cash' | 'visa' | 'deferred';
    language: 'ar' | 'en';
    /** The customer an on-account sale goes to. */
    customer?: string;
    /** The next shift's expected cash, opened with 100.00, figured by hand. */
    expected: string;
  }

  const sales: SaleCase[] = [
    { what: 'a cash sale of 2 × 11.50 = 23.00', method: 'cash', language: 'ar', expected: '123.00' },
    { what: 'a cash sale of 2 × 11.50 = 23.00', method: 'cash', language: 'en', expected: '123.00' },
    // Card and account money never reach the drawer: 100.00.
    { what: 'a card sale of 23.00', method: 'visa', language: 'en', expected: '100.00' },
    { what: 'a sale of 23.00 on account', method: 'deferred', language: 'ar', customer: 'عميل الآجل', expected: '100.00' },
  ];

  // The interface language is the shop's setting, read by every page of the host.
  afterEach(() => exec("DELETE FROM settings WHERE key = 'language'"));

  test.each(sales)('$what on a cashier screen shown in its shift, after that shift was closed on another page, is refused ($language) and the cart kept; in the next shift it is sold', async (c) => {
    await exec("UPDATE shifts SET status = 'closed' WHERE status = 'open'");
    await exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('tax_enabled', '0'), ('language', $1)", [c.language]);
    const name = `كعك ${c.method} ${c.language}`;
    const product = (await exec("INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ($1, 11.5, 7, 40)", [name])).lastInsertId;
    const stock = () => select('SELECT p.stock_qty, (SELECT COUNT(*) FROM stock_log l WHERE l.product_id = p.id) AS logged FROM products p WHERE p.id = $1', [product]);
    const account = () => select('SELECT balance, total_purchases FROM customers WHERE name = $1', [c.customer]);
    if (c.customer) {
      await exec('DELETE FROM customers WHERE name = $1', [c.customer]);
      await exec('INSERT INTO customers (name, balance, total_purchases) VALUES ($1, 0, 0)', [c.customer]);
    }
    const page = await session.signedIn(serve, { pin: '1111' }, { viewport: WIDE, language: c.language });
    const elsewhere = await session.signedIn(serve, { pin: '1111' }, { viewport: WIDE });

    // The first shift opens with 50.00, and the cashier screen is shown in it.
    await openShiftWith(elsewhere, '50');
    const [first] = await openShifts();
    await openScreen(page, 'sales');
    const card = page.getByTestId('product-card').filter({ has: page.getByTestId('card-name').getByText(name, { exact: true }) });
    await card.click();
    await card.click();
    await expect.poll(() => page.getByTestId('total-total').textContent()).toBe('23.00');
    if (c.customer) await page.getByTestId('customer-field').fill(c.customer);
    await page.getByTestId('pay-button').click();
    await page.getByTestId(`method-${c.method}`).click();

    // The first shift is closed on the other page: it held its 50.00 and nothing more.
    expect(await closeShiftWith(elsewhere, '50')).toBe('50.00');
    expect(await openShifts()).toEqual([]);

    const invoices = await countOf('invoices');
    await page.getByTestId('complete-sale').click();
    await toast(page, SALE_NEEDS_SHIFT[c.language]).waitFor();
    // Nothing is written: no invoice, the stock and the account as they were; the cart and the dialog stay.
    expect(await countOf('invoices')).toBe(invoices);
    expect(await stock()).toEqual([{ stock_qty: 40, logged: 0 }]);
    if (c.customer) expect(await account()).toEqual([{ balance: 0, total_purchases: 0 }]);
    expect(await page.getByTestId('payment-dialog').isVisible()).toBe(true);
    expect(await page.getByTestId('cart-line').count()).toBe(1);
    expect(await card.getByTestId('card-qty').textContent()).toBe('2');

    // The next shift opens with 100.00 on the other page; the same press on the same screen sells into it.
    await openShiftWith(elsewhere, '100');
    const [next] = await openShifts();
    await page.getByTestId('complete-sale').click();
    await page.getByTestId('success-dialog').waitFor();
    expect(await select('SELECT shift_id, total, payment_method FROM invoices ORDER BY id DESC LIMIT 1')).toEqual([
      { shift_id: next.id, total: 23, payment_method: c.method },
    ]);
    expect(await stock()).toEqual([{ stock_qty: 38, logged: 1 }]);
    if (c.customer) expect(await account()).toEqual([{ balance: 23, total_purchases: 23 }]);
    await page.getByTestId('finish-no-print').click();
    await page.getByTestId('success-dialog').waitFor({ state: 'detached' });

    expect(await closeShiftWith(elsewhere, c.expected)).toBe(c.expected);
    // The first shift's closing stands, with no sale in it.
    expect(await select('SELECT expected_cash, total_sales, total_invoices FROM shifts WHERE id = $1', [first.id])).toEqual([
      { expected_cash: 50, total_sales: 0, total_invoices: 0 },
    ]);
    expect(await select('SELECT COUNT(*) AS n FROM invoices WHERE shift_id = $1', [first.id])).toEqual([{ n: 0 }]);
  });
});
