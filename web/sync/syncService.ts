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

/** Tables in the order a till that turns sync on notes its rows: rows before those that refer to them. */
const SEED_ORDER: readonly SyncTable[] = [
  'users',
  'shifts',
  'categories',
  'products',
  'product_units',
  'suppliers',
  'customers',
  'purchase_orders',
  'purchase_order_items',
  'invoices',
  'invoice_items',
  'returns',
  'expenses',
  'vouchers',
  'stock_log',
  'stocktakes',
  'stocktake_items',
  'discounts',
  'restaurant_tables',
  'table_orders',
];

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
  returns: { invoice_id: 'invoices', product_id: 'products', invoice_item_id: 'invoice_items', shift_id: 'shifts' },
  stocktake_items: { stocktake_id: 'stocktakes', product_id: 'products' },
  vouchers: { shift_id: 'shifts', user_id: 'users' },
  table_orders: { table_id: 'restaurant_tables' },
};

/** A column holding the id of a row whose table another column of the same row names. */
export interface TypedReference {
  typeColumn: string;
  /** The table of each type; a type not listed holds no synchronised row's id and travels as it is. */
  targets: Readonly<Record<string, SyncTable>>;
}

/** References typed by another column: they travel as the referenced row's uid too. */
export const syncTypedReferences: Readonly<Partial<Record<SyncTable, Readonly<Record<string, TypedReference>>>>> = {
  vouchers: { reference_id: { typeColumn: 'reference_type', targets: { customer: 'customers', supplier: 'suppliers' } } },
  stock_log: {
    reference_id: { typeColumn: 'reference_type', targets: { invoice: 'invoices', purchase_order: 'purchase_orders', stocktake: 'stocktakes' } },
  },
};

/**
 * The table a column of a row refers to: a plain reference's table, or a typed reference's table
 * for the type the row (or a row's data) names; undefined for any other column.
 */
export function referenceTarget(table: SyncTable, column: string, row: Readonly<Record<string, unknown>>): SyncTable | undefined {
  const fixed = syncForeignKeys[table]?.[column];
  if (fixed) return fixed;
  const typed = syncTypedReferences[table]?.[column];
  const type = typed ? row[typed.typeColumn] : undefined;
  return typed && typeof type === 'string' && Object.hasOwn(typed.targets, type) ? typed.targets[type] : undefined;
}

/**
 * Columns kept as running sums (written as `x = x + …`): an edit of one travels as the change it
 * made (`column~delta`) beside the value, and a till that holds the row adds the change, so the
 * additions made on several tills between syncs all count. A whole row (new, brought back, restored)
 * still sets the value.
 */
export const syncRunningSums: Readonly<Partial<Record<SyncTable, readonly string[]>>> = {
  customers: ['balance', 'total_purchases', 'loyalty_points'],
  discounts: ['used_count'],
  invoices: ['total', 'profit'],
};

export const DELTA_SUFFIX = '~delta';

/** Whether a column of a table is a running sum. */
export function isRunningSum(table: SyncTable, column: string): boolean {
  return syncRunningSums[table]?.includes(column) === true;
}

/**
 * Tables whose delete carries the running sums the row held on the deleting till (the snapshot's
 * `sums`, written by the table's change capture when the row goes): a till that holds other figures
 * for the row (they moved there after the deleting till last saw them) keeps the row and sends it
 * again, so that no till loses what it added. A delete without them (an older till's) goes as it is.
 */
const syncDeleteGuards: Readonly<Partial<Record<SyncTable, readonly string[]>>> = {
  customers: ['balance', 'total_purchases', 'loyalty_points'],
};

