// The first-run wizard in Chromium against a real pos-serve: completing it, its checks, and the
// screen for data of an earlier installation with its two ways on, and the screen of a database
// that cannot be opened.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { screenshot } from '../support/browser';
import { browserSession } from '../support/session';
import { DB, allSettings, exec, select } from '../support/sql';
import { MIGRATIONS_TABLE } from '../../web/core/schema';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const session = browserSession();

/** A fresh host, as on a first run. */
const serve = () => session.start();
const open = (s: PosServe): Promise<Page> => session.open(s, { viewport: { width: 1280, height: 720 } });

const step = (page: Page, key: string) => page.locator(`[data-step="${key}"]`);

/** Waits until the step transition has finished, for screenshots. */
function settled(page: Page) {
  return page.waitForFunction(() => {
    const el = document.querySelector('[data-current-step]');
    return el !== null && getComputedStyle(el).opacity === '1' && getComputedStyle(el).transform === 'none';
  });
}

/** Walks from the language step to the admin step with the given business data. */
async function fillUpToAdmin(page: Page, opts: { name: string; currency: string; tax: string; type: string }) {
  await step(page, 'lang').getByRole('button', { name: 'التالي' }).click();
  await step(page, 'offline').getByRole('button', { name: 'فهمت — التالي ←' }).click();
  const info = step(page, 'info');
  await info.locator('#setup-business-name').fill(opts.name);
  await info.locator('#setup-currency').selectOption(opts.currency);
  await info.locator('#setup-tax-rate').fill(opts.tax);
  await info.getByRole('button', { name: 'التالي' }).click();
  const type = step(page, 'type');
  await type.locator(`[data-type="${opts.type}"]`).click();
  await type.getByRole('button', { name: 'التالي' }).click();
  await step(page, 'admin').waitFor();
}

async function enterPins(page: Page, pin: string, confirm: string) {
  const admin = step(page, 'admin');
  await admin.locator('#setup-admin-pin').fill(pin);
  await admin.locator('#setup-admin-pin-confirm').fill(confirm);
  await admin.getByRole('button', { name: 'التالي' }).click();
}

