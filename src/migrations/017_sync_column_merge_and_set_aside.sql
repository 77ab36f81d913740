-- Device sync that merges instead of overwriting. Change notes of an update name the columns that
-- changed, so two tills editing different columns of one row both keep their edits; the outgoing
-- events keep their row, columns and the service's version for deciding which of two edits of one
-- column is the later; events that cannot be applied are kept aside instead of stopping the pull;
-- deleted rows are remembered so that a till joining again does not bring them back; and a shift
-- names the till it belongs to.

ALTER TABLE shifts ADD COLUMN device_id TEXT;

-- Changed columns of an update note, as ",name_ar,sell_price," ("," when nothing changed).
ALTER TABLE sync_dirty ADD COLUMN changed TEXT;
CREATE INDEX IF NOT EXISTS idx_sync_dirty_uid ON sync_dirty(uid) WHERE uid IS NOT NULL;

-- The row an event is about, the columns it writes on an existing row (NULL: all of them; ",":
-- none, it only adds the row where it is missing) and, once sent, the service's version of it.
ALTER TABLE sync_queue ADD COLUMN uid TEXT;
ALTER TABLE sync_queue ADD COLUMN changed TEXT;
UPDATE sync_queue SET uid = json_extract(data, '$.uid') WHERE json_valid(data);
CREATE INDEX IF NOT EXISTS idx_sync_queue_uid ON sync_queue(uid);

