// Products sold in a period, ranked by revenue, profit, quantity or margin. The period's rows are
// read in one summing query; the table draws only the rows in view.
import { useCallback, useMemo, useState } from 'react';
import { BarChart3, Package } from 'lucide-react';
import { DateRangePicker } from '../../core/DateRangePicker';
import { presetRange } from '../../core/dates';
import { formatGroupedMoney } from '../../core/format';
import { WindowedTable } from '../../core/WindowedTable';
import { marginTone, productPerformance, type ProductPerformance } from './reportData';
import { FigureCard, FilterButtons, PageTitle, cardGrid, usePeriodLoad } from './ReportParts';

export type SortKey = 'revenue' | 'profit' | 'qty' | 'margin';

const SORTS: readonly { key: SortKey; label: string }[] = [
  { key: 'revenue', label: 'الإيرادات' },
  { key: 'profit', label: 'الربح' },
  { key: 'qty', label: 'الكمية' },
  { key: 'margin', label: 'الهامش' },
];

const SORT_FIELD: Record<SortKey, (r: ProductPerformance) => number> = {
  revenue: (r) => r.total_revenue,
  profit: (r) => r.total_profit,
  qty: (r) => r.total_sold,
  margin: (r) => r.margin,
};

/** Largest first; equal keys keep the query's order (a stable sort). */
export function sortProducts(rows: ProductPerformance[], key: SortKey): ProductPerformance[] {
  const field = SORT_FIELD[key];
  return [...rows].sort((a, b) => field(b) - field(a));
}

const MEDALS = ['#d4a017', '#a8a9ad', '#cd7f32'];
const analyticsRowProps = () => ({ 'data-testid': 'analytics-row' });

export function ProductAnalyticsPage() {
  const [{ from, to }, setPeriod] = useState(() => presetRange('month') ?? { from: '', to: '' });
  const [rows, setRows] = useState<ProductPerformance[]>([]);
  const [sortKey, setSortKey] = useState<SortKey>('revenue');
  const loading = usePeriodLoad(from, to, async (range, isLatest) => {
    const r = await productPerformance(range);
    if (isLatest()) setRows(r);
  });

  const sorted = useMemo(() => sortProducts(rows, sortKey), [rows, sortKey]);
  const rowAt = useCallback((i: number) => sorted[i], [sorted]);
  const revenue = rows.reduce((s, r) => s + r.total_revenue, 0);
  const profit = rows.reduce((s, r) => s + r.total_profit, 0);
  const units = rows.reduce((s, r) => s + r.total_sold, 0);
  const avgMargin = revenue > 0 ? (profit / revenue) * 100 : 0;
  const barBase = sorted.length > 0 && sorted[0].total_revenue !== 0 ? sorted[0].total_revenue : 1;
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
        <td dir="ltr">{formatGroupedMoney(r.total_revenue)}</td>
        <td dir="ltr">{formatGroupedMoney(r.total_cost)}</td>
        <td dir="ltr">{formatGroupedMoney(r.total_profit)}</td>
        <td>
          <span className={`badge badge-${marginTone(r.margin)}`} data-testid="analytics-margin">{`${r.margin.toFixed(1)}%`}</span>
        </td>
      </>
    ),
    [barBase],
  );

  return (
    <div data-testid="product-analytics-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)', height: '100%', minHeight: 0 }}>
      <PageTitle icon={<BarChart3 size={22} />} title="تحليل أداء المنتجات" />
      <DateRangePicker from={from} to={to} onChange={(f, t) => setPeriod({ from: f, to: t })} />

      <div style={cardGrid(4)}>
        <FigureCard testId="pa-revenue" label="إجمالي الإيرادات" value={formatGroupedMoney(revenue)} />
        <FigureCard testId="pa-profit" label="إجمالي الأرباح" value={formatGroupedMoney(profit)} />
        <FigureCard testId="pa-units" label="وحدات مباعة" value={Math.round(units)} />
        <FigureCard testId="pa-margin" label="متوسط هامش الربح" value={`${avgMargin.toFixed(1)}%`} />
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
        count={sorted.length}
        rowAt={rowAt}
        rowKey={(r) => `${r.id ?? 'x'}-${r.name}`}
        rowProps={analyticsRowProps}
        cells={cells}
        rowHeight={50}
        loading={loading && rows.length === 0}
        placeholders={6}
        emptyText={
          <div style={{ padding: 'var(--space-6)' }}>
            <Package size={32} />
            <div>لا توجد بيانات مبيعات</div>
          </div>
        }
        emptyTestId="analytics-empty"
        resetKey={sorted}
      />
    </div>
  );
}
