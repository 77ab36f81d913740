// Invoice history: the invoices of a period with a search by number or customer (a scanned
// receipt barcode finds its invoice), the sums, the detail with its lines, reprint, sharing and
// exports. Profit shows only for roles allowed to see it.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Eye, Printer, Receipt, Share2 } from 'lucide-react';
import { ChoiceButtons } from '../../core/ChoiceButtons';
import { ExcelButton, PdfButton } from '../../core/ExportButtons';
import { ListTable } from '../../core/ListTable';
import { DialogActions, DialogCard } from '../../core/Overlay';
import { useLatest } from '../../core/useLatest';
import { exportToCsv, printReport } from '../../core/export';
import { fixed2, formatMoney, numberText, toNumber } from '../../core/format';
import { localDateTimeOfStored, type ListPeriod } from '../../core/dates';
import { getStoreSettings } from '../../core/storeSettings';
import { printReceipt, type PrintFormat } from '../sales/receipt';
import {
  INVOICE_PRINT_COLUMNS,
  canViewProfit,
  invoiceCsvColumns,
  invoiceSums,
  loadInvoiceLines,
  loadInvoices,
  paymentLabel,
  reprintData,
  type InvoiceLine,
  type InvoiceRow,
} from './invoices';

export interface InvoicesPageProps {
  /** The signed-in user's role; without one the screen acts for a cashier. */
  userRole?: string;
}

const PERIODS: readonly { key: ListPeriod; label: string }[] = [
  { key: 'today', label: 'اليوم' },
  { key: 'week', label: 'الأسبوع' },
  { key: 'month', label: 'الشهر' },
  { key: 'all', label: 'الكل' },
];

const REPRINTS: readonly { format: PrintFormat; label: string }[] = [
  { format: 'thermal-80mm', label: 'طباعة' },
  { format: 'a4', label: 'A4' },
  { format: 'a5', label: 'A5' },
];

async function share(invoice: InvoiceRow): Promise<void> {
  try {
    const { shareInvoiceWhatsApp } = await import('../../sync');
    await shareInvoiceWhatsApp(invoice.invoice_number, toNumber(invoice.total), invoice.customer_name ?? '');
  } catch (e) {
    console.error('Share error:', e);
  }
}

