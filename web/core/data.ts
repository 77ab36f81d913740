// Data-access set: the common reads and writes of products, selling units, categories,
// invoices, vouchers and the daily figures. Every value is bound; only column names chosen
// by this code go into statement text. Writes of several rows run as one atomic batch.
import { getDb, lastInsertIdOf, type BatchStatement, type SqlValue } from './db';
import { localDaysToUtcRange, todayLocal } from './dates';
import { THIS_DEVICE, THIS_TILLS_OPEN_SHIFT, THIS_TILLS_SHIFT_IS_OPEN, batchInShift, isCashVoucher, whileDrawerOpen } from './drawer';

export { getDb } from './db';

export type PriceType = 'retail' | 'wholesale' | 'half_wholesale';

export interface Product {
  id: number;
  name_ar: string;
  name_en: string | null;
  sku: string | null;
  barcode: string | null;
  category_id: number | null;
  cost_price: number;
  sell_price: number;
  stock_qty: number;
  min_stock: number;
  unit: string;
  image_path: string | null;
  is_active: number;
  created_at: string;
  updated_at: string;
  category_name: string | null;
  [column: string]: unknown;
}

export interface ProductInput {
  name_ar: string;
  name_en?: string | null;
  sku?: string | null;
  barcode?: string | null;
  category_id?: number | null;
  cost_price?: number | null;
  sell_price: number;
  stock_qty?: number | null;
  min_stock?: number | null;
  unit?: string | null;
  image_path?: string | null;
  is_active?: number | null;
}

export interface ProductUnit {
  id: number;
  product_id: number;
  unit_name: string;
  unit_name_en: string | null;
  barcode: string | null;
  conversion_factor: number;
  sell_price: number | null;
  cost_price: number | null;
  wholesale_price: number | null;
  half_wholesale_price: number | null;
  is_base_unit: number;
  is_default: number;
  sort_order: number;
  product_name?: string;
  stock_qty?: number;
  [column: string]: unknown;
}

export interface ProductUnitInput {
  /** The stored unit this entry edits; absent for a unit not stored yet. */
  id?: number | null;
  unit_name: string;
  unit_name_en?: string | null;
  barcode?: string | null;
  conversion_factor: number;
  sell_price?: number | null;
  cost_price?: number | null;
  wholesale_price?: number | string | null;
  half_wholesale_price?: number | string | null;
  is_base_unit?: number | null;
  is_default?: number | null;
  sort_order?: number | null;
}

export interface Category {
  id: number;
  name_ar: string;
  name_en: string | null;
  parent_id: number | null;
  sort_order: number;
  is_active: number;
  created_at?: string;
  [column: string]: unknown;
}

export type CategoryNode<T extends { id: number; parent_id?: number | null } = Category> = T & {
  children: CategoryNode<T>[];
};

export interface CategoryInput {
  name_ar: string;
  name_en?: string | null;
  parent_id?: number | null;
  sort_order?: number | null;
  is_active?: number | null;
}

export interface InvoiceInput {
  invoice_number: string;
  subtotal?: number | null;
  discount_amount?: number | null;
  tax_amount?: number | null;
  total?: number | null;
  profit?: number | null;
  payment_method?: string | null;
  status?: string | null;
  customer_name?: string | null;
  /** The uid of the customer sold to; '' for none (see the invoices' customer_uid column). */
  customer_uid?: string | null;
  customer_phone?: string | null;
  user_id?: number | null;
  notes?: string | null;
  is_held?: number | null;
}

export interface InvoiceLineInput {
  product_id?: number | null;
  product_name: string;
  /** In selling units. */
  quantity: number;
  unit_price: number;
  cost_price?: number | null;
  discount?: number | null;
  total: number;
  profit?: number | null;
  /** Name of the selling unit; absent for a sale in the base unit. */
  unit_name?: string | null;
  /** Base units in one selling unit; absent, null or 0 counts as 1. */
  conversion_factor?: number | null;
  [extra: string]: unknown;
}

export interface TodayStats {
  totalSales: number;
  totalProfit: number;
  invoiceCount: number;
  productCount: number;
  lowStockCount: number;
}

export interface VoucherInput {
  voucher_number: string;
  type: 'receipt' | 'payment' | string;
  amount: number;
  description?: string | null;
  category?: string | null;
  reference_type?: string | null;
  reference_id?: number | null;
  reference_name?: string | null;
  payment_method?: string | null;
  shift_id?: number | null;
  user_id?: number | null;
  notes?: string | null;
}

