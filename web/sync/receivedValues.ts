// The kind of what another till sends: each received value is checked against the declared type of
// its column before anything is written, so that a text price, an endless quantity or a value too
// large for the database never reaches a row. An event that fails is set aside with its reason.
import type { Database } from '../core/db';
import { UID_SUFFIX, deleteGuardOf, isSyncTable, type RowSnapshot } from './syncService';

/** The actions a received row event may carry. */
export const RECEIVED_ACTIONS: readonly string[] = ['update', 'delete'];

/** Largest magnitude of a received number: every whole number up to it is exact. */
export const LARGEST_RECEIVED_NUMBER = 2 ** 53;
/** Largest received text, in UTF-8 bytes: the database's own cap on one value. */
export const LARGEST_RECEIVED_TEXT = 64 * 1024 * 1024;

/** What a column keeps, by SQLite's rules for its declared type. */
export type ColumnKind = 'integer' | 'real' | 'numeric' | 'text' | 'any';

/** The kind of a declared column type, by SQLite's affinity rules. */
export function columnKind(declared: string | null | undefined): ColumnKind {
  const t = (declared ?? '').toUpperCase();
  if (t.includes('INT')) return 'integer';
  if (t.includes('CHAR') || t.includes('CLOB') || t.includes('TEXT')) return 'text';
  if (t === '' || t.includes('BLOB')) return 'any';
  if (t.includes('REAL') || t.includes('FLOA') || t.includes('DOUB')) return 'real';
  return 'numeric';
}

/** The columns of a table with their kinds. */
export async function readColumnKinds(db: Database, table: string): Promise<Map<string, ColumnKind>> {
  const rows = await db.select<{ name: string; type: string | null }>('SELECT name, type FROM pragma_table_info($1)', [table]);
  return new Map(rows.map((r) => [r.name, columnKind(r.type)]));
}

const encoder = new TextEncoder();

function shown(value: unknown): string {
  let text: string;
  try {
    text = typeof value === 'number' ? String(value) : (JSON.stringify(value) ?? String(value));
  } catch {
    text = String(value);
  }
  return text.length > 40 ? `${text.slice(0, 40)}…` : text;
}

function textTooLong(value: string): boolean {
  // Three bytes at most per UTF-16 unit: only a long text needs counting.
  return value.length * 3 > LARGEST_RECEIVED_TEXT && encoder.encode(value).length > LARGEST_RECEIVED_TEXT;
}

const numberFits = (value: number) => Number.isFinite(value) && Math.abs(value) <= LARGEST_RECEIVED_NUMBER;

/** Why a value does not fit a column of the kind, or null when it does. NULL fits every kind. */
export function valueRefusal(kind: ColumnKind | 'uid', value: unknown): string | null {
  if (value === null) return null;
  if (typeof value === 'string' && textTooLong(value)) return 'is longer than the 64 MB one value may hold';
  switch (kind) {
    case 'uid':
      return typeof value === 'string' ? null : `must be a row's uid, not ${shown(value)}`;
    case 'integer':
      return typeof value === 'number' && Number.isInteger(value) && numberFits(value)
        ? null
        : `must be a whole number within ±${LARGEST_RECEIVED_NUMBER}, not ${shown(value)}`;
    case 'real':
      return typeof value === 'number' && numberFits(value) ? null : `must be a number within ±${LARGEST_RECEIVED_NUMBER}, not ${shown(value)}`;
    case 'text':
      return typeof value === 'string' ? null : `must be text, not ${shown(value)}`;
    default:
      // Numeric and untyped columns keep text or numbers.
      if (typeof value === 'string') return null;
      return typeof value === 'number' && numberFits(value) ? null : `must be text or a number within ±${LARGEST_RECEIVED_NUMBER}, not ${shown(value)}`;
  }
}

/**
 * Why a received event cannot be applied for what it carries (an unknown action, data that is not
 * an object, a value that does not fit its column), or null. A member is checked by its column, the
 * name before any `~` suffix: `column~uid` holds a row's uid, another suffix a value of the column.
 * Members naming no column of this till are left to the apply, which skips them.
 */
export function receivedEventRefusal(snapshot: RowSnapshot, kinds: ReadonlyMap<string, ColumnKind>): string | null {
  const at = `${snapshot.table} ${snapshot.uid}`;
  if (!RECEIVED_ACTIONS.includes(snapshot.action as string)) return `${at}: unknown action ${shown(snapshot.action)}`;
  if (snapshot.action === 'delete') return sumsRefusal(snapshot);
  const data: unknown = snapshot.data;
  if (data === null || data === undefined) return null;
  if (typeof data !== 'object' || Array.isArray(data)) return `${at}: its data must be an object of columns`;
  for (const [member, value] of Object.entries(data as Record<string, unknown>)) {
    const cut = member.indexOf('~');
    const column = cut < 0 ? member : member.slice(0, cut);
    const kind = kinds.get(column);
    if (!kind) continue;
    const why = valueRefusal(cut >= 0 && member.slice(cut) === UID_SUFFIX ? 'uid' : kind, value);
    if (why) return `${at}: ${member} ${why}`;
  }
  return null;
}

/**
 * Why the sums a delete carries cannot be read, or null: none (a delete as older tills send it), or
 * an object holding a number for each running sum that guards the table's deletes.
 */
function sumsRefusal(snapshot: RowSnapshot): string | null {
  const sums: unknown = snapshot.sums;
  if (sums === undefined || sums === null) return null;
  const at = `${snapshot.table} ${snapshot.uid}`;
  if (typeof sums !== 'object' || Array.isArray(sums)) return `${at}: its sums must be an object of numbers`;
  for (const column of isSyncTable(snapshot.table) ? deleteGuardOf(snapshot.table) : []) {
    const value = (sums as Record<string, unknown>)[column];
    if (typeof value !== 'number' || !numberFits(value)) return `${at}: sums.${column} must be a number within ±${LARGEST_RECEIVED_NUMBER}, not ${shown(value)}`;
  }
  return null;
}
