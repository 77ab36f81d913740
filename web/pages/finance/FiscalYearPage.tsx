// Fiscal years: one card per year, creating a year and closing an open one with its figures.
import { useCallback, useEffect, useState } from 'react';
import { Lock, LockOpen, Plus } from 'lucide-react';
import { DateField } from '../../core/DateField';
import { Field } from '../../core/Field';
import { DialogActions, DialogCard } from '../../core/Overlay';
import { useToast } from '../../core/toast';
import { platformNumber, toNumber } from '../../core/format';
import { FISCAL_CLOSE_CONFIRM, closeFiscalYear, createFiscalYear, loadFiscalYears, type FiscalYear } from './fiscalYears';

export function FiscalYearPage() {
  const { addToast } = useToast();
  const [years, setYears] = useState<FiscalYear[]>([]);
  const [loading, setLoading] = useState(true);
  const [closingId, setClosingId] = useState<number | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [label, setLabel] = useState('');
  const [startDate, setStartDate] = useState('');
  const [endDate, setEndDate] = useState('');

  const reload = useCallback(async () => {
    try {
      setYears(await loadFiscalYears());
    } catch (e) {
      console.error('loadFiscalYears error:', e);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  const create = async () => {
    if (!label || !startDate || !endDate) return;
    try {
      await createFiscalYear(label, startDate, endDate);
      setDialogOpen(false);
      setLabel('');
      setStartDate('');
      setEndDate('');
      await reload();
    } catch (e) {
      console.error('createFiscalYear error:', e);
      addToast('error', e instanceof Error ? e.message : String(e));
    }
  };

  const close = async (id: number) => {
    if (closingId !== null) return;
    if (!window.confirm(FISCAL_CLOSE_CONFIRM)) return;
    const year = years.find((y) => y.id === id);
    if (!year) return;
    setClosingId(id);
    try {
      const r = await closeFiscalYear(year);
      if (!r.ok) addToast('warning', r.message);
    } catch (e) {
      console.error('closeFiscalYear error:', e);
      addToast('error', e instanceof Error ? e.message : String(e));
    } finally {
      setClosingId(null);
      await reload();
    }
  };

  const figure = (title: string, value: unknown, testId: string, color?: string) => (
    <div>
      <div style={{ color: 'var(--text-muted)', fontSize: 'var(--text-sm)' }}>{title}</div>
      <div data-testid={testId} style={{ fontWeight: 700, color }}>
        <span dir="ltr">{platformNumber(toNumber(value))}</span>
      </div>
    </div>
  );

  return (
    <div data-testid="fiscal-year-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <h2>السنوات المالية</h2>
        <button type="button" className="btn btn-primary" data-testid="new-fiscal-year" onClick={() => setDialogOpen(true)}>
          <Plus size={16} /> سنة جديدة
        </button>
      </div>

      {loading ? (
        [0, 1].map((i) => <div key={i} className="card skeleton" style={{ height: 120 }} />)
      ) : years.length === 0 ? (
        <div className="card" style={{ padding: 'var(--space-6)', textAlign: 'center', color: 'var(--text-muted)' }}>
          لم يتم إنشاء سنة مالية بعد
        </div>
      ) : (
        years.map((y) => {
          const open = y.status === 'open';
          const profit = toNumber(y.net_profit);
          return (
            <div
              key={y.id}
              className="card"
              data-testid="fiscal-year-card"
              data-year-id={y.id}
              data-status={y.status}
              style={{ padding: 'var(--space-4)', borderColor: open ? 'var(--color-success)' : undefined }}
            >
              <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 'var(--space-2)' }}>
                <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-2)' }}>
                  {open ? <LockOpen size={18} /> : <Lock size={18} />}
                  <h3 data-testid="fiscal-year-label">{y.year_label}</h3>
                  <span className={`badge ${open ? 'badge-success' : 'badge-info'}`}>{open ? 'مفتوحة' : 'مقفلة'}</span>
                </div>
                {open && (
                  <button
                    type="button"
                    className="btn btn-danger btn-sm"
                    data-testid="close-fiscal-year"
                    disabled={closingId === y.id}
                    onClick={() => void close(y.id)}
                  >
                    {closingId === y.id ? 'جاري التقفيل...' : 'تقفيل السنة'}
                  </button>
                )}
              </div>
              <div style={{ color: 'var(--text-muted)', marginTop: 'var(--space-1)' }}>
                <span dir="ltr">{`${y.start_date} → ${y.end_date}`}</span>
              </div>
              {!open && (
                <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 'var(--space-3)', marginTop: 'var(--space-3)' }}>
                  {figure('المبيعات', y.total_sales, 'fy-sales')}
                  {figure('المصروفات', y.total_expenses, 'fy-expenses')}
                  {figure('صافي الربح', y.net_profit, 'fy-profit', profit >= 0 ? 'var(--color-success)' : 'var(--color-danger)')}
                  {figure('قيمة المخزون', y.inventory_value, 'fy-inventory')}
                </div>
              )}
            </div>
          );
        })
      )}

      {dialogOpen && (
        <DialogCard testId="fiscal-year-dialog" width={400} title="إنشاء سنة مالية" onClose={() => setDialogOpen(false)} stacked>
          <Field label="التسمية" htmlFor="fy-label">
            <input id="fy-label" data-testid="fy-label" placeholder="2025-2026" value={label} onChange={(e) => setLabel(e.target.value)} />
          </Field>
          <Field label="تاريخ البداية" htmlFor="fy-start">
            <DateField id="fy-start" testId="fy-start" value={startDate} onChange={setStartDate} />
          </Field>
          <Field label="تاريخ النهاية" htmlFor="fy-end">
            <DateField id="fy-end" testId="fy-end" value={endDate} onChange={setEndDate} />
          </Field>
          <DialogActions
            onCancel={() => setDialogOpen(false)}
            cancelText="إلغاء"
            confirm={{ testId: 'fy-create', label: 'إنشاء', disabled: !label || !startDate || !endDate, onClick: () => void create() }}
          />
        </DialogCard>
      )}
    </div>
  );
}
