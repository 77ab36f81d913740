// Device sync, local half: the synchronised tables and their references, this device's identity,
// and the outgoing events. Change-capture triggers note every write in sync_dirty; flushDirty folds
// those notes per row and queues one snapshot per changed row, references carried as uids.
import { getDb, type Database, type BatchStatement, type Row } from '../core/db';
import { defaultApiUrl, getConfig, setConfig } from '../core/config';

export const syncTables = [
  'categories',
  'products',
  'product_units',
  'invoices',
  'invoice_items',
  'users',
  'shifts',
  'expenses',
  'stock_log',
  'suppliers',
  'purchase_orders',
  'purchase_order_items',
  'customers',
  'stocktakes',
  'stocktake_items',
  'discounts',
  'returns',
  'vouchers',
  'restaurant_tables',
  'table_orders',
] as const;
export type SyncTable = (typeof syncTables)[number];

/** Columns holding the id of another synchronised row: they travel as that row's uid. */
export const syncForeignKeys: Readonly<Partial<Record<SyncTable, Readonly<Record<string, SyncTable>>>>> = {
  categories: { parent_id: 'categories' },
  products: { category_id: 'categories' },
  product_units: { product_id: 'products' },
  invoices: { shift_id: 'shifts', user_id: 'users' },
  invoice_items: { invoice_id: 'invoices', product_id: 'products' },
  shifts: { user_id: 'users' },
  expenses: { shift_id: 'shifts' },
  stock_log: { product_id: 'products' },
  purchase_orders: { supplier_id: 'suppliers' },
  purchase_order_items: { po_id: 'purchase_orders', product_id: 'products' },
  returns: { invoice_id: 'invoices', product_id: 'products', invoice_item_id: 'invoice_items' },
  stocktake_items: { stocktake_id: 'stocktakes', product_id: 'products' },
  vouchers: { shift_id: 'shifts' },
  table_orders: { table_id: 'restaurant_tables' },
};

/** Columns a received row never overwrites on an existing local row. */
export const syncProtectedColumns: Readonly<Partial<Record<SyncTable, readonly string[]>>> = {
  products: ['stock_qty'],
};

/**
 * Member of a product snapshot: its stock less the movements the sending device holds for it.
 * A device that receives the product for the first time starts it there, and every movement then
 * arrives and is added once, so no movement is counted twice.
 */
export const STOCK_BASE_MEMBER = 'stock_qty~base';

export interface RowSnapshot {
  uid: string;
  table: string;
  action: 'update' | 'delete';
  data: Record<string, unknown> | null;
}

export const UID_SUFFIX = '~uid';
const FLUSH_LIMIT = 2000;
const PLAIN_IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;
const TABLE_NAME_OF_RECORD = /^[a-z_]+$/;
export const DEFAULT_DEVICE_NAME = 'جهاز بدون اسم';

export function isPlainIdentifier(name: string): boolean {
  return PLAIN_IDENTIFIER.test(name);
}

/** A synchronised table, checked before its name enters any statement. */
export function isSyncTable(name: unknown): name is SyncTable {
  return typeof name === 'string' && isPlainIdentifier(name) && (syncTables as readonly string[]).includes(name);
}

/** A version 4 UUID in lower-case text. */
export function generateUuid(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, (ch) => {
    const r = Math.floor(Math.random() * 16);
    return (ch === 'x' ? r : (r & 0x3) | 0x8).toString(16);
  });
}

export const getSyncMode = () => getConfig('sync_mode', 'standalone');
export const getDeviceName = () => getConfig('device_name', DEFAULT_DEVICE_NAME);
export const setDeviceName = (name: string) => setConfig('device_name', name);
export const syncApiUrl = () => getConfig('api_url', defaultApiUrl);
export const syncAccountKey = () => getConfig('license_key', '');
export const getDeviceToken = () => getConfig('device_token', '');

/** This device's id, made and stored on first use. */
export async function getDeviceId(): Promise<string> {
  const stored = await getConfig('device_id', '');
  if (stored) return stored;
  const id = generateUuid();
  await setConfig('device_id', id);
  return id;
}