/** The running sums that guard a table's deletes; none for a table whose deletes go as they are. */
export function deleteGuardOf(table: SyncTable): readonly string[] {
  return syncDeleteGuards[table] ?? [];
}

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
  /**
   * The columns an existing row takes from the event; absent: every column of `data`; empty: none,
   * the event only adds the row where it is missing.
   */
  columns?: string[];
  /** `data` holds only the named columns: the event changes a row that exists and never makes one. */
  partial?: boolean;
  /** A delete of a guarded table (deleteGuardOf): the running sums the row held on the deleting till. */
  sums?: Record<string, number>;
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

/** Runs `head (...)` with the values bound, in slices that stay within SQLite's limit of bound values. */
export async function selectIn<T>(db: Database, head: string, values: readonly (string | number)[], tail = ''): Promise<T[]> {
  const out: T[] = [];
  for (let at = 0; at < values.length; at += 500) {
    const slice = values.slice(at, at + 500);
    out.push(...(await db.select<T>(`${head} (${slice.map((_, i) => `$${i + 1}`).join(', ')})${tail}`, slice)));
  }
  return out;
}

/**
 * Rows of one table by uid, as `SELECT *` gives them; a product also with its stock less its
 * movements (STOCK_BASE_MEMBER), read in the same statement so that a sale made meanwhile is
 * either in both figures or in neither.
 */
async function rowsByUid(db: Database, table: SyncTable, uids: readonly string[]): Promise<Row[]> {
  if (table !== 'products') return selectIn<Row>(db, `SELECT * FROM ${table} WHERE uid IN`, uids);
  return selectIn<Row>(
    db,
    `SELECT p.*, COALESCE(p.stock_qty, 0) - COALESCE((SELECT SUM(change_qty) FROM stock_log WHERE product_id = p.id), 0) AS "${STOCK_BASE_MEMBER}" ` +
      'FROM products p WHERE p.uid IN',
    uids,
  );
}

/**
 * The data of rows of one table (read by rowsByUid) as snapshots carry them: every column but
 * `id`, references (typed ones by the type the row names) replaced by the referenced row's uid
 * (null when the column is NULL or that row is gone). Reads each referenced table once.
 */
async function snapshotData(db: Database, table: SyncTable, rows: readonly Row[]): Promise<Record<string, unknown>[]> {
  const refs = syncForeignKeys[table] ?? {};
  const typed = syncTypedReferences[table] ?? {};
  // Ids to look up per referenced table, then their uids.
  const wanted = new Map<SyncTable, Set<number>>();
  for (const row of rows)
    for (const column of [...Object.keys(refs), ...Object.keys(typed)]) {
      const target = referenceTarget(table, column, row);
      const value = row[column];
      if (!target || typeof value !== 'number') continue;
      if (!wanted.has(target)) wanted.set(target, new Set());
      wanted.get(target)!.add(value);
    }
  const uidsOf = new Map<SyncTable, Map<number, string>>();
  for (const [target, ids] of wanted) {
    const found = new Map<number, string>();
    for (const r of await selectIn<{ id: number; uid: string | null }>(db, `SELECT id, uid FROM ${target} WHERE id IN`, [...ids]))
      if (r.uid) found.set(r.id, r.uid);
    uidsOf.set(target, found);
  }
  return rows.map((row) => {
    const data: Record<string, unknown> = {};
    for (const [column, value] of Object.entries(row)) {
      if (column === 'id') continue;
      const target = referenceTarget(table, column, row);
      if (target) data[column + UID_SUFFIX] = typeof value === 'number' ? (uidsOf.get(target)?.get(value) ?? null) : null;
      else data[column] = value;
    }
    return data;
  });
}

/**
 * The device-independent form of one row: every column but `id`, references replaced by
 * `column~uid`. Nothing for a table outside the synchronised set or a row that no longer exists.
 */
export async function buildRowSnapshot(db: Database, table: string, action: string, uid: string): Promise<RowSnapshot | null> {
  if (!isSyncTable(table)) return null;
  if (action === 'delete') return { uid, table, action: 'delete', data: null };
  const [row] = await rowsByUid(db, table, [uid]);
  if (!row) return null;
  const [data] = await snapshotData(db, table, [row]);
  return { uid, table, action: 'update', data };
}

