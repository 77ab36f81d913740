// @vitest-environment jsdom
// Users' PINs and the role map against a real host and its SQLite file.
import { beforeEach, describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests, pointAt } from '../../support/coreHost';
import { select as sql, exec as run } from '../../support/sql';
import { getConfigSync, loadConfig } from '../../../web/core/config';
import { hashPin, legacyPinDigest, storedPinKind, verifyPin } from '../../../web/auth/pin';
import {
  loadActiveUsers,
  loadActiveUsersEnsuringAdmin,
  ensureActiveAdministrator,
  otherActiveUserWithPin,
  setUserPin,
  signInWithPin,
  rememberAdminPin,
  updateUserRow,
  deleteUserRow,
  LAST_ADMIN_TEXT,
} from '../../../web/auth/userPins';
import { getDb } from '../../../web/core/db';
import { loadActivityTimeline } from '../../../web/auth/activityTimeline';
import {
  allowedPagesForRole,
  copyDefaultRolePermissions,
  loadRolePermissions,
  saveRolePermissions,
} from '../../../web/auth/permissions';

let serve: PosServe;

coreHostForTests(async (s) => {
  serve = s;
  await serve.invoke('plugin:sql|load', { db: 'sqlite:pos.db' });
});
beforeEach(async () => {
  pointAt(serve);
  await run(serve, 'DROP TRIGGER IF EXISTS refuse_settings');
  await run(serve, 'DROP TRIGGER IF EXISTS refuse_pin');
  await run(serve, 'DELETE FROM settings');
  await run(serve, 'DELETE FROM users WHERE id > 1');
  await run(serve, "UPDATE users SET pin = '', is_active = 1, name = 'Admin', role = 'admin' WHERE id = 1");
});

const pinOf = async (id: number) => (await sql<{ pin: string }>(serve, 'SELECT pin FROM users WHERE id = $1', [id]))[0].pin;
const addUser = async (name: string, pin: string, role = 'cashier', active = 1) =>
  (await run(serve, 'INSERT INTO users (name, pin, role, is_active) VALUES ($1, $2, $3, $4)', [name, pin, role, active])).lastInsertId;

describe('sign-in by PIN', () => {
  test('older forms sign in once and are rewritten salted; the new form keeps signing in', async () => {
    const plain = await addUser('Plain', '2468');
    const legacy = await addUser('Legacy', await legacyPinDigest('1357'));
    for (const [id, pin] of [[plain, '2468'], [legacy, '1357']] as const) {
      const user = await signInWithPin(await loadActiveUsers(), pin);
      expect(user?.id).toBe(id);
      const stored = await pinOf(id);
      expect(storedPinKind(stored)).toBe('salted');
      expect(await verifyPin(pin, stored)).toBe('hash');
      expect((await signInWithPin(await loadActiveUsers(), pin))?.id).toBe(id);
      expect(await pinOf(id)).toBe(stored);
    }
  });

  test('a failed rewrite still signs the user in and keeps the old form', async () => {
    const id = await addUser('Plain', '2468');
    await run(serve, "CREATE TRIGGER refuse_pin BEFORE UPDATE OF pin ON users BEGIN SELECT RAISE(ABORT, 'refused'); END");
    expect((await signInWithPin(await loadActiveUsers(), '2468'))?.id).toBe(id);
    expect(await pinOf(id)).toBe('2468');
  });

  test('an empty stored PIN and an inactive user never sign in', async () => {
    await addUser('Gone', '1111', 'cashier', 0);
    const users = await loadActiveUsers();
    expect(users.map((u) => u.id)).toEqual([1]);
    expect(await signInWithPin(users, '1111')).toBeNull();
    expect(await signInWithPin(users, '')).toBeNull();
    expect(await signInWithPin(users, '0000')).toBeNull();
  });

  test('a PIN already used by another active user is found; the user itself and inactive users are not', async () => {
    const a = await addUser('A', await hashPin('4321'));
    await addUser('Off', '9999', 'cashier', 0);
    expect((await otherActiveUserWithPin('4321', null))?.id).toBe(a);
    expect(await otherActiveUserWithPin('4321', a)).toBeNull();
    expect(await otherActiveUserWithPin('9999', null)).toBeNull();
  });

  test('setUserPin stores the salted form', async () => {
    await setUserPin(1, '8642');
    const stored = await pinOf(1);
    expect(stored).toMatch(/^pbkdf2-sha256\$/);
    expect((await signInWithPin(await loadActiveUsers(), '8642'))?.id).toBe(1);
  });
});

