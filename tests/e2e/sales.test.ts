// Selling in Chromium against a real pos-serve: scan, click, weights, quick items, coupons, tax,
// payment, held carts and the stock override, each sale checked in the database afterwards.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { screenshot } from '../support/browser';
import { reversedNumbers } from '../support/bidi';
import { firstPrinted, recordPrints } from '../support/print';
import { INSTALLED, USERS, fileHostSession, WIDE } from '../support/session';
import { DB, sqlOn } from '../support/sql';

let serve: PosServe;
const { select, exec } = sqlOn(() => serve);
const setting = (key: string, value: string) => exec('INSERT OR REPLACE INTO settings (key, value) VALUES ($1, $2)', [key, value]);

async function product(name: string, sell: number, cost: number, stock: number, extra: Record<string, unknown> = {}): Promise<number> {
  const cols = ['name_ar', 'sell_price', 'cost_price', 'stock_qty', ...Object.keys(extra)];
  const vals = [name, sell, cost, stock, ...Object.values(extra)];
  const r = await exec(`INSERT INTO products (${cols.join(', ')}) VALUES (${cols.map((_, i) => `$${i + 1}`).join(', ')})`, vals);
  return r.lastInsertId;
}
const stockOf = async (id: number) => (await select<{ stock_qty: number }>('SELECT stock_qty FROM products WHERE id = $1', [id]))[0].stock_qty;
const invoiceCount = async () => (await select<{ n: number }>('SELECT COUNT(*) AS n FROM invoices'))[0].n;

let shiftId: number;
async function ensureOpenShift() {
  const [open] = await select<{ id: number }>("SELECT id FROM shifts WHERE status = 'open' LIMIT 1");
  shiftId = open ? open.id : (await exec("INSERT INTO shifts (user_id, opening_cash, status) VALUES (1, 0, 'open')")).lastInsertId;
}

const session = fileHostSession({
  seed: { settings: INSTALLED, users: [{ name: 'مدير', pin: '1111', role: 'admin' }, USERS.manager, USERS.cashier] },
  ready: async (s) => {
    serve = s;
    await ensureOpenShift();
  },
});

/** Signs in and shows the cashier screen: a cashier lands on it, others go through the sidebar. */
async function atTill(pin = '3333', language?: 'en'): Promise<Page> {
  const page = await session.signedIn(serve, { pin }, { viewport: WIDE, language });
  if (pin !== '3333') await page.locator('[data-tour-id="nav-sales"]').click();
  await page.getByTestId('sales-page').waitFor();
  return page;
}

const card = (page: Page, name: string) =>
  page.getByTestId('product-card').filter({ has: page.getByTestId('card-name').getByText(name, { exact: true }) });
const text = (page: Page, id: string) => page.getByTestId(id).textContent();
// The same message may stand twice while an earlier toast fades: any one of them will do.
const toast = (page: Page, message: string) => page.locator('.toast').getByText(message, { exact: true }).first().waitFor();

async function scan(page: Page, code: string) {
  await page.getByTestId('sales-search').fill(code);
  await page.getByTestId('sales-search').press('Enter');
}

