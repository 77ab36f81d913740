// Storing the product form with its units, against a real pos-serve and its SQLite file.
import { describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests } from '../../support/coreHost';
import { select as sql, exec as run } from '../../support/sql';
import { emptyProductForm, type ProductForm } from '../../../web/pages/catalogue/productForm';
import { newUnitEntry, type UnitEntry } from '../../../web/pages/catalogue/units';
import { storeProduct } from '../../../web/pages/catalogue/productSave';

let serve: PosServe;

coreHostForTests((s) => (serve = s));

const UNIT_COLUMNS =
  'unit_name, unit_name_en, barcode, conversion_factor, sell_price, cost_price, wholesale_price, half_wholesale_price, ' +
  'is_base_unit, is_default, sort_order';
const unitsOf = (id: number) =>
  sql(serve, `SELECT ${UNIT_COLUMNS} FROM product_units WHERE product_id = $1 ORDER BY id`, [id]);
const countProducts = async () => (await sql<{ n: number }>(serve, 'SELECT count(*) AS n FROM products'))[0].n;
const countUnits = async () => (await sql<{ n: number }>(serve, 'SELECT count(*) AS n FROM product_units'))[0].n;

const form = (over: Partial<ProductForm>): ProductForm => ({ ...emptyProductForm(), ...over });
const unit = (over: Partial<UnitEntry>): UnitEntry => ({ ...newUnitEntry([]), ...over });

const baseRow = (over: Record<string, unknown> = {}) => ({
  unit_name: 'حبة', unit_name_en: 'piece', barcode: '', conversion_factor: 1, sell_price: 10, cost_price: 7,
  wholesale_price: null, half_wholesale_price: null, is_base_unit: 1, is_default: 1, sort_order: 0, ...over,
});

describe('a new product', () => {
  test('with an empty editor gets exactly its base unit; empty codes are stored as NULL', async () => {
    const id = await storeProduct(null, form({ name_ar: 'شاي', sell_price: 10, cost_price: 7, barcode: '6221234567890' }), []);
    expect(await unitsOf(id)).toEqual([baseRow({ barcode: '6221234567890' })]);
    const a = await storeProduct(null, form({ name_ar: 'أ', sell_price: 1 }), []);
    const b = await storeProduct(null, form({ name_ar: 'ب', sell_price: 1 }), []);
    const rows = await sql(serve, 'SELECT sku, barcode FROM products WHERE id IN ($1, $2)', [a, b]);
    expect(rows).toEqual([{ sku: null, barcode: null }, { sku: null, barcode: null }]);
  });

  test('with units from the editor stores the base unit first, then them in order; a tier of 0 is NULL', async () => {
    const id = await storeProduct(null, form({ name_ar: 'بسكويت', sell_price: 2, cost_price: 1.5, unit: 'pack' }), [
      unit({ unit_name: 'علبة', conversion_factor: 12, barcode: 'BOX12', wholesale_price: 0, half_wholesale_price: 21 }),
      unit({ unit_name: 'كرتونة', conversion_factor: 48, sell_price: 90, sort_order: 1 }),
    ]);
    expect(await unitsOf(id)).toEqual([
      baseRow({ unit_name: 'عبوة', unit_name_en: 'pack', sell_price: 2, cost_price: 1.5 }),
      baseRow({ unit_name: 'علبة', unit_name_en: '', barcode: 'BOX12', conversion_factor: 12, sell_price: null,
        cost_price: null, half_wholesale_price: 21, is_base_unit: 0, is_default: 0 }),
      baseRow({ unit_name: 'كرتونة', unit_name_en: '', conversion_factor: 48, sell_price: 90, cost_price: null,
        is_base_unit: 0, is_default: 0, sort_order: 1 }),
    ]);
  });

  test('a failure anywhere in the save leaves neither a product nor units behind', async () => {
    await storeProduct(null, form({ name_ar: 'قائم', sell_price: 1, barcode: 'TAKEN-1' }), []);
    const before = [await countProducts(), await countUnits()];
    // The product row itself is refused (barcode in use).
    await expect(storeProduct(null, form({ name_ar: 'مكرر', sell_price: 1, barcode: 'TAKEN-1' }), [])).rejects.toThrow(
      /UNIQUE/,
    );
    // The product row would be accepted, but a unit after it is refused by the database.
    const broken = unit({ conversion_factor: 2, unit_name: null as unknown as string });
    await expect(storeProduct(null, form({ name_ar: 'نصف', sell_price: 1 }), [broken])).rejects.toThrow(/NOT NULL/);
    expect([await countProducts(), await countUnits()]).toEqual(before);
  });
});