/** A column list as the change notes and the queue keep it: ",a,b,"; NULL for every column. */
export function columnsText(columns: readonly string[] | undefined): string | null {
  return columns === undefined ? null : `,${columns.map((c) => c + ',').join('')}`;
}

/** The columns of a column list text; null (every column) for NULL. */
export function columnsOfText(text: string | null | undefined): string[] | null {
  if (text === null || text === undefined) return null;
  return text.split(',').filter((c) => c !== '');
}

/** `deltas`: the running-sum changes the event carries, kept beside it for deciding what a received value may overwrite. */
function queueInsert(deviceId: string, snapshot: RowSnapshot, deltas?: Record<string, number>): BatchStatement {
  return {
    sql:
      'INSERT INTO sync_queue (event_id, device_id, table_name, action, row_id, data, uid, changed, deltas) ' +
      'VALUES ($1, $2, $3, $4, 0, $5, $6, $7, $8)',
    values: [
      generateUuid(),
      deviceId,
      snapshot.table,
      snapshot.action,
      JSON.stringify(snapshot),
      snapshot.uid,
      snapshot.action === 'delete' ? null : columnsText(snapshot.columns),
      deltas && Object.keys(deltas).length > 0 ? JSON.stringify(deltas) : null,
    ],
  };
}

/** Per database handle: the columns whose changes each table's update trigger names. */
const watchedCache = new WeakMap<Database, Promise<Map<string, Set<string>>>>();

/**
 * The columns each synchronised table's change capture names when they change, read from the
 * triggers themselves. A column added later without a new trigger is not among them; its value
 * then goes with every update of the row.
 */
function watchedColumns(db: Database): Promise<Map<string, Set<string>>> {
  let found = watchedCache.get(db);
  if (!found) {
    found = db
      .select<{ tbl_name: string; sql: string }>("SELECT tbl_name, sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'trg_%_cdc_upd'")
      .then((rows) => new Map(rows.map((r) => [r.tbl_name, new Set([...r.sql.matchAll(/OLD\.(\w+) IS NOT NEW\./g)].map((m) => m[1]))])));
    watchedCache.set(db, found);
  }
  return found;
}

interface DirtyRecord {
  id: number;
  table_name: string;
  row_id: number;
  uid: string | null;
  action: string;
  changed: string | null;
  deltas: string | null;
  held: string | null;
}

/** What the change notes of one batch say about one row. */
interface RowChange {
  table: SyncTable;
  uid: string;
  /** Inserted here, brought back after a delete, or noted without its columns: the whole row goes. */
  whole: boolean;
  deleted: boolean;
  /** Noted when sync was turned on: the row goes to the tills that lack it. */
  seed: boolean;
  updated: boolean;
  changed: Set<string>;
  /** The sum of the changes noted per running-sum column; null where a note of the column carried none. */
  deltas: Map<string, number | null>;
  /** The running sums the row held when it was deleted, as its last delete note keeps them. */
  held: Map<string, number> | null;
}

/**
 * Keeps the named members of a row's data: the columns given, references under their `~uid` name
 * (a typed reference with its type, which tells the receiver the referenced table).
 */
function pick(table: SyncTable, data: Record<string, unknown>, columns: readonly string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const column of columns) {
    const member = column + UID_SUFFIX in data ? column + UID_SUFFIX : column;
    if (member in data) out[member] = data[member];
    const typed = syncTypedReferences[table]?.[column];
    if (typed && typed.typeColumn in data) out[typed.typeColumn] = data[typed.typeColumn];
  }
  return out;
}

/**
 * The running-sum changes kept beside a change note or an outgoing event (a JSON object of
 * numbers); empty when it has none.
 */
