// A year of a busy shop (200,000 invoices, 1,000,000 lines with their sale stock-log rows, 20,000
// customers) seeded with the sqlite3 tool, then the customers, returns and invoice history screens'
// own data functions timed through a real pos-serve.
//
//   npx vitest bench --run --config vitest.config.ts bench/customers-history.bench.ts
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { startPosServe, type PosServe } from '../tests/support/posServe';
import { pointAt } from '../tests/support/coreHost';
import { DB } from '../tests/support/sql';
import { loadInvoices } from '../web/pages/customers/invoices';
import { lastInvoicesOf, loadCustomers } from '../web/pages/customers/customers';
import { findReturnableLines } from '../web/pages/customers/returns';

const SEED = `
PRAGMA journal_mode = WAL;
PRAGMA synchronous = OFF;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO products (name_ar, sku, barcode, cost_price, sell_price, stock_qty)
SELECT 'منتج ' || i, 'SKU' || i, printf('62%011d', i), 1 + i % 40, 2 + i % 40, 100000 FROM n;
INSERT INTO product_units (product_id, unit_name, conversion_factor, is_base_unit, is_default)
SELECT id, 'حبة', 1, 1, 1 FROM products;
INSERT INTO product_units (product_id, unit_name, conversion_factor) SELECT id, 'كرتونة', 12 FROM products;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO customers (name, phone, balance, total_purchases, loyalty_points)
SELECT 'عميل ' || i, printf('010%08d', i), CASE WHEN i % 5 = 0 THEN i % 1000 ELSE 0 END, (i * 37) % 50000, (i * 37) % 5000 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)
INSERT INTO invoices (invoice_number, subtotal, total, profit, payment_method, status, customer_name, shift_id, user_id, created_at)
SELECT 'INV-' || (1735689600000 + i * 157680), 100, 114, 30, 'cash', 'completed',
       CASE WHEN i % 3 = 0 THEN 'عميل ' || (i % 20000) END, 1, 1,
       datetime('2025-01-01 06:00:00', '+' || (i * 157) || ' seconds') FROM n;
WITH RECURSIVE k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 4)
INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit)
SELECT i.id, 1 + (i.id * 7 + k.j) % 10000, 'منتج ' || (1 + (i.id * 7 + k.j) % 10000), 1 + k.j, 20, 14, 20 * (1 + k.j), 6 * (1 + k.j)
FROM invoices i, k;
INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id, created_at)
SELECT ii.product_id, -ii.quantity, 'sale (base ×' || CAST(ii.quantity AS INTEGER) || ')', 'invoice', ii.invoice_id, inv.created_at
FROM invoice_items ii JOIN invoices inv ON inv.id = ii.invoice_id;
INSERT INTO invoices (invoice_number, subtotal, total, profit, status, created_at)
VALUES ('INV-1799999999999', 1000, 1000, 300, 'completed', '2025-12-30 12:00:00');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit)
SELECT (SELECT id FROM invoices WHERE invoice_number = 'INV-1799999999999'), i, 'منتج ' || i || ' (كرتونة)', 2, 240, 168, 480, 144 FROM n;
INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id)
SELECT product_id, -24, 'sale (كرتونة ×2)', 'invoice', invoice_id FROM invoice_items
WHERE invoice_id = (SELECT id FROM invoices WHERE invoice_number = 'INV-1799999999999');
INSERT INTO returns (invoice_id, product_id, product_name, quantity, unit_price, total, reason, created_at)
SELECT invoice_id, product_id, product_name, 1, unit_price, unit_price, 'تالف', '2025-12-30 13:00:00'
FROM invoice_items WHERE id % 500 = 0;
COMMIT;
`;

// The last day of the seeded year: the month's period ends here.
const NOW = new Date('2025-12-31T12:00:00Z');
let serve: PosServe;

beforeAll(async () => {
  serve = await startPosServe();
  // The host creates the file and its schema; the rows go in with the sqlite3 tool meanwhile.
  await serve.invoke('plugin:sql|load', { db: DB });
  execFileSync('sqlite3', [`${serve.dataDir}/pos.db`], { input: SEED, maxBuffer: 1 << 26 });
  await serve.invoke('plugin:sql|execute', { db: DB, query: 'ANALYZE', values: [] }).catch(() => {});
  pointAt(serve);
}, 600_000);

afterAll(async () => {
  await serve?.stop();
});

const options = { time: 3000, warmupIterations: 3 };

describe('invoice history, a month', () => {
  bench('no search', async () => {
    await loadInvoices('month', '', NOW);
  }, options);
  bench('search by customer name', async () => {
    await loadInvoices('month', 'عميل 123', NOW);
  }, options);
  bench('search by number fragment', async () => {
    await loadInvoices('month', '99999', NOW);
  }, options);
});

describe('customers', () => {
  bench('debtors only', async () => {
    await loadCustomers('', true);
  }, options);
  bench('search with debtors only', async () => {
    await loadCustomers('0100001', true);
  }, options);
  bench('last invoices of one customer', async () => {
    await lastInvoicesOf('عميل 4321');
  }, options);
});

describe('returns', () => {
  bench('returnable quantities of a 50-line invoice', async () => {
    const lines = await findReturnableLines('INV-1799999999999');
    if (lines?.length !== 50) throw new Error(`expected 50 lines, got ${lines?.length}`);
  }, options);
});
