// Customers' debts: purchases, balance, credit limit and debt status of every customer. The rows
// are read page by page, largest balance first, and drawn only where they are in view; the summary
// comes from one summing query and the exports read every row that passes the search and filter.
import { useState } from 'react';
import { Users } from 'lucide-react';
import { WindowedTable, pagedRows } from '../../core/WindowedTable';
import { DEBT_STATUS_TEXT, customerTypeLabel, debtRows, debtRowsCount, debtRowsPage, debtStatus, debtSummary, type DebtFilter, type DebtRow, type DebtSummary } from './reportData';
import { FigureCard, PageTitle, ReportExports, ReportSearchBar, cardGrid, money, platformNumber, useReportList } from './ReportParts';

export type { DebtFilter } from './reportData';

const FILTERS: readonly { key: DebtFilter; label: string }[] = [
  { key: 'all', label: 'الكل' },
  { key: 'has_debt', label: 'مدينون' },
  { key: 'over_limit', label: 'تجاوز الحد' },
];

const BADGE = { clear: 'badge-success', over: 'badge-danger', debt: 'badge-warning' } as const;

const READS = { page: debtRowsPage, count: debtRowsCount, all: debtRows, summary: debtSummary, none: { totalDebt: 0, totalPurchases: 0, debtors: 0 } as DebtSummary };

const HEADERS = ['العميل', 'الهاتف', 'النوع', 'المشتريات', 'المديونية', 'حد الائتمان', 'الحالة'];

export function CustomerDebtReport() {
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<DebtFilter>('all');
  const { list, summary, listed } = useReportList(search, filter, READS);
  const loading = summary === null;

  return (
    <div data-testid="debt-report-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)', height: '100%', minHeight: 0 }}>
      <PageTitle icon={<Users size={22} />} title="تقرير العملاء والمديونيات">
        <ReportExports
          csv={async () => ({
            title: 'مديونيات',
            data: await listed(),
            columns: [
              { key: 'name', label: 'العميل' },
              { key: 'balance', label: 'المديونية' },
              { key: 'total_purchases', label: 'المشتريات' },
              { key: 'credit_limit', label: 'حد الائتمان' },
            ],
          })}
          print={async () => ({
            title: 'تقرير المديونيات',
            data: await listed(),
            columns: [
              { key: 'name', label: 'العميل' },
              { key: 'balance', label: 'المديونية', align: 'center' },
              { key: 'total_purchases', label: 'المشتريات', align: 'center' },
            ],
          })}
        />
      </PageTitle>

      <div style={cardGrid(3)}>
        <FigureCard testId="debt-total" label="إجمالي المديونيات" loading={loading} value={money(summary?.totalDebt ?? 0)} tone="danger" />
        <FigureCard testId="debt-purchases" label="إجمالي المشتريات" loading={loading} value={money(summary?.totalPurchases ?? 0)} />
        <FigureCard testId="debt-debtors" label="عملاء مدينون" loading={loading} value={summary?.debtors ?? 0} tone="warning" />
      </div>

      <ReportSearchBar placeholder="بحث بالاسم..." search={search} onSearch={setSearch} filters={FILTERS} filter={filter} onFilter={setFilter} />

      <WindowedTable
        testId="debt-table"
        scrollTestId="debt-scroll"
        style={{ flex: 1 }}
        tableClass="data-table"
        columns={HEADERS.map((label) => ({ label }))}
        {...pagedRows(list)}
        rowProps={debtRowProps}
        cells={debtCells}
        rowHeight={42}
        placeholders={4}
        emptyText="لا توجد نتائج"
        emptyTestId="debt-empty"
      />
    </div>
  );
}

const debtRowProps = (r: DebtRow) => ({ 'data-testid': 'debt-row', 'data-id': r.id });

function debtCells(r: DebtRow) {
  const status = debtStatus(r.balance, r.credit_limit);
  return (
    <>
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
    </>
  );
}
