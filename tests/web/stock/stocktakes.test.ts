// Stocktakes against a real pos-serve: creation over the active products, counts written in the
// order typed, and a close that posts once or not at all.
import { beforeEach, describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests, holdBatches } from '../../support/coreHost';
import { sqlOn } from '../../support/sql';
import {
  CountWriter,
  closeStocktake,
  closedMessage,
  createStocktake,
  parseCount,
  pendingMessage,
  recordStocktakeCount,
  stocktakeItemsPage,
  stocktakeName,
  stocktakeSummary,
  summaryAfter,
  type Stocktake,
} from '../../../web/pages/stock/stocktakes';

let serve: PosServe;
const db = sqlOn(() => serve);

coreHostForTests((s) => (serve = s));

// Each test starts from its own products; older stocktakes keep their items, so products stay.
beforeEach(async () => {
  await db.exec('UPDATE products SET is_active = 0');
});

async function product(name: string, stock: number, active = 1): Promise<number> {
  return (
    await db.exec('INSERT INTO products (name_ar, sell_price, stock_qty, is_active) VALUES ($1, 1, $2, $3)', [name, stock, active])
  ).lastInsertId;
}
const stocktakeItems = (id: number) => stocktakeItemsPage(id, { limit: 10_000 });
const stocktake = async (id: number) => (await db.select<Stocktake>('SELECT * FROM stocktakes WHERE id = $1', [id]))[0];
const stockOf = async (id: number) => (await db.select<{ s: number }>('SELECT stock_qty AS s FROM products WHERE id = $1', [id]))[0].s;
const logFor = (ref: number) =>
  db.select("SELECT product_id, change_qty, reason FROM stock_log WHERE reference_type = 'stocktake' AND reference_id = $1 ORDER BY id", [ref]);

async function countAll(stocktakeId: number, counts: Record<string, number>): Promise<void> {
  for (const item of await stocktakeItems(stocktakeId)) {
    if (item.product_name in counts) await recordStocktakeCount(item.id, counts[item.product_name]);
  }
}

test('the name is the local date as the Arabic locale writes it, in Western digits', () => {
  const d = new Date(2026, 11, 6, 23, 30);
  expect(stocktakeName(d)).toBe('جرد 6\u200F/12\u200F/2026');
});

describe('creating', () => {
  test('records every active product once with its stock, in name order; inactive products stay out', async () => {
    await product('ب-منتج', 4);
    await product('أ-منتج', 2.5);
    await product('موقوف', 9, 0);
    const r = await createStocktake();
    expect(r.items).toBe(2);
    const items = await stocktakeItems(r.id);
    expect(items.map((i) => [i.product_name, i.system_qty, i.counted_qty, i.variance, i.status])).toEqual([
      ['أ-منتج', 2.5, null, 0, 'pending'],
      ['ب-منتج', 4, null, 0, 'pending'],
    ]);
    expect(await stocktake(r.id)).toMatchObject({ status: 'in_progress', total_items: 2, completed_at: null });
  });

  test('with no active product it holds nothing and closes at once without variances', async () => {
    const r = await createStocktake();
    expect(r.items).toBe(0);
    const s = await stocktake(r.id);
    expect(await closeStocktake(s)).toEqual({ ok: true, varianceCount: 0, varianceValue: 0 });
    expect(await stocktake(r.id)).toMatchObject({ status: 'completed', total_items: 0, variance_count: 0 });
  });
});

describe('closing', () => {
  test('counts 8, 13, 4 against 10, 10, 4 post two variances once, named after the stocktake', async () => {
    const x = await product('X', 10);
    const y = await product('Y', 10);
    const z = await product('Z', 4);
    const { id } = await createStocktake();
    await countAll(id, { X: 8, Y: 13, Z: 4 });
    const s = await stocktake(id);
    const result = await closeStocktake(s);
    expect(result).toEqual({ ok: true, varianceCount: 2, varianceValue: 5 });
    if (result.ok) expect(closedMessage(result)).toBe('تم إغلاق الجرد — 2 فرق محاسبي');
    expect([await stockOf(x), await stockOf(y), await stockOf(z)]).toEqual([8, 13, 4]);
    const reason = `تعديل جرد: ${s.name}`;
    expect(await logFor(id)).toEqual([
      { product_id: x, change_qty: -2, reason },
      { product_id: y, change_qty: 3, reason },
    ]);
    const done = await stocktake(id);
    expect(done).toMatchObject({ status: 'completed', variance_count: 2, variance_value: 5 });
    expect(done.completed_at).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);

    // A second press or a retry posts nothing more, and a completed stocktake takes no count.
    expect(await closeStocktake(s)).toEqual({ ok: false, kind: 'closed' });
    const [xItem] = (await stocktakeItems(id)).filter((i) => i.product_name === 'X');
    expect(await recordStocktakeCount(xItem.id, 100)).toBeNull();
    expect(await logFor(id)).toHaveLength(2);
    expect(await stockOf(x)).toBe(8);
  });

  test('two presses whose reads both came before either write post once', async () => {
    const p = await product('ضغطتان', 10);
    const { id } = await createStocktake();
    await countAll(id, { ضغطتان: 8 });
    const s = await stocktake(id);
    const results = await holdBatches(2, () => Promise.allSettled([closeStocktake(s), closeStocktake(s)]));
    expect(results.map((r) => r.status).sort()).toEqual(['fulfilled', 'rejected']);
    expect(await stockOf(p)).toBe(8);
    expect((await logFor(id)).map((r) => r.change_qty)).toEqual([-2]);
  });

  test('with one item uncounted nothing is written', async () => {
    const a = await product('عد', 10);
    await product('لم يعد', 3);
    const { id } = await createStocktake();
    await countAll(id, { عد: 7 });
    const result = await closeStocktake(await stocktake(id));
    expect(result).toEqual({ ok: false, kind: 'pending', pending: 1 });
    expect(pendingMessage(1)).toBe('هناك 1 منتج لم يتم عدّه بعد');
    expect(await stockOf(a)).toBe(10);
    expect(await logFor(id)).toEqual([]);
    expect((await stocktake(id)).status).toBe('in_progress');
  });

  test('stock sold after creation: the stock becomes the count and the row carries the change actually made', async () => {
    const p = await product('مباع أثناء الجرد', 10);
    const { id } = await createStocktake();
    await db.exec('UPDATE products SET stock_qty = 8 WHERE id = $1', [p]);
    await countAll(id, { 'مباع أثناء الجرد': 7 });
    expect(await closeStocktake(await stocktake(id))).toEqual({ ok: true, varianceCount: 1, varianceValue: 3 });
    expect(await stockOf(p)).toBe(7);
    expect((await logFor(id)).map((r) => r.change_qty)).toEqual([-1]);
  });

  test('a failure part-way leaves every stock, the log and the status as they were', async () => {
    const a = await product('أول', 10);
    const b = await product('ثان', 10);
    const { id } = await createStocktake();
    await countAll(id, { أول: 5, ثان: 6 });
    await db.exec(
      `CREATE TRIGGER refuse_second BEFORE UPDATE OF stock_qty ON products WHEN NEW.id = ${b} BEGIN SELECT RAISE(ABORT, 'refused'); END`,
    );
    try {
      await expect(closeStocktake(await stocktake(id))).rejects.toThrow('refused');
    } finally {
      await db.exec('DROP TRIGGER refuse_second');
    }
    expect([await stockOf(a), await stockOf(b)]).toEqual([10, 10]);
    expect(await logFor(id)).toEqual([]);
    expect((await stocktake(id)).status).toBe('in_progress');
  });
});

