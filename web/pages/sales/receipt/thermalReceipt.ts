// The 80 mm thermal receipt. The barcode is drawn here and written into the document, so the
// document holds no script; every text from the record is escaped. The barcode box (1.5 times the
// symbol) is wider than the roll's text area for a full invoice number; centring it as a flex
// item spreads that overflow over both sides, so the bars stay in the middle of the roll.
import { escapeHtml, isolated, printDocument } from '../../../core/html';
import { paymentMethodLabel } from '../../../core/labels';
import { code128ReceiptSvg } from './code128';
import { isWeighedUnit, money, quantityText, shown, type ReceiptData, type ReceiptItem } from './receiptData';

function thermalQuantity(item: ReceiptItem): string {
  if (isWeighedUnit(item.unit)) return `${money(item.qty)} ${escapeHtml(item.unit)}`;
  return quantityText(item.qty);
}

export function buildThermalReceiptHtml(data: ReceiptData): string {
  const e = escapeHtml;
  const items = (data.items ?? [])
    .map(
      (item) => `<tr>
<td style="text-align:right;font-size:11px">${isolated(item.name)}</td>
<td style="text-align:center;font-size:11px">${thermalQuantity(item)}</td>
<td style="text-align:left;font-size:11px;font-family:monospace">${money(item.price)}</td>
<td style="text-align:left;font-size:11px;font-family:monospace;font-weight:bold">${money(item.total)}</td>
</tr>`,
    )
    .join('\n');

  const totals = [
    `<tr><td style="text-align:right">المجموع</td><td style="text-align:left;direction:ltr;font-family:monospace">${money(data.subtotal)}</td></tr>`,
    shown(data.discount)
      ? `<tr><td style="text-align:right">الخصم</td><td style="text-align:left;direction:ltr;font-family:monospace;color:red">-${money(data.discount)}</td></tr>`
      : '',
    shown(data.tax)
      ? `<tr><td style="text-align:right">الضريبة</td><td style="text-align:left;direction:ltr;font-family:monospace">${money(data.tax)}</td></tr>`
      : '',
  ].join('');

  const payment = [
    `<tr><td style="text-align:right;font-size:16px;font-weight:bold">الإجمالي</td><td style="text-align:left;direction:ltr;font-family:monospace;font-size:16px;font-weight:bold">${money(data.total)} ${e(data.currency)}</td></tr>`,
    `<tr><td style="text-align:right;font-size:11px">المدفوع (${e(paymentMethodLabel(data.paymentMethod))})</td><td style="text-align:left;direction:ltr;font-family:monospace;font-size:11px">${money(data.paid)}</td></tr>`,
    shown(data.change)
      ? `<tr><td style="text-align:right;font-size:11px">الباقي</td><td style="text-align:left;direction:ltr;font-family:monospace;font-size:11px;font-weight:bold">${money(data.change)}</td></tr>`
      : '',
  ].join('');

  return printDocument(
    `فاتورة #${data.invoiceNumber}`,
    `@page { margin: 0; size: 80mm auto; }
* { margin: 0; padding: 0; box-sizing: border-box; }
body { font-family: 'Cairo', 'Segoe UI', Tahoma, sans-serif; width: 80mm; max-width: 80mm; padding: 4mm; font-size: 12px; color: #000; background: #fff; }
@media print { body { width: 80mm; max-width: 80mm; } }
.divider { border-top: 1px dashed #000; margin: 4px 0; }
.divider-solid { border-top: 2px solid #000; margin: 4px 0; }
table { width: 100%; border-collapse: collapse; }
th { font-size: 10px; border-bottom: 1px solid #000; padding: 2px 0; }
td { padding: 1px 0; }`,
    `<div class="header" style="text-align:center;margin-bottom:4px">
<div style="font-size:16px;font-weight:bold;margin-bottom:2px">${e(data.businessName)}</div>
${data.businessPhone ? `<div style="font-size:10px">${isolated(data.businessPhone)}</div>` : ''}
${data.businessAddress ? `<div style="font-size:10px">${isolated(data.businessAddress)}</div>` : ''}
</div>
<div class="divider"></div>
<div style="display:flex;justify-content:space-between;font-size:10px;margin:2px 0">
<span>فاتورة #${isolated(data.invoiceNumber)}</span>
<span>${isolated(data.date)}</span>
</div>
<div style="font-size:10px;margin-bottom:2px">الكاشير: ${isolated(data.cashier)}</div>
<div class="divider"></div>
<table class="items">
<thead><tr>
<th style="text-align:right">المنتج</th>
<th style="text-align:center">كمية</th>
<th style="text-align:left">سعر</th>
<th style="text-align:left">الإجمالي</th>
</tr></thead>
<tbody>
${items}
</tbody>
</table>
<div class="divider"></div>
<table class="totals">${totals}</table>
<div class="divider-solid"></div>
<table class="payment">${payment}</table>
<div class="divider"></div>
<div id="barcode" style="display:flex;justify-content:center;margin-top:6px">${code128ReceiptSvg(String(data.invoiceNumber ?? ''))}</div>
<div class="footer" style="text-align:center;margin-top:4px">
<div style="font-size:10px;color:#666">شكراً لزيارتكم</div>
<div style="font-size:9px;color:#999;margin-top:2px">Powered by POS System</div>
</div>`,
  );
}