-- Received events that could not be applied: tried again in later cycles, then set aside with
-- their error so that the owner sees them and the rest of the shop's changes keep arriving.
CREATE TABLE IF NOT EXISTS sync_failed (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id TEXT,
    version INTEGER,
    table_name TEXT NOT NULL,
    uid TEXT NOT NULL,
    data TEXT NOT NULL,
    error TEXT NOT NULL DEFAULT '',
    attempts INTEGER NOT NULL DEFAULT 0,
    set_aside INTEGER NOT NULL DEFAULT 0,
    created_at TEXT DEFAULT (datetime('now')),
    last_attempt_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_sync_failed_row ON sync_failed(table_name, uid);

-- Rows deleted while sync was on, here or on another till.
CREATE TABLE IF NOT EXISTS sync_tombstones (
    table_name TEXT NOT NULL,
    uid TEXT NOT NULL,
    deleted_at TEXT DEFAULT (datetime('now')),
    PRIMARY KEY (table_name, uid)
);

DROP TRIGGER IF EXISTS trg_categories_cdc_upd;
CREATE TRIGGER trg_categories_cdc_upd AFTER UPDATE ON categories
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('categories', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.name_ar IS NOT NEW.name_ar THEN 'name_ar,' ELSE '' END
        || CASE WHEN OLD.name_en IS NOT NEW.name_en THEN 'name_en,' ELSE '' END
        || CASE WHEN OLD.parent_id IS NOT NEW.parent_id THEN 'parent_id,' ELSE '' END
        || CASE WHEN OLD.sort_order IS NOT NEW.sort_order THEN 'sort_order,' ELSE '' END
        || CASE WHEN OLD.is_active IS NOT NEW.is_active THEN 'is_active,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_products_cdc_upd;
CREATE TRIGGER trg_products_cdc_upd AFTER UPDATE ON products
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('products', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.name_ar IS NOT NEW.name_ar THEN 'name_ar,' ELSE '' END
        || CASE WHEN OLD.name_en IS NOT NEW.name_en THEN 'name_en,' ELSE '' END
        || CASE WHEN OLD.sku IS NOT NEW.sku THEN 'sku,' ELSE '' END
        || CASE WHEN OLD.barcode IS NOT NEW.barcode THEN 'barcode,' ELSE '' END
        || CASE WHEN OLD.category_id IS NOT NEW.category_id THEN 'category_id,' ELSE '' END
        || CASE WHEN OLD.cost_price IS NOT NEW.cost_price THEN 'cost_price,' ELSE '' END
        || CASE WHEN OLD.sell_price IS NOT NEW.sell_price THEN 'sell_price,' ELSE '' END
        || CASE WHEN OLD.stock_qty IS NOT NEW.stock_qty THEN 'stock_qty,' ELSE '' END
        || CASE WHEN OLD.min_stock IS NOT NEW.min_stock THEN 'min_stock,' ELSE '' END
        || CASE WHEN OLD.unit IS NOT NEW.unit THEN 'unit,' ELSE '' END
        || CASE WHEN OLD.image_path IS NOT NEW.image_path THEN 'image_path,' ELSE '' END
        || CASE WHEN OLD.is_active IS NOT NEW.is_active THEN 'is_active,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END
        || CASE WHEN OLD.updated_at IS NOT NEW.updated_at THEN 'updated_at,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_product_units_cdc_upd;
CREATE TRIGGER trg_product_units_cdc_upd AFTER UPDATE ON product_units
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('product_units', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.product_id IS NOT NEW.product_id THEN 'product_id,' ELSE '' END
        || CASE WHEN OLD.unit_name IS NOT NEW.unit_name THEN 'unit_name,' ELSE '' END
        || CASE WHEN OLD.unit_name_en IS NOT NEW.unit_name_en THEN 'unit_name_en,' ELSE '' END
        || CASE WHEN OLD.barcode IS NOT NEW.barcode THEN 'barcode,' ELSE '' END
        || CASE WHEN OLD.conversion_factor IS NOT NEW.conversion_factor THEN 'conversion_factor,' ELSE '' END
        || CASE WHEN OLD.sell_price IS NOT NEW.sell_price THEN 'sell_price,' ELSE '' END
        || CASE WHEN OLD.cost_price IS NOT NEW.cost_price THEN 'cost_price,' ELSE '' END
        || CASE WHEN OLD.is_base_unit IS NOT NEW.is_base_unit THEN 'is_base_unit,' ELSE '' END
        || CASE WHEN OLD.is_default IS NOT NEW.is_default THEN 'is_default,' ELSE '' END
        || CASE WHEN OLD.sort_order IS NOT NEW.sort_order THEN 'sort_order,' ELSE '' END
        || CASE WHEN OLD.wholesale_price IS NOT NEW.wholesale_price THEN 'wholesale_price,' ELSE '' END
        || CASE WHEN OLD.half_wholesale_price IS NOT NEW.half_wholesale_price THEN 'half_wholesale_price,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_invoices_cdc_upd;
CREATE TRIGGER trg_invoices_cdc_upd AFTER UPDATE ON invoices
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('invoices', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.invoice_number IS NOT NEW.invoice_number THEN 'invoice_number,' ELSE '' END
        || CASE WHEN OLD.subtotal IS NOT NEW.subtotal THEN 'subtotal,' ELSE '' END
        || CASE WHEN OLD.discount_amount IS NOT NEW.discount_amount THEN 'discount_amount,' ELSE '' END
        || CASE WHEN OLD.tax_amount IS NOT NEW.tax_amount THEN 'tax_amount,' ELSE '' END
        || CASE WHEN OLD.total IS NOT NEW.total THEN 'total,' ELSE '' END
        || CASE WHEN OLD.profit IS NOT NEW.profit THEN 'profit,' ELSE '' END
        || CASE WHEN OLD.payment_method IS NOT NEW.payment_method THEN 'payment_method,' ELSE '' END
        || CASE WHEN OLD.status IS NOT NEW.status THEN 'status,' ELSE '' END
        || CASE WHEN OLD.customer_name IS NOT NEW.customer_name THEN 'customer_name,' ELSE '' END
        || CASE WHEN OLD.customer_phone IS NOT NEW.customer_phone THEN 'customer_phone,' ELSE '' END
        || CASE WHEN OLD.shift_id IS NOT NEW.shift_id THEN 'shift_id,' ELSE '' END
        || CASE WHEN OLD.user_id IS NOT NEW.user_id THEN 'user_id,' ELSE '' END
        || CASE WHEN OLD.notes IS NOT NEW.notes THEN 'notes,' ELSE '' END
        || CASE WHEN OLD.is_held IS NOT NEW.is_held THEN 'is_held,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_invoice_items_cdc_upd;
CREATE TRIGGER trg_invoice_items_cdc_upd AFTER UPDATE ON invoice_items
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('invoice_items', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.invoice_id IS NOT NEW.invoice_id THEN 'invoice_id,' ELSE '' END
        || CASE WHEN OLD.product_id IS NOT NEW.product_id THEN 'product_id,' ELSE '' END
        || CASE WHEN OLD.product_name IS NOT NEW.product_name THEN 'product_name,' ELSE '' END
        || CASE WHEN OLD.quantity IS NOT NEW.quantity THEN 'quantity,' ELSE '' END
        || CASE WHEN OLD.unit_price IS NOT NEW.unit_price THEN 'unit_price,' ELSE '' END
        || CASE WHEN OLD.cost_price IS NOT NEW.cost_price THEN 'cost_price,' ELSE '' END
        || CASE WHEN OLD.discount IS NOT NEW.discount THEN 'discount,' ELSE '' END
        || CASE WHEN OLD.total IS NOT NEW.total THEN 'total,' ELSE '' END
        || CASE WHEN OLD.profit IS NOT NEW.profit THEN 'profit,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_users_cdc_upd;
CREATE TRIGGER trg_users_cdc_upd AFTER UPDATE ON users
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('users', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.name IS NOT NEW.name THEN 'name,' ELSE '' END
        || CASE WHEN OLD.pin IS NOT NEW.pin THEN 'pin,' ELSE '' END
        || CASE WHEN OLD.role IS NOT NEW.role THEN 'role,' ELSE '' END
        || CASE WHEN OLD.is_active IS NOT NEW.is_active THEN 'is_active,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_shifts_cdc_upd;
CREATE TRIGGER trg_shifts_cdc_upd AFTER UPDATE ON shifts
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('shifts', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.user_id IS NOT NEW.user_id THEN 'user_id,' ELSE '' END
        || CASE WHEN OLD.opening_cash IS NOT NEW.opening_cash THEN 'opening_cash,' ELSE '' END
        || CASE WHEN OLD.closing_cash IS NOT NEW.closing_cash THEN 'closing_cash,' ELSE '' END
        || CASE WHEN OLD.expected_cash IS NOT NEW.expected_cash THEN 'expected_cash,' ELSE '' END
        || CASE WHEN OLD.total_sales IS NOT NEW.total_sales THEN 'total_sales,' ELSE '' END
        || CASE WHEN OLD.total_invoices IS NOT NEW.total_invoices THEN 'total_invoices,' ELSE '' END
        || CASE WHEN OLD.status IS NOT NEW.status THEN 'status,' ELSE '' END
        || CASE WHEN OLD.opened_at IS NOT NEW.opened_at THEN 'opened_at,' ELSE '' END
        || CASE WHEN OLD.closed_at IS NOT NEW.closed_at THEN 'closed_at,' ELSE '' END
        || CASE WHEN OLD.device_id IS NOT NEW.device_id THEN 'device_id,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_expenses_cdc_upd;
CREATE TRIGGER trg_expenses_cdc_upd AFTER UPDATE ON expenses
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('expenses', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.title IS NOT NEW.title THEN 'title,' ELSE '' END
        || CASE WHEN OLD.amount IS NOT NEW.amount THEN 'amount,' ELSE '' END
        || CASE WHEN OLD.category IS NOT NEW.category THEN 'category,' ELSE '' END
        || CASE WHEN OLD.notes IS NOT NEW.notes THEN 'notes,' ELSE '' END
        || CASE WHEN OLD.shift_id IS NOT NEW.shift_id THEN 'shift_id,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_stock_log_cdc_upd;
CREATE TRIGGER trg_stock_log_cdc_upd AFTER UPDATE ON stock_log
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('stock_log', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.product_id IS NOT NEW.product_id THEN 'product_id,' ELSE '' END
        || CASE WHEN OLD.change_qty IS NOT NEW.change_qty THEN 'change_qty,' ELSE '' END
        || CASE WHEN OLD.reason IS NOT NEW.reason THEN 'reason,' ELSE '' END
        || CASE WHEN OLD.reference_type IS NOT NEW.reference_type THEN 'reference_type,' ELSE '' END
        || CASE WHEN OLD.reference_id IS NOT NEW.reference_id THEN 'reference_id,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_suppliers_cdc_upd;
CREATE TRIGGER trg_suppliers_cdc_upd AFTER UPDATE ON suppliers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('suppliers', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.name IS NOT NEW.name THEN 'name,' ELSE '' END
        || CASE WHEN OLD.company IS NOT NEW.company THEN 'company,' ELSE '' END
        || CASE WHEN OLD.phone IS NOT NEW.phone THEN 'phone,' ELSE '' END
        || CASE WHEN OLD.email IS NOT NEW.email THEN 'email,' ELSE '' END
        || CASE WHEN OLD.address IS NOT NEW.address THEN 'address,' ELSE '' END
        || CASE WHEN OLD.notes IS NOT NEW.notes THEN 'notes,' ELSE '' END
        || CASE WHEN OLD.is_active IS NOT NEW.is_active THEN 'is_active,' ELSE '' END
        || CASE WHEN OLD.total_orders IS NOT NEW.total_orders THEN 'total_orders,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_purchase_orders_cdc_upd;
CREATE TRIGGER trg_purchase_orders_cdc_upd AFTER UPDATE ON purchase_orders
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('purchase_orders', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.po_number IS NOT NEW.po_number THEN 'po_number,' ELSE '' END
        || CASE WHEN OLD.supplier_id IS NOT NEW.supplier_id THEN 'supplier_id,' ELSE '' END
        || CASE WHEN OLD.status IS NOT NEW.status THEN 'status,' ELSE '' END
        || CASE WHEN OLD.total IS NOT NEW.total THEN 'total,' ELSE '' END
        || CASE WHEN OLD.notes IS NOT NEW.notes THEN 'notes,' ELSE '' END
        || CASE WHEN OLD.expected_date IS NOT NEW.expected_date THEN 'expected_date,' ELSE '' END
        || CASE WHEN OLD.received_date IS NOT NEW.received_date THEN 'received_date,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_purchase_order_items_cdc_upd;
CREATE TRIGGER trg_purchase_order_items_cdc_upd AFTER UPDATE ON purchase_order_items
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('purchase_order_items', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.po_id IS NOT NEW.po_id THEN 'po_id,' ELSE '' END
        || CASE WHEN OLD.product_id IS NOT NEW.product_id THEN 'product_id,' ELSE '' END
        || CASE WHEN OLD.product_name IS NOT NEW.product_name THEN 'product_name,' ELSE '' END
        || CASE WHEN OLD.quantity IS NOT NEW.quantity THEN 'quantity,' ELSE '' END
        || CASE WHEN OLD.received_qty IS NOT NEW.received_qty THEN 'received_qty,' ELSE '' END
        || CASE WHEN OLD.unit_cost IS NOT NEW.unit_cost THEN 'unit_cost,' ELSE '' END
        || CASE WHEN OLD.total IS NOT NEW.total THEN 'total,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_customers_cdc_upd;
CREATE TRIGGER trg_customers_cdc_upd AFTER UPDATE ON customers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('customers', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.name IS NOT NEW.name THEN 'name,' ELSE '' END
        || CASE WHEN OLD.phone IS NOT NEW.phone THEN 'phone,' ELSE '' END
        || CASE WHEN OLD.email IS NOT NEW.email THEN 'email,' ELSE '' END
        || CASE WHEN OLD.address IS NOT NEW.address THEN 'address,' ELSE '' END
        || CASE WHEN OLD.loyalty_points IS NOT NEW.loyalty_points THEN 'loyalty_points,' ELSE '' END
        || CASE WHEN OLD.total_purchases IS NOT NEW.total_purchases THEN 'total_purchases,' ELSE '' END
        || CASE WHEN OLD.notes IS NOT NEW.notes THEN 'notes,' ELSE '' END
        || CASE WHEN OLD.is_active IS NOT NEW.is_active THEN 'is_active,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END
        || CASE WHEN OLD.customer_type IS NOT NEW.customer_type THEN 'customer_type,' ELSE '' END
        || CASE WHEN OLD.credit_limit IS NOT NEW.credit_limit THEN 'credit_limit,' ELSE '' END
        || CASE WHEN OLD.balance IS NOT NEW.balance THEN 'balance,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_stocktakes_cdc_upd;
CREATE TRIGGER trg_stocktakes_cdc_upd AFTER UPDATE ON stocktakes
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('stocktakes', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.name IS NOT NEW.name THEN 'name,' ELSE '' END
        || CASE WHEN OLD.status IS NOT NEW.status THEN 'status,' ELSE '' END
        || CASE WHEN OLD.total_items IS NOT NEW.total_items THEN 'total_items,' ELSE '' END
        || CASE WHEN OLD.variance_count IS NOT NEW.variance_count THEN 'variance_count,' ELSE '' END
        || CASE WHEN OLD.variance_value IS NOT NEW.variance_value THEN 'variance_value,' ELSE '' END
        || CASE WHEN OLD.notes IS NOT NEW.notes THEN 'notes,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END
        || CASE WHEN OLD.completed_at IS NOT NEW.completed_at THEN 'completed_at,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_stocktake_items_cdc_upd;
CREATE TRIGGER trg_stocktake_items_cdc_upd AFTER UPDATE ON stocktake_items
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('stocktake_items', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.stocktake_id IS NOT NEW.stocktake_id THEN 'stocktake_id,' ELSE '' END
        || CASE WHEN OLD.product_id IS NOT NEW.product_id THEN 'product_id,' ELSE '' END
        || CASE WHEN OLD.product_name IS NOT NEW.product_name THEN 'product_name,' ELSE '' END
        || CASE WHEN OLD.system_qty IS NOT NEW.system_qty THEN 'system_qty,' ELSE '' END
        || CASE WHEN OLD.counted_qty IS NOT NEW.counted_qty THEN 'counted_qty,' ELSE '' END
        || CASE WHEN OLD.variance IS NOT NEW.variance THEN 'variance,' ELSE '' END
        || CASE WHEN OLD.status IS NOT NEW.status THEN 'status,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_discounts_cdc_upd;
CREATE TRIGGER trg_discounts_cdc_upd AFTER UPDATE ON discounts
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('discounts', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.code IS NOT NEW.code THEN 'code,' ELSE '' END
        || CASE WHEN OLD.type IS NOT NEW.type THEN 'type,' ELSE '' END
        || CASE WHEN OLD.value IS NOT NEW.value THEN 'value,' ELSE '' END
        || CASE WHEN OLD.min_purchase IS NOT NEW.min_purchase THEN 'min_purchase,' ELSE '' END
        || CASE WHEN OLD.max_uses IS NOT NEW.max_uses THEN 'max_uses,' ELSE '' END
        || CASE WHEN OLD.used_count IS NOT NEW.used_count THEN 'used_count,' ELSE '' END
        || CASE WHEN OLD.start_date IS NOT NEW.start_date THEN 'start_date,' ELSE '' END
        || CASE WHEN OLD.end_date IS NOT NEW.end_date THEN 'end_date,' ELSE '' END
        || CASE WHEN OLD.is_active IS NOT NEW.is_active THEN 'is_active,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_returns_cdc_upd;
CREATE TRIGGER trg_returns_cdc_upd AFTER UPDATE ON returns
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('returns', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.invoice_id IS NOT NEW.invoice_id THEN 'invoice_id,' ELSE '' END
        || CASE WHEN OLD.product_id IS NOT NEW.product_id THEN 'product_id,' ELSE '' END
        || CASE WHEN OLD.product_name IS NOT NEW.product_name THEN 'product_name,' ELSE '' END
        || CASE WHEN OLD.quantity IS NOT NEW.quantity THEN 'quantity,' ELSE '' END
        || CASE WHEN OLD.unit_price IS NOT NEW.unit_price THEN 'unit_price,' ELSE '' END
        || CASE WHEN OLD.total IS NOT NEW.total THEN 'total,' ELSE '' END
        || CASE WHEN OLD.reason IS NOT NEW.reason THEN 'reason,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_vouchers_cdc_upd;
CREATE TRIGGER trg_vouchers_cdc_upd AFTER UPDATE ON vouchers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('vouchers', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.voucher_number IS NOT NEW.voucher_number THEN 'voucher_number,' ELSE '' END
        || CASE WHEN OLD.type IS NOT NEW.type THEN 'type,' ELSE '' END
        || CASE WHEN OLD.amount IS NOT NEW.amount THEN 'amount,' ELSE '' END
        || CASE WHEN OLD.description IS NOT NEW.description THEN 'description,' ELSE '' END
        || CASE WHEN OLD.category IS NOT NEW.category THEN 'category,' ELSE '' END
        || CASE WHEN OLD.reference_type IS NOT NEW.reference_type THEN 'reference_type,' ELSE '' END
        || CASE WHEN OLD.reference_id IS NOT NEW.reference_id THEN 'reference_id,' ELSE '' END
        || CASE WHEN OLD.reference_name IS NOT NEW.reference_name THEN 'reference_name,' ELSE '' END
        || CASE WHEN OLD.payment_method IS NOT NEW.payment_method THEN 'payment_method,' ELSE '' END
        || CASE WHEN OLD.shift_id IS NOT NEW.shift_id THEN 'shift_id,' ELSE '' END
        || CASE WHEN OLD.user_id IS NOT NEW.user_id THEN 'user_id,' ELSE '' END
        || CASE WHEN OLD.notes IS NOT NEW.notes THEN 'notes,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_restaurant_tables_cdc_upd;
CREATE TRIGGER trg_restaurant_tables_cdc_upd AFTER UPDATE ON restaurant_tables
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('restaurant_tables', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.name IS NOT NEW.name THEN 'name,' ELSE '' END
        || CASE WHEN OLD.capacity IS NOT NEW.capacity THEN 'capacity,' ELSE '' END
        || CASE WHEN OLD.status IS NOT NEW.status THEN 'status,' ELSE '' END
        || CASE WHEN OLD.floor IS NOT NEW.floor THEN 'floor,' ELSE '' END
        || CASE WHEN OLD.position_x IS NOT NEW.position_x THEN 'position_x,' ELSE '' END
        || CASE WHEN OLD.position_y IS NOT NEW.position_y THEN 'position_y,' ELSE '' END
        || CASE WHEN OLD.shape IS NOT NEW.shape THEN 'shape,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END);
END;

DROP TRIGGER IF EXISTS trg_table_orders_cdc_upd;
CREATE TRIGGER trg_table_orders_cdc_upd AFTER UPDATE ON table_orders
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed) VALUES ('table_orders', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.table_id IS NOT NEW.table_id THEN 'table_id,' ELSE '' END
        || CASE WHEN OLD.status IS NOT NEW.status THEN 'status,' ELSE '' END
        || CASE WHEN OLD.items IS NOT NEW.items THEN 'items,' ELSE '' END
        || CASE WHEN OLD.subtotal IS NOT NEW.subtotal THEN 'subtotal,' ELSE '' END
        || CASE WHEN OLD.total IS NOT NEW.total THEN 'total,' ELSE '' END
        || CASE WHEN OLD.waiter IS NOT NEW.waiter THEN 'waiter,' ELSE '' END
        || CASE WHEN OLD.notes IS NOT NEW.notes THEN 'notes,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END
        || CASE WHEN OLD.completed_at IS NOT NEW.completed_at THEN 'completed_at,' ELSE '' END);
END;

