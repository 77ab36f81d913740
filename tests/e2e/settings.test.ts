// The settings screen in Chromium against a real pos-serve, a private CUPS queue and the local
// cloud stand-in, reached through sign-in and the shell.
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { launchBrowser, screenshot } from '../support/browser';
import { INSTALLED, Session, WIDE, openScreen, signIn } from '../support/session';
import { sqlOn } from '../support/sql';
import { startCloud } from '../cloud/server.mjs';
import { startRealCloud } from '../support/cloud';
import { cupsQueue, type CupsQueue } from '../support/print';
import { startTlsProxy } from '../support/tlsProxy';
import { closedPort } from '../support/net';

const SAVED = 'تم حفظ الإعدادات';
const NO_PRINTERS = 'لم يتم اكتشاف طابعات — أدخل الاسم يدوياً';

type Cloud = Awaited<ReturnType<typeof startCloud>>;
let browser: Browser;
let serve: PosServe;
let cloud: Cloud;
const session = new Session(() => browser);
// The printer test needs the CUPS queue; the other tests run (and the printer test fails) without it.
let cups: CupsQueue | undefined;
let cupsError: unknown;

function prepared(env: Record<string, string> = {}): Promise<PosServe> {
  // A plain four-digit PIN: the older stored form that sign-in still accepts.
  return session.start({ settings: INSTALLED, users: [{ name: 'مدير', pin: '1111', role: 'admin' }] }, { env });
}

const { select, exec, setting } = sqlOn(() => serve);

beforeAll(async () => {
  try {
    cups = cupsQueue();
  } catch (e) {
    cupsError = e;
  }
  serve = await prepared(cups ? { CUPS_SERVER: cups.CUPS_SERVER } : {});
  cloud = await startCloud();
  browser = await launchBrowser();
});
afterEach(async () => {
  await session.closePages();
});
afterAll(async () => {
  await browser?.close();
  await cloud?.close();
  await session.close();
  cups?.stop();
});

interface Opened {
  page: Page;
  console: string[];
}

async function signInAndOpen(page: Page): Promise<void> {
  await signIn(page, '1111');
  await openScreen(page, 'settings');
}

/** Signs in as the administrator and opens the settings screen. */
async function openSettings(s = serve): Promise<Opened> {
  const lines: string[] = [];
  const page = await session.open(s, {
    viewport: WIDE,
    prepare: async (p) => {
      p.on('console', (m) => lines.push(m.text()));
      p.on('pageerror', (e) => lines.push(e.message));
    },
  });
  await signInAndOpen(page);
  return { page, console: lines };
}

const tab = (page: Page, id: string) => page.getByTestId(`settings-tab-${id}`).click();
const field = (page: Page, name: string) => page.locator(`[data-testid="settings-page"] [data-field="${name}"]`);
/** Presses a switch where a person would: on its track. */
const toggle = (page: Page, testId: string) => page.locator('label', { has: page.getByTestId(testId) }).click();
const toast = (page: Page, text: string) => page.locator('[data-testid="toast-stack"] .toast').filter({ hasText: text });


