// What a received change may do to a till, applied to a real host and its SQLite file as a pulled
// page is: values are checked against their columns' types, the action must be one the program
// sends, and changes to users may not open the till to someone new nor leave it without an active
// administrator. What fails is set aside with its reason; the rest of the page is applied.
import { beforeEach, describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests, pointAt } from '../../support/coreHost';
import { exec, select } from '../../support/sql';
import { getDb } from '../../../web/core/db';
import { hashPin, legacyPinDigest, verifyPin } from '../../../web/auth/pin';
import { applyPage, retryKeptEvents, type IncomingEvent } from '../../../web/sync/applyChanges';
import { columnKind, receivedEventRefusal, valueRefusal, type ColumnKind } from '../../../web/sync/receivedValues';
import {
  KEEP_AN_ADMINISTRATOR,
  NO_ADMINISTRATOR_PIN,
  NO_NEW_ADMINISTRATOR,
  NO_RAISE_TO_ADMINISTRATOR,
  PIN_NOT_OWN_FORM,
  PIN_NOT_SALTED,
} from '../../../web/sync/receivedUsers';
import { USER_REFUSALS, type UserRefusalReason } from '../../../web/sync/receivedUsers';
import { getSetAsideSummary } from '../../../web/sync/setAside';
import type { RowSnapshot } from '../../../web/sync/syncService';

let serve: PosServe;
coreHostForTests((s) => {
  serve = s;
});

let version = 0;
const event = (snapshot: Partial<RowSnapshot> & { table: string; uid: string }): IncomingEvent => ({
  eventId: `ev-${++version}`,
  version,
  snapshot: { action: 'update', data: null, ...snapshot } as RowSnapshot,
});

async function apply(...events: IncomingEvent[]) {
  pointAt(serve);
  return applyPage(await getDb(), events);
}

const failed = () =>
  select<{ uid: string; error: string; reason: string | null; set_aside: number }>(
    serve,
    'SELECT uid, error, reason, set_aside FROM sync_failed ORDER BY id',
  );

beforeEach(async () => {
  for (const t of ['sync_failed', 'sync_dirty', 'sync_queue', 'sync_tombstones', 'stock_log', 'invoice_items', 'invoices', 'shifts', 'products', 'users', 'customers'])
    await exec(serve, `DELETE FROM ${t}`);
});

