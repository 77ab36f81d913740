-- Running sums that several tills add to: a customer's balance, purchases and points, a coupon's
-- use count, and an invoice's total and profit (lowered by its returns). Each till notes the change
-- an update made to such a column (NEW - OLD) beside the changed columns, so that the change travels
-- and is added on the other tills, and two tills adding between syncs both count. A received change
-- is added once: the events whose changes were added are remembered by id.

-- The changes of running-sum columns an update made, as a JSON object {"balance": 28.5}.
ALTER TABLE sync_dirty ADD COLUMN deltas TEXT;
-- The same for an outgoing event: what this till added to each running sum since its last event.
ALTER TABLE sync_queue ADD COLUMN deltas TEXT;

-- Received events whose running-sum changes were added here.
CREATE TABLE IF NOT EXISTS sync_applied (
    event_id TEXT PRIMARY KEY,
    applied_at TEXT DEFAULT (datetime('now'))
);

DROP TRIGGER IF EXISTS trg_customers_cdc_upd;
CREATE TRIGGER trg_customers_cdc_upd AFTER UPDATE ON customers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed, deltas) VALUES ('customers', NEW.id, NEW.uid, 'update', ','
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
        || CASE WHEN OLD.balance IS NOT NEW.balance THEN 'balance,' ELSE '' END,
        CASE WHEN OLD.balance IS NOT NEW.balance OR OLD.total_purchases IS NOT NEW.total_purchases OR OLD.loyalty_points IS NOT NEW.loyalty_points
            THEN json_object('balance', COALESCE(NEW.balance, 0) - COALESCE(OLD.balance, 0), 'total_purchases', COALESCE(NEW.total_purchases, 0) - COALESCE(OLD.total_purchases, 0), 'loyalty_points', COALESCE(NEW.loyalty_points, 0) - COALESCE(OLD.loyalty_points, 0)) END);
END;

DROP TRIGGER IF EXISTS trg_discounts_cdc_upd;
CREATE TRIGGER trg_discounts_cdc_upd AFTER UPDATE ON discounts
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed, deltas) VALUES ('discounts', NEW.id, NEW.uid, 'update', ','
        || CASE WHEN OLD.code IS NOT NEW.code THEN 'code,' ELSE '' END
        || CASE WHEN OLD.type IS NOT NEW.type THEN 'type,' ELSE '' END
        || CASE WHEN OLD.value IS NOT NEW.value THEN 'value,' ELSE '' END
        || CASE WHEN OLD.min_purchase IS NOT NEW.min_purchase THEN 'min_purchase,' ELSE '' END
        || CASE WHEN OLD.max_uses IS NOT NEW.max_uses THEN 'max_uses,' ELSE '' END
        || CASE WHEN OLD.used_count IS NOT NEW.used_count THEN 'used_count,' ELSE '' END
        || CASE WHEN OLD.start_date IS NOT NEW.start_date THEN 'start_date,' ELSE '' END
        || CASE WHEN OLD.end_date IS NOT NEW.end_date THEN 'end_date,' ELSE '' END
        || CASE WHEN OLD.is_active IS NOT NEW.is_active THEN 'is_active,' ELSE '' END
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END,
        CASE WHEN OLD.used_count IS NOT NEW.used_count
            THEN json_object('used_count', COALESCE(NEW.used_count, 0) - COALESCE(OLD.used_count, 0)) END);
END;

DROP TRIGGER IF EXISTS trg_invoices_cdc_upd;
CREATE TRIGGER trg_invoices_cdc_upd AFTER UPDATE ON invoices
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, changed, deltas) VALUES ('invoices', NEW.id, NEW.uid, 'update', ','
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
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END,
        CASE WHEN OLD.total IS NOT NEW.total OR OLD.profit IS NOT NEW.profit
            THEN json_object('total', COALESCE(NEW.total, 0) - COALESCE(OLD.total, 0), 'profit', COALESCE(NEW.profit, 0) - COALESCE(OLD.profit, 0)) END);
END;