export interface Voucher extends Record<string, unknown> {
  id: number;
  voucher_number: string;
  type: string;
  amount: number;
  description: string | null;
  category: string | null;
  reference_type: string | null;
  reference_id: number | null;
  reference_name: string | null;
  payment_method: string | null;
  shift_id: number | null;
  user_id: number | null;
  notes: string | null;
  created_at: string;
}

export interface VoucherFilter {
  type?: string;
  /** First local calendar day (year-month-day), inclusive. */
  dateFrom?: string;
  /** Last local calendar day, inclusive. */
  dateTo?: string;
  search?: string;
}

export interface VoucherStats {
  totalReceipts: number;
  totalPayments: number;
  net: number;
}

// ---------------------------------------------------------------- products

/** Arabic name of the base unit written for a unit code. */
export const BASE_UNIT_NAMES: Record<string, string> = {
  piece: 'حبة',
  kg: 'كيلو',
  liter: 'لتر',
  meter: 'متر',
  box: 'علبة',
  pack: 'عبوة',
};

export function baseUnitName(code: string | null | undefined): string {
  return (code && Object.prototype.hasOwnProperty.call(BASE_UNIT_NAMES, code) && BASE_UNIT_NAMES[code]) || 'حبة';
}

/** Columns of `products` that updateProduct may set. */
const PRODUCT_COLUMNS = new Set([
  'name_ar',
  'name_en',
  'sku',
  'barcode',
  'category_id',
  'cost_price',
  'sell_price',
  'stock_qty',
  'min_stock',
  'unit',
  'image_path',
  'is_active',
  'updated_at',
  'uid',
]);
/** Keys of a product row that are never written back. */
const PRODUCT_SKIPPED = new Set(['id', 'created_at', 'category_name']);

const emptyToNull = (v: unknown): SqlValue => (v === '' || v === undefined || v === null ? null : (v as SqlValue));

function insertProductStatement(p: ProductInput): BatchStatement {
  return {
    sql:
      'INSERT INTO products (name_ar, name_en, sku, barcode, category_id, cost_price, sell_price, stock_qty, min_stock, unit, image_path, is_active) ' +
      'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)',
    values: [
      p.name_ar,
      p.name_en,
      emptyToNull(p.sku),
      emptyToNull(p.barcode),
      p.category_id,
      p.cost_price,
      p.sell_price,
      p.stock_qty,
      p.min_stock,
      p.unit,
      p.image_path,
      p.is_active,
    ],
  };
}

const PRODUCT_SELECT =
  'SELECT p.*, c.name_ar AS category_name FROM products p LEFT JOIN categories c ON c.id = p.category_id';
/** The product search: `%` + text + `%` as a LIKE pattern over the four searched columns. */
const PRODUCT_LIKE = '(p.name_ar LIKE $1 OR p.name_en LIKE $1 OR p.barcode LIKE $1 OR p.sku LIKE $1)';

/**
 * The trigram index query for a search text: each run of three or more characters between LIKE's
 * wildcards (`%`, `_`) as a quoted phrase, all of them required. Every row the LIKE search gives
 * holds each such run in one of its columns, so the index's rows are a superset of the LIKE rows;
 * the LIKE condition still decides. Null when no run is long enough (the index finds nothing for
 * shorter terms), so the search keeps to LIKE alone.
 */
export function trigramMatch(search: string): string | null {
  const runs = search.split(/[%_]/).filter((run) => [...run].length >= 3);
  if (runs.length === 0) return null;
  return runs.map((run) => `"${run.replace(/"/g, '""')}"`).join(' AND ');
}

export interface ProductQuery {
  /** Search text as typed; empty gives every product. */
  search?: string;
  /** Only this category's products. */
  categoryId?: number | null;
  /** Only products whose barcode or sku equals this code. */
  code?: string;
  /** Only products in this stock state (as the inventory screen counts them). */
  stock?: ProductStockFilter;
  /** Only active products. */
  activeOnly?: boolean;
  /** Only products with a lower id: the next page after the row with this id. */
  beforeId?: number | null;
  /** Only products with a higher id: the page before the row with this id (still highest id first). */
  afterId?: number | null;
  /** At most this many rows. */
  limit?: number;
  /** With `limit`: the rows from this list position on. */
  offset?: number;
}

