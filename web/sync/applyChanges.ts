// Applying received row events. Rows are matched by uid and references turned back into local ids.
// Edits merge per column: an event writes only the columns it carries, and not those that this
// till changed later than the event in the service's order (its own edit, still to be sent or
// sent with a later version, is the one every till keeps). A page of events is written in one
// transaction; an event that cannot be applied is kept in sync_failed, tried again in the next
// cycles and then set aside, so that it never holds up the events after it.
import { getDb, type BatchStatement, type Database, type SqlValue } from '../core/db';
import {
  DELTA_SUFFIX,
  STOCK_BASE_MEMBER,
  UID_SUFFIX,
  columnsOfText,
  deleteGuardOf,
  deltasOfText,
  isPlainIdentifier,
  isRunningSum,
  isSyncTable,
  referenceTarget,
  selectIn,
  syncProtectedColumns,
  type RowSnapshot,
  type SyncTable,
} from './syncService';
import { readColumnKinds, receivedEventRefusal, type ColumnKind } from './receivedValues';
import { ReceivedUsers } from './receivedUsers';
import { APPLY_REASONS, type Refusal } from './setAside';

/** Tries of an event that cannot be applied, this cycle's included, before it is set aside. */
export const APPLY_ATTEMPTS = 3;
export const WAITING_FOR_EARLIER = 'waiting for an earlier change of the same row';
export const EARLIER_SET_ASIDE = 'an earlier change of the same row was set aside';
/** References that older tills sent as their own plain ids: such a value is still stored as it came. */
const PLAIN_IN_OLDER_EVENTS: Readonly<Partial<Record<SyncTable, readonly string[]>>> = {
  vouchers: ['reference_id', 'user_id'],
  stock_log: ['reference_id'],
};
/** Marks, inside one apply transaction, where the change notes written by applying begin. */
const APPLY_MARK = '~apply';

export interface IncomingEvent {
  eventId: string;
  /** Place in the service's log; null when the service gave none (the event then counts as the newest). */
  version: number | null;
  snapshot: RowSnapshot;
}

/** A row's own change on this till that an incoming event may be older than. */
interface OwnChange {
  /** Service version of the change; Infinity while it is still to be sent. */
  version: number;
  deleted: boolean;
  /** Every column (a whole row), or the columns named. */
  all: boolean;
  columns: Set<string>;
  /** What the change added to running-sum columns (not every such column it names, for notes older than this record). */
  deltas: Map<string, number>;
}

type Plan =
  /**
   * `after`: statements that run once the apply's own change notes are removed, so that the notes
   * they write go out. `unsettled`: whether the row is still held here is known only once the
   * statements ran; the row's later events wait until then.
   */
  | { kind: 'write'; statements: BatchStatement[]; after?: BatchStatement[]; unsettled?: boolean }
  | { kind: 'skip' }
  | { kind: 'wait' }
  | { kind: 'parent'; error: string }
  | ({ kind: 'set-aside' } & Refusal);

const keyOf = (table: string, uid: string) => `${table}|${uid}`;
const rowKeyOf = (event: IncomingEvent) => keyOf(String(event.snapshot?.table), String(event.snapshot?.uid));

/** Everything a page of events is decided on, read in a few statements before any is planned. */
class PageState {
  /** Whether each row concerned (the events' rows and the rows they refer to) is held here, as the plan goes. */
  readonly held = new Map<string, boolean>();
  readonly own = new Map<string, OwnChange[]>();
  readonly tombstones = new Set<string>();
  /** Rows with an event set aside, and rows with events still to be tried again. */
  readonly setAside = new Set<string>();
  readonly waiting = new Set<string>();

  /** `columnCache`: the tables' columns, read once per page or pass (a screen may add a column meanwhile). */
  constructor(
    readonly db: Database,
    private readonly columnCache = new Map<string, Set<string>>(),
  ) {}

  async columns(table: SyncTable): Promise<Set<string>> {
    let set = this.columnCache.get(table);
    if (!set) {
      const rows = await this.db.select<{ name: string }>('SELECT name FROM pragma_table_info($1)', [table]);
      set = new Set(rows.map((r) => r.name));
      this.columnCache.set(table, set);
    }
    return set;
  }

  private readonly kindCache = new Map<string, Map<string, ColumnKind>>();
  private usersState: Promise<ReceivedUsers> | null = null;

