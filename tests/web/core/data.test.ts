import { afterEach, describe, expect, test } from 'vitest';
import { restoreTimeZone, setTimeZone } from '../../support/timeZone';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests, pointAt, countCalls } from '../../support/coreHost';
import { select as sql, exec as run } from '../../support/sql';
import { setIpcTransport } from '../../../web/core/ipc';
import { getDb, resetDbForTests } from '../../../web/core/db';
import { NoOpenShiftError } from '../../../web/core/drawer';
import {
  buildCategoryTree,
  createCategory,
  createInvoice,
  createProduct,
  createProductWithBaseUnit,
  createVoucher,
  deleteCategory,
  deleteProduct,
  deleteVoucher,
  getCategories,
  getProductUnitByBarcode,
  getProductUnits,
  getProducts,
  getTodayStats,
  getUnitPrice,
  getVouchers,
  getVoucherStats,
  saveProductUnits,
  updateProduct,
  type ProductInput,
} from '../../../web/core/data';

let serve: PosServe;

// Cash vouchers are paid within a shift of this till: one stays open for the file.
coreHostForTests(async (s) => {
  serve = s;
  await run(serve, "INSERT INTO shifts (user_id, opening_cash, status) VALUES (NULL, 0, 'open')");
});
afterEach(restoreTimeZone);

const product = (over: Partial<ProductInput> = {}): ProductInput => ({
  name_ar: 'منتج',
  name_en: 'Item',
  sku: '',
  barcode: '',
  category_id: null,
  cost_price: 1,
  sell_price: 2,
  stock_qty: 100,
  min_stock: 0,
  unit: 'piece',
  image_path: null,
  is_active: 1,
  ...over,
});

const stockOf = async (id: number) => (await sql<{ stock_qty: number }>(serve, 'SELECT stock_qty FROM products WHERE id = $1', [id]))[0].stock_qty;
const countOf = async (table: string) => (await sql<{ n: number }>(serve, `SELECT COUNT(*) AS n FROM ${table}`))[0].n;

describe('database handle', () => {
  test('screens that ask at the same moment share one open', async () => {
    resetDbForTests();
    const loads = await countCalls('plugin:sql|load', null, async () => {
      const handles = await Promise.all([getDb(), getDb(), getDb()]);
      expect(new Set(handles).size).toBe(1);
      expect(await getDb()).toBe(handles[0]);
    });
    expect(loads).toBe(1);
  });

  test('a failed open leaves the slot empty, so the next call opens again', async () => {
    resetDbForTests();
    setIpcTransport({ baseUrl: 'http://127.0.0.1:9' });
    await expect(getDb()).rejects.toThrow(/IPC unavailable/);
    pointAt(serve);
    const db = await getDb();
    expect(await db.select('SELECT 1 AS one')).toEqual([{ one: 1 }]);
  });

  test('a failing statement raises the database text; a batch is all or nothing', async () => {
    const db = await getDb();
    const err = await db.execute('INSERT INTO products (name_ar) VALUES ($1)', ['x']).catch((e) => e);
    expect(err).toBeInstanceOf(Error);
    expect(String(err)).toMatch(/NOT NULL constraint failed: products.sell_price/);
    const before = await countOf('categories');
    await expect(
      db.batch([
        { sql: 'INSERT INTO categories (name_ar) VALUES ($1)', values: ['a'] },
        { sql: 'INSERT INTO categories (name_ar) VALUES ($1)', values: [null] },
      ]),
    ).rejects.toThrow(/NOT NULL/);
    expect(await countOf('categories')).toBe(before);
  });
});

