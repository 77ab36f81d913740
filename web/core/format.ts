// Shared formatting of money, quantities and stored times for screens and documents.
import { getConfigSync } from './config';
import { localDateTimeOfStored } from './dates';

/** A value as a finite number; 0 for null, empty or non-numeric values. */
export function toNumber(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value ?? 0);
  return Number.isFinite(n) ? n : 0;
}

/** Shortest decimal form that reads back as the same number (12.5, 3, 0.1). */
export function numberText(value: number): string {
  return String(value);
}

// Binary sums carry noise in their last digits (2.565 is held as 2.56499…); twelve significant
// digits drop it before rounding, so a value rounds as its decimal reading does.
export const clean = (value: number) => Number((Number(value) || 0).toPrecision(12));

/** Whole cents of an amount, halves up on its decimal reading. */
export function cents(value: number): number {
  return Math.round(clean(clean(value) * 100));
}

/** An amount of money as the customer sees it: two decimals, halves up. */
export function roundMoney(value: number): number {
  return cents(value) / 100;
}

/** Money and quantities are shown with two decimals; a value that rounds to nothing is "0.00", never "-0.00". */
export function fixed2(value: unknown): string {
  const text = toNumber(value).toFixed(2);
  return text === '-0.00' ? '0.00' : text;
}

/** The shop's currency code (setting `currency`, "EGP" when unset): the one every amount shown or printed carries. */
export function shopCurrency(): string {
  return getConfigSync('currency', '') || 'EGP';
}

/** An amount already formatted, followed by the currency: "1,250.00 SAR". */
export function withCurrency(amountText: string, currency: string = shopCurrency()): string {
  return `${amountText} ${currency}`;
}

/** "12.50 SAR": two decimals, then the shop's currency (or the one given). */
export function formatMoney(value: unknown, currency: string = shopCurrency()): string {
  return withCurrency(fixed2(value), currency);
}

/** A stored UTC time ("YYYY-MM-DD HH:MM:SS") as the computer's local date and time to the minute. */
export function formatStoredDateTime(text: string | null | undefined): string {
  return localDateTimeOfStored(text);
}

/** A stored UTC time as the computer's local calendar date; empty when absent or unreadable. */
export function formatStoredDate(text: string | null | undefined): string {
  return localDateTimeOfStored(text).slice(0, 10);
}

/**
 * Money with exactly two decimals and a comma between each group of three digits of the whole
 * part, the same on every locale, minus sign in front: 2500.5 gives "2,500.50".
 */
export function formatGroupedMoney(value: unknown): string {
  const n = toNumber(value);
  const [whole, cents] = Math.abs(n).toFixed(2).split('.');
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  const negative = n < 0 && (whole !== '0' || cents !== '00');
  return `${negative ? '-' : ''}${grouped}.${cents}`;
}

/**
 * A money amount as typed into a form, to whole cents: the value that is then shown, stored and
 * printed. 0 for an empty, negative or unreadable entry.
 */
export function enteredAmount(text: string): number {
  const t = String(text ?? '').trim();
  const n = Number(t);
  if (!t || !Number.isFinite(n) || n <= 0) return 0;
  return Math.round(n * 100) / 100;
}

/**
 * Arabic dates, times and numbers written with Western digits (0–9), the one digit system of every
 * screen and document (the plain `ar-EG` locale would write Arabic-Indic digits).
 */
export const AR_LOCALE = 'ar-EG-u-nu-latn';

/** The platform's number format (grouping separators, at most three decimals), in Western digits. */
export function platformNumber(value: number): string {
  return value.toLocaleString(undefined, { maximumFractionDigits: 3, numberingSystem: 'latn' });
}

/**
 * Text that keeps its own left-to-right order inside right-to-left text: a sign, digits,
 * separators, a code or a time ("-1", "35×22mm", "2026-12-16 22:00", "INV-1765…") isolated from its
 * neighbours (LRI … PDI). For plain-text places (toasts, titles, printed pages); screens use `Ltr`.
 */
export function ltrText(text: string): string {
  return `\u2066${text}\u2069`;
}
