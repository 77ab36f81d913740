// Pieces the report screens share: figure cards, the sales area chart, the donut, money texts,
// the export buttons, the search bar and the table.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Area, AreaChart, CartesianGrid, Cell, Pie, PieChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { ChoiceButtons } from '../../core/ChoiceButtons';
import { exportToCsv, printReport, type ExportRequest, type PrintRequest } from '../../core/export';
import { ExcelButton, PdfButton } from '../../core/ExportButtons';
import type { PageRequest } from '../../core/keyset';
import { usePagedList, type PagedList } from '../../core/pagedList';
import { useLatest } from '../../core/useLatest';
import { platformNumber, withCurrency } from '../../core/format';
import { periodRange, type DayPoint } from './reportData';

export { platformNumber };

export const money = (value: number) => withCurrency(platformNumber(value));

export const CHART_COLOURS = { sales: '#10b981', profit: '#3b82f6' } as const;
export const DONUT_PALETTE = ['#10b981', '#3b82f6', '#f59e0b', '#ef4444', '#8b5cf6', '#ec4899'] as const;

export function Placeholder({ width = '60%' }: { width?: string }) {
  return <div className="skeleton" style={{ height: 24, width, borderRadius: 6 }} />;
}

export function FigureCard(props: {
  label: string;
  value: ReactNode;
  icon?: ReactNode;
  loading?: boolean;
  tone?: 'success' | 'danger' | 'warning' | 'muted';
  testId?: string;
  footer?: ReactNode;
  highlight?: boolean;
}) {
  const colour = props.tone ? (props.tone === 'muted' ? 'var(--text-muted)' : `var(--color-${props.tone})`) : undefined;
  return (
    <div
      className="stat-card"
      data-testid={props.testId}
      style={props.highlight ? { borderColor: colour ?? 'var(--color-warning)', borderWidth: 2, borderStyle: 'solid' } : undefined}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <span className="stat-label">{props.label}</span>
        {props.icon}
      </div>
      {props.loading ? (
        <Placeholder />
      ) : (
        <div className="stat-value" data-testid={props.testId ? `${props.testId}-value` : undefined} style={{ color: colour }}>
          {props.value}
        </div>
      )}
      {!props.loading && props.footer}
    </div>
  );
}

/** Daily sales (and profit unless hidden) as smooth areas fading downwards; drawn left to right. */
export function SalesAreaChart(props: { points: DayPoint[]; height: number; showProfit: boolean; salesName: string; profitName: string }) {
  return (
    <div dir="ltr" style={{ width: '100%', height: props.height }} data-testid="sales-chart">
      <ResponsiveContainer width="100%" height="100%">
        <AreaChart data={props.points} margin={{ top: 8, right: 12, left: 0, bottom: 0 }}>
          <defs>
            <linearGradient id="fill-sales" x1="0" y1="0" x2="0" y2="1">
              <stop offset="5%" stopColor={CHART_COLOURS.sales} stopOpacity={0.35} />
              <stop offset="95%" stopColor={CHART_COLOURS.sales} stopOpacity={0} />
            </linearGradient>
            <linearGradient id="fill-profit" x1="0" y1="0" x2="0" y2="1">
              <stop offset="5%" stopColor={CHART_COLOURS.profit} stopOpacity={0.35} />
              <stop offset="95%" stopColor={CHART_COLOURS.profit} stopOpacity={0} />
            </linearGradient>
          </defs>
          <CartesianGrid strokeDasharray="3 3" stroke="var(--border-primary)" />
          <XAxis dataKey="date" tickFormatter={(d: string) => String(d).slice(5)} stroke="var(--text-muted)" fontSize={11} />
          <YAxis stroke="var(--text-muted)" fontSize={11} width={56} />
          <Tooltip contentStyle={{ background: 'var(--bg-card)', border: '1px solid var(--border-primary)', color: 'var(--text-primary)' }} />
          <Area type="monotone" dataKey="total" name={props.salesName} stroke={CHART_COLOURS.sales} fill="url(#fill-sales)" strokeWidth={2} isAnimationActive={false} />
          {props.showProfit && (
            <Area type="monotone" dataKey="profit" name={props.profitName} stroke={CHART_COLOURS.profit} fill="url(#fill-profit)" strokeWidth={2} isAnimationActive={false} />
          )}
        </AreaChart>
      </ResponsiveContainer>
    </div>
  );
}

export function RevenueDonut(props: { rows: { name_ar: string; total_revenue: number }[] }) {
  return (
    <div dir="ltr" style={{ width: '100%', height: 180 }} data-testid="top-products-chart">
      <ResponsiveContainer width="100%" height="100%">
        <PieChart>
          <Pie data={props.rows} dataKey="total_revenue" nameKey="name_ar" innerRadius={40} outerRadius={70} isAnimationActive={false}>
            {props.rows.map((r, i) => (
              <Cell key={r.name_ar + i} fill={DONUT_PALETTE[i % DONUT_PALETTE.length]} />
            ))}
          </Pie>
          <Tooltip />
        </PieChart>
      </ResponsiveContainer>
    </div>
  );
}

export function PageTitle(props: { icon: ReactNode; title: string; children?: ReactNode }) {
  return (
    <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 'var(--space-3)', flexWrap: 'wrap' }}>
      <h2 style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
        {props.icon}
        {props.title}
      </h2>
      {props.children && <div style={{ display: 'flex', gap: 'var(--space-2)' }}>{props.children}</div>}
    </div>
  );
}

export const cardGrid = (columns: number) =>
  ({ display: 'grid', gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap: 'var(--space-4)' }) as const;

