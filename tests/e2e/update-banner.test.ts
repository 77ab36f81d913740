// The update notice in Chromium against a real pos-serve and the feed of the real pos-cloud, where
// the vendor published a signed update: the notice and its "later", the forced banner with its
// countdown, the blocking screen and its installer fallback, a 204 that clears the markers; and,
// with the scripted stand-in, a countdown that runs out without a new feed request.
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, screenshot } from '../support/browser';
import { startCloud, type Cloud } from '../cloud/server.mjs';
import { startRealCloud, type PublishedUpdate, type RealCloud } from '../support/cloud';
import type { PosServe } from '../support/posServe';
import { Session } from '../support/session';
import { settingOf } from '../support/sql';

// The interface asks the feed for the host's own platform; the host's own updater is pointed at a
// path of its own on the stand-in, where it finds nothing unless a test says otherwise.
const FEED = '/api/update/linux/x86_64/*';
const HOST_FEED = '/host-feed/linux/*';
let browser: Browser;
let cloud: Cloud;
let work: string;
const session = new Session(() => browser);

beforeAll(async () => {
  browser = await launchBrowser();
  cloud = await startCloud();
  // The host's own updater finds nothing in place, so installing takes the download-page path.
  cloud.route('GET', HOST_FEED, () => ({ status: 204 }));
  work = mkdtempSync(path.join(tmpdir(), 'pos-update-e2e-'));
});
afterEach(async () => {
  await session.close();
  cloud.unroute('GET', FEED);
  await real?.close();
  real = undefined;
});
afterAll(async () => {
  await browser?.close();
  await cloud?.close();
  rmSync(work, { recursive: true, force: true });
});

let logCount = 0;
let real: RealCloud | undefined;

/** A real pos-cloud on which the vendor published `update` for this machine's platform (none: nothing published). */
async function publishing(update?: Omit<PublishedUpdate, 'platform'>, platform = 'linux-x86_64'): Promise<RealCloud> {
  real = await startRealCloud();
  if (update) await real.publishUpdate({ platform, ...update });
  return real;
}

async function program(
  settings: Record<string, string> = {},
  feed: { url: string } = cloud,
): Promise<{ s: PosServe; opened: () => string[] }> {
  const openLog = path.join(work, `opened-${++logCount}.log`);
  const s = await session.installed(
    { api_url: feed.url, ...settings },
    {
      env: {
        POS_TEST_UPDATE_ENDPOINT: `${cloud.url}/host-feed/{{target}}/{{arch}}/{{current_version}}`,
        POS_TEST_OPEN_LOG: openLog,
      },
    },
  );
  const opened = () => (existsSync(openLog) ? readFileSync(openLog, 'utf8').split('\n').filter(Boolean) : []);
  return { s, opened };
}

const feedRequests = () => cloud.requests.filter((r) => r.path.startsWith('/api/update/linux/')).length;

async function textOf(page: Page, testId: string): Promise<string> {
  const el = page.getByTestId(testId);
  await el.waitFor();
  return el.innerText();
}

