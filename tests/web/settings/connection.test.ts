// The connection tab's actions against a real host and the local cloud stand-in.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { WebSocket as NodeWebSocket } from 'ws';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import type { PosServe } from '../../support/posServe';
import { startCoreHost, withoutSettings } from '../../support/coreHost';
import { select as sql, exec as run } from '../../support/sql';
import { startCloud } from '../../cloud/server.mjs';
import { getConfigSync, setConfig } from '../../../web/core/config';
import { disconnectWebSocket, isWsConnected } from '../../../web/sync';
import {
  API_URL_SAVED,
  CHECKING,
  SERVER_OK,
  SERVER_UNREACHABLE,
  checkServerConnection,
  saveApiUrl,
  saveDeviceToken,
  saveLicenseKey,
} from '../../../web/pages/settings/connection';
import { SAVE_DONE, SAVE_FAILED } from '../../../web/pages/settings/saveSettingsGroup';
import { closedPort } from '../../support/net';

type Cloud = Awaited<ReturnType<typeof startCloud>>;
let serve: PosServe;
let cloud: Cloud;

beforeAll(async () => {
  (globalThis as { WebSocket?: unknown }).WebSocket = NodeWebSocket;
  serve = await startCoreHost();
  cloud = await startCloud();
});
afterAll(async () => {
  disconnectWebSocket();
  await cloud?.close();
  await serve?.stop();
});
beforeEach(async () => {
  await withoutSettings(serve);
  cloud.requests.length = 0;
  cloud.wsMessages.length = 0;
});
afterEach(() => {
  disconnectWebSocket();
  vi.restoreAllMocks();
});

function toastLog() {
  const toasts: [string, string][] = [];
  return { toasts, addToast: (type: string, message: string) => void toasts.push([type, message]) };
}

async function until(condition: () => boolean, what: string): Promise<void> {
  const deadline = Date.now() + 5000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}


const stored = async (key: string) =>
  (await sql<{ value: string }>(serve, 'SELECT value FROM settings WHERE key = $1', [key]))[0]?.value;

describe('connection check', () => {
  test.each<[string, number, string]>([
    ['200', 200, SERVER_OK],
    ['204 (any 2xx)', 204, SERVER_OK],
    ['503', 503, '❌ السيرفر استجاب بخطأ: 503'],
    ['404', 404, '❌ السيرفر استجاب بخطأ: 404'],
  ])('a health answer of %s', async (_name, status, message) => {
    cloud.route('GET', '/api/health', () => ({ status, body: status === 204 ? undefined : 'ignored' }));
    const log = toastLog();
    await checkServerConnection(cloud.url, log.addToast);
    expect(log.toasts).toEqual([
      ['info', CHECKING],
      [status < 300 ? 'success' : 'error', message],
    ]);
    const [request] = cloud.requests;
    expect(request.method).toBe('GET');
    expect(request.path).toBe('/api/health');
    expect(request.headers.cookie).toBeUndefined();
    expect(request.headers.authorization).toBeUndefined();
  });

  test('the address is used as typed: a trailing slash gives a double slash', async () => {
    // The stand-in reads "//api" as a host name, so this one records the raw request line itself.
    const seen: string[] = [];
    const server = http.createServer((req, res) => {
      seen.push(req.url ?? '');
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end();
    });
    await new Promise<void>((r) => server.listen(0, 'localhost', r));
    try {
      const log = toastLog();
      await checkServerConnection(`http://localhost:${(server.address() as AddressInfo).port}/`, log.addToast);
      expect(seen).toEqual(['//api/health']);
      expect(log.toasts.at(-1)).toEqual(['success', SERVER_OK]);
    } finally {
      await new Promise((r) => server.close(r));
    }
  });

  test.each<[string, () => Promise<string>]>([
    ['nothing listens', async () => `http://localhost:${await closedPort()}`],
    ['the address is not an address', async () => 'not a url'],
    ['the answer takes longer than the limit', async () => cloud.url],
  ])('unreachable when %s', async (_name, address) => {
    cloud.route('GET', '/api/health', () => ({ status: 200, json: {}, delayMs: 2000 }));
    const log = toastLog();
    const outcome = await checkServerConnection(await address(), log.addToast, 300);
    expect(outcome).toEqual({ kind: 'unreachable' });
    expect(log.toasts).toEqual([
      ['info', CHECKING],
      ['error', SERVER_UNREACHABLE],
    ]);
  });
});

