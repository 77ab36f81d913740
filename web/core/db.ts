// The interface's one database handle over the host's SQL service.
// Statements use $1..$n placeholders; values travel as JSON (undefined and non-finite numbers become NULL).
// Selects come back compact (the column names once, each row as an array) and are turned into the
// row objects callers expect here, in place; BLOB values travel as base64 and arrive as Uint8Array.
import { invoke } from './ipc';
import { OPEN_TIME_STATEMENTS } from './schema';

export const DB_NAME = 'sqlite:pos.db';

export type SqlValue = string | number | boolean | null | undefined | { $lastInsertId: number };
export type Row = Record<string, unknown>;

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** One statement of an atomic batch. */
export interface BatchStatement {
  sql: string;
  values?: SqlValue[];
  /** Roll the whole batch back when this statement changes no row. */
  mustChange?: boolean;
  /** Run under its own savepoint and swallow its error (its result is null). */
  ignoreErrors?: boolean;
}

export interface Database {
  /** The database name this handle opened. */
  readonly path: string;
  select<T = Row>(sql: string, values?: SqlValue[]): Promise<T[]>;
  execute(sql: string, values?: SqlValue[]): Promise<ExecuteResult>;
  /** Runs all statements in one transaction: all of them take effect, or none. */
  batch(statements: BatchStatement[]): Promise<(ExecuteResult | null)[]>;
  /** Closes the named database, or every open one; the handle stays cached. */
  close(db?: string): Promise<boolean>;
}

/** An error of the database; its text is the database's message. */
export class DatabaseError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'DatabaseError';
  }
  override toString(): string {
    return this.message;
  }
}

/** In a batch, binds the lastInsertId of statement `index` (0-based) of the same batch. */
export function lastInsertIdOf(index: number): { $lastInsertId: number } {
  return { $lastInsertId: index };
}

/** True for the error of a batch rolled back because a `mustChange` statement changed no row. */
export function isUnchangedGuard(e: unknown): boolean {
  return String(e instanceof Error ? e.message : e).includes('changed no row');
}

/** The index of the `mustChange` statement that rolled a batch back, or null for any other error. */
export function unchangedStatement(e: unknown): number | null {
  const m = /batch statement (\d+) changed no row/.exec(String(e instanceof Error ? e.message : e));
  return m ? Number(m[1]) : null;
}

function toError(e: unknown): DatabaseError {
  if (e instanceof DatabaseError) return e;
  if (e instanceof Error) return new DatabaseError(e.message);
  return new DatabaseError(typeof e === 'string' ? e : JSON.stringify(e));
}

async function call<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(cmd, args);
  } catch (e) {
    throw toError(e);
  }
}

/** A select's answer as the host sends it: column names once, then each row's values in that order. */
interface CompactRows {
  columns: string[];
  rows: unknown[][];
}

function isBlob(v: unknown): v is { $blob: string } {
  return typeof v === 'object' && v !== null && typeof (v as { $blob?: unknown }).$blob === 'string';
}

function bytesOf(base64: string): Uint8Array {
  const text = atob(base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

/**
 * Row objects keyed by column name, built over the same list: each array gives way to its object,
 * so a large answer is never held twice. A later column of the same name wins, as in an object.
 */
export function rowsOf<T>(value: CompactRows | T[]): T[] {
  if (Array.isArray(value)) return value;
  const { columns, rows } = value;
  const plain = !columns.includes('__proto__');
  const out = rows as unknown as T[];
  for (let r = 0; r < rows.length; r++) {
    const cells = rows[r];
    const row: Record<string, unknown> = {};
    for (let c = 0; c < columns.length; c++) {
      let v = cells[c];
      if (v !== null && typeof v === 'object' && isBlob(v)) v = bytesOf(v.$blob);
      if (plain) row[columns[c]] = v;
      else Object.defineProperty(row, columns[c], { value: v, enumerable: true, writable: true, configurable: true });
    }
    out[r] = row as T;
  }
  return out;
}

function normalise(values: SqlValue[] | undefined): SqlValue[] {
  return (values ?? []).map((v) => (v === undefined ? null : v));
}

function toResult(r: Partial<ExecuteResult> | null | undefined): ExecuteResult {
  return { rowsAffected: Number(r?.rowsAffected ?? 0), lastInsertId: Number(r?.lastInsertId ?? 0) };
}

function makeHandle(path: string): Database {
  return {
    path,
    select: async <T>(sql: string, values?: SqlValue[]) =>
      rowsOf<T>(
        await call<CompactRows | T[]>('plugin:sql|select', { db: path, query: sql, values: normalise(values), compact: true }),
      ),
    execute: async (sql, values) =>
      toResult(await call<ExecuteResult>('plugin:sql|execute', { db: path, query: sql, values: normalise(values) })),
    batch: async (statements) => {
      const list = statements.map((s) => {
        const out: Record<string, unknown> = { sql: s.sql, values: normalise(s.values) };
        if (s.mustChange) out.mustChange = true;
        if (s.ignoreErrors) out.ignoreErrors = true;
        return out;
      });
      const results = await call<(ExecuteResult | null)[]>('plugin:sql|batch', { db: path, statements: list });
      return results.map((r) => (r === null ? null : toResult(r)));
    },
    close: (db?: string) => call<boolean>('plugin:sql|close', db ? { db } : {}),
  };
}

let cached: Database | null = null;
let opening: Promise<Database> | null = null;

/**
 * Gives the database handle, opening the database on first use. Callers that ask at the same
 * moment share one open; a failed open leaves the slot empty so the next call tries again.
 */
export function getDb(): Promise<Database> {
  if (cached) return Promise.resolve(cached);
  if (!opening) {
    opening = call<string>('plugin:sql|load', { db: DB_NAME })
      .then(async (name) => {
        const handle = makeHandle(typeof name === 'string' && name ? name : DB_NAME);
        // A failure here leaves the screens that need these statements to report it themselves.
        await handle.batch([...OPEN_TIME_STATEMENTS]).catch((e) => console.error('[db] open-time schema:', e));
        cached = handle;
        return cached;
      })
      .finally(() => {
        opening = null;
      });
  }
  return opening;
}

/** Shorthands over the shared handle. */
export async function select<T = Row>(sql: string, values?: SqlValue[]): Promise<T[]> {
  return (await getDb()).select<T>(sql, values);
}

export async function execute(sql: string, values?: SqlValue[]): Promise<ExecuteResult> {
  return (await getDb()).execute(sql, values);
}

export async function batch(statements: BatchStatement[]): Promise<(ExecuteResult | null)[]> {
  return (await getDb()).batch(statements);
}

/** Forgets the cached handle; for tests that point the bridge at a new host. */
export function resetDbForTests(): void {
  cached = null;
  opening = null;
}
