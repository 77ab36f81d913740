// What other subsystems may use of the sale documents and the barcode encoder.
export { printReceipt } from './printReceipt';
export { buildVoucherHtml, type VoucherDocumentRow } from './voucherDocument';
export { encodeCode128B, code128ReceiptSvg, code128Svg } from './code128';
export { isWeighedUnit, type ReceiptData, type ReceiptItem, type PrintFormat } from './receiptData';
