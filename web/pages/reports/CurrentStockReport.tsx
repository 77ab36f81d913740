// Current stock: every active product with its stock, prices, value and status. The rows are read
// page by page in name order and drawn only where they are in view; the summary comes from one
// summing query and the exports read every row that passes the search and filter.
import { useState } from 'react';
import { Package } from 'lucide-react';
import { fixed2 } from '../../core/format';
import { WindowedTable, pagedRows } from '../../core/WindowedTable';
import { STOCK_STATUS_TEXT, stockRows, stockRowsCount, stockRowsPage, stockStatus, stockSummary, type StockFilter, type StockRow, type StockSummary } from './reportData';
import { FigureCard, PageTitle, ReportExports, ReportSearchBar, cardGrid, money, platformNumber, useReportList } from './ReportParts';

export type { StockFilter } from './reportData';

const FILTERS: readonly { key: StockFilter; label: string }[] = [
  { key: 'all', label: 'الكل' },
  { key: 'low', label: 'منخفض' },
  { key: 'zero', label: 'نفد' },
  { key: 'ok', label: 'متاح' },
];

const BADGE = { out: 'badge-danger', low: 'badge-warning', ok: 'badge-success' } as const;

const READS = { page: stockRowsPage, count: stockRowsCount, all: stockRows, summary: stockSummary, none: { count: 0, costValue: 0, sellValue: 0 } as StockSummary };

const HEADERS = ['المنتج', 'التصنيف', 'الكمية', 'الحد الأدنى', 'التكلفة', 'سعر البيع', 'قيمة المخزون', 'الحالة'];

export function CurrentStockReport() {
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<StockFilter>('all');
  const { list, summary, listed } = useReportList(search, filter, READS);
  const loading = summary === null;

  return (
    <div data-testid="stock-report-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)', height: '100%', minHeight: 0 }}>
      <PageTitle icon={<Package size={22} />} title="تقرير المخزون الحالي">
        <ReportExports
          csv={async () => ({
            title: 'المخزون',
            data: await listed(),
            columns: [
              { key: 'name_ar', label: 'المنتج' },
              { key: 'stock_qty', label: 'الكمية' },
              { key: 'cost_price', label: 'التكلفة' },
              { key: 'sell_price', label: 'سعر البيع' },
            ],
          })}
          print={async () => ({
            title: 'تقرير المخزون',
            data: await listed(),
            columns: [
              { key: 'name_ar', label: 'المنتج' },
              { key: 'stock_qty', label: 'الكمية', align: 'center' },
              { key: 'cost_price', label: 'التكلفة', align: 'center' },
              { key: 'sell_price', label: 'البيع', align: 'center' },
            ],
          })}
        />
      </PageTitle>

      <div style={cardGrid(3)}>
        <FigureCard testId="stock-count" label="عدد الأصناف" loading={loading} value={summary?.count ?? 0} />
        <FigureCard testId="stock-cost" label="قيمة المخزون (تكلفة)" loading={loading} value={money(summary?.costValue ?? 0)} />
        <FigureCard testId="stock-sell" label="قيمة المخزون (بيع)" loading={loading} value={money(summary?.sellValue ?? 0)} tone="success" />
      </div>

      <ReportSearchBar placeholder="بحث بالاسم أو الكود..." search={search} onSearch={setSearch} filters={FILTERS} filter={filter} onFilter={setFilter} />

      <WindowedTable
        testId="stock-table"
        scrollTestId="stock-scroll"
        style={{ flex: 1 }}
        tableClass="data-table"
        columns={HEADERS.map((label, i) => ({ label, width: i === 0 ? '24%' : undefined }))}
        {...pagedRows(list)}
        rowProps={stockRowProps}
        cells={stockCells}
        rowHeight={54}
        placeholders={5}
        emptyText="لا توجد نتائج"
        emptyTestId="stock-empty"
      />
    </div>
  );
}

const stockRowProps = (r: StockRow) => ({ 'data-testid': 'stock-row', 'data-id': r.id });

function stockCells(r: StockRow) {
  const status = stockStatus(r.stock_qty, r.min_stock);
  return (
    <>
      <td>
        <div style={{ fontWeight: 700 }} className="truncate">{r.name_ar}</div>
        <div style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }}>{r.sku}</div>
      </td>
      <td>{r.category_name}</td>
      <td>{r.stock_qty}</td>
      <td>{r.min_stock}</td>
      <td dir="ltr">{fixed2(r.cost_price)}</td>
      <td dir="ltr">{fixed2(r.sell_price)}</td>
      <td dir="ltr">{platformNumber(r.stock_qty * r.sell_price)}</td>
      <td>
        <span className={`badge ${BADGE[status]}`} data-testid="stock-status">
          {STOCK_STATUS_TEXT[status]}
        </span>
      </td>
    </>
  );
}
