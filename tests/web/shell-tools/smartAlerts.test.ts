// Smart alerts against a real host and SQLite file: each check's rows, texts, limits and order,
// the open-shift age read as UTC in any time zone, and checks that fail alone.
import { afterAll, beforeEach, describe, expect, test } from 'vitest';
import { restoreTimeZone } from '../../support/timeZone';
import type { PosServe } from '../../support/posServe';
import { coreHostForTests, pointAt } from '../../support/coreHost';
import { exec as run, emptyTables } from '../../support/sql';
import { setIpcTransport } from '../../../web/core/ipc';
import { resetDbForTests } from '../../../web/core/db';
import { badgeText, loadSmartAlerts, storedTimeMs, type SmartAlert } from '../../../web/shell/smartAlerts';

let serve: PosServe;

coreHostForTests((s) => (serve = s));
beforeEach(async () => {
  await emptyTables(serve, ['invoice_items', 'invoices', 'stock_log', 'product_units', 'products', 'customers', 'shifts']);
  pointAt(serve);
});

async function product(name: string, stock: number, min = 0, active = 1): Promise<number> {
  const r = await run(
    serve,
    'INSERT INTO products (name_ar, sell_price, stock_qty, min_stock, is_active) VALUES ($1, 10, $2, $3, $4)',
    [name, stock, min, active],
  );
  return r.lastInsertId;
}

async function sale(productId: number | null, daysAgo: number, status = 'completed'): Promise<void> {
  const inv = await run(
    serve,
    `INSERT INTO invoices (invoice_number, total, status, created_at) VALUES ($1, 10, $2, datetime('now', $3))`,
    [`INV-${Math.random()}`, status, `-${daysAgo} days`],
  );
  await run(
    serve,
    'INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, total) VALUES ($1, $2, $3, 1, 10, 10)',
    [inv.lastInsertId, productId, 'x'],
  );
}

const ofKind = (alerts: SmartAlert[], prefix: string) => alerts.filter((a) => a.id.startsWith(prefix));

describe('stock level', () => {
  test('low and out-of-stock products, by stock ascending', async () => {
    await product('قليل', 2);
    await product('صفر بلا حد', 0);
    await product('نفد', 0, 5);
    await product('كسري', 3.5);
    await product('نصف', 2.5);
    await product('موقوف', 1, 5, 0);
    await product('سالب', -1, 5);
    await product('عند الحد', 5, 5);
    const alerts = ofKind(await loadSmartAlerts(), 'stock-');
    expect(alerts).toEqual([
      { id: 'stock-سالب', type: 'danger', title: '🔴 نفد المخزون!', icon: '🚨', message: 'سالب — المتبقي: -1' },
      { id: 'stock-نفد', type: 'danger', title: '🔴 نفد المخزون!', icon: '🚨', message: 'نفد — المتبقي: 0' },
      { id: 'stock-قليل', type: 'warning', title: '⚠️ مخزون منخفض', icon: '📦', message: 'قليل — المتبقي: 2' },
      { id: 'stock-نصف', type: 'warning', title: '⚠️ مخزون منخفض', icon: '📦', message: 'نصف — المتبقي: 2.5' },
      { id: 'stock-عند الحد', type: 'warning', title: '⚠️ مخزون منخفض', icon: '📦', message: 'عند الحد — المتبقي: 5' },
    ]);
  });

  test('twelve low products yield the ten with the lowest stock', async () => {
    for (let i = 1; i <= 12; i++) await product(`p${i}`, i / 4); // 0.25 .. 3
    const alerts = ofKind(await loadSmartAlerts(), 'stock-');
    expect(alerts.map((a) => a.id)).toEqual(Array.from({ length: 10 }, (_, i) => `stock-p${i + 1}`));
  });
});

describe('customers', () => {
  test('credit limit exceeded and high debt without a limit', async () => {
    const customers: [string, number, number | null][] = [
      ['فوق الحد', 800, 500],
      ['تحت الحد', 400, 500],
      ['ألف بالضبط', 1000, 0],
      ['ألف وكسر', 1000.4, 0],
      ['بلا حد', 2500.6, null],
    ];
    for (const [name, balance, limit] of customers)
      await run(serve, 'INSERT INTO customers (name, balance, credit_limit) VALUES ($1, $2, $3)', [name, balance, limit]);
    const alerts = await loadSmartAlerts();
    expect(ofKind(alerts, 'debt-')).toEqual([
      { id: 'debt-فوق الحد', type: 'danger', title: '🔴 تجاوز حد الائتمان', icon: '💳', message: 'فوق الحد — الدين: 800 / الحد: 500' },
    ]);
    expect(ofKind(alerts, 'highdebt-')).toEqual([
      { id: 'highdebt-بلا حد', type: 'warning', title: '⚠️ مديونية عالية', icon: '💰', message: 'بلا حد — 2501 بدون حد ائتمان' },
      { id: 'highdebt-ألف وكسر', type: 'warning', title: '⚠️ مديونية عالية', icon: '💰', message: 'ألف وكسر — 1000 بدون حد ائتمان' },
    ]);
  });
});

