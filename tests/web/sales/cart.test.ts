import { describe, expect, test } from 'vitest';
import {
  cartReducer,
  cartTotals,
  changeDue,
  countText,
  hasStockFor,
  lineFitsStock,
  makeQuickItem,
  paidCovers,
  readTypedNumber,
  type Cart,
  type CartAction,
  type CartProduct,
} from '../../../web/pages/sales/cart';
import { parseWeightBarcode } from '../../../web/pages/sales/lookup';
import { couponAmount, couponLapse, judgeCoupon, type CouponRow } from '../../../web/pages/sales/coupons';
import { priceCart, type UnitRows } from '../../../web/pages/sales/pricing';
import type { ProductUnit } from '../../../web/core/data';
import { invoiceLines } from '../../../web/pages/sales/sale';
import { canComplete } from '../../../web/pages/sales/PaymentDialog';
import { overridesWithoutPin } from '../../../web/pages/sales/stockOverride';
import { stockBadge } from '../../../web/pages/sales/SalesPage';

const product = (id: number, over: Partial<CartProduct> = {}): CartProduct => ({
  id,
  name_ar: `P${id}`,
  name_en: `P${id}`,
  sku: '',
  barcode: '',
  category_id: null,
  cost_price: 6,
  sell_price: 10,
  stock_qty: 100,
  min_stock: 0,
  unit: 'piece',
  image_path: null,
  ...over,
});

const P1 = product(1, { sell_price: 10, cost_price: 6 });
const P2 = product(2, { sell_price: 25.5, cost_price: 20 });
const W = product(3, { sell_price: 40, cost_price: 30, unit: 'kg', sku: '12345' });
const BOX = { id: 70, unit_name: 'علبة', conversion_factor: 12, sell_price: null, cost_price: null };

const run = (actions: CartAction[], start: Cart = []) => actions.reduce(cartReducer, start);

describe('cart totals', () => {
  test.each([
    {
      name: 'P1 three times and P2 once at 14 %',
      actions: [
        { type: 'add', product: P1, quantity: 1 },
        { type: 'add', product: P1, quantity: 1 },
        { type: 'add', product: P1, quantity: 1 },
        { type: 'add', product: P2, quantity: 1 },
      ] as CartAction[],
      coupon: 0,
      rate: 14,
      want: { subtotal: '55.50', tax: '7.77', total: '63.27', profit: '17.50', lines: 2 },
    },
    {
      name: 'weighed label, quick item and a coupon of 10 without tax',
      actions: [
        { type: 'addWeighed', product: W, weight: 1.5 },
        { type: 'addQuick', product: makeQuickItem('كيس ثلج', 5, 1000) },
      ] as CartAction[],
      coupon: 10,
      rate: 0,
      want: { subtotal: '65.00', tax: '0.00', total: '55.00', profit: '20.00', lines: 2 },
    },
    {
      name: 'a box of 12 without its own prices takes the product price times the factor',
      actions: [
        { type: 'addUnit', product: P1, unit: BOX },
        { type: 'addUnit', product: P1, unit: BOX },
      ] as CartAction[],
      coupon: 0,
      rate: 0,
      want: { subtotal: '240.00', tax: '0.00', total: '240.00', profit: '96.00', lines: 1 },
    },
    {
      name: 'a coupon above the subtotal takes the subtotal and no more',
      actions: [{ type: 'add', product: P1, quantity: 1 }] as CartAction[],
      coupon: 50,
      rate: 14,
      want: { subtotal: '10.00', tax: '0.00', total: '0.00', profit: '4.00', lines: 1 },
    },
  ])('$name', ({ actions, coupon, rate, want }) => {
    const cart = run(actions);
    const t = cartTotals(cart, coupon, rate);
    expect({
      subtotal: t.subtotal.toFixed(2),
      tax: t.tax.toFixed(2),
      total: t.total.toFixed(2),
      profit: t.profit.toFixed(2),
      lines: cart.length,
    }).toEqual(want);
  });

  test('a unit price of 0 stays 0; a stored cost of 0 is not replaced', () => {
    const cart = run([{ type: 'addUnit', product: P1, unit: { ...BOX, sell_price: 0, cost_price: 0 } }]);
    expect(cart[0].unit_sell_price).toBe(0);
    expect(cartTotals(cart, 0, 0).subtotal).toBe(0);
  });

  test('a 10 % coupon fixed at a subtotal of 200 stays 20 when lines are added', () => {
    const base = run([{ type: 'add', product: product(9, { sell_price: 200 }), quantity: 1 }]);
    const c = couponAmount({ type: 'percentage', value: 10 }, cartTotals(base, 0, 0).subtotal);
    expect(c).toBe(20);
    const more = run([{ type: 'add', product: P1, quantity: 1 }], base);
    expect(cartTotals(more, c, 0).coupon).toBe(20);
  });
});

