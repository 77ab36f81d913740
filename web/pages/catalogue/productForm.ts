// The product form record and the rules the products screen applies to it.
import { toNumber } from '../../core/format';

export interface ProductForm {
  name_ar: string;
  name_en: string;
  sku: string;
  barcode: string;
  category_id: number | null;
  cost_price: number;
  sell_price: number;
  stock_qty: number;
  min_stock: number;
  unit: string;
  image_path: string | null;
  is_active: number;
}

export function emptyProductForm(): ProductForm {
  return {
    name_ar: '',
    name_en: '',
    sku: '',
    barcode: '',
    category_id: null,
    cost_price: 0,
    sell_price: 0,
    stock_qty: 0,
    min_stock: 0,
    unit: 'piece',
    image_path: null,
    is_active: 1,
  };
}

/** The twelve form fields taken from a listed product row. */
export function formFromProduct(row: Record<string, unknown>): ProductForm {
  return {
    name_ar: String(row.name_ar ?? ''),
    name_en: String(row.name_en ?? ''),
    sku: row.sku == null ? '' : String(row.sku),
    barcode: row.barcode == null ? '' : String(row.barcode),
    category_id: row.category_id == null ? null : Number(row.category_id),
    cost_price: toNumber(row.cost_price),
    sell_price: toNumber(row.sell_price),
    stock_qty: toNumber(row.stock_qty),
    min_stock: toNumber(row.min_stock),
    unit: String(row.unit ?? 'piece'),
    image_path: row.image_path ? String(row.image_path) : null,
    is_active: row.is_active == null ? 1 : Number(row.is_active),
  };
}

/** The record handed to the database: empty codes become NULL so several products may lack them. */
export function productRecord(form: ProductForm): Omit<ProductForm, 'sku' | 'barcode'> & {
  sku: string | null;
  barcode: string | null;
} {
  return { ...form, sku: form.sku === '' ? null : form.sku, barcode: form.barcode === '' ? null : form.barcode };
}

/** A cleared number field holds 0. */
export function numberFromInput(text: string): number {
  if (text.trim() === '') return 0;
  return Number(text);
}

export interface Margin {
  profit: number;
  profitText: string;
  marginText: string;
  positive: boolean;
}

/** Profit and margin of one base unit, as the form's strip shows them. */
export function marginOf(sell: number, cost: number): Margin {
  const profit = sell - cost;
  const margin = sell !== 0 ? (profit / sell) * 100 : 0;
  return {
    profit,
    profitText: `الربح: ${profit.toFixed(2)}`,
    marginText: `هامش: ${margin.toFixed(1)}%`,
    positive: profit > 0,
  };
}

/** The save button stays disabled while the name is empty or the price is 0. */
export function saveDisabled(form: ProductForm): boolean {
  return form.name_ar === '' || form.sell_price === 0;
}

/** Why the form cannot be saved, or null when it can. */
export function formProblem(form: ProductForm): string | null {
  if (form.name_ar.trim() === '') return 'اسم المنتج مطلوب';
  if (!Number.isFinite(form.sell_price) || form.sell_price <= 0) return 'سعر البيع يجب أن يكون أكبر من صفر';
  const numbers: [number, string][] = [
    [form.cost_price, 'سعر الشراء'],
    [form.stock_qty, 'الكمية المتاحة'],
    [form.min_stock, 'حد التنبيه'],
  ];
  for (const [v, label] of numbers) {
    if (!Number.isFinite(v)) return `${label}: قيمة غير صالحة`;
  }
  return null;
}

export type StockTone = 'danger' | 'success';

/** Stock badge: red when low (at or under a set threshold) or out of stock; low carries a warning. */
export function stockBadge(stock: number, minStock: number): { tone: StockTone; low: boolean } {
  const s = Number(stock) || 0;
  const m = Number(minStock) || 0;
  const low = m > 0 && s <= m;
  return { tone: low || s <= 0 ? 'danger' : 'success', low };
}

/** Name in the interface language, falling back to the Arabic name. */
export function localName(row: { name_ar?: unknown; name_en?: unknown }, language: string): string {
  const ar = String(row.name_ar ?? '');
  if (language === 'ar') return ar;
  const en = row.name_en == null ? '' : String(row.name_en);
  return en !== '' ? en : ar;
}

export { effectiveRole, type Role } from '../../auth';