/** The uid of a row of a synchronised table by its local id; null when there is none. */
async function uidOfRow(db: Database, table: SyncTable, id: unknown): Promise<string | null> {
  if (id === null || id === undefined) return null;
  const rows = await db.select<{ uid: string | null }>(`SELECT uid FROM ${table} WHERE id = $1`, [id as number]);
  return rows[0]?.uid || null;
}

/**
 * The device-independent form of one row: every column but `id`, references replaced by
 * `column~uid`. Nothing for a table outside the synchronised set or a row that no longer exists.
 */
export async function buildRowSnapshot(db: Database, table: string, action: string, uid: string): Promise<RowSnapshot | null> {
  if (!isSyncTable(table)) return null;
  if (action === 'delete') return { uid, table, action: 'delete', data: null };
  const [row] = await db.select<Row>(`SELECT * FROM ${table} WHERE uid = $1`, [uid]);
  if (!row) return null;
  const refs = syncForeignKeys[table] ?? {};
  const data: Record<string, unknown> = {};
  for (const [column, value] of Object.entries(row)) {
    if (column === 'id') continue;
    const target = refs[column];
    if (target) data[column + UID_SUFFIX] = await uidOfRow(db, target, value);
    else data[column] = value;
  }
  if (table === 'products') {
    const [moved] = await db.select<{ moved: number | null }>(
      'SELECT COALESCE(SUM(change_qty), 0) AS moved FROM stock_log WHERE product_id = $1',
      [row.id as number],
    );
    data[STOCK_BASE_MEMBER] = Number(row.stock_qty ?? 0) - Number(moved?.moved ?? 0);
  }
  return { uid, table, action: 'update', data };
}

function queueInsert(deviceId: string, snapshot: RowSnapshot, rowId = 0): BatchStatement {
  return {
    sql: 'INSERT INTO sync_queue (event_id, device_id, table_name, action, row_id, data) VALUES ($1, $2, $3, $4, $5, $6)',
    values: [generateUuid(), deviceId, snapshot.table, snapshot.action, rowId, JSON.stringify(snapshot)],
  };
}

/** Runs `head (...)` with the values bound, in slices that stay within SQLite's limit of bound values. */
async function selectIn<T>(db: Database, head: string, values: (string | number)[]): Promise<T[]> {
  const out: T[] = [];
  for (let at = 0; at < values.length; at += 500) {
    const slice = values.slice(at, at + 500);
    out.push(...(await db.select<T>(`${head} (${slice.map((_, i) => `$${i + 1}`).join(', ')})`, slice)));
  }
  return out;
}

interface DirtyRecord {
  id: number;
  table_name: string;
  row_id: number;
  uid: string | null;
  action: string;
}

/**
 * Turns the oldest change notes into outgoing events, one per changed row, and removes the notes
 * in the same transaction. Each row is sent in its state at flush time: a row that still exists
 * goes as an update, a row that is gone as a delete. Returns the number of events written.
 */
