// What reaches a till through sync, in Chromium against real pos-serve installations and the real
// pos-cloud: changes pushed with nothing but the shop's account key (a takeover of the users, a
// lock-out, values of the wrong kind, PINs that would slow every sign-in) are set aside on the till
// with their reasons while sign-in and selling go on; a PIN changed on one till's users screen
// reaches the other and signs in there; and once the vendor issues a device token, a till without it
// is refused until it is typed beside the key.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { WIDE, browserSession, openScreen } from '../support/session';
import { openSyncPanel, reasonLines, syncNow, toast, turnSyncOn as turnOn } from '../support/syncPanel';
import { exec, select, settingOf, type SeedUser } from '../support/sql';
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

/** The panel's device lines as [name, state], by name. */
async function deviceStates(page: Page): Promise<(string | null)[][]> {
  const lines = await page
    .getByTestId('sync-device')
    .evaluateAll((items) => items.map((i) => [i.querySelector('strong')?.textContent ?? null, i.getAttribute('data-state')]));
  return lines.sort((x, y) => String(x[0]).localeCompare(String(y[0])));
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
  // The panel counts what failed; what the till refuses by design (administrators stay its own) is
  // listed apart; every reason in the interface's language.
  await expect.poll(() => panel.locator('#sync-set-aside').textContent()).toBe('6');
  await expect.poll(() => reasonLines(panel)).toEqual([
    ['malformed', '0', '⚠️ تعديل بقيمة أو عملية لا تناسب بيانات هذا الجهاز (5)'],
    ['pin-not-salted', '0', '⚠️ رمز PIN وصل بغير صيغة الحفظ الآمنة (1)'],
    ['keep-an-administrator', '1', 'ℹ️ تعديل كان سيترك هذا الجهاز بلا مدير نشط (1)'],
    ['new-administrator', '1', 'ℹ️ مدير من جهاز آخر وتعديلاته: لكل جهاز مديروه، فلا يُضاف هنا (1)'],
    ['raise-to-administrator', '1', 'ℹ️ مستخدم جُعل مديراً على جهاز آخر: يُجعل المستخدم مديراً على كل جهاز بنفسه (1)'],
  ]);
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

/**
 * Two installations of a new account (with the given users, else one of each role), sync turned
 * on from their panels, A first, each synced once.
 */
async function joinedTills(users?: readonly [readonly SeedUser[], readonly SeedUser[]]) {
  const cloud = await startRealCloud();
  session.onClose(() => cloud.close());
  const key = await cloud.newAccount('المحل');
  const settings = { license_key: key, api_url: cloud.url };
  const [a, b] = await Promise.all([session.installed(settings, {}, users?.[0]), session.installed(settings, {}, users?.[1])]);
  const panelA = await openPanel(a);
  await turnOn(panelA, 'الكاشير', 'primary');
  await syncNow(panelA);
  const panelB = await openPanel(b);
  await turnOn(panelB, 'المخزن', 'secondary');
  await syncNow(panelB);
  return { cloud, key, a, b, panelA, panelB };
}

test('a PIN changed on one till’s users screen signs in on the other; a device token, once issued, is required', async () => {
  const { cloud, key, a, b, panelA, panelB } = await joinedTills();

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

  // Both tills are listed as connected while the service answers.
  await expect.poll(() => deviceStates(panelB)).toEqual([
    ['الكاشير', 'online'],
    ['المخزن', 'online'],
  ]);

  // The vendor issues a device token: till B, without it, is refused in the shop's language, told
  // which field takes it, and no till is shown connected until it is typed beside the key.
  const token = await cloud.admin('issue-device-token', key);
  const tokenField = await panelB.locator('label[for="settings-device-token"]').textContent();
  expect(tokenField).toBe('رمز الجهاز');
  await syncNow(panelB, `❌ فشلت المزامنة: حساب المتجر يطلب رمز جهاز — اكتب الرمز الذي أصدره مزود الخدمة في حقل «${tokenField}» في تبويب «الاتصال بالسيرفر»`);
  expect(await toast(panelB, 'this account requires a device token').count()).toBe(0);
  expect(await deviceStates(panelB)).toEqual([
    ['الكاشير', 'unknown'],
    ['المخزن', 'offline'],
  ]);
  expect((await panelB.getByTestId('sync-device').allTextContents()).sort()).toEqual([
    'الكاشير — رئيسي — لا تُعرف حالته الآن',
    'المخزن (هذا الجهاز) — ثانوي — غير متصل',
  ]);
  // The sidebar's two blocks each say what they are about.
  expect(await panelB.getByTestId('sidebar-devices').innerText()).toMatch(/^مزامنة الأجهزة\s+غير متصل/);
  expect(await panelB.getByTestId('sidebar-cloud-title').textContent()).toBe('نسخة المتجر في السحابة');
  const field = panelB.locator('#settings-device-token');
  expect(await field.getAttribute('type')).toBe('password');
  await field.fill(token);
  await field.press('Tab');
  await toast(panelB, 'تم حفظ الإعدادات').first().waitFor();
  expect(await settingOf(b, 'device_token')).toBe(token);
  await syncNow(panelB);
  await expect.poll(() => deviceStates(panelB)).toEqual([
    ['الكاشير', expect.stringMatching(/^(online|offline)$/)],
    ['المخزن', 'online'],
  ]);
}, 300_000);

test("an administrator's PIN changed on one till applies there only: its users screen says so, and the other till keeps its own PIN and lists the other till's administrator as set aside by design, in Arabic and English", async () => {
  // Users made by this program (their PINs in its stored form), a cashier of each till's own.
  const users = async (cashier: string) => [
    { name: 'مدير النظام', pin: await hashPin('1111'), role: 'admin' },
    { name: cashier, pin: await hashPin('3333'), role: 'cashier' },
  ];
  const { a, b, panelA, panelB } = await joinedTills([await users('سارة'), await users('نادر')]);
  await syncNow(panelA);

  /** Changes a user's PIN on the users screen of a signed-in page; resolves once the form has closed. */
  const changePin = async (page: Page, name: string, pin: string) => {
    await page.locator('[data-tour-id="nav-users"]').click();
    const card = page.locator('.user-card').filter({ has: page.locator('.user-name').getByText(name, { exact: true }) });
    await card.getByRole('button', { name: 'تعديل' }).click();
    await page.locator('#user-pin').fill(pin);
    await page.locator('.user-save').click();
    await page.locator('.user-form').waitFor({ state: 'detached' });
  };

  // A cashier's new PIN travels: nothing to say.
  const usersA = await session.signedIn(a, { pin: '1111' }, { viewport: WIDE });
  await changePin(usersA, 'سارة', '4444');
  expect(await toast(usersA, 'على هذا الجهاز فقط').count()).toBe(0);
  // The administrator's does not: the owner is told to set it on each till.
  await changePin(usersA, 'مدير النظام', '4321');
  await toast(usersA, 'تغيّر رمز PIN للمدير «مدير النظام» على هذا الجهاز فقط — غيّره على كل جهاز بنفسه، فرموز المديرين لا تنتقل بالمزامنة').waitFor();
  await syncNow(panelA);
  await syncNow(panelB);
  await session.closePages();
  expect(await pinOpens(b, '1111')).toBe(true);
  expect(await pinOpens(b, '4321')).toBe(false);
  expect(await pinOpens(b, '4444')).toBe(true);

  // Till B counts no failed change: A's administrators and their changes are listed, by design.
  const [{ n: aside }] = await select<{ n: number }>(b, 'SELECT COUNT(*) AS n FROM sync_failed WHERE set_aside = 1');
  expect(aside).toBeGreaterThanOrEqual(2);
  const arabic = await openPanel(b);
  await expect.poll(() => arabic.locator('#sync-set-aside').textContent()).toBe('0');
  await expect.poll(() => reasonLines(arabic)).toEqual([
    ['new-administrator', '1', `ℹ️ مدير من جهاز آخر وتعديلاته: لكل جهاز مديروه، فلا يُضاف هنا (${aside})`],
  ]);
  expect(await arabic.getByTestId('sync-set-aside-reasons').innerText()).toContain('ℹ️ ما لم يُطبَّق بحكم التصميم لا يُحسب ضمن ما تعذّر تطبيقه ولا يحتاج إلى إجراء');
  const english = await session.signedIn(b, { pin: '1111' }, { viewport: WIDE, language: 'en' });
  await openScreen(english, 'settings');
  await english.getByTestId('settings-tab-connection').click();
  await expect.poll(() => reasonLines(english)).toEqual([
    ['new-administrator', '1', `ℹ️ Another till's administrator and its changes: each till keeps its own administrators, so it is not added here (${aside})`],
  ]);
  expect(await english.locator('#sync-set-aside').locator('..').innerText()).toMatch(/^Set-aside changes that failed\s+0$/);

  // On till A in English, the administrator's next PIN is said in English.
  const englishA = await session.signedIn(a, { pin: '4321' }, { viewport: WIDE, language: 'en' });
  await changePin(englishA, 'مدير النظام', '5678');
  await toast(
    englishA,
    "The PIN of administrator “مدير النظام” changed on this till only — change it on each till: administrators' PINs do not travel with sync",
  ).waitFor();
}, 300_000);
