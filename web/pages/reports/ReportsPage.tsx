// The reports hub and the sales report of a chosen period.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import {
  BarChart3,
  BookOpen,
  CalendarCheck,
  ChevronLeft,
  FileText,
  Landmark,
  Package,
  Receipt,
  Scale,
  TrendingUp,
  Users,
  Wallet,
} from 'lucide-react';
import { DateRangePicker } from '../../core/DateRangePicker';
import { presetRange } from '../../core/dates';
import type { ExportRequest, PrintRequest } from '../../core/export';
import { getConfigSync } from '../../core/config';
import { fixed2, withCurrency } from '../../core/format';
import { salesByDay, topProducts, totalsOf, type DayPoint, type PeriodTotals, type ProductRevenue } from './reportData';
import { DONUT_PALETTE, FigureCard, PageTitle, ReportExports, RevenueDonut, SalesAreaChart, cardGrid, money, usePeriodLoad } from './ReportParts';

export interface ReportsPageProps {
  onNavigate?: (page: string) => void;
}

export const REPORT_HUB: readonly { page: string; title: string; description: string; icon: typeof BarChart3; colour: string }[] = [
  { page: 'end-of-day', title: 'تقرير نهاية اليوم', description: 'ملخص يومي شامل — مبيعات وأرباح ومصروفات', icon: CalendarCheck, colour: '#10b981' },
  { page: 'profit-loss', title: 'الأرباح والخسائر', description: 'ملخص الأرباح بالفترة', icon: TrendingUp, colour: '#3b82f6' },
  { page: 'product-analytics', title: 'تحليل المنتجات', description: 'أكثر المنتجات مبيعاً وربحاً', icon: BarChart3, colour: '#8b5cf6' },
  { page: 'stock-report', title: 'تقرير المخزون', description: 'قيمة المخزون الحالي بالتكلفة والبيع', icon: Package, colour: '#f59e0b' },
  { page: 'debt-report', title: 'تقرير المديونيات', description: 'أرصدة العملاء وحدود الائتمان', icon: Users, colour: '#ef4444' },
  { page: 'voucher-report', title: 'تقرير السندات', description: 'التدفق النقدي — قبض وصرف', icon: Wallet, colour: '#06b6d4' },
  { page: 'fiscal-year', title: 'السنة المالية', description: 'إقفال سنوي — أرباح وخسائر', icon: BookOpen, colour: '#64748b' },
  { page: 'zakat', title: 'تقرير الزكاة', description: 'حساب الزكاة على المخزون والأموال', icon: Landmark, colour: '#d97706' },
];

const ZERO: PeriodTotals = { totalSales: 0, totalProfit: 0, totalInvoices: 0, avgTicket: 0 };
const two = (v: unknown) => fixed2(v ?? 0);

/** The default period: the last seven local days, today included. */
function defaultPeriod(): { from: string; to: string } {
  return presetRange('week') ?? { from: '', to: '' };
}