describe('cart lines', () => {
  test.each([
    { name: 'minus on 1 removes the line', start: 1, unit: 'piece', delta: -1, want: null },
    { name: 'minus on a weighed 0.05 removes the line', start: 0.05, unit: 'kg', delta: -1, want: null },
    { name: 'plus on a weighed 1.25 gives 1.35', start: 1.25, unit: 'kg', delta: 1, want: 1.35 },
    { name: 'plus on a piece line of 2 gives 3', start: 2, unit: 'piece', delta: 1, want: 3 },
  ])('$name', ({ start, unit, delta, want }) => {
    const cart = run([
      { type: 'add', product: product(5, { unit }), quantity: start },
      { type: 'step', index: 0, delta },
    ]);
    expect(cart.length ? cart[0].quantity : null).toBe(want);
  });

  test.each([
    ['0', 0],
    ['-2', 0],
    ['', 0],
    ['abc', 0],
    [' 2.5kg', 1],
  ])('typing %j leaves %i line(s)', (text, lines) => {
    const value = readTypedNumber(text);
    const cart = run([
      { type: 'add', product: P1, quantity: 1 },
      { type: 'set', index: 0, quantity: value ?? NaN },
    ]);
    expect(cart.length).toBe(lines);
    if (lines) expect(cart[0].quantity).toBe(2.5);
  });

  test('two labels of one product are two lines; changing one leaves the other', () => {
    let cart = run([
      { type: 'addWeighed', product: W, weight: 1.5 },
      { type: 'addWeighed', product: W, weight: 0.75 },
    ]);
    expect(cart.map((l) => l.quantity)).toEqual([1.5, 0.75]);
    cart = run([{ type: 'step', index: 1, delta: 1 }, { type: 'set', index: 0, quantity: 2 }], cart);
    expect(cart.map((l) => l.quantity)).toEqual([2, 0.85]);
    cart = run([{ type: 'remove', index: 0 }], cart);
    expect(cart.map((l) => l.quantity)).toEqual([0.85]);
  });

  test('a card click grows the piece line, a box scan the box line, and a box-only product gets a new piece line', () => {
    let cart = run([
      { type: 'addUnit', product: P1, unit: BOX },
      { type: 'add', product: P1, quantity: 1 },
    ]);
    expect(cart.map((l) => [l.unit_id ?? null, l.quantity])).toEqual([
      [70, 1],
      [null, 1],
    ]);
    cart = run([{ type: 'add', product: P1, quantity: 1 }, { type: 'addUnit', product: P1, unit: BOX }], cart);
    expect(cart.map((l) => [l.unit_id ?? null, l.quantity])).toEqual([
      [70, 2],
      [null, 2],
    ]);
  });

  test('two quick items of the same name stay two lines with negative ids', () => {
    const cart = run([
      { type: 'addQuick', product: makeQuickItem('كيس ثلج', 5, 1) },
      { type: 'addQuick', product: makeQuickItem('كيس ثلج', 5, 2) },
    ]);
    expect(cart.map((l) => l.product.id)).toEqual([-1, -2]);
  });

  test('the reducer never changes the list it was given', () => {
    const start = run([{ type: 'add', product: P1, quantity: 1 }]);
    const frozen = JSON.stringify(start);
    run([{ type: 'add', product: P1, quantity: 1 }, { type: 'step', index: 0, delta: 1 }, { type: 'clear' }], start);
    expect(JSON.stringify(start)).toBe(frozen);
  });
});