describe('reading', () => {
  test('pages follow one another in name order without gaps or repeats, with or without a search', async () => {
    for (const name of ['Tea b', 'tea a', 'Sugar', 'TEA c', 'Salt', 'Tea a']) await product(name, 1);
    const { id } = await createStocktake();
    const walk = async (search: string) => {
      const names: string[] = [];
      let after = null;
      for (;;) {
        const page = await stocktakeItemsPage(id, { search, after, limit: 2 });
        names.push(...page.map((i) => i.product_name));
        if (page.length < 2) return names;
        after = page[page.length - 1];
      }
    };
    expect(await walk('')).toEqual(['Salt', 'Sugar', 'TEA c', 'Tea a', 'Tea b', 'tea a']);
    expect(await walk('tea')).toEqual(['TEA c', 'Tea a', 'Tea b', 'tea a']);
  });

  test('the summary counts counted items and differences; one change moves it like a fresh count', async () => {
    await product('م1', 5);
    await product('م2', 5);
    const { id } = await createStocktake();
    const [a, b] = await stocktakeItems(id);
    expect(await stocktakeSummary(id)).toEqual({ total: 2, counted: 0, variances: 0 });
    const a1 = (await recordStocktakeCount(a.id, 3))!;
    let local = summaryAfter({ total: 2, counted: 0, variances: 0 }, a, a1);
    const b1 = (await recordStocktakeCount(b.id, 5))!;
    local = summaryAfter(local, b, b1);
    const a2 = (await recordStocktakeCount(a.id, 5))!;
    local = summaryAfter(local, a1, a2);
    expect(local).toEqual({ total: 2, counted: 2, variances: 0 });
    expect(await stocktakeSummary(id)).toEqual(local);
  });
});

describe('counting', () => {
  test('an emptied field is a count of 0; the variance is against the recorded quantity', async () => {
    await product('فارغ', 6);
    const { id } = await createStocktake();
    const [item] = await stocktakeItems(id);
    const row = await recordStocktakeCount(item.id, parseCount(''));
    expect(row).toMatchObject({ counted_qty: 0, variance: -6, status: 'counted' });
    await expect(recordStocktakeCount(item.id, Number.NaN)).rejects.toThrow('الكمية غير صالحة');
    expect(() => parseCount('1e999')).toThrow('الكمية غير صالحة');
  });

  test('counts typed quickly reach the database in typed order, the last one standing', async () => {
    await product('سريع', 0);
    await product('آخر', 0);
    const { id } = await createStocktake();
    const [first, second] = await stocktakeItems(id);
    const started: [number, number][] = [];
    let inFlight = 0;
    let overlapped = false;
    const writer = new CountWriter(async (itemId, counted) => {
      started.push([itemId, counted]);
      inFlight++;
      if (inFlight > 1) overlapped = true;
      await new Promise((r) => setTimeout(r, 20));
      await recordStocktakeCount(itemId, counted);
      inFlight--;
    });
    // Keystrokes "1", "12", "123" on one field, then "4" on another, then "12" again on the first.
    writer.set(first.id, 1);
    writer.set(first.id, 12);
    writer.set(first.id, 123);
    writer.set(second.id, 4);
    await new Promise((r) => setTimeout(r, 5));
    writer.set(first.id, 12);
    await writer.flush();
    expect(overlapped).toBe(false);
    expect(started[0]).toEqual([first.id, 1]);
    expect(started.at(-1)).toEqual([first.id, 12]);
    const stored = await stocktakeItems(id);
    expect(stored.map((i) => i.counted_qty)).toEqual([12, 4]);
  });
});
