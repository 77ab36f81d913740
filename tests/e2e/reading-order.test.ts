// What the Arabic screens draw, read from Chromium's rendering: numbers keep their sign and order
// inside right-to-left text (Range.getClientRects per character), every digit is Western, and
// stored codes show as their labels.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { reversedNumbers } from '../support/bidi';
import { INSTALLED, USERS, WIDE, fileHostSession, openScreen } from '../support/session';
import { exec } from '../support/sql';

let serve: PosServe;
// Now, as the tables store times (the expenses list opens on today's rows); screens show it local.
const WHEN = new Date().toISOString().slice(0, 19).replace('T', ' ');
const SHOWN = /\d{4}-\d{2}-\d{2} \d{2}:\d{2}/;

const session = fileHostSession({
  seed: { settings: INSTALLED, users: [USERS.admin, USERS.cashier] },
  ready: async (s) => {
    serve = s;
    const tea = (await exec(s, "INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('شاي', 12.5, 9, 40)")).lastInsertId;
    const movement = (qty: number, reason: string) =>
      exec(s, 'INSERT INTO stock_log (product_id, change_qty, reason, created_at) VALUES ($1, $2, $3, $4)', [tea, qty, reason, WHEN]);
    await movement(-1, 'sale (base ×1)');
    await movement(-2, 'damage');
    await movement(5, 'purchase');
    await exec(s, "INSERT INTO stocktakes (name, status, total_items) VALUES ('جرد الشهر', 'in_progress', 1)");
    await exec(s, "INSERT INTO stocktake_items (stocktake_id, product_id, product_name, system_qty, counted_qty, variance, status) VALUES (1, $1, 'شاي', 40, 39, -1, 'counted')", [tea]);
    await exec(s, "INSERT INTO shifts (user_id, opening_cash, closing_cash, expected_cash, status, opened_at, closed_at) VALUES (1, 100, 99, 100, 'closed', $1, $1)", [WHEN]);
    await exec(s, "INSERT INTO expenses (title, amount, category, notes, created_at) VALUES ('كهرباء', 250, 'كهرباء', 'cash', $1)", [WHEN]);
    await exec(s, "INSERT INTO vouchers (voucher_number, type, amount, reference_name, created_at) VALUES ('VCH-1765000000999', 'payment', 75, 'مورد', $1)", [WHEN]);
    await exec(s, "INSERT OR REPLACE INTO settings (key, value) VALUES ('held_orders', $1)", [
      JSON.stringify([{ id: 'HOLD-1765915200000', cart: [], customerName: 'علي', timestamp: Date.UTC(2026, 11, 16, 12) }]),
    ]);
  },
});

const arabicIndic = /[\u0660-\u0669\u06F0-\u06F9]/;

async function backOffice(): Promise<Page> {
  return session.signedIn(serve, 'admin', { viewport: WIDE });
}

/** What the shown screen draws out of order, and whether any digit on it is Arabic-Indic. */
async function readScreen(page: Page) {
  const content = page.locator('.app-content');
  return { reversed: await reversedNumbers(page, '.app-content'), arabicIndic: arabicIndic.test(await content.innerText()) };
}

describe('Arabic screens', () => {
  test('movements, variances, differences, sizes and times read as written, in Western digits', async () => {
    const page = await backOffice();
    const seen: Record<string, { reversed: string[]; arabicIndic: boolean }> = {};
    for (const id of ['inventory', 'shifts', 'expenses', 'vouchers', 'barcode-labels']) {
      await openScreen(page, id);
      if (id === 'vouchers') await page.getByTestId('voucher-row').first().waitFor();
      else if (id !== 'barcode-labels') await page.getByText(SHOWN).first().waitFor();
      seen[id] = await readScreen(page);
    }
    // The timeline has no page test id of its own.
    await page.locator('[data-tour-id="nav-activity"]').click();
    await page.locator('.activity-description').first().waitFor();
    seen.activity = await readScreen(page);
    await openScreen(page, 'stocktake');
    await page.getByTestId('stocktake-row').click();
    await page.getByTestId('variance').first().waitFor();
    seen.stocktake = await readScreen(page);
    const clean = { reversed: [], arabicIndic: false };
    expect(seen).toEqual({
      inventory: clean,
      shifts: clean,
      expenses: clean,
      vouchers: clean,
      'barcode-labels': clean,
      activity: clean,
      stocktake: clean,
    });
  });

  test('stored codes show as their labels: stock reasons and payment methods', async () => {
    const page = await backOffice();
    await openScreen(page, 'inventory');
    await expect.poll(() => page.getByTestId('movement-detail').count()).toBe(3);
    // All three share one time; their order among themselves is the database's.
    const details = (await page.getByTestId('movement-detail').allTextContents()).map((t) => t.replace(SHOWN, '<time>'));
    expect(details.sort()).toEqual(['بيع (الوحدة الأساسية ×1) • <time>', 'تلف • <time>', 'شراء بضاعة • <time>'].sort());
    await openScreen(page, 'expenses');
    expect(await page.getByTestId('expense-method').first().textContent()).toBe('نقدي');
  });

  test('the held carts, a new stocktake and the zakat page write Western digits', async () => {
    const till = await session.signedIn(serve, 'cashier', { viewport: WIDE });
    await till.getByTestId('held-button').click();
    const held = till.getByTestId('held-row');
    await held.waitFor();
    expect(await held.innerText()).not.toMatch(arabicIndic);
    expect(await held.innerText()).toMatch(/\d{1,2}\u200F\/12\u200F\/2026/);

    const page = await backOffice();
    await openScreen(page, 'stocktake');
    await page.getByTestId('stocktake-new').click();
    await expect.poll(() => page.getByTestId('stocktake-row').count()).toBe(2);
    expect(await page.getByTestId('stocktake-page').innerText()).not.toMatch(arabicIndic);

    await page.locator('[data-tour-id="nav-reports"]').click();
    await page.getByTestId('hub-zakat').click();
    await page.getByTestId('zakat-amount').waitFor();
    expect(await readScreen(page)).toEqual({ reversed: [], arabicIndic: false });
  });
});