describe('stock check in base units', () => {
  const S = product(8, { stock_qty: 24 });
  const none = new Set<number>();
  test.each([
    { name: 'empty cart, 24 of 24', cart: [] as CartAction[], add: 24, ok: true },
    { name: 'empty cart, 25 of 24', cart: [], add: 25, ok: false },
    { name: 'two boxes of 12 already hold all 24', cart: [{ type: 'addUnit', product: S, unit: BOX }, { type: 'addUnit', product: S, unit: BOX }], add: 1, ok: false },
    { name: 'one box and 11 pieces leave room for 1', cart: [{ type: 'addUnit', product: S, unit: BOX }, { type: 'add', product: S, quantity: 11 }], add: 1, ok: true },
    { name: 'weighed 0.1 + 0.2 within 0.3', cart: [{ type: 'addWeighed', product: { ...S, stock_qty: 0.3 }, weight: 0.1 }], add: 0.2, ok: true, stock: 0.3 },
  ] as { name: string; cart: CartAction[]; add: number; ok: boolean; stock?: number }[])('$name', ({ cart, add, ok, stock }) => {
    const p = stock === undefined ? S : { ...S, stock_qty: stock };
    expect(hasStockFor(run(cart), p, add, none)).toBe(ok);
  });

  test('quick items and overridden products always pass', () => {
    expect(hasStockFor([], makeQuickItem('x', 1), 1e6, none)).toBe(true);
    expect(hasStockFor([], { ...S, stock_qty: 0 }, 5, new Set([8]))).toBe(true);
  });

  test('raising a box line to 3 needs 36 base units and is refused at stock 24', () => {
    const cart = run([{ type: 'addUnit', product: S, unit: BOX }]);
    expect(lineFitsStock(cart, 0, 2, none)).toBe(true);
    expect(lineFitsStock(cart, 0, 3, none)).toBe(false);
  });
});

describe('weighed labels', () => {
  test.each([
    ['2567890150003', { productCode: '56789', weight: 1.5 }],
    ['2123450150003', { productCode: '12345', weight: 1.5 }],
    ['2123450000003', { productCode: '12345', weight: 0 }],
    ['2123451a34003', { productCode: '12345', weight: 0.001 }],
    ['212345x150003', null],
    ['1123450150003', null],
    ['212345015000', null],
  ])('%s', (text, want) => {
    expect(parseWeightBarcode(text)).toEqual(want);
  });
});

describe('coupon at the till', () => {
  const row = (over: Partial<CouponRow>): CouponRow => ({
    code: 'X',
    type: 'fixed',
    value: 10,
    min_purchase: 0,
    max_uses: 0,
    used_count: 0,
    end_date: null,
    is_active: 1,
    ...over,
  });
  test.each([
    { name: 'no row', coupon: undefined, subtotal: 100, want: 'كود الخصم غير صالح' },
    { name: 'used up', coupon: row({ max_uses: 5, used_count: 5 }), subtotal: 100, want: 'كود الخصم نفد' },
    { name: 'below minimum', coupon: row({ min_purchase: 50 }), subtotal: 49.99, want: 'الحد الأدنى: 50 EGP' },
    { name: 'fixed 10', coupon: row({ min_purchase: 50 }), subtotal: 65, want: 'تم تطبيق خصم 10 EGP', amount: 10 },
    { name: 'percentage 10 of 200', coupon: row({ type: 'percentage' }), subtotal: 200, want: 'تم تطبيق خصم 10%', amount: 20 },
    // The fixed amount is kept; the totals cap it at whatever the subtotal is at the moment.
    { name: 'fixed 100 on 30 keeps 100', coupon: row({ value: 100 }), subtotal: 30, want: 'تم تطبيق خصم 100 EGP', amount: 100 },
    { name: 'empty cart', coupon: row({ value: 50 }), subtotal: 0, want: 'السلة فارغة — أضف منتجات قبل تطبيق كود الخصم' },
  ])('$name', ({ coupon, subtotal, want, amount }) => {
    const r = judgeCoupon(coupon, subtotal, 'EGP');
    expect(r.message).toBe(want);
    if (amount !== undefined) expect(r.ok && r.amount).toBe(amount);
    else expect(r.ok).toBe(false);
  });
});

