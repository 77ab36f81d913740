// Seeds a shop's database with generated data for benchmarks: a catalogue with two selling units
// per product, customers, and a year of sales spread over every day. Runs the sqlite3 tool on the
// file of a stopped host (the schema must already be there).
import { execFileSync } from 'node:child_process';

export interface ShopSize {
  products: number;
  /** Invoice lines; invoices hold five lines each. */
  lines: number;
  customers: number;
  /** Stock-log rows spread over the same year (none when absent). */
  movements?: number;
}

export const BIG_SHOP: ShopSize = { products: 100_000, lines: 1_000_000, customers: 20_000 };
export const SMALL_SHOP: ShopSize = { products: 2_000, lines: 10_000, customers: 200 };

export function seedShopSql({ products, lines, customers, movements = 0 }: ShopSize): string {
  const invoices = Math.ceil(lines / 5);
  // Nine sales for each purchase receipt; the uid is given so the uid trigger writes nothing more.
  const stockLog =
    movements > 0
      ? `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${movements - 1})
INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id, created_at, uid)
SELECT 1 + (i * 7919) % ${products}, CASE WHEN i % 10 = 0 THEN 12 ELSE -1 END,
       CASE WHEN i % 10 = 0 THEN 'أمر شراء PO-SEED' ELSE 'sale (base ×1)' END,
       CASE WHEN i % 10 = 0 THEN 'purchase_order' ELSE 'invoice' END, 1 + i / 5,
       datetime('2025-01-01', '+' || (i * 31536000 / ${movements}) || ' seconds'), lower(hex(randomblob(16))) FROM n;`
      : '';
  // The month sums of product sales are filled once from the lines rather than line by line.
  return `
PRAGMA journal_mode = WAL;
PRAGMA synchronous = OFF;
BEGIN;
INSERT INTO derived_paused (reason) VALUES ('seed');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)
INSERT INTO categories (id, name_ar, name_en) SELECT i, 'قسم ' || i, 'Category ' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${products})
INSERT INTO products (id, name_ar, name_en, sku, barcode, category_id, cost_price, sell_price, stock_qty, min_stock)
SELECT i, 'منتج رقم ' || i, 'Product ' || i, 'SKU' || i, printf('622%010d', i), 1 + i % 50,
       round(5 + (i % 97) * 0.75, 2), round(7 + (i % 97) * 1.05, 2), 100 + i % 40, 5 FROM n;
INSERT INTO product_units (product_id, unit_name, unit_name_en, barcode, conversion_factor, sell_price, cost_price, is_base_unit, is_default, sort_order)
SELECT id, 'حبة', 'Piece', '', 1, sell_price, cost_price, 1, 1, 0 FROM products;
INSERT INTO product_units (product_id, unit_name, unit_name_en, barcode, conversion_factor, sell_price, cost_price, is_base_unit, is_default, sort_order)
SELECT id, 'كرتونة', 'Carton', printf('623%010d', id), 12, sell_price * 11, cost_price * 12, 0, 0, 1 FROM products;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${customers})
INSERT INTO customers (id, name, phone, balance, total_purchases) SELECT i, 'عميل ' || i, '010' || printf('%08d', i), CASE WHEN i % 4 = 0 THEN i % 900 ELSE 0 END, i * 3 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${invoices})
INSERT INTO invoices (id, invoice_number, subtotal, tax_amount, total, profit, payment_method, customer_name, created_at)
SELECT i, 'INV-' || (1700000000000 + i), 100, 14, 114, 25, CASE i % 5 WHEN 0 THEN 'visa' WHEN 1 THEN 'deferred' ELSE 'cash' END,
       CASE WHEN i % 7 = 0 THEN 'عميل ' || (1 + i % ${customers}) ELSE NULL END,
       datetime('2025-01-01', '+' || (i * 31536000 / ${invoices}) || ' seconds') FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${lines - 1})
INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit)
SELECT 1 + i / 5, 1 + (i * 7919) % ${products}, 'منتج رقم ' || (1 + (i * 7919) % ${products}), 1 + i % 3, 20, 15, 20 * (1 + i % 3), 5 * (1 + i % 3) FROM n;
${stockLog}
DELETE FROM sales_by_product_month;
DELETE FROM sales_month_totals;
INSERT INTO sales_by_product_month SELECT * FROM sales_by_product_month_source;
INSERT INTO sales_month_totals SELECT * FROM sales_month_totals_source;
DELETE FROM derived_paused;
COMMIT;
`;
}

/** Writes the generated shop into the database file at `dbPath`. */
export function seedShop(dbPath: string, size: ShopSize): void {
  execFileSync('sqlite3', [dbPath], { input: seedShopSql(size), stdio: ['pipe', 'ignore', 'inherit'], maxBuffer: 1 << 26 });
}
