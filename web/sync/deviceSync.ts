// Device sync over the cloud service: push this device's pending events, pull the others' events
// and apply each by uid. Applying a row, replaying its stock movement and removing the change
// notes that applying wrote happen in one transaction, so the user's own edits are never lost
// from the journal and a movement moves stock exactly once.
import { getDb, type BatchStatement, type Database, type SqlValue } from '../core/db';
import { getConfig, setConfig } from '../core/config';
import { answerError, cloudRequest, messageOf, oneAtATime } from './cloudRequest';
import {
  STOCK_BASE_MEMBER,
  UID_SUFFIX,
  flushDirty,
  getDeviceId,
  getPendingEvents,
  getSyncMode,
  isPlainIdentifier,
  isSyncTable,
  markEventsSent,
  syncAccountKey,
  syncForeignKeys,
  syncProtectedColumns,
  type RowSnapshot,
  type SyncTable,
} from './syncService';

export const NO_LICENSE_KEY = 'No license key';
const PUSH_LIMIT = 200;
/** Marks, inside one apply transaction, where the change notes written by applying begin. */
const APPLY_MARK = '~apply';

export interface PushResult {
  pushed: number;
  error?: string;
}
export interface PullResult {
  pulled: number;
  error?: string;
}
export interface CycleResult {
  pushed: number;
  pulled: number;
  error?: string;
}

export async function pushToServer(): Promise<PushResult> {
  const licenseKey = await syncAccountKey();
  if (!licenseKey) return { pushed: 0, error: NO_LICENSE_KEY };
  if ((await getSyncMode()) === 'standalone') return { pushed: 0 };
  try {
    const pending = await getPendingEvents(PUSH_LIMIT);
    if (pending.length === 0) return { pushed: 0 };
    const events = pending.map((e) => {
      const data = e.data ? (JSON.parse(e.data) as Partial<RowSnapshot>) : {};
      return {
        eventId: e.event_id,
        tableName: data.table ?? e.table_name,
        action: data.action ?? e.action,
        rowId: 0,
        data,
      };
    });
    const answer = await cloudRequest('/api/sync/push', { body: { licenseKey, deviceId: await getDeviceId(), events } });
    const json = answer.json as { success?: unknown; stored?: unknown };
    if (answer.ok && json?.success === true) {
      await markEventsSent(pending.map((e) => e.event_id));
      return { pushed: typeof json.stored === 'number' ? json.stored : 0 };
    }
    return { pushed: 0, error: answerError(json, answer.ok ? '' : `HTTP ${answer.status}`) };
  } catch (e) {
    return { pushed: 0, error: messageOf(e) };
  }
}

/** The columns of a table, read once per pull. */
type ColumnCache = Map<string, Set<string>>;

async function columnsOf(db: Database, table: SyncTable, cache: ColumnCache): Promise<Set<string>> {
  let set = cache.get(table);
  if (!set) {
    const rows = await db.select<{ name: string }>('SELECT name FROM pragma_table_info($1)', [table]);
    set = new Set(rows.map((r) => r.name));
    cache.set(table, set);
  }
  return set;
}

/** Thrown when a row names a parent that has not arrived yet; the row is tried again at the end of the batch. */
class ParentMissing extends Error {}

/**
 * Applies one received snapshot: a delete by uid, or an upsert by uid that keeps only members that
 * are columns here, turns `column~uid` back into local ids and never overwrites a protected column
 * of an existing row. A stock movement new here moves its product's stock in the same transaction.
 * With `requireParents`, a reference to a row that is not here yet raises ParentMissing instead.
 */
