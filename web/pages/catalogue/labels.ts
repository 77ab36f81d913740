// Barcode label sheets: the product query, the ordered selection with copies, and the printed
// sheet (Code 128 of the product's barcode, else its SKU).
import { getDb } from '../../core/data';
import { printHtmlDocument } from '../../core/export';
import { formatMoney, shopCurrency } from '../../core/format';
import { escapeHtml, isolated, printDocument } from '../../core/html';
import { code128Svg } from '../sales/receipt';

export interface LabelProduct {
  id: number;
  name_ar: string;
  barcode: string;
  sell_price: number;
  sku: string;
}

export interface LabelEntry {
  product: LabelProduct;
  qty: number;
}

/** The chosen products in the order of choosing. */
export type LabelSelection = LabelEntry[];

export type LabelSize = 'small' | 'medium' | 'large';

export interface LabelSizeSpec {
  label: string;
  widthMm: number;
  heightMm: number;
  barcodeWidth: number;
  barcodeHeight: number;
  nameFont: number;
  priceFont: number;
}

export const labelSizes: Record<LabelSize, LabelSizeSpec> = {
  small: { label: '35×22mm', widthMm: 35, heightMm: 22, barcodeWidth: 120, barcodeHeight: 30, nameFont: 7, priceFont: 9 },
  medium: { label: '50×30mm', widthMm: 50, heightMm: 30, barcodeWidth: 160, barcodeHeight: 38, nameFont: 8, priceFont: 11 },
  large: { label: '70×40mm', widthMm: 70, heightMm: 40, barcodeWidth: 220, barcodeHeight: 50, nameFont: 10, priceFont: 13 },
};

export interface SheetSettings {
  size: LabelSize;
  perRow: 3 | 4 | 5;
  showPrice: boolean;
  showName: boolean;
}

export const defaultSheetSettings = (): SheetSettings => ({ size: 'medium', perRow: 4, showPrice: true, showName: true });

/** Active products by Arabic name, at most 50; a search text matches name, barcode or SKU. */
export async function searchLabelProducts(search: string): Promise<LabelProduct[]> {
  const db = await getDb();
  const columns = "SELECT id, name_ar, COALESCE(barcode, '') AS barcode, sell_price, COALESCE(sku, '') AS sku FROM products";
  if (search === '') return db.select<LabelProduct>(`${columns} WHERE is_active = 1 ORDER BY name_ar LIMIT 50`);
  return db.select<LabelProduct>(
    `${columns} WHERE is_active = 1 AND (name_ar LIKE $1 OR barcode LIKE $1 OR sku LIKE $1) ORDER BY name_ar LIMIT 50`,
    [`%${search}%`],
  );
}

/** Drops a chosen product with its copies, or adds it at the end with one copy. */
export function toggleLabelProduct(selection: LabelSelection, product: LabelProduct): LabelSelection {
  if (selection.some((e) => e.product.id === product.id)) return selection.filter((e) => e.product.id !== product.id);
  return [...selection, { product: { ...product }, qty: 1 }];
}

/** One copy more or less; never below one. */
export function changeLabelCopies(selection: LabelSelection, productId: number, delta: 1 | -1): LabelSelection {
  return selection.map((e) => (e.product.id === productId ? { ...e, qty: Math.max(1, e.qty + delta) } : e));
}

/** "3 منتج — 6 ملصق" */
export function labelCounter(selection: LabelSelection): string {
  const labels = selection.reduce((sum, e) => sum + e.qty, 0);
  return `${selection.length} منتج — ${labels} ملصق`;
}

/** The code a label prints: the barcode, else the SKU, else nothing. */
export function labelCode(p: Pick<LabelProduct, 'barcode' | 'sku'>): string {
  return p.barcode || p.sku || '';
}

function labelHtml(p: LabelProduct, spec: LabelSizeSpec, settings: SheetSettings, currency: string): string {
  const code = labelCode(p);
  const parts: string[] = [];
  if (settings.showName) parts.push(`<div class="name">${escapeHtml(p.name_ar)}</div>`);
  if (code) {
    parts.push(
      `<div class="barcode">${code128Svg(code, spec.barcodeWidth, spec.barcodeHeight)}</div>`,
      `<div class="code">${isolated(code)}</div>`,
    );
  } else {
    parts.push('<div class="code">—</div>');
  }
  if (settings.showPrice) parts.push(`<div class="price">${isolated(formatMoney(p.sell_price, currency))}</div>`);
  return `<div class="label">${parts.join('')}</div>`;
}

/** The sheet: every chosen product as many times as its copies, in the order of choosing; prices in the shop's currency. */
export function buildLabelSheetHtml(selection: LabelSelection, settings: SheetSettings, currency: string = shopCurrency()): string {
  const spec = labelSizes[settings.size];
  const labels = selection.flatMap((e) => Array.from({ length: e.qty }, () => labelHtml(e.product, spec, settings, currency)));
  const style = `@page { size: auto; margin: 3mm; }
* { margin: 0; padding: 0; box-sizing: border-box; }
body { font-family: Arial, 'Segoe UI', sans-serif; }
.labels { display: grid; grid-template-columns: repeat(${settings.perRow}, ${spec.widthMm}mm); gap: 1mm; justify-content: center; }
.label { width: ${spec.widthMm}mm; height: ${spec.heightMm}mm; padding: 1.5mm; display: flex; flex-direction: column; align-items: center; justify-content: center; page-break-inside: avoid; break-inside: avoid; overflow: hidden; border: 0.3px dashed #ddd; }
.name { font-weight: bold; font-size: ${spec.nameFont}px; margin-bottom: 1mm; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; max-width: 100%; text-align: center; }
.barcode { text-align: center; margin: 0.5mm 0; }
.barcode svg { max-width: 100%; height: auto; }
.code { font-size: 7px; font-family: Consolas, 'Courier New', monospace; letter-spacing: 1px; }
.price { font-weight: bold; font-size: ${spec.priceFont}px; color: #c00; margin-top: 0.5mm; }
@media print { .label { border: none; } * { -webkit-print-color-adjust: exact; print-color-adjust: exact; } }`;
  return printDocument('طباعة باركود', style, `<div class="labels">${labels.join('')}</div>`);
}

/** Prints the sheet from a hidden A4 frame; nothing is printed for an empty selection. */
export function printLabelSheet(selection: LabelSelection, settings: SheetSettings): void {
  if (selection.length === 0) return;
  printHtmlDocument(buildLabelSheetHtml(selection, settings));
}
