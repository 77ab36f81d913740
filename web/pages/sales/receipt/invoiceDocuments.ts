// A4 and A5 invoices, printed from the same record as the thermal receipt. Neither shows the
// payment method or a barcode; every text from the record is escaped.
import { escapeHtml, isolated, printDocument } from '../../../core/html';
import { money, quantityText, shown, type ReceiptData } from './receiptData';

const COMMON_STYLE = `* { margin: 0; padding: 0; box-sizing: border-box; }
@media print { body { padding: 0; } }`;

export function buildA4InvoiceHtml(data: ReceiptData): string {
  const e = escapeHtml;
  const cell = 'padding:8px;border:1px solid #ddd;font-size:12px';
  const rows = (data.items ?? [])
    .map(
      (item, i) => `<tr>
<td style="${cell};text-align:center">${i + 1}</td>
<td style="${cell};text-align:start">${isolated(item.name)}</td>
<td style="${cell};text-align:center">${quantityText(item.qty)}${item.unit ? ` ${e(item.unit)}` : ''}</td>
<td style="${cell};text-align:center;font-family:monospace">${money(item.price)}</td>
<td style="${cell};text-align:center;font-family:monospace;font-weight:bold">${money(item.total)}</td>
</tr>`,
    )
    .join('\n');
  // Amounts read left to right on the right-to-left page, so a discount keeps its minus in front.
  const amount = 'text-align:left;direction:ltr;font-family:monospace';
  const totals = [
    `<tr><td>المجموع</td><td style="${amount}">${money(data.subtotal)} ${e(data.currency)}</td></tr>`,
    shown(data.discount) ? `<tr><td>الخصم</td><td style="${amount};color:#dc2626">-${money(data.discount)}</td></tr>` : '',
    shown(data.tax) ? `<tr><td>الضريبة</td><td style="${amount}">${money(data.tax)}</td></tr>` : '',
    `<tr class="grand" style="font-size:16px;font-weight:bold"><td style="border-top:2px solid #333">الإجمالي</td><td style="${amount};border-top:2px solid #333">${money(data.total)} ${e(data.currency)}</td></tr>`,
    `<tr><td>المدفوع</td><td style="${amount}">${money(data.paid)}</td></tr>`,
    shown(data.change) ? `<tr><td>الباقي</td><td style="${amount}">${money(data.change)}</td></tr>` : '',
  ].join('\n');
  const th = 'background:#f1f5f9;padding:10px 8px;border:1px solid #ddd;font-size:12px;font-weight:600;text-align:center';
  const info = 'font-size:11px;color:#666;margin-top:4px';
  return printDocument(
    `فاتورة #${data.invoiceNumber}`,
    `${COMMON_STYLE}
@page { margin: 15mm; size: A4; }
body { font-family: 'Cairo', 'Segoe UI', Tahoma, sans-serif; font-size: 13px; padding: 20px; color: #333; background: #fff; }
.totals td { padding: 6px 12px; font-size: 13px; }`,
    `<div class="header" style="display:flex;justify-content:space-between;align-items:flex-start;border-bottom:3px solid #2563eb;padding-bottom:15px;margin-bottom:20px">
<div>
<div style="font-size:22px;font-weight:bold;color:#2563eb">${e(data.businessName)}</div>
<div style="${info}">${isolated(data.businessAddress)}</div>
${data.businessPhone ? `<div style="${info}">📞 ${isolated(data.businessPhone)}</div>` : ''}
</div>
<div style="text-align:left;direction:ltr">
<div style="font-size:16px;font-weight:bold;color:#333">Invoice #${e(data.invoiceNumber)}</div>
<div style="${info}">${e(data.date)}</div>
<div style="${info}">Cashier: ${isolated(data.cashier)}</div>
</div>
</div>
<table class="items" style="width:100%;border-collapse:collapse;margin:15px 0">
<thead><tr>
<th style="${th};width:40px">#</th>
<th style="${th}">الصنف / Item</th>
<th style="${th};width:80px">الكمية</th>
<th style="${th};width:90px">السعر</th>
<th style="${th};width:100px">الإجمالي</th>
</tr></thead>
<tbody>
${rows}
</tbody>
</table>
<div style="display:flex;justify-content:flex-end;margin-top:20px">
<table class="totals" style="width:280px;border-collapse:collapse">
${totals}
</table>
</div>
<div class="footer" style="margin-top:40px;padding-top:15px;border-top:1px solid #eee;display:flex;justify-content:space-between">
<div style="width:200px;border-top:1px solid #999;margin-top:40px;padding-top:5px;text-align:center;font-size:11px;color:#666">توقيع البائع</div>
<div style="width:200px;border-top:1px solid #999;margin-top:40px;padding-top:5px;text-align:center;font-size:11px;color:#666">توقيع المستلم</div>
</div>`,
  );
}

