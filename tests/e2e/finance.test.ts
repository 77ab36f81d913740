// The finance screens in Chromium against a real pos-serve: vouchers with a customer picked from
// the list, expenses of the local day, closing a fiscal year and the end-of-day summary. The
// browser's clock reads Cairo time and the stored times are UTC, so a day boundary taken from the
// UTC date would show in the wrong place.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { screenshot } from '../support/browser';
import { bundleForPage } from '../support/print';
import { browserSession, openScreen } from '../support/session';
import { sqlOn } from '../support/sql';
import { sqlUtc } from '../../web/core/dates';

const ZONE = 'Africa/Cairo';
const session = browserSession();
let serve: PosServe;
const { exec, select } = sqlOn(() => serve);
const originalTz = process.env.TZ;

beforeAll(() => {
  // The stored fixtures are written as Cairo wall-clock times, as the browser reads them.
  process.env.TZ = ZONE;
});
afterAll(() => {
  if (originalTz === undefined) delete process.env.TZ;
  else process.env.TZ = originalTz;
});

/** A Cairo wall-clock time as the tables store it (UTC text). */
function stored(local: string): string {
  const [d, t] = local.split(' ');
  const [y, mo, da] = d.split('-').map(Number);
  const [h, mi, s] = t.split(':').map(Number);
  return sqlUtc(new Date(y, mo - 1, da, h, mi, s));
}

async function screen(pageId: string, options: { acceptDialogs?: boolean } = {}): Promise<Page> {
  // A shop whose currency is not the default one, so a currency written into a screen shows.
  serve = await session.installed({ currency: 'SAR' });
  return session.signedInAt(serve, 'admin', pageId, { timezoneId: ZONE, viewport: { width: 1366, height: 900 }, ...options });
}