/** Out of stock at or below zero; low at or below a set minimum while above zero. */
export type ProductStockFilter = 'all' | 'low' | 'out';

/** The condition of a stock state on `products p`. */
export const STOCK_FILTER_CONDITIONS: Record<Exclude<ProductStockFilter, 'all'>, string> = {
  low: 'p.stock_qty > 0 AND p.min_stock > 0 AND p.stock_qty - p.min_stock <= 0',
  out: 'COALESCE(p.stock_qty, 0) <= 0',
};

/** The statement for a product query: rows as getProducts gives them, highest id first (or their count). */
export function productQueryStatement(query: ProductQuery & { count?: boolean }): { sql: string; values: SqlValue[] } {
  const search = query.search ?? '';
  const values: SqlValue[] = [];
  const where: string[] = [];
  // A count needs neither the columns nor the category's name.
  const columns = query.count ? 'SELECT p.id' : 'SELECT p.*, c.name_ar AS category_name';
  const categories = query.count ? '' : ' LEFT JOIN categories c ON c.id = p.category_id';
  let from = `${columns} FROM products p${categories}`;
  let idColumn = 'p.id';
  if (search) {
    values.push(`%${search}%`);
    where.push(PRODUCT_LIKE);
    const match = trigramMatch(search);
    if (match !== null) {
      // The index is read in descending id order, so a page stops as soon as it is full.
      from = `${columns} FROM products_fts f JOIN products p ON p.id = f.rowid${categories}`;
      idColumn = 'f.rowid';
      values.push(match);
      where.push(`products_fts MATCH $${values.length}`);
    }
  }
  if (query.categoryId !== undefined && query.categoryId !== null) {
    values.push(query.categoryId);
    where.push(`p.category_id = $${values.length}`);
  }
  if (query.code !== undefined) {
    values.push(query.code);
    where.push(`(p.barcode = $${values.length} OR p.sku = $${values.length})`);
  }
  if (query.stock && query.stock !== 'all') where.push(STOCK_FILTER_CONDITIONS[query.stock]);
  if (query.activeOnly) where.push('p.is_active = 1');
  if (query.beforeId !== undefined && query.beforeId !== null) {
    values.push(query.beforeId);
    where.push(`${idColumn} < $${values.length}`);
  }
  // A page before a row is read upwards from it and turned round by queryProducts.
  const upwards = query.afterId !== undefined && query.afterId !== null;
  if (upwards) {
    values.push(query.afterId as number);
    where.push(`${idColumn} > $${values.length}`);
  }
  let sql = from + (where.length ? ` WHERE ${where.join(' AND ')}` : '');
  if (query.count) return { sql: `SELECT COUNT(*) AS n FROM (${sql})`, values };
  sql += ` ORDER BY ${idColumn} ${upwards ? 'ASC' : 'DESC'}`;
  if (query.limit !== undefined) {
    values.push(Math.max(0, Math.floor(query.limit)));
    sql += ` LIMIT $${values.length}`;
    if (query.offset) {
      values.push(Math.max(0, Math.floor(query.offset)));
      sql += ` OFFSET $${values.length}`;
    }
  }
  return { sql, values };
}

/** How many products a query gives in all (its page and order aside). */
export async function countProductQuery(query: ProductQuery): Promise<number> {
  const db = await getDb();
  const s = productQueryStatement({ ...query, count: true });
  const [row] = await db.select<{ n: number }>(s.sql, s.values);
  return Number(row?.n ?? 0);
}

/**
 * Every product, active or not, whose name_ar, name_en, barcode or sku is LIKE `%search%`
 * (all products for an empty text), highest id first, with its category's name.
 */
export async function getProducts(search = ''): Promise<Product[]> {
  return queryProducts({ search });
}

/** Products by a query (search, category, code, page); the rows and order of getProducts. */
export async function queryProducts(query: ProductQuery): Promise<Product[]> {
  const db = await getDb();
  const s = productQueryStatement(query);
  const rows = await db.select<Product>(s.sql, s.values);
  return query.afterId !== undefined && query.afterId !== null ? rows.reverse() : rows;
}

