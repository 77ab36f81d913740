// The main road of a new shop, as a person walks it in Chromium against a real pos-serve on an
// empty data folder: the wizard, sign-in with the new PIN, a category and two products (one with a
// carton), a shift, a sale by scanning with cash and a printed receipt, and closing the shift; then
// the cashier screen again in English with the light theme. Screenshots go to test-artifacts/.
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { startPosServe, type PosServe } from '../support/posServe';
import { launchBrowser, screenshot } from '../support/browser';
import { firstPrinted, recordPrints } from '../support/print';
import { select } from '../support/sql';
import { WIDE, openScreen, signIn } from '../support/session';

let browser: Browser;
let serve: PosServe;

beforeAll(async () => {
  browser = await launchBrowser();
  serve = await startPosServe();
});
afterAll(async () => {
  await browser?.close();
  await serve?.stop();
});

const step = (page: Page, key: string) => page.locator(`[data-step="${key}"]`);
const field = (page: Page, name: string) => page.locator(`[data-testid="product-form"] [data-field="${name}"]`).first();

/** Waits until the wizard's step transition has finished. */
const settled = (page: Page) =>
  page.waitForFunction(() => {
    const el = document.querySelector('[data-current-step]');
    return el !== null && getComputedStyle(el).opacity === '1' && getComputedStyle(el).transform === 'none';
  });

async function scan(page: Page, code: string): Promise<void> {
  await page.getByTestId('sales-search').fill(code);
  await page.getByTestId('sales-search').press('Enter');
}

/** No element of the page's content sits under the shell's floating tools row. */
async function clearOfShellTools(page: Page): Promise<void> {
  const overlaps = await page.evaluate(() => {
    const tools = document.querySelector('.shell-tools')!.getBoundingClientRect();
    const hits: string[] = [];
    document.querySelectorAll('.app-content button, .app-content input, .app-content h1, .app-content h2').forEach((el) => {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return;
      if (r.left < tools.right && r.right > tools.left && r.top < tools.bottom && r.bottom > tools.top) hits.push(el.outerHTML.slice(0, 80));
    });
    return hits;
  });
  expect(overlaps).toEqual([]);
}

