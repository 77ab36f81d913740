// What Enter in the cashier's search field finds: a code in the grid's list, a selling unit's
// barcode, a product code in the database, or else a weighed label.
import {
  getDb,
  getProductByLabelCode,
  getProductUnitByBarcode,
  queryProducts,
  type Product,
  type ProductUnit,
} from '../../core/data';

export interface WeightLabel {
  /** Five characters naming the product. */
  productCode: string;
  /** In the product's unit (usually kilograms). */
  weight: number;
}

/**
 * A scale label: 13 characters beginning with "2"; characters 2–6 are the product code and
 * characters 7–11 the weight in thousandths. The check digit is not tested.
 */
export function parseWeightBarcode(text: string): WeightLabel | null {
  if (text.length !== 13 || text[0] !== '2') return null;
  const productCode = text.slice(1, 6);
  const digits = /^\d+/.exec(text.slice(6, 11));
  if (!digits) return null;
  return { productCode, weight: parseInt(digits[0], 10) / 1000 };
}

const PRODUCT_BY_ID =
  'SELECT p.*, c.name_ar as category_name FROM products p LEFT JOIN categories c ON p.category_id = c.id WHERE p.id = $1 LIMIT 1';
const PRODUCT_BY_CODE =
  'SELECT p.*, c.name_ar as category_name FROM products p LEFT JOIN categories c ON p.category_id = c.id WHERE p.barcode = $1 OR p.sku = $1 LIMIT 1';

export type LookupResult =
  | { kind: 'weighed'; product: Product; weight: number }
  | { kind: 'product'; product: Product }
  | { kind: 'unit'; product: Product; unit: ProductUnit }
  | { kind: 'none' };

export const NOT_FOUND_PREFIX = 'لم يتم العثور على منتج بالباركود: ';

/**
 * Resolves a trimmed code. `gridSearch` is the search text the grid's list was last loaded for:
 * the grid's list (before its category filter) is that search in the database, so its newest
 * product with this barcode or sku is read from there. A code that is some product's own barcode or sku, or a unit's barcode, sells that
 * product or unit; only a code that matches none of them is read as a weighed label (a shop's
 * own 13-digit code beginning with "2" must not sell another product by a made-up weight).
 * Errors of the queries are passed over; the chain goes on.
 */
export async function lookupBarcode(code: string, gridSearch: string): Promise<LookupResult> {
  try {
    const [inGrid] = await queryProducts({ search: gridSearch, code, limit: 1 });
    if (inGrid) return { kind: 'product', product: inGrid };
  } catch {
    /* go on */
  }
  try {
    const unit = await getProductUnitByBarcode(code);
    if (unit) {
      const db = await getDb();
      const [product] = await db.select<Product>(PRODUCT_BY_ID, [unit.product_id]);
      if (product) return { kind: 'unit', product, unit };
    }
  } catch {
    /* go on */
  }
  try {
    const db = await getDb();
    const [product] = await db.select<Product>(PRODUCT_BY_CODE, [code]);
    if (product) return { kind: 'product', product };
  } catch {
    /* go on */
  }
  const label = parseWeightBarcode(code);
  if (label && label.weight > 0) {
    try {
      const product = await getProductByLabelCode(label.productCode);
      if (product) return { kind: 'weighed', product, weight: label.weight };
    } catch {
      /* not found */
    }
  }
  return { kind: 'none' };
}
