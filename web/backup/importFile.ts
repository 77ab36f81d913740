// Product import from CSV or JSON files: columns (or keys) are matched against English and Arabic
// aliases, and every row becomes a product, its category found by name or created.
import Papa from 'papaparse';
import { getDb, type BatchStatement } from '../core/db';
import { offerDownload } from '../core/export';

export interface ImportRow {
  name_ar: string;
  name_en: string | null;
  barcode: string | null;
  sku: string | null;
  cost_price: number;
  sell_price: number;
  stock_qty: number;
  category: string | null;
  /** Why the row is not imported (a number cell that is not a number or is below zero), when it is not. */
  refusal?: string;
}

type TextField = 'name_ar' | 'name_en' | 'barcode' | 'sku' | 'category';
type OptionalTextField = Exclude<TextField, 'name_ar'>;
type NumberField = 'cost_price' | 'sell_price' | 'stock_qty';
type Field = TextField | NumberField;

const JSON_KEYS: Record<Field, readonly string[]> = {
  name_ar: ['name_ar', 'name', 'الاسم', 'اسم_المنتج'],
  name_en: ['name_en', 'nameEn', 'english_name'],
  barcode: ['barcode', 'الباركود', 'code'],
  sku: ['sku', 'SKU'],
  cost_price: ['cost_price', 'cost', 'سعر_الشراء', 'التكلفة'],
  sell_price: ['sell_price', 'price', 'سعر_البيع', 'السعر'],
  stock_qty: ['stock_qty', 'stock', 'quantity', 'الكمية', 'المخزون'],
  category: ['category', 'التصنيف', 'القسم'],
};

const CSV_NAMES: Record<Field, readonly string[]> = {
  name_ar: ['name_ar', 'name', 'الاسم', 'اسم_المنتج', 'product_name', 'اسم المنتج'],
  name_en: ['name_en', 'english_name'],
  barcode: ['barcode', 'الباركود', 'code'],
  sku: ['sku'],
  cost_price: ['cost_price', 'cost', 'سعر_الشراء', 'التكلفة', 'سعر الشراء'],
  sell_price: ['sell_price', 'price', 'سعر_البيع', 'السعر', 'سعر البيع'],
  stock_qty: ['stock_qty', 'stock', 'quantity', 'الكمية', 'المخزون', 'qty'],
  category: ['category', 'التصنيف', 'القسم'],
};

const TEXT_FIELDS: readonly OptionalTextField[] = ['name_en', 'barcode', 'sku', 'category'];
const ALL_FIELDS = Object.keys(CSV_NAMES) as Field[];
const NUMBER_FIELDS: readonly NumberField[] = ['cost_price', 'sell_price', 'stock_qty'];

export const TEMPLATE_FILE_NAME = 'pos_import_template.csv';
export const TEMPLATE_TEXT =
  '\uFEFFname_ar,name_en,barcode,sku,cost_price,sell_price,stock_qty,category\n' +
  'منتج تجريبي,Test Product,6281000000001,SKU001,10.00,15.00,100,طعام';

/**
 * Why a chosen file is refused whole, before any of its rows is read: its characters cannot be
 * read as written (`encoding`), or its first line names none of the known columns, so that every
 * row would come in with prices and stock of 0 (`no-known-column`).
 */
export type ImportFileProblem = 'encoding' | 'no-known-column';

export class ImportFileRefused extends Error {
  constructor(readonly problem: ImportFileProblem) {
    super(`The import file is refused: ${problem}`);
  }
}

// Characters no shop's text file holds: control characters other than tab and the line ends (a
// UTF-16 file read a byte at a time shows NULs between its letters).
const CONTROL_CHARACTERS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/;
// A Latin letter joined to an Arabic letter or mark: what a file from a Latin code page shows when
// read as Arabic Windows text (ñ, ö and ß come out as Arabic marks and letters inside the word).
const MIXED_WORD = /\p{Script=Latin}\p{Script_Extensions=Arabic}|\p{Script_Extensions=Arabic}\p{Script=Latin}/u;

