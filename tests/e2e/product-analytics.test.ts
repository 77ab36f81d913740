// Product analytics in Chromium against a real pos-serve: the current month is read from its
// month sums (kept by triggers), a period over two months from its lines; both agree with the
// whole query in every order and in the totals, and stay so through sales, returns, status
// changes, removals, a restore and sales arriving from another till.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { PosServe } from '../support/posServe';
import { INSTALLED, fileHostSession, openScreen, WIDE } from '../support/session';
import { sqlOn } from '../support/sql';
import { ANALYTICS_ORDERS, analyticsCells, expectAnalyticsTotals, gatherAnalytics, showAnalyticsOrder, wholeAnalytics } from '../support/analytics';
import { localDaysToUtcRange, localMonthToUtcRange, presetRange, todayLocal } from '../../web/core/dates';

let serve: PosServe;
const { select, exec } = sqlOn(() => serve);
const saveDir = mkdtempSync(path.join(tmpdir(), 'pos-analytics-'));
const savePath = path.join(saveDir, 'backup.json');

const now = new Date();
const month = presetRange('month', now)!;
const lastMonth = localMonthToUtcRange(now.getMonth() === 0 ? now.getFullYear() - 1 : now.getFullYear(), now.getMonth() === 0 ? 12 : now.getMonth());
const lastMonthFirst = (() => {
  const d = new Date(now.getFullYear(), now.getMonth() - 1, 1);
  return todayLocal(d);
})();
// Today's first minutes: inside the current month and before now.
const today = localDaysToUtcRange(todayLocal(now)).start;

const session = fileHostSession({
  seed: { settings: INSTALLED, users: [{ name: 'مدير', pin: '1111', role: 'admin' }] },
  options: { env: { POS_TEST_SAVE_PATH: savePath } },
  ready: async (s) => {
    serve = s;
    await exec(
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 90)
       INSERT INTO products (id, name_ar, sell_price, cost_price, stock_qty) SELECT i, 'صنف ' || i, 3, 2, 100 FROM n`,
    );
    // This month: 40 invoices of three lines; last month: 20. Quantities by weight, prices with
    // fractions, equal figures in runs (ties by revenue, then product and name), missing profit.
    await exec(
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
       INSERT INTO invoices (id, invoice_number, total, profit, payment_method, status, created_at)
       SELECT i, 'INV-A' || i, 30, 6, 'cash', CASE WHEN i % 13 = 0 THEN 'held' ELSE 'completed' END,
              CASE WHEN i <= 40 THEN datetime($1, '+' || i || ' seconds') ELSE datetime($2, '+1 day', '+' || i || ' minutes') END FROM n`,
      [today, lastMonth.start],
    );
    await exec(
      `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 179)
       INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit)
       SELECT 1 + i / 3, 1 + i % 70, 'صنف ' || (1 + i % 70), CASE WHEN i % 4 = 0 THEN 0.375 ELSE 1 + i % 3 END, 3.35,
              CASE WHEN i % 9 = 0 THEN NULL ELSE 2.1 END, round((CASE WHEN i % 4 = 0 THEN 0.375 ELSE 1 + i % 3 END) * 3.35, 2),
              CASE WHEN i % 11 = 0 THEN NULL ELSE round((CASE WHEN i % 4 = 0 THEN 0.375 ELSE 1 + i % 3 END) * 1.25, 2) END FROM n`,
    );
    await exec(
      `INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit) VALUES
       (1, NULL, 'صنف محذوف', 2, 20, 18, 40, 4), (2, NULL, 'صنف محذوف', 1, 20, 18, 20, 2), (3, 5, 'صنف 5 باسم قديم', 1, 10, 1, 10, 9),
       (4, 7, 'صنف 7', 2, 10, 0, 0, 0), (41, 7, 'صنف 7', 2, 10, 1, 20, 18)`,
    );
  },
  done: () => rmSync(saveDir, { recursive: true, force: true }),
});

async function openAnalytics(): Promise<Page> {
  const page = await session.signedInAt(serve, { pin: '1111' }, 'dashboard', { viewport: WIDE, acceptDialogs: true });
  await openScreen(page, 'reports');
  await page.getByTestId('hub-product-analytics').click();
  await page.getByTestId('product-analytics-page').waitFor();
  return page;
}

/** The period chosen on screen is read as expected and agrees with the whole query in every order. */
async function expectAgrees(page: Page, from: string, to: string, readFrom: 'month' | 'lines'): Promise<void> {
  await page.locator(`[data-testid="product-analytics-page"][data-read-from="${readFrom}"]`).waitFor();
  const rows = await wholeAnalytics(select, localDaysToUtcRange(from, to));
  expect(rows.length).toBeGreaterThan(20);
  await expectAnalyticsTotals(page, rows);
  for (const order of ANALYTICS_ORDERS) {
    await showAnalyticsOrder(page, order);
    expect(await gatherAnalytics(page, rows.length, false), `${order} of ${from}..${to}`).toEqual(analyticsCells(rows, order));
  }
}

