// What reaches a till through sync, in Chromium against real pos-serve installations and the real
// pos-cloud: changes pushed with nothing but the shop's account key (a takeover of the users, a
// lock-out, values of the wrong kind, PINs that would slow every sign-in) are set aside on the till
// with their reasons while sign-in and selling go on; a PIN changed on one till's users screen
// reaches the other and signs in there; and once the vendor issues a device token, a till without it
// is refused until it is typed beside the key.
import { expect, test } from 'vitest';
import type { PosServe } from '../support/posServe';
import { WIDE, browserSession } from '../support/session';
import { openSyncPanel, syncNow, toast, turnSyncOn as turnOn } from '../support/syncPanel';
import { exec, select, settingOf } from '../support/sql';
import { startRealCloud, type RealCloud } from '../support/cloud';
import { hashPin } from '../../web/auth/pin';

const session = browserSession();

const openPanel = (s: PosServe) => openSyncPanel(session, s, { pin: '1111' });

/** Signs in on a fresh page of the till; resolves with whether the PIN opened it. */
async function pinOpens(s: PosServe, pin: string): Promise<boolean> {
  const page = await session.open(s, { viewport: WIDE });
  await page.locator('.pin-login').waitFor();
  await page.keyboard.type(pin);
  const opened = await Promise.race([
    page.locator('.app-shell').waitFor().then(() => true),
    page.waitForFunction(() => document.querySelector('.pin-login .pin-error')?.textContent === 'رمز PIN غير صحيح').then(() => false),
  ]);
  await page.close();
  return opened;
}