describe('products', () => {
  test('create with empty SKU and barcode stores NULL; a second duplicate SKU fails', async () => {
    const a = await createProduct(product({ name_ar: 'بلا رمز 1' }));
    const b = await createProduct(product({ name_ar: 'بلا رمز 2' }));
    expect(a).toBeGreaterThan(0);
    expect(b).toBe(a + 1);
    const rows = await sql(serve, 'SELECT sku, barcode FROM products WHERE id IN ($1, $2)', [a, b]);
    expect(rows).toEqual([
      { sku: null, barcode: null },
      { sku: null, barcode: null },
    ]);
    await createProduct(product({ sku: 'DUP-1' }));
    await expect(createProduct(product({ sku: 'DUP-1' }))).rejects.toThrow(/UNIQUE constraint failed: products.sku/);
  });

  test('list: newest first, inactive included, category name, LIKE search over four columns', async () => {
    const cat = await createCategory({ name_ar: 'مشروبات', name_en: 'Drinks', parent_id: null, sort_order: 0, is_active: 1 });
    const p1 = await createProduct(product({ name_ar: 'شاي أخضر', sku: 'TEA-1', category_id: cat }));
    const p2 = await createProduct(product({ name_ar: 'قهوة', name_en: 'Coffee 100%', barcode: '6221000', is_active: 0 }));
    const all = await getProducts();
    expect(all.slice(0, 2).map((p) => p.id)).toEqual([p2, p1]);
    expect(all[1].category_name).toBe('مشروبات');
    expect(all[0].category_name).toBeNull();
    expect(await getProducts('')).toHaveLength(all.length);
    const ids = async (s: string) => (await getProducts(s)).map((p) => p.id);
    expect(await ids('أخضر')).toEqual([p1]);
    expect(await ids('tea-')).toEqual([p1]); // ASCII letters ignore case
    expect(await ids('622100')).toEqual([p2]);
    expect(await ids('coffee')).toEqual([p2]);
    expect(await ids('0%')).toEqual([p2]);
    expect((await ids('%')).length).toBe(all.length); // % is a wildcard
  });

  test('update sets the given columns, skips row-only keys, clears SKU to NULL', async () => {
    const id = await createProduct(product({ name_ar: 'قديم', sku: 'UPD-1' }));
    await run(serve, "UPDATE products SET updated_at = '2000-01-01 00:00:00' WHERE id = $1", [id]);
    await updateProduct(id, {
      id: 999,
      created_at: '1999-01-01',
      category_name: 'x',
      name_ar: 'جديد',
      sku: '',
      sell_price: 7.5,
    });
    const [row] = await sql<Record<string, unknown>>(serve, 'SELECT * FROM products WHERE id = $1', [id]);
    expect(row).toMatchObject({ id, name_ar: 'جديد', sku: null, sell_price: 7.5 });
    expect(row.created_at).not.toBe('1999-01-01');
    expect(row.updated_at).not.toBe('2000-01-01 00:00:00');

    await run(serve, "UPDATE products SET updated_at = '2000-01-01 00:00:00' WHERE id = $1", [id]);
    await updateProduct(id, {});
    const [after] = await sql<Record<string, unknown>>(serve, 'SELECT * FROM products WHERE id = $1', [id]);
    expect(after.updated_at).not.toBe('2000-01-01 00:00:00');
    expect({ ...after, updated_at: null }).toEqual({ ...row, updated_at: null });
  });

  test.each([
    ['name_ar = name_ar, sell_price', 'x'],
    ['sell_price = 0 WHERE 1=1; --', 1],
    ['no_such_column', 1],
  ])('update refuses the key %j and writes nothing', async (key, value) => {
    const id = await createProduct(product({ name_ar: 'محمي', sell_price: 3 }));
    await expect(updateProduct(id, { name_ar: 'تغير', [key]: value })).rejects.toThrow(`Unknown product field: ${key}`);
    const [row] = await sql(serve, 'SELECT name_ar, sell_price FROM products WHERE id = $1', [id]);
    expect(row).toEqual({ name_ar: 'محمي', sell_price: 3 });
  });

  test('delete takes units and stock log with it, and is refused while a purchase order refers to it', async () => {
    const id = await createProductWithBaseUnit(product({ name_ar: 'للحذف' }));
    await run(serve, 'INSERT INTO stock_log (product_id, change_qty, reason) VALUES ($1, 5, $2)', [id, 'x']);
    await deleteProduct(id);
    expect(await sql(serve, 'SELECT id FROM product_units WHERE product_id = $1', [id])).toEqual([]);
    expect(await sql(serve, 'SELECT id FROM stock_log WHERE product_id = $1', [id])).toEqual([]);

    const kept = await createProduct(product({ name_ar: 'في أمر شراء' }));
    const po = await run(serve, "INSERT INTO purchase_orders (po_number) VALUES ('PO-T1')");
    await run(
      serve,
      "INSERT INTO purchase_order_items (po_id, product_id, product_name, quantity, unit_cost, total) VALUES ($1, $2, 'x', 1, 1, 1)",
      [po.lastInsertId, kept],
    );
    await expect(deleteProduct(kept)).rejects.toThrow('FOREIGN KEY constraint failed');
    expect(await sql(serve, 'SELECT id FROM products WHERE id = $1', [kept])).toHaveLength(1);
  });
});

