// @vitest-environment jsdom
// The print documents: what each row shows, when optional rows are left out, number formats,
// and that text from the record can never become markup or script.
import { describe, expect, test } from 'vitest';
import { buildThermalReceiptHtml } from '../../../web/pages/sales/receipt/thermalReceipt';
import { buildA4InvoiceHtml, buildA5InvoiceHtml } from '../../../web/pages/sales/receipt/invoiceDocuments';
import { receiptDocument } from '../../../web/pages/sales/receipt/printReceipt';
import { buildVoucherHtml, isWeighedUnit, type ReceiptData } from '../../../web/pages/sales/receipt';

const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');
const rowsOf = (doc: Document, selector: string) =>
  [...doc.querySelectorAll(`${selector} tr`)].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent!.trim()));

function receipt(overrides: Partial<ReceiptData> = {}): ReceiptData {
  return {
    invoiceNumber: 'INV-1714567890123',
    items: [
      { name: 'شاي', qty: 3, price: 2.005, total: 6.015, unit: 'piece' },
      { name: 'جبن', qty: 1.5, price: 100, total: 150, unit: 'KG' },
      { name: 'بدون وحدة', qty: 0.25, price: 2500.5, total: 625.125 },
    ],
    subtotal: 781.14,
    discount: 0,
    tax: 0,
    total: 781.14,
    paymentMethod: 'cash',
    paid: 800,
    change: 18.86,
    date: '١‏/٥‏/٢٠٢٤، ١:٤٥ م',
    cashier: 'سارة',
    businessName: 'متجر النور',
    businessPhone: '0100',
    businessAddress: 'القاهرة',
    currency: 'EGP',
    ...overrides,
  };
}

describe('thermal receipt', () => {
  test('items: quantity by unit, amounts with two decimals rounded from the stored double', () => {
    const doc = parse(buildThermalReceiptHtml(receipt()));
    expect(rowsOf(doc, '.items tbody')).toEqual([
      ['شاي', '3', '2.00', '6.01'],
      ['جبن', '1.50 KG', '100.00', '150.00'],
      ['بدون وحدة', '0.25', '2500.50', '625.13'],
    ]);
    expect(doc.title).toBe('فاتورة #INV-1714567890123');
    expect(doc.documentElement.getAttribute('dir')).toBe('rtl');
    expect(doc.documentElement.getAttribute('lang')).toBe('ar');
  });

  test.each([
    ['no discount, tax or change', { discount: 0, tax: 0, change: 0 }, [['المجموع', '781.14']], 2],
    ['negative figures count as none', { discount: -5, tax: -1, change: -3 }, [['المجموع', '781.14']], 2],
    [
      'all figures above 0',
      { discount: 10, tax: 14.5, change: 18.86 },
      [['المجموع', '781.14'], ['الخصم', '-10.00'], ['الضريبة', '14.50']],
      3,
    ],
  ])('%s', (_name, figures, totals, paymentRows) => {
    const doc = parse(buildThermalReceiptHtml(receipt(figures)));
    expect(rowsOf(doc, '.totals')).toEqual(totals);
    const payment = rowsOf(doc, '.payment');
    expect(payment).toHaveLength(paymentRows);
    expect(payment[0]).toEqual(['الإجمالي', '781.14 EGP']);
    expect(payment[1]).toEqual(['المدفوع (كاش)', '800.00']);
    if (paymentRows === 3) expect(payment[2]).toEqual(['الباقي', '18.86']);
  });

  test('an empty phone or address leaves its line out', () => {
    const lines = (r: ReceiptData) => [...parse(buildThermalReceiptHtml(r)).querySelectorAll('.header div')].map((d) => d.textContent);
    expect(lines(receipt())).toEqual(['متجر النور', '0100', 'القاهرة']);
    expect(lines(receipt({ businessPhone: '', businessAddress: '' }))).toEqual(['متجر النور']);
  });

  test('text from the record prints literally and no script is in the document', () => {
    const hostile = receipt({
      invoiceNumber: `INV-'</script><script>alert(1)</script>`,
      items: [{ name: '<b>x</b>', qty: 1, price: 1, total: 1, unit: '<i>kg</i>' }],
      cashier: '"><img src=x onerror=alert(1)>',
      paymentMethod: '<u>cash</u>',
      currency: '&amp;',
      businessName: "O'Neil & <Sons>",
    });
    const html = buildThermalReceiptHtml(hostile);
    const doc = parse(html);
    expect(doc.querySelectorAll('script, img, b, i, u')).toHaveLength(0);
    expect(html).not.toMatch(/<script/i);
    expect(doc.querySelector('.items tbody td')!.textContent).toBe('<b>x</b>');
    expect(doc.querySelector('.header div')!.textContent).toBe("O'Neil & <Sons>");
    expect(doc.body.textContent).toContain('الكاشير: "><img src=x onerror=alert(1)>');
    expect(rowsOf(doc, '.payment')[0][1]).toBe('781.14 &amp;');
    // The barcode is already drawn in the document, with the number under its bars.
    const svg = doc.querySelector('#barcode svg')!;
    expect(svg.querySelectorAll('rect').length).toBeGreaterThan(0);
    expect(svg.querySelector('text')!.textContent).toBe(hostile.invoiceNumber);
  });

  test('the barcode of the invoice number sits in the document at one unit per module', () => {
    const doc = parse(buildThermalReceiptHtml(receipt()));
    const svg = doc.querySelector('#barcode svg')!;
    expect([svg.getAttribute('width'), svg.getAttribute('viewBox')]).toEqual(['333', '0 0 222 44']);
  });
});