describe('setup wizard', () => {
  test('completing it stores the settings, the administrator and the template; the PIN signs in', async () => {
    const s = await serve();
    const page = await open(s);
    await fillUpToAdmin(page, { name: 'بقالة النور', currency: 'SAR', tax: '0', type: 'supermarket' });
    await enterPins(page, '1234', '1234');
    const ready = step(page, 'ready');
    await expect(ready.getByTestId('summary-name').textContent()).resolves.toContain('بقالة النور');
    await expect(ready.getByTestId('summary-type').textContent()).resolves.toContain('سوبر ماركت / بقالة');
    await settled(page);
    await screenshot(page, 'setup-ready-step');
    // Two presses in one go: the template must be written once.
    await ready.getByRole('button', { name: 'ابدأ الآن' }).evaluate((b: HTMLButtonElement) => {
      b.click();
      b.click();
    });
    await page.getByTestId('setup-wizard').waitFor({ state: 'detached' });

    expect(await allSettings(s)).toMatchObject({
      store_name: 'بقالة النور',
      store_phone: '',
      store_address: '',
      currency: 'SAR',
      currency_symbol: 'ر.س',
      tax_rate: '0',
      tax_enabled: '0',
      business_type: 'supermarket',
      setup_completed: 'true',
    });
    const [admin] = await select<{ name: string; pin: string; role: string }>(s, 'SELECT name, pin, role FROM users WHERE id = 1');
    expect(admin.name).toBe('Admin');
    expect(admin.role).toBe('admin');
    expect(admin.pin).not.toBe('1234');
    expect(admin.pin).not.toBe('');

    const categories = await select<{ id: number; name_ar: string; name_en: string; sort_order: number; parent_id: unknown }>(
      s,
      'SELECT id, name_ar, name_en, sort_order, parent_id FROM categories ORDER BY sort_order',
    );
    expect(categories.map((c) => c.name_ar)).toEqual([
      'مشروبات', 'ألبان', 'منظفات', 'مواد غذائية', 'حلويات', 'مياه', 'عصائر', 'خضار وفاكهة', 'معلبات', 'منتجات ورقية',
    ]);
    expect(categories.map((c) => c.sort_order)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(categories.every((c) => c.name_en === c.name_ar && c.parent_id === null)).toBe(true);
    const products = await select<Record<string, unknown>>(
      s,
      'SELECT p.name_ar, p.name_en, p.sku, p.barcode, p.cost_price, p.sell_price, p.stock_qty, p.min_stock, p.unit, p.is_active, c.name_ar AS category ' +
        'FROM products p LEFT JOIN categories c ON c.id = p.category_id ORDER BY p.id',
    );
    expect(products).toHaveLength(20);
    expect(products[0]).toEqual({
      name_ar: 'كوكاكولا', name_en: 'كوكاكولا', sku: null, barcode: null, cost_price: 0, sell_price: 0,
      stock_qty: 0, min_stock: 5, unit: 'piece', is_active: 1, category: 'مشروبات',
    });
    expect(products.every((p) => p.sku === null && p.barcode === null && p.min_stock === 5 && p.category)).toBe(true);
    expect(products.at(-1)).toMatchObject({ name_ar: 'مناديل', category: 'منتجات ورقية' });
    const [{ n: units }] = await select<{ n: number }>(s, 'SELECT COUNT(*) AS n FROM product_units');
    expect(units).toBe(0);

    // The root hands over to the sign-in, where the new PIN works.
    await page.locator('.pin-login').waitFor();
    await page.keyboard.type('1234');
    await page.locator('.app-shell').waitFor();
    // The first day's screens already carry the currency chosen in the wizard.
    await expect.poll(() => page.getByTestId('card-todaySales-value').innerText()).toBe('0 SAR');
    await page.close();
  });

  test('step checks: blank name, tax outside 0..100, PIN digits only, mismatched PINs', async () => {
    const s = await serve();
    const page = await open(s);
    await step(page, 'lang').getByRole('button', { name: 'التالي' }).click();
    await step(page, 'offline').getByRole('button', { name: 'فهمت — التالي ←' }).click();
    const info = step(page, 'info');
    const next = info.getByRole('button', { name: 'التالي' });
    await info.locator('#setup-business-name').fill('   ');
    await expect.poll(() => next.isDisabled()).toBe(true);
    await info.locator('#setup-business-name').fill('  متجر');
    await expect.poll(() => next.isEnabled()).toBe(true);
    for (const [tax, ok] of [['150', false], ['-1', false], ['', true], ['100', true], ['14.5', true]] as const) {
      await info.locator('#setup-tax-rate').fill(tax);
      await expect.poll(() => next.isEnabled(), { message: `tax ${tax}` }).toBe(ok);
    }
    await next.click();
    await step(page, 'type').locator('input[type="search"]').fill('Super');
    await expect.poll(() => step(page, 'type').locator('[data-type]').count()).toBe(0);
    await step(page, 'type').locator('input[type="search"]').fill('مكتب');
    await expect
      .poll(() => step(page, 'type').locator('[data-type]').evaluateAll((els) => els.map((e) => e.getAttribute('data-type'))))
      .toEqual(['stationery', 'bookstore']);
    await step(page, 'type').locator('[data-type="bookstore"]').click();
    await step(page, 'type').getByRole('button', { name: 'التالي' }).click();

    const admin = step(page, 'admin');
    await admin.locator('#setup-admin-pin').fill('1a2b3c45');
    await expect(admin.locator('#setup-admin-pin').inputValue()).resolves.toBe('1234');
    await admin.locator('#setup-admin-pin-confirm').fill('1235');
    await admin.getByRole('button', { name: 'التالي' }).click();
    await expect(admin.getByRole('alert').textContent()).resolves.toBe('رمز PIN غير متطابق');
    await expect(admin.isVisible()).resolves.toBe(true);
    await admin.locator('#setup-admin-pin-confirm').fill('1234');
    await expect.poll(() => admin.getByRole('alert').count()).toBe(0);
    await admin.getByRole('button', { name: 'التالي' }).click();
    // Back from the summary: the name and PINs start over.
    await step(page, 'ready').getByRole('button', { name: 'رجوع' }).click();
    await expect(step(page, 'admin').locator('#setup-admin-name').inputValue()).resolves.toBe('Admin');
    await expect(step(page, 'admin').locator('#setup-admin-pin').inputValue()).resolves.toBe('');
    await page.close();
  });

  test('English: the interface turns left to right at once, and the summary names the type in English', async () => {
    const s = await serve();
    const page = await open(s);
    await step(page, 'lang').locator('[data-language="en"]').click();
    await expect.poll(() => page.evaluate(() => document.documentElement.dir)).toBe('ltr');
    await expect(step(page, 'lang').locator('h1').textContent()).resolves.toBe('Select System Language');
    await expect.poll(async () => (await allSettings(s)).language).toBe('en');
    expect(await page.evaluate(() => localStorage.getItem('pos-language'))).toBe('en');
    await step(page, 'lang').getByRole('button', { name: 'Next' }).click();
    await step(page, 'offline').getByRole('button', { name: 'فهمت — التالي ←' }).click();
    await step(page, 'info').locator('#setup-business-name').fill('Shop');
    await step(page, 'info').getByRole('button', { name: 'Next' }).click();
    // Labels stay Arabic in either language, and so does the search over them.
    await step(page, 'type').locator('input[type="search"]').fill('ملابس');
    await step(page, 'type').locator('[data-type="clothing"]').click();
    await step(page, 'type').getByRole('button', { name: 'Next' }).click();
    const admin = step(page, 'admin');
    await admin.locator('#setup-admin-pin').fill('1357');
    await admin.locator('#setup-admin-pin-confirm').fill('1357');
    await admin.getByRole('button', { name: 'Next' }).click();
    await expect(step(page, 'ready').getByTestId('summary-type').textContent()).resolves.toContain('Clothing Store');
    await page.close();
  });

  test('a failed completion keeps the wizard on its last step with an error and writes nothing', async () => {
    const s = await serve();
    // Makes the final write fail once, as a broken database would.
    await exec(s, "CREATE TRIGGER refuse_setup BEFORE INSERT ON settings WHEN NEW.key = 'setup_completed' BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    const page = await open(s);
    await fillUpToAdmin(page, { name: 'كافيه', currency: 'EGP', tax: '14', type: 'cafe' });
    await enterPins(page, '4321', '4321');
    const start = step(page, 'ready').getByRole('button', { name: 'ابدأ الآن' });
    await start.click();
    await page.getByText(/تعذر حفظ الإعداد: .*disk is full/).waitFor();
    await expect(step(page, 'ready').isVisible()).resolves.toBe(true);
    const counts = async () =>
      (await select<{ c: number; p: number; u: string }>(
        s,
        "SELECT (SELECT COUNT(*) FROM categories) AS c, (SELECT COUNT(*) FROM products) AS p, (SELECT pin FROM users WHERE id = 1) AS u",
      ))[0];
    expect(await counts()).toEqual({ c: 0, p: 0, u: '' });
    expect(await allSettings(s)).not.toHaveProperty('store_name');

    await exec(s, 'DROP TRIGGER refuse_setup');
    await start.click();
    await page.getByTestId('setup-wizard').waitFor({ state: 'detached' });
    const after = await counts();
    expect([after.c, after.p]).toEqual([5, 9]);
    expect((await allSettings(s)).setup_completed).toBe('true');
    await page.close();
  });
});

/** Fills a database as an earlier installation would have left it. */
async function seedEarlierData(s: PosServe, opts: { adminPin: string; storeName?: string }) {
  for (const name of ['شاي', 'سكر', 'أرز']) await exec(s, 'INSERT INTO products (name_ar, sell_price) VALUES ($1, 10)', [name]);
  await exec(s, "INSERT INTO users (name, pin, role) VALUES ('كاشير', '5555', 'cashier')");
  await exec(s, 'UPDATE users SET pin = $1 WHERE id = 1', [opts.adminPin]);
  if (opts.storeName !== undefined)
    await exec(s, "INSERT OR REPLACE INTO settings (key, value) VALUES ('store_name', $1)", [opts.storeName]);
}

describe('earlier data', () => {
  test('is detected with its counts; keeping it leads to the sign-in with every row kept', async () => {
    const s = await serve();
    await seedEarlierData(s, { adminPin: '2468', storeName: 'محل قديم' });
    const page = await open(s);
    await page.getByText('تم اكتشاف بيانات سابقة!').waitFor();
    await expect(page.getByTestId('earlier-products').textContent()).resolves.toBe('3');
    await expect(page.getByTestId('earlier-invoices').textContent()).resolves.toBe('0');
    await expect(page.getByTestId('earlier-users').textContent()).resolves.toBe('1');
    await expect(page.getByTestId('earlier-store-name').textContent()).resolves.toBe('محل قديم');
    await screenshot(page, 'setup-earlier-data');
    await page.getByRole('button', { name: 'استعادة البيانات والمتابعة' }).click();
    await page.locator('.pin-login').waitFor();
    expect((await allSettings(s)).setup_completed).toBe('true');
    expect((await select(s, 'SELECT id FROM products')).length).toBe(3);
    await page.keyboard.type('2468');
    await page.locator('.app-shell').waitFor();
    await page.close();
  });

  test('only users besides the administrator is not earlier data', async () => {
    const s = await serve();
    await exec(s, "INSERT INTO users (name, pin, role) VALUES ('مدير', '7777', 'manager')");
    const page = await open(s);
    await step(page, 'lang').waitFor();
    await page.close();
  });

  test('wiping asks for an administrator PIN, then starts over with an empty database', async () => {
    const s = await serve();
    await seedEarlierData(s, { adminPin: '2468' });
    const page = await open(s);
    const dialogs: string[] = [];
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void (dialogs.length === 1 ? d.dismiss() : d.accept());
    });
    await page.evaluate(() => localStorage.setItem('pos_crash_log', '[]'));
    const wipe = page.getByRole('button', { name: 'تجاهل وإنشاء نظام جديد' });
    // Cancelled confirmation: nothing happens.
    await wipe.click();
    await expect.poll(() => dialogs.length).toBe(1);
    expect(dialogs[0]).toBe('⚠️ سيتم حذف جميع البيانات نهائياً وإعادة إنشاء النظام من الصفر.\n\nهل أنت متأكد؟ لا يمكن التراجع عن هذا الإجراء.');
    await expect(page.getByTestId('wipe-pin').count()).resolves.toBe(0);

    await wipe.click();
    const pinBox = page.getByTestId('wipe-pin');
    await pinBox.locator('input').fill('1111');
    await pinBox.getByRole('button', { name: 'تجاهل وإنشاء نظام جديد' }).click();
    await expect(pinBox.getByRole('alert').textContent()).resolves.toBe('رمز PIN غير صحيح');
    expect((await select(s, 'SELECT id FROM products')).length).toBe(3);

    await pinBox.locator('input').fill('2468');
    await pinBox.getByRole('button', { name: 'تجاهل وإنشاء نظام جديد' }).click();
    await step(page, 'lang').waitFor({ timeout: 60_000 });
    expect(await page.evaluate(() => localStorage.length)).toBe(0);
    expect(await page.evaluate(() => document.documentElement.dir)).toBe('rtl');
    await s.invoke('plugin:sql|load', { db: DB });
    const [counts] = await select<{ p: number; u: number; pin: string }>(
      s,
      'SELECT (SELECT COUNT(*) FROM products) AS p, (SELECT COUNT(*) FROM users) AS u, (SELECT pin FROM users WHERE id = 1) AS pin',
    );
    expect(counts).toEqual({ p: 0, u: 1, pin: '' });
    await page.close();
  });

  test('a failed deletion shows its error, then the screen works again and can keep the data', async () => {
    const s = await serve();
    await seedEarlierData(s, { adminPin: '' });
    const page = await open(s);
    page.on('dialog', (d) => void d.accept());
    // The host refuses the deletion, as it does while a file is held open.
    await page.route('**/ipc', async (route) => {
      const body = route.request().postDataJSON() as { cmd?: string };
      if (body?.cmd === 'reset_database')
        return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'Failed to delete database: busy' }) });
      return route.continue();
    });
    await page.getByRole('button', { name: 'تجاهل وإنشاء نظام جديد' }).click();
    await expect.poll(() => page.getByTestId('wipe-progress-text').textContent()).toBe('خطأ: Failed to delete database: busy');
    await expect(page.getByTestId('wipe-progress').textContent()).resolves.toBe('0%');
    await page.getByTestId('wipe-overlay').waitFor({ state: 'detached', timeout: 60_000 });
    expect((await select(s, 'SELECT id FROM products')).length).toBe(3);
    // The database was closed for the deletion; keeping the data must still store the flag.
    await page.getByRole('button', { name: 'استعادة البيانات والمتابعة' }).click();
    await page.locator('.pin-login').waitFor();
    expect((await allSettings(s)).setup_completed).toBe('true');
    await page.close();
  });
});

