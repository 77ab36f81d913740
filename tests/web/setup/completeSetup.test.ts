// Completing the setup and seeding templates against a real host and its SQLite database.
import { beforeEach, describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests, pointAt } from '../../support/coreHost';
import { select as sql, exec as run, emptyTables } from '../../support/sql';
import { useSetupStore } from '../../../web/setup/useSetupStore';
import { seedBusinessTemplate } from '../../../web/setup/seed';
import { hashPin, pinAttemptGuard, verifyPin } from '../../../web/auth';
import { storedPinKind } from '../../../web/auth/pin';
import { loadActiveUsersEnsuringAdmin, signInWithPin } from '../../../web/auth/userPins';
import { checkWipePin, wipePinGuard } from '../../../web/setup/earlierData';

let serve: PosServe;
const initial = useSetupStore.getState();

coreHostForTests((s) => (serve = s));
beforeEach(async () => {
  pointAt(serve);
  useSetupStore.setState(initial, true);
  await emptyTables(serve, ['products', 'categories']);
  await run(serve, "DELETE FROM settings WHERE key != '_schema'");
});

async function settings(): Promise<Record<string, string>> {
  const rows = await sql<{ key: string; value: string }>(serve, 'SELECT key, value FROM settings');
  return Object.fromEntries(rows.map((r) => [r.key, r.value]));
}

async function counts() {
  const [row] = await sql<{ c: number; p: number }>(
    serve,
    'SELECT (SELECT COUNT(*) FROM categories) AS c, (SELECT COUNT(*) FROM products) AS p',
  );
  return row;
}

describe('completeSetup', () => {
  test.each([
    // currency, tax rate, type, symbol, tax_rate, tax_enabled, categories, products
    ['EGP', 14, 'general', 'ج.م', '14', '1', 0, 0],
    ['USD', 0, 'pet_shop', '$', '0', '0', 4, 4],
    ['AED', 12.5, 'electronics', 'د.إ', '12.5', '1', 5, 5],
    ['SAR', 15, 'restaurant', 'ر.س', '15', '1', 6, 11],
  ] as const)('%s, tax %s, %s', async (currency, rate, type, symbol, taxText, enabled, categories, products) => {
    const s = useSetupStore.getState();
    s.setBusinessName('  محل الأمل');
    s.setBusinessPhone('');
    s.setCurrency(currency);
    s.setTaxRate(rate);
    s.setBusinessType(type);
    s.setAdminName('أحمد');
    s.setAdminPin('4826');
    await useSetupStore.getState().completeSetup();

    expect(useSetupStore.getState()).toMatchObject({ isCompleted: true, isSaving: false });
    expect(await settings()).toMatchObject({
      store_name: '  محل الأمل',
      store_phone: '',
      store_address: '',
      currency,
      currency_symbol: symbol,
      tax_rate: taxText,
      tax_enabled: enabled,
      business_type: type,
      setup_completed: 'true',
    });
    expect(await counts()).toEqual({ c: categories, p: products });
    const [admin] = await sql<{ name: string; pin: string; role: string }>(serve, 'SELECT name, pin, role FROM users WHERE id = 1');
    expect(admin).toMatchObject({ name: 'أحمد', role: 'admin' });
    expect(await verifyPin('4826', admin.pin)).not.toBeNull();
    expect(await verifyPin('4827', admin.pin)).toBeNull();
  });

  test('keeps the administrator PIN salted in the settings, so a re-created administrator can sign in', async () => {
    const s = useSetupStore.getState();
    s.setBusinessName('محل');
    s.setAdminName('أحمد');
    s.setAdminPin('4826');
    await useSetupStore.getState().completeSetup();
    const kept = (await settings()).admin_pin_hash;
    expect(storedPinKind(kept)).toBe('salted');
    expect(await verifyPin('4826', kept)).toBe('hash');

    // Every user is gone: sign-in re-creates row 1 with the kept PIN, and 4826 opens it.
    await run(serve, 'DELETE FROM users');
    const users = await loadActiveUsersEnsuringAdmin();
    expect(users.map((u) => [u.id, u.role])).toEqual([[1, 'admin']]);
    expect((await signInWithPin(users, '4826'))?.id).toBe(1);
  });

  test('refuses incomplete data without writing anything', async () => {
    const cases: [string, Partial<ReturnType<typeof useSetupStore.getState>>, RegExp][] = [
      ['blank name', { businessName: '   ', adminPin: '1234' }, /اسم المحل/],
      ['short PIN', { businessName: 'x', adminPin: '123' }, /4 أرقام/],
      ['tax above 100', { businessName: 'x', adminPin: '1234', taxRate: 140 }, /نسبة الضريبة/],
    ];
    for (const [label, state, error] of cases) {
      useSetupStore.setState({ ...initial, ...state }, true);
      await expect(useSetupStore.getState().completeSetup(), label).rejects.toThrow(error);
      expect(useSetupStore.getState().isCompleted, label).toBe(false);
    }
    expect(await settings()).not.toHaveProperty('setup_completed');
  });

  test('a missing administrator row is created, so the owner can still sign in', async () => {
    await run(serve, 'DELETE FROM users WHERE id = 1');
    useSetupStore.setState({ ...initial, businessName: 'x', adminPin: '9999', businessType: 'general' }, true);
    await useSetupStore.getState().completeSetup();
    const [admin] = await sql<{ name: string; pin: string; role: string; is_active: number }>(
      serve,
      'SELECT name, pin, role, is_active FROM users WHERE id = 1',
    );
    expect(admin).toMatchObject({ name: 'Admin', role: 'admin', is_active: 1 });
    expect(await verifyPin('9999', admin.pin)).not.toBeNull();
  });
});