describe('vouchers', () => {
  test('a receipt of 80 for a customer picked from the list takes a debt of 50 to -30; deleting it gives 50 back', async () => {
    const page = await screen('vouchers', { acceptDialogs: true });
    // Cash is taken within a shift of this till.
    await exec("INSERT INTO shifts (opening_cash, status) VALUES (0, 'open')");
    const id = (await exec("INSERT INTO customers (name, balance) VALUES ('أحمد علي', 50)")).lastInsertId;
    await exec("INSERT INTO customers (name, balance) VALUES ('منى', 0)");
    const balance = async () => (await select<{ balance: number }>('SELECT balance FROM customers WHERE id = $1', [id]))[0].balance;

    await page.getByTestId('new-voucher').click();
    const dialog = page.getByTestId('voucher-dialog');
    await dialog.getByText('سند قبض جديد').waitFor();
    await page.getByTestId('voucher-amount-input').fill('80');
    await page.getByTestId('voucher-description').fill('سداد دين');
    await page.getByTestId('voucher-ref-customer').click();
    await page.getByTestId('voucher-reference-name').fill('أحمد');
    await page.getByTestId('voucher-suggestion').filter({ hasText: 'أحمد علي' }).click();
    expect(await page.getByTestId('voucher-debt-note').textContent()).toBe('سيتم خصم المبلغ من مديونية أحمد علي');
    expect(await page.getByTestId('voucher-summary').innerText()).toContain('+80.00 SAR');
    await screenshot(page, 'voucher-dialog');
    await page.getByTestId('voucher-save').click();
    await dialog.waitFor({ state: 'detached' });

    const row = page.getByTestId('voucher-row');
    await expect.poll(() => row.count()).toBe(1);
    expect(await row.getByTestId('voucher-amount').textContent()).toBe('+80.00');
    expect(await row.getByTestId('voucher-reference').innerText()).toContain('أحمد علي');
    expect(await page.getByTestId('vouchers-title').textContent()).toBe('سندات القبض والصرف (1)');
    expect(await page.getByTestId('total-receipts').textContent()).toBe('+80 SAR');
    // Nothing paid out: no lone minus sign.
    expect(await page.getByTestId('total-payments').textContent()).toBe('0 SAR');
    await screenshot(page, 'vouchers-list');
    expect(await balance()).toBe(-30);

    await row.getByTestId('voucher-delete').click();
    await expect.poll(() => row.count()).toBe(0);
    await page.getByText('لا توجد سندات').waitFor();
    expect(await balance()).toBe(50);
  });

  test('a name typed and not picked, or edited after picking, moves no balance and shows no debt note', async () => {
    const page = await screen('vouchers');
    const id = (await exec("INSERT INTO customers (name, balance) VALUES ('أحمد علي', 50)")).lastInsertId;
    await page.getByTestId('new-voucher').click();
    await page.getByTestId('voucher-amount-input').fill('80');
    await page.getByTestId('voucher-description').fill('سداد');
    await page.getByTestId('voucher-ref-customer').click();
    await page.getByTestId('voucher-reference-name').fill('أحمد');
    await page.getByTestId('voucher-suggestion').first().click();
    await page.getByTestId('voucher-debt-note').waitFor();
    // Any later edit of the name forgets the picked customer.
    await page.getByTestId('voucher-reference-name').press('End');
    await page.getByTestId('voucher-reference-name').press('Backspace');
    await page.getByTestId('voucher-reference-name').pressSequentially('ي');
    expect(await page.getByTestId('voucher-debt-note').count()).toBe(0);
    await page.getByTestId('voucher-method-card').click();
    await page.getByTestId('voucher-save').click();
    await page.getByTestId('voucher-dialog').waitFor({ state: 'detached' });
    expect(await select('SELECT reference_type, reference_id, reference_name, payment_method FROM vouchers')).toEqual([
      { reference_type: 'customer', reference_id: null, reference_name: 'أحمد علي', payment_method: 'card' },
    ]);
    expect(await select('SELECT balance FROM customers WHERE id = $1', [id])).toEqual([{ balance: 50 }]);
    expect(await page.getByTestId('voucher-method').first().textContent()).toBe('بطاقة');
  });

  test('the filter narrows the list and the count, not the totals; a date is a local day', async () => {
    const page = await screen('vouchers');
    for (const [number, type, amount, local] of [
      ['VCH-1', 'receipt', 100, '2025-06-10 00:30:00'],
      ['VCH-2', 'payment', 40, '2025-06-10 23:30:00'],
      ['VCH-3', 'receipt', 5, '2025-06-11 00:00:00'],
    ] as const)
      await exec('INSERT INTO vouchers (voucher_number, type, amount, description, created_at) VALUES ($1, $2, $3, $4, $5)', [
        number,
        type,
        amount,
        `سند ${number}`,
        stored(local),
      ]);
    const numbers = () => page.getByTestId('voucher-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-voucher-number')));
    await page.getByTestId('voucher-search').fill('VCH');
    await expect.poll(numbers).toEqual(['VCH-3', 'VCH-2', 'VCH-1']);
    await page.getByTestId('voucher-from').fill('2025-06-10');
    await page.getByTestId('voucher-to').fill('2025-06-10');
    await expect.poll(numbers).toEqual(['VCH-2', 'VCH-1']);
    await page.getByTestId('voucher-type-filter').selectOption('payment');
    await expect.poll(numbers).toEqual(['VCH-2']);
    expect(await page.getByTestId('vouchers-title').textContent()).toBe('سندات القبض والصرف (1)');
    expect(await page.getByTestId('net-flow').textContent()).toBe('+65 SAR');
    await page.getByTestId('voucher-clear').click();
    await page.getByTestId('voucher-search').fill('VCH-3');
    await expect.poll(numbers).toEqual(['VCH-3']);
  });

  test('a search answered late never replaces the answer to the newer search', async () => {
    const page = await screen('vouchers');
    for (const number of ['VCH-1', 'VCH-12', 'VCH-2'])
      await exec("INSERT INTO vouchers (voucher_number, type, amount) VALUES ($1, 'receipt', 1)", [number]);
    // The older search's read is held until the newer one has been answered and drawn.
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let started!: () => void;
    const olderStarted = new Promise<void>((r) => (started = r));
    const isOlder = (body: string | null) => body?.includes('"%VCH-1%"') ?? false;
    await page.route('**/ipc', async (route) => {
      if (isOlder(route.request().postData())) {
        started();
        await held;
      }
      await route.continue();
    });
    const numbers = () => page.getByTestId('voucher-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-voucher-number')));
    await page.getByTestId('voucher-search').fill('VCH-1');
    await olderStarted;
    await page.getByTestId('voucher-search').fill('VCH-12');
    await expect.poll(numbers).toEqual(['VCH-12']);
    // The older answer arrives now; once the page has had a frame after it, the newer still shows.
    const older = page.waitForResponse((r) => isOlder(r.request().postData()));
    release();
    await older;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
    expect(await numbers()).toEqual(['VCH-12']);
  });

  test('print opens the voucher sheet in a window of its own', async () => {
    const page = await screen('vouchers');
    await exec(
      "INSERT INTO vouchers (voucher_number, type, amount, description, reference_name, payment_method) VALUES ('VCH-77', 'payment', 12.5, 'دفعة <مورد>', 'شركة النور', 'transfer')",
    );
    await page.getByTestId('voucher-search').fill('VCH-77');
    await expect.poll(() => page.getByTestId('voucher-row').count()).toBe(1);
    const [popup] = await Promise.all([page.waitForEvent('popup'), page.getByTestId('voucher-print').click()]);
    await popup.waitForFunction(() => document.title !== '');
    expect(await popup.title()).toBe('سند صرف #VCH-77');
    const text = await popup.locator('body').innerText();
    for (const part of ['سند صرف', 'Payment Voucher', '#VCH-77', 'دفعة <مورد>', 'شركة النور', 'تحويل', '12.50 SAR']) expect(text).toContain(part);
  });
});

