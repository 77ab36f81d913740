// The cloud snapshot, remote commands and the message queue against a real pos-serve, with the
// cloud stand-in scripting the service's answers (refusals, pages that are not JSON).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import type { PosServe } from '../../support/posServe';
import { startCoreHost, pointAt } from '../../support/coreHost';
import { exec, putSettings, select, settingOf, emptyTables } from '../../support/sql';
import { startCloud, type Cloud } from '../../cloud/server.mjs';
import { startRealCloud } from '../../support/cloud';
import { cloudSync } from '../../../web/sync/cloudSync';
import { handleRemoteCommand } from '../../../web/sync/remoteCommands';
import { processQueue, initMessageQueue } from '../../../web/sync/messageQueue';
import { loadShifts } from '../../../web/pages/finance/shifts';
import { closeNewestOpenShift } from '../../../web/core/shifts';

// Every snapshot the code under test starts is counted and can be awaited, so that "none was
// sent" is a count of calls, not a quiet spell on the wire.
vi.mock('../../../web/sync/cloudSync', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../../web/sync/cloudSync')>();
  return { ...real, cloudSync: vi.fn(real.cloudSync) };
});
const snapshotRuns = vi.mocked(cloudSync);
/** Resolves once every snapshot started so far has finished. */
const snapshotsSettled = () => Promise.allSettled(snapshotRuns.mock.results.map((r) => r.value));

let serve: PosServe;
let cloud: Cloud;

beforeAll(async () => {
  serve = await startCoreHost();
  cloud = await startCloud();
});
afterAll(async () => {
  await Promise.all([serve?.stop(), cloud?.close()]);
});

beforeEach(async () => {
  await snapshotsSettled();
  snapshotRuns.mockClear();
  await emptyTables(serve, ['invoice_items', 'invoices', 'shifts', 'customers', 'purchase_orders', 'suppliers']);
  await putSettings(serve, { license_key: 'KEY-9', api_url: cloud.url, device_token: '', last_cloud_sync: '', sync_mode: 'standalone', device_id: 'this-till' });
  cloud.requests.length = 0;
  cloud.route('POST', '/api/cloud/sync', () => ({ json: { success: true, synced: { ok: 1 } } }));
  pointAt(serve);
});
afterEach(() => vi.restoreAllMocks());

const snapshots = () => cloud.requests.filter((r) => r.path === '/api/cloud/sync');

describe('cloud snapshot', () => {
  test('without a key: no request, the failure, and the last time kept', async () => {
    await putSettings(serve, { license_key: '', last_cloud_sync: '2026-01-01T00:00:00.000Z' });
    pointAt(serve);
    expect(await cloudSync()).toEqual({ success: false, error: 'No license key' });
    expect(cloud.requests).toEqual([]);
    expect(await settingOf(serve, 'last_cloud_sync')).toBe('2026-01-01T00:00:00.000Z');
  });

  test('600 invoices: the newest 500 with their line counts; renamed fields and their fallbacks; both credentials', async () => {
    await exec(
      serve,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) " +
        "INSERT INTO invoices (invoice_number, subtotal, total, discount_amount, tax_amount) SELECT 'INV-' || i, 10, 10, 1, 2 FROM n",
    );
    await exec(
      serve,
      "INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, total) SELECT (SELECT MAX(id) FROM invoices), 'x', 1, 1, 1 FROM (SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3)",
    );
    await exec(serve, "INSERT INTO shifts (user_id, opening_cash, status) VALUES (NULL, 100, 'open')");
    await exec(serve, "INSERT INTO customers (name, customer_type) VALUES ('بلا نوع', NULL)");
    await exec(serve, "INSERT INTO purchase_orders (po_number, supplier_id, total) VALUES ('PO-1', NULL, 50)");
    await putSettings(serve, { device_token: 'tok-1' });
    pointAt(serve);

    const result = await cloudSync();
    expect(result).toEqual({ success: true, synced: { ok: 1 } });
    const [request] = snapshots();
    expect(request.headers).toMatchObject({ authorization: 'Bearer tok-1', 'x-license-key': 'KEY-9' });
    const body = request.body;
    expect(Object.keys(body)).toEqual([
      'licenseKey', 'invoices', 'products', 'shifts', 'expenses', 'customers', 'suppliers', 'vouchers', 'purchases', 'returns', 'discounts',
    ]);
    expect(body.invoices).toHaveLength(500);
    expect(body.invoices[0]).toMatchObject({ invoice_number: 'INV-600', items_count: 3, discount: 1, tax: 2 });
    expect(body.invoices[499].invoice_number).toBe('INV-101');
    expect(Object.keys(body.invoices[0]).slice(0, 2)).toEqual(['local_id', 'uid']);
    expect(body.shifts[0]).toMatchObject({ user_name: 'Admin', opening_balance: 100, total_returns: 0, total_expenses: 0 });
    expect(body.customers[0]).toMatchObject({ name: 'بلا نوع', type: 'retail', credit_limit: 0 });
    expect(body.purchases[0]).toMatchObject({ po_number: 'PO-1', supplier_name: '' });
    expect(await settingOf(serve, 'last_cloud_sync')).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  test('the real service takes the newest 500 of 600 invoices, and refuses a device token it did not issue, or none once one is issued', async () => {
    const service = await startRealCloud();
    try {
      const key = await service.newAccount();
      await exec(
        serve,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) " +
          "INSERT INTO invoices (invoice_number, subtotal, total) SELECT 'INV-' || i, 10, 10 FROM n",
      );
      const token = await service.admin('issue-device-token', key);
      await putSettings(serve, { license_key: key, api_url: service.url, device_token: token });
      pointAt(serve);
      const result = await cloudSync();
      expect(result).toMatchObject({ success: true, synced: { invoices: 500 } });

      await putSettings(serve, { device_token: 'not-issued', last_cloud_sync: '' });
      pointAt(serve);
      expect(await cloudSync()).toEqual({ success: false, error: 'the device token is not valid for this account' });
      expect(await settingOf(serve, 'last_cloud_sync')).toBe('');
      // Once the account has a token, a till without one is refused as well.
      await putSettings(serve, { device_token: '' });
      pointAt(serve);
      expect(await cloudSync()).toEqual({ success: false, error: 'this account requires a device token' });
    } finally {
      await service.close();
    }
  });

  test.each([
    ['a refusal gives the service’s text', { status: 403, json: { success: false, error: 'licence expired' } }, 'licence expired'],
    ['a page that is not JSON gives the reader’s message', { status: 200, body: '<html>gateway</html>' }, /not JSON/],
  ])('%s and keeps the last time', async (_name, answer, error) => {
    cloud.route('POST', '/api/cloud/sync', () => answer);
    const result = await cloudSync();
    expect(result.success).toBe(false);
    expect((result as { error: string }).error).toMatch(error);
    expect(await settingOf(serve, 'last_cloud_sync')).toBe('');
  });
});

