// Sign-in by PIN, the PIN reset by one-time code over the cloud stand-in, the wrong-PIN wait, and
// the users and roles screens, in Chromium against a real pos-serve.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { screenshot } from '../support/browser';
import { INSTALLED, browserSession } from '../support/session';
import { addUsers, exec, select, type SeedUser } from '../support/sql';
import { startCloud } from '../cloud/server.mjs';
import { startRealCloud } from '../support/cloud';
import { legacyPinDigest, storedPinKind, verifyPin } from '../../web/auth/pin';

const session = browserSession();

const pinOf = async (s: PosServe, name: string) =>
  (await select<{ pin: string }>(s, 'SELECT pin FROM users WHERE name = $1', [name]))[0].pin;

async function installed(settings: Record<string, string>, users: SeedUser[]): Promise<PosServe> {
  const s = await session.start({ settings: { ...INSTALLED, ...settings } });
  // The first user takes row 1 that the schema creates, so exactly the given users are active.
  const [first, ...rest] = users;
  await exec(s, 'UPDATE users SET name = $1, pin = $2, role = $3, is_active = 1 WHERE id = 1', [first.name, first.pin, first.role]);
  await addUsers(s, rest);
  return s;
}

async function open(s: PosServe): Promise<Page> {
  const page = await session.open(s);
  await page.locator('.pin-login').waitFor();
  return page;
}

/**
 * Opens sign-in and resolves once the screen has read its users and the page's service channel is
 * registered with the cloud service: a code issued from then on reaches this page.
 */
async function openOnChannel(s: PosServe): Promise<Page> {
  let registered!: () => void;
  const onChannel = new Promise<void>((resolve) => (registered = resolve));
  let read!: () => void;
  const usersRead = new Promise<void>((resolve) => (read = resolve));
  const page = await session.open(s, {
    prepare: async (p) => {
      p.on('requestfinished', (request) => {
        if (/FROM users WHERE is_active = 1/.test(request.postData() ?? '')) read();
      });
      p.on('websocket', (ws) =>
        ws.on('framereceived', ({ payload }) => {
          try {
            if ((JSON.parse(String(payload)) as { type?: unknown }).type === 'registered') registered();
          } catch {
            /* not the service's message */
          }
        }),
      );
    },
  });
  await page.locator('.pin-login').waitFor();
  await Promise.all([onChannel, usersRead]);
  return page;
}

const title = (page: Page) => page.locator('.pin-login h1').innerText();
const errorLine = (page: Page) => page.locator('.pin-login .pin-error');

/** Types a full entry once the previous one has been cleared. */
async function typeEntry(page: Page, digits: string): Promise<void> {
  await page.waitForFunction(() => document.querySelectorAll('.pin-dots [data-filled="1"]').length === 0);
  await page.keyboard.type(digits);
}

async function landedOn(page: Page, pageId: string): Promise<void> {
  await page.waitForFunction((id) => document.querySelector('.app-shell')?.getAttribute('data-page') === id, pageId);
}

async function expectTitle(page: Page, text: string): Promise<void> {
  await page.waitForFunction((t) => document.querySelector('.pin-login h1')?.textContent === t, text);
}

async function expectError(page: Page, text: string): Promise<void> {
  await page.waitForFunction((t) => document.querySelector('.pin-login .pin-error')?.textContent === t, text);
}

