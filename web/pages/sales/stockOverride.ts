// The stock override: what waits while a manager's PIN is asked for, the texts of the PIN pad,
// the check of a manager's PIN and the activity row that a granted override leaves.
import { getDb } from '../../core/data';
import { createPinAttemptGuard, findUserByPin, pinWaitText } from '../../auth';
import { baseQuantityInCart, countText, lineFactor, type Cart, type CartAction, type CartProduct } from './cart';

type SellingUnit = Extract<CartAction, { type: 'addUnit' }>['unit'];

export type StockOverrideRequest =
  | { type: 'add'; product: CartProduct; weight?: number }
  /** A selling unit found by its barcode; checked in base units like the product itself. */
  | { type: 'addUnit'; product: CartProduct; unit: SellingUnit }
  /** A scale label's weight: a line of its own, checked with the product's other lines. */
  | { type: 'addWeighed'; product: CartProduct; weight: number }
  | { type: 'update'; product: CartProduct; productId: number; delta: number; lineIndex: number }
  | { type: 'set'; product: CartProduct; productId: number; newQty: number; lineIndex: number };

/** Administrators and managers override without a PIN; any other role, or none, is a cashier. */
export function overridesWithoutPin(role: string | null | undefined): boolean {
  return role === 'admin' || role === 'manager';
}

/** What the cart holds and what it would hold after the add (base units for a selling unit). */
export const addDetail = (inCart: number, added = 1) => `في السلة: ${countText(inCart)} — الكمية الجديدة: ${countText(inCart + added)}`;
export const askedDetail = (qty: number) => `الكمية المطلوبة: ${countText(qty)}`;
export const stepDetail = (qty: number) => `الكمية الجديدة: ${countText(qty)}`;

/**
 * The detail of a line changed to `qty` of its own unit: a selling unit's in base units, as the
 * stock is counted (the cart's whole quantity of the product now and after the change).
 */
export function changedLineDetail(cart: Cart, index: number, qty: number, plain: (qty: number) => string): string {
  const line = cart[index];
  const factor = lineFactor(line);
  if (factor === 1) return plain(qty);
  const inCart = baseQuantityInCart(cart, line.product.id);
  return addDetail(inCart, baseQuantityInCart(cart, line.product.id, index) + qty * factor - inCart);
}

/** The text the PIN pad shows: the product, its stock and what was asked. */
export function overrideReason(product: CartProduct, detail: string): string {
  return `⚠️ ${product.name_ar}\nالمخزون المتاح: ${countText(Number(product.stock_qty) || 0)}\n${detail}`;
}

export const WRONG_MANAGER_PIN = 'PIN غير صحيح أو ليس لديه صلاحية';
export const PIN_CHECK_FAILED = 'خطأ في التحقق';

export type ManagerCheck = { ok: true; id: number; name: string } | { ok: false; error: string };

interface ManagerRow {
  id: number;
  name: string;
  pin: string;
  role: string;
}

/**
 * Wrong PINs at the till's PIN pad wait like sign-in, on a count of their own, so a cashier's
 * slips at the pad never lock anyone out of signing in.
 */
export const managerPinGuard = createPinAttemptGuard('pos-manager-pin-attempts');

/**
 * Checks a four-digit PIN against the active administrators and managers. No PIN is checked
 * while a wait after wrong PINs runs.
 */
export async function checkManagerPin(pin: string): Promise<ManagerCheck> {
  const waiting = managerPinGuard.remainingMs();
  if (waiting > 0) return { ok: false, error: pinWaitText(waiting) };
  let rows: ManagerRow[];
  try {
    const db = await getDb();
    rows = await db.select<ManagerRow>(
      "SELECT id, name, pin, role FROM users WHERE is_active = 1 AND role IN ('admin', 'manager')",
    );
  } catch {
    return { ok: false, error: PIN_CHECK_FAILED };
  }
  const owner = await findUserByPin(rows, pin);
  if (!owner) {
    const wait = managerPinGuard.recordFailure();
    return { ok: false, error: wait > 0 ? pinWaitText(wait) : WRONG_MANAGER_PIN };
  }
  managerPinGuard.recordSuccess();
  return { ok: true, id: owner.user.id, name: owner.user.name };
}

/** Writes the activity row of a granted override; its failure is ignored. */
export async function logStockOverride(request: StockOverrideRequest, userId: number, userName: string): Promise<void> {
  const productId = request.product?.id ?? ('productId' in request ? request.productId : 0) ?? 0;
  try {
    const db = await getDb();
    await db.execute(
      'INSERT INTO activity_log (action, details, entity_type, entity_id, user_id) VALUES ($1, $2, $3, $4, $5)',
      [
        'stock_override',
        `تجاوز المخزون بصلاحية ${userName} — ${request.product?.name_ar || 'منتج'}`,
        'product',
        productId,
        userId,
      ],
    );
  } catch {
    /* the override applies anyway */
  }
}
