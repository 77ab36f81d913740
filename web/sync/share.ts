// Share texts: a short summary of a document sent through WhatsApp's click-to-chat link, opened
// in the system browser. Nothing is stored or logged.
import { getConfigSync } from '../core/config';
import { fixed2 } from '../core/format';
import { openUrl } from '../core/host';

/** The click-to-chat link carrying a text, every reserved character percent-encoded. */
export function whatsAppLink(text: string): string {
  return `https://wa.me/?text=${encodeURIComponent(text)}`;
}

/** The five lines of an invoice summary. */
export function invoiceShareText(
  invoiceNumber: string,
  total: number,
  customerName: string,
  store: { name: string; currency: string },
  now: Date = new Date(),
): string {
  return [
    `✅ فاتورة #${invoiceNumber}`,
    `🏪 ${store.name}`,
    `👤 ${customerName}`,
    `💰 الإجمالي: ${fixed2(total)} ${store.currency}`,
    `📅 ${now.toLocaleDateString('ar-EG')}`,
  ].join('\n');
}

/** Opens WhatsApp with the summary of an invoice. */
export async function shareInvoiceWhatsApp(invoiceNumber: string, total: number, customerName: string): Promise<void> {
  const store = { name: getConfigSync('store_name', 'POS'), currency: getConfigSync('currency', 'EGP') };
  await openUrl(whatsAppLink(invoiceShareText(invoiceNumber, total, customerName, store)));
}
