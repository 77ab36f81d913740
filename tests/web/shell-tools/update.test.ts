// Update notice against a real host (version, settings, updater, link service) and the local
// cloud stand-in as the feed: version order, the feed check with its grace bookkeeping, and the
// installer's in-place path and download-page fallback.
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startPosServe, type PosServe } from '../../support/posServe';
import { pointAt } from '../../support/coreHost';
import { DB, putSettings, select } from '../../support/sql';
import { startCloud, type Cloud } from '../../cloud/server.mjs';
import { getConfigSync, loadConfig, resetConfigForTests, setConfig } from '../../../web/core/config';
import { setIpcTransport } from '../../../web/core/ipc';
import {
  checkForUpdate, clearUpdateMarkers, compareVersions, countdownText, getAppVersion, installUpdate, NO_SIGNED_PACKAGE,
} from '../../../web/shell/update';

const HOUR = 3_600_000;
// The interface asks the feed for the host's own platform.
const FEED = '/api/update/linux/x86_64/*';
// The host's own updater is pointed at a path of its own on the stand-in, so each side can be scripted apart.
const HOST_FEED = '/host-feed/linux/*';
let cloud: Cloud;
const dirs: string[] = [];
const serves: PosServe[] = [];

function tempDir(): string {
  const d = mkdtempSync(path.join(tmpdir(), 'pos-update-'));
  dirs.push(d);
  return d;
}

