-- An invoice names the customer it was sold to by that customer's uid, which is the same on every
-- till, so that the sale's debt, a return against it and the customer's list of invoices follow that
-- one customer whatever the customer is later called, and whoever else carries the name.
--   NULL  written before invoices named their customer: matched by its customer_name instead;
--   ''    sold to no registered customer (no name, or a name no customer carried);
--   a uid that no customer holds any more: the customer was deleted.
-- customer_name stays on the invoice for its documents and the reports.
ALTER TABLE invoices ADD COLUMN customer_uid TEXT;

-- A customer's last invoices.
CREATE INDEX IF NOT EXISTS idx_invoices_customer_uid ON invoices(customer_uid, created_at);

-- Change capture names the new column among an invoice's changed columns.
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
        || CASE WHEN OLD.created_at IS NOT NEW.created_at THEN 'created_at,' ELSE '' END
        || CASE WHEN OLD.customer_uid IS NOT NEW.customer_uid THEN 'customer_uid,' ELSE '' END,
        CASE WHEN OLD.total IS NOT NEW.total OR OLD.profit IS NOT NEW.profit
            THEN json_object('total', COALESCE(NEW.total, 0) - COALESCE(OLD.total, 0), 'profit', COALESCE(NEW.profit, 0) - COALESCE(OLD.profit, 0)) END);
END;
