// Share texts: a short summary of a document sent through WhatsApp's click-to-chat link, opened
// in the system browser. Nothing is stored or logged.
import { getConfigSync } from '../core/config';
import { AR_LOCALE, fixed2, shopCurrency } from '../core/format';
import { openUrl } from '../core/host';

/** The click-to-chat link carrying a text, every reserved character percent-encoded. */
export function whatsAppLink(text: string): string {
  return `https://wa.me/?text=${encodeURIComponent(text)}`;
}

interface ShareStore {
  name: string;
  currency: string;
}

const storeOfSettings = (): ShareStore => ({
  name: getConfigSync('store_name', 'POS'),
  currency: shopCurrency(),
});

/** The five lines of an invoice summary. */
export function invoiceShareText(
  invoiceNumber: string,
  total: number,
  customerName: string,
  store: ShareStore,
  now: Date = new Date(),
): string {
  return [
    `✅ فاتورة #${invoiceNumber}`,
    `🏪 ${store.name}`,
    `👤 ${customerName}`,
    `💰 الإجمالي: ${fixed2(total)} ${store.currency}`,
    `📅 ${now.toLocaleDateString(AR_LOCALE)}`,
  ].join('\n');
}

/** The five lines of a voucher summary. */
export function voucherShareText(
  voucherNumber: string,
  type: string,
  amount: number,
  referenceName: string,
  store: ShareStore,
  now: Date = new Date(),
): string {
  return [
    `📄 ${type === 'receipt' ? 'سند قبض' : 'سند صرف'} #${voucherNumber}`,
    `🏪 ${store.name}`,
    `👤 ${referenceName}`,
    `💰 ${fixed2(amount)} ${store.currency}`,
    `📅 ${now.toLocaleDateString(AR_LOCALE)}`,
  ].join('\n');
}

/** Opens WhatsApp with the summary of an invoice. */
export async function shareInvoiceWhatsApp(invoiceNumber: string, total: number, customerName: string): Promise<void> {
  await openUrl(whatsAppLink(invoiceShareText(invoiceNumber, total, customerName, storeOfSettings())));
}

/** Opens WhatsApp with the summary of a voucher. */
export async function shareVoucherWhatsApp(voucherNumber: string, type: string, amount: number, referenceName: string): Promise<void> {
  await openUrl(whatsAppLink(voucherShareText(voucherNumber, type, amount, referenceName, storeOfSettings())));
}