describe('selling units', () => {
  test('create with base unit writes the product and its base unit', async () => {
    const cases: [string | null, string][] = [
      ['kg', 'كيلو'],
      ['pack', 'عبوة'],
      ['dozen', 'حبة'],
    ];
    for (const [unit, name] of cases) {
      const id = await createProductWithBaseUnit(product({ unit, barcode: unit === 'kg' ? 'BU-KG' : '', sell_price: 4, cost_price: 3 }));
      const units = await getProductUnits(id);
      expect(units).toHaveLength(1);
      expect(units[0]).toMatchObject({
        product_id: id,
        unit_name: name,
        unit_name_en: unit,
        barcode: unit === 'kg' ? 'BU-KG' : '',
        conversion_factor: 1,
        sell_price: 4,
        cost_price: 3,
        wholesale_price: null,
        half_wholesale_price: null,
        is_base_unit: 1,
        is_default: 1,
        sort_order: 0,
      });
    }
  });

  test('a product that cannot be written leaves no unit behind', async () => {
    const units = await countOf('product_units');
    await createProduct(product({ barcode: 'TAKEN-1' }));
    await expect(createProductWithBaseUnit(product({ barcode: 'TAKEN-1' }))).rejects.toThrow(/UNIQUE/);
    expect(await countOf('product_units')).toBe(units);
  });

  test('save replaces the units: empty barcode, tier price 0 to NULL, order by sort order then factor', async () => {
    const id = await createProductWithBaseUnit(product({ name_ar: 'مياه' }));
    await saveProductUnits(id, [
      { unit_name: 'كرتونة', unit_name_en: 'carton', barcode: 'CT-12', conversion_factor: 12, sell_price: 20, cost_price: null, wholesale_price: 0, half_wholesale_price: 18, is_base_unit: 0, is_default: 0, sort_order: 1 },
      { unit_name: 'حبة', unit_name_en: 'piece', conversion_factor: 1, sell_price: 2, cost_price: 1, wholesale_price: '', is_base_unit: 1, is_default: 1, sort_order: 1 },
    ]);
    const units = await getProductUnits(id);
    expect(units.map((u) => [u.unit_name, u.barcode, u.wholesale_price, u.half_wholesale_price])).toEqual([
      ['حبة', '', null, null],
      ['كرتونة', 'CT-12', null, 18],
    ]);
    expect(await getProductUnitByBarcode('CT-12')).toMatchObject({ product_id: id, unit_name: 'كرتونة', product_name: 'مياه', stock_qty: 100 });
    expect(await getProductUnitByBarcode('NO-SUCH')).toBeNull();
    await saveProductUnits(id, []);
    expect(await getProductUnits(id)).toEqual([]);
  });

  test('a failing unit leaves the former units in place', async () => {
    const id = await createProductWithBaseUnit(product({ name_ar: 'ثابت' }));
    const before = await getProductUnits(id);
    await expect(
      saveProductUnits(id, [
        { unit_name: 'علبة', conversion_factor: 6 },
        { unit_name: null as unknown as string, conversion_factor: 12 },
      ]),
    ).rejects.toThrow(/NOT NULL constraint failed: product_units.unit_name/);
    expect(await getProductUnits(id)).toEqual(before);
  });

  test.each([
    [{ sell_price: null, conversion_factor: 12 }, 'retail', 2.5, 30],
    [{ sell_price: 0, conversion_factor: 12 }, 'retail', 2.5, 0],
    [{ sell_price: 20, conversion_factor: 12, wholesale_price: null }, 'wholesale', 2.5, 20],
    [{ sell_price: 20, conversion_factor: 12, wholesale_price: 0 }, 'wholesale', 2.5, 0],
    [{ sell_price: 20, conversion_factor: 12, half_wholesale_price: 19 }, 'half_wholesale', 2.5, 19],
    [{ conversion_factor: 6, wholesale_price: 9 }, 'other', 2, 12],
  ])('unit price of %j as %s', (unit, type, base, price) => {
    expect(getUnitPrice(unit, type, base)).toBe(price);
  });
});

