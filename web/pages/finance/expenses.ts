// Running costs of the shop: the list of a period, the three running sums, adding and deleting.
// "Today" is the shop's local calendar day; the week and the month are the last 7 and 30 days.
import { getDb } from '../../core/data';
import { THIS_DEVICE, THIS_TILLS_OPEN_SHIFT, batchInShift, isCashExpense, whileDrawerOpen } from '../../core/drawer';
import { listPeriodRange } from '../../core/dates';
import type { ExportColumn } from '../../core/export';
import { enteredAmount, fixed2, toNumber } from '../../core/format';

export const EXPENSE_CATEGORIES = ['إيجار', 'رواتب', 'كهرباء', 'مياه', 'إنترنت', 'مواصلات', 'صيانة', 'مشتريات', 'أخرى'] as const;

export const EXPENSE_METHODS = [
  { key: 'cash', label: 'نقدي' },
  { key: 'visa', label: 'فيزا' },
  { key: 'vodafone', label: 'فودافون كاش' },
] as const;

/** A stored payment method by its label; an unknown code as stored. */
export function expenseMethodLabel(method: string | null | undefined): string {
  return EXPENSE_METHODS.find((m) => m.key === method)?.label ?? method ?? '';
}

export type ExpensePeriod = 'today' | 'week' | 'month';

export const EXPENSE_PERIODS: readonly { key: ExpensePeriod; label: string }[] = [
  { key: 'today', label: 'اليوم' },
  { key: 'week', label: 'الأسبوع' },
  { key: 'month', label: 'الشهر' },
];

export interface ExpenseRow extends Record<string, unknown> {
  id: number;
  description: string;
  amount: number;
  category: string | null;
  payment_method: string | null;
  created_at: string;
}

export interface ExpenseSums {
  today: number;
  week: number;
  month: number;
}

export interface ExpenseForm {
  description: string;
  amountText: string;
  category: string;
  payment_method: string;
}

export const emptyExpenseForm = (): ExpenseForm => ({
  description: '',
  amountText: '0',
  category: EXPENSE_CATEGORIES[0],
  payment_method: 'cash',
});

/** The UTC lower (and for today upper) bound of each period at a moment. */
export function periodBounds(now: Date = new Date()): Record<ExpensePeriod, { start: string; end?: string }> {
  return {
    today: listPeriodRange('today', now)!,
    week: listPeriodRange('week', now)!,
    month: listPeriodRange('month', now)!,
  };
}

/** The period's rows, newest first, and the three sums, which do not depend on the period. */
export async function loadExpenses(
  period: ExpensePeriod,
  now: Date = new Date(),
): Promise<{ rows: ExpenseRow[]; sums: ExpenseSums }> {
  const b = periodBounds(now);
  const chosen = b[period];
  const db = await getDb();
  const rows = await db.select<ExpenseRow>(
    'SELECT id, title as description, amount, category, notes as payment_method, created_at FROM expenses ' +
      `WHERE created_at >= $1${chosen.end ? ' AND created_at < $2' : ''} ORDER BY created_at DESC, id DESC`,
    chosen.end ? [chosen.start, chosen.end] : [chosen.start],
  );
  const [s] = await db.select<{ today: number; week: number; month: number }>(
    'SELECT COALESCE(SUM(CASE WHEN created_at >= $1 AND created_at < $2 THEN amount END), 0) AS today, ' +
      'COALESCE(SUM(CASE WHEN created_at >= $3 THEN amount END), 0) AS week, ' +
      'COALESCE(SUM(CASE WHEN created_at >= $4 THEN amount END), 0) AS month FROM expenses',
    [b.today.start, b.today.end, b.week.start, b.month.start],
  );
  return { rows, sums: { today: toNumber(s?.today), week: toNumber(s?.week), month: toNumber(s?.month) } };
}

export function canSaveExpense(form: ExpenseForm): boolean {
  return form.description.trim() !== '' && enteredAmount(form.amountText) > 0;
}

/**
 * Writes one expense, paid from this till and its open shift; false (nothing written) without a
 * description or an amount. Cash needs this till's shift open: without one it throws
 * `NoOpenShiftError` and writes nothing.
 */
export async function saveExpense(form: ExpenseForm): Promise<boolean> {
  if (!canSaveExpense(form)) return false;
  await batchInShift(
    [
      {
        sql:
          'INSERT INTO expenses (title, amount, category, notes, shift_id, device_id) ' +
          `SELECT $1, $2, $3, $4, ${THIS_TILLS_OPEN_SHIFT}, ${THIS_DEVICE} WHERE ${whileDrawerOpen(isCashExpense('$4'))}`,
        values: [form.description, enteredAmount(form.amountText), form.category, form.payment_method],
        mustChange: true,
      },
    ],
    0,
  );
  return true;
}

export async function deleteExpense(id: number): Promise<void> {
  const db = await getDb();
  await db.execute('DELETE FROM expenses WHERE id = $1', [id]);
}

export const EXPENSE_CSV_COLUMNS: ExportColumn[] = [
  { key: 'description', label: 'الوصف' },
  { key: 'amount', label: 'المبلغ', format: (v) => fixed2(v) },
  { key: 'category', label: 'التصنيف' },
  { key: 'payment_method', label: 'طريقة الدفع' },
  { key: 'created_at', label: 'التاريخ' },
];

export const EXPENSE_PRINT_COLUMNS: ExportColumn[] = [
  { key: 'description', label: 'الوصف' },
  { key: 'amount', label: 'المبلغ', align: 'center', format: (v) => fixed2(v) },
  { key: 'category', label: 'التصنيف' },
  { key: 'created_at', label: 'التاريخ' },
];

/** The printed table's footer: the sum of the listed amounts only. */
export function expenseTotals(rows: readonly ExpenseRow[]): Record<string, string> {
  return { description: 'الإجمالي', amount: fixed2(rows.reduce((sum, r) => sum + toNumber(r.amount), 0)) };
}
