// Stock states and the manual adjustment, against a real pos-serve and its SQLite file.
import { describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests } from '../../support/coreHost';
import { sqlOn } from '../../support/sql';
import { adjustStock, latestMovements, parseQuantity, stockState } from '../../../web/pages/stock/stock';
import { countProductsByStock, createInvoice, queryProducts } from '../../../web/core/data';

let serve: PosServe;
const db = sqlOn(() => serve);

coreHostForTests((s) => (serve = s));

async function product(name: string, stock: number, min = 0): Promise<number> {
  const r = await db.exec('INSERT INTO products (name_ar, sell_price, stock_qty, min_stock) VALUES ($1, 10, $2, $3)', [name, stock, min]);
  return r.lastInsertId;
}
const stockOf = async (id: number) => (await db.select<{ s: number }>('SELECT stock_qty AS s FROM products WHERE id = $1', [id]))[0].s;
const logOf = (id: number) =>
  db.select('SELECT change_qty, reason, reference_type, reference_id FROM stock_log WHERE product_id = $1 ORDER BY id', [id]);

describe('stock state', () => {
  test.each([
    [0, 5, 'out'],
    [-1, 0, 'out'],
    [5, 5, 'low'],
    [0.5, 1, 'low'],
    [6, 5, 'ok'],
    [1, 0, 'ok'],
  ] as const)('stock %d with threshold %d is %s', (stock_qty, min_stock, state) => {
    expect(stockState({ stock_qty, min_stock })).toBe(state);
  });

  test('the counted and listed states are those of each row: out of stock never counts as low', async () => {
    await db.exec('DELETE FROM products');
    const rows: [string, number | null, number | null][] = [
      ['صفر بحد', 0, 5],
      ['على الحد', 5, 5],
      ['بلا حد', 9, 0],
      ['سالب', -2, 0],
      ['كسر', 0.5, 1],
      ['فوق', 6, 5],
      ['مخزون فارغ', null, 3],
      ['حد فارغ', 2, null],
    ];
    for (const [name, stock, min] of rows) {
      await db.exec('INSERT INTO products (name_ar, sell_price, stock_qty, min_stock) VALUES ($1, 1, $2, $3)', [name, stock, min]);
    }
    const all = await queryProducts({});
    const expected = (state: string) => all.filter((p) => stockState(p) === state).map((p) => p.name_ar);
    expect(await countProductsByStock()).toEqual({ all: 8, low: expected('low').length, out: expected('out').length });
    expect((await queryProducts({ stock: 'low' })).map((p) => p.name_ar)).toEqual(expected('low'));
    expect((await queryProducts({ stock: 'out' })).map((p) => p.name_ar)).toEqual(expected('out'));
    expect(expected('low')).toEqual(['كسر', 'على الحد']);
    expect(expected('out')).toEqual(['مخزون فارغ', 'سالب', 'صفر بحد']);
    // A search narrows the counts the same way.
    expect(await countProductsByStock('حد')).toEqual({ all: 4, low: 1, out: 1 });
  });
});

describe('manual adjustment', () => {
  test.each([
    ['damage', 7, 5, -2],
    ['manual_count', 4, 4, 0],
    ['purchase', 3, -4, -7],
    ['return', 1.25, 2, 0.75],
  ])('reason %s: stock %d set to %d logs %d', async (reason, before, typed, change) => {
    const id = await product(`تعديل ${reason}`, before);
    expect(await adjustStock(id, typed, reason)).toBe(change);
    expect(await stockOf(id)).toBe(typed);
    expect(await logOf(id)).toEqual([{ change_qty: change, reason, reference_type: null, reference_id: null }]);
  });

  test('the change is taken from the stock at the moment of writing, not from the list the dialog opened on', async () => {
    const id = await product('بيع بين الفتح والحفظ', 7);
    // The dialog opened showing 7; meanwhile a sale takes 3, in the open shift.
    await db.exec("INSERT INTO shifts (user_id, opening_cash, status) SELECT 1, 0, 'open' WHERE NOT EXISTS (SELECT 1 FROM shifts WHERE status = 'open')");
    await createInvoice({ invoice_number: 'INV-ADJ-1', total: 30 }, [
      { product_id: id, product_name: 'x', quantity: 3, unit_price: 10, total: 30 },
    ]);
    await adjustStock(id, 5, 'damage');
    expect(await stockOf(id)).toBe(5);
    const changes = (await logOf(id)).map((r) => Number(r.change_qty));
    expect(changes).toEqual([-3, 1]);
    // Replaying the rows from the first stock gives the stock the product holds.
    expect(7 + changes.reduce((a, b) => a + b, 0)).toBe(5);
  });

  test('a sale that lands after the stock was read but before the write is counted in the change', async () => {
    const id = await product('بيع أثناء الحفظ', 7);
    // The sale reaches the host just ahead of the adjustment's batch.
    const original = globalThis.fetch;
    let sold = false;
    globalThis.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
      if (!sold && String(init?.body ?? '').includes('plugin:sql|batch')) {
        sold = true;
        await db.exec('UPDATE products SET stock_qty = stock_qty - 3 WHERE id = $1', [id]);
      }
      return original(input, init);
    }) as typeof fetch;
    try {
      expect(await adjustStock(id, 5, 'damage')).toBe(1);
    } finally {
      globalThis.fetch = original;
    }
    expect(sold).toBe(true);
    expect((await logOf(id)).map((r) => Number(r.change_qty))).toEqual([1]);
  });

  test('bad input is refused before anything is written', async () => {
    const id = await product('مدخل خاطئ', 7);
    await expect(adjustStock(id, Number.NaN, 'damage')).rejects.toThrow('الكمية غير صالحة');
    await expect(adjustStock(id, Number.POSITIVE_INFINITY, 'damage')).rejects.toThrow('الكمية غير صالحة');
    await expect(adjustStock(id, 3, 'lost')).rejects.toThrow('سبب غير معروف');
    await expect(adjustStock(999999, 3, 'damage')).rejects.toThrow('المنتج غير موجود');
    expect(await stockOf(id)).toBe(7);
    expect(await logOf(id)).toEqual([]);
  });

  test.each([
    ['', null],
    ['  ', null],
    ['0', 0],
    ['-2.5', -2.5],
    [' 12 ', 12],
  ])('the typed text %j reads as %s', (text, value) => {
    expect(parseQuantity(text)).toBe(value);
  });
  test.each(['abc', '1e999', '5kg'])('the typed text %j is refused', (text) => {
    expect(() => parseQuantity(text)).toThrow('الكمية غير صالحة');
  });
});

test('the movement list holds the newest 50 rows with their product names, newest first', async () => {
  const id = await product('حركة كثيرة', 0);
  for (let i = 0; i < 55; i++)
    await db.exec("INSERT INTO stock_log (product_id, change_qty, reason, created_at) VALUES ($1, $2, 'x', datetime('now', '+1 day', $3))", [
      id,
      i,
      `+${i} seconds`,
    ]);
  const rows = await latestMovements();
  expect(rows).toHaveLength(50);
  expect(rows.map((r) => r.change_qty)).toEqual(Array.from({ length: 50 }, (_, i) => 54 - i));
  expect(rows.every((r) => r.product_name === 'حركة كثيرة')).toBe(true);
});
