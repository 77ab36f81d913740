// Returns screen: the returns of today, the last seven days or all, and the return dialog that
// finds an invoice by its number and takes back part or all of one of its lines.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { RotateCcw, Search } from 'lucide-react';
import { ChoiceButtons } from '../../core/ChoiceButtons';
import { Field, TextOptions } from '../../core/Field';
import { ListTable } from '../../core/ListTable';
import { DialogActions, DialogCard } from '../../core/Overlay';
import { useToast } from '../../core/toast';
import { useLatest } from '../../core/useLatest';
import { fixed2, formatMoney, numberText, roundMoney, toNumber } from '../../core/format';
import { localDateTimeOfStored } from '../../core/dates';
import {
  NOT_FOUND_TEXT,
  RETURN_REASONS,
  confirmReturn,
  debtShown,
  findReturnableLines,
  isOnAccount,
  loadReturns,
  planRefund,
  quantityAllowed,
  refundFor,
  refundMethodText,
  returnAccountOf,
  returnQuantityText,
  typedReturnQuantity,
  type AccountCustomer,
  type RefundPlan,
  type ReturnAccount,
  type ReturnRow,
  type ReturnableLine,
  type ReturnsPeriod,
} from './returns';

/** A refunded amount with its minus sign; one that rounds to nothing shows plainly as 0.00. */
const refundText = (value: number, format: (v: number) => string) => (roundMoney(value) > 0 ? `-${format(value)}` : format(0));

/** What a line's quantity field starts at: one unit, or all that is left when less. */
const firstQuantity = (line: ReturnableLine) => String(Math.min(1, line.max_returnable));

const PERIODS: readonly { key: ReturnsPeriod; label: string }[] = [
  { key: 'today', label: 'اليوم' },
  { key: 'week', label: 'الأسبوع' },
  { key: 'all', label: 'الكل' },
];