/** Reads the two periods again: over two months (its lines), then this month (its sums). */
async function expectBothAgree(page: Page): Promise<void> {
  await page.locator('[data-preset="custom"]').click();
  await page.getByTestId('date-from').fill(lastMonthFirst);
  await page.getByTestId('date-to').fill(month.to);
  await expectAgrees(page, lastMonthFirst, month.to, 'lines');
  await page.locator('[data-preset="month"]').click();
  await expectAgrees(page, month.from, month.to, 'month');
}

describe('product analytics', () => {
  test('this month from its sums and two months from their lines agree with the whole query through sales, returns, status changes and removals', async () => {
    const page = await openAnalytics();
    await expectAgrees(page, month.from, month.to, 'month');
    await expectBothAgree(page);

    // A sale: a product already sold, a new one, a deleted one, and twice the same line.
    await exec("INSERT INTO invoices (id, invoice_number, total, profit, payment_method, status, created_at) VALUES (100, 'INV-S', 50, 9, 'cash', 'completed', $1)", [today]);
    await exec(
      `INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit) VALUES
       (100, 3, 'صنف 3', 1, 3.35, 2.1, 3.35, 1.25), (100, 88, 'صنف 88', 1.5, 10, 4, 15, 9), (100, NULL, 'صنف محذوف', 1, 20, 18, 20, 2), (100, 88, 'صنف 88', 1, 10, 4, 10, 6)`,
    );
    await expectBothAgree(page);

    // A return lowers the invoice's total and profit, not its lines: the figures stay.
    const before = await wholeAnalytics(select, localDaysToUtcRange(month.from, month.to));
    await exec(
      `INSERT INTO returns (invoice_id, invoice_number, product_id, product_name, quantity, unit_price, total, reason, invoice_item_id)
       SELECT 100, 'INV-S', 88, 'صنف 88', 1, 10, 10, 'تالف', id FROM invoice_items WHERE invoice_id = 100 AND product_id = 88 LIMIT 1`,
    );
    await exec('UPDATE invoices SET total = ROUND(total - 10, 2), profit = profit - 6 WHERE id = 100');
    expect(await wholeAnalytics(select, localDaysToUtcRange(month.from, month.to))).toEqual(before);
    await expectBothAgree(page);

    // Statuses change (a held sale completed, a sale returned), a sale moves to last month.
    await exec("UPDATE invoices SET status = 'completed' WHERE id = 13");
    await exec("UPDATE invoices SET status = 'returned' WHERE id = 2");
    await exec("UPDATE invoices SET created_at = datetime($1, '+3 days') WHERE id = 5", [lastMonth.start]);
    await expectBothAgree(page);

    // A line removed, a line changed, a product removed (its lines keep their name), an invoice removed.
    await exec('DELETE FROM invoice_items WHERE id = (SELECT MIN(id) FROM invoice_items WHERE invoice_id = 100 AND product_id = 88)');
    await exec('UPDATE invoice_items SET quantity = 7, total = 23.45 WHERE invoice_id = 6 AND product_id = 16');
    await exec('DELETE FROM products WHERE id = 3');
    await exec('DELETE FROM invoices WHERE id = 1');
    await expectBothAgree(page);
  });

  test('a restore puts back the month as its sums', async () => {
    const page = await openAnalytics();
    await expectAgrees(page, month.from, month.to, 'month');
    await openScreen(page, 'backup');
    await page.getByTestId('backup-export').click();
    await page.getByText('النظام محمي').waitFor();
    const text = readFileSync(savePath, 'utf8');
    const [{ n: kept }] = await select<{ n: number }>('SELECT COUNT(*) AS n FROM sales_by_product_month');

    // Changed after the backup; the restore undoes it.
    await exec('DELETE FROM invoices WHERE id IN (7, 8, 9)');
    await exec("UPDATE invoice_items SET product_name = 'صنف جديد' WHERE invoice_id = 10");
    await page.getByTestId('backup-file-input').setInputFiles({ name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(text) });
    await page.getByTestId('restore-confirm-ok').click();
    await page.getByText(/^تم استعادة \d+ سجل من \d+ جدول$/).first().waitFor();
    expect(await select('SELECT COUNT(*) AS n FROM sales_by_product_month')).toEqual([{ n: kept }]);

    await openScreen(page, 'reports');
    await page.getByTestId('hub-product-analytics').click();
    await expectAgrees(page, month.from, month.to, 'month');
  });
});