describe('remote commands', () => {
  const logged = () => {
    const lines: string[] = [];
    vi.spyOn(console, 'log').mockImplementation((...a: unknown[]) => void lines.push(a.map(String).join(' ')));
    return lines;
  };
  /** The command is handled: the snapshots it started are counted and have landed. */
  const command = async (command_type: string, payload?: Record<string, unknown>) => {
    await handleRemoteCommand({ type: 'remote_command', command_type, ...(payload ? { payload } : {}) });
    await snapshotsSettled();
  };

  test('open_shift opens once with the amount as text and sends one snapshot; a second is ignored', async () => {
    const lines = logged();
    await command('open_shift', { opening_balance: '250' });
    expect(snapshotRuns).toHaveBeenCalledTimes(1);
    expect(snapshots()).toHaveLength(1);
    expect(await select(serve, 'SELECT user_id, opening_cash, status, device_id FROM shifts')).toEqual([
      { user_id: 1, opening_cash: 250, status: 'open', device_id: 'this-till' },
    ]);
    await command('open_shift', { opening_balance: 99 });
    expect(await select(serve, 'SELECT COUNT(*) AS n FROM shifts')).toEqual([{ n: 1 }]);
    expect(snapshotRuns).toHaveBeenCalledTimes(1);
    expect(lines).toContain('[WS] Shift already open, ignoring open_shift command');
  });

  test('two opens arriving together make one shift', async () => {
    const open = { type: 'remote_command', command_type: 'open_shift', payload: {} };
    await Promise.all([handleRemoteCommand(open), handleRemoteCommand(open)]);
    expect(await select(serve, 'SELECT opening_cash FROM shifts')).toEqual([{ opening_cash: 0 }]);
  });

  test('close_shift closes the newest open shift with the counted cash only; without one nothing happens', async () => {
    await command('close_shift', { closing_balance: 5 });
    expect(snapshotRuns).not.toHaveBeenCalled();
    await exec(serve, "INSERT INTO shifts (opening_cash, status, total_sales) VALUES (100, 'open', 40)");
    await command('close_shift', { closing_balance: 980.5 });
    expect(snapshotRuns).toHaveBeenCalledTimes(1);
    expect(snapshots()).toHaveLength(1);
    const [shift] = await select<Record<string, unknown>>(serve, 'SELECT * FROM shifts');
    expect(shift).toMatchObject({ status: 'closed', closing_cash: 980.5, expected_cash: null, total_sales: 40 });
    expect(String(shift.closed_at)).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
  });

  test.each([
    ['force_sync sends two snapshots', 'force_sync', 2],
    ['an unknown command changes nothing and sends one', 'reboot_everything', 1],
  ])('%s', async (_name, commandType, count) => {
    await command(commandType);
    expect(snapshotRuns).toHaveBeenCalledTimes(count);
    expect(snapshots()).toHaveLength(count);
    expect(await select(serve, 'SELECT * FROM shifts')).toEqual([]);
  });

  // Every till of the account hears a command; a shift is one till's.
  test.each([
    ['a till that does not sync, no device named', 'standalone', undefined, true],
    ['the primary till, no device named', 'primary', undefined, true],
    ['a secondary till, no device named', 'secondary', undefined, false],
    ['a secondary till named by the command', 'secondary', 'this-till', true],
    ['the primary till when another is named', 'primary', 'other-till', false],
  ] as const)('open_shift and close_shift on %s', async (_name, mode, device, acts) => {
    await putSettings(serve, { sync_mode: mode });
    pointAt(serve);
    const named = device ? { device_id: device } : {};
    await command('open_shift', { opening_balance: 10, ...named });
    expect(await select(serve, 'SELECT device_id, status FROM shifts')).toEqual(acts ? [{ device_id: 'this-till', status: 'open' }] : []);
    if (!acts) await exec(serve, "INSERT INTO shifts (opening_cash, status, device_id) VALUES (5, 'open', 'this-till')");
    await command('close_shift', { closing_balance: 1, ...named });
    expect(await select(serve, "SELECT COUNT(*) AS n FROM shifts WHERE status = 'open'")).toEqual([{ n: acts ? 0 : 1 }]);
    expect(snapshotRuns).toHaveBeenCalledTimes(acts ? 2 : 0);
  });

  test('the shifts of other tills are never this till’s open shift', async () => {
    await exec(serve, "INSERT INTO shifts (opening_cash, status, device_id) VALUES (7, 'open', 'other-till')");
    expect((await loadShifts()).open).toBeNull();
    await command('open_shift', { opening_balance: 20 });
    expect((await loadShifts()).open).toMatchObject({ opening_cash: 20, device_id: 'this-till' });
    expect(await closeNewestOpenShift(3)).not.toBeNull();
    expect(await select(serve, "SELECT opening_cash FROM shifts WHERE status = 'open'")).toEqual([{ opening_cash: 7 }]);
    expect(await closeNewestOpenShift(3)).toBeNull();
  });
});

