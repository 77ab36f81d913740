// Returns against invoices written by the real sale commit, on a real host and SQLite file.
import { describe, expect, test } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests } from '../../support/coreHost';
import { NO_SHIFT } from '../../support/till';
import { select as sql, exec as run } from '../../support/sql';
import { cartReducer, type Cart, type CartAction, type CartProduct } from '../../../web/pages/sales/cart';
import { commitSale } from '../../../web/pages/sales/sale';
import { confirmReturn, findReturnableLines, loadReturns, type ReturnableLine } from '../../../web/pages/customers/returns';

let serve: PosServe;
let shiftId: number;
let seq = 0;


const stockOf = async (id: number) => (await sql<{ stock_qty: number }>(serve, 'SELECT stock_qty FROM products WHERE id = $1', [id]))[0].stock_qty;

async function addProduct(name: string, sell: number, cost: number, stock: number): Promise<CartProduct> {
  const r = await run(serve, 'INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ($1, $2, $3, $4)', [name, sell, cost, stock]);
  return (await sql<CartProduct>(serve, 'SELECT * FROM products WHERE id = $1', [r.lastInsertId]))[0];
}

async function addUnit(productId: number, name: string, factor: number, sell: number | null = null): Promise<number> {
  return (
    await run(serve, 'INSERT INTO product_units (product_id, unit_name, conversion_factor, sell_price) VALUES ($1, $2, $3, $4)', [
      productId,
      name,
      factor,
      sell,
    ])
  ).lastInsertId;
}

/** Sells the cart through the real commit; gives the invoice number. */
async function sell(actions: CartAction[], extra: { couponAmount?: number; taxRate?: number; onAccountTo?: string } = {}): Promise<string> {
  const cart = actions.reduce(cartReducer, [] as Cart);
  const out = await commitSale({
    cart,
    couponAmount: extra.couponAmount ?? 0,
    couponCode: null,
    taxRate: extra.taxRate ?? 0,
    method: extra.onAccountTo ? 'deferred' : 'cash',
    customerName: extra.onAccountTo ?? '',
    userId: 1,
    now: 1_700_000_000_000 + ++seq,
  });
  if (!out.ok) throw new Error(out.message);
  return out.invoiceNumber;
}

async function linesOf(number: string): Promise<ReturnableLine[]> {
  const lines = await findReturnableLines(number);
  return lines!.filter((l) => l.invoice_number === number);
}

coreHostForTests(async (s) => {
  serve = s;
  shiftId = (await run(serve, "INSERT INTO shifts (user_id, opening_cash, status) VALUES (1, 0, 'open')")).lastInsertId;
});

