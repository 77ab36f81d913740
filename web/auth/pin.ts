// The one place where PINs are hashed and checked. Every caller (sign-in, users screen, setup
// wizard, manager PIN pad) goes through here so they all agree on the stored form, which
// web/core/pinForm.ts describes.

import {
  PIN_HASH_ITERATIONS,
  PIN_KEY_BITS,
  PIN_SALT_BYTES,
  isPinDigits,
  parseSaltedPin,
  saltedPinText,
  storedPinKind,
} from '../core/pinForm';
import { deriveInWorker } from './pinPool';

export { PIN_HASH_ITERATIONS, isPinDigits, storedPinKind, type StoredPinKind } from '../core/pinForm';

export const PIN_LENGTH = 4;
export const OTP_LENGTH = 6;

const encoder = new TextEncoder();

function subtle(): SubtleCrypto {
  const c = globalThis.crypto;
  if (!c?.subtle) throw new Error('Web Crypto is not available');
  return c.subtle;
}

function toHex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Compares two byte strings without stopping at the first difference. */
function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let diff = 0;
  for (let i = 0; i < a.length; i++) diff |= a[i] ^ b[i];
  return diff === 0;
}

function sameText(a: string, b: string): boolean {
  return sameBytes(encoder.encode(a), encoder.encode(b));
}

/** Keeps only the digits of a typed or pasted text, at most `max` of them. */
export function pinDigitsOnly(text: string, max = PIN_LENGTH): string {
  return text.replace(/[^0-9]/g, '').slice(0, max);
}

/** The unsalted SHA-256 form that older rows hold (64 lower-case hex digits). */
export async function legacyPinDigest(pin: string): Promise<string> {
  const digest = await subtle().digest('SHA-256', encoder.encode(pin));
  return toHex(new Uint8Array(digest));
}

/** The derivation on this thread. */
async function deriveHere(pin: string, salt: Uint8Array, iterations: number): Promise<Uint8Array> {
  const key = await subtle().importKey('raw', encoder.encode(pin), 'PBKDF2', false, ['deriveBits']);
  const bits = await subtle().deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations },
    key,
    PIN_KEY_BITS,
  );
  return new Uint8Array(bits);
}

/** Hashes a PIN into its stored form: salted PBKDF2-SHA-256 with a fresh random salt. */
export async function hashPin(pin: string): Promise<string> {
  const salt = globalThis.crypto.getRandomValues(new Uint8Array(PIN_SALT_BYTES));
  const key = await derive(pin, salt, PIN_HASH_ITERATIONS);
  return saltedPinText({ iterations: PIN_HASH_ITERATIONS, salt, key });
}

/** The derivation in a worker when one can run, else here; an abort drops it before it starts. */
async function derive(pin: string, salt: Uint8Array, iterations: number, signal?: AbortSignal): Promise<Uint8Array> {
  const inWorker = deriveInWorker(pin, salt, iterations, PIN_KEY_BITS, signal);
  if (inWorker) {
    try {
      return await inWorker;
    } catch (e) {
      if (signal?.aborted) throw e;
    }
  }
  return deriveHere(pin, salt, iterations);
}

/**
 * How a typed PIN matches a stored value: 'hash' (the salted form or the older SHA-256 form),
 * 'plain' (the row holds the digits themselves), or null for no match. An empty stored value
 * never matches.
 */
export type PinMatch = 'hash' | 'plain' | null;

export async function verifyPin(pin: string, stored: string | null | undefined, signal?: AbortSignal): Promise<PinMatch> {
  const s = stored ?? '';
  if (!isPinDigits(pin)) return null;
  switch (storedPinKind(s)) {
    case 'salted': {
      const parsed = parseSaltedPin(s)!;
      const key = await derive(pin, parsed.salt, parsed.iterations, signal);
      return sameBytes(key, parsed.key) ? 'hash' : null;
    }
    case 'legacy-hash':
      return sameText(await legacyPinDigest(pin), s) ? 'hash' : null;
    case 'plain':
      return sameText(pin, s) ? 'plain' : null;
    default:
      return null;
  }
}

/** True when a stored value should be rewritten in the salted form after a successful check. */
export function pinNeedsUpgrade(stored: string | null | undefined): boolean {
  const kind = storedPinKind(stored);
  return kind === 'legacy-hash' || kind === 'plain';
}

export interface PinHolder {
  pin: string | null | undefined;
}

export interface PinOwner<T> {
  user: T;
  /** The row's stored value is an older form and should be rewritten with hashPin. */
  needsUpgrade: boolean;
}

/**
 * Finds the user a typed PIN belongs to. A row whose hash matches wins over a row that holds the
 * plain digits; within each kind the first row in the given order wins. The rows are checked side
 * by side and read in order, so the search ends at the first hash match once every row before it
 * is known not to match; checks not yet started are then dropped.
 */
export async function findUserByPin<T extends PinHolder>(users: readonly T[], pin: string): Promise<PinOwner<T> | null> {
  if (!isPinDigits(pin)) return null;
  const stop = new AbortController();
  const matches = users.map((u) => verifyPin(pin, u.pin, stop.signal).catch((): PinMatch => null));
  let plain = -1;
  try {
    for (let i = 0; i < users.length; i++) {
      const match = await matches[i];
      if (match === 'hash') return { user: users[i], needsUpgrade: pinNeedsUpgrade(users[i].pin) };
      if (match === 'plain' && plain < 0) plain = i;
    }
  } finally {
    stop.abort();
  }
  return plain < 0 ? null : { user: users[plain], needsUpgrade: pinNeedsUpgrade(users[plain].pin) };
}