describe('sign-in', () => {
  test('wrong PIN is refused; the older hash form signs in and is stored salted afterwards', async () => {
    const s = await installed({}, [{ name: 'المالك', pin: await legacyPinDigest('1234'), role: 'admin' }]);
    const page = await open(s);
    expect(await title(page)).toBe('أدخل رمز PIN');
    await typeEntry(page, '9999');
    await expectError(page, 'رمز PIN غير صحيح');
    await typeEntry(page, '1234');
    await page.locator('.app-shell').waitFor();
    const stored = await pinOf(s, 'المالك');
    expect(storedPinKind(stored)).toBe('salted');
    expect(await verifyPin('1234', stored)).toBe('hash');
  });

  test('keypad and keyboard build one entry; Backspace removes the last digit', async () => {
    const s = await installed({}, [{ name: 'كاشير', pin: '2580', role: 'cashier' }]);
    const page = await open(s);
    await page.keyboard.type('27');
    await page.keyboard.press('Backspace');
    await page.locator('.pin-key', { hasText: '5' }).click();
    await page.keyboard.type('8');
    await page.locator('.pin-key', { hasText: '0' }).click();
    await landedOn(page, 'sales');
  });

  test('a PIN typed the moment the screen shows, before it has been drawn, is taken whole and signs in', async () => {
    const s = await installed({}, [{ name: 'كاشير', pin: '2580', role: 'cashier' }]);
    const page = await session.open(s, {
      // The keys go to the page as soon as the screen is in it, before the page runs anything else:
      // as keys pressed on a busy computer arrive ahead of the screen's own after-drawing work.
      prepare: (p) =>
        p.addInitScript(() => {
          new MutationObserver((_changes, observer) => {
            if (!document.querySelector('.pin-login')) return;
            observer.disconnect();
            for (const key of '2580') window.dispatchEvent(new KeyboardEvent('keydown', { key }));
          }).observe(document, { childList: true, subtree: true });
        }),
    });
    await landedOn(page, 'sales');
  });

  test('a PIN typed while the user list is still being read signs in once the list arrives', async () => {
    const s = await installed({}, [{ name: 'كاشير', pin: '2580', role: 'cashier' }]);
    const page = await session.blankPage({ viewport: { width: 1280, height: 800 } });
    // The page's timers run only when the test says, so the check's delay passes while the list is held.
    await page.clock.install();
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let asked!: () => void;
    const listAsked = new Promise<void>((r) => (asked = r));
    await page.route('**/ipc', async (route) => {
      const body = route.request().postDataJSON() as { cmd?: string; args?: { query?: string } };
      if (body.cmd === 'plugin:sql|select' && /FROM users WHERE is_active = 1/.test(body.args?.query ?? '')) {
        asked();
        await held;
      }
      await route.continue();
    });
    await page.goto(s.url);
    await page.locator('.pin-login').waitFor();
    await listAsked;
    await page.keyboard.type('2580');
    await page.waitForFunction(() => document.querySelectorAll('.pin-dots [data-filled="1"]').length === 4);
    await page.clock.runFor(1000);
    release();
    await landedOn(page, 'sales');
  });

  test('after five wrong PINs the screen makes the next try wait, also after a reload', async () => {
    const s = await installed({}, [{ name: 'كاشير', pin: '2580', role: 'cashier' }]);
    const page = await open(s);
    for (let i = 0; i < 4; i++) {
      await typeEntry(page, '1111');
      await expectError(page, 'رمز PIN غير صحيح');
    }
    await typeEntry(page, '1111');
    await page.waitForFunction(() => /حاول بعد \d+ ثانية/.test(document.querySelector('.pin-login .pin-error')?.textContent ?? ''));
    await page.waitForFunction(() => document.querySelectorAll('.pin-dots [data-filled="1"]').length === 0);
    // The right PIN is not even taken while the wait runs.
    await page.keyboard.type('2580');
    expect(await page.locator('.pin-dots [data-filled="1"]').count()).toBe(0);
    await page.reload();
    await page.locator('.pin-login').waitFor();
    expect(await errorLine(page).innerText()).toMatch(/حاول بعد \d+ ثانية/);
    // Keys are handled as they arrive: had the digits been taken, their dots would show now and a
    // check would follow. None is taken, so no sign-in can start.
    for (const digit of '2580') {
      await page.keyboard.press(digit);
      expect(await page.locator('.pin-dots [data-filled="1"]').count()).toBe(0);
    }
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('pos-pin-attempts') ?? 'null')?.failures)).toBe(5);
    // The same keys do sign in once the wait is over (moved back to now, as the clock would).
    await page.evaluate(() => localStorage.setItem('pos-pin-attempts', JSON.stringify({ failures: 5, until: 0 })));
    await page.reload();
    await page.locator('.pin-login').waitFor();
    await page.keyboard.type('2580');
    await landedOn(page, 'sales');
  });

  test("a manager's wrong PINs at the till's pad do not make sign-in wait", async () => {
    const s = await installed({}, [
      { name: 'كاشير', pin: '2580', role: 'cashier' },
      { name: 'مشرف', pin: '4444', role: 'manager' },
    ]);
    await exec(s, "INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('Last', 1, 1, 0)");
    const page = await open(s);
    await page.keyboard.type('2580');
    await landedOn(page, 'sales');
    await page.getByTestId('product-card').first().click();
    await page.getByTestId('manager-pin-pad').waitFor();
    for (let i = 0; i < 5; i++) {
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="pin-dot"][data-filled="1"]').length === 0);
      await page.keyboard.type('9999');
      await page.waitForFunction(() => (document.querySelector('[data-testid="pin-error"]')?.textContent ?? '') !== '');
    }
    await expect.poll(() => page.getByTestId('pin-error').textContent()).toMatch(/حاول بعد \d+ ثانية/);
    expect(await page.evaluate(() => localStorage.getItem('pos-pin-attempts'))).toBeNull();
    // Signing out and in again is not held up by the pad's wait.
    await page.reload();
    await page.locator('.pin-login').waitFor();
    expect(await errorLine(page).innerText()).toBe('');
    await page.keyboard.type('2580');
    await landedOn(page, 'sales');
  });
});