describe('categories', () => {
  test('tree: parents 0, null or missing are roots; input order kept; loops unreachable', () => {
    const rows = [
      { id: 1, parent_id: null, name_ar: 'a' },
      { id: 2, parent_id: 1, name_ar: 'b' },
      { id: 3, parent_id: 0, name_ar: 'c' },
      { id: 4, parent_id: 1, name_ar: 'd' },
      { id: 5, parent_id: 77, name_ar: 'e' },
      { id: 6, parent_id: 6, name_ar: 'self' },
      { id: 7, parent_id: 8, name_ar: 'loop-a' },
      { id: 8, parent_id: 7, name_ar: 'loop-b' },
    ];
    const tree = buildCategoryTree(rows);
    expect(tree.map((n) => n.id)).toEqual([1, 3, 5]);
    expect(tree[0].children.map((n) => n.id)).toEqual([2, 4]);
    expect(tree[0]).toMatchObject({ name_ar: 'a', parent_id: null });
    expect(rows[0]).not.toHaveProperty('children');
    expect(buildCategoryTree([])).toEqual([]);
  });

  test('delete removes the sub-tree and keeps its products without a category', async () => {
    const top = await createCategory({ name_ar: 'أعلى', name_en: '', parent_id: null, sort_order: 2, is_active: 1 });
    const mid = await createCategory({ name_ar: 'وسط', name_en: '', parent_id: top, sort_order: 0, is_active: 0 });
    const leaf = await createCategory({ name_ar: 'ورقة', name_en: '', parent_id: mid, sort_order: 0, is_active: 1 });
    const p = await createProduct(product({ category_id: leaf }));
    const cats = await getCategories();
    const mine = buildCategoryTree(cats).find((n) => n.id === top)!;
    expect(mine.children[0].children.map((n) => n.id)).toEqual([leaf]);
    await deleteCategory(top);
    const left = (await getCategories()).map((c) => c.id);
    expect(left).not.toContain(mid);
    expect(left).not.toContain(leaf);
    expect(await sql(serve, 'SELECT category_id FROM products WHERE id = $1', [p])).toEqual([{ category_id: null }]);
  });
});

