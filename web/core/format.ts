// Shared formatting of money, quantities and stored times for screens and documents.

/** A value as a finite number; 0 for null, empty or non-numeric values. */
export function toNumber(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value ?? 0);
  return Number.isFinite(n) ? n : 0;
}

/** Shortest decimal form that reads back as the same number (12.5, 3, 0.1). */
export function numberText(value: number): string {
  return String(value);
}

/** Money and quantities are shown with two decimals. */
export function fixed2(value: unknown): string {
  return toNumber(value).toFixed(2);
}

/** "12.50 ج.م" — two decimals, then the currency text when given. */
export function formatMoney(value: unknown, currency?: string): string {
  return currency ? `${fixed2(value)} ${currency}` : fixed2(value);
}

/** A stored UTC time text ("YYYY-MM-DD HH:MM:SS") cut to date and minutes. */
export function formatStoredDateTime(text: string | null | undefined): string {
  return text ? String(text).slice(0, 16) : '';
}

/** A stored UTC time text cut to its date. */
export function formatStoredDate(text: string | null | undefined): string {
  return text ? String(text).slice(0, 10) : '';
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
