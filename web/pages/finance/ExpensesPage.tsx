// Expenses: the list of today, the last week or the last month, three running sums, adding an
// expense with its category and payment method, deleting, and the list's exports.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Plus, Trash2 } from 'lucide-react';
import { confirmThen, useBusy } from '../../core/actions';
import { ChoiceButtons } from '../../core/ChoiceButtons';
import { ExcelButton, PdfButton } from '../../core/ExportButtons';
import { Field, TextOptions } from '../../core/Field';
import { exportToCsv, printReport } from '../../core/export';
import { fixed2, formatStoredDateTime, platformNumber, withCurrency } from '../../core/format';
import { ListTable } from '../../core/ListTable';
import { Ltr } from '../../core/Ltr';
import { DialogActions, DialogCard } from '../../core/Overlay';
import { toastNoShift } from '../../core/drawer';
import { useToast } from '../../core/toast';
import { useLatest } from '../../core/useLatest';
import {
  EXPENSE_CATEGORIES,
  EXPENSE_CSV_COLUMNS,
  EXPENSE_METHODS,
  EXPENSE_PERIODS,
  EXPENSE_PRINT_COLUMNS,
  deleteExpense,
  emptyExpenseForm,
  expenseMethodLabel,
  expenseTotals,
  loadExpenses,
  saveExpense,
  type ExpensePeriod,
  type ExpenseRow,
  type ExpenseSums,
} from './expenses';

export function ExpensesPage() {
  const { t } = useTranslation();
  const [period, setPeriod] = useState<ExpensePeriod>('today');
  const [rows, setRows] = useState<ExpenseRow[]>([]);
  const [sums, setSums] = useState<ExpenseSums | null>(null);
  const [loading, setLoading] = useState(true);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [form, setForm] = useState(emptyExpenseForm);
  const [saving, runSave] = useBusy();
  const { addToast } = useToast();
  const nextLoad = useLatest();

  const reload = useCallback(async () => {
    const isLatest = nextLoad();
    try {
      const r = await loadExpenses(period);
      if (!isLatest()) return;
      setRows(r.rows);
      setSums(r.sums);
    } catch (e) {
      console.error('loadExpenses error:', e);
    } finally {
      if (isLatest()) setLoading(false);
    }
  }, [period, nextLoad]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const save = () =>
    runSave(async () => {
      if (!(await saveExpense(form))) return;
      setDialogOpen(false);
      setForm(emptyExpenseForm());
      await reload();
    }, 'saveExpense', toastNoShift(addToast));

  const remove = (id: number) =>
    confirmThen(
      `${t('common.confirm')}?`,
      async () => {
        await deleteExpense(id);
        await reload();
      },
      'deleteExpense',
    );

  const sumCard = (label: string, value: number | undefined, testId: string) => (
    <div className="card stat-card">
      <div className="stat-label">{label}</div>
      {value === undefined ? (
        <div className="skeleton" style={{ height: 28 }} />
      ) : (
        <div className="stat-value" data-testid={testId}>
          <span dir="ltr">{withCurrency(platformNumber(value))}</span>
        </div>
      )}
    </div>
  );

  return (
    <div data-testid="expenses-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', flexWrap: 'wrap', gap: 'var(--space-2)' }}>
        <h2>المصروفات</h2>
        <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
          <ExcelButton testId="expenses-csv" onClick={() => void exportToCsv({ title: 'مصروفات', columns: EXPENSE_CSV_COLUMNS, data: rows })} />
          <PdfButton
            testId="expenses-pdf"
            onClick={() =>
              printReport({ title: 'تقرير المصروفات', columns: EXPENSE_PRINT_COLUMNS, data: rows, totals: expenseTotals(rows) })
            }
          />
          <button type="button" className="btn btn-primary" data-testid="add-expense" onClick={() => setDialogOpen(true)}>
            <Plus size={16} /> إضافة مصروف
          </button>
        </div>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 'var(--space-3)' }}>
        {sumCard('مصروفات اليوم', sums?.today, 'sum-today')}
        {sumCard('هذا الأسبوع', sums?.week, 'sum-week')}
        {sumCard('هذا الشهر', sums?.month, 'sum-month')}
      </div>

      <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
        <ChoiceButtons options={EXPENSE_PERIODS} value={period} onChange={setPeriod} testIdPrefix="period" small />
      </div>

      <ListTable
        testId="expense-table"
        tableClass="data-table"
        full
        headers={['الوصف', 'التصنيف', 'المبلغ', 'الدفع', 'التاريخ', t('common.actions')]}
        loading={loading}
        empty={rows.length === 0}
        placeholders={3}
        emptyText={t('common.noData')}
      >
        {rows.map((r) => (
          <tr key={r.id} data-testid="expense-row">
            <td>{r.description}</td>
            <td>
              <span className="badge badge-info">{r.category}</span>
            </td>
            <td dir="ltr" style={{ color: 'var(--color-danger)' }}>{`-${fixed2(r.amount)}`}</td>
            <td>
              <span className="badge" data-testid="expense-method">
                {expenseMethodLabel(r.payment_method)}
              </span>
            </td>
            <td>
              <Ltr>{formatStoredDateTime(r.created_at)}</Ltr>
            </td>
            <td>
              <button
                type="button"
                className="btn btn-ghost btn-icon"
                data-testid="expense-delete"
                aria-label="حذف"
                onClick={() => void remove(r.id)}
              >
                <Trash2 size={16} />
              </button>
            </td>
          </tr>
        ))}
      </ListTable>

      {dialogOpen && (
        <DialogCard testId="expense-dialog" width={400} title="إضافة مصروف" onClose={() => setDialogOpen(false)} stacked>
          <Field label="الوصف *" htmlFor="expense-description">
            <input
              id="expense-description"
              data-testid="expense-description"
              autoFocus
              value={form.description}
              onChange={(e) => setForm((f) => ({ ...f, description: e.target.value }))}
            />
          </Field>
          <Field label="المبلغ *" htmlFor="expense-amount">
            <input
              id="expense-amount"
              data-testid="expense-amount"
              type="number"
              dir="ltr"
              min={0}
              step={0.01}
              value={form.amountText}
              onChange={(e) => setForm((f) => ({ ...f, amountText: e.target.value }))}
            />
          </Field>
          <Field label="التصنيف" htmlFor="expense-category">
            <select
              id="expense-category"
              data-testid="expense-category"
              value={form.category}
              onChange={(e) => setForm((f) => ({ ...f, category: e.target.value }))}
            >
              <TextOptions values={EXPENSE_CATEGORIES} />
            </select>
          </Field>
          <Field label="طريقة الدفع" htmlFor="expense-method">
            <select
              id="expense-method"
              data-testid="expense-method-select"
              value={form.payment_method}
              onChange={(e) => setForm((f) => ({ ...f, payment_method: e.target.value }))}
            >
              {EXPENSE_METHODS.map((m) => (
                <option key={m.key} value={m.key}>
                  {m.label}
                </option>
              ))}
            </select>
          </Field>
          <DialogActions
            onCancel={() => setDialogOpen(false)}
            cancelText={t('common.cancel')}
            confirm={{
              testId: 'expense-save',
              label: t('common.save'),
              disabled: form.description === '' || form.amountText.trim() === '' || Number(form.amountText) === 0 || saving,
              onClick: () => void save(),
            }}
          />
        </DialogCard>
      )}
    </div>
  );
}