export function ReportsPage({ onNavigate }: ReportsPageProps) {
  const { t } = useTranslation();
  const [{ from, to }, setPeriod] = useState(defaultPeriod);
  const [days, setDays] = useState<DayPoint[]>([]);
  const [products, setProducts] = useState<ProductRevenue[]>([]);
  const [totals, setTotals] = useState<PeriodTotals>(ZERO);
  const loading = usePeriodLoad(from, to, async (range, isLatest) => {
    const dayRows = await salesByDay(range);
    if (!isLatest()) return;
    setDays(dayRows);
    const productRows = await topProducts(range);
    if (!isLatest()) return;
    setProducts(productRows);
    setTotals(totalsOf(dayRows));
  });

  const print = (): PrintRequest => ({
    title: t('reports.title'),
    subtitle: `${from} → ${to}`,
    businessName: getConfigSync('store_name', 'POS'),
    data: days as unknown as Record<string, unknown>[],
    columns: [
      { key: 'date', label: 'التاريخ' },
      { key: 'count', label: 'فواتير', align: 'center' },
      { key: 'total', label: 'المبيعات', align: 'center', format: two },
      { key: 'profit', label: 'الأرباح', align: 'center', format: two },
    ],
    totals: { date: 'الإجمالي', count: totals.totalInvoices, total: two(totals.totalSales), profit: two(totals.totalProfit) },
  });

  const csv = (): ExportRequest => ({
    title: 'تقرير_المبيعات',
    columns: [
      { key: 'date', label: 'التاريخ' },
      { key: 'count', label: 'عدد الفواتير' },
      { key: 'total', label: 'المبيعات', format: two },
      { key: 'profit', label: 'الأرباح', format: two },
    ],
    data: days as unknown as Record<string, unknown>[],
  });

  return (
    <div data-testid="reports-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <PageTitle icon={<FileText size={22} />} title={t('reports.title')}>
        <ReportExports printFirst print={print} csv={csv} />
      </PageTitle>

      <DateRangePicker from={from} to={to} onChange={(f, tt) => setPeriod({ from: f, to: tt })} />

      {onNavigate && (
        <div style={cardGrid(3)} data-testid="report-hub">
          {REPORT_HUB.map(({ page, title, description, icon: Icon, colour }) => (
            <button
              key={page}
              type="button"
              className="card"
              data-testid={`hub-${page}`}
              onClick={() => onNavigate(page)}
              style={{ padding: 'var(--space-4)', display: 'flex', alignItems: 'center', gap: 'var(--space-3)', cursor: 'pointer', textAlign: 'start' }}
            >
              <span style={{ background: colour, color: '#fff', borderRadius: 10, padding: 8, display: 'flex' }}>
                <Icon size={20} />
              </span>
              <span style={{ flex: 1 }}>
                <strong style={{ display: 'block' }}>{title}</strong>
                <span style={{ color: 'var(--text-muted)', fontSize: 'var(--text-sm)' }}>{description}</span>
              </span>
              <ChevronLeft size={18} />
            </button>
          ))}
        </div>
      )}

      <div style={cardGrid(4)}>
        <FigureCard testId="rep-sales" label="إجمالي المبيعات" icon={<Receipt size={18} />} loading={loading} value={money(totals.totalSales)} />
        <FigureCard testId="rep-profit" label="إجمالي الأرباح" icon={<TrendingUp size={18} />} loading={loading} value={money(totals.totalProfit)} />
        <FigureCard testId="rep-count" label="عدد الفواتير" icon={<FileText size={18} />} loading={loading} value={totals.totalInvoices} />
        <FigureCard testId="rep-avg" label="متوسط الفاتورة" icon={<Scale size={18} />} loading={loading} value={withCurrency(totals.avgTicket.toFixed(0))} />
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: '2fr 1fr', gap: 'var(--space-4)' }}>
        <div className="card chart-wrapper">
          <div className="card-header">
            <h3>{t('reports.salesChart')}</h3>
          </div>
          <div className="card-body" style={{ height: 300 }}>
            {days.length === 0 ? (
              <div style={{ textAlign: 'center', color: 'var(--text-muted)', paddingTop: 120 }}>{t('common.noData')}</div>
            ) : (
              <SalesAreaChart points={days} height={300} showProfit salesName="المبيعات" profitName="الأرباح" />
            )}
          </div>
        </div>
        <div className="card">
          <div className="card-header">
            <h3>{t('reports.topProducts')}</h3>
          </div>
          <div className="card-body" data-testid="top-products">
            {products.length === 0 ? (
              <div style={{ textAlign: 'center', color: 'var(--text-muted)' }}>{t('common.noData')}</div>
            ) : (
              <>
                <RevenueDonut rows={products} />
                {products.map((p, i) => (
                  <div key={p.name_ar + i} data-testid="top-product" style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)', padding: '3px 0' }}>
                    <span style={{ width: 10, height: 10, borderRadius: 5, background: DONUT_PALETTE[i % DONUT_PALETTE.length] }} />
                    <span className="truncate" style={{ maxWidth: 140, flex: 1 }}>
                      {p.name_ar}
                    </span>
                    <span dir="ltr">{p.total_revenue.toFixed(0)}</span>
                  </div>
                ))}
              </>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
