import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startPosServe, type PosServe } from '../../support/posServe';
import { pointAt, startCoreHost } from '../../support/coreHost';
import { allSettings, exec, putSettings, select } from '../../support/sql';
import { getConfigSync, loadConfig } from '../../../web/core/config';
import {
  backupFileName,
  buildBackupDocument,
  buildBackupJson,
  exportBackupFile,
  formatFileSize,
  restoreBackupText,
  REFUSE_NO_TABLES,
  REFUSE_NO_VERSION,
  REFUSE_NOT_DOCUMENT,
  REFUSE_NOT_JSON,
} from '../../../web/backup/backupFile';
import { returnAccountOf } from '../../../web/pages/customers/returns';
import { lastInvoicesOf } from '../../../web/pages/customers/customers';

let serve: PosServe;

beforeAll(async () => {
  serve = await startCoreHost();
});
afterAll(async () => {
  await serve?.stop();
});

test.each([
  [0, '0 B'],
  [1023, '1023 B'],
  [1024, '1.0 KB'],
  [1536, '1.5 KB'],
  [1048576, '1.0 MB'],
  [5 * 1024 * 1024 + 300 * 1024, '5.3 MB'],
])('size text of %i bytes is %s', (n, text) => {
  expect(formatFileSize(n)).toBe(text);
});

test('file name is the UTC date and time of the document', () => {
  expect(backupFileName('2025-03-05T21:04:09.123Z')).toBe('pos_backup_2025-03-05_21-04-09.json');
});

/** A small shop: a category tree, products with units, a customer, a sale, a return, a voucher. */
async function seedShop(s: PosServe): Promise<void> {
  const statements = [
    "INSERT INTO categories (id, name_ar, name_en) VALUES (1, 'مشروبات', 'Drinks')",
    "INSERT INTO categories (id, name_ar, name_en, parent_id) VALUES (2, 'شاي', 'Tea', 1)",
    "INSERT INTO products (id, name_ar, name_en, barcode, category_id, cost_price, sell_price, stock_qty) VALUES (1, 'شاي أحمر', 'Red tea', '6221234567890', 2, 7, 10, 50)",
    "INSERT INTO products (id, name_ar, name_en, category_id, cost_price, sell_price, stock_qty) VALUES (2, 'سكر \"ناعم\"', 'Sugar', 1, 20.5, 25.25, 3.5)",
    "INSERT INTO product_units (product_id, unit_name, conversion_factor, sell_price, is_base_unit) VALUES (1, 'حبة', 1, 10, 1)",
    "INSERT INTO product_units (product_id, unit_name, conversion_factor, sell_price, barcode) VALUES (1, 'كرتونة', 12, 110, '6220000000012')",
    "INSERT INTO customers (id, name, phone, balance) VALUES (1, 'علي', '0100', 55)",
    "INSERT INTO invoices (id, invoice_number, subtotal, total, profit, payment_method, customer_name) VALUES (1, 'INV-1', 30, 30, 9, 'cash', 'علي')",
    "INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total) VALUES (1, 1, 'شاي أحمر', 3, 10, 7, 30)",
    "INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id) VALUES (1, -3, 'sale (base ×3)', 'invoice', 1)",
    "INSERT INTO settings (key, value) VALUES ('store_name', 'بقالة النور'), ('device_id', 'dev-A'), ('device_token', 'secret-token-A'), ('sync_server_version', '41')",
    "INSERT INTO settings (key, value) VALUES ('license_key', 'account-key-A'), ('api_url', 'http://a.example'), ('device_name', 'الجهاز أ')",
  ];
  for (const q of statements) await exec(s, q);
}

/** Every row of every restorable table, for comparing a database before and after. */
async function snapshot(s: PosServe, tables: string[]): Promise<Record<string, unknown[]>> {
  const out: Record<string, unknown[]> = {};
  for (const t of tables) out[t] = await select(s, `SELECT * FROM "${t}" ORDER BY rowid`);
  return out;
}

/** Deletes the database and opens a fresh one, as a new installation has. */
async function wipe(s: PosServe): Promise<void> {
  await s.invoke('plugin:sql|close', {});
  await s.invoke('reset_database', {});
  await s.invoke('plugin:sql|load', { db: 'sqlite:pos.db' });
  await loadConfig();
}

const COMPARED = ['categories', 'products', 'product_units', 'customers', 'invoices', 'invoice_items', 'stock_log', 'users'];

