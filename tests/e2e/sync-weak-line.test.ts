// Device sync on a weak line, in Chromium against two real pos-serve hosts and the real pos-cloud:
// till A reaches the service through a relay that carries 20 KiB/s each way, shared by all its
// connections, till B directly. A's backlog of about 2 MiB reaches B in pushes sized to the line,
// B's changes of about 1 MiB reach A; a push whose answer or whose request is lost on the way goes
// again, smaller, in the same sync and is kept once by the service (a customer's debt made there
// outlives his delete on the other till); a big shop's backlog goes
// before its snapshot, which follows and arrives however long it takes on the line.
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { USERS, browserSession, openScreen, signIn } from '../support/session';
import { SYNC_DONE, openSyncPanel, showSyncPanel, toast, turnSyncOn } from '../support/syncPanel';
import { DB, exec, putSettings, select } from '../support/sql';
import { syncedRows } from '../support/syncRows';
import { startRealCloud, type RealCloud } from '../support/cloud';
import { startSlowLine, type CarriedRequest, type SlowLine } from '../support/slowLine';
import { deleteCustomerOn, sell } from '../support/till';

const run = promisify(execFile);

const session = browserSession();

const LINE_RATE = 20 << 10;

interface Shop {
  cloud: RealCloud;
  key: string;
  line: SlowLine;
  a: PosServe;
  b: PosServe;
  pageA: Page;
  pageB: Page;
}

/** A shop whose till A is behind a line of `rate` bytes a second and till B is not, both syncing. */
async function shopOnLine(rate: number): Promise<Shop> {
  const cloud = await startRealCloud();
  session.onClose(() => cloud.close());
  const line = await startSlowLine(cloud.url, rate);
  session.onClose(() => line.close());
  const key = await cloud.newAccount('المحل');
  const [a, b] = await Promise.all([session.installed({ license_key: key, api_url: line.url }), session.installed({ license_key: key, api_url: cloud.url })]);
  const pageA = await openSyncPanel(session, a);
  await turnSyncOn(pageA, 'الكاشير', 'primary');
  expect(await syncFrom(pageA)).toBe(SYNC_DONE);
  const pageB = await openSyncPanel(session, b);
  await turnSyncOn(pageB, 'المخزن', 'secondary');
  expect(await syncFrom(pageB)).toBe(SYNC_DONE);
  return { cloud, key, line, a, b, pageA, pageB };
}

const failure = (page: Page) => page.locator('[data-testid="toast-stack"] .toast[data-toast-type="error"]');

/** Presses "مزامنة الآن" and gives the text of its outcome: the success toast or the failure's. */
async function syncFrom(page: Page, timeout = 90_000): Promise<string> {
  const outcome = toast(page, SYNC_DONE).or(failure(page));
  await outcome.first().waitFor({ state: 'detached' }).catch(() => {});
  await page.getByTestId('sync-now').click();
  await outcome.first().waitFor({ timeout });
  return (await outcome.first().textContent()) ?? '';
}

/**
 * Products whose picture, inline, takes about 2 KB each: `count` of them are about count × 2.3 KB
 * of events.
 */
const addProducts = (host: PosServe, count: number) =>
  exec(
    host,
    'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1) ' +
      "INSERT INTO products (name_ar, sell_price, stock_qty, barcode, image_path) SELECT 'صنف ' || i, i, 10, printf('622%06d', i), " +
      "'data:image/png;base64,' || hex(randomblob(1000)) FROM n",
    [count],
  );

const pendingCell = (page: Page) => page.locator('#sync-pending');

const PUSH = 'POST /api/sync/push';
const SNAPSHOT = 'POST /api/cloud/sync';
const NO_ANSWER_IN_TIME = 'لم ترد خدمة المزامنة في الوقت — الخط بطيء أو الخدمة مشغولة، وستُعاد المحاولة تلقائياً';

const isA = (head: string) => (r: CarriedRequest) => `${r.method} ${r.target}`.startsWith(head);
const isPushOrPull = (r: CarriedRequest) => isA(PUSH)(r) || isA('GET /api/sync/pull')(r);