/** A till of the real cloud service's account with the owner (PIN 1111) and a cashier (2222). */
async function tillOfAccount(): Promise<{ s: PosServe; issueCode: (page: Page) => Promise<string> }> {
  const cloud = await startRealCloud();
  session.onClose(() => cloud.close());
  const key = await cloud.newAccount('المحل');
  const s = await installed({ api_url: cloud.url, license_key: key }, [
    { name: 'المالك', pin: '1111', role: 'admin' },
    { name: 'سارة', pin: '2222', role: 'cashier' },
  ]);
  /** Support issues one code; resolves with it once the page shows code entry. */
  const issueCode = async (page: Page) => {
    const code = await cloud.admin('issue-otp', key);
    await expectTitle(page, 'أدخل كود OTP');
    return code;
  };
  return { s, issueCode };
}

const userChoices = async (page: Page) =>
  (await page.locator('.pin-user-choice').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim());

/** Types a new PIN and its confirmation. */
async function newPinTwice(page: Page, first: string, second = first): Promise<void> {
  await typeEntry(page, first);
  await expectTitle(page, 'أكد PIN الجديد');
  await typeEntry(page, second);
}

describe('PIN reset by one-time code', () => {
  test('code refused, code accepted, choose the user, mismatch, taken PIN, new PIN stored and used', async () => {
    const { s, issueCode } = await tillOfAccount();
    const page = await openOnChannel(s);

    // Half a PIN typed, then support issues a code: code entry with an empty entry.
    await page.keyboard.type('12');
    await page.waitForFunction(() => document.querySelectorAll('.pin-dots [data-filled="1"]').length === 2);
    const code = await issueCode(page);
    expect(code).toMatch(/^\d{6}$/);
    expect(await page.locator('.pin-dots > span').count()).toBe(6);
    expect(await page.locator('.pin-dots [data-filled="1"]').count()).toBe(0);

    await typeEntry(page, code === '000000' ? '111111' : '000000');
    await expectError(page, 'كود OTP غير صحيح');

    await typeEntry(page, code);
    await expectTitle(page, 'اختر المستخدم');
    expect(await userChoices(page)).toEqual(['ا المالك مدير', 'س سارة كاشير']);
    await page.locator('.pin-user-choice', { hasText: 'سارة' }).click();
    await expectTitle(page, 'أدخل PIN جديد — سارة');

    await newPinTwice(page, '5678', '5679');
    await expectError(page, 'الكود مش متطابق — حاول تاني');
    await expectTitle(page, 'أدخل PIN جديد — سارة');

    // The owner's PIN would make the PIN ambiguous: refused.
    await newPinTwice(page, '1111');
    await expectError(page, 'رمز PIN مستخدم لمستخدم آخر — اختر رمزاً غيره');
    expect(await pinOf(s, 'سارة')).toBe('2222');

    await newPinTwice(page, '5678');
    await expectTitle(page, 'أدخل رمز PIN');
    const stored = await pinOf(s, 'سارة');
    expect(storedPinKind(stored)).toBe('salted');
    expect(await verifyPin('5678', stored)).toBe('hash');
    await screenshot(page, 'auth-after-reset');

    await typeEntry(page, '5678');
    await landedOn(page, 'sales');
  });

  test.each([
    {
      // The screen read its list while both were on; the code's own read finds nobody and turns the
      // administrator on again, alone.
      till: 'every user off while sign-in shows',
      before: async (_s: PosServe) => {},
      whileShown: (s: PosServe) => exec(s, 'UPDATE users SET is_active = 0'),
      choose: null,
      after: [
        { name: 'المالك', role: 'admin', is_active: 1 },
        { name: 'سارة', role: 'cashier', is_active: 0 },
      ],
    },
    {
      till: 'administrator off, a cashier on',
      before: (s: PosServe) => exec(s, "UPDATE users SET is_active = 0 WHERE role = 'admin'"),
      whileShown: async (_s: PosServe) => {},
      choose: ['ا المالك مدير', 'س سارة كاشير'],
      after: [
        { name: 'المالك', role: 'admin', is_active: 1 },
        { name: 'سارة', role: 'cashier', is_active: 1 },
      ],
    },
  ])('$till: the code turns the administrator on again, whose new PIN then signs in', async ({ before, whileShown, choose, after }) => {
    const { s, issueCode } = await tillOfAccount();
    await before(s);
    const page = await openOnChannel(s);
    await whileShown(s);
    await typeEntry(page, await issueCode(page));
    if (choose) {
      await expectTitle(page, 'اختر المستخدم');
      expect(await userChoices(page)).toEqual(choose);
      await page.locator('.pin-user-choice', { hasText: 'المالك' }).click();
    }
    await expectTitle(page, 'أدخل PIN جديد — المالك');
    await newPinTwice(page, '2468');
    await expectTitle(page, 'أدخل رمز PIN');
    expect(await select(s, 'SELECT name, role, is_active FROM users ORDER BY id')).toEqual(after);
    expect(await verifyPin('2468', await pinOf(s, 'المالك'))).toBe('hash');
    await typeEntry(page, '2468');
    await landedOn(page, 'dashboard');
  });

  test('an unreachable service reads as a connection error; Escape returns to PIN entry', async () => {
    const cloud = await startCloud();
    session.onClose(() => cloud.close());
    cloud.route('POST', '/api/validate-pin', () => ({ body: 'not json', headers: { 'Content-Type': 'text/plain' } }));
    const s = await installed({ api_url: cloud.url, license_key: 'K' }, [{ name: 'المالك', pin: '1111', role: 'admin' }]);
    const page = await open(s);
    await expect.poll(() => cloud.wsClients).toBe(1);
    cloud.wsSend({ type: 'otp_generated' });
    await expectTitle(page, 'أدخل كود OTP');
    await typeEntry(page, '123456');
    await expectError(page, 'خطأ في الاتصال بالسيرفر');
    await page.keyboard.press('Escape');
    await expectTitle(page, 'أدخل رمز PIN');
    expect(await errorLine(page).innerText()).toBe('');
  });
});

