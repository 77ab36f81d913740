// The screens' own schema statements against a database that the host's migrations built.
import { describe, expect, test } from 'vitest';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { repoRoot, type PosServe } from '../../support/posServe';
import { coreHostForTests } from '../../support/coreHost';
import { select as sql, exec as run } from '../../support/sql';
import {
  ADD_DISCOUNTS_NAME,
  ADD_RETURNS_COLUMNS,
  CREATE_CUSTOMERS,
  CREATE_DISCOUNTS,
  CREATE_MESSAGE_QUEUE,
  CREATE_RETURNS,
  CREATE_SUPPLIERS,
  MIGRATIONS_TABLE,
} from '../../../web/core/schema';
import { batch, lastInsertIdOf } from '../../../web/core/db';

let serve: PosServe;

coreHostForTests((s) => (serve = s));

const columns = async (table: string) =>
  (await sql<{ name: string }>(serve, 'SELECT name FROM pragma_table_info($1) ORDER BY cid', [table])).map((c) => c.name);

/** Runs a statement whose error the screen ignores; answers the error text, or null. */
const ignoringError = (query: string) =>
  run(serve, query).then(
    () => null,
    (e: unknown) => String(e),
  );

describe('run-time schema statements', () => {
  test('the coupons screen adds name once, after uid, and old coupons read the empty text', async () => {
    await run(serve, "INSERT INTO discounts (code, value) VALUES ('OLD', 5)");
    const before = await columns('discounts');
    for (let load = 0; load < 2; load++) {
      await run(serve, CREATE_DISCOUNTS);
      const error = await ignoringError(ADD_DISCOUNTS_NAME);
      expect(error).toBe(load === 0 ? null : 'duplicate column name: name');
    }
    expect(await columns('discounts')).toEqual([...before, 'name']);
    expect(before.slice(-2)).toEqual(['created_at', 'uid']);
    expect(await sql(serve, "SELECT name FROM discounts WHERE code = 'OLD'")).toEqual([{ name: '' }]);
  });

  test('the returns screen leaves returns with 17 columns and defaults for earlier returns', async () => {
    await run(serve, "INSERT INTO returns (product_name, quantity, unit_price, total) VALUES ('x', 1, 2, 2)");
    for (let load = 0; load < 2; load++) {
      await run(serve, CREATE_RETURNS);
      for (const add of ADD_RETURNS_COLUMNS) await ignoringError(add);
    }
    const cols = await columns('returns');
    expect(cols).toHaveLength(17);
    expect(cols.slice(-8)).toEqual(['uid', 'shift_id', 'device_id', 'account_refund', 'invoice_number', 'status', 'refund_method', 'invoice_item_id']);
    expect(await sql(serve, 'SELECT invoice_number, status, refund_method, invoice_item_id, account_refund FROM returns')).toEqual([
      { invoice_number: '', status: 'completed', refund_method: 'cash', invoice_item_id: null, account_refund: 0 },
    ]);
  });

  test('the customers and suppliers statements change nothing on a migrated database', async () => {
    const customers = await columns('customers');
    const suppliers = await columns('suppliers');
    await run(serve, CREATE_CUSTOMERS);
    await run(serve, CREATE_SUPPLIERS);
    expect(await columns('customers')).toEqual(customers);
    expect(await columns('suppliers')).toEqual(suppliers);
    expect(suppliers).not.toContain('total_amount');
  });

  test('the message queue is created once, with no uid and outside change capture', async () => {
    await run(serve, CREATE_MESSAGE_QUEUE);
    await run(serve, CREATE_MESSAGE_QUEUE);
    expect(await columns('message_queue')).toEqual([
      'id', 'phone', 'message', 'channel', 'message_type', 'image', 'status', 'attempts', 'error', 'created_at',
      'last_attempt_at',
    ]);
    await run(serve, "INSERT OR REPLACE INTO settings (key, value) VALUES ('sync_mode', 'primary')");
    await run(serve, "INSERT INTO message_queue (phone, message) VALUES ('1', 'hi')");
    expect(await sql(serve, 'SELECT channel, message_type, image, status, attempts, error FROM message_queue')).toEqual([
      { channel: 'whatsapp', message_type: 'general', image: '', status: 'pending', attempts: 0, error: '' },
    ]);
    expect(await sql(serve, "SELECT * FROM sync_dirty WHERE table_name = 'message_queue'")).toEqual([]);
    await run(serve, "DELETE FROM settings WHERE key = 'sync_mode'");
  });

  test('the migrations table is the one the host keeps', async () => {
    const rows = await sql<{ n: number }>(serve, `SELECT COUNT(*) AS n FROM ${MIGRATIONS_TABLE}`);
    const scripts = readdirSync(path.join(repoRoot, 'src/migrations')).filter((f) => f.endsWith('.sql'));
    expect(scripts.length).toBeGreaterThanOrEqual(11);
    expect(rows).toEqual([{ n: scripts.length }]);
  });
});

describe('batches through the bridge', () => {
  test('a later statement binds an earlier one\'s new id; a failure leaves nothing', async () => {
    const [invoice, line] = await batch([
      { sql: 'INSERT INTO invoices (invoice_number, total) VALUES ($1, $2)', values: ['INV-B1', 4] },
      {
        sql: "INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, total) VALUES ($1, 'a', 2, 2, 4)",
        values: [lastInsertIdOf(0)],
      },
    ]);
    expect(line).not.toBeNull();
    expect(await sql(serve, 'SELECT invoice_id FROM invoice_items WHERE id = $1', [line!.lastInsertId])).toEqual([
      { invoice_id: invoice!.lastInsertId },
    ]);

    await expect(
      batch([
        { sql: 'INSERT INTO invoices (invoice_number) VALUES ($1)', values: ['INV-B2'] },
        { sql: 'INSERT INTO invoices (invoice_number) VALUES ($1)', values: ['INV-B1'] },
      ]),
    ).rejects.toThrow('UNIQUE constraint failed: invoices.invoice_number');
    expect(await sql(serve, "SELECT id FROM invoices WHERE invoice_number = 'INV-B2'")).toEqual([]);
  });
});
