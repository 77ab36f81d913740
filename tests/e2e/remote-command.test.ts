// A command sent by the vendor with `pos-cloud admin send-command` reaches the open window through
// the service channel, in Chromium against a real pos-serve and the real pos-cloud.
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { expect, test } from 'vitest';
import type { Page, WebSocket } from 'playwright-core';
import { INSTALLED, WIDE, browserSession, openScreen, signIn } from '../support/session';
import { exec, select } from '../support/sql';
import { startRealCloud } from '../support/cloud';
import { SALE_NEEDS_SHIFT, closeShiftWith, openShiftWith } from '../support/till';
import { turnSyncOn } from '../support/syncPanel';

const run = promisify(execFile);
const session = browserSession();

test('open_shift from the service opens one shift with 250 and the service receives it in the snapshot that follows', async () => {
  const cloud = await startRealCloud();
  session.onClose(() => cloud.close());
  const key = await cloud.newAccount('المحل');
  const s = await session.start({ settings: { ...INSTALLED, api_url: cloud.url, license_key: key } });
  const page = await session.open(s);
  const lines: string[] = [];
  page.on('console', (m) => lines.push(m.text()));

  // A command goes to the windows connected at that moment, so it is sent again until this one has
  // connected; a repeat after the shift opened is ignored by the window.
  const shifts = () => select<{ opening_cash: number; status: string }>(s, 'SELECT opening_cash, status FROM shifts');
  for (let attempt = 0; attempt < 20 && (await shifts()).length === 0; attempt++) {
    await cloud.admin('send-command', key, 'open_shift', '{"opening_balance":"250"}');
    await new Promise((r) => setTimeout(r, 1000));
  }
  expect(await shifts()).toEqual([{ opening_cash: 250, status: 'open' }]);

  // The snapshot that follows the opening lands in the service's storage with the new shift.
  const stored = async () => {
    const { stdout } = await run('sqlite3', ['-json', path.join(cloud.dataDir, 'cloud.db'), 'SELECT body FROM snapshots']);
    const rows = stdout.trim() ? (JSON.parse(stdout) as { body: string }[]) : [];
    return rows.map((r) => JSON.parse(r.body) as { shifts: { opening_balance: number; status: string }[] });
  };
  for (let i = 0; i < 30 && (await stored()).length === 0; i++) await new Promise((r) => setTimeout(r, 500));
  const [snapshot] = await stored();
  expect(snapshot.shifts).toEqual([expect.objectContaining({ opening_balance: 250, status: 'open' })]);

  const ignored = '[WS] Shift already open, ignoring open_shift command';
  const before = lines.filter((l) => l === ignored).length;
  await cloud.admin('send-command', key, 'open_shift', '{"opening_balance":"99"}');
  await expect.poll(() => lines.filter((l) => l === ignored).length, { timeout: 60_000 }).toBe(before + 1);
  expect(await shifts()).toEqual([{ opening_cash: 250, status: 'open' }]);
});

/**
 * Watches a page's service channel from before it loads: `registered()` tells whether a socket the
 * service has registered is open now, so that a command sent then reaches the window.
 */
function watchChannel(): { prepare: (page: Page) => Promise<void>; registered: () => boolean } {
  const live = new Set<WebSocket>();
  return {
    prepare: async (page) => {
      page.on('websocket', (ws) => {
        ws.on('framereceived', ({ payload }) => {
          if (String(payload).includes('"registered"')) live.add(ws);
        });
        ws.on('close', () => live.delete(ws));
      });
    },
    registered: () => live.size > 0,
  };
}

