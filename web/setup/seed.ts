// Writes a business type's starting catalogue: its categories, then its sample products
// linked to the categories written in the same batch.
import { getDb, lastInsertIdOf, type BatchStatement } from '../core/db';
import { businessTemplates, isBusinessTypeId } from './templates';

const INSERT_CATEGORY = 'INSERT INTO categories (name_ar, name_en, sort_order, is_active) VALUES ($1, $2, $3, 1)';
const INSERT_PRODUCT =
  'INSERT INTO products (name_ar, name_en, sku, barcode, cost_price, sell_price, stock_qty, min_stock, unit, category_id, is_active) ' +
  'VALUES ($1, $2, NULL, NULL, 0, 0, 0, 5, $3, $4, 1)';

/**
 * The statements that write a type's template, to run as one batch starting at statement
 * `offset` of that batch. A failing insert is skipped on its own (a product whose category
 * was skipped gets no category). `general` and unknown ids give no statements.
 */
export function seedStatements(typeId: string, offset = 0): BatchStatement[] {
  if (typeId === 'general' || !isBusinessTypeId(typeId)) return [];
  const template = businessTemplates[typeId];
  const statements: BatchStatement[] = [];
  const categoryIndex = new Map<string, number>();
  template.categories.forEach((name, i) => {
    categoryIndex.set(name, offset + statements.length);
    statements.push({ sql: INSERT_CATEGORY, values: [name, name, i], ignoreErrors: true });
  });
  for (const [name, category] of template.products) {
    const index = categoryIndex.get(category);
    statements.push({
      sql: INSERT_PRODUCT,
      values: [name, name, template.unit, index === undefined ? null : lastInsertIdOf(index)],
      ignoreErrors: true,
    });
  }
  return statements;
}

/** Writes the template of a business type; raises only when the database cannot be reached. */
export async function seedBusinessTemplate(typeId: string): Promise<void> {
  const statements = seedStatements(typeId);
  if (statements.length === 0) return;
  const db = await getDb();
  await db.batch(statements);
}
