// SQL straight through a test host's IPC, bypassing the code under test.
import type { PosServe } from './posServe';

export const DB = 'sqlite:pos.db';

export interface ExecResult {
  rowsAffected: number;
  lastInsertId: number;
}

export interface SeedUser {
  name: string;
  pin: string;
  role: string;
}

export function exec(s: PosServe, query: string, values: unknown[] = []): Promise<ExecResult> {
  return s.invoke<ExecResult>('plugin:sql|execute', { db: DB, query, values });
}

export function select<T = Record<string, unknown>>(s: PosServe, query: string, values: unknown[] = []): Promise<T[]> {
  return s.invoke<T[]>('plugin:sql|select', { db: DB, query, values });
}

/** Deletes every row of the given tables, in the order given. */
export async function emptyTables(s: PosServe, tables: readonly string[]): Promise<void> {
  for (const table of tables) await exec(s, `DELETE FROM ${table}`);
}

/** One stored setting, undefined when the key is absent. */
export async function settingOf(s: PosServe, key: string): Promise<string | undefined> {
  return (await select<{ value: string }>(s, 'SELECT value FROM settings WHERE key = $1', [key]))[0]?.value;
}

/** Every stored setting as one object. */
export async function allSettings(s: PosServe): Promise<Record<string, string>> {
  const rows = await select<{ key: string; value: string }>(s, 'SELECT key, value FROM settings');
  return Object.fromEntries(rows.map((r) => [r.key, r.value]));
}

export async function putSettings(s: PosServe, settings: Record<string, string>): Promise<void> {
  for (const [k, v] of Object.entries(settings))
    await exec(s, 'INSERT OR REPLACE INTO settings (key, value) VALUES ($1, $2)', [k, v]);
}

export async function addUsers(s: PosServe, users: readonly SeedUser[]): Promise<void> {
  for (const u of users)
    await exec(s, 'INSERT INTO users (name, pin, role, is_active) VALUES ($1, $2, $3, 1)', [u.name, u.pin, u.role]);
}

/** The helpers above bound to a host that a test file starts later (in its beforeAll); another host may be named last. */
export function sqlOn(host: () => PosServe) {
  return {
    exec: (query: string, values: unknown[] = [], s = host()) => exec(s, query, values),
    empty: (tables: readonly string[], s = host()) => emptyTables(s, tables),
    select: <T = Record<string, unknown>>(query: string, values: unknown[] = [], s = host()) => select<T>(s, query, values),
    setting: (key: string, s = host()) => settingOf(s, key),
  };
}