async function signedInAdmin(extraUsers: { name: string; pin: string; role: string }[] = []): Promise<{ s: PosServe; page: Page }> {
  const s = await installed({}, [{ name: 'المالك', pin: '1111', role: 'admin' }, ...extraUsers]);
  const page = await open(s);
  await page.keyboard.type('1111');
  await landedOn(page, 'dashboard');
  return { s, page };
}

async function expectToast(page: Page, type: string, text: string): Promise<void> {
  await page.locator(`.toast[data-toast-type="${type}"]`, { hasText: text }).first().waitFor();
}

describe('users screen', () => {
  test('adds, edits without touching the PIN, refuses a taken PIN, and reports a refused delete', async () => {
    const { s, page } = await signedInAdmin([{ name: 'كاشير', pin: '2222', role: 'cashier' }]);
    await page.locator('[data-tour-id="nav-users"]').click();
    await page.locator('.user-card').nth(1).waitFor();
    expect(await page.locator('.user-card[data-user-id="1"] .user-delete').count()).toBe(0);
    expect(await page.locator('.user-card').nth(1).locator('.user-delete').count()).toBe(1);
    expect(await page.locator('.users-page').innerText()).not.toContain('2222');

    // New user: letters are dropped from the PIN, and the PIN is stored salted.
    await page.getByRole('button', { name: 'إضافة مستخدم' }).click();
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('user-name');
    await page.keyboard.type('منى');
    await page.locator('#user-pin').fill('ab12cd34');
    expect(await page.locator('#user-pin').inputValue()).toBe('1234');
    await page.locator('#user-role').selectOption('manager');
    await page.locator('.user-save').click();
    await page.locator('.user-card', { hasText: 'منى' }).waitFor();
    const monaPin = await pinOf(s, 'منى');
    expect(storedPinKind(monaPin)).toBe('salted');
    expect(await verifyPin('1234', monaPin)).toBe('hash');

    // A PIN another active user already has is refused; nothing is stored and the form stays.
    await page.getByRole('button', { name: 'إضافة مستخدم' }).click();
    await page.locator('#user-name').fill('مكرر');
    await page.locator('#user-pin').fill('2222');
    await page.locator('.user-save').click();
    await expectToast(page, 'error', 'رمز PIN مستخدم لمستخدم آخر');
    expect(await page.locator('.user-form').count()).toBe(1);
    expect(await select(s, "SELECT id FROM users WHERE name = 'مكرر'")).toEqual([]);
    await page.getByRole('button', { name: 'إلغاء' }).click();

    // Editing: the field never holds the stored hash; untouched, the stored PIN stays exactly.
    await page.locator('.user-card', { hasText: 'منى' }).getByRole('button', { name: 'تعديل' }).click();
    expect(await page.locator('#user-pin').inputValue()).toBe('');
    await page.locator('#user-name').fill(' منى علي ');
    await page.locator('.user-save').click();
    await page.locator('.user-card', { hasText: 'منى علي' }).waitFor();
    expect(await pinOf(s, ' منى علي ')).toBe(monaPin);

    // A user a shift refers to cannot be deleted: the refusal is shown and the card stays.
    const cashierId = (await select<{ id: number }>(s, "SELECT id FROM users WHERE name = 'كاشير'"))[0].id;
    await exec(s, 'INSERT INTO shifts (user_id, opening_cash) VALUES ($1, 0)', [cashierId]);
    page.once('dialog', (d) => void d.accept());
    await page.locator(`.user-card[data-user-id="${cashierId}"] .user-delete`).click();
    await expectToast(page, 'error', 'خطأ في حذف المستخدم');
    expect(await page.locator(`.user-card[data-user-id="${cashierId}"]`).count()).toBe(1);

    // A confirmed delete removes the row.
    page.once('dialog', (d) => void d.accept());
    await page.locator('.user-card', { hasText: 'منى علي' }).locator('.user-delete').click();
    await page.waitForFunction(() => ![...document.querySelectorAll('.user-card')].some((c) => c.textContent?.includes('منى علي')));
    expect(await select(s, "SELECT id FROM users WHERE name = ' منى علي '")).toEqual([]);
  });
});