describe('a fixed coupon keeps its value as the cart changes', () => {
  test('fixed 50 applied at a subtotal of 10 takes 10 then, and 50 off a cart of 200', () => {
    const small = run([{ type: 'add', product: P1, quantity: 1 }]);
    const check = judgeCoupon({ code: 'F50', type: 'fixed', value: 50, min_purchase: 0, max_uses: 0, used_count: 0, end_date: null, is_active: 1 }, 10, 'EGP');
    const amount = check.ok ? check.amount : NaN;
    expect(cartTotals(small, amount, 0).coupon).toBe(10);
    const big = run([{ type: 'add', product: P1, quantity: 19 }], small);
    expect(cartTotals(big, amount, 0)).toMatchObject({ subtotal: 200, coupon: 50, total: 150 });
  });

  test.each([
    { name: 'no minimum', min: 0, subtotal: 0, lapse: false },
    { name: 'still at the minimum', min: 50, subtotal: 50, lapse: false },
    { name: 'below the minimum', min: 50, subtotal: 49.99, lapse: true },
    { name: 'cart emptied', min: 50, subtotal: 0, lapse: true },
  ])('minimum purchase at the till: $name', ({ min, subtotal, lapse }) => {
    const text = couponLapse({ code: 'MIN', type: 'fixed', value: 5, minPurchase: min }, subtotal, 'EGP');
    expect(text).toBe(lapse ? 'أُزيل كود الخصم MIN — الحد الأدنى: 50 EGP' : null);
  });
});

describe('price tiers', () => {
  const unitRow = (over: Partial<ProductUnit>): ProductUnit => ({
    id: 0,
    product_id: 1,
    unit_name: 'حبة',
    unit_name_en: null,
    barcode: null,
    conversion_factor: 1,
    sell_price: null,
    cost_price: null,
    wholesale_price: null,
    half_wholesale_price: null,
    is_base_unit: 0,
    is_default: 0,
    sort_order: 0,
    ...over,
  });
  // P1 (10) has a base row with tier prices and a box of 12 (110, wholesale 100); P2 has a base
  // row without tier prices; product 5 has no unit row at all.
  const rows: UnitRows = new Map([
    [1, [unitRow({ id: 11, is_base_unit: 1, sell_price: 10, wholesale_price: 8, half_wholesale_price: 9 }), unitRow({ id: 70, conversion_factor: 12, sell_price: 110, wholesale_price: 100 })]],
    [2, [unitRow({ id: 21, product_id: 2, is_base_unit: 1, sell_price: 25.5 })]],
    [5, []],
  ]);
  const P5 = product(5, { sell_price: 7 });
  const cart = run([
    { type: 'add', product: P1, quantity: 2 },
    { type: 'addUnit', product: P1, unit: { ...BOX, sell_price: 110 } },
    { type: 'add', product: P2, quantity: 1 },
    { type: 'add', product: P5, quantity: 1 },
    { type: 'addQuick', product: makeQuickItem('x', 4, 1) },
  ]);
  test.each([
    { tier: 'retail', prices: [10, 110, 25.5, 7, 4], subtotal: 166.5 },
    { tier: 'wholesale', prices: [8, 100, 25.5, 7, 4], subtotal: 152.5 },
    // A unit without a half-wholesale price falls back to its own retail price.
    { tier: 'half_wholesale', prices: [9, 110, 25.5, 7, 4], subtotal: 164.5 },
  ] as const)('$tier', ({ tier, prices, subtotal }) => {
    const priced = priceCart(cart, tier, rows);
    expect(priced.map((l) => invoiceLines([l])[0].unit_price)).toEqual(prices);
    expect(cartTotals(priced, 0, 0).subtotal).toBe(subtotal);
    // Switching back to retail gives the own prices again.
    expect(priceCart(priced, 'retail', rows).map((l) => invoiceLines([l])[0].unit_price)).toEqual([10, 110, 25.5, 7, 4]);
  });

  test('profit follows the charged price; costs stay', () => {
    const priced = priceCart(run([{ type: 'add', product: P1, quantity: 2 }]), 'wholesale', rows);
    expect(cartTotals(priced, 0, 0).profit).toBe((8 - 6) * 2);
  });
});

