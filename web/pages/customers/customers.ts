// Customers' accounts: the list with its search and debtor filter, the form's save, the delete,
// the detail's last invoices and the debt payment with its receipt voucher.
import { getDb, isUnchangedGuard, type SqlValue } from '../../core/db';
import { selectCount, selectPage, type PageRequest, type SortColumn } from '../../core/keyset';
import { NoOpenShiftError, THIS_DEVICE, THIS_TILLS_OPEN_SHIFT, batchInShift, isCashVoucher, whileDrawerOpen } from '../../core/drawer';
import { fixed2, formatMoney, toNumber } from '../../core/format';
import { CREATE_CUSTOMERS } from '../../core/schema';
import type { ExportColumn } from '../../core/export';

export type CustomerType = 'retail' | 'wholesale' | 'half_wholesale';

export interface Customer {
  id: number;
  name: string;
  phone: string | null;
  email: string | null;
  address: string | null;
  notes: string | null;
  customer_type: string | null;
  credit_limit: number | null;
  balance: number | null;
  total_purchases: number | null;
  loyalty_points: number | null;
  created_at: string;
  uid?: string | null;
  [column: string]: unknown;
}

export interface CustomerForm {
  name: string;
  phone: string;
  email: string;
  address: string;
  notes: string;
  customer_type: CustomerType;
  credit_limit: number;
}

export const CUSTOMER_TYPES: readonly { id: CustomerType; label: string }[] = [
  { id: 'retail', label: 'قطاعي' },
  { id: 'wholesale', label: 'جملة' },
  { id: 'half_wholesale', label: 'نصف جملة' },
];

/** A known price type, anything else read as retail. */
export function customerTypeOf(value: unknown): CustomerType {
  return value === 'wholesale' || value === 'half_wholesale' ? value : 'retail';
}

export function customerTypeLabel(value: unknown): string {
  const type = customerTypeOf(value);
  return CUSTOMER_TYPES.find((t) => t.id === type)!.label;
}

export function emptyCustomerForm(): CustomerForm {
  return { name: '', phone: '', email: '', address: '', notes: '', customer_type: 'retail', credit_limit: 0 };
}

/** The form of a listed customer: missing texts empty, a missing type retail, a missing limit 0. */
export function customerFormOf(c: Customer): CustomerForm {
  return {
    name: c.name ?? '',
    phone: c.phone ?? '',
    email: c.email ?? '',
    address: c.address ?? '',
    notes: c.notes ?? '',
    customer_type: customerTypeOf(c.customer_type),
    credit_limit: toNumber(c.credit_limit),
  };
}

/** The list's condition for a search text (as typed; name or phone contains it) and the debtor filter. */
function listCondition(search: string, debtorsOnly: boolean): { conditions: string[]; values: SqlValue[] } {
  const conditions: string[] = [];
  const values: SqlValue[] = [];
  if (search !== '') {
    values.push(`%${search}%`);
    conditions.push('(name LIKE $1 OR phone LIKE $1)');
  }
  if (debtorsOnly) conditions.push('balance > 0');
  return { conditions, values };
}

/** The list's order: total purchases, largest first, then by id. */
const CUSTOMER_ORDER: readonly SortColumn[] = [
  { expr: 'total_purchases', key: 'total_purchases', desc: true, nullable: true },
  { expr: 'id', key: 'id' },
];

/** Makes sure the customers table exists (databases older than its migration). */
export async function ensureCustomersTable(): Promise<void> {
  const db = await getDb();
  await db.execute(CREATE_CUSTOMERS);
}

/**
 * Every customer of a search text and the debtor filter (balance above 0), by total purchases,
 * largest first.
 */
export async function loadCustomers(search: string, debtorsOnly: boolean): Promise<Customer[]> {
  await ensureCustomersTable();
  const { conditions, values } = listCondition(search, debtorsOnly);
  const where = conditions.length ? ` WHERE ${conditions.join(' AND ')}` : '';
  const db = await getDb();
  return db.select<Customer>(`SELECT * FROM customers${where} ORDER BY total_purchases DESC, id`, values);
}

/** One page of that list, after or before a listed customer. */
export function customersPage(search: string, debtorsOnly: boolean, req: PageRequest<Customer>): Promise<Customer[]> {
  const { conditions, values } = listCondition(search, debtorsOnly);
  return selectPage<Customer>('SELECT * FROM customers', conditions, values, CUSTOMER_ORDER, req);
}

/** How many customers the list holds for a search. */
export function customersCount(search: string, debtorsOnly: boolean): Promise<number> {
  const { conditions, values } = listCondition(search, debtorsOnly);
  return selectCount('SELECT id FROM customers', conditions, values);
}

