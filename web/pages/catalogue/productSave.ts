// Storing the product form with its selling units: one atomic write, checked before it starts.
import { createProductWithUnits, updateProductWithUnits } from '../../core/data';
import { formProblem, productRecord, type ProductForm } from './productForm';
import { baseUnitFromForm, unitProblems, type UnitEntry } from './units';

/**
 * Creates the product (editingId null) or updates it, with its units, in one batch.
 * A new product gets its base unit first, then the editor's units; an edited product gets the
 * editor's units, or its base unit when the editor holds none. Refuses bad input before writing.
 * Gives the product's id.
 */
export async function storeProduct(editingId: number | null, form: ProductForm, units: UnitEntry[]): Promise<number> {
  const problem = formProblem(form) ?? unitProblems(units)[0];
  if (problem) throw new Error(problem);
  const record = productRecord(form);
  const base = baseUnitFromForm(record);
  if (editingId === null) return createProductWithUnits(record, [base, ...units]);
  await updateProductWithUnits(editingId, record, units.length > 0 ? units : [base]);
  return editingId;
}