describe('seedBusinessTemplate', () => {
  test('a failed category insert leaves its products without a category; the rest is written', async () => {
    await run(
      serve,
      "CREATE TRIGGER refuse_plumbing BEFORE INSERT ON categories WHEN NEW.name_ar = 'سباكة' BEGIN SELECT RAISE(ABORT, 'refused'); END",
    );
    try {
      await seedBusinessTemplate('hardware');
    } finally {
      await run(serve, 'DROP TRIGGER refuse_plumbing');
    }
    const rows = await sql<{ name_ar: string; category: string | null }>(
      serve,
      'SELECT p.name_ar, c.name_ar AS category FROM products p LEFT JOIN categories c ON c.id = p.category_id ORDER BY p.id',
    );
    expect(rows).toEqual([
      { name_ar: 'دهان جوتن', category: 'دهانات' },
      { name_ar: 'حنفية', category: null },
      { name_ar: 'سلك كهرباء', category: 'كهرباء' },
      { name_ar: 'مفك', category: 'أدوات يدوية' },
      { name_ar: 'مسامير', category: 'خردوات' },
    ]);
    expect((await sql(serve, 'SELECT id FROM categories')).length).toBe(4);
  });

  test('seeding again adds categories of the same names and links the new products to them', async () => {
    await seedBusinessTemplate('bakery');
    await seedBusinessTemplate('bakery');
    const rows = await sql<{ product: number; category: number; name: string }>(
      serve,
      'SELECT p.id AS product, c.id AS category, c.name_ar AS name FROM products p JOIN categories c ON c.id = p.category_id ORDER BY p.id',
    );
    expect(rows).toHaveLength(10);
    const [first, second] = [rows.slice(0, 5), rows.slice(5)];
    second.forEach((r, i) => {
      expect(r.name).toBe(first[i].name);
      expect(r.category).toBeGreaterThan(Math.max(...first.map((f) => f.category)));
    });
  });

  test.each([['general'], ['unknown_type']])('%s writes nothing and raises nothing', async (id) => {
    await seedBusinessTemplate(id);
    expect(await counts()).toEqual({ c: 0, p: 0 });
  });
});

describe('the PIN asked before wiping earlier data', () => {
  test('five wrong PINs make it wait like sign-in; the right PIN waits too; sign-in is not held up', async () => {
    wipePinGuard.recordSuccess();
    pinAttemptGuard.recordSuccess();
    const stored = [await hashPin('2468')];
    for (let i = 0; i < 4; i++) expect(await checkWipePin('1111', stored)).toEqual({ ok: false, error: 'رمز PIN غير صحيح' });
    const fifth = await checkWipePin('1111', stored);
    expect(!fifth.ok && fifth.error).toMatch(/^محاولات خاطئة كثيرة — حاول بعد 30 ثانية$/);
    expect(await checkWipePin('2468', stored)).toMatchObject({ ok: false });
    expect(pinAttemptGuard.remainingMs()).toBe(0);
    wipePinGuard.recordSuccess();
    expect(await checkWipePin('2468', stored)).toEqual({ ok: true });
  });
});
