// Device sync on a weak line, in Chromium against two real pos-serve hosts and the real pos-cloud:
// till A reaches the service through a relay that carries 20 KiB/s each way, till B directly. A's
// backlog of about 2 MiB reaches B, B's changes of about 1 MiB reach A, and a push whose answer is
// lost on the way goes again, smaller, in the same sync and is kept once by the service.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import type { PosServe } from '../support/posServe';
import { browserSession } from '../support/session';
import { SYNC_DONE, openSyncPanel, toast, turnSyncOn } from '../support/syncPanel';
import { exec, select } from '../support/sql';
import { syncedRows } from '../support/syncRows';
import { startRealCloud, type RealCloud } from '../support/cloud';
import { startSlowLine, type SlowLine } from '../support/slowLine';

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

test('a till on a 20 KiB/s line sends its 2 MiB backlog to the other till and takes 1 MiB of changes back, showing what is left as it goes', async () => {
  const { a, b, pageA, pageB } = await shopOnLine(LINE_RATE);
  await addProducts(a, 900);

  // While the backlog goes, the panel counts down what is left and the sidebar says a sync runs.
  const outcome = syncFrom(pageA, 600_000);
  await expect
    .poll(async () => Number(await pendingCell(pageA).textContent()), { timeout: 120_000 })
    .toSatisfy((n: number) => n > 0 && n < 900);
  expect(await pageA.getByTestId('sidebar-devices').innerText()).toMatch(/^مزامنة الأجهزة\s+جاري المزامنة\.\.\.$/);
  expect(await outcome).toBe(SYNC_DONE);
  expect(await pendingCell(pageA).textContent()).toBe('0');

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

test('a push whose answer is lost goes again, smaller, in the same sync; the service keeps each event once and the other till gets them all', async () => {
  const { cloud, key, line, a, b, pageA, pageB } = await shopOnLine(Infinity);
  await addProducts(a, 200);
  const before = line.requests.length;
  line.loseAnswerTo('POST /api/sync/push');
  expect(await syncFrom(pageA, 300_000)).toBe(SYNC_DONE);
  expect(await pendingCell(pageA).textContent()).toBe('0');

  const pushes = line.requests.slice(before).filter((r) => r.method === 'POST' && r.target === '/api/sync/push');
  expect(pushes.length).toBeGreaterThan(2);
  expect(pushes[1].bodyBytes).toBeLessThan(pushes[0].bodyBytes / 2);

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
