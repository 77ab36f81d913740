// Device sync turned on from the settings screens of two installations, in Chromium against two real
// pos-serve hosts and the real pos-cloud: the panel's values, joining with the shop as it is, the
// device list, "مزامنة الآن" with the service stopped, and turning sync off again.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { browserSession } from '../support/session';
import { openSyncPanel, syncNow, toast, turnSyncOn as turnOn } from '../support/syncPanel';
import { exec, select } from '../support/sql';
import { startRealCloud } from '../support/cloud';

const session = browserSession();

const cell = (page: Page, id: string) => page.locator(`#${id}`);
const openPanel = (s: PosServe) => openSyncPanel(session, s);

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
