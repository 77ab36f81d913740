-- Money paid into or out of a drawer names the till and the shift it was paid from, so that each
-- till's closing counts its own drawer: expenses and vouchers gain the till, returns the shift and
-- the till, and a return also records the part of its refund taken off the customer's debt (the
-- rest was paid in cash).

ALTER TABLE expenses ADD COLUMN device_id TEXT;
ALTER TABLE vouchers ADD COLUMN device_id TEXT;
ALTER TABLE returns ADD COLUMN shift_id INTEGER;
ALTER TABLE returns ADD COLUMN device_id TEXT;
ALTER TABLE returns ADD COLUMN account_refund REAL DEFAULT 0;
