// Writes a business type's starting catalogue: its categories, then its sample products
// linked to the categories written in the same batch.
import { getDb, type BatchStatement, type Database } from '../core/db';
import { businessTemplates, isBusinessTypeId } from './templates';

const INSERT_CATEGORY = 'INSERT INTO categories (name_ar, name_en, sort_order, is_active) VALUES ($1, $2, $3, 1)';
const INSERT_PRODUCT =
  'INSERT INTO products (name_ar, name_en, sku, barcode, cost_price, sell_price, stock_qty, min_stock, unit, category_id, is_active) ' +
  'VALUES ($1, $2, NULL, NULL, 0, 0, 0, 5, $3, ' +
  // The category of that name written by this seeding (ids above the floor); none if its insert failed.
  '(SELECT id FROM categories WHERE name_ar = $4 AND id > $5 ORDER BY id LIMIT 1), 1)';

/** The highest category id before a seeding; the seeding's own categories lie above it. */
export async function categoryIdFloor(db: Database): Promise<number> {
  const rows = await db.select<{ m?: unknown }>('SELECT COALESCE(MAX(id), 0) AS m FROM categories');
  return Number(rows[0]?.m ?? 0) || 0;
}

/**
 * The statements that write a type's template, to run in one batch. `categoryFloor` is the
 * highest category id before the batch (categoryIdFloor). A failing insert is skipped on its own;
 * a product whose category was skipped gets no category. `general` and unknown ids give none.
 */
export function seedStatements(typeId: string, categoryFloor: number): BatchStatement[] {
  if (typeId === 'general' || !isBusinessTypeId(typeId)) return [];
  const template = businessTemplates[typeId];
  return [
    ...template.categories.map((name, i) => ({ sql: INSERT_CATEGORY, values: [name, name, i], ignoreErrors: true })),
    ...template.products.map(([name, category]) => ({
      sql: INSERT_PRODUCT,
      values: [name, name, template.unit, category, categoryFloor],
      ignoreErrors: true,
    })),
  ];
}

/** Writes the template of a business type; raises only when the database cannot be reached. */
export async function seedBusinessTemplate(typeId: string): Promise<void> {
  if (seedStatements(typeId, 0).length === 0) return;
  const db = await getDb();
  await db.batch(seedStatements(typeId, await categoryIdFloor(db)));
}