describe('selling', () => {
  test('P1 three times and P2 once at 14 %: totals, change, and the stock written', async () => {
    const p1 = await product('P1', 10, 6, 20);
    const p2 = await product('P2', 25.5, 20, 20);
    const page = await atTill();
    for (let i = 0; i < 3; i++) await card(page, 'P1').click();
    await card(page, 'P2').click();
    await expect.poll(() => text(page, 'total-total')).toBe('63.27');
    expect(await text(page, 'total-subtotal')).toBe('55.50');
    expect(await text(page, 'total-tax')).toBe('7.77');
    expect(await text(page, 'total-profit')).toBe('+17.50');
    expect(await card(page, 'P1').getByTestId('card-qty').textContent()).toBe('3');
    await page.getByTestId('pay-button').click();
    expect(await page.getByTestId('paid-field').inputValue()).toBe('63.27');
    await page.getByTestId('paid-field').fill('100');
    await expect.poll(() => text(page, 'change-line')).toBe('الباقي: 36.73');
    await screenshot(page, 'sales-payment');
    await page.getByTestId('complete-sale').click();
    await page.getByTestId('success-dialog').waitFor();
    expect(await text(page, 'success-total')).toBe('63.27 EGP');
    await page.getByTestId('finish-no-print').click();
    await page.getByTestId('success-dialog').waitFor({ state: 'detached' });
    expect(await page.getByTestId('cart-line').count()).toBe(0);

    const [inv] = await select<Record<string, number | string>>(
      'SELECT id, subtotal, tax_amount, total, profit, payment_method, shift_id, user_id FROM invoices ORDER BY id DESC LIMIT 1',
    );
    const [cashier] = await select<{ id: number }>("SELECT id FROM users WHERE name = 'كاشير'");
    expect(Number(inv.total).toFixed(2)).toBe('63.27');
    expect(Number(inv.profit).toFixed(2)).toBe('17.50');
    expect(inv).toMatchObject({ payment_method: 'cash', shift_id: shiftId, user_id: cashier.id });
    expect([await stockOf(p1), await stockOf(p2)]).toEqual([17, 19]);
    expect(await select('SELECT product_id, change_qty, reason FROM stock_log WHERE reference_id = $1 ORDER BY id', [inv.id])).toEqual([
      { product_id: p1, change_qty: -3, reason: 'sale (base ×3)' },
      { product_id: p2, change_qty: -1, reason: 'sale (base ×1)' },
    ]);
  });

  test('without tax: a weighed label, a quick item, a fixed coupon and a deferred sale to Ali', async () => {
    await setting('tax_enabled', '0');
    try {
      const w = await product('W', 40, 30, 10, { sku: '12345', unit: 'kg' });
      await exec("INSERT INTO customers (name, balance, total_purchases, loyalty_points) VALUES ('Ali', 5, 100, 2)");
      await exec("INSERT INTO discounts (code, type, value, min_purchase) VALUES ('FIX10', 'fixed', 10, 50)");
      const page = await atTill();
      await scan(page, '2123450150003');
      await page.getByTestId('cart-line').first().waitFor();
      expect(await page.getByTestId('line-detail').first().textContent()).toBe('1.500 kg 40.00');
      expect(await page.getByTestId('sales-search').inputValue()).toBe('');

      await page.getByTestId('open-quick').click();
      await page.getByTestId('quick-name').fill('كيس ثلج');
      await page.getByTestId('quick-price').fill('5');
      await page.getByTestId('quick-add').click();
      await page.getByTestId('quick-dialog').waitFor({ state: 'detached' });

      await page.getByTestId('coupon-field').fill('fix10');
      await page.getByTestId('coupon-field').press('Enter');
      await toast(page, 'تم تطبيق خصم 10 EGP');
      expect(await text(page, 'applied-coupon')).toBe('✓ FIX10 (-10.00 EGP)');

      await page.getByTestId('customer-field').fill('Ali');
      await expect.poll(() => text(page, 'total-total')).toBe('55.00');
      expect(await text(page, 'total-tax')).toBe('0.00');
      await page.getByTestId('pay-button').click();
      await page.getByTestId('method-deferred').click();
      await page.getByTestId('complete-sale').click();
      await page.getByTestId('success-dialog').waitFor();
      await page.keyboard.press('Escape');
      await page.getByTestId('success-dialog').waitFor({ state: 'detached' });

      const [inv] = await select<Record<string, unknown>>(
        'SELECT id, total, profit, discount_amount, payment_method, customer_name, notes FROM invoices ORDER BY id DESC LIMIT 1',
      );
      expect(inv).toMatchObject({ total: 55, profit: 20, discount_amount: 10, payment_method: 'deferred', customer_name: 'Ali', notes: 'كوبون: FIX10' });
      expect(await select("SELECT balance, total_purchases, loyalty_points FROM customers WHERE name = 'Ali'")).toEqual([
        { balance: 60, total_purchases: 155, loyalty_points: 7 },
      ]);
      expect(await stockOf(w)).toBe(8.5);
      expect(await select("SELECT used_count FROM discounts WHERE code = 'FIX10'")).toEqual([{ used_count: 1 }]);
      expect(await select('SELECT product_id, product_name FROM invoice_items WHERE invoice_id = $1 ORDER BY id', [inv.id])).toEqual([
        { product_id: w, product_name: 'W' },
        { product_id: null, product_name: 'كيس ثلج' },
      ]);
    } finally {
      await setting('tax_enabled', '1');
    }
  });

  test('a deferred sale to a name that matches no customer is refused and nothing is written', async () => {
    await product('Debt', 10, 5, 10);
    const page = await atTill();
    await card(page, 'Debt').click();
    await page.getByTestId('customer-field').fill('Stranger');
    const before = await invoiceCount();
    await page.getByTestId('pay-button').click();
    await page.getByTestId('method-deferred').click();
    await page.getByTestId('complete-sale').click();
    await toast(page, 'لا يوجد عميل بهذا الاسم — اختر عميلاً مسجلاً للبيع الآجل');
    expect(await page.getByTestId('payment-dialog').isVisible()).toBe(true);
    expect(await invoiceCount()).toBe(before);
    await page.getByTestId('method-cash').click();
  });

  test('a sale whose second line fails writes nothing, keeps the cart, and goes through on retry', async () => {
    const a = await product('Good', 4, 1, 10);
    const b = await product('Bad', 6, 1, 10);
    await exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON invoice_items WHEN NEW.product_name = 'Bad' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const page = await atTill();
    await card(page, 'Good').click();
    await card(page, 'Bad').click();
    const before = await invoiceCount();
    await page.getByTestId('pay-button').click();
    await page.getByTestId('complete-sale').click();
    await toast(page, 'حدث خطأ أثناء إتمام البيع');
    expect(await invoiceCount()).toBe(before);
    expect([await stockOf(a), await stockOf(b)]).toEqual([10, 10]);
    expect(await page.getByTestId('cart-line').count()).toBe(2);
    await exec('DROP TRIGGER refuse_bad');
    await page.getByTestId('complete-sale').click();
    await page.getByTestId('success-dialog').waitFor();
    expect(await invoiceCount()).toBe(before + 1);
    expect([await stockOf(a), await stockOf(b)]).toEqual([9, 9]);
  });

  test('a double press of complete and F9 during the write give one invoice', async () => {
    const p = await product('Once', 3, 1, 10);
    const page = await atTill();
    await card(page, 'Once').click();
    await page.keyboard.press('F9');
    await page.getByTestId('payment-dialog').waitFor();
    // F9 opens the dialog without presetting the paid field; cash needs it.
    expect(await page.getByTestId('paid-field').inputValue()).toBe('');
    await page.getByTestId('paid-field').fill('10');
    const before = await invoiceCount();
    await page.getByTestId('complete-sale').evaluate((el: HTMLElement) => {
      el.click();
      el.click();
    });
    await page.keyboard.press('F9');
    await page.getByTestId('success-dialog').waitFor();
    await page.keyboard.press('F9');
    expect(await page.getByTestId('payment-dialog').count()).toBe(0);
    expect(await invoiceCount()).toBe(before + 1);
    expect(await stockOf(p)).toBe(9);
  });

  test('without an open shift of this till the sale is refused with the open-shift warning', async () => {
    await exec("UPDATE shifts SET status = 'closed' WHERE status = 'open'");
    // Another till's open shift, received by device sync, is not this till's.
    await exec("INSERT INTO shifts (opening_cash, status, device_id) VALUES (50, 'open', 'other-till')");
    try {
      await product('NoShift', 3, 1, 10);
      const page = await atTill();
      await card(page, 'NoShift').click();
      const before = await invoiceCount();
      await page.getByTestId('pay-button').click();
      await page.getByTestId('complete-sale').click();
      await toast(page, 'افتح وردية أولاً قبل إتمام البيع');
      expect(await page.getByTestId('payment-dialog').isVisible()).toBe(true);
      expect(await invoiceCount()).toBe(before);
    } finally {
      await exec("DELETE FROM shifts WHERE device_id = 'other-till'");
      await exec("UPDATE shifts SET status = 'open' WHERE id = $1", [shiftId]);
    }
  });

  test('the sale being built survives a visit to the shifts screen to open one; signing out empties it', async () => {
    await exec("UPDATE shifts SET status = 'closed' WHERE status = 'open'");
    try {
      await product('Kept', 10, 4, 50);
      await exec("INSERT INTO discounts (code, type, value, min_purchase) VALUES ('KEEP5', 'fixed', 5, 0)");
      const page = await atTill('1111');
      await card(page, 'Kept').click();
      await card(page, 'Kept').click();
      await page.getByTestId('customer-field').fill('Mona');
      await page.getByTestId('coupon-field').fill('KEEP5');
      await page.getByTestId('coupon-field').press('Enter');
      await page.getByTestId('applied-coupon').waitFor();
      await page.getByTestId('tier-half_wholesale').click();
      await page.getByTestId('pay-button').click();
      await page.getByTestId('complete-sale').click();
      await toast(page, 'افتح وردية أولاً قبل إتمام البيع');
      await page.keyboard.press('Escape');

      await page.locator('[data-tour-id="nav-shifts"]').click();
      await page.getByTestId('open-shift').click();
      await page.getByTestId('opening-cash').fill('100');
      await page.getByTestId('confirm-open').click();
      await page.getByTestId('open-banner').waitFor();
      await page.locator('[data-tour-id="nav-sales"]').click();
      await page.getByTestId('sales-page').waitFor();

      expect(await page.getByTestId('cart-line').count()).toBe(1);
      expect(await card(page, 'Kept').getByTestId('card-qty').textContent()).toBe('2');
      expect(await page.getByTestId('customer-field').inputValue()).toBe('Mona');
      expect(await text(page, 'applied-coupon')).toBe('✓ KEEP5 (-5.00 EGP)');
      expect(await page.getByTestId('tier-half_wholesale').getAttribute('data-selected')).toBe('1');
      await page.getByTestId('pay-button').click();
      await page.getByTestId('complete-sale').click();
      await page.getByTestId('success-dialog').waitFor();
      const [inv] = await select<{ id: number; customer_name: string; discount_amount: number; notes: string; shift_id: number }>(
        'SELECT id, customer_name, discount_amount, notes, shift_id FROM invoices ORDER BY id DESC LIMIT 1',
      );
      const [opened] = await select<{ id: number }>("SELECT id FROM shifts WHERE status = 'open'");
      expect(inv).toMatchObject({ customer_name: 'Mona', discount_amount: 5, notes: 'كوبون: KEEP5', shift_id: opened.id });
      expect(await select('SELECT quantity FROM invoice_items WHERE invoice_id = $1', [inv.id])).toEqual([{ quantity: 2 }]);
      await page.getByTestId('finish-no-print').click();

      // A cart left standing is the signed-in cashier's alone.
      await card(page, 'Kept').click();
      await page.getByTestId('customer-field').fill('Left');
      await page.getByTitle('تسجيل الخروج').click();
      await page.locator('.pin-login').waitFor();
      await page.keyboard.type('1111');
      await page.locator('.app-shell').waitFor();
      await page.locator('[data-tour-id="nav-sales"]').click();
      await page.getByTestId('sales-page').waitFor();
      expect(await page.getByTestId('cart-line').count()).toBe(0);
      expect(await page.getByTestId('customer-field').inputValue()).toBe('');
      expect(await page.getByTestId('tier-retail').getAttribute('data-selected')).toBe('1');
    } finally {
      await exec("UPDATE shifts SET status = 'closed' WHERE status = 'open'");
      await exec("UPDATE shifts SET status = 'open' WHERE id = $1", [shiftId]);
    }
  });

  test('a held cart survives a restart and is restored whole', async () => {
    await exec("DELETE FROM settings WHERE key = 'held_orders'");
    await product('HoldA', 7, 1, 10);
    const box = await product('HoldB', 2, 1, 100);
    await exec(
      "INSERT INTO product_units (product_id, unit_name, barcode, conversion_factor, sell_price) VALUES ($1, 'كرتونة', '6229990000012', 12, 20)",
      [box],
    );
    let page = await atTill();
    await card(page, 'HoldA').click();
    await scan(page, '6229990000012');
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(2);
    expect(await page.getByTestId('line-detail').nth(1).textContent()).toBe('1 × 20.00 (12 حبة)');
    await page.getByTestId('customer-field').fill('Sara');
    await page.getByTestId('hold-cart').click();
    await toast(page, 'تم تعليق الفاتورة (1 معلقة)');
    expect(await page.getByTestId('cart-line').count()).toBe(0);
    expect(await page.getByTestId('customer-field').inputValue()).toBe('');
    await page.close();

    await serve.restart();
    await serve.invoke('plugin:sql|load', { db: DB });
    page = await atTill();
    await page.getByTestId('held-button').click();
    expect(await text(page, 'held-title')).toBe('Sara — 2 منتج');
    expect(await text(page, 'held-amount')).toBe('27.00');
    await page.getByTestId('held-row').click();
    await toast(page, 'تم استعادة الفاتورة');
    expect(await page.getByTestId('cart-line').count()).toBe(2);
    expect(await page.getByTestId('customer-field').inputValue()).toBe('Sara');
    expect(await text(page, 'total-subtotal')).toBe('27.00');
    expect(await select("SELECT value FROM settings WHERE key = 'held_orders'")).toEqual([{ value: '[]' }]);
  });
});

