// The voucher sheet: one receipt or payment voucher on an A5 landscape page. The vouchers screen
// shows and prints it; every text from the row is escaped.
import { escapeHtml, isolated, printDocument } from '../../../core/html';
import { formatStoredDateTime, shopCurrency } from '../../../core/format';
import { money } from './receiptData';
import { AR_LOCALE } from '../../../core/format';

/** The fields of a `vouchers` row that the sheet reads. */
export interface VoucherDocumentRow {
  type?: string | null;
  voucher_number?: string | null;
  created_at?: string | null;
  description?: string | null;
  reference_name?: string | null;
  payment_method?: string | null;
  notes?: string | null;
  amount?: number | string | null;
}

const KINDS = {
  receipt: { title: 'سند قبض', english: 'Receipt Voucher', color: '#16a34a', background: 'rgba(22,163,74,0.05)' },
  payment: { title: 'سند صرف', english: 'Payment Voucher', color: '#dc2626', background: 'rgba(220,38,38,0.05)' },
} as const;

/** Payment method as the sheet prints it: cash, card, and everything else as a transfer. */
export function voucherMethodLabel(method: string | null | undefined): string {
  if (method === 'cash') return 'نقدي';
  if (method === 'card') return 'بطاقة';
  return 'تحويل';
}

/** The stored time in the computer's local time, to the minute; the current local time when missing. */
export function voucherDateText(createdAt: string | null | undefined, now: Date = new Date()): string {
  if (!createdAt) return now.toLocaleString(AR_LOCALE);
  return formatStoredDateTime(createdAt);
}

/** The sheet of one voucher, its amount followed by the shop's currency code. */
export function buildVoucherHtml(voucher: VoucherDocumentRow, currency: string = shopCurrency()): string {
  const e = escapeHtml;
  const kind = voucher.type === 'receipt' ? KINDS.receipt : KINDS.payment;
  const row = (label: string, value: string) =>
    `<div class="row" style="display:flex;justify-content:space-between;padding:8px 0;border-bottom:1px solid #eee"><span style="font-size:12px;color:#666">${label}</span><span style="font-weight:600">${value}</span></div>`;
  const rows = [
    row('التاريخ', isolated(voucherDateText(voucher.created_at))),
    row('الوصف', isolated(voucher.description)),
    voucher.reference_name ? row('المرجع', isolated(voucher.reference_name)) : '',
    row('طريقة الدفع', isolated(voucherMethodLabel(voucher.payment_method))),
    voucher.notes ? row('ملاحظات', isolated(voucher.notes)) : '',
  ].join('\n');
  const signature = `width:120px;border-top:1px solid #999;margin-top:30px;padding-top:5px;text-align:center;font-size:11px;color:#666`;
  return printDocument(
    `${kind.title} #${voucher.voucher_number ?? ''}`,
    `* { margin: 0; padding: 0; box-sizing: border-box; }
@page { margin: 15mm; size: A5 landscape; }
body { font-family: 'Cairo', 'Segoe UI', sans-serif; font-size: 13px; padding: 20px; color: #333; background: #fff; }
.frame { border: 2px solid ${kind.color}; border-radius: 8px; padding: 20px; }
@media print { body { padding: 0; } .frame { border-width: 1px; } }`,
    `<div class="frame">
<div class="header" style="text-align:center;border-bottom:2px solid ${kind.color};padding-bottom:12px;margin-bottom:15px">
<div style="font-size:22px;font-weight:bold;color:${kind.color}">${kind.title}</div>
<div style="font-size:12px;color:#999">${kind.english}</div>
<div style="font-size:14px;font-family:monospace;margin-top:5px">#${isolated(voucher.voucher_number)}</div>
</div>
${rows}
<div class="amount" style="text-align:center;margin:15px 0;padding:15px;background:${kind.background};border-radius:8px;border:1px dashed ${kind.color}">
<div style="font-size:12px;color:#666;margin-bottom:5px">المبلغ / Amount</div>
<div style="font-size:28px;font-weight:bold;color:${kind.color};font-family:monospace">${money(voucher.amount)} ${e(currency)}</div>
</div>
<div style="margin-top:30px;display:flex;justify-content:space-around">
<div style="${signature}">المستلم</div>
<div style="${signature}">المسؤول</div>
</div>
</div>`,
  );
}