export function deltasOfText(text: string | null): Map<string, number> {
  const out = new Map<string, number>();
  if (!text) return out;
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed && typeof parsed === 'object')
      for (const [column, value] of Object.entries(parsed)) if (typeof value === 'number' && Number.isFinite(value)) out.set(column, value);
  } catch {
    /* a note without its changes: its columns go as values */
  }
  return out;
}

/**
 * Turns the oldest change notes into outgoing events, one per changed row, and removes the notes
 * in the same transaction. A row that is gone goes as a delete; a row inserted (or brought back)
 * goes whole; a row only edited goes with the columns that changed, so that an edit of other
 * columns made meanwhile on another till survives; a row noted when sync was turned on goes whole
 * for the tills that lack it. `more` says whether further notes wait.
 */
export async function flushDirtyBatch(): Promise<{ events: number; more: boolean }> {
  if ((await getSyncMode()) === 'standalone') return { events: 0, more: false };
  const db = await getDb();
  const records = await db.select<DirtyRecord>(
    'SELECT id, table_name, row_id, uid, action, changed, deltas, held FROM sync_dirty ORDER BY id ASC LIMIT $1',
    [FLUSH_LIMIT],
  );
  if (records.length === 0) return { events: 0, more: false };
  const lastId = records[records.length - 1].id;
  const valid = (r: DirtyRecord): r is DirtyRecord & { table_name: SyncTable } =>
    TABLE_NAME_OF_RECORD.test(r.table_name) && isSyncTable(r.table_name);

  // Uids of the records that carry none (inserts), read per table at once.
  const idsWithoutUid = new Map<SyncTable, number[]>();
  for (const r of records) {
    if (r.uid || !valid(r)) continue;
    idsWithoutUid.set(r.table_name, [...(idsWithoutUid.get(r.table_name) ?? []), r.row_id]);
  }
  const uidById = new Map<string, string>();
  for (const [table, ids] of idsWithoutUid)
    for (const row of await selectIn<{ id: number; uid: string | null }>(db, `SELECT id, uid FROM ${table} WHERE id IN`, ids))
      if (row.uid) uidById.set(`${table}|${row.id}`, row.uid);

  // Rows by table and uid, in the order first seen, with what their notes say.
  const changes = new Map<string, RowChange>();
  for (const r of records) {
    if (!valid(r)) continue;
    const uid = r.uid || uidById.get(`${r.table_name}|${r.row_id}`);
    if (!uid) continue;
    const key = `${r.table_name}|${uid}`;
    let change = changes.get(key);
    if (!change) {
      change = { table: r.table_name, uid, whole: false, deleted: false, seed: false, updated: false, changed: new Set(), deltas: new Map(), held: null };
      changes.set(key, change);
    }
    if (r.action === 'delete') {
      change.deleted = true;
      change.held = r.held ? deltasOfText(r.held) : null;
    } else if (r.action === 'seed') change.seed = true;
    else if (r.action === 'update' && r.changed !== null) {
      change.updated = true;
      const deltas = deltasOfText(r.deltas);
      for (const c of columnsOfText(r.changed) ?? []) {
        change.changed.add(c);
        if (!isRunningSum(change.table, c)) continue;
        const sum = change.deltas.has(c) ? change.deltas.get(c) : 0;
        const delta = deltas.get(c);
        change.deltas.set(c, sum === null || sum === undefined || delta === undefined ? null : sum + delta);
      }
    } else change.whole = true;
  }

  // The rows as they are now, and their snapshot data, per table at once.
  const uidsByTable = new Map<SyncTable, string[]>();
  for (const { table, uid } of changes.values()) uidsByTable.set(table, [...(uidsByTable.get(table) ?? []), uid]);
  const current = new Map<string, { row: Row; data: Record<string, unknown> }>();
  for (const [table, uids] of uidsByTable) {
    const rows = await rowsByUid(db, table, uids);
    const data = await snapshotData(db, table, rows);
    rows.forEach((row, i) => current.set(`${table}|${String(row.uid)}`, { row, data: data[i] }));
  }
  const watched = await watchedColumns(db);
  const [{ n: tombstones }] = await db.select<{ n: number }>('SELECT EXISTS (SELECT 1 FROM sync_tombstones) AS n');

  const deviceId = await getDeviceId();
  const statements: BatchStatement[] = [];
  let events = 0;
  const queue = (snapshot: RowSnapshot, deltas?: Record<string, number>) => {
    statements.push(queueInsert(deviceId, snapshot, deltas));
    events++;
  };
  for (const [key, change] of changes) {
    const { table, uid } = change;
    const now = current.get(key);
    if (!now) {
      queueDelete(change, queue);
      statements.push({ sql: 'INSERT OR IGNORE INTO sync_tombstones (table_name, uid) VALUES ($1, $2)', values: [table, uid] });
      continue;
    }
    if (change.whole || change.deleted) {
      queue({ uid, table, action: 'update', data: now.data });
      if (tombstones) statements.push({ sql: 'DELETE FROM sync_tombstones WHERE table_name = $1 AND uid = $2', values: [table, uid] });
      continue;
    }
    const columns = new Set(change.changed);
    if (change.updated) {
      const named = watched.get(table);
      for (const column of Object.keys(now.row)) if (!named?.has(column) && column !== STOCK_BASE_MEMBER) columns.add(column);
    }
    columns.delete('id');
    columns.delete('uid');
    for (const c of syncProtectedColumns[table] ?? []) columns.delete(c);
    // A running sum goes as the change made here too, for the tills that hold the row to add.
    const deltas: Record<string, number> = {};
    for (const [column, sum] of change.deltas) if (sum !== null && columns.has(column)) deltas[column] = sum;
    const withDeltas = (data: Record<string, unknown>) => {
      for (const [column, sum] of Object.entries(deltas)) data[column + DELTA_SUFFIX] = sum;
      return data;
    };
    if (change.seed) queue({ uid, table, action: 'update', data: withDeltas({ ...now.data }), columns: [...columns] }, deltas);
    else if (columns.size > 0)
      queue({ uid, table, action: 'update', data: withDeltas(pick(table, now.data, [...columns])), columns: [...columns], partial: true }, deltas);
  }
  statements.push({ sql: 'DELETE FROM sync_dirty WHERE id <= $1', values: [lastId] });
  await db.batch(statements);
  return { events, more: records.length === FLUSH_LIMIT };
}

