// Stock levels and movements: the stock state of a product, the latest movement rows, the
// manual adjustment and the two exports of the inventory screen.
import { getDb, type Product, type ProductStockFilter } from '../../core/data';
import type { ExportColumn } from '../../core/export';
import { fixed2 } from '../../core/format';
import { ADJUST_REASONS } from '../../core/labels';

export type StockState = 'out' | 'low' | 'ok';
export type StockFilter = ProductStockFilter;

/**
 * Out at or below zero; low at or below a set threshold above zero; otherwise in stock (the rule
 * the list's filters and counts apply in SQL).
 */
export function stockState(p: Pick<Product, 'stock_qty' | 'min_stock'>): StockState {
  const stock = Number(p.stock_qty) || 0;
  const min = Number(p.min_stock) || 0;
  if (stock <= 0) return 'out';
  if (min > 0 && stock <= min) return 'low';
  return 'ok';
}

export { ADJUST_REASONS };

export type AdjustReason = (typeof ADJUST_REASONS)[number]['code'];

const REASON_CODES: ReadonlySet<string> = new Set(ADJUST_REASONS.map((r) => r.code));

export interface Movement {
  id: number;
  product_id: number | null;
  change_qty: number;
  reason: string | null;
  reference_type: string | null;
  reference_id: number | null;
  created_at: string;
  product_name: string | null;
}

/** The newest 50 movement rows of every product, with the product's Arabic name. */
export async function latestMovements(): Promise<Movement[]> {
  const db = await getDb();
  return db.select<Movement>(
    'SELECT sl.*, p.name_ar AS product_name FROM stock_log sl LEFT JOIN products p ON p.id = sl.product_id ' +
      'ORDER BY sl.created_at DESC, sl.id DESC LIMIT 50',
  );
}

/** The typed new quantity: null for an empty field; an error for text that is not a finite number. */
export function parseQuantity(text: string): number | null {
  const t = text.trim();
  if (t === '') return null;
  const n = Number(t);
  if (!Number.isFinite(n)) throw new Error('الكمية غير صالحة');
  return n;
}

/**
 * Sets a product's stock to `newQty` and logs the change with the reason code, as one batch.
 * The change is the new quantity minus the stock read inside that batch, so the row always
 * carries what was actually done to `stock_qty` (other devices add it to theirs). Gives the change.
 */
export async function adjustStock(productId: number, newQty: number, reason: string): Promise<number> {
  if (!Number.isFinite(newQty)) throw new Error('الكمية غير صالحة');
  if (!REASON_CODES.has(reason)) throw new Error(`سبب غير معروف: ${reason}`);
  const db = await getDb();
  const [row] = await db.select<{ stock_qty: number }>('SELECT stock_qty FROM products WHERE id = $1', [productId]);
  if (!row) throw new Error('المنتج غير موجود');
  const [inserted] = await db.batch([
    {
      sql: 'INSERT INTO stock_log (product_id, change_qty, reason) SELECT id, $2 - COALESCE(stock_qty, 0), $3 FROM products WHERE id = $1',
      values: [productId, newQty, reason],
      mustChange: true,
    },
    {
      sql: "UPDATE products SET stock_qty = $2, updated_at = datetime('now') WHERE id = $1",
      values: [productId, newQty],
      mustChange: true,
    },
  ]);
  const [logged] = await db.select<{ change_qty: number }>('SELECT change_qty FROM stock_log WHERE id = $1', [
    inserted?.lastInsertId ?? 0,
  ]);
  return Number(logged?.change_qty ?? 0);
}

const money = (v: unknown) => fixed2(v);

export const inventoryCsvColumns: ExportColumn[] = [
  { key: 'name_ar', label: 'المنتج' },
  { key: 'barcode', label: 'الباركود' },
  { key: 'stock_qty', label: 'الكمية' },
  { key: 'min_stock', label: 'الحد الأدنى' },
  { key: 'cost_price', label: 'سعر الشراء', format: money },
  { key: 'sell_price', label: 'سعر البيع', format: money },
];

export const inventoryPrintColumns: ExportColumn[] = [
  { key: 'name_ar', label: 'المنتج' },
  { key: 'stock_qty', label: 'الكمية', align: 'center' },
  { key: 'min_stock', label: 'الحد الأدنى', align: 'center' },
  { key: 'sell_price', label: 'سعر البيع', align: 'center', format: money },
];
