// End-of-day summary of one local calendar day: sales, profit, expenses, net income, payment
// split, best-selling lines, sales by hour, invoice count, average invoice and returns.
import { useEffect, useState, type ReactNode } from 'react';
import { Printer, TrendingDown, TrendingUp } from 'lucide-react';
import { todayLocal } from '../../core/dates';
import { DateField } from '../../core/DateField';
import { formatGroupedMoney, numberText, withCurrency } from '../../core/format';
import { formatHijriTabular } from '../../core/hijri';
import { useLatest } from '../../core/useLatest';
import { PAYMENT_ROWS, hourBarHeight, loadEndOfDay, shareOf, type EndOfDayFigures } from './endOfDay';

const Title = () => <h2>تقرير نهاية اليوم</h2>;

export function EndOfDayPage() {
  const [day, setDay] = useState(() => todayLocal());
  const [figures, setFigures] = useState<EndOfDayFigures | null>(null);
  const nextLoad = useLatest();

  useEffect(() => {
    const isLatest = nextLoad();
    if (!day) return;
    loadEndOfDay(day)
      .then((f) => {
        if (isLatest()) setFigures(f);
      })
      .catch((e) => console.error('loadEndOfDay error:', e));
  }, [day, nextLoad]);

  if (!figures) {
    return (
      <div data-testid="end-of-day-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
        <Title />
        <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 'var(--space-3)' }}>
          {Array.from({ length: 8 }, (_, i) => (
            <div key={i} className="card skeleton" style={{ height: 90 }} />
          ))}
        </div>
      </div>
    );
  }

  const f = figures;
  const rising = f.netIncome >= 0;
  const largestHour = Math.max(0, ...f.hourlyBreakdown.map((h) => h.total));
  const payments = PAYMENT_ROWS.filter((p) => f[p.key] > 0);
  const card = (label: string, value: number, testId: string, extra?: { color: string; mark: ReactNode }) => (
    <div className="card stat-card">
      <div className="stat-label">{label}</div>
      <div className="stat-value" style={{ color: extra?.color, display: 'flex', alignItems: 'center', gap: 6 }}>
        <span data-testid={testId} dir="ltr">{withCurrency(formatGroupedMoney(value))}</span>
        {extra?.mark}
      </div>
    </div>
  );

  return (
    <div data-testid="end-of-day-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start', gap: 'var(--space-2)' }}>
        <Title />
        <div style={{ display: 'flex', gap: 'var(--space-2)', alignItems: 'flex-start' }}>
          <div>
            <DateField testId="eod-date" value={day} onChange={setDay} style={{ width: 170 }} />
            <div data-testid="eod-hijri" style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }}>
              {formatHijriTabular(day)}
            </div>
          </div>
          <button type="button" className="btn btn-secondary" data-testid="eod-print" onClick={() => window.print()}>
            <Printer size={16} /> طباعة
          </button>
        </div>
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 'var(--space-3)' }}>
        {card('المبيعات', f.totalSales, 'eod-sales')}
        {card('الأرباح', f.totalProfit, 'eod-profit')}
        {card('المصروفات', f.totalExpenses, 'eod-expenses')}
        {card('صافي الدخل', f.netIncome, 'eod-net', {
          color: rising ? 'var(--color-success)' : 'var(--color-danger)',
          mark: rising ? <TrendingUp size={18} /> : <TrendingDown size={18} />,
        })}
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 'var(--space-3)' }}>
        <div className="card">
          <div className="card-header">
            <h3>تقسيم طرق الدفع</h3>
          </div>
          <div className="card-body" data-testid="eod-payments">
            {payments.length === 0 ? (
              <div style={{ color: 'var(--text-muted)' }}>لا يوجد مبيعات</div>
            ) : (
              payments.map((p) => {
                const share = shareOf(f[p.key], f.totalSales);
                return (
                  <div key={p.key} data-testid="eod-payment-row" style={{ marginBottom: 'var(--space-2)' }}>
                    <div style={{ display: 'flex', justifyContent: 'space-between' }}>
                      <span>{p.label}</span>
                      <span dir="ltr">{`${formatGroupedMoney(f[p.key])} (${Math.round(share * 100)}%)`}</span>
                    </div>
                    <div style={{ height: 6, background: 'var(--bg-hover)', borderRadius: 3 }}>
                      <div style={{ width: `${share * 100}%`, height: '100%', background: 'var(--accent-primary)', borderRadius: 3 }} />
                    </div>
                  </div>
                );
              })
            )}
          </div>
        </div>
        <div className="card">
          <div className="card-header">
            <h3>أكثر المنتجات مبيعاً</h3>
          </div>
          <div className="card-body" data-testid="eod-top" style={{ maxHeight: 280, overflowY: 'auto' }}>
            {f.topProducts.length === 0 ? (
              <div style={{ color: 'var(--text-muted)' }}>لا يوجد بيانات</div>
            ) : (
              f.topProducts.map((p, i) => (
                <div key={p.name} data-testid="eod-top-row" style={{ display: 'flex', gap: 'var(--space-2)', alignItems: 'center', padding: '4px 0' }}>
                  <span className={`badge ${i < 3 ? 'badge-warning' : 'badge-info'}`}>{i + 1}</span>
                  <span style={{ flex: 1 }}>{p.name}</span>
                  <span dir="ltr">{`× ${numberText(p.qty)}`}</span>
                  <span dir="ltr" style={{ fontWeight: 700 }}>
                    {formatGroupedMoney(p.total)}
                  </span>
                </div>
              ))
            )}
          </div>
        </div>
      </div>

      {f.hourlyBreakdown.length > 0 && (
        <div className="card">
          <div className="card-header">
            <h3>النشاط بالساعة</h3>
          </div>
          <div className="card-body" dir="ltr" data-testid="eod-hours" style={{ display: 'flex', alignItems: 'flex-end', gap: 6, height: 170 }}>
            {f.hourlyBreakdown.map((h) => (
              <div key={h.hour} data-testid="eod-hour" data-hour={h.hour} style={{ flex: 1, textAlign: 'center', fontSize: 'var(--text-xs)' }}>
                <div>{h.count}</div>
                <div style={{ height: 120, display: 'flex', alignItems: 'flex-end' }}>
                  <div
                    data-testid="eod-hour-bar"
                    style={{ width: '100%', height: `${hourBarHeight(h.total, largestHour)}%`, background: 'var(--accent-primary)', borderRadius: 3 }}
                  />
                </div>
                <div>{`${h.hour}:00`}</div>
              </div>
            ))}
          </div>
        </div>
      )}

      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 'var(--space-3)' }}>
        <div className="card stat-card">
          <div className="stat-label">عدد الفواتير</div>
          <div className="stat-value" data-testid="eod-count">
            {f.invoiceCount}
          </div>
        </div>
        <div className="card stat-card">
          <div className="stat-label">متوسط الفاتورة</div>
          <div className="stat-value" data-testid="eod-average">
            <span dir="ltr">{formatGroupedMoney(f.avgInvoice)}</span>
          </div>
        </div>
        <div className="card stat-card">
          <div className="stat-label">المرتجعات</div>
          <div className="stat-value" data-testid="eod-returns">
            <span dir="ltr">{formatGroupedMoney(f.totalReturns)}</span>
          </div>
        </div>
      </div>
    </div>
  );
}