/** The FROM and WHERE of a search's rows (every product for an empty text), with their values. */
function searchedProducts(search: string): { from: string; where: string[]; values: SqlValue[] } {
  if (!search) return { from: 'products p', where: [], values: [] };
  const match = trigramMatch(search);
  return match === null
    ? { from: 'products p', where: [PRODUCT_LIKE], values: [`%${search}%`] }
    : {
        from: 'products_fts f JOIN products p ON p.id = f.rowid',
        where: [PRODUCT_LIKE, 'products_fts MATCH $2'],
        values: [`%${search}%`, match],
      };
}

export type StockCounts = Record<ProductStockFilter, number>;

/** How many products a search gives in all, low on stock and out of stock, in one read. */
export async function countProductsByStock(search = ''): Promise<StockCounts> {
  const db = await getDb();
  const q = searchedProducts(search);
  const where = q.where.length ? ` WHERE ${q.where.join(' AND ')}` : '';
  const [row] = await db.select<{ all_n: number; low_n: number; out_n: number }>(
    `SELECT COUNT(*) AS all_n, COALESCE(SUM(${STOCK_FILTER_CONDITIONS.low}), 0) AS low_n, ` +
      `COALESCE(SUM(${STOCK_FILTER_CONDITIONS.out}), 0) AS out_n FROM ${q.from}${where}`,
    q.values,
  );
  return { all: Number(row?.all_n ?? 0), low: Number(row?.low_n ?? 0), out: Number(row?.out_n ?? 0) };
}

/**
 * The product a scale label's five-character code names, highest id first: a barcode beginning
 * with "2" followed by the code, or a barcode or sku equal to the code.
 */
export async function getProductByLabelCode(code: string): Promise<Product | null> {
  const db = await getDb();
  const rows = await db.select<Product>(
    `${PRODUCT_SELECT} WHERE substr(p.barcode, 1, length($1) + 1) = '2' || $1 OR p.barcode = $1 OR p.sku = $1 ` +
      'ORDER BY p.id DESC LIMIT 1',
    [code],
  );
  return rows[0] ?? null;
}

/** Inserts one product; gives the new id, or 0 when none is reported. */
export async function createProduct(product: ProductInput): Promise<number> {
  const db = await getDb();
  const s = insertProductStatement(product);
  const r = await db.execute(s.sql, s.values);
  return r.lastInsertId || 0;
}

/**
 * Updates the named columns of one product, in the record's key order, and its `updated_at`.
 * Keys must be columns of `products`; any other key is refused before anything is written.
 */
export async function updateProduct(id: number, fields: Record<string, unknown>): Promise<void> {
  const s = updateProductStatement(id, fields);
  const db = await getDb();
  await db.execute(s.sql, s.values);
}

function updateProductStatement(id: number, fields: Record<string, unknown>): BatchStatement {
  const sets: string[] = [];
  const values: SqlValue[] = [];
  for (const [key, raw] of Object.entries(fields)) {
    if (PRODUCT_SKIPPED.has(key)) continue;
    if (!PRODUCT_COLUMNS.has(key)) throw new Error(`Unknown product field: ${key}`);
    values.push(key === 'sku' || key === 'barcode' ? emptyToNull(raw) : (raw as SqlValue));
    sets.push(`${key} = $${values.length}`);
  }
  sets.push("updated_at = datetime('now')");
  values.push(id);
  return { sql: `UPDATE products SET ${sets.join(', ')} WHERE id = $${values.length}`, values };
}

export async function deleteProduct(id: number): Promise<void> {
  const db = await getDb();
  await db.execute('DELETE FROM products WHERE id = $1', [id]);
}

/** Price of one selling unit for a price type; only an absent or null price falls back. */
export function getUnitPrice(
  unit: Partial<Pick<ProductUnit, 'sell_price' | 'conversion_factor' | 'wholesale_price' | 'half_wholesale_price'>>,
  priceType: string,
  basePrice: number,
): number {
  const retail =
    unit.sell_price !== undefined && unit.sell_price !== null
      ? Number(unit.sell_price)
      : basePrice * Number(unit.conversion_factor ?? 1);
  if (priceType === 'wholesale') return unit.wholesale_price ?? retail;
  if (priceType === 'half_wholesale') return unit.half_wholesale_price ?? retail;
  return retail;
}

// ---------------------------------------------------------------- selling units

