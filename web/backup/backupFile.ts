// The backup document: every table of pos.db in one JSON text, saved where the user chooses, and
// its restore over the current data as one all-or-nothing write.
import { getDb, type BatchStatement, type Row } from '../core/db';
import { loadConfig, setConfig } from '../core/config';
import { saveTextFile } from '../core/export';
import { MIGRATIONS_TABLE } from '../core/schema';

export const BACKUP_VERSION = '1.0';
export const BACKUP_APP = 'POS System';

/** Restored first, in this order: parents before the tables that point at them. */
export const CORE_RESTORE_ORDER: readonly string[] = [
  'categories',
  'products',
  'users',
  'shifts',
  'invoices',
  'invoice_items',
  'expenses',
  'stock_log',
  'settings',
  'customers',
  'suppliers',
];

/** Every table a restore may replace; other members of a document are passed over. */
export const RESTORABLE_TABLES: ReadonlySet<string> = new Set([
  ...CORE_RESTORE_ORDER,
  'purchase_orders',
  'purchase_order_items',
  'stocktakes',
  'stocktake_items',
  'discounts',
  'returns',
  'activity_log',
  'product_units',
  'vouchers',
  'fiscal_years',
  'fiscal_year_snapshots',
  'restaurant_tables',
  'table_orders',
]);

/** Settings that identify this installation to the sync service: a backup never carries them over. */
export const DEVICE_SETTING_KEYS: readonly string[] = ['device_id', 'device_token', 'sync_server_version'];
/** The one device setting that is a credential: it never enters a backup file. */
const SECRET_SETTING_KEYS: ReadonlySet<string> = new Set(['device_token']);

export const REFUSE_NOT_JSON = 'الملف تالف — صيغة JSON غير صالحة';
export const REFUSE_NOT_DOCUMENT = 'ملف النسخة الاحتياطية غير صالح';
export const REFUSE_NO_VERSION = 'النسخة الاحتياطية لا تحتوي على رقم إصدار';
export const REFUSE_NO_TABLES = 'النسخة الاحتياطية لا تحتوي على بيانات جداول صالحة';

export interface BackupInfo {
  filename: string;
  date: string;
  size: string;
  tables: number;
  path?: string;
}

export interface RestoreResult {
  tablesRestored: number;
  recordsRestored: number;
}

/** "1023 B", "1.5 KB", "2.0 MB". */
export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** "pos_backup_2025-03-05_21-04-09.json" for the document's UTC date. */
export function backupFileName(isoDate: string): string {
  return `pos_backup_${isoDate.slice(0, 10)}_${isoDate.slice(11, 19).replace(/:/g, '-')}.json`;
}

