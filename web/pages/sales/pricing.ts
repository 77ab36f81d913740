// Price tiers at the till: each line is charged its unit row's price for the selected tier
// (retail, wholesale or half wholesale). A line whose product has no unit row keeps its own price.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getDb, getUnitPrice, type ProductUnit } from '../../core/data';
import { isQuickItem, retailPrice, type Cart, type CartLine } from './cart';

export type PriceTier = 'retail' | 'wholesale' | 'half_wholesale';

/** Unit rows by product id; a product without rows maps to an empty list. */
export type UnitRows = ReadonlyMap<number, readonly ProductUnit[]>;

/** Reads the unit rows of the given products in one statement. */
export async function loadUnitRows(productIds: readonly number[]): Promise<Map<number, ProductUnit[]>> {
  const ids = [...new Set(productIds.filter((id) => id > 0))];
  const out = new Map<number, ProductUnit[]>(ids.map((id) => [id, []]));
  if (ids.length === 0) return out;
  const db = await getDb();
  const rows = await db.select<ProductUnit>(
    'SELECT * FROM product_units WHERE product_id IN (SELECT value FROM json_each($1)) ORDER BY product_id, sort_order, conversion_factor',
    [JSON.stringify(ids)],
  );
  for (const row of rows) out.get(row.product_id)?.push(row);
  return out;
}

/** The unit row a line is sold in: its selling unit, or for a base line the product's base unit. */
export function lineUnitRow(line: CartLine, rows: UnitRows): ProductUnit | null {
  const list = rows.get(line.product.id) ?? [];
  if (line.unit_id !== undefined && line.unit_id !== null) return list.find((u) => u.id === line.unit_id) ?? null;
  return list.find((u) => Number(u.is_base_unit) === 1) ?? list.find((u) => Number(u.conversion_factor) === 1) ?? null;
}

/**
 * The cart as charged at a tier: every line carries the tier's price of its unit row in
 * `tier_price`; retail, quick items and lines without a unit row keep their own price.
 */
export function priceCart(cart: Cart, tier: PriceTier, rows: UnitRows): Cart {
  return cart.map((line) => {
    const { tier_price: _old, ...own } = line;
    if (tier === 'retail' || isQuickItem(line.product)) return _old === undefined ? line : own;
    const row = lineUnitRow(line, rows);
    if (!row) return _old === undefined ? line : own;
    // The line's own price stands in for the unit's retail price, so retail never changes here.
    const price = getUnitPrice({ ...row, sell_price: retailPrice(line) }, tier, Number(line.product.sell_price) || 0);
    return { ...own, tier_price: Number(price) };
  });
}

/**
 * Keeps the unit rows of the products in the cart at hand and gives the cart priced at the tier.
 * `settled` waits for rows still being read and gives the cart priced with them.
 */
export function useTierPricing(cart: Cart, tier: PriceTier) {
  const [rows, setRows] = useState<UnitRows>(new Map());
  const rowsRef = useRef<Map<number, ProductUnit[]>>(new Map());
  const cartRef = useRef(cart);
  cartRef.current = cart;
  const tierRef = useRef(tier);
  tierRef.current = tier;

  const fetchMissing = useCallback(async () => {
    const missing = cartRef.current.map((l) => l.product.id).filter((id) => id > 0 && !rowsRef.current.has(id));
    if (missing.length === 0) return;
    let loaded: Map<number, ProductUnit[]>;
    try {
      loaded = await loadUnitRows(missing);
    } catch {
      // Unreadable rows: these lines keep their own price.
      loaded = new Map(missing.map((id) => [id, []]));
    }
    const next = new Map(rowsRef.current);
    loaded.forEach((v, k) => next.set(k, v));
    rowsRef.current = next;
    setRows(next);
  }, []);

  useEffect(() => {
    void fetchMissing();
  }, [cart, fetchMissing]);

  const priced = useMemo(() => priceCart(cart, tier, rows), [cart, tier, rows]);

  const settled = useCallback(async (): Promise<Cart> => {
    await fetchMissing();
    return priceCart(cartRef.current, tierRef.current, rowsRef.current);
  }, [fetchMissing]);

  /** Forget the rows read so far (after a sale, so edited prices are read again). */
  const forget = useCallback(() => {
    rowsRef.current = new Map();
    setRows(rowsRef.current);
  }, []);

  return { priced, settled, forget };
}
