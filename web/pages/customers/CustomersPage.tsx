// Customers screen: the customers as cards with their purchases, debt and points; add, edit and
// delete; a detail with the last invoices; debt payments with their receipt voucher; exports.
// The cards are read page by page and drawn only where they are in view; the summary cards come
// from one summing query over the whole list.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { Pencil, Plus, Trash2, Users, Wallet } from 'lucide-react';
import { ExcelButton, PdfButton } from '../../core/ExportButtons';
import { Field } from '../../core/Field';
import { DialogActions, DialogCard } from '../../core/Overlay';
import { useToast } from '../../core/toast';
import { useLatest } from '../../core/useLatest';
import { useEvent } from '../../core/useEvent';
import { exportToCsv, printReport } from '../../core/export';
import { enteredAmount, fixed2, formatMoney, toNumber, withCurrency } from '../../core/format';
import { localDateTimeOfStored } from '../../core/dates';
import type { PageRequest } from '../../core/keyset';
import { usePagedList } from '../../core/pagedList';
import { WindowedGrid } from '../../core/WindowedGrid';
import {
  CUSTOMER_CSV_COLUMNS,
  CUSTOMER_PRINT_COLUMNS,
  CUSTOMER_TYPES,
  DEBT_PAYMENT_METHODS,
  PAYMENT_OVER_BALANCE_TEXT,
  customerFormOf,
  customerSummary,
  customerTypeLabel,
  customersCount,
  customersPage,
  debtOf,
  deleteCustomer,
  deleteQuestion,
  emptyCustomerForm,
  ensureCustomersTable,
  lastInvoicesOf,
  loadCustomers,
  othersNamed,
  paymentDoneText,
  recordDebtPayment,
  saveCustomer,
  sharedNameText,
  type Customer,
  type CustomerForm,
  type CustomerSummary,
  type CustomerType,
  type DebtPaymentMethod,
  type InvoiceSummary,
} from './customers';

const whole = (v: unknown) => String(Math.round(toNumber(v)));

function Dialog(props: { testId: string; title: string; width: number; onClose: () => void; children: ReactNode }) {
  return <DialogCard {...props} titleTestId={`${props.testId}-title`} />;
}

function SummaryCard(props: { testId: string; label: string; value: string; danger?: boolean }) {
  return (
    <div className="stat-card" data-testid={props.testId}>
      <div className="stat-label">{props.label}</div>
      <div className="stat-value" dir="ltr" style={props.danger ? { color: 'var(--color-danger)' } : undefined}>
        {props.value}
      </div>
    </div>
  );
}

const NO_SUMMARY: CustomerSummary = { count: 0, purchases: 0, points: 0, debts: 0 };

