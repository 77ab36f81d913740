// Labels of the codes that rows store, shown instead of the codes on the screens and documents:
// payment methods and stock-movement reasons.

/** The sale's payment methods by their labels; the voucher screens keep their own three. */
const PAYMENT_METHOD_LABELS: Readonly<Record<string, string>> = {
  cash: 'كاش',
  visa: 'فيزا',
  vodafone: 'فودافون كاش',
  instapay: 'إنستاباي',
  deferred: 'آجل',
};

/** A payment method's label; an unknown code is shown as stored. */
export function paymentMethodLabel(method: string | null | undefined): string {
  const id = method ?? '';
  return Object.prototype.hasOwnProperty.call(PAYMENT_METHOD_LABELS, id) ? PAYMENT_METHOD_LABELS[id] : id;
}

/** Reasons of the manual stock adjustment: the stored code and the label shown; the first is the default. */
export const ADJUST_REASONS = [
  { code: 'manual_count', label: 'جرد يدوي' },
  { code: 'damage', label: 'تلف' },
  { code: 'return', label: 'إرجاع' },
  { code: 'purchase', label: 'شراء بضاعة' },
] as const;

// What a sale line stores: "sale (<unit name or base> ×<quantity>)".
const SALE_REASON = /^sale \((.*) \u00d7([^)]*)\)$/;

/**
 * The label of a stock movement's stored reason: an adjustment code by its label, a sale line as
 * "بيع (<unit> ×<quantity>)"; the other writers store display texts, shown as they are.
 */
export function stockReasonLabel(reason: string | null | undefined): string {
  const text = reason ?? '';
  const adjust = ADJUST_REASONS.find((r) => r.code === text);
  if (adjust) return adjust.label;
  const sale = SALE_REASON.exec(text);
  if (sale) return `بيع (${sale[1] === 'base' ? 'الوحدة الأساسية' : sale[1]} \u00d7${sale[2]})`;
  return text;
}
