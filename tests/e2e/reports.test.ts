// The report screens in Chromium against a real pos-serve, with the host and the page in one time zone.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { screenshot } from '../support/browser';
import type { PosServe } from '../support/posServe';
import { WIDE, browserSession, openScreen, type Role } from '../support/session';
import { exec, select } from '../support/sql';
import { sqlUtc } from '../../web/core/dates';
import { startCloud } from '../cloud/server.mjs';
import { startRealCloud } from '../support/cloud';

const TZ = 'Africa/Cairo';
const session = browserSession();
type Cloud = Awaited<ReturnType<typeof startCloud>>;
let cloud: Cloud;

beforeAll(async () => {
  cloud = await startCloud();
});
afterAll(async () => {
  await cloud?.close();
});

async function shop(settings: Record<string, string> = {}): Promise<PosServe> {
  // A shop whose currency is not the default one, so a currency written into a screen shows.
  return session.installed({ api_url: cloud.url, currency: 'SAR', ...settings }, { env: { TZ } });
}

/** Opens a report: the dashboard and the hub from the sidebar, the others through the hub. */
async function openReport(page: Page, pageId: string): Promise<void> {
  if (pageId === 'dashboard' || pageId === 'reports') return openScreen(page, pageId);
  await openScreen(page, 'reports');
  await page.getByTestId(`hub-${pageId}`).click();
  await page.getByTestId(`${pageId}-page`).waitFor();
}

async function open(serve: PosServe, role: Role, pageId: string, options: { language?: string } = {}): Promise<Page> {
  const page = await session.signedIn(serve, role, { viewport: WIDE, timezoneId: TZ, acceptDialogs: true, language: options.language });
  await openReport(page, pageId);
  return page;
}

let invoiceNo = 0;
async function sale(serve: PosServe, at: Date | string, total: number, profit: number, method = 'cash'): Promise<void> {
  invoiceNo++;
  await exec(serve, "INSERT INTO invoices (invoice_number, total, profit, payment_method, status, created_at) VALUES ($1, $2, $3, $4, 'completed', $5)", [
    `INV-E${invoiceNo}`,
    total,
    profit,
    method,
    typeof at === 'string' ? at : sqlUtc(at),
  ]);
}

/** Local midday of the day `daysAgo` before today, as a stored UTC time (safe from midnight edges). */
function localNoon(daysAgo: number): Date {
  const d = new Date();
  d.setHours(12, 0, 0, 0);
  d.setDate(d.getDate() - daysAgo);
  return d;
}

describe('dashboard', () => {
  test.each([
    [100.3, '+0% مقارنة بالأمس'],
    [99.7, '-0%'],
    [150, '+50% مقارنة بالأمس'],
  ])('today %d against yesterday 100 reads %s', async (today, text) => {
    process.env.TZ = TZ;
    const serve = await shop();
    await sale(serve, localNoon(1), 100, 10);
    await sale(serve, localNoon(0), today, 20);
    const page = await open(serve, 'admin', 'dashboard');
    await expect.poll(() => page.getByTestId('sales-change').innerText()).toContain(text);
    expect((await page.getByTestId('sales-change').innerText()).trim()).toBe(text);
  });

  test('no sale yesterday: no change line; a cashier sees four cards, no profit and no margin', async () => {
    process.env.TZ = TZ;
    // The owner let cashiers see the dashboard.
    const serve = await shop({ role_permissions: JSON.stringify({ cashier: { dashboard: true } }) });
    await sale(serve, localNoon(0), 80, 20);
    await exec(serve, "INSERT INTO products (name_ar, sell_price, stock_qty, min_stock, is_active) VALUES ('ناقص', 1, -2, 5, 1), ('قليل', 1, 5, 5, 1), ('مخفي', 1, 0, 5, 0)");
    const page = await open(serve, 'cashier', 'dashboard');
    await page.getByTestId('card-todaySales-value').waitFor();
    expect(await page.getByTestId('sales-change').count()).toBe(0);
    expect(await page.getByTestId('card-todaySales').locator('..').locator('.stat-card').count()).toBe(4);
    expect(await page.getByTestId('card-todayProfit').count()).toBe(0);
    expect(await page.getByTestId('card-margin').count()).toBe(0);
    expect(await page.getByTestId('card-lowStockAlert-value').innerText()).toBe('3');
    await page.getByTestId('low-stock-panel').waitFor();
    expect(await page.getByTestId('low-stock-row').allInnerTexts()).toEqual([expect.stringContaining('ناقص'), expect.stringContaining('قليل')]);
  });
});

