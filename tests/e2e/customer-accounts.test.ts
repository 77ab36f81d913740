// A sale on account belongs to the customer it was sold to, in Chromium against a real pos-serve:
// sold from the cashier screen, the customer renamed, deleted or sharing a name on the customers
// screen, then a return on the returns screen that says before it is confirmed what comes off the
// debt and what is paid in cash, and the drawer that counts only that cash.
import { beforeEach, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { INSTALLED, USERS, WIDE, fileHostSession, openScreen } from '../support/session';
import { sqlOn } from '../support/sql';
import { closeShiftWith, openShiftWith } from '../support/till';

let serve: PosServe;
const { select, exec } = sqlOn(() => serve);

// 5 % tax: two cups at 12.00 are 24.00 + 1.20 = 25.20, and one cup given back refunds 12.60.
const session = fileHostSession({
  seed: { settings: { ...INSTALLED, currency: 'SAR', tax_enabled: '1', tax_rate: '5' }, users: [USERS.admin] },
  ready: (s) => (serve = s),
});

beforeEach(async () => {
  for (const table of ['returns', 'invoice_items', 'invoices', 'vouchers', 'customers', 'stock_log', 'products']) await exec(`DELETE FROM ${table}`);
  await exec("UPDATE shifts SET status = 'closed' WHERE status = 'open'");
  await exec("INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('كوب', 12, 8, 50)");
});

const customerCard = (page: Page, name: string) => page.locator(`[data-testid="customer-card"][data-name="${name}"]`);
const text = (page: Page, id: string) => page.getByTestId(id).textContent();
const toast = (page: Page, message: string) => page.locator('.toast').getByText(message, { exact: true }).first().waitFor();

interface Customer {
  id: number;
  name: string;
  uid: string;
  balance: number;
}
const customersNamed = (name: string) => select<Customer>('SELECT id, name, uid, balance FROM customers WHERE name = $1 ORDER BY id', [name]);

/** Administrator's page with every question answered yes, a shift opened with 100.00 in the drawer. */
async function tillWithShift(): Promise<Page> {
  const page = await session.signedIn(serve, 'admin', { viewport: WIDE, acceptDialogs: true });
  await openShiftWith(page, '100');
  return page;
}

/** Two cups in the cashier screen's cart: 25.20 with the tax. */
async function twoCupsInCart(page: Page): Promise<void> {
  await openScreen(page, 'sales');
  const cup = page.getByTestId('product-card').filter({ has: page.getByTestId('card-name').getByText('كوب', { exact: true }) });
  await cup.click();
  await cup.click();
  await expect.poll(() => text(page, 'total-total')).toBe('25.20');
}

/** Picks the suggestion holding `pick` (a phone tells apart two customers of one name) and sees it picked. */
async function pickSuggestion(page: Page, pick: string): Promise<void> {
  await page.getByTestId('customer-suggestion').filter({ hasText: pick }).click();
  // The one picked shows under the field, with the phone that tells it from another of its name.
  expect(await text(page, 'picked-customer')).toContain(pick);
}

/** Asks to complete the cart's sale on account: the payment dialog, the method, the button. */
async function payOnAccount(page: Page): Promise<void> {
  await page.getByTestId('pay-button').click();
  await page.getByTestId('method-deferred').click();
  await page.getByTestId('complete-sale').click();
}

/** What the screen answers a sale with: 'sold' once it is written, else the warnings it shows. */
async function saleAnswer(page: Page): Promise<string | string[]> {
  const sold = page.getByTestId('success-dialog');
  const warnings = page.locator('.toast[data-toast-type="warning"]');
  await sold.or(warnings).first().waitFor();
  return (await sold.count()) > 0 ? 'sold' : warnings.allTextContents();
}

/**
 * Sells two cups on account from the cashier screen: the customer's name typed, and when `pick` is
 * given, the suggestion holding that text picked. Gives the invoice's number.
 */
async function twoCupsOnAccount(page: Page, typed: string, pick?: string): Promise<string> {
  await twoCupsInCart(page);
  await page.getByTestId('customer-field').fill(typed);
  if (pick !== undefined) await pickSuggestion(page, pick);
  await payOnAccount(page);
  await page.getByTestId('success-dialog').waitFor();
  await page.getByTestId('finish-no-print').click();
  await page.getByTestId('success-dialog').waitFor({ state: 'detached' });
  const [invoice] = await select<{ invoice_number: string }>('SELECT invoice_number FROM invoices ORDER BY id DESC LIMIT 1');
  return invoice.invoice_number;
}

/** Looks up the invoice on the returns screen and picks its line, one cup to give back. */
async function pickCup(page: Page, number: string): Promise<void> {
  await openScreen(page, 'returns');
  await page.getByTestId('new-return').click();
  await page.getByTestId('invoice-number').fill(number);
  await page.getByTestId('invoice-number').press('Enter');
  await page.getByTestId('returnable-line').first().click();
  expect(await page.getByTestId('return-quantity').inputValue()).toBe('1');
}

/** What the dialog shows of the refund before it is confirmed. */
async function shownRefund(page: Page, way: string) {
  await expect.poll(() => text(page, 'refund-way')).toBe(way);
  return { refund: await text(page, 'refund'), offDebt: await text(page, 'refund-account'), cash: await text(page, 'refund-cash') };
}

async function confirmReturn(page: Page): Promise<void> {
  await page.getByTestId('confirm-return').click();
  await page.getByTestId('return-dialog').waitFor({ state: 'detached' });
}

/** The invoices the detail of the customer (by id) lists, as shown. */
async function detailInvoices(page: Page, id: number): Promise<string[]> {
  await openScreen(page, 'customers');
  await page.locator(`[data-testid="customer-card"][data-id="${id}"]`).getByTestId('customer-name').click();
  const detail = page.getByTestId('customer-detail');
  // The list is read once the dialog shows: its rows, or its empty text, once the read is answered.
  await detail.getByTestId('detail-invoice').or(detail.getByTestId('detail-no-invoices')).first().waitFor();
  expect(await detail.getByTestId('detail-invoices-reading').count()).toBe(0);
  const rows = await detail.getByTestId('detail-invoice').allTextContents();
  await detail.getByRole('button', { name: 'إغلاق' }).click();
  await detail.waitFor({ state: 'detached' });
  return rows;
}

describe('a sale on account follows the customer it was sold to', () => {
  test('Mona, renamed "Mona Khalil" after buying 25.20 on account, with her old name given to a new customer owing 13.80: the return comes off her debt and her detail lists the invoice', async () => {
    await exec("INSERT INTO customers (name, phone) VALUES ('Mona', '0100')");
    const page = await tillWithShift();
    const number = await twoCupsOnAccount(page, 'Mon', 'Mona');
    const [mona] = await customersNamed('Mona');
    expect(mona.balance).toBeCloseTo(25.2, 9);
    expect(await select('SELECT customer_name, customer_uid FROM invoices WHERE invoice_number = $1', [number])).toEqual([
      { customer_name: 'Mona', customer_uid: mona.uid },
    ]);

    // Renamed on the customers screen; a new customer then takes the name and owes 13.80 of her own.
    await openScreen(page, 'customers');
    await customerCard(page, 'Mona').getByTestId('edit-customer').click();
    await page.locator('[data-testid="customer-form"] [data-field="name"]').fill('Mona Khalil');
    await page.getByTestId('save-customer').click();
    await customerCard(page, 'Mona Khalil').waitFor();
    await page.getByTestId('new-customer').click();
    await page.locator('[data-testid="customer-form"] [data-field="name"]').fill('Mona');
    await page.getByTestId('save-customer').click();
    await customerCard(page, 'Mona').waitFor();
    await exec("UPDATE customers SET balance = 13.8 WHERE name = 'Mona'");

    // One cup back: 12.60 comes off Mona Khalil's 25.20, no cash is handed over.
    await pickCup(page, number);
    expect(await shownRefund(page, 'يُخصم المبلغ كله من مديونية العميل Mona Khalil — لا يُرد نقد')).toEqual({
      refund: '-12.60 SAR',
      offDebt: '12.60 SAR',
      cash: '0.00 SAR',
    });
    await confirmReturn(page);
    const [khalil] = await customersNamed('Mona Khalil');
    expect(khalil.balance).toBeCloseTo(12.6, 9);
    expect((await customersNamed('Mona'))[0].balance).toBe(13.8);
    expect(await select('SELECT total, refund_method, account_refund FROM returns')).toEqual([{ total: 12.6, refund_method: 'account', account_refund: 12.6 }]);

    // Her detail lists the invoice (12.60 after the return); the new Mona's lists none.
    expect(await detailInvoices(page, khalil.id)).toEqual([expect.stringContaining(`#${number}12.60`)]);
    expect(await detailInvoices(page, (await customersNamed('Mona'))[0].id)).toEqual([]);
    // No cash moved: the drawer still holds its 100.00.
    expect(await closeShiftWith(page, '100')).toBe('100.00');
  });

  test('a second "Sara" is saved with a warning; a sale on account goes to the Sara picked, and so do her detail and her return', async () => {
    await exec("INSERT INTO customers (name, phone) VALUES ('Sara', '0100')");
    const page = await tillWithShift();
    await openScreen(page, 'customers');
    await customerCard(page, 'Sara').waitFor();
    await page.getByTestId('new-customer').click();
    await page.locator('[data-testid="customer-form"] [data-field="name"]').fill('Sara');
    await page.locator('[data-testid="customer-form"] [data-field="phone"]').fill('0111');
    await page.getByTestId('save-customer').click();
    await toast(page, 'تم الحفظ — يوجد عميل آخر باسم "Sara"؛ عند البيع اختر العميل المقصود من قائمة الأسماء');
    await expect.poll(() => customerCard(page, 'Sara').count()).toBe(2);
    const [first, second] = await customersNamed('Sara');

    // Typed alone, the name cannot tell them apart: the sale waits for a pick and writes nothing.
    await openScreen(page, 'sales');
    const cup = page.getByTestId('product-card').filter({ has: page.getByTestId('card-name').getByText('كوب', { exact: true }) });
    await cup.click();
    await page.getByTestId('customer-field').fill('Sara');
    await page.getByTestId('pay-button').click();
    await page.getByTestId('method-deferred').click();
    await page.getByTestId('complete-sale').click();
    await toast(page, 'يوجد أكثر من عميل بهذا الاسم — اختر العميل من قائمة الأسماء');
    expect(await select('SELECT COUNT(*) AS n FROM invoices')).toEqual([{ n: 0 }]);
    await page.keyboard.press('Escape');
    await page.getByTestId('payment-dialog').waitFor({ state: 'detached' });
    await page.getByTestId('clear-cart').click();

    // The suggestions show both, told apart by their phones; the second is picked.
    await page.getByTestId('customer-field').fill('Sar');
    await expect.poll(() => page.getByTestId('customer-suggestion').allTextContents()).toEqual(
      expect.arrayContaining([expect.stringContaining('0100'), expect.stringContaining('0111')]),
    );
    const number = await twoCupsOnAccount(page, 'Sar', '0111');
    expect(await select('SELECT customer_uid FROM invoices WHERE invoice_number = $1', [number])).toEqual([{ customer_uid: second.uid }]);
    expect((await customersNamed('Sara')).map((c) => c.balance)).toEqual([0, 25.2]);

    // The first Sara's detail lists nothing; the second's lists the sale.
    expect(await detailInvoices(page, first.id)).toEqual([]);
    expect(await detailInvoices(page, second.id)).toEqual([expect.stringContaining(`#${number}25.20`)]);

    // One cup back comes off the second Sara's debt.
    await pickCup(page, number);
    expect(await shownRefund(page, 'يُخصم المبلغ كله من مديونية العميل Sara — لا يُرد نقد')).toEqual({
      refund: '-12.60 SAR',
      offDebt: '12.60 SAR',
      cash: '0.00 SAR',
    });
    await confirmReturn(page);
    const after = await customersNamed('Sara');
    expect(after[0].balance).toBe(0);
    expect(after[1].balance).toBeCloseTo(12.6, 9);
    expect(await closeShiftWith(page, '100')).toBe('100.00');
  });

  test('a customer found among many: the suggestions read every customer, so a Sara who buys little can still be picked', async () => {
    // 150 better buyers than either Sara, then the two Saras.
    await exec(
      'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) ' +
        "INSERT INTO customers (name, phone, total_purchases) SELECT 'Client ' || i, '07' || i, 1000 + i FROM n",
    );
    await exec("INSERT INTO customers (name, phone) VALUES ('Sara', '0100'), ('Sara', '0222')");
    const [, second] = await customersNamed('Sara');
    const page = await tillWithShift();
    const number = await twoCupsOnAccount(page, 'Sara', '0222');
    expect(await select('SELECT customer_uid FROM invoices WHERE invoice_number = $1', [number])).toEqual([{ customer_uid: second.uid }]);
    expect((await customersNamed('Sara')).map((c) => c.balance)).toEqual([0, 25.2]);
  });

  test('the second Sara picked, then "Sara" typed over the name: the pick is dropped, and the sale on account waits for a pick and writes nothing', async () => {
    await exec("INSERT INTO customers (name, phone) VALUES ('Sara', '0100'), ('Sara', '0111')");
    const page = await tillWithShift();
    await twoCupsInCart(page);
    const field = page.getByTestId('customer-field');
    await field.fill('Sar');
    await pickSuggestion(page, '0111');
    // Typed over key by key: the text is the name of both again, and no longer the one picked.
    await field.selectText();
    await field.pressSequentially('Sara');
    await payOnAccount(page);
    expect(await saleAnswer(page)).toEqual(['يوجد أكثر من عميل بهذا الاسم — اختر العميل من قائمة الأسماء']);
    expect(await page.getByTestId('picked-customer').count()).toBe(0);
    expect(await select('SELECT COUNT(*) AS n FROM invoices')).toEqual([{ n: 0 }]);
    expect((await customersNamed('Sara')).map((c) => c.balance)).toEqual([0, 0]);
    expect(await select("SELECT stock_qty FROM products WHERE name_ar = 'كوب'")).toEqual([{ stock_qty: 50 }]);
  });

  test('the Sara picked is deleted after the sale has read her and before it writes: nothing is written and the screen says she is gone', async () => {
    await exec("INSERT INTO customers (name, phone) VALUES ('Sara', '0100'), ('Sara', '0111')");
    const [first, second] = await customersNamed('Sara');
    const page = await tillWithShift();
    // The sale's write is held until the customer it was read for is deleted (as on the customers
    // screen of another till, once synced): the sale has already read her and goes on to write.
    let deleted = false;
    await page.route('**/ipc', async (route) => {
      const body = route.request().postDataJSON() as { cmd?: string; args?: { statements?: { sql: string }[] } };
      if (body.cmd === 'plugin:sql|batch' && body.args?.statements?.some((st) => st.sql.startsWith('UPDATE customers SET total_purchases'))) {
        await exec('DELETE FROM customers WHERE id = $1', [second.id]);
        deleted = true;
      }
      await route.continue();
    });
    await twoCupsInCart(page);
    await page.getByTestId('customer-field').fill('Sar');
    await pickSuggestion(page, '0111');
    await payOnAccount(page);
    expect(await saleAnswer(page)).toEqual(['العميل المختار لم يعد موجوداً — اختر عميلاً آخر']);
    expect(deleted).toBe(true);
    for (const table of ['invoices', 'invoice_items', 'stock_log']) expect(await select(`SELECT COUNT(*) AS n FROM ${table}`)).toEqual([{ n: 0 }]);
    expect(await select("SELECT stock_qty FROM products WHERE name_ar = 'كوب'")).toEqual([{ stock_qty: 50 }]);
    expect(await select('SELECT id, balance, total_purchases, loyalty_points FROM customers')).toEqual([
      { id: first.id, balance: 0, total_purchases: 0, loyalty_points: 0 },
    ]);
    // The cart stays to be sold to another customer.
    expect(await page.getByTestId('cart-line').count()).toBe(1);
  });

  test('the name field left and come back to before its suggestions close: they stay, to be picked from', async () => {
    await exec("INSERT INTO customers (name, phone) VALUES ('Sara', '0100'), ('Sara', '0111')");
    const page = await session.signedIn(serve, 'admin', { viewport: WIDE, acceptDialogs: true });
    await openScreen(page, 'sales');
    // The page's timers run only when the test says, so the close that leaving the field asks for
    // is still to come when the field is focused again.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1_000);
    const field = page.getByTestId('customer-field');
    await field.fill('Sar');
    await expect.poll(() => page.getByTestId('customer-suggestion').count()).toBe(2);
    await page.getByTestId('coupon-field').click();
    await field.click();
    await page.clock.runFor(1_000);
    await pickSuggestion(page, '0111');
  });

  test('Guest Walk, deleted with his 25.20 debt: a return pays no cash unless chosen, and a new Guest Walk keeps his own debt', async () => {
    await exec("INSERT INTO customers (name) VALUES ('Guest Walk')");
    const page = await tillWithShift();
    const number = await twoCupsOnAccount(page, 'Guest Walk');
    expect((await customersNamed('Guest Walk')).map((c) => c.balance)).toEqual([25.2]);
    await openScreen(page, 'customers');
    await customerCard(page, 'Guest Walk').getByTestId('delete-customer').click();
    await page.getByTestId('customers-empty').waitFor();
    // Someone else of the same name comes later and owes 13.80.
    await exec("INSERT INTO customers (name, balance) VALUES ('Guest Walk', 13.8)");

    await pickCup(page, number);
    const gone = 'حساب العميل Guest Walk لم يعد موجوداً والبيع كان آجلاً — لا يُرد نقد إلا إذا اخترت ذلك';
    expect(await shownRefund(page, gone)).toEqual({ refund: '-12.60 SAR', offDebt: '0.00 SAR', cash: '0.00 SAR' });
    await confirmReturn(page);
    await expect.poll(() => page.getByTestId('refund-method').allTextContents()).toEqual(['لم يُرد مبلغ — حساب العميل غير موجود']);

    // The second cup: the cashier chooses to pay it back in cash.
    await pickCup(page, number);
    await shownRefund(page, gone);
    await page.getByTestId('refund-cash-anyway').check();
    expect(await shownRefund(page, 'حساب العميل Guest Walk لم يعد موجوداً — يُرد المبلغ نقداً')).toEqual({
      refund: '-12.60 SAR',
      offDebt: '0.00 SAR',
      cash: '12.60 SAR',
    });
    await confirmReturn(page);
    expect(await select('SELECT total, refund_method, account_refund FROM returns ORDER BY id')).toEqual([
      { total: 12.6, refund_method: 'none', account_refund: 0 },
      { total: 12.6, refund_method: 'cash', account_refund: 0 },
    ]);
    expect((await customersNamed('Guest Walk')).map((c) => c.balance)).toEqual([13.8]);
    // Only the 12.60 chosen left the drawer: 100.00 − 12.60.
    expect(await closeShiftWith(page, '87.40')).toBe('87.40');
  });

  test('Hana, 30.00 in credit, buys 25.20 on account: a return of 12.60 is all cash and leaves her credit of 4.80 as it was', async () => {
    await exec("INSERT INTO customers (name, balance) VALUES ('Hana', -30)");
    const page = await tillWithShift();
    const number = await twoCupsOnAccount(page, 'Hana');
    expect((await customersNamed('Hana'))[0].balance).toBeCloseTo(-4.8, 9);
    await pickCup(page, number);
    expect(await shownRefund(page, 'لا مديونية على العميل Hana — يُرد المبلغ كله نقداً')).toEqual({
      refund: '-12.60 SAR',
      offDebt: '0.00 SAR',
      cash: '12.60 SAR',
    });
    await confirmReturn(page);
    expect((await customersNamed('Hana'))[0].balance).toBeCloseTo(-4.8, 9);
    expect(await select('SELECT total, refund_method, account_refund FROM returns')).toEqual([{ total: 12.6, refund_method: 'cash', account_refund: 0 }]);
    // 100.00 − 12.60 handed over.
    expect(await closeShiftWith(page, '87.40')).toBe('87.40');
  });
});