describe('a return and its effects', () => {
  test('2 × 50 with a coupon of 10 and 14 % tax: returning 1 refunds half of the 102.60 paid, lowers total and profit, puts stock back and logs it', async () => {
    const p = await addProduct('قلم', 50, 30, 10);
    const number = await sell([{ type: 'add', product: p, quantity: 2 }], { couponAmount: 10, taxRate: 14 });
    const [invoice] = await sql<{ id: number; total: number; profit: number; subtotal: number; discount_amount: number; tax_amount: number }>(
      serve,
      'SELECT id, total, profit, subtotal, discount_amount, tax_amount FROM invoices WHERE invoice_number = $1',
      [number],
    );
    expect(invoice.total).toBeCloseTo(102.6, 9);
    expect(invoice.profit).toBe(40);
    const [line] = await linesOf(number);
    expect(line).toMatchObject({ quantity: 2, already_returned: 0, max_returnable: 2, factor: 1, paid: 102.6 });

    const out = await confirmReturn(line, 1, 'عيب صناعة');
    expect(out).toEqual({ ok: true, message: 'تم إرجاع قلم × 1 بنجاح' });
    expect(
      await sql(serve, 'SELECT invoice_id, invoice_number, invoice_item_id, product_id, product_name, quantity, unit_price, total, reason, status, refund_method FROM returns WHERE invoice_id = $1', [invoice.id]),
    ).toEqual([
      { invoice_id: invoice.id, invoice_number: number, invoice_item_id: line.id, product_id: p.id, product_name: 'قلم', quantity: 1, unit_price: 50,
        total: 51.3, reason: 'عيب صناعة', status: 'completed', refund_method: 'cash' },
    ]);
    const [after] = await sql<typeof invoice>(serve, 'SELECT id, total, profit, subtotal, discount_amount, tax_amount FROM invoices WHERE id = $1', [invoice.id]);
    expect(after.total).toBeCloseTo(51.3, 9);
    expect(after).toMatchObject({ profit: 20, subtotal: invoice.subtotal, discount_amount: 10, tax_amount: invoice.tax_amount });
    expect(await stockOf(p.id)).toBe(9);
    expect(
      await sql(serve, "SELECT change_qty, reason, reference_type, reference_id FROM stock_log WHERE product_id = $1 AND reference_type = 'return'", [p.id]),
    ).toEqual([{ change_qty: 1, reason: 'مرتجع: عيب صناعة', reference_type: 'return', reference_id: null }]);
    expect(await sql(serve, "SELECT details, entity_type, entity_id FROM activity_log WHERE action = 'return' AND entity_id = $1", [invoice.id])).toEqual([
      { details: `إرجاع قلم × 1 — فاتورة ${number} — السبب: عيب صناعة`, entity_type: 'return', entity_id: invoice.id },
    ]);

    const [again] = await linesOf(number);
    expect(again).toMatchObject({ already_returned: 1, max_returnable: 1 });
  });

  test('coupon and tax on two lines: a partial return and then the rest give back exactly what the line cost', async () => {
    const a = await addProduct('أرز', 33, 20, 10);
    const b = await addProduct('سكر', 17, 10, 10);
    // 3 × 33 + 2 × 17 = 133, less 10, plus 14 % = 140.22; the rice line's share is 104.37, the sugar's 35.85.
    const number = await sell([{ type: 'add', product: a, quantity: 3 }, { type: 'add', product: b, quantity: 2 }], { couponAmount: 10, taxRate: 14 });
    const totalOf = async () => (await sql<{ total: number }>(serve, 'SELECT total FROM invoices WHERE invoice_number = $1', [number]))[0].total;
    expect(await totalOf()).toBe(140.22);
    let [rice, sugar] = await linesOf(number);
    expect([rice.paid, sugar.paid]).toEqual([104.37, 35.85]);

    expect((await confirmReturn(rice, 1, 'تالف')).ok).toBe(true);
    expect(await totalOf()).toBeCloseTo(140.22 - 34.79, 9);
    [rice] = await linesOf(number);
    expect(rice).toMatchObject({ already_returned: 1, max_returnable: 2 });
    expect((await confirmReturn(rice, 2, 'تالف')).ok).toBe(true);

    const refunds = await sql<{ total: number }>(serve, 'SELECT total FROM returns WHERE invoice_number = $1 ORDER BY id', [number]);
    expect(refunds.map((r) => r.total)).toEqual([34.79, 69.58]);
    expect(refunds[0].total + refunds[1].total).toBeCloseTo(104.37, 9);
    // What stays on the invoice is what the sugar cost; returning it too leaves nothing.
    expect(await totalOf()).toBeCloseTo(35.85, 9);
    [, sugar] = await linesOf(number);
    expect((await confirmReturn(sugar, 2, 'تالف')).ok).toBe(true);
    expect(await totalOf()).toBeCloseTo(0, 9);
    expect(await sql(serve, 'SELECT profit FROM invoices WHERE invoice_number = $1', [number])).toEqual([{ profit: 0 }]);
  });

  test('stock goes back in base units: a box of 12 returns 12 pieces per box, beside a base line of the same product', async () => {
    const p = await addProduct('عصير', 5, 3, 100);
    const box = await addUnit(p.id, 'كرتونة', 12, 55);
    const number = await sell([
      { type: 'addUnit', product: p, unit: { id: box, unit_name: 'كرتونة', conversion_factor: 12, sell_price: 55, cost_price: null } },
      { type: 'addUnit', product: p, unit: { id: box, unit_name: 'كرتونة', conversion_factor: 12, sell_price: 55, cost_price: null } },
      { type: 'add', product: p, quantity: 3 },
    ]);
    expect(await stockOf(p.id)).toBe(100 - 24 - 3);
    const lines = await linesOf(number);
    expect(lines.map((l) => [l.product_name, l.quantity, l.factor, l.max_returnable])).toEqual([
      ['عصير (كرتونة)', 2, 12, 2],
      ['عصير', 3, 1, 3],
    ]);

    // Returning both boxes leaves the base line's three pieces returnable: each line counts on its own.
    expect((await confirmReturn(lines[0], 2, 'تالف')).ok).toBe(true);
    expect(await stockOf(p.id)).toBe(100 - 3);
    expect(
      await sql(serve, "SELECT change_qty FROM stock_log WHERE product_id = $1 AND reference_type = 'return'", [p.id]),
    ).toEqual([{ change_qty: 24 }]);
    const [boxes, pieces] = await linesOf(number);
    expect([boxes.max_returnable, pieces.max_returnable]).toEqual([0, 3]);
    expect((await confirmReturn(pieces, 3, 'تالف')).ok).toBe(true);
    expect(await stockOf(p.id)).toBe(100);
  });

  test.each([
    // [what the sale left behind, the factor the return uses]
    ['the unit was changed to 10 after the sale: the sale\'s own stock-log row', 'changed', 6],
    ['the stock-log row of the sale is gone: the unit named in the line', 'units', 6],
    ['neither a stock-log row nor a unit of that name: 1', 'none', 1],
  ] as const)('factor when %s', async (_, left, factor) => {
    const p = await addProduct(`علبة-${left}`, 2, 1, 50);
    const unit = await addUnit(p.id, 'دستة', 6, 10);
    const number = await sell([{ type: 'addUnit', product: p, unit: { id: unit, unit_name: 'دستة', conversion_factor: 6, sell_price: 10, cost_price: null } }]);
    if (left === 'changed') await run(serve, 'UPDATE product_units SET conversion_factor = 10 WHERE id = $1', [unit]);
    else await run(serve, "DELETE FROM stock_log WHERE product_id = $1 AND reference_type = 'invoice'", [p.id]);
    if (left === 'none') await run(serve, 'DELETE FROM product_units WHERE id = $1', [unit]);
    const [line] = await linesOf(number);
    expect(line.factor).toBe(factor);
    const before = await stockOf(p.id);
    expect((await confirmReturn(line, 1, 'أخرى')).ok).toBe(true);
    expect(await stockOf(p.id)).toBe(before + factor);
  });

  test('a line whose product was deleted lowers the invoice but moves no stock', async () => {
    const p = await addProduct('مؤقت', 8, 5, 10);
    const number = await sell([{ type: 'add', product: p, quantity: 2 }]);
    await run(serve, 'DELETE FROM products WHERE id = $1', [p.id]);
    const [line] = await linesOf(number);
    expect(line.product_id).toBeNull();
    expect((await confirmReturn(line, 2, 'أخرى')).ok).toBe(true);
    expect(await sql(serve, 'SELECT total, profit FROM invoices WHERE invoice_number = $1', [number])).toEqual([{ total: 0, profit: 0 }]);
    expect(await sql(serve, "SELECT COUNT(*) AS n FROM stock_log WHERE reference_type = 'return' AND product_id IS NULL")).toEqual([{ n: 0 }]);
  });
});

