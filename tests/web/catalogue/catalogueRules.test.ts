// Rules of the catalogue screens that need no database: margin, stock badges, unit hints,
// input checks, roles, export columns and the category forest.
import { describe, expect, test } from 'vitest';
import { buildCategoryTree, type Category } from '../../../web/core/data';
import { categoryView } from '../../../web/pages/catalogue/categoryTree';
import {
  effectiveRole,
  emptyProductForm,
  formFromProduct,
  formProblem,
  localName,
  marginOf,
  productRecord,
  saveDisabled,
  stockBadge,
} from '../../../web/pages/catalogue/productForm';
import { productCsvColumns } from '../../../web/pages/catalogue/productList';
import {
  baseUnitFromForm,
  derivedPriceHint,
  newUnitEntry,
  priceFromInput,
  sellPriceLabel,
  unitEntryFromRow,
  unitFactorHint,
  unitProblems,
  type UnitEntry,
} from '../../../web/pages/catalogue/units';

describe('margin strip', () => {
  test.each([
    [10, 7, 'الربح: 3.00', 'هامش: 30.0%', true],
    [3, 3, 'الربح: 0.00', 'هامش: 0.0%', false],
    [8, 10, 'الربح: -2.00', 'هامش: -25.0%', false],
    [3, 1, 'الربح: 2.00', 'هامش: 66.7%', true],
  ])('sell %d cost %d', (sell, cost, profit, margin, positive) => {
    const m = marginOf(sell, cost);
    expect([m.profitText, m.marginText, m.positive]).toEqual([profit, margin, positive]);
  });
});

describe('stock badge', () => {
  test.each([
    // stock, min, tone, low
    [0, 0, 'danger', false],
    [5, 5, 'danger', true],
    [6, 5, 'success', false],
    [-2, 0, 'danger', false],
    [3, 0, 'success', false],
    [0.5, 1, 'danger', true],
  ])('stock %d min %d', (stock, min, tone, low) => {
    expect(stockBadge(stock, min)).toEqual({ tone, low });
  });
});

describe('product form', () => {
  test.each([
    ['blank name', { name_ar: '   ', sell_price: 5 }, 'اسم المنتج مطلوب'],
    ['negative price', { name_ar: 'شاي', sell_price: -1 }, 'سعر البيع يجب أن يكون أكبر من صفر'],
    ['zero price', { name_ar: 'شاي', sell_price: 0 }, 'سعر البيع يجب أن يكون أكبر من صفر'],
    ['non-finite price', { name_ar: 'شاي', sell_price: Infinity }, 'سعر البيع يجب أن يكون أكبر من صفر'],
    ['NaN stock', { name_ar: 'شاي', sell_price: 5, stock_qty: NaN }, 'الكمية المتاحة: قيمة غير صالحة'],
    ['fine', { name_ar: ' شاي ', sell_price: 5, cost_price: 9 }, null],
  ])('%s', (_name, patch, problem) => {
    expect(formProblem({ ...emptyProductForm(), ...patch })).toBe(problem);
  });

  test('the save button is disabled only for an empty name or a price of 0', () => {
    expect(saveDisabled({ ...emptyProductForm(), name_ar: '', sell_price: 5 })).toBe(true);
    expect(saveDisabled({ ...emptyProductForm(), name_ar: 'x', sell_price: 0 })).toBe(true);
    expect(saveDisabled({ ...emptyProductForm(), name_ar: ' ', sell_price: -1 })).toBe(false);
  });

  test('editing takes the twelve fields in order; empty codes go to the database as NULL', () => {
    const form = formFromProduct({
      id: 9, name_ar: 'قلم', name_en: null, sku: null, barcode: '123', category_id: 4, cost_price: 1.5,
      sell_price: 2, stock_qty: 7, min_stock: 1, unit: 'box', image_path: null, is_active: 1,
      created_at: 'x', updated_at: 'y', uid: 'z', category_name: 'أدوات',
    });
    expect(Object.keys(form)).toEqual([
      'name_ar', 'name_en', 'sku', 'barcode', 'category_id', 'cost_price', 'sell_price',
      'stock_qty', 'min_stock', 'unit', 'image_path', 'is_active',
    ]);
    expect(productRecord(form)).toMatchObject({ name_en: '', sku: null, barcode: '123', category_id: 4 });
  });

  test.each([
    [{ name_ar: 'شاي', name_en: 'Tea' }, 'ar', 'شاي'],
    [{ name_ar: 'شاي', name_en: 'Tea' }, 'en', 'Tea'],
    [{ name_ar: 'شاي', name_en: '' }, 'en', 'شاي'],
    [{ name_ar: 'شاي', name_en: null }, 'en', 'شاي'],
  ])('name %o in %s', (row, lang, shown) => {
    expect(localName(row, lang)).toBe(shown);
  });
});

describe('roles', () => {
  test.each([
    ['admin', 'admin'],
    ['manager', 'manager'],
    ['cashier', 'cashier'],
    [undefined, 'cashier'],
    ['', 'cashier'],
    ['superuser', 'cashier'],
  ])('%s acts as %s', (given, role) => {
    expect(effectiveRole(given)).toBe(role);
  });

  test('a cashier exports seven columns without the cost; others eight', () => {
    const cashier = productCsvColumns('cashier').map((c) => c.label);
    expect(cashier).toEqual(['الاسم', 'الباركود', 'SKU', 'التصنيف', 'سعر البيع', 'المخزون', 'الوحدة']);
    expect(productCsvColumns('manager').map((c) => c.label)).toContain('سعر الشراء');
    expect(productCsvColumns('admin')).toHaveLength(8);
  });
});

const unit = (patch: Partial<UnitEntry>): UnitEntry => ({ ...newUnitEntry([]), ...patch });

