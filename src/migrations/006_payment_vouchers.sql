-- Receipt and payment vouchers.

CREATE TABLE IF NOT EXISTS vouchers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    voucher_number TEXT NOT NULL UNIQUE,
    type TEXT NOT NULL,
    amount REAL NOT NULL,
    description TEXT DEFAULT '',
    category TEXT DEFAULT '',
    reference_type TEXT DEFAULT '',
    reference_id INTEGER,
    reference_name TEXT DEFAULT '',
    payment_method TEXT DEFAULT 'cash',
    shift_id INTEGER,
    user_id INTEGER,
    notes TEXT DEFAULT '',
    created_at TEXT DEFAULT (datetime('now')),
    FOREIGN KEY (shift_id) REFERENCES shifts(id)
);

CREATE INDEX IF NOT EXISTS idx_vouchers_type ON vouchers(type);
CREATE INDEX IF NOT EXISTS idx_vouchers_date ON vouchers(created_at);
CREATE INDEX IF NOT EXISTS idx_vouchers_ref ON vouchers(reference_type, reference_id);
