// Inventory screen: stock levels with their filters and exports, the manual adjustment, and the
// latest stock movements. The stock list is read page by page and drawn only where it is in view;
// the filters' counts come from one counting query.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { ArrowDown, ArrowUp } from 'lucide-react';
import { useBusy } from '../../core/actions';
import { SearchField } from '../../core/SearchField';
import { ExcelButton, PdfButton } from '../../core/ExportButtons';
import { countProductsByStock, queryProducts, type Product, type StockCounts } from '../../core/data';
import { exportToCsv, printReport } from '../../core/export';
import { formatStoredDateTime, numberText } from '../../core/format';
import { stockReasonLabel } from '../../core/labels';
import { Ltr } from '../../core/Ltr';
import { DialogActions, DialogCard } from '../../core/Overlay';
import { useProductPages } from '../../core/productPages';
import { useLatest } from '../../core/useLatest';
import { useEvent } from '../../core/useEvent';
import { useToast } from '../../core/toast';
import { WindowedTable, pagedRows } from '../../core/WindowedTable';
import { localName } from '../catalogue';
import {
  ADJUST_REASONS,
  adjustStock,
  inventoryCsvColumns,
  inventoryPrintColumns,
  latestMovements,
  parseQuantity,
  stockState,
  type Movement,
  type StockFilter,
} from './stock';
import { cell } from './stockTable';

const toneOf = { out: 'var(--color-danger)', low: 'var(--color-warning)', ok: undefined } as const;
const stockRowProps = (p: Product) => ({ 'data-testid': 'stock-row', 'data-product-id': p.id });

