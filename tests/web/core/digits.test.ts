// One digit system: every Arabic date, time and figure the program writes uses Western digits,
// like the rest of its screens and documents, never Arabic-Indic ones.
import { expect, test } from 'vitest';
import { buildReportHtml } from '../../../web/core/export';
import { platformNumber } from '../../../web/core/format';
import { buildReceipt } from '../../../web/pages/sales/sale';
import { voucherDateText } from '../../../web/pages/sales/receipt/voucherDocument';
import { formatZakatMoney } from '../../../web/pages/reports/reportData';
import { stocktakeName } from '../../../web/pages/stock/stocktakes';
import { invoiceShareText } from '../../../web/sync/share';

const day = new Date(2026, 11, 16, 22, 5, 7);
const arabicIndic = /[\u0660-\u0669\u06F0-\u06F9]/;

test.each([
  ['receipt date', () => buildReceipt({ invoiceNumber: 'INV-1', cart: [], totals: { subtotal: 0, tax: 0, total: 0, profit: 0, itemCount: 0, coupon: 0 }, method: 'cash', paid: 0, change: 0, cashier: '', store: {}, currency: 'EGP', date: day }).date, /^16\u200F\/12\u200F\/2026، 10:05:07 م$/],
  ['voucher date without a stored time', () => voucherDateText(null, day), /^16\u200F\/12\u200F\/2026، 10:05:07 م$/],
  ['zakat amount', () => formatZakatMoney(1234.5), /^1,234\.50 EGP$/],
  ['stocktake name', () => stocktakeName(day), /^جرد 16\u200F\/12\u200F\/2026$/],
  ['printed report date lines', () => buildReportHtml({ title: 'ت', columns: [], data: [] }, day), /16\u200F\/12\u200F\/2026/],
  ['invoice share text', () => invoiceShareText('INV-1', 5, 'علي', { name: 'متجر', currency: 'EGP' }, day), /📅 16\u200F\/12\u200F\/2026$/],
  ['platform number', () => platformNumber(-1234.5678), /^-1,234\.568$/],
])('%s', (_name, make, shape) => {
  const text = make();
  expect(text).toMatch(shape);
  expect(text).not.toMatch(arabicIndic);
});
