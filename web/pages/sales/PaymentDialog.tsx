// The payment dialog (method, total, paid and change) and the success dialog after a sale.
import { useTranslation } from 'react-i18next';
import { Banknote, Check, Clock, CreditCard, Printer, Smartphone, X, type LucideIcon } from 'lucide-react';
import { Field } from '../../core/Field';
import { fixed2 } from '../../core/format';
import { changeDue, paidCovers, readTypedNumber } from './cart';
import { PAYMENT_METHODS, type PaymentMethod } from './sale';
import { DialogHeader, Overlay } from '../../core/Overlay';

const METHOD_LOOK: Record<PaymentMethod, { key: string | null; label?: string; icon: LucideIcon }> = {
  cash: { key: 'sales.cash', icon: Banknote },
  visa: { key: 'sales.visa', icon: CreditCard },
  vodafone: { key: 'sales.vodafoneCash', icon: Smartphone },
  instapay: { key: 'sales.instapay', icon: Smartphone },
  deferred: { key: null, label: 'آجل', icon: Clock },
};

/** Whether the complete button may be pressed: cash needs paid to cover the total (in cents). */
export function canComplete(method: PaymentMethod, paidText: string, total: number, committing: boolean): boolean {
  if (committing) return false;
  return method !== 'cash' || paidCovers(readTypedNumber(paidText) ?? 0, total);
}

export interface PaymentDialogProps {
  total: number;
  method: PaymentMethod;
  onMethod: (m: PaymentMethod) => void;
  paid: string;
  onPaid: (text: string) => void;
  committing: boolean;
  onComplete: () => void;
  onClose: () => void;
}

export function PaymentDialog(props: PaymentDialogProps) {
  const { t } = useTranslation();
  const paid = readTypedNumber(props.paid) ?? 0;
  const covers = paidCovers(paid, props.total);
  return (
    <Overlay testId="payment-dialog" width={440} onOutside={props.onClose}>
      <DialogHeader title={t('sales.paymentMethod')} onClose={props.onClose} />
      <div className="card-body" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 'var(--space-2)' }}>
          {PAYMENT_METHODS.map((m) => {
            const look = METHOD_LOOK[m];
            const Icon = look.icon;
            return (
              <button
                key={m}
                type="button"
                data-testid={`method-${m}`}
                className={`business-type-card${props.method === m ? ' selected' : ''}`}
                onClick={() => props.onMethod(m)}
              >
                <Icon size={22} />
                <span>{look.key ? t(look.key) : look.label}</span>
              </button>
            );
          })}
        </div>
        <div style={{ textAlign: 'center', padding: 'var(--space-3)', background: 'var(--bg-elevated)', borderRadius: 'var(--radius-md)' }}>
          <div style={{ color: 'var(--text-muted)' }}>{t('sales.total')}</div>
          <div data-testid="payment-total" dir="ltr" style={{ fontSize: 'var(--text-3xl)', fontWeight: 700, fontFamily: 'var(--font-en)' }}>
            {fixed2(props.total)}
          </div>
        </div>
        {props.method === 'cash' && (
          <Field label={t('sales.paidAmount')} htmlFor="sales-paid">
            <input
              id="sales-paid"
              data-testid="paid-field"
              type="number"
              dir="ltr"
              autoFocus
              value={props.paid}
              onChange={(e) => props.onPaid(e.target.value)}
            />
            {covers && (
              <div data-testid="change-line" style={{ marginTop: 'var(--space-2)', color: 'var(--color-success)', fontWeight: 600 }}>
                {`${t('sales.changeAmount')}: ${fixed2(changeDue(paid, props.total))}`}
              </div>
            )}
          </Field>
        )}
        <button
          type="button"
          data-testid="complete-sale"
          className="btn btn-primary btn-lg"
          disabled={!canComplete(props.method, props.paid, props.total, props.committing)}
          onClick={props.onComplete}
        >
          <Check size={18} />
          {t('sales.completeSale')}
        </button>
      </div>
    </Overlay>
  );
}

export interface SuccessDialogProps {
  total: number;
  currency: string;
  invoiceNumber: string;
  onFinish: (print: boolean) => void;
}

export function SuccessDialog({ total, currency, invoiceNumber, onFinish }: SuccessDialogProps) {
  return (
    <Overlay testId="success-dialog" width={400} layer="alert" cardStyle={{ padding: 'var(--space-6)', textAlign: 'center' }}>
      <div
        style={{
          width: 72,
          height: 72,
          borderRadius: '50%',
          background: 'var(--color-success)',
          color: '#fff',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          margin: '0 auto var(--space-3)',
        }}
      >
        <Check size={36} />
      </div>
      <h3>تم البيع بنجاح ✓</h3>
      <div data-testid="success-total" style={{ fontSize: 'var(--text-2xl)', fontWeight: 700, margin: 'var(--space-2) 0' }}>
        {`${fixed2(total)} ${currency}`}
      </div>
      <div data-testid="success-invoice" style={{ color: 'var(--text-muted)', marginBottom: 'var(--space-4)' }}>
        {`فاتورة #${invoiceNumber}`}
      </div>
      <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
        <button type="button" data-testid="finish-no-print" className="btn btn-secondary" style={{ flex: 1 }} onClick={() => onFinish(false)}>
          <X size={16} /> بدون طباعة
        </button>
        <button type="button" data-testid="finish-print" className="btn btn-primary" style={{ flex: 1 }} onClick={() => onFinish(true)}>
          <Printer size={16} /> طباعة الفاتورة
        </button>
      </div>
    </Overlay>
  );
}