describe('message queue', () => {
  beforeEach(async () => {
    await initMessageQueue();
    await exec(serve, 'DELETE FROM message_queue');
  });
  const add = (phone: string, extra = '') =>
    exec(serve, `INSERT INTO message_queue (phone, message${extra ? ', image' : ''}) VALUES ($1, 'مرحبا'${extra ? ', $2' : ''})`, extra ? [phone, extra] : [phone]);

  test('a message refused three times ends failed with the service’s error and is not picked up again', async () => {
    cloud.route('POST', '/api/messaging/send', () => ({ status: 402, json: { success: false, error: 'no credit' } }));
    await add('0100');
    expect(await processQueue()).toEqual({ sent: 0, failed: 0 });
    expect(await processQueue()).toEqual({ sent: 0, failed: 0 });
    expect(await processQueue()).toEqual({ sent: 0, failed: 1 });
    expect(await select(serve, 'SELECT status, attempts, error FROM message_queue')).toEqual([{ status: 'failed', attempts: 3, error: 'no credit' }]);
    const before = cloud.requests.length;
    await processQueue();
    expect(cloud.requests.length).toBe(before);
  });

  test('ten per run, oldest first; the body carries the defaults and an image only when set; accepted on a second try', async () => {
    let refuseFirst = true;
    cloud.route('POST', '/api/messaging/send', () => {
      if (refuseFirst) {
        refuseFirst = false;
        return { json: { success: false } };
      }
      return { json: { success: true } };
    });
    await add('img', 'pic.png');
    for (let i = 1; i <= 14; i++) await add(`p${i}`);
    expect(await processQueue()).toEqual({ sent: 9, failed: 0 });
    const bodies = cloud.requests.filter((r) => r.path === '/api/messaging/send').map((r) => r.body);
    expect(bodies[0]).toEqual({ licenseKey: 'KEY-9', to: 'img', message: 'مرحبا', channel: 'whatsapp', messageType: 'general', image: 'pic.png' });
    expect(bodies[1]).not.toHaveProperty('image');
    expect(await select(serve, "SELECT error FROM message_queue WHERE phone = 'img'")).toEqual([{ error: 'API returned failure' }]);
    expect(await processQueue()).toEqual({ sent: 6, failed: 0 });
    expect(await select(serve, "SELECT status, attempts FROM message_queue WHERE phone = 'img'")).toEqual([{ status: 'sent', attempts: 2 }]);
  });

  test('two runs asked for at once send each message once', async () => {
    cloud.route('POST', '/api/messaging/send', () => ({ json: { success: true } }));
    for (let i = 1; i <= 3; i++) await add(`twice${i}`);
    const runs = await Promise.all([processQueue(), processQueue()]);
    expect(runs).toEqual([{ sent: 3, failed: 0 }, { sent: 0, failed: 0 }]);
    expect(cloud.requests.filter((r) => r.path === '/api/messaging/send')).toHaveLength(3);
  });

  test('without api_url nothing is sent even with a key', async () => {
    await exec(serve, "DELETE FROM settings WHERE key = 'api_url'");
    pointAt(serve);
    await add('0100');
    expect(await processQueue()).toEqual({ sent: 0, failed: 0 });
    expect(cloud.requests).toEqual([]);
  });
});
