// Schema statements that screens and services run themselves. On a database that the host's
// migrations built, the CREATE statements change nothing; the column additions fail with
// "duplicate column name" after their first run, and their callers ignore that error.

/** The host's table of applied migrations: not business data (backups leave it out). */
export const MIGRATIONS_TABLE = '_schema_migrations';

/** Outgoing messages; created by the message sender before its first pass. */
export const CREATE_MESSAGE_QUEUE = `CREATE TABLE IF NOT EXISTS message_queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    phone TEXT NOT NULL,
    message TEXT NOT NULL,
    channel TEXT DEFAULT 'whatsapp',
    message_type TEXT DEFAULT 'general',
    image TEXT DEFAULT '',
    status TEXT DEFAULT 'pending',
    attempts INTEGER DEFAULT 0,
    error TEXT DEFAULT '',
    created_at TEXT DEFAULT (datetime('now')),
    last_attempt_at TEXT
)`;

/** Coupons screen, on every load of its list. */
export const CREATE_DISCOUNTS = `CREATE TABLE IF NOT EXISTS discounts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL DEFAULT '',
    code TEXT UNIQUE NOT NULL,
    type TEXT DEFAULT 'percentage',
    value REAL DEFAULT 0,
    min_purchase REAL DEFAULT 0,
    max_uses INTEGER DEFAULT 0,
    used_count INTEGER DEFAULT 0,
    start_date TEXT,
    end_date TEXT,
    is_active INTEGER DEFAULT 1,
    created_at DATETIME DEFAULT (datetime('now'))
)`;

/** Coupons screen, after CREATE_DISCOUNTS, and the opening of the database (OPEN_TIME_STATEMENTS); its error ignored. */
export const ADD_DISCOUNTS_NAME = `ALTER TABLE discounts ADD COLUMN name TEXT DEFAULT ''`;

/** Returns screen, on every load of its list. */
export const CREATE_RETURNS = `CREATE TABLE IF NOT EXISTS returns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    invoice_id INTEGER,
    invoice_number TEXT DEFAULT '',
    product_id INTEGER,
    product_name TEXT NOT NULL,
    quantity REAL NOT NULL,
    unit_price REAL NOT NULL,
    total REAL NOT NULL,
    reason TEXT DEFAULT '',
    status TEXT DEFAULT 'completed',
    refund_method TEXT DEFAULT 'cash',
    created_at DATETIME DEFAULT (datetime('now')),
    invoice_item_id INTEGER
)`;

/** Returns screen, after CREATE_RETURNS, in this order, each on its own with its error ignored. */
export const ADD_RETURNS_COLUMNS: readonly string[] = [
  `ALTER TABLE returns ADD COLUMN invoice_number TEXT DEFAULT ''`,
  `ALTER TABLE returns ADD COLUMN status TEXT DEFAULT 'completed'`,
  `ALTER TABLE returns ADD COLUMN refund_method TEXT DEFAULT 'cash'`,
  // The invoice line a return takes back: what may still be returned is counted per line.
  `ALTER TABLE returns ADD COLUMN invoice_item_id INTEGER`,
];

/** The returns of one invoice line, summed by every return and lookup. */
export const CREATE_RETURNS_LINE_INDEX = 'CREATE INDEX IF NOT EXISTS idx_returns_invoice_item ON returns(invoice_item_id)';

/**
 * Run when the database opens, before any screen reads it: the returns table with the columns
 * the returns screen writes, and the coupon's name, so a return or coupon restored from a backup
 * or received from a peer keeps them on a device whose screen was never opened. Each column
 * addition fails harmlessly once the column exists.
 */
export const OPEN_TIME_STATEMENTS: readonly { sql: string; ignoreErrors?: boolean }[] = [
  { sql: CREATE_RETURNS },
  ...ADD_RETURNS_COLUMNS.map((sql) => ({ sql, ignoreErrors: true })),
  { sql: CREATE_RETURNS_LINE_INDEX, ignoreErrors: true },
  { sql: ADD_DISCOUNTS_NAME, ignoreErrors: true },
];

/** Customers screen, on every load of its list. */
export const CREATE_CUSTOMERS = `CREATE TABLE IF NOT EXISTS customers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    phone TEXT DEFAULT '',
    email TEXT DEFAULT '',
    address TEXT DEFAULT '',
    notes TEXT DEFAULT '',
    loyalty_points INTEGER DEFAULT 0,
    total_purchases REAL DEFAULT 0,
    customer_type TEXT DEFAULT 'retail',
    credit_limit REAL DEFAULT 0,
    balance REAL DEFAULT 0,
    created_at DATETIME DEFAULT (datetime('now'))
)`;

/** Suppliers screen, on every load of its list. */
export const CREATE_SUPPLIERS = `CREATE TABLE IF NOT EXISTS suppliers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    phone TEXT DEFAULT '',
    email TEXT DEFAULT '',
    address TEXT DEFAULT '',
    company TEXT DEFAULT '',
    notes TEXT DEFAULT '',
    total_orders INTEGER DEFAULT 0,
    total_amount REAL DEFAULT 0,
    created_at DATETIME DEFAULT (datetime('now'))
)`;
