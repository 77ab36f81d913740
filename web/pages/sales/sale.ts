// The sale commit: the invoice and its lines built from the cart, the checks before writing,
// and the one atomic write of everything the sale changes.
import { createInvoice, getDb, type InvoiceInput, type InvoiceLineInput, type SaleFollowUps } from '../../core/data';
import type { ReceiptData } from './receipt';
import { cartTotals, isQuickItem, lineAmount, lineCost, lineFactor, linePrice, type Cart, type CartTotals } from './cart';
import { AR_LOCALE } from '../../core/format';
import { isUnchangedGuard } from '../../core/db';
import { couponRefusal } from './coupons';

export type PaymentMethod = 'cash' | 'visa' | 'vodafone' | 'instapay' | 'deferred';
export const PAYMENT_METHODS: readonly PaymentMethod[] = ['cash', 'visa', 'vodafone', 'instapay', 'deferred'];

export const NO_SHIFT_TEXT = 'افتح وردية أولاً قبل إتمام البيع';
export const SALE_FAILED_TEXT = 'حدث خطأ أثناء إتمام البيع';
export const DEFERRED_NEEDS_CUSTOMER = 'البيع الآجل يحتاج اسم عميل مسجل';
export const DEFERRED_UNKNOWN_CUSTOMER = 'لا يوجد عميل بهذا الاسم — اختر عميلاً مسجلاً للبيع الآجل';
export const NEGATIVE_TOTAL_TEXT = 'لا يمكن إتمام بيع إجماليه أقل من صفر — راجع أسعار المنتجات';
export const DEFERRED_AMBIGUOUS_CUSTOMER = 'يوجد أكثر من عميل بهذا الاسم — لا يمكن تسجيل البيع الآجل';

export function invoiceLines(cart: Cart): InvoiceLineInput[] {
  return cart.map((l) => {
    const price = linePrice(l);
    const cost = lineCost(l);
    const hasUnit = l.unit_id !== undefined && l.unit_id !== null;
    const line: InvoiceLineInput = {
      product_id: isQuickItem(l.product) ? null : l.product.id,
      product_name: hasUnit ? `${l.product.name_ar} (${l.unit_name})` : l.product.name_ar,
      quantity: l.quantity,
      unit_price: price,
      cost_price: cost,
      discount: l.discount || 0,
      total: lineAmount(l),
      profit: (price - cost) * l.quantity - (l.discount || 0),
      unit_id: hasUnit ? l.unit_id : null,
      conversion_factor: lineFactor(l),
    };
    if (hasUnit) line.unit_name = l.unit_name;
    return line;
  });
}

export interface SaleInput {
  cart: Cart;
  couponAmount: number;
  couponCode: string | null;
  taxRate: number;
  method: PaymentMethod;
  customerName: string;
  shiftId: number | null;
  userId: number | null;
  now?: number;
}

export type SaleOutcome =
  | { ok: true; invoiceId: number; invoiceNumber: string; totals: CartTotals }
  | { ok: false; level: 'warning' | 'error'; message: string };

/** The one customer a deferred sale is charged to, or the reason it cannot be. */
async function deferredCustomer(name: string): Promise<{ id: number } | { error: string }> {
  if (!name.trim()) return { error: DEFERRED_NEEDS_CUSTOMER };
  const db = await getDb();
  const rows = await db.select<{ id: number }>('SELECT id FROM customers WHERE name = $1 LIMIT 2', [name]);
  if (rows.length === 0) return { error: DEFERRED_UNKNOWN_CUSTOMER };
  if (rows.length > 1) return { error: DEFERRED_AMBIGUOUS_CUSTOMER };
  return { id: rows[0].id };
}

/**
 * Writes the sale: invoice, lines, stock and stock log, the customer's figures and the coupon's
 * use count, all in one batch, so a failure writes nothing and the cart can be sold again.
 */
export async function commitSale(input: SaleInput): Promise<SaleOutcome> {
  if (input.shiftId === null || input.shiftId === undefined) return { ok: false, level: 'warning', message: NO_SHIFT_TEXT };
  try {
    const totals = cartTotals(input.cart, input.couponAmount, input.taxRate);
    // A sale pays the shop; a price below zero (an imported or edited product) never pays a customer.
    if (totals.total < 0) return { ok: false, level: 'warning', message: NEGATIVE_TOTAL_TEXT };
    const name = input.customerName;
    let customer: SaleFollowUps['customer'] = null;
    const points = Math.floor(totals.total / 10);
    if (input.method === 'deferred') {
      const found = await deferredCustomer(name);
      if ('error' in found) return { ok: false, level: 'warning', message: found.error };
      customer = { id: found.id, name, purchases: totals.total, points, debt: totals.total };
    } else if (name) {
      customer = { name, purchases: totals.total, points, debt: 0 };
    }
    const invoiceNumber = 'INV-' + String(input.now ?? Date.now());
    const invoice: InvoiceInput = {
      invoice_number: invoiceNumber,
      subtotal: totals.subtotal,
      discount_amount: totals.coupon,
      tax_amount: totals.tax,
      total: totals.total,
      profit: totals.profit,
      payment_method: input.method,
      status: 'completed',
      customer_name: name ? name : null,
      customer_phone: null,
      shift_id: input.shiftId,
      user_id: input.userId,
      notes: input.couponCode ? `كوبون: ${input.couponCode}` : null,
      is_held: 0,
    };
    const invoiceId = await createInvoice(invoice, invoiceLines(input.cart), {
      customer,
      couponCode: input.couponCode,
    });
    return { ok: true, invoiceId, invoiceNumber, totals };
  } catch (e) {
    // The coupon's last use may have gone meanwhile (on this till or another, once synced).
    const refusal = input.couponCode && isUnchangedGuard(e) ? await couponRefusal(input.couponCode).catch(() => null) : null;
    if (refusal) return { ok: false, level: 'warning', message: refusal };
    console.error('Sale error:', e);
    return { ok: false, level: 'error', message: SALE_FAILED_TEXT };
  }
}

export function buildReceipt(args: {
  invoiceNumber: string;
  cart: Cart;
  totals: CartTotals;
  method: string;
  paid: number;
  change: number;
  cashier: string | null | undefined;
  store: { store_name?: string; store_phone?: string; store_address?: string };
  currency: string;
  date?: Date;
}): ReceiptData {
  const lines = invoiceLines(args.cart);
  // Only cash is tendered and may give change; a card, wallet or account sale pays the total exactly.
  const cash = args.method === 'cash';
  return {
    invoiceNumber: args.invoiceNumber,
    items: lines.map((l, i) => ({
      name: l.product_name,
      qty: l.quantity,
      price: l.unit_price,
      total: l.total,
      unit: args.cart[i].product.unit,
    })),
    subtotal: args.totals.subtotal,
    discount: args.totals.coupon,
    tax: args.totals.tax,
    total: args.totals.total,
    paymentMethod: args.method,
    paid: cash ? args.paid : args.totals.total,
    change: cash ? args.change : 0,
    date: (args.date ?? new Date()).toLocaleString(AR_LOCALE),
    cashier: args.cashier || 'Admin',
    businessName: args.store.store_name ?? '',
    businessPhone: args.store.store_phone ?? '',
    businessAddress: args.store.store_address ?? '',
    currency: args.currency,
  };
}
