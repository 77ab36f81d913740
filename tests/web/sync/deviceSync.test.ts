// Device sync between two real installations (two pos-serve hosts with their own data folders):
// change capture and the fold, push and pull through the real pos-cloud, and apply by uid. The
// scripted stand-in only plays answers the service would not give: a hand-made pull and a refusal.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { startPosServe, type PosServe } from '../../support/posServe';
import { pointAt } from '../../support/coreHost';
import { DB, exec, putSettings, select } from '../../support/sql';
import { startCloud, type Cloud } from '../../cloud/server.mjs';
import { startRealCloud, type RealCloud } from '../../support/cloud';
import { getDb } from '../../../web/core/db';
import { flushDirty, getPendingCount, markEventsSent } from '../../../web/sync/syncService';
import { applyRemoteChange, pullFromServer, pushToServer, syncCycle } from '../../../web/sync/deviceSync';
import { getKeptEventCounts } from '../../../web/sync/applyChanges';

let a: PosServe;
let b: PosServe;
let service: RealCloud;
let cloud: Cloud;
let key = '';

const TABLES = ['sync_queue', 'stock_log', 'product_units', 'products', 'categories', 'customers', 'fiscal_years', 'sync_dirty', 'sync_failed', 'sync_tombstones'];

async function fresh(host: PosServe, deviceId: string) {
  await putSettings(host, { sync_mode: 'standalone' });
  for (const t of TABLES) await exec(host, `DELETE FROM ${t}`);
  await putSettings(host, {
    license_key: key,
    api_url: service.url,
    device_id: deviceId,
    sync_server_version: '0',
    sync_mode: 'primary',
  });
}

beforeAll(async () => {
  [a, b] = await Promise.all([startPosServe(), startPosServe()]);
  await Promise.all([a, b].map((h) => h.invoke('plugin:sql|load', { db: DB })));
  [service, cloud] = await Promise.all([startRealCloud(), startCloud()]);
});
afterAll(async () => {
  await Promise.all([a?.stop(), b?.stop(), service?.close(), cloud?.close()]);
});
beforeEach(async () => {
  // Each test is a shop of its own, so its versions start from nothing.
  key = await service.newAccount();
  await fresh(a, 'device-a');
  await fresh(b, 'device-b');
});

/** Runs fn with the interface's bridge on the given host. */
async function on<T>(host: PosServe, fn: () => Promise<T>): Promise<T> {
  pointAt(host);
  return fn();
}

async function queued(host: PosServe) {
  const rows = await select<{ action: string; table_name: string; data: string }>(host, 'SELECT * FROM sync_queue ORDER BY id');
  return rows.map((r) => ({ ...r, snapshot: JSON.parse(r.data) }));
}