describe('sales', () => {
  test('stock decreases in base units with a stock-log row per product line', async () => {
    const water = await createProduct(product({ name_ar: 'ماء', stock_qty: 100 }));
    const rice = await createProduct(product({ name_ar: 'أرز', stock_qty: 10 }));
    const invoiceId = await createInvoice(
      { invoice_number: 'INV-T-1', subtotal: 60, total: 60, profit: 10, payment_method: 'cash', status: 'completed', is_held: 0 },
      [
        { product_id: water, product_name: 'ماء', quantity: 3, unit_price: 20, total: 60, unit_name: 'كرتونة', conversion_factor: 12 },
        { product_id: rice, product_name: 'أرز', quantity: 1.5, unit_price: 2, total: 3 },
        { product_id: rice, product_name: 'أرز', quantity: 2, unit_price: 2, total: 4, unit_name: null, conversion_factor: 0 },
        { product_id: null, product_name: 'خدمة', quantity: 1, unit_price: 5, total: 5 },
      ],
    );
    expect(invoiceId).toBeGreaterThan(0);
    expect(await stockOf(water)).toBe(64);
    expect(await stockOf(rice)).toBe(6.5);
    const log = await sql(
      serve,
      'SELECT product_id, change_qty, reason, reference_type, reference_id FROM stock_log WHERE reference_id = $1 ORDER BY id',
      [invoiceId],
    );
    expect(log).toEqual([
      { product_id: water, change_qty: -36, reason: 'sale (كرتونة ×3)', reference_type: 'invoice', reference_id: invoiceId },
      { product_id: rice, change_qty: -1.5, reason: 'sale (base ×1.5)', reference_type: 'invoice', reference_id: invoiceId },
      { product_id: rice, change_qty: -2, reason: 'sale (base ×2)', reference_type: 'invoice', reference_id: invoiceId },
    ]);
    const items = await sql(serve, 'SELECT product_id, product_name, quantity FROM invoice_items WHERE invoice_id = $1 ORDER BY id', [invoiceId]);
    expect(items).toHaveLength(4);
    expect(items[3]).toEqual({ product_id: null, product_name: 'خدمة', quantity: 1 });
    const [inv] = await sql(serve, 'SELECT invoice_number, total, status FROM invoices WHERE id = $1', [invoiceId]);
    expect(inv).toEqual({ invoice_number: 'INV-T-1', total: 60, status: 'completed' });
  });

  test('a failing line leaves no invoice, no lines and no stock change', async () => {
    const p = await createProduct(product({ name_ar: 'سكر', stock_qty: 50 }));
    const counts = async () => [await countOf('invoices'), await countOf('invoice_items'), await countOf('stock_log')];
    const before = await counts();
    const err = await createInvoice({ invoice_number: 'INV-T-FAIL', total: 5, status: 'completed', is_held: 0 }, [
      { product_id: p, product_name: 'سكر', quantity: 2, unit_price: 1, total: 2 },
      { product_id: p, product_name: null as unknown as string, quantity: 1, unit_price: 1, total: 1 },
    ]).catch((e) => e);
    expect(String(err)).toMatch(/NOT NULL constraint failed: invoice_items.product_name/);
    expect(await counts()).toEqual(before);
    expect(await stockOf(p)).toBe(50);
    // A line naming a product that does not exist fails the same way.
    await expect(
      createInvoice({ invoice_number: 'INV-T-FAIL2', status: 'completed', is_held: 0 }, [
        { product_id: 987654, product_name: 'x', quantity: 1, unit_price: 1, total: 1 },
      ]),
    ).rejects.toThrow(/FOREIGN KEY/);
    expect(await counts()).toEqual(before);
  });

  test("today's figures count completed invoices of the day and low stock", async () => {
    await run(serve, 'DELETE FROM invoices');
    await run(serve, 'DELETE FROM stock_log');
    await run(serve, 'DELETE FROM product_units');
    await run(serve, 'DELETE FROM purchase_order_items');
    await run(serve, 'DELETE FROM products');
    expect(await getTodayStats()).toEqual({ totalSales: 0, totalProfit: 0, invoiceCount: 0, productCount: 0, lowStockCount: 0 });
    await createProduct(product({ stock_qty: 5, min_stock: 5 }));
    await createProduct(product({ stock_qty: -3, min_stock: 0, is_active: 0 }));
    await createProduct(product({ stock_qty: 6, min_stock: 5 }));
    await createInvoice({ invoice_number: 'INV-D-1', total: 100.5, profit: 20.25, status: 'completed', is_held: 0 }, []);
    await createInvoice({ invoice_number: 'INV-D-2', total: 50, profit: 5, status: 'completed', is_held: 0 }, []);
    await createInvoice({ invoice_number: 'INV-D-3', total: 999, profit: 999, status: 'cancelled', is_held: 0 }, []);
    const old = await createInvoice({ invoice_number: 'INV-D-4', total: 7, profit: 1, status: 'completed', is_held: 0 }, []);
    await run(serve, "UPDATE invoices SET created_at = datetime('now', '-2 days') WHERE id = $1", [old]);
    expect(await getTodayStats()).toEqual({ totalSales: 150.5, totalProfit: 25.25, invoiceCount: 2, productCount: 3, lowStockCount: 1 });
  });
});

