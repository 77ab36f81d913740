// Coupon codes at the till: the check of a typed code and the amount it takes off.
import { getDb } from '../../core/data';
import { todayLocal } from '../../core/dates';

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
  | ({ ok: true; amount: number; message: string } & AppliedCoupon)
  | { ok: false; level: 'warning' | 'error'; message: string };

export const COUPON_INVALID = 'كود الخصم غير صالح';
export const COUPON_USED_UP = 'كود الخصم نفد';
export const COUPON_FAILED = 'خطأ في تطبيق الكوبون';
export const COUPON_EMPTY_CART = 'السلة فارغة — أضف منتجات قبل تطبيق كود الخصم';

/** A coupon applied at the till: its code, its kind and value, and its minimum purchase. */
export interface AppliedCoupon {
  code: string;
  type: string;
  value: number;
  minPurchase: number;
}

/**
 * The amount a coupon takes off a subtotal: a percentage of it, or the coupon's own fixed sum.
 * The till asks again whenever the cart changes, so a percentage follows the lines. It is not
 * capped here: the totals cap it at the subtotal, so a fixed coupon keeps its value while the
 * cart grows and never takes off more than the cart holds.
 */
export function couponAmount(coupon: Pick<CouponRow, 'type' | 'value'>, subtotal: number): number {
  const value = Number(coupon.value) || 0;
  return Math.max(0, coupon.type === 'percentage' ? (subtotal * value) / 100 : value);
}

/** The warning when an applied coupon no longer qualifies for the subtotal, else null. */
export function couponLapse(applied: AppliedCoupon | null, subtotal: number, currency: string): string | null {
  if (!applied || !(applied.minPurchase > 0) || subtotal >= applied.minPurchase) return null;
  return `أُزيل كود الخصم ${applied.code} — الحد الأدنى: ${applied.minPurchase} ${currency}`;
}

/** Decides whether a found coupon applies to a subtotal (pure; the row was read already). */
export function judgeCoupon(coupon: CouponRow | undefined, subtotal: number, currency: string): CouponCheck {
  if (!(subtotal > 0)) return { ok: false, level: 'warning', message: COUPON_EMPTY_CART };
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
  return {
    ok: true,
    code: coupon.code,
    type: coupon.type,
    value: Number(coupon.value) || 0,
    amount: couponAmount(coupon, subtotal),
    minPurchase: minimum,
    message: `تم تطبيق خصم ${shown}`,
  };
}

/**
 * Why a coupon can take no further use: gone, or its count (every till's uses, once synced) at
 * its limit; null when it can.
 */
export async function couponRefusal(code: string): Promise<string | null> {
  const db = await getDb();
  const [row] = await db.select<Pick<CouponRow, 'max_uses' | 'used_count'>>('SELECT max_uses, used_count FROM discounts WHERE code = $1 LIMIT 1', [code]);
  if (!row) return COUPON_INVALID;
  const maxUses = Number(row.max_uses) || 0;
  return maxUses > 0 && (Number(row.used_count) || 0) >= maxUses ? COUPON_USED_UP : null;
}

/**
 * Reads the active coupon of a code (upper-cased, not trimmed) whose end date, when set, is not
 * before today's local date, and judges it against the subtotal.
 */
export async function checkCoupon(
  typed: string,
  subtotal: number,
  currency: string,
  now: Date = new Date(),
): Promise<CouponCheck> {
  // An empty cart has nothing to take a discount off; no need to read the code.
  if (!(subtotal > 0)) return judgeCoupon(undefined, subtotal, currency);
  try {
    const db = await getDb();
    const [row] = await db.select<CouponRow>(
      "SELECT * FROM discounts WHERE code = $1 AND is_active = 1 AND (end_date IS NULL OR end_date = '' OR end_date >= $2) LIMIT 1",
      [typed.toUpperCase(), todayLocal(now)],
    );
    return judgeCoupon(row, subtotal, currency);
  } catch {
    return { ok: false, level: 'error', message: COUPON_FAILED };
  }
}