export async function getProductUnits(productId: number): Promise<ProductUnit[]> {
  const db = await getDb();
  return db.select<ProductUnit>(
    'SELECT * FROM product_units WHERE product_id = $1 ORDER BY sort_order, conversion_factor',
    [productId],
  );
}

export async function getAllProductUnits(): Promise<ProductUnit[]> {
  const db = await getDb();
  return db.select<ProductUnit>(
    'SELECT pu.*, p.name_ar AS product_name FROM product_units pu JOIN products p ON p.id = pu.product_id ' +
      "WHERE pu.barcode IS NOT NULL AND pu.barcode != '' ORDER BY p.id, pu.sort_order",
  );
}

export async function getProductUnitByBarcode(barcode: string): Promise<ProductUnit | null> {
  const db = await getDb();
  const rows = await db.select<ProductUnit>(
    'SELECT pu.*, p.name_ar AS product_name, p.stock_qty FROM product_units pu JOIN products p ON p.id = pu.product_id ' +
      // "barcode != ''" lets SQLite use the partial index on non-empty unit barcodes.
      "WHERE pu.barcode = $1 AND pu.barcode != '' LIMIT 1",
    [barcode],
  );
  return rows[0] ?? null;
}

const tierPrice = (v: unknown): SqlValue =>
  v === 0 || v === '' || v === undefined || v === null ? null : (v as SqlValue);

const UNIT_FIELDS =
  'unit_name, unit_name_en, barcode, conversion_factor, sell_price, cost_price, wholesale_price, half_wholesale_price, ' +
  'is_base_unit, is_default, sort_order';

function unitValues(u: ProductUnitInput): SqlValue[] {
  return [
    u.unit_name,
    u.unit_name_en,
    u.barcode ? u.barcode : '',
    u.conversion_factor,
    u.sell_price,
    u.cost_price,
    tierPrice(u.wholesale_price),
    tierPrice(u.half_wholesale_price),
    u.is_base_unit,
    u.is_default,
    u.sort_order,
  ];
}

function unitInsert(productId: SqlValue, u: ProductUnitInput): BatchStatement {
  return {
    sql: `INSERT INTO product_units (product_id, ${UNIT_FIELDS}) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)`,
    values: [productId, ...unitValues(u)],
  };
}

/**
 * The product's selling units become the given list: units that carry their stored id are updated
 * in place, keeping their identity (other tills know them by it), new ones are inserted, and only
 * the stored units left out of the list are deleted.
 */
function unitStatements(productId: SqlValue, units: ProductUnitInput[]): BatchStatement[] {
  const kept = units.map((u) => u.id).filter((id): id is number => typeof id === 'number');
  const list: BatchStatement[] = [
    {
      sql: 'DELETE FROM product_units WHERE product_id = $1 AND id NOT IN (SELECT value FROM json_each($2))',
      values: [productId, JSON.stringify(kept)],
    },
  ];
  for (const u of units) {
    if (typeof u.id !== 'number') {
      list.push(unitInsert(productId, u));
      continue;
    }
    const fields = UNIT_FIELDS.split(', ');
    list.push({
      sql: `UPDATE product_units SET ${fields.map((f, i) => `${f} = $${i + 3}`).join(', ')} WHERE id = $1 AND product_id = $2`,
      values: [u.id, productId, ...unitValues(u)],
    });
  }
  return list;
}

/** Makes a product's selling units the given list, atomically (see unitStatements). */
export async function saveProductUnits(productId: number, units: ProductUnitInput[]): Promise<void> {
  const db = await getDb();
  await db.batch(unitStatements(productId, units));
}

/** Inserts a product together with its base unit; neither is written without the other. */
export async function createProductWithBaseUnit(product: ProductInput): Promise<number> {
  const base: ProductUnitInput = {
    unit_name: baseUnitName(product.unit),
    unit_name_en: product.unit,
    barcode: product.barcode || '',
    conversion_factor: 1,
    sell_price: product.sell_price,
    cost_price: product.cost_price,
    wholesale_price: null,
    half_wholesale_price: null,
    is_base_unit: 1,
    is_default: 1,
    sort_order: 0,
  };
  const db = await getDb();
  const results = await db.batch([insertProductStatement(product), unitInsert(lastInsertIdOf(0), base)]);
  return results[0]?.lastInsertId || 0;
}