describe('change capture and the fold', () => {
  test('a product inserted without uid and edited twice is one update carrying its category as uid', async () => {
    await putSettings(a, { sync_mode: 'standalone' });
    await exec(a, "INSERT INTO categories (name_ar) VALUES ('مشروبات')");
    const [cat] = await select<{ id: number; uid: string }>(a, 'SELECT id, uid FROM categories');
    await putSettings(a, { sync_mode: 'primary' });
    const { lastInsertId } = await exec(a, "INSERT INTO products (name_ar, sell_price, category_id) VALUES ('شاي', 5, $1)", [cat.id]);
    await exec(a, 'UPDATE products SET sell_price = 6 WHERE id = $1', [lastInsertId]);
    await exec(a, "UPDATE products SET name_ar = 'شاي أخضر' WHERE id = $1", [lastInsertId]);

    expect(await on(a, flushDirty)).toBe(1);
    const [event] = await queued(a);
    expect(event.action).toBe('update');
    expect(event.snapshot.data).toMatchObject({ name_ar: 'شاي أخضر', sell_price: 6, 'category_id~uid': cat.uid });
    expect(event.snapshot.data).not.toHaveProperty('id');
    expect(event.snapshot.data).not.toHaveProperty('category_id');
    expect(await select(a, 'SELECT * FROM sync_dirty')).toEqual([]);
    expect(await on(a, flushDirty)).toBe(0);
  });

  test.each([
    ['inserted then deleted: one delete without data', ['ins', 'del'], 'delete'],
    ['deleted then written again under the same uid: an update, never a delete of a living row', ['ins', 'flush', 'del', 'reins'], 'update'],
    // A restore puts rows back without change notes: the last note says delete, the row lives.
    ['brought back after its delete without a note of its own: an update', ['ins', 'flush', 'del', 'restore'], 'update'],
  ])('%s', async (_name, steps, action) => {
    let uid = '';
    for (const step of steps) {
      if (step === 'ins') {
        await exec(a, "INSERT INTO customers (name, uid) VALUES ('سارة', 'c0ffee00c0ffee00c0ffee00c0ffee00')");
        uid = 'c0ffee00c0ffee00c0ffee00c0ffee00';
      }
      if (step === 'del') await exec(a, 'DELETE FROM customers WHERE uid = $1', [uid]);
      if (step === 'reins') await exec(a, "INSERT INTO customers (name, uid) VALUES ('سارة', $1)", [uid]);
      if (step === 'restore') {
        await exec(a, "INSERT INTO customers (name, uid) VALUES ('سارة', $1)", [uid]);
        await exec(a, "DELETE FROM sync_dirty WHERE id > (SELECT MAX(id) FROM sync_dirty WHERE action = 'delete')");
      }
      if (step === 'flush') {
        await on(a, flushDirty);
        await exec(a, 'DELETE FROM sync_queue');
      }
    }
    expect(await on(a, flushDirty)).toBe(1);
    const [event] = await queued(a);
    expect(event.snapshot).toMatchObject({ uid, table: 'customers', action });
    if (action === 'delete') expect(event.snapshot.data).toBeNull();
  });

  test('standalone flushes nothing; foreign table names are dropped with their batch; a backlog drains 2000 at a time', async () => {
    await exec(a, "INSERT INTO customers (name) VALUES ('أحمد')");
    await putSettings(a, { sync_mode: 'standalone' });
    expect(await on(a, flushDirty)).toBe(0);
    expect(await select(a, 'SELECT * FROM sync_dirty')).toHaveLength(2);

    await putSettings(a, { sync_mode: 'primary' });
    await exec(a, 'DELETE FROM sync_dirty');
    await exec(a, "INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('Customers', 1, 'aa', 'delete'), ('customers2', 1, 'bb', 'delete')");
    await exec(
      a,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2498) " +
        "INSERT INTO sync_dirty (table_name, row_id, uid, action) SELECT 'customers', i, printf('%032x', i), 'delete' FROM n",
    );
    expect(await on(a, flushDirty)).toBe(1998);
    expect((await select<{ n: number }>(a, 'SELECT COUNT(*) AS n FROM sync_dirty'))[0].n).toBe(500);
    expect(await on(a, flushDirty)).toBe(500);
    expect(await select(a, "SELECT * FROM sync_queue WHERE table_name <> 'customers'")).toEqual([]);
  });

  test('markEventsSent with no ids writes nothing', async () => {
    await on(a, () => markEventsSent([]));
    expect(await on(a, getPendingCount)).toBe(0);
  });
});

