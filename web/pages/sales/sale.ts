// The sale commit: the invoice and its lines built from the cart, the checks before writing,
// and the one atomic write of everything the sale changes.
import { createInvoice, getDb, type InvoiceInput, type InvoiceLineInput, type SaleFollowUps } from '../../core/data';
import type { ReceiptData } from './receipt';
import { cartTotals, isQuickItem, lineAmount, lineCost, lineFactor, linePrice, type Cart, type CartTotals } from './cart';
import { AR_LOCALE } from '../../core/format';
import { isUnchangedGuard } from '../../core/db';
import { NoOpenShiftError } from '../../core/drawer';
import i18n from '../../core/i18n';
import { couponRefusal } from './coupons';

export type PaymentMethod = 'cash' | 'visa' | 'vodafone' | 'instapay' | 'deferred';
export const PAYMENT_METHODS: readonly PaymentMethod[] = ['cash', 'visa', 'vodafone', 'instapay', 'deferred'];

/** The refusal of a sale while this till has no open shift, in the interface's language. */
export const noShiftForSaleText = () => i18n.t('sales.needsOpenShift');
export const SALE_FAILED_TEXT = 'حدث خطأ أثناء إتمام البيع';
export const DEFERRED_NEEDS_CUSTOMER = 'البيع الآجل يحتاج اسم عميل مسجل';
export const DEFERRED_UNKNOWN_CUSTOMER = 'لا يوجد عميل بهذا الاسم — اختر عميلاً مسجلاً للبيع الآجل';
export const NEGATIVE_TOTAL_TEXT = 'لا يمكن إتمام بيع إجماليه أقل من صفر — راجع أسعار المنتجات';
export const CUSTOMER_AMBIGUOUS_TEXT = 'يوجد أكثر من عميل بهذا الاسم — اختر العميل من قائمة الأسماء';
export const CUSTOMER_GONE_TEXT = 'العميل المختار لم يعد موجوداً — اختر عميلاً آخر';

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
  /** The customer picked from the suggestions; null when the name was typed. */
  customerId?: number | null;
  userId: number | null;
  now?: number;
}

export type SaleOutcome =
  | { ok: true; invoiceId: number; invoiceNumber: string; totals: CartTotals }
  | { ok: false; level: 'warning' | 'error'; message: string };

interface SaleCustomer {
  id: number;
  uid: string;
}

/**
 * The one customer a sale goes to: the one picked, else the one customer of the typed name; null for
 * no name or a name no customer carries. A name several customers carry needs a pick.
 */
async function saleCustomer(name: string, pickedId: number | null | undefined): Promise<{ customer: SaleCustomer | null } | { error: string }> {
  const db = await getDb();
  if (pickedId !== null && pickedId !== undefined) {
    const [picked] = await db.select<SaleCustomer>('SELECT id, uid FROM customers WHERE id = $1', [pickedId]);
    return picked ? { customer: picked } : { error: CUSTOMER_GONE_TEXT };
  }
  if (!name.trim()) return { customer: null };
  const rows = await db.select<SaleCustomer>('SELECT id, uid FROM customers WHERE name = $1 LIMIT 2', [name]);
  if (rows.length > 1) return { error: CUSTOMER_AMBIGUOUS_TEXT };
  return { customer: rows[0] ?? null };
}

/**
 * Writes the sale: invoice, lines, stock and stock log, the customer's figures and the coupon's
 * use count, all in one batch, so a failure writes nothing and the cart can be sold again. The sale
 * goes into this till's shift open as it is written, whatever the screen saw when it was shown;
 * with none open it is refused.
 */
export async function commitSale(input: SaleInput): Promise<SaleOutcome> {
  try {
    const totals = cartTotals(input.cart, input.couponAmount, input.taxRate);
    // A sale pays the shop; a price below zero (an imported or edited product) never pays a customer.
    if (totals.total < 0) return { ok: false, level: 'warning', message: NEGATIVE_TOTAL_TEXT };
    const name = input.customerName;
    const deferred = input.method === 'deferred';
    if (deferred && !name.trim() && (input.customerId === null || input.customerId === undefined))
      return { ok: false, level: 'warning', message: DEFERRED_NEEDS_CUSTOMER };
    const found = await saleCustomer(name, input.customerId);
    if ('error' in found) return { ok: false, level: 'warning', message: found.error };
    const buyer = found.customer;
    if (deferred && !buyer) return { ok: false, level: 'warning', message: DEFERRED_UNKNOWN_CUSTOMER };
    const customer: SaleFollowUps['customer'] = buyer
      ? { id: buyer.id, purchases: totals.total, points: Math.floor(totals.total / 10), debt: deferred ? totals.total : 0 }
      : null;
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
      customer_uid: buyer?.uid ?? '',
      customer_phone: null,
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
    if (e instanceof NoOpenShiftError) return { ok: false, level: 'warning', message: noShiftForSaleText() };
    // The coupon's last use may have gone meanwhile (on this till or another, once synced), or the customer.
    const refusal = isUnchangedGuard(e) ? await guardRefusal(input).catch(() => null) : null;
    if (refusal) return { ok: false, level: 'warning', message: refusal };
    console.error('Sale error:', e);
    return { ok: false, level: 'error', message: SALE_FAILED_TEXT };
  }
}

/** Why a sale's guarded write changed nothing: its coupon used up, or its customer gone meanwhile. */
async function guardRefusal(input: SaleInput): Promise<string | null> {
  const coupon = input.couponCode ? await couponRefusal(input.couponCode) : null;
  if (coupon) return coupon;
  const found = await saleCustomer(input.customerName, input.customerId);
  return 'error' in found ? found.error : null;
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