/**
 * The text of a chosen file. UTF-8 (with or without its byte-order mark) is read as it is, unless
 * it holds NULs (UTF-16 without its mark: its letters are bytes of UTF-8 too). Any other file is
 * read as Arabic Windows text (Windows-1256, the "CSV" Excel saves on an Arabic Windows), unless
 * that reading shows it is not one: a character the code page lacks, a control character, or a
 * word that mixes Latin and Arabic letters. Such files are refused whole.
 */
export function decodeImportBytes(bytes: Uint8Array): string {
  let utf8: string | null = null;
  try {
    utf8 = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    // Not UTF-8: read below as Arabic Windows text.
  }
  if (utf8 !== null) {
    if (utf8.includes('\u0000')) throw new ImportFileRefused('encoding');
    return utf8;
  }
  let text: string;
  try {
    text = new TextDecoder('windows-1256').decode(bytes);
  } catch {
    throw new ImportFileRefused('encoding');
  }
  if (text.includes('\uFFFD') || CONTROL_CHARACTERS.test(text) || MIXED_WORD.test(text)) throw new ImportFileRefused('encoding');
  return text;
}

// Digits and signs as shops' files write them: Arabic-Indic and Persian digits, the Arabic decimal
// and thousands separators, and the dashes that stand for a minus sign; marks that only set the
// direction of text are dropped.
const DIRECTION_MARKS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;
const EASTERN_DIGITS = /[\u0660-\u0669\u06F0-\u06F9]/g;
const MINUS_SIGNS = /[\u2012\u2013\u2212\uFE63\uFF0D]/g;
// A sign, then digits (whole or in groups of three between commas) with an optional fraction, or a
// bare fraction; then an optional exponent. Nothing else may stand in the cell.
const DECIMAL = /^([-+]?)((?:\d{1,3}(?:,\d{3})+|\d+)(?:\.\d*)?|\.\d+)([eE][-+]?\d+)?$/;

/**
 * A number cell as written, read whole: digits in any of the three digit systems, thousands
 * separators, a minus sign or dash, or the amount in parentheses for a negative one ("(3.00)").
 * Null when the cell is not a number as a whole ("12,5", "15 EGP", a word, true); absent or empty is 0.
 */
export function readNumber(value: unknown): number | null {
  if (value === undefined || value === null || value === false) return 0;
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string') return null;
  let text = value
    .replace(DIRECTION_MARKS, '')
    .replace(EASTERN_DIGITS, (d) => String(d.charCodeAt(0) & 0xf))
    .replace(/\u066B/g, '.')
    .replace(/\u066C/g, ',')
    .replace(MINUS_SIGNS, '-')
    .trim();
  if (text === '') return 0;
  const bracketed = /^\((.*)\)$/.exec(text);
  if (bracketed) text = bracketed[1].trim();
  const m = DECIMAL.exec(text);
  if (!m || (bracketed && m[1] !== '')) return null;
  const n = Number(`${m[1]}${m[2].replace(/,/g, '')}${m[3] ?? ''}`);
  if (!Number.isFinite(n)) return null;
  return bracketed ? -n : n;
}

/** A refused cell as the reason quotes it: text as written, any other JSON value as JSON. */
const cellText = (v: unknown) => (typeof v === 'string' ? v.trim() : JSON.stringify(v));

const NUMBER_NAMES: Record<NumberField, string> = { cost_price: 'سعر الشراء', sell_price: 'سعر البيع', stock_qty: 'الكمية' };
const TEXT_NAMES: Record<TextField, string> = { name_ar: 'الاسم', name_en: 'الاسم الإنجليزي', barcode: 'الباركود', sku: 'SKU', category: 'التصنيف' };

