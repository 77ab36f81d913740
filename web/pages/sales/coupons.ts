// Coupon codes at the till: the check of a typed code and the amount it takes off.
import { getDb } from '../../core/data';

export interface CouponRow {
  code: string;
  type: string;
  value: number;
  min_purchase: number | null;
  max_uses: number | null;
  used_count: number | null;
  end_date: string | null;
  is_active: number;
}

export type CouponCheck =
  | { ok: true; code: string; amount: number; message: string }
  | { ok: false; level: 'warning' | 'error'; message: string };

export const COUPON_INVALID = 'كود الخصم غير صالح';
export const COUPON_USED_UP = 'كود الخصم نفد';
export const COUPON_FAILED = 'خطأ في تطبيق الكوبون';

/** The amount a coupon takes off a subtotal: a percentage of it or a fixed sum, never more than the subtotal. */
export function couponAmount(coupon: Pick<CouponRow, 'type' | 'value'>, subtotal: number): number {
  const value = Number(coupon.value) || 0;
  const raw = coupon.type === 'percentage' ? (subtotal * value) / 100 : value;
  return Math.max(0, Math.min(raw, subtotal));
}

/** Decides whether a found coupon applies to a subtotal (pure; the row was read already). */
export function judgeCoupon(coupon: CouponRow | undefined, subtotal: number, currency: string): CouponCheck {
  if (!coupon) return { ok: false, level: 'warning', message: COUPON_INVALID };
  const maxUses = Number(coupon.max_uses) || 0;
  if (maxUses > 0 && (Number(coupon.used_count) || 0) >= maxUses) {
    return { ok: false, level: 'warning', message: COUPON_USED_UP };
  }
  const minimum = Number(coupon.min_purchase) || 0;
  if (minimum > 0 && subtotal < minimum) {
    return { ok: false, level: 'warning', message: `الحد الأدنى: ${coupon.min_purchase} ${currency}` };
  }
  const shown = coupon.type === 'percentage' ? `${coupon.value}%` : `${coupon.value} ${currency}`;
  return { ok: true, code: coupon.code, amount: couponAmount(coupon, subtotal), message: `تم تطبيق خصم ${shown}` };
}

/**
 * Reads the active coupon of a code (upper-cased, not trimmed) whose end date, when set, is not
 * before today's UTC date, and judges it against the subtotal.
 */
export async function checkCoupon(typed: string, subtotal: number, currency: string): Promise<CouponCheck> {
  try {
    const db = await getDb();
    const [row] = await db.select<CouponRow>(
      "SELECT * FROM discounts WHERE code = $1 AND is_active = 1 AND (end_date IS NULL OR end_date = '' OR end_date >= date('now')) LIMIT 1",
      [typed.toUpperCase()],
    );
    return judgeCoupon(row, subtotal, currency);
  } catch {
    return { ok: false, level: 'error', message: COUPON_FAILED };
  }
}
