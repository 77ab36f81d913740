// The invoice history in Chromium against a real pos-serve: profit by role, periods on the local
// calendar, the detail, reprints in each format, sharing and the CSV export.
import { beforeEach, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { PosServe } from '../support/posServe';
import { screenshot } from '../support/browser';
import { INSTALLED, fileHostSession, openScreen, USERS, WIDE, type Role } from '../support/session';
import { sqlOn } from '../support/sql';
import { printedFrames, recordPrints } from '../support/print';

let serve: PosServe;
const { exec, empty, select } = sqlOn(() => serve);
const dir = mkdtempSync(path.join(tmpdir(), 'pos-invoices-'));
const savePath = path.join(dir, 'invoices.csv');
const openLog = path.join(dir, 'opened.txt');

const session = fileHostSession({
  seed: { settings: { ...INSTALLED, store_name: 'بقالة النور', currency: 'EGP' }, users: Object.values(USERS) },
  options: { env: { POS_TEST_SAVE_PATH: savePath, POS_TEST_OPEN_LOG: openLog } },
  ready: (s) => (serve = s),
  done: () => rmSync(dir, { recursive: true, force: true }),
});
beforeEach(async () => {
  await empty(['returns', 'invoice_items', 'invoices']);
  rmSync(savePath, { force: true });
});

const nowSql = (offsetMinutes = 0) => new Date(Date.now() + offsetMinutes * 60_000).toISOString().slice(0, 19).replace('T', ' ');

async function addInvoice(number: string, fields: Record<string, unknown> = {}): Promise<number> {
  const row = { invoice_number: number, total: 114, profit: 40, payment_method: 'cash', status: 'completed', user_id: 1, created_at: nowSql(), ...fields };
  const cols = Object.keys(row);
  return (await exec(`INSERT INTO invoices (${cols.join(', ')}) VALUES (${cols.map((_, i) => `$${i + 1}`).join(', ')})`, Object.values(row))).lastInsertId;
}

async function invoicesScreen(role: Role, options: { timezoneId?: string } = {}): Promise<Page> {
  return session.signedInAt(serve, role, 'invoices', { viewport: WIDE, ...options });
}

const row = (page: Page, number: string) => page.locator(`[data-testid="invoice-row"][data-number="${number}"]`);

describe('profit by role', () => {
  test.each([
    ['cashier', false],
    ['admin', true],
  ] as const)('%s: profit column, sum, detail line and CSV column shown: %s', async (role, shown) => {
    await addInvoice('INV-P1', { total: 102.6, profit: 40, discount_amount: 10, tax_amount: 12.6, customer_name: 'منى' });
    await addInvoice('INV-P2', { total: 50, profit: 5, created_at: nowSql(-1) });
    const page = await invoicesScreen(role);
    await row(page, 'INV-P1').waitFor();
    // The sums are a read of their own, which may arrive after the rows.
    await expect.poll(() => page.getByTestId('invoices-sums').textContent()).toBe(shown ? 'المبيعات: 152.60 | الربح: 45.00' : 'المبيعات: 152.60');
    expect(await page.getByTestId('profit-header').count()).toBe(shown ? 1 : 0);
    expect(await row(page, 'INV-P1').getByTestId('cell-profit').count()).toBe(shown ? 1 : 0);
    await row(page, 'INV-P1').click();
    const detail = page.getByTestId('invoice-detail');
    await detail.waitFor();
    expect(await detail.getByTestId('detail-profit').count()).toBe(shown ? 1 : 0);
    expect(await detail.getByTestId('detail-discount').textContent()).toBe('الخصم-10.00');
    await detail.getByRole('button', { name: 'إغلاق' }).first().click();

    await page.getByTestId('export-csv').click();
    // The file is read once it is whole: its header and both rows.
    const csv = () => (existsSync(savePath) ? readFileSync(savePath, 'utf8').replace('\uFEFF', '').split('\n') : []);
    await expect.poll(() => csv().length, { timeout: 60_000 }).toBe(3);
    const [header, ...lines] = csv();
    expect(header.includes('"الربح"')).toBe(shown);
    expect(lines).toHaveLength(2);
    expect(lines[0].includes('"40.00"')).toBe(shown);

    // The printed table never shows profit; its totals row carries the sales sum.
    await recordPrints(page);
    await page.getByTestId('export-pdf').click();
    await expect.poll(async () => (await printedFrames(page)).length).toBe(1);
    const [printed] = await printedFrames(page);
    expect(printed.text).toContain('تقرير الفواتير');
    expect(printed.text).toContain('152.60');
    expect(printed.text).not.toContain('الربح');
  });
});

describe('the list', () => {
  test('today is the shop\'s local day: in Cairo, an invoice from 00:10 local time counts, one from 23:50 yesterday does not', async () => {
    // Seeded relative to local midnight in Cairo (UTC+2 in winter), whatever time the test runs.
    const cairoMidnight = await (async () => {
      const probe = await session.browser().newContext({ timezoneId: 'Africa/Cairo' });
      const p = await probe.newPage();
      const ms = await p.evaluate(() => {
        const d = new Date();
        return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
      });
      await probe.close();
      return ms;
    })();
    const at = (minutes: number) => new Date(cairoMidnight + minutes * 60_000).toISOString().slice(0, 19).replace('T', ' ');
    await addInvoice('INV-YESTERDAY', { created_at: at(-10) });
    await addInvoice('INV-TODAY', { created_at: at(10) });
    const page = await invoicesScreen('manager', { timezoneId: 'Africa/Cairo' });
    await row(page, 'INV-TODAY').waitFor();
    expect(await page.getByTestId('invoice-row').count()).toBe(1);
    await page.getByTestId('period-week').click();
    await row(page, 'INV-YESTERDAY').waitFor();
    expect(await page.getByTestId('invoice-row').count()).toBe(2);
  });

  test('a scanned number finds its invoice; deferred shows its label; no share button without a customer', async () => {
    await addInvoice('INV-1765000000123', { payment_method: 'deferred' });
    await addInvoice('INV-1765000000456', { payment_method: 'visa', customer_name: 'سامي' });
    const page = await invoicesScreen('cashier');
    await page.getByTestId('period-all').click();
    await page.getByTestId('invoice-search').fill('INV-1765000000123');
    await page.getByTestId('invoice-search').press('Enter');
    await expect.poll(() => page.getByTestId('invoice-row').count()).toBe(1);
    expect(await row(page, 'INV-1765000000123').getByTestId('cell-payment').textContent()).toBe('آجل');
    expect(await row(page, 'INV-1765000000123').getByTestId('share-invoice').count()).toBe(0);
    await page.getByTestId('invoice-search').fill('سامي');
    await expect.poll(() => page.getByTestId('invoice-row').count()).toBe(1);
    expect(await row(page, 'INV-1765000000456').getByTestId('cell-payment').textContent()).toBe('فيزا');
  });
});

describe('figures after returns', () => {
  test('an invoice whose lines all came back shows its profit as 0.00, never -0.00', async () => {
    await exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('tax_enabled', '0')");
    await exec("INSERT INTO shifts (opening_cash, status) SELECT 0, 'open' WHERE NOT EXISTS (SELECT 1 FROM shifts WHERE status = 'open')");
    await exec("INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('حلوى', 0.6, 0, 10), ('علكة', 0.1, 0, 10)");
    const page = await session.signedIn(serve, 'admin', { viewport: WIDE });
    await openScreen(page, 'sales');
    for (const name of ['حلوى', 'علكة'])
      await page.getByTestId('product-card').filter({ has: page.getByTestId('card-name').getByText(name, { exact: true }) }).click();
    await expect.poll(() => page.getByTestId('cart-line').count()).toBe(2);
    await page.getByTestId('pay-button').click();
    await page.getByTestId('complete-sale').click();
    await page.getByTestId('success-dialog').waitFor();
    await page.getByTestId('finish-no-print').click();
    const [{ invoice_number: number }] = await select<{ invoice_number: string }>('SELECT invoice_number FROM invoices ORDER BY id DESC LIMIT 1');
    // The sweet (0.60 profit) comes back, then the gum (0.10): 0.70 − 0.60 − 0.10 in binary fractions
    // leaves a trace just below zero.
    await openScreen(page, 'returns');
    for (const name of ['حلوى', 'علكة']) {
      await page.getByTestId('new-return').click();
      await page.getByTestId('invoice-number').fill(number);
      await page.getByTestId('invoice-number').press('Enter');
      await page.getByTestId('returnable-line').filter({ hasText: name }).click();
      await page.getByTestId('confirm-return').click();
      await page.getByTestId('return-dialog').waitFor({ state: 'detached' });
    }
    const [{ total, profit }] = await select<{ total: number; profit: number }>('SELECT total, profit FROM invoices WHERE invoice_number = $1', [number]);
    expect(total).toBe(0);
    expect(profit).toBeLessThan(0);
    expect(profit).toBeGreaterThan(-1e-9);

    await openScreen(page, 'invoices');
    await row(page, number).waitFor();
    expect(await row(page, number).getByTestId('cell-total').textContent()).toBe('0.00');
    expect(await row(page, number).getByTestId('cell-profit').textContent()).toBe('0.00');
    await expect.poll(() => page.getByTestId('invoices-sums').textContent()).toBe('المبيعات: 0.00 | الربح: 0.00');
    await row(page, number).click();
    expect(await page.getByTestId('detail-profit').textContent()).toBe('الربح: 0.00');
  });
});

describe('the detail', () => {
  test('reprints in 80 mm, A4 and A5 show the lines as sold and the lowered total; sharing opens WhatsApp', async () => {
    const id = await addInvoice('INV-R1', { total: 52.6, profit: 20, discount_amount: 10, tax_amount: 12.6, customer_name: 'نادر' });
    await exec("INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, total) VALUES ($1, 'قلم حبر', 2, 50, 100)", [id]);
    const page = await invoicesScreen('admin');
    await recordPrints(page);
    await row(page, 'INV-R1').click();
    const detail = page.getByTestId('invoice-detail');
    await detail.getByTestId('detail-line').waitFor();
    expect(await detail.getByTestId('detail-total').textContent()).toBe('الإجمالي52.60 EGP');
    await screenshot(page, 'invoices-detail');
    // One reprint at a time, each awaited: prints started together may finish in any order.
    const formats = [['thermal-80mm', '80mm'], ['a4', '210mm'], ['a5', '148mm']] as const;
    for (const [format, width] of formats) {
      const before = (await printedFrames(page)).length;
      await detail.getByTestId(`reprint-${format}`).click();
      await expect.poll(async () => (await printedFrames(page)).length).toBe(before + 1);
      expect((await printedFrames(page))[before].width).toBe(width);
    }
    const frames = await printedFrames(page);
    expect(frames).toHaveLength(3);
    for (const f of frames) {
      expect(f.text).toContain('INV-R1');
      expect(f.text).toContain('قلم حبر');
      expect(f.text).toContain('52.60');
      expect(f.text).toContain('بقالة النور');
    }
    // Subtotal of the reprint: total + discount − tax.
    expect(frames[0].text).toContain('50.00');
    expect(frames[0].text).not.toContain('الباقي');

    await detail.getByTestId('detail-share').click();
    await expect.poll(() => (existsSync(openLog) ? readFileSync(openLog, 'utf8') : ''), { timeout: 60_000 }).toContain('https://wa.me/?text=');
    const link = new URL(readFileSync(openLog, 'utf8').trim().split('\n').pop()!);
    const text = link.searchParams.get('text')!.split('\n');
    expect(text.slice(0, 4)).toEqual(['✅ فاتورة #INV-R1', '🏪 بقالة النور', '👤 نادر', '💰 الإجمالي: 52.60 EGP']);
  });
});
