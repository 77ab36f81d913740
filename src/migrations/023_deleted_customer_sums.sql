-- A customer's delete remembers his debt, purchases and points as this till held them when he was
-- deleted. They travel with the delete, and a till whose own figures differ (a sale on account, a
-- payment or a return the deleting till had not received) keeps him instead of losing his account.

-- For a delete note: the running sums the row held when it went, as a JSON object {"balance": 23}.
ALTER TABLE sync_dirty ADD COLUMN held TEXT;

DROP TRIGGER IF EXISTS trg_customers_cdc_del;
CREATE TRIGGER trg_customers_cdc_del AFTER DELETE ON customers
WHEN COALESCE((SELECT value FROM settings WHERE key = 'sync_mode'), 'standalone') <> 'standalone'
BEGIN
    INSERT INTO sync_dirty (table_name, row_id, uid, action, held) VALUES ('customers', OLD.id, OLD.uid, 'delete',
        json_object('balance', CAST(COALESCE(OLD.balance, 0) AS REAL), 'total_purchases', CAST(COALESCE(OLD.total_purchases, 0) AS REAL),
            'loyalty_points', CAST(COALESCE(OLD.loyalty_points, 0) AS REAL)));
END;
