// The service channel client against real WebSocket servers on localhost.
import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { WebSocket as NodeWebSocket, WebSocketServer } from 'ws';
import type { AddressInfo } from 'node:net';
import type { PosServe } from '../../support/posServe';
import { pointAt, startCoreHost } from '../../support/coreHost';
import { startCloud } from '../../cloud/server.mjs';
import { setConfig } from '../../../web/core/config';
import {
  channelAddress,
  connectWebSocket,
  disconnectWebSocket,
  isWsConnected,
  onServerEvent,
  reconnectWebSocket,
  type ServerMessage,
} from '../../../web/sync/websocket';

let serve: PosServe;

beforeAll(async () => {
  (globalThis as { WebSocket?: unknown }).WebSocket = NodeWebSocket;
  serve = await startCoreHost();
  await serve.invoke('plugin:sql|load', { db: 'sqlite:pos.db' });
  pointAt(serve);
});
afterAll(async () => {
  disconnectWebSocket();
  await serve?.stop();
});
afterEach(() => {
  disconnectWebSocket();
  vi.useRealTimers();
});

/** Waits for a condition on real I/O, without relying on (possibly faked) timers. */
async function until(condition: () => boolean, what: string): Promise<void> {
  const deadline = Date.now() + 5000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (timers ${vi.getTimerCount()})`);
    await new Promise((r) => setImmediate(r));
  }
}

test('the channel address swaps the scheme and adds /ws', () => {
  expect(channelAddress('http://localhost:8080')).toBe('ws://localhost:8080/ws');
  expect(channelAddress('https://api.example.com')).toBe('wss://api.example.com/ws');
  expect(channelAddress('https://api.example.com/')).toBe('wss://api.example.com/ws');
});

describe('with the cloud stand-in', () => {
  test('registers with the account key, delivers messages by type, and keeps one channel', async () => {
    const cloud = await startCloud();
    try {
      await setConfig('api_url', cloud.url);
      await setConfig('license_key', 'SHOP-KEY-1');
      connectWebSocket();
      connectWebSocket(); // a second call while open must not open a second channel
      await until(() => cloud.wsMessages.length > 0, 'register');
      expect(cloud.wsMessages).toEqual([{ type: 'register', license_key: 'SHOP-KEY-1' }]);
      expect(isWsConnected()).toBe(true);
      expect(cloud.wsClients).toBe(1);

      const got: ServerMessage[] = [];
      const failing = vi.fn(() => {
        throw new Error('handler bug');
      });
      const offFailing = onServerEvent('otp_generated', failing);
      const off = onServerEvent('otp_generated', (m) => got.push(m));
      cloud.wsSend('not json');
      cloud.wsSend({ type: 'something_else' });
      cloud.wsSend({ type: 'otp_generated', n: 1 });
      await until(() => got.length === 1, 'first otp');
      expect(got[0]).toEqual({ type: 'otp_generated', n: 1 });
      expect(failing).toHaveBeenCalledTimes(1);

      off();
      offFailing();
      const after = vi.fn();
      onServerEvent('otp_generated', after);
      cloud.wsSend({ type: 'otp_generated', n: 2 });
      await until(() => after.mock.calls.length === 1, 'otp after unsubscribe');
      expect(got).toHaveLength(1);

      // Reconnecting picks up a new key and still leaves exactly one channel.
      await setConfig('license_key', 'SHOP-KEY-2');
      reconnectWebSocket();
      await until(() => cloud.wsMessages.length === 2 && cloud.wsClients === 1, 'second register');
      expect(cloud.wsMessages[1]).toEqual({ type: 'register', license_key: 'SHOP-KEY-2' });
      await new Promise((r) => setTimeout(r, 50));
      expect(cloud.wsClients).toBe(1);

      // An emptied key closes the channel and opens nothing.
      await setConfig('license_key', '');
      reconnectWebSocket();
      await until(() => cloud.wsClients === 0, 'close');
      expect(isWsConnected()).toBe(false);
    } finally {
      await cloud.close();
    }
  });
});

describe('reconnection waits', () => {
  test('5, 10, 20, 30, 30 s after failed attempts; 5 s again after a connection that opened', async () => {
    let accept = false;
    let attempts = 0;
    const wss = new WebSocketServer({
      host: 'localhost',
      port: 0,
      verifyClient: (_info, done) => {
        attempts++;
        done(accept, 401);
      },
    });
    await new Promise<void>((r) => wss.once('listening', () => r()));
    let dropOnRegister = true;
    wss.on('connection', (ws) => ws.on('message', () => dropOnRegister && ws.close()));
    const log = vi.spyOn(console, 'log');
    const drops = () => log.mock.calls.filter((c) => String(c[0]).startsWith('🔌 WS: Disconnected')).map((c) => String(c[0]));
    try {
      await setConfig('api_url', `http://localhost:${(wss.address() as AddressInfo).port}`);
      await setConfig('license_key', 'SHOP-KEY-1');
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });

      connectWebSocket();
      await until(() => drops().length === 1, 'first failure');
      for (const wait of [5000, 10000, 20000, 30000, 30000]) {
        const before = attempts;
        const dropped = drops().length;
        expect(drops().at(-1)).toBe(`🔌 WS: Disconnected — reconnecting in ${wait / 1000}s`);
        vi.advanceTimersByTime(wait - 1);
        await new Promise((r) => setImmediate(r));
        expect(attempts).toBe(before);
        vi.advanceTimersByTime(1);
        await until(() => attempts === before + 1 && drops().length === dropped + 1, `attempt after ${wait} ms`);
      }

      // The next attempt opens and registers; the server then drops it and the wait is back to 5 s.
      accept = true;
      const dropped = drops().length;
      vi.advanceTimersByTime(30000);
      await until(() => drops().length === dropped + 1, 'drop after register');
      expect(attempts).toBe(7);
      expect(log.mock.calls.some((c) => c[0] === '🔌 WS: Connected to server')).toBe(true);
      expect(drops().at(-1)).toBe('🔌 WS: Disconnected — reconnecting in 5s');
      dropOnRegister = false;
      const before = attempts;
      vi.advanceTimersByTime(4999);
      await new Promise((r) => setImmediate(r));
      expect(attempts).toBe(before);
      vi.advanceTimersByTime(1);
      await until(() => attempts === before + 1 && isWsConnected(), 'connection 5 s after the drop');

      // A deliberate disconnect leaves no reconnection behind, even after its close event.
      disconnectWebSocket();
      await until(() => wss.clients.size === 0, 'server sees the close');
      for (let i = 0; i < 50; i++) await new Promise((r) => setImmediate(r));
      vi.advanceTimersByTime(120_000);
      for (let i = 0; i < 50; i++) await new Promise((r) => setImmediate(r));
      expect(attempts).toBe(before + 1);
      expect(isWsConnected()).toBe(false);
    } finally {
      vi.useRealTimers();
      log.mockRestore();
      await new Promise<void>((r) => wss.close(() => r()));
    }
  });
});