describe('the amount asked for is the shown total, and the preset always completes', () => {
  // Prices ending in .25 and .75 at 14 % gave totals like 2.565 that showed and were preset as
  // 2.56 while the check wanted 257 cents. Sweep prices, rates, quantities and coupons.
  const prices = [0.01, 0.05, 0.1, 0.25, 0.33, 0.99, 1.05, 2.25, 2.75, 3.3, 4.25, 5.75, 7.15, 8.75, 9.99, 12.5, 19.95, 33.33, 99.99, 1234.56];
  const rates = [0, 5, 10, 12.5, 14, 15, 17.5, 20];
  const quantities = [1, 2, 3, 0.125, 1.5, 7];
  const coupons = [0, 0.5, 1, 3.33];
  const cases: { price: number; rate: number; qty: number; coupon: number }[] = [];
  for (const price of prices) for (const rate of rates) for (const qty of quantities) for (const coupon of coupons) cases.push({ price, rate, qty, coupon });

  test('over every combination: shown, preset, covered, change', () => {
    const failures: string[] = [];
    for (const { price, rate, qty, coupon } of cases) {
      const cart = run([
        { type: 'add', product: product(1, { sell_price: price }), quantity: qty },
        { type: 'add', product: product(2, { sell_price: price }), quantity: 1 },
      ]);
      const t = cartTotals(cart, coupon, rate);
      const preset = t.total.toFixed(2);
      const exact = t.subtotal - t.coupon + t.tax;
      const change = changeDue(Number(preset) + 5, t.total);
      const ok =
        canComplete('cash', preset, t.total, false) &&
        !canComplete('cash', (Number(preset) - 0.01).toFixed(2), t.total, false) &&
        Number(preset) === t.total &&
        Math.abs(t.total - exact) <= 0.005 + 1e-9 &&
        change.toFixed(2) === '5.00' &&
        changeDue(Number(preset), t.total) === 0;
      if (!ok) failures.push(`${price}×${qty}+${price} at ${rate}% less ${coupon}: total ${t.total} preset ${preset} exact ${exact}`);
    }
    expect(failures).toEqual([]);
  });

  test.each([
    { price: 2.25, total: '2.57' },
    { price: 2.75, total: '3.14' },
    { price: 4.25, total: '4.85' },
    { price: 8.75, total: '9.98' },
    // 9.405 and 18.525 are held as 9.40499… and 18.52499…: still halves up on their decimal reading.
    { price: 8.25, total: '9.41' },
    { price: 16.25, total: '18.53' },
  ])('one item at $price with 14 % asks $total', ({ price, total }) => {
    const t = cartTotals(run([{ type: 'add', product: product(1, { sell_price: price }), quantity: 1 }]), 0, 14);
    expect(t.total.toFixed(2)).toBe(total);
    expect(canComplete('cash', total, t.total, false)).toBe(true);
  });
});