export function InventoryPage() {
  const { t, i18n } = useTranslation();
  const { addToast } = useToast();
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<StockFilter>('all');
  // A failed read keeps the list shown before.
  const pages = useProductPages(search, { stock: filter, keepOnError: true });
  const [counts, setCounts] = useState<StockCounts>({ all: 0, low: 0, out: 0 });
  const [movements, setMovements] = useState<Movement[]>([]);
  const [adjusting, setAdjusting] = useState<Product | null>(null);
  const [qtyText, setQtyText] = useState('');
  const [reason, setReason] = useState<string>(ADJUST_REASONS[0].code);
  const [saving, runSave] = useBusy();

  // The counts and the movements follow the list's search once it is read, and every adjustment;
  // only the newest answers land, and a failure keeps what was shown.
  const latest = useLatest();
  const loadedSearch = pages.loadedSearch;
  const listVersion = pages.version;
  const loadFigures = useCallback(
    async (text: string) => {
      const isLatest = latest();
      try {
        const [n, moves] = await Promise.all([countProductsByStock(text), latestMovements()]);
        if (!isLatest()) return;
        setCounts(n);
        setMovements(moves);
      } catch {
        /* the figures keep what they showed */
      }
    },
    [latest],
  );
  useEffect(() => {
    if (listVersion > 0) void loadFigures(loadedSearch);
  }, [listVersion, loadedSearch, loadFigures]);

  const openAdjust = useEvent((p: Product) => {
    setAdjusting(p);
    setQtyText(numberText(Number(p.stock_qty) || 0));
  });
  const language = i18n.language;
  const cells = useCallback(
    (p: Product) => {
      const state = stockState(p);
      const badge =
        state === 'out'
          ? { cls: 'badge-danger', text: t('products.outOfStock') }
          : state === 'low'
            ? { cls: 'badge-warning', text: t('products.lowStock') }
            : { cls: 'badge-success', text: t('common.active') };
      return (
        <>
          <td style={cell}>{localName(p, language)}</td>
          <td style={{ ...cell, color: toneOf[state], fontWeight: 600 }} dir="ltr" data-testid="stock-qty">
            {numberText(Number(p.stock_qty) || 0)}
          </td>
          <td style={cell} dir="ltr">
            {numberText(Number(p.min_stock) || 0)}
          </td>
          <td style={cell}>
            <span className={`badge ${badge.cls}`} data-testid="stock-badge">
              {badge.text}
            </span>
          </td>
          <td style={cell}>
            <button type="button" className="btn btn-secondary btn-sm" data-testid="adjust" onClick={() => openAdjust(p)}>
              تعديل
            </button>
          </td>
        </>
      );
    },
    [t, language, openAdjust],
  );
  const closeAdjust = () => setAdjusting(null);

  const save = async () => {
    if (!adjusting || saving) return;
    let qty: number | null;
    try {
      qty = parseQuantity(qtyText);
    } catch (e) {
      // Text that is no finite number never reaches the database.
      addToast('error', e instanceof Error ? e.message : String(e));
      return;
    }
    if (qty === null) return;
    const newQty = qty;
    await runSave(async () => {
      await adjustStock(adjusting.id, newQty, reason);
      setAdjusting(null);
      setQtyText('');
      pages.reload();
    }, 'Adjust');
  };

  // The exports take every row the filter and search list, not only the rows read so far.
  const listedRows = async (): Promise<Product[]> =>
    pages.complete ? pages.rows : queryProducts({ search: pages.loadedSearch, stock: filter });
  const exportCsv = async () => {
    try {
      await exportToCsv({ title: 'مخزون', columns: inventoryCsvColumns, data: await listedRows() });
    } catch (e) {
      console.error('Export error:', e);
    }
  };
  const exportPdf = async () => {
    try {
      printReport({ title: 'تقرير المخزون', columns: inventoryPrintColumns, data: await listedRows() });
    } catch (e) {
      console.error('Export error:', e);
    }
  };

  const filters: { key: StockFilter; label: string; tone: string }[] = [
    { key: 'all', label: t('common.all'), tone: 'btn-primary' },
    { key: 'low', label: t('products.lowStock'), tone: 'btn-warning' },
    { key: 'out', label: t('products.outOfStock'), tone: 'btn-danger' },
  ];

  return (
    <div data-testid="inventory-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)', height: '100%', minHeight: 0 }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 'var(--space-3)', flexWrap: 'wrap' }}>
        <h2>{t('nav.inventory')}</h2>
        <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
          <ExcelButton testId="export-csv" onClick={() => void exportCsv()} iconSize={24} />
          <PdfButton testId="export-pdf" onClick={() => void exportPdf()} iconSize={24} />
        </div>
      </div>

      <div style={{ display: 'flex', gap: 'var(--space-3)', flexWrap: 'wrap', alignItems: 'center' }}>
        {filters.map((f) => (
          <button
            key={f.key}
            type="button"
            data-testid={`filter-${f.key}`}
            aria-pressed={filter === f.key}
            className={`btn ${filter === f.key ? f.tone : 'btn-secondary'}`}
            style={filter === f.key && f.key === 'low' ? { background: 'var(--color-warning)', color: '#fff' } : undefined}
            onClick={() => setFilter(f.key)}
          >
            {f.label} <span className="badge" data-testid={`count-${f.key}`}>{counts[f.key]}</span>
          </button>
        ))}
        <SearchField
          testId="inventory-search"
          placeholder={t('common.search')}
          value={search}
          onChange={setSearch}
          style={{ flex: 1, minWidth: 220, maxWidth: 420 }}
        />
      </div>

      <div style={{ display: 'grid', gridTemplateColumns: 'minmax(0, 2fr) minmax(260px, 1fr)', gap: 'var(--space-4)', flex: 1, minHeight: 0 }}>
        <WindowedTable
          testId="stock-table"
          scrollTestId="stock-scroll"
          style={{ height: '100%' }}
          columns={[
            { label: t('products.productName'), width: '36%' },
            { label: t('products.stockQty') },
            { label: t('products.minStock') },
            { label: t('common.status') },
            { label: t('common.actions') },
          ]}
          {...pagedRows(pages)}
          rowProps={stockRowProps}
          cells={cells}
          rowHeight={45}
          placeholders={5}
          emptyText={t('common.noData')}
          emptyTestId="stock-empty"
          cellStyle={cell}
        />

        <div className="card" data-testid="movements" style={{ alignSelf: 'start' }}>
          <div className="card-header">
            <h3>سجل المخزون</h3>
          </div>
          <div className="card-body" style={{ maxHeight: 520, overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 'var(--space-2)' }}>
            {movements.length === 0 ? (
              <p style={{ textAlign: 'center', color: 'var(--text-muted)' }}>{t('common.noData')}</p>
            ) : (
              movements.map((m) => {
                const up = Number(m.change_qty) > 0;
                return (
                  <div
                    key={m.id}
                    data-testid="movement"
                    style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 'var(--space-2)' }}
                  >
                    <div style={{ minWidth: 0 }}>
                      <div style={{ fontWeight: 600 }}>{m.product_name ?? ''}</div>
                      <div style={{ fontSize: 'var(--text-xs)', color: 'var(--text-muted)' }} data-testid="movement-detail">
                        {`${stockReasonLabel(m.reason)} • `}
                        <Ltr>{formatStoredDateTime(m.created_at)}</Ltr>
                      </div>
                    </div>
                    <div
                      data-testid="movement-change"
                      dir="ltr"
                      style={{ color: up ? 'var(--color-success)' : 'var(--color-danger)', fontWeight: 700, whiteSpace: 'nowrap' }}
                    >
                      {up ? <ArrowUp size={14} /> : <ArrowDown size={14} />}
                      {up ? `+${numberText(Number(m.change_qty))}` : numberText(Number(m.change_qty))}
                    </div>
                  </div>
                );
              })
            )}
          </div>
        </div>
      </div>

      {adjusting && (
        <DialogCard
          testId="adjust-dialog"
          width={400}
          title={`تعديل المخزون — ${adjusting.name_ar}`}
          onClose={closeAdjust}
          closeLabel={t('common.close')}
          stacked
        >
          <p data-testid="current-qty">{`الكمية الحالية: ${numberText(Number(adjusting.stock_qty) || 0)}`}</p>
          <label className="form-group">
            <span className="form-label">الكمية الجديدة</span>
            <input
              type="number"
              dir="ltr"
              autoFocus
              data-testid="new-qty"
              value={qtyText}
              onChange={(e) => setQtyText(e.target.value)}
            />
          </label>
          <label className="form-group">
            <span className="form-label">السبب</span>
            <select data-testid="adjust-reason" value={reason} onChange={(e) => setReason(e.target.value)}>
              {ADJUST_REASONS.map((r) => (
                <option key={r.code} value={r.code}>
                  {r.label}
                </option>
              ))}
            </select>
          </label>
          <DialogActions
            onCancel={closeAdjust}
            cancelText={t('common.cancel')}
            confirm={{ testId: 'adjust-save', label: t('common.save'), disabled: saving, onClick: () => void save() }}
          />
        </DialogCard>
      )}
    </div>
  );
}
