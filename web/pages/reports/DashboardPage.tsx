// The dashboard: how the day is going, the last week's sales, the newest invoices and low stock.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { AlertTriangle, ArrowDown, ArrowUp, Clock, DollarSign, FileText, Package, PackageX, RefreshCw, ShoppingCart, TrendingUp } from 'lucide-react';
import { getTodayStats, type TodayStats } from '../../core/data';
import { parseSqlUtc } from '../../core/dates';
import { fixed2, withCurrency } from '../../core/format';
import { paymentMethodLabel } from '../../core/labels';
import { formatFullDate } from '../../core/hijri';
import {
  changeAgainstYesterday,
  customerCount,
  lastWeekPoints,
  lowStockRows,
  recentInvoices,
  yesterdaySales,
  type DayPoint,
  type LowStockRow,
  type RecentInvoice,
} from './reportData';
import { FigureCard, SalesAreaChart, cardGrid, money } from './ReportParts';

export interface DashboardPageProps {
  userRole?: string;
}


const ZERO: TodayStats = { totalSales: 0, totalProfit: 0, invoiceCount: 0, productCount: 0, lowStockCount: 0 };

/** Hours and minutes of a stored UTC time on the shop's clock. */
function localTime(stored: string): string {
  const d = parseSqlUtc(stored);
  return Number.isNaN(d.getTime()) ? '' : `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

/** The change line under today's sales: "+3% مقارنة بالأمس" or "-2%". */
export function ChangeLine({ today, yesterday, label }: { today: number; yesterday: number; label: string }) {
  const change = changeAgainstYesterday(today, yesterday);
  if (change === null) return null;
  const rounded = Math.abs(Math.round(change));
  return change > 0 ? (
    <div className="stat-change positive" data-testid="sales-change">
      <ArrowUp size={12} /> {`+${rounded}% ${label}`}
    </div>
  ) : (
    <div className="stat-change negative" data-testid="sales-change">
      <ArrowDown size={12} /> {`-${rounded}%`}
    </div>
  );
}

function LowStockAlerts() {
  const [rows, setRows] = useState<LowStockRow[] | null>(null);
  const load = () => {
    setRows(null);
    lowStockRows().then(setRows, () => setRows([]));
  };
  useEffect(load, []);
  if (!rows || rows.length === 0) return null;
  const out = rows.filter((r) => r.stock_qty <= 0);
  const low = rows.filter((r) => r.stock_qty > 0);
  const part = (title: string, list: LowStockRow[], colour: string, testId: string) =>
    list.length === 0 ? null : (
      <div data-testid={testId}>
        <div style={{ fontWeight: 600, margin: 'var(--space-2) 0' }}>{`${title} (${list.length})`}</div>
        {list.map((r) => (
          <div key={r.id} data-testid="low-stock-row" style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)', padding: '4px 0' }}>
            <AlertTriangle size={14} color={colour} />
            <span className="truncate" style={{ flex: 1 }}>
              {r.name_ar}
            </span>
            <div style={{ width: 80, height: 6, background: 'var(--bg-secondary)', borderRadius: 3 }}>
              <div
                style={{ width: `${Math.min(100, Math.max(0, (r.stock_qty / r.min_stock) * 100))}%`, height: '100%', background: colour, borderRadius: 3 }}
              />
            </div>
            <span dir="ltr" style={{ minWidth: 60, textAlign: 'end' }}>{`${r.stock_qty}/${r.min_stock}`}</span>
          </div>
        ))}
      </div>
    );
  return (
    <div className="card" data-testid="low-stock-panel" style={{ borderColor: 'var(--color-danger)' }}>
      <div className="card-header">
        <h3 style={{ display: 'flex', gap: 'var(--space-2)', alignItems: 'center' }}>
          تنبيهات المخزون <span className="badge badge-danger">{rows.length}</span>
        </h3>
        <button type="button" className="btn btn-ghost btn-icon" aria-label="تحديث" onClick={load}>
          <RefreshCw size={16} />
        </button>
      </div>
      <div className="card-body">
        {part('⛔ نفد المخزون', out, 'var(--color-danger)', 'low-stock-out')}
        {part('⚠️ مخزون منخفض', low, 'var(--color-warning)', 'low-stock-low')}
      </div>
    </div>
  );
}

export function DashboardPage({ userRole = 'admin' }: DashboardPageProps) {
  const { t } = useTranslation();
  const cashier = userRole === 'cashier';
  const [stats, setStats] = useState<TodayStats>(ZERO);
  const [yesterday, setYesterday] = useState(0);
  const [customers, setCustomers] = useState(0);
  const [points, setPoints] = useState<DayPoint[]>([]);
  const [recent, setRecent] = useState<RecentInvoice[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    // The reads are independent, so they run together; their figures are then applied in the
    // screen's order, and a failed read leaves itself and every figure after it at its first value.
    const reads = [getTodayStats(), recentInvoices(), lastWeekPoints(), yesterdaySales(), customerCount()] as const;
    void Promise.allSettled(reads).then(([today, latest, week, y, c]) => {
      if (!live) return;
      setLoading(false);
      if (today.status === 'rejected') return;
      setStats(today.value);
      if (latest.status === 'rejected') return;
      setRecent(latest.value);
      if (week.status === 'rejected') return;
      setPoints(week.value);
      if (y.status === 'rejected') return;
      setYesterday(y.value);
      // A failed customer count alone leaves that figure at 0.
      if (c.status === 'fulfilled') setCustomers(c.value);
    });
    return () => {
      live = false;
    };
  }, []);

  const avgTicket = stats.invoiceCount > 0 ? stats.totalSales / stats.invoiceCount : 0;
  const margin = stats.totalSales > 0 ? (stats.totalProfit / stats.totalSales) * 100 : 0;

  return (
    <div data-testid="dashboard-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <h2>{t('reports.dashboard')}</h2>
        <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)', color: 'var(--text-muted)' }}>
          <Clock size={16} />
          <span>{`🕌 ${formatFullDate()}`}</span>
        </div>
      </div>

      <div style={cardGrid(cashier ? 4 : 5)}>
        <FigureCard
          testId="card-todaySales"
          label={t('reports.todaySales')}
          icon={<DollarSign size={18} />}
          loading={loading}
          value={money(stats.totalSales)}
          footer={<ChangeLine today={stats.totalSales} yesterday={yesterday} label={t('reports.comparedToYesterday')} />}
        />
        {!cashier && (
          <FigureCard testId="card-todayProfit" label={t('reports.todayProfit')} icon={<TrendingUp size={18} />} loading={loading} value={money(stats.totalProfit)} />
        )}
        <FigureCard testId="card-todayInvoices" label={t('reports.todayInvoices')} icon={<ShoppingCart size={18} />} loading={loading} value={stats.invoiceCount} />
        <FigureCard testId="card-products" label={t('products.title')} icon={<Package size={18} />} loading={loading} value={stats.productCount} />
        <FigureCard
          testId="card-lowStockAlert"
          label={t('reports.lowStockAlert')}
          icon={<PackageX size={18} />}
          loading={loading}
          value={stats.lowStockCount}
          tone={stats.lowStockCount > 0 ? 'warning' : undefined}
          highlight={stats.lowStockCount > 0}
        />
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: '2fr 1fr', gap: 'var(--space-4)' }}>
        <div className="card chart-wrapper">
          <div className="card-header">
            <h3>{`${t('reports.salesChart')} — ${t('reports.thisWeek')}`}</h3>
          </div>
          <div className="card-body" style={{ height: 260 }}>
            {points.length === 0 ? (
              <div style={{ textAlign: 'center', color: 'var(--text-muted)', paddingTop: 100 }}>{t('common.noData')}</div>
            ) : (
              <SalesAreaChart points={points} height={260} showProfit={!cashier} salesName="المبيعات" profitName="الأرباح" />
            )}
          </div>
        </div>
        <div className="card">
          <div className="card-header">
            <h3>آخر الفواتير</h3>
          </div>
          <div className="card-body" data-testid="recent-invoices">
            {recent.length === 0 ? (
              <div style={{ textAlign: 'center', color: 'var(--text-muted)' }}>
                <FileText size={28} />
                <div>{t('common.noData')}</div>
              </div>
            ) : (
              recent.map((inv) => (
                <div key={inv.id} data-testid="recent-invoice" style={{ display: 'flex', justifyContent: 'space-between', padding: '6px 0', borderBottom: '1px solid var(--border-primary)' }}>
                  <div>
                    <div style={{ fontWeight: 600 }}>{`#${String(inv.invoice_number).slice(-6)}`}</div>
                    <div style={{ color: 'var(--text-muted)', fontSize: 'var(--text-sm)' }}>{`${localTime(inv.created_at)} — ${paymentMethodLabel(inv.payment_method)}`}</div>
                  </div>
                  <div dir="ltr" style={{ fontWeight: 600 }}>
                    {fixed2(inv.total)}
                  </div>
                </div>
              ))
            )}
          </div>
        </div>
      </div>

      <div style={cardGrid(cashier ? 2 : 3)}>
        <FigureCard testId="card-avgTicket" label="متوسط الفاتورة" loading={loading} value={withCurrency(avgTicket.toFixed(0))} />
        {!cashier && <FigureCard testId="card-margin" label="هامش الربح" loading={loading} value={`${margin.toFixed(1)}%`} />}
        <FigureCard testId="card-customers" label="العملاء" loading={loading} value={customers} />
      </div>

      <LowStockAlerts />
    </div>
  );
}
