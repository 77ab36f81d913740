// PIN hashing and checking: the stored forms every caller must agree on, and the wrong-PIN wait.
import { describe, expect, test } from 'vitest';
import {
  findUserByPin,
  hashPin,
  legacyPinDigest,
  pinDigitsOnly,
  pinNeedsUpgrade,
  storedPinKind,
  verifyPin,
} from '../../../web/auth/pin';
import { createPinAttemptGuard, LONGEST_PIN_WAIT_MS, pinWaitAfterFailures } from '../../../web/auth/pinAttempts';

const LEGACY_1234 = '03ac674216f3e15c761ee1a5e255f067953623c8b388b4459e13f978d7c846f4';

describe('hashPin', () => {
  test('writes a self-describing salted PBKDF2 form, different every time, never the digits or the bare digest', async () => {
    const a = await hashPin('1234');
    const b = await hashPin('1234');
    expect(a).toMatch(/^pbkdf2-sha256\$\d{6,}\$[A-Za-z0-9+/=]+\$[A-Za-z0-9+/=]+$/);
    expect(a).not.toBe(b);
    expect(a).not.toContain('1234$');
    expect(a).not.toContain(LEGACY_1234);
    expect(Number(a.split('$')[1])).toBeGreaterThanOrEqual(100_000);
  });

  test('the older digest form is the unsalted SHA-256 hex', async () => {
    expect(await legacyPinDigest('1234')).toBe(LEGACY_1234);
  });
});

describe('verifyPin', () => {
  test.each([
    { stored: 'salted 1234', typed: '1234', match: 'hash', upgrade: false },
    { stored: 'salted 1234', typed: '1235', match: null, upgrade: false },
    { stored: LEGACY_1234, typed: '1234', match: 'hash', upgrade: true },
    { stored: LEGACY_1234, typed: '4321', match: null, upgrade: true },
    { stored: '1234', typed: '1234', match: 'plain', upgrade: true },
    { stored: '1234', typed: '1243', match: null, upgrade: true },
    { stored: '', typed: '1234', match: null, upgrade: false },
    { stored: '', typed: '', match: null, upgrade: false },
    { stored: '12345', typed: '1234', match: null, upgrade: false },
    { stored: LEGACY_1234.toUpperCase(), typed: '1234', match: null, upgrade: false },
    { stored: 'pbkdf2-sha256$abc$AAAA$AAAA', typed: '1234', match: null, upgrade: false },
    // A work factor far beyond any we write is refused instead of freezing the screen.
    { stored: 'pbkdf2-sha256$99999999$AAAAAAAAAAAAAAAAAAAAAA==$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=', typed: '1234', match: null, upgrade: false },
  ])('stored $stored, typed "$typed" → $match', async ({ stored, typed, match, upgrade }) => {
    const value = stored === 'salted 1234' ? await hashPin('1234') : stored;
    expect(await verifyPin(typed, value)).toBe(match);
    expect(pinNeedsUpgrade(value)).toBe(upgrade);
  });

  test('a typed value that is not four digits never matches, even when stored so', async () => {
    expect(await verifyPin('12a4', '12a4')).toBeNull();
    expect(await verifyPin('123', '123')).toBeNull();
    expect(await verifyPin('123456', '123456')).toBeNull();
    expect(storedPinKind(null)).toBe('empty');
  });
});

describe('findUserByPin', () => {
  test('a hash match wins over an earlier plain match; among equals the first row wins', async () => {
    const users = [
      { id: 1, pin: '' },
      { id: 2, pin: '5555' },
      { id: 3, pin: await hashPin('5555') },
      { id: 4, pin: LEGACY_1234 },
      { id: 5, pin: await hashPin('1234') },
    ];
    expect(await findUserByPin(users, '5555')).toEqual({ user: users[2], needsUpgrade: false });
    expect(await findUserByPin(users, '1234')).toEqual({ user: users[3], needsUpgrade: true });
    expect(await findUserByPin(users.slice(0, 2), '5555')).toEqual({ user: users[1], needsUpgrade: true });
    expect(await findUserByPin(users, '0000')).toBeNull();
    expect(await findUserByPin(users, '')).toBeNull();
  });
});

test('typed or pasted text keeps only its first four digits', () => {
  expect(pinDigitsOnly('a1b2c3d4e5')).toBe('1234');
  expect(pinDigitsOnly('abcd')).toBe('');
  expect(pinDigitsOnly('١٢٣٤')).toBe('');
  expect(pinDigitsOnly('98765432', 6)).toBe('987654');
});

/** A storage kept in a Map, as the guard uses local storage; `data` shows what it holds. */
function memoryStore() {
  const data = new Map<string, string>();
  const store = {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  };
  return { data, store };
}

describe('wrong-PIN wait', () => {
  test.each([
    [1, 0], [4, 0], [5, 30_000], [6, 60_000], [7, 120_000], [8, 240_000], [9, 300_000], [50, 300_000],
  ])('after %i wrong PINs in a row the wait is %i ms', (failures, wait) => {
    expect(pinWaitAfterFailures(failures)).toBe(wait);
  });

  test('the count survives a new guard on the same store and a correct PIN clears it', () => {
    const { data, store } = memoryStore();
    const t0 = 1_000_000;
    const guard = createPinAttemptGuard('attempts', store);
    for (let i = 0; i < 4; i++) expect(guard.recordFailure(t0)).toBe(0);
    expect(guard.remainingMs(t0)).toBe(0);
    expect(guard.recordFailure(t0)).toBe(30_000);

    const reopened = createPinAttemptGuard('attempts', store);
    expect(reopened.failures()).toBe(5);
    expect(reopened.remainingMs(t0 + 10_000)).toBe(20_000);
    expect(reopened.remainingMs(t0 + 30_000)).toBe(0);
    expect(reopened.recordFailure(t0 + 30_000)).toBe(60_000);

    reopened.recordSuccess();
    expect(data.has('attempts')).toBe(false);
    expect(createPinAttemptGuard('attempts', store).failures()).toBe(0);
  });

  test('a stored end further ahead than the longest wait (the clock set back) waits the longest wait from now', () => {
    const { data, store } = memoryStore();
    const t0 = 10_000_000_000;
    const guard = createPinAttemptGuard('attempts', store);
    for (let i = 0; i < 9; i++) guard.recordFailure(t0);
    expect(guard.remainingMs(t0)).toBe(LONGEST_PIN_WAIT_MS);
    // The clock goes back a day: the wait is capped, not a day and five minutes.
    const earlier = t0 - 86_400_000;
    expect(guard.remainingMs(earlier)).toBe(LONGEST_PIN_WAIT_MS);
    expect(createPinAttemptGuard('attempts', store).remainingMs(earlier + 1_000)).toBe(LONGEST_PIN_WAIT_MS - 1_000);
    expect(guard.remainingMs(earlier + LONGEST_PIN_WAIT_MS)).toBe(0);
    // A hand-edited end far ahead is capped the same way.
    data.set('attempts', JSON.stringify({ failures: 6, until: t0 + 365 * 86_400_000 }));
    expect(createPinAttemptGuard('attempts', store).remainingMs(t0)).toBe(LONGEST_PIN_WAIT_MS);
  });

  test('an unreadable stored count starts from zero', () => {
    const store = { getItem: () => '{broken', setItem: () => {}, removeItem: () => {} };
    expect(createPinAttemptGuard('attempts', store).failures()).toBe(0);
  });
});
