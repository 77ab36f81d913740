// Purchase orders against a real pos-serve: the form's checks, creating an order with its lines,
// and receiving it into stock once, whole or not at all.
import { describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests, holdBatches } from '../../support/coreHost';
import { sqlOn } from '../../support/sql';
import {
  CANCELLED_ORDER,
  RECEIVED_ALREADY,
  createPurchaseOrder,
  PICKER_SIZE,
  editLine,
  listPurchaseOrders,
  newLine,
  orderProblem,
  pickProduct,
  searchOrderProducts,
  poNumber,
  receivePurchaseOrder,
  statusBadge,
  type OrderForm,
  type OrderLine,
} from '../../../web/pages/stock/purchaseOrders';

let serve: PosServe;
const db = sqlOn(() => serve);
let supplier: number;

coreHostForTests(async (s) => {
  serve = s;
  supplier = (await db.exec("INSERT INTO suppliers (name) VALUES ('مورد الأمل')")).lastInsertId;
});

async function product(name: string, stock: number, cost = 0): Promise<number> {
  return (await db.exec('INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ($1, 9, $2, $3)', [name, cost, stock]))
    .lastInsertId;
}
const stockOf = async (id: number) => (await db.select<{ s: number }>('SELECT stock_qty AS s FROM products WHERE id = $1', [id]))[0].s;
const orderRow = async (id: number) => (await db.select('SELECT * FROM purchase_orders WHERE id = $1', [id]))[0];
const logFor = (ref: number) =>
  db.select("SELECT product_id, change_qty, reason FROM stock_log WHERE reference_type = 'purchase_order' AND reference_id = $1 ORDER BY id", [
    ref,
  ]);

const line = (product_id: number | null, product_name: string, quantity: number, unit_cost: number): OrderLine => ({
  ...newLine(),
  product_id,
  product_name,
  quantity,
  unit_cost,
  total: quantity * unit_cost,
});
// The checks read no database: any supplier id does.
const draft = (lines: OrderLine[], supplier_id: number | null = 1): OrderForm => ({ supplier_id, expected_date: '', notes: '', lines });
const form = (lines: OrderLine[], supplier_id: number | null = supplier): OrderForm => ({ supplier_id, expected_date: '', notes: '', lines });