describe('what may still be returned', () => {
  test('two lines of one product at different prices are counted and refunded each on its own', async () => {
    const p = await addProduct('جبن', 6, 4, 20);
    const number = await sell([{ type: 'add', product: p, quantity: 2 }]);
    // The same product again at another price, as the tier or a price change between adds gives.
    const [inv] = await sql<{ id: number }>(serve, 'SELECT id FROM invoices WHERE invoice_number = $1', [number]);
    await run(serve, "INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit) VALUES ($1, $2, 'جبن', 2, 7.5, 4, 15, 7)", [inv.id, p.id]);
    await run(serve, 'UPDATE invoices SET subtotal = 27, total = 27 WHERE id = $1', [inv.id]);
    let [cheap, dear] = await linesOf(number);
    expect((await confirmReturn(cheap, 2, 'أخرى')).ok).toBe(true);
    [cheap, dear] = await linesOf(number);
    expect([cheap.already_returned, cheap.max_returnable, dear.already_returned, dear.max_returnable]).toEqual([2, 0, 0, 2]);
    // The cheap line looked up before its return cannot be returned a second time.
    const [stale] = await linesOf(number).then((l) => l.map((x) => ({ ...x, already_returned: 0, returned_on_line: 0, max_returnable: 2 })));
    expect(await confirmReturn(stale, 2, 'أخرى')).toMatchObject({ ok: false, stale: true });
    expect((await confirmReturn(dear, 2, 'أخرى')).ok).toBe(true);
    expect(await sql(serve, 'SELECT quantity, unit_price, total FROM returns WHERE invoice_id = $1 ORDER BY id', [inv.id])).toEqual([
      { quantity: 2, unit_price: 6, total: 12 },
      { quantity: 2, unit_price: 7.5, total: 15 },
    ]);
  });

  test('a return written before lines were recorded still counts against the lines of its product and name', async () => {
    const p = await addProduct('زيت', 10, 7, 20);
    const number = await sell([{ type: 'add', product: p, quantity: 3 }]);
    const [inv] = await sql<{ id: number }>(serve, 'SELECT id FROM invoices WHERE invoice_number = $1', [number]);
    await run(serve, "INSERT INTO returns (invoice_id, invoice_number, product_id, product_name, quantity, unit_price, total) VALUES ($1, $2, $3, 'زيت', 2, 10, 20)", [inv.id, number, p.id]);
    const [line] = await linesOf(number);
    expect(line).toMatchObject({ already_returned: 2, max_returnable: 1, returned_on_line: 0 });
    expect((await confirmReturn(line, 1, 'أخرى')).ok).toBe(true);
    expect((await linesOf(number))[0]).toMatchObject({ already_returned: 3, max_returnable: 0 });
  });

  test('two lines of the same product and unit share the sold quantity without counting a return twice', async () => {
    const p = await addProduct('كوب', 4, 2, 20);
    const number = await sell([{ type: 'add', product: p, quantity: 2 }]);
    // A second line of the same product and name, as an older cart could write it.
    const [inv] = await sql<{ id: number }>(serve, 'SELECT id FROM invoices WHERE invoice_number = $1', [number]);
    await run(serve, "INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, total, profit) VALUES ($1, $2, 'كوب', 1, 4, 2, 4, 2)", [inv.id, p.id]);
    let [first, second] = await linesOf(number);
    expect((await confirmReturn(first, 2, 'أخرى')).ok).toBe(true);
    [first, second] = await linesOf(number);
    expect([first.already_returned, first.max_returnable, second.already_returned, second.max_returnable]).toEqual([2, 0, 0, 1]);
    // Once the second line is returned too, no line takes more than it sold and nothing is left.
    expect((await confirmReturn(second, 1, 'أخرى')).ok).toBe(true);
    [first, second] = await linesOf(number);
    expect([first.already_returned, first.max_returnable, second.already_returned, second.max_returnable]).toEqual([2, 0, 1, 0]);
  });

  test('a stale line (a double press, or a second screen) cannot return more than was sold, and writes nothing', async () => {
    const p = await addProduct('ساعة', 100, 60, 5);
    const number = await sell([{ type: 'add', product: p, quantity: 1 }]);
    const [line] = await linesOf(number);
    const results = await Promise.all([confirmReturn(line, 1, 'أخرى'), confirmReturn(line, 1, 'أخرى')]);
    expect(results.map((r) => r.ok).sort()).toEqual([false, true]);
    expect(results.find((r) => !r.ok)).toMatchObject({ level: 'warning', stale: true });
    expect(await sql(serve, 'SELECT COUNT(*) AS n FROM returns WHERE invoice_number = $1', [number])).toEqual([{ n: 1 }]);
    expect(await stockOf(p.id)).toBe(5);
    expect(await sql(serve, 'SELECT total, profit FROM invoices WHERE invoice_number = $1', [number])).toEqual([{ total: 0, profit: 0 }]);
  });

  test.each([
    // Only a refund that pays cash needs a shift: one sold in cash, or past the customer's debt.
    { sold: 'sold in cash', debt: null, refund: 12.6, outcome: 'refused' },
    { sold: 'sold on account, wholly off a debt of 12.60', debt: 12.6, refund: 12.6, outcome: 'returned' },
    { sold: 'sold on account, 5.00 off the debt and 7.60 in cash', debt: 5, refund: 12.6, outcome: 'refused' },
  ] as const)('with no shift open on this till, a return $sold is $outcome', async ({ debt, refund, outcome }) => {
    const p = await addProduct(`شاش ${debt}`, refund, 10, 10);
    const customer = `عميل ${debt}`;
    if (debt !== null) await run(serve, 'INSERT INTO customers (name) VALUES ($1)', [customer]);
    const number = await sell([{ type: 'add', product: p, quantity: 1 }], debt === null ? {} : { onAccountTo: customer });
    if (debt !== null) await run(serve, 'UPDATE customers SET balance = $1 WHERE name = $2', [debt, customer]);
    const [line] = await linesOf(number);
    // This till's shift is closed; another till's open shift does not count.
    await run(serve, "UPDATE shifts SET status = 'closed' WHERE id = $1", [shiftId]);
    const other = (await run(serve, "INSERT INTO shifts (opening_cash, status, device_id) VALUES (0, 'open', 'another-till')")).lastInsertId;
    try {
      const out = await confirmReturn(line, 1, 'تالف');
      if (outcome === 'refused') {
        expect(out).toEqual({ ok: false, level: 'warning', message: NO_SHIFT.ar });
        expect(await sql(serve, 'SELECT COUNT(*) AS n FROM returns WHERE invoice_number = $1', [number])).toEqual([{ n: 0 }]);
        expect(await stockOf(p.id)).toBe(9);
        expect(await sql(serve, 'SELECT total FROM invoices WHERE invoice_number = $1', [number])).toEqual([{ total: refund }]);
        if (debt !== null) expect(await sql(serve, 'SELECT balance FROM customers WHERE name = $1', [customer])).toEqual([{ balance: debt }]);
      } else {
        expect(out.ok).toBe(true);
        expect(await sql(serve, 'SELECT refund_method, account_refund, shift_id FROM returns WHERE invoice_number = $1', [number])).toEqual([
          { refund_method: 'account', account_refund: refund, shift_id: null },
        ]);
        expect(await sql(serve, 'SELECT balance FROM customers WHERE name = $1', [customer])).toEqual([{ balance: 0 }]);
      }
    } finally {
      await run(serve, 'DELETE FROM shifts WHERE id = $1', [other]);
      await run(serve, "UPDATE shifts SET status = 'open' WHERE id = $1", [shiftId]);
    }
  });

  test.each([
    [0, 'الكمية يجب أن تكون بين 1 و 3'],
    [4, 'الكمية يجب أن تكون بين 1 و 3'],
    [-1, 'الكمية يجب أن تكون بين 1 و 3'],
  ])('a quantity of %s is refused before anything is written', async (q, message) => {
    const p = await addProduct(`صنف-${q}`, 1, 0, 10);
    const number = await sell([{ type: 'add', product: p, quantity: 3 }]);
    const [line] = await linesOf(number);
    expect(await confirmReturn(line, q, 'أخرى')).toEqual({ ok: false, level: 'warning', message });
    expect(await sql(serve, 'SELECT COUNT(*) AS n FROM returns WHERE invoice_number = $1', [number])).toEqual([{ n: 0 }]);
  });

  test('only completed invoices are found; an invoice of many lines comes whole', async () => {
    const p = await addProduct('مسمار', 1, 0.5, 1000);
    const held = await sell([{ type: 'add', product: p, quantity: 1 }]);
    await run(serve, "UPDATE invoices SET status = 'held' WHERE invoice_number = $1", [held]);
    expect(await findReturnableLines(held)).toEqual([]);
    expect(await findReturnableLines('   ')).toBeNull();

    const products = await Promise.all(Array.from({ length: 30 }, (_, i) => addProduct(`قطعة ${i}`, 1, 0, 10)));
    const big = await sell(products.map((product) => ({ type: 'add', product, quantity: 1 }) as CartAction));
    expect((await findReturnableLines(big))!.length).toBe(30);
  });
});