export function CustomersPage() {
  const { t } = useTranslation();
  const { addToast } = useToast();
  const [search, setSearch] = useState('');
  const [debtorsOnly, setDebtorsOnly] = useState(false);
  const [summary, setSummary] = useState<CustomerSummary>(NO_SUMMARY);
  const [formOpen, setFormOpen] = useState(false);
  const [editingId, setEditingId] = useState<number | null>(null);
  const [form, setForm] = useState<CustomerForm>(emptyCustomerForm);
  const [detail, setDetail] = useState<Customer | null>(null);
  // The detail's last invoices; null while they are read.
  const [detailInvoices, setDetailInvoices] = useState<InvoiceSummary[] | null>(null);
  const [payFor, setPayFor] = useState<Customer | null>(null);
  const [amountText, setAmountText] = useState('');
  const [method, setMethod] = useState<DebtPaymentMethod>('cash');
  const [notes, setNotes] = useState('');
  const [paying, setPaying] = useState(false);
  const payingRef = useRef(false);
  const startDetail = useLatest();

  // The table is made sure of once; every page waits for that. A failed read keeps the cards shown.
  const ready = useMemo(() => ensureCustomersTable().catch((e: unknown) => console.error('Customers load error:', e)), []);
  const key = JSON.stringify([search, debtorsOnly]);
  const read = useCallback(
    async (req: PageRequest<Customer>) => {
      await ready;
      return customersPage(search, debtorsOnly, req);
    },
    [ready, search, debtorsOnly],
  );
  const list = usePagedList(key, read, {
    keepOnError: true,
    onError: (e) => console.error('Customers load error:', e),
    count: async () => {
      await ready;
      return customersCount(search, debtorsOnly);
    },
  });
  const loading = list.loading;

  // The summary follows the list once it is read, and every reload; only the newest answer lands.
  const startSummary = useLatest();
  const loadedKey = list.loadedKey;
  const listVersion = list.version;
  useEffect(() => {
    if (listVersion === 0 || !loadedKey) return;
    const [text, debtors] = JSON.parse(loadedKey) as [string, boolean];
    const isLatest = startSummary();
    customerSummary(text, debtors).then(
      (s) => isLatest() && setSummary(s),
      (e: unknown) => console.error('Customers load error:', e),
    );
  }, [listVersion, loadedKey, startSummary]);

  const reload = list.reload;

  // The exports take every listed customer, not only the cards read so far.
  const listedRows = async (): Promise<Customer[]> => (list.complete ? list.rows : loadCustomers(search, debtorsOnly));

  const openNew = () => {
    setForm(emptyCustomerForm());
    setEditingId(null);
    setFormOpen(true);
  };

  const openEdit = (c: Customer) => {
    setForm(customerFormOf(c));
    setEditingId(c.id);
    setFormOpen(true);
  };

  const submitForm = async () => {
    try {
      // A name another customer carries is saved too (names are not unique), with a warning.
      const shared = form.name.trim() !== '' && (await othersNamed(form.name, editingId)) > 0;
      if (!(await saveCustomer(form, editingId))) return;
      if (shared) addToast('warning', sharedNameText(form.name), 6000);
      setFormOpen(false);
      setEditingId(null);
      setForm(emptyCustomerForm());
      reload();
    } catch (e) {
      console.error('Customer save error:', e);
    }
  };

  const removeCustomer = async (c: Customer) => {
    let shown: Customer = c;
    // Asked again, with the new figure, when the debt grew after the question was answered.
    for (;;) {
      if (!window.confirm(deleteQuestion(shown, t('common.confirm')))) return;
      try {
        const outcome = await deleteCustomer(shown.id, debtOf(shown.balance));
        if (outcome === 'deleted' || outcome === 'gone') break;
        shown = outcome.debtChanged;
      } catch (e) {
        console.error('Customer delete error:', e);
        return;
      }
    }
    reload();
  };

  const openDetail = (c: Customer) => {
    setDetail(c);
    setDetailInvoices(null);
    // Only the read of the customer shown last lands.
    const isLatest = startDetail();
    lastInvoicesOf(c).then(
      (rows) => isLatest() && setDetailInvoices(rows),
      (e) => {
        console.error('Customer invoices error:', e);
        if (isLatest()) setDetailInvoices([]);
      },
    );
  };

  const openPayment = (c: Customer) => {
    setPayFor(c);
    setAmountText(fixed2(debtOf(c.balance)));
  };

  const amount = enteredAmount(amountText);

  const submitPayment = async () => {
    if (!payFor || !(amount > 0) || payingRef.current) return;
    if (amount > debtOf(payFor.balance)) {
      addToast('warning', `${PAYMENT_OVER_BALANCE_TEXT} (${formatMoney(debtOf(payFor.balance))})`);
      return;
    }
    payingRef.current = true;
    setPaying(true);
    try {
      const outcome = await recordDebtPayment({ customer: payFor, amount, method, notes });
      if (!outcome.ok) {
        addToast(outcome.level, outcome.message);
        if (outcome.level === 'warning') reload();
        return;
      }
      addToast('success', paymentDoneText(amount, outcome.voucherNumber));
      setPayFor(null);
      setAmountText('');
      setNotes('');
      reload();
    } finally {
      payingRef.current = false;
      setPaying(false);
    }
  };

  const onOpen = useEvent(openDetail);
  const onPay = useEvent(openPayment);
  const onEdit = useEvent(openEdit);
  const onDelete = useEvent((c: Customer) => void removeCustomer(c));
  const renderCard = useCallback(
    (c: Customer) => <CustomerCard customer={c} onOpen={onOpen} onPay={onPay} onEdit={onEdit} onDelete={onDelete} />,
    [onOpen, onPay, onEdit, onDelete],
  );

  const setField = <K extends keyof CustomerForm>(key: K, value: CustomerForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  return (
    <div data-testid="customers-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)', height: '100%', minHeight: 0 }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', flexWrap: 'wrap', gap: 'var(--space-2)' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
          <Users size={24} />
          <h1 data-testid="customers-title" style={{ fontSize: 'var(--text-2xl)', fontWeight: 700, margin: 0 }}>
            {`${t('nav.customers')} (${summary.count})`}
          </h1>
        </div>
        <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
          <button
            type="button"
            data-testid="debtors-filter"
            aria-pressed={debtorsOnly}
            title="فلترة المديونين"
            className={`btn ${debtorsOnly ? 'btn-danger' : 'btn-secondary'}`}
            onClick={() => setDebtorsOnly((v) => !v)}
          >
            <Wallet size={16} /> مديونين
          </button>
          <ExcelButton
            testId="export-csv"
            onClick={() =>
              void listedRows()
                .then((data) => exportToCsv({ title: 'عملاء', columns: [...CUSTOMER_CSV_COLUMNS], data }))
                .catch((e: unknown) => console.error('Export error:', e))
            }
          />
          <PdfButton
            testId="export-pdf"
            onClick={() =>
              void listedRows()
                .then((data) => printReport({ title: 'قائمة العملاء', columns: [...CUSTOMER_PRINT_COLUMNS], data }))
                .catch((e: unknown) => console.error('Export error:', e))
            }
          />
          <button type="button" data-testid="new-customer" className="btn btn-primary" onClick={openNew}>
            <Plus size={16} /> إضافة عميل
          </button>
        </div>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(180px, 1fr))', gap: 'var(--space-3)' }}>
        <SummaryCard testId="card-count" label="إجمالي العملاء" value={String(summary.count)} />
        <SummaryCard testId="card-purchases" label="إجمالي المشتريات" value={withCurrency(whole(summary.purchases))} />
        <SummaryCard testId="card-points" label="نقاط الولاء" value={String(summary.points)} />
        <SummaryCard testId="card-debts" label="إجمالي المديونيات" value={withCurrency(whole(summary.debts))} danger={summary.debts > 0} />
      </div>

      <input
        data-testid="customer-search"
        placeholder="بحث بالاسم أو الهاتف..."
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />

      {loading ? (
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(280px, 1fr))', gap: 'var(--space-3)' }}>
          {[0, 1, 2, 3].map((i) => (
            <div key={i} className="skeleton" style={{ height: 120 }} />
          ))}
        </div>
      ) : list.count === 0 ? (
        <div data-testid="customers-empty" className="card" style={{ textAlign: 'center', padding: 'var(--space-8)' }}>
          {t('common.noData')}
        </div>
      ) : (
        <WindowedGrid
          testId="customers-grid"
          count={list.count}
          itemAt={list.rowAt}
          renderItem={renderCard}
          minColumnWidth={280}
          gap={12}
          rowHeight={150}
          measure
          onRange={list.showing}
          resetKey={list.loadedKey}
        />
      )}

      {formOpen && (
        <Dialog testId="customer-form" title={editingId !== null ? 'تعديل عميل' : 'إضافة عميل'} width={480} onClose={() => setFormOpen(false)}>
          <Field label="الاسم *">
            <input data-field="name" autoFocus value={form.name} onChange={(e) => setField('name', e.target.value)} />
          </Field>
          <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 'var(--space-3)' }}>
            <Field label="الهاتف">
              <input data-field="phone" dir="ltr" value={form.phone} onChange={(e) => setField('phone', e.target.value)} />
            </Field>
            <Field label="البريد">
              <input data-field="email" dir="ltr" value={form.email} onChange={(e) => setField('email', e.target.value)} />
            </Field>
          </div>
          <Field label="العنوان">
            <input data-field="address" value={form.address} onChange={(e) => setField('address', e.target.value)} />
          </Field>
          <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 'var(--space-3)' }}>
            <Field label="نوع العميل">
              <select
                data-field="customer_type"
                value={form.customer_type}
                onChange={(e) => setField('customer_type', e.target.value as CustomerType)}
              >
                {CUSTOMER_TYPES.map((ct) => (
                  <option key={ct.id} value={ct.id}>
                    {ct.label}
                  </option>
                ))}
              </select>
            </Field>
            <Field label="حد الائتمان">
              <input
                data-field="credit_limit"
                type="number"
                min={0}
                step={100}
                dir="ltr"
                value={form.credit_limit}
                onChange={(e) => setField('credit_limit', toNumber(e.target.value))}
              />
            </Field>
          </div>
          <Field label="ملاحظات">
            <textarea data-field="notes" rows={2} value={form.notes} onChange={(e) => setField('notes', e.target.value)} />
          </Field>
          <DialogActions
            onCancel={() => setFormOpen(false)}
            cancelText={t('common.cancel')}
            confirm={{ testId: 'save-customer', label: t('common.save'), disabled: form.name === '', onClick: () => void submitForm() }}
          />
        </Dialog>
      )}

      {detail && (
        <Dialog testId="customer-detail" title={detail.name} width={520} onClose={() => setDetail(null)}>
          <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 'var(--space-3)', marginBottom: 'var(--space-3)' }}>
            <div>
              <div className="stat-label">المشتريات</div>
              <div data-testid="detail-purchases" dir="ltr" style={{ fontWeight: 700 }}>{withCurrency(whole(detail.total_purchases))}</div>
            </div>
            <div>
              <div className="stat-label">نقاط الولاء</div>
              <div data-testid="detail-points" style={{ fontWeight: 700 }}>{toNumber(detail.loyalty_points)}</div>
            </div>
            <div>
              <div className="stat-label">المديونية</div>
              <div
                data-testid="detail-balance"
                dir="ltr"
                style={{ fontWeight: 700, color: toNumber(detail.balance) > 0 ? 'var(--color-danger)' : 'var(--color-success)' }}
              >
                {formatMoney(detail.balance)}
              </div>
            </div>
          </div>
          {toNumber(detail.balance) > 0 ? (
            <button
              type="button"
              data-testid="detail-pay"
              className="btn btn-primary"
              style={{ width: '100%', marginBottom: 'var(--space-3)' }}
              onClick={() => {
                const c = detail;
                setDetail(null);
                openPayment(c);
              }}
            >
              تسجيل دفعة — سداد المديونية
            </button>
          ) : null}
          <div style={{ display: 'flex', flexDirection: 'column', gap: 4, color: 'var(--text-secondary)', fontSize: 'var(--text-sm)' }}>
            {detail.phone ? <div dir="ltr" style={{ textAlign: 'end' }}>{detail.phone}</div> : null}
            {detail.email ? <div dir="ltr" style={{ textAlign: 'end' }}>{detail.email}</div> : null}
            {detail.address ? <div>{`📍 ${detail.address}`}</div> : null}
            {detail.notes ? <div>{detail.notes}</div> : null}
          </div>
          <h4 style={{ margin: 'var(--space-3) 0 var(--space-2)' }}>آخر الفواتير</h4>
          {detailInvoices === null ? (
            <div data-testid="detail-invoices-reading" className="skeleton" style={{ height: 24 }} />
          ) : detailInvoices.length === 0 ? (
            <div data-testid="detail-no-invoices" style={{ color: 'var(--text-muted)' }}>{t('common.noData')}</div>
          ) : (
            <div data-testid="detail-invoices" style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
              {detailInvoices.map((inv) => (
                <div key={inv.id} data-testid="detail-invoice" style={{ display: 'flex', justifyContent: 'space-between', gap: 'var(--space-2)' }}>
                  <span dir="ltr">{`#${inv.invoice_number}`}</span>
                  <span dir="ltr">{fixed2(inv.total)}</span>
                  <span dir="ltr">{localDateTimeOfStored(inv.created_at).slice(0, 10)}</span>
                </div>
              ))}
            </div>
          )}
        </Dialog>
      )}

      {payFor && (
        <Dialog testId="payment-dialog" title={`تسجيل دفعة — ${payFor.name}`} width={420} onClose={() => setPayFor(null)}>
          <div className="card" style={{ padding: 'var(--space-3)', marginBottom: 'var(--space-3)', textAlign: 'center' }}>
            <div className="stat-label">المديونية الحالية</div>
            <div data-testid="payment-balance" dir="ltr" style={{ fontWeight: 700, fontSize: 'var(--text-xl)', color: 'var(--color-danger)' }}>
              {formatMoney(debtOf(payFor.balance))}
            </div>
          </div>
          <Field label="المبلغ المدفوع *">
            <input
              data-testid="payment-amount"
              type="number"
              min={0}
              step={0.01}
              max={debtOf(payFor.balance)}
              dir="ltr"
              autoFocus
              value={amountText}
              onChange={(e) => setAmountText(e.target.value)}
            />
          </Field>
          <Field label="طريقة الدفع">
            <select data-testid="payment-method" value={method} onChange={(e) => setMethod(e.target.value as DebtPaymentMethod)}>
              {DEBT_PAYMENT_METHODS.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.label}
                </option>
              ))}
            </select>
          </Field>
          <Field label="ملاحظات">
            <input data-testid="payment-notes" placeholder="اختياري" value={notes} onChange={(e) => setNotes(e.target.value)} />
          </Field>
          <DialogActions
            onCancel={() => setPayFor(null)}
            cancelText="إلغاء"
            confirm={{ testId: 'confirm-payment', label: 'تسجيل الدفعة', disabled: !(amount > 0) || paying, onClick: () => void submitPayment() }}
          />
        </Dialog>
      )}
    </div>
  );
}

