// The tables board and the kitchen screen in Chromium against a real pos-serve and its SQLite file.
import { beforeEach, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { screenshot } from '../support/browser';
import { INSTALLED, fileHostSession, WIDE } from '../support/session';
import { sqlOn } from '../support/sql';

let serve: PosServe;
const { select, exec, empty } = sqlOn(() => serve);

async function addTable(name: string, status = 'available', floor = 'main'): Promise<number> {
  return (await exec('INSERT INTO restaurant_tables (name, status, floor) VALUES ($1, $2, $3)', [name, status, floor])).lastInsertId;
}

/** An order created `minutes` ago by the database's own clock. */
async function addOrder(tableId: number, items: unknown, minutes: number, total: number | null = 0): Promise<number> {
  const text = typeof items === 'string' ? items : JSON.stringify(items);
  return (
    await exec(
      "INSERT INTO table_orders (table_id, items, total, created_at) VALUES ($1, $2, $3, datetime('now', $4))",
      [tableId, text, total, `-${minutes} minutes`],
    )
  ).lastInsertId;
}

const session = fileHostSession({
  seed: {
    settings: { ...INSTALLED, business_type: 'restaurant' },
    users: [{ name: 'مدير', pin: '1111', role: 'admin' }],
  },
  ready: (s) => (serve = s),
});
beforeEach(async () => {
  await empty(['table_orders', 'restaurant_tables']);
});

async function signedIn(pageId: 'tables' | 'kitchen'): Promise<Page> {
  return session.signedInAt(serve, { pin: '1111' }, pageId, { viewport: WIDE });
}

const card = (page: Page, name: string) =>
  page.getByTestId('table-card').filter({ has: page.getByTestId('table-name').getByText(name, { exact: true }) });

const figures = async (page: Page) =>
  Promise.all(['total', 'available', 'occupied', 'reserved'].map((k) => page.getByTestId(`figure-${k}`).getByTestId('figure-value').textContent()));

describe('tables board', () => {
  test('an empty board says how to start, reads 0 everywhere and hides the floors', async () => {
    const page = await signedIn('tables');
    await page.getByTestId('tables-empty').waitFor();
    expect(await page.getByTestId('tables-empty').textContent()).toBe('لا توجد طاولات — اضغط "إضافة طاولة" للبدء');
    expect(await figures(page)).toEqual(['0', '0', '0', '0']);
    expect(await page.getByTestId('floors').count()).toBe(0);
  });

  test('adding: blanks-only names are not saved, blanks around a name are kept, the floor is proposed again', async () => {
    const page = await signedIn('tables');
    await page.getByTestId('add-table').click();
    const dialog = page.getByTestId('table-dialog');
    await dialog.locator('[data-field="name"]').fill('   ');
    await page.getByTestId('save-table').click();
    expect(await dialog.isVisible()).toBe(true);
    expect(await select('SELECT id FROM restaurant_tables')).toEqual([]);

    await dialog.locator('[data-field="name"]').fill(' طاولة 1 ');
    await dialog.locator('[data-field="capacity"]').fill('6');
    await dialog.locator('[data-field="floor"]').fill('terrace');
    await page.getByTestId('save-table').click();
    await dialog.waitFor({ state: 'detached' });
    await card(page, ' طاولة 1 ').waitFor();
    expect(await select('SELECT name, capacity, floor, status FROM restaurant_tables')).toEqual([
      { name: ' طاولة 1 ', capacity: 6, floor: 'terrace', status: 'available' },
    ]);

    // Edit the table; the next new table proposes the floor last left in the dialog.
    await card(page, ' طاولة 1 ').getByTestId('edit-table').click();
    expect(await dialog.locator('[data-field="capacity"]').inputValue()).toBe('6');
    await dialog.locator('[data-field="capacity"]').fill('');
    await page.getByTestId('save-table').click();
    await dialog.waitFor({ state: 'detached' });
    expect(await select('SELECT capacity FROM restaurant_tables')).toEqual([{ capacity: 0 }]);
    await page.getByTestId('add-table').click();
    expect(await dialog.locator('[data-field="floor"]').inputValue()).toBe('terrace');
    expect(await dialog.locator('[data-field="name"]').inputValue()).toBe('');
    expect(await dialog.locator('[data-field="capacity"]').inputValue()).toBe('4');
  });

  test('figures, floors, order boxes with whole totals, status buttons, and which cards open the till', async () => {
    const a = await addTable('A1', 'available', 'main');
    const b = await addTable('B1', 'occupied', 'terrace');
    await addTable('C1', 'reserved', 'main');
    await addTable('D1', 'cleaning', 'roof');
    const orderA = await addOrder(a, [], 3, 12.5);
    const orderB = await addOrder(b, [], 3, null);
    const page = await signedIn('tables');
    await card(page, 'A1').waitFor();
    expect(await figures(page)).toEqual(['4', '1', '1', '1']);
    // Floors come in query order (by floor, then name).
    expect(await page.getByTestId('floor-chip').allTextContents()).toEqual(['main', 'roof', 'terrace']);
    expect(await card(page, 'A1').getByTestId('table-order').textContent()).toBe(`طلب #${orderA}13 EGP`);
    expect(await card(page, 'B1').getByTestId('table-order-total').textContent()).toBe('0 EGP');
    expect(await card(page, 'C1').getByTestId('table-order').count()).toBe(0);
    expect(await card(page, 'B1').getByTestId('table-status').textContent()).toBe('مشغولة');
    void orderB;
    await screenshot(page, 'restaurant-tables-board');

    // A reserved or cleaning card does nothing.
    for (const name of ['C1', 'D1']) {
      await card(page, name).getByTestId('table-seats').click();
      expect(await page.getByTestId('tables-page').isVisible()).toBe(true);
    }

    // A status button changes only the status.
    await card(page, 'C1').getByTestId('status-occupied').click();
    await expect.poll(() => card(page, 'C1').getAttribute('data-status')).toBe('occupied');
    expect(await page.getByTestId('tables-page').isVisible()).toBe(true);
    expect(await select("SELECT status FROM restaurant_tables WHERE name = 'C1'")).toEqual([{ status: 'occupied' }]);
    expect(await figures(page)).toEqual(['4', '1', '2', '0']);

    // An available card leads to the till.
    await card(page, 'A1').getByTestId('table-seats').click();
    await page.getByTestId('tables-page').waitFor({ state: 'detached' });
    expect(await page.locator('[data-tour-id="nav-sales"]').getAttribute('class')).toContain('active');
  });

  test('a table that had an order cannot be deleted and stays; one without orders goes', async () => {
    const kept = await addTable('مع طلب');
    await addTable('بدون طلب');
    const order = await addOrder(kept, [], 1);
    await exec("UPDATE table_orders SET status = 'completed' WHERE id = $1", [order]);
    const page = await signedIn('tables');
    await card(page, 'بدون طلب').getByTestId('delete-table').click();
    await card(page, 'بدون طلب').waitFor({ state: 'detached' });
    await card(page, 'مع طلب').getByTestId('delete-table').click();
    // The refused delete reloads nothing; the card and row stay.
    await page.waitForTimeout(300);
    expect(await card(page, 'مع طلب').count()).toBe(1);
    expect(await select('SELECT name FROM restaurant_tables')).toEqual([{ name: 'مع طلب' }]);
  });
});

describe('kitchen screen', () => {
  test('orders oldest first with their ages; a broken item list shows empty, says so, and can still be closed', async () => {
    const t1 = await addTable('طاولة 1');
    const t2 = await addTable('طاولة 2');
    const t3 = await addTable('طاولة 3');
    const old = await addOrder(t1, [{ quantity: 2, product_name: 'برجر', notes: 'بدون بصل' }], 95);
    const broken = await addOrder(t2, '{broken', 20);
    const fresh = await addOrder(t3, [{ quantity: 1, product_name: 'شاي' }], 0);
    const page = await signedIn('kitchen');
    await page.getByTestId('kitchen-order').first().waitFor();
    const cards = page.getByTestId('kitchen-order');
    expect(await cards.evaluateAll((els) => els.map((e) => Number(e.getAttribute('data-order-id'))))).toEqual([old, broken, fresh]);
    expect(await page.getByTestId('kitchen-count').textContent()).toBe('3 طلب نشط');
    expect(await page.getByTestId('order-age').allTextContents()).toEqual(['1 س 35 د', '20 د', 'الآن']);
    const colours = await page.getByTestId('order-age').evaluateAll((els) => els.map((e) => (e as HTMLElement).style.color));
    expect(colours).toEqual(['var(--color-danger)', 'var(--color-warning)', 'var(--color-success)']);
    expect(await cards.nth(0).getByTestId('item-name').textContent()).toBe('2× برجر');
    expect(await cards.nth(0).textContent()).toContain('بدون بصل');
    expect(await cards.nth(1).getByTestId('order-item').count()).toBe(0);
    expect(await cards.nth(1).getByTestId('items-unreadable').textContent()).toBe('تعذرت قراءة أصناف هذا الطلب — يمكن إغلاقه');
    expect(await cards.nth(0).getByTestId('close-order').count()).toBe(0);
    await screenshot(page, 'restaurant-kitchen');
    await cards.nth(1).getByTestId('close-order').click();
    await page.locator(`[data-testid="kitchen-order"][data-order-id="${broken}"]`).waitFor({ state: 'detached' });
    // Closed and its table freed; the unreadable text itself is kept as it was.
    expect(await select('SELECT status, items FROM table_orders WHERE id = $1', [broken])).toEqual([{ status: 'completed', items: '{broken' }]);
    expect(await select('SELECT status FROM restaurant_tables WHERE id = $1', [t2])).toEqual([{ status: 'available' }]);
  });

  test('marking every dish ready offers closing; closing frees the table even when reserved', async () => {
    const table = await addTable('طاولة 5', 'reserved');
    const other = await addOrder(table, [{ quantity: 1, product_name: 'عصير' }], 2);
    const order = await addOrder(table, [{ quantity: 1, product_name: 'كبسة', extra: 'x' }, { quantity: 3, product_name: 'خبز', status: 'pending' }], 1);
    const page = await signedIn('kitchen');
    const cardOf = page.locator(`[data-testid="kitchen-order"][data-order-id="${order}"]`);
    await cardOf.waitFor();
    expect(await cardOf.getAttribute('data-done')).toBe('0');
    await cardOf.getByTestId('item-ready').first().click();
    await expect.poll(() => cardOf.getByTestId('item-ready').count()).toBe(1);
    expect(await cardOf.getByTestId('close-order').count()).toBe(0);
    await cardOf.getByTestId('item-ready').click();
    await cardOf.getByTestId('close-order').waitFor();
    expect(await cardOf.getAttribute('data-done')).toBe('1');
    const [stored] = await select<{ items: string }>('SELECT items FROM table_orders WHERE id = $1', [order]);
    expect(JSON.parse(stored.items)).toEqual([
      { quantity: 1, product_name: 'كبسة', extra: 'x', status: 'ready' },
      { quantity: 3, product_name: 'خبز', status: 'ready' },
    ]);

    await cardOf.getByTestId('close-order').click();
    await cardOf.waitFor({ state: 'detached' });
    const [closed] = await select<{ status: string; completed_at: string | null }>(
      'SELECT status, completed_at FROM table_orders WHERE id = $1',
      [order],
    );
    expect(closed.status).toBe('completed');
    expect(closed.completed_at).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    // The table is freed although another order of it is still open.
    expect(await select('SELECT status FROM restaurant_tables WHERE id = $1', [table])).toEqual([{ status: 'available' }]);
    expect(await select("SELECT id FROM table_orders WHERE status = 'active'")).toEqual([{ id: other }]);

    // The board shows the freed table.
    await page.locator('[data-tour-id="nav-tables"]').click();
    await card(page, 'طاولة 5').waitFor();
    expect(await card(page, 'طاولة 5').getByTestId('table-status').textContent()).toBe('فارغة');
  });

  test('the list refreshes by itself every 15 seconds and on the refresh button', async () => {
    const table = await addTable('طاولة 9');
    const page = await session.signedIn(serve, { pin: '1111' }, { viewport: WIDE, prepare: (p) => p.clock.install() });
    // The screen's file is fetched once while the page's time runs (its load may wait on timers).
    await page.locator('[data-tour-id="nav-kitchen"]').click();
    await page.getByTestId('kitchen-empty').waitFor();
    await page.locator('[data-tour-id="nav-tables"]').click();
    await page.getByTestId('kitchen-empty').waitFor({ state: 'detached' });
    // The page's time stands still from before the screen starts its timer, so the seconds
    // counted below are the timer's own however slowly the machine runs.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
    await page.locator('[data-tour-id="nav-kitchen"]').click();
    await page.getByTestId('kitchen-empty').waitFor();

    const first = await addOrder(table, [{ quantity: 1, product_name: 'قهوة' }], 0);
    await page.clock.runFor(14_000);
    expect(await page.getByTestId('kitchen-order').count()).toBe(0);
    await page.clock.runFor(1_000);
    await page.locator(`[data-order-id="${first}"]`).waitFor();

    const second = await addOrder(table, [{ quantity: 1, product_name: 'شاي' }], 0);
    await page.getByTestId('kitchen-refresh').click();
    await page.locator(`[data-order-id="${second}"]`).waitFor();
  });
});
