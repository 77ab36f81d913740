// Customers' debts: purchases, balance, credit limit and debt status of every customer.
import { useEffect, useMemo, useState } from 'react';
import { Users } from 'lucide-react';
import { DEBT_STATUS_TEXT, customerTypeLabel, debtRows, debtStatus, type DebtRow } from './reportData';
import { FigureCard, NoRows, PageTitle, ReportExports, ReportSearchBar, ReportTable, cardGrid, money, platformNumber } from './ReportParts';

export type DebtFilter = 'all' | 'has_debt' | 'over_limit';

const FILTERS: readonly { key: DebtFilter; label: string }[] = [
  { key: 'all', label: 'الكل' },
  { key: 'has_debt', label: 'مدينون' },
  { key: 'over_limit', label: 'تجاوز الحد' },
];

const BADGE = { clear: 'badge-success', over: 'badge-danger', debt: 'badge-warning' } as const;

export function filterDebts(rows: DebtRow[], search: string, filter: DebtFilter): DebtRow[] {
  return rows.filter((r) => {
    if (search && !r.name.includes(search)) return false;
    if (filter === 'has_debt') return r.balance > 0;
    if (filter === 'over_limit') return r.credit_limit > 0 && r.balance > r.credit_limit;
    return true;
  });
}

export function CustomerDebtReport() {
  const [rows, setRows] = useState<DebtRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<DebtFilter>('all');

  useEffect(() => {
    debtRows().then(setRows, () => setRows([])).finally(() => setLoading(false));
  }, []);

  const summary = useMemo(
    () => ({
      totalDebt: rows.reduce((s, r) => s + r.balance, 0),
      totalPurchases: rows.reduce((s, r) => s + r.total_purchases, 0),
      debtors: rows.filter((r) => r.balance > 0).length,
    }),
    [rows],
  );
  const shown = useMemo(() => filterDebts(rows, search, filter), [rows, search, filter]);
  const data = shown as unknown as Record<string, unknown>[];

  return (
    <div data-testid="debt-report-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <PageTitle icon={<Users size={22} />} title="تقرير العملاء والمديونيات">
        <ReportExports
          csv={() => ({
            title: 'مديونيات',
            data,
            columns: [
              { key: 'name', label: 'العميل' },
              { key: 'balance', label: 'المديونية' },
              { key: 'total_purchases', label: 'المشتريات' },
              { key: 'credit_limit', label: 'حد الائتمان' },
            ],
          })}
          print={() => ({
            title: 'تقرير المديونيات',
            data,
            columns: [
              { key: 'name', label: 'العميل' },
              { key: 'balance', label: 'المديونية', align: 'center' },
              { key: 'total_purchases', label: 'المشتريات', align: 'center' },
            ],
          })}
        />
      </PageTitle>

      <div style={cardGrid(3)}>
        <FigureCard testId="debt-total" label="إجمالي المديونيات" loading={loading} value={money(summary.totalDebt)} tone="danger" />
        <FigureCard testId="debt-purchases" label="إجمالي المشتريات" loading={loading} value={money(summary.totalPurchases)} />
        <FigureCard testId="debt-debtors" label="عملاء مدينون" loading={loading} value={summary.debtors} tone="warning" />
      </div>

      <ReportSearchBar placeholder="بحث بالاسم..." search={search} onSearch={setSearch} filters={FILTERS} filter={filter} onFilter={setFilter} />

      <ReportTable
        testId="debt-table"
        headers={['العميل', 'الهاتف', 'النوع', 'المشتريات', 'المديونية', 'حد الائتمان', 'الحالة']}
        loading={loading}
        placeholders={4}
        after={!loading && shown.length === 0 && <NoRows text="لا توجد نتائج" />}
      >
        {shown.map((r) => {
          const status = debtStatus(r.balance, r.credit_limit);
          return (
            <tr key={r.id} data-testid="debt-row">
              <td style={{ fontWeight: 700 }}>{r.name}</td>
              <td dir="ltr">{r.phone ?? ''}</td>
              <td>
                <span className="badge badge-info">{customerTypeLabel(r.customer_type)}</span>
              </td>
              <td dir="ltr">{platformNumber(r.total_purchases)}</td>
              <td dir="ltr" style={{ fontWeight: 700, color: r.balance > 0 ? 'var(--color-danger)' : 'var(--color-success)' }}>
                {platformNumber(r.balance)}
              </td>
              <td dir="ltr">{r.credit_limit > 0 ? platformNumber(r.credit_limit) : '—'}</td>
              <td>
                <span className={`badge ${BADGE[status]}`} data-testid="debt-status">
                  {DEBT_STATUS_TEXT[status]}
                </span>
              </td>
            </tr>
          );
        })}
      </ReportTable>
    </div>
  );
}