describe('store, tax and receipt', () => {
  test('saved store data is stored and shown again after a reload', async () => {
    const { page } = await openSettings();
    // The form starts from the stored values (here the defaults).
    await expect.poll(() => field(page, 'store_name').inputValue()).toBe('متجري');
    await field(page, 'store_name').fill('مخبز النور');
    await field(page, 'store_phone').fill('01001234567');
    await field(page, 'store_tax_number').fill('123-456-789');
    await field(page, 'store_address').fill('شارع الجمهورية، المنصورة');
    await screenshot(page, 'settings-store');
    await page.getByTestId('save-store').click();
    await toast(page, SAVED).waitFor();
    expect(
      Object.fromEntries(
        (await select<{ key: string; value: string }>("SELECT key, value FROM settings WHERE key LIKE 'store_%'")).map((r) => [
          r.key,
          r.value,
        ]),
      ),
    ).toEqual({
      store_name: 'مخبز النور',
      store_phone: '01001234567',
      store_tax_number: '123-456-789',
      store_address: 'شارع الجمهورية، المنصورة',
    });

    await page.reload();
    await signInAndOpen(page);
    await expect.poll(() => field(page, 'store_name').inputValue()).toBe('مخبز النور');
    expect(await field(page, 'store_phone').inputValue()).toBe('01001234567');
    expect(await field(page, 'store_tax_number').inputValue()).toBe('123-456-789');
    expect(await field(page, 'store_address').inputValue()).toBe('شارع الجمهورية، المنصورة');
  });

  test('tax: a fractional rate and the switch are stored; a cleared field is 0; a rate above 100 is refused', async () => {
    await exec("DELETE FROM settings WHERE key IN ('tax_rate', 'tax_enabled')");
    const { page } = await openSettings();
    await tab(page, 'tax');
    await expect.poll(() => field(page, 'tax_rate').inputValue()).toBe('14');
    await field(page, 'tax_rate').fill('12.5');
    await toggle(page, 'tax-enabled');
    expect(await page.getByTestId('tax-enabled').isChecked()).toBe(false);
    await page.getByText('معطّلة', { exact: true }).waitFor();
    // The knob moves to the off end once its transition has run.
    const knobLeft = () => page.getByTestId('tax-enabled').evaluate((el) => getComputedStyle(el.nextElementSibling!).left);
    await expect.poll(knobLeft).toBe('2px');
    await screenshot(page, 'settings-tax');
    await page.getByTestId('save-tax').click();
    await toast(page, SAVED).waitFor();
    expect(await setting('tax_rate')).toBe('12.5');
    expect(await setting('tax_enabled')).toBe('0');

    await field(page, 'tax_rate').fill('');
    expect(await field(page, 'tax_rate').inputValue()).toBe('0');

    await field(page, 'tax_rate').fill('150');
    await page.getByTestId('save-tax').click();
    await toast(page, 'نسبة الضريبة يجب أن تكون رقماً بين 0 و 100').waitFor();
    expect(await toast(page, SAVED).count()).toBe(1); // only the first save's
    expect(await setting('tax_rate')).toBe('12.5');
    expect(await field(page, 'tax_rate').inputValue()).toBe('150');
  });

  test('the preview follows unsaved edits of every tab and the paper width', async () => {
    const { page } = await openSettings();
    await expect.poll(() => field(page, 'store_name').inputValue()).not.toBe('');
    await field(page, 'store_name').fill('كافيه السعادة');
    await field(page, 'store_phone').fill('');
    await field(page, 'store_tax_number').fill('77');
    await tab(page, 'tax');
    await field(page, 'currency').selectOption('KWD');
    await tab(page, 'receipt');
    await field(page, 'receipt_header').fill('أهلاً وسهلاً');
    const preview = page.getByTestId('receipt-preview');
    expect(await preview.getByTestId('preview-name').textContent()).toBe('كافيه السعادة');
    expect(await preview.getByTestId('preview-phone').count()).toBe(0);
    expect(await preview.getByTestId('preview-tax-number').textContent()).toBe('Tax: 77');
    expect(await preview.getByTestId('preview-header').textContent()).toBe('أهلاً وسهلاً');
    expect(await preview.getByTestId('preview-total').textContent()).toBe('228.00 KWD');
    const maxWidth = () => preview.evaluate((el) => getComputedStyle(el).maxWidth);
    expect(await maxWidth()).toBe('300px');
    await field(page, 'receipt_width').selectOption('58');
    expect(await maxWidth()).toBe('240px');
    await screenshot(page, 'settings-receipt');
    // Nothing of this reached the table.
    expect(await setting('currency')).not.toBe('KWD');
    expect(await setting('receipt_header')).toBeUndefined();
  });

  test('a save the database refuses shows "خطأ في الحفظ", never success, and writes none of the group', async () => {
    await exec(
      "CREATE TRIGGER refuse_footer BEFORE INSERT ON settings WHEN NEW.key = 'receipt_footer' " +
        "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END",
    );
    try {
      const { page } = await openSettings();
      await tab(page, 'receipt');
      await field(page, 'receipt_header').fill('رأس جديد');
      await field(page, 'receipt_footer').fill('ذيل جديد');
      await page.getByTestId('save-receipt').click();
      await toast(page, 'خطأ في الحفظ').waitFor();
      expect(await toast(page, SAVED).count()).toBe(0);
      expect(await setting('receipt_header')).toBeUndefined();
      expect(await field(page, 'receipt_footer').inputValue()).toBe('ذيل جديد');
      await expect.poll(() => page.getByTestId('save-receipt').isEnabled()).toBe(true);
    } finally {
      await exec('DROP TRIGGER refuse_footer');
    }
  });
});