/** Inserts a product with the given selling units, in order, in one batch; gives the new id. */
export async function createProductWithUnits(product: ProductInput, units: ProductUnitInput[]): Promise<number> {
  const db = await getDb();
  const results = await db.batch([insertProductStatement(product), ...units.map((u) => unitInsert(lastInsertIdOf(0), u))]);
  return results[0]?.lastInsertId || 0;
}

/**
 * Updates a product and its selling units in one batch; a product that is gone changes nothing.
 * A stock typed different from the stored one is recorded as a manual count movement, as the
 * stock adjustment does, so that other tills apply the same change to their stock.
 */
export async function updateProductWithUnits(
  id: number,
  fields: Record<string, unknown>,
  units: ProductUnitInput[],
): Promise<void> {
  const db = await getDb();
  const stock = fields.stock_qty;
  const movement: BatchStatement[] =
    typeof stock === 'number' && Number.isFinite(stock)
      ? [
          {
            sql:
              "INSERT INTO stock_log (product_id, change_qty, reason) SELECT id, $2 - COALESCE(stock_qty, 0), 'manual_count' " +
              'FROM products WHERE id = $1 AND COALESCE(stock_qty, 0) <> $2',
            values: [id, stock],
          },
        ]
      : [];
  await db.batch([...movement, { ...updateProductStatement(id, fields), mustChange: true }, ...unitStatements(id, units)]);
}

// ---------------------------------------------------------------- categories

export async function getCategories(): Promise<Category[]> {
  const db = await getDb();
  return db.select<Category>('SELECT * FROM categories ORDER BY sort_order, id');
}

/** Turns flat category rows into a forest; input order is kept at every level. */
export function buildCategoryTree<T extends { id: number; parent_id?: number | null }>(rows: T[]): CategoryNode<T>[] {
  const nodes = new Map<number, CategoryNode<T>>();
  for (const row of rows) nodes.set(row.id, { ...row, children: [] });
  const roots: CategoryNode<T>[] = [];
  for (const row of rows) {
    const node = nodes.get(row.id)!;
    const parent = row.parent_id ? nodes.get(row.parent_id) : undefined;
    if (parent) parent.children.push(node);
    else roots.push(node);
  }
  return roots;
}

export async function createCategory(category: CategoryInput): Promise<number> {
  const db = await getDb();
  const r = await db.execute(
    'INSERT INTO categories (name_ar, name_en, parent_id, sort_order, is_active) VALUES ($1, $2, $3, $4, $5)',
    [category.name_ar, category.name_en, category.parent_id, category.sort_order, category.is_active],
  );
  return r.lastInsertId || 0;
}

export async function deleteCategory(id: number): Promise<void> {
  const db = await getDb();
  await db.execute('DELETE FROM categories WHERE id = $1', [id]);
}

// ---------------------------------------------------------------- invoices

/** Stock-log reason of a sale line: "sale (<unit or base> ×<quantity>)". */
export function saleReason(unitName: string | null | undefined, quantity: number): string {
  return 'sale (' + (unitName ? unitName : 'base') + ' \u00d7' + String(quantity) + ')';
}

/** What a sale writes besides its invoice, lines and stock. */
export interface SaleFollowUps {
  /**
   * The purchases, loyalty points and debt of the one customer sold to, by id: the row must exist
   * and the sale fails without it (a debt must not be lost).
   */
  customer?: { id: number; purchases: number; points: number; debt: number } | null;
  /**
   * Coupon code whose use count grows by one. A coupon used up meanwhile (its count, with the
   * uses synced from other tills, at its limit) or gone refuses the sale: a use beyond the limit
   * is never written.
   */
  couponCode?: string | null;
}

/**
 * Writes one sale atomically: the invoice, each line, and for lines with a product the stock
 * decrease in base units and its stock-log row, then the customer's figures and the coupon's use
 * count. Gives the new invoice id. A sale is made only in this till's open shift, read by the
 * invoice's own insert and stored with it: without one it throws `NoOpenShiftError` and writes nothing.
 */
