// Hijri dates: the tabular (arithmetic, 30-year cycle) calendar used by the date-range picker and
// the end-of-day screen, and the Umm al-Qura calendar (table lookup) used by the dashboard and zakat.
import { gregorianToHijri } from '@tabby_ai/hijri-converter';
import { parseIsoDate } from './dates';

export const HIJRI_MONTHS_AR = [
  'محرم',
  'صفر',
  'ربيع الأول',
  'ربيع الثاني',
  'جمادى الأولى',
  'جمادى الآخرة',
  'رجب',
  'شعبان',
  'رمضان',
  'شوال',
  'ذو القعدة',
  'ذو الحجة',
] as const;

export const HIJRI_MONTHS_EN = [
  'Muharram',
  'Safar',
  'Rabi al-Awwal',
  'Rabi al-Thani',
  'Jumada al-Ula',
  'Jumada al-Akhirah',
  'Rajab',
  'Shaban',
  'Ramadan',
  'Shawwal',
  'Dhul-Qadah',
  'Dhul-Hijjah',
] as const;

/** Sunday first, like Date.getDay(). */
export const WEEKDAYS_AR = ['الأحد', 'الاثنين', 'الثلاثاء', 'الأربعاء', 'الخميس', 'الجمعة', 'السبت'] as const;

export const GREGORIAN_MONTHS_AR = [
  'يناير',
  'فبراير',
  'مارس',
  'أبريل',
  'مايو',
  'يونيو',
  'يوليو',
  'أغسطس',
  'سبتمبر',
  'أكتوبر',
  'نوفمبر',
  'ديسمبر',
] as const;

export interface HijriDate {
  year: number;
  month: number;
  day: number;
  monthName: string;
  monthNameEn?: string;
}

interface CalendarDay {
  year: number;
  month: number;
  day: number;
}

const monthName = (names: readonly string[], month: number) => (month >= 1 && month <= 12 ? names[month - 1] : '');

/**
 * The calendar day a value names: an ISO date text names that very date; any other text or
 * moment gives its local calendar day. Null when the value is no valid date.
 */
export function calendarDayOf(value: Date | string | number): CalendarDay | null {
  if (typeof value === 'string') {
    if (/^\s*\d{4}-\d{2}-\d{2}\s*$/.test(value)) return parseIsoDate(value);
    if (!value.trim()) return null;
  }
  const d = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(d.getTime())) return null;
  return { year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate() };
}

/** Julian Day Number of a Gregorian calendar date, independent of the local clock. */
function julianDay(year: number, month: number, day: number): number {
  const t = new Date(0);
  t.setUTCFullYear(year, month - 1, day);
  return Math.round(t.getTime() / 86_400_000) + 2440588;
}

/** Tabular Hijri date of a Gregorian day, month and year (whole-number arithmetic). */
export function toHijriTabular(day: number, month: number, year: number): HijriDate {
  const J = julianDay(year, month, day);
  let L = J - 1948440 + 10632;
  const N = Math.floor((L - 1) / 10631);
  L = L - 10631 * N + 354;
  const K =
    Math.floor((10985 - L) / 5316) * Math.floor((50 * L) / 17719) +
    Math.floor(L / 5670) * Math.floor((43 * L) / 15238);
  L =
    L -
    Math.floor((30 - K) / 15) * Math.floor((17719 * K) / 50) -
    Math.floor(K / 16) * Math.floor((15238 * K) / 43) +
    29;
  const hMonth = Math.floor((24 * L) / 709);
  const hDay = L - Math.floor((709 * hMonth) / 24);
  const hYear = 30 * N + K - 30;
  return { year: hYear, month: hMonth, day: hDay, monthName: monthName(HIJRI_MONTHS_AR, hMonth) };
}

/** "1 رمضان 1445 هـ" for a date or date text; the empty text for a value that is no date. */
export function formatHijriTabular(value: Date | string | null | undefined): string {
  if (value === null || value === undefined) return '';
  const c = calendarDayOf(value);
  if (!c) return '';
  const h = toHijriTabular(c.day, c.month, c.year);
  return `${h.day} ${h.monthName} ${h.year} هـ`;
}

function ummAlQura(c: CalendarDay): HijriDate {
  const h = gregorianToHijri({ year: c.year, month: c.month, day: c.day });
  return {
    year: h.year,
    month: h.month,
    day: h.day,
    monthName: monthName(HIJRI_MONTHS_AR, h.month),
    monthNameEn: monthName(HIJRI_MONTHS_EN, h.month),
  };
}

function dayOrThrow(value: Date | string | number): CalendarDay {
  const c = calendarDayOf(value);
  if (!c) throw new Error('invalid date');
  return c;
}

/** Umm al-Qura date of the local calendar day (today when absent); throws "date out of range". */
export function getHijriDate(date: Date | string | number = new Date()): HijriDate {
  return ummAlQura(dayOrThrow(date));
}

/** "5 رمضان 1446" (Umm al-Qura, no era mark). */
export function formatHijriDate(date: Date | string | number = new Date()): string {
  const h = getHijriDate(date);
  return `${h.day} ${h.monthName} ${h.year}`;
}

/** "الأربعاء 5 رمضان 1446 هـ — 5 مارس 2025 م" */
export function formatFullDate(date: Date | string | number = new Date()): string {
  const c = dayOrThrow(date);
  const h = ummAlQura(c);
  const t = new Date(0);
  t.setUTCFullYear(c.year, c.month - 1, c.day);
  const weekday = WEEKDAYS_AR[t.getUTCDay()];
  return `${weekday} ${h.day} ${h.monthName} ${h.year} هـ — ${c.day} ${GREGORIAN_MONTHS_AR[c.month - 1]} ${c.year} م`;
}

/** The Umm al-Qura year of today. */
export function getHijriYear(): number {
  return getHijriDate(new Date()).year;
}