describe('appearance', () => {
  test('theme and language apply at the press and are stored; the completed tour starts again', async () => {
    try {
      const { page } = await openSettings();
      await tab(page, 'appearance');
      await page.getByTestId('theme-dark').click();
      expect(await page.locator('html').getAttribute('data-theme')).toBe('dark');
      expect(await page.getByTestId('theme-dark').getAttribute('aria-pressed')).toBe('true');
      await expect.poll(() => setting('theme')).toBe('dark');
      await page.getByTestId('theme-light').click();
      expect(await page.locator('html').getAttribute('data-theme')).toBe('light');

      await page.getByTestId('language-en').click();
      await expect.poll(() => page.locator('html').getAttribute('dir')).toBe('ltr');
      expect(await page.locator('html').getAttribute('lang')).toBe('en');
      expect(await page.getByTestId('settings-page').locator('h2').textContent()).toBe('Settings');
      expect(await page.getByTestId('settings-tab-modules').textContent()).toBe('ModulesEnable and disable modules');
      // Fixed texts stay Arabic in the English interface.
      expect(await page.getByTestId('settings-tab-store').textContent()).toBe('بيانات المتجرالاسم والعنوان والهاتف');
      await expect.poll(() => setting('language')).toBe('en');
      await screenshot(page, 'settings-appearance-en-light');

      // The tour runs again from its first step although it was completed before.
      await tab(page, 'store');
      expect(await page.getByTestId('tour-overlay').count()).toBe(0);
      await page.getByTestId('restart-tour').click();
      await page.getByTestId('tour-overlay').waitFor();
      await expect.poll(() => setting('tour_completed')).toBe('');
    } finally {
      await exec("DELETE FROM settings WHERE key IN ('theme', 'language')");
      await exec("UPDATE settings SET value = 'true' WHERE key = 'tour_completed'");
    }
  });
});

describe('printer', () => {
  test('lists the printers of the CUPS queue and saves the chosen one', async () => {
    if (!cups) throw cupsError;
    const { page } = await openSettings();
    await tab(page, 'printer');
    const list = page.locator('select[data-field="printer_name"]');
    await list.waitFor();
    const options = await list.locator('option').allTextContents();
    expect(options[0]).toBe('— اختر طابعة —');
    expect(options).toContain(cups.POS_CUPS_QUEUE);
    expect(await page.getByTestId('printer-note').textContent()).toBe(`${options.length - 1} طابعة معرّفة`);
    await list.selectOption(cups.POS_CUPS_QUEUE);
    await toggle(page, 'auto-print');
    expect(await page.getByTestId('auto-print').isChecked()).toBe(true);
    await screenshot(page, 'settings-printer');
    await page.getByTestId('save-printer').click();
    await toast(page, SAVED).waitFor();
    expect(await setting('printer_name')).toBe(cups.POS_CUPS_QUEUE);
    expect(await setting('auto_print')).toBe('1');
  });

  test('without a printer listing the name is typed and saved', async () => {
    const bare = await prepared({ CUPS_SERVER: '/nonexistent/cups.sock' });
    const { page } = await openSettings(bare);
    await tab(page, 'printer');
    await expect.poll(() => page.getByTestId('printer-note').textContent()).toBe(NO_PRINTERS);
    const typed = page.locator('input[data-field="printer_name"]');
    expect(await typed.getAttribute('placeholder')).toBe('POS-80 أو Generic / Text Only');
    await typed.fill('POS-80');
    await page.getByTestId('save-printer').click();
    await toast(page, SAVED).waitFor();
    expect(await setting('printer_name', bare)).toBe('POS-80');
    expect(await setting('auto_print', bare)).toBe('0');
  });
});