describe('profit and loss', () => {
  test('a month of sales, expenses and returns on the shop\'s calendar, in its currency', async () => {
    process.env.TZ = TZ;
    const serve = await shop({ currency: 'KWD' });
    // Cairo is UTC+2 (or +3 in summer): 22:30 UTC on the last day of last month is already this month there.
    const first = new Date();
    first.setDate(1);
    first.setHours(0, 30, 0, 0);
    await sale(serve, first, 1000, 300);
    await sale(serve, new Date(first.getTime() - 3600 * 1000), 5000, 900); // 23:30 last month: outside
    await exec(serve, "INSERT INTO expenses (title, amount, created_at) VALUES ('إيجار', 350, $1)", [sqlUtc(first)]);
    await exec(serve, "INSERT INTO returns (product_name, quantity, unit_price, total, reason, created_at) VALUES ('شاي', 1, 40, 40, 'عيب', $1)", [sqlUtc(first)]);
    const page = await open(serve, 'admin', 'profit-loss');
    await page.getByTestId('pl-statement').waitFor();
    expect(await page.getByTestId('pl-sales-value').innerText()).toBe('+1,000.00 KWD');
    expect(await page.getByTestId('pl-cost-value').innerText()).toBe('-700.00');
    expect(await page.getByTestId('pl-expenses-value').innerText()).toBe('-350.00');
    // Returns are shown for information: a return already lowered its invoice's profit.
    expect(await page.getByTestId('pl-returns-value').innerText()).toBe('-40.00');
    expect(await page.getByTestId('pl-net-value').innerText()).toBe('-50.00 KWD');
    expect(await page.getByTestId('pl-gross').innerText()).toContain('إجمالي الربح (30.0%)');
    expect(await page.getByTestId('pl-net').innerText()).toContain('Net Margin: -5.0%');
  });
});

