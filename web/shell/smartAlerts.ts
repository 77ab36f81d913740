// Smart alerts: five read-only checks on the database (stock, credit limits, high debts, a long
// open shift, unsold stock), evaluated one after another.
import { getDb, type Database } from '../core/db';
import { numberText, toNumber } from '../core/format';
import { THIS_TILLS_SHIFT } from '../pages/finance';

export type SmartAlertType = 'danger' | 'warning' | 'info';

export interface SmartAlert {
  id: string;
  type: SmartAlertType;
  title: string;
  message: string;
  icon: string;
}

export const SMART_ALERTS_REFRESH_MS = 1_800_000;
const HOUR_MS = 3_600_000;

/** A whole number, rounded, without digit grouping. */
const whole = (value: unknown) => String(Math.round(toNumber(value)));
/** A number as stored, in its shortest decimal form. */
const asStored = (value: unknown) => numberText(toNumber(value));

/**
 * A stored `datetime('now')` text is UTC without a zone; a text that carries its own zone is
 * read as written. NaN when the text is no date.
 */
export function storedTimeMs(text: unknown): number {
  const s = String(text ?? '').trim();
  const m = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)$/.exec(s);
  if (m) return Date.parse(`${m[1]}T${m[2]}Z`);
  if (/^\d{4}-\d{2}-\d{2}$/.test(s)) return Date.parse(`${s}T00:00:00Z`);
  return s ? Date.parse(s) : NaN;
}

type Check = (db: Database, now: number) => Promise<SmartAlert[]>;

const stockCheck: Check = async (db) => {
  const rows = await db.select<{ name_ar: string; stock_qty: number; min_stock: number }>(
    `SELECT name_ar, stock_qty, min_stock FROM products
     WHERE is_active = 1 AND ((min_stock > 0 AND stock_qty <= min_stock) OR (stock_qty > 0 AND stock_qty <= 3))
     ORDER BY stock_qty ASC LIMIT 10`,
  );
  return rows.map((r) => {
    const out = toNumber(r.stock_qty) <= 0;
    return {
      id: `stock-${r.name_ar}`,
      type: out ? 'danger' : 'warning',
      title: out ? '🔴 نفد المخزون!' : '⚠️ مخزون منخفض',
      icon: out ? '🚨' : '📦',
      message: `${r.name_ar} — المتبقي: ${asStored(r.stock_qty)}`,
    };
  });
};

const creditLimitCheck: Check = async (db) => {
  const rows = await db.select<{ name: string; balance: number; credit_limit: number }>(
    `SELECT name, balance, credit_limit FROM customers
     WHERE credit_limit > 0 AND balance > credit_limit ORDER BY balance DESC LIMIT 5`,
  );
  return rows.map((r) => ({
    id: `debt-${r.name}`,
    type: 'danger' as const,
    title: '🔴 تجاوز حد الائتمان',
    icon: '💳',
    message: `${r.name} — الدين: ${whole(r.balance)} / الحد: ${whole(r.credit_limit)}`,
  }));
};

const highDebtCheck: Check = async (db) => {
  const rows = await db.select<{ name: string; balance: number }>(
    `SELECT name, balance FROM customers
     WHERE balance > 1000 AND (credit_limit = 0 OR credit_limit IS NULL) ORDER BY balance DESC LIMIT 5`,
  );
  return rows.map((r) => ({
    id: `highdebt-${r.name}`,
    type: 'warning' as const,
    title: '⚠️ مديونية عالية',
    icon: '💰',
    message: `${r.name} — ${whole(r.balance)} بدون حد ائتمان`,
  }));
};

const longShiftCheck: Check = async (db, now) => {
  const rows = await db.select<{ id: number; opened_at: string }>(
    `SELECT id, opened_at FROM shifts WHERE status = 'open' AND ${THIS_TILLS_SHIFT} ORDER BY id DESC LIMIT 1`,
  );
  const shift = rows[0];
  if (!shift) return [];
  const opened = storedTimeMs(shift.opened_at);
  if (Number.isNaN(opened)) return [];
  const hours = (now - opened) / HOUR_MS;
  if (!(hours > 12)) return [];
  return [
    {
      id: `shift-${shift.id}`,
      type: 'warning',
      title: '⏰ وردية طويلة',
      icon: '🕐',
      message: `الوردية مفتوحة من ${Math.floor(hours)} ساعة — حان وقت الإقفال`,
    },
  ];
};

const deadStockCheck: Check = async (db) => {
  // Lines whose product was deleted carry no product id; NOT IN must not see their NULL.
  const rows = await db.select<{ name_ar: string; stock_qty: number }>(
    `SELECT name_ar, stock_qty FROM products
     WHERE is_active = 1 AND stock_qty > 0 AND id NOT IN (
       SELECT ii.product_id FROM invoice_items ii JOIN invoices i ON i.id = ii.invoice_id
       WHERE i.created_at >= datetime('now', '-30 days') AND i.status = 'completed' AND ii.product_id IS NOT NULL)
     LIMIT 5`,
  );
  return rows.map((r) => ({
    id: `dead-${r.name_ar}`,
    type: 'info' as const,
    title: '💤 منتج بدون حركة',
    icon: '📊',
    message: `${r.name_ar} (${asStored(r.stock_qty)} وحدة) — بدون مبيعات لمدة 30 يوم`,
  }));
};

const CHECKS: Check[] = [stockCheck, creditLimitCheck, highDebtCheck, longShiftCheck, deadStockCheck];

/**
 * Runs the five checks in order and gives their alerts in that order. Fails only when the
 * database cannot be opened; a failing check contributes nothing.
 */
export async function loadSmartAlerts(now: number = Date.now()): Promise<SmartAlert[]> {
  const db = await getDb();
  const alerts: SmartAlert[] = [];
  for (const check of CHECKS) {
    try {
      alerts.push(...(await check(db, now)));
    } catch {
      /* a damaged table or a missing column gives no alerts of this kind */
    }
  }
  return alerts;
}

/** The bell's badge: the count, or "9+" above nine. */
export function badgeText(count: number): string {
  return count > 9 ? '9+' : String(count);
}