/**
 * Puts the number cells into the row and gives it the reasons it is refused: a text holding the
 * replacement character (letters already lost when the file was converted before), a number cell
 * that is not a number, or one below zero. A refused cell counts as 0 in the row, which is not imported.
 */
function withNumbers(row: Omit<ImportRow, NumberField>, cells: Record<NumberField, unknown>): ImportRow {
  const reasons: string[] = [];
  for (const f of ['name_ar', ...TEXT_FIELDS] as const) {
    if (row[f]?.includes('\uFFFD')) reasons.push(`${TEXT_NAMES[f]} فيه حروف تالفة (\uFFFD)`);
  }
  const numbers = {} as Record<NumberField, number>;
  for (const f of NUMBER_FIELDS) {
    const n = readNumber(cells[f]);
    numbers[f] = 0;
    if (n === null) reasons.push(`${NUMBER_NAMES[f]} ليس رقماً (${cellText(cells[f])})`);
    else if (n < 0) reasons.push(`${NUMBER_NAMES[f]} أقل من صفر (${n})`);
    else numbers[f] = f === 'stock_qty' ? Math.trunc(n) : n;
  }
  const read: ImportRow = { ...row, ...numbers };
  return reasons.length ? { ...read, refusal: reasons.join('، ') } : read;
}

/** The rows that cannot be imported, each with its number in the preview (from 1), its name and its reason. */
export function refusedRows(rows: readonly ImportRow[]): { row: number; name: string; reason: string }[] {
  return rows.flatMap((r, i) => (r.refusal ? [{ row: i + 1, name: r.name_ar, reason: r.refusal }] : []));
}

/** One refused row as the import screen lists it. */
export const refusalText = (r: { row: number; name: string; reason: string }) => `الصف ${r.row} (${r.name}): ${r.reason}`;

