// Two real installations (two pos-serve hosts with their own data folders) syncing through the real
// pos-cloud: edits made on both before either syncs converge column by column, saving a product
// keeps its selling units, typed stock travels as a movement, a till that joins receives the shop
// as it is, and an event that cannot be applied is set aside while the rest keeps arriving.
import { beforeAll, describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { pointAt } from '../../support/coreHost';
import { exec, select } from '../../support/sql';
import { on, openShiftOn, twoTills } from '../../support/twoTills';
import { allSyncedRows, syncedRows } from '../../support/syncRows';
import { createInvoice, createProductWithUnits, getProductUnits } from '../../../web/core/data';
import { storeProduct } from '../../../web/pages/catalogue/productSave';
import { formFromProduct } from '../../../web/pages/catalogue/productForm';
import { newUnitEntry, unitEntryFromRow, type UnitEntry } from '../../../web/pages/catalogue/units';
import { syncCycle } from '../../../web/sync/deviceSync';
import { registerDeviceLocally } from '../../../web/sync/devices';
import { getKeptEventCounts } from '../../../web/sync/applyChanges';
import { syncTables } from '../../../web/sync/syncService';
import { ADD_DISCOUNTS_NAME } from '../../../web/core/schema';
import { hashPin } from '../../../web/auth/pin';

const tills = twoTills();
let a: PosServe;
let b: PosServe;
beforeAll(() => {
  ({ a, b } = tills);
});
const { join, rounds } = tills;

async function productRow(host: PosServe) {
  const rows = Object.values(await syncedRows(host, 'products'));
  expect(rows).toHaveLength(1);
  return rows[0];
}

const base: UnitEntry = { ...newUnitEntry([]), unit_name: 'حبة', unit_name_en: 'piece', is_base_unit: 1, is_default: 1 };
const carton: UnitEntry = { ...base, unit_name: 'كرتونة', unit_name_en: 'box', barcode: '6220001', conversion_factor: 12, sell_price: 90, is_base_unit: 0, is_default: 0, sort_order: 1 };

/** A product made on A with two selling units and stock 30, received by B. */
async function sharedProduct(): Promise<void> {
  await join();
  await on(a, () => createProductWithUnits({ name_ar: 'شاي', sell_price: 8, cost_price: 5, stock_qty: 30, barcode: '6220000' }, [base, carton]));
  await rounds(1);
  expect((await productRow(b)).stock_qty).toBe(30);
}

/** Saves the product on the products screen of a till, with `change` applied to the form. */
async function saveOn(host: PosServe, change: Record<string, unknown>): Promise<void> {
  await on(host, async () => {
    const [row] = await select<Record<string, unknown>>(host, 'SELECT * FROM products');
    const units = (await getProductUnits(row.id as number)).map((u) => unitEntryFromRow(u as unknown as Record<string, unknown>));
    await storeProduct(row.id as number, { ...formFromProduct(row), ...change }, units);
  });
}

describe('edits made on both tills before either syncs', () => {
  test.each([
    ['different columns both survive', { sell_price: 30 }, { name_ar: 'شاي أخضر' }, 'a', { sell_price: 30, name_ar: 'شاي أخضر' }],
    ['the same column: the edit the service took last wins (B’s)', { sell_price: 30 }, { sell_price: 40 }, 'a', { sell_price: 40 }],
    ['the same column: the edit the service took last wins (A’s)', { sell_price: 30 }, { sell_price: 40 }, 'b', { sell_price: 30 }],
  ] as const)('%s', async (_name, onA, onB, first, expected) => {
    await sharedProduct();
    await saveOn(a, onA);
    await saveOn(b, onB);
    const [x, y] = first === 'a' ? [a, b] : [b, a];
    for (let i = 0; i < 3; i++) for (const host of [x, y]) expect((await on(host, () => syncCycle())).error).toBeUndefined();
    const [ra, rb] = [await productRow(a), await productRow(b)];
    expect(ra).toMatchObject(expected);
    expect(rb).toEqual(ra);
    // Each save kept the units as they were: two rows, their uids unchanged, one carton barcode.
    const [ua, ub] = [await syncedRows(a, 'product_units'), await syncedRows(b, 'product_units')];
    expect(Object.keys(ua)).toHaveLength(2);
    expect(ub).toEqual(ua);
  });

  test('saving a product keeps its selling units: edited in place, a new one added, a removed one deleted on both tills', async () => {
    await sharedProduct();
    const before = await syncedRows(a, 'product_units');
    await on(a, async () => {
      const [row] = await select<Record<string, unknown>>(a, 'SELECT * FROM products');
      const units = (await getProductUnits(row.id as number)).map((u) => unitEntryFromRow(u as unknown as Record<string, unknown>));
      const edited = units.map((u) => (u.is_base_unit ? u : { ...u, sell_price: 95 }));
      await storeProduct(row.id as number, formFromProduct(row), [...edited, { ...carton, unit_name: 'علبة', barcode: '6220002', conversion_factor: 6, sell_price: null, sort_order: 2 }]);
    });
    await rounds(1);
    const after = await syncedRows(b, 'product_units');
    expect(after).toEqual(await syncedRows(a, 'product_units'));
    for (const uid of Object.keys(before)) expect(after[uid]).toBeDefined();
    expect(Object.values(after).map((u) => [u.unit_name, u.sell_price])).toEqual(
      expect.arrayContaining([['كرتونة', 95], ['علبة', null]]),
    );
    // Removing the new unit on B removes it on A, and the others stay.
    await on(b, async () => {
      const [row] = await select<Record<string, unknown>>(b, 'SELECT * FROM products');
      const units = (await getProductUnits(row.id as number)).map((u) => unitEntryFromRow(u as unknown as Record<string, unknown>));
      await storeProduct(row.id as number, formFromProduct(row), units.filter((u) => u.unit_name !== 'علبة'));
    });
    await rounds(2);
    expect(Object.keys(await syncedRows(a, 'product_units')).sort()).toEqual(Object.keys(before).sort());
  });

  test('stock typed on the products screen travels as a movement, beside a sale on the other till', async () => {
    await sharedProduct();
    await saveOn(a, { stock_qty: 45 });
    await openShiftOn(b);
    await on(b, async () => {
      const [p] = await select<{ id: number }>(b, 'SELECT id FROM products');
      await createInvoice(
        { invoice_number: 'INV-B1', subtotal: 16, total: 16, payment_method: 'cash', status: 'completed' },
        [{ product_id: p.id, product_name: 'شاي', quantity: 2, unit_price: 8, total: 16 }],
      );
    });
    await rounds(2);
    for (const host of [a, b]) {
      expect((await productRow(host)).stock_qty).toBe(43);
      expect(await select(host, 'SELECT change_qty, reason FROM stock_log ORDER BY change_qty')).toEqual([
        { change_qty: -2, reason: expect.stringMatching(/^sale/) },
        { change_qty: 15, reason: 'manual_count' },
      ]);
    }
    expect(await productRow(b)).toEqual(await productRow(a));
  });

  test('a column the change capture does not name (added by a screen) travels with each edit', async () => {
    await exec(a, ADD_DISCOUNTS_NAME).catch(() => undefined);
    await join();
    await exec(a, "INSERT INTO discounts (code, name, value) VALUES ('EID', 'عيد', 10)");
    await rounds(1);
    // B's coupons screen adds the column only now, while the interface keeps running.
    await exec(b, ADD_DISCOUNTS_NAME).catch(() => undefined);
    await exec(a, "UPDATE discounts SET name = 'عيد الفطر'");
    await rounds(1);
    expect(await select(b, 'SELECT code, name FROM discounts')).toEqual([{ code: 'EID', name: 'عيد الفطر' }]);
  });

  test.each([
    ['a delete beats an edit the service took later', 'a'],
    ['a delete beats an edit the service took earlier', 'b'],
  ] as const)('%s', async (_name, first) => {
    await join();
    await on(a, () => exec(a, "INSERT INTO customers (name, phone) VALUES ('منى', '1')"));
    await rounds(1);
    await exec(a, 'DELETE FROM customers');
    await exec(b, "UPDATE customers SET phone = '2'");
    const [x, y] = first === 'a' ? [a, b] : [b, a];
    for (let i = 0; i < 2; i++) for (const host of [x, y]) await on(host, () => syncCycle());
    expect(await select(a, 'SELECT * FROM customers')).toEqual([]);
    expect(await select(b, 'SELECT * FROM customers')).toEqual([]);
  });
});

/**
 * A row in each of the 20 synchronised tables, written on A while it is standalone, rows that refer
 * to others referring to A's own; fails when a synchronised table is left empty, so a table added
 * to the set must be filled here too.
 */
async function fillEveryTable(): Promise<void> {
  pointAt(a);
  const productId = await createProductWithUnits({ name_ar: 'أرز', sell_price: 20, stock_qty: 50, barcode: '6221000' }, [base]);
  await exec(a, "INSERT INTO categories (name_ar) VALUES ('حبوب')");
  await exec(a, "INSERT INTO categories (name_ar, parent_id) SELECT 'أرز بسمتي', id FROM categories");
  await exec(a, 'UPDATE products SET category_id = (SELECT MAX(id) FROM categories)');
  // A user such as one till may send another: a manager with a PIN in its salted stored form.
  await exec(a, "INSERT INTO users (name, pin, role) VALUES ('مدير', $1, 'manager')", [await hashPin('1111')]);
  await exec(a, "INSERT INTO shifts (user_id, opening_cash, status) SELECT id, 100, 'open' FROM users");
  await createInvoice(
    { invoice_number: 'INV-A1', subtotal: 60, total: 60, payment_method: 'cash', status: 'completed' },
    [{ product_id: productId, product_name: 'أرز', quantity: 3, unit_price: 20, total: 60 }],
  );
  await exec(a, "INSERT INTO customers (name, phone) VALUES ('كريم', '0100')");
  await exec(a, "INSERT INTO expenses (title, amount, shift_id) SELECT 'كهرباء', 40, id FROM shifts");
  await exec(a, "INSERT INTO suppliers (name) VALUES ('المورد')");
  await exec(a, "INSERT INTO purchase_orders (po_number, supplier_id) SELECT 'PO-1', id FROM suppliers");
  await exec(a, "INSERT INTO purchase_order_items (po_id, product_id, product_name, quantity, unit_cost, total) SELECT po.id, $1, 'أرز', 10, 12, 120 FROM purchase_orders po", [productId]);
  await exec(a, "INSERT INTO stocktakes (name) VALUES ('جرد')");
  await exec(a, "INSERT INTO stocktake_items (stocktake_id, product_id, product_name, system_qty) SELECT id, $1, 'أرز', 47 FROM stocktakes", [productId]);
  await exec(a, "INSERT INTO discounts (code, value) VALUES ('EID', 10)");
  await exec(
    a,
    'INSERT INTO returns (invoice_id, product_id, invoice_item_id, product_name, quantity, unit_price, total) ' +
      "SELECT invoice_id, product_id, id, 'أرز', 1, 20, 20 FROM invoice_items",
  );
  await exec(
    a,
    'INSERT INTO vouchers (voucher_number, type, amount, reference_type, reference_id, shift_id, user_id) ' +
      "SELECT 'V-1', 'receipt', 15, 'customer', c.id, s.id, s.user_id FROM customers c, shifts s",
  );
  await exec(a, "INSERT INTO restaurant_tables (name) VALUES ('طاولة 1')");
  await exec(a, "INSERT INTO table_orders (table_id, items) SELECT id, '[]' FROM restaurant_tables");
  for (const table of syncTables) expect((await select<{ n: number }>(a, `SELECT COUNT(*) AS n FROM ${table}`))[0].n, table).toBeGreaterThan(0);
}

describe('a till that joins', () => {
  test('receives every row made before sync was on, in each synchronised table, with each product’s stock, and sends its own', async () => {
    // Made on both tills while they were standalone.
    await fillEveryTable();
    await exec(b, "INSERT INTO customers (name, phone) VALUES ('سلمى', '0111')");
    expect((await productRow(a)).stock_qty).toBe(47);

    await join();
    await rounds(2);
    const [ra, rb] = [await allSyncedRows(a), await allSyncedRows(b)];
    expect(rb).toEqual(ra);
    for (const table of syncTables) expect(Object.keys(rb[table]).length, table).toBeGreaterThan(0);
    expect(Object.keys(ra.customers)).toHaveLength(2);
    expect(Object.keys(ra.invoice_items)).toHaveLength(1);
    expect((await productRow(b)).stock_qty).toBe(47);
    // Turning sync on claimed the till's shifts made before.
    expect(Object.values(rb.shifts).map((s) => s.device_id)).toEqual(['till-a']);
    for (const host of [a, b]) expect(await select(host, 'SELECT error FROM sync_failed')).toEqual([]);
  });

  test('notes for sending the rows of exactly the synchronised tables', async () => {
    await fillEveryTable();
    await on(a, () => registerDeviceLocally('الكاشير', 'primary'));
    const seeded = await select<{ table_name: string }>(a, "SELECT DISTINCT table_name FROM sync_dirty WHERE action = 'seed' ORDER BY table_name");
    expect(seeded.map((r) => r.table_name)).toEqual([...syncTables].sort());
  });

  test('that left and joins again brings back no row deleted meanwhile', async () => {
    await join();
    await exec(a, "INSERT INTO customers (name) VALUES ('باقٍ'), ('يُحذف')");
    await rounds(1);
    await on(b, () => registerDeviceLocally('المخزن', 'standalone'));
    await exec(a, "DELETE FROM customers WHERE name = 'يُحذف'");
    await on(a, () => syncCycle());
    await on(b, () => registerDeviceLocally('المخزن', 'secondary'));
    await rounds(2);
    expect(await select(a, 'SELECT name FROM customers')).toEqual([{ name: 'باقٍ' }]);
    expect(await select(b, 'SELECT name FROM customers')).toEqual([{ name: 'باقٍ' }]);
  });
});

test('an event that cannot be applied is set aside after three cycles and everything after it arrives', async () => {
  // Both tills imported the same file while standalone: the same barcodes under other uids.
  for (const host of [a, b])
    await exec(
      host,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5) " +
        "INSERT INTO products (name_ar, sell_price, barcode) SELECT 'مستورد ' || i, 10, '62290' || i FROM n",
    );
  await join();
  await exec(a, "INSERT INTO products (name_ar, sell_price, barcode) VALUES ('جديد', 12, '6229999')");
  await exec(a, "INSERT INTO customers (name) VALUES ('بعدها')");
  await rounds(1);
  // B holds its own five and A's new rows; A's five collide with B's barcodes and wait.
  expect(await select(b, "SELECT name_ar FROM products WHERE barcode = '6229999'")).toEqual([{ name_ar: 'جديد' }]);
  expect(await select(b, 'SELECT name FROM customers')).toEqual([{ name: 'بعدها' }]);
  expect(await on(b, getKeptEventCounts)).toEqual({ setAside: 0, retrying: 5 });
  await rounds(2);
  expect(await on(b, getKeptEventCounts)).toEqual({ setAside: 5, retrying: 0 });
  const [kept] = await select<{ error: string }>(b, 'SELECT error FROM sync_failed LIMIT 1');
  expect(kept.error).toMatch(/UNIQUE constraint failed: products.barcode/);
  // Newer changes keep arriving.
  await exec(a, "UPDATE customers SET phone = '0123'");
  await rounds(1);
  expect(await select(b, 'SELECT phone FROM customers')).toEqual([{ phone: '0123' }]);
});