test('a till on a 20 KiB/s line sends its 2 MiB backlog to the other till and takes 1 MiB of changes back, showing what is left as it goes', async () => {
  const { a, b, line, pageA, pageB } = await shopOnLine(LINE_RATE);
  await addProducts(a, 900);
  const before = line.requests.length;

  // While the backlog goes, the panel counts down what is left and the sidebar says a sync runs.
  const outcome = syncFrom(pageA, 600_000);
  await expect
    .poll(async () => Number(await pendingCell(pageA).textContent()), { timeout: 120_000 })
    .toSatisfy((n: number) => n > 0 && n < 900);
  expect(await pageA.getByTestId('sidebar-devices').innerText()).toMatch(/^مزامنة الأجهزة\s+جاري المزامنة\.\.\.$/);
  expect(await outcome).toBe(SYNC_DONE);
  expect(await pendingCell(pageA).textContent()).toBe('0');
  // The first push (256 KiB) takes the line over 12.8 s: the next is sized to what it carries in
  // 10 s, 200 KiB at most (a push of the same size, its events packed a little differently, would
  // differ by a few hundred bytes).
  const pushes = line.requests.slice(before).filter(isA(PUSH));
  expect(pushes[0].bodyBytes).toBeGreaterThan(200_000);
  expect(pushes[1].bodyBytes).toBeLessThan(pushes[0].bodyBytes * 0.9);

  expect(await syncFrom(pageB)).toBe(SYNC_DONE);
  const sent = await syncedRows(a, 'products');
  expect(Object.keys(sent)).toHaveLength(900);
  expect(await syncedRows(b, 'products')).toEqual(sent);

  // B gives half of them new pictures: one answer of about 1 MiB for A to read through the line.
  await exec(b, "UPDATE products SET image_path = 'data:image/png;base64,' || hex(randomblob(1000)) WHERE id % 2 = 0");
  expect(await syncFrom(pageB)).toBe(SYNC_DONE);
  expect(await syncFrom(pageA, 600_000)).toBe(SYNC_DONE);
  expect(await syncedRows(a, 'products')).toEqual(await syncedRows(b, 'products'));
}, 1_200_000);

test.each([
  ['answer', (line: SlowLine) => line.loseAnswerTo(PUSH)],
  ['request', (line: SlowLine) => line.loseRequestTo(PUSH)],
])('a push whose %s is lost goes again, smaller, in the same sync; the service keeps each event once and the other till gets them all', async (_lost, lose) => {
  const { cloud, key, line, a, b, pageA, pageB } = await shopOnLine(Infinity);
  await addProducts(a, 200);
  const before = line.requests.length;
  lose(line);
  expect(await syncFrom(pageA, 300_000)).toBe(SYNC_DONE);
  expect(await pendingCell(pageA).textContent()).toBe('0');

  const pushes = line.requests.slice(before).filter(isA(PUSH));
  expect(pushes.length).toBeGreaterThan(2);
  expect(pushes[1].bodyBytes).toBeLessThan(pushes[0].bodyBytes / 2);
  // Again at once: the push that ran out of time is followed by a push, not by the cycle's pull.
  const exchanges = line.requests.slice(before).filter(isPushOrPull);
  expect(exchanges.slice(0, 2)).toEqual([pushes[0], pushes[1]]);

  expect(await syncFrom(pageB)).toBe(SYNC_DONE);
  expect(await syncedRows(b, 'products')).toEqual(await syncedRows(a, 'products'));
  // The service's log, read as a third till: every product of A once.
  const [{ device_id: deviceA }] = await select<{ device_id: string }>(a, "SELECT value AS device_id FROM settings WHERE key = 'device_id'");
  const log: { event_id: string; device_id: string; data: { table?: string } }[] = [];
  for (let since = 0; ; ) {
    const url = `${cloud.url}/api/sync/pull?licenseKey=${encodeURIComponent(key)}&deviceId=reader&sinceVersion=${since}`;
    const page = (await (await fetch(url)).json()) as { events: typeof log; latestVersion: number };
    if (page.events.length === 0) break;
    log.push(...page.events);
    since = page.latestVersion;
  }
  const products = log.filter((e) => e.device_id === deviceA && e.data.table === 'products');
  expect(products).toHaveLength(200);
}, 600_000);

test('a customer deleted on B while A, on the weak line, sells him 23.00 on account and the push of the sale is lost: both keep him owing 23.00', async () => {
  const { line, a, b, pageA, pageB } = await shopOnLine(LINE_RATE);
  await putSettings(a, { tax_enabled: '0' });
  await exec(a, "INSERT INTO customers (name, phone) VALUES ('كريم', '0100')");
  await exec(a, "INSERT INTO products (name_ar, sell_price, cost_price, stock_qty) VALUES ('قلم', 11.5, 8, 20)");
  for (const host of [a, b]) await exec(host, "INSERT INTO shifts (user_id, opening_cash, status) SELECT id, 0, 'open' FROM users WHERE role = 'admin'");
  expect(await syncFrom(pageA)).toBe(SYNC_DONE);
  expect(await syncFrom(pageB)).toBe(SYNC_DONE);
  expect(await select(b, 'SELECT name, balance FROM customers')).toEqual([{ name: 'كريم', balance: 0 }]);

  // Between syncs: B deletes him (he owes nothing there) while A sells him 2 × 11.50 = 23.00 on account.
  await deleteCustomerOn(pageB, 'كريم');
  await sell(pageA, ['قلم', 'قلم'], { onAccountTo: 'كريم' });
  for (const page of [pageA, pageB]) await showSyncPanel(page);
  // B's delete reaches the service first; A's push of the sale is lost before the service reads it.
  // A push that small cannot go smaller: the sale stays to be sent, and the next sync sends it.
  expect(await syncFrom(pageB)).toBe(SYNC_DONE);
  line.loseRequestTo(PUSH);
  expect(await syncFrom(pageA, 300_000)).toBe(`❌ فشلت المزامنة: ${NO_ANSWER_IN_TIME}`);
  expect(await syncFrom(pageA)).toBe(SYNC_DONE);
  expect(await syncFrom(pageB)).toBe(SYNC_DONE);

  for (const host of [a, b]) {
    const customers = await select<{ name: string; uid: string; balance: number }>(host, 'SELECT name, uid, balance FROM customers');
    expect(customers.map((c) => [c.name, c.balance])).toEqual([['كريم', 23]]);
    expect(await select(host, 'SELECT customer_uid, total, payment_method FROM invoices')).toEqual([
      { customer_uid: customers[0].uid, total: 23, payment_method: 'deferred' },
    ]);
  }
}, 600_000);