export function ReturnsPage() {
  const { t } = useTranslation();
  const { addToast } = useToast();
  const [returns, setReturns] = useState<ReturnRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [period, setPeriod] = useState<ReturnsPeriod>('today');
  const [dialogOpen, setDialogOpen] = useState(false);
  const [invoiceText, setInvoiceText] = useState('');
  const [lines, setLines] = useState<ReturnableLine[]>([]);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [quantityText, setQuantityText] = useState('1');
  const [reason, setReason] = useState<string>(RETURN_REASONS[0]);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const startLoad = useLatest();
  // Where the picked line's refund goes, read when the line is picked (and again after a refused write).
  const [account, setAccount] = useState<ReturnAccount | null>(null);
  const [accountVersion, setAccountVersion] = useState(0);
  const [chosenId, setChosenId] = useState<number | null>(null);
  const [cashAnyway, setCashAnyway] = useState(false);
  const startAccount = useLatest();

  const reload = useCallback(async () => {
    const isLatest = startLoad();
    setLoading(true);
    try {
      const rows = await loadReturns(period);
      if (isLatest()) setReturns(rows);
    } catch (e) {
      console.error('Returns load error:', e);
    } finally {
      if (isLatest()) setLoading(false);
    }
  }, [period, startLoad]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const selected = lines.find((l) => l.id === selectedId) ?? null;

  // What the account depends on: the line, and the invoice's payment and customer.
  const lineId = selected?.id ?? null;
  const paidBy = selected?.payment_method ?? null;
  const soldTo = selected?.customer_name ?? null;
  const soldToUid = selected?.customer_uid ?? null;
  useEffect(() => {
    setAccount(null);
    if (lineId === null) return;
    const isLatest = startAccount();
    returnAccountOf({ payment_method: paidBy, customer_name: soldTo, customer_uid: soldToUid }).then(
      (a) => isLatest() && setAccount(a),
      (e: unknown) => {
        console.error('Lookup error:', e);
        if (isLatest()) addToast('error', 'حدث خطأ في البحث');
      },
    );
  }, [lineId, paidBy, soldTo, soldToUid, accountVersion, startAccount, addToast]);

  const lookUp = async (keepSelection = false) => {
    if (invoiceText.trim() === '') return;
    try {
      const found = await findReturnableLines(invoiceText);
      if (found === null) return;
      if (found.length === 0) {
        addToast('warning', NOT_FOUND_TEXT);
        setLines([]);
        setSelectedId(null);
        return;
      }
      setLines(found);
      if (!keepSelection) setSelectedId(null);
      else {
        const still = found.find((l) => l.id === selectedId);
        if (!still || still.max_returnable <= 0) setSelectedId(null);
        else setQuantityText((text) => returnQuantityText(text, still));
      }
    } catch (e) {
      console.error('Lookup error:', e);
      addToast('error', 'حدث خطأ في البحث');
    }
  };

  const pick = (line: ReturnableLine) => {
    if (line.max_returnable <= 0) return;
    if (line.id !== selectedId) {
      setChosenId(null);
      setCashAnyway(false);
    }
    setSelectedId(line.id);
    setQuantityText(firstQuantity(line));
  };

  const submit = async () => {
    if (!selected || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      if (!plan) return;
      const outcome = await confirmReturn(selected, quantity, reason, plan);
      if (!outcome.ok) {
        addToast(outcome.level, outcome.message);
        // Someone returned from this invoice, or the customer's debt moved, meanwhile: show what holds now.
        if (outcome.stale) {
          await lookUp(true);
          setAccountVersion((v) => v + 1);
        }
        return;
      }
      addToast('success', outcome.message);
      setDialogOpen(false);
      setSelectedId(null);
      setLines([]);
      setInvoiceText('');
      setQuantityText('1');
      void reload();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const sum = returns.reduce((s, r) => s + toNumber(r.total), 0);
  const quantity = typedReturnQuantity(quantityText);
  const refund = selected ? refundFor(selected, quantity) : 0;
  const chosen = account?.kind === 'choose' ? (account.candidates.find((c) => c.id === chosenId) ?? null) : null;
  const plan = account ? planRefund(refund, account, { chosen, cashAnyway }) : null;
  const canConfirm = selected !== null && quantityAllowed(quantity, selected) && plan !== null && !busy;

  return (
    <div data-testid="returns-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 'var(--space-2)', flexWrap: 'wrap' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-3)' }}>
          <RotateCcw size={24} />
          <h1 data-testid="returns-title" style={{ fontSize: 'var(--text-2xl)', fontWeight: 700, margin: 0 }}>
            {`المرتجعات (${returns.length})`}
          </h1>
          <span data-testid="returns-sum" dir="ltr" style={{ color: 'var(--color-danger)', fontWeight: 700 }}>
            {refundText(sum, formatMoney)}
          </span>
        </div>
        <button type="button" data-testid="new-return" className="btn btn-primary" onClick={() => setDialogOpen(true)}>
          <RotateCcw size={16} /> إرجاع منتج
        </button>
      </div>

      <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
        <ChoiceButtons options={PERIODS} value={period} onChange={setPeriod} testIdPrefix="period" small pressed />
      </div>

      <ListTable
        testId="returns-table"
        tableClass="data-table"
        headers={['# الفاتورة', 'المنتج', 'الكمية', 'المبلغ', 'الاسترداد', 'السبب', 'التاريخ']}
        loading={loading}
        empty={returns.length === 0}
        placeholders={3}
        emptyText={t('common.noData')}
        emptyTestId="returns-empty"
      >
        {returns.map((r) => (
          <tr key={r.id} data-testid="return-row">
            <td dir="ltr">{`#${String(r.invoice_number ?? '').slice(-6)}`}</td>
            <td>{r.product_name}</td>
            <td dir="ltr">{numberText(toNumber(r.quantity))}</td>
            <td dir="ltr" style={{ color: 'var(--color-danger)' }}>{refundText(toNumber(r.total), fixed2)}</td>
            <td data-testid="refund-method">{refundMethodText(r)}</td>
            <td>
              <span className="badge badge-warning">{r.reason}</span>
            </td>
            <td dir="ltr">{localDateTimeOfStored(r.created_at)}</td>
          </tr>
        ))}
      </ListTable>

      {dialogOpen && (
        <DialogCard testId="return-dialog" width={560} title="إرجاع منتج" onClose={() => setDialogOpen(false)} stacked>
          <Field label="رقم الفاتورة" style={{ marginBottom: 0 }}>
            <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
              <input
                data-testid="invoice-number"
                dir="ltr"
                placeholder="INV-..."
                autoFocus
                value={invoiceText}
                onChange={(e) => setInvoiceText(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') void lookUp();
                }}
              />
              <button
                type="button"
                data-testid="lookup"
                className="btn btn-secondary"
                disabled={invoiceText.trim() === ''}
                onClick={() => void lookUp()}
              >
                <Search size={16} /> بحث
              </button>
            </div>
          </Field>

          {lines.length > 0 && (
            <div>
              <div className="form-label" style={{ marginBottom: 'var(--space-2)' }}>اختر المنتج للإرجاع</div>
              <div style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-2)', maxHeight: 280, overflowY: 'auto' }}>
                {lines.map((l) => {
                  const done = l.max_returnable <= 0;
                  const picked = l.id === selectedId;
                  return (
                    <button
                      key={l.id}
                      type="button"
                      data-testid="returnable-line"
                      data-line-id={l.id}
                      aria-pressed={picked}
                      disabled={done}
                      className="card"
                      onClick={() => pick(l)}
                      style={{
                        padding: 'var(--space-2) var(--space-3)',
                        display: 'flex',
                        justifyContent: 'space-between',
                        alignItems: 'center',
                        gap: 'var(--space-2)',
                        textAlign: 'start',
                        opacity: done ? 0.5 : 1,
                        cursor: done ? 'not-allowed' : 'pointer',
                        border: picked ? '2px solid var(--accent-primary)' : undefined,
                      }}
                    >
                      <div>
                        <div style={{ fontWeight: 600 }}>{l.product_name}</div>
                        <div dir="ltr" style={{ fontSize: 'var(--text-sm)', color: 'var(--text-muted)', textAlign: 'end' }}>
                          {`${numberText(toNumber(l.quantity))} × ${fixed2(l.unit_price)}`}
                        </div>
                        {l.already_returned > 0 ? (
                          <div data-testid="already-returned" style={{ fontSize: 'var(--text-sm)', color: 'var(--color-warning)' }}>
                            {`تم إرجاع ${numberText(l.already_returned)}`}
                          </div>
                        ) : null}
                      </div>
                      <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
                        {done ? <span className="badge badge-danger">مرتجع بالكامل</span> : null}
                        <span dir="ltr" style={{ fontWeight: 700 }}>{fixed2(l.total)}</span>
                      </div>
                    </button>
                  );
                })}
              </div>
            </div>
          )}

          {selected && (
            <>
              <Field label={`الكمية المرتجعة (حد أقصى: ${numberText(selected.max_returnable)})`} style={{ marginBottom: 0 }}>
                <input
                  data-testid="return-quantity"
                  type="number"
                  min={selected.weighed ? 0.001 : 1}
                  step={selected.weighed ? 0.001 : 1}
                  max={selected.max_returnable}
                  dir="ltr"
                  value={quantityText}
                  onChange={(e) => setQuantityText(returnQuantityText(e.target.value, selected))}
                />
              </Field>
              {isOnAccount(selected) ? (
                <AccountRefund
                  refund={refund}
                  account={account}
                  plan={plan}
                  chosenId={chosenId}
                  onChoose={setChosenId}
                  cashAnyway={cashAnyway}
                  onCashAnyway={setCashAnyway}
                />
              ) : (
                <div className="card" style={{ padding: 'var(--space-3)', display: 'flex', justifyContent: 'space-between' }}>
                  <span data-testid="refund-way">المبلغ المسترد</span>
                  <span data-testid="refund" dir="ltr" style={{ color: 'var(--color-danger)', fontWeight: 700 }}>
                    {refundText(refund, formatMoney)}
                  </span>
                </div>
              )}
              <Field label="سبب الإرجاع" style={{ marginBottom: 0 }}>
                <select data-testid="return-reason" value={reason} onChange={(e) => setReason(e.target.value)}>
                  <TextOptions values={RETURN_REASONS} />
                </select>
              </Field>
              <DialogActions
                onCancel={() => setDialogOpen(false)}
                cancelText={t('common.cancel')}
                confirm={{ testId: 'confirm-return', label: 'تأكيد الإرجاع', tone: 'danger', disabled: !canConfirm, onClick: () => void submit() }}
              />
            </>
          )}
        </DialogCard>
      )}
    </div>
  );
}

/** What an on-account refund does, in words. */
function accountRefundWay(account: ReturnAccount, plan: RefundPlan | null): string {
  if (account.kind === 'gone') {
    return plan?.method === 'cash'
      ? `حساب العميل ${account.name} لم يعد موجوداً — يُرد المبلغ نقداً`
      : `حساب العميل ${account.name} لم يعد موجوداً والبيع كان آجلاً — لا يُرد نقد إلا إذا اخترت ذلك`;
  }
  if (account.kind === 'choose' && !plan) return `يوجد أكثر من عميل باسم ${account.name} — اختر الحساب الذي يُخصم منه المرتجع`;
  if (!plan?.customer) return 'يُرد المبلغ كله نقداً';
  const name = plan.customer.name;
  if (plan.method === 'account') return `يُخصم المبلغ كله من مديونية العميل ${name} — لا يُرد نقد`;
  if (plan.method === 'account_cash')
    return `يُخصم ${fixed2(plan.offDebt)} من مديونية العميل ${name} فتُسدَّد كلها، ويُرد الباقي ${fixed2(plan.cash)} نقداً`;
  return `لا مديونية على العميل ${name} — يُرد المبلغ كله نقداً`;
}

/** A candidate account as offered: its name, phone and debt. */
const candidateText = (c: AccountCustomer) =>
  [c.name, c.phone, `مديونية ${fixed2(debtShown(c.balance))}`].filter((part) => part).join(' — ');

/** The refund of an on-account sale before it is confirmed: off the debt, in cash, or the account to choose. */
function AccountRefund(props: {
  refund: number;
  account: ReturnAccount | null;
  plan: RefundPlan | null;
  chosenId: number | null;
  onChoose: (id: number | null) => void;
  cashAnyway: boolean;
  onCashAnyway: (v: boolean) => void;
}) {
  const { account, plan } = props;
  const row = { display: 'flex', justifyContent: 'space-between', gap: 'var(--space-2)' } as const;
  return (
    <div className="card" data-testid="account-refund" style={{ padding: 'var(--space-3)', display: 'flex', flexDirection: 'column', gap: 'var(--space-2)' }}>
      <span data-testid="refund-way">{account ? accountRefundWay(account, plan) : 'جارٍ قراءة حساب العميل…'}</span>
      {account?.kind === 'choose' ? (
        <select
          data-testid="refund-customer"
          value={props.chosenId ?? ''}
          onChange={(e) => props.onChoose(e.target.value === '' ? null : Number(e.target.value))}
        >
          <option value="">اختر حساب العميل</option>
          {account.candidates.map((c) => (
            <option key={c.id} value={c.id}>
              {candidateText(c)}
            </option>
          ))}
        </select>
      ) : null}
      {account?.kind === 'gone' ? (
        <label style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
          <input type="checkbox" data-testid="refund-cash-anyway" checked={props.cashAnyway} onChange={(e) => props.onCashAnyway(e.target.checked)} />
          رد المبلغ نقداً رغم ذلك
        </label>
      ) : null}
      <div style={row}>
        <span>المبلغ المسترد</span>
        <span data-testid="refund" dir="ltr" style={{ color: 'var(--color-danger)', fontWeight: 700 }}>
          {refundText(props.refund, formatMoney)}
        </span>
      </div>
      <div style={row}>
        <span>يُخصم من المديونية</span>
        <span data-testid="refund-account" dir="ltr" style={{ fontWeight: 700 }}>
          {plan ? formatMoney(plan.offDebt) : '—'}
        </span>
      </div>
      <div style={row}>
        <span>يُرد نقداً</span>
        <span data-testid="refund-cash" dir="ltr" style={{ fontWeight: 700 }}>
          {plan ? formatMoney(plan.cash) : '—'}
        </span>
      </div>
    </div>
  );
}
