-- Change capture: while device sync is on (setting sync_mode present and not 'standalone'),
-- every insert, update and delete of a synchronised table is noted in sync_dirty.

CREATE TABLE IF NOT EXISTS sync_dirty (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    table_name TEXT NOT NULL,
    row_id INTEGER NOT NULL,
    uid TEXT,
    action TEXT NOT NULL,
    created_at TEXT DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_sync_dirty_tbl ON sync_dirty(table_name);

CREATE TRIGGER IF NOT EXISTS trg_categories_cdc_ins AFTER INSERT ON categories
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('categories', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_categories_cdc_upd AFTER UPDATE ON categories
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('categories', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_categories_cdc_del AFTER DELETE ON categories
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('categories', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_products_cdc_ins AFTER INSERT ON products
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('products', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_products_cdc_upd AFTER UPDATE ON products
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('products', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_products_cdc_del AFTER DELETE ON products
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('products', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_product_units_cdc_ins AFTER INSERT ON product_units
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('product_units', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_product_units_cdc_upd AFTER UPDATE ON product_units
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('product_units', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_product_units_cdc_del AFTER DELETE ON product_units
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('product_units', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_invoices_cdc_ins AFTER INSERT ON invoices
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('invoices', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_invoices_cdc_upd AFTER UPDATE ON invoices
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('invoices', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_invoices_cdc_del AFTER DELETE ON invoices
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('invoices', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_invoice_items_cdc_ins AFTER INSERT ON invoice_items
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('invoice_items', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_invoice_items_cdc_upd AFTER UPDATE ON invoice_items
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('invoice_items', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_invoice_items_cdc_del AFTER DELETE ON invoice_items
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('invoice_items', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_users_cdc_ins AFTER INSERT ON users
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('users', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_users_cdc_upd AFTER UPDATE ON users
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('users', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_users_cdc_del AFTER DELETE ON users
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('users', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_shifts_cdc_ins AFTER INSERT ON shifts
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('shifts', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_shifts_cdc_upd AFTER UPDATE ON shifts
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('shifts', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_shifts_cdc_del AFTER DELETE ON shifts
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('shifts', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_expenses_cdc_ins AFTER INSERT ON expenses
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('expenses', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_expenses_cdc_upd AFTER UPDATE ON expenses
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('expenses', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_expenses_cdc_del AFTER DELETE ON expenses
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('expenses', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_stock_log_cdc_ins AFTER INSERT ON stock_log
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('stock_log', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_stock_log_cdc_upd AFTER UPDATE ON stock_log
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('stock_log', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_stock_log_cdc_del AFTER DELETE ON stock_log
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('stock_log', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_suppliers_cdc_ins AFTER INSERT ON suppliers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('suppliers', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_suppliers_cdc_upd AFTER UPDATE ON suppliers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('suppliers', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_suppliers_cdc_del AFTER DELETE ON suppliers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('suppliers', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_purchase_orders_cdc_ins AFTER INSERT ON purchase_orders
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('purchase_orders', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_purchase_orders_cdc_upd AFTER UPDATE ON purchase_orders
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('purchase_orders', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_purchase_orders_cdc_del AFTER DELETE ON purchase_orders
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('purchase_orders', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_purchase_order_items_cdc_ins AFTER INSERT ON purchase_order_items
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('purchase_order_items', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_purchase_order_items_cdc_upd AFTER UPDATE ON purchase_order_items
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('purchase_order_items', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_purchase_order_items_cdc_del AFTER DELETE ON purchase_order_items
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('purchase_order_items', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_customers_cdc_ins AFTER INSERT ON customers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('customers', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_customers_cdc_upd AFTER UPDATE ON customers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('customers', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_customers_cdc_del AFTER DELETE ON customers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('customers', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_stocktakes_cdc_ins AFTER INSERT ON stocktakes
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('stocktakes', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_stocktakes_cdc_upd AFTER UPDATE ON stocktakes
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('stocktakes', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_stocktakes_cdc_del AFTER DELETE ON stocktakes
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('stocktakes', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_stocktake_items_cdc_ins AFTER INSERT ON stocktake_items
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('stocktake_items', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_stocktake_items_cdc_upd AFTER UPDATE ON stocktake_items
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('stocktake_items', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_stocktake_items_cdc_del AFTER DELETE ON stocktake_items
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('stocktake_items', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_discounts_cdc_ins AFTER INSERT ON discounts
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('discounts', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_discounts_cdc_upd AFTER UPDATE ON discounts
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('discounts', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_discounts_cdc_del AFTER DELETE ON discounts
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('discounts', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_returns_cdc_ins AFTER INSERT ON returns
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('returns', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_returns_cdc_upd AFTER UPDATE ON returns
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('returns', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_returns_cdc_del AFTER DELETE ON returns
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('returns', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_vouchers_cdc_ins AFTER INSERT ON vouchers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('vouchers', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_vouchers_cdc_upd AFTER UPDATE ON vouchers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('vouchers', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_vouchers_cdc_del AFTER DELETE ON vouchers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('vouchers', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_restaurant_tables_cdc_ins AFTER INSERT ON restaurant_tables
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('restaurant_tables', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_restaurant_tables_cdc_upd AFTER UPDATE ON restaurant_tables
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('restaurant_tables', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_restaurant_tables_cdc_del AFTER DELETE ON restaurant_tables
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('restaurant_tables', OLD.id, OLD.uid, 'delete');
END;

CREATE TRIGGER IF NOT EXISTS trg_table_orders_cdc_ins AFTER INSERT ON table_orders
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('table_orders', NEW.id, NULL, 'insert');
END;
CREATE TRIGGER IF NOT EXISTS trg_table_orders_cdc_upd AFTER UPDATE ON table_orders
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('table_orders', NEW.id, NEW.uid, 'update');
END;
CREATE TRIGGER IF NOT EXISTS trg_table_orders_cdc_del AFTER DELETE ON table_orders
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ('table_orders', OLD.id, OLD.uid, 'delete');
END;