export function buildA5InvoiceHtml(data: ReceiptData): string {
  const e = escapeHtml;
  const cell = 'padding:4px 6px;border:1px solid #ddd;font-size:11px';
  const rows = (data.items ?? [])
    .map(
      (item, i) => `<tr>
<td style="${cell};text-align:center">${i + 1}</td>
<td style="${cell}">${isolated(item.name)}</td>
<td style="${cell};text-align:center">${quantityText(item.qty)}</td>
<td style="${cell};text-align:center;font-family:monospace">${money(item.price)}</td>
<td style="${cell};text-align:center;font-family:monospace;font-weight:bold">${money(item.total)}</td>
</tr>`,
    )
    .join('\n');
  const row = 'display:flex;justify-content:space-between;padding:3px 0;font-size:12px';
  const mono = 'font-family:monospace;direction:ltr';
  const totals = [
    `<div style="${row}"><span>المجموع</span><span style="${mono}">${money(data.subtotal)}</span></div>`,
    shown(data.discount) ? `<div style="${row}"><span>خصم</span><span style="${mono};color:#dc2626">-${money(data.discount)}</span></div>` : '',
    shown(data.tax) ? `<div style="${row}"><span>ضريبة</span><span style="${mono}">${money(data.tax)}</span></div>` : '',
    `<div class="grand" style="${row};font-size:14px;font-weight:bold;border-top:2px solid #333;padding-top:5px;margin-top:5px"><span>الإجمالي</span><span style="${mono}">${money(data.total)} ${e(data.currency)}</span></div>`,
    `<div style="${row}"><span>المدفوع: ${money(data.paid)}</span><span>الباقي: ${shown(data.change) ? money(data.change) : '0.00'}</span></div>`,
  ].join('\n');
  const th = 'background:#f1f5f9;padding:5px;border:1px solid #ddd;font-size:10px';
  return printDocument(
    `فاتورة #${data.invoiceNumber}`,
    `${COMMON_STYLE}
@page { margin: 10mm; size: A5; }
body { font-family: 'Cairo', 'Segoe UI', sans-serif; font-size: 11px; padding: 10px; color: #333; background: #fff; }`,
    `<div class="header" style="text-align:center;border-bottom:2px solid #2563eb;padding-bottom:8px;margin-bottom:10px">
<div style="font-size:16px;font-weight:bold;color:#2563eb">${e(data.businessName)}</div>
<div class="contact" style="font-size:10px;color:#666">${isolated(data.businessPhone)} | ${isolated(data.businessAddress)}</div>
<div style="font-size:10px;margin-top:4px">فاتورة: ${isolated(data.invoiceNumber)} | ${isolated(data.date)} | الكاشير: ${isolated(data.cashier)}</div>
</div>
<table class="items" style="width:100%;border-collapse:collapse;margin:8px 0">
<thead><tr>
<th style="${th}">#</th>
<th style="${th}">الصنف</th>
<th style="${th}">الكمية</th>
<th style="${th}">السعر</th>
<th style="${th}">الإجمالي</th>
</tr></thead>
<tbody>
${rows}
</tbody>
</table>
<div class="totals" style="margin-top:8px">
${totals}
</div>
<div style="text-align:center;margin-top:10px;font-size:10px;color:#999">شكراً لتعاملكم معنا</div>`,
  );
}