  /** The kinds of the table's columns, for checking received values. */
  async kinds(table: SyncTable): Promise<Map<string, ColumnKind>> {
    let kinds = this.kindCache.get(table);
    if (!kinds) this.kindCache.set(table, (kinds = await readColumnKinds(this.db, table)));
    return kinds;
  }

  /** The till's users as this page's received changes leave them, read on first use. */
  users(): Promise<ReceivedUsers> {
    return (this.usersState ??= ReceivedUsers.read(this.db));
  }

  async load(events: readonly IncomingEvent[], options: { failedRows: boolean }): Promise<void> {
    const uidsByTable = new Map<string, Set<string>>();
    const add = (table: string, uid: string) => {
      let set = uidsByTable.get(table);
      if (!set) uidsByTable.set(table, (set = new Set()));
      set.add(uid);
    };
    const rowUids = new Set<string>();
    let oldest = Number.MAX_SAFE_INTEGER;
    for (const { snapshot, version } of events) {
      if (!isSyncTable(snapshot?.table) || typeof snapshot.uid !== 'string' || !snapshot.uid) continue;
      add(snapshot.table, snapshot.uid);
      rowUids.add(snapshot.uid);
      oldest = Math.min(oldest, version ?? Number.MAX_SAFE_INTEGER);
      const data = snapshot.data ?? {};
      for (const [member, value] of Object.entries(data)) {
        const target = member.endsWith(UID_SUFFIX) ? referenceTarget(snapshot.table, member.slice(0, -UID_SUFFIX.length), data) : undefined;
        if (target && typeof value === 'string' && value) add(target, value);
      }
    }
    for (const [table, uids] of uidsByTable) {
      for (const uid of uids) this.held.set(keyOf(table, uid), false);
      for (const r of await selectIn<{ uid: string }>(this.db, `SELECT uid FROM ${table} WHERE uid IN`, [...uids]))
        this.held.set(keyOf(table, r.uid), true);
    }
    // Users set aside here (another till's administrator, say): rows naming one arrive without it.
    const users = uidsByTable.get('users');
    if (users)
      for (const r of await selectIn<{ uid: string }>(
        this.db,
        "SELECT DISTINCT uid FROM sync_failed WHERE table_name = 'users' AND set_aside = 1 AND uid IN",
        [...users],
      ))
        this.setAside.add(keyOf('users', r.uid));
    const uids = [...rowUids];
    if (uids.length === 0) return;

    const ownChange = (table: string, uid: string, change: OwnChange) => {
      const key = keyOf(table, uid);
      this.own.set(key, [...(this.own.get(key) ?? []), change]);
    };
    // Edits not yet turned into events: later than anything the service holds.
    for (const r of await selectIn<{ table_name: string; uid: string; action: string; changed: string | null; deltas: string | null }>(
      this.db,
      "SELECT table_name, uid, action, changed, deltas FROM sync_dirty WHERE action IN ('update', 'delete') AND uid IN",
      uids,
    )) {
      const columns = columnsOfText(r.changed);
      ownChange(r.table_name, r.uid, {
        version: Infinity,
        deleted: r.action === 'delete',
        all: columns === null,
        columns: new Set(columns ?? []),
        deltas: deltasOfText(r.deltas),
      });
    }
    // Events still to be sent, and those sent with a version after the oldest event here.
    for (const r of await selectIn<{
      table_name: string;
      uid: string;
      action: string;
      changed: string | null;
      status: string;
      version: number | null;
      deltas: string | null;
    }>(
      this.db,
      'SELECT table_name, uid, action, changed, status, version, deltas FROM sync_queue WHERE uid IN',
      uids,
      ` AND (status = 'pending' OR version > ${Math.max(0, Math.floor(oldest))})`,
    )) {
      const columns = columnsOfText(r.changed);
      // A row noted when sync was turned on is no edit: it decides no column.
      if (r.action !== 'delete' && columns !== null && columns.length === 0) continue;
      ownChange(r.table_name, r.uid, {
        version: r.status === 'pending' ? Infinity : Number(r.version ?? 0),
        deleted: r.action === 'delete',
        all: columns === null,
        columns: new Set(columns ?? []),
        deltas: deltasOfText(r.deltas),
      });
    }
    for (const r of await selectIn<{ table_name: string; uid: string }>(this.db, 'SELECT table_name, uid FROM sync_tombstones WHERE uid IN', uids))
      this.tombstones.add(keyOf(r.table_name, r.uid));
    if (options.failedRows)
      for (const r of await selectIn<{ table_name: string; uid: string; aside: number }>(
        this.db,
        'SELECT table_name, uid, MAX(set_aside) AS aside FROM sync_failed WHERE uid IN',
        uids,
        ' GROUP BY table_name, uid',
      ))
        (Number(r.aside) ? this.setAside : this.waiting).add(keyOf(r.table_name, r.uid));
  }
}