describe('long shift', () => {
  const zones = ['UTC', 'Asia/Riyadh', 'Pacific/Auckland', 'America/Sao_Paulo'];
  afterAll(restoreTimeZone);

  test.each(zones)('a shift opened 12 h 30 min ago reads 12 hours in time zone %s; 11 h 59 min gives none', async (zone) => {
    process.env.TZ = zone;
    await run(serve, `INSERT INTO shifts (status, opened_at) VALUES ('open', datetime('now', '-750 minutes'))`);
    const shift = await run(serve, `INSERT INTO shifts (status, opened_at) VALUES ('open', datetime('now', '-750 minutes'))`);
    expect(ofKind(await loadSmartAlerts(), 'shift-')).toEqual([
      {
        id: `shift-${shift.lastInsertId}`,
        type: 'warning',
        title: '⏰ وردية طويلة',
        icon: '🕐',
        message: 'الوردية مفتوحة من 12 ساعة — حان وقت الإقفال',
      },
    ]);
    // Only the newest open shift counts.
    await run(serve, `INSERT INTO shifts (status, opened_at) VALUES ('open', datetime('now', '-719 minutes'))`);
    expect(ofKind(await loadSmartAlerts(), 'shift-')).toEqual([]);
  });

  test.each([
    ['no open shift', `INSERT INTO shifts (status, opened_at) VALUES ('closed', datetime('now', '-2 days'))`],
    ['an opening time that is no date', `INSERT INTO shifts (status, opened_at) VALUES ('open', 'yesterday')`],
  ])('%s gives none', async (_name, statement) => {
    await run(serve, statement);
    expect(ofKind(await loadSmartAlerts(), 'shift-')).toEqual([]);
  });

  test.each([
    ['2025-03-05 10:00:00', Date.UTC(2025, 2, 5, 10)],
    ['2025-03-05T10:00:00', Date.UTC(2025, 2, 5, 10)],
    ['2025-03-05T10:00:00+02:00', Date.UTC(2025, 2, 5, 8)],
    ['2025-03-05', Date.UTC(2025, 2, 5)],
    ['', NaN],
    ['soon', NaN],
  ])('stored time %j', (text, ms) => {
    expect(storedTimeMs(text)).toBe(ms);
  });
});

describe('dead stock', () => {
  test('in-stock products without a completed sale in 30 days', async () => {
    const sold = await product('مباع', 10);
    const otherStatus = await product('مرتجع فقط', 10);
    const old = await product('قديم', 10);
    await product('راكد', 7.5);
    await product('بلا مخزون', 0);
    const deleted = await product('محذوف', 10);
    await sale(sold, 29);
    await sale(otherStatus, 1, 'returned');
    await sale(old, 31);
    await sale(deleted, 1);
    // Deleting a sold product leaves its invoice lines without a product id.
    await run(serve, 'DELETE FROM products WHERE id = $1', [deleted]);
    const alerts = ofKind(await loadSmartAlerts(), 'dead-');
    expect(alerts.map((a) => a.id).sort()).toEqual(['dead-راكد', 'dead-قديم', 'dead-مرتجع فقط'].sort());
    expect(alerts.find((a) => a.id === 'dead-راكد')).toEqual({
      id: 'dead-راكد',
      type: 'info',
      title: '💤 منتج بدون حركة',
      icon: '📊',
      message: 'راكد (7.5 وحدة) — بدون مبيعات لمدة 30 يوم',
    });
  });

  test('at most five', async () => {
    for (let i = 0; i < 8; i++) await product(`r${i}`, 50);
    expect(ofKind(await loadSmartAlerts(), 'dead-')).toHaveLength(5);
  });
});

describe('all checks', () => {
  test('alerts come in check order; a failing check is skipped and the others still run', async () => {
    await product('قليل', 1);
    await run(serve, 'INSERT INTO customers (name, balance, credit_limit) VALUES ($1, 900, 100)', ['عميل']);
    await run(serve, 'INSERT INTO customers (name, balance, credit_limit) VALUES ($1, 5000, 0)', ['مدين']);
    await run(serve, `INSERT INTO shifts (status, opened_at) VALUES ('open', datetime('now', '-20 hours'))`);
    const kinds = (alerts: SmartAlert[]) => alerts.map((a) => a.id.split('-')[0]);
    expect(kinds(await loadSmartAlerts())).toEqual(['stock', 'debt', 'highdebt', 'shift', 'dead']);

    await run(serve, 'ALTER TABLE customers RENAME TO customers_away');
    try {
      expect(kinds(await loadSmartAlerts())).toEqual(['stock', 'shift', 'dead']);
    } finally {
      await run(serve, 'ALTER TABLE customers_away RENAME TO customers');
    }
  });

  test('without a database handle the load fails', async () => {
    setIpcTransport({ baseUrl: 'http://127.0.0.1:9', token: 'x' });
    resetDbForTests();
    await expect(loadSmartAlerts()).rejects.toBeTruthy();
  });

  test.each([
    [1, '1'],
    [9, '9'],
    [10, '9+'],
    [26, '9+'],
  ])('badge for %i alerts reads %s', (n, text) => {
    expect(badgeText(n)).toBe(text);
  });
});
