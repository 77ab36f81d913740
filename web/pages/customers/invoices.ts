// Invoice history: the invoices of a period with an optional search, their lines, the receipt
// record of a reprint, who may see profit, and the export columns.
import { getDb, type SqlValue } from '../../core/db';
import { listPeriodRange, localDateTimeOfStored, type ListPeriod } from '../../core/dates';
import { fixed2, shopCurrency, toNumber } from '../../core/format';
import { paymentMethodLabel } from '../../core/labels';
import type { ExportColumn } from '../../core/export';
import type { StoreSettings } from '../../core/storeSettings';
import { VIEW_PROFIT, effectiveRole, hasPermission, loadRolePermissions } from '../../auth';
import type { ReceiptData } from '../sales/receipt';

export interface InvoiceRow {
  id: number;
  invoice_number: string;
  subtotal: number | null;
  discount_amount: number | null;
  tax_amount: number | null;
  total: number | null;
  profit: number | null;
  payment_method: string | null;
  status: string | null;
  customer_name: string | null;
  user_id: number | null;
  user_name?: string | null;
  created_at: string;
  [column: string]: unknown;
}

export interface InvoiceLine {
  id: number;
  product_name: string;
  quantity: number;
  unit_price: number;
  total: number;
  [column: string]: unknown;
}

/** At most this many invoices are listed, newest first. */
export const INVOICE_LIST_LIMIT = 100;

/**
 * The newest invoices of the period (any status) whose number or customer name contains the
 * search text (as typed), each with the name of its user.
 */
export async function loadInvoices(period: ListPeriod, search: string, now: Date = new Date()): Promise<InvoiceRow[]> {
  const conditions: string[] = [];
  const values: SqlValue[] = [];
  const range = listPeriodRange(period, now);
  if (range) {
    values.push(range.start);
    conditions.push(`i.created_at >= $${values.length}`);
    if (range.end) {
      values.push(range.end);
      conditions.push(`i.created_at < $${values.length}`);
    }
  }
  if (search !== '') {
    values.push(`%${search}%`);
    const n = `$${values.length}`;
    conditions.push(`(i.invoice_number LIKE ${n} OR i.customer_name LIKE ${n})`);
  }
  values.push(INVOICE_LIST_LIMIT);
  const where = conditions.length ? ` WHERE ${conditions.join(' AND ')}` : '';
  const db = await getDb();
  return db.select<InvoiceRow>(
    `SELECT i.*, u.name AS user_name FROM invoices i LEFT JOIN users u ON u.id = i.user_id${where} ` +
      `ORDER BY i.created_at DESC, i.id DESC LIMIT $${values.length}`,
    values,
  );
}

export async function loadInvoiceLines(invoiceId: number): Promise<InvoiceLine[]> {
  const db = await getDb();
  return db.select<InvoiceLine>('SELECT * FROM invoice_items WHERE invoice_id = $1 ORDER BY id', [invoiceId]);
}

/** The method's label (deferred included), or the id itself for an unknown method. */
export const paymentLabel = paymentMethodLabel;

export interface Sums {
  sales: number;
  profit: number;
}

export function invoiceSums(rows: readonly InvoiceRow[], showProfit: boolean): Sums {
  let sales = 0;
  let profit = 0;
  for (const r of rows) {
    sales += toNumber(r.total);
    if (showProfit) profit += toNumber(r.profit);
  }
  return { sales, profit };
}

/**
 * Whether the role sees profit: its `view-profit` flag in the stored permission map. A missing or
 * unknown role acts as cashier.
 */
export async function canViewProfit(userRole: string | null | undefined): Promise<boolean> {
  const permissions = await loadRolePermissions();
  return hasPermission(permissions, effectiveRole(userRole), VIEW_PROFIT);
}

/**
 * The receipt record of a reprint: the invoice's lines as sold and its current (after returns,
 * lowered) total; paid is the total and there is no change. The date is the shop's local time.
 */
export function reprintData(invoice: InvoiceRow, lines: readonly InvoiceLine[], store: Partial<StoreSettings>): ReceiptData {
  const total = toNumber(invoice.total);
  const discount = toNumber(invoice.discount_amount);
  const tax = toNumber(invoice.tax_amount);
  return {
    invoiceNumber: invoice.invoice_number,
    date: localDateTimeOfStored(invoice.created_at),
    cashier: invoice.user_name ? invoice.user_name : 'Admin',
    businessName: store.store_name ?? '',
    businessPhone: store.store_phone ?? '',
    businessAddress: store.store_address ?? '',
    items: lines.map((l) => ({ name: l.product_name, qty: toNumber(l.quantity), price: toNumber(l.unit_price), total: toNumber(l.total) })),
    subtotal: total + discount - tax,
    discount,
    tax,
    total,
    paid: total,
    change: 0,
    paymentMethod: invoice.payment_method ?? '',
    currency: store.currency || shopCurrency(),
  };
}

const money2 = (v: unknown) => fixed2(v);

/** CSV columns; the profit column only for a role that sees profit. */
export function invoiceCsvColumns(showProfit: boolean): ExportColumn[] {
  return [
    { key: 'invoice_number', label: 'رقم الفاتورة' },
    { key: 'created_at', label: 'التاريخ', format: (v: string | null) => localDateTimeOfStored(v) },
    { key: 'total', label: 'الإجمالي', format: money2 },
    { key: 'discount_amount', label: 'الخصم', format: money2 },
    { key: 'tax_amount', label: 'الضريبة', format: money2 },
    ...(showProfit ? [{ key: 'profit', label: 'الربح', format: money2 }] : []),
    { key: 'payment_method', label: 'طريقة الدفع' },
    { key: 'customer_name', label: 'العميل' },
  ];
}

export const INVOICE_PRINT_COLUMNS: readonly ExportColumn[] = [
  { key: 'invoice_number', label: 'رقم الفاتورة' },
  { key: 'created_at', label: 'التاريخ', format: (v: string | null) => localDateTimeOfStored(v) || '-' },
  { key: 'total', label: 'الإجمالي', align: 'center', format: money2 },
  { key: 'payment_method', label: 'الدفع', align: 'center' },
  { key: 'customer_name', label: 'العميل' },
];
