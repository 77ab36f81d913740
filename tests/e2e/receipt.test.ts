// Printing sale documents in real Chromium: the frame per format, one print per call, no script
// in the document, and a receipt barcode that a decoder reads from Chromium's own rendering.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { Browser } from 'playwright-core';
import { launchBrowser } from '../support/browser';
import { bundleForPage, capturePrints, pageWithBundle } from '../support/print';
import { reversedNumbers } from '../support/bidi';
import type { ReceiptData } from '../../web/pages/sales/receipt';

let browser: Browser;
let bundle: string;

const data: ReceiptData = {
  invoiceNumber: 'INV-1714567890123',
  items: [
    { name: '<b>x</b>', qty: 2, price: 2.005, total: 4.01, unit: 'piece' },
    { name: 'جبن', qty: 1.25, price: 80, total: 100, unit: 'kg' },
  ],
  subtotal: 104.01,
  discount: 4,
  tax: 0,
  total: 100.01,
  paymentMethod: 'cash',
  paid: 200,
  change: 99.99,
  date: '1/5/2024 1:45 PM',
  cashier: 'سارة',
  businessName: 'متجر النور',
  businessPhone: '0100',
  businessAddress: '',
  currency: 'EGP',
};

beforeAll(async () => {
  bundle = await bundleForPage(
    "import { printReceipt } from './web/pages/sales/receipt'; import { buildThermalReceiptHtml } from './web/pages/sales/receipt/thermalReceipt';" +
      " import { buildA4InvoiceHtml, buildA5InvoiceHtml } from './web/pages/sales/receipt/invoiceDocuments';" +
      " import { buildVoucherHtml } from './web/pages/sales/receipt/voucherDocument'; import { buildReportHtml } from './web/core/export';" +
      ' Object.assign(window as any, { printReceipt, buildThermalReceiptHtml, buildA4InvoiceHtml, buildA5InvoiceHtml, buildVoucherHtml, buildReportHtml });',
  );
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

test('each format prints once in a frame of its width, 300 mm high, removed about 3 s later', async () => {
  const page = await pageWithBundle(browser, bundle, '<main>till</main>');
  const formats = ['thermal-80mm', 'thermal-58mm', 'a4', 'a5', 'a3', undefined];
  const seen = await capturePrints(
    page,
    (frame) => {
      const doc = frame.contentDocument!;
      const rect = frame.getBoundingClientRect();
      return {
        width: Math.round(rect.width),
        height: Math.round(rect.height) === Math.round((300 * 96) / 25.4),
        title: doc.title,
        scripts: doc.querySelectorAll('script').length,
        bold: doc.querySelectorAll('b').length,
        barcodeBars: doc.querySelectorAll('#barcode svg rect').length,
        a4: doc.body.textContent!.includes('Invoice #INV-1714567890123'),
      };
    },
    ({ formats, data }) => {
      const w = window as any;
      for (const f of formats) {
        if (f === undefined) w.printReceipt(data);
        else w.printReceipt(data, f);
      }
    },
    { formats, data },
    8000,
  );
  const mm = (n: number) => Math.round((n * 96) / 25.4);
  const [w80, w58, w210, w148] = [80, 58, 210, 148].map(mm);
  const thermal = { title: 'فاتورة #INV-1714567890123', scripts: 0, bold: 0, barcodeBars: expect.any(Number), a4: false, height: true };
  expect(seen.calls).toEqual([
    { ...thermal, width: w80 },
    { ...thermal, width: w58 },
    { ...thermal, width: w210, barcodeBars: 0, a4: true },
    { ...thermal, width: w148, barcodeBars: 0 },
    { ...thermal, width: w80 },
    { ...thermal, width: w80 },
  ]);
  expect((seen.calls[0] as { barcodeBars: number }).barcodeBars).toBeGreaterThan(50);
  expect(seen.left).toBe(0);
  expect(seen.removedAfter).toBeGreaterThanOrEqual(2900);
  await page.close();
});

test.each([1, 3, 4])('the receipt barcode as Chromium draws it at scale %i reads back as the invoice number', async (scale) => {
  const page = await pageWithBundle(browser, bundle, '', { deviceScaleFactor: scale, viewport: { width: 400, height: 900 } });
  const html = await page.evaluate((d) => (window as any).buildThermalReceiptHtml(d) as string, data);
  await page.setContent(html);
  // The receipt lays out 80 mm wide, as on the roll.
  expect(await page.evaluate(() => Math.round(document.body.getBoundingClientRect().width))).toBe(Math.round((80 * 96) / 25.4));
  const dir = mkdtempSync(path.join(tmpdir(), 'receipt-barcode-'));
  try {
    const file = path.join(dir, 'barcode.png');
    await page.locator('#barcode').screenshot({ path: file });
    const read = execFileSync('zbarimg', ['--raw', '-q', file], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
    expect(read).toBe('INV-1714567890123');
  } finally {
    rmSync(dir, { recursive: true, force: true });
    await page.close();
  }
});

test('on the right-to-left documents, invoice numbers, phone numbers, signed amounts and dates read as written', async () => {
  const page = await pageWithBundle(browser, bundle);
  const sale = { ...data, date: '16‏/12‏/2026، 10:05:07 م', businessPhone: '+971 4 555 0101', businessAddress: 'شارع 12' };
  const voucher = { type: 'payment', voucher_number: 'VCH-1765000000999', created_at: '2026-12-16 22:00:00', amount: 75, reference_name: '+971 50 123 4567', payment_method: 'cash' };
  const report = {
    title: 'المصروفات',
    subtitle: '2026-12-01 → 2026-12-16',
    columns: [{ key: 'd', label: 'التاريخ' }, { key: 'p', label: 'الهاتف' }, { key: 'a', label: 'المبلغ' }],
    data: [{ d: '2026-12-16 22:00', p: '+971 4 555 0101', a: '-25.00' }],
  };
  const documents: [string, string][] = await page.evaluate(
    ({ sale, voucher, report }) => {
      const w = window as any;
      return [
        ['thermal', w.buildThermalReceiptHtml(sale)],
        ['a4', w.buildA4InvoiceHtml(sale)],
        ['a5', w.buildA5InvoiceHtml(sale)],
        ['voucher', w.buildVoucherHtml(voucher)],
        ['report', w.buildReportHtml(report)],
      ];
    },
    { sale, voucher, report },
  );
  const turned: Record<string, string[]> = {};
  for (const [name, html] of documents) {
    await page.setContent(html);
    turned[name] = await reversedNumbers(page);
  }
  expect(turned).toEqual({ thermal: [], a4: [], a5: [], voucher: [], report: [] });
  // The phone stands where the documents print it, whole.
  for (const [name, html] of documents.slice(0, 3)) expect(html, name).toContain('+971 4 555 0101');
  await page.close();
});

test('the invoice number under the receipt barcode stands clear of the bars', async () => {
  const page = await pageWithBundle(browser, bundle);
  await page.setContent(await page.evaluate((d) => (window as any).buildThermalReceiptHtml(d) as string, data));
  const { barsBottom, textTop } = await page.evaluate(() => {
    const svg = document.querySelector('#barcode svg')!;
    const bars = [...svg.querySelectorAll('rect')].map((r) => r.getBBox());
    return { barsBottom: Math.max(...bars.map((b) => b.y + b.height)), textTop: svg.querySelector('text')!.getBBox().y };
  });
  expect(textTop).toBeGreaterThanOrEqual(barsBottom);
  await page.close();
});
