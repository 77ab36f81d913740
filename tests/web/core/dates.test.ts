import { afterEach, describe, expect, test } from 'vitest';
import { restoreTimeZone } from '../../support/timeZone';
import {
  listPeriodRange,
  localDateOfStored,
  localDateTimeOfStored,
  localHourOfStored,
  localDaysToUtcRange,
  localMonthToUtcRange,
  localYearToUtcRange,
  parseIsoDate,
  presetRange,
  todayLocal,
} from '../../../web/core/dates';

afterEach(restoreTimeZone);

test.each([
  // [zone, now, preset, from, to]
  ['UTC', '2025-06-10T09:00:00Z', 'today', '2025-06-10', '2025-06-10'],
  ['UTC', '2025-06-10T09:00:00Z', 'yesterday', '2025-06-09', '2025-06-09'],
  ['UTC', '2025-06-10T09:00:00Z', 'week', '2025-06-04', '2025-06-10'],
  ['UTC', '2025-06-10T09:00:00Z', 'month', '2025-06-01', '2025-06-10'],
  ['UTC', '2025-05-20T09:00:00Z', 'quarter', '2025-04-01', '2025-05-20'],
  ['UTC', '2025-12-31T09:00:00Z', 'quarter', '2025-10-01', '2025-12-31'],
  ['UTC', '2025-06-10T09:00:00Z', 'year', '2025-01-01', '2025-06-10'],
  ['UTC', '2024-03-01T09:00:00Z', 'yesterday', '2024-02-29', '2024-02-29'],
  // 01:30 on 11 June in Cairo (still 10 June in UTC): the shop's day has turned over.
  ['Africa/Cairo', '2025-06-10T22:30:00Z', 'today', '2025-06-11', '2025-06-11'],
  ['Africa/Cairo', '2025-06-10T22:30:00Z', 'yesterday', '2025-06-10', '2025-06-10'],
  ['Africa/Cairo', '2025-06-10T22:30:00Z', 'week', '2025-06-05', '2025-06-11'],
  ['Africa/Cairo', '2025-06-10T22:30:00Z', 'month', '2025-06-01', '2025-06-11'],
  // 00:30 on 1 January in Riyadh: a new year, quarter and month while UTC is still in December.
  ['Asia/Riyadh', '2024-12-31T21:30:00Z', 'year', '2025-01-01', '2025-01-01'],
  ['Asia/Riyadh', '2024-12-31T21:30:00Z', 'quarter', '2025-01-01', '2025-01-01'],
  ['Asia/Riyadh', '2024-12-31T21:30:00Z', 'yesterday', '2024-12-31', '2024-12-31'],
  // 20:00 on 31 March in Los Angeles (already 1 April in UTC): still the first quarter.
  ['America/Los_Angeles', '2025-04-01T03:00:00Z', 'today', '2025-03-31', '2025-03-31'],
  ['America/Los_Angeles', '2025-04-01T03:00:00Z', 'quarter', '2025-01-01', '2025-03-31'],
  // Across a daylight-saving change the dates stay whole days.
  ['America/New_York', '2024-03-11T03:30:00Z', 'yesterday', '2024-03-09', '2024-03-09'],
  ['America/New_York', '2024-03-11T03:30:00Z', 'week', '2024-03-04', '2024-03-10'],
] as const)('%s %s %s', (tz, now, key, from, to) => {
  process.env.TZ = tz;
  expect(presetRange(key, new Date(now))).toEqual({ from, to });
});

test('custom has no range of its own', () => {
  expect(presetRange('custom', new Date('2025-06-10T09:00:00Z'))).toBeNull();
});

test.each([
  ['2024-02-29', { year: 2024, month: 2, day: 29 }],
  ['2023-02-29', null],
  ['2024-1-05', null],
  ['', null],
])('parseIsoDate(%j)', (text, expected) => {
  expect(parseIsoDate(text)).toEqual(expected);
});