describe('the backup document', () => {
  beforeEach(async () => {
    await wipe(serve);
  });

  test('has its four members in order, every table but the engine\'s and the bookkeeping one, Arabic as itself', async () => {
    await seedShop(serve);
    const { json, info } = await buildBackupJson();
    const doc = JSON.parse(json) as Record<string, unknown>;
    expect(Object.keys(doc)).toEqual(['version', 'date', 'app', 'tables']);
    expect(doc.version).toBe('1.0');
    expect(doc.app).toBe('POS System');
    expect(doc.date).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    const tables = doc.tables as Record<string, unknown[]>;
    const names = Object.keys(tables);
    expect(names).not.toContain('sqlite_sequence');
    expect(names).not.toContain('_schema_migrations');
    expect(names.filter((n) => n.startsWith('sqlite_'))).toEqual([]);
    expect(names).toEqual(expect.arrayContaining(['categories', 'products', 'product_units', 'settings', 'sync_queue']));
    expect(info.tables).toBe(names.length);
    expect(info.filename).toBe(backupFileName(doc.date as string));
    expect(json).toContain('"name_ar": "شاي أحمر"');
    expect(json).toContain('\n  "tables": {');
    // An integral REAL is written without a fraction; others in their shortest form.
    expect(json).toContain('"sell_price": 25.25');
    expect(json).toMatch(/"cost_price": 7,/);
    // The device token and the account key are credentials: they never go into a file.
    expect(json).not.toContain('secret-token-A');
    expect(json).not.toContain('account-key-A');
    expect(json).toContain('dev-A');
  });

  test('the text is exactly the two-space JSON of every row, numbers as the interface writes them', async () => {
    await seedShop(serve);
    await exec(serve, "INSERT INTO customers (id, name, phone, notes) VALUES (7, 'قول \"مقتبس\"\nوسطر', NULL, '\\ \t')");
    // Real numbers of every written form: integral, shortest fraction, exponents either way, -0.
    await exec(serve, 'INSERT INTO customers (id, name, balance, credit_limit) VALUES (8, $1, $2, $3), (9, $4, $5, $6)', [
      'أرقام', 1e21, 1.5e-7, 'أخرى', -0.5, 123456.789,
    ]);
    await exec(serve, "INSERT INTO customers (id, name, balance, credit_limit) VALUES (10, 'صفر', -0.0, 1e-7 * 10)");
    const { content, info } = await buildBackupDocument();
    const text = await content.text();
    const date = (JSON.parse(text) as { date: string }).date;
    const names = (await select<{ name: string }>(serve, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid")).map((r) => r.name);
    const tables: Record<string, unknown[]> = {};
    for (const name of names) {
      if (!(name in (JSON.parse(text) as { tables: object }).tables)) continue;
      let rows = await select<Record<string, unknown>>(serve, `SELECT * FROM "${name}" ORDER BY rowid`);
      if (name === 'settings') rows = rows.filter((r) => r.key !== 'device_token' && r.key !== 'license_key');
      tables[name] = rows;
    }
    expect(Object.keys(tables).length).toBe(info.tables);
    expect(text).toBe(JSON.stringify({ version: '1.0', date, app: 'POS System', tables }, null, 2));
    expect(info.size).toBe(formatFileSize(new TextEncoder().encode(text).length));
  });

  test('a restore of many rows in runs of different members keeps their order, ids and counts', async () => {
    const customers = Array.from({ length: 12_001 }, (_, i) =>
      i % 4_999 === 0 ? { name: `عميل ${i}`, phone: null } : { id: i + 1, name: `عميل ${i}`, balance: i % 7 },
    );
    const doc = { version: '1.0', tables: { customers, categories: [{ id: 1, name_ar: 'قسم' }] } };
    expect(await restoreBackupText(JSON.stringify(doc))).toEqual({ tablesRestored: 2, recordsRestored: 12_002 });
    const rows = await select<{ id: number; name: string; balance: number }>(serve, 'SELECT id, name, balance FROM customers ORDER BY rowid');
    expect(rows.map((r) => r.name)).toEqual(customers.map((c) => c.name));
    // Rows without an id take the next one in document order.
    expect(rows[0].id).toBe(1);
    expect(rows[4_999]).toEqual({ id: 5_000, name: 'عميل 4999', balance: 0 });
    expect(rows[5_000]).toEqual({ id: 5_001, name: 'عميل 5000', balance: 5_000 % 7 });
  });

  // Heavy by design (hundreds of thousands of rows): a busy machine gets longer.
  test('a large table is replaced in the one transaction: a later table failing leaves every old row, else all are new', async () => {
    await exec(serve, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150000) INSERT INTO customers (id, name) SELECT i, 'قديم ' || i FROM n");
    const customers = Array.from({ length: 120_000 }, (_, i) => ({ id: 200_000 + i, name: `جديد ${i}` }));
    const counts = "SELECT count(*) AS n, min(id) AS lo, max(id) AS hi, sum(name LIKE 'قديم%') AS old FROM customers";

    // The customers go first; the invoice line after them names a product that is nowhere.
    const broken = { version: '1.0', tables: { customers, invoice_items: [{ invoice_id: 1, product_id: 777, product_name: 'x', quantity: 1, unit_price: 1, total: 1 }] } };
    await expect(restoreBackupText(JSON.stringify(broken))).rejects.toThrow(/FOREIGN KEY/);
    expect(await select(serve, counts)).toEqual([{ n: 150_000, lo: 1, hi: 150_000, old: 150_000 }]);

    expect(await restoreBackupText(JSON.stringify({ version: '1.0', tables: { customers } }))).toEqual({ tablesRestored: 1, recordsRestored: 120_000 });
    expect(await select(serve, counts)).toEqual([{ n: 120_000, lo: 200_000, hi: 319_999, old: 0 }]);
  }, 120_000);

  test('round trip: backup, wipe, restore gives back every row; this installation keeps its identity and connection', async () => {
    await seedShop(serve);
    const before = await snapshot(serve, COMPARED);
    const { json } = await buildBackupJson();

    // A different installation: fresh database with its own identity, account and sync mode.
    await wipe(serve);
    const own = {
      device_id: 'dev-B',
      device_token: 'token-B',
      sync_server_version: '7',
      device_name: 'الجهاز ب',
      sync_mode: 'secondary',
      license_key: 'account-key-B',
      api_url: 'http://b.example',
    };
    await putSettings(serve, own);
    await loadConfig();

    const result = await restoreBackupText(json);
    expect(result.tablesRestored).toBeGreaterThan(5);
    expect(await snapshot(serve, COMPARED)).toEqual(before);
    expect(await allSettings(serve)).toEqual({ ...own, store_name: 'بقالة النور' });
    // The settings cache follows the restored table.
    expect(getConfigSync('store_name')).toBe('بقالة النور');
  });

  test('the month sums of product sales are derived: never written, never taken from a file, filled again by a restore', async () => {
    const derived = ['sales_by_product_month', 'sales_month_totals', 'derived_paused'];
    const sums = async () => ({
      rows: await select(serve, 'SELECT month, product_key, product_name, sold_u, revenue_u, profit_u, cost_u, sell_count, lines FROM sales_by_product_month ORDER BY 1, 2, 3'),
      totals: await select(serve, 'SELECT * FROM sales_month_totals WHERE invoices <> 0 OR lines <> 0 ORDER BY month'),
    });
    const fromLines = async () => ({
      rows: await select(serve, 'SELECT * FROM sales_by_product_month_source ORDER BY 1, 2, 3'),
      totals: await select(serve, 'SELECT * FROM sales_month_totals_source ORDER BY month'),
    });
    await seedShop(serve);
    await exec(serve, "INSERT INTO invoices (id, invoice_number, total, created_at) VALUES (2, 'INV-2', 40, '2025-03-10 10:00:00')");
    await exec(serve, "INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit) VALUES (2, 2, 'سكر', 1.5, 25, 20.5, 37.5, 6.75), (2, NULL, 'قديم', 1, 2.5, 1, 2.5, 1.5)");
    const before = await sums();
    expect(before.rows).toHaveLength(3);
    expect(before).toEqual(await fromLines());
    const doc = JSON.parse((await buildBackupJson()).json) as { tables: Record<string, unknown[]> };
    for (const name of derived) expect(Object.keys(doc.tables)).not.toContain(name);

    // Restored over other sales, from a file that also carries rows for the derived tables.
    await exec(serve, "INSERT INTO invoices (id, invoice_number, total, created_at) VALUES (3, 'INV-3', 5, '2025-03-11 10:00:00')");
    await exec(serve, "INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, total) VALUES (3, 2, 'سكر', 9, 1, 9)");
    doc.tables.sales_by_product_month = [{ month: '2025-03', product_key: 9, product_name: 'x', sold_u: 1, revenue_u: 1, profit_u: 1, cost_u: 1, sell_count: 1, lines: 1 }];
    doc.tables.derived_paused = [{ reason: 'x' }];
    await restoreBackupText(JSON.stringify(doc));
    expect(await sums()).toEqual(before);
    expect(await select(serve, 'SELECT * FROM derived_paused')).toEqual([]);
    // The triggers run again after it.
    await exec(serve, 'DELETE FROM invoice_items WHERE invoice_id = 2 AND product_id IS NULL');
    expect((await sums()).rows).toHaveLength(2);
    expect(await sums()).toEqual(await fromLines());
  });

  test("a file that carries another installation's connection and sync settings leaves this one's, present or not", async () => {
    await putSettings(serve, { license_key: 'mine', sync_mode: 'primary', store_name: 'قديم' });
    const theirs = { license_key: 'theirs', api_url: 'http://dead.example', sync_mode: 'standalone', device_id: 'dev-X', device_name: 'X', store_name: 'جديد' };
    const doc = { version: '1.0', tables: { settings: Object.entries(theirs).map(([key, value]) => ({ key, value })) } };
    expect(await restoreBackupText(JSON.stringify(doc))).toEqual({ tablesRestored: 1, recordsRestored: 1 });
    expect(await allSettings(serve)).toEqual({ license_key: 'mine', sync_mode: 'primary', store_name: 'جديد' });
  });

  test('on a syncing till the change capture records every removal and insert of the restore', async () => {
    await seedShop(serve);
    await putSettings(serve, { sync_mode: 'primary' });
    const [old] = await select<{ uid: string }>(serve, 'SELECT uid FROM products WHERE id = 2');
    await exec(serve, 'DELETE FROM sync_dirty');
    // The file's own settings (without a sync mode) come in the same restore.
    const doc = {
      version: '1.0',
      tables: { products: [{ id: 9, name_ar: 'جديد', sell_price: 1 }], settings: [{ key: 'store_name', value: 'جديد' }] },
    };
    await restoreBackupText(JSON.stringify(doc));
    const notes = await select<{ action: string; row_id: number; uid: string | null }>(
      serve,
      "SELECT action, row_id, uid FROM sync_dirty WHERE table_name = 'products' ORDER BY id",
    );
    expect(notes).toEqual(
      expect.arrayContaining([
        { action: 'delete', row_id: 2, uid: old.uid },
        { action: 'insert', row_id: 9, uid: null },
      ]),
    );
  });

  test('a restore that fails part-way changes nothing', async () => {
    await seedShop(serve);
    const before = await snapshot(serve, COMPARED);
    const doc = {
      version: '1.0',
      tables: {
        categories: [{ id: 9, name_ar: 'جديد' }],
        products: [{ id: 5, name_ar: 'منتج', category_id: 9 }],
        // Points at a product that the document does not hold: the whole restore is refused.
        invoice_items: [{ invoice_id: 1, product_id: 777, product_name: 'x', quantity: 1, unit_price: 1, total: 1 }],
        invoices: [{ id: 1, invoice_number: 'INV-9', total: 1 }],
      },
    };
    await expect(restoreBackupText(JSON.stringify(doc))).rejects.toThrow(/FOREIGN KEY/);
    expect(await snapshot(serve, COMPARED)).toEqual(before);
  });

  test('a row with a member that is not a column refuses the restore before anything is removed', async () => {
    await seedShop(serve);
    const before = await snapshot(serve, COMPARED);
    const doc = { version: '1', tables: { categories: [{ id: 1, name_ar: 'x' }], customers: [{ id: 1, name: 'x', 'balance; DROP TABLE products': 1 }] } };
    await expect(restoreBackupText(JSON.stringify(doc))).rejects.toThrow('Error restoring customers');
    expect(await snapshot(serve, COMPARED)).toEqual(before);
  });

  test('a file written before invoices named their customer restores; its on-account sale is then found by the name it carries', async () => {
    // Two invoices to منى as such a file holds them: without the customer's uid.
    const doc = {
      version: '1.0',
      tables: {
        customers: [{ id: 1, name: 'منى', balance: 25.2, uid: 'c-mona' }],
        invoices: [
          { id: 1, invoice_number: 'INV-OLD-1', total: 25.2, payment_method: 'deferred', status: 'completed', customer_name: 'منى', uid: 'i-1' },
          { id: 2, invoice_number: 'INV-OLD-2', total: 12, payment_method: 'deferred', status: 'completed', customer_name: 'منى', uid: 'i-2' },
        ],
      },
    };
    expect(await restoreBackupText(JSON.stringify(doc))).toEqual({ tablesRestored: 2, recordsRestored: 3 });
    expect(await select(serve, 'SELECT invoice_number, customer_uid FROM invoices ORDER BY id')).toEqual([
      { invoice_number: 'INV-OLD-1', customer_uid: null },
      { invoice_number: 'INV-OLD-2', customer_uid: null },
    ]);
    expect(await returnAccountOf({ payment_method: 'deferred', customer_name: 'منى', customer_uid: null })).toEqual({
      kind: 'customer',
      customer: { id: 1, name: 'منى', phone: null, balance: 25.2 },
    });
    expect((await lastInvoicesOf({ name: 'منى', uid: 'c-mona' })).map((i) => i.invoice_number).sort()).toEqual(['INV-OLD-1', 'INV-OLD-2']);
  });

  test('absent, empty or malformed members leave their tables alone; unknown and sync members are passed over', async () => {
    await seedShop(serve);
    const doc = {
      version: '2.0',
      tables: {
        customers: [{ id: 3, name: 'منى' }],
        products: [],
        categories: null,
        suppliers: 'text',
        sync_queue: [{ id: 1 }],
        message_queue: [{ id: 1 }],
        no_such_table: [{ a: 1 }],
      },
    };
    const result = await restoreBackupText(JSON.stringify(doc));
    expect(result).toEqual({ tablesRestored: 1, recordsRestored: 1 });
    expect(await select(serve, 'SELECT id, name FROM customers')).toEqual([{ id: 3, name: 'منى' }]);
    expect((await select(serve, 'SELECT id FROM products')).length).toBe(2);
    expect((await select(serve, 'SELECT id FROM categories')).length).toBe(2);
  });

  test.each([
    ['ids', [{ id: 1, name: 'أ' }, { id: 1, name: 'ب' }, { name: 'ج' }]],
    ['uids', [{ id: 1, name: 'أ', uid: 'u1' }, { id: 5, name: 'ب', uid: 'u1' }, { id: 2, name: 'ج', uid: '' }]],
    ['uids given as numbers and text', [{ id: 1, name: 'أ', uid: 7 }, { id: 5, name: 'ب', uid: '7' }, { id: 2, name: 'ج' }]],
  ])('duplicate %s: the second row is skipped by the conflict rule and still counted', async (_, customers) => {
    const doc = { version: '1.0', tables: { customers } };
    expect(await restoreBackupText(JSON.stringify(doc))).toEqual({ tablesRestored: 1, recordsRestored: 3 });
    expect(await select(serve, 'SELECT id, name FROM customers ORDER BY id')).toEqual([
      { id: 1, name: 'أ' },
      { id: 2, name: 'ج' },
    ]);
  });

  test.each([
    ['not json {', REFUSE_NOT_JSON],
    ['null', REFUSE_NOT_DOCUMENT],
    ['42', REFUSE_NOT_DOCUMENT],
    ['"text"', REFUSE_NOT_DOCUMENT],
    ['[]', REFUSE_NO_VERSION],
    ['{"tables": {}}', REFUSE_NO_VERSION],
    ['{"version": "", "tables": {}}', REFUSE_NO_VERSION],
    ['{"version": 0, "tables": {}}', REFUSE_NO_VERSION],
    ['{"version": "1.0"}', REFUSE_NO_TABLES],
    ['{"version": "1.0", "tables": []}', REFUSE_NO_TABLES],
    ['{"version": "1.0", "tables": "x"}', REFUSE_NO_TABLES],
  ])('refuses %s', async (text, refusal) => {
    await seedShop(serve);
    await expect(restoreBackupText(text)).rejects.toThrow(refusal);
    expect((await select(serve, 'SELECT id FROM products')).length).toBe(2);
  });

  test('an empty tables object restores nothing; a byte-order mark is dropped', async () => {
    expect(await restoreBackupText('\uFEFF{"version": "1.0", "tables": {}}')).toEqual({ tablesRestored: 0, recordsRestored: 0 });
  });
});

describe("the host's backup paths", () => {
  const doc = JSON.stringify({ version: '1.0', tables: { customers: [{ id: 5, name: 'دخيل' }] } });
  test.each([
    { name: 'a document without the token', method: 'GET', path: '/backup/document', token: false, status: 403 },
    { name: 'a document for a foreign page', method: 'GET', path: '/backup/document', origin: 'http://evil.example', status: 403 },
    { name: 'a document sent, not fetched', method: 'POST', path: '/backup/document', status: 405 },
    { name: 'a restore without the token', method: 'POST', path: '/backup/restore', token: false, status: 403 },
    { name: 'a restore from a foreign page', method: 'POST', path: '/backup/restore', origin: 'http://evil.example', status: 403 },
    { name: 'a restore fetched, not sent', method: 'GET', path: '/backup/restore', status: 405 },
  ])('refuse $name', async ({ method, path, token = true, origin, status }) => {
    const headers: Record<string, string> = {};
    if (token) headers['X-POS-Token'] = serve.token;
    if (origin) headers.Origin = origin;
    const response = await fetch(`${serve.origin}${path}`, { method, headers, body: method === 'POST' ? doc : undefined });
    expect(response.status).toBe(status);
    expect(((await response.json()) as { ok: boolean }).ok).toBe(false);
    expect(await select(serve, "SELECT id FROM customers WHERE name = 'دخيل'")).toEqual([]);
  });
});

describe('files chosen in the dialogs', () => {
  let dir: string;
  let host: PosServe;
  let saved: string;
  let opened: string;
  beforeAll(async () => {
    dir = mkdtempSync(path.join(tmpdir(), 'pos-backup-paths-'));
    saved = path.join(dir, 'نسخة.json');
    opened = path.join(dir, 'قديمة.json');
    host = await startPosServe({ env: { POS_TEST_SAVE_PATH: saved, POS_TEST_OPEN_PATH: opened } });
    await host.invoke('plugin:sql|load', { db: 'sqlite:pos.db' });
  });
  afterAll(async () => {
    await host?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  test('the host writes the chosen file and reads the chosen one; no other path, and the opened file stays unwritable', async () => {
    await exec(host, "INSERT INTO customers (id, name) VALUES (1, 'علي')");
    const elsewhere = path.join(dir, 'other.json');
    await expect(host.invoke('plugin:backup|export', { path: saved })).rejects.toBe(`forbidden path: ${saved}`);
    expect(await host.invoke('plugin:dialog|save', {})).toBe(saved);
    const date = '2025-03-05T21:04:09.123Z';
    const written = await host.invoke<{ bytes: number; tables: number; date: string; filename: string }>('plugin:backup|export', { path: saved, date });
    expect(written).toMatchObject({ date, filename: 'pos_backup_2025-03-05_21-04-09.json', bytes: statSync(saved).size });
    const doc = JSON.parse(readFileSync(saved, 'utf8')) as { date: string; tables: { customers: unknown[] } };
    expect(doc.date).toBe(date);
    expect(doc.tables.customers).toEqual([expect.objectContaining({ id: 1, name: 'علي' })]);
    // No file is left beside it while it is written.
    expect(readdirSync(dir)).toEqual(['نسخة.json']);
    await expect(host.invoke('plugin:backup|export', { path: elsewhere })).rejects.toBe(`forbidden path: ${elsewhere}`);

    writeFileSync(opened, JSON.stringify({ version: '1.0', tables: { customers: [{ id: 2, name: 'منى' }] } }));
    writeFileSync(elsewhere, JSON.stringify({ version: '1.0', tables: { customers: [{ id: 3, name: 'دخيل' }] } }));
    await expect(host.invoke('plugin:backup|restore', { path: opened })).rejects.toBe(`forbidden path: ${opened}`);
    expect(await host.invoke('plugin:dialog|open', {})).toBe(opened);
    expect(await host.invoke('plugin:backup|restore', { path: opened })).toEqual({ tablesRestored: 1, recordsRestored: 1 });
    await expect(host.invoke('plugin:backup|restore', { path: elsewhere })).rejects.toBe(`forbidden path: ${elsewhere}`);
    await expect(host.invoke('plugin:fs|write_text_file', { path: opened, contents: '{}' })).rejects.toBe(`forbidden path: ${opened}`);
    expect(await select(host, 'SELECT id, name FROM customers')).toEqual([{ id: 2, name: 'منى' }]);
  });

  test('a chosen file that cannot be written fails the backup, with the reason, and records none', async () => {
    const unwritable = await startPosServe({ env: { POS_TEST_SAVE_PATH: path.join(dir, 'no such folder', 'نسخة.json') } });
    try {
      await unwritable.invoke('plugin:sql|load', { db: 'sqlite:pos.db' });
      pointAt(unwritable);
      await expect(exportBackupFile()).rejects.toThrow(/^cannot write the backup to .*no such folder/);
      expect(await select(unwritable, "SELECT value FROM settings WHERE key = 'last_backup'")).toEqual([]);
    } finally {
      pointAt(serve);
      await unwritable.stop();
    }
  });
});