export async function applyRemoteChange(
  db: Database,
  snapshot: RowSnapshot,
  options: { requireParents?: boolean; columns?: ColumnCache } = {},
): Promise<void> {
  const table = snapshot?.table;
  const uid = snapshot?.uid;
  if (!isSyncTable(table) || typeof uid !== 'string' || !uid) return;
  const open: BatchStatement = {
    sql: 'INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ($1, 0, NULL, $2)',
    values: [APPLY_MARK, 'mark'],
  };
  const close: BatchStatement = {
    sql: 'DELETE FROM sync_dirty WHERE id >= (SELECT MAX(id) FROM sync_dirty WHERE table_name = $1)',
    values: [APPLY_MARK],
  };
  if (snapshot.action === 'delete') {
    await db.batch([open, { sql: `DELETE FROM ${table} WHERE uid = $1`, values: [uid] }, close]);
    return;
  }
  const data = snapshot.data;
  if (!data || typeof data !== 'object') return;

  const known = await columnsOf(db, table, options.columns ?? new Map());
  const refs = syncForeignKeys[table] ?? {};
  const columns: string[] = [];
  const values: SqlValue[] = [];
  const expressions: string[] = [];
  const add = (column: string, value: SqlValue, expression?: string) => {
    columns.push(column);
    values.push(value);
    expressions.push(expression ?? `$${values.length}`);
  };
  for (const [member, raw] of Object.entries(data)) {
    if (member.endsWith(UID_SUFFIX)) {
      const column = member.slice(0, -UID_SUFFIX.length);
      const target = refs[column];
      if (!isPlainIdentifier(column) || !target || !known.has(column)) continue;
      const parentUid = typeof raw === 'string' && raw ? raw : null;
      if (parentUid && options.requireParents) {
        const found = await db.select(`SELECT 1 FROM ${target} WHERE uid = $1`, [parentUid]);
        if (found.length === 0) throw new ParentMissing(`${table} ${uid}: ${column} names a row not here yet`);
      }
      add(column, parentUid, `(SELECT id FROM ${target} WHERE uid = $${values.length + 1})`);
      continue;
    }
    if (member === 'id' || !isPlainIdentifier(member) || !known.has(member) || columns.includes(member)) continue;
    add(member, raw === undefined ? null : (raw as SqlValue));
  }
  if (!columns.includes('uid')) add('uid', uid);
  else values[columns.indexOf('uid')] = uid;

  // A product new here starts from the stock the sender had before its movements; the movements
  // themselves arrive as rows of their own and are added once each.
  const base = data[STOCK_BASE_MEMBER];
  if (table === 'products' && typeof base === 'number' && Number.isFinite(base)) {
    const at = columns.indexOf('stock_qty');
    if (at >= 0) values[at] = base;
    else add('stock_qty', base);
  }

  const protectedColumns = syncProtectedColumns[table] ?? [];
  const updates = columns.filter((c) => c !== 'uid' && !protectedColumns.includes(c)).map((c) => `${c} = excluded.${c}`);
  const upsert: BatchStatement = {
    sql:
      `INSERT INTO ${table} (${columns.join(', ')}) VALUES (${expressions.join(', ')}) ` +
      `ON CONFLICT(uid) DO ${updates.length ? `UPDATE SET ${updates.join(', ')}` : 'NOTHING'}`,
    values,
  };
  const statements: BatchStatement[] = [open];
  if (table === 'stock_log') {
    const productUid = data['product_id' + UID_SUFFIX];
    const change = Number(data.change_qty ?? 0);
    if (typeof productUid === 'string' && productUid && Number.isFinite(change) && change !== 0) {
      // Before the row is written: only a movement not yet here moves the stock.
      statements.push({
        sql:
          "UPDATE products SET stock_qty = COALESCE(stock_qty, 0) + $1, updated_at = datetime('now') " +
          'WHERE uid = $2 AND NOT EXISTS (SELECT 1 FROM stock_log WHERE uid = $3)',
        values: [change, productUid, uid],
      });
    }
  }
  statements.push(upsert, close);
  await db.batch(statements);
}

interface PulledItem {
  event_id?: string;
  version?: number;
  data?: unknown;
  [member: string]: unknown;
}

function snapshotOf(item: PulledItem): RowSnapshot {
  const inner = item.data as { table?: unknown } | null | undefined;
  return (inner && typeof inner === 'object' && typeof inner.table === 'string' ? inner : item) as unknown as RowSnapshot;
}

function cursorOf(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) && n >= 0 ? n : 0;
}

/**
 * Fetches the events since the cursor and applies them in order. A row whose parent comes later in
 * the same answer is tried once more at the end. The cursor moves to the service's latest version,
 * but never past an event that could not be applied: that one and those after it come again.
 */
export async function pullFromServer(): Promise<PullResult> {
  const licenseKey = await syncAccountKey();
  if (!licenseKey) return { pulled: 0, error: NO_LICENSE_KEY };
  if ((await getSyncMode()) === 'standalone') return { pulled: 0 };
  try {
    const since = cursorOf(await getConfig('sync_server_version', '0'));
    const answer = await cloudRequest('/api/sync/pull', {
      query: { licenseKey, deviceId: await getDeviceId(), sinceVersion: String(since) },
    });
    if (!answer.ok) return { pulled: 0, error: answerError(answer.json, `HTTP ${answer.status}`) };
    const json = answer.json as { events?: unknown; latestVersion?: unknown };
    const items = Array.isArray(json?.events) ? (json.events as PulledItem[]) : [];
    if (items.length === 0) return { pulled: 0 };

    const db = await getDb();
    const columns: ColumnCache = new Map();
    const failed: number[] = [];
    const later: number[] = [];
    const attempt = async (index: number, requireParents: boolean) => {
      const item = items[index];
      try {
        await applyRemoteChange(db, snapshotOf(item), { requireParents, columns });
        return true;
      } catch (e) {
        if (e instanceof ParentMissing) later.push(index);
        else {
          console.warn('[Sync] Failed to apply event ' + String(item?.event_id ?? ''), e);
          failed.push(index);
        }
        return false;
      }
    };
    for (let i = 0; i < items.length; i++) await attempt(i, true);
    for (const index of later.splice(0)) await attempt(index, false);

    const latest = typeof json.latestVersion === 'number' ? json.latestVersion : Number(json.latestVersion);
    let cursor = Number.isFinite(latest) && latest > 0 ? latest : since;
    if (failed.length > 0) {
      const first = items[Math.min(...failed)];
      const version = Number(first?.version);
      // Without a version of its own the failed event's place is unknown: stay where we were.
      cursor = Number.isFinite(version) && version > 0 ? Math.min(cursor, version - 1) : since;
    }
    if (cursor !== since) await setConfig('sync_server_version', String(cursor));
    return { pulled: items.length };
  } catch (e) {
    return { pulled: 0, error: messageOf(e) };
  }
}

async function runCycle(): Promise<CycleResult> {
  await flushDirty();
  const push = await pushToServer();
  const pull = await pullFromServer();
  const error = push.error !== undefined ? push.error : pull.error;
  return { pushed: push.pushed, pulled: pull.pulled, ...(error !== undefined ? { error } : {}) };
}

/** Flush, push, then pull; one cycle at a time. Raises only when the flush does. */
export const syncCycle = oneAtATime(runCycle);