describe('two installations through the service', () => {
  test('B receives A’s category and product under its own ids and sends nothing back for them', async () => {
    // B's ids differ from A's.
    await putSettings(b, { sync_mode: 'standalone' });
    await exec(b, "INSERT INTO categories (name_ar) VALUES ('قديم'), ('قديم ٢')");
    await putSettings(b, { sync_mode: 'primary' });
    await exec(a, "INSERT INTO categories (name_ar) VALUES ('ألبان')");
    await exec(a, "INSERT INTO products (name_ar, sell_price, stock_qty, category_id, barcode) SELECT 'لبن', 12, 40, id, '622' FROM categories");

    const sent = await on(a, syncCycle);
    expect(sent).toEqual({ pushed: 2, pulled: 0 });
    const got = await on(b, syncCycle);
    expect(got).toEqual({ pushed: 0, pulled: 2 });

    const [product] = await select<{ category_id: number; stock_qty: number; name_ar: string }>(b, 'SELECT * FROM products');
    const [category] = await select<{ id: number }>(b, "SELECT id FROM categories WHERE name_ar = 'ألبان'");
    expect(category.id).toBe(3);
    expect(product).toMatchObject({ name_ar: 'لبن', category_id: 3, stock_qty: 40 });
    expect(await on(b, flushDirty)).toBe(0);
    expect(await select(b, "SELECT * FROM sync_queue WHERE table_name IN ('products', 'categories')")).toEqual([]);
    expect(await select<{ value: string }>(b, "SELECT value FROM settings WHERE key = 'sync_server_version'")).toEqual([{ value: '2' }]);
  });

  test('a movement of −3 lowers B’s stock by 3 once; a later product edit keeps B’s stock', async () => {
    await exec(a, "INSERT INTO products (name_ar, sell_price, stock_qty) VALUES ('خبز', 2, 50)");
    await on(a, syncCycle);
    await on(b, syncCycle);
    await exec(a, 'UPDATE products SET stock_qty = stock_qty - 3 WHERE 1');
    await exec(a, "INSERT INTO stock_log (product_id, change_qty, reason) SELECT id, -3, 'sale' FROM products");
    await exec(a, 'UPDATE products SET sell_price = 3 WHERE 1');
    await on(a, syncCycle);
    await on(b, syncCycle);
    expect(await select(b, 'SELECT stock_qty, sell_price FROM products')).toEqual([{ stock_qty: 47, sell_price: 3 }]);
    // The same events once more change nothing.
    await putSettings(b, { sync_server_version: '0' });
    await on(b, pullFromServer);
    expect(await select(b, 'SELECT stock_qty FROM products')).toEqual([{ stock_qty: 47 }]);
    expect(await select(b, 'SELECT change_qty FROM stock_log')).toEqual([{ change_qty: -3 }]);
  });

  test('a product arriving after its movements starts from its stock before them', async () => {
    await exec(a, "INSERT INTO products (name_ar, sell_price, stock_qty) VALUES ('أرز', 20, 30)");
    await exec(a, 'UPDATE products SET stock_qty = 25');
    await exec(a, "INSERT INTO stock_log (product_id, change_qty, reason) SELECT id, -5, 'sale' FROM products");
    await on(a, syncCycle);
    await on(b, syncCycle);
    expect(await select(b, 'SELECT stock_qty FROM products')).toEqual([{ stock_qty: 25 }]);
  });

  test('the clean-up after applying keeps the note of B’s own edit of the same row, which goes alone', async () => {
    await exec(a, "INSERT INTO customers (name, phone) VALUES ('منى', '1')");
    await on(a, syncCycle);
    await on(b, syncCycle);
    await exec(a, "UPDATE customers SET phone = '2'");
    await on(a, syncCycle);
    await exec(b, "UPDATE customers SET address = 'الجيزة'");
    await on(b, pullFromServer);
    expect(await select(b, 'SELECT phone, address FROM customers')).toEqual([{ phone: '2', address: 'الجيزة' }]);
    expect(await on(b, flushDirty)).toBe(1);
    const [event] = await queued(b);
    expect(event.snapshot).toMatchObject({ columns: ['address'], partial: true, data: { address: 'الجيزة' } });
    expect(Object.keys(event.snapshot.data)).toEqual(['address']);
  });
});