export async function createInvoice(
  invoice: InvoiceInput,
  lines: InvoiceLineInput[],
  followUps: SaleFollowUps = {},
): Promise<number> {
  const invoiceId = lastInsertIdOf(0);
  const statements: BatchStatement[] = [
    {
      sql:
        'INSERT INTO invoices (invoice_number, subtotal, discount_amount, tax_amount, total, profit, payment_method, status, ' +
        'customer_name, customer_phone, shift_id, user_id, notes, is_held, customer_uid) ' +
        `SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, ${THIS_TILLS_OPEN_SHIFT}, $11, $12, $13, $14 WHERE ${THIS_TILLS_SHIFT_IS_OPEN}`,
      values: [
        invoice.invoice_number,
        invoice.subtotal,
        invoice.discount_amount,
        invoice.tax_amount,
        invoice.total,
        invoice.profit,
        invoice.payment_method,
        invoice.status,
        invoice.customer_name,
        invoice.customer_phone,
        invoice.user_id,
        invoice.notes,
        invoice.is_held,
        invoice.customer_uid ?? null,
      ],
      mustChange: true,
    },
  ];
  for (const line of lines) {
    const productId = line.product_id ?? null;
    statements.push({
      sql:
        'INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, discount, total, profit) ' +
        'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)',
      values: [
        invoiceId,
        productId,
        line.product_name,
        line.quantity,
        line.unit_price,
        line.cost_price,
        line.discount,
        line.total,
        line.profit,
      ],
    });
    if (productId === null) continue;
    const factor = line.conversion_factor ? Number(line.conversion_factor) : 1;
    const baseQty = Number(line.quantity) * factor;
    statements.push({
      sql: "UPDATE products SET stock_qty = stock_qty - $1, updated_at = datetime('now') WHERE id = $2",
      values: [baseQty, productId],
    });
    statements.push({
      sql: 'INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id) VALUES ($1, $2, $3, $4, $5)',
      values: [productId, -baseQty, saleReason(line.unit_name, line.quantity), 'invoice', invoiceId],
    });
  }
  const customer = followUps.customer;
  if (customer) {
    statements.push({
      sql:
        'UPDATE customers SET total_purchases = total_purchases + $1, loyalty_points = loyalty_points + $2, balance = balance + $3 ' +
        'WHERE id = $4',
      values: [customer.purchases, customer.points, customer.debt, customer.id],
      mustChange: true,
    });
  }
  if (followUps.couponCode) {
    statements.push({
      sql: 'UPDATE discounts SET used_count = COALESCE(used_count, 0) + 1 WHERE code = $1 AND (COALESCE(max_uses, 0) <= 0 OR COALESCE(used_count, 0) < max_uses)',
      values: [followUps.couponCode],
      mustChange: true,
    });
  }
  const results = await batchInShift(statements, 0);
  return results[0]?.lastInsertId || 0;
}

/**
 * Products at or below a set minimum (stock_qty <= min_stock, min_stock > 0), written as the
 * low-stock index is keyed so that a count or list reads only those products.
 */
export const LOW_STOCK_CONDITION = 'min_stock > 0 AND stock_qty - min_stock <= 0';

/** Figures of the shop's current (local) day for the dashboard. */
export async function getTodayStats(now: Date = new Date()): Promise<TodayStats> {
  const db = await getDb();
  const day = localDaysToUtcRange(todayLocal(now));
  // Three independent reads, run together.
  const [[sales], [products], [low]] = await Promise.all([
    db.select<{ total: number; profit: number; count: number }>(
      'SELECT COALESCE(SUM(total), 0) AS total, COALESCE(SUM(profit), 0) AS profit, COUNT(*) AS count ' +
        "FROM invoices WHERE created_at >= $1 AND created_at < $2 AND status = 'completed'",
      [day.start, day.end],
    ),
    db.select<{ count: number }>('SELECT COUNT(*) AS count FROM products'),
    db.select<{ count: number }>(`SELECT COUNT(*) AS count FROM products WHERE ${LOW_STOCK_CONDITION}`),
  ]);
  return {
    totalSales: Number(sales?.total ?? 0) || 0,
    totalProfit: Number(sales?.profit ?? 0) || 0,
    invoiceCount: Number(sales?.count ?? 0) || 0,
    productCount: Number(products?.count ?? 0) || 0,
    lowStockCount: Number(low?.count ?? 0) || 0,
  };
}

export async function getHeldInvoices(): Promise<Record<string, unknown>[]> {
  const db = await getDb();
  return db.select('SELECT * FROM invoices WHERE is_held = 1 ORDER BY created_at DESC');
}

// ---------------------------------------------------------------- vouchers

