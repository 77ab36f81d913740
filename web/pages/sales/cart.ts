// The sales cart: line records, the pure reducer that adds, steps, sets and removes lines, and
// the figures derived from the cart. Nothing here touches the database or the screen.
import type { Product, ProductUnit } from '../../core/data';
import { leadingNumber } from '../../core/storeSettings';
import { cents, clean, roundMoney } from '../../core/format';
import { isWeighedUnit } from './receipt';

export { isWeighedUnit };

/** A product row as the cart keeps it (a quick item is a made-up record with a negative id). */
export type CartProduct = Pick<
  Product,
  'id' | 'name_ar' | 'name_en' | 'sku' | 'barcode' | 'category_id' | 'cost_price' | 'sell_price' | 'stock_qty' | 'min_stock' | 'unit' | 'image_path'
> &
  Partial<Product>;

export interface CartLine {
  product: CartProduct;
  /** In the line's own unit: base units, selling units, or the weighed unit. */
  quantity: number;
  discount: number;
  unit_id?: number;
  unit_name?: string;
  conversion_factor?: number;
  unit_sell_price?: number;
  unit_cost_price?: number;
  /** Price of one of the line's units at the selected price tier, when the tier sets one. */
  tier_price?: number;
}

export type Cart = CartLine[];

/** The decimal number at the start of a typed text, or null when it does not start with one. */
export function readTypedNumber(text: string | null | undefined): number | null {
  if (text === null || text === undefined) return null;
  const n = leadingNumber(String(text), NaN);
  return Number.isFinite(n) ? n : null;
}

const has = (v: number | null | undefined): v is number => v !== undefined && v !== null;

/** The line's own (retail) price: the selling unit's price, else the product's. */
export function retailPrice(line: CartLine): number {
  return has(line.unit_sell_price) ? Number(line.unit_sell_price) : Number(line.product.sell_price) || 0;
}

/** The price charged for one of the line's units: the tier's price when set, else its own. */
export function linePrice(line: CartLine): number {
  return has(line.tier_price) ? Number(line.tier_price) : retailPrice(line);
}

export function lineCost(line: CartLine): number {
  return has(line.unit_cost_price) ? Number(line.unit_cost_price) : Number(line.product.cost_price) || 0;
}

export function lineAmount(line: CartLine): number {
  return linePrice(line) * line.quantity - (line.discount || 0);
}

/** Base units in one of the line's units (1 for a line without a selling unit). */
export function lineFactor(line: CartLine): number {
  const f = Number(line.conversion_factor);
  return line.unit_id !== undefined && line.unit_id !== null && Number.isFinite(f) && f > 0 ? f : 1;
}

export const isQuickItem = (product: { id: number }) => product.id < 0;

/** The first line of a product that has no selling unit. */
export function baseLineIndex(cart: Cart, productId: number): number {
  return cart.findIndex((l) => l.product.id === productId && (l.unit_id === undefined || l.unit_id === null));
}

/** An unregistered item sold by name and price; never written to products. */
export function makeQuickItem(name: string, price: number, now = Date.now()): CartProduct {
  return {
    id: -now,
    name_ar: name,
    name_en: name,
    sku: '',
    barcode: '',
    category_id: null,
    category_name: '',
    cost_price: 0,
    sell_price: price,
    stock_qty: 9999,
    min_stock: 0,
    unit: 'piece',
    image_path: null,
    is_active: 1,
  };
}

/** Round to two decimals, halves up. */
export function round2(value: number): number {
  return Math.round(100 * value) / 100;
}

export { cents, roundMoney };

/** A count as a plain number: at most three decimals, no trailing zeros, no binary noise. */
export function countText(value: number): string {
  return String(Math.round(clean(value) * 1000) / 1000);
}

export function stepSize(product: CartProduct): number {
  return isWeighedUnit(product.unit) ? 0.1 : 1;
}

export type CartAction =
  /** A product at its base unit: merges into its first base line. */
  | { type: 'add'; product: CartProduct; quantity: number }
  /** A selling unit found by its barcode: merges on product and unit. */
  | { type: 'addUnit'; product: CartProduct; unit: Pick<ProductUnit, 'id' | 'unit_name' | 'conversion_factor' | 'sell_price' | 'cost_price'> }
  /** A weighed label: always a line of its own. */
  | { type: 'addWeighed'; product: CartProduct; weight: number }
  | { type: 'addQuick'; product: CartProduct }
  | { type: 'step'; index: number; delta: number }
  | { type: 'set'; index: number; quantity: number }
  | { type: 'remove'; index: number }
  | { type: 'clear' }
  | { type: 'replace'; cart: Cart };

