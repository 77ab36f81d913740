-- Row identity shared across devices: a uid on every business table, filled on insert.

ALTER TABLE categories ADD COLUMN uid TEXT;
UPDATE categories SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_categories_uid ON categories(uid);
CREATE TRIGGER IF NOT EXISTS trg_categories_uid AFTER INSERT ON categories
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE categories SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE products ADD COLUMN uid TEXT;
UPDATE products SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_products_uid ON products(uid);
CREATE TRIGGER IF NOT EXISTS trg_products_uid AFTER INSERT ON products
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE products SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE product_units ADD COLUMN uid TEXT;
UPDATE product_units SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_product_units_uid ON product_units(uid);
CREATE TRIGGER IF NOT EXISTS trg_product_units_uid AFTER INSERT ON product_units
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE product_units SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE invoices ADD COLUMN uid TEXT;
UPDATE invoices SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_invoices_uid ON invoices(uid);
CREATE TRIGGER IF NOT EXISTS trg_invoices_uid AFTER INSERT ON invoices
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE invoices SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE invoice_items ADD COLUMN uid TEXT;
UPDATE invoice_items SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_invoice_items_uid ON invoice_items(uid);
CREATE TRIGGER IF NOT EXISTS trg_invoice_items_uid AFTER INSERT ON invoice_items
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE invoice_items SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE users ADD COLUMN uid TEXT;
UPDATE users SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_users_uid ON users(uid);
CREATE TRIGGER IF NOT EXISTS trg_users_uid AFTER INSERT ON users
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE users SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE shifts ADD COLUMN uid TEXT;
UPDATE shifts SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_shifts_uid ON shifts(uid);
CREATE TRIGGER IF NOT EXISTS trg_shifts_uid AFTER INSERT ON shifts
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE shifts SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE expenses ADD COLUMN uid TEXT;
UPDATE expenses SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_expenses_uid ON expenses(uid);
CREATE TRIGGER IF NOT EXISTS trg_expenses_uid AFTER INSERT ON expenses
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE expenses SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE stock_log ADD COLUMN uid TEXT;
UPDATE stock_log SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_stock_log_uid ON stock_log(uid);
CREATE TRIGGER IF NOT EXISTS trg_stock_log_uid AFTER INSERT ON stock_log
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE stock_log SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE suppliers ADD COLUMN uid TEXT;
UPDATE suppliers SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_suppliers_uid ON suppliers(uid);
CREATE TRIGGER IF NOT EXISTS trg_suppliers_uid AFTER INSERT ON suppliers
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE suppliers SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE purchase_orders ADD COLUMN uid TEXT;
UPDATE purchase_orders SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_purchase_orders_uid ON purchase_orders(uid);
CREATE TRIGGER IF NOT EXISTS trg_purchase_orders_uid AFTER INSERT ON purchase_orders
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE purchase_orders SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE purchase_order_items ADD COLUMN uid TEXT;
UPDATE purchase_order_items SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_purchase_order_items_uid ON purchase_order_items(uid);
CREATE TRIGGER IF NOT EXISTS trg_purchase_order_items_uid AFTER INSERT ON purchase_order_items
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE purchase_order_items SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE customers ADD COLUMN uid TEXT;
UPDATE customers SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_customers_uid ON customers(uid);
CREATE TRIGGER IF NOT EXISTS trg_customers_uid AFTER INSERT ON customers
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE customers SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE stocktakes ADD COLUMN uid TEXT;
UPDATE stocktakes SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_stocktakes_uid ON stocktakes(uid);
CREATE TRIGGER IF NOT EXISTS trg_stocktakes_uid AFTER INSERT ON stocktakes
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE stocktakes SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE stocktake_items ADD COLUMN uid TEXT;
UPDATE stocktake_items SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_stocktake_items_uid ON stocktake_items(uid);
CREATE TRIGGER IF NOT EXISTS trg_stocktake_items_uid AFTER INSERT ON stocktake_items
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE stocktake_items SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE discounts ADD COLUMN uid TEXT;
UPDATE discounts SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_discounts_uid ON discounts(uid);
CREATE TRIGGER IF NOT EXISTS trg_discounts_uid AFTER INSERT ON discounts
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE discounts SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE returns ADD COLUMN uid TEXT;
UPDATE returns SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_returns_uid ON returns(uid);
CREATE TRIGGER IF NOT EXISTS trg_returns_uid AFTER INSERT ON returns
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE returns SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE vouchers ADD COLUMN uid TEXT;
UPDATE vouchers SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_vouchers_uid ON vouchers(uid);
CREATE TRIGGER IF NOT EXISTS trg_vouchers_uid AFTER INSERT ON vouchers
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE vouchers SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE fiscal_years ADD COLUMN uid TEXT;
UPDATE fiscal_years SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_fiscal_years_uid ON fiscal_years(uid);
CREATE TRIGGER IF NOT EXISTS trg_fiscal_years_uid AFTER INSERT ON fiscal_years
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE fiscal_years SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE fiscal_year_snapshots ADD COLUMN uid TEXT;
UPDATE fiscal_year_snapshots SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_fiscal_year_snapshots_uid ON fiscal_year_snapshots(uid);
CREATE TRIGGER IF NOT EXISTS trg_fiscal_year_snapshots_uid AFTER INSERT ON fiscal_year_snapshots
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE fiscal_year_snapshots SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE restaurant_tables ADD COLUMN uid TEXT;
UPDATE restaurant_tables SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_restaurant_tables_uid ON restaurant_tables(uid);
CREATE TRIGGER IF NOT EXISTS trg_restaurant_tables_uid AFTER INSERT ON restaurant_tables
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE restaurant_tables SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE table_orders ADD COLUMN uid TEXT;
UPDATE table_orders SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_table_orders_uid ON table_orders(uid);
CREATE TRIGGER IF NOT EXISTS trg_table_orders_uid AFTER INSERT ON table_orders
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE table_orders SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;

ALTER TABLE activity_log ADD COLUMN uid TEXT;
UPDATE activity_log SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL OR uid = '';
CREATE UNIQUE INDEX IF NOT EXISTS idx_activity_log_uid ON activity_log(uid);
CREATE TRIGGER IF NOT EXISTS trg_activity_log_uid AFTER INSERT ON activity_log
WHEN NEW.uid IS NULL OR NEW.uid = ''
BEGIN
    UPDATE activity_log SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id;
END;
