-- Fiscal years and the values captured when one is closed.

CREATE TABLE IF NOT EXISTS fiscal_years (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    year_label TEXT NOT NULL,
    start_date TEXT NOT NULL,
    end_date TEXT NOT NULL,
    status TEXT DEFAULT 'open',
    opening_balance REAL DEFAULT 0,
    closing_balance REAL DEFAULT 0,
    total_sales REAL DEFAULT 0,
    total_expenses REAL DEFAULT 0,
    total_purchases REAL DEFAULT 0,
    net_profit REAL DEFAULT 0,
    inventory_value REAL DEFAULT 0,
    closed_by INTEGER,
    closed_at TEXT,
    notes TEXT DEFAULT '',
    created_at TEXT DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS fiscal_year_snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    fiscal_year_id INTEGER NOT NULL,
    snapshot_type TEXT NOT NULL,
    entity_id INTEGER,
    entity_name TEXT,
    value REAL,
    details TEXT DEFAULT '',
    FOREIGN KEY (fiscal_year_id) REFERENCES fiscal_years(id)
);