describe('apply', () => {
  const snapshotOf = (table: string, uid: string, data: Record<string, unknown>) => ({ uid, table, action: 'update' as const, data });

  test('members that are not columns here are dropped; a child before its parent is applied at the end; an event that cannot be applied is kept, tried again and set aside while the rest arrives', async () => {
    const cat = 'ca'.repeat(16);
    const product = 'bb'.repeat(16);
    const orphanUnit = 'dd'.repeat(16);
    const events = [
      snapshotOf('products', product, { name_ar: 'جبن', sell_price: 30, 'category_id~uid': cat, column_from_the_future: 1 }),
      snapshotOf('categories', cat, { name_ar: 'ألبان' }),
      snapshotOf('product_units', orphanUnit, { unit_name: 'كرتونة', 'product_id~uid': 'ee'.repeat(16) }),
      snapshotOf('customers', 'ff'.repeat(16), { name: 'بعد الفشل' }),
    ];
    let served = false;
    cloud.route('GET', '/api/sync/pull', () => {
      if (served) return { json: { events: [], latestVersion: 14 } };
      served = true;
      return { json: { events: events.map((data, i) => ({ event_id: `e${i + 1}`, version: i + 11, data })), latestVersion: 14 } };
    });
    await putSettings(b, { api_url: cloud.url });
    expect(await on(b, pullFromServer)).toEqual({ pulled: 4 });
    const [row] = await select<{ name_ar: string; category_id: number }>(b, 'SELECT p.name_ar, p.category_id, c.name_ar AS cat FROM products p JOIN categories c ON c.id = p.category_id');
    expect(row).toMatchObject({ name_ar: 'جبن', cat: 'ألبان' });
    expect(await select(b, 'SELECT * FROM product_units')).toEqual([]);
    expect(await select(b, 'SELECT name FROM customers')).toEqual([{ name: 'بعد الفشل' }]);
    // The cursor passes the failed event: it is kept here, not fetched again.
    expect(await select(b, "SELECT value FROM settings WHERE key = 'sync_server_version'")).toEqual([{ value: '14' }]);
    expect(await select(b, 'SELECT * FROM sync_dirty')).toEqual([]);
    const kept = () =>
      select<{ uid: string; attempts: number; set_aside: number; error: string; reason: string }>(b, 'SELECT uid, attempts, set_aside, error, reason FROM sync_failed');
    expect(await kept()).toEqual([{ uid: orphanUnit, attempts: 1, set_aside: 0, error: expect.stringContaining('ee'.repeat(16)), reason: 'missing-parent' }]);

    // Each cycle tries it once more; the last try stores the missing reference as NULL, which the
    // schema refuses, and the event is set aside with that error.
    await on(b, syncCycle);
    expect(await kept()).toMatchObject([{ attempts: 2, set_aside: 0, reason: 'missing-parent' }]);
    await on(b, syncCycle);
    expect(await kept()).toMatchObject([
      { attempts: 3, set_aside: 1, error: expect.stringMatching(/NOT NULL constraint failed: product_units.product_id/), reason: 'database' },
    ]);
    await on(b, syncCycle);
    expect(await kept()).toMatchObject([{ attempts: 3, set_aside: 1 }]);
    expect(await on(b, getKeptEventCounts)).toEqual({ setAside: 1, retrying: 0 });
  });

  test('a table name outside the synchronised set never reaches SQL, however it is spelled', async () => {
    const uid = (n: number) => String(n).repeat(32);
    await exec(b, "INSERT INTO products (name_ar, sell_price, uid) VALUES ('سكر', 30, $1)", [uid(1)]);
    await exec(b, "INSERT INTO customers (name, uid) VALUES ('سعاد', $1)", [uid(2)]);
    await exec(b, "INSERT INTO fiscal_years (year_label, start_date, end_date, uid) VALUES ('2025', '2025-01-01', '2025-12-31', $1)", [uid(3)]);
    pointAt(b);
    const db = await getDb();
    for (const [table, n] of [
      ['PRODUCTS', 1],
      ['main.customers', 2],
      ['customers WHERE 1 OR uid', 2],
      ['fiscal_years', 3],
    ] as const) {
      await applyRemoteChange(db, { uid: uid(n), table, action: 'delete', data: null });
      await applyRemoteChange(db, { uid: uid(n), table, action: 'update', data: { name: 'تغيّر', name_ar: 'تغيّر', year_label: 'تغيّر' } });
    }
    expect(await select(b, 'SELECT name_ar FROM products')).toEqual([{ name_ar: 'سكر' }]);
    expect(await select(b, 'SELECT name FROM customers')).toEqual([{ name: 'سعاد' }]);
    expect(await select(b, 'SELECT year_label FROM fiscal_years')).toEqual([{ year_label: '2025' }]);
  });

  test('a received value shaped like a reference to another statement is refused as not text, never bound as one', async () => {
    pointAt(b);
    const db = await getDb();
    await applyRemoteChange(db, snapshotOf('customers', 'ab'.repeat(16), { name: { $lastInsertId: 0 }, phone: ['0100'] }));
    await applyRemoteChange(db, snapshotOf('customers', 'cd'.repeat(16), { name: 'سمير', phone: ['0100'] }));
    expect(await select(b, 'SELECT name, phone FROM customers')).toEqual([]);
  });

  test('push and pull report a missing key or a refused push; standalone sends nothing', async () => {
    await exec(a, "INSERT INTO customers (name) VALUES ('ليلى')");
    await on(a, flushDirty);
    // The real service refuses a key it does not know, and the event stays for the next try.
    await putSettings(a, { license_key: 'KEY-UNKNOWN' });
    expect(await on(a, syncCycle)).toMatchObject({ pushed: 0, error: 'unknown or disabled account key' });
    expect(await on(a, getPendingCount)).toBe(1);
    await putSettings(a, { license_key: '' });
    expect(await on(a, pushToServer)).toEqual({ pushed: 0, error: 'No license key' });
    await putSettings(a, { license_key: key, api_url: cloud.url, sync_mode: 'standalone' });
    const before = cloud.requests.length;
    expect(await on(a, syncCycle)).toEqual({ pushed: 0, pulled: 0 });
    expect(cloud.requests.length).toBe(before);
  });
});
