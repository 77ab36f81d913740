// Data-access set: the common reads and writes of products, selling units, categories,
// invoices, vouchers and the daily figures. Every value is bound; only column names chosen
// by this code go into statement text. Writes of several rows run as one atomic batch.
import { getDb, lastInsertIdOf, type BatchStatement, type SqlValue } from './db';
import { todayUtc } from './dates';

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
  customer_phone?: string | null;
  shift_id?: number | null;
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
  dateFrom?: string;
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

export async function getProducts(search = ''): Promise<Product[]> {
  const db = await getDb();
  const base =
    'SELECT p.*, c.name_ar AS category_name FROM products p LEFT JOIN categories c ON c.id = p.category_id';
  if (!search) return db.select<Product>(`${base} ORDER BY p.id DESC`);
  return db.select<Product>(
    `${base} WHERE p.name_ar LIKE $1 OR p.name_en LIKE $1 OR p.barcode LIKE $1 OR p.sku LIKE $1 ORDER BY p.id DESC`,
    [`%${search}%`],
  );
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
  const db = await getDb();
  await db.execute(`UPDATE products SET ${sets.join(', ')} WHERE id = $${values.length}`, values);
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
      'WHERE pu.barcode = $1 LIMIT 1',
    [barcode],
  );
  return rows[0] ?? null;
}

const tierPrice = (v: unknown): SqlValue =>
  v === 0 || v === '' || v === undefined || v === null ? null : (v as SqlValue);

function unitStatements(productId: SqlValue, units: ProductUnitInput[]): BatchStatement[] {
  const list: BatchStatement[] = [{ sql: 'DELETE FROM product_units WHERE product_id = $1', values: [productId] }];
  for (const u of units) {
    list.push({
      sql:
        'INSERT INTO product_units (product_id, unit_name, unit_name_en, barcode, conversion_factor, sell_price, cost_price, ' +
        'wholesale_price, half_wholesale_price, is_base_unit, is_default, sort_order) ' +
        'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)',
      values: [
        productId,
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
      ],
    });
  }
  return list;
}

/** Replaces all selling units of a product, atomically. */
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
  const results = await db.batch([insertProductStatement(product), ...unitStatements(lastInsertIdOf(0), [base])]);
  return results[0]?.lastInsertId || 0;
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