beforeAll(async () => {
  cloud = await startCloud();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(async () => {
  for (const s of serves.splice(0)) await s.stop();
  cloud.unroute('GET', FEED);
  cloud.unroute('GET', HOST_FEED);
});
afterAll(async () => {
  await cloud?.close();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
  vi.restoreAllMocks();
});

/** A host with its database open, the interface's bridge pointed at it and `api_url` on the stand-in. */
async function host(env: Record<string, string> = {}): Promise<PosServe> {
  const s = await startPosServe({ env });
  serves.push(s);
  await s.invoke('plugin:sql|load', { db: DB });
  // No earlier local-storage settings to import here (Node has no local storage).
  await putSettings(s, { _ls_migrated: '1' });
  pointAt(s);
  await loadConfig();
  await setConfig('api_url', cloud.url);
  return s;
}

const feed = (answer: Record<string, unknown>) => cloud.route('GET', FEED, () => answer);
const markers = () => [getConfigSync('update_first_seen'), getConfigSync('update_version')];

/** Reads the settings table again, as a restart of the program does. */
async function reloadSettings(): Promise<void> {
  resetConfigForTests();
  await loadConfig();
}

describe('version order', () => {
  test.each([
    ['1.3', '1.3.0', 0],
    ['v1.4.0', '1.3.9', 1],
    ['1.3.9', 'v1.4.0', -1],
    ['1.10.0', '1.9.9', 1],
    ['2.0.0-beta', '2.0.0', 0],
    ['1.3.0.7', '1.3.0', 0],
    ['1.3.0', '1.3.1', -1],
    ['x.y', '0.0.0', 0],
    ['vv1.0', '0.0.1', -1], // one leading v only: "v1" is no number
  ])('%s vs %s → %i', (a, b, want) => {
    expect(compareVersions(a, b)).toBe(want);
  });

  test('countdown text', () => {
    expect(countdownText(24 * HOUR - 1)).toBe('23 ساعة و 59 دقيقة');
    expect(countdownText(90 * 60_000)).toBe('1 ساعة و 30 دقيقة');
    expect(countdownText(59_999)).toBe('0 ساعة و 0 دقيقة');
  });
});

describe('feed check', () => {
  test('asks the feed with the host version; a notice leaves the markers alone', async () => {
    await host();
    await setConfig('update_first_seen', '2025-01-01T00:00:00.000Z');
    await setConfig('update_version', '1.3.5');
    feed({
      json: {
        version: 'v1.4.0',
        notes: 'إصلاحات',
        pub_date: '2025-03-05',
        platforms: { 'windows-x86_64': { url: 'x' }, 'linux-x86_64': { url: 'https://example.test/pos.tar' } },
      },
    });
    const before = cloud.requests.length;
    expect(await checkForUpdate()).toEqual({
      available: true,
      version: 'v1.4.0',
      notes: 'إصلاحات',
      date: '2025-03-05',
      force: false,
      graceHours: 0,
      graceExpired: false,
      downloadUrl: 'https://example.test/pos.tar',
    });
    const request = cloud.requests.slice(before).find((r) => r.path.startsWith('/api/update/'))!;
    expect(request.path).toBe('/api/update/linux/x86_64/1.3.0');
    expect(request.headers.accept).toBe('application/json');
    expect(markers()).toEqual(['2025-01-01T00:00:00.000Z', '1.3.5']);
  });

  test.each<[string, Record<string, unknown>, boolean]>([
    ['a 204 clears both markers', { status: 204 }, true],
    ['the same version leaves them', { json: { version: '1.3.0' } }, false],
    ['an older version leaves them', { json: { version: '1.2.9', force: true } }, false],
    ['no version leaves them', { json: { notes: 'x' } }, false],
    ['a server error leaves them', { status: 500, body: 'down' }, false],
    ['a body that is not JSON leaves them', { status: 200, body: '<html>' }, false],
  ])('%s', async (_name, answer, cleared) => {
    const s = await host();
    await setConfig('update_first_seen', '2025-01-01T00:00:00.000Z');
    await setConfig('update_version', '1.4.0');
    feed(answer);
    expect(await checkForUpdate()).toEqual({ available: false });
    const want = cleared ? ['', ''] : ['2025-01-01T00:00:00.000Z', '1.4.0'];
    expect(markers()).toEqual(want);
    // Written to the table, not only the cache.
    const rows = await select<{ key: string; value: string }>(
      s,
      "SELECT key, value FROM settings WHERE key IN ('update_first_seen', 'update_version') ORDER BY key",
    );
    expect(rows.map((r) => r.value)).toEqual([want[0], want[1]]);
  });

  test.each([
    ['grace 0', 0],
    ['grace missing', undefined],
    ['grace negative', -5],
  ])('a forced update with %s is expired at once', async (_name, grace) => {
    await host();
    feed({ json: { version: '1.4.0', force: true, grace_hours: grace } });
    const r = await checkForUpdate();
    expect(r).toMatchObject({ available: true, force: true, graceExpired: true });
    expect(r.graceDeadline).toBeUndefined();
    expect(markers()).toEqual(['', '']);
  });

  test('grace period: first seen, kept across a restart, moved by a new grace, restarted by a new version', async () => {
    await host();
    const t0 = Date.UTC(2025, 4, 1, 8);
    feed({ json: { version: '1.4.0', force: true, grace_hours: 24 } });
    const first = await checkForUpdate(() => t0);
    expect(first).toMatchObject({ available: true, force: true, graceHours: 24, graceExpired: false });
    expect(first.graceDeadline).toBe(new Date(t0 + 24 * HOUR).toISOString());
    expect(markers()).toEqual([new Date(t0).toISOString(), '1.4.0']);

    await reloadSettings();
    const later = await checkForUpdate(() => t0 + 5 * HOUR);
    expect(later.graceDeadline).toBe(first.graceDeadline);
    expect(later.graceExpired).toBe(false);
    expect(markers()).toEqual([new Date(t0).toISOString(), '1.4.0']);

    expect((await checkForUpdate(() => t0 + 24 * HOUR)).graceExpired).toBe(true);

    feed({ json: { version: '1.4.0', force: true, grace_hours: 0.5 } });
    expect(await checkForUpdate(() => t0 + 10 * 60_000)).toMatchObject({
      graceExpired: false,
      graceDeadline: new Date(t0 + 30 * 60_000).toISOString(),
    });

    feed({ json: { version: '1.5.0', force: true, grace_hours: 24 } });
    const t1 = t0 + 30 * HOUR;
    const next = await checkForUpdate(() => t1);
    expect(next).toMatchObject({ version: '1.5.0', graceExpired: false, graceDeadline: new Date(t1 + 24 * HOUR).toISOString() });
    expect(markers()).toEqual([new Date(t1).toISOString(), '1.5.0']);
  });

  test('a stored first-seen time that is no date is no update', async () => {
    await host();
    await setConfig('update_first_seen', 'gestern');
    await setConfig('update_version', '1.4.0');
    feed({ json: { version: '1.4.0', force: true, grace_hours: 24 } });
    expect(await checkForUpdate()).toEqual({ available: false });
  });

  test('an unreachable feed is no update; an unreachable host reports version 0.0.0', async () => {
    await host();
    await setConfig('api_url', 'http://localhost:9');
    expect(await checkForUpdate()).toEqual({ available: false });
    setIpcTransport({ baseUrl: 'http://127.0.0.1:9', token: 'x' });
    expect(await getAppVersion()).toBe('0.0.0');
  });

  test('clearing markers writes nothing when there is no version marker', async () => {
    await host();
    await setConfig('update_first_seen', 'kept');
    await clearUpdateMarkers();
    expect(markers()).toEqual(['kept', '']);
  });
});

describe('installer', () => {
  /** A host whose updater asks the stand-in and whose "executable" is a throw-away copy. */
  async function updaterHost(extraEnv: Record<string, string> = {}) {
    const dir = tempDir();
    const target = path.join(dir, 'talvorin-pos');
    copyFileSync('/bin/true', target);
    chmodSync(target, 0o755);
    const openLog = path.join(dir, 'opened.log');
    const s = await host({
      POS_TEST_UPDATE_ENDPOINT: `${cloud.url}/host-feed/{{target}}/{{arch}}/{{current_version}}`,
      POS_TEST_UPDATE_TARGET: target,
      POS_TEST_OPEN_LOG: openLog,
      ...extraEnv,
    });
    const opened = () => (existsSync(openLog) ? readFileSync(openLog, 'utf8').split('\n').filter(Boolean) : []);
    return { s, target, opened };
  }

  test.each<[string, Record<string, unknown>, string[], number[], string]>([
    ['the manifest’s download address', { version: '1.4.0', platforms: { 'linux-x86_64': { url: 'https://dl.example.test/pos-1.4.0.exe' } } }, ['https://dl.example.test/pos-1.4.0.exe'], [100], 'https://dl.example.test/pos-1.4.0.exe'],
    ['the releases page when the manifest has none', { version: '1.4.0' }, ['RELEASES'], [], 'RELEASES'],
    ['nothing for an address that is not http(s)', { version: '1.4.0', platforms: { 'linux-x86_64': { url: 'file:///etc/passwd' } } }, [], [100], 'RELEASES'],
  ])('no in-place update: opens %s through the link service and says why', async (_name, manifest, want, progress, offered) => {
    const { opened } = await updaterHost();
    cloud.route('GET', HOST_FEED, () => ({ status: 204 }));
    feed({ json: manifest });
    const seen: number[] = [];
    const releases = (u: string) => (u === 'RELEASES' ? `${cloud.url}/api/releases/latest` : u);
    const outcome = await installUpdate((p) => seen.push(p));
    expect(outcome).toEqual({ installed: false, reason: NO_SIGNED_PACKAGE, downloadPage: releases(offered) });
    expect(opened()).toEqual(want.map(releases));
    expect(seen).toEqual(progress);
  });

  test('a refused package falls back to the download page and replaces nothing', async () => {
    const { target, opened } = await updaterHost({ POS_TEST_UPDATE_PUBKEY: Buffer.from('untrusted comment: x\nRWQ\n').toString('base64') });
    cloud.route('GET', HOST_FEED, () => ({
      json: { version: '1.4.0', platforms: { 'linux-x86_64': { url: `${cloud.url}/downloads/bad`, signature: 'eA==' } } },
    }));
    cloud.route('GET', '/downloads/bad', () => ({ body: Buffer.from('not a program') }));
    feed({ json: { version: '1.4.0', platforms: { 'linux-x86_64': { url: 'https://dl.example.test/a.exe' } } } });
    const outcome = await installUpdate();
    expect(outcome).toMatchObject({ installed: false, downloadPage: 'https://dl.example.test/a.exe' });
    expect(outcome.installed ? '' : outcome.reason).toMatch(/^Update refused: /);
    expect(opened()).toEqual(['https://dl.example.test/a.exe']);
    expect(readFileSync(target).equals(readFileSync('/bin/true'))).toBe(true);
  });

  test('a validly signed package is installed in place, the markers cleared and the program restarted', async () => {
    const keys = tempDir();
    execFileSync('minisign', ['-G', '-W', '-p', path.join(keys, 'k.pub'), '-s', path.join(keys, 'k.sec')], { stdio: 'ignore' });
    const pkg = readFileSync('/bin/false');
    writeFileSync(path.join(keys, 'pkg'), pkg);
    execFileSync('minisign', ['-S', '-s', path.join(keys, 'k.sec'), '-m', path.join(keys, 'pkg')], { stdio: 'ignore' });
    const signature = readFileSync(path.join(keys, 'pkg.minisig')).toString('base64');
    const { s, target, opened } = await updaterHost({ POS_TEST_UPDATE_PUBKEY: readFileSync(path.join(keys, 'k.pub')).toString('base64') });
    cloud.route('GET', HOST_FEED, () => ({
      json: { version: '1.4.0', platforms: { 'linux-x86_64': { url: `${cloud.url}/downloads/good`, signature } } },
    }));
    cloud.route('GET', '/downloads/good', () => ({ body: pkg }));
    await setConfig('update_first_seen', '2025-01-01T00:00:00.000Z');
    await setConfig('update_version', '1.4.0');

    let stdout = '';
    s.process.stdout!.on('data', (d) => (stdout += d.toString()));
    await installUpdate();

    expect(readFileSync(target).equals(pkg)).toBe(true);
    expect(opened()).toEqual([]);
    // The restarted host announces itself again and still holds the cleared markers.
    await vi.waitFor(() => expect(stdout).toMatch(/POS_URL=/), { timeout: 15_000, interval: 100 });
    await s.invoke('plugin:sql|load', { db: DB });
    const rows = await select<{ value: string }>(s, "SELECT value FROM settings WHERE key IN ('update_first_seen', 'update_version')");
    expect(rows.map((r) => r.value)).toEqual(['', '']);
  });
});
