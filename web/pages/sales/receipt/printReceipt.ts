// Prints a sale document through a hidden frame with the web view's own print dialog.
import { printHtmlDocument } from '../../../core/export';
import { buildA4InvoiceHtml, buildA5InvoiceHtml } from './invoiceDocuments';
import type { ReceiptData } from './receiptData';
import { buildThermalReceiptHtml } from './thermalReceipt';

/** The document and frame width of a format; anything unknown prints the 80 mm receipt. */
export function receiptDocument(data: ReceiptData, format: string): { html: string; width: string } {
  switch (format) {
    case 'a4':
      return { html: buildA4InvoiceHtml(data), width: '210mm' };
    case 'a5':
      return { html: buildA5InvoiceHtml(data), width: '148mm' };
    case 'thermal-58mm':
      return { html: buildThermalReceiptHtml(data), width: '58mm' };
    default:
      return { html: buildThermalReceiptHtml(data), width: '80mm' };
  }
}

/** Builds the document of the format and prints it once; reports nothing to the caller. */
export function printReceipt(data: ReceiptData, format: string = 'thermal-80mm'): void {
  const { html, width } = receiptDocument(data, format);
  printHtmlDocument(html, { width, height: '300mm' });
}