describe('the last active administrator', () => {
  test('cannot be demoted or deleted from the users screen; the refusal is shown and nothing changes', async () => {
    const { s, page } = await signedInAdmin([{ name: 'المدير الثاني', pin: '3333', role: 'admin' }]);
    // Row 1 is a cashier now: the second administrator is the only active one.
    await exec(s, "UPDATE users SET role = 'cashier' WHERE id = 1");
    await page.locator('[data-tour-id="nav-users"]').click();
    const second = page.locator('.user-card', { hasText: 'المدير الثاني' });
    await second.waitFor();

    await second.getByRole('button', { name: 'تعديل' }).click();
    await page.locator('#user-role').selectOption('manager');
    await page.locator('.user-save').click();
    await expectToast(page, 'error', 'لا يمكن إزالة آخر مدير نظام نشط — أضف مدير نظام آخر أولاً');
    expect(await page.locator('.user-form').count()).toBe(1);
    await page.getByRole('button', { name: 'إلغاء' }).click();

    // The first refusal's toast goes first, so the next one is the delete's own.
    await page.locator('.toast[data-toast-type="error"]').waitFor({ state: 'detached' });
    page.once('dialog', (d) => void d.accept());
    await second.locator('.user-delete').click();
    await expectToast(page, 'error', 'لا يمكن إزالة آخر مدير نظام نشط — أضف مدير نظام آخر أولاً');
    expect(await select(s, "SELECT role, is_active FROM users WHERE name = 'المدير الثاني'")).toEqual([{ role: 'admin', is_active: 1 }]);
    expect(await second.count()).toBe(1);
  });
});

