// The coupon codes screen in Chromium against a real pos-serve and its SQLite file.
import { beforeEach, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { screenshot } from '../support/browser';
import { INSTALLED, fileHostSession, WIDE } from '../support/session';
import { sqlOn } from '../support/sql';

let serve: PosServe;
const { select, exec } = sqlOn(() => serve);

const utcDate = (offsetDays: number) => new Date(Date.now() + offsetDays * 86_400_000).toISOString().slice(0, 10);

async function addCoupon(fields: Record<string, unknown>): Promise<number> {
  const row = { name: 'كوبون', type: 'percentage', value: 10, max_uses: 0, used_count: 0, start_date: utcDate(-1), end_date: utcDate(10), is_active: 1, ...fields };
  const keys = Object.keys(row);
  return (
    await exec(
      `INSERT INTO discounts (${keys.join(', ')}) VALUES (${keys.map((_, i) => `$${i + 1}`).join(', ')})`,
      Object.values(row),
    )
  ).lastInsertId;
}

const session = fileHostSession({
  seed: { settings: INSTALLED, users: [{ name: 'مدير', pin: '1111', role: 'admin' }] },
  ready: async (s) => {
    serve = s;
    // The column the screen adds on its first load, so the tests can seed named codes first.
    await exec("ALTER TABLE discounts ADD COLUMN name TEXT DEFAULT ''");
  },
});
beforeEach(async () => {
  await exec('DELETE FROM discounts');
});

async function couponsScreen(): Promise<Page> {
  return session.signedInAt(serve, { pin: '1111' }, 'discounts', {
    viewport: WIDE,
    acceptDialogs: true,
    permissions: ['clipboard-read', 'clipboard-write'],
  });
}

const cardOf = (page: Page, code: string) => page.locator(`[data-testid="coupon-card"][data-code="${code}"]`);
const formField = (page: Page, name: string) => page.locator(`[data-testid="coupon-form"] [data-field="${name}"]`);
const toast = (page: Page, text: string) => page.getByText(text, { exact: true }).first();

describe('creating codes', () => {
  test('a new code is stored upper-cased with the default dates and shows as an active card', async () => {
    const page = await couponsScreen();
    await page.getByTestId('coupons-empty').waitFor();
    await page.getByTestId('new-coupon').click();
    expect(await formField(page, 'start_date').inputValue()).toBe(utcDate(0));
    expect(await formField(page, 'end_date').inputValue()).toBe(utcDate(30));
    expect(await page.getByTestId('save-coupon').isDisabled()).toBe(true);
    await formField(page, 'name').fill('خصم العيد');
    await formField(page, 'code').pressSequentially('eid2025');
    expect(await formField(page, 'code').inputValue()).toBe('EID2025');
    await formField(page, 'value').fill('150');
    await formField(page, 'max_uses').fill('3');
    await page.getByTestId('save-coupon').click();
    await toast(page, 'تم إنشاء كود خصم جديد').waitFor();
    await cardOf(page, 'EID2025').waitFor();
    expect(await page.getByTestId('coupon-form').count()).toBe(0);
    expect(
      await select('SELECT name, code, type, value, min_purchase, max_uses, used_count, start_date, end_date, is_active FROM discounts'),
    ).toEqual([
      { name: 'خصم العيد', code: 'EID2025', type: 'percentage', value: 150, min_purchase: 0, max_uses: 3, used_count: 0,
        start_date: utcDate(0), end_date: utcDate(30), is_active: 1 },
    ]);
    const card = cardOf(page, 'EID2025');
    expect(await card.getByTestId('coupon-value').textContent()).toBe('150%');
    expect(await card.getByTestId('coupon-info').textContent()).toBe(`استخدام: 0/3${utcDate(0)}←${utcDate(30)}`);
    // Read right to left: the start, then the arrow pointing on to the end.
    const box = async (id: string) => (await card.getByTestId(id).boundingBox())!;
    const [start, arrow, end] = [await box('coupon-start'), await box('date-range-arrow'), await box('coupon-end')];
    expect(start.x).toBeGreaterThan(arrow.x + arrow.width - 1);
    expect(arrow.x).toBeGreaterThan(end.x + end.width - 1);
    expect(await card.getByTestId('coupon-badges').textContent()).toBe('نشط');
    expect(await page.getByTestId('active-count').textContent()).toBe('(1 نشط)');
  });

  test('a duplicate code fails with the message, keeps the form and stores nothing new', async () => {
    await addCoupon({ code: 'DUP12345', name: 'الأول' });
    const page = await couponsScreen();
    await cardOf(page, 'DUP12345').waitFor();
    await page.getByTestId('new-coupon').click();
    await formField(page, 'name').fill('الثاني');
    await formField(page, 'code').fill('DUP12345');
    await formField(page, 'type').selectOption('fixed');
    await formField(page, 'value').fill('20');
    await page.getByTestId('save-coupon').click();
    await toast(page, 'فشل الحفظ — تأكد من عدم تكرار الكود').waitFor();
    expect(await formField(page, 'name').inputValue()).toBe('الثاني');
    expect(await formField(page, 'code').inputValue()).toBe('DUP12345');
    expect(await select('SELECT name FROM discounts')).toEqual([{ name: 'الأول' }]);
  });

  test('the generator fills an 8-character code without I, O, 0 or 1', async () => {
    const page = await couponsScreen();
    await page.getByTestId('new-coupon').click();
    for (let i = 0; i < 5; i++) {
      await page.getByTestId('generate-code').click();
      expect(await formField(page, 'code').inputValue()).toMatch(/^[A-HJ-NP-Z2-9]{8}$/);
    }
  });

  test('names or codes of blanks only, and values below 0, are refused with a message and store nothing', async () => {
    const page = await couponsScreen();
    await page.getByTestId('new-coupon').click();
    for (const [name, code, value] of [['   ', 'ABC', '5'], ['اسم', '  ', '5'], ['اسم', 'ABC', '-5']]) {
      await formField(page, 'name').fill(name);
      await formField(page, 'code').fill(code);
      await formField(page, 'value').fill(value);
      await page.getByTestId('save-coupon').click();
      await toast(page, 'أدخل اسم الخصم وكود الخصم وقيمة أكبر من صفر').waitFor();
      expect(await page.getByTestId('coupon-form').isVisible()).toBe(true);
    }
    expect(await select('SELECT id FROM discounts')).toEqual([]);
  });
});

describe('cards', () => {
  test('states: used up, expired, switched off, no limit and no end date', async () => {
    await addCoupon({ code: 'USEDUP', max_uses: 5, used_count: 5 });
    await addCoupon({ code: 'ENDSTODAY', end_date: utcDate(0) });
    await addCoupon({ code: 'OFFOLD', end_date: utcDate(-3), is_active: 0 });
    await addCoupon({ code: 'FOREVER', end_date: '', type: 'fixed', value: 25, min_purchase: 100, used_count: 7 });
    const page = await couponsScreen();
    await cardOf(page, 'FOREVER').waitFor();
    const badges = async (code: string) => cardOf(page, code).getByTestId('coupon-badges').locator('.badge').allTextContents();
    const border = async (code: string) => cardOf(page, code).evaluate((e) => (e as HTMLElement).style.borderColor || (e as HTMLElement).style.border);
    expect(await badges('USEDUP')).toEqual(['نفد']);
    expect(await border('USEDUP')).toContain('--color-danger');
    expect(await badges('ENDSTODAY')).toEqual(['منتهي']);
    expect(await badges('OFFOLD')).toEqual(['منتهي', 'متوقف']);
    expect(await cardOf(page, 'OFFOLD').evaluate((e) => (e as HTMLElement).style.opacity)).toBe('0.6');
    expect(await badges('FOREVER')).toEqual(['نشط']);
    expect(await border('FOREVER')).toContain('--accent-primary');
    expect(await cardOf(page, 'FOREVER').getByTestId('coupon-info').textContent()).toBe(`استخدام: 7/∞حد أدنى: 100 EGP${utcDate(-1)}←`);
    expect(await cardOf(page, 'FOREVER').getByTestId('coupon-value').textContent()).toBe('25 EGP');
    // Active count includes expired and used-up codes that are switched on.
    expect(await page.getByTestId('active-count').textContent()).toBe('(3 نشط)');
    await screenshot(page, 'discounts-cards');
  });

  test('switching, editing without changes, copying and deleting', async () => {
    const id = await addCoupon({ code: 'SWITCH1', name: 'تبديل' });
    const page = await couponsScreen();
    const card = cardOf(page, 'SWITCH1');
    await card.waitFor();

    await card.getByTestId('toggle-coupon').click();
    await expect.poll(async () => (await select('SELECT is_active FROM discounts WHERE id = $1', [id]))[0]).toEqual({ is_active: 0 });
    await expect.poll(() => card.getByTestId('toggle-coupon').textContent()).toBe('تفعيل');
    await card.getByTestId('toggle-coupon').click();
    await expect.poll(() => card.getByTestId('toggle-coupon').textContent()).toBe('إيقاف');

    await card.getByTestId('edit-coupon').click();
    expect(await formField(page, 'name').inputValue()).toBe('تبديل');
    await page.getByTestId('save-coupon').click();
    await toast(page, 'تم تحديث الخصم').waitFor();

    await card.getByTestId('copy-code').click();
    await toast(page, 'تم نسخ الكود: SWITCH1').waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('SWITCH1');

    await card.getByTestId('delete-coupon').click();
    await card.waitFor({ state: 'detached' });
    expect(await select('SELECT id FROM discounts')).toEqual([]);
  });
});