describe('screen', () => {
  test('a weighed product asks for its weight in the program\'s dialog, steps by 0.1, and a wholesale customer picked from the suggestions selects its tier', async () => {
    await product('Cheese', 80, 60, 10, { unit: 'kg' });
    await exec("INSERT INTO customers (name, customer_type) VALUES ('Wholesaler', 'wholesale')");
    const page = await atTill();
    const browserBoxes: string[] = [];
    page.on('dialog', (d) => {
      browserBoxes.push(d.message());
      void d.dismiss();
    });
    const weight = page.getByTestId('weight-dialog');
    const entry = page.getByTestId('weight-dialog-entry');
    await card(page, 'Cheese').click();
    expect(await page.getByTestId('weight-dialog-message').textContent()).toBe('أدخل الوزن/الكمية (kg):');
    expect(await entry.inputValue()).toBe('1');
    // "abc" gives no number: OK stays off with the reason shown; Escape ends it with nothing added.
    await entry.fill('abc');
    expect(await page.getByTestId('weight-dialog-ok').isDisabled()).toBe(true);
    expect(await page.getByTestId('weight-dialog-error').textContent()).toBe('أدخل رقماً أكبر من صفر');
    await page.keyboard.press('Escape');
    await weight.waitFor({ state: 'detached' });
    expect(await page.getByTestId('cart-line').count()).toBe(0);
    // The preset is selected, so typing replaces it; Enter answers.
    await card(page, 'Cheese').click();
    await entry.waitFor();
    await page.keyboard.type('0.75');
    await page.keyboard.press('Enter');
    await weight.waitFor({ state: 'detached' });
    await expect.poll(() => page.getByTestId('line-detail').textContent()).toBe('0.750 kg 80.00');
    expect(browserBoxes).toEqual([]);
    await page.getByTestId('line-plus').click();
    await expect.poll(() => page.getByTestId('line-detail').textContent()).toBe('0.850 kg 80.00');
    expect(await text(page, 'total-subtotal')).toBe('68.00');

    await page.getByTestId('customer-field').fill('Whole');
    await page.getByTestId('customer-suggestion').filter({ hasText: 'Wholesaler' }).click();
    expect(await page.getByTestId('customer-field').inputValue()).toBe('Wholesaler');
    expect(await page.getByTestId('tier-wholesale').getAttribute('data-selected')).toBe('1');
    // Typing a name by hand leaves the tier alone.
    await page.getByTestId('customer-field').fill('Someone');
    expect(await page.getByTestId('tier-wholesale').getAttribute('data-selected')).toBe('1');
  });

  test('at 1366×768 the cart shows four whole lines or more, and a weighed quantity box holds 0.750 in full', async () => {
    const names = ['Row1', 'Row2', 'Row3', 'Row4', 'Row5'];
    for (const n of names) await product(n, 5, 2, 50);
    await product('Scaled', 40, 30, 10, { unit: 'kg' });
    const page = await session.signedIn(serve, { pin: '3333' }, { viewport: { width: 1366, height: 768 } });
    await page.getByTestId('sales-page').waitFor();
    await card(page, 'Scaled').click();
    await page.getByTestId('weight-dialog-entry').fill('0.75');
    await page.getByTestId('weight-dialog-ok').click();
    for (const n of names) await card(page, n).click();
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(6);
    // Lines wholly inside the scrolling list, from its top.
    const whole = await page.evaluate(() => {
      const lines = [...document.querySelectorAll('[data-testid="cart-line"]')];
      const list = lines[0].parentElement!.getBoundingClientRect();
      return lines.filter((l) => {
        const r = l.getBoundingClientRect();
        return r.top >= list.top - 1 && r.bottom <= list.bottom + 1;
      }).length;
    });
    expect(whole).toBeGreaterThanOrEqual(4);
    const weighed = page.getByTestId('line-qty').first();
    expect(await weighed.inputValue()).toBe('0.750');
    expect(await weighed.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    // Quantities, prices and the signed profit read left to right in the Arabic panel.
    expect(await reversedNumbers(page, '[data-testid="cart-section"]')).toEqual([]);
    await screenshot(page, 'sales-cart-1366x768');
  });

  test('printing the receipt hands the sale to the receipt document and leaves an empty cart', async () => {
    await product('Printed', 12.5, 5, 10);
    const page = await atTill();
    await recordPrints(page);
    await card(page, 'Printed').click();
    await page.getByTestId('pay-button').click();
    await page.getByTestId('method-visa').click();
    await page.getByTestId('complete-sale').click();
    await page.getByTestId('success-dialog').waitFor();
    const number = (await text(page, 'success-invoice'))!.replace('فاتورة #', '');
    await page.getByTestId('finish-print').click();
    await page.getByTestId('success-dialog').waitFor({ state: 'detached' });
    const body = await firstPrinted(page);
    expect(body).toContain(number);
    expect(body).toContain('Printed');
    expect(body).toContain('14.25');
    expect(await page.getByTestId('cart-line').count()).toBe(0);
    // The method chosen stays for the next sale.
    await card(page, 'Printed').click();
    await page.getByTestId('pay-button').click();
    expect(await page.getByTestId('method-visa').getAttribute('class')).toContain('selected');
    expect(await page.getByTestId('paid-field').count()).toBe(0);
  });
});

describe('money at the till', () => {
  test('a card sale opened with F9 prints the total as paid and no change', async () => {
    await product('Carded', 12.5, 5, 10);
    const page = await atTill();
    await recordPrints(page);
    await card(page, 'Carded').click();
    await page.keyboard.press('F9');
    await page.getByTestId('method-visa').click();
    await page.getByTestId('complete-sale').click();
    await page.getByTestId('success-dialog').waitFor();
    await page.getByTestId('finish-print').click();
    const body = await firstPrinted(page);
    expect(body).toMatch(/المدفوع \(فيزا\)\s*14\.25/);
    expect(body).not.toContain('الباقي');
  });

  test('one item at 2.25 with 14 % asks 2.57 everywhere; the preset completes and the receipt prints it', async () => {
    await product('Quarter', 2.25, 1, 10);
    const page = await atTill();
    await recordPrints(page);
    await card(page, 'Quarter').click();
    await expect.poll(() => text(page, 'total-total')).toBe('2.57');
    await page.getByTestId('pay-button').click();
    expect(await text(page, 'payment-total')).toBe('2.57');
    expect(await page.getByTestId('paid-field').inputValue()).toBe('2.57');
    expect(await page.getByTestId('complete-sale').isEnabled()).toBe(true);
    expect(await text(page, 'change-line')).toBe('الباقي: 0.00');
    // A cent short does not cover it; three more give three in change.
    await page.getByTestId('paid-field').fill('2.56');
    await expect.poll(() => page.getByTestId('complete-sale').isEnabled()).toBe(false);
    await page.getByTestId('paid-field').fill('2.60');
    await expect.poll(() => text(page, 'change-line')).toBe('الباقي: 0.03');
    await page.getByTestId('complete-sale').click();
    await page.getByTestId('success-dialog').waitFor();
    expect(await text(page, 'success-total')).toBe('2.57 EGP');
    await page.getByTestId('finish-print').click();
    const body = await firstPrinted(page);
    expect(body).toContain('2.57');
    expect(body).toContain('0.03');
    expect(await select('SELECT total FROM invoices ORDER BY id DESC LIMIT 1')).toEqual([{ total: 2.57 }]);
  });

  test('coupons: refused on an empty cart; a fixed one keeps its value; below its minimum it comes off; restoring a held cart clears it', async () => {
    await exec("INSERT INTO discounts (code, type, value, min_purchase) VALUES ('FIFTY', 'fixed', 50, 0)");
    await exec("INSERT INTO discounts (code, type, value, min_purchase) VALUES ('MIN100', 'fixed', 5, 100)");
    await exec("DELETE FROM settings WHERE key = 'held_orders'");
    await product('Small', 10, 1, 100);
    await product('Large', 200, 1, 100);
    const page = await atTill();
    const apply = async (code: string) => {
      await page.getByTestId('coupon-field').fill(code);
      await page.getByTestId('coupon-field').press('Enter');
    };

    await apply('FIFTY');
    await toast(page, 'السلة فارغة — أضف منتجات قبل تطبيق كود الخصم');
    expect(await page.getByTestId('applied-coupon').count()).toBe(0);

    // Applied at a subtotal of 10 it takes 10 off; once the cart is 210 it takes its own 50.
    await card(page, 'Small').click();
    await apply('FIFTY');
    await toast(page, 'تم تطبيق خصم 50 EGP');
    await expect.poll(() => text(page, 'total-total')).toBe('0.00');
    await card(page, 'Large').click();
    await expect.poll(() => text(page, 'total-total')).toBe('182.40');
    expect(await text(page, 'applied-coupon')).toBe('✓ FIFTY (-50.00 EGP)');
    await page.getByTestId('remove-coupon').click();

    // A minimum of 100: removing the large line takes the coupon off with a warning.
    await apply('MIN100');
    await toast(page, 'تم تطبيق خصم 5 EGP');
    await page.getByTestId('line-remove').nth(1).click();
    await toast(page, 'أُزيل كود الخصم MIN100 — الحد الأدنى: 100 EGP');
    expect(await page.getByTestId('applied-coupon').count()).toBe(0);
    await expect.poll(() => text(page, 'total-total')).toBe('11.40');

    // Restoring a held cart clears the coupon applied to the cart it replaces.
    await page.getByTestId('hold-cart').click();
    await toast(page, 'تم تعليق الفاتورة (1 معلقة)');
    await card(page, 'Large').click();
    await apply('FIFTY');
    await toast(page, 'تم تطبيق خصم 50 EGP');
    await page.getByTestId('held-button').click();
    await page.getByTestId('held-row').click();
    await toast(page, 'تم استعادة الفاتورة');
    expect(await page.getByTestId('applied-coupon').count()).toBe(0);
    expect(await page.getByTestId('coupon-field').inputValue()).toBe('');
    await expect.poll(() => text(page, 'total-total')).toBe('11.40');
  });

  test('the wholesale tier charges the unit rows\' wholesale prices, on screen, in the invoice and on the receipt', async () => {
    const p = await product('Bulk', 12, 5, 100);
    await exec(
      "INSERT INTO product_units (product_id, unit_name, conversion_factor, sell_price, wholesale_price, half_wholesale_price, is_base_unit) VALUES ($1, 'حبة', 1, 12, 9, 10.5, 1)",
      [p],
    );
    await exec(
      "INSERT INTO product_units (product_id, unit_name, barcode, conversion_factor, sell_price, wholesale_price) VALUES ($1, 'كرتونة', '6227770000019', 10, 110, 85)",
      [p],
    );
    await product('Loose', 4, 1, 100);
    const page = await atTill();
    await recordPrints(page);
    await card(page, 'Bulk').click();
    await card(page, 'Bulk').click();
    await scan(page, '6227770000019');
    // A scanned code is looked up before its line is added; the next press waits for it.
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(2);
    await card(page, 'Loose').click();
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(3);
    await expect.poll(() => text(page, 'total-subtotal')).toBe('138.00');
    await page.getByTestId('tier-wholesale').click();
    // 2 × 9 + 85 + 4 (no unit row: its own price).
    await expect.poll(() => text(page, 'total-subtotal')).toBe('107.00');
    expect(await page.getByTestId('line-amount').allTextContents()).toEqual(['18.00', '85.00', '4.00']);
    await page.getByTestId('tier-half_wholesale').click();
    // The carton has no half-wholesale price: its own 110.
    await expect.poll(() => text(page, 'total-subtotal')).toBe('135.00');
    await page.getByTestId('tier-wholesale').click();
    await expect.poll(() => text(page, 'total-total')).toBe('121.98');
    await page.getByTestId('pay-button').click();
    expect(await page.getByTestId('paid-field').inputValue()).toBe('121.98');
    await page.getByTestId('complete-sale').click();
    await page.getByTestId('success-dialog').waitFor();
    await page.getByTestId('finish-print').click();
    const body = await firstPrinted(page);
    expect(body).toContain('85.00');
    expect(body).toContain('121.98');
    const [inv] = await select<{ id: number; subtotal: number; total: number }>('SELECT id, subtotal, total FROM invoices ORDER BY id DESC LIMIT 1');
    expect(inv).toMatchObject({ subtotal: 107, total: 121.98 });
    expect(await select('SELECT product_name, quantity, unit_price FROM invoice_items WHERE invoice_id = $1 ORDER BY id', [inv.id])).toEqual([
      { product_name: 'Bulk', quantity: 2, unit_price: 9 },
      { product_name: 'Bulk (كرتونة)', quantity: 1, unit_price: 85 },
      { product_name: 'Loose', quantity: 1, unit_price: 4 },
    ]);
    // The next customer starts at the retail price.
    await page.getByTestId('success-dialog').waitFor({ state: 'detached' });
    expect(await page.getByTestId('tier-retail').getAttribute('data-selected')).toBe('1');
  });
});

describe('the next customer, coupons that follow the cart, stock in base units, no sale below zero', () => {
  /** Pays cash at the preset total and closes the success dialog; gives the invoice written. */
  async function payCash(page: Page) {
    await page.getByTestId('pay-button').click();
    await page.getByTestId('complete-sale').click();
    await page.getByTestId('success-dialog').waitFor();
    await page.getByTestId('finish-no-print').click();
    await page.getByTestId('success-dialog').waitFor({ state: 'detached' });
    const [inv] = await select<{ id: number; subtotal: number; discount_amount: number; total: number }>(
      'SELECT id, subtotal, discount_amount, total FROM invoices ORDER BY id DESC LIMIT 1',
    );
    return inv;
  }

  test('after a wholesale sale the next walk-in pays retail; choosing the wholesale customer again sets wholesale', async () => {
    const rice = await product('Rice', 23, 15, 100);
    await exec(
      "INSERT INTO product_units (product_id, unit_name, conversion_factor, sell_price, wholesale_price, is_base_unit) VALUES ($1, 'حبة', 1, 23, 20.125, 1)",
      [rice],
    );
    await exec("INSERT INTO customers (name, customer_type) VALUES ('Trader', 'wholesale')");
    const page = await atTill();
    const pickTrader = async () => {
      await page.getByTestId('customer-field').fill('Trad');
      await page.getByTestId('customer-suggestion').filter({ hasText: 'Trader' }).click();
      expect(await page.getByTestId('tier-wholesale').getAttribute('data-selected')).toBe('1');
    };
    await pickTrader();
    await card(page, 'Rice').click();
    await card(page, 'Rice').click();
    // 2 × 20.125 = 40.25; with 14 %: 45.885 → 45.89.
    await expect.poll(() => text(page, 'total-subtotal')).toBe('40.25');
    expect(await payCash(page)).toMatchObject({ subtotal: 40.25, total: 45.89 });

    // The walk-in after him: retail, 2 × 23.00 = 46.00; with 14 %: 52.44.
    expect(await page.getByTestId('tier-retail').getAttribute('data-selected')).toBe('1');
    await card(page, 'Rice').click();
    await card(page, 'Rice').click();
    await expect.poll(() => text(page, 'total-subtotal')).toBe('46.00');
    expect(await payCash(page)).toMatchObject({ subtotal: 46, total: 52.44 });

    await pickTrader();
    await card(page, 'Rice').click();
    await expect.poll(() => text(page, 'total-subtotal')).toBe('20.13');
  });

  test('a percentage coupon follows the lines: 10 % of a 72.00 carton, then of an 8.25 tea instead', async () => {
    await exec("INSERT INTO discounts (code, type, value, min_purchase) VALUES ('TENPC', 'percentage', 10, 0)");
    await product('Carton72', 72, 50, 100);
    await product('Tea825', 8.25, 5, 100);
    const page = await atTill();
    await card(page, 'Carton72').click();
    await page.getByTestId('coupon-field').fill('TENPC');
    await page.getByTestId('coupon-field').press('Enter');
    await toast(page, 'تم تطبيق خصم 10%');
    // (72 − 7.20) × 1.14 = 73.872 → 73.87.
    await expect.poll(() => text(page, 'total-total')).toBe('73.87');
    expect(await text(page, 'applied-coupon')).toBe('✓ TENPC (-7.20 EGP)');

    await page.getByTestId('line-remove').click();
    await card(page, 'Tea825').click();
    // (8.25 − 0.825) × 1.14 = 8.4645 → 8.46, not (8.25 − 7.20) × 1.14 = 1.20.
    await expect.poll(() => text(page, 'total-total')).toBe('8.46');
    await page.getByTestId('line-plus').click();
    // Two teas: (16.50 − 1.65) × 1.14 = 16.929 → 16.93.
    await expect.poll(() => text(page, 'total-total')).toBe('16.93');
    expect(await text(page, 'applied-coupon')).toBe('✓ TENPC (-1.65 EGP)');
    await page.getByTestId('pay-button').click();
    expect(await page.getByTestId('paid-field').inputValue()).toBe('16.93');
    await page.getByTestId('complete-sale').click();
    await page.getByTestId('success-dialog').waitFor();
    const [inv] = await select<{ subtotal: number; discount_amount: number; total: number }>(
      'SELECT subtotal, discount_amount, total FROM invoices ORDER BY id DESC LIMIT 1',
    );
    expect(inv.subtotal).toBe(16.5);
    expect(inv.discount_amount).toBeCloseTo(1.65, 9);
    expect(inv.total).toBe(16.93);
  });

  test('a percentage coupon at the wholesale tier is taken from the wholesale prices: 10 % of 2 × 30.00, not of 2 × 40.00', async () => {
    await exec("INSERT INTO discounts (code, type, value, min_purchase) VALUES ('TIER10', 'percentage', 10, 0)");
    const crate = await product('Crate40', 40, 25, 100);
    await exec(
      "INSERT INTO product_units (product_id, unit_name, conversion_factor, sell_price, wholesale_price, is_base_unit) VALUES ($1, 'حبة', 1, 40, 30, 1)",
      [crate],
    );
    const page = await atTill();
    await card(page, 'Crate40').click();
    await card(page, 'Crate40').click();
    await page.getByTestId('coupon-field').fill('TIER10');
    await page.getByTestId('coupon-field').press('Enter');
    await toast(page, 'تم تطبيق خصم 10%');
    // Retail: (80 − 8) × 1.14 = 82.08.
    await expect.poll(() => text(page, 'total-total')).toBe('82.08');
    await page.getByTestId('tier-wholesale').click();
    // Wholesale: 60.00, less 10 % = 6.00, plus 14 % of 54.00 = 7.56: 61.56 (not (60 − 8) × 1.14 = 59.28).
    await expect.poll(() => text(page, 'total-subtotal')).toBe('60.00');
    await expect.poll(() => text(page, 'applied-coupon')).toBe('✓ TIER10 (-6.00 EGP)');
    expect(await text(page, 'total-tax')).toBe('7.56');
    expect(await text(page, 'total-total')).toBe('61.56');
    await page.getByTestId('pay-button').click();
    expect(await page.getByTestId('paid-field').inputValue()).toBe('61.56');
    await page.getByTestId('complete-sale').click();
    await page.getByTestId('success-dialog').waitFor();
    const [inv] = await select<{ id: number; subtotal: number; discount_amount: number; tax_amount: number; total: number; notes: string }>(
      'SELECT id, subtotal, discount_amount, tax_amount, total, notes FROM invoices ORDER BY id DESC LIMIT 1',
    );
    expect(inv).toMatchObject({ subtotal: 60, total: 61.56, notes: 'كوبون: TIER10' });
    expect(inv.discount_amount).toBeCloseTo(6, 9);
    expect(inv.tax_amount).toBeCloseTo(7.56, 9);
    expect(await select('SELECT quantity, unit_price FROM invoice_items WHERE invoice_id = $1', [inv.id])).toEqual([{ quantity: 2, unit_price: 30 }]);
  });

  test('cartons and scale labels are checked in base units with the other lines: refused, then granted by a manager', async () => {
    const boxed = await product('Boxed', 2, 1, 57);
    await exec("INSERT INTO product_units (product_id, unit_name, barcode, conversion_factor) VALUES ($1, 'كرتونة', '6221230000017', 12)", [boxed]);
    const page = await atTill();
    await scan(page, '6221230000017');
    await page.getByTestId('cart-line').waitFor();
    // 9 cartons of 12 are 108 pieces; 57 are in stock.
    await page.getByTestId('line-qty').fill('9');
    await page.getByTestId('manager-pin-pad').waitFor();
    expect(await text(page, 'pin-reason')).toBe('⚠️ Boxed\nالمخزون المتاح: 57\nفي السلة: 12 — الكمية الجديدة: 108');
    await page.keyboard.press('Escape');
    await page.getByTestId('manager-pin-pad').waitFor({ state: 'detached' });
    await page.getByTestId('customer-field').click();
    await expect.poll(() => page.getByTestId('line-qty').inputValue()).toBe('1');
    expect(await text(page, 'total-subtotal')).toBe('24.00');
    // 4 cartons (48) and 10 loose pieces are 58: one piece too many.
    await page.getByTestId('line-qty').fill('4');
    await page.getByTestId('line-qty').press('Enter');
    await expect.poll(() => text(page, 'total-subtotal')).toBe('96.00');
    expect(await page.getByTestId('manager-pin-pad').count()).toBe(0);
    for (let i = 0; i < 9; i++) await card(page, 'Boxed').click();
    await expect.poll(() => card(page, 'Boxed').getByTestId('card-qty').textContent()).toBe('4');
    await card(page, 'Boxed').click();
    await page.getByTestId('manager-pin-pad').waitFor();
    expect(await text(page, 'pin-reason')).toBe('⚠️ Boxed\nالمخزون المتاح: 57\nفي السلة: 57 — الكمية الجديدة: 58');
    await page.keyboard.press('Escape');
    await page.getByTestId('manager-pin-pad').waitFor({ state: 'detached' });
    // The manager grants it: 9 cartons go through, and the stock shows what was sold.
    await page.getByTestId('line-qty').first().fill('9');
    await page.getByTestId('manager-pin-pad').waitFor();
    await page.keyboard.type('2222');
    await page.getByTestId('manager-pin-pad').waitFor({ state: 'detached' });
    await expect.poll(() => page.getByTestId('line-base-hint').textContent()).toBe(' (108 حبة)');
    await page.getByTestId('line-qty').first().press('Enter');
    // 9 × 24 + 9 × 2 = 234.00.
    await expect.poll(() => text(page, 'total-subtotal')).toBe('234.00');
    await page.getByTestId('pay-button').click();
    await page.getByTestId('complete-sale').click();
    await page.getByTestId('success-dialog').waitFor();
    expect(await stockOf(boxed)).toBe(57 - 108 - 9);

    // Scale labels: 1.5 kg, then 0.75 kg more of a stock of 2 kg.
    const cheese = await product('Gouda', 80, 60, 2, { unit: 'kg', sku: '77777' });
    await page.getByTestId('finish-no-print').click();
    await scan(page, '2777770150003');
    await page.getByTestId('cart-line').waitFor();
    await scan(page, '2777770075003');
    await page.getByTestId('manager-pin-pad').waitFor();
    expect(await text(page, 'pin-reason')).toBe('⚠️ Gouda\nالمخزون المتاح: 2\nفي السلة: 1.5 — الكمية الجديدة: 2.25');
    await page.keyboard.press('Escape');
    await page.getByTestId('manager-pin-pad').waitFor({ state: 'detached' });
    expect(await page.getByTestId('cart-line').count()).toBe(1);
    await scan(page, '2777770075003');
    await page.getByTestId('manager-pin-pad').waitFor();
    await page.keyboard.type('2222');
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(2);
    expect(await page.getByTestId('line-detail').allTextContents()).toEqual(['1.500 kg 80.00', '0.750 kg 80.00']);
    expect(cheese).toBeGreaterThan(0);
  });

  test('a sale whose total is below zero is refused and nothing is written', async () => {
    await product('Minus', -5, 0, 10);
    const page = await atTill();
    await card(page, 'Minus').click();
    // −5 × 1.14 = −5.70.
    await expect.poll(() => text(page, 'total-total')).toBe('-5.70');
    const before = await invoiceCount();
    await page.getByTestId('pay-button').click();
    await page.getByTestId('complete-sale').click();
    await toast(page, 'لا يمكن إتمام بيع إجماليه أقل من صفر — راجع أسعار المنتجات');
    expect(await page.getByTestId('payment-dialog').isVisible()).toBe(true);
    expect(await invoiceCount()).toBe(before);
  });
});

describe('codes, stock and quantities', () => {
  test("a shop's own code beginning with 2 sells that product, not another one by a made-up weight", async () => {
    const other = await product('LabelTarget', 50, 10, 100, { barcode: '2123450000019' });
    const own = await product('OwnCode', 3, 1, 100, { barcode: '2123456789012' });
    const page = await atTill();
    await scan(page, '2123456789012');
    await page.getByTestId('cart-line').waitFor();
    expect(await page.getByTestId('line-name').allTextContents()).toEqual(['OwnCode']);
    expect(await page.getByTestId('line-detail').textContent()).toBe('1 × 3.00');
    expect(await text(page, 'total-subtotal')).toBe('3.00');
    expect(own).not.toBe(other);
  });

  test("scanning a unit barcode beyond the stock asks for a manager's PIN, in base units", async () => {
    const p = await product('Pallet', 1, 0.5, 15);
    await exec("INSERT INTO product_units (product_id, unit_name, barcode, conversion_factor) VALUES ($1, 'كرتونة', '6226660000013', 10)", [p]);
    const page = await atTill();
    await scan(page, '6226660000013');
    await page.getByTestId('cart-line').waitFor();
    await scan(page, '6226660000013');
    await page.getByTestId('manager-pin-pad').waitFor();
    expect(await text(page, 'pin-reason')).toBe('⚠️ Pallet\nالمخزون المتاح: 15\nفي السلة: 10 — الكمية الجديدة: 20');
    await page.keyboard.press('Escape');
    await page.getByTestId('manager-pin-pad').waitFor({ state: 'detached' });
    expect(await page.getByTestId('line-qty').inputValue()).toBe('1');
    await scan(page, '6226660000013');
    await page.getByTestId('manager-pin-pad').waitFor();
    await page.keyboard.type('2222');
    await page.getByTestId('manager-pin-pad').waitFor({ state: 'detached' });
    await expect.poll(() => page.getByTestId('line-qty').inputValue()).toBe('2');
    expect(await page.getByTestId('line-base-hint').textContent()).toBe(' (20 حبة)');
  });

  test('typing in the quantity field never deletes a line by accident; a committed 0 does', async () => {
    await product('Typed', 2, 1, 100);
    await product('Grams', 10, 5, 100, { unit: 'kg', sku: '54321' });
    const page = await atTill();
    await card(page, 'Typed').click();
    await card(page, 'Grams').click();
    await page.getByTestId('weight-dialog-ok').click();
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(2);
    const typed = page.getByTestId('line-qty').first();
    const grams = page.getByTestId('line-qty').nth(1);

    // Clearing the field, then leaving it: the line stays at its quantity.
    await typed.fill('');
    await page.getByTestId('customer-field').click();
    expect(await page.getByTestId('cart-line').count()).toBe(2);
    expect(await typed.inputValue()).toBe('1');

    // "0" on the way to "0.5" keeps the line, and 0.5 is applied.
    await grams.click();
    await grams.press('Control+A');
    await page.keyboard.type('0');
    expect(await page.getByTestId('cart-line').count()).toBe(2);
    await page.keyboard.type('.5');
    await expect.poll(() => page.getByTestId('line-detail').nth(1).textContent()).toBe('0.500 kg 10.00');
    await page.keyboard.press('Enter');
    expect(await page.getByTestId('cart-line').count()).toBe(2);

    // Typing 3 applies it; a committed 0 removes the line.
    await typed.fill('3');
    await expect.poll(() => text(page, 'total-subtotal')).toBe('11.00');
    await typed.fill('0');
    expect(await page.getByTestId('cart-line').count()).toBe(2);
    await typed.press('Enter');
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(1);
    expect(await page.getByTestId('line-name').allTextContents()).toEqual(['Grams']);
  });

  test('counts show as plain numbers: item badge, card badge and unit hint', async () => {
    const w = await product('Nuts', 100, 50, 13.200000000000001, { unit: 'kg', barcode: '2456780000017' });
    const u = await product('Cans', 1, 0.5, 100);
    await exec("INSERT INTO product_units (product_id, unit_name, barcode, conversion_factor) VALUES ($1, 'علبة', '6225550000014', 12)", [u]);
    const page = await atTill();
    expect(await card(page, 'Nuts').getByTestId('card-stock').textContent()).toBe('13.2 كغ');
    // Two labels of 0.1 and 0.2 kg: 0.1 + 0.2 items.
    await scan(page, '2456780010008');
    await page.getByTestId('cart-line').waitFor();
    await scan(page, '2456780020005');
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(2);
    expect(await text(page, 'item-count')).toBe('0.3');
    await scan(page, '6225550000014');
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(3);
    await page.getByTestId('line-qty').nth(2).fill('1.1');
    await expect.poll(() => page.getByTestId('line-base-hint').textContent()).toBe(' (13.2 حبة)');
    expect(await text(page, 'item-count')).toBe('1.4');
    expect(await card(page, 'Nuts').getByTestId('card-qty').textContent()).toBe('0.1');
    expect(w).toBeGreaterThan(0);
  });
});

describe('English interface', () => {
  test('cards show the English name or else the Arabic one; category buttons always the Arabic name', async () => {
    const cat = await exec("INSERT INTO categories (name_ar, name_en, sort_order, is_active) VALUES ('مشروبات', 'Drinks', 1, 1)");
    await product('شاي', 5, 2, 10, { name_en: 'Tea', category_id: cat.lastInsertId });
    await product('قهوة', 9, 4, 10, { name_en: '', category_id: cat.lastInsertId });
    await product('عصير', 7, 3, 10);
    const page = await atTill('3333', 'en');
    await card(page, 'Tea').waitFor();
    await card(page, 'قهوة').waitFor();
    await page.getByTestId('category-button').getByText('مشروبات', { exact: true }).click();
    await expect.poll(() => page.getByTestId('card-name').allTextContents()).toEqual(['قهوة', 'Tea']);
    expect(await page.getByTestId('sales-search').getAttribute('placeholder')).toBe('Search products by name or barcode... / باركود (F2)');
    await card(page, 'Tea').click();
    expect(await page.getByTestId('pay-button').textContent()).toContain('Pay (F9)');
  });
});

describe('stock override', () => {
  test("a cashier's sixth unit of a stock of 5 waits for a manager's PIN, which is logged and lasts the sale", async () => {
    const p = await product('Scarce', 1, 0.5, 5);
    const page = await atTill();
    for (let i = 0; i < 5; i++) await card(page, 'Scarce').click();
    await card(page, 'Scarce').click();
    await page.getByTestId('manager-pin-pad').waitFor();
    expect(await text(page, 'pin-reason')).toBe('⚠️ Scarce\nالمخزون المتاح: 5\nفي السلة: 5 — الكمية الجديدة: 6');
    // A cashier's own PIN does not authorise.
    await page.keyboard.type('3333');
    await expect.poll(() => text(page, 'pin-error')).toBe('PIN غير صحيح أو ليس لديه صلاحية');
    await expect.poll(() => page.locator('[data-testid="pin-dot"][data-filled="1"]').count()).toBe(0);
    await screenshot(page, 'sales-pin-pad');
    await page.keyboard.type('2222');
    await page.getByTestId('manager-pin-pad').waitFor({ state: 'detached' });
    await expect.poll(() => page.getByTestId('line-qty').inputValue()).toBe('6');
    // The override lasts until the sale ends: no pad for the seventh.
    await page.getByTestId('line-plus').click();
    await expect.poll(() => page.getByTestId('line-qty').inputValue()).toBe('7');
    expect(await page.getByTestId('manager-pin-pad').count()).toBe(0);
    const [manager] = await select<{ id: number }>("SELECT id FROM users WHERE name = 'مشرف'");
    await expect
      .poll(() => select("SELECT details, entity_id, user_id FROM activity_log WHERE action = 'stock_override' AND entity_id = $1", [p]))
      .toEqual([{ details: 'تجاوز المخزون بصلاحية مشرف — Scarce', entity_id: p, user_id: manager.id }]);
  });

  test('a box line counts in base units: a box of 12 on a stock of 12 leaves no room for one more piece', async () => {
    const p = await product('Crate', 1, 0.5, 12);
    await exec(
      "INSERT INTO product_units (product_id, unit_name, barcode, conversion_factor) VALUES ($1, 'صندوق', '6228880000011', 12)",
      [p],
    );
    const page = await atTill();
    await scan(page, '6228880000011');
    await page.getByTestId('cart-line').waitFor();
    await card(page, 'Crate').click();
    await page.getByTestId('manager-pin-pad').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('manager-pin-pad').waitFor({ state: 'detached' });
    expect(await page.getByTestId('cart-line').count()).toBe(1);
  });

  test('an administrator adds beyond stock without a pad and without a log row', async () => {
    await product('Rare', 1, 0.5, 1);
    const before = (await select<{ n: number }>("SELECT COUNT(*) AS n FROM activity_log WHERE action = 'stock_override'"))[0].n;
    const page = await atTill('1111');
    await card(page, 'Rare').click();
    await card(page, 'Rare').click();
    await expect.poll(() => page.getByTestId('line-qty').inputValue()).toBe('2');
    expect(await page.getByTestId('manager-pin-pad').count()).toBe(0);
    expect((await select<{ n: number }>("SELECT COUNT(*) AS n FROM activity_log WHERE action = 'stock_override'"))[0].n).toBe(before);
  });

  test('an unknown code warns and empties the search field', async () => {
    const page = await atTill();
    await scan(page, 'NO-SUCH-CODE');
    await toast(page, 'لم يتم العثور على منتج بالباركود: NO-SUCH-CODE');
    expect(await page.getByTestId('sales-search').inputValue()).toBe('');
    await page.getByTestId('customer-field').click();
    await page.keyboard.press('F2');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('sales-search');
  });
});