/** A received column value as it is bound: a list or object as its JSON text, never as a batch reference. */
function valueOf(raw: unknown): SqlValue {
  if (raw === undefined || raw === null) return null;
  return typeof raw === 'object' ? JSON.stringify(raw) : (raw as SqlValue);
}

/**
 * The statements that apply one event on top of what the page has planned so far, or why it is
 * not applied now. With `requireParents`, a reference to a row not held here stops the event
 * instead of being stored as NULL.
 */
async function planEvent(page: PageState, event: IncomingEvent, requireParents: boolean): Promise<Plan> {
  const { snapshot } = event;
  const table = snapshot?.table;
  const uid = snapshot?.uid;
  if (!isSyncTable(table) || typeof uid !== 'string' || !uid) return { kind: 'skip' };
  const key = keyOf(table, uid);
  if (page.waiting.has(key)) return { kind: 'wait' };
  const refusal = receivedEventRefusal(snapshot, await page.kinds(table));
  if (refusal) return { kind: 'set-aside', reason: APPLY_REASONS.malformed, error: refusal };
  const version = event.version ?? Number.MAX_SAFE_INTEGER;
  const later = (page.own.get(key) ?? []).filter((o) => o.version > version);

  if (snapshot.action === 'delete') {
    // A row this till wrote whole after the delete (brought back) stays; later edits of some
    // columns do not keep a row that another till deleted.
    if (later.some((o) => !o.deleted && o.all)) return { kind: 'skip' };
    const userRefusal = table === 'users' ? (await page.users()).deleteRefusal(uid) : null;
    if (userRefusal) return { kind: 'set-aside', ...userRefusal };
    const guard = deleteGuardOf(table);
    if (guard.length > 0 && snapshot.sums && page.held.get(key) === true) return guardedDelete(event, table, guard, snapshot.sums);
    page.held.set(key, false);
    // A movement that goes takes its change back from its product's stock (a restore on another
    // till removes the movements made after its backup), so stock stays its start plus the
    // movements held.
    const unmove: BatchStatement[] =
      table === 'stock_log'
        ? [
            {
              sql:
                'UPDATE products SET stock_qty = COALESCE(stock_qty, 0) - (SELECT COALESCE(change_qty, 0) FROM stock_log WHERE uid = $1) ' +
                'WHERE id = (SELECT product_id FROM stock_log WHERE uid = $1)',
              values: [uid],
            },
          ]
        : [];
    return {
      kind: 'write',
      statements: [
        ...unmove,
        { sql: `DELETE FROM ${table} WHERE uid = $1`, values: [uid] },
        { sql: 'INSERT OR IGNORE INTO sync_tombstones (table_name, uid) VALUES ($1, $2)', values: [table, uid] },
      ],
    };
  }
  const data = snapshot.data;
  if (!data || typeof data !== 'object') return { kind: 'skip' };
  if (later.some((o) => o.deleted || o.all)) return { kind: 'skip' };
  const newer = new Set(later.flatMap((o) => [...o.columns]));

  const known = await page.columns(table);
  const protectedColumns = syncProtectedColumns[table] ?? [];
  const held = page.held.get(key) === true;
  const seed = Array.isArray(snapshot.columns) && snapshot.columns.length === 0;
  const named = Array.isArray(snapshot.columns) ? new Set(snapshot.columns) : null;
  if (!held && (snapshot.partial === true || (seed && page.tombstones.has(key)))) {
    // Only a row held here can take some of its columns; a seed never brings back a deleted row.
    return page.setAside.has(key) ? { kind: 'set-aside', reason: APPLY_REASONS.earlierSetAside, error: EARLIER_SET_ASIDE } : { kind: 'skip' };
  }
  // The changes the sending till made to running sums: a row held here adds them.
  const received = new Map<string, number>();
  for (const [member, raw] of Object.entries(data)) {
    const column = member.endsWith(DELTA_SUFFIX) ? member.slice(0, -DELTA_SUFFIX.length) : '';
    if (isRunningSum(table, column) && known.has(column) && typeof raw === 'number' && Number.isFinite(raw)) received.set(column, raw);
  }
  /** What this till added later than the event to a running sum, when every later change of it is known as an addition. */
  const addedLater = (column: string): number | null => {
    let sum = 0;
    for (const o of later) {
      if (!o.columns.has(column)) continue;
      const delta = o.deltas.get(column);
      if (delta === undefined) return null;
      sum += delta;
    }
    return sum;
  };

  const columns: string[] = [];
  const values: SqlValue[] = [];
  const expressions: string[] = [];
  const writes: string[] = [];
  const additions: string[] = [];
  /** The plain columns written, with their received values. */
  const carried: Record<string, unknown> = {};
  for (const [member, raw] of Object.entries(data)) {
    const reference = member.endsWith(UID_SUFFIX);
    const column = reference ? member.slice(0, -UID_SUFFIX.length) : member;
    if (column === 'id' || column === 'uid' || !isPlainIdentifier(column) || !known.has(column) || columns.includes(column)) continue;
    const target = referenceTarget(table, column, data);
    // A reference travels as a uid; one that an older till sent as a plain id is still read.
    if (reference ? !target : target && (!PLAIN_IN_OLDER_EVENTS[table]?.includes(column) || column + UID_SUFFIX in data)) continue;
    const inEvent = named === null || named.has(column);
    if (held && received.has(column)) {
      if (inEvent) additions.push(column);
      continue;
    }
    // A whole value of a running sum that this till added to later: the value plus those additions.
    const rebase = held && newer.has(column) && isRunningSum(table, column) && typeof raw === 'number' ? addedLater(column) : null;
    const written = held ? inEvent && (!newer.has(column) || rebase !== null) && !protectedColumns.includes(column) : true;
    if (held && !written) continue;
    if (target && reference) {
      let parentUid = typeof raw === 'string' && raw ? raw : null;
      // A user this till set aside never arrives: the row is taken without it rather than waiting.
      if (parentUid && target === 'users' && page.held.get(keyOf(target, parentUid)) !== true && page.setAside.has(keyOf(target, parentUid)))
        parentUid = null;
      if (parentUid && requireParents && page.held.get(keyOf(target, parentUid)) !== true)
        return { kind: 'parent', error: `${table} ${uid}: its ${column} names a row not held here (${target} ${parentUid})` };
      values.push(parentUid);
      expressions.push(`(SELECT id FROM ${target} WHERE uid = $${values.length})`);
    } else {
      values.push(rebase !== null ? (raw as number) + rebase : valueOf(raw));
      expressions.push(`$${values.length}`);
      carried[column] = raw;
    }
    columns.push(column);
    if (held) writes.push(column);
  }
  if (held && writes.length === 0 && additions.length === 0) return { kind: 'skip' };
  const userRefusal = table === 'users' ? (await page.users()).writeRefusal(uid, held, carried) : null;
  if (userRefusal) return { kind: 'set-aside', ...userRefusal };
  // An event whose additions were made here is remembered, so that they are never made twice.
  const once: BatchStatement[] =
    received.size > 0 && event.eventId ? [{ sql: 'INSERT OR IGNORE INTO sync_applied (event_id) VALUES ($1)', values: [event.eventId] }] : [];

  const statements: BatchStatement[] = [];
  if (held) {
    if (writes.length > 0) {
      values.push(uid);
      statements.push({
        sql: `UPDATE ${table} SET ${writes.map((c, i) => `${c} = ${expressions[i]}`).join(', ')} WHERE uid = $${values.length}`,
        values,
      });
    }
    if (additions.length > 0) {
      const sums: SqlValue[] = additions.map((c) => received.get(c)!);
      const guard = event.eventId ? ` AND NOT EXISTS (SELECT 1 FROM sync_applied WHERE event_id = $${sums.length + 2})` : '';
      statements.push({
        sql: `UPDATE ${table} SET ${additions.map((c, i) => `${c} = COALESCE(${c}, 0) + $${i + 1}`).join(', ')} WHERE uid = $${sums.length + 1}${guard}`,
        values: [...sums, uid, ...(event.eventId ? [event.eventId] : [])],
      });
    }
    statements.push(...once);
  } else {
    // A product new here starts from the stock its sender had before its movements; the movements
    // arrive as rows of their own and are added once each.
    const base = data[STOCK_BASE_MEMBER];
    if (table === 'products' && typeof base === 'number' && Number.isFinite(base)) {
      const at = columns.indexOf('stock_qty');
      if (at >= 0) values[at] = base;
      else {
        columns.push('stock_qty');
        values.push(base);
        expressions.push(`$${values.length}`);
      }
    }
    if (table === 'stock_log') {
      const productUid = data['product_id' + UID_SUFFIX];
      const change = Number(data.change_qty ?? 0);
      if (typeof productUid === 'string' && productUid && Number.isFinite(change) && change !== 0)
        statements.push({
          sql:
            // updated_at arrives with the product's own event, as the till that moved the stock set it.
            'UPDATE products SET stock_qty = COALESCE(stock_qty, 0) + $1 WHERE uid = $2 AND NOT EXISTS (SELECT 1 FROM stock_log WHERE uid = $3)',
          values: [change, productUid, uid],
        });
    }
    columns.push('uid');
    values.push(uid);
    expressions.push(`$${values.length}`);
    statements.push({ sql: `INSERT INTO ${table} (${columns.join(', ')}) VALUES (${expressions.join(', ')})`, values }, ...once);
    if (page.tombstones.has(key)) {
      statements.push({ sql: 'DELETE FROM sync_tombstones WHERE table_name = $1 AND uid = $2', values: [table, uid] });
      page.tombstones.delete(key);
    }
    page.held.set(key, true);
  }
  return { kind: 'write', statements };
}

