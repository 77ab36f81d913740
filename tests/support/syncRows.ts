// The rows of the synchronised tables as every till must hold them, for comparing two tills.
import type { PosServe } from './posServe';
import { select } from './sql';
import { referenceTarget, syncForeignKeys, syncTypedReferences, syncTables, type SyncTable } from '../../web/sync/syncService';

export type RowsByUid = Record<string, Record<string, unknown>>;

/**
 * A table's rows keyed by uid, without the local id, each reference (a typed one by the type its
 * row names) given as the uid of the row it names.
 */
export async function syncedRows(host: PosServe, table: SyncTable): Promise<RowsByUid> {
  const columns = [...Object.keys(syncForeignKeys[table] ?? {}), ...Object.keys(syncTypedReferences[table] ?? {})];
  const uidOf = new Map<string, Map<number, string>>();
  const uids = async (target: SyncTable) => {
    if (!uidOf.has(target))
      uidOf.set(target, new Map((await select<{ id: number; uid: string }>(host, `SELECT id, uid FROM ${target}`)).map((r) => [r.id, r.uid])));
    return uidOf.get(target)!;
  };
  const out: RowsByUid = {};
  for (const row of await select<Record<string, unknown>>(host, `SELECT * FROM ${table}`)) {
    const { id: _id, ...rest } = row;
    for (const column of columns) {
      const target = referenceTarget(table, column, row);
      if (!target) continue;
      const value = rest[column];
      delete rest[column];
      rest[`${column}~uid`] = typeof value === 'number' ? ((await uids(target)).get(value) ?? `missing ${value}`) : null;
    }
    out[String(row.uid)] = rest;
  }
  return out;
}

/** Every synchronised table's rows (syncedRows), leaving out rows whose uid is in `except`. */
export async function allSyncedRows(host: PosServe, except: ReadonlySet<string> = new Set()): Promise<Record<string, RowsByUid>> {
  const out: Record<string, RowsByUid> = {};
  for (const table of syncTables) {
    const rows = await syncedRows(host, table);
    out[table] = Object.fromEntries(Object.entries(rows).filter(([uid]) => !except.has(uid)));
  }
  return out;
}