describe('the form', () => {
  test.each([
    ['no line', draft([]), 'أضف منتجات أولاً'],
    ['no supplier', draft([line(1, 'أ', 1, 1)], null), 'اختر المورد أولاً'],
    ['a line without product', draft([line(1, 'أ', 1, 1), line(null, '', 1, 1)]), 'المنتج في السطر 2 غير محدد'],
    ['quantity 0', draft([line(1, 'أ', 0, 1)]), 'الكمية في السطر 1 (أ) يجب أن تكون أكبر من صفر'],
    ['quantity not a number', draft([line(1, '', Number.NaN, 1)]), 'الكمية في السطر 1 (غير محدد) يجب أن تكون أكبر من صفر'],
    ['cost 0', draft([line(1, 'أ', 1, 0)]), 'التكلفة في السطر 1 (أ) يجب أن تكون أكبر من صفر'],
    ['cost without end', draft([line(1, 'أ', 1, Number.POSITIVE_INFINITY)]), 'التكلفة في السطر 1 (أ) يجب أن تكون أكبر من صفر'],
    ['a complete form', draft([line(1, 'أ', 2.5, 4)]), null],
  ])('%s', (_name, f, problem) => {
    expect(orderProblem(f)).toBe(problem);
  });

  test('choosing a product brings its name and cost over a typed cost; the empty choice keeps them', () => {
    let l = editLine(newLine(), 'unit_cost', 9);
    l = editLine(l, 'quantity', 2);
    expect(l.total).toBe(18);
    l = pickProduct(l, { id: 7, name_ar: 'سكر', cost_price: 3.5 });
    expect(l).toMatchObject({ product_id: 7, product_name: 'سكر', unit_cost: 3.5, total: 7 });
    l = pickProduct(l, null);
    expect(l).toMatchObject({ product_id: null, product_name: 'سكر', unit_cost: 3.5 });
    expect(orderProblem(draft([l]))).toBe('المنتج في السطر 1 غير محدد');
  });

  test('the picker offers active products as the cashier search finds them, the newest first and at most a screenful', async () => {
    for (let i = 1; i <= 25; i++) await product(`طحين ${i}`, 0, i);
    await db.exec("UPDATE products SET is_active = 0 WHERE name_ar = 'طحين 25'");
    await db.exec("UPDATE products SET barcode = '6221234' WHERE name_ar = 'طحين 3'");
    const picked = await searchOrderProducts('طحين');
    expect(picked).toHaveLength(PICKER_SIZE);
    expect(picked.slice(0, 2)).toEqual([expect.objectContaining({ name_ar: 'طحين 24', cost_price: 24 }), expect.objectContaining({ name_ar: 'طحين 23' })]);
    expect((await searchOrderProducts('2212')).map((p) => p.name_ar)).toEqual(['طحين 3']);
    expect(await searchOrderProducts('طحين 25')).toEqual([]);
  });

  test.each([
    [new Date('2024-05-01T12:00:00Z'), 'PO-LVNRM2O0'],
    [new Date('2059-01-01T00:00:00Z'), 'PO-' + Date.UTC(2059, 0, 1).toString(36).toUpperCase()],
  ])('the number of %s', (when, number) => {
    expect(poNumber(when)).toBe(number);
    expect(poNumber(when)).toMatch(/^PO-[0-9A-Z]{8}$/);
  });

  test('an unknown status shows as a draft', () => {
    expect(statusBadge('weird')).toEqual(statusBadge('draft'));
    expect(statusBadge('received').label).toBe('تم الاستلام');
  });
});

