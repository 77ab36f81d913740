// The cashier and products screens over a catalogue of many pages, in Chromium against a real
// pos-serve: only the cards and rows in view are drawn, scrolling reads on to the last product,
// the category filter and search keep the list's order, a slower older search never replaces a
// newer one, and the counts and exports cover the whole list rather than what was read.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { scrollThrough } from '../support/browser';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { PosServe } from '../support/posServe';
import { INSTALLED, fileHostSession, WIDE } from '../support/session';
import { sqlOn } from '../support/sql';

const PRODUCTS = 1000;

let serve: PosServe;
const { select, exec } = sqlOn(() => serve);
const saveDir = mkdtempSync(path.join(tmpdir(), 'pos-big-csv-'));
const savePath = path.join(saveDir, 'products.csv');
let drinks = 0;

const session = fileHostSession({
  seed: { settings: INSTALLED, users: [{ name: 'مدير', pin: '1111', role: 'admin' }] },
  options: { env: { POS_TEST_SAVE_PATH: savePath } },
  ready: async (s) => {
    serve = s;
    drinks = (await exec("INSERT INTO categories (name_ar, sort_order) VALUES ('مشروبات', 0)")).lastInsertId;
    await exec("INSERT INTO categories (name_ar, sort_order) VALUES ('معلبات', 1)");
    // Product i: every third one a drink; names and codes that a search can pick out.
    await exec(
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${PRODUCTS})
       INSERT INTO products (name_ar, name_en, sku, barcode, category_id, sell_price, stock_qty)
       SELECT 'صنف ' || printf('%04d', i), 'Item ' || i, 'SKU-' || i, printf('629%06d', i),
              CASE WHEN i % 3 = 0 THEN $1 ELSE NULL END, 1 + i % 7, 10 FROM n`,
      [drinks],
    );
  },
  done: () => rmSync(saveDir, { recursive: true, force: true }),
});

const idsOf = async (where: string, values: unknown[] = []) =>
  (await select<{ id: number }>(`SELECT id FROM products WHERE ${where} ORDER BY id DESC`, values)).map((r) => r.id);

describe('cashier screen', () => {
  async function atTill(): Promise<Page> {
    const page = await session.signedIn(serve, { pin: '1111' }, { viewport: WIDE });
    await page.locator('[data-tour-id="nav-sales"]').click();
    await page.getByTestId('product-card').first().waitFor();
    return page;
  }
  const cards = (page: Page) => page.getByTestId('product-card');

  test('draws only the cards in view and reads on to the oldest product, newest first', async () => {
    const page = await atTill();
    expect(await cards(page).count()).toBeLessThan(200);
    const grid = page.getByTestId('product-grid');
    const seen = await scrollThrough(page, grid, cards(page), 'data-product-id', (ids) => ids.includes(1));
    expect(seen).toEqual(await idsOf('1 = 1'));
    expect(await cards(page).count()).toBeLessThan(200);
  });

  test('a category and a search keep the order, and scrolling reads the whole filtered list', async () => {
    const page = await atTill();
    await page.getByTestId('category-button').filter({ hasText: 'مشروبات' }).click();
    const grid = page.getByTestId('product-grid');
    const want = await idsOf('category_id = $1', [drinks]);
    await expect.poll(() => cards(page).first().getAttribute('data-product-id')).toBe(String(want[0]));
    expect(await scrollThrough(page, grid, cards(page), 'data-product-id', (ids) => ids.includes(want[want.length - 1]))).toEqual(want);

    // Search within the category: names holding "صنف 09" that are drinks.
    await page.getByTestId('sales-search').fill('صنف 09');
    const found = await idsOf("name_ar LIKE '%صنف 09%' AND category_id = $1", [drinks]);
    await expect.poll(() => cards(page).evaluateAll((els) => els.map((e) => Number(e.getAttribute('data-product-id'))))).toEqual(found);
  });

  test('a scanned code of a product far down the list adds that product and empties the field', async () => {
    const page = await atTill();
    await page.getByTestId('sales-search').fill('629000002');
    await page.getByTestId('sales-search').press('Enter');
    await expect.poll(() => page.getByTestId('line-name').allTextContents()).toEqual(['صنف 0002']);
    await expect.poll(() => page.getByTestId('sales-search').inputValue()).toBe('');
  });

  test('an older search that finishes last does not replace the newer result', async () => {
    const page = await atTill();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let started!: () => void;
    const olderStarted = new Promise<void>((r) => (started = r));
    await page.route('**/ipc', async (route) => {
      const body = route.request().postDataJSON() as { cmd?: string; args?: { values?: unknown[] } };
      if (body.cmd === 'plugin:sql|select' && body.args?.values?.[0] === '%صنف 01%') {
        started();
        await held;
      }
      await route.continue();
    });
    const search = page.getByTestId('sales-search');
    await search.fill('صنف 01');
    // The older read must have started before the newer text is typed (seen by the route itself,
    // which cannot miss a request sent before a listener was in place).
    await olderStarted;
    await search.fill('صنف 0123');
    await expect.poll(() => page.getByTestId('card-name').allTextContents()).toEqual(['صنف 0123']);
    const older = page.waitForResponse((r) => (r.request().postDataJSON() as { args?: { values?: unknown[] } })?.args?.values?.[0] === '%صنف 01%');
    release();
    await older;
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
    expect(await page.getByTestId('card-name').allTextContents()).toEqual(['صنف 0123']);
  });
});

describe('products screen', () => {
  async function atProducts(): Promise<Page> {
    const page = await session.signedInAt(serve, { pin: '1111' }, 'products', { viewport: WIDE, acceptDownloads: true, acceptDialogs: true });
    await page.getByTestId('product-row').first().waitFor();
    return page;
  }
  const rows = (page: Page) => page.getByTestId('product-row');

  test('counts the whole list, draws only the rows in view, and scrolls on to the oldest product', async () => {
    const page = await atProducts();
    await expect.poll(() => page.getByTestId('products-heading').textContent()).toBe(`المنتجات (${PRODUCTS})`);
    expect(await rows(page).count()).toBeLessThan(120);
    const seen = await scrollThrough(page, page.getByTestId('products-scroll'), rows(page), 'data-id', (ids) => ids.includes(1));
    expect(seen).toEqual(await idsOf('1 = 1'));
    expect(await rows(page).count()).toBeLessThan(120);

    await page.getByTestId('product-search').fill('item 1');
    const want = await idsOf("name_en LIKE '%item 1%' OR name_ar LIKE '%item 1%' OR barcode LIKE '%item 1%' OR sku LIKE '%item 1%'");
    await expect.poll(() => page.getByTestId('products-heading').textContent()).toBe(`المنتجات (${want.length})`);
    await page.getByTestId('product-search').fill('صنف 0');
    const many = await idsOf("name_ar LIKE '%صنف 0%'");
    await expect.poll(() => page.getByTestId('products-heading').textContent()).toBe(`المنتجات (${many.length})`);
    expect(many.length).toBeGreaterThan(120);
  });

  test('the CSV export holds every listed product, not only the rows read so far', async () => {
    const page = await atProducts();
    await page.getByTestId('product-search').fill('صنف 0');
    const want = await select<{ name_ar: string }>("SELECT name_ar FROM products WHERE name_ar LIKE '%صنف 0%' ORDER BY id DESC");
    await expect.poll(() => page.getByTestId('products-heading').textContent()).toBe(`المنتجات (${want.length})`);
    expect(want.length).toBeGreaterThan(120);
    rmSync(savePath, { force: true });
    await page.getByTestId('export-csv').click();
    await expect.poll(() => existsSync(savePath), { timeout: 60_000 }).toBe(true);
    await expect.poll(() => readFileSync(savePath, 'utf8').trim().split('\n').length, { timeout: 60_000 }).toBe(want.length + 1);
    const names = readFileSync(savePath, 'utf8').replace(/^\uFEFF/, '').trim().split('\n').slice(1).map((l) => JSON.parse(l.split(',')[0]));
    expect(names).toEqual(want.map((r) => r.name_ar));
  });
});