/** Someone holding only the account key: reads the account's log and pushes events in the program's own form. */
function intruder(cloud: RealCloud, key: string) {
  let n = 0;
  return {
    async rows(): Promise<{ table: string; uid: string; data: Record<string, unknown> | null }[]> {
      const answer = await fetch(`${cloud.url}/api/sync/pull?licenseKey=${encodeURIComponent(key)}&deviceId=intruder&sinceVersion=0`);
      return ((await answer.json()) as { events: { data: { table: string; uid: string; data: Record<string, unknown> | null } }[] }).events.map((e) => e.data);
    },
    async push(...events: { table: string; uid: string; action?: string; data?: Record<string, unknown> }[]): Promise<void> {
      const body = {
        licenseKey: key,
        deviceId: 'intruder',
        events: events.map((e) => ({
          eventId: `intruder-${++n}`,
          tableName: e.table,
          action: e.action ?? 'update',
          data: { table: e.table, uid: e.uid, action: e.action ?? 'update', data: e.data ?? null },
        })),
      };
      const answer = await fetch(`${cloud.url}/api/sync/push`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
      expect(answer.status).toBe(200);
    },
  };
}

test('what the account key alone pushes is set aside on the till with its reasons; sign-in and selling go on', async () => {
  const cloud = await startRealCloud();
  session.onClose(() => cloud.close());
  const key = await cloud.newAccount('المحل');
  const till = await session.installed({ license_key: key, api_url: cloud.url });
  await exec(till, "INSERT INTO products (name_ar, sell_price, stock_qty, barcode) VALUES ('أرز', 20, 50, '6221000')");
  const panel = await openPanel(till);
  await turnOn(panel, 'الكاشير', 'primary');
  await syncNow(panel);

  // The intruder learns the uids from the account's log.
  const attack = intruder(cloud, key);
  const rows = await attack.rows();
  const userUid = (name: string) => rows.find((r) => r.table === 'users' && r.data?.name === name)!.uid;
  const [first, admin, manager, cashier] = ['Admin', 'مدير النظام', 'مشرف', 'كاشير'].map(userUid);
  const product = rows.find((r) => r.table === 'products')!.uid;
  await attack.push(
    { table: 'users', uid: admin, data: { pin: '9999' } },
    { table: 'users', uid: cashier, data: { role: 'admin' } },
    { table: 'users', uid: 'intruder-admin', data: { name: 'دخيل', pin: await hashPin('4321'), role: 'admin', is_active: 1 } },
    ...[first, admin, manager, cashier].map((uid) => ({ table: 'users', uid, data: { is_active: 0 } })),
    { table: 'products', uid: product, data: { sell_price: 'abc' } },
    { table: 'stock_log', uid: 'intruder-m1', data: { 'product_id~uid': product, change_qty: 1e308, reason: 'x' } },
    { table: 'stock_log', uid: 'intruder-m2', data: { 'product_id~uid': product, change_qty: 1e308, reason: 'x' } },
    { table: 'products', uid: product, data: { stock_qty: 'NaN' } },
    { table: 'products', uid: product, action: 'drop', data: { name_ar: 'محذوف' } },
  );
  await syncNow(panel);

  const reasons = await select<{ error: string }>(till, 'SELECT error FROM sync_failed WHERE set_aside = 1 ORDER BY id');
  expect(reasons.map((r) => r.error).sort()).toEqual(
    [
      `users ${admin}: a PIN arrives only in its salted stored form`,
      `users ${cashier}: a received change may not make a user an active administrator`,
      'users intruder-admin: a received change may not add an administrator',
      `users ${admin}: a received change may not leave this till without an active administrator`,
      `products ${product}: sell_price must be a number within ±9007199254740992, not "abc"`,
      'stock_log intruder-m1: change_qty must be a number within ±9007199254740992, not 1e+308',
      'stock_log intruder-m2: change_qty must be a number within ±9007199254740992, not 1e+308',
      `products ${product}: stock_qty must be a number within ±9007199254740992, not "NaN"`,
      `products ${product}: unknown action "drop"`,
    ].sort(),
  );
  expect(await select(till, 'SELECT COUNT(*) AS n FROM sync_failed WHERE set_aside = 0')).toEqual([{ n: 0 }]);
  await expect.poll(() => panel.locator('#sync-set-aside').textContent()).toBe('9');
  expect(await select(till, "SELECT name, role, is_active FROM users WHERE role = 'admin' AND is_active = 1")).toEqual([
    { name: 'مدير النظام', role: 'admin', is_active: 1 },
  ]);
  expect(await select(till, 'SELECT name_ar, sell_price, stock_qty FROM products')).toEqual([{ name_ar: 'أرز', sell_price: 20, stock_qty: 50 }]);
  await session.closePages();

  // Neither attacker PIN opens the till; the owner's does, and a sale goes through.
  expect(await pinOpens(till, '9999')).toBe(false);
  expect(await pinOpens(till, '4321')).toBe(false);
  const [{ id: adminId }] = await select<{ id: number }>(till, 'SELECT id FROM users WHERE uid = $1', [admin]);
  await exec(till, "INSERT INTO shifts (user_id, opening_cash, status) VALUES ($1, 0, 'open')", [adminId]);
  const page = await session.signedIn(till, { pin: '1111' }, { viewport: WIDE });
  await page.locator('[data-tour-id="nav-sales"]').click();
  await page.getByTestId('sales-page').waitFor();
  await page.getByTestId('sales-search').fill('6221000');
  await page.getByTestId('sales-search').press('Enter');
  await expect.poll(() => page.getByTestId('cart-line').count()).toBe(1);
  await page.getByTestId('pay-button').click();
  await page.getByTestId('complete-sale').click();
  await page.getByTestId('success-dialog').waitFor();
  expect(await select(till, 'SELECT total FROM invoices')).toEqual([{ total: expect.closeTo(22.8, 2) }]);
  expect(await select(till, 'SELECT stock_qty FROM products')).toEqual([{ stock_qty: 49 }]);
}, 240_000);

test('a PIN asking for far more work than this program writes is set aside, so a wrong PIN still costs the till one ordinary check per user', async () => {
  const cloud = await startRealCloud();
  session.onClose(() => cloud.close());
  const key = await cloud.newAccount('المحل');
  const till = await session.installed({ license_key: key, api_url: cloud.url });
  const panel = await openPanel(till);
  await turnOn(panel, 'الكاشير', 'primary');
  await syncNow(panel);

  // Writing such a PIN costs the sender nothing: the text of a genuine one with its work factor raised.
  const [scheme, , salt, derived] = (await hashPin('4321')).split('$');
  const slow = [scheme, '5000000', salt, derived].join('$');
  const attack = intruder(cloud, key);
  const cashier = (await attack.rows()).find((r) => r.table === 'users' && r.data?.name === 'كاشير')!.uid;
  const added = ['slow-1', 'slow-2', 'slow-3'];
  await attack.push(
    { table: 'users', uid: cashier, data: { pin: slow } },
    ...added.map((uid) => ({ table: 'users', uid, data: { name: uid, pin: slow, role: 'cashier', is_active: 1 } })),
  );
  await syncNow(panel);

  const reasons = await select<{ error: string; set_aside: number }>(till, 'SELECT error, set_aside FROM sync_failed ORDER BY id');
  expect(reasons).toEqual(
    [cashier, ...added].map((uid) => ({ error: `users ${uid}: a PIN arrives only with the iteration count, salt and key lengths this program writes`, set_aside: 1 })),
  );
  await expect.poll(() => panel.locator('#sync-set-aside').textContent()).toBe('4');
  // No PIN the till checks asks for that work: each is one this program wrote or an older form.
  expect(await select(till, "SELECT COUNT(*) AS n FROM users WHERE pin LIKE 'pbkdf2-sha256$%' AND pin NOT LIKE 'pbkdf2-sha256$310000$%'")).toEqual([{ n: 0 }]);
  expect(await select(till, 'SELECT name FROM users WHERE uid IN ($1, $2, $3)', added)).toEqual([]);
  await session.closePages();

  expect(await pinOpens(till, '9999')).toBe(false);
  expect(await pinOpens(till, '4321')).toBe(false);
  expect(await pinOpens(till, '3333')).toBe(true);
}, 240_000);

test('a PIN changed on one till’s users screen signs in on the other; a device token, once issued, is required', async () => {
  const cloud = await startRealCloud();
  session.onClose(() => cloud.close());
  const key = await cloud.newAccount('المحل');
  const [a, b] = await Promise.all([session.installed({ license_key: key, api_url: cloud.url }), session.installed({ license_key: key, api_url: cloud.url })]);
  const panelA = await openPanel(a);
  await turnOn(panelA, 'الكاشير', 'primary');
  await syncNow(panelA);
  const panelB = await openPanel(b);
  await turnOn(panelB, 'المخزن', 'secondary');
  await syncNow(panelB);

  // A new cashier made on till A, then given a new PIN there.
  const users = await session.signedIn(a, { pin: '1111' }, { viewport: WIDE });
  await users.locator('[data-tour-id="nav-users"]').click();
  await users.getByRole('button', { name: 'إضافة مستخدم' }).click();
  await users.locator('#user-name').fill('نادر');
  await users.locator('#user-pin').fill('4444');
  await users.locator('.user-save').click();
  await users.locator('.user-card', { hasText: 'نادر' }).waitFor();
  await syncNow(panelA);
  await syncNow(panelB);
  expect(await pinOpens(b, '4444')).toBe(true);

  await users.locator('.user-card', { hasText: 'نادر' }).getByRole('button', { name: 'تعديل' }).click();
  await users.locator('#user-pin').fill('5555');
  await users.locator('.user-save').click();
  await users.locator('.user-form').waitFor({ state: 'detached' });
  await syncNow(panelA);
  await syncNow(panelB);
  expect(await pinOpens(b, '5555')).toBe(true);
  expect(await pinOpens(b, '4444')).toBe(false);

  // The vendor issues a device token: till B, without it, is refused until it is typed beside the key.
  const token = await cloud.admin('issue-device-token', key);
  await syncNow(panelB, '❌ فشلت المزامنة: this account requires a device token');
  const field = panelB.locator('#settings-device-token');
  expect(await field.getAttribute('type')).toBe('password');
  await field.fill(token);
  await field.press('Tab');
  await toast(panelB, 'تم حفظ الإعدادات').first().waitFor();
  expect(await settingOf(b, 'device_token')).toBe(token);
  await syncNow(panelB);
}, 300_000);
