// Device sync throughput between two real installations through the real pos-cloud: a catalogue
// made on till A before sync was on reaches till B once A turns sync on, then a year of sales made
// with sync on does. Rows are written straight into A's file (with sync on, its change capture
// notes them as the screens' writes would); each till then runs its sync cycle, which goes on page
// after page until nothing is left. Prints the times and rates; fails only when the rows do not
// all arrive (a measurement that cannot be made), never on a time.
// BENCH_SIZE=big: 100,000 products with two selling units each, and 200,000 invoices of three lines
// (about 40 minutes): BENCH_SIZE=big npx vitest run --config bench/vitest.bench.config.ts bench/sync.bench.ts
import path from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { pointAt } from '../tests/support/coreHost';
import { startPosServe, type PosServe } from '../tests/support/posServe';
import { DB, putSettings, select } from '../tests/support/sql';
import { startRealCloud, type RealCloud } from '../tests/support/cloud';
import { syncCycle } from '../web/sync/deviceSync';
import { registerDeviceLocally } from '../web/sync/devices';
import { execFileSync } from 'node:child_process';

const big = process.env.BENCH_SIZE === 'big';
const PRODUCTS = big ? 100_000 : 2_000;
const INVOICES = big ? 200_000 : 1_000;
const LINES_PER_INVOICE = 3;

let cloud: RealCloud;
let a: PosServe;
let b: PosServe;

beforeAll(async () => {
  cloud = await startRealCloud();
  const key = await cloud.newAccount('bench');
  [a, b] = await Promise.all([startPosServe(), startPosServe()]);
  for (const [host, id, mode] of [
    [a, 'bench-a', 'standalone'],
    [b, 'bench-b', 'secondary'],
  ] as const) {
    await host.invoke('plugin:sql|load', { db: DB });
    await putSettings(host, { license_key: key, api_url: cloud.url, device_id: id, sync_mode: mode, sync_server_version: '0' });
  }
});
afterAll(async () => {
  await Promise.all([a?.stop(), b?.stop()]);
  await cloud?.close();
});

/** Writes rows into A's file with its connection closed; the change capture notes each of them. */
async function writeOnA(sql: string): Promise<void> {
  await a.invoke('plugin:sql|close', {});
  execFileSync('sqlite3', [path.join(a.dataDir, 'pos.db')], {
    input: `PRAGMA synchronous = OFF;\nBEGIN;\n${sql}\nCOMMIT;\n`,
    stdio: ['pipe', 'ignore', 'inherit'],
  });
  await a.invoke('plugin:sql|load', { db: DB });
}

/** Runs one host's sync cycle to the end; its time in seconds and what it moved. */
async function cycleOn(host: PosServe): Promise<{ seconds: number; pushed: number; pulled: number }> {
  pointAt(host);
  const start = performance.now();
  const r = await syncCycle();
  if (r.error !== undefined) throw new Error(`the sync cycle failed: ${r.error}`);
  return { seconds: (performance.now() - start) / 1000, pushed: r.pushed, pulled: r.pulled };
}

const count = async (host: PosServe, table: string) => (await select<{ n: number }>(host, `SELECT COUNT(*) AS n FROM ${table}`))[0].n;

async function report(label: string, rows: number): Promise<void> {
  const sent = await cycleOn(a);
  const received = await cycleOn(b);
  const total = sent.seconds + received.seconds;
  const rate = (n: number, s: number) => `${Math.round(n / Math.max(s, 0.001)).toLocaleString('en')}/s`;
  console.log(
    `${label}: ${rows.toLocaleString('en')} rows\n` +
      `  A flush and push: ${sent.pushed.toLocaleString('en')} events in ${sent.seconds.toFixed(1)} s (${rate(sent.pushed, sent.seconds)})\n` +
      `  B pull and apply: ${received.pulled.toLocaleString('en')} events in ${received.seconds.toFixed(1)} s (${rate(received.pulled, received.seconds)})\n` +
      `  A to B: ${total.toFixed(1)} s (${(total / 60).toFixed(1)} min)`,
  );
}

test('a catalogue made on A before sync was on reaches B', async () => {
  await writeOnA(`
INSERT INTO categories (name_ar) VALUES ('مشروبات'), ('معلبات'), ('منظفات');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${PRODUCTS})
INSERT INTO products (name_ar, name_en, sku, barcode, category_id, cost_price, sell_price, stock_qty, unit)
SELECT 'منتج رقم ' || i, 'Product ' || i, 'SKU' || i, printf('62%011d', i), 1 + i % 3, 1 + i % 50, 1.5 + i % 50, 1000, 'piece' FROM n;
INSERT INTO product_units (product_id, unit_name, unit_name_en, barcode, conversion_factor, sell_price, cost_price, is_base_unit, is_default, sort_order)
SELECT id, 'حبة', 'piece', barcode, 1, sell_price, cost_price, 1, 1, 0 FROM products;
INSERT INTO product_units (product_id, unit_name, unit_name_en, barcode, conversion_factor, sell_price, cost_price, is_base_unit, is_default, sort_order)
SELECT id, 'كرتونة', 'box', printf('63%011d', id), 12, sell_price * 12, cost_price * 12, 0, 0, 1 FROM products;`);
  pointAt(a);
  const start = performance.now();
  await registerDeviceLocally('A', 'primary');
  console.log(`turning sync on at A (noting every row): ${((performance.now() - start) / 1000).toFixed(1)} s`);
  await report('catalogue', PRODUCTS * 3 + 3);
  expect(await count(b, 'products')).toBe(PRODUCTS);
  expect(await count(b, 'product_units')).toBe(PRODUCTS * 2);
});

test('a year of sales on A reaches B', async () => {
  const lines = INVOICES * LINES_PER_INVOICE;
  await writeOnA(`
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${INVOICES})
INSERT INTO invoices (invoice_number, subtotal, total, profit, payment_method, status, created_at)
SELECT 'INV-' || (1700000000000 + i), 30, 30, 6, 'cash', 'completed', datetime('2025-01-01', '+' || (i * 31536000 / ${INVOICES}) || ' seconds') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${lines - 1})
INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit)
SELECT (SELECT MIN(id) FROM invoices) + i / ${LINES_PER_INVOICE}, 1 + (i * 7919) % ${PRODUCTS}, 'منتج', 1, 10, 8, 10, 2 FROM n;
INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id, created_at)
SELECT it.product_id, -1, 'sale (base ×1)', 'invoice', it.invoice_id, i.created_at FROM invoice_items it JOIN invoices i ON i.id = it.invoice_id;
UPDATE products SET stock_qty = stock_qty - sold.n, updated_at = datetime('now')
FROM (SELECT product_id, COUNT(*) AS n FROM invoice_items GROUP BY product_id) AS sold WHERE sold.product_id = products.id;`);
  await report('year of sales', INVOICES + lines * 2);
  expect(await count(b, 'invoices')).toBe(INVOICES);
  expect(await count(b, 'invoice_items')).toBe(lines);
  expect(await count(b, 'stock_log')).toBe(lines);
  const stock = (host: PosServe) => select<{ s: number }>(host, 'SELECT SUM(stock_qty) AS s FROM products');
  expect(await stock(b)).toEqual(await stock(a));
});
