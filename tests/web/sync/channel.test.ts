// The service channel's reconnection waits and the voucher share text.
import { afterEach, describe, expect, test, vi } from 'vitest';
import { loadConfig, resetConfigForTests } from '../../../web/core/config';
import { setIpcTransport } from '../../../web/core/ipc';
import { resetDbForTests } from '../../../web/core/db';
import { connectWebSocket, disconnectWebSocket } from '../../../web/sync/websocket';
import { voucherShareText, whatsAppLink } from '../../../web/sync/share';

/** A socket that opens, sends nothing back, and then drops. */
class DroppingSocket {
  static sent: string[] = [];
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor() {
    queueMicrotask(() => {
      this.onopen?.();
      queueMicrotask(() => this.onclose?.());
    });
  }
  close() {}
  send(text: string) {
    DroppingSocket.sent.push(text);
  }
}

/** A socket that never opens: it closes right after it is made, and counts itself. */
class RefusedSocket {
  static made = 0;
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor() {
    RefusedSocket.made++;
    queueMicrotask(() => this.onclose?.());
  }
  close() {}
  send() {}
}

afterEach(() => {
  disconnectWebSocket();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function settingsWithKey(token?: string) {
  // Settings from a host stub: only the account key and the address matter here.
  setIpcTransport({ baseUrl: 'http://localhost:1', token: 't' });
  resetConfigForTests();
  resetDbForTests();
  vi.stubGlobal('fetch', async () =>
    new Response(JSON.stringify({ ok: true, value: [{ key: 'license_key', value: 'K' }, { key: 'api_url', value: 'http://localhost:9' }, ...(token ? [{ key: 'device_token', value: token }] : [])] })),
  );
  await loadConfig();
}

describe('reconnection', () => {
  test('a connection that opened registers with the key, and its drop waits 5 s again', async () => {
    await settingsWithKey();
    vi.stubGlobal('WebSocket', DroppingSocket);
    const lines: string[] = [];
    vi.spyOn(console, 'log').mockImplementation((line: string) => void lines.push(line));
    vi.useFakeTimers();
    DroppingSocket.sent = [];
    connectWebSocket();
    for (let i = 0; i < 3; i++) await vi.advanceTimersByTimeAsync(5_000);
    expect(lines.filter((l) => l.includes('reconnecting in'))).toEqual(Array(4).fill('🔌 WS: Disconnected — reconnecting in 5s'));
    expect(DroppingSocket.sent.map((t) => JSON.parse(t))).toEqual(Array(4).fill({ type: 'register', license_key: 'K' }));
  });

  test('with a device token set, the register message carries it (a page gives a socket no headers)', async () => {
    await settingsWithKey('tok-7');
    vi.stubGlobal('WebSocket', DroppingSocket);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    DroppingSocket.sent = [];
    connectWebSocket();
    await vi.waitFor(() => expect(DroppingSocket.sent.length).toBeGreaterThan(0));
    expect(JSON.parse(DroppingSocket.sent[0])).toEqual({ type: 'register', license_key: 'K', device_token: 'tok-7' });
  });

  test('four failed openings wait 5, 10, 20 and 30 s; a deliberate disconnect ends the attempts', async () => {
    await settingsWithKey();
    vi.stubGlobal('WebSocket', RefusedSocket);
    const waits: string[] = [];
    vi.spyOn(console, 'log').mockImplementation((line: string) => void waits.push(line));
    vi.useFakeTimers();
    RefusedSocket.made = 0;
    connectWebSocket();
    for (const ms of [5_000, 10_000, 20_000, 30_000]) {
      await vi.advanceTimersByTimeAsync(0);
      await vi.advanceTimersByTimeAsync(ms - 1);
      const before = RefusedSocket.made;
      await vi.advanceTimersByTimeAsync(1);
      expect(RefusedSocket.made).toBe(before + 1);
    }
    expect(waits.slice(0, 4)).toEqual([5, 10, 20, 30].map((s) => `🔌 WS: Disconnected — reconnecting in ${s}s`));
    disconnectWebSocket();
    const made = RefusedSocket.made;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(RefusedSocket.made).toBe(made);
  });
});

describe('voucher share text', () => {
  const store = { name: 'بقالة النور', currency: 'EGP' };
  const day = new Date(2026, 0, 15);

  test.each([
    ['payment', 'سند صرف'],
    ['receipt', 'سند قبض'],
  ])('a %s voucher is announced as %s, with its party and amount, through the link intact', (type, word) => {
    const text = voucherShareText('V-2', type, 20.5, 'مورد & شركاه', store, day);
    expect(text.split('\n')).toEqual([`📄 ${word} #V-2`, '🏪 بقالة النور', '👤 مورد & شركاه', '💰 20.50 EGP', '📅 15\u200F/1\u200F/2026']);
    expect(new URL(whatsAppLink(text)).searchParams.get('text')).toBe(text);
  });
});
