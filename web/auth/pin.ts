// The one place where PINs are hashed and checked. Every caller (sign-in, users screen, setup
// wizard, manager PIN pad) goes through here so they all agree on the stored form.
//
// Stored form of a PIN (column users.pin):
//   pbkdf2-sha256$<iterations>$<salt, base64>$<derived key, base64>   — written by hashPin
// Older rows may still hold the unsalted SHA-256 of the PIN (64 lower-case hex digits) or the
// plain digits; both are accepted and rewritten to the salted form at the next sign-in.

import { deriveInWorker } from './pinPool';

export const PIN_LENGTH = 4;
export const OTP_LENGTH = 6;

const SCHEME = 'pbkdf2-sha256';
/** Work factor of new hashes; stored in each hash, so it can be raised later. */
export const PIN_HASH_ITERATIONS = 310_000;
const SALT_BYTES = 16;
const KEY_BITS = 256;
/** Refuse absurd work factors read from a row, so a bad value cannot freeze the screen. */
const MAX_ITERATIONS = 5_000_000;

const encoder = new TextEncoder();

function subtle(): SubtleCrypto {
  const c = globalThis.crypto;
  if (!c?.subtle) throw new Error('Web Crypto is not available');
  return c.subtle;
}

function toBase64(bytes: Uint8Array): string {
  let s = '';
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s);
}

function fromBase64(text: string): Uint8Array | null {
  try {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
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

/** True for exactly four ASCII digits. */
export function isPinDigits(text: string): boolean {
  return /^[0-9]{4}$/.test(text);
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
    KEY_BITS,
  );
  return new Uint8Array(bits);
}

/** Hashes a PIN into its stored form: salted PBKDF2-SHA-256 with a fresh random salt. */
export async function hashPin(pin: string): Promise<string> {
  const salt = globalThis.crypto.getRandomValues(new Uint8Array(SALT_BYTES));
  const key = await derive(pin, salt, PIN_HASH_ITERATIONS);
  return `${SCHEME}$${PIN_HASH_ITERATIONS}$${toBase64(salt)}$${toBase64(key)}`;
}

/** The derivation in a worker when one can run, else here; an abort drops it before it starts. */
async function derive(pin: string, salt: Uint8Array, iterations: number, signal?: AbortSignal): Promise<Uint8Array> {
  const inWorker = deriveInWorker(pin, salt, iterations, KEY_BITS, signal);
  if (inWorker) {
    try {
      return await inWorker;
    } catch (e) {
      if (signal?.aborted) throw e;
    }
  }
  return deriveHere(pin, salt, iterations);
}

interface ParsedHash {
  iterations: number;
  salt: Uint8Array;
  key: Uint8Array;
}

function parseHash(stored: string): ParsedHash | null {
  const parts = stored.split('$');
  if (parts.length !== 4 || parts[0] !== SCHEME) return null;
  if (!/^[1-9][0-9]{0,7}$/.test(parts[1])) return null;
  const iterations = Number(parts[1]);
  if (iterations > MAX_ITERATIONS) return null;
  const salt = fromBase64(parts[2]);
  const key = fromBase64(parts[3]);
  if (!salt || !key || salt.length === 0 || key.length !== KEY_BITS / 8) return null;
  return { iterations, salt, key };
}

/** What a stored PIN value is. */
export type StoredPinKind = 'salted' | 'legacy-hash' | 'plain' | 'empty' | 'unknown';

export function storedPinKind(stored: string | null | undefined): StoredPinKind {
  const s = stored ?? '';
  if (s === '') return 'empty';
  if (s.startsWith(`${SCHEME}$`)) return parseHash(s) ? 'salted' : 'unknown';
  if (/^[0-9a-f]{64}$/.test(s)) return 'legacy-hash';
  if (isPinDigits(s)) return 'plain';
  return 'unknown';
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
      const parsed = parseHash(s)!;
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