describe('creating and receiving', () => {
  test('2.5 at 4 totals 10; receiving adds 2.5 with its movement row, marks the lines and the order, once', async () => {
    const p = await product('دقيق', 1, 4);
    const created = await createPurchaseOrder(form([line(p, 'دقيق', 2.5, 4)]));
    expect(created.po_number).toMatch(/^PO-[0-9A-Z]{8}$/);
    const [listed] = (await listPurchaseOrders('draft')).filter((o) => o.id === created.id);
    expect(listed).toMatchObject({ po_number: created.po_number, status: 'draft', total: 10, supplier_name: 'مورد الأمل', item_count: 1 });
    expect(statusBadge(listed.status).label).toBe('مسودة');

    expect(await receivePurchaseOrder(listed)).toEqual({ ok: true });
    expect(await stockOf(p)).toBe(3.5);
    expect(await logFor(created.id)).toEqual([{ product_id: p, change_qty: 2.5, reason: `أمر شراء ${created.po_number}` }]);
    const order = await orderRow(created.id);
    expect(order.status).toBe('received');
    expect(order.received_date).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    expect(await db.select('SELECT quantity, received_qty FROM purchase_order_items WHERE po_id = $1', [created.id])).toEqual([
      { quantity: 2.5, received_qty: 2.5 },
    ]);
    // Nothing else moves: the product's cost stays.
    expect((await db.select('SELECT cost_price FROM products WHERE id = $1', [p]))[0].cost_price).toBe(4);

    // A retry or a second press posts nothing more.
    expect(await receivePurchaseOrder(listed)).toEqual({ ok: false, message: RECEIVED_ALREADY });
    expect(await stockOf(p)).toBe(3.5);
    expect(await logFor(created.id)).toHaveLength(1);
  });

  test('two presses whose reads both came before either write receive once', async () => {
    const p = await product('ضغطتان', 1);
    const order = await createPurchaseOrder(form([line(p, 'ضغطتان', 2, 1)]));
    const results = await holdBatches(2, () => Promise.allSettled([receivePurchaseOrder(order), receivePurchaseOrder(order)]));
    expect(results.map((r) => r.status).sort()).toEqual(['fulfilled', 'rejected']);
    expect(await stockOf(p)).toBe(3);
    expect(await logFor(order.id)).toHaveLength(1);
  });

  test('the same product on two lines is received twice with two rows', async () => {
    const p = await product('أرز', 0);
    const { id, po_number } = await createPurchaseOrder(form([line(p, 'أرز', 2, 1), line(p, 'أرز', 3, 1)]));
    await receivePurchaseOrder({ id, po_number });
    expect(await stockOf(p)).toBe(5);
    expect((await logFor(id)).map((r) => r.change_qty)).toEqual([2, 3]);
  });

  test('a cancelled order is not received', async () => {
    const p = await product('زيت', 1);
    const { id, po_number } = await createPurchaseOrder(form([line(p, 'زيت', 2, 1)]));
    await db.exec("UPDATE purchase_orders SET status = 'cancelled' WHERE id = $1", [id]);
    expect(await receivePurchaseOrder({ id, po_number })).toEqual({ ok: false, message: CANCELLED_ORDER });
    expect(await stockOf(p)).toBe(1);
    expect(await logFor(id)).toEqual([]);
    expect((await orderRow(id)).status).toBe('cancelled');
  });

  test('a failing second line leaves both stocks, the log, the lines and the status unchanged', async () => {
    const a = await product('شاي', 5);
    const b = await product('قهوة', 6);
    const { id, po_number } = await createPurchaseOrder(form([line(a, 'شاي', 2, 1), line(b, 'قهوة', 3, 1)]));
    await db.exec(
      `CREATE TRIGGER refuse_receipt BEFORE UPDATE OF stock_qty ON products WHEN NEW.id = ${b} BEGIN SELECT RAISE(ABORT, 'refused'); END`,
    );
    try {
      await expect(receivePurchaseOrder({ id, po_number })).rejects.toThrow('refused');
    } finally {
      await db.exec('DROP TRIGGER refuse_receipt');
    }
    expect([await stockOf(a), await stockOf(b)]).toEqual([5, 6]);
    expect(await logFor(id)).toEqual([]);
    expect((await orderRow(id)).status).toBe('draft');
    expect(await db.select('SELECT received_qty FROM purchase_order_items WHERE po_id = $1', [id])).toEqual([
      { received_qty: 0 },
      { received_qty: 0 },
    ]);
  });

  test('a failing line on creation leaves no order behind; two orders in one millisecond clash on the number', async () => {
    const before = (await db.select<{ n: number }>('SELECT COUNT(*) AS n FROM purchase_orders'))[0].n;
    await expect(createPurchaseOrder(form([line(987654, 'غير موجود', 1, 1)]))).rejects.toThrow(/FOREIGN KEY/);
    const p = await product('ملح', 0);
    const at = new Date('2025-02-03T04:05:06.789Z');
    await createPurchaseOrder(form([line(p, 'ملح', 1, 1)]), at);
    await expect(createPurchaseOrder(form([line(p, 'ملح', 1, 1)]), at)).rejects.toThrow(/UNIQUE/);
    expect((await db.select<{ n: number }>('SELECT COUNT(*) AS n FROM purchase_orders'))[0].n).toBe(before + 1);
  });

  test('the list filters by the bound status and shows no supplier for one deleted', async () => {
    const gone = (await db.exec("INSERT INTO suppliers (name) VALUES ('مؤقت')")).lastInsertId;
    const p = await product('خل', 0);
    const { id } = await createPurchaseOrder(form([line(p, 'خل', 1, 1)], gone));
    await db.exec("UPDATE purchase_orders SET status = 'ordered' WHERE id = $1", [id]);
    await db.exec('DELETE FROM suppliers WHERE id = $1', [gone]);
    const ordered = await listPurchaseOrders('ordered');
    expect(ordered.map((o) => [o.id, o.supplier_name])).toEqual([[id, null]]);
  });
});
