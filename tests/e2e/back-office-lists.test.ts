// The back office's long lists over a shop of many pages, in Chromium against a real pos-serve:
// inventory, customers, the stock and debt reports and product analytics draw only what is in
// view, read on to their last row in the same order as the whole query, take their counts and
// summaries from the whole list, and export every listed row rather than what was read.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { PosServe } from '../support/posServe';
import { scrollThrough } from '../support/browser';
import { INSTALLED, fileHostSession, openScreen, WIDE } from '../support/session';
import { sqlOn } from '../support/sql';
import { localDaysToUtcRange, presetRange, todayLocal } from '../../web/core/dates';
import { ANALYTICS_ORDERS, analyticsCells, expectAnalyticsTotals, gatherAnalytics, showAnalyticsOrder, wholeAnalytics } from '../support/analytics';

const PRODUCTS = 1500;
const CUSTOMERS = 400;

let serve: PosServe;
const { select, exec } = sqlOn(() => serve);
const saveDir = mkdtempSync(path.join(tmpdir(), 'pos-lists-csv-'));
const savePath = path.join(saveDir, 'list.csv');

const session = fileHostSession({
  seed: { settings: INSTALLED, users: [{ name: 'مدير', pin: '1111', role: 'admin' }] },
  options: { env: { POS_TEST_SAVE_PATH: savePath } },
  ready: async (s) => {
    serve = s;
    await exec("INSERT INTO categories (id, name_ar) VALUES (1, 'مشروبات')");
    // Product i: every 7th out of stock (some below zero), every 5th low, every 11th inactive;
    // names repeat every 500 so the name order needs the id to break ties.
    await exec(
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${PRODUCTS})
       INSERT INTO products (name_ar, name_en, sku, barcode, category_id, cost_price, sell_price, stock_qty, min_stock, is_active)
       SELECT 'صنف ' || printf('%03d', i % 500), 'Item ' || i, 'SKU-' || i, printf('629%06d', i), 1, 2, 3,
              CASE WHEN i % 7 = 0 THEN -(i % 3) WHEN i % 5 = 0 THEN 3 ELSE 20 + i % 9 END,
              CASE WHEN i % 5 = 0 OR i % 7 = 0 THEN 10 ELSE 0 END,
              CASE WHEN i % 11 = 0 THEN 0 ELSE 1 END FROM n`,
    );
    // Customers with equal purchases in runs, every third one owing, every ninth over its limit.
    await exec(
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${CUSTOMERS})
       INSERT INTO customers (name, phone, total_purchases, loyalty_points, balance, credit_limit)
       SELECT 'عميل ' || i, '010' || printf('%05d', i), (i % 40) * 25, i % 13,
              CASE WHEN i % 3 = 0 THEN 100 + i ELSE 0 END, CASE WHEN i % 9 = 0 THEN 50 ELSE 0 END FROM n`,
    );
    // Sales of this month: 300 products, each once or twice, on invoices of three lines.
    const day = localDaysToUtcRange(todayLocal(new Date())).start;
    await exec(
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150)
       INSERT INTO invoices (id, invoice_number, total, profit, payment_method, status, created_at)
       SELECT i, 'INV-L' || i, 30, 6, 'cash', 'completed', $1 FROM n`,
      [day],
    );
    await exec(
      `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 449)
       INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit)
       SELECT 1 + i / 3, 1 + i % 300, 'بيع ' || (1 + i % 300), 1 + i % 4, 10, 7, 10 * (1 + i % 4), 3 * (1 + i % 4) FROM n`,
    );
    // Lines that make rows of their own or count for nothing: a deleted product, a product sold
    // under an older name, a line without profit; a held sale and one of long ago.
    await exec(
      `INSERT INTO invoices (id, invoice_number, total, profit, payment_method, status, created_at)
       VALUES (151, 'INV-L151', 0, 0, 'cash', 'held', $1), (152, 'INV-L152', 0, 0, 'cash', 'completed', '2020-01-01 10:00:00')`,
      [day],
    );
    await exec(
      `INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit) VALUES
       (1, NULL, 'صنف محذوف', 2, 20, 18, 40, 4), (2, NULL, 'صنف محذوف', 1, 20, 18, 20, 2), (3, NULL, 'صنف محذوف قديم', 4, 10, 9, 40, 4),
       (4, 5, 'بيع 5 باسم قديم', 1, 10, 1, 10, 9), (5, 7, 'بيع 7', 2, 10, NULL, 20, NULL),
       (151, 9, 'بيع 9', 50, 10, 1, 500, 450), (152, 9, 'بيع 9', 50, 10, 1, 500, 450)`,
    );
  },
  done: () => rmSync(saveDir, { recursive: true, force: true }),
});

async function at(pageId: string, first: string): Promise<Page> {
  const page = await session.signedInAt(serve, { pin: '1111' }, pageId, { viewport: WIDE, acceptDialogs: true, acceptDownloads: true });
  await page.getByTestId(first).first().waitFor();
  return page;
}

/** The CSV written by the next export, as its lines after the header. */
async function exported(page: Page, button: string): Promise<string[]> {
  rmSync(savePath, { force: true });
  await page.getByTestId(button).click();
  await expect.poll(() => existsSync(savePath), { timeout: 60_000 }).toBe(true);
  let lines: string[] = [];
  await expect
    .poll(() => (lines = readFileSync(savePath, 'utf8').replace(/^\uFEFF/, '').trim().split('\n').slice(1)).length, { timeout: 60_000 })
    .toBeGreaterThan(0);
  return lines;
}
const firstCells = (lines: string[]) => lines.map((l) => JSON.parse(l.split(',')[0]) as string);
const ids = (rows: { id: number }[]) => rows.map((r) => r.id);

describe('inventory', () => {
  const LOW = 'p.stock_qty > 0 AND p.min_stock > 0 AND p.stock_qty <= p.min_stock';
  const OUT = 'COALESCE(p.stock_qty, 0) <= 0';

  test('counts come from the whole list; each filter scrolls through the same rows as its query, drawing only those in view', async () => {
    const page = await at('inventory', 'stock-row');
    const count = async (where: string) => (await select<{ n: number }>(`SELECT COUNT(*) AS n FROM products p WHERE ${where}`))[0].n;
    await expect.poll(() => page.getByTestId('count-all').textContent()).toBe(String(PRODUCTS));
    expect(await page.getByTestId('count-low').textContent()).toBe(String(await count(LOW)));
    expect(await page.getByTestId('count-out').textContent()).toBe(String(await count(OUT)));
    const rows = page.getByTestId('stock-row');
    expect(await rows.count()).toBeLessThan(80);
    const all = await scrollThrough(page, page.getByTestId('stock-scroll'), rows, 'data-product-id', (s) => s.length >= PRODUCTS);
    expect(all).toEqual(ids(await select<{ id: number }>('SELECT id FROM products ORDER BY id DESC')));
    expect(await rows.count()).toBeLessThan(80);

    await page.getByTestId('filter-out').click();
    const out = ids(await select<{ id: number }>(`SELECT id FROM products p WHERE ${OUT} ORDER BY id DESC`));
    await expect.poll(() => rows.first().getAttribute('data-product-id')).toBe(String(out[0]));
    expect(await scrollThrough(page, page.getByTestId('stock-scroll'), rows, 'data-product-id', (s) => s.length >= out.length)).toEqual(out);
    expect(await page.getByTestId('stock-badge').first().textContent()).toBe('نفد من المخزون');

    // A search narrows the counts and the filtered list alike.
    await page.getByTestId('filter-low').click();
    await page.getByTestId('inventory-search').fill('صنف 01');
    const low = ids(await select<{ id: number }>(`SELECT id FROM products p WHERE ${LOW} AND p.name_ar LIKE '%صنف 01%' ORDER BY id DESC`));
    await expect.poll(() => page.getByTestId('count-all').textContent()).toBe(String(await count("p.name_ar LIKE '%صنف 01%'")));
    expect(await page.getByTestId('count-low').textContent()).toBe(String(low.length));
    await expect.poll(() => rows.first().getAttribute('data-product-id')).toBe(String(low[0]));
    expect(await scrollThrough(page, page.getByTestId('stock-scroll'), rows, 'data-product-id', (s) => s.length >= low.length)).toEqual(low);
  });

  test('the CSV export holds every row of the filter, not only those read', async () => {
    const page = await at('inventory', 'stock-row');
    await page.getByTestId('filter-out').click();
    const want = await select<{ name_ar: string }>(`SELECT name_ar FROM products p WHERE ${OUT} ORDER BY id DESC`);
    await expect.poll(() => page.getByTestId('stock-badge').first().textContent()).toBe('نفد من المخزون');
    expect(want.length).toBeGreaterThan(100);
    expect(firstCells(await exported(page, 'export-csv'))).toEqual(want.map((r) => r.name_ar));
  });
});

describe('customers', () => {
  const ORDER = 'ORDER BY total_purchases DESC, id';

  test('the cards scroll through every customer in order; the summary and a search with the debtor filter cover the whole list', async () => {
    const page = await at('customers', 'customer-card');
    await expect.poll(() => page.getByTestId('customers-title').textContent()).toBe(`العملاء (${CUSTOMERS})`);
    const [sum] = await select<{ p: number; d: number }>('SELECT SUM(total_purchases) AS p, SUM(balance) AS d FROM customers');
    expect(await page.getByTestId('card-purchases').locator('.stat-value').textContent()).toBe(`${sum.p} EGP`);
    expect(await page.getByTestId('card-debts').locator('.stat-value').textContent()).toBe(`${sum.d} EGP`);
    const cards = page.getByTestId('customer-card');
    expect(await cards.count()).toBeLessThan(80);
    const seen = await scrollThrough(page, page.getByTestId('customers-grid'), cards, 'data-id', (s) => s.length >= CUSTOMERS);
    expect(seen).toEqual(ids(await select<{ id: number }>(`SELECT id FROM customers ${ORDER}`)));
    expect(await cards.count()).toBeLessThan(80);

    await page.getByTestId('customer-search').fill('عميل 1');
    await page.getByTestId('debtors-filter').click();
    const want = ids(await select<{ id: number }>(`SELECT id FROM customers WHERE name LIKE '%عميل 1%' AND balance > 0 ${ORDER}`));
    await expect.poll(() => page.getByTestId('customers-title').textContent()).toBe(`العملاء (${want.length})`);
    expect(await scrollThrough(page, page.getByTestId('customers-grid'), cards, 'data-id', (s) => s.length >= want.length)).toEqual(want);
    expect(firstCells(await exported(page, 'export-csv'))).toEqual(
      (await select<{ name: string }>(`SELECT name FROM customers WHERE name LIKE '%عميل 1%' AND balance > 0 ${ORDER}`)).map((r) => r.name),
    );
  });
});

async function openReport(page: Page, id: string, first: string): Promise<void> {
  await openScreen(page, 'reports');
  await page.getByTestId(`hub-${id}`).click();
  await page.getByTestId(first).first().waitFor();
}

describe('reports', () => {
  test('the stock report scrolls through every active product in name order; a filter and its export agree with the query', async () => {
    const page = await at('dashboard', 'dashboard-page');
    await openReport(page, 'stock-report', 'stock-row');
    const rows = page.getByTestId('stock-row');
    const [sum] = await select<{ n: number }>('SELECT COUNT(*) AS n FROM products WHERE is_active = 1');
    await expect.poll(() => page.getByTestId('stock-count-value').textContent()).toBe(String(sum.n));
    expect(await rows.count()).toBeLessThan(80);
    const seen = await scrollThrough(page, page.getByTestId('stock-scroll'), rows, 'data-id', (s) => s.length >= sum.n);
    expect(seen).toEqual(ids(await select<{ id: number }>('SELECT id FROM products WHERE is_active = 1 ORDER BY name_ar, id')));

    await page.getByTestId('filter-low').click();
    const low = await select<{ id: number; name_ar: string }>(
      'SELECT id, name_ar FROM products WHERE is_active = 1 AND stock_qty > 0 AND stock_qty <= min_stock ORDER BY name_ar, id',
    );
    await expect.poll(() => rows.first().getAttribute('data-id')).toBe(String(low[0].id));
    expect(await scrollThrough(page, page.getByTestId('stock-scroll'), rows, 'data-id', (s) => s.length >= low.length)).toEqual(ids(low));
    expect(firstCells(await exported(page, 'report-csv'))).toEqual(low.map((r) => r.name_ar));
  });

  test('the debt report scrolls through every customer by balance; over the limit agrees with the query', async () => {
    const page = await at('dashboard', 'dashboard-page');
    await openReport(page, 'debt-report', 'debt-row');
    const rows = page.getByTestId('debt-row');
    const seen = await scrollThrough(page, page.getByTestId('debt-scroll'), rows, 'data-id', (s) => s.length >= CUSTOMERS);
    expect(seen).toEqual(ids(await select<{ id: number }>('SELECT id FROM customers ORDER BY balance DESC, id')));
    await page.getByTestId('filter-over_limit').click();
    const over = ids(await select<{ id: number }>('SELECT id FROM customers WHERE credit_limit > 0 AND balance > credit_limit ORDER BY balance DESC, id'));
    await expect.poll(() => rows.first().getAttribute('data-id')).toBe(String(over[0]));
    expect(await scrollThrough(page, page.getByTestId('debt-scroll'), rows, 'data-id', (s) => s.length >= over.length)).toEqual(over);
    const [debtors] = await select<{ n: number }>('SELECT COUNT(*) AS n FROM customers WHERE balance > 0');
    expect(await page.getByTestId('debt-debtors-value').textContent()).toBe(String(debtors.n));
  });

  test('product analytics: each order read down from the top and up from the end, and the totals, agree with the whole query', async () => {
    const period = presetRange('month');
    if (!period) throw new Error('no month');
    const rows = await wholeAnalytics(select, localDaysToUtcRange(period.from, period.to));

    const page = await at('dashboard', 'dashboard-page');
    await openReport(page, 'product-analytics', 'analytics-row');
    expect(rows.length).toBeGreaterThan(300);
    await expectAnalyticsTotals(page, rows);
    expect(await page.getByTestId('analytics-row').count()).toBeLessThan(80);

    for (const order of ANALYTICS_ORDERS) {
      for (const up of [false, true]) {
        await showAnalyticsOrder(page, order);
        expect(await gatherAnalytics(page, rows.length, up), `${order} ${up ? 'up from the end' : 'down from the top'}`).toEqual(analyticsCells(rows, order));
      }
    }
    expect(await page.getByTestId('analytics-row').count()).toBeLessThan(80);
  });
});

describe('a view taken far at once', () => {
  // Each list counts its rows, so the scroll box spans them all from the first page: the end, the
  // middle and the top are each read where the view is, in the query's order.
  const cases = [
    { name: 'inventory', open: () => at('inventory', 'stock-row'), row: 'stock-row', id: 'data-product-id', box: 'stock-scroll', query: 'SELECT id FROM products ORDER BY id DESC' },
    {
      name: 'the stock report',
      open: async () => {
        const page = await at('dashboard', 'dashboard-page');
        await openReport(page, 'stock-report', 'stock-row');
        return page;
      },
      row: 'stock-row',
      id: 'data-id',
      box: 'stock-scroll',
      query: 'SELECT id FROM products WHERE is_active = 1 ORDER BY name_ar, id',
    },
    { name: 'customers', open: () => at('customers', 'customer-card'), row: 'customer-card', id: 'data-id', box: 'customers-grid', query: 'SELECT id FROM customers ORDER BY total_purchases DESC, id' },
  ];

  test.each(cases)('$name: the end, the middle and the top each show the rows the query has there', async (c) => {
    const page = await c.open();
    const want = ids(await select<{ id: number }>(c.query));
    const box = page.getByTestId(c.box);
    const drawn = () => page.getByTestId(c.row).evaluateAll((els, a) => els.map((e) => Number(e.getAttribute(a))), c.id);
    // Where the drawn rows stand in the query's order, or -1 unless they are one unbroken run of it.
    const place = async () => {
      const got = await drawn();
      const at = want.indexOf(got[0]);
      return got.length > 0 && at >= 0 && got.every((id, k) => want[at + k] === id) && (await box.locator('[data-gap]').count()) === 0 ? at : -1;
    };
    const scrollTo = (share: number) => box.evaluate((el, s) => el.scrollTo({ top: el.scrollHeight * s }), share);

    // Cards measured once drawn may lengthen the box: the end is taken again until it holds.
    await expect.poll(async () => (await scrollTo(1), (await drawn()).at(-1))).toBe(want.at(-1));
    expect(await place()).toBeGreaterThan(want.length / 2);
    await scrollTo(0.5);
    await expect.poll(async () => {
      const at = await place();
      return at > want.length / 4 && at < (want.length * 3) / 4;
    }).toBe(true);
    await scrollTo(0);
    await expect.poll(place).toBe(0);
  });
});