// Four sales and four vouchers around two midnights, seen from a shop east of UTC, one on UTC
// and one west of it: each counts toward the shop's own calendar day.
describe('days are the local calendar days', () => {
  const moments = ['2025-06-10 20:30:00', '2025-06-10 22:00:00', '2025-06-11 02:00:00', '2025-06-11 05:00:00'];
  const amounts = [1, 10, 100, 1000];
  const now = new Date('2025-06-11T06:00:00Z');

  test.each([
    // [zone, today's total, today's count, vouchers of 10 June (indexes), vouchers of 11 June]
    ['Asia/Riyadh', 1110, 3, [0], [1, 2, 3]],
    ['UTC', 1100, 2, [0, 1], [2, 3]],
    ['America/New_York', 1000, 1, [0, 1, 2], [3]],
    // 23:00 on 10 June in Los Angeles: today is still the 10th there, though UTC is on the 11th.
    ['America/Los_Angeles', 1111, 4, [0, 1, 2, 3], []],
  ] as const)('%s', async (tz, total, count, tenth, eleventh) => {
    setTimeZone(tz);
    await run(serve, 'DELETE FROM invoices');
    await run(serve, 'DELETE FROM vouchers');
    const vouchers: number[] = [];
    for (const [i, at] of moments.entries()) {
      const inv = await createInvoice({ invoice_number: `INV-TZ-${i}`, total: amounts[i], profit: 0, status: 'completed', is_held: 0 }, []);
      await run(serve, 'UPDATE invoices SET created_at = $1 WHERE id = $2', [at, inv]);
      const v = await createVoucher({
        voucher_number: `VCH-TZ-${i}`, type: 'receipt', amount: amounts[i], description: '', category: '', reference_type: '',
        reference_id: null, reference_name: '', payment_method: 'cash', shift_id: null, user_id: 1, notes: '',
      });
      await run(serve, 'UPDATE vouchers SET created_at = $1 WHERE id = $2', [at, v]);
      vouchers.push(v);
    }
    const stats = await getTodayStats(now);
    expect([stats.totalSales, stats.invoiceCount]).toEqual([total, count]);
    const listed = async (day: string) => (await getVouchers({ dateFrom: day, dateTo: day })).map((v) => v.id).sort((a, b) => a - b);
    expect(await listed('2025-06-10')).toEqual(tenth.map((i) => vouchers[i]));
    expect(await listed('2025-06-11')).toEqual(eleventh.map((i) => vouchers[i]));
  });

  test('a filter date that names no day is refused', async () => {
    await expect(getVouchers({ dateFrom: '2025-02-30' })).rejects.toThrow('Invalid date: 2025-02-30');
  });
});