describe('roles screen', () => {
  test('summaries per role, locked admin entries, saving two roles at once, and a refused save', async () => {
    const { s, page } = await signedInAdmin();
    await page.locator('[data-tour-id="nav-roles"]').click();
    await page.locator('.roles-page').waitFor();
    const count = () => page.locator('.roles-count').innerText();
    await expect.poll(count).toBe('4/34 صفحة مفعّلة');
    expect(await page.locator('.roles-save').isDisabled()).toBe(true);
    await page.locator('.role-card[data-role="manager"]').click();
    expect(await count()).toBe('23/34 صفحة مفعّلة');
    await page.locator('.role-card[data-role="admin"]').click();
    expect(await count()).toBe('34/34 صفحة مفعّلة');

    // Admin keeps the roles and settings entries whatever is switched.
    const system = page.locator('.roles-section[data-section="system"]');
    await system.locator('.section-all-off').click();
    expect(await system.locator('.section-count').innerText()).toBe('2/7');
    await system.locator('[data-permission="roles"]').click({ force: true });
    expect(await system.locator('[data-permission="roles"]').getAttribute('data-on')).toBe('1');
    expect(await page.locator('.badge-warning', { hasText: 'تغييرات غير محفوظة' }).count()).toBe(1);

    await page.locator('.role-card[data-role="cashier"]').click();
    await page.locator('[data-permission="dashboard"]').click();
    await page.locator('.role-card[data-role="manager"]').click();
    await page.locator('[data-permission="dashboard"]').click();
    await page.locator('.roles-save').click();
    await expectToast(page, 'success', 'تم حفظ الصلاحيات بنجاح');
    const stored = JSON.parse((await select<{ value: string }>(s, "SELECT value FROM settings WHERE key = 'role_permissions'"))[0].value);
    expect([stored.cashier.dashboard, stored.manager.dashboard, stored.admin.roles, stored.admin.settings, stored.admin.backup])
      .toEqual([true, false, true, true, false]);
    expect(await page.locator('.roles-save').isDisabled()).toBe(true);

    // A save the database refuses is reported and can be repeated.
    await exec(s, "CREATE TRIGGER refuse_settings BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    await page.locator('[data-permission="kitchen"]').click();
    await page.locator('.roles-save').click();
    await expectToast(page, 'error', 'خطأ في حفظ الصلاحيات');
    expect(await page.locator('.roles-save').isDisabled()).toBe(false);
    expect(await page.locator('.badge-warning', { hasText: 'تغييرات غير محفوظة' }).count()).toBe(1);
    await screenshot(page, 'auth-roles');
  });
});