test('a whole number finds only its invoice; a part of numbers offers whole invoices while they fit in 20 lines', async () => {
  for (const number of ['MULTI-1', 'MULTI-12', 'MULTI-123']) {
    const id = (await run(serve, "INSERT INTO invoices (invoice_number, total, status) VALUES ($1, 8, 'completed')", [number])).lastInsertId;
    for (let i = 0; i < 8; i++)
      await run(serve, "INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, total) VALUES ($1, 'x', 1, 1, 1)", [id]);
  }
  const invoicesOf = async (text: string) => [...new Set((await findReturnableLines(text))!.map((l) => l.invoice_number))];
  expect(await invoicesOf('MULTI-1')).toEqual(['MULTI-1']);
  expect(await invoicesOf(' MULTI-12 ')).toEqual(['MULTI-12']);
  expect(await invoicesOf('ULTI')).toEqual(['MULTI-1', 'MULTI-12']);
});

describe('the list', () => {
  test('today is the local day: a return just after local midnight counts, one just before does not', async () => {
    const original = process.env.TZ;
    process.env.TZ = 'Africa/Cairo';
    try {
      await run(serve, 'DELETE FROM returns');
      const now = new Date('2025-06-11T09:00:00Z'); // noon in Cairo
      for (const [name, at] of [['before', '2025-06-10 20:59:59'], ['after', '2025-06-10 21:00:00'], ['late', '2025-06-11 20:59:59']])
        await run(serve, "INSERT INTO returns (product_name, quantity, unit_price, total, reason, created_at) VALUES ($1, 1, 1, 1, 'x', $2)", [name, at]);
      expect((await loadReturns('today', now)).map((r) => r.product_name)).toEqual(['late', 'after']);
      expect((await loadReturns('week', now)).map((r) => r.product_name)).toEqual(['late', 'after', 'before']);
    } finally {
      process.env.TZ = original;
    }
  });
});
