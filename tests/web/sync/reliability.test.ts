// Two installations of one shop edit at random while their sync cycles run through the real
// pos-cloud, which is stopped twice in the middle and started again on the same data and port.
// Afterwards both hold the same rows in every column, every product's stock is its start plus both
// sides' movements, and each movement made is there once on each side.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { startPosServe, type PosServe } from '../../support/posServe';
import { pointAt } from '../../support/coreHost';
import { DB, putSettings, select } from '../../support/sql';
import { startRealCloud, type RealCloud } from '../../support/cloud';
import { allSyncedRows } from '../../support/syncRows';
import { openShiftOn } from '../../support/twoTills';
import { getDb } from '../../../web/core/db';
import { createInvoice, createProduct, deleteProduct, updateProduct } from '../../../web/core/data';
import { syncTables } from '../../../web/sync/syncService';
import { syncCycle } from '../../../web/sync/deviceSync';

const EDITS = 200;
let cloud: RealCloud;
const hosts: PosServe[] = [];

beforeAll(async () => {
  cloud = await startRealCloud();
  const key = await cloud.newAccount();
  hosts.push(...(await Promise.all([startPosServe(), startPosServe()])));
  for (const [i, h] of hosts.entries()) {
    await h.invoke('plugin:sql|load', { db: DB });
    await putSettings(h, { license_key: key, api_url: cloud.url, device_id: `device-${i}`, sync_mode: 'primary' });
  }
});
afterAll(async () => {
  await Promise.all(hosts.map((h) => h.stop()));
  await cloud?.close();
});

/** A small seeded generator, so a failure can be replayed. */
function random(seed: number) {
  let s = seed >>> 0;
  return (n: number) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s % n;
  };
}

interface Side {
  host: PosServe;
  name: string;
  pick: (n: number) => number;
  customers: number[];
  products: number[];
  sales: number;
}

/** Expected stock per product uid: its stock when made plus both sides' movements. */
const expected = new Map<string, number>();
/** Movement rows made per product uid (a product's delete takes its rows along). */
const movements = new Map<string, number>();
const addStock = (uid: string, qty: number) => expected.set(uid, (expected.get(uid) ?? 0) + qty);
const addMove = (uid: string, qty: number) => {
  addStock(uid, qty);
  movements.set(uid, (movements.get(uid) ?? 0) + 1);
};

async function uidOf(table: string, id: number): Promise<string> {
  const db = await getDb();
  const [row] = await db.select<{ uid: string }>(`SELECT uid FROM ${table} WHERE id = $1`, [id]);
  return row.uid;
}

async function edit(side: Side, shared: { id: number; uid: string }[]): Promise<void> {
  const db = await getDb();
  const roll = side.pick(100);
  if (roll < 40) {
    const product = shared[side.pick(shared.length)];
    const qty = 1 + side.pick(3);
    const [local] = await db.select<{ id: number }>('SELECT id FROM products WHERE uid = $1', [product.uid]);
    await createInvoice(
      { invoice_number: `${side.name}-${++side.sales}`, subtotal: qty * 5, total: qty * 5, payment_method: 'cash', status: 'completed' },
      [{ product_id: local.id, product_name: 'shared', quantity: qty, unit_price: 5, total: qty * 5 }],
    );
    addMove(product.uid, -qty);
  } else if (roll < 55) {
    const own = side.products.length > 0 && side.pick(2) === 0;
    const target = own ? { uid: await uidOf('products', side.products[side.pick(side.products.length)]) } : shared[side.pick(shared.length)];
    const change = side.pick(11) - 5 || 1;
    await db.batch([
      { sql: 'UPDATE products SET stock_qty = stock_qty + $1 WHERE uid = $2', values: [change, target.uid] },
      {
        sql: "INSERT INTO stock_log (product_id, change_qty, reason, reference_type) SELECT id, $1, 'adjust', 'manual' FROM products WHERE uid = $2",
        values: [change, target.uid],
      },
    ]);
    addMove(target.uid, change);
  } else if (roll < 70) {
    const r = await db.execute('INSERT INTO customers (name, phone) VALUES ($1, $2)', [`${side.name} عميل`, String(side.pick(1e6))]);
    side.customers.push(r.lastInsertId);
  } else if (roll < 80 && side.customers.length) {
    await db.execute('UPDATE customers SET phone = $1 WHERE id = $2', [String(side.pick(1e6)), side.customers[side.pick(side.customers.length)]]);
  } else if (roll < 85 && side.customers.length) {
    const [id] = side.customers.splice(side.pick(side.customers.length), 1);
    await db.execute('DELETE FROM customers WHERE id = $1', [id]);
  } else if (roll < 93) {
    const stock = 20 + side.pick(10);
    const id = await createProduct({ name_ar: `${side.name} منتج`, sell_price: 10, stock_qty: stock } as never);
    side.products.push(id);
    addStock(await uidOf('products', id), stock);
  } else if (roll < 97 && side.products.length) {
    await updateProduct(side.products[side.pick(side.products.length)], { sell_price: 10 + side.pick(50) });
  } else if (side.products.length) {
    const [id] = side.products.splice(side.pick(side.products.length), 1);
    const uid = await uidOf('products', id);
    await deleteProduct(id);
    expected.delete(uid);
    movements.delete(uid);
  }
}

