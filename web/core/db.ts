// The interface's one database handle over the host's SQL service.
// Statements use $1..$n placeholders; values travel as JSON (undefined and non-finite numbers become NULL).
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

function normalise(values: SqlValue[] | undefined): SqlValue[] {
  return (values ?? []).map((v) => (v === undefined ? null : v));
}

function toResult(r: Partial<ExecuteResult> | null | undefined): ExecuteResult {
  return { rowsAffected: Number(r?.rowsAffected ?? 0), lastInsertId: Number(r?.lastInsertId ?? 0) };
}

function makeHandle(path: string): Database {
  return {
    path,
    select: <T>(sql: string, values?: SqlValue[]) =>
      call<T[]>('plugin:sql|select', { db: path, query: sql, values: normalise(values) }),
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
