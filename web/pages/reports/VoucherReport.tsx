// Vouchers of a period: receipts, payments and the net cash flow.
import { useMemo, useState } from 'react';
import { HandCoins } from 'lucide-react';
import { DateRangePicker } from '../../core/DateRangePicker';
import { getConfigSync } from '../../core/config';
import { localDateOfStored, presetRange } from '../../core/dates';
import type { ExportColumn } from '../../core/export';
import { fixed2 } from '../../core/format';
import { voucherParty, voucherRows, type VoucherReportRow } from './reportData';
import { FigureCard, NoRows, PageTitle, ReportExports, ReportTable, cardGrid, money, usePeriodLoad } from './ReportParts';

export interface VoucherExportRecord extends Record<string, unknown> {
  voucher_number: string;
  type: string;
  amount: string;
  category: string;
  customer: string;
  date: string;
}

export function voucherFigures(rows: VoucherReportRow[]) {
  const receipts = rows.filter((r) => r.type === 'receipt').reduce((s, r) => s + Number(r.amount || 0), 0);
  const payments = rows.filter((r) => r.type === 'payment').reduce((s, r) => s + Number(r.amount || 0), 0);
  return { receipts, payments, net: receipts - payments, count: rows.length };
}

export function voucherExportRecords(rows: VoucherReportRow[]): VoucherExportRecord[] {
  return rows.map((r) => ({
    voucher_number: r.voucher_number,
    type: r.type === 'receipt' ? 'سند قبض' : 'سند صرف',
    amount: fixed2(r.amount),
    category: r.category || '-',
    customer: voucherParty(r),
    date: r.created_at ? localDateOfStored(r.created_at) : '-',
  }));
}

const COLUMNS: ExportColumn[] = [
  { key: 'voucher_number', label: 'رقم السند' },
  { key: 'type', label: 'النوع' },
  { key: 'amount', label: 'المبلغ', align: 'center' },
  { key: 'category', label: 'التصنيف' },
  { key: 'customer', label: 'العميل/المورد' },
  { key: 'date', label: 'التاريخ' },
];

export function VoucherReport() {
  const [{ from, to }, setPeriod] = useState(() => presetRange('month') ?? { from: '', to: '' });
  const [rows, setRows] = useState<VoucherReportRow[]>([]);
  const [loaded, setLoaded] = useState(false);

  const loading = usePeriodLoad(from, to, async (range, isLatest) => {
    const r = await voucherRows(range);
    if (isLatest()) {
      setRows(r);
      setLoaded(true);
    }
  });

  const figures = useMemo(() => voucherFigures(rows), [rows]);
  const records = useMemo(() => voucherExportRecords(rows), [rows]);

  return (
    <div data-testid="voucher-report-page" style={{ display: 'flex', flexDirection: 'column', gap: 'var(--space-4)' }}>
      <PageTitle icon={<HandCoins size={22} />} title="تقرير السندات والتدفق النقدي">
        <ReportExports
          printFirst
          print={() => ({
            title: 'تقرير السندات والتدفق النقدي',
            subtitle: `${from} → ${to}`,
            businessName: getConfigSync('store_name', 'POS'),
            data: records,
            columns: COLUMNS,
            totals: { voucher_number: 'الإجمالي', type: '', amount: fixed2(figures.net), category: '', customer: '', date: '' },
          })}
          csv={() => ({ title: 'تقرير_السندات', columns: COLUMNS, data: records })}
        />
      </PageTitle>

      <DateRangePicker from={from} to={to} onChange={(f, t) => setPeriod({ from: f, to: t })} />

      <div style={cardGrid(4)}>
        <FigureCard testId="vr-receipts" label="إجمالي القبض" loading={loading} value={money(figures.receipts)} tone="success" />
        <FigureCard testId="vr-payments" label="إجمالي الصرف" loading={loading} value={money(figures.payments)} tone="danger" />
        <FigureCard testId="vr-net" label="صافي التدفق" loading={loading} value={money(figures.net)} tone={figures.net >= 0 ? 'success' : 'danger'} />
        <FigureCard testId="vr-count" label="عدد السندات" loading={loading} value={figures.count} />
      </div>

      <ReportTable
        testId="voucher-table"
        headers={['رقم السند', 'النوع', 'المبلغ', 'التصنيف', 'العميل/المورد', 'الوصف', 'التاريخ']}
        after={loaded && rows.length === 0 && <NoRows text="لا توجد سندات في هذه الفترة" />}
      >
        {rows.map((r) => (
          <tr key={r.id} data-testid="voucher-row">
            <td>{r.voucher_number}</td>
            <td>{r.type === 'receipt' ? <span className="badge badge-success">قبض</span> : <span className="badge badge-danger">صرف</span>}</td>
            <td dir="ltr" style={{ textAlign: 'center' }}>
              {fixed2(r.amount)}
            </td>
            <td>{r.category || '-'}</td>
            <td data-testid="voucher-party">{voucherParty(r)}</td>
            <td className="truncate" style={{ maxWidth: 200 }}>
              {r.description || '-'}
            </td>
            <td>{r.created_at ? localDateOfStored(r.created_at) : ''}</td>
          </tr>
        ))}
      </ReportTable>
    </div>
  );
}