describe('expenses', () => {
  test("today is the local day; a new expense shows with its method's label and in all three sums", async () => {
    const page = await screen('expenses', { acceptDialogs: true });
    // Just before and just after the browser's local midnight today.
    const bounds = await page.evaluate(() => {
      const now = new Date();
      const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
      const text = (d: Date) => d.toISOString().slice(0, 19).replace('T', ' ');
      return { before: text(new Date(midnight.getTime() - 60_000)), after: text(new Date(Math.min(midnight.getTime() + 60_000, now.getTime()))) };
    });
    await exec("INSERT INTO expenses (title, amount, category, notes, created_at) VALUES ('أمس', 20, 'أخرى', 'cash', $1)", [bounds.before]);
    await exec("INSERT INTO expenses (title, amount, category, notes, created_at) VALUES ('اليوم', 10, 'أخرى', 'cash', $1)", [bounds.after]);
    await page.getByTestId('period-week').click();
    await expect.poll(() => page.getByTestId('expense-row').count()).toBe(2);
    await page.getByTestId('period-today').click();
    await expect.poll(() => page.getByTestId('expense-row').allInnerTexts()).toEqual([expect.stringContaining('اليوم')]);

    await page.getByTestId('add-expense').click();
    await page.getByTestId('expense-description').fill('فاتورة نت');
    await page.getByTestId('expense-amount').fill('150.5');
    await page.getByTestId('expense-category').selectOption('إنترنت');
    await page.getByTestId('expense-method-select').selectOption('visa');
    await page.getByTestId('expense-save').click();
    await page.getByTestId('expense-dialog').waitFor({ state: 'detached' });
    await expect.poll(() => page.getByTestId('expense-row').count()).toBe(2);
    expect(await page.getByTestId('expense-method').first().textContent()).toBe('فيزا');
    expect(await page.getByTestId('sum-today').textContent()).toBe('160.5 SAR');
    expect(await page.getByTestId('sum-week').textContent()).toBe('180.5 SAR');
    await screenshot(page, 'expenses');

    await page.getByTestId('expense-delete').first().click();
    await expect.poll(() => page.getByTestId('expense-row').count()).toBe(1);
    expect(await select("SELECT COUNT(*) AS n FROM expenses WHERE title = 'فاتورة نت'")).toEqual([{ n: 0 }]);
  });

  test('a description of spaces leaves the button enabled and saves nothing', async () => {
    const page = await screen('expenses');
    await page.getByTestId('add-expense').click();
    await page.getByTestId('expense-description').fill('   ');
    await page.getByTestId('expense-amount').fill('5');
    expect(await page.getByTestId('expense-save').isEnabled()).toBe(true);
    await page.getByTestId('expense-save').click();
    await page.getByTestId('expense-dialog').waitFor();
    expect(await select('SELECT COUNT(*) AS n FROM expenses')).toEqual([{ n: 0 }]);
  });
});

