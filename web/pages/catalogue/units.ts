// Selling units as the product form holds them while it is open.
import { baseUnitName, type ProductUnit } from '../../core/data';

/**
 * One selling unit in the editor: the fields a save writes, and the id of the stored unit it edits
 * (none for a unit added in the editor), so that a save updates it in place.
 */
export type UnitEntry = { id?: number | null } & Pick<
  ProductUnit,
  | 'unit_name'
  | 'unit_name_en'
  | 'barcode'
  | 'conversion_factor'
  | 'sell_price'
  | 'cost_price'
  | 'wholesale_price'
  | 'half_wholesale_price'
  | 'is_base_unit'
  | 'is_default'
  | 'sort_order'
>;

export const unitCodes = ['piece', 'kg', 'liter', 'meter', 'box', 'pack'] as const;

/** The base unit that a save makes from the form's own fields. */
export function baseUnitFromForm(form: {
  unit: string;
  barcode: string | null;
  sell_price: number;
  cost_price: number;
}): UnitEntry {
  return {
    unit_name: baseUnitName(form.unit),
    unit_name_en: form.unit,
    barcode: form.barcode ?? '',
    conversion_factor: 1,
    sell_price: form.sell_price,
    cost_price: form.cost_price,
    wholesale_price: null,
    half_wholesale_price: null,
    is_base_unit: 1,
    is_default: 1,
    sort_order: 0,
  };
}

/** A unit added by the user: placed after the ones already listed. */
export function newUnitEntry(list: readonly UnitEntry[]): UnitEntry {
  return {
    unit_name: '',
    unit_name_en: '',
    barcode: '',
    conversion_factor: 1,
    sell_price: null,
    cost_price: null,
    wholesale_price: null,
    half_wholesale_price: null,
    is_base_unit: 0,
    is_default: 0,
    sort_order: list.length,
  };
}

function numOrNull(v: unknown): number | null {
  if (v === null || v === undefined || v === '') return null;
  const n = Number(v);
  return Number.isNaN(n) ? null : n;
}

/** Editor entry from a stored unit row. */
export function unitEntryFromRow(row: Record<string, unknown>): UnitEntry {
  return {
    id: typeof row.id === 'number' ? row.id : null,
    unit_name: String(row.unit_name ?? ''),
    unit_name_en: String(row.unit_name_en ?? ''),
    barcode: String(row.barcode ?? ''),
    conversion_factor: Number(row.conversion_factor ?? 1),
    sell_price: numOrNull(row.sell_price),
    cost_price: numOrNull(row.cost_price),
    wholesale_price: numOrNull(row.wholesale_price),
    half_wholesale_price: numOrNull(row.half_wholesale_price),
    is_base_unit: Number(row.is_base_unit ?? 0) ? 1 : 0,
    is_default: Number(row.is_default ?? 0) ? 1 : 0,
    sort_order: Number(row.sort_order ?? 0),
  };
}

/** A price field's text: empty means "derived" (null); anything else is held as typed, 0 included. */
export function priceFromInput(text: string): number | null {
  if (text.trim() === '') return null;
  return Number(text);
}

/** The factor field's text: cleared means 0. */
export function factorFromInput(text: string): number {
  if (text.trim() === '') return 0;
  return Number(text);
}

/** Placeholder of an empty unit price: the product's price times the factor, two decimals. */
export function derivedPriceHint(productPrice: number, factor: number): string {
  const value = (Number(productPrice) || 0) * (Number(factor) || 0);
  return value.toFixed(2);
}

/** "= 12 علبة": how many base units one of this unit holds. */
export function unitFactorHint(entry: UnitEntry, list: readonly UnitEntry[]): string {
  const base = list.find((u) => u.is_base_unit);
  const name = base && base.unit_name ? base.unit_name : 'حبة';
  return `= ${entry.conversion_factor} ${name}`;
}

/** Label of the sell price field: marked as automatic while no own price is set. */
export function sellPriceLabel(entry: UnitEntry): string {
  return entry.sell_price === null ? 'سعر البيع (تلقائي)' : 'سعر البيع ';
}

/** Reasons a unit list cannot be stored; an empty list means it can. */
export function unitProblems(list: readonly UnitEntry[]): string[] {
  const problems: string[] = [];
  list.forEach((u, i) => {
    const title = u.is_base_unit ? 'الوحدة الأساسية' : `وحدة ${i + 1}`;
    if (!Number.isFinite(u.conversion_factor) || u.conversion_factor <= 0) {
      problems.push(`${title}: المعامل يجب أن يكون رقماً أكبر من صفر`);
    }
    for (const key of ['sell_price', 'cost_price', 'wholesale_price', 'half_wholesale_price'] as const) {
      const v = u[key];
      if (v !== null && !Number.isFinite(v)) {
        problems.push(`${title}: السعر يجب أن يكون رقماً صحيحاً`);
        break;
      }
    }
  });
  return problems;
}
