// Calendar dates as the tables keep them: ISO year-month-day of the UTC day.

/** The UTC calendar date of a moment as year-month-day. */
export function utcDateString(moment: Date): string {
  return moment.toISOString().slice(0, 10);
}

/** Today as the UTC calendar date, the day boundary of the times stored in the tables. */
export function todayUtc(now: Date = new Date()): string {
  return utcDateString(now);
}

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
 * The range of a preset: each end is worked out on the local calendar at the current time of
 * day and written as the UTC date of that moment. Null for `custom`, which has no range.
 */
export function presetRange(key: DatePresetKey, now: Date = new Date()): { from: string; to: string } | null {
  const shifted = (mutate: (d: Date) => void) => {
    const d = new Date(now.getTime());
    mutate(d);
    return utcDateString(d);
  };
  const today = utcDateString(now);
  switch (key) {
    case 'today':
      return { from: today, to: today };
    case 'yesterday': {
      const y = shifted((d) => d.setDate(d.getDate() - 1));
      return { from: y, to: y };
    }
    case 'week':
      return { from: shifted((d) => d.setDate(d.getDate() - 6)), to: today };
    case 'month':
      return { from: shifted((d) => d.setDate(1)), to: today };
    case 'quarter':
      return { from: shifted((d) => d.setMonth(Math.floor(d.getMonth() / 3) * 3, 1)), to: today };
    case 'year':
      return { from: shifted((d) => d.setMonth(0, 1)), to: today };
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