/**
 * A big shop's catalogue and customers, which the tills already share: their change notes go
 * with them in the same batch, so only the snapshot carries them.
 */
const bigShop = (host: PosServe, products: number, customers: number) =>
  host.invoke('plugin:sql|batch', {
    db: DB,
    statements: [
      {
        sql:
          'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1) ' +
          "INSERT INTO products (name_ar, barcode, sell_price, cost_price, stock_qty, min_stock) SELECT 'منتج رقم ' || i, " +
          "printf('622%010d', i), round(7 + (i % 97) * 1.05, 2), round(5 + (i % 97) * 0.75, 2), 100 + i % 40, 5 FROM n",
        values: [products],
      },
      {
        sql:
          'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1) ' +
          "INSERT INTO customers (name, phone, balance) SELECT 'عميل ' || i, '010' || printf('%08d', i), i % 900 FROM n",
        values: [customers],
      },
      { sql: 'DELETE FROM sync_dirty', values: [] },
    ],
  });

/** The products of the snapshot the service holds for the account (0 before the first). */
async function snapshotProducts(cloud: RealCloud): Promise<number> {
  const { stdout } = await run('sqlite3', [path.join(cloud.dataDir, 'cloud.db'), "SELECT json_array_length(body, '$.products') FROM snapshots"]);
  return Number(stdout.trim() || 0);
}

/** Loads the page again (its sync timers start anew), signs in and opens the devices panel. */
async function reopenSyncPanel(page: Page): Promise<void> {
  await page.reload();
  await signIn(page, USERS.admin.pin);
  await openScreen(page, 'settings');
  await page.getByTestId('settings-tab-connection').click();
  await page.getByTestId('sync-panel').waitFor();
}

test('a big shop’s till behind the line sends its backlog before the snapshot, starts no snapshot while it goes, and the snapshot follows and arrives whole', async () => {
  const { cloud, line, a, b, pageA, pageB } = await shopOnLine(LINE_RATE);
  // About 1.5 MB of snapshot (over a minute of the whole line) and 700 KB of backlog.
  const PRODUCTS = 6000;
  await bigShop(a, PRODUCTS, 1000);
  await addProducts(a, 300);
  const before = line.requests.length;
  // Fresh timers: the cycle's after 5 s and the snapshot's after 10 s fall within the backlog.
  await reopenSyncPanel(pageA);
  expect(await syncFrom(pageA, 600_000)).toBe(SYNC_DONE);
  expect(await pendingCell(pageA).textContent()).toBe('0');

  const carried = line.requests.slice(before);
  const pushes = carried.filter(isA(PUSH));
  const snapshots = carried.filter(isA(SNAPSHOT));
  expect(pushes.length).toBeGreaterThan(1);
  // The backlog waited on no snapshot, and no snapshot started while it went.
  const first = pushes[0].began;
  const last = pushes[pushes.length - 1].ended!;
  expect(snapshots.filter((s) => s.ended !== undefined && s.ended < first)).toEqual([]);
  expect(snapshots.filter((s) => s.began > first && s.began < last)).toEqual([]);

  expect(await syncFrom(pageB)).toBe(SYNC_DONE);
  const backlog = async (host: PosServe) =>
    Object.entries(await syncedRows(host, 'products')).filter(([, row]) => String(row.name_ar).startsWith('صنف '));
  expect(await backlog(b)).toHaveLength(300);
  expect(await backlog(b)).toEqual(await backlog(a));
  // B's snapshots are of the same account, each in place of the last: B stops sending them here.
  await pageB.close();

  // The snapshot follows the backlog and arrives with every product, however long the line takes.
  const taken = () => line.requests.some((r) => isA(SNAPSHOT)(r) && r.status === 200 && r.bodyBytes > 1_000_000);
  await expect.poll(taken, { timeout: 600_000, interval: 2_000 }).toBe(true);
  expect(await snapshotProducts(cloud)).toBe(PRODUCTS + 300);
}, 1_200_000);