async function stocks(host: PosServe): Promise<Map<string, number>> {
  const rows = await select<{ uid: string; stock_qty: number }>(host, 'SELECT uid, stock_qty FROM products');
  return new Map(rows.map((r) => [r.uid, r.stock_qty]));
}

test('two installations editing at random through two service outages end with the same rows and stock', async () => {
  const [a, b] = hosts;
  // Rows each installation made for itself at setup (its first user) are its own and never edited.
  const seeded = new Set<string>();
  for (const h of hosts)
    for (const table of syncTables) for (const r of await select<{ uid: string }>(h, `SELECT uid FROM ${table}`)) seeded.add(r.uid);
  // Each installation sells within its own shift.
  for (const h of hosts) await openShiftOn(h);
  pointAt(a);
  const shared: { id: number; uid: string }[] = [];
  for (let i = 0; i < 4; i++) {
    const id = await createProduct({ name_ar: `مشترك ${i}`, sell_price: 5, stock_qty: 1000 } as never);
    shared.push({ id, uid: await uidOf('products', id) });
    addStock(shared[i].uid, 1000);
  }
  await syncCycle();
  pointAt(b);
  await syncCycle();

  const sides: Side[] = [
    { host: a, name: 'A', pick: random(7), customers: [], products: [], sales: 0 },
    { host: b, name: 'B', pick: random(11), customers: [], products: [], sales: 0 },
  ];
  for (let i = 0; i < EDITS; i += 10) {
    if (i === 60 || i === 130) await cloud.stop();
    if (i === 90 || i === 160) await cloud.restart();
    const down = (i >= 60 && i < 90) || (i >= 130 && i < 160);
    for (const side of sides) {
      pointAt(side.host);
      // The cycle runs while the next ten edits are made on the same installation.
      const cycle = syncCycle();
      for (let k = 0; k < 10; k++) await edit(side, shared);
      const result = await cycle;
      // While the service is away every cycle reports it, and nothing is lost for that.
      if (down) expect(result.error, `edit ${i}`).toBeDefined();
    }
  }

  for (let round = 0, quiet = 0; quiet < 2; round++) {
    expect(round).toBeLessThan(20);
    let moves = 0;
    for (const side of sides) {
      pointAt(side.host);
      const r = await syncCycle();
      expect(r.error).toBeUndefined();
      moves += r.pushed + r.pulled;
    }
    quiet = moves === 0 ? quiet + 1 : 0;
  }

  // Both hold the same rows, column by column (references compared by the uid they name).
  const [ra, rb] = await Promise.all([a, b].map((h) => allSyncedRows(h, seeded)));
  for (const table of syncTables) expect(rb[table], table).toEqual(ra[table]);
  const [sa, sb] = await Promise.all([stocks(a), stocks(b)]);
  expect(Object.fromEntries(sa)).toEqual(Object.fromEntries(expected));
  expect(Object.fromEntries(sb)).toEqual(Object.fromEntries(expected));
  // Each movement made exists once on each side.
  const made = [...movements.values()].reduce((x, y) => x + y, 0);
  for (const h of [a, b])
    expect(await select(h, 'SELECT COUNT(*) AS n, COUNT(DISTINCT uid) AS d FROM stock_log')).toEqual([{ n: made, d: made }]);
}, 600_000);
