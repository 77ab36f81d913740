// The stored form of a PIN (column users.pin) and what a stored value is. Sign-in and the users
// screen write and check PINs through web/auth; what arrives from another till is checked here too,
// so both agree on the form without sync depending on sign-in.
//
//   pbkdf2-sha256$<iterations>$<salt, base64>$<derived key, base64>   — the form this program writes
// Older rows may still hold the unsalted SHA-256 of the PIN (64 lower-case hex digits) or the
// plain digits; sign-in accepts both and rewrites them in the salted form.

export const PIN_SCHEME = 'pbkdf2-sha256';
/** Work factor of new hashes; stored in each hash, so it can be raised later. */
export const PIN_HASH_ITERATIONS = 310_000;
export const PIN_SALT_BYTES = 16;
export const PIN_KEY_BITS = 256;
/** Refuse absurd work factors read from a row, so a bad value cannot freeze the screen. */
const MAX_ITERATIONS = 5_000_000;

/** True for exactly four ASCII digits. */
export function isPinDigits(text: string): boolean {
  return /^[0-9]{4}$/.test(text);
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

export interface SaltedPin {
  iterations: number;
  salt: Uint8Array;
  key: Uint8Array;
}

/** The text of a salted PIN. */
export function saltedPinText({ iterations, salt, key }: SaltedPin): string {
  return `${PIN_SCHEME}$${iterations}$${toBase64(salt)}$${toBase64(key)}`;
}

/** The parts of a stored salted PIN, or null when the text is not one that can be checked. */
export function parseSaltedPin(stored: string): SaltedPin | null {
  const parts = stored.split('$');
  if (parts.length !== 4 || parts[0] !== PIN_SCHEME) return null;
  if (!/^[1-9][0-9]{0,7}$/.test(parts[1])) return null;
  const iterations = Number(parts[1]);
  if (iterations > MAX_ITERATIONS) return null;
  const salt = fromBase64(parts[2]);
  const key = fromBase64(parts[3]);
  if (!salt || !key || salt.length === 0 || key.length !== PIN_KEY_BITS / 8) return null;
  return { iterations, salt, key };
}

/** What a stored PIN value is. */
export type StoredPinKind = 'salted' | 'legacy-hash' | 'plain' | 'empty' | 'unknown';

export function storedPinKind(stored: string | null | undefined): StoredPinKind {
  const s = stored ?? '';
  if (s === '') return 'empty';
  if (s.startsWith(`${PIN_SCHEME}$`)) return parseSaltedPin(s) ? 'salted' : 'unknown';
  if (/^[0-9a-f]{64}$/.test(s)) return 'legacy-hash';
  if (isPinDigits(s)) return 'plain';
  return 'unknown';
}

/**
 * True only for a salted PIN exactly as this program writes it: its work factor, salt and key
 * lengths and their encoding. A value another writer chose (a far larger work factor, say) may be
 * checkable, yet costs every sign-in that has to try it.
 */
export function isOwnSaltedPin(stored: string): boolean {
  const parsed = parseSaltedPin(stored);
  return (
    parsed !== null &&
    parsed.iterations === PIN_HASH_ITERATIONS &&
    parsed.salt.length === PIN_SALT_BYTES &&
    saltedPinText(parsed) === stored
  );
}
