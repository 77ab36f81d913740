// Calendar dates of the shop. Stored times are UTC; every day, month and year the interface
// shows or queries is a date of the computer's local calendar, turned into UTC bounds for queries.

export type DatePresetKey = 'today' | 'yesterday' | 'week' | 'month' | 'quarter' | 'year' | 'custom';

export interface DatePreset {
  key: DatePresetKey;
  label: string;
}

/** Presets of the date-range picker, in display order. */
export const DATE_PRESETS: readonly DatePreset[] = [
  { key: 'today', label: 'اليوم' },
  { key: 'yesterday', label: 'أمس' },
  { key: 'week', label: 'هذا الأسبوع' },
  { key: 'month', label: 'هذا الشهر' },
  { key: 'quarter', label: 'هذا الربع' },
  { key: 'year', label: 'هذه السنة' },
  { key: 'custom', label: 'مخصص' },
];

/**
 * The range of a preset as local calendar dates (year-month-day): "today" is the shop's day, so a
 * sale after local midnight counts toward the new day. Null for `custom`, which has no range.
 */
export function presetRange(key: DatePresetKey, now: Date = new Date()): { from: string; to: string } | null {
  const y = now.getFullYear();
  const m = now.getMonth();
  const d = now.getDate();
  // Date rolls day 0 and negative days back into the previous month and year.
  const day = (year: number, month: number, date: number) => localDateString(new Date(year, month, date));
  const today = day(y, m, d);
  switch (key) {
    case 'today':
      return { from: today, to: today };
    case 'yesterday': {
      const yesterday = day(y, m, d - 1);
      return { from: yesterday, to: yesterday };
    }
    case 'week':
      return { from: day(y, m, d - 6), to: today };
    case 'month':
      return { from: day(y, m, 1), to: today };
    case 'quarter':
      return { from: day(y, Math.floor(m / 3) * 3, 1), to: today };
    case 'year':
      return { from: day(y, 0, 1), to: today };
    default:
      return null;
  }
}

/** Reads an ISO date text (year-month-day) as calendar parts; null when it names no real date. */
export function parseIsoDate(text: string): { year: number; month: number; day: number } | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!m) return null;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  const probe = new Date(Date.UTC(year, month - 1, day));
  if (probe.getUTCFullYear() !== year || probe.getUTCMonth() !== month - 1 || probe.getUTCDate() !== day) return null;
  return { year, month, day };
}

// The shop's calendar is the computer's local one, while the tables store UTC times written by
// SQLite's datetime('now') ("YYYY-MM-DD HH:MM:SS"). Queries therefore turn local day, month and
// year bounds into half-open UTC ranges of that text form: created_at >= start AND created_at < end.

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The local calendar date of a moment as year-month-day. */
export function localDateString(moment: Date): string {
  return `${moment.getFullYear()}-${pad2(moment.getMonth() + 1)}-${pad2(moment.getDate())}`;
}

/** Today on the shop's (local) calendar. */
export function todayLocal(now: Date = new Date()): string {
  return localDateString(now);
}

/** A moment written as the tables store times: UTC "YYYY-MM-DD HH:MM:SS". */
export function sqlUtc(moment: Date): string {
  return moment.toISOString().slice(0, 19).replace('T', ' ');
}

/** Reads a stored UTC time text ("YYYY-MM-DD HH:MM:SS" or ISO 8601) as a moment. */
export function parseSqlUtc(text: string): Date {
  const t = text.trim().replace(' ', 'T');
  return new Date(/[zZ]|[+-]\d{2}:?\d{2}$/.test(t) ? t : `${t}Z`);
}

/** The moment local midnight begins on the given local calendar date. */
export function localMidnight(year: number, month: number, day: number): Date {
  return new Date(year, month - 1, day, 0, 0, 0, 0);
}

export interface UtcRange {
  /** Inclusive lower bound, stored-time text. */
  start: string;
  /** Exclusive upper bound, stored-time text. */
  end: string;
}

/**
 * The UTC range covering the local calendar days `from`..`to` (both ISO dates, inclusive).
 * Throws on a text that names no real date.
 */
export function localDaysToUtcRange(from: string, to: string = from): UtcRange {
  const a = parseIsoDate(from);
  const b = parseIsoDate(to);
  if (!a) throw new Error(`Invalid date: ${from}`);
  if (!b) throw new Error(`Invalid date: ${to}`);
  return {
    start: sqlUtc(localMidnight(a.year, a.month, a.day)),
    end: sqlUtc(localMidnight(b.year, b.month, b.day + 1)),
  };
}

/** The UTC range of one local calendar month (month 1..12). */
export function localMonthToUtcRange(year: number, month: number): UtcRange {
  return { start: sqlUtc(localMidnight(year, month, 1)), end: sqlUtc(localMidnight(year, month + 1, 1)) };
}

/** The UTC range of one local calendar year. */
export function localYearToUtcRange(year: number): UtcRange {
  return { start: sqlUtc(localMidnight(year, 1, 1)), end: sqlUtc(localMidnight(year + 1, 1, 1)) };
}

/** The local calendar date on which a stored UTC time falls. */
export function localDateOfStored(text: string): string {
  return localDateString(parseSqlUtc(text));
}

/** The local hour (two digits, 00 to 23) at which a stored UTC time falls. */
export function localHourOfStored(text: string): string {
  return pad2(parseSqlUtc(text).getHours());
}

/** The local date and time (to the minute) of a stored UTC time, "YYYY-MM-DD HH:MM"; empty when absent or unreadable. */
export function localDateTimeOfStored(text: string | null | undefined): string {
  if (!text) return '';
  const d = parseSqlUtc(String(text));
  if (Number.isNaN(d.getTime())) return '';
  return `${localDateString(d)} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** Periods of list screens: the local day, the last 7 or 30 days up to now, or everything. */
export type ListPeriod = 'today' | 'week' | 'month' | 'all';

const DAY_MS = 86_400_000;

/** The stored-time bounds of a list period (`end` exclusive, absent for open-ended); null for `all`. */
export function listPeriodRange(period: ListPeriod, now: Date = new Date()): { start: string; end?: string } | null {
  switch (period) {
    case 'today':
      return localDaysToUtcRange(todayLocal(now));
    case 'week':
      return { start: sqlUtc(new Date(now.getTime() - 7 * DAY_MS)) };
    case 'month':
      return { start: sqlUtc(new Date(now.getTime() - 30 * DAY_MS)) };
    default:
      return null;
  }
}