describe('selling units', () => {
  test('the base unit made from the form', () => {
    expect(baseUnitFromForm({ unit: 'piece', barcode: null, sell_price: 10, cost_price: 7 })).toEqual({
      unit_name: 'حبة', unit_name_en: 'piece', barcode: '', conversion_factor: 1, sell_price: 10, cost_price: 7,
      wholesale_price: null, half_wholesale_price: null, is_base_unit: 1, is_default: 1, sort_order: 0,
    });
    expect(baseUnitFromForm({ unit: 'gallon', barcode: '77', sell_price: 1, cost_price: 0 })).toMatchObject({
      unit_name: 'حبة', unit_name_en: 'gallon', barcode: '77',
    });
  });

  test('added entries follow the list, and removing one leaves the others their order numbers', () => {
    const base = unit({ is_base_unit: 1, is_default: 1, unit_name: 'حبة' });
    let list = [base];
    list = [...list, newUnitEntry(list)];
    list = [...list, newUnitEntry(list)];
    expect(list.map((u) => u.sort_order)).toEqual([0, 1, 2]);
    list = list.filter((_, i) => i !== 1);
    list = [...list, newUnitEntry(list)];
    expect(list.map((u) => u.sort_order)).toEqual([0, 2, 2]);
  });

  test.each([
    // base unit name in the list, factor, hint
    ['علبة', 12, '= 12 علبة'],
    ['', 6, '= 6 حبة'],
    [null, 24, '= 24 حبة'],
    ['كيلو', 0.25, '= 0.25 كيلو'],
  ])('hint with base %s and factor %d', (baseName, factor, hint) => {
    const entry = unit({ unit_name: 'كرتونة', conversion_factor: factor });
    const list = baseName === null ? [entry] : [unit({ is_base_unit: 1, unit_name: baseName }), entry];
    expect(unitFactorHint(entry, list)).toBe(hint);
  });

  test.each([
    // input text, held value, label
    ['', null, 'سعر البيع (تلقائي)'],
    ['  ', null, 'سعر البيع (تلقائي)'],
    ['0', 0, 'سعر البيع '],
    ['13.5', 13.5, 'سعر البيع '],
  ])('price text %j', (text, held, label) => {
    const v = priceFromInput(text);
    expect(v).toBe(held);
    expect(sellPriceLabel(unit({ sell_price: v }))).toBe(label);
  });

  test.each([
    [10, 12, '120.00'],
    [2.5, 12, '30.00'],
    [7, 0, '0.00'],
    [0.1, 3, '0.30'],
  ])('derived price of %d × %d', (price, factor, hint) => {
    expect(derivedPriceHint(price, factor)).toBe(hint);
  });

  test.each([
    ['factor 12', { conversion_factor: 12 }, 0],
    ['factor 0.5', { conversion_factor: 0.5 }, 0],
    ['factor 0', { conversion_factor: 0 }, 1],
    ['negative factor', { conversion_factor: -3 }, 1],
    ['NaN factor', { conversion_factor: NaN }, 1],
    ['infinite factor', { conversion_factor: Infinity }, 1],
    ['infinite price', { conversion_factor: 2, wholesale_price: Infinity }, 1],
    ['price 0 is a price', { conversion_factor: 2, sell_price: 0 }, 0],
  ])('%s', (_name, patch, problems) => {
    expect(unitProblems([unit(patch)])).toHaveLength(problems);
  });

  test('a stored row becomes an editor entry with its eleven fields and its id, for a save in place', () => {
    const entry = unitEntryFromRow({
      id: 3, product_id: 1, uid: 'u', unit_name: 'كرتونة', unit_name_en: '', barcode: null, conversion_factor: 12,
      sell_price: null, cost_price: 80, wholesale_price: 100, half_wholesale_price: null,
      is_base_unit: 0, is_default: 0, sort_order: 1,
    });
    expect(entry).toEqual({
      id: 3, unit_name: 'كرتونة', unit_name_en: '', barcode: '', conversion_factor: 12, sell_price: null, cost_price: 80,
      wholesale_price: 100, half_wholesale_price: null, is_base_unit: 0, is_default: 0, sort_order: 1,
    });
  });
});

const cat = (id: number, parent_id: number | null, name = `c${id}`): Category => ({
  id, name_ar: name, name_en: '', parent_id, sort_order: 0, is_active: 1,
});

type Shape = [number, Shape[]];
const shape = (nodes: { id: number; children: unknown[] }[]): Shape[] =>
  nodes.map((n) => [n.id, shape(n.children as { id: number; children: unknown[] }[])]);

describe('category forest', () => {
  test.each<[string, Category[], Shape[]]>([
    ['empty', [], []],
    ['roots keep row order', [cat(2, null), cat(1, null)], [[2, []], [1, []]]],
    ['three levels', [cat(1, null), cat(2, 1), cat(3, 2), cat(4, 1)], [[1, [[2, [[3, []]]], [4, []]]]]],
    ['child listed before its parent', [cat(5, 6), cat(6, null)], [[6, [[5, []]]]]],
    ['orphan goes to the top', [cat(1, null), cat(2, 99)], [[1, []], [2, []]]],
    ['parent 0 is a main category', [cat(1, 0)], [[1, []]]],
    ['a two-row loop is dropped', [cat(1, null), cat(2, 3), cat(3, 2)], [[1, []]]],
    ['a row that is its own parent is dropped', [cat(7, 7), cat(8, null)], [[8, []]]],
    ['a loop hangs a branch that is dropped too', [cat(1, 2), cat(2, 1), cat(3, 1)], []],
  ])('%s', (_name, rows, expected) => {
    expect(shape(buildCategoryTree(rows))).toEqual(expected);
    expect(categoryView(rows).rows).toBe(rows);
  });
});