describe('modules', () => {
  test('the seven modules with their badges', async () => {
    const { page } = await openSettings();
    await tab(page, 'modules');
    const rows = page.getByTestId('module-row');
    expect(await rows.count()).toBe(7);
    expect(await rows.locator('.badge-success').count()).toBe(5);
    expect(await rows.nth(5).textContent()).toBe('تعدد الفروعإدارة أكتر من فرعقريباً');
    expect(await rows.nth(6).locator('.badge-warning').textContent()).toBe('قريباً');
  });
});

describe('connection', () => {
  test('a key typed in lower case is stored in upper case from a masked field and never logged', async () => {
    cloud.wsMessages.length = 0;
    const { page, console: lines } = await openSettings();
    await tab(page, 'connection');
    await field(page, 'api_url').fill(cloud.url);
    await field(page, 'api_url').press('Tab');
    await toast(page, 'تم حفظ رابط API').waitFor();
    expect(await setting('api_url')).toBe(cloud.url);

    const key = field(page, 'license_key');
    expect(await key.getAttribute('type')).toBe('password');
    await key.pressSequentially('abc-1');
    expect(await key.inputValue()).toBe('ABC-1');
    // Revealing keeps the focus in the field, so it stores nothing by itself.
    await page.getByTestId('reveal-license-key').click();
    expect(await key.getAttribute('type')).toBe('text');
    expect(await setting('license_key')).toBeUndefined();
    await key.press('Tab');
    await toast(page, SAVED).waitFor();
    expect(await setting('license_key')).toBe('ABC-1');
    // The service channel registers again with the stored key.
    await expect.poll(() => cloud.wsMessages).toContainEqual({ type: 'register', license_key: 'ABC-1' });
    await screenshot(page, 'settings-connection');
    expect(lines.filter((l) => l.includes('ABC-1'))).toEqual([]);
  });

  test('the health check reports success from the real service, the status of an error, and an unreachable server', async () => {
    const real = await startRealCloud();
    const { page } = await openSettings();
    await tab(page, 'connection');
    const check = async (address: string, expected: string) => {
      await field(page, 'api_url').fill(address);
      await page.getByTestId('check-connection').click();
      await toast(page, expected).waitFor();
    };
    try {
      await check(real.url, '✅ الاتصال بالسيرفر ناجح');
    } finally {
      await real.close();
    }
    // A service that answers with an error status: the scripted stand-in.
    cloud.route('GET', '/api/health', () => ({ status: 503, json: { error: 'down' } }));
    await check(cloud.url, '❌ السيرفر استجاب بخطأ: 503');
    await check(`http://localhost:${await closedPort()}`, '❌ لا يمكن الوصول للسيرفر — تحقق من الرابط والاتصال');
    // Leaving the field for the button stored the address as typed.
    expect(await setting('api_url')).toMatch(/^http:\/\/localhost:\d+$/);
    expect(cloud.requests.filter((r) => r.path === '/api/health').length).toBeGreaterThanOrEqual(1);
  });

  test('a service on an https address behind a reverse proxy, or on 127.0.0.1, is reached under the page\'s content policy', async () => {
    const real = await startRealCloud();
    const key = await real.newAccount('متجر');
    const proxy = await startTlsProxy(real.url, 'cloud.example.com');
    // The vendor's name resolves to the proxy on this computer; its certificate is a test one.
    const tlsBrowser = await launchBrowser(['--host-resolver-rules=MAP cloud.example.com 127.0.0.1']);
    const address = await setting('api_url');
    try {
      await exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('license_key', $1), ('api_url', $2)", [key, proxy.url]);
      const page = await tlsBrowser.newPage({ viewport: WIDE, ignoreHTTPSErrors: true });
      const refused: string[] = [];
      page.on('console', (m) => {
        if (m.text().includes('Content Security Policy')) refused.push(m.text());
      });
      await page.goto(serve.url);
      await signInAndOpen(page);
      // The service channel went through the proxy as wss.
      await expect.poll(() => proxy.upgrades).toContain('/ws');
      await tab(page, 'connection');
      for (const base of [proxy.url, real.url.replace('localhost', '127.0.0.1')]) {
        await field(page, 'api_url').fill(base);
        await page.getByTestId('check-connection').click();
        await toast(page, '✅ الاتصال بالسيرفر ناجح').last().waitFor();
        await page.locator('[data-testid="toast-stack"] .toast').first().waitFor({ state: 'detached' });
      }
      expect(refused).toEqual([]);
      await page.close();
    } finally {
      await tlsBrowser.close();
      await proxy.close();
      await real.close();
      await exec("DELETE FROM settings WHERE key = 'license_key'");
      if (address === undefined) await exec("DELETE FROM settings WHERE key = 'api_url'");
      else await exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('api_url', $1)", [address]);
    }
  });

  test('the sync panel: this device’s values; without a key sync is not turned on and the sync fails with the reason; with one the snapshot goes and the sidebar shows it active', async () => {
    await exec("DELETE FROM settings WHERE key = 'license_key'");
    const { page } = await openSettings();
    await tab(page, 'connection');
    const cells = Object.fromEntries(
      await Promise.all(['sync-device-id', 'sync-device-name', 'sync-mode', 'sync-pending'].map(async (id) => [id, await page.locator(`#${id}`).textContent()])),
    );
    expect(cells).toEqual({
      'sync-device-id': await setting('device_id'),
      'sync-device-name': 'جهاز بدون اسم',
      'sync-mode': 'مستقل — المزامنة متوقفة',
      'sync-pending': '0',
    });
    // Without an account key device sync is not turned on.
    await page.getByTestId('sync-turn-on').click();
    await toast(page, 'أدخل مفتاح الحساب أولاً — المزامنة تمر عبر حساب المتجر').waitFor();
    expect(await setting('sync_mode')).toBeUndefined();
    await page.getByTestId('sync-now').click();
    await toast(page, '🔄 جاري المزامنة مع السحابة...').waitFor();
    await toast(page, '❌ فشلت المزامنة: لا يوجد مفتاح حساب — اكتبه في حقل «مفتاح الحساب» في تبويب «الاتصال بالسيرفر»').waitFor();
    expect(await toast(page, '✅ تمت المزامنة بنجاح').count()).toBe(0);
    await page.getByTestId('refresh-devices').click();
    await toast(page, '🔍 جاري تحديث قائمة الأجهزة...').waitFor();
    expect(await page.locator('#sync-devices-list').textContent()).toBe('سيتم عرض الأجهزة المتصلة هنا');
    await page.close();

    cloud.route('POST', '/api/cloud/sync', () => ({ json: { success: true, synced: {} } }));
    const address = await setting('api_url');
    await exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('license_key', 'SHOP-7'), ('api_url', $1)", [cloud.url]);
    try {
      const { page: again } = await openSettings();
      await tab(again, 'connection');
      // Earlier tests' pages may have sent their own snapshots (with their own keys) to the same
      // stand-in: only what arrived from this click on counts.
      const mark = cloud.requests.length;
      await again.getByTestId('sync-now').click();
      await toast(again, '✅ تمت المزامنة بنجاح').waitFor();
      const sent = cloud.requests.slice(mark).filter((r) => r.method === 'POST' && r.path === '/api/cloud/sync');
      expect(sent.map((r) => r.headers['x-license-key'])).toContain('SHOP-7');
      expect(await setting('last_cloud_sync')).toMatch(/Z$/);
      await again.getByTitle('مزامنة مع السحابة').click();
      await again.getByText('المزامنة نشطة').waitFor();
      await again.getByText('آخر مزامنة: ', { exact: false }).waitFor();
    } finally {
      await exec("DELETE FROM settings WHERE key IN ('license_key', 'last_cloud_sync')");
      if (address === undefined) await exec("DELETE FROM settings WHERE key = 'api_url'");
      else await exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('api_url', $1)", [address]);
    }
  });
});