test('from an empty data folder to a closed shift with one sale', async () => {
  const page = await browser.newPage({ viewport: WIDE });
  page.on('pageerror', (e) => console.error('[page]', e.message));
  await page.goto(serve.url);

  // The wizard, in Arabic.
  await step(page, 'lang').waitFor();
  expect(await page.evaluate(() => document.documentElement.dir)).toBe('rtl');
  await settled(page);
  await screenshot(page, 'road-01-wizard-language');
  await step(page, 'lang').getByRole('button', { name: 'التالي' }).click();
  await step(page, 'offline').getByRole('button', { name: 'فهمت — التالي ←' }).click();
  const info = step(page, 'info');
  await info.locator('#setup-business-name').fill('بقالة الطريق');
  await info.locator('#setup-currency').selectOption('EGP');
  await info.locator('#setup-tax-rate').fill('0');
  await settled(page);
  await screenshot(page, 'road-02-wizard-business');
  await info.getByRole('button', { name: 'التالي' }).click();
  await step(page, 'type').locator('[data-type="general"]').click();
  await step(page, 'type').getByRole('button', { name: 'التالي' }).click();
  const admin = step(page, 'admin');
  await admin.locator('#setup-admin-pin').fill('2468');
  await admin.locator('#setup-admin-pin-confirm').fill('2468');
  await admin.getByRole('button', { name: 'التالي' }).click();
  await settled(page);
  await screenshot(page, 'road-03-wizard-ready');
  await step(page, 'ready').getByRole('button', { name: 'ابدأ الآن' }).click();
  await page.getByTestId('setup-wizard').waitFor({ state: 'detached' });

  // Sign-in with the new PIN; the guided tour offers itself to the new administrator and is skipped.
  await page.locator('.pin-login').waitFor();
  await screenshot(page, 'road-04-sign-in');
  await signIn(page, '2468');
  await page.getByTestId('tour-tooltip').getByRole('button', { name: 'تخطي' }).click();
  await page.getByTestId('tour-overlay').waitFor({ state: 'detached' });
  await screenshot(page, 'road-05-dashboard');

  // A category and two products, one of them with a carton of 12 and its own barcode.
  await openScreen(page, 'categories');
  await page.getByTestId('add-category').click();
  await page.locator('[data-testid="category-form"] [data-field="name_ar"]').fill('مشروبات');
  await page.getByTestId('save-category').click();
  await page.getByTestId('category-form').waitFor({ state: 'detached' });
  await page.getByTestId('category-name').getByText('مشروبات', { exact: true }).waitFor();
  await clearOfShellTools(page);
  await screenshot(page, 'road-06-category');
  const [category] = await select<{ id: number }>(serve, "SELECT id FROM categories WHERE name_ar = 'مشروبات'");

  await openScreen(page, 'products');
  await clearOfShellTools(page);
  const addProduct = async (p: { name: string; sell: string; cost: string; barcode: string; stock: string; carton?: string }) => {
    await page.getByTestId('add-product').click();
    await field(page, 'name_ar').fill(p.name);
    await field(page, 'barcode').fill(p.barcode);
    await field(page, 'cost_price').fill(p.cost);
    await field(page, 'sell_price').fill(p.sell);
    await field(page, 'stock_qty').fill(p.stock);
    await field(page, 'category_id').selectOption(String(category.id));
    if (p.carton) {
      await page.getByTestId('add-unit').click();
      const unit = page.getByTestId('unit-panel').first();
      await unit.locator('[data-field="unit_name"]').fill('كرتونة');
      await unit.locator('[data-field="conversion_factor"]').fill('12');
      await unit.locator('[data-field="barcode"]').fill(p.carton);
      await screenshot(page, 'road-07-product-with-carton');
    }
    await page.getByTestId('save-product').click();
    await page.getByTestId('product-form').waitFor({ state: 'detached' });
    await page.getByTestId('product-name').getByText(p.name, { exact: true }).waitFor();
  };
  await addProduct({ name: 'مياه معدنية', sell: '5', cost: '3', barcode: '6220000000017', stock: '100', carton: '6220000000024' });
  await addProduct({ name: 'عصير برتقال', sell: '12', cost: '8', barcode: '6220000000031', stock: '40' });
  await screenshot(page, 'road-08-products');

  // A shift with 100 in the drawer.
  await openScreen(page, 'shifts');
  await clearOfShellTools(page);
  await page.getByTestId('open-shift').click();
  await page.getByTestId('opening-cash').fill('100');
  await page.getByTestId('confirm-open').click();
  await page.getByTestId('open-banner').waitFor();
  await screenshot(page, 'road-09-shift-open');

  // The sale: a scanned bottle, a scanned carton, a scanned juice; cash; the receipt is printed.
  await openScreen(page, 'sales');
  await clearOfShellTools(page);
  await recordPrints(page);
  await scan(page, '6220000000017');
  await scan(page, '6220000000024');
  await scan(page, '6220000000031');
  await expect.poll(() => page.getByTestId('cart-line').count()).toBe(3);
  expect(await page.getByTestId('line-unit').allTextContents()).toEqual(['كرتونة']);
  await expect.poll(() => page.getByTestId('total-total').textContent()).toBe('77.00');
  await clearOfShellTools(page);
  await screenshot(page, 'road-10-cart');
  await page.getByTestId('pay-button').click();
  expect(await page.getByTestId('method-cash').getAttribute('class')).toContain('selected');
  await page.getByTestId('paid-field').fill('100');
  await expect.poll(() => page.getByTestId('change-line').textContent()).toBe('الباقي: 23.00');
  await screenshot(page, 'road-11-payment');
  await page.getByTestId('complete-sale').click();
  await page.getByTestId('success-dialog').waitFor();
  const number = (await page.getByTestId('success-invoice').textContent())!.replace('فاتورة #', '');
  await screenshot(page, 'road-12-sale-done');
  await page.getByTestId('finish-print').click();
  const printed = await firstPrinted(page);
  expect(printed).toContain(number);
  expect(printed).toContain('بقالة الطريق');
  expect(printed).toContain('77.00');
  expect(await page.getByTestId('cart-line').count()).toBe(0);

  const [invoice] = await select<{ id: number; total: number; payment_method: string; shift_id: number }>(
    serve,
    'SELECT id, total, payment_method, shift_id FROM invoices',
  );
  expect(invoice).toMatchObject({ total: 77, payment_method: 'cash' });
  expect(invoice.shift_id).not.toBeNull();
  const stock = await select<{ name_ar: string; stock_qty: number }>(serve, 'SELECT name_ar, stock_qty FROM products WHERE category_id = $1 ORDER BY id', [category.id]);
  expect(stock).toEqual([
    { name_ar: 'مياه معدنية', stock_qty: 87 },
    { name_ar: 'عصير برتقال', stock_qty: 39 },
  ]);

  // Closing the shift: 100 opening and 77 in cash are expected; 177 counted.
  await openScreen(page, 'shifts');
  await page.getByTestId('close-shift').click();
  await page.getByTestId('counted-cash').fill('177');
  await page.getByTestId('confirm-close').click();
  await page.getByTestId('open-shift').waitFor();
  const row = page.getByTestId('shift-row').first();
  expect(await row.getByTestId('cell-expected').textContent()).toBe('177.00');
  expect(await row.getByTestId('cell-difference').textContent()).toBe('+0.00');
  await screenshot(page, 'road-13-shift-closed');
  expect(await select(serve, "SELECT status, closing_cash FROM shifts")).toEqual([{ status: 'closed', closing_cash: 177 }]);

  // The cashier screen in English with the light theme.
  await page.evaluate(() => {
    localStorage.setItem('pos-language', 'en');
    localStorage.setItem('pos-theme', 'light');
  });
  await page.reload();
  await signIn(page, '2468');
  await openScreen(page, 'sales');
  expect(await page.evaluate(() => [document.documentElement.dir, document.documentElement.dataset.theme])).toEqual(['ltr', 'light']);
  await scan(page, '6220000000024');
  await page.getByTestId('cart-line').waitFor();
  expect(await page.getByTestId('pay-button').textContent()).toContain('Pay (F9)');
  await clearOfShellTools(page);
  await screenshot(page, 'road-14-sales-english-light');
  await page.close();
});