describe('vouchers', () => {
  const voucher = (over: Record<string, unknown>) => ({
    voucher_number: `VCH-${Math.random().toString(36).slice(2)}`,
    type: 'receipt',
    amount: 100,
    description: '',
    category: '',
    reference_type: '',
    reference_id: null,
    reference_name: '',
    payment_method: 'cash',
    shift_id: null,
    user_id: 1,
    notes: '',
    ...over,
  });
  const balanceOf = async (id: number) => (await sql<{ balance: number }>(serve, 'SELECT balance FROM customers WHERE id = $1', [id]))[0].balance;

  test('customer vouchers move the balance and their deletion moves it back', async () => {
    const c = (await run(serve, "INSERT INTO customers (name, balance) VALUES ('عميل', 500)")).lastInsertId;
    const receipt = await createVoucher(voucher({ type: 'receipt', amount: 100, reference_type: 'customer', reference_id: c }));
    expect(await balanceOf(c)).toBe(400);
    const payment = await createVoucher(voucher({ type: 'payment', amount: 30, reference_type: 'customer', reference_id: c }));
    expect(await balanceOf(c)).toBe(430);
    await createVoucher(voucher({ type: 'receipt', amount: 70, reference_type: 'supplier', reference_id: c }));
    expect(await balanceOf(c)).toBe(430);
    await deleteVoucher(receipt);
    expect(await balanceOf(c)).toBe(530);
    await deleteVoucher(payment);
    expect(await balanceOf(c)).toBe(500);
    expect(await sql(serve, 'SELECT id FROM vouchers WHERE id IN ($1, $2)', [receipt, payment])).toEqual([]);
  });

  test('a failed insert moves no balance; a missing customer is no error', async () => {
    const c = (await run(serve, "INSERT INTO customers (name, balance) VALUES ('آخر', 50)")).lastInsertId;
    await createVoucher(voucher({ voucher_number: 'VCH-DUP', reference_type: 'customer', reference_id: c, amount: 10 }));
    expect(await balanceOf(c)).toBe(40);
    await expect(createVoucher(voucher({ voucher_number: 'VCH-DUP', reference_type: 'customer', reference_id: c, amount: 10 }))).rejects.toThrow(/UNIQUE/);
    expect(await balanceOf(c)).toBe(40);
    const orphan = await createVoucher(voucher({ reference_type: 'customer', reference_id: 424242 }));
    expect(orphan).toBeGreaterThan(0);
    await deleteVoucher(orphan);
    await deleteVoucher(orphan); // already gone: nothing to do
  });

  test('a balance that cannot move keeps the voucher from being written or deleted', async () => {
    const c = (await run(serve, "INSERT INTO customers (name, balance) VALUES ('مقفل', 50)")).lastInsertId;
    const kept = await createVoucher(voucher({ reference_type: 'customer', reference_id: c, amount: 20 }));
    await run(
      serve,
      // The host refuses temporary triggers; a schema trigger, dropped below, does the same here.
      'CREATE TRIGGER IF NOT EXISTS refuse_balance BEFORE UPDATE OF balance ON customers BEGIN SELECT RAISE(ABORT, \'balance locked\'); END',
    );
    try {
      await expect(createVoucher(voucher({ voucher_number: 'VCH-LOCKED', reference_type: 'customer', reference_id: c, amount: 10 }))).rejects.toThrow(
        'balance locked',
      );
      await expect(deleteVoucher(kept)).rejects.toThrow('balance locked');
    } finally {
      await run(serve, 'DROP TRIGGER IF EXISTS refuse_balance');
    }
    expect(await sql(serve, "SELECT voucher_number FROM vouchers WHERE voucher_number = 'VCH-LOCKED'")).toEqual([]);
    expect(await sql(serve, 'SELECT id FROM vouchers WHERE id = $1', [kept])).toEqual([{ id: kept }]);
    expect(await balanceOf(c)).toBe(30);
    await deleteVoucher(kept);
    expect(await balanceOf(c)).toBe(50);
  });

  test('cash needs an open shift of this till: refused with nothing written; card and transfer need none', async () => {
    const c = (await run(serve, "INSERT INTO customers (name, balance) VALUES ('بلا وردية', 60)")).lastInsertId;
    const open = await sql<{ id: number }>(serve, "SELECT id FROM shifts WHERE status = 'open'");
    // Another till's open shift is not this till's.
    await run(serve, "UPDATE shifts SET status = 'closed' WHERE status = 'open'");
    const other = (await run(serve, "INSERT INTO shifts (opening_cash, status, device_id) VALUES (0, 'open', 'another-till')")).lastInsertId;
    try {
      for (const type of ['receipt', 'payment'])
        await expect(createVoucher(voucher({ voucher_number: `VCH-NOSHIFT-${type}`, type, reference_type: 'customer', reference_id: c, amount: 25 }))).rejects.toBeInstanceOf(
          NoOpenShiftError,
        );
      expect(await sql(serve, "SELECT id FROM vouchers WHERE voucher_number LIKE 'VCH-NOSHIFT-%'")).toEqual([]);
      expect(await balanceOf(c)).toBe(60);
      for (const method of ['card', 'transfer']) await createVoucher(voucher({ voucher_number: `VCH-NOSHIFT-${method}`, payment_method: method, reference_type: 'customer', reference_id: c, amount: 10 }));
      expect(await sql(serve, "SELECT payment_method, shift_id FROM vouchers WHERE voucher_number LIKE 'VCH-NOSHIFT-%' ORDER BY id")).toEqual([
        { payment_method: 'card', shift_id: null },
        { payment_method: 'transfer', shift_id: null },
      ]);
      expect(await balanceOf(c)).toBe(40);
    } finally {
      await run(serve, 'DELETE FROM shifts WHERE id = $1', [other]);
      await run(serve, "UPDATE shifts SET status = 'open' WHERE id = $1", [open[0].id]);
    }
    const cash = await createVoucher(voucher({ voucher_number: 'VCH-INSHIFT', reference_type: 'customer', reference_id: c, amount: 15 }));
    expect(await sql(serve, 'SELECT shift_id FROM vouchers WHERE id = $1', [cash])).toEqual([{ shift_id: open[0].id }]);
    expect(await balanceOf(c)).toBe(25);
  });

  test('list filters, newest first, and totals over all vouchers', async () => {
    setTimeZone('UTC');
    await run(serve, 'DELETE FROM vouchers');
    expect(await getVoucherStats()).toEqual({ totalReceipts: 0, totalPayments: 0, net: 0 });
    const a = await createVoucher(voucher({ type: 'receipt', amount: 100, description: 'إيجار المحل' }));
    const b = await createVoucher(voucher({ type: 'payment', amount: 40, reference_name: 'مورد القاهرة' }));
    const c = await createVoucher(voucher({ type: 'receipt', amount: 10.5, voucher_number: 'VCH-777' }));
    await run(serve, "UPDATE vouchers SET created_at = '2025-01-10 23:59:59' WHERE id = $1", [a]);
    await run(serve, "UPDATE vouchers SET created_at = '2025-01-11 00:00:00' WHERE id = $1", [b]);
    await run(serve, "UPDATE vouchers SET created_at = '2025-01-12 08:00:00' WHERE id = $1", [c]);
    const ids = async (f: Parameters<typeof getVouchers>[0]) => (await getVouchers(f)).map((v) => v.id);
    expect(await ids({})).toEqual([c, b, a]);
    expect(await ids(undefined)).toEqual([c, b, a]);
    expect(await ids({ type: 'receipt' })).toEqual([c, a]);
    expect(await ids({ dateFrom: '2025-01-11', dateTo: '2025-01-11' })).toEqual([b]);
    expect(await ids({ dateFrom: '2025-01-11' })).toEqual([c, b]);
    expect(await ids({ dateTo: '2025-01-10' })).toEqual([a]);
    expect(await ids({ search: 'القاهرة' })).toEqual([b]);
    expect(await ids({ search: '777' })).toEqual([c]);
    expect(await ids({ search: 'إيجار', type: 'payment' })).toEqual([]);
    expect(await ids({ type: '', search: '', dateFrom: '' })).toEqual([c, b, a]);
    expect(await getVoucherStats()).toEqual({ totalReceipts: 110.5, totalPayments: 40, net: 70.5 });
  });
});