describe('administrator row when nobody is active', () => {
  test('row 1 is re-created from the stored hashed PIN setting', async () => {
    await run(serve, 'DELETE FROM users');
    const hashed = await hashPin('7777');
    await run(serve, "INSERT INTO settings (key, value) VALUES ('admin_pin_hash', $1)", [hashed]);
    await loadConfig();
    const users = await loadActiveUsersEnsuringAdmin();
    expect(users).toEqual([{ id: 1, name: 'Admin', pin: hashed, role: 'admin' }]);
    expect((await signInWithPin(users, '7777'))?.id).toBe(1);
  });

  test('every user turned off: the first administrator is turned on again with its own PIN, and nobody else', async () => {
    const own = await hashPin('1357');
    await run(serve, "UPDATE users SET is_active = 0, pin = $1, role = 'admin' WHERE id = 1", [own]);
    await run(serve, "INSERT INTO users (name, pin, role, is_active) VALUES ('ثاني', 'x', 'admin', 0), ('كاشير', 'y', 'cashier', 0)");
    const users = await loadActiveUsersEnsuringAdmin();
    expect(users.map((u) => [u.id, u.role, u.pin])).toEqual([[1, 'admin', own]]);
    expect((await signInWithPin(users, '1357'))?.id).toBe(1);
  });

  test('no administrator row at all: one is added with the initial administrator PIN beside the others', async () => {
    const hashed = await hashPin('7777');
    await run(serve, "INSERT INTO settings (key, value) VALUES ('admin_pin_hash', $1)", [hashed]);
    await loadConfig();
    await run(serve, "UPDATE users SET is_active = 0, role = 'cashier', pin = 'x' WHERE id = 1");
    const users = await loadActiveUsersEnsuringAdmin();
    expect(users).toEqual([{ id: expect.any(Number), name: 'Admin', pin: hashed, role: 'admin' }]);
    expect(users[0].id).not.toBe(1);
    expect(await pinOf(1)).toBe('x');
  });

  test('active cashiers but no active administrator: sign-in lists them; the reset by code restores the administrator', async () => {
    await run(serve, "UPDATE users SET is_active = 0, role = 'admin' WHERE id = 1");
    await run(serve, "INSERT INTO users (name, pin, role, is_active) VALUES ('كاشير', '3333', 'cashier', 1)");
    expect((await loadActiveUsersEnsuringAdmin()).map((u) => u.role)).toEqual(['cashier']);
    await ensureActiveAdministrator();
    expect((await loadActiveUsers()).map((u) => [u.id, u.role])).toEqual([[1, 'admin'], [expect.any(Number), 'cashier']]);
    // With an administrator active nothing more is done.
    await ensureActiveAdministrator();
    expect(await sql(serve, "SELECT COUNT(*) AS n FROM users WHERE role = 'admin'")).toEqual([{ n: 1 }]);
  });
});

describe('initial administrator PIN of an installation that lacks it', () => {
  const kept = async () => (await sql<{ value: string }>(serve, "SELECT value FROM settings WHERE key = 'admin_pin_hash'"))[0]?.value;
  beforeEach(async () => {
    await loadConfig();
  });

  test('user 1 signing in keeps its PIN, salted', async () => {
    await run(serve, "UPDATE users SET pin = '2468' WHERE id = 1");
    const user = await signInWithPin(await loadActiveUsers(), '2468');
    await rememberAdminPin(user!, '2468');
    expect(storedPinKind(await kept())).toBe('salted');
    expect(await verifyPin('2468', await kept())).toBe('hash');
    expect(getConfigSync('admin_pin_hash')).toBe(await kept());
  });

  test('another administrator signing in keeps user 1\'s PIN, not its own', async () => {
    await setUserPin(1, '1357');
    const other = await addUser('Second', await hashPin('9999'), 'admin');
    await rememberAdminPin({ id: other, role: 'admin' }, '9999');
    expect(await verifyPin('1357', await kept())).toBe('hash');
    expect(await verifyPin('9999', await kept())).toBeNull();
  });

  test.each([
    { name: 'a cashier signing in', who: { id: 5, role: 'cashier' }, before: null, pin1: '1111' },
    { name: 'a setting already there', who: { id: 1, role: 'admin' }, before: 'pbkdf2-sha256$1$AAAA$x', pin1: '1111' },
    { name: 'user 1 without a PIN', who: { id: 7, role: 'admin' }, before: null, pin1: '' },
  ])('nothing is written for $name', async ({ who, before, pin1 }) => {
    await run(serve, 'UPDATE users SET pin = $1 WHERE id = 1', [pin1]);
    if (before) await run(serve, "INSERT INTO settings (key, value) VALUES ('admin_pin_hash', $1)", [before]);
    await loadConfig();
    await rememberAdminPin(who, '1111');
    expect(await kept()).toBe(before ?? undefined);
  });
});

