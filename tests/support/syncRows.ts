// The rows of the synchronised tables as every till must hold them, for comparing two tills.
import type { PosServe } from './posServe';
import { select } from './sql';
import { syncForeignKeys, syncTables, type SyncTable } from '../../web/sync/syncService';

export type RowsByUid = Record<string, Record<string, unknown>>;

/** A table's rows keyed by uid, without the local id, each reference given as the uid of the row it names. */
export async function syncedRows(host: PosServe, table: SyncTable): Promise<RowsByUid> {
  const refs = Object.entries(syncForeignKeys[table] ?? {});
  const uidOf = new Map<string, Map<number, string>>();
  for (const [, target] of refs)
    if (!uidOf.has(target))
      uidOf.set(target, new Map((await select<{ id: number; uid: string }>(host, `SELECT id, uid FROM ${target}`)).map((r) => [r.id, r.uid])));
  const out: RowsByUid = {};
  for (const row of await select<Record<string, unknown>>(host, `SELECT * FROM ${table}`)) {
    const { id: _id, ...rest } = row;
    for (const [column, target] of refs) {
      const value = rest[column];
      delete rest[column];
      rest[`${column}~uid`] = typeof value === 'number' ? (uidOf.get(target)?.get(value) ?? `missing ${value}`) : null;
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
