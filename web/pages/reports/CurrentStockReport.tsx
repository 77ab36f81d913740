// Current stock: every active product with its stock, prices, value and status.
import { useEffect, useMemo, useState } from 'react';
import { Package } from 'lucide-react';
import { fixed2 } from '../../core/format';
import { STOCK_STATUS_TEXT, stockRows, stockStatus, type StockRow } from './reportData';
import { FigureCard, NoRows, PageTitle, ReportExports, ReportSearchBar, ReportTable, cardGrid, money, platformNumber } from './ReportParts';

export type StockFilter = 'all' | 'low' | 'zero' | 'ok';

const FILTERS: readonly { key: StockFilter; label: string }[] = [
  { key: 'all', label: 'الكل' },
  { key: 'low', label: 'منخفض' },
  { key: 'zero', label: 'نفد' },
  { key: 'ok', label: 'متاح' },
];

const BADGE = { out: 'badge-danger', low: 'badge-warning', ok: 'badge-success' } as const;

/** Rows that pass the search (name or code, as typed) and the status filter. */
export function filterStock(rows: StockRow[], search: string, filter: StockFilter): StockRow[] {
  return rows.filter((r) => {
    if (search && !r.name_ar.includes(search) && !r.sku.includes(search)) return false;
    if (filter === 'low') return r.stock_qty > 0 && r.stock_qty <= r.min_stock;
    if (filter === 'zero') return r.stock_qty <= 0;
    if (filter === 'ok') return r.stock_qty > r.min_stock;
    return true;
  });
}

export function CurrentStockReport() {
  const [rows, setRows] = useState<StockRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<StockFilter>('all');

  useEffect(() => {
    stockRows().then(setRows, () => setRows([])).finally(() => setLoading(false));
  }, []);

  const summary = useMemo(
    () => ({
      count: rows.length,
      costValue: rows.reduce((s, r) => s + r.stock_qty * r.cost_price, 0),
      sellValue: rows.reduce((s, r) => s + r.stock_qty * r.sell_price, 0),
    }),
    [rows],
  );
  const shown = useMemo(() => filterStock(rows, search, filter), [rows, search, filter]);
  const data = shown as unknown as Record<string, unknown>[];

  return (
    <div data-testid="stock-report-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <PageTitle icon={<Package size={22} />} title="تقرير المخزون الحالي">
        <ReportExports
          csv={() => ({
            title: 'المخزون',
            data,
            columns: [
              { key: 'name_ar', label: 'المنتج' },
              { key: 'stock_qty', label: 'الكمية' },
              { key: 'cost_price', label: 'التكلفة' },
              { key: 'sell_price', label: 'سعر البيع' },
            ],
          })}
          print={() => ({
            title: 'تقرير المخزون',
            data,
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
        <FigureCard testId="stock-count" label="عدد الأصناف" loading={loading} value={summary.count} />
        <FigureCard testId="stock-cost" label="قيمة المخزون (تكلفة)" loading={loading} value={money(summary.costValue)} />
        <FigureCard testId="stock-sell" label="قيمة المخزون (بيع)" loading={loading} value={money(summary.sellValue)} tone="success" />
      </div>

      <ReportSearchBar placeholder="بحث بالاسم أو الكود..." search={search} onSearch={setSearch} filters={FILTERS} filter={filter} onFilter={setFilter} />

      <ReportTable
        testId="stock-table"
        headers={['المنتج', 'التصنيف', 'الكمية', 'الحد الأدنى', 'التكلفة', 'سعر البيع', 'قيمة المخزون', 'الحالة']}
        loading={loading}
        after={!loading && shown.length === 0 && <NoRows text="لا توجد نتائج" />}
      >
        {shown.map((r) => {
          const status = stockStatus(r.stock_qty, r.min_stock);
          return (
            <tr key={r.id} data-testid="stock-row">
              <td>
                <div style={{ fontWeight: 700 }}>{r.name_ar}</div>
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
            </tr>
          );
        })}
      </ReportTable>
    </div>
  );
}