/** Figures of a running sum closer than this are the same (money is kept to two decimals). */
const SAME_SUM = 0.005;

/**
 * A received delete of a held row of a guarded table: the row goes only while it holds the sums the
 * deleting till held, read when the page is written, after the page's earlier changes of the row
 * (the deleting till's last additions among them). Otherwise its figures moved here after that till
 * last saw them: the delete is set aside, and the row is noted to go again whole, so that the tills
 * that deleted it hold it again with every change made to it.
 */
function guardedDelete(event: IncomingEvent, table: SyncTable, guard: readonly string[], sums: Record<string, number>): Plan {
  const uid = event.snapshot.uid;
  const same = guard.map((column, i) => `ABS(COALESCE(${column}, 0) - $${i + 2}) < ${SAME_SUM}`).join(' AND ');
  const held = `EXISTS (SELECT 1 FROM ${table} WHERE uid = $4)`;
  const error = `${table} ${uid}: deleted on a till that held ${guard.map((c) => `${c} ${sums[c]}`).join(', ')}; its figures moved here since, so it is kept and sent again`;
  return {
    kind: 'write',
    unsettled: true,
    statements: [
      { sql: `DELETE FROM ${table} WHERE uid = $1 AND ${same}`, values: [uid, ...guard.map((column) => sums[column])] },
      {
        sql: `INSERT OR IGNORE INTO sync_tombstones (table_name, uid) SELECT $1, $2 WHERE NOT EXISTS (SELECT 1 FROM ${table} WHERE uid = $2)`,
        values: [table, uid],
      },
      failureInsert(event, { reason: APPLY_REASONS.accountMoved, error }, 1, true, held),
    ],
    after: [
      {
        sql: `INSERT INTO sync_dirty (table_name, row_id, uid, action) SELECT $1, id, uid, 'insert' FROM ${table} WHERE uid = $2`,
        values: [table, uid],
      },
    ],
  };
}