describe('counts as plain numbers', () => {
  test.each([
    [0.1 + 0.2, '0.3'],
    [1.1 * 12, '13.2'],
    [3, '3'],
    [2.5, '2.5'],
    [0.125, '0.125'],
    [1.0005, '1.001'],
    [0.0004, '0'],
  ])('%s → %s', (value, text) => {
    expect(countText(value)).toBe(text);
  });
});

describe('payment', () => {
  test.each([
    { total: 63.27, paid: '63.27', method: 'cash', ok: true },
    { total: 12.34, paid: '12.34', method: 'cash', ok: true },
    { total: 0.1 + 0.2, paid: '0.30', method: 'cash', ok: true },
    { total: 63.27, paid: '63.26', method: 'cash', ok: false },
    { total: 63.27, paid: '', method: 'visa', ok: true },
    { total: 63.27, paid: '', method: 'deferred', ok: true },
  ] as const)('$method paid $paid on $total → $ok', ({ total, paid, method, ok }) => {
    expect(canComplete(method, paid, total, false)).toBe(ok);
    expect(canComplete(method, paid, total, true)).toBe(false);
  });

  test('change in whole cents', () => {
    expect(changeDue(100, 63.27).toFixed(2)).toBe('36.73');
    expect(changeDue(100, 87.5)).toBe(12.5);
    expect(changeDue(10, 12)).toBe(0);
    expect(paidCovers(12.34, 12.34)).toBe(true);
    expect(paidCovers(2.56, 2.57)).toBe(false);
  });
});

describe('invoice lines', () => {
  test('unit lines carry their unit name, factor and price; quick items no product id', () => {
    const cart = run([
      { type: 'addUnit', product: P1, unit: { ...BOX, sell_price: 110 } },
      { type: 'step', index: 0, delta: 1 },
      { type: 'addQuick', product: makeQuickItem('كيس ثلج', 5, 7) },
    ]);
    expect(invoiceLines(cart)).toEqual([
      {
        product_id: 1,
        product_name: 'P1 (علبة)',
        quantity: 2,
        unit_price: 110,
        cost_price: 72,
        discount: 0,
        total: 220,
        profit: 76,
        unit_id: 70,
        unit_name: 'علبة',
        conversion_factor: 12,
      },
      {
        product_id: null,
        product_name: 'كيس ثلج',
        quantity: 1,
        unit_price: 5,
        cost_price: 0,
        discount: 0,
        total: 5,
        profit: 5,
        unit_id: null,
        conversion_factor: 1,
      },
    ]);
  });
});

describe('who overrides the stock check without a PIN', () => {
  test.each([
    ['admin', true],
    ['manager', true],
    ['cashier', false],
    [undefined, false],
    ['', false],
    ['Admin', false],
  ])('%s → %s', (role, free) => {
    expect(overridesWithoutPin(role)).toBe(free);
  });
});

describe('stock badge of a product card', () => {
  test.each([
    [{ stock_qty: 0, min_stock: 0, unit: 'piece' }, { text: 'نفد', tone: 'danger' }],
    [{ stock_qty: -2, min_stock: 0, unit: 'kg' }, { text: 'نفد', tone: 'danger' }],
    [{ stock_qty: 3, min_stock: 5, unit: 'piece' }, { text: '3 ', tone: 'warning' }],
    [{ stock_qty: 2.5, min_stock: 0, unit: 'kg' }, { text: '2.5 كغ', tone: 'success' }],
    [{ stock_qty: 7, min_stock: 7, unit: 'box' }, { text: '7 box', tone: 'warning' }],
  ])('%j', (p, want) => {
    expect(stockBadge(p)).toEqual(want);
  });
});