describe('zakat', () => {
  test('the price the vendor set on the cloud service is used, stored and shown as live', async () => {
    const real = await startRealCloud();
    try {
      await real.admin('set-gold-price', '4250.5');
      const serve = await session.installed({ api_url: real.url, gold_price_per_gram: '20' }, { env: { TZ } });
      await exec(serve, "INSERT INTO products (name_ar, cost_price, sell_price, stock_qty) VALUES ('بضاعة', 10, 15, 300)");
      const page = await open(serve, 'admin', 'zakat');
      await page.getByTestId('zakat-nisab-toggle').click();
      await expect.poll(() => page.getByTestId('gold-status').innerText(), { timeout: 60_000 }).toContain('✅ سعر ذهب مباشر من');
      await expect.poll(async () => (await select<{ value: string }>(serve, "SELECT value FROM settings WHERE key = 'gold_price_per_gram'"))[0].value).toBe('4250.5');
      // 3000 at cost is below a nisab of 85 × 4250.5.
      await page.getByTestId('nisab-banner').getByText('⚠️ لم يبلغ النصاب').waitFor();
      expect(await page.getByTestId('nisab-line').innerText()).toContain('4250.5');
    } finally {
      await real.close();
    }
  });

  test.each([
    ['a refusal', { status: 503, json: { error: 'down' } }],
    ['a price of 0', { json: { price_per_gram_egp: 0 } }],
    ['a price that is not a number', { json: { price_per_gram_egp: 'abc' } }],
    ['an answer that is not JSON', { body: '<html>' }],
  ])('%s keeps the stored price and shows the manual status', async (_name, answer) => {
    cloud.route('GET', '/api/gold-price', () => answer);
    const serve = await shop({ gold_price_per_gram: '20' });
    await exec(serve, "INSERT INTO products (name_ar, cost_price, sell_price, stock_qty) VALUES ('بضاعة', 10, 15, 300)");
    const page = await open(serve, 'admin', 'zakat');
    await page.getByTestId('zakat-nisab-toggle').click();
    await expect.poll(() => page.getByTestId('gold-status').innerText(), { timeout: 60_000 }).toContain('⚠️ يتطلب اتصال بالإنترنت');
    expect(await page.getByTestId('gold-fetch').innerText()).toBe('جلب السعر الحالي');
    expect((await select<{ value: string }>(serve, "SELECT value FROM settings WHERE key = 'gold_price_per_gram'"))[0].value).toBe('20');
    // 3000 at cost is above a nisab of 85 × 20 = 1700: 2.5 % of it.
    expect(await page.getByTestId('nisab-banner').innerText()).toContain('✅ بلغ النصاب');
    cloud.unroute('GET', '/api/gold-price');
  });

  test('a typed price above 0 is stored and used; an empty, zero or negative one is refused and changes nothing', async () => {
    cloud.route('GET', '/api/gold-price', () => ({ status: 404, json: {} }));
    try {
      const serve = await shop({ gold_price_per_gram: '4000' });
      await exec(serve, "INSERT INTO products (name_ar, cost_price, sell_price, stock_qty) VALUES ('بضاعة', 10, 15, 300)");
      const stored = async () => (await select<{ value: string }>(serve, "SELECT value FROM settings WHERE key = 'gold_price_per_gram'"))[0].value;
      const page = await open(serve, 'admin', 'zakat');
      await page.getByTestId('nisab-banner').getByText('⚠️ لم يبلغ النصاب').waitFor();
      await page.getByTestId('zakat-nisab-toggle').click();
      await page.getByTestId('gold-price').fill('20');
      // 3000 at cost is above a nisab of 85 × 20.
      await page.getByTestId('nisab-banner').getByText('✅ بلغ النصاب').waitFor();
      await expect.poll(stored).toBe('20');
      await page.getByTestId('gold-price').fill('4000');
      await page.getByTestId('nisab-banner').getByText('⚠️ لم يبلغ النصاب').waitFor();
      for (const typed of ['', '0', '-5']) {
        await page.getByTestId('gold-price').fill(typed);
        expect(await page.getByTestId('gold-price-error').innerText()).toBe('سعر جرام الذهب يجب أن يكون رقماً أكبر من صفر');
        expect(await page.getByTestId('nisab-line').innerText()).toContain('× 4000 =');
        expect(await stored()).toBe('4000');
      }
      expect(await page.getByTestId('nisab-banner').innerText()).toContain('⚠️ لم يبلغ النصاب');
      await page.getByTestId('gold-price').fill('4100');
      await expect.poll(() => page.getByTestId('gold-price-error').count()).toBe(0);
      await expect.poll(stored).toBe('4100');
    } finally {
      cloud.unroute('GET', '/api/gold-price');
    }
  });

  test('a fetched price that arrives after the owner typed one replaces neither the typed price nor the stored one', async () => {
    let answer: (price: number) => void = () => {};
    const answered = new Promise<number>((resolve) => (answer = resolve));
    cloud.route('GET', '/api/gold-price', async () => ({ json: { price_per_gram_egp: await answered, source: 'سوق' } }));
    try {
      const serve = await shop({ gold_price_per_gram: '4000' });
      await exec(serve, "INSERT INTO products (name_ar, cost_price, sell_price, stock_qty) VALUES ('بضاعة', 10, 15, 300)");
      const page = await open(serve, 'admin', 'zakat');
      await page.getByTestId('zakat-nisab-toggle').click();
      expect(await page.getByTestId('gold-fetch').innerText()).toBe('جاري الجلب...');
      await page.getByTestId('gold-price').fill('20');
      await page.getByTestId('nisab-banner').getByText('✅ بلغ النصاب').waitFor();
      answer(5000);
      await expect.poll(() => page.getByTestId('gold-fetch').innerText()).toBe('جلب السعر الحالي');
      expect(await page.getByTestId('gold-price').inputValue()).toBe('20');
      expect(await page.getByTestId('nisab-line').innerText()).toContain('× 20 =');
      expect(await page.getByTestId('gold-status').innerText()).toContain('⚠️');
      expect(await page.getByTestId('nisab-banner').innerText()).toContain('✅ بلغ النصاب');
      expect((await select<{ value: string }>(serve, "SELECT value FROM settings WHERE key = 'gold_price_per_gram'"))[0].value).toBe('20');
    } finally {
      answer(0);
      cloud.unroute('GET', '/api/gold-price');
    }
  });

  test('a computation that finishes after a newer one started does not replace its figures', async () => {
    cloud.route('GET', '/api/gold-price', () => ({ status: 404, json: {} }));
    try {
      const serve = await shop({ gold_price_per_gram: '4000' });
      await exec(serve, "INSERT INTO products (name_ar, cost_price, sell_price, stock_qty) VALUES ('بضاعة', 10, 15, 300)");
      const page = await session.signedIn(serve, 'admin', { viewport: WIDE, timezoneId: TZ, acceptDialogs: true });
      // The first computation's stock query is held until the second computation is done.
      const STOCK = 'SUM(cost_price * stock_qty)';
      let release: () => void = () => {};
      const released = new Promise<void>((resolve) => (release = resolve));
      let held = 0;
      await page.route('**/ipc', async (route) => {
        if ((route.request().postData() ?? '').includes(STOCK) && held++ === 0) await released;
        await route.continue();
      });
      let lastQueries = 0;
      page.on('requestfinished', (r) => {
        if (r.url().endsWith('/ipc') && (r.postData() ?? '').includes('FROM expenses WHERE created_at')) lastQueries++;
      });
      await openReport(page, 'zakat');
      await expect.poll(() => held).toBe(1);
      await page.getByTestId('zakat-nisab-toggle').click();
      await page.getByTestId('gold-price').fill('20');
      await page.getByTestId('nisab-banner').getByText('✅ بلغ النصاب').waitFor();
      release();
      // Both computations have read their last figure; the older one's result must not show.
      await expect.poll(() => lastQueries).toBe(2);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      expect(await page.getByTestId('nisab-banner').innerText()).toContain('✅ بلغ النصاب');
      expect(await page.getByTestId('nisab-banner').innerText()).toContain('(85g ذهب)');
    } finally {
      cloud.unroute('GET', '/api/gold-price');
    }
  });
});

