// Receipt and payment vouchers: the new-voucher form, the party lookup and what the list and its
// exports show. Writing and deleting (with the customer's balance) is the shared data access.
import { createVoucher, getDb, type VoucherInput } from '../../core/data';
import type { ExportColumn } from '../../core/export';
import { enteredAmount, fixed2, formatStoredDateTime } from '../../core/format';

export type VoucherType = 'receipt' | 'payment';

export const VOUCHER_REFERENCE_TYPES = [
  { key: 'customer', label: 'عميل' },
  { key: 'supplier', label: 'مورد' },
  { key: 'capital', label: 'رأس مال' },
  { key: 'other', label: 'أخرى' },
] as const;

export const VOUCHER_METHODS = [
  { key: 'cash', label: 'نقدي' },
  { key: 'card', label: 'بطاقة' },
  { key: 'transfer', label: 'تحويل' },
] as const;

export const VOUCHER_DELETE_CONFIRM = 'هل أنت متأكد من حذف هذا السند؟';

/** The new-voucher dialog's values; the amount is kept as typed. */
export interface VoucherForm {
  voucher_number: string;
  type: VoucherType;
  amountText: string;
  description: string;
  category: string;
  reference_type: string;
  reference_id: number | null;
  reference_name: string;
  payment_method: string;
  notes: string;
}

/** A fresh form, numbered by the clock. */
export function newVoucher(now: number = Date.now()): VoucherForm {
  return {
    voucher_number: `VCH-${now}`,
    type: 'receipt',
    amountText: '',
    description: '',
    category: '',
    reference_type: '',
    reference_id: null,
    reference_name: '',
    payment_method: 'cash',
    notes: '',
  };
}

export function canSaveVoucher(form: VoucherForm): boolean {
  return enteredAmount(form.amountText) > 0 && form.description.trim() !== '';
}

/** The row the form writes; the party carries an id only when it was picked from the list. */
export function voucherInput(form: VoucherForm): VoucherInput {
  return {
    voucher_number: form.voucher_number,
    type: form.type,
    amount: enteredAmount(form.amountText),
    description: form.description,
    category: form.category,
    reference_type: form.reference_type,
    reference_id: form.reference_id,
    reference_name: form.reference_name,
    payment_method: form.payment_method,
    shift_id: null,
    user_id: null,
    notes: form.notes,
  };
}

/** Writes the form's voucher; false (nothing written) when the amount or the description is missing. */
export async function saveVoucher(form: VoucherForm): Promise<boolean> {
  if (!canSaveVoucher(form)) return false;
  await createVoucher(voucherInput(form));
  return true;
}

export interface ReferenceRow {
  id: number;
  name: string;
}

// The tables a party can be picked from; the kind only chooses among these fixed statements.
const LOOKUPS: Record<string, string> = {
  customer: 'SELECT id, name FROM customers WHERE name LIKE $1 ORDER BY name LIMIT 10',
  supplier: 'SELECT id, name FROM suppliers WHERE name LIKE $1 ORDER BY name LIMIT 10',
};

/** Up to ten customers or suppliers whose name holds the text; empty for other kinds or on failure. */
export async function lookupVoucherReference(kind: string, text: string): Promise<ReferenceRow[]> {
  const sql = Object.prototype.hasOwnProperty.call(LOOKUPS, kind) ? LOOKUPS[kind] : undefined;
  if (!sql) return [];
  try {
    const db = await getDb();
    return await db.select<ReferenceRow>(sql, [`%${text}%`]);
  } catch (e) {
    console.error('lookupVoucherReference error:', e);
    return [];
  }
}

export const voucherTypeLabel = (type: unknown) => (type === 'receipt' ? 'قبض' : 'صرف');

/** The payment column: the screen's three methods by name, any other stored code as it is. */
export function voucherMethodText(method: unknown): string {
  const found = VOUCHER_METHODS.find((m) => m.key === method);
  return found ? found.label : String(method ?? '');
}

/** The badge beside a party's name: its kind's label, or the stored code for another kind. */
export function referenceTypeText(kind: unknown): string {
  const found = VOUCHER_REFERENCE_TYPES.find((r) => r.key === kind);
  return found ? found.label : String(kind ?? '');
}

/** The stored time in the computer's local time, to the minute. */
export const voucherTimeText = (createdAt: unknown) => formatStoredDateTime(createdAt ? String(createdAt) : '');

export const VOUCHER_CSV_COLUMNS: ExportColumn[] = [
  { key: 'voucher_number', label: 'رقم السند' },
  { key: 'type', label: 'النوع', format: voucherTypeLabel },
  { key: 'amount', label: 'المبلغ', format: (v) => fixed2(v) },
  { key: 'description', label: 'الوصف' },
  { key: 'reference_name', label: 'المرجع' },
  { key: 'created_at', label: 'التاريخ' },
];

export const VOUCHER_PRINT_COLUMNS: ExportColumn[] = [
  { key: 'voucher_number', label: 'الرقم' },
  { key: 'type', label: 'النوع', format: voucherTypeLabel },
  { key: 'amount', label: 'المبلغ', align: 'center', format: (v) => fixed2(v) },
  { key: 'reference_name', label: 'المرجع' },
  { key: 'created_at', label: 'التاريخ' },
];

/**
 * Opens the voucher sheet in a window of its own and asks for its print dialog 300 ms later;
 * nothing happens when no window opens.
 */
export function printVoucher(html: string, openWindow: typeof window.open = window.open.bind(window)): boolean {
  const w = openWindow('', '_blank', 'width=400,height=600');
  if (!w) return false;
  w.document.open();
  w.document.write(html);
  w.document.close();
  setTimeout(() => w.print(), 300);
  return true;
}