export interface CustomerSummary {
  count: number;
  purchases: number;
  points: number;
  debts: number;
}

/** The summary cards over the whole list; missing values count as 0, negative balances lower the debts. */
export async function customerSummary(search: string, debtorsOnly: boolean): Promise<CustomerSummary> {
  const { conditions, values } = listCondition(search, debtorsOnly);
  const where = conditions.length ? ` WHERE ${conditions.join(' AND ')}` : '';
  const db = await getDb();
  const [row] = await db.select<Record<string, unknown>>(
    'SELECT COUNT(*) AS count, TOTAL(total_purchases) AS purchases, TOTAL(loyalty_points) AS points, TOTAL(balance) AS debts ' +
      `FROM customers${where}`,
    values,
  );
  return { count: toNumber(row?.count), purchases: toNumber(row?.purchases), points: toNumber(row?.points), debts: toNumber(row?.debts) };
}

/** How many other customers carry the name (names are not unique; the form warns of a shared one). */
export async function othersNamed(name: string, editingId: number | null): Promise<number> {
  const db = await getDb();
  const [row] = await db.select<{ n: number }>('SELECT COUNT(*) AS n FROM customers WHERE name = $1 AND id IS NOT $2', [name, editingId]);
  return toNumber(row?.n);
}

/** The warning after saving a customer whose name another customer already carries. */
export const sharedNameText = (name: string) =>
  `تم الحفظ — يوجد عميل آخر باسم "${name}"؛ عند البيع اختر العميل المقصود من قائمة الأسماء`;

/** Inserts a new customer or updates the edited one; a name of blanks only saves nothing (false). */
export async function saveCustomer(form: CustomerForm, editingId: number | null): Promise<boolean> {
  if (form.name.trim() === '') return false;
  const values = [
    form.name,
    form.phone,
    form.email,
    form.address,
    form.notes,
    form.customer_type,
    toNumber(form.credit_limit),
  ];
  const db = await getDb();
  if (editingId !== null) {
    await db.execute(
      'UPDATE customers SET name=$1, phone=$2, email=$3, address=$4, notes=$5, customer_type=$6, credit_limit=$7 WHERE id=$8',
      [...values, editingId],
    );
  } else {
    await db.execute(
      'INSERT INTO customers (name, phone, email, address, notes, customer_type, credit_limit) VALUES ($1, $2, $3, $4, $5, $6, $7)',
      values,
    );
  }
  return true;
}

/** Debt shown to the user, in whole cents; a balance of 0 or below is no debt. */
export function debtOf(balance: unknown): number {
  const b = Math.round(toNumber(balance) * 100) / 100;
  return b > 0 ? b : 0;
}

/** The question asked before a delete; it names the debt when there is one. */
export function deleteQuestion(customer: Pick<Customer, 'name' | 'balance'>, confirmWord: string): string {
  const debt = debtOf(customer.balance);
  if (debt > 0) {
    return `العميل "${customer.name}" عليه مديونية ${formatMoney(debt)} لم تُسدَّد. حذفه يحذف حسابه ومديونيته من كل التقارير (فواتيره تبقى). هل تريد الحذف؟`;
  }
  return `${confirmWord}?`;
}

export type DeleteOutcome = 'deleted' | 'gone' | { debtChanged: Customer };

/**
 * Deletes the customer only while the debt is no larger than the one the user accepted; when it
 * has grown since (a sale on account meanwhile), nothing is deleted and the fresh row comes back
 * so the user can be asked again. Invoices keep the customer's name and are not touched.
 */
export async function deleteCustomer(id: number, acceptedDebt: number): Promise<DeleteOutcome> {
  const db = await getDb();
  // A balance never set (NULL) is no debt.
  const r = await db.execute('DELETE FROM customers WHERE id = $1 AND COALESCE(balance, 0) <= $2', [id, acceptedDebt + 0.005]);
  if (r.rowsAffected > 0) return 'deleted';
  const [fresh] = await db.select<Customer>('SELECT * FROM customers WHERE id = $1', [id]);
  return fresh ? { debtChanged: fresh } : 'gone';
}

export interface InvoiceSummary {
  id: number;
  invoice_number: string;
  total: number;
  created_at: string;
  [column: string]: unknown;
}

/**
 * The customer's last 10 invoices (any status), newest first: those sold to the customer, whatever
 * the customer is called now, and those written before invoices named their customer that carry the
 * customer's name.
 */