/**
 * Queues the delete of a row that is gone. A guarded table's delete carries the sums the row held
 * when it went; what this till added to them since its last event goes first, as an edit, so that
 * the other tills hold the same figures when they compare theirs with the delete's.
 */
function queueDelete(change: RowChange, queue: (snapshot: RowSnapshot, deltas?: Record<string, number>) => void): void {
  const { table, uid, held } = change;
  const guard = deleteGuardOf(table);
  if (guard.length === 0 || !held || guard.some((column) => !held.has(column))) {
    queue({ uid, table, action: 'delete', data: null });
    return;
  }
  // A row new in this batch reached no other till: it has nothing to add there.
  const moved = change.whole ? [] : guard.filter((column) => (change.deltas.get(column) ?? 0) !== 0);
  if (moved.length > 0) {
    const deltas = Object.fromEntries(moved.map((column) => [column, change.deltas.get(column)!]));
    const data: Record<string, unknown> = {};
    for (const column of moved) {
      data[column] = held.get(column);
      data[column + DELTA_SUFFIX] = deltas[column];
    }
    queue({ uid, table, action: 'update', data, columns: moved, partial: true }, deltas);
  }
  queue({ uid, table, action: 'delete', data: null, sums: Object.fromEntries(guard.map((column) => [column, held.get(column)!])) });
}

/** One flush of the oldest change notes; gives the number of events written. */
export async function flushDirty(): Promise<number> {
  return (await flushDirtyBatch()).events;
}