describe('every report screen, as a shop owner sees it', () => {
  const SCREENS = ['dashboard', 'reports', 'profit-loss', 'product-analytics', 'stock-report', 'debt-report', 'voucher-report', 'zakat'];
  // What each screen shows of the shop seeded below, in either language.
  const SHOWN: Record<string, string[]> = {
    dashboard: ['1,500 SAR', 'بن مطحون'],
    reports: ['15,120 SAR', 'شاي العروسة 250 جم'],
    'profit-loss': ['15,120.00 SAR', '2,940.00 SAR'],
    'product-analytics': ['892.50', 'شاي العروسة 250 جم'],
    'stock-report': ['3,870 SAR', 'شاي العروسة 250 جم'],
    'debt-report': ['1,250 SAR', 'أحمد علي'],
    'voucher-report': ['1,200 SAR', 'شركة النيل'],
    zakat: ['3,870 SAR', '12,560 SAR'],
  };
  test.each([
    ['ar', 'dark'],
    ['en', 'light'],
  ])('%s %s', async (language, theme) => {
    process.env.TZ = TZ;
    const serve = await shop({ theme, language });
    await exec(serve, "INSERT INTO categories (id, name_ar) VALUES (1, 'مشروبات')");
    await exec(serve, "INSERT INTO products (name_ar, sku, cost_price, sell_price, stock_qty, min_stock, category_id) VALUES ('شاي العروسة 250 جم', 'TEA-250', 30, 42.5, 120, 10, 1), ('بن مطحون', 'COF', 90, 120, 3, 5, 1), ('سكر', NULL, 18, 22, 0, 10, NULL)");
    await exec(serve, "INSERT INTO customers (name, phone, balance, credit_limit, total_purchases) VALUES ('أحمد علي', '01001234567', 1250, 1000, 5300), ('منى', '0111', 0, 0, 800)");
    await exec(serve, "INSERT INTO vouchers (voucher_number, type, amount, category, reference_type, reference_name) VALUES ('VCH-1', 'receipt', 500, 'تحصيل', 'customer', ''), ('VCH-2', 'payment', 1200, 'مورد', 'supplier', 'شركة النيل')");
    for (let d = 0; d < 7; d++) {
      await sale(serve, localNoon(d), 1500 + d * 220, 300 + d * 40, d % 2 ? 'visa' : 'cash');
      await exec(serve, "INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, cost_price, total, profit) SELECT max(id), 'شاي العروسة 250 جم', 3, 42.5, 30, 127.5, 37.5 FROM invoices");
    }
    const page = await open(serve, 'admin', 'dashboard', { language });
    for (const id of SCREENS) {
      await openReport(page, id);
      // Each screen has drawn the seeded shop's figures before it is photographed.
      const text = () => page.getByTestId(`${id}-page`).innerText();
      for (const figure of SHOWN[id]) await expect.poll(text).toContain(figure);
      await screenshot(page, `report-${id}-${language}-${theme}`);
    }
  });
});