test.each([
  { till: 'a till on its own', language: 'en', primary: false },
  { till: 'the primary till of a syncing shop', language: 'ar', primary: true },
] as const)('a cash sale on a cashier screen after close_shift from the service is refused ($language) and the cart kept; after open_shift it goes into the new shift ($till)', async (c) => {
  const cloud = await startRealCloud();
  session.onClose(() => cloud.close());
  const key = await cloud.newAccount('المحل');
  const s = await session.start({
    settings: { ...INSTALLED, api_url: cloud.url, license_key: key, tax_enabled: '0' },
    users: [{ name: 'مدير', pin: '1111', role: 'admin' }],
  });
  const product = (await exec(s, "INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('كعك', 11.5, 7, 40)")).lastInsertId;
  const stock = () => select(s, 'SELECT p.stock_qty, (SELECT COUNT(*) FROM stock_log l WHERE l.product_id = p.id) AS logged FROM products p WHERE p.id = $1', [product]);
  const invoices = () => select(s, 'SELECT shift_id, total, payment_method FROM invoices');
  const shifts = () => select<{ id: number; status: string; opening_cash: number; closing_cash: number | null; expected_cash: number | null }>(
    s,
    'SELECT id, status, opening_cash, closing_cash, expected_cash FROM shifts ORDER BY id',
  );
  const channel = watchChannel();
  const page = await session.open(s, { viewport: WIDE, language: c.language, prepare: channel.prepare });
  await signIn(page, '1111');
  if (c.primary) {
    await openScreen(page, 'settings');
    await page.getByTestId('settings-tab-connection').click();
    await turnSyncOn(page, 'الكاشير', 'primary');
  }

  // The first shift opens with 50.00, and the cashier screen is shown in it with 2 × 11.50 = 23.00.
  await openShiftWith(page, '50');
  const [first] = await shifts();
  await openScreen(page, 'sales');
  const card = page.getByTestId('product-card').filter({ has: page.getByTestId('card-name').getByText('كعك', { exact: true }) });
  await card.click();
  await card.click();
  await expect.poll(() => page.getByTestId('total-total').textContent()).toBe('23.00');
  await page.getByTestId('pay-button').click();

  // The vendor closes the shift with a count of 50.00.
  await expect.poll(channel.registered).toBe(true);
  await cloud.admin('send-command', key, 'close_shift', '{"closing_balance":50}');
  await expect.poll(shifts).toEqual([{ id: first.id, status: 'closed', opening_cash: 50, closing_cash: 50, expected_cash: null }]);

  await page.getByTestId('complete-sale').click();
  await page.locator('.toast').getByText(SALE_NEEDS_SHIFT[c.language], { exact: true }).first().waitFor();
  // Nothing is written; the cart and the dialog stay.
  expect(await invoices()).toEqual([]);
  expect(await stock()).toEqual([{ stock_qty: 40, logged: 0 }]);
  expect(await page.getByTestId('payment-dialog').isVisible()).toBe(true);
  expect(await card.getByTestId('card-qty').textContent()).toBe('2');

  // The vendor opens the next shift with 100.00; the same press on the same screen sells into it.
  await cloud.admin('send-command', key, 'open_shift', '{"opening_balance":100}');
  await expect.poll(async () => (await shifts()).length).toBe(2);
  const [, next] = await shifts();
  expect(next).toMatchObject({ status: 'open', opening_cash: 100 });
  await page.getByTestId('complete-sale').click();
  await page.getByTestId('success-dialog').waitFor();
  expect(await invoices()).toEqual([{ shift_id: next.id, total: 23, payment_method: 'cash' }]);
  expect(await stock()).toEqual([{ stock_qty: 38, logged: 1 }]);
  await page.getByTestId('finish-no-print').click();
  await page.getByTestId('success-dialog').waitFor({ state: 'detached' });

  // 100 + 23 = 123.00 in the new shift's drawer; the first keeps the count it was closed with.
  expect(await closeShiftWith(page, '123')).toBe('123.00');
  expect(await select(s, 'SELECT id, closing_cash, expected_cash, total_sales FROM shifts ORDER BY id')).toEqual([
    { id: first.id, closing_cash: 50, expected_cash: null, total_sales: 0 },
    { id: next.id, closing_cash: 123, expected_cash: 123, total_sales: 23 },
  ]);
});
