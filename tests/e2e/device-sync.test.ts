// Device sync turned on from the settings screens of two installations, in Chromium against two real
// pos-serve hosts and the real pos-cloud: the panel's values, joining with the shop as it is, the
// device list, "مزامنة الآن" with the service stopped, and turning sync off again; and each till's
// cash drawer counted apart.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { WIDE, browserSession, openScreen } from '../support/session';
import { exec, select } from '../support/sql';
import { startRealCloud } from '../support/cloud';
import { closeShiftWith, openShiftWith, payExpense, returnOne, sellInCash } from '../support/till';

const session = browserSession();

const toast = (page: Page, text: string) => page.locator('[data-testid="toast-stack"] .toast').filter({ hasText: text });
const cell = (page: Page, id: string) => page.locator(`#${id}`);

/** Signs in as the administrator and opens the connection tab of the settings screen. */
async function openPanel(s: PosServe): Promise<Page> {
  const page = await session.signedIn(s, 'admin', { viewport: WIDE });
  await openScreen(page, 'settings');
  await page.getByTestId('settings-tab-connection').click();
  await page.getByTestId('sync-panel').waitFor();
  return page;
}

async function turnOn(page: Page, name: string, mode: 'primary' | 'secondary'): Promise<void> {
  await page.getByTestId('sync-name-input').fill(name);
  await page.getByTestId('sync-mode-input').selectOption(mode);
  await page.getByTestId('sync-turn-on').click();
  await toast(page, '✅ تم تفعيل المزامنة على هذا الجهاز').waitFor();
}

async function syncNow(page: Page, outcome: string): Promise<void> {
  await toast(page, outcome).first().waitFor({ state: 'detached' }).catch(() => {});
  await page.getByTestId('sync-now').click();
  await toast(page, outcome).first().waitFor();
}

test('two tills turn sync on from their settings screens and hold the same shop; a stopped service is reported', async () => {
  const cloud = await startRealCloud();
  session.onClose(() => cloud.close());
  const key = await cloud.newAccount('المحل');
  const [a, b] = await Promise.all([session.installed({ license_key: key, api_url: cloud.url }), session.installed({ license_key: key, api_url: cloud.url })]);
  // Till A sold 3 of a product stocked with 50 before sync was on.
  await exec(a, "INSERT INTO products (name_ar, sell_price, stock_qty, barcode) VALUES ('أرز', 20, 47, '6221000')");
  await exec(a, "INSERT INTO stock_log (product_id, change_qty, reason) SELECT id, -3, 'sale (base ×3)' FROM products");

  const pageA = await openPanel(a);
  expect(await cell(pageA, 'sync-mode').textContent()).toBe('مستقل — المزامنة متوقفة');
  expect(await cell(pageA, 'sync-device-id').textContent()).toMatch(/^[0-9a-f-]{36}$/);
  await turnOn(pageA, 'الكاشير', 'primary');
  expect(await cell(pageA, 'sync-mode').textContent()).toBe('رئيسي');
  expect(await cell(pageA, 'sync-device-name').textContent()).toBe('الكاشير');
  await syncNow(pageA, '✅ تمت المزامنة بنجاح');
  await expect.poll(() => cell(pageA, 'sync-pending').textContent()).toBe('0');

  // A change B set aside earlier is counted for the owner.
  await exec(b, "INSERT INTO sync_failed (table_name, uid, data, error, attempts, set_aside) VALUES ('products', 'x', '{}', 'UNIQUE constraint failed: products.barcode', 3, 1)");
  const pageB = await openPanel(b);
  await expect.poll(() => cell(pageB, 'sync-set-aside').textContent()).toBe('1');
  await turnOn(pageB, 'المخزن', 'secondary');
  await syncNow(pageB, '✅ تمت المزامنة بنجاح');
  expect(await select(b, 'SELECT name_ar, stock_qty FROM products')).toEqual([{ name_ar: 'أرز', stock_qty: 47 }]);
  // The device list shows both tills of the account, this one marked.
  await expect.poll(() => pageB.getByTestId('sync-device').allTextContents()).toEqual(
    expect.arrayContaining([expect.stringContaining('الكاشير — رئيسي'), expect.stringContaining('المخزن (هذا الجهاز) — ثانوي')]),
  );

  // With the service stopped and changes waiting, the sync reports the failure, never a success.
  await cloud.stop();
  await exec(a, "INSERT INTO customers (name) VALUES ('كريم'), ('سلمى')");
  await pageA.getByTestId('sync-now').click();
  await toast(pageA, '❌ فشلت المزامنة: ').waitFor();
  await expect.poll(() => cell(pageA, 'sync-pending').textContent()).toBe('2');
  await cloud.restart();
  await syncNow(pageA, '✅ تمت المزامنة بنجاح');
  await syncNow(pageB, '✅ تمت المزامنة بنجاح');
  expect(await select(b, 'SELECT name FROM customers ORDER BY name')).toEqual([{ name: 'سلمى' }, { name: 'كريم' }]);

  // Off again: standalone at once, and nothing more is noted for sending.
  await pageB.getByTestId('sync-turn-off').click();
  await toast(pageB, 'تم إيقاف المزامنة على هذا الجهاز').waitFor();
  expect(await cell(pageB, 'sync-mode').textContent()).toBe('مستقل — المزامنة متوقفة');
  await exec(b, "INSERT INTO customers (name) VALUES ('محلي')");
  expect(await select(b, "SELECT COUNT(*) AS n FROM sync_dirty WHERE table_name = 'customers'")).toEqual([{ n: 0 }]);
}, 180_000);

