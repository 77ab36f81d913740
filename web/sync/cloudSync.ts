// The cloud snapshot: a recent picture of the shop for the account's web portal, read from ten
// business tables and posted in one request. It only reads; its one write is the time of success.
import { getDb } from '../core/db';
import { getConfigSync, setConfig } from '../core/config';
import { bearerHeader, cloudAddress, cloudRequest, messageOf, oneAtATime } from './cloudRequest';
import { syncAccountKey } from './syncService';
import { NO_LICENSE_KEY } from './deviceSync';

export type CloudSyncResult = { success: true; synced: unknown } | { success: false; error: string };

const SNAPSHOT_PATH = '/api/cloud/sync';

/** The ten selections, in the order they are read and sent. */
/** Member, its fields in the order sent, and the statement that reads them. */
const SELECTIONS: ReadonlyArray<readonly [string, string, string]> = [
  [
    'invoices',
    'local_id uid invoice_number subtotal discount tax total payment_method customer_name customer_phone items_count status created_at',
    'SELECT i.id AS local_id, i.uid, i.invoice_number, i.subtotal, i.discount_amount AS discount, i.tax_amount AS tax, ' +
      'i.total, i.payment_method, i.customer_name, i.customer_phone, ' +
      '(SELECT COUNT(*) FROM invoice_items it WHERE it.invoice_id = i.id) AS items_count, i.status, i.created_at ' +
      'FROM invoices i ORDER BY i.id DESC LIMIT 500',
  ],
  [
    'products',
    'local_id uid name barcode category price cost quantity min_stock unit is_active',
    'SELECT id AS local_id, uid, name_ar AS name, barcode, category_id AS category, sell_price AS price, ' +
      'cost_price AS cost, stock_qty AS quantity, min_stock, unit, is_active FROM products ORDER BY id',
  ],
  [
    'shifts',
    'local_id uid user_name opening_balance closing_balance total_sales total_returns total_expenses transactions_count status opened_at closed_at',
    "SELECT s.id AS local_id, s.uid, COALESCE(u.name, 'Admin') AS user_name, s.opening_cash AS opening_balance, " +
      's.closing_cash AS closing_balance, s.total_sales, 0 AS total_returns, 0 AS total_expenses, ' +
      's.total_invoices AS transactions_count, s.status, s.opened_at, s.closed_at ' +
      'FROM shifts s LEFT JOIN users u ON u.id = s.user_id ORDER BY s.id DESC LIMIT 100',
  ],
  [
    'expenses',
    'local_id uid description amount category payment_method expense_date',
    "SELECT id AS local_id, uid, title AS description, amount, category, 'cash' AS payment_method, created_at AS expense_date " +
      'FROM expenses ORDER BY id DESC LIMIT 200',
  ],
  [
    'customers',
    'local_id uid name phone email address type credit_limit balance',
    "SELECT id AS local_id, uid, name, phone, email, address, COALESCE(customer_type, 'retail') AS type, " +
      'COALESCE(credit_limit, 0) AS credit_limit, COALESCE(balance, 0) AS balance FROM customers ORDER BY id',
  ],
  [
    'suppliers',
    'local_id uid name company phone email address total_orders is_active',
    'SELECT id AS local_id, uid, name, company, phone, email, address, COALESCE(total_orders, 0) AS total_orders, is_active ' +
      'FROM suppliers ORDER BY id',
  ],
  [
    'vouchers',
    'local_id uid voucher_number type amount description category reference_name payment_method created_at',
    "SELECT id AS local_id, uid, voucher_number, type, amount, description, category, COALESCE(reference_name, '') AS reference_name, " +
      "COALESCE(payment_method, 'cash') AS payment_method, created_at FROM vouchers ORDER BY id DESC LIMIT 500",
  ],
  [
    'purchases',
    'local_id uid po_number supplier_name status total expected_date received_date created_at',
    "SELECT po.id AS local_id, po.uid, po.po_number, COALESCE(s.name, '') AS supplier_name, po.status, po.total, " +
      'po.expected_date, po.received_date, po.created_at ' +
      'FROM purchase_orders po LEFT JOIN suppliers s ON s.id = po.supplier_id ORDER BY po.id DESC LIMIT 500',
  ],
  [
    'returns',
    'local_id uid product_name quantity unit_price total reason created_at',
    'SELECT id AS local_id, uid, product_name, quantity, unit_price, total, reason, created_at FROM returns ORDER BY id DESC LIMIT 500',
  ],
  [
    'discounts',
    'local_id uid code type value min_purchase max_uses used_count is_active',
    'SELECT id AS local_id, uid, code, type, value, COALESCE(min_purchase, 0) AS min_purchase, COALESCE(max_uses, 0) AS max_uses, ' +
      'COALESCE(used_count, 0) AS used_count, is_active FROM discounts ORDER BY id',
  ],
];

/** Headers of the snapshot request, built from the current settings. */
export async function cloudHeaders(): Promise<Record<string, string>> {
  return {
    'Content-Type': 'application/json',
    ...(await bearerHeader()),
    'X-License-Key': await syncAccountKey(),
  };
}

/** Time of the last successful snapshot (ISO UTC), empty before the first; from the settings cache. */
export const getLastCloudSync = (): string => getConfigSync('last_cloud_sync', '');

/** Whether the last snapshot of this window failed (false before the first). */
let lastFailed = false;
export const lastSnapshotFailed = (): boolean => lastFailed;

async function runCloudSyncNoting(): Promise<CloudSyncResult> {
  const result = await runCloudSync();
  lastFailed = !result.success;
  return result;
}

async function runCloudSync(): Promise<CloudSyncResult> {
  const licenseKey = await syncAccountKey();
  if (!licenseKey) {
    console.warn('[cloudSync] No license key — skipping');
    return { success: false, error: NO_LICENSE_KEY };
  }
  try {
    console.log('[cloudSync] Starting... URL: ' + (await cloudAddress(SNAPSHOT_PATH)));
    const db = await getDb();
    const body: Record<string, unknown> = { licenseKey };
    for (const [member, fields, sql] of SELECTIONS) {
      // Rows come back with their members in any order; the portal gets them in the order above.
      const names = fields.split(' ');
      const rows = await db.select(sql);
      body[member] = rows.map((row) => Object.fromEntries(names.map((n) => [n, row[n] ?? null])));
    }
    console.log(
      '[cloudSync] Data collected: ' + SELECTIONS.map(([m]) => `${(body[m] as unknown[]).length} ${m}`).join(', '),
    );
    // The snapshot goes whole, however large: on a weak line it is given the time its size takes.
    const answer = await cloudRequest(SNAPSHOT_PATH, { body, headers: { 'X-License-Key': licenseKey }, wholeBody: true });
    console.log('[cloudSync] Response status: ' + answer.status);
    console.log('[cloudSync] Response:', JSON.stringify(answer.json).slice(0, 200));
    const json = answer.json as { success?: unknown; synced?: unknown; error?: unknown };
    if (json?.success === true) {
      await setConfig('last_cloud_sync', new Date().toISOString());
      return { success: true, synced: json.synced };
    }
    return { success: false, error: typeof json?.error === 'string' ? json.error : '' };
  } catch (e) {
    console.error('[cloudSync] EXCEPTION:', e);
    return { success: false, error: messageOf(e) };
  }
}

/** Sends the snapshot; one run at a time. Never raises. */
export const cloudSync = oneAtATime(runCloudSyncNoting);
