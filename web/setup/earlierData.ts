// The wizard's start check for data of an earlier installation, and the checks of its two ways on.
import { getDb } from '../core/db';
import { createPinAttemptGuard, pinWaitText, verifyPin } from '../auth';

export interface EarlierDataSummary {
  products: number;
  invoices: number;
  /** Users other than user 1. */
  users: number;
  storeName: string;
}

function count(rows: { c?: unknown }[]): number {
  const c = Number(rows[0]?.c ?? 0);
  return Number.isFinite(c) ? c : 0;
}

/**
 * Counts the earlier data. Gives the summary when there are products or invoices, otherwise
 * null (the wizard then shows its steps); a failed count also gives null. Only reads.
 */
export async function checkEarlierData(): Promise<EarlierDataSummary | null> {
  let products: number;
  let invoices: number;
  let users: number;
  try {
    const db = await getDb();
    products = count(await db.select('SELECT COUNT(*) as c FROM products'));
    invoices = count(await db.select('SELECT COUNT(*) as c FROM invoices'));
    users = count(await db.select('SELECT COUNT(*) as c FROM users WHERE id > 1'));
  } catch {
    return null;
  }
  if (products + invoices <= 0) return null;
  let storeName = '';
  try {
    const db = await getDb();
    const rows = await db.select<{ value?: unknown }>("SELECT value FROM settings WHERE key = 'store_name'");
    storeName = typeof rows[0]?.value === 'string' ? rows[0].value : '';
  } catch {
    storeName = '';
  }
  return { products, invoices, users, storeName };
}

/** Stored PINs of the active administrators that have one; wiping asks for one of them. */
export async function activeAdminPins(): Promise<string[]> {
  const db = await getDb();
  const rows = await db.select<{ pin?: unknown }>(
    "SELECT pin FROM users WHERE role = 'admin' AND is_active = 1 AND pin IS NOT NULL AND pin != ''",
  );
  return rows.map((r) => String(r.pin ?? '')).filter((p) => p !== '');
}

/** True when the typed PIN belongs to one of the given stored PINs. */
export async function pinMatchesAny(pin: string, stored: readonly string[]): Promise<boolean> {
  const matches = await Promise.all(stored.map((s) => verifyPin(pin, s).catch(() => null)));
  return matches.some((m) => m !== null);
}

export const WRONG_WIPE_PIN = 'رمز PIN غير صحيح';

/** Wrong PINs at the wipe prompt wait like sign-in, so the prompt cannot be used to try every PIN. */
export const wipePinGuard = createPinAttemptGuard('pos-wipe-pin-attempts');

/** Checks the PIN typed at the wipe prompt against the administrators' stored PINs, under the wait. */
export async function checkWipePin(pin: string, stored: readonly string[]): Promise<{ ok: true } | { ok: false; error: string }> {
  const waiting = wipePinGuard.remainingMs();
  if (waiting > 0) return { ok: false, error: pinWaitText(waiting) };
  if (!(await pinMatchesAny(pin, stored))) {
    const wait = wipePinGuard.recordFailure();
    return { ok: false, error: wait > 0 ? pinWaitText(wait) : WRONG_WIPE_PIN };
  }
  wipePinGuard.recordSuccess();
  return { ok: true };
}
