// A restore on a syncing till reaches the other till through the real pos-cloud: both end with the
// same rows, those the backup held, however they changed on either till after it was taken.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startPosServe, type PosServe } from '../../support/posServe';
import { pointAt } from '../../support/coreHost';
import { DB, putSettings, select } from '../../support/sql';
import { openShiftOn } from '../../support/twoTills';
import { startRealCloud, type RealCloud } from '../../support/cloud';
import { getDb } from '../../../web/core/db';
import { createCategory, createInvoice, createProduct, updateProduct } from '../../../web/core/data';
import { referenceTarget, syncForeignKeys, syncTables, syncTypedReferences } from '../../../web/sync/syncService';
import { syncCycle } from '../../../web/sync/deviceSync';
import { buildBackupJson, restoreBackupText } from '../../../web/backup/backupFile';

let cloud: RealCloud;
let a: PosServe;
let b: PosServe;
/** Rows each till made for itself before sync was on (its first user): its own, never sent. */
const ownRows = new Set<string>();

beforeAll(async () => {
  cloud = await startRealCloud();
  const key = await cloud.newAccount();
  [a, b] = await Promise.all([startPosServe(), startPosServe()]);
  for (const [i, h] of [a, b].entries()) {
    await h.invoke('plugin:sql|load', { db: DB });
    await putSettings(h, { license_key: key, api_url: cloud.url, device_id: `till-${i}`, sync_mode: 'primary' });
    for (const table of syncTables) for (const r of await select<{ uid: string }>(h, `SELECT uid FROM ${table}`)) ownRows.add(r.uid);
  }
});
afterAll(async () => {
  await Promise.all([a, b].map((h) => h?.stop()));
  await cloud?.close();
});

/** Sync cycles on both tills until two rounds in a row move nothing. */
async function settle(): Promise<void> {
  for (let round = 0, quiet = 0; quiet < 2; round++) {
    expect(round).toBeLessThan(20);
    let moved = 0;
    for (const h of [a, b]) {
      pointAt(h);
      const r = await syncCycle();
      expect(r.error).toBeUndefined();
      moved += r.pushed + r.pulled;
    }
    quiet = moved === 0 ? quiet + 1 : 0;
  }
}

/**
 * Every synchronised row of a till by uid (but its own first rows), each whole: references (typed ones
 * by their row's type) as the uids they point at, without the local id.
 */
async function rowsOf(h: PosServe): Promise<Record<string, Record<string, unknown>>> {
  const out: Record<string, Record<string, unknown>> = {};
  for (const table of syncTables) {
    const refs = [...Object.keys(syncForeignKeys[table] ?? {}), ...Object.keys(syncTypedReferences[table] ?? {})];
    for (const row of await select<Record<string, unknown>>(h, `SELECT * FROM ${table}`)) {
      if (ownRows.has(String(row.uid))) continue;
      const { id: _id, ...rest } = row;
      for (const column of refs) {
        const parent = referenceTarget(table, column, row);
        if (!parent || rest[column] === null || rest[column] === undefined) continue;
        rest[column] = (await select<{ uid: string }>(h, `SELECT uid FROM ${parent} WHERE id = $1`, [rest[column]]))[0]?.uid ?? `missing ${rest[column]}`;
      }
      out[`${table} ${String(rest.uid)}`] = rest;
    }
  }
  return out;
}

test('after a restore on one till, both tills hold the backup\'s rows', async () => {
  pointAt(a);
  const db = await getDb();
  const drinks = await createCategory({ name_ar: 'مشروبات' } as never);
  const tea = await createProduct({ name_ar: 'شاي', sell_price: 10, stock_qty: 5, category_id: drinks } as never);
  const coffee = await createProduct({ name_ar: 'قهوة', sell_price: 20, stock_qty: 8 } as never);
  await db.execute("INSERT INTO customers (name, phone) VALUES ('علي', '0100'), ('منى', '0111')");
  const sale = (number: string, product: number, quantity: number) =>
    createInvoice(
      { invoice_number: number, subtotal: 10 * quantity, total: 10 * quantity, payment_method: 'cash', status: 'completed' } as never,
      [{ product_id: product, product_name: 'x', quantity, unit_price: 10, total: 10 * quantity }] as never,
    );
  // Each till sells within its own shift.
  for (const h of [a, b]) await openShiftOn(h);
  await sale('INV-1', coffee, 1);
  await settle();
  const { json } = await buildBackupJson();
  const backedUp = await rowsOf(a);

  // After the backup, both tills change the shop, and the changes travel.
  await updateProduct(tea, { name_ar: 'شاي أخضر', sell_price: 12 });
  await db.execute("DELETE FROM customers WHERE name = 'منى'");
  await createProduct({ name_ar: 'سكر', sell_price: 30, stock_qty: 1 } as never);
  // A sale: its movement goes with the restore, and the stock it took comes back on both tills.
  await sale('INV-2', tea, 2);
  pointAt(b);
  const bdb = await getDb();
  await bdb.execute("UPDATE customers SET phone = '0199' WHERE name = 'علي'");
  await bdb.execute("INSERT INTO customers (name) VALUES ('سعيد')");
  await bdb.execute("UPDATE products SET sell_price = 25 WHERE name_ar = 'قهوة'");
  await settle();
  expect(await rowsOf(b)).toEqual(await rowsOf(a));
  expect(await rowsOf(a)).not.toEqual(backedUp);

  pointAt(a);
  await restoreBackupText(json);
  expect(await rowsOf(a)).toEqual(backedUp);
  await settle();
  const [ra, rb] = await Promise.all([rowsOf(a), rowsOf(b)]);
  expect(ra).toEqual(backedUp);
  expect(rb).toEqual(ra);
}, 240_000);
