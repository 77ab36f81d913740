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