const utf8Length = (text: string) => new TextEncoder().encode(text).length;
const quoteName = (name: string) => '"' + name.replace(/"/g, '""') + '"';

/**
 * The tables a backup covers, in the catalogue's order: every ordinary table but the engine's
 * own, the migration bookkeeping and the inner tables of a search index.
 */
async function backupTableNames(): Promise<string[]> {
  const db = await getDb();
  const rows = await db.select<{ name: string }>(
    `SELECT name FROM sqlite_master
      WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE $1
        AND name NOT IN (SELECT name FROM pragma_table_list WHERE type IN ('virtual', 'shadow'))`,
    [MIGRATIONS_TABLE],
  );
  return rows.map((r) => r.name);
}

/** Builds the document text and its info; a table that cannot be read is written empty. */
export async function buildBackupJson(onProgress?: (done: number, total: number) => void): Promise<{ json: string; info: BackupInfo }> {
  const db = await getDb();
  const names = await backupTableNames();
  const tables: Record<string, Row[]> = {};
  for (const [i, name] of names.entries()) {
    try {
      // The name comes from the catalogue, never from outside.
      let rows = await db.select<Row>(`SELECT * FROM ${quoteName(name)}`);
      if (name === 'settings') rows = rows.filter((r) => !SECRET_SETTING_KEYS.has(String(r.key)));
      tables[name] = rows;
    } catch (e) {
      console.error(`Backup: cannot read ${name}:`, e);
      tables[name] = [];
    }
    onProgress?.(i + 1, names.length);
  }
  const date = new Date().toISOString();
  const json = JSON.stringify({ version: BACKUP_VERSION, date, app: BACKUP_APP, tables }, null, 2);
  return { json, info: { filename: backupFileName(date), date, size: formatFileSize(utf8Length(json)), tables: names.length } };
}

/**
 * Builds the document and saves it where the user chooses (or as a download when the host has
 * no save dialog). Null when the user closed the dialog without a path: nothing was written.
 */
export async function exportBackupFile(onProgress?: (done: number, total: number) => void): Promise<BackupInfo | null> {
  const { json, info } = await buildBackupJson(onProgress);
  const saved = await saveTextFile({
    text: json,
    fileName: info.filename,
    mimeType: 'application/json',
    dialogTitle: 'حفظ نسخة احتياطية',
    filters: [
      { name: 'نسخة احتياطية (JSON)', extensions: ['json'] },
      { name: 'كل الملفات', extensions: ['*'] },
    ],
  });
  if (!saved) return null;
  if ('path' in saved) info.path = saved.path;
  await setConfig('last_backup', info.date);
  return info;
}

const isEmptyValue = (v: unknown) => v === undefined || v === null || v === false || v === 0 || v === '';
const isPlainObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Reads a document text and checks its shape; throws one of the refusal texts. */
export function parseBackupDocument(text: string): { tables: Record<string, unknown> } {
  let value: unknown;
  try {
    value = JSON.parse(text.charCodeAt(0) === 0xfeff ? text.slice(1) : text);
  } catch {
    throw new Error(REFUSE_NOT_JSON);
  }
  if (typeof value !== 'object' || value === null) throw new Error(REFUSE_NOT_DOCUMENT);
  const doc = value as Record<string, unknown>;
  if (isEmptyValue(doc.version)) throw new Error(REFUSE_NO_VERSION);
  if (!isPlainObject(doc.tables)) throw new Error(REFUSE_NO_TABLES);
  return { tables: doc.tables };
}

interface TablePlan {
  table: string;
  rows: Record<string, unknown>[];
}

/** The tables the document replaces, in restore order: the core ones, then the rest in text order. */
function restorePlan(tables: Record<string, unknown>): TablePlan[] {
  const plan: TablePlan[] = [];
  const take = (table: string) => {
    const rows = tables[table];
    if (Array.isArray(rows) && rows.length > 0) plan.push({ table, rows: rows as Record<string, unknown>[] });
  };
  for (const t of CORE_RESTORE_ORDER) take(t);
  const core = new Set(CORE_RESTORE_ORDER);
  for (const t of Object.keys(tables)) if (RESTORABLE_TABLES.has(t) && !core.has(t)) take(t);
  return plan;
}

/** Every row must be an object whose members are all columns of its table. */
async function checkColumns(plan: TablePlan[]): Promise<void> {
  const db = await getDb();
  for (const { table, rows } of plan) {
    const columns = new Set(
      (await db.select<{ name: string }>('SELECT name FROM pragma_table_info($1)', [table])).map((c) => c.name),
    );
    for (const row of rows) {
      if (!isPlainObject(row) || Object.keys(row).length === 0) throw new Error(`Error restoring ${table}: a row is not a record`);
      for (const key of Object.keys(row)) {
        if (!columns.has(key)) throw new Error(`Error restoring ${table}: no column ${key}`);
      }
    }
  }
}

/**
 * The statements that put one table's rows back: consecutive rows with the same members go in one
 * insert that reads them from a JSON text, so a large table costs a few statements, not one per row.
 */
function insertStatements(table: string, rows: Record<string, unknown>[]): BatchStatement[] {
  const out: BatchStatement[] = [];
  let i = 0;
  while (i < rows.length) {
    const keys = Object.keys(rows[i]);
    const signature = keys.join('\u0000');
    const values: unknown[][] = [];
    while (i < rows.length && Object.keys(rows[i]).join('\u0000') === signature) {
      const row = rows[i];
      values.push(keys.map((k) => row[k]));
      i++;
    }
    // Column names were checked against the table's own columns before any statement is built.
    const columns = keys.map(quoteName).join(', ');
    const reads = keys.map((_, k) => `json_extract(value, '$[${k}]')`).join(', ');
    out.push({
      sql: `INSERT OR IGNORE INTO ${quoteName(table)} (${columns}) SELECT ${reads} FROM json_each($1) ORDER BY key`,
      values: [JSON.stringify(values)],
    });
  }
  return out;
}

/**
 * Puts the document's tables back over the current data in one transaction: if any table fails,
 * nothing changes. This installation's sync identity stays as it is. The settings cache is read
 * again afterwards.
 */
export async function restoreBackupText(text: string): Promise<RestoreResult> {
  const { tables } = parseBackupDocument(text);
  const plan = restorePlan(tables);
  const keep = new Set(DEVICE_SETTING_KEYS);
  for (const p of plan) {
    if (p.table === 'settings') p.rows = p.rows.filter((r) => !(isPlainObject(r) && keep.has(String(r.key))));
  }
  await checkColumns(plan);
  // Rows point at rows of tables restored later: references are checked once, at the end.
  const statements: BatchStatement[] = [{ sql: 'PRAGMA defer_foreign_keys = ON' }];
  let recordsRestored = 0;
  for (const { table, rows } of plan) {
    if (table === 'settings') {
      statements.push({
        sql: `DELETE FROM settings WHERE key NOT IN (${DEVICE_SETTING_KEYS.map((_, k) => `$${k + 1}`).join(', ')})`,
        values: [...DEVICE_SETTING_KEYS],
      });
    } else {
      statements.push({ sql: `DELETE FROM ${quoteName(table)}` });
    }
    statements.push(...insertStatements(table, rows));
    recordsRestored += rows.length;
  }
  if (plan.length > 0) {
    const db = await getDb();
    await db.batch(statements);
    await loadConfig();
  }
  return { tablesRestored: plan.length, recordsRestored };
}

/** Restores a chosen file (or a decrypted cloud copy handed over as a file). */
export async function restoreBackupFile(file: { text(): Promise<string> }): Promise<RestoreResult> {
  return restoreBackupText(await file.text());
}

let running: Promise<unknown> = Promise.resolve();

/**
 * Runs backup work one piece at a time: a restore never interleaves with another restore, an
 * export or an upload, so none of them reads tables part-way through a replace.
 */
export function runExclusive<T>(work: () => Promise<T>): Promise<T> {
  const next = running.then(work, work);
  running = next.catch(() => undefined);
  return next;
}