/** Placeholder rows of a table while it loads. */
export function SkeletonRows({ rows, cells }: { rows: number; cells: number }) {
  return (
    <>
      {Array.from({ length: rows }, (_, i) => (
        <tr key={i}>
          {Array.from({ length: cells }, (__, j) => (
            <td key={j}>
              <div className="skeleton" style={{ height: 14 }} />
            </td>
          ))}
        </tr>
      ))}
    </>
  );
}

/** The filter buttons of a report, the current one highlighted. */
export function FilterButtons<K extends string>(props: { options: readonly { key: K; label: string }[]; value: K; onChange: (key: K) => void; prefix?: string }) {
  return <ChoiceButtons options={props.options} value={props.value} onChange={props.onChange} testIdPrefix={props.prefix ?? 'filter'} small idle="btn-ghost" />;
}

/**
 * A report's Excel and PDF buttons, in the order the screen shows them; each request is made on the
 * click (a list not read whole reads its rows then).
 */
export function ReportExports(props: {
  csv: () => ExportRequest | Promise<ExportRequest>;
  print: () => PrintRequest | Promise<PrintRequest>;
  printFirst?: boolean;
}) {
  const failed = (e: unknown) => console.error('Export error:', e);
  const excel = (
    <ExcelButton key="csv" testId="report-csv" onClick={() => void Promise.resolve().then(props.csv).then(exportToCsv).catch(failed)} />
  );
  const pdf = (
    <PdfButton key="print" testId="report-print" onClick={() => void Promise.resolve().then(props.print).then(printReport).catch(failed)} />
  );
  return <>{props.printFirst ? [pdf, excel] : [excel, pdf]}</>;
}

/** The search box of a report and its filter buttons. */
export function ReportSearchBar<K extends string>(props: {
  placeholder: string;
  search: string;
  onSearch: (text: string) => void;
  filters: readonly { key: K; label: string }[];
  filter: K;
  onFilter: (key: K) => void;
}) {
  return (
    <div style={{ display: 'flex', gap: 'var(--space-2)', alignItems: 'center', flexWrap: 'wrap' }}>
      <input
        className="input"
        data-testid="report-search"
        placeholder={props.placeholder}
        value={props.search}
        onChange={(e) => props.onSearch(e.target.value)}
        style={{ maxWidth: 320 }}
      />
      <FilterButtons options={props.filters} value={props.filter} onChange={props.onFilter} />
    </div>
  );
}

/** The note under a report's table when it has no rows. */
export function NoRows({ text }: { text: string }) {
  return <div style={{ textAlign: 'center', padding: 'var(--space-5)', color: 'var(--text-muted)' }}>{text}</div>;
}

/** A report's table in its card: placeholder rows while `loading`, else the rows; `after` stands under it. */
export function ReportTable(props: { testId: string; headers: readonly string[]; loading?: boolean; placeholders?: number; after?: ReactNode; children: ReactNode }) {
  return (
    <div className="card" style={{ overflowX: 'auto' }}>
      <table className="data-table" data-testid={props.testId}>
        <thead>
          <tr>
            {props.headers.map((h) => (
              <th key={h}>{h}</th>
            ))}
          </tr>
        </thead>
        <tbody>{props.loading ? <SkeletonRows rows={props.placeholders ?? 5} cells={props.headers.length} /> : props.children}</tbody>
      </table>
      {props.after}
    </div>
  );
}

/**
 * Reads a report's figures for the period each time it changes. `load` gets the period's UTC range
 * and applies what it read only while `isLatest()` holds (a newer period may have been picked
 * meanwhile); a failure leaves the figures as they were. Returns whether the newest read is still
 * going.
 */
export function usePeriodLoad(from: string, to: string, load: (range: ReturnType<typeof periodRange>, isLatest: () => boolean) => Promise<void>): boolean {
  const [loading, setLoading] = useState(true);
  const next = useLatest();
  const current = useRef(load);
  current.current = load;
  useEffect(() => {
    const isLatest = next();
    setLoading(true);
    current
      .current(periodRange(from, to), isLatest)
      .catch(() => {})
      .finally(() => {
        if (isLatest()) setLoading(false);
      });
  }, [from, to, next]);
  return loading;
}

export interface ReportList<R, S> {
  list: PagedList<R>;
  /** The summary; null until read (the cards show their placeholders). */
  summary: S | null;
  /** Every row that passes the search and filter the list shows, for the exports. */
  listed: () => Promise<Record<string, unknown>[]>;
}

/**
 * A report's rows for a search and filter, read page by page (a failed read leaves the table
 * empty), with its summary over the whole table read once when the screen opens (`none` on
 * failure). `page`, `count`, `all` and `summary` are the report's reads.
 */
export function useReportList<R, F extends string, S>(
  search: string,
  filter: F,
  reads: {
    page: (search: string, filter: F, req: PageRequest<R>) => Promise<R[]>;
    count: (search: string, filter: F) => Promise<number>;
    all: (search: string, filter: F) => Promise<R[]>;
    summary: () => Promise<S>;
    none: S;
  },
): ReportList<R, S> {
  const { page, count, all, summary: readSummary, none } = reads;
  const read = useCallback((req: PageRequest<R>) => page(search, filter, req), [page, search, filter]);
  const list = usePagedList(JSON.stringify([search, filter]), read, { count: () => count(search, filter) });
  const [summary, setSummary] = useState<S | null>(null);
  useEffect(() => {
    let live = true;
    readSummary().then(
      (s) => live && setSummary(s),
      () => live && setSummary(none),
    );
    return () => {
      live = false;
    };
  }, [readSummary, none]);
  const listed = async () => {
    if (list.complete) return list.rows as Record<string, unknown>[];
    const [s, f] = list.loadedKey ? (JSON.parse(list.loadedKey) as [string, F]) : [search, filter];
    return (await all(s, f)) as Record<string, unknown>[];
  };
  return { list, summary, listed };
}