export async function getVouchers(filter: VoucherFilter = {}): Promise<Voucher[]> {
  let sql = 'SELECT * FROM vouchers WHERE 1=1';
  const values: SqlValue[] = [];
  const add = (condition: (n: string) => string, value: SqlValue) => {
    values.push(value);
    sql += ` AND ${condition(`$${values.length}`)}`;
  };
  if (filter.type) add((n) => `type = ${n}`, filter.type);
  // Dates are days of the shop's calendar: each end becomes its UTC bound.
  if (filter.dateFrom) add((n) => `created_at >= ${n}`, localDaysToUtcRange(filter.dateFrom).start);
  if (filter.dateTo) add((n) => `created_at < ${n}`, localDaysToUtcRange(filter.dateTo).end);
  if (filter.search)
    add((n) => `(description LIKE ${n} OR reference_name LIKE ${n} OR voucher_number LIKE ${n})`, `%${filter.search}%`);
  sql += ' ORDER BY created_at DESC';
  const db = await getDb();
  return db.select<Voucher>(sql, values);
}

const BALANCE_UPDATE = 'UPDATE customers SET balance = balance + $1 WHERE id = $2';

const isCustomerVoucher = (v: { reference_type?: unknown; reference_id?: unknown }) =>
  v.reference_type === 'customer' && v.reference_id !== null && v.reference_id !== undefined && v.reference_id !== '';

/**
 * Writes one voucher, paid on this till (in its open shift unless the voucher names one) and, for a
 * customer voucher, moves the customer's balance, atomically. A cash voucher needs this till's shift
 * open: without one it throws `NoOpenShiftError` and writes nothing.
 */
export async function createVoucher(voucher: VoucherInput): Promise<number> {
  const statements: BatchStatement[] = [
    {
      sql:
        'INSERT INTO vouchers (voucher_number, type, amount, description, category, reference_type, reference_id, ' +
        'reference_name, payment_method, shift_id, user_id, notes, device_id) ' +
        `SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, COALESCE($10, ${THIS_TILLS_OPEN_SHIFT}), $11, $12, ${THIS_DEVICE} ` +
        `WHERE ${whileDrawerOpen(isCashVoucher('$9'))}`,
      values: [
        voucher.voucher_number,
        voucher.type,
        voucher.amount,
        voucher.description,
        voucher.category,
        voucher.reference_type,
        voucher.reference_id,
        voucher.reference_name,
        voucher.payment_method,
        voucher.shift_id,
        voucher.user_id,
        voucher.notes,
      ],
      mustChange: true,
    },
  ];
  if (isCustomerVoucher(voucher)) {
    const amount = Number(voucher.amount);
    // The voucher and its balance move stand or fall together, so a delete reverses exactly this.
    statements.push({ sql: BALANCE_UPDATE, values: [voucher.type === 'receipt' ? -amount : amount, voucher.reference_id] });
  }
  const results = await batchInShift(statements, 0);
  return results[0]?.lastInsertId || 0;
}

/** Reverses a customer voucher's effect on the balance and deletes it, atomically. */
export async function deleteVoucher(id: number): Promise<void> {
  const db = await getDb();
  const [voucher] = await db.select<Voucher>('SELECT * FROM vouchers WHERE id = $1', [id]);
  const statements: BatchStatement[] = [];
  if (voucher && isCustomerVoucher(voucher)) {
    const amount = Number(voucher.amount);
    statements.push({ sql: BALANCE_UPDATE, values: [voucher.type === 'receipt' ? amount : -amount, voucher.reference_id] });
  }
  // When the balance moves, the delete must take the voucher with it, or neither happens.
  statements.push({ sql: 'DELETE FROM vouchers WHERE id = $1', values: [id], mustChange: statements.length > 0 });
  await db.batch(statements);
}

export async function getVoucherStats(): Promise<VoucherStats> {
  const db = await getDb();
  const [row] = await db.select<{ receipts: number; payments: number }>(
    "SELECT COALESCE(SUM(CASE WHEN type = 'receipt' THEN amount ELSE 0 END), 0) AS receipts, " +
      "COALESCE(SUM(CASE WHEN type = 'payment' THEN amount ELSE 0 END), 0) AS payments FROM vouchers",
  );
  const totalReceipts = Number(row?.receipts ?? 0) || 0;
  const totalPayments = Number(row?.payments ?? 0) || 0;
  return { totalReceipts, totalPayments, net: totalReceipts - totalPayments };
}