const CustomerCard = memo(function CustomerCard(props: {
  customer: Customer;
  onOpen: (c: Customer) => void;
  onPay: (c: Customer) => void;
  onEdit: (c: Customer) => void;
  onDelete: (c: Customer) => void;
}) {
  const c = props.customer;
  const debt = toNumber(c.balance);
  return (
    <div
      className="card cursor-pointer"
      data-testid="customer-card"
      data-id={c.id}
      data-name={c.name}
      style={{ padding: 'var(--space-4)', display: 'flex', flexDirection: 'column', gap: 'var(--space-2)', minWidth: 0 }}
      onClick={() => props.onOpen(c)}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start', gap: 'var(--space-2)' }}>
        <div style={{ minWidth: 0 }}>
          <div data-testid="customer-name" style={{ fontWeight: 700 }}>{c.name}</div>
          {c.phone ? <div dir="ltr" style={{ color: 'var(--text-muted)', fontSize: 'var(--text-sm)', textAlign: 'end' }}>{c.phone}</div> : null}
          {c.address ? <div style={{ color: 'var(--text-muted)', fontSize: 'var(--text-sm)' }}>{c.address}</div> : null}
        </div>
        <span className="badge badge-info" data-testid="customer-type">{customerTypeLabel(c.customer_type)}</span>
      </div>
      <div style={{ display: 'flex', gap: 'var(--space-3)', flexWrap: 'wrap', fontSize: 'var(--text-sm)' }}>
        <span data-testid="customer-purchases">{withCurrency(whole(c.total_purchases))}</span>
        {debt > 0 ? (
          <span data-testid="customer-debt" style={{ color: 'var(--color-danger)', fontWeight: 700 }}>
            {`${fixed2(debt)} مديونية`}
          </span>
        ) : null}
        {toNumber(c.loyalty_points) > 0 ? <span data-testid="customer-points">{`⭐ ${toNumber(c.loyalty_points)}`}</span> : null}
      </div>
      <div style={{ display: 'flex', gap: 'var(--space-2)' }} onClick={(e) => e.stopPropagation()}>
        {debt > 0 ? (
          <button type="button" data-testid="pay-debt" className="btn btn-primary btn-sm" onClick={() => props.onPay(c)}>
            تسجيل دفعة
          </button>
        ) : null}
        <button type="button" data-testid="edit-customer" className="btn btn-secondary btn-sm" onClick={() => props.onEdit(c)}>
          <Pencil size={14} /> تعديل
        </button>
        <button
          type="button"
          data-testid="delete-customer"
          aria-label="حذف"
          className="btn btn-ghost btn-sm"
          style={{ color: 'var(--color-danger)' }}
          onClick={() => props.onDelete(c)}
        >
          <Trash2 size={14} />
        </button>
      </div>
    </div>
  );
});