describe('a database that cannot be opened', () => {
  test('a file from a newer build shows the engine text and what to do, never the wizard, and stays untouched', async () => {
    const s = await session.installed({ store_name: 'بقالة النور' });
    await exec(s, 'INSERT INTO products (name_ar, sell_price) VALUES ($1, $2)', ['شاي', 5]);
    await s.invoke('plugin:sql|close', { db: DB });
    const file = path.join(s.dataDir, 'pos.db');
    // A migration this build does not know, as a newer version of the program leaves behind; written
    // beside the program, since its SQL service never lets the page touch the migration record.
    execFileSync('sqlite3', [
      file,
      `INSERT INTO ${MIGRATIONS_TABLE} (version, description, success, checksum, execution_time) VALUES (99, 'newer', 1, x'00', 0)`,
    ]);
    const before = createHash('sha256').update(readFileSync(file)).digest('hex');

    const page = await open(s);
    const screen = page.getByTestId('database-error');
    await screen.waitFor();
    expect(await page.getByTestId('database-error-text').textContent()).toBe(
      'migration 99 was previously applied but is missing in the resolved migrations',
    );
    const text = await screen.innerText();
    expect(text).toContain('تعذّر فتح قاعدة البيانات');
    expect(text).toContain('ثبّت أحدث إصدار');
    expect(text).toContain('استعد نسخة احتياطية');
    await screenshot(page, 'database-error');
    // Nothing that sets up or wipes is on offer, also after trying again.
    await screen.getByRole('button', { name: 'إعادة المحاولة' }).click();
    await screen.waitFor();
    expect(await page.getByTestId('setup-wizard').count()).toBe(0);
    expect(await page.locator('.pin-login').count()).toBe(0);
    expect(await page.getByRole('button', { name: /تجاهل|إنشاء نظام جديد/ }).count()).toBe(0);

    expect(createHash('sha256').update(readFileSync(file)).digest('hex')).toBe(before);
  });
});