const isEmptyValue = (v: unknown) => v === undefined || v === null || v === false || v === 0 || v === '';
const headerKey = (cell: string) => cell.trim().toLowerCase().replace(/["']/g, '');

function rowsFromJson(text: string): ImportRow[] {
  const value: unknown = JSON.parse(text);
  let list: unknown;
  if (Array.isArray(value)) list = value;
  else if (typeof value === 'object' && value !== null) {
    const doc = value as Record<string, unknown>;
    const member = ['products', 'items', 'data'].find((k) => !isEmptyValue(doc[k]) || Array.isArray(doc[k]));
    list = member ? doc[member] : [];
  } else list = value;
  if (!Array.isArray(list)) throw new Error('The file holds no list of products');
  return list.map((item) => {
    const obj = typeof item === 'object' && item !== null ? (item as Record<string, unknown>) : {};
    const first = (field: Field) => {
      const key = JSON_KEYS[field].find((k) => !isEmptyValue(obj[k]));
      return key === undefined ? undefined : obj[key];
    };
    const text = (field: Field) => {
      const v = first(field);
      return v === undefined ? '' : String(v);
    };
    return withNumbers(
      {
        name_ar: text('name_ar'),
        name_en: text('name_en'),
        barcode: text('barcode'),
        sku: text('sku'),
        category: text('category'),
      },
      { cost_price: first('cost_price'), sell_price: first('sell_price'), stock_qty: first('stock_qty') },
    );
  });
}

/** CSV read with a real parser: a quoted cell keeps its commas, quotes and apostrophes. */
function rowsFromCsv(text: string): ImportRow[] | null {
  const parsed = Papa.parse<string[]>(text, { skipEmptyLines: 'greedy' });
  const lines = parsed.data.filter((cells) => cells.some((c) => c.trim() !== ''));
  if (lines.length < 2) return null;
  const header = lines[0].map(headerKey);
  const column = (field: Field) => header.findIndex((h) => CSV_NAMES[field].includes(h));
  if (ALL_FIELDS.every((f) => column(f) === -1)) throw new ImportFileRefused('no-known-column');
  const nameColumn = column('name_ar') === -1 ? 0 : column('name_ar');
  const rows: ImportRow[] = [];
  for (const cells of lines.slice(1)) {
    const cell = (index: number) => (index === -1 || index >= cells.length ? undefined : cells[index].trim());
    const name = cell(nameColumn);
    if (!name) continue;
    const row: Omit<ImportRow, NumberField> = { name_ar: name, name_en: '', barcode: '', sku: '', category: '' };
    for (const f of TEXT_FIELDS) {
      const index = column(f);
      // A line shorter than the header leaves the missing text fields without a value.
      row[f] = index === -1 ? '' : (cell(index) ?? null);
    }
    rows.push(
      withNumbers(row, {
        cost_price: cell(column('cost_price')),
        sell_price: cell(column('sell_price')),
        stock_qty: cell(column('stock_qty')),
      }),
    );
  }
  return rows;
}

/**
 * Reads a chosen file into import rows: JSON when its name ends in ".json", CSV otherwise.
 * Null when a CSV file has fewer than two lines; throws when the file cannot be read, and
 * `ImportFileRefused` when a CSV file's first line names no known column.
 */
export function parseImportText(fileName: string, text: string): ImportRow[] | null {
  const body = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  return fileName.endsWith('.json') ? rowsFromJson(body) : rowsFromCsv(body);
}

/** Reads a chosen file's bytes (see `decodeImportBytes`) into import rows. */
export async function parseImportFile(file: File): Promise<ImportRow[] | null> {
  return parseImportText(file.name, decodeImportBytes(new Uint8Array(await file.arrayBuffer())));
}

export interface ImportCounts {
  imported: number;
  failed: number;
}

/** The category a row names: the first whose Arabic or English name is the text ($5). */
const CATEGORY_OF_ROW = '(SELECT id FROM categories WHERE name_ar = $5 OR name_en = $5 ORDER BY id LIMIT 1)';
const blankToNull = (v: string | null) => (v === null || v === '' ? null : v);

/**
 * Inserts every row as a product in one batch: a refused row (a number cell that is not a number or
 * is below zero) and a row that fails (a barcode or sku another product has) are counted and
 * skipped, while a category created for a failing row stays. A missing category is created once and found by the later rows.
 */
export async function importProducts(rows: ImportRow[], onProgress?: (percent: number) => void): Promise<ImportCounts> {
  const statements: BatchStatement[] = [];
  const productStatement: number[] = [];
  for (const row of rows) {
    if (row.refusal) continue;
    const category = row.category ?? '';
    if (category) {
      statements.push({
        sql:
          'INSERT INTO categories (name_ar, name_en, sort_order, is_active) SELECT $1, $1, 0, 1 ' +
          'WHERE NOT EXISTS (SELECT 1 FROM categories WHERE name_ar = $1 OR name_en = $1)',
        values: [category],
        ignoreErrors: true,
      });
    }
    productStatement.push(statements.length);
    statements.push({
      sql:
        'INSERT INTO products (name_ar, name_en, sku, barcode, category_id, cost_price, sell_price, stock_qty, min_stock, unit, is_active) ' +
        `VALUES ($1, $2, $3, $4, ${category ? CATEGORY_OF_ROW : '$5'}, $6, $7, $8, 0, 'piece', 1)`,
      values: [
        row.name_ar,
        row.name_en,
        blankToNull(row.sku),
        blankToNull(row.barcode),
        category || null,
        row.cost_price,
        row.sell_price,
        row.stock_qty,
      ],
      ignoreErrors: true,
    });
  }
  onProgress?.(0);
  const db = await getDb();
  const results = statements.length ? await db.batch(statements) : [];
  const imported = productStatement.filter((i) => results[i] !== null).length;
  onProgress?.(100);
  return { imported, failed: rows.length - imported };
}

/** Hands the template file to the web view as a download. */
export function downloadImportTemplate(): void {
  offerDownload(TEMPLATE_TEXT, TEMPLATE_FILE_NAME, 'text/csv;charset=utf-8');
}