describe('fiscal years', () => {
  test('a year created on the screen closes with the figures of its local days', async () => {
    serve = await session.installed();
    const page = await session.signedIn(serve, 'admin', { timezoneId: ZONE, viewport: { width: 1366, height: 900 }, acceptDialogs: true });
    await exec("INSERT INTO invoices (invoice_number, total, profit, created_at) VALUES ('INV-A', 1000, 200, $1)", [stored('2025-01-01 00:05:00')]);
    await exec("INSERT INTO invoices (invoice_number, total, profit, created_at) VALUES ('INV-B', 500, 120, $1)", [stored('2025-12-31 23:59:59')]);
    await exec("INSERT INTO invoices (invoice_number, total, profit, created_at) VALUES ('INV-C', 700, 70, $1)", [stored('2026-01-01 00:00:01')]);
    await exec("INSERT INTO expenses (title, amount, created_at) VALUES ('إيجار', 300, $1)", [stored('2025-06-01 12:00:00')]);
    await exec("INSERT INTO products (name_ar, sell_price, stock_qty, cost_price) VALUES ('أرز', 3, 10, 2.5)");

    // Fiscal years are reached from the reports hub.
    await openScreen(page, 'reports');
    await page.getByTestId('hub-fiscal-year').click();
    await page.getByTestId('fiscal-year-page').waitFor();
    await page.getByText('لم يتم إنشاء سنة مالية بعد').waitFor();

    await page.getByTestId('new-fiscal-year').click();
    expect(await page.getByTestId('fy-create').isDisabled()).toBe(true);
    await page.getByTestId('fy-label').fill('2025');
    await page.getByTestId('fy-start').fill('2025-01-01');
    await page.getByTestId('fy-end').fill('2025-12-31');
    await page.getByTestId('fy-create').click();
    const card = page.getByTestId('fiscal-year-card');
    await card.and(page.locator('[data-status="open"]')).waitFor();
    expect(await card.innerText()).toContain('2025-01-01 → 2025-12-31');

    await card.getByTestId('close-fiscal-year').click();
    await card.and(page.locator('[data-status="closed"]')).waitFor();
    expect(await card.getByTestId('close-fiscal-year').count()).toBe(0);
    expect(await card.getByTestId('fy-sales').textContent()).toBe('1,500');
    expect(await card.getByTestId('fy-expenses').textContent()).toBe('300');
    expect(await card.getByTestId('fy-profit').textContent()).toBe('320');
    expect(await card.getByTestId('fy-inventory').textContent()).toBe('25');
    await screenshot(page, 'fiscal-year-closed');
    expect(await select('SELECT closing_balance FROM fiscal_years')).toEqual([{ closing_balance: 1200 }]);
  });
});