describe('an edited product', () => {
  test('without unit rows gets its base unit; with units gets exactly the editor list', async () => {
    const { lastInsertId: id } = await run(
      serve,
      "INSERT INTO products (name_ar, sell_price, cost_price, unit, barcode) VALUES ('مستورد', 5, 3, 'kg', 'IMP-1')",
    );
    await run(serve, 'DELETE FROM product_units WHERE product_id = $1', [id]);
    const edited = form({ name_ar: 'مستورد', sell_price: 6, cost_price: 3, unit: 'kg', barcode: 'IMP-1', stock_qty: 4 });
    await storeProduct(id, edited, []);
    expect(await unitsOf(id)).toEqual([
      baseRow({ unit_name: 'كيلو', unit_name_en: 'kg', barcode: 'IMP-1', sell_price: 6, cost_price: 3 }),
    ]);
    const list = [unit({ unit_name: 'كيلو', unit_name_en: 'kg', is_base_unit: 1, is_default: 1, sell_price: 5 }),
      unit({ unit_name: 'شوال', conversion_factor: 25, sort_order: 1 })];
    await storeProduct(id, { ...edited, sell_price: 7 }, list);
    const rows = await unitsOf(id);
    expect(rows.map((r) => [r.unit_name, r.conversion_factor, r.sell_price])).toEqual([
      ['كيلو', 1, 5],
      ['شوال', 25, null],
    ]);
    const [p] = await sql(serve, 'SELECT sell_price, stock_qty FROM products WHERE id = $1', [id]);
    expect(p).toEqual({ sell_price: 7, stock_qty: 4 });
  });

  test('a refused update changes neither the product nor its units', async () => {
    await storeProduct(null, form({ name_ar: 'آخر', sell_price: 1, barcode: 'OTHER-1' }), []);
    const id = await storeProduct(null, form({ name_ar: 'ثابت', sell_price: 4 }), [unit({ unit_name: 'علبة', conversion_factor: 6 })]);
    const unitsBefore = await unitsOf(id);
    await expect(
      storeProduct(id, form({ name_ar: 'متغير', sell_price: 9, barcode: 'OTHER-1' }), [unit({ unit_name: 'جديدة', conversion_factor: 2 })]),
    ).rejects.toThrow(/UNIQUE/);
    expect(await sql(serve, 'SELECT name_ar, sell_price FROM products WHERE id = $1', [id])).toEqual([{ name_ar: 'ثابت', sell_price: 4 }]);
    expect(await unitsOf(id)).toEqual(unitsBefore);
  });

  test('a product deleted meanwhile is not brought back as stray units', async () => {
    const id = await storeProduct(null, form({ name_ar: 'محذوف', sell_price: 2 }), []);
    await run(serve, 'DELETE FROM products WHERE id = $1', [id]);
    await expect(storeProduct(id, form({ name_ar: 'محذوف', sell_price: 2 }), [])).rejects.toThrow(/changed no row/);
    expect(await unitsOf(id)).toEqual([]);
  });
});

describe('input refused before anything is written', () => {
  test.each<[string, Partial<ProductForm>, UnitEntry[], RegExp]>([
    ['factor 0', { name_ar: 'س', sell_price: 1 }, [unit({ unit_name: 'ص', conversion_factor: 0 })], /المعامل/],
    ['negative factor', { name_ar: 'س', sell_price: 1 }, [unit({ unit_name: 'ص', conversion_factor: -12 })], /المعامل/],
    ['non-finite factor', { name_ar: 'س', sell_price: 1 }, [unit({ unit_name: 'ص', conversion_factor: Infinity })], /المعامل/],
    ['NaN price of a unit', { name_ar: 'س', sell_price: 1 }, [unit({ unit_name: 'ص', conversion_factor: 2, cost_price: NaN })], /السعر/],
    ['blank name', { name_ar: '  ', sell_price: 1 }, [], /اسم المنتج/],
    ['negative price', { name_ar: 'س', sell_price: -5 }, [], /سعر البيع/],
  ])('%s', async (_name, over, units, message) => {
    const before = [await countProducts(), await countUnits()];
    await expect(storeProduct(null, form(over), units)).rejects.toThrow(message);
    expect([await countProducts(), await countUnits()]).toEqual(before);
  });
});