/** Rows noted by one statement of the seed, so that no statement of a big shop nears the time limit. */
const SEED_SLICE = 100_000;

/**
 * The statements that note every row of the synchronised tables for sending, as a till that turns
 * sync on does: each row goes whole to the tills that lack it and changes nothing where it is
 * already held. Tables go parents first (categories too), each in slices of ids.
 */
export async function seedStatements(db: Database): Promise<BatchStatement[]> {
  const spans = await db.select<{ t: string; lo: number | null; hi: number | null }>(
    SEED_ORDER.map((t) => `SELECT '${t}' AS t, MIN(id) AS lo, MAX(id) AS hi FROM ${t}`).join(' UNION ALL '),
  );
  const statements: BatchStatement[] = [];
  for (const table of SEED_ORDER) {
    const span = spans.find((r) => r.t === table);
    if (!span || span.lo === null || span.hi === null) continue;
    if (table === 'categories') {
      statements.push({
        sql:
          'WITH RECURSIVE tree(id, depth) AS (' +
          'SELECT id, 0 FROM categories WHERE parent_id IS NULL OR parent_id NOT IN (SELECT id FROM categories) ' +
          'UNION ALL SELECT c.id, t.depth + 1 FROM categories c JOIN tree t ON c.parent_id = t.id WHERE t.depth < 64) ' +
          "INSERT INTO sync_dirty (table_name, row_id, uid, action) SELECT 'categories', c.id, c.uid, 'seed' FROM categories c " +
          'LEFT JOIN (SELECT id, MIN(depth) AS depth FROM tree GROUP BY id) t ON t.id = c.id ' +
          'WHERE c.uid IS NOT NULL ORDER BY COALESCE(t.depth, 64), c.id',
      });
      continue;
    }
    // The last slice has no upper end: it also takes rows written since the ids were read.
    for (let from = span.lo; from <= span.hi; from += SEED_SLICE) {
      const last = from + SEED_SLICE > span.hi;
      statements.push({
        sql:
          `INSERT INTO sync_dirty (table_name, row_id, uid, action) SELECT '${table}', id, uid, 'seed' FROM ${table} ` +
          `WHERE id >= $1${last ? '' : ' AND id < $2'} AND uid IS NOT NULL ORDER BY id`,
        values: last ? [from] : [from, from + SEED_SLICE],
      });
    }
  }
  return statements;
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

/**
 * Marks the events sent. With `versions` (one per id, in the same order) each keeps the version the
 * service gave it, which later decides whether a received edit of the same column is older or newer.
 */
export async function markEventsSent(eventIds: string[], versions?: readonly number[]): Promise<void> {
  if (eventIds.length === 0) return;
  const db = await getDb();
  if (versions) {
    const byId = Object.fromEntries(eventIds.map((id, i) => [id, versions[i]]));
    await db.execute(
      "UPDATE sync_queue SET status = 'sent', version = v.value FROM json_each($1) AS v WHERE sync_queue.event_id = v.key",
      [JSON.stringify(byId)],
    );
    return;
  }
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

/** The pull cursor: the version of the service's log up to which this device has taken everything. */
export async function getSyncCursor(): Promise<number> {
  const n = Number.parseInt(await getConfig('sync_server_version', '0'), 10);
  return Number.isFinite(n) && n >= 0 ? n : 0;
}

/**
 * Removes sent events that can decide nothing any more: every received event still to be applied
 * here (after the cursor, or waiting to be tried again) is later than they are.
 */
export async function cleanOldEvents(): Promise<void> {
  const db = await getDb();
  await db.execute(
    "DELETE FROM sync_queue WHERE status IN ('sent', 'confirmed') AND version <= " +
      'MIN($1, COALESCE((SELECT MIN(version) - 1 FROM sync_failed WHERE set_aside = 0), $1))',
    [await getSyncCursor()],
  );
}