describe('end of day', () => {
  // The summary has no sidebar entry of its own (the reports hub leads to it), so it is shown by itself.
  let bundle: string;
  beforeAll(async () => {
    bundle = await bundleForPage(
      "import { createElement } from 'react'; import { createRoot } from 'react-dom/client';" +
        " import { EndOfDayPage } from './web/pages/finance/EndOfDayPage'; import { ensureConfig } from './web/core/config';" +
        // The shop's settings are read first, as the program does before any screen.
        " void ensureConfig().then(() => createRoot(document.getElementById('harness')!).render(createElement(EndOfDayPage)));",
    );
  });

  async function summary(): Promise<Page> {
    serve = await session.installed({ currency: 'SAR' });
    const page = await session.open(serve, { timezoneId: ZONE, viewport: { width: 1366, height: 900 } });
    await page.locator('.pin-login').waitFor();
    // Same origin and token cookie as the program; its own screen swapped for the summary alone.
    await page.evaluate(() => {
      document.body.innerHTML = '<div id="harness"></div>';
    });
    await page.evaluate(bundle);
    await page.getByTestId('eod-date').waitFor();
    return page;
  }

  test('cash 300 at 10:15 and visa 100 at 23:30 local, expense 50: totals, split, count, average and local hours', async () => {
    const page = await summary();
    expect(await page.getByTestId('eod-date').inputValue()).toBe(await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    }));
    const cash = (await exec("INSERT INTO invoices (invoice_number, total, profit, payment_method, created_at) VALUES ('INV-1', 300, 60, 'cash', $1)", [stored('2025-03-10 10:15:00')])).lastInsertId;
    await exec("INSERT INTO invoices (invoice_number, total, profit, payment_method, created_at) VALUES ('INV-2', 100, 20, 'visa', $1)", [stored('2025-03-10 23:30:00')]);
    await exec("INSERT INTO invoices (invoice_number, total, profit, payment_method, created_at) VALUES ('INV-3', 900, 90, 'visa', $1)", [stored('2025-03-11 00:00:00')]);
    await exec("INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, total) VALUES ($1, 'شاي', 3, 100, 300)", [cash]);
    await exec("INSERT INTO expenses (title, amount, created_at) VALUES ('ثلج', 50, $1)", [stored('2025-03-10 12:00:00')]);

    await page.getByTestId('eod-date').fill('2025-03-10');
    await expect.poll(() => page.getByTestId('eod-sales').textContent()).toBe('400.00 SAR');
    expect(await page.getByTestId('eod-expenses').textContent()).toBe('50.00 SAR');
    expect(await page.getByTestId('eod-profit').textContent()).toBe('80.00 SAR');
    expect(await page.getByTestId('eod-net').textContent()).toBe('30.00 SAR');
    expect(await page.getByTestId('eod-payment-row').allInnerTexts()).toEqual([
      expect.stringMatching(/كاش[\s\S]*300\.00 \(75%\)/),
      expect.stringMatching(/فيزا[\s\S]*100\.00 \(25%\)/),
    ]);
    expect(await page.getByTestId('eod-count').textContent()).toBe('2');
    expect(await page.getByTestId('eod-average').textContent()).toBe('200.00');
    expect(await page.getByTestId('eod-hour').evaluateAll((els) => els.map((e) => e.getAttribute('data-hour')))).toEqual(['10', '23']);
    expect(await page.getByTestId('eod-top-row').allInnerTexts()).toEqual([expect.stringMatching(/شاي[\s\S]*× 3[\s\S]*300\.00/)]);
    expect(await page.getByTestId('eod-hijri').textContent()).toMatch(/ هـ$/);
    await screenshot(page, 'end-of-day');

    await page.getByTestId('eod-date').fill('2025-03-12');
    await expect.poll(() => page.getByTestId('eod-sales').textContent()).toBe('0.00 SAR');
    await page.getByText('لا يوجد مبيعات').waitFor();
    await page.getByText('لا يوجد بيانات').waitFor();
    expect(await page.getByTestId('eod-hours').count()).toBe(0);
    expect(await page.getByTestId('eod-average').textContent()).toBe('0.00');
  });
});
