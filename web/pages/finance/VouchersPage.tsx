// Receipt and payment vouchers: the list with its filter and all-time totals, the new-voucher
// dialog with the party picked from customers or suppliers, printing, sharing and deleting.
import { useCallback, useEffect, useState } from 'react';
import { Plus, Printer, Share2, Trash2 } from 'lucide-react';
import { confirmThen, useBusy } from '../../core/actions';
import { ChoiceButtons } from '../../core/ChoiceButtons';
import { ExcelButton, PdfButton } from '../../core/ExportButtons';
import { DateField, DateRangeArrow } from '../../core/DateField';
import { Field } from '../../core/Field';
import { Ltr } from '../../core/Ltr';
import { deleteVoucher, getVoucherStats, getVouchers, type Voucher, type VoucherFilter, type VoucherStats } from '../../core/data';
import { exportToCsv, printReport } from '../../core/export';
import { enteredAmount, fixed2, withCurrency } from '../../core/format';
import { ListTable } from '../../core/ListTable';
import { DialogActions, DialogCard } from '../../core/Overlay';
import { toastNoShift } from '../../core/drawer';
import { useToast } from '../../core/toast';
import { useLatest } from '../../core/useLatest';
import * as sync from '../../sync';
import { buildVoucherHtml } from '../sales/receipt';
import {
  VOUCHER_CSV_COLUMNS,
  VOUCHER_DELETE_CONFIRM,
  VOUCHER_METHODS,
  VOUCHER_PRINT_COLUMNS,
  VOUCHER_REFERENCE_TYPES,
  canSaveVoucher,
  lookupVoucherReference,
  newVoucher,
  printVoucher,
  referenceTypeText,
  saveVoucher,
  voucherMethodText,
  voucherTimeText,
  type ReferenceRow,
  type VoucherForm,
} from './vouchers';

type ShareVoucher = (number: string, type: string, amount: number, referenceName: string) => unknown;

/** The sync subsystem's voucher share, when it offers one. */
function shareFunction(mod: Record<string, unknown> = sync as unknown as Record<string, unknown>): ShareVoucher | undefined {
  const f = mod.shareVoucherWhatsApp;
  return typeof f === 'function' ? (f as ShareVoucher) : undefined;
}

const ZERO_STATS: VoucherStats = { totalReceipts: 0, totalPayments: 0, net: 0 };

/** A whole amount with its sign in front ("+80", "-30"); one that rounds to nothing is "0", never "-0". */
function signedWhole(value: number): string {
  const n = Math.round(value);
  return n > 0 ? `+${n}` : n < 0 ? String(n) : '0';
}