/** Applies one change to the latest cart; gives a new list and never mutates the old one. */
export function cartReducer(cart: Cart, action: CartAction): Cart {
  switch (action.type) {
    case 'add': {
      const i = baseLineIndex(cart, action.product.id);
      if (i >= 0) return cart.map((l, j) => (j === i ? { ...l, quantity: l.quantity + action.quantity } : l));
      return [...cart, { product: action.product, quantity: action.quantity, discount: 0 }];
    }
    case 'addUnit': {
      const { product, unit } = action;
      const i = cart.findIndex((l) => l.product.id === product.id && l.unit_id === unit.id);
      if (i >= 0) return cart.map((l, j) => (j === i ? { ...l, quantity: l.quantity + 1 } : l));
      const factor = Number(unit.conversion_factor);
      return [
        ...cart,
        {
          product,
          quantity: 1,
          discount: 0,
          unit_id: unit.id,
          unit_name: unit.unit_name,
          conversion_factor: factor,
          unit_sell_price: has(unit.sell_price) ? Number(unit.sell_price) : (Number(product.sell_price) || 0) * factor,
          unit_cost_price: has(unit.cost_price) ? Number(unit.cost_price) : (Number(product.cost_price) || 0) * factor,
        },
      ];
    }
    case 'addWeighed':
      return [...cart, { product: action.product, quantity: action.weight, discount: 0 }];
    case 'addQuick':
      return [...cart, { product: action.product, quantity: 1, discount: 0 }];
    case 'step': {
      const line = cart[action.index];
      if (!line) return cart;
      const next = round2(line.quantity + action.delta * stepSize(line.product));
      if (next <= 0) return cart.filter((_, j) => j !== action.index);
      return cart.map((l, j) => (j === action.index ? { ...l, quantity: next } : l));
    }
    case 'set': {
      if (!cart[action.index]) return cart;
      if (!(action.quantity > 0)) return cart.filter((_, j) => j !== action.index);
      return cart.map((l, j) => (j === action.index ? { ...l, quantity: action.quantity } : l));
    }
    case 'remove':
      return cart.filter((_, j) => j !== action.index);
    case 'clear':
      return [];
    case 'replace':
      return action.cart.slice();
  }
}

// ---------------------------------------------------------------- stock check

/** Base units of a product already in the cart, over all its lines (units times their factor). */
export function baseQuantityInCart(cart: Cart, productId: number, skipIndex = -1): number {
  let sum = 0;
  cart.forEach((l, i) => {
    if (i !== skipIndex && l.product.id === productId) sum += l.quantity * lineFactor(l);
  });
  return sum;
}

// Stock quantities are compared in thousandths of a base unit, so 0.1 + 0.2 against 0.3 passes.
const fitsStock = (needed: number, stock: number) => Math.round(needed * 1000) <= Math.round((Number(stock) || 0) * 1000);

/**
 * True when adding `baseQty` base units of the product may go ahead: quick items and products
 * in the override set always pass; otherwise what the cart already holds of the product, in
 * base units over all its lines, plus the addition must not exceed its stock.
 */
export function hasStockFor(cart: Cart, product: CartProduct, baseQty: number, overridden: ReadonlySet<number>): boolean {
  if (isQuickItem(product) || overridden.has(product.id)) return true;
  return fitsStock(baseQuantityInCart(cart, product.id) + baseQty, product.stock_qty);
}

/** True when the line at `index` may take `newQty` of its own unit. */
export function lineFitsStock(cart: Cart, index: number, newQty: number, overridden: ReadonlySet<number>): boolean {
  const line = cart[index];
  if (!line || isQuickItem(line.product) || overridden.has(line.product.id)) return true;
  return fitsStock(baseQuantityInCart(cart, line.product.id, index) + newQty * lineFactor(line), line.product.stock_qty);
}

// ---------------------------------------------------------------- figures

export interface CartTotals {
  subtotal: number;
  /** The coupon amount that applies, never more than the subtotal. */
  coupon: number;
  tax: number;
  /**
   * What the customer is asked to pay: subtotal − coupon + tax rounded once to two decimals. The
   * same value is shown, preset as paid, checked against the paid amount, charged and printed.
   */
  total: number;
  profit: number;
  itemCount: number;
}

/** The sum of the lines' amounts, before any coupon and tax. */
export function cartSubtotal(cart: Cart): number {
  let subtotal = 0;
  for (const l of cart) subtotal += lineAmount(l);
  return subtotal;
}

export function cartTotals(cart: Cart, couponAmount: number, taxRate: number): CartTotals {
  const subtotal = cartSubtotal(cart);
  let profit = 0;
  let itemCount = 0;
  for (const l of cart) {
    profit += (linePrice(l) - lineCost(l)) * l.quantity - (l.discount || 0);
    itemCount += l.quantity;
  }
  const coupon = Math.max(0, Math.min(couponAmount || 0, subtotal));
  const tax = (subtotal - coupon) * ((taxRate || 0) / 100);
  return { subtotal, coupon, tax, total: roundMoney(subtotal - coupon + tax), profit, itemCount };
}

/** Paid covers the total when it does in whole cents (the preset two-decimal total always does). */
export function paidCovers(paid: number, total: number): boolean {
  return cents(paid) >= cents(total);
}

/** Change given back: paid less total, never below 0, in whole cents. */
export function changeDue(paid: number, total: number): number {
  return Math.max(0, cents(paid) - cents(total)) / 100;
}