test.each([
  ['kg', true],
  ['KG', true],
  ['لتر', true],
  ['جرام', true],
  ['piece', false],
  ['', false],
  [undefined, false],
])('isWeighedUnit(%j) is %s', (unit, weighed) => {
  expect(isWeighedUnit(unit)).toBe(weighed);
});

describe('print formats', () => {
  test.each([
    ['thermal-80mm', '80mm', 'thermal'],
    ['thermal-58mm', '58mm', 'thermal'],
    ['a4', '210mm', 'a4'],
    ['a5', '148mm', 'a5'],
    ['a3', '80mm', 'thermal'],
    ['', '80mm', 'thermal'],
  ])('%j prints the %s frame', (format, width, kind) => {
    const data = receipt();
    const expected = { thermal: buildThermalReceiptHtml, a4: buildA4InvoiceHtml, a5: buildA5InvoiceHtml }[kind]!(data);
    expect(receiptDocument(data, format)).toEqual({ html: expected, width });
  });

  test('the 58 mm receipt keeps the 80 mm page', () => {
    expect(receiptDocument(receipt(), 'thermal-58mm').html).toContain('size: 80mm auto');
  });
});

describe('A4 invoice', () => {
  test('items carry the unit after a bare quantity; totals, paid, and no change row at 0', () => {
    const doc = parse(buildA4InvoiceHtml(receipt({ change: 0, discount: 20, tax: 0 })));
    expect(rowsOf(doc, '.items tbody')).toEqual([
      ['1', 'شاي', '3 piece', '2.00', '6.01'],
      ['2', 'جبن', '1.5 KG', '100.00', '150.00'],
      ['3', 'بدون وحدة', '0.25', '2500.50', '625.13'],
    ]);
    expect(rowsOf(doc, '.totals')).toEqual([
      ['المجموع', '781.14 EGP'],
      ['الخصم', '-20.00'],
      ['الإجمالي', '781.14 EGP'],
      ['المدفوع', '800.00'],
    ]);
  });

  test('without a phone nothing follows the address and no telephone sign is printed', () => {
    const with_ = parse(buildA4InvoiceHtml(receipt())).querySelector('.header')!.textContent!;
    const without = parse(buildA4InvoiceHtml(receipt({ businessPhone: '' }))).querySelector('.header')!.textContent!;
    expect(with_).toContain('📞 0100');
    expect(without).not.toContain('📞');
    expect(without).toContain('Invoice #INV-1714567890123');
    expect(without).toContain('Cashier: سارة');
  });

  test('a product name with markup prints literally', () => {
    const doc = parse(buildA4InvoiceHtml(receipt({ items: [{ name: '<b>x</b>', qty: 1, price: 1, total: 1 }] })));
    expect(doc.querySelectorAll('b, script')).toHaveLength(0);
    expect(rowsOf(doc, '.items tbody')[0][1]).toBe('<b>x</b>');
  });
});