describe('the last active administrator stays', () => {
  const row = async (id: number) => (await sql(serve, 'SELECT role, is_active FROM users WHERE id = $1', [id]))[0];
  const fields = (role: string, is_active = 1) => ({ name: 'X', pin: 'p', role, is_active });

  test('cannot be demoted, deactivated or deleted while alone; can once another administrator is active', async () => {
    const boss = await addUser('Boss', 'p', 'admin');
    await run(serve, "UPDATE users SET role = 'cashier' WHERE id = 1");
    const inactiveAdmin = await addUser('Away', 'p', 'admin', 0);
    expect(await updateUserRow(boss, fields('manager'))).toEqual({ ok: false, error: LAST_ADMIN_TEXT });
    expect(await updateUserRow(boss, fields('admin', 0))).toEqual({ ok: false, error: LAST_ADMIN_TEXT });
    expect(await deleteUserRow(boss)).toEqual({ ok: false, error: LAST_ADMIN_TEXT });
    expect(await row(boss)).toEqual({ role: 'admin', is_active: 1 });
    // Editing the administrator while keeping the role, and changing other users, still work.
    expect(await updateUserRow(boss, fields('admin'))).toEqual({ ok: true });
    expect(await updateUserRow(inactiveAdmin, fields('cashier', 0))).toEqual({ ok: true });
    expect(await deleteUserRow(inactiveAdmin)).toEqual({ ok: true });

    const second = await addUser('Second', 'p', 'admin');
    expect(await updateUserRow(boss, fields('manager'))).toEqual({ ok: true });
    expect(await deleteUserRow(second)).toEqual({ ok: false, error: LAST_ADMIN_TEXT });
    expect(await row(second)).toEqual({ role: 'admin', is_active: 1 });
  });
});

describe('stored role map', () => {
  test.each([
    { name: 'no row', value: null },
    { name: 'an empty value', value: '' },
    { name: 'text that is not JSON', value: '{not json' },
    { name: 'JSON null', value: 'null' },
  ])('$name reads as the defaults', async ({ value }) => {
    if (value !== null) await run(serve, "INSERT INTO settings (key, value) VALUES ('role_permissions', $1)", [value]);
    expect(await loadRolePermissions()).toEqual(copyDefaultRolePermissions());
  });

  test('changes for two roles saved once come back together, over the defaults', async () => {
    const map = copyDefaultRolePermissions();
    map.cashier.dashboard = true;
    map.manager.dashboard = false;
    await saveRolePermissions(map);
    const loaded = await loadRolePermissions();
    expect(allowedPagesForRole(loaded, 'cashier')[0]).toBe('dashboard');
    expect(allowedPagesForRole(loaded, 'manager')[0]).toBe('sales');
    const row = await sql<{ value: string }>(serve, "SELECT value FROM settings WHERE key = 'role_permissions'");
    expect(Object.keys(JSON.parse(row[0].value))).toEqual(['cashier', 'manager', 'admin']);
  });

  test('a refused save rejects and leaves the stored row as it was', async () => {
    await run(serve, "INSERT INTO settings (key, value) VALUES ('role_permissions', '{\"cashier\":{\"dashboard\":true}}')");
    await run(serve, "CREATE TRIGGER refuse_settings BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    await expect(saveRolePermissions(copyDefaultRolePermissions())).rejects.toThrow(/refused/);
    const row = await sql<{ value: string }>(serve, "SELECT value FROM settings WHERE key = 'role_permissions'");
    expect(row[0].value).toBe('{"cashier":{"dashboard":true}}');
  });
});

describe('activity timeline statements', () => {
  test('reads completed sales, movements (also without a product) and expenses, newest first, by filter', async () => {
    await run(serve, 'DELETE FROM invoices');
    await run(serve, 'DELETE FROM stock_log');
    await run(serve, 'DELETE FROM expenses');
    const product = (await run(serve, "INSERT INTO products (name_ar, sell_price) VALUES ('أرز', 10)")).lastInsertId;
    await run(serve, "INSERT INTO invoices (invoice_number, total, status, created_at) VALUES ('INV-1000000123456', 50, 'completed', '2025-01-01 10:00:00')");
    await run(serve, "INSERT INTO invoices (invoice_number, total, status, created_at) VALUES ('HOLD-1', 70, 'held', '2025-01-05 10:00:00')");
    await run(serve, "INSERT INTO stock_log (product_id, change_qty, reason, created_at) VALUES ($1, 2.5, 'شراء', '2025-01-01 10:00:00')", [product]);
    await run(serve, "INSERT INTO stock_log (product_id, change_qty, reason, created_at) VALUES (NULL, -1, 'تالف', '2025-01-03 08:00:00')");
    await run(serve, "INSERT INTO expenses (title, amount, category, created_at) VALUES ('إيجار', 300, NULL, '2025-01-02 09:00:00')");
    const db = await getDb();
    const all = await loadActivityTimeline(db, 'all');
    // A movement's change stands isolated left to right (LRI … PDI) in its Arabic text.
    expect(all.map((e) => [e.type, e.description, e.amount])).toEqual([
      ['stock', '\u2066-1\u2069  (تالف)', null],
      ['expense', 'إيجار ()', -300],
      ['sale', 'فاتورة #123456', 50],
      ['stock', '\u2066+2.5\u2069 أرز (شراء)', null],
    ]);
    expect((await loadActivityTimeline(db, 'sales')).map((e) => e.type)).toEqual(['sale']);
    expect((await loadActivityTimeline(db, 'expenses')).map((e) => e.amount)).toEqual([-300]);
  });
});
