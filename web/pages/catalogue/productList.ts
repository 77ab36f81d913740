// Columns of the product list's two exports.
import type { ExportColumn } from '../../core/export';
import { fixed2 } from '../../core/format';
import type { Role } from './productForm';

/** CSV columns; a cashier's file has no cost column. */
export function productCsvColumns(role: Role): ExportColumn[] {
  const columns: ExportColumn[] = [
    { key: 'name_ar', label: 'الاسم' },
    { key: 'barcode', label: 'الباركود' },
    { key: 'sku', label: 'SKU' },
    { key: 'category_name', label: 'التصنيف' },
    { key: 'cost_price', label: 'سعر الشراء', format: fixed2 },
    { key: 'sell_price', label: 'سعر البيع', format: fixed2 },
    { key: 'stock_qty', label: 'المخزون' },
    { key: 'unit', label: 'الوحدة' },
  ];
  return role === 'cashier' ? columns.filter((c) => c.key !== 'cost_price') : columns;
}

/** Columns of the printed product list. */
export const productPrintColumns: ExportColumn[] = [
  { key: 'name_ar', label: 'الاسم' },
  { key: 'barcode', label: 'الباركود' },
  { key: 'category_name', label: 'التصنيف' },
  { key: 'sell_price', label: 'السعر', align: 'center', format: fixed2 },
  { key: 'stock_qty', label: 'المخزون', align: 'center' },
];