describe('update notice', () => {
  test('a newer version shows the notice; "لاحقاً" hides it', async () => {
    const feed = await publishing({ version: '1.4.0', notes: 'تحسينات في الطباعة' });
    const { s } = await program({}, feed);
    const page = await session.signedIn(s, 'cashier');
    const text = await textOf(page, 'update-notice');
    expect(text).toContain('تحديث جديد — v1.4.0');
    expect(text).toContain('تحسينات في الطباعة');
    await screenshot(page, 'update-notice');
    const notice = page.getByTestId('update-notice');
    await notice.getByRole('button', { name: 'تحديث الآن' }).waitFor();
    await notice.getByRole('button', { name: 'لاحقاً' }).click();
    await notice.waitFor({ state: 'detached' });
    // A notice that is not forced records nothing.
    expect((await settingOf(s, 'update_version')) ?? '').toBe('');
  });

  test('a forced update with grace hours counts down and records when it was first seen', async () => {
    const feed = await publishing({ version: '1.4.0', force: true, graceHours: 24 });
    const { s } = await program({}, feed);
    const page = await session.signedIn(s, 'admin');
    const text = await textOf(page, 'update-forced');
    expect(text).toContain('تحديث إجباري — v1.4.0');
    expect(text).toContain('— متبقي 23 ساعة و 59 دقيقة');
    const forced = page.getByTestId('update-forced');
    await forced.getByRole('button', { name: 'تحديث الآن' }).waitFor();
    expect(await forced.getByRole('button', { name: 'لاحقاً' }).count()).toBe(0);
    await screenshot(page, 'update-forced');
    expect(await settingOf(s, 'update_version')).toBe('1.4.0');
    const firstSeen = Date.parse((await settingOf(s, 'update_first_seen'))!);
    expect(Math.abs(Date.now() - firstSeen)).toBeLessThan(60_000);
  });

  test('a newer version published only for another platform is not announced', async () => {
    const feed = await publishing({ version: '1.4.0', force: true }, 'windows-x86_64');
    const { s } = await program({}, feed);
    const logged: string[] = [];
    const page = await session.signedIn(s, 'admin', { prepare: async (p) => p.on('console', (m) => logged.push(m.text())) });
    // The feed is asked for this machine's platform and answers that nothing newer is published for it.
    await expect.poll(() => logged.includes('[Updater] No update available (204)'), { timeout: 60_000 }).toBe(true);
    expect(logged).toContain(`[Updater] Checking: ${feed.url}/api/update/linux/x86_64/1.3.0`);
    expect(await page.locator('[data-testid^="update-"]').count()).toBe(0);
  });

  test('a forced update without grace blocks the window; installing opens the download page', async () => {
    // The host's own updater finds no package it may install, so installing opens the download page.
    const feed = await publishing({ version: '1.4.0', force: true, notes: 'إصلاح أمني' });
    const { s, opened } = await program({}, feed);
    const page = await session.signedIn(s, 'cashier');
    const text = await textOf(page, 'update-blocking');
    expect(text).toContain('تحديث إجباري مطلوب');
    expect(text).toContain('v1.4.0');
    expect(text).toContain('إصلاح أمني');
    // Nothing under the screen can be reached.
    expect(await page.evaluate(() => document.elementFromPoint(1200, 180)?.closest('[data-testid="update-blocking"]') !== null)).toBe(true);
    await screenshot(page, 'update-blocking');
    await page.getByRole('button', { name: '🚀 تحديث الآن' }).click();
    // No signed package for this machine: the screen says so and keeps a way on.
    const failed = page.getByTestId('update-install-failed');
    await failed.waitFor();
    // The vendor published a package for the shops' platform only: the host's own updater finds none for itself.
    expect(await failed.innerText()).toContain('لا يوجد في خادم التحديثات إصدار موقّع يمكن تثبيته على هذا الجهاز');
    // The download page of this machine's package, as the feed names it.
    expect(opened()).toEqual([`${feed.url}/api/releases/1.4.0/linux-x86_64`]);
    await failed.getByRole('button', { name: 'فتح صفحة التحميل' }).click();
    await expect.poll(opened).toEqual([`${feed.url}/api/releases/1.4.0/linux-x86_64`, `${feed.url}/api/releases/1.4.0/linux-x86_64`]);
    await screenshot(page, 'update-blocking-install-failed');
    expect(await page.getByRole('button', { name: '🚀 تحديث الآن' }).isEnabled()).toBe(true);
  });

  test('a package the release key refuses leaves the blocking screen with the reason and the download page', async () => {
    cloud.route('GET', FEED, () => ({ json: { version: '1.4.0', force: true } }));
    // The host's own feed offers a package whose signature the program's release key refuses.
    cloud.route('GET', HOST_FEED, () => ({
      json: { version: '1.4.0', platforms: { 'linux-x86_64': { url: `${cloud.url}/downloads/forged`, signature: 'eA==' } } },
    }));
    cloud.route('GET', '/downloads/forged', () => ({ body: Buffer.from('not the program') }));
    try {
      const { s, opened } = await program();
      const page = await session.signedIn(s, 'cashier');
      await page.getByTestId('update-blocking').waitFor();
      await page.getByRole('button', { name: '🚀 تحديث الآن' }).click();
      const failed = page.getByTestId('update-install-failed');
      await failed.waitFor();
      expect(await failed.innerText()).toMatch(/تعذّر التثبيت التلقائي: Update refused: /);
      expect(opened()).toEqual([`${cloud.url}/api/releases/latest`]);
      await failed.getByRole('button', { name: 'فتح صفحة التحميل' }).click();
      await expect.poll(() => opened().length).toBe(2);
    } finally {
      cloud.unroute('GET', '/downloads/forged');
      cloud.route('GET', HOST_FEED, () => ({ status: 204 }));
    }
  });

  test('a 204 answer clears the markers and shows nothing', async () => {
    // Nothing newer than the running version is published: the feed answers 204.
    const feed = await publishing({ version: '1.3.0' });
    const { s } = await program({ update_first_seen: '2025-01-01T00:00:00.000Z', update_version: '1.4.0' }, feed);
    const page = await session.signedIn(s, 'admin');
    await expect.poll(() => settingOf(s, 'update_version'), { timeout: 60_000 }).toBe('');
    expect(await settingOf(s, 'update_first_seen')).toBe('');
    expect(await page.locator('[data-testid^="update-"]').count()).toBe(0);
  });

  test('the countdown running out turns the banner into the blocking screen without a new request', async () => {
    cloud.route('GET', FEED, () => ({ json: { version: '1.4.0', force: true, grace_hours: 0.05 } }));
    const { s } = await program();
    const page = await session.signedIn(s, 'admin', { prepare: (p) => p.clock.install() });
    expect(await textOf(page, 'update-forced')).toContain('— متبقي 0 ساعة و 2 دقيقة');
    const requests = feedRequests();
    await page.clock.runFor(181_000);
    await page.getByTestId('update-blocking').waitFor();
    expect(feedRequests()).toBe(requests);
  });
});
