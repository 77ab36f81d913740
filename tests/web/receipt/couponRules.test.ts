// Coupon codes: the generator's alphabet, default dates, expiry and use limits.
import { afterEach, describe, expect, test } from 'vitest';
import { restoreTimeZone, setTimeZone } from '../../support/timeZone';
import {
  COUPON_ALPHABET,
  couponValueText,
  emptyCouponForm,
  generateCouponCode,
  isCouponExpired,
  isCouponUsedUp,
} from '../../../web/pages/sales/DiscountsPage';

test('generated codes are 8 characters of the alphabet, never I, O, 0 or 1, and use all of it', () => {
  expect(COUPON_ALPHABET).toHaveLength(32);
  const seen = new Set<string>();
  for (let i = 0; i < 2000; i++) {
    const code = generateCouponCode();
    expect(code).toMatch(/^[A-HJ-NP-Z2-9]{8}$/);
    for (const ch of code) seen.add(ch);
  }
  expect([...seen].sort().join('')).toBe([...COUPON_ALPHABET].sort().join(''));
});

describe('new form dates are local calendar dates, 30 days apart', () => {
  afterEach(restoreTimeZone);
  test.each([
    ['UTC', '2025-01-31T10:00:00Z', '2025-01-31', '2025-03-02'],
    ['UTC', '2024-01-31T10:00:00Z', '2024-01-31', '2024-03-01'],
    // 01:30 on 2 June in Riyadh, still 1 June in UTC.
    ['Asia/Riyadh', '2025-06-01T22:30:00Z', '2025-06-02', '2025-07-02'],
    // 19:00 on 31 May in Los Angeles, already 1 June in UTC.
    ['America/Los_Angeles', '2025-06-01T02:00:00Z', '2025-05-31', '2025-06-30'],
  ])('%s, opened at %s', (tz, moment, start, end) => {
    setTimeZone(tz);
    const form = emptyCouponForm(new Date(moment));
    expect([form.start_date, form.end_date]).toEqual([start, end]);
    expect(form).toMatchObject({ name: '', code: '', type: 'percentage', value: 0, min_purchase: 0, max_uses: 0, is_active: 1 });
  });
});

test.each([
  ['2024-05-01', '2024-05-01T00:00:01Z', true],
  ['2024-05-01', '2024-04-30T23:59:59Z', false],
  ['2024-04-30', '2024-05-01T12:00:00Z', true],
  ['', '2030-01-01T00:00:00Z', false],
  [null, '2030-01-01T00:00:00Z', false],
])('end date %j at %s is expired: %s', (end, now, expired) => {
  expect(isCouponExpired({ end_date: end }, Date.parse(now))).toBe(expired);
});

test.each([
  [5, 5, true],
  [5, 4, false],
  [5, 6, true],
  [0, 1000, false],
])('max %i with %i uses is used up: %s', (max, used, usedUp) => {
  expect(isCouponUsedUp({ max_uses: max, used_count: used })).toBe(usedUp);
});

test.each([
  ['percentage', 150, '150%'],
  ['fixed', 25, '25 EGP'],
  ['anything', 5, '5 EGP'],
])('a %s value of %i shows %s', (type, value, text) => {
  expect(couponValueText({ type, value })).toBe(text);
});