/** Opens the connection tab on a signed-in page and syncs from it. */
async function syncFrom(page: Page): Promise<void> {
  await openScreen(page, 'settings');
  await page.getByTestId('settings-tab-connection').click();
  await page.getByTestId('sync-panel').waitFor();
  await syncNow(page, '✅ تمت المزامنة بنجاح');
}

test("each till's drawer is its own: a refund paid on B for A's sale, and B's expense, count in B's closing only", async () => {
  const cloud = await startRealCloud();
  session.onClose(() => cloud.close());
  const key = await cloud.newAccount('المحل');
  const settings = { license_key: key, api_url: cloud.url, tax_enabled: '0' };
  const [a, b] = await Promise.all([session.installed(settings), session.installed(settings)]);
  await exec(a, "INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('عصير', 12, 8, 20)");
  const pageA = await openPanel(a);
  await turnOn(pageA, 'الكاشير', 'primary');
  await syncNow(pageA, '✅ تمت المزامنة بنجاح');
  const pageB = await openPanel(b);
  await turnOn(pageB, 'المخزن', 'secondary');
  await syncNow(pageB, '✅ تمت المزامنة بنجاح');

  // A opens with 100.00 and sells 3 × 12.00 in cash; B opens with 50.00.
  await openShiftWith(pageA, '100');
  await openShiftWith(pageB, '50');
  await sellInCash(pageA, 'عصير', 3);
  const [{ invoice_number }] = await select<{ invoice_number: string }>(a, 'SELECT invoice_number FROM invoices');
  await syncFrom(pageA);
  await syncFrom(pageB);
  // B gives one back in cash from its own drawer and pays 5.00 for ice.
  expect(await returnOne(pageB, invoice_number)).toBe('-12.00 EGP');
  await payExpense(pageB, 'ثلج', '5');
  await syncFrom(pageB);
  await syncFrom(pageA);
  // A holds B's refund and expense, as its records, not as its money.
  expect(await select(a, 'SELECT total FROM returns')).toEqual([{ total: 12 }]);
  expect(await select(a, 'SELECT amount FROM expenses')).toEqual([{ amount: 5 }]);

  // A: 100 + 36 = 136.00. B: 50 − 12 − 5 = 33.00.
  expect(await closeShiftWith(pageA, '136')).toBe('136.00');
  expect(await closeShiftWith(pageB, '33')).toBe('33.00');
}, 300_000);
