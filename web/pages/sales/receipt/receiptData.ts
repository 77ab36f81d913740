// The one record every sale document is printed from, and the small formatting rules the
// documents share.
import { fixed2, numberText, toNumber } from '../../../core/format';

export interface ReceiptItem {
  name: string;
  qty: number;
  price: number;
  total: number;
  /** Unit code of the sold product (piece, kg, ...); decides the thermal quantity format. */
  unit?: string;
}

export interface ReceiptData {
  invoiceNumber: string;
  items: ReceiptItem[];
  subtotal: number;
  discount: number;
  tax: number;
  total: number;
  paymentMethod: string;
  paid: number;
  change: number;
  /** Already formatted by the caller. */
  date: string;
  cashier: string;
  businessName: string;
  businessPhone: string;
  businessAddress: string;
  currency: string;
}

export type PrintFormat = 'thermal-80mm' | 'thermal-58mm' | 'a4' | 'a5';

const WEIGHED_UNITS = ['kg', 'g', 'meter', 'liter', 'كيلو', 'جرام', 'متر', 'لتر'];

/** True for units sold by weight or measure (compared in lower case). */
export function isWeighedUnit(unit: string | null | undefined): boolean {
  return !!unit && WEIGHED_UNITS.includes(String(unit).toLowerCase());
}

/** Amounts: exactly two decimals from the stored double (2.005 gives 2.00). */
export const money = (value: unknown): string => fixed2(value);

/** Quantities in their shortest decimal form (3, 0.5, 2.75). */
export const quantityText = (value: unknown): string => numberText(toNumber(value));

/** A figure counts only when it is above 0 (rows for 0 or negative figures are left out). */
export const shown = (value: unknown): boolean => toNumber(value) > 0;