export async function lastInvoicesOf(customer: Pick<Customer, 'uid' | 'name'>): Promise<InvoiceSummary[]> {
  const db = await getDb();
  return db.select<InvoiceSummary>(
    'SELECT * FROM (SELECT * FROM invoices WHERE customer_uid = $1 ORDER BY created_at DESC LIMIT 10) ' +
      'UNION ALL SELECT * FROM (SELECT * FROM invoices WHERE customer_name = $2 AND customer_uid IS NULL ORDER BY created_at DESC LIMIT 10) ' +
      'ORDER BY created_at DESC, id DESC LIMIT 10',
    [customer.uid ?? null, customer.name],
  );
}

export type DebtPaymentMethod = 'cash' | 'visa' | 'vodafone' | 'instapay';

export const DEBT_PAYMENT_METHODS: readonly { id: DebtPaymentMethod; label: string }[] = [
  { id: 'cash', label: 'نقدي' },
  { id: 'visa', label: 'بطاقة' },
  { id: 'vodafone', label: 'فودافون كاش' },
  { id: 'instapay', label: 'إنستاباي' },
];

export const PAYMENT_OVER_BALANCE_TEXT = 'المبلغ أكبر من المديونية الحالية';
export const PAYMENT_FAILED_TEXT = '❌ حدث خطأ أثناء تسجيل الدفعة';

export type DebtPaymentOutcome =
  | { ok: true; voucherNumber: string }
  | { ok: false; level: 'warning' | 'error'; message: string };

/**
 * Records a debt payment: the balance is lowered and the "RCV-" receipt voucher (taken on this till,
 * in its open shift) written in one batch, so neither stands without the other. The amount may not exceed the stored balance as
 * shown (two decimals); paying the shown balance clears it. Cash is refused while this till has no open shift.
 */
export async function recordDebtPayment(args: {
  customer: Pick<Customer, 'id' | 'name'>;
  amount: number;
  method: DebtPaymentMethod;
  notes: string;
  now?: number;
}): Promise<DebtPaymentOutcome> {
  const { customer, amount, method, notes } = args;
  const voucherNumber = 'RCV-' + String(args.now ?? Date.now());
  try {
    await batchInShift(
      [
        {
          sql:
            'UPDATE customers SET balance = CASE WHEN balance - $1 < 0.005 THEN 0 ELSE balance - $1 END ' +
            'WHERE id = $2 AND balance >= $1 - 0.005',
          values: [amount, customer.id],
          mustChange: true,
        },
        {
          sql:
            'INSERT INTO vouchers (voucher_number, type, amount, description, category, reference_type, reference_id, ' +
            `reference_name, payment_method, notes, shift_id, device_id) SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, ${THIS_TILLS_OPEN_SHIFT}, ${THIS_DEVICE} ` +
            `WHERE ${whileDrawerOpen(isCashVoucher('$9'))}`,
          values: [
            voucherNumber,
            'receipt',
            amount,
            `تحصيل من ${customer.name}`,
            'تحصيل مديونية',
            'customer',
            customer.id,
            customer.name,
            method,
            notes,
          ],
          mustChange: true,
        },
      ],
      1,
    );
    return { ok: true, voucherNumber };
  } catch (e) {
    if (e instanceof NoOpenShiftError) return { ok: false, level: 'warning', message: e.message };
    // A batch refused by its guard means the balance (or the customer) is not what the dialog showed.
    if (isUnchangedGuard(e)) return { ok: false, level: 'warning', message: PAYMENT_OVER_BALANCE_TEXT };
    console.error('Debt payment error:', e);
    return { ok: false, level: 'error', message: PAYMENT_FAILED_TEXT };
  }
}

/** Success text: "✅ تم تسجيل دفعة 120 بنجاح — سند قبض: RCV-…". */
export function paymentDoneText(amount: number, voucherNumber: string): string {
  return ['✅ تم تسجيل دفعة', String(amount), 'بنجاح — سند قبض:', voucherNumber].join(' ');
}

const money2 = (v: unknown) => fixed2(v);

export const CUSTOMER_CSV_COLUMNS: readonly ExportColumn[] = [
  { key: 'name', label: 'الاسم' },
  { key: 'phone', label: 'الهاتف' },
  { key: 'email', label: 'البريد' },
  { key: 'address', label: 'العنوان' },
  { key: 'total_purchases', label: 'إجمالي المشتريات', format: money2 },
  { key: 'balance', label: 'المديونية', format: money2 },
  { key: 'loyalty_points', label: 'نقاط الولاء' },
];

export const CUSTOMER_PRINT_COLUMNS: readonly ExportColumn[] = [
  { key: 'name', label: 'الاسم' },
  { key: 'phone', label: 'الهاتف' },
  { key: 'total_purchases', label: 'المشتريات', align: 'center', format: money2 },
  { key: 'loyalty_points', label: 'النقاط', align: 'center' },
];