describe('local calendar bounds as UTC ranges', () => {
  test.each([
    // [zone, from, to, start, end]
    ['UTC', '2025-06-10', '2025-06-10', '2025-06-10 00:00:00', '2025-06-11 00:00:00'],
    ['Africa/Cairo', '2025-06-10', '2025-06-10', '2025-06-09 21:00:00', '2025-06-10 21:00:00'],
    ['Asia/Riyadh', '2025-01-01', '2025-12-31', '2024-12-31 21:00:00', '2025-12-31 21:00:00'],
    ['America/New_York', '2024-03-10', '2024-03-10', '2024-03-10 05:00:00', '2024-03-11 04:00:00'],
    ['America/New_York', '2024-12-31', '2024-12-31', '2024-12-31 05:00:00', '2025-01-01 05:00:00'],
  ] as const)('%s %s..%s', (tz, from, to, start, end) => {
    process.env.TZ = tz;
    expect(localDaysToUtcRange(from, to)).toEqual({ start, end });
  });

  test('months and years roll over on the local calendar', () => {
    process.env.TZ = 'Africa/Cairo';
    expect(localMonthToUtcRange(2025, 12)).toEqual({ start: '2025-11-30 22:00:00', end: '2025-12-31 22:00:00' });
    expect(localYearToUtcRange(2025)).toEqual({ start: '2024-12-31 22:00:00', end: '2025-12-31 22:00:00' });
  });

  test('a stored UTC time falls on its local date', () => {
    process.env.TZ = 'Asia/Riyadh';
    expect(localDateOfStored('2025-06-10 22:30:00')).toBe('2025-06-11');
    expect(todayLocal(new Date('2025-06-10T22:30:00Z'))).toBe('2025-06-11');
    process.env.TZ = 'America/Los_Angeles';
    expect(localDateOfStored('2025-06-10T03:00:00Z')).toBe('2025-06-09');
  });

  test.each([
    // [zone, stored, local hour]
    ['UTC', '2025-06-10 23:30:00', '23'],
    ['UTC', '2025-06-10 00:05:00', '00'],
    ['Africa/Cairo', '2025-06-10 21:30:00', '00'],
    ['Africa/Cairo', '2025-01-10 21:30:00', '23'],
    ['Asia/Kolkata', '2025-06-10 18:29:59', '23'],
  ] as const)('%s: %s falls in local hour %s', (tz, stored, hour) => {
    process.env.TZ = tz;
    expect(localHourOfStored(stored)).toBe(hour);
  });

  test('an impossible date is refused', () => {
    expect(() => localDaysToUtcRange('2025-02-30')).toThrow('Invalid date: 2025-02-30');
  });
});

describe('list periods', () => {
  test.each([
    // [zone, now, period, expected]: today is the local day; week and month are spans back from now.
    ['UTC', '2025-06-10T09:15:00Z', 'today', { start: '2025-06-10 00:00:00', end: '2025-06-11 00:00:00' }],
    // 00:30 on 11 June in Cairo: today began at 21:00 UTC on the 10th, not at UTC midnight.
    ['Africa/Cairo', '2025-06-10T21:30:00Z', 'today', { start: '2025-06-10 21:00:00', end: '2025-06-11 21:00:00' }],
    ['America/Los_Angeles', '2025-06-11T03:00:00Z', 'today', { start: '2025-06-10 07:00:00', end: '2025-06-11 07:00:00' }],
    ['Africa/Cairo', '2025-06-10T21:30:00Z', 'week', { start: '2025-06-03 21:30:00' }],
    ['Africa/Cairo', '2025-06-10T21:30:00Z', 'month', { start: '2025-05-11 21:30:00' }],
    ['Africa/Cairo', '2025-06-10T21:30:00Z', 'all', null],
  ] as const)('%s %s %s', (tz, now, period, expected) => {
    process.env.TZ = tz;
    expect(listPeriodRange(period, new Date(now))).toEqual(expected);
  });

  test('stored times are shown in local time', () => {
    process.env.TZ = 'Africa/Cairo';
    expect(localDateTimeOfStored('2025-06-10 21:30:59')).toBe('2025-06-11 00:30');
    process.env.TZ = 'America/New_York';
    expect(localDateTimeOfStored('2025-01-01 03:05:00')).toBe('2024-12-31 22:05');
    expect(localDateTimeOfStored(null)).toBe('');
    expect(localDateTimeOfStored('garbage')).toBe('');
  });
});
