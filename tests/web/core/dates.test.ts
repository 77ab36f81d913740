import { afterEach, expect, test } from 'vitest';
import { parseIsoDate, presetRange, todayUtc } from '../../../web/core/dates';

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
});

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
  // 01:30 in Cairo on 11 June is still 10 June in UTC: "today" is the UTC date, and the
  // first of the local month taken at this time of day is 31 May in UTC.
  ['Africa/Cairo', '2025-06-10T22:30:00Z', 'today', '2025-06-10', '2025-06-10'],
  ['Africa/Cairo', '2025-06-10T22:30:00Z', 'week', '2025-06-04', '2025-06-10'],
  ['Africa/Cairo', '2025-06-10T22:30:00Z', 'month', '2025-05-31', '2025-06-10'],
  // Across a daylight-saving change the time of day is kept in local time.
  ['America/New_York', '2024-03-11T12:00:00Z', 'yesterday', '2024-03-10', '2024-03-10'],
] as const)('%s %s %s', (tz, now, key, from, to) => {
  process.env.TZ = tz;
  expect(presetRange(key, new Date(now))).toEqual({ from, to });
});

test('custom has no range of its own', () => {
  expect(presetRange('custom', new Date('2025-06-10T09:00:00Z'))).toBeNull();
});

test('today is the UTC calendar date', () => {
  process.env.TZ = 'Asia/Tokyo';
  expect(todayUtc(new Date('2025-03-04T23:30:00Z'))).toBe('2025-03-04');
});

test.each([
  ['2024-02-29', { year: 2024, month: 2, day: 29 }],
  ['2023-02-29', null],
  ['2024-1-05', null],
  ['', null],
])('parseIsoDate(%j)', (text, expected) => {
  expect(parseIsoDate(text)).toEqual(expected);
});