describe('account key and service address', () => {
  test('a key is stored in upper case and the channel registers again with it', async () => {
    await setConfig('api_url', cloud.url);
    const log = toastLog();
    expect(await saveLicenseKey('abc-1', log.addToast)).toBe(true);
    expect(await stored('license_key')).toBe('ABC-1');
    expect(getConfigSync('license_key')).toBe('ABC-1');
    expect(log.toasts).toEqual([['success', SAVE_DONE]]);
    await until(() => cloud.wsMessages.some((m) => (m as { type?: string }).type === 'register'), 'the registration');
    expect(cloud.wsMessages).toContainEqual({ type: 'register', license_key: 'ABC-1' });

    // Clearing the key closes the channel and leaves it closed.
    await until(isWsConnected, 'the channel');
    expect(await saveLicenseKey('', log.addToast)).toBe(true);
    expect(await stored('license_key')).toBe('');
    await until(() => cloud.wsClients === 0, 'the channel to close');
    expect(isWsConnected()).toBe(false);
  });

  test('a device token is stored without the spaces around it and the channel registers again with it', async () => {
    await setConfig('api_url', cloud.url);
    await setConfig('license_key', 'K-2');
    const log = toastLog();
    expect(await saveDeviceToken('  tok-9 ', log.addToast)).toBe(true);
    expect(await stored('device_token')).toBe('tok-9');
    expect(log.toasts).toEqual([['success', SAVE_DONE]]);
    await until(() => cloud.wsMessages.some((m) => (m as { device_token?: string }).device_token === 'tok-9'), 'the registration');
    expect(cloud.wsMessages).toContainEqual({ type: 'register', license_key: 'K-2', device_token: 'tok-9' });
    expect(await saveDeviceToken('', log.addToast)).toBe(true);
    expect(await stored('device_token')).toBe('');
  });

  test('the address is stored exactly as typed', async () => {
    const log = toastLog();
    expect(await saveApiUrl(' http://localhost:9/ ', log.addToast)).toBe(true);
    expect(await stored('api_url')).toBe(' http://localhost:9/ ');
    expect(log.toasts).toEqual([['success', API_URL_SAVED]]);
  });

  test.each<[string, (t: ReturnType<typeof toastLog>) => Promise<boolean>]>([
    ['license_key', (t) => saveLicenseKey('k-1', t.addToast)],
    ['api_url', (t) => saveApiUrl('http://localhost:1', t.addToast)],
    ['device_token', (t) => saveDeviceToken('tok', t.addToast)],
  ])('a refused write of %s is reported as an error, not as saved', async (key, save) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await run(
      serve,
      `CREATE TRIGGER refuse_settings BEFORE INSERT ON settings WHEN NEW.key = '${key}' ` +
        "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END",
    );
    const log = toastLog();
    expect(await save(log)).toBe(false);
    expect(log.toasts).toEqual([['error', SAVE_FAILED]]);
    expect(await stored(key)).toBeUndefined();
  });

  test('the account key never reaches the console', async () => {
    const lines: unknown[] = [];
    for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const) {
      vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void lines.push(...args));
    }
    await setConfig('api_url', cloud.url);
    await saveLicenseKey('secret-key-77', toastLog().addToast);
    await until(() => cloud.wsMessages.length > 0, 'the registration');
    expect(JSON.stringify(lines.map(String))).not.toContain('SECRET-KEY-77');
  });
});
