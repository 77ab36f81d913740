import { afterEach, describe, expect, test, vi } from 'vitest';
import { restoreTimeZone } from '../../support/timeZone';
import {
  formatFullDate,
  formatHijriDate,
  formatHijriTabular,
  getHijriDate,
  getHijriYear,
  toHijriTabular,
} from '../../../web/core/hijri';

const ZONES = ['UTC', 'America/Los_Angeles', 'Pacific/Kiritimati', 'Pacific/Pago_Pago', 'Africa/Cairo', 'Europe/London'];
afterEach(() => {
  restoreTimeZone();
  vi.useRealTimers();
});

describe('tabular calendar', () => {
  test.each([
    [11, 3, 2024, { day: 1, month: 9, year: 1445, monthName: 'رمضان' }],
    [1, 1, 2000, { day: 24, month: 9, year: 1420, monthName: 'رمضان' }],
    [15, 7, 2024, { day: 8, month: 1, year: 1446, monthName: 'محرم' }],
    [5, 3, 2025, { day: 5, month: 9, year: 1446, monthName: 'رمضان' }],
  ])('%i/%i/%i in every time zone', (d, m, y, expected) => {
    for (const tz of ZONES) {
      process.env.TZ = tz;
      expect(toHijriTabular(d, m, y), tz).toEqual(expected);
    }
  });

  test('an ISO date text names its calendar date whatever the zone; a moment gives its local day', () => {
    for (const tz of ZONES) {
      process.env.TZ = tz;
      expect(formatHijriTabular('2024-03-11'), tz).toBe('1 رمضان 1445 هـ');
      // Local noon of 11 March 2024 and local 00:30 on the day of a daylight-saving change.
      expect(formatHijriTabular(new Date(2024, 2, 11, 12)), tz).toBe('1 رمضان 1445 هـ');
      expect(formatHijriTabular(new Date(2024, 2, 10, 0, 30)), tz).toBe('29 شعبان 1445 هـ');
    }
  });

  test.each(['', '   ', 'not a date', '2024-02-30', '2024-13-01'])('%j gives the empty text', (v) => {
    expect(formatHijriTabular(v)).toBe('');
  });

  test('an invalid Date and null give the empty text', () => {
    expect(formatHijriTabular(new Date(NaN))).toBe('');
    expect(formatHijriTabular(null)).toBe('');
  });
});

describe('Umm al-Qura calendar', () => {
  test('full date of Wednesday 5 March 2025', () => {
    process.env.TZ = 'Africa/Cairo';
    expect(formatFullDate(new Date(2025, 2, 5, 23, 30))).toBe('الأربعاء 5 رمضان 1446 هـ — 5 مارس 2025 م');
    expect(formatFullDate('2025-03-05')).toBe('الأربعاء 5 رمضان 1446 هـ — 5 مارس 2025 م');
  });

  test('range ends and the date out of range', () => {
    expect(getHijriDate(new Date(1924, 7, 1))).toEqual({
      year: 1343,
      month: 1,
      day: 1,
      monthName: 'محرم',
      monthNameEn: 'Muharram',
    });
    expect(getHijriDate(new Date(2077, 10, 16))).toMatchObject({ year: 1500, month: 12, day: 30, monthNameEn: 'Dhul-Hijjah' });
    expect(() => getHijriDate(new Date(1924, 6, 31))).toThrow('date out of range');
    expect(() => formatFullDate(new Date(2077, 10, 17))).toThrow('date out of range');
  });

  test('the two calendars may name different days', () => {
    expect(formatHijriTabular('2024-07-15')).toBe('8 محرم 1446 هـ');
    expect(formatHijriDate(new Date(2024, 6, 15))).toBe('9 محرم 1446');
  });

  test('defaults to today on the local calendar', () => {
    process.env.TZ = 'Asia/Riyadh';
    vi.useFakeTimers();
    // 22:30 UTC on 4 March is already 5 March in Riyadh.
    vi.setSystemTime(new Date('2025-03-04T22:30:00Z'));
    expect(formatHijriDate()).toBe('5 رمضان 1446');
    expect(formatFullDate()).toBe('الأربعاء 5 رمضان 1446 هـ — 5 مارس 2025 م');
    expect(getHijriYear()).toBe(1446);
  });
});