export function InvoicesPage({ userRole }: InvoicesPageProps) {
  const { t } = useTranslation();
  const [invoices, setInvoices] = useState<InvoiceRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [period, setPeriod] = useState<ListPeriod>('today');
  const [showProfit, setShowProfit] = useState(false);
  const [detail, setDetail] = useState<{ invoice: InvoiceRow; lines: InvoiceLine[] } | null>(null);
  const startLoad = useLatest();

  useEffect(() => {
    let live = true;
    canViewProfit(userRole).then(
      (allowed) => live && setShowProfit(allowed),
      () => live && setShowProfit(false),
    );
    return () => {
      live = false;
    };
  }, [userRole]);

  // Loads started by quick typing may overlap; only the latest one may fill the list.
  const reload = useCallback(async () => {
    const isLatest = startLoad();
    setLoading(true);
    try {
      const rows = await loadInvoices(period, search);
      if (isLatest()) setInvoices(rows);
    } catch (e) {
      console.error('Invoices load error:', e);
    } finally {
      if (isLatest()) setLoading(false);
    }
  }, [period, search, startLoad]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const openDetail = async (invoice: InvoiceRow) => {
    try {
      setDetail({ invoice, lines: await loadInvoiceLines(invoice.id) });
    } catch (e) {
      console.error('Invoice lines error:', e);
    }
  };

  const reprint = async (format: PrintFormat) => {
    if (!detail) return;
    const store = await getStoreSettings();
    printReceipt(reprintData(detail.invoice, detail.lines, store), format);
  };

  const sums = invoiceSums(invoices, showProfit);

  return (
    <div data-testid="invoices-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 'var(--space-2)', flexWrap: 'wrap' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 'var(--space-3)', flexWrap: 'wrap' }}>
          <Receipt size={24} />
          <h1 data-testid="invoices-title" style={{ fontSize: 'var(--text-2xl)', fontWeight: 700, margin: 0 }}>
            {`الفواتير (${invoices.length})`}
          </h1>
          <span data-testid="invoices-sums" style={{ color: 'var(--text-secondary)' }}>
            {`المبيعات: ${fixed2(sums.sales)}`}
            {showProfit ? ` | الربح: ${fixed2(sums.profit)}` : ''}
          </span>
        </div>
        <div style={{ display: 'flex', gap: 'var(--space-2)' }}>
          <PdfButton
            testId="export-pdf"
            onClick={() =>
              printReport({
                title: 'تقرير الفواتير',
                columns: [...INVOICE_PRINT_COLUMNS],
                data: invoices,
                totals: { invoice_number: 'الإجمالي', total: fixed2(sums.sales) },
              })
            }
          />
          <ExcelButton
            testId="export-csv"
            onClick={() => void exportToCsv({ title: 'فواتير', columns: invoiceCsvColumns(showProfit), data: invoices })}
          />
        </div>
      </div>

      <div style={{ display: 'flex', gap: 'var(--space-2)', alignItems: 'center', flexWrap: 'wrap' }}>
        <ChoiceButtons options={PERIODS} value={period} onChange={setPeriod} testIdPrefix="period" small pressed />
        <input
          data-testid="invoice-search"
          style={{ flex: 1, minWidth: 220 }}
          placeholder="بحث برقم الفاتورة أو مسح الباركود..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && search.trim() !== '') void reload();
          }}
        />
      </div>

      <ListTable
        testId="invoices-table"
        tableClass="data-table"
        headers={[
          '# الفاتورة',
          'الكاشير',
          'الإجمالي',
          showProfit ? { label: 'الربح', testId: 'profit-header' } : null,
          'الدفع',
          'التاريخ',
          t('common.actions'),
        ]}
        loading={loading}
        empty={invoices.length === 0}
        placeholders={5}
        emptyText={t('common.noData')}
        emptyTestId="invoices-empty"
      >
        {invoices.map((inv) => (
          <tr
            key={inv.id}
            data-testid="invoice-row"
            data-number={inv.invoice_number}
            className="cursor-pointer"
            onClick={() => void openDetail(inv)}
          >
            <td dir="ltr">{`#${inv.invoice_number}`}</td>
            <td>{inv.user_name ? inv.user_name : '-'}</td>
            <td dir="ltr" data-testid="cell-total">{fixed2(inv.total)}</td>
            {showProfit ? <td dir="ltr" data-testid="cell-profit">{fixed2(inv.profit)}</td> : null}
            <td>
              <span className="badge badge-info" data-testid="cell-payment">{paymentLabel(inv.payment_method)}</span>
            </td>
            <td dir="ltr">{localDateTimeOfStored(inv.created_at)}</td>
            <td onClick={(e) => e.stopPropagation()}>
              <div style={{ display: 'flex', gap: 4 }}>
                <button type="button" className="btn btn-ghost btn-icon" aria-label="عرض" data-testid="view-invoice" onClick={() => void openDetail(inv)}>
                  <Eye size={16} />
                </button>
                {inv.customer_name ? (
                  <button
                    type="button"
                    className="btn btn-ghost btn-icon"
                    title="مشاركة عبر واتساب"
                    aria-label="مشاركة عبر واتساب"
                    data-testid="share-invoice"
                    onClick={() => void share(inv)}
                  >
                    <Share2 size={16} />
                  </button>
                ) : null}
              </div>
            </td>
          </tr>
        ))}
      </ListTable>

      {detail && (
        <DialogCard
          testId="invoice-detail"
          width={560}
          title={`فاتورة #${detail.invoice.invoice_number}`}
          titleDir="auto"
          onClose={() => setDetail(null)}
          stacked
        >
          <div style={{ display: 'flex', justifyContent: 'space-between', color: 'var(--text-secondary)' }}>
            <span dir="ltr">{localDateTimeOfStored(detail.invoice.created_at)}</span>
            <span>{`الكاشير: ${detail.invoice.user_name ?? ''}`}</span>
          </div>
          <table className="data-table" data-testid="detail-lines">
            <thead>
              <tr>
                <th>المنتج</th>
                <th>كمية</th>
                <th>سعر</th>
                <th>الإجمالي</th>
              </tr>
            </thead>
            <tbody>
              {detail.lines.map((l) => (
                <tr key={l.id} data-testid="detail-line">
                  <td>{l.product_name}</td>
                  <td dir="ltr">{numberText(toNumber(l.quantity))}</td>
                  <td dir="ltr">{fixed2(l.unit_price)}</td>
                  <td dir="ltr">{fixed2(l.total)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {toNumber(detail.invoice.discount_amount) > 0 ? (
            <div data-testid="detail-discount" style={{ display: 'flex', justifyContent: 'space-between' }}>
              <span>الخصم</span>
              <span dir="ltr">{`-${fixed2(detail.invoice.discount_amount)}`}</span>
            </div>
          ) : null}
          <div data-testid="detail-total" style={{ display: 'flex', justifyContent: 'space-between', fontWeight: 700 }}>
            <span>الإجمالي</span>
            <span dir="ltr">{formatMoney(detail.invoice.total)}</span>
          </div>
          <div data-testid="detail-payment">{`الدفع: ${paymentLabel(detail.invoice.payment_method)}`}</div>
          {showProfit ? <div data-testid="detail-profit">{`الربح: ${fixed2(detail.invoice.profit)}`}</div> : null}
          <DialogActions onCancel={() => setDetail(null)} cancelText={t('common.close')} style={{ flexWrap: 'wrap' }}>
            <button type="button" data-testid="detail-share" className="btn btn-secondary" onClick={() => void share(detail.invoice)}>
              <Share2 size={16} /> مشاركة
            </button>
            {REPRINTS.map((r) => (
              <button
                key={r.format}
                type="button"
                data-testid={`reprint-${r.format}`}
                className="btn btn-primary"
                onClick={() => void reprint(r.format)}
              >
                <Printer size={16} /> {r.label}
              </button>
            ))}
          </DialogActions>
        </DialogCard>
      )}
    </div>
  );
}
