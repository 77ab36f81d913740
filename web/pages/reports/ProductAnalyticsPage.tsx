// Products sold in a period, ranked by revenue, profit, quantity or margin. The rows are read a
// page at a time in the chosen order (a month's sales from its kept month sums, other periods
// summed from their lines in SQL) and drawn only where they are in view; the cards and the list's
// length come from one summary read per period.
import { useCallback, useEffect, useRef, useState } from 'react';
import { BarChart3, Package } from 'lucide-react';
import { DateRangePicker } from '../../core/DateRangePicker';
import { presetRange } from '../../core/dates';
import { formatGroupedMoney, roundMoney } from '../../core/format';
import type { PageRequest } from '../../core/keyset';
import { usePagedList } from '../../core/pagedList';
import { useLatest } from '../../core/useLatest';
import { WindowedTable, pagedRows } from '../../core/WindowedTable';
import {
  NO_PERFORMANCE,
  marginTone,
  performancePeriod,
  performanceSummary,
  productPerformancePage,
  type PerformancePeriod,
  type PerformanceSort,
  type PerformanceSummary,
  type ProductPerformance,
} from './reportData';
import { FigureCard, FilterButtons, PageTitle, cardGrid } from './ReportParts';

export type SortKey = PerformanceSort;

const SORTS: readonly { key: SortKey; label: string }[] = [
  { key: 'revenue', label: 'الإيرادات' },
  { key: 'profit', label: 'الربح' },
  { key: 'qty', label: 'الكمية' },
  { key: 'margin', label: 'الهامش' },
];

// Sums of many lines may end in half a cent: shown rounded as their decimal reading, halves up.
const money = (value: number) => formatGroupedMoney(roundMoney(value));

const MEDALS = ['#d4a017', '#a8a9ad', '#cd7f32'];
const analyticsRowProps = () => ({ 'data-testid': 'analytics-row' });

export function ProductAnalyticsPage() {
  const [{ from, to }, setPeriod] = useState(() => presetRange('month') ?? { from: '', to: '' });
  const [sortKey, setSortKey] = useState<SortKey>('revenue');
  const periodKey = `${from}|${to}`;

  // How the period is read is decided once per period; one summary read serves the cards and the
  // list's length, whatever the order.
  const periodRead = useRef<{ key: string; period: Promise<PerformancePeriod | null>; summary: Promise<PerformanceSummary> } | null>(null);
  const readPeriod = useCallback(() => {
    if (periodRead.current?.key !== periodKey) {
      const period = performancePeriod(from, to);
      periodRead.current = { key: periodKey, period, summary: period.then(performanceSummary) };
    }
    return periodRead.current;
  }, [periodKey, from, to]);
  const [summary, setSummary] = useState<PerformanceSummary>(NO_PERFORMANCE);
  // Whether the period is read from its month's sums or from its lines (shown as an attribute).
  const [readFrom, setReadFrom] = useState<'month' | 'lines'>();
  const next = useLatest();
  useEffect(() => {
    const isLatest = next();
    const { period, summary: sums } = readPeriod();
    period.then((p) => isLatest() && setReadFrom(p?.month ? 'month' : 'lines'), () => {});
    // A failed read leaves the figures as they were.
    sums.then((s) => isLatest() && setSummary(s), () => {});
  }, [readPeriod, next]);

  const read = useCallback(
    async (req: PageRequest<ProductPerformance>) => productPerformancePage(await readPeriod().period, sortKey, req),
    [readPeriod, sortKey],
  );
  const list = usePagedList(JSON.stringify([from, to, sortKey]), read, { count: async () => (await readPeriod().summary).count });

  // The bars measure against the revenue of the row listed first, kept while the view is far below it.
  const first = useRef({ key: '', revenue: 1 });
  if (list.start === 0 && list.rows.length > 0 && list.loadedKey) first.current = { key: list.loadedKey, revenue: list.rows[0].total_revenue };
  // The order of the rows shown (the rows of the order before stay until the new order's first page lands).
  const shownOrder = list.loadedKey ? (JSON.parse(list.loadedKey) as [string, string, SortKey])[2] : undefined;
  const barBase = first.current.key === list.loadedKey && first.current.revenue !== 0 ? first.current.revenue : 1;
  const cells = useCallback(
    (r: ProductPerformance, i: number) => (
      <>
        <td>
          {i < 3 ? (
            <span style={{ display: 'inline-flex', width: 24, height: 24, borderRadius: 12, background: MEDALS[i], color: '#fff', alignItems: 'center', justifyContent: 'center', fontWeight: 700 }}>
              {i + 1}
            </span>
          ) : (
            <span style={{ color: 'var(--text-muted)', fontSize: 'var(--text-sm)' }}>{i + 1}</span>
          )}
        </td>
        <td>
          <div data-testid="analytics-name" className="truncate">{r.name}</div>
          <div style={{ height: 4, background: 'var(--bg-secondary)', borderRadius: 2, marginTop: 4 }}>
            <div
              data-testid="analytics-bar"
              style={{ width: `${Math.max(0, Math.min(100, (r.total_revenue / barBase) * 100))}%`, height: '100%', background: 'var(--accent-primary)', borderRadius: 2 }}
            />
          </div>
        </td>
        <td>{Math.round(r.total_sold)}</td>
        <td>{r.sell_count}</td>
        <td dir="ltr">{money(r.total_revenue)}</td>
        <td dir="ltr">{money(r.total_cost)}</td>
        <td dir="ltr">{money(r.total_profit)}</td>
        <td>
          <span className={`badge badge-${marginTone(r.margin)}`} data-testid="analytics-margin">{`${r.margin.toFixed(1)}%`}</span>
        </td>
      </>
    ),
    [barBase],
  );

  return (
    <div data-testid="product-analytics-page" data-shown-order={shownOrder} data-read-from={readFrom} style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)', height: '100%', minHeight: 0 }}>
      <PageTitle icon={<BarChart3 size={22} />} title="تحليل أداء المنتجات" />
      <DateRangePicker from={from} to={to} onChange={(f, t) => setPeriod({ from: f, to: t })} />

      <div style={cardGrid(4)}>
        <FigureCard testId="pa-revenue" label="إجمالي الإيرادات" value={money(summary.revenue)} />
        <FigureCard testId="pa-profit" label="إجمالي الأرباح" value={money(summary.profit)} />
        <FigureCard testId="pa-units" label="وحدات مباعة" value={Math.round(summary.units)} />
        <FigureCard testId="pa-margin" label="متوسط هامش الربح" value={`${summary.margin.toFixed(1)}%`} />
      </div>

      <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
        <span>ترتيب حسب:</span>
        <FilterButtons options={SORTS} value={sortKey} onChange={setSortKey} prefix="sort" />
      </div>

      <WindowedTable
        testId="analytics-table"
        scrollTestId="analytics-scroll"
        style={{ flex: 1 }}
        tableClass="data-table"
        columns={[
          { label: '#', width: '56px' },
          { label: 'المنتج', width: '26%' },
          { label: 'مباع' },
          { label: 'عمليات بيع' },
          { label: 'الإيرادات' },
          { label: 'التكلفة' },
          { label: 'الربح' },
          { label: 'الهامش' },
        ]}
        {...pagedRows(list)}
        rowProps={analyticsRowProps}
        cells={cells}
        rowHeight={50}
        placeholders={6}
        emptyText={
          <div style={{ padding: 'var(--space-6)' }}>
            <Package size={32} />
            <div>لا توجد بيانات مبيعات</div>
          </div>
        }
        emptyTestId="analytics-empty"
      />
    </div>
  );
}
