// Held carts: parked carts kept in the setting `held_orders` as a JSON array, oldest first, so
// they survive a restart and are shared by every user of the installation.
import { getConfigSync, setConfig } from '../../core/config';
import { lineAmount, type Cart } from './cart';

export interface HeldCart {
  id: string;
  cart: Cart;
  customerName: string;
  /** The customer picked for the cart; absent in carts held before picks were kept. */
  customerId?: number | null;
  timestamp: number;
}

export const HELD_ORDERS_KEY = 'held_orders';

function isHeldCart(v: unknown): v is HeldCart {
  const h = v as HeldCart | null;
  return !!h && typeof h === 'object' && typeof h.id === 'string' && Array.isArray(h.cart);
}

/** The held list from the settings cache; an empty or unreadable value gives an empty list. */
export function loadHeldCarts(): HeldCart[] {
  const text = getConfigSync(HELD_ORDERS_KEY, '');
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isHeldCart) : [];
  } catch {
    return [];
  }
}

/** Stores the whole list; the settings cache keeps it even when the write fails. */
export function saveHeldCarts(list: readonly HeldCart[]): Promise<boolean> {
  return setConfig(HELD_ORDERS_KEY, JSON.stringify(list));
}

export function makeHeldCart(cart: Cart, customerName: string, now = Date.now(), customerId: number | null = null): HeldCart {
  return { id: `HOLD-${now}`, cart: cart.map((l) => ({ ...l })), customerName, customerId, timestamp: now };
}

/** Amount of a held cart at the prices it was held with. */
export function heldAmount(held: HeldCart): number {
  return held.cart.reduce((sum, l) => sum + lineAmount(l), 0);
}

export const holdToast = (count: number) => `تم تعليق الفاتورة (${count} معلقة)`;
export const RESTORED_TEXT = 'تم استعادة الفاتورة';
