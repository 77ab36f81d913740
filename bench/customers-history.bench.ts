// The reads of the customers, returns and invoice history screens on a year of a busy shop,
// timed through the real host with the screens' own data functions. BENCH_SIZE=big seeds
// 200,000 invoices (1,000,000 lines, each with the sale's stock-log row) and 20,000 customers;
// the default is a small smoke run. Prints the median and slowest of each; never fails on time.
//
//   BENCH_SIZE=big npx vitest run --config bench/vitest.bench.config.ts bench/customers-history.bench.ts
import { execFileSync } from 'node:child_process';
import { test } from 'vitest';
import { BIG_SHOP, SMALL_SHOP } from './seedShop';
import { medianOf, seededHostForBench, sortedTimes } from './shopHost';
import { loadInvoices } from '../web/pages/customers/invoices';
import { lastInvoicesOf, loadCustomers } from '../web/pages/customers/customers';
import { findReturnableLines } from '../web/pages/customers/returns';

const size = process.env.BENCH_SIZE === 'big' ? BIG_SHOP : SMALL_SHOP;
const BIG_INVOICE = 'INV-1799999999999';

// What the sale writes beside its lines (one stock-log row each), a 50-line invoice sold in
// cartons, and some returns.
const EXTRA = `
PRAGMA synchronous = OFF;
BEGIN;
INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id, created_at)
SELECT ii.product_id, -ii.quantity, 'sale (base ×' || CAST(ii.quantity AS INTEGER) || ')', 'invoice', ii.invoice_id, inv.created_at
FROM invoice_items ii JOIN invoices inv ON inv.id = ii.invoice_id;
INSERT INTO invoices (invoice_number, subtotal, total, profit, status, created_at)
VALUES ('${BIG_INVOICE}', 24000, 24000, 6000, 'completed', '2025-12-30 12:00:00');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit)
SELECT (SELECT id FROM invoices WHERE invoice_number = '${BIG_INVOICE}'), i, 'منتج رقم ' || i || ' (كرتونة)', 2, 240, 180, 480, 120 FROM n;
INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id)
SELECT product_id, -24, 'sale (كرتونة ×2)', 'invoice', invoice_id FROM invoice_items
WHERE invoice_id = (SELECT id FROM invoices WHERE invoice_number = '${BIG_INVOICE}');
INSERT INTO returns (invoice_id, product_id, product_name, quantity, unit_price, total, reason, created_at)
SELECT invoice_id, product_id, product_name, 1, unit_price, unit_price, 'تالف', '2025-12-30 13:00:00'
FROM invoice_items WHERE id % 500 = 0;
COMMIT;
ANALYZE;
`;

// The last day of the seeded year: the month's period ends here.
const NOW = new Date('2025-12-31T12:00:00Z');
seededHostForBench(size, { more: (file) => execFileSync('sqlite3', [file], { input: EXTRA, stdio: ['pipe', 'ignore', 'inherit'] }) });

/** Runs `fn` a few times after a warm-up and prints the median and the slowest run. */
async function timed(label: string, fn: () => Promise<unknown>, runs = 15): Promise<void> {
  const times = await sortedTimes(runs, fn, 1);
  const median = medianOf(times);
  console.log(`${label.padEnd(48)} median ${median.toFixed(1).padStart(7)} ms   max ${times[times.length - 1].toFixed(1).padStart(7)} ms`);
}

test('customers, returns and invoice history reads', async () => {
  console.log(`shop: ${size.lines} invoice lines, ${size.customers} customers`);
  await timed('invoice history, a month, no search', () => loadInvoices('month', '', NOW));
  await timed('invoice history, a month, customer name search', () => loadInvoices('month', 'عميل 123', NOW));
  await timed('invoice history, a month, number fragment search', () => loadInvoices('month', '99999', NOW));
  const debtors = (await loadCustomers('', true)).length;
  await timed(`customer list, debtor filter (${debtors} rows)`, () => loadCustomers('', true));
  await timed('customer list, debtor filter and a search', () => loadCustomers('0100001', true));
  // The seeded invoices predate the customer reference: they are found by the customer's name.
  await timed("a customer's last invoices", () => lastInvoicesOf({ name: 'عميل 4321', uid: '0'.repeat(32) }));
  await timed('returnable quantities of a 50-line invoice', async () => {
    const lines = await findReturnableLines(BIG_INVOICE);
    if (lines?.length !== 50) throw new Error(`expected 50 lines, got ${lines?.length}`);
  });
});
