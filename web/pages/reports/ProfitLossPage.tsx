// The profit and loss statement of a chosen period: sales down to net profit, and key figures.
import { useState, type ReactNode } from 'react';
import { DollarSign, Minus, Package, ReceiptText, RotateCcw, TrendingDown, TrendingUp } from 'lucide-react';
import { DateRangePicker } from '../../core/DateRangePicker';
import { presetRange } from '../../core/dates';
import { formatGroupedMoney, withCurrency } from '../../core/format';
import { netIncome } from '../finance';
import { periodExpenses, periodReturns, periodSales, statementOf, type Statement } from './reportData';
import { FigureCard, PageTitle, Placeholder, cardGrid, usePeriodLoad } from './ReportParts';

/** "+1,250.00" or "-30.00": a deduction line's value, without currency. */
export function signedAmount(value: number): string {
  return value < 0 ? `-${formatGroupedMoney(Math.abs(value))}` : `+${formatGroupedMoney(value)}`;
}

function Line(props: { label: ReactNode; sub?: ReactNode; value: ReactNode; colour?: string; icon?: ReactNode; strong?: boolean; testId: string; background?: string }) {
  return (
    <div
      data-testid={props.testId}
      style={{
        display: 'flex',
        justifyContent: 'space-between',
        alignItems: 'center',
        padding: 'var(--space-3) var(--space-4)',
        borderBottom: '1px solid var(--border-primary)',
        background: props.background,
        fontWeight: props.strong ? 700 : undefined,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
        {props.icon}
        <div>
          <div>{props.label}</div>
          {props.sub && <div style={{ color: 'var(--text-muted)', fontSize: 'var(--text-sm)', fontWeight: 400 }}>{props.sub}</div>}
        </div>
      </div>
      <div dir="ltr" data-testid={`${props.testId}-value`} style={{ color: props.colour, fontWeight: 700 }}>
        {props.value}
      </div>
    </div>
  );
}

export function ProfitLossPage() {
  const [{ from, to }, setPeriod] = useState(() => presetRange('month') ?? { from: '', to: '' });
  const [statement, setStatement] = useState<Statement | null>(null);
  const loading = usePeriodLoad(from, to, async (range, isLatest) => {
    const sales = await periodSales(range);
    const expenses = await periodExpenses(range);
    let returns = 0;
    try {
      returns = await periodReturns(range);
    } catch {
      returns = 0;
    }
    if (isLatest()) setStatement(statementOf(sales, expenses, returns, netIncome));
  });

  const title = <PageTitle icon={<DollarSign size={22} />} title="الأرباح والخسائر" />;
  if (loading || !statement) {
    return (
      <div data-testid="profit-loss-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
        {title}
        <div style={cardGrid(3)}>
          {Array.from({ length: 6 }, (_, i) => (
            <div key={i} className="stat-card">
              <Placeholder />
            </div>
          ))}
        </div>
      </div>
    );
  }

  const s = statement;
  const netPositive = s.netProfit >= 0;
  return (
    <div data-testid="profit-loss-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      {title}
      <DateRangePicker from={from} to={to} onChange={(f, t) => setPeriod({ from: f, to: t })} />

      <div className="card" data-testid="pl-statement" style={{ overflow: 'hidden' }}>
        <Line
          testId="pl-sales"
          icon={<ReceiptText size={18} color="var(--color-success)" />}
          label="إجمالي المبيعات"
          sub={`${s.invoiceCount} فاتورة`}
          value={withCurrency(`+${formatGroupedMoney(s.totalSales)}`)}
          colour="var(--color-success)"
        />
        <Line testId="pl-cost" icon={<Package size={18} color="var(--text-muted)" />} label="تكلفة البضاعة المباعة" value={signedAmount(-s.totalCost)} colour="var(--text-muted)" />
        <Line
          testId="pl-gross"
          strong
          background="var(--bg-secondary)"
          label={`إجمالي الربح (${s.grossMargin.toFixed(1)}%)`}
          value={withCurrency(formatGroupedMoney(s.grossProfit))}
          colour={s.grossProfit >= 0 ? 'var(--color-success)' : 'var(--color-danger)'}
        />
        <Line testId="pl-expenses" icon={<Minus size={18} color="var(--color-danger)" />} label="المصروفات التشغيلية" value={signedAmount(-s.totalExpenses)} colour="var(--color-danger)" />
        <Line testId="pl-returns" icon={<RotateCcw size={18} color="var(--color-warning)" />} label="المرتجعات" value={signedAmount(-s.totalReturns)} colour="var(--color-warning)" />
        <div style={{ borderTop: '3px double var(--border-primary)' }}>
          <Line
            testId="pl-net"
            strong
            background={netPositive ? 'rgba(16,185,129,.12)' : 'rgba(239,68,68,.12)'}
            icon={netPositive ? <TrendingUp size={20} color="var(--color-success)" /> : <TrendingDown size={20} color="var(--color-danger)" />}
            label="صافي الربح"
            sub={`Net Margin: ${s.netMargin.toFixed(1)}%`}
            value={withCurrency(`${netPositive ? '+' : ''}${formatGroupedMoney(s.netProfit)}`)}
            colour={netPositive ? 'var(--color-success)' : 'var(--color-danger)'}
          />
        </div>
      </div>

      <div style={cardGrid(4)}>
        <FigureCard testId="pl-avg" label="متوسط الفاتورة" value={withCurrency(formatGroupedMoney(s.avgInvoice))} />
        <FigureCard testId="pl-count" label="عدد الفواتير" value={s.invoiceCount} />
        <FigureCard testId="pl-gross-margin" label="هامش الربح الإجمالي" value={`${s.grossMargin.toFixed(1)}%`} />
        <FigureCard
          testId="pl-net-margin"
          label="هامش الربح الصافي"
          icon={s.netMargin >= 0 ? <TrendingUp size={18} color="var(--color-success)" /> : <TrendingDown size={18} color="var(--color-danger)" />}
          value={`${s.netMargin.toFixed(1)}%`}
        />
      </div>
    </div>
  );
}