describe('A5 invoice', () => {
  test('no unit, the change row always present, the contact line keeps its separator', () => {
    const doc = parse(buildA5InvoiceHtml(receipt({ change: 0, businessPhone: '', businessAddress: '', tax: 3 })));
    expect(rowsOf(doc, '.items tbody').map((r) => r[2])).toEqual(['3', '1.5', '0.25']);
    expect(doc.querySelector('.contact')!.textContent).toBe(' | ');
    const lines = [...doc.querySelectorAll('.totals > div')].map((d) => [...d.querySelectorAll('span')].map((s) => s.textContent));
    expect(lines).toEqual([
      ['المجموع', '781.14'],
      ['ضريبة', '3.00'],
      ['الإجمالي', '781.14 EGP'],
      ['المدفوع: 800.00', 'الباقي: 0.00'],
    ]);
  });
});

describe('voucher sheet', () => {
  const rowsOfVoucher = (html: string) =>
    [...parse(html).querySelectorAll('.row')].map((r) => [...r.querySelectorAll('span')].map((s) => s.textContent));

  test.each([
    ['receipt', 'cash', 'سند قبض', 'Receipt Voucher', '#16a34a', 'نقدي'],
    ['payment', 'card', 'سند صرف', 'Payment Voucher', '#dc2626', 'بطاقة'],
    ['other', 'transfer', 'سند صرف', 'Payment Voucher', '#dc2626', 'تحويل'],
    ['receipt', '', 'سند قبض', 'Receipt Voucher', '#16a34a', 'تحويل'],
  ])('type %j, method %j', (type, method, title, english, colour, label) => {
    const html = buildVoucherHtml({ type, payment_method: method, voucher_number: 'VCH-1', amount: 1234.5, description: 'دفعة', created_at: '2024-05-01 13:45:10' });
    const doc = parse(html);
    expect(doc.title).toBe(`${title} #VCH-1`);
    expect(doc.querySelector('.header')!.textContent).toContain(english);
    expect(doc.querySelector('.amount')!.textContent).toContain('1234.50 EGP');
    expect(html).toContain(`border: 2px solid ${colour}`);
    expect(rowsOfVoucher(html)).toEqual([
      ['التاريخ', '2024-05-01 13:45'],
      ['الوصف', 'دفعة'],
      ['طريقة الدفع', label],
    ]);
  });

  test('an ISO time prints to the minute with a blank; reference and notes appear when set and print literally', () => {
    const html = buildVoucherHtml({
      type: 'receipt',
      created_at: '2024-05-01T13:45:10.000Z',
      description: '<script>x</script>',
      reference_name: 'علي & شركاه',
      notes: '<b>n</b>',
      payment_method: 'cash',
      amount: 5,
    });
    expect(parse(html).querySelectorAll('script, b')).toHaveLength(0);
    expect(rowsOfVoucher(html)).toEqual([
      ['التاريخ', '2024-05-01 13:45'],
      ['الوصف', '<script>x</script>'],
      ['المرجع', 'علي & شركاه'],
      ['طريقة الدفع', 'نقدي'],
      ['ملاحظات', '<b>n</b>'],
    ]);
  });
});