export function VouchersPage() {
  const [vouchers, setVouchers] = useState<Voucher[]>([]);
  const [stats, setStats] = useState<VoucherStats>(ZERO_STATS);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [typeFilter, setTypeFilter] = useState('');
  const [dateFrom, setDateFrom] = useState('');
  const [dateTo, setDateTo] = useState('');
  const [dialogOpen, setDialogOpen] = useState(false);
  const [form, setForm] = useState<VoucherForm>(() => newVoucher());
  const [suggestions, setSuggestions] = useState<ReferenceRow[]>([]);
  const [listOpen, setListOpen] = useState(false);
  const [saving, runSave] = useBusy();
  const { addToast } = useToast();
  const nextList = useLatest();
  const nextLookup = useLatest();
  const share = shareFunction();

  const loadVouchers = useCallback(async () => {
    const isLatest = nextList();
    const filter: VoucherFilter = {};
    if (search) filter.search = search;
    if (typeFilter) filter.type = typeFilter;
    if (dateFrom) filter.dateFrom = dateFrom;
    if (dateTo) filter.dateTo = dateTo;
    try {
      const [list, totals] = await Promise.all([getVouchers(filter), getVoucherStats()]);
      if (!isLatest()) return;
      setVouchers(list);
      setStats(totals);
    } catch (e) {
      console.error('loadVouchers error:', e);
    } finally {
      if (isLatest()) setLoading(false);
    }
  }, [search, typeFilter, dateFrom, dateTo, nextList]);

  useEffect(() => {
    void loadVouchers();
  }, [loadVouchers]);

  const lookup = async (kind: string, text: string) => {
    const isLatest = nextLookup();
    const rows = await lookupVoucherReference(kind, text);
    if (isLatest()) setSuggestions(rows);
  };

  const openDialog = () => {
    setForm(newVoucher());
    setSuggestions([]);
    setListOpen(false);
    setDialogOpen(true);
  };

  const save = () =>
    runSave(async () => {
      if (!(await saveVoucher(form))) return;
      setDialogOpen(false);
      setForm(newVoucher());
      await loadVouchers();
    }, 'saveVoucher', toastNoShift(addToast));

  const remove = (id: number) =>
    confirmThen(
      VOUCHER_DELETE_CONFIRM,
      async () => {
        await deleteVoucher(id);
        await loadVouchers();
      },
      'deleteVoucher',
    );

  const amount = enteredAmount(form.amountText);
  const isReceipt = form.type === 'receipt';
  const filtered = typeFilter !== '' || dateFrom !== '' || dateTo !== '';
  const canLookUp = form.reference_type === 'customer' || form.reference_type === 'supplier';

  return (
    <div data-testid="vouchers-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', flexWrap: 'wrap', gap: 'var(--space-2)' }}>
        <h2 data-testid="vouchers-title">{`سندات القبض والصرف (${vouchers.length})`}</h2>
        <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
          <ExcelButton testId="vouchers-csv" onClick={() => void exportToCsv({ title: 'سندات', columns: VOUCHER_CSV_COLUMNS, data: vouchers })} />
          <PdfButton
            testId="vouchers-pdf"
            onClick={() => printReport({ title: 'سندات القبض والصرف', columns: VOUCHER_PRINT_COLUMNS, data: vouchers })}
          />
          <button type="button" className="btn btn-primary" data-testid="new-voucher" onClick={openDialog}>
            <Plus size={16} /> سند جديد
          </button>
        </div>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 'var(--space-3)' }}>
        <div className="card stat-card">
          <div className="stat-label">إجمالي المقبوضات</div>
          <div className="stat-value" data-testid="total-receipts" style={{ color: 'var(--color-success)' }}>
            <span dir="ltr">{withCurrency(signedWhole(stats.totalReceipts))}</span>
          </div>
        </div>
        <div className="card stat-card">
          <div className="stat-label">إجمالي المصروفات</div>
          <div className="stat-value" data-testid="total-payments" style={{ color: 'var(--color-danger)' }}>
            <span dir="ltr">{withCurrency(signedWhole(-stats.totalPayments))}</span>
          </div>
        </div>
        <div className="card stat-card">
          <div className="stat-label">صافي التدفق</div>
          <div
            className="stat-value"
            data-testid="net-flow"
            style={{ color: stats.net >= 0 ? 'var(--color-success)' : 'var(--color-danger)' }}
          >
            <span dir="ltr">{withCurrency(signedWhole(stats.net))}</span>
          </div>
        </div>
      </div>

      <div className="card" style={{ padding: 'var(--space-3)', display: 'flex', gap: 'var(--space-2)', alignItems: 'center', flexWrap: 'wrap' }}>
        <input
          data-testid="voucher-search"
          placeholder="بحث بالوصف أو المرجع..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          style={{ flex: 1, minWidth: 200 }}
        />
        <select data-testid="voucher-type-filter" value={typeFilter} onChange={(e) => setTypeFilter(e.target.value)} style={{ width: 140 }}>
          <option value="">الكل</option>
          <option value="receipt">سند قبض</option>
          <option value="payment">سند صرف</option>
        </select>
        <DateField testId="voucher-from" value={dateFrom} onChange={setDateFrom} style={{ width: 170 }} />
        <DateRangeArrow />
        <DateField testId="voucher-to" value={dateTo} onChange={setDateTo} style={{ width: 170 }} />
        {filtered && (
          <button
            type="button"
            className="btn btn-ghost btn-sm"
            data-testid="voucher-clear"
            onClick={() => {
              setTypeFilter('');
              setDateFrom('');
              setDateTo('');
            }}
          >
            مسح
          </button>
        )}
      </div>

      <ListTable
        testId="voucher-table"
        tableClass="data-table"
        full
        headers={['رقم السند', 'النوع', 'المبلغ', 'الوصف', 'المرجع', 'الدفع', 'التاريخ', 'إجراءات']}
        loading={loading}
        empty={vouchers.length === 0}
        placeholders={4}
        emptyText="لا توجد سندات"
      >
        {vouchers.map((v) => {
          const receipt = v.type === 'receipt';
          return (
            <tr key={v.id} data-testid="voucher-row" data-voucher-number={v.voucher_number}>
              <td dir="ltr" style={{ fontFamily: 'monospace' }}>
                {v.voucher_number}
              </td>
              <td>
                <span className={`badge ${receipt ? 'badge-success' : 'badge-danger'}`}>{receipt ? 'قبض' : 'صرف'}</span>
              </td>
              <td dir="ltr" data-testid="voucher-amount" style={{ color: receipt ? 'var(--color-success)' : 'var(--color-danger)' }}>
                {`${receipt ? '+' : '-'}${fixed2(v.amount)}`}
              </td>
              <td>{v.description}</td>
              <td data-testid="voucher-reference">
                {v.reference_name ? (
                  <>
                    {v.reference_name}{' '}
                    {v.reference_type ? <span className="badge badge-info">{referenceTypeText(v.reference_type)}</span> : null}
                  </>
                ) : null}
              </td>
              <td data-testid="voucher-method">{voucherMethodText(v.payment_method)}</td>
              <td>
                <Ltr>{voucherTimeText(v.created_at)}</Ltr>
              </td>
              <td>
                <div style={{ display: 'flex', gap: 4 }}>
                  <button
                    type="button"
                    className="btn btn-ghost btn-icon"
                    title="طباعة"
                    data-testid="voucher-print"
                    onClick={() => void printVoucher(buildVoucherHtml(v))}
                  >
                    <Printer size={16} />
                  </button>
                  {share && (
                    <button
                      type="button"
                      className="btn btn-ghost btn-icon"
                      title="مشاركة عبر واتساب"
                      data-testid="voucher-share"
                      onClick={() => void share(v.voucher_number, v.type, Number(v.amount), v.reference_name ?? '')}
                    >
                      <Share2 size={16} />
                    </button>
                  )}
                  <button
                    type="button"
                    className="btn btn-ghost btn-icon"
                    title="حذف"
                    data-testid="voucher-delete"
                    onClick={() => void remove(v.id)}
                  >
                    <Trash2 size={16} />
                  </button>
                </div>
              </td>
            </tr>
          );
        })}
      </ListTable>

      {dialogOpen && (
        <DialogCard
          testId="voucher-dialog"
          width={520}
          title={isReceipt ? 'سند قبض جديد' : 'سند صرف جديد'}
          onClose={() => setDialogOpen(false)}
          cardStyle={{ maxHeight: '90vh', overflowY: 'auto' }}
          stacked
        >
          <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
            {(
              [
                ['receipt', 'سند قبض (فلوس داخلة)'],
                ['payment', 'سند صرف (فلوس خارجة)'],
              ] as const
            ).map(([key, label]) => (
              <button
                key={key}
                type="button"
                data-testid={`voucher-type-${key}`}
                className={`btn ${form.type === key ? (key === 'receipt' ? 'btn-primary' : 'btn-danger') : 'btn-secondary'}`}
                style={{ flex: 1 }}
                onClick={() => setForm((f) => ({ ...f, type: key }))}
              >
                {label}
              </button>
            ))}
          </div>
          <Field label="المبلغ *" htmlFor="voucher-amount">
            <input
              id="voucher-amount"
              data-testid="voucher-amount-input"
              type="number"
              min={0}
              step={0.01}
              dir="ltr"
              autoFocus
              value={form.amountText}
              onChange={(e) => setForm((f) => ({ ...f, amountText: e.target.value }))}
            />
          </Field>
          <Field label="الوصف *" htmlFor="voucher-description">
            <input
              id="voucher-description"
              data-testid="voucher-description"
              placeholder="مثال: سداد دين / إيداع رأس مال / دفعة مورد"
              value={form.description}
              onChange={(e) => setForm((f) => ({ ...f, description: e.target.value }))}
            />
          </Field>
          <div className="form-group">
            <span className="form-label">نوع المرجع</span>
            <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
              <ChoiceButtons
                options={VOUCHER_REFERENCE_TYPES}
                value={form.reference_type}
                onChange={(key) => {
                  setForm((f) => ({ ...f, reference_type: key, reference_id: null, reference_name: '' }));
                  setSuggestions([]);
                  void lookup(key, '');
                }}
                testIdPrefix="voucher-ref"
                small
              />
            </div>
          </div>
          <Field label="اسم المرجع" htmlFor="voucher-reference-name" style={{ position: 'relative' }}>
            <input
              id="voucher-reference-name"
              data-testid="voucher-reference-name"
              placeholder={form.reference_type ? 'اكتب للبحث...' : 'اختر النوع أولاً'}
              value={form.reference_name}
              onChange={(e) => {
                const text = e.target.value;
                setForm((f) => ({ ...f, reference_name: text, reference_id: null }));
                if (canLookUp) {
                  void lookup(form.reference_type, text);
                  setListOpen(true);
                }
              }}
              onFocus={() => {
                if (canLookUp) {
                  void lookup(form.reference_type, form.reference_name);
                  setListOpen(true);
                }
              }}
              onBlur={() => setTimeout(() => setListOpen(false), 200)}
            />
            {listOpen && suggestions.length > 0 && (
              <div
                data-testid="voucher-suggestions"
                className="card"
                style={{ position: 'absolute', insetInline: 0, top: '100%', maxHeight: 120, overflowY: 'auto', zIndex: 1 }}
              >
                {suggestions.map((s) => (
                  <button
                    key={s.id}
                    type="button"
                    data-testid="voucher-suggestion"
                    className="btn btn-ghost"
                    style={{ display: 'block', width: '100%', textAlign: 'start' }}
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => {
                      setForm((f) => ({ ...f, reference_id: s.id, reference_name: s.name }));
                      setListOpen(false);
                    }}
                  >
                    {s.name}
                  </button>
                ))}
              </div>
            )}
          </Field>
          <div className="form-group">
            <span className="form-label">طريقة الدفع</span>
            <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
              <ChoiceButtons
                options={VOUCHER_METHODS}
                value={form.payment_method}
                onChange={(key) => setForm((f) => ({ ...f, payment_method: key }))}
                testIdPrefix="voucher-method"
                small
              />
            </div>
          </div>
          <Field label="التصنيف" htmlFor="voucher-category">
            <input
              id="voucher-category"
              data-testid="voucher-category"
              placeholder="اختياري"
              value={form.category}
              onChange={(e) => setForm((f) => ({ ...f, category: e.target.value }))}
            />
          </Field>
          <Field label="ملاحظات" htmlFor="voucher-notes">
            <textarea
              id="voucher-notes"
              data-testid="voucher-notes"
              rows={2}
              placeholder="اختياري"
              value={form.notes}
              onChange={(e) => setForm((f) => ({ ...f, notes: e.target.value }))}
            />
          </Field>
          {amount > 0 && (
            <div
              data-testid="voucher-summary"
              className="card"
              style={{ padding: 'var(--space-3)', borderColor: isReceipt ? 'var(--color-success)' : 'var(--color-danger)' }}
            >
              <div>
                {isReceipt ? 'سيتم تسجيل قبض مبلغ' : 'سيتم تسجيل صرف مبلغ'}{' '}
                <strong dir="ltr">{withCurrency(`${isReceipt ? '+' : '-'}${fixed2(amount)}`)}</strong>
              </div>
              {isReceipt && form.reference_type === 'customer' && form.reference_id !== null && (
                <div data-testid="voucher-debt-note">{`سيتم خصم المبلغ من مديونية ${form.reference_name}`}</div>
              )}
            </div>
          )}
          <DialogActions
            onCancel={() => setDialogOpen(false)}
            cancelText="إلغاء"
            confirm={{ testId: 'voucher-save', label: 'حفظ السند', disabled: !canSaveVoucher(form) || saving, onClick: () => void save() }}
          />
        </DialogCard>
      )}
    </div>
  );
}
