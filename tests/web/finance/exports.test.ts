// What the voucher and expense exports write: the screens hand these column lists and totals to
// the shared CSV and print builders.
import { expect, test } from 'vitest';
import { buildCsv, buildReportHtml } from '../../../web/core/export';
import { EXPENSE_CSV_COLUMNS, EXPENSE_PRINT_COLUMNS, expenseTotals, type ExpenseRow } from '../../../web/pages/finance/expenses';
import { VOUCHER_CSV_COLUMNS, referenceTypeText, voucherMethodText } from '../../../web/pages/finance/vouchers';

const expenses: ExpenseRow[] = [
  { id: 1, description: 'إيجار', amount: 1000, category: 'إيجار', payment_method: 'visa', created_at: '2025-06-01 09:30:00' },
  { id: 2, description: 'ثلج', amount: 12.5, category: 'أخرى', payment_method: 'cash', created_at: '2025-06-02 10:00:00' },
];

test('the expenses CSV keeps the method code and each row’s stored time', () => {
  expect(buildCsv(EXPENSE_CSV_COLUMNS, expenses).split('\n')).toEqual([
    '\uFEFF"الوصف","المبلغ","التصنيف","طريقة الدفع","التاريخ"',
    '"إيجار","1000.00","إيجار","visa","2025-06-01 09:30:00"',
    '"ثلج","12.50","أخرى","cash","2025-06-02 10:00:00"',
  ]);
});

test('the printed expenses table ends with the sum of the listed amounts only', () => {
  const html = buildReportHtml({ title: 'تقرير المصروفات', columns: EXPENSE_PRINT_COLUMNS, data: expenses, totals: expenseTotals(expenses) });
  const foot = html.slice(html.indexOf('<tfoot>'), html.indexOf('</tfoot>'));
  expect([...foot.matchAll(/<bdi[^>]*>([^<]*)<\/bdi><\/td>/g)].map((m) => m[1])).toEqual(['الإجمالي', '1012.50', '', '']);
  expect(expenseTotals([])).toEqual({ description: 'الإجمالي', amount: '0.00' });
});

test('the vouchers CSV names the type and gives an empty amount as 0.00', () => {
  const rows = [
    { voucher_number: 'VCH-1', type: 'receipt', amount: 80, description: 'سداد', reference_name: 'أحمد', created_at: '2025-06-01 09:30:00' },
    { voucher_number: 'RCV-2', type: 'payment', amount: null, description: '', reference_name: '', created_at: '2025-06-02 10:00:00' },
  ];
  expect(buildCsv(VOUCHER_CSV_COLUMNS, rows).split('\n').slice(1)).toEqual([
    '"VCH-1","قبض","80.00","سداد","أحمد","2025-06-01 09:30:00"',
    '"RCV-2","صرف","0.00","","","2025-06-02 10:00:00"',
  ]);
});

test.each([
  ['cash', 'نقدي'],
  ['card', 'بطاقة'],
  ['transfer', 'تحويل'],
  // A debt payment's method is shown as stored.
  ['visa', 'visa'],
  [null, ''],
])('payment column: %s shows %j', (method, text) => {
  expect(voucherMethodText(method)).toBe(text);
});

test.each([
  ['customer', 'عميل'],
  ['supplier', 'مورد'],
  ['capital', 'رأس مال'],
  ['other', 'أخرى'],
  ['bank', 'bank'],
])('reference badge: %s shows %j', (kind, text) => {
  expect(referenceTypeText(kind)).toBe(text);
});
