-- Dining tables of a restaurant or café and the orders open at them.

CREATE TABLE IF NOT EXISTS restaurant_tables (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    capacity INTEGER DEFAULT 4,
    status TEXT DEFAULT 'available',
    floor TEXT DEFAULT 'main',
    position_x REAL DEFAULT 0,
    position_y REAL DEFAULT 0,
    shape TEXT DEFAULT 'square',
    created_at TEXT DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS table_orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    table_id INTEGER NOT NULL,
    status TEXT DEFAULT 'active',
    items TEXT DEFAULT '[]',
    subtotal REAL DEFAULT 0,
    total REAL DEFAULT 0,
    waiter TEXT,
    notes TEXT,
    created_at TEXT DEFAULT (datetime('now')),
    completed_at TEXT,
    FOREIGN KEY (table_id) REFERENCES restaurant_tables(id)
);

CREATE INDEX IF NOT EXISTS idx_table_orders_table ON table_orders(table_id);
CREATE INDEX IF NOT EXISTS idx_table_orders_status ON table_orders(status);