export async function flushDirty(): Promise<number> {
  if ((await getSyncMode()) === 'standalone') return 0;
  const db = await getDb();
  const records = await db.select<DirtyRecord>(
    'SELECT id, table_name, row_id, uid, action FROM sync_dirty ORDER BY id ASC LIMIT $1',
    [FLUSH_LIMIT],
  );
  if (records.length === 0) return 0;
  const lastId = records[records.length - 1].id;

  // Uids of the records that carry none (inserts), read per table at once.
  const idsWithoutUid = new Map<SyncTable, number[]>();
  for (const r of records) {
    if (r.uid || !TABLE_NAME_OF_RECORD.test(r.table_name) || !isSyncTable(r.table_name)) continue;
    idsWithoutUid.set(r.table_name, [...(idsWithoutUid.get(r.table_name) ?? []), r.row_id]);
  }
  const uidById = new Map<string, string>();
  for (const [table, ids] of idsWithoutUid)
    for (const row of await selectIn<{ id: number; uid: string | null }>(db, `SELECT id, uid FROM ${table} WHERE id IN`, ids))
      if (row.uid) uidById.set(`${table}|${row.id}`, row.uid);

  // Rows by table and uid, in the order first seen.
  const rows = new Map<string, { table: SyncTable; uid: string }>();
  for (const r of records) {
    if (!TABLE_NAME_OF_RECORD.test(r.table_name) || !isSyncTable(r.table_name)) continue;
    const uid = r.uid || uidById.get(`${r.table_name}|${r.row_id}`);
    if (!uid) continue;
    const key = `${r.table_name}|${uid}`;
    if (!rows.has(key)) rows.set(key, { table: r.table_name, uid });
  }

  // Which of them still exist, per table at once: those go as updates, the others as deletes.
  const living = new Set<string>();
  const uidsByTable = new Map<SyncTable, string[]>();
  for (const { table, uid } of rows.values()) uidsByTable.set(table, [...(uidsByTable.get(table) ?? []), uid]);
  for (const [table, uids] of uidsByTable)
    for (const row of await selectIn<{ uid: string }>(db, `SELECT uid FROM ${table} WHERE uid IN`, uids)) living.add(`${table}|${row.uid}`);

  const deviceId = await getDeviceId();
  const statements: BatchStatement[] = [];
  for (const [key, { table, uid }] of rows) {
    const snapshot = living.has(key) ? await buildRowSnapshot(db, table, 'update', uid) : null;
    statements.push(queueInsert(deviceId, snapshot ?? { uid, table, action: 'delete', data: null }));
  }
  statements.push({ sql: 'DELETE FROM sync_dirty WHERE id <= $1', values: [lastId] });
  await db.batch(statements);
  return statements.length - 1;
}

/** Queues one event for a row now; never fails. */
export async function enqueueChange(table: string, action: string, uid: string): Promise<void> {
  try {
    if (!uid || (await getSyncMode()) === 'standalone') return;
    const db = await getDb();
    const snapshot = await buildRowSnapshot(db, table, action, uid);
    if (!snapshot) return;
    const s = queueInsert(await getDeviceId(), snapshot);
    await db.execute(s.sql, s.values);
  } catch (e) {
    console.warn('[Sync] enqueueChange failed:', e);
  }
}

/** Queues one event with the given row id and data. */
export async function addToSyncQueue(table: string, action: string, rowId: number, data: unknown): Promise<void> {
  const db = await getDb();
  await db.execute(
    'INSERT INTO sync_queue (event_id, device_id, table_name, action, row_id, data) VALUES ($1, $2, $3, $4, $5, $6)',
    [generateUuid(), await getDeviceId(), table, action, rowId, JSON.stringify(data ?? null)],
  );
}

export interface QueuedEvent {
  id: number;
  event_id: string;
  device_id: string;
  table_name: string;
  action: string;
  row_id: number;
  data: string;
  status: string;
  created_at: string;
}

export async function getPendingEvents(limit = 100): Promise<QueuedEvent[]> {
  const db = await getDb();
  return db.select<QueuedEvent>("SELECT * FROM sync_queue WHERE status = 'pending' ORDER BY id ASC LIMIT $1", [limit]);
}

export async function markEventsSent(eventIds: string[]): Promise<void> {
  if (eventIds.length === 0) return;
  const db = await getDb();
  const marks = eventIds.map((_, i) => `$${i + 1}`).join(', ');
  await db.execute(`UPDATE sync_queue SET status = 'sent' WHERE event_id IN (${marks})`, eventIds);
}

export async function getPendingCount(): Promise<number> {
  try {
    const db = await getDb();
    const [row] = await db.select<{ n: number }>("SELECT COUNT(*) AS n FROM sync_queue WHERE status = 'pending'");
    return Number(row?.n ?? 0);
  } catch {
    return 0;
  }
}

/** Removes sent events older than seven days; the service has them, and nothing reads them here. */
export async function cleanOldEvents(): Promise<void> {
  const db = await getDb();
  await db.execute("DELETE FROM sync_queue WHERE status IN ('sent', 'confirmed') AND created_at < datetime('now', '-7 days')");
}
