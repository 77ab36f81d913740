// The backup document: every table of pos.db in one JSON text, saved where the user chooses, and
// its restore over the current data as one all-or-nothing write.
import { JSONParser, TokenType, type ParsedElementInfo } from '@streamparser/json';
import { DatabaseError, getDb, type BatchStatement, type Row } from '../core/db';
import { loadConfig, setConfig } from '../core/config';
import { collectPieces, saveTextFile } from '../core/export';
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

const quoteName = (name: string) => '"' + name.replace(/"/g, '""') + '"';
const isEmptyValue = (v: unknown) => v === undefined || v === null || v === false || v === 0 || v === '';
const isPlainObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// ---------------------------------------------------------------------------------------------
// Building the document. A busy shop's document is larger than one text of the web view may be,
// so it is read a page of rows at a time and handed on a few megabytes at a time: straight into
// the chosen file, or gathered as UTF-8 pieces for a download or an upload.

/** Rows read per query while building the document. */
const READ_PAGE_ROWS = 5_000;
/** Characters of document text gathered before they are handed on as one piece. */
const PIECE_CHARS = 4 << 20;
/** The name under which a page read carries each row's rowid, ahead of the table's own columns. */
const ROWID_ALIAS = '__backup_rowid';

interface BackupTable {
  name: string;
  withoutRowid: boolean;
}

/**
 * The tables a backup covers, in the catalogue's order: every ordinary table but the engine's
 * own, the migration bookkeeping and the inner tables of a search index.
 */
async function backupTables(): Promise<BackupTable[]> {
  const db = await getDb();
  const rows = await db.select<{ name: string; wr: number | null }>(
    `SELECT m.name, l.wr FROM sqlite_master m LEFT JOIN pragma_table_list l ON l.schema = 'main' AND l.name = m.name
      WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' AND m.name NOT LIKE $1
        AND m.name NOT IN (SELECT name FROM pragma_table_list WHERE type IN ('virtual', 'shadow'))`,
    [MIGRATIONS_TABLE],
  );
  return rows.map((r) => ({ name: r.name, withoutRowid: Number(r.wr) === 1 }));
}

const encoder = new TextEncoder();
let scratch = new Uint8Array(0);

/** The UTF-8 length of a text, counted without keeping its bytes. */
function utf8Length(text: string): number {
  if (scratch.length < text.length * 3) scratch = new Uint8Array(text.length * 3);
  return encoder.encodeInto(text, scratch).written;
}

/** Gathers document text and hands it on in pieces of a few megabytes, counting its UTF-8 bytes. */
class DocumentWriter {
  bytes = 0;
  private pending: string[] = [];
  private chars = 0;

  constructor(private readonly write: (piece: string) => Promise<void>) {}

  add(text: string): void {
    this.pending.push(text);
    this.chars += text.length;
  }

  /** Hands the gathered text on once there is a piece's worth, or all of it with `all`. */
  async drain(all = false): Promise<void> {
    if (this.chars === 0 || (!all && this.chars < PIECE_CHARS)) return;
    const piece = this.pending.join('');
    this.pending = [];
    this.chars = 0;
    this.bytes += utf8Length(piece);
    await this.write(piece);
  }
}

/** A column's value as two-space JSON at the depth of a row's member. */
function memberValueText(value: unknown): string {
  if (value === null || value === undefined) return 'null';
  if (typeof value !== 'object') return JSON.stringify(value) ?? 'null';
  return (JSON.stringify(value, null, 2) ?? 'null').replace(/\n/g, '\n        ');
}

/** One row as two-space JSON at its place in the document. */
function rowText(row: Row, columns: readonly string[], prefixes: readonly string[]): string {
  let text = '      {\n';
  for (let c = 0; c < columns.length; c++) {
    text += prefixes[c] + memberValueText(row[columns[c]]) + (c + 1 < columns.length ? ',\n' : '\n');
  }
  return text + '      }';
}

/**
 * Writes one table's member with its rows in the order a full read gives them (rowid order), read
 * a page at a time. A table that cannot be read is written empty; a read failing part-way through
 * a table fails the backup, which must not leave rows out without a word.
 */
async function writeTable(out: DocumentWriter, table: BackupTable, pageRows: number): Promise<void> {
  const db = await getDb();
  const member = `    ${JSON.stringify(table.name)}: `;
  let written = 0;
  let columns: string[] | null = null;
  let prefixes: string[] = [];
  const write = (rows: Row[], skip: number) => {
    for (const row of rows) {
      if (table.name === 'settings' && SECRET_SETTING_KEYS.has(String(row.key))) continue;
      if (!columns) {
        columns = Object.keys(row).slice(skip);
        prefixes = columns.map((c) => `        ${JSON.stringify(c)}: `);
      }
      out.add((written === 0 ? member + '[\n' : ',\n') + rowText(row, columns, prefixes));
      written++;
    }
  };
  // The name comes from the catalogue, never from outside.
  const name = quoteName(table.name);
  if (table.withoutRowid) {
    try {
      write(await db.select<Row>(`SELECT * FROM ${name}`), 0);
    } catch (e) {
      console.error(`Backup: cannot read ${table.name}:`, e);
    }
  } else {
    let after: number | null = null;
    for (;;) {
      let rows: Row[];
      try {
        rows =
          after === null
            ? await db.select<Row>(`SELECT rowid AS ${ROWID_ALIAS}, * FROM ${name} ORDER BY rowid LIMIT $1`, [pageRows])
            : await db.select<Row>(`SELECT rowid AS ${ROWID_ALIAS}, * FROM ${name} WHERE rowid > $1 ORDER BY rowid LIMIT $2`, [after, pageRows]);
      } catch (e) {
        if (after !== null) throw e;
        console.error(`Backup: cannot read ${table.name}:`, e);
        break;
      }
      if (rows.length === 0) break;
      after = Number(rows[rows.length - 1][ROWID_ALIAS]);
      write(rows, 1);
      await out.drain();
      if (rows.length < pageRows) break;
    }
  }
  out.add(written === 0 ? member + '[]' : '\n    ]');
}

/**
 * Writes the whole document dated `date` through `write`, a piece at a time; `onProgress` hears
 * of each table read. Gives the document's UTF-8 size and the number of tables covered.
 */
async function writeDocument(
  write: (piece: string) => Promise<void>,
  date: string,
  onProgress?: (done: number, total: number) => void,
  pageRows = READ_PAGE_ROWS,
): Promise<{ bytes: number; tables: number }> {
  const tables = await backupTables();
  const out = new DocumentWriter(write);
  out.add(`{\n  "version": ${JSON.stringify(BACKUP_VERSION)},\n  "date": ${JSON.stringify(date)},\n  "app": ${JSON.stringify(BACKUP_APP)},\n  "tables": {`);
  for (const [i, table] of tables.entries()) {
    out.add(i === 0 ? '\n' : ',\n');
    await writeTable(out, table, pageRows);
    onProgress?.(i + 1, tables.length);
  }
  out.add(tables.length > 0 ? '\n  }\n}' : '}\n}');
  await out.drain(true);
  return { bytes: out.bytes, tables: tables.length };
}

function backupInfo(date: string, written: { bytes: number; tables: number }): BackupInfo {
  return { filename: backupFileName(date), date, size: formatFileSize(written.bytes), tables: written.tables };
}

/** The document as a blob of its UTF-8 bytes, with its info. */
export interface BackupDocument {
  content: Blob;
  info: BackupInfo;
}

/** Builds the document (dated when the build starts); `onProgress` hears of each table read. */
export async function buildBackupDocument(
  onProgress?: (done: number, total: number) => void,
  pageRows = READ_PAGE_ROWS,
): Promise<BackupDocument> {
  const date = new Date().toISOString();
  let written = { bytes: 0, tables: 0 };
  const content = await collectPieces(async (write) => {
    written = await writeDocument(write, date, onProgress, pageRows);
  });
  return { content, info: backupInfo(date, written) };
}

/** Builds the document as one text (a small shop's; a large one goes to a file or a blob in pieces). */
export async function buildBackupJson(onProgress?: (done: number, total: number) => void): Promise<{ json: string; info: BackupInfo }> {
  const { content, info } = await buildBackupDocument(onProgress);
  return { json: await content.text(), info };
}

/**
 * Saves the document where the user chooses, written into the file as it is read (or as a download
 * when the host has no save dialog or cannot write the file). Null when the user closed the dialog
 * without a path: nothing was written.
 */
export async function exportBackupFile(onProgress?: (done: number, total: number) => void): Promise<BackupInfo | null> {
  const date = new Date().toISOString();
  let written = { bytes: 0, tables: 0 };
  const saved = await saveTextFile({
    text: async (write) => {
      written = await writeDocument(write, date, onProgress);
    },
    fileName: backupFileName(date),
    mimeType: 'application/json',
    dialogTitle: 'حفظ نسخة احتياطية',
    filters: [
      { name: 'نسخة احتياطية (JSON)', extensions: ['json'] },
      { name: 'كل الملفات', extensions: ['*'] },
    ],
  });
  if (!saved) return null;
  const info = backupInfo(date, written);
  if ('path' in saved) info.path = saved.path;
  await setConfig('last_backup', info.date);
  return info;
}

// ---------------------------------------------------------------------------------------------
// Restoring a document. The file is read as a stream: each row is checked as it arrives and set
// aside, one value to a column, in a temporary table of the database connection; once the whole
// file has passed every check, one batch replaces the tables from there. Nothing of the shop's
// data changes before it, and the batch takes effect whole or not at all.

/** Where rows wait between reading the file and the replace: `seq` is the row's place in the document. */
const STAGE_TABLE = 'temp.backup_restore_rows';
/** Rows gathered before they are set aside in one statement. */
const STAGE_ROWS = 5_000;
/** Rows per insert or removal statement of the replace, so no one statement runs for long. */
const REPLACE_ROWS = 100_000;

/** Consecutive rows of one table with the same members, set aside under seq first..last. */
interface StagedRun {
  first: number;
  last: number;
  columns: string[];
}

/** What the reader learned of one table of the document. */
interface TableRows {
  rows: number;
  runs: StagedRun[];
}

/** Rows ready to be set aside: their values in column order, the first under seq `first`. */
interface StageRecord {
  first: number;
  width: number;
  json: string;
}

/** Follows a document's tokens and rows: its shape for the refusal checks, its rows for staging. */
class DocumentReader {
  tokens = 0;
  rootToken: TokenType | null = null;
  tablesToken: TokenType | null = null;
  version: unknown = undefined;
  rowError: Error | null = null;
  /** Restorable tables with rows, in the order they first appear in the text. */
  readonly tables = new Map<string, TableRows>();
  readonly ready: StageRecord[] = [];

  private depth = 0;
  private expectKey = false;
  private pendingKey: string | null = null;
  private nextSeq = 1;
  private current: { table: string; signature: string; columns: string[]; values: unknown[][] } | null = null;
  private readonly keep = new Set(DEVICE_SETTING_KEYS);

  constructor(private readonly columnsOf: ReadonlyMap<string, ReadonlySet<string>>) {}

  /** Watches the top level for the types of the root and of its `tables` member. */
  token(token: TokenType, value: unknown): void {
    this.tokens++;
    if (this.rootToken === null) this.rootToken = token;
    if (token === TokenType.RIGHT_BRACE || token === TokenType.RIGHT_BRACKET) {
      this.depth--;
      return;
    }
    if (this.depth === 1 && this.rootToken === TokenType.LEFT_BRACE) {
      if (token === TokenType.COMMA) this.expectKey = true;
      else if (this.expectKey && token === TokenType.STRING) {
        this.pendingKey = String(value);
        this.expectKey = false;
      } else if (token !== TokenType.COLON && this.pendingKey !== null) {
        if (this.pendingKey === 'tables') this.tablesToken = token;
        this.pendingKey = null;
      }
    }
    if (token === TokenType.LEFT_BRACE || token === TokenType.LEFT_BRACKET) {
      this.depth++;
      if (this.depth === 1) this.expectKey = true;
    }
  }

  /** A value at `$.version` or at `$.tables.<table>.<n>`. */
  value(info: ParsedElementInfo): void {
    const { stack } = info;
    if (stack.length === 1) {
      if (info.key === 'version') this.version = info.value;
      return;
    }
    // The stack holds each level's container with the key taken in it: the root, `tables`, the table.
    if (stack.length !== 3 || stack[1].key !== 'tables' || !isPlainObject(stack[2].value) || !Array.isArray(info.parent)) return;
    const table = String(stack[2].key);
    if (!RESTORABLE_TABLES.has(table)) return;
    this.row(table, info.value);
  }

  private row(table: string, row: unknown): void {
    if (this.rowError) return;
    if (table === 'settings' && isPlainObject(row) && this.keep.has(String(row.key))) return;
    if (!isPlainObject(row) || Object.keys(row).length === 0) {
      this.rowError = new Error(`Error restoring ${table}: a row is not a record`);
      return;
    }
    const columns = Object.keys(row);
    const known = this.columnsOf.get(table);
    const unknown = columns.find((c) => !known?.has(c));
    if (unknown !== undefined) {
      this.rowError = new Error(`Error restoring ${table}: no column ${unknown}`);
      return;
    }
    const signature = columns.join('\u0000');
    const run = this.current;
    if (!run || run.table !== table || run.signature !== signature || run.values.length >= STAGE_ROWS) {
      this.flush();
      this.current = { table, signature, columns, values: [] };
    }
    this.current!.values.push(columns.map((c) => row[c]));
  }

  /** Sets the rows gathered so far aside as one record. */
  flush(): void {
    const run = this.current;
    this.current = null;
    if (!run || run.values.length === 0) return;
    const first = this.nextSeq;
    const last = first + run.values.length - 1;
    this.nextSeq = last + 1;
    this.ready.push({ first, width: run.columns.length, json: JSON.stringify(run.values) });
    let entry = this.tables.get(run.table);
    if (!entry) this.tables.set(run.table, (entry = { rows: 0, runs: [] }));
    entry.rows += run.values.length;
    const previous = entry.runs[entry.runs.length - 1];
    if (previous && previous.last === first - 1 && previous.columns.join('\u0000') === run.signature && last - previous.first < REPLACE_ROWS) {
      previous.last = last;
    } else {
      entry.runs.push({ first, last, columns: run.columns });
    }
  }

  /** The refusal of a document that is not a backup, in the order the checks are made. */
  refusal(): string | null {
    if (this.tokens === 0) return REFUSE_NOT_JSON;
    if (this.rootToken !== TokenType.LEFT_BRACE && this.rootToken !== TokenType.LEFT_BRACKET) return REFUSE_NOT_DOCUMENT;
    if (this.rootToken === TokenType.LEFT_BRACKET || isEmptyValue(this.version)) return REFUSE_NO_VERSION;
    if (this.tablesToken !== TokenType.LEFT_BRACE) return REFUSE_NO_TABLES;
    return null;
  }
}

/** The columns of every restorable table, as the database describes them. */
async function restorableColumns(): Promise<Map<string, Set<string>>> {
  const db = await getDb();
  const rows = await db.select<{ tbl: string; name: string }>(
    'SELECT t.value AS tbl, c.name FROM json_each($1) t, pragma_table_info(t.value) c',
    [JSON.stringify([...RESTORABLE_TABLES])],
  );
  const out = new Map<string, Set<string>>();
  for (const r of rows) {
    if (!out.has(r.tbl)) out.set(r.tbl, new Set());
    out.get(r.tbl)!.add(r.name);
  }
  return out;
}

const valueColumns = (count: number) => Array.from({ length: count }, (_, k) => `v${k}`);

/** Sets the ready records aside: each row under its seq, value k in column v<k>. */
async function stageRecords(records: StageRecord[]): Promise<void> {
  if (records.length === 0) return;
  const db = await getDb();
  await db.batch(
    records.splice(0).map((r) => ({
      sql: `INSERT INTO ${STAGE_TABLE} (seq, ${valueColumns(r.width).join(', ')})
              SELECT $1 + j.key, ${valueColumns(r.width).map((_, k) => `json_extract(j.value, '$[${k}]')`).join(', ')} FROM json_each($2) j`,
      values: [r.first, r.json],
    })),
  );
}

/** Reads the whole file through the reader, setting rows aside as they are checked; false when it is not JSON. */
async function readDocument(file: Blob, reader: DocumentReader, onProgress?: (fraction: number) => void): Promise<boolean> {
  const parser = new JSONParser({ paths: ['$.version', '$.tables.*.*'], keepStack: false });
  parser.onToken = ({ token, value }) => reader.token(token, value);
  parser.onValue = (info) => reader.value(info);
  const stream = file.stream().getReader();
  let read = 0;
  let first = true;
  try {
    for (;;) {
      const { done, value } = await stream.read();
      if (done) break;
      read += value.length;
      let bytes = value;
      if (first && bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) bytes = bytes.subarray(3);
      first = false;
      parser.write(bytes);
      if (!reader.rowError) await stageRecords(reader.ready);
      onProgress?.(file.size > 0 ? read / file.size : 1);
    }
    if (!parser.isEnded) parser.end();
    return true;
  } catch (e) {
    if (e instanceof DatabaseError) throw e;
    return false;
  } finally {
    stream.releaseLock();
  }
}

/**
 * The statements of the replace. First every replaced table is emptied, children before parents
 * (the reverse of the restore order), so no removal has to look through a large child table for
 * rows pointing at it; then the rows go in, in restore order: the core tables, then the rest in
 * the order they stand in the document.
 */
async function replaceStatements(tables: ReadonlyMap<string, TableRows>): Promise<{ statements: BatchStatement[]; plan: string[] }> {
  const db = await getDb();
  const core = new Set(CORE_RESTORE_ORDER);
  const plan = [...CORE_RESTORE_ORDER.filter((t) => tables.has(t)), ...[...tables.keys()].filter((t) => !core.has(t))];
  // Rows point at rows of tables restored later: references are checked once, at the end.
  const statements: BatchStatement[] = [{ sql: 'PRAGMA defer_foreign_keys = ON' }];
  for (const table of [...plan].reverse()) {
    const name = quoteName(table);
    if (table === 'settings') {
      statements.push({
        sql: `DELETE FROM settings WHERE key NOT IN (${DEVICE_SETTING_KEYS.map((_, k) => `$${k + 1}`).join(', ')})`,
        values: [...DEVICE_SETTING_KEYS],
      });
      continue;
    }
    // A large table goes in slices; the last removal takes whatever is left.
    const [{ n }] = await db.select<{ n: number }>(`SELECT count(*) AS n FROM ${name}`);
    for (let left = Number(n); left > REPLACE_ROWS; left -= REPLACE_ROWS) {
      statements.push({ sql: `DELETE FROM ${name} WHERE rowid IN (SELECT rowid FROM ${name} LIMIT ${REPLACE_ROWS})` });
    }
    statements.push({ sql: `DELETE FROM ${name}` });
  }
  for (const table of plan) {
    for (const run of tables.get(table)!.runs) {
      // Column names were checked against the table's own columns before any statement is built.
      statements.push({
        sql: `INSERT OR IGNORE INTO ${quoteName(table)} (${run.columns.map(quoteName).join(', ')})
                SELECT ${valueColumns(run.columns.length).join(', ')} FROM ${STAGE_TABLE} WHERE seq BETWEEN $1 AND $2 ORDER BY seq`,
        values: [run.first, run.last],
      });
    }
  }
  return { statements, plan };
}

/**
 * Restores a chosen file (or a decrypted cloud copy handed over as one): puts its tables back over
 * the current data in one transaction, so if any table fails nothing changes. This installation's
 * sync identity stays as it is. The settings cache is read again afterwards. `onProgress` hears
 * how much of the file has been read.
 */
export async function restoreBackupFile(file: Blob, onProgress?: (fraction: number) => void): Promise<RestoreResult> {
  const db = await getDb();
  const columns = await restorableColumns();
  const width = Math.max(0, ...[...columns.values()].map((c) => c.size));
  const reader = new DocumentReader(columns);
  await db.execute(`DROP TABLE IF EXISTS ${STAGE_TABLE}`);
  await db.execute(`CREATE TEMP TABLE backup_restore_rows (seq INTEGER PRIMARY KEY, ${valueColumns(width).join(', ')})`);
  try {
    const wellFormed = await readDocument(file, reader, onProgress);
    if (!wellFormed) throw new Error(REFUSE_NOT_JSON);
    const refusal = reader.refusal();
    if (refusal) throw new Error(refusal);
    if (reader.rowError) throw reader.rowError;
    reader.flush();
    await stageRecords(reader.ready);
    const { statements, plan } = await replaceStatements(reader.tables);
    if (plan.length === 0) return { tablesRestored: 0, recordsRestored: 0 };
    await db.batch(statements);
    await loadConfig();
    let recordsRestored = 0;
    for (const t of plan) recordsRestored += reader.tables.get(t)!.rows;
    return { tablesRestored: plan.length, recordsRestored };
  } finally {
    await db.execute(`DROP TABLE IF EXISTS ${STAGE_TABLE}`).catch((e) => console.error('Restore: cannot drop the waiting rows:', e));
  }
}

/** Restores a document given as text. */
export function restoreBackupText(text: string): Promise<RestoreResult> {
  return restoreBackupFile(new Blob([text]));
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