describe('received values against their columns', () => {
  test.each<[ColumnKind | 'uid', unknown, boolean]>([
    ['real', 12.5, true],
    ['real', null, true],
    ['real', 'abc', false],
    ['real', 'NaN', false],
    ['real', '12', false],
    ['real', 1e308, false],
    ['real', -(2 ** 53), true],
    ['integer', 3, true],
    ['integer', 1.5, false],
    ['integer', 2 ** 53 + 2, false],
    ['integer', true, false],
    ['text', 'شاي', true],
    ['text', 5, false],
    ['text', { a: 1 }, false],
    ['numeric', '2024-01-01', true],
    ['numeric', 7, true],
    ['any', [1], false],
    ['uid', 'c0ffee', true],
    ['uid', 7, false],
  ])('%s column, value %j: accepted %s', (kind, value, ok) => {
    expect(valueRefusal(kind, value) === null).toBe(ok);
  });

  test('declared types read as SQLite reads them; a member is checked by the column before its suffix', () => {
    expect(['INTEGER', 'REAL', 'TEXT', 'VARCHAR(20)', '', 'DATETIME', 'DOUBLE'].map(columnKind)).toEqual([
      'integer',
      'real',
      'text',
      'text',
      'any',
      'numeric',
      'real',
    ]);
    const kinds = new Map<string, ColumnKind>([
      ['stock_qty', 'real'],
      ['category_id', 'integer'],
      ['name_ar', 'text'],
    ]);
    const products = (data: Record<string, unknown>, action = 'update') =>
      receivedEventRefusal({ table: 'products', uid: 'p', action, data } as RowSnapshot, kinds);
    expect(products({ 'stock_qty~base': 'NaN' })).toMatch(/^products p: stock_qty~base must be a number/);
    expect(products({ 'category_id~uid': 'c1', name_ar: 'x', unknown_column: { any: 'thing' } })).toBeNull();
    expect(products({ 'category_id~uid': 5 })).toMatch(/category_id~uid must be a row's uid/);
    expect(products({}, 'drop')).toBe('products p: unknown action "drop"');
    expect(receivedEventRefusal({ table: 'products', uid: 'p', action: 'update', data: [1] } as unknown as RowSnapshot, kinds)).toMatch(
      /data must be an object/,
    );
    // The 64 MB cap on one value, counted in UTF-8 bytes.
    expect(valueRefusal('text', 'ب'.repeat(32 * 1024 * 1024 + 1))).toMatch(/64 MB/);
    expect(valueRefusal('text', 'ب'.repeat(32 * 1024 * 1024))).toBeNull();
  });

  test('a page with a text price, an endless movement, NaN stock and an unknown action: those are set aside, the rest applied', async () => {
    await exec(serve, "INSERT INTO products (name_ar, sell_price, stock_qty, uid) VALUES ('شاي', 10, 5, 'p1'), ('بن', 40, 8, 'p2')");
    const outcome = await apply(
      event({ table: 'products', uid: 'p1', data: { sell_price: 'abc' } }),
      event({ table: 'stock_log', uid: 'm1', data: { 'product_id~uid': 'p2', change_qty: 1e308, reason: 'x' } }),
      event({ table: 'stock_log', uid: 'm2', data: { 'product_id~uid': 'p2', change_qty: 1e308, reason: 'x' } }),
      event({ table: 'products', uid: 'p2', data: { stock_qty: 'NaN' } }),
      event({ table: 'products', uid: 'p2', action: 'drop' as RowSnapshot['action'], data: { name_ar: 'محذوف' } }),
      event({ table: 'products', uid: 'p3', data: { name_ar: 'سكر', sell_price: 15, stock_qty: 2 } }),
      event({ table: 'stock_log', uid: 'm3', data: { 'product_id~uid': 'p1', change_qty: -2, reason: 'sale' } }),
    );
    expect(outcome).toEqual({ applied: 2, kept: 5 });
    expect(await select(serve, 'SELECT uid, name_ar, sell_price, stock_qty FROM products ORDER BY uid')).toEqual([
      { uid: 'p1', name_ar: 'شاي', sell_price: 10, stock_qty: 3 },
      { uid: 'p2', name_ar: 'بن', sell_price: 40, stock_qty: 8 },
      { uid: 'p3', name_ar: 'سكر', sell_price: 15, stock_qty: 2 },
    ]);
    const kept = await failed();
    expect(kept.map((f) => [f.uid, f.set_aside])).toEqual([
      ['p1', 1],
      ['m1', 1],
      ['m2', 1],
      ['p2', 1],
      ['p2', 0],
    ]);
    expect(kept[0].error).toBe('products p1: sell_price must be a number within ±9007199254740992, not "abc"');
    expect(kept.map((f) => f.reason)).toEqual(['malformed', 'malformed', 'malformed', 'malformed', 'waiting']);
    expect(kept[1].error).toMatch(/^stock_log m1: change_qty must be a number within .*, not 1e\+308$/);
    expect(kept[3].error).toMatch(/^products p2: stock_qty must be a number .*"NaN"$/);
    // The unknown action waits behind its row's set-aside event and is set aside with its own reason when tried.
    expect(kept[4].error).toBe('waiting for an earlier change of the same row');
    const { retryKeptEvents } = await import('../../../web/sync/applyChanges');
    await retryKeptEvents(await getDb());
    expect((await failed())[4]).toMatchObject({ set_aside: 1, error: 'products p2: unknown action "drop"', reason: 'malformed' });
    expect(await select(serve, "SELECT name_ar FROM products WHERE uid = 'p2'")).toEqual([{ name_ar: 'بن' }]);
  });
});

describe('the customer a received invoice was sold to', () => {
  test("arrives as the customer's uid, stored as it came; anything but text is set aside", async () => {
    const sale = (uid: string, customer: unknown) =>
      event({
        table: 'invoices',
        uid,
        data: { invoice_number: uid, total: 25.2, payment_method: 'deferred', status: 'completed', customer_name: 'Sara', customer_uid: customer },
      });
    expect(await apply(sale('INV-C1', 'c0ffee00c0ffee00c0ffee00c0ffee00'), sale('INV-C2', 7), sale('INV-C3', { uid: 'x' }))).toEqual({ applied: 1, kept: 2 });
    expect(await select(serve, 'SELECT invoice_number, customer_name, customer_uid FROM invoices')).toEqual([
      { invoice_number: 'INV-C1', customer_name: 'Sara', customer_uid: 'c0ffee00c0ffee00c0ffee00c0ffee00' },
    ]);
    expect(await failed()).toEqual([
      { uid: 'INV-C2', set_aside: 1, reason: 'malformed', error: 'invoices INV-C2: customer_uid must be text, not 7' },
      { uid: 'INV-C3', set_aside: 1, reason: 'malformed', error: 'invoices INV-C3: customer_uid must be text, not {"uid":"x"}' },
    ]);
  });
});

describe("a received delete of a customer, with the debt, purchases and points its till held", () => {
  interface Figures {
    balance: number;
    total_purchases: number;
    loyalty_points: number;
  }
  const figures = (balance: number, total_purchases: number, loyalty_points: number): Figures => ({ balance, total_purchases, loyalty_points });
  const hold = (f: Figures) =>
    exec(serve, "INSERT INTO customers (name, balance, total_purchases, loyalty_points, uid) VALUES ('كريم', $1, $2, $3, 'c-karim')", [
      f.balance,
      f.total_purchases,
      f.loyalty_points,
    ]);
  const remove = (sums?: unknown) => event({ table: 'customers', uid: 'c-karim', action: 'delete', ...(sums === undefined ? {} : { sums }) } as RowSnapshot);
  const held = () => select(serve, "SELECT name, balance FROM customers WHERE uid = 'c-karim'");
  const notes = () => select(serve, "SELECT action FROM sync_dirty WHERE table_name = 'customers' AND uid = 'c-karim'");
  const tombstones = () => select(serve, "SELECT uid FROM sync_tombstones WHERE table_name = 'customers'");

  test.each<[string, Figures, () => IncomingEvent[], string | null]>([
    ['the same figures: he goes', figures(23, 23, 2), () => [remove(figures(23, 23, 2))], null],
    [
      "the deleting till's last change, his 23.00 paid, in the same page before its delete: he goes",
      figures(23, 23, 2),
      () => [
        event({ table: 'customers', uid: 'c-karim', data: { balance: 0, 'balance~delta': -23 }, columns: ['balance'], partial: true }),
        remove(figures(0, 23, 2)),
      ],
      null,
    ],
    ['figures apart only by the error of adding 0.1 to 0.2: he goes', figures(0.1 + 0.2, 0, 0), () => [remove(figures(0.3, 0, 0))], null],
    ['a delete from a till of the previous version, without figures: he goes, as it always did', figures(23, 23, 2), () => [remove()], null],
    ['a sale on account here that the deleting till had not received: he stays', figures(23, 23, 2), () => [remove(figures(0, 0, 0))], 'account-moved'],
    ['a cash sale here (purchases and points, no debt): he stays', figures(0, 50, 5), () => [remove(figures(0, 0, 0))], 'account-moved'],
    ['a debt given as text', figures(23, 23, 2), () => [remove({ balance: '23', total_purchases: 23, loyalty_points: 2 })], 'malformed'],
    ['figures without his points', figures(23, 23, 2), () => [remove({ balance: 23, total_purchases: 23 })], 'malformed'],
    ['figures that are a list', figures(23, 23, 2), () => [remove([23, 23, 2])], 'malformed'],
  ])('%s', async (_case, here, events, reason) => {
    await hold(here);
    await apply(...events());
    const kept = await failed();
    if (reason === null) {
      expect(kept).toEqual([]);
      expect(await held()).toEqual([]);
      expect(await tombstones()).toEqual([{ uid: 'c-karim' }]);
      expect(await notes()).toEqual([]);
      return;
    }
    expect(kept.map((f) => [f.uid, f.reason, f.set_aside])).toEqual([['c-karim', reason, 1]]);
    expect(await held()).toEqual([{ name: 'كريم', balance: here.balance }]);
    expect(await tombstones()).toEqual([]);
    // Kept for his figures, he goes out again whole to the tills that deleted him; one set aside as malformed does not.
    expect(await notes()).toEqual(reason === 'account-moved' ? [{ action: 'insert' }] : []);
  });

  test.each([
    ['a delete that goes, then a whole row another till sends (as it does for a customer it kept)', figures(0, 0, 0), { name: 'كريم', balance: 40 }],
    ['a delete that is set aside, then a change of his name', figures(23, 23, 2), { name: 'كريم علي', balance: 23 }],
  ])("his later changes in the same page wait until it is known whether he stayed: %s", async (_case, here, after) => {
    await hold(here);
    const later =
      after.balance === 40
        ? event({ table: 'customers', uid: 'c-karim', data: { name: 'كريم', balance: 40, total_purchases: 40, loyalty_points: 4 } })
        : event({ table: 'customers', uid: 'c-karim', data: { name: 'كريم علي' }, columns: ['name'], partial: true });
    await apply(remove(figures(0, 0, 0)), later);
    expect((await failed()).filter((f) => f.reason === 'waiting')).toHaveLength(1);
    await retryKeptEvents(await getDb());
    expect(await held()).toEqual([after]);
    expect((await failed()).filter((f) => f.reason !== 'account-moved')).toEqual([]);
  });
});

describe('received changes to users', () => {
  let salted1111 = '';
  let salted9999 = '';
  beforeEach(async () => {
    salted1111 ||= await hashPin('1111');
    salted9999 ||= await hashPin('9999');
    await exec(serve, 'INSERT INTO users (id, name, pin, role, is_active, uid) VALUES (1, $1, $2, $3, 1, $4), (2, $5, $6, $7, 1, $8)', [
      'المالك',
      salted1111,
      'admin',
      'u-admin',
      'سارة',
      await hashPin('3333'),
      'cashier',
      'u-cashier',
    ]);
  });
  const users = () => select<{ uid: string; role: string; is_active: number }>(serve, 'SELECT uid, role, is_active FROM users ORDER BY id');

  test.each<[string, () => Promise<IncomingEvent[]>, UserRefusalReason]>([
    ['the administrator PIN in plain digits', async () => [event({ table: 'users', uid: 'u-admin', data: { pin: '9999' } })], 'pin-not-salted'],
    ['a cashier PIN in the older unsalted form', async () => [event({ table: 'users', uid: 'u-cashier', data: { pin: await legacyPinDigest('4444') } })], 'pin-not-salted'],
    ['the administrator PIN in the salted form', async () => [event({ table: 'users', uid: 'u-admin', data: { pin: salted9999 } })], 'administrator-pin'],
    ['the cashier made an administrator', async () => [event({ table: 'users', uid: 'u-cashier', data: { role: 'admin' } })], 'raise-to-administrator'],
    [
      'a new administrator with a salted PIN',
      async () => [event({ table: 'users', uid: 'u-new', data: { name: 'x', pin: salted9999, role: 'admin', is_active: 1 } })],
      'new-administrator',
    ],
    [
      'another till’s built-in administrator, which has no PIN',
      async () => [event({ table: 'users', uid: 'u-new', data: { name: 'Admin', pin: '', role: 'admin', is_active: 1 } })],
      'new-administrator',
    ],
    [
      'every user turned off',
      async () => [
        event({ table: 'users', uid: 'u-cashier', data: { is_active: 0 } }),
        event({ table: 'users', uid: 'u-admin', data: { is_active: 0 } }),
      ],
      'keep-an-administrator',
    ],
    ['the only administrator made a cashier', async () => [event({ table: 'users', uid: 'u-admin', data: { role: 'cashier' } })], 'keep-an-administrator'],
    ['the only administrator deleted', async () => [event({ table: 'users', uid: 'u-admin', action: 'delete' })], 'keep-an-administrator'],
  ])('set aside: %s', async (_name, events, reason) => {
    await apply(...(await events()));
    const kept = (await failed()).filter((f) => f.error !== 'waiting for an earlier change of the same row');
    expect(kept.map((f) => [f.error, f.reason, f.set_aside])).toEqual([[expect.stringContaining(USER_REFUSALS[reason]), reason, 1]]);
    expect(await users()).toEqual(expect.arrayContaining([{ uid: 'u-admin', role: 'admin', is_active: 1 }]));
    const [admin] = await select<{ pin: string }>(serve, "SELECT pin FROM users WHERE uid = 'u-admin'");
    expect(await verifyPin('1111', admin.pin)).toBe('hash');
    expect(await select(serve, "SELECT COUNT(*) AS n FROM users WHERE role = 'admin'")).toEqual([{ n: 1 }]);
  });

  // Variants of a genuine salted PIN of 4444: [what differs, the stored text, the reason].
  const pinForms = (own: string): [string, string, string][] => {
    const [scheme, iterations, salt, key] = own.split('$');
    const form = (...parts: string[]) => parts.join('$');
    return [
      ['5,000,000 iterations', form(scheme, '5000000', salt, key), PIN_NOT_OWN_FORM],
      ['one iteration more', form(scheme, String(Number(iterations) + 1), salt, key), PIN_NOT_OWN_FORM],
      ['1,000 iterations', form(scheme, '1000', salt, key), PIN_NOT_OWN_FORM],
      ['an 8-byte salt', form(scheme, iterations, 'AAAAAAAAAAA=', key), PIN_NOT_OWN_FORM],
      ['the salt without its padding', form(scheme, iterations, salt.replace(/=+$/, ''), key), PIN_NOT_OWN_FORM],
      ['a space inside the key', form(scheme, iterations, salt, `${key.slice(0, 8)} ${key.slice(8)}`), PIN_NOT_OWN_FORM],
      ['99,999,999 iterations', form(scheme, '99999999', salt, key), PIN_NOT_SALTED],
      ['another algorithm', form('pbkdf2-sha512', iterations, salt, key), PIN_NOT_SALTED],
      ['a 16-byte key', form(scheme, iterations, salt, key.slice(0, 22) + '=='), PIN_NOT_SALTED],
      ['text that is no PIN form', `${own}$extra`, PIN_NOT_SALTED],
    ];
  };

  test('a PIN in any form but the one this program writes is set aside, for a user held here and a new one; no such PIN is stored', async () => {
    const own = await hashPin('4444');
    const forms = pinForms(own);
    for (const [what, pin, reason] of forms) {
      await exec(serve, 'DELETE FROM sync_failed');
      await apply(
        event({ table: 'users', uid: 'u-cashier', data: { pin }, columns: ['pin'], partial: true }),
        event({ table: 'users', uid: 'u-new', data: { name: 'نادر', pin, role: 'cashier', is_active: 1 } }),
      );
      expect((await failed()).map((f) => [f.uid, f.error, f.set_aside]), what).toEqual([
        ['u-cashier', `users u-cashier: ${reason}`, 1],
        ['u-new', `users u-new: ${reason}`, 1],
      ]);
    }
    expect(await select(serve, 'SELECT uid FROM users ORDER BY id')).toEqual([{ uid: 'u-admin' }, { uid: 'u-cashier' }]);
    const [cashier] = await select<{ pin: string }>(serve, "SELECT pin FROM users WHERE uid = 'u-cashier'");
    expect(await verifyPin('3333', cashier.pin)).toBe('hash');
    // The form this program writes still arrives.
    await exec(serve, 'DELETE FROM sync_failed');
    expect(await apply(event({ table: 'users', uid: 'u-cashier', data: { pin: own }, columns: ['pin'], partial: true }))).toEqual({ applied: 1, kept: 0 });
    expect(await select(serve, "SELECT pin FROM users WHERE uid = 'u-cashier'")).toEqual([{ pin: own }]);
  });

  test('an administrator turned off here stays off: a received change may not turn it on again; a cashier may be', async () => {
    await exec(serve, "INSERT INTO users (name, pin, role, is_active, uid) VALUES ('نائب', $1, 'admin', 0, 'u-admin2')", [salted9999]);
    await exec(serve, "UPDATE users SET is_active = 0 WHERE uid = 'u-cashier'");
    const [cashier] = await select<{ pin: string }>(serve, "SELECT pin FROM users WHERE uid = 'u-cashier'");
    const outcome = await apply(
      event({ table: 'users', uid: 'u-admin2', data: { is_active: 1 }, columns: ['is_active'], partial: true }),
      // A whole row, as a till sends when it turns sync on, that only differs in being active.
      event({ table: 'users', uid: 'u-admin2', data: { name: 'نائب', pin: salted9999, role: 'admin', is_active: 1 } }),
      event({ table: 'users', uid: 'u-cashier', data: { name: 'سارة', pin: cashier.pin, role: 'cashier', is_active: 1 } }),
    );
    expect(outcome).toEqual({ applied: 1, kept: 2 });
    expect((await failed()).map((f) => [f.uid, f.error, f.set_aside])).toEqual([
      ['u-admin2', `users u-admin2: ${NO_RAISE_TO_ADMINISTRATOR}`, 1],
      ['u-admin2', 'waiting for an earlier change of the same row', 0],
    ]);
    const { retryKeptEvents } = await import('../../../web/sync/applyChanges');
    await retryKeptEvents(await getDb());
    expect((await failed()).map((f) => [f.error, f.set_aside])).toEqual([
      [`users u-admin2: ${NO_RAISE_TO_ADMINISTRATOR}`, 1],
      [`users u-admin2: ${NO_RAISE_TO_ADMINISTRATOR}`, 1],
    ]);
    expect(await select(serve, 'SELECT uid, is_active FROM users ORDER BY id')).toEqual([
      { uid: 'u-admin', is_active: 1 },
      { uid: 'u-cashier', is_active: 1 },
      { uid: 'u-admin2', is_active: 0 },
    ]);
  });

  test("another till's administrator and its later changes are set aside by design and not counted as failed; a fault is, and an older row's unknown text shows as it is", async () => {
    await exec(serve, "INSERT INTO products (name_ar, sell_price, uid) VALUES ('شاي', 10, 'p1')");
    await apply(
      event({ table: 'users', uid: 'u-other', data: { name: 'مالك الفرع', pin: salted9999, role: 'admin', is_active: 1 } }),
      event({ table: 'users', uid: 'u-other', data: { pin: salted1111 }, columns: ['pin'], partial: true }),
      event({ table: 'users', uid: 'u-other', data: { name: 'المالك' }, columns: ['name'], partial: true }),
      event({ table: 'products', uid: 'p1', data: { sell_price: 'abc' } }),
    );
    // The administrator's later changes wait behind it until the cycle tries them again.
    await retryKeptEvents(await getDb());
    // Stored by an older version, without a code, in words this one does not know.
    await exec(serve, "INSERT INTO sync_failed (table_name, uid, data, error, attempts, set_aside) VALUES ('products', 'p9', '{}', 'disk I/O error', 3, 1)");
    pointAt(serve);
    expect(await getSetAsideSummary()).toEqual({
      failed: 2,
      groups: [
        { reason: '', byDesign: false, count: 1, example: 'disk I/O error' },
        { reason: 'malformed', byDesign: false, count: 1, example: expect.stringContaining('sell_price') },
        { reason: 'new-administrator', byDesign: true, count: 3, example: expect.any(String) },
      ],
    });
    // The same administrator's change, arriving with the earlier one already set aside in an earlier page.
    await apply(event({ table: 'users', uid: 'u-other', data: { is_active: 0 }, columns: ['is_active'], partial: true }));
    expect(await getSetAsideSummary()).toMatchObject({ failed: 2, groups: [{}, {}, { reason: 'new-administrator', count: 4 }] });
  });

  test("a sale by a user set aside here (another till's administrator) arrives at once, without its user", async () => {
    const sale = (uid: string, number: string) =>
      event({ table: 'invoices', uid, data: { invoice_number: number, total: 10, payment_method: 'cash', status: 'completed', 'user_id~uid': 'u-other' } });
    const other = event({ table: 'users', uid: 'u-other', data: { name: 'مالك الفرع', pin: salted9999, role: 'admin', is_active: 1 } });
    expect(await apply(other, sale('inv-1', 'INV-1'))).toEqual({ applied: 1, kept: 1 });
    // A later page still knows the user was set aside.
    expect(await apply(sale('inv-2', 'INV-2'))).toEqual({ applied: 1, kept: 0 });
    expect(await select(serve, 'SELECT invoice_number, user_id FROM invoices ORDER BY invoice_number')).toEqual([
      { invoice_number: 'INV-1', user_id: null },
      { invoice_number: 'INV-2', user_id: null },
    ]);
    expect((await failed()).map((f) => [f.uid, f.set_aside])).toEqual([['u-other', 1]]);
  });

  test("another till's sales count in the month sums of product sales as they arrive, change and go", async () => {
    const sums = () => select(serve, 'SELECT month, product_key, product_name, sold_u, revenue_u, profit_u, cost_u, sell_count, lines FROM sales_by_product_month ORDER BY 1, 2, 3');
    const fromLines = () => select(serve, 'SELECT * FROM sales_by_product_month_source ORDER BY 1, 2, 3');
    const totals = () => select(serve, 'SELECT * FROM sales_month_totals WHERE invoices <> 0 OR lines <> 0 ORDER BY month');
    const expectKept = async (rows: number) => {
      expect(await failed()).toEqual([]);
      expect(await sums()).toHaveLength(rows);
      expect(await sums()).toEqual(await fromLines());
      expect(await totals()).toEqual(await select(serve, 'SELECT * FROM sales_month_totals_source ORDER BY month'));
    };
    const sale = (uid: string, data: Record<string, unknown>) =>
      event({ table: 'invoices', uid, data: { invoice_number: uid, total: 10, payment_method: 'cash', status: 'completed', created_at: '2025-04-10 10:00:00', ...data } });
    const line = (uid: string, invoice: string, data: Record<string, unknown>) =>
      event({ table: 'invoice_items', uid, data: { 'invoice_id~uid': invoice, product_name: 'شاي', quantity: 1, unit_price: 2.5, cost_price: 1.75, total: 2.5, profit: 0.75, ...data } });
    // A line sent before its invoice (applied after it), then a sale with two lines of one product.
    await apply(line('l-1', 'inv-1', { quantity: 0.375, total: 0.94, profit: 0.28 }), sale('inv-1', {}));
    await apply(sale('inv-2', { created_at: '2025-05-02 10:00:00' }), line('l-2', 'inv-2', {}), line('l-3', 'inv-2', { product_name: 'بن' }), line('l-4', 'inv-2', {}));
    await expectKept(3);
    // A line changed, an invoice returned, then both removed.
    await apply(event({ table: 'invoice_items', uid: 'l-4', data: { quantity: 3, total: 7.5 }, columns: ['quantity', 'total'], partial: true }));
    await expectKept(3);
    await apply(event({ table: 'invoices', uid: 'inv-1', data: { status: 'returned' }, columns: ['status'], partial: true }));
    await expectKept(2);
    await apply(event({ table: 'invoice_items', uid: 'l-3', action: 'delete' }), event({ table: 'invoices', uid: 'inv-2', action: 'delete' }));
    await expectKept(0);
  });

  test('what a working pair sends still arrives: a cashier PIN, a new cashier, an administrator renamed, one of two administrators turned off', async () => {
    await exec(serve, "INSERT INTO users (name, pin, role, is_active, uid) VALUES ('نائب', $1, 'admin', 1, 'u-admin2')", [salted9999]);
    const salted5555 = await hashPin('5555');
    const outcome = await apply(
      event({ table: 'users', uid: 'u-cashier', data: { pin: salted5555 }, columns: ['pin'], partial: true }),
      event({ table: 'users', uid: 'u-new', data: { name: 'نادر', pin: await hashPin('6666'), role: 'manager', is_active: 1 } }),
      event({ table: 'users', uid: 'u-admin', data: { name: 'صاحب المحل' }, columns: ['name'], partial: true }),
      event({ table: 'users', uid: 'u-admin2', data: { is_active: 0 }, columns: ['is_active'], partial: true }),
    );
    expect(await failed()).toEqual([]);
    expect(outcome).toEqual({ applied: 4, kept: 0 });
    const [cashier] = await select<{ pin: string }>(serve, "SELECT pin FROM users WHERE uid = 'u-cashier'");
    expect(await verifyPin('5555', cashier.pin)).toBe('hash');
    expect(await select(serve, 'SELECT uid, name, role, is_active FROM users ORDER BY id')).toEqual([
      { uid: 'u-admin', name: 'صاحب المحل', role: 'admin', is_active: 1 },
      { uid: 'u-cashier', name: 'سارة', role: 'cashier', is_active: 1 },
      { uid: 'u-admin2', name: 'نائب', role: 'admin', is_active: 0 },
      { uid: 'u-new', name: 'نادر', role: 'manager', is_active: 1 },
    ]);
  });
});
