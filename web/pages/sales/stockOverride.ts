// The stock override: what waits while a manager's PIN is asked for, the texts of the PIN pad,
// the check of a manager's PIN and the activity row that a granted override leaves.
import { getDb } from '../../core/data';
import { findUserByPin, pinAttemptGuard, pinWaitText } from '../../auth';
import type { CartProduct } from './cart';

export type StockOverrideRequest =
  | { type: 'add'; product: CartProduct; weight?: number }
  | { type: 'update'; product: CartProduct; productId: number; delta: number; lineIndex: number }
  | { type: 'set'; product: CartProduct; productId: number; newQty: number; lineIndex: number };

/** Administrators and managers override without a PIN; any other role, or none, is a cashier. */
export function overridesWithoutPin(role: string | null | undefined): boolean {
  return role === 'admin' || role === 'manager';
}

export const addDetail = (inCart: number) => `في السلة: ${inCart} — الكمية الجديدة: ${inCart + 1}`;
export const askedDetail = (qty: number) => `الكمية المطلوبة: ${qty}`;
export const stepDetail = (qty: number) => `الكمية الجديدة: ${qty}`;

/** The text the PIN pad shows: the product, its stock and what was asked. */
export function overrideReason(product: CartProduct, detail: string): string {
  return `⚠️ ${product.name_ar}\nالمخزون المتاح: ${product.stock_qty}\n${detail}`;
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
 * Checks a four-digit PIN against the active administrators and managers. Wrong PINs count
 * towards the same wait as sign-in, and no PIN is checked while that wait runs.
 */
export async function checkManagerPin(pin: string): Promise<ManagerCheck> {
  const waiting = pinAttemptGuard.remainingMs();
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
    const wait = pinAttemptGuard.recordFailure();
    return { ok: false, error: wait > 0 ? pinWaitText(wait) : WRONG_MANAGER_PIN };
  }
  pinAttemptGuard.recordSuccess();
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