/**
 * The statements around one apply transaction that remove the change notes applying wrote; `after`
 * runs once they are removed.
 */
function echoGuard(statements: BatchStatement[], after: BatchStatement[] = []): BatchStatement[] {
  return [
    { sql: 'INSERT INTO sync_dirty (table_name, row_id, uid, action) VALUES ($1, 0, NULL, $2)', values: [APPLY_MARK, 'mark'] },
    ...statements,
    { sql: 'DELETE FROM sync_dirty WHERE id >= (SELECT MAX(id) FROM sync_dirty WHERE table_name = $1)', values: [APPLY_MARK] },
    ...after,
  ];
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** Why a kept event has not been applied: waiting behind an earlier one of its row. */
const WAITING: Refusal = { reason: APPLY_REASONS.waiting, error: WAITING_FOR_EARLIER };
const missingParent = (error: string): Refusal => ({ reason: APPLY_REASONS.missingParent, error });
const databaseRefusal = (e: unknown): Refusal => ({ reason: APPLY_REASONS.database, error: messageOf(e) });

/** `onlyIf`: a condition the record waits for when the statement runs ($4 is the row's uid). */
function failureInsert(event: IncomingEvent, why: Refusal, attempts: number, aside: boolean, onlyIf?: string): BatchStatement {
  return {
    sql:
      'INSERT INTO sync_failed (event_id, version, table_name, uid, data, error, reason, attempts, set_aside, last_attempt_at) ' +
      "SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, CASE WHEN $8 > 0 THEN datetime('now') END" +
      (onlyIf ? ` WHERE ${onlyIf}` : ''),
    values: [
      event.eventId,
      event.version,
      String(event.snapshot.table),
      String(event.snapshot.uid),
      JSON.stringify(event.snapshot),
      why.error,
      why.reason,
      attempts,
      aside ? 1 : 0,
    ],
  };
}

export interface PageOutcome {
  applied: number;
  /** Events kept to be tried again (or set aside). */
  kept: number;
}

/**
 * Applies a page of received events, in their order, in one transaction together with `extra`
 * (the new cursor). Events that cannot be applied are kept in sync_failed in that same
 * transaction; later events of their rows wait behind them. If the transaction fails as a whole,
 * the events are applied one by one so that only the failing ones are kept.
 */
export async function applyPage(
  db: Database,
  events: readonly IncomingEvent[],
  extra: BatchStatement[] = [],
): Promise<PageOutcome> {
  const page = new PageState(db);
  await page.load(events, { failedRows: true });
  const planned: { event: IncomingEvent; plan: Plan }[] = [];
  const deferred: IncomingEvent[] = [];
  const deferredRows = new Set<string>();
  const record = (event: IncomingEvent, key: string, plan: Plan) => {
    // Once a row has an event kept, or one after which it is not known to be held, its later events wait behind it.
    if ((plan.kind !== 'write' && plan.kind !== 'skip') || (plan.kind === 'write' && plan.unsettled)) page.waiting.add(key);
    if (plan.kind === 'set-aside') page.setAside.add(key);
    planned.push({ event, plan });
  };
  for (const event of events) {
    const key = rowKeyOf(event);
    // A row waiting for a parent that may come later in the page keeps its events in order.
    if (!deferredRows.has(key)) {
      const plan = await planEvent(page, event, true);
      if (plan.kind !== 'parent') {
        record(event, key, plan);
        continue;
      }
      deferredRows.add(key);
    }
    deferred.push(event);
  }
  for (const event of deferred) record(event, rowKeyOf(event), await planEvent(page, event, true));

  const keep = (event: IncomingEvent, plan: Plan): BatchStatement | null => {
    if (plan.kind === 'wait') return failureInsert(event, WAITING, 0, false);
    if (plan.kind === 'set-aside') return failureInsert(event, plan, 1, true);
    if (plan.kind === 'parent') return failureInsert(event, missingParent(plan.error), 1, false);
    return null;
  };

  const statements: BatchStatement[] = [];
  const after: BatchStatement[] = [];
  let applied = 0;
  let kept = 0;
  for (const { event, plan } of planned) {
    if (plan.kind === 'write') {
      statements.push(...plan.statements);
      after.push(...(plan.after ?? []));
      applied++;
    } else {
      const statement = keep(event, plan);
      if (statement) {
        statements.push(statement);
        kept++;
      }
    }
  }
  try {
    await db.batch(echoGuard([...statements, ...extra], after));
    return { applied, kept };
  } catch (e) {
    console.warn('[Sync] a page of received events failed as a whole; applying them one by one:', messageOf(e));
  }

  // One by one: each event in its own transaction; a failure keeps it and holds its row's later events.
  applied = 0;
  kept = 0;
  const failedRows = new Set<string>();
  for (const { event, plan } of planned) {
    const key = rowKeyOf(event);
    if (plan.kind === 'skip') continue;
    if (failedRows.has(key) && plan.kind === 'write') {
      await db.batch([failureInsert(event, WAITING, 0, false)]);
      kept++;
      continue;
    }
    if (plan.kind !== 'write') {
      const statement = keep(event, plan);
      if (statement) await db.batch([statement]);
      failedRows.add(key);
      kept++;
      continue;
    }
    try {
      await db.batch(echoGuard(plan.statements, plan.after));
      applied++;
    } catch (e) {
      console.warn('[Sync] Failed to apply event ' + event.eventId, messageOf(e));
      await db.batch([failureInsert(event, databaseRefusal(e), 1, APPLY_ATTEMPTS <= 1)]);
      failedRows.add(key);
      kept++;
    }
  }
  if (extra.length > 0) await db.batch(extra);
  return { applied, kept };
}

interface FailedRow {
  id: number;
  event_id: string | null;
  version: number | null;
  table_name: string;
  uid: string;
  data: string;
  attempts: number;
}

/**
 * Tries the kept events again, oldest first, each in its own transaction: an applied one is
 * removed; a failing one counts a try and is set aside after its last. Its last try stores a
 * reference to a row that never arrived as NULL, as a plain apply would. A row's later events wait
 * while an earlier one of the same row fails.
 */
export async function retryKeptEvents(db: Database): Promise<void> {
  const columnCache = new Map<string, Set<string>>();
  const rows = await db.select<FailedRow>(
    'SELECT id, event_id, version, table_name, uid, data, attempts FROM sync_failed WHERE set_aside = 0 ORDER BY version, id',
  );
  const failingRows = new Set<string>();
  for (const row of rows) {
    const key = keyOf(row.table_name, row.uid);
    if (failingRows.has(key)) continue;
    let snapshot: RowSnapshot;
    try {
      snapshot = JSON.parse(row.data) as RowSnapshot;
    } catch {
      await db.execute('DELETE FROM sync_failed WHERE id = $1', [row.id]);
      continue;
    }
    const event: IncomingEvent = { eventId: row.event_id ?? '', version: row.version, snapshot };
    const page = new PageState(db, columnCache);
    await page.load([event], { failedRows: false });
    const aside = await db.select<{ n: number }>('SELECT COUNT(*) AS n FROM sync_failed WHERE set_aside = 1 AND table_name = $1 AND uid = $2', [
      row.table_name,
      row.uid,
    ]);
    if (Number(aside[0]?.n)) page.setAside.add(key);
    const attempts = Number(row.attempts ?? 0) + 1;
    const plan = await planEvent(page, event, attempts < APPLY_ATTEMPTS);
    const done: BatchStatement = { sql: 'DELETE FROM sync_failed WHERE id = $1', values: [row.id] };
    const failed = (why: Refusal, aside: boolean): BatchStatement => ({
      sql: "UPDATE sync_failed SET attempts = $2, error = $3, reason = $4, set_aside = $5, last_attempt_at = datetime('now') WHERE id = $1",
      values: [row.id, attempts, why.error, why.reason, aside ? 1 : 0],
    });
    if (plan.kind === 'skip') {
      await db.batch([done]);
      continue;
    }
    if (plan.kind === 'set-aside') {
      await db.batch([failed(plan, true)]);
      continue;
    }
    if (plan.kind !== 'write') {
      const aside = attempts >= APPLY_ATTEMPTS;
      await db.batch([failed(plan.kind === 'parent' ? missingParent(plan.error) : WAITING, aside)]);
      if (!aside) failingRows.add(key);
      continue;
    }
    try {
      await db.batch(echoGuard([...plan.statements, done], plan.after));
    } catch (e) {
      const aside = attempts >= APPLY_ATTEMPTS;
      console.warn('[Sync] Failed to apply event ' + event.eventId + (aside ? ' again; set aside' : ' again'), messageOf(e));
      await db.batch([failed(databaseRefusal(e), aside)]);
      if (!aside) failingRows.add(key);
    }
  }
}

/**
 * Applies one received snapshot now: a delete by uid, or the row's columns by uid, references
 * turned back into local ids, never over a protected column of an existing row nor over a column
 * this till changed later. Raises on a database error.
 */
export async function applyRemoteChange(db: Database, snapshot: RowSnapshot): Promise<void> {
  const event: IncomingEvent = { eventId: '', version: null, snapshot };
  const page = new PageState(db);
  await page.load([event], { failedRows: false });
  const plan = await planEvent(page, event, false);
  if (plan.kind === 'write') await db.batch(echoGuard(plan.statements, plan.after));
}

/** Received events set aside, and those still to be tried again. */
export async function getKeptEventCounts(): Promise<{ setAside: number; retrying: number }> {
  const db = await getDb();
  const [row] = await db.select<{ aside: number | null; retrying: number | null }>(
    'SELECT SUM(set_aside = 1) AS aside, SUM(set_aside = 0) AS retrying FROM sync_failed',
  );
  return { setAside: Number(row?.aside ?? 0), retrying: Number(row?.retrying ?? 0) };
}
