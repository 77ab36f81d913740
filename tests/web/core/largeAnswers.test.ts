// Answers of several megabytes through a real pos-serve: the host sends such an answer while it is
// still writing it, so what arrives must be the whole answer, byte for byte, and an answer that
// fails after part of it went out must fail at the caller, never pass for a shorter list.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { createConnection } from 'node:net';
import { startPosServe, type PosServe } from '../../support/posServe';
import { DB, select } from '../../support/sql';
import { invoke, setIpcTransport } from '../../../web/core/ipc';

let serve: PosServe;

beforeAll(async () => {
  serve = await startPosServe();
  await serve.invoke('plugin:sql|load', { db: DB });
  setIpcTransport({ baseUrl: serve.origin, token: serve.token });
}, 60_000);

afterAll(async () => {
  await serve?.stop();
});

const ROWS = 60_000;
// Numbers, Arabic text with a quote and a line break, and NULLs: several megabytes of rows.
const rowsQuery = `WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < ${ROWS})
  SELECT x AS id, 'منتج "' || x || '"' || char(10) || 'سطر' AS name, CASE WHEN x % 7 = 0 THEN NULL ELSE x * 3 END AS qty
  FROM seq`;

function expectedRow(x: number): { id: number; name: string; qty: number | null } {
  return { id: x, name: `منتج "${x}"\nسطر`, qty: x % 7 === 0 ? null : x * 3 };
}

async function post(args: Record<string, unknown>): Promise<Response> {
  return fetch(`${serve.origin}/ipc`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-POS-Token': serve.token },
    body: JSON.stringify({ cmd: 'plugin:sql|select', args: { db: DB, values: [], ...args } }),
  });
}

/** The first index at which two texts differ, -1 when they are equal. */
function firstDifference(a: string, b: string): number {
  if (a === b) return -1;
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) i++;
  return i;
}

describe('an answer larger than a piece', () => {
  const rows = Array.from({ length: ROWS }, (_, k) => expectedRow(k + 1));
  test.each([
    ['row objects', false, rows],
    ['the compact form', true, { columns: ['id', 'name', 'qty'], rows: rows.map((r) => [r.id, r.name, r.qty]) }],
  ])('arrives whole and byte for byte: %s', async (_name, compact, value) => {
    const expected = JSON.stringify({ ok: true, value });
    expect(expected.length).toBeGreaterThan(2 << 20);
    for (let round = 0; round < 2; round++) {
      const response = await post({ query: rowsQuery, compact });
      expect(response.status).toBe(200);
      const text = await response.text();
      expect(text.length).toBe(expected.length);
      expect(firstDifference(text, expected)).toBe(-1);
    }
    // And through the page's IPC layer.
    expect(await invoke('plugin:sql|select', { db: DB, query: rowsQuery, values: [], compact })).toEqual(value);
  });

  test('one that fails after its first pieces went out fails at the caller, and the host goes on', async () => {
    // Rows of about 300 bytes; row 50,000 (some 15 MB in) stops the statement with an engine error.
    const failing = `WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 60000)
      SELECT x, printf('%.300c', 'a') AS pad, CASE WHEN x = 50000 THEN json('{') ELSE x END AS boom FROM seq`;
    const response = await post({ query: failing });
    await expect(response.text()).rejects.toThrow();
    await expect(invoke('plugin:sql|select', { db: DB, query: failing, values: [] })).rejects.toMatch(
      /^IPC error: the host's answer broke off before its end/,
    );
    // The same statement failing before any of it was sent is told as the engine's error.
    const early = failing.replace('x = 50000', 'x = 1');
    await expect(invoke('plugin:sql|select', { db: DB, query: early, values: [] })).rejects.toMatch(/malformed JSON/);
    // The host answers on, small and large.
    expect(await select(serve, 'SELECT 1 AS one')).toEqual([{ one: 1 }]);
    expect((await invoke<unknown[]>('plugin:sql|select', { db: DB, query: rowsQuery, values: [] })).length).toBe(ROWS);
  });
});

describe('a client that takes a long answer slowly', () => {
  const limitMs = 4_000;
  let slow: PosServe;
  beforeAll(async () => {
    slow = await startPosServe({ env: { POS_TEST_SQL_TIME_LIMIT_MS: String(limitMs) } });
    await slow.invoke('plugin:sql|load', { db: DB });
  }, 60_000);
  afterAll(async () => {
    await slow?.stop();
  });

  test('gets the whole answer: the time its reader waits for it is not the statement\'s', async () => {
    // About 30 MB: far more than the socket buffers and the pieces the host keeps unsent, so the
    // statement stands still while the client reads nothing, for longer than its time limit.
    const query = `WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 100000)
      SELECT x, printf('%.300c', 'a') AS pad FROM seq`;
    const body = JSON.stringify({ cmd: 'plugin:sql|select', args: { db: DB, query, values: [], compact: true } });
    const socket = createConnection(slow.port, '127.0.0.1');
    const chunks: Buffer[] = [];
    const ended = new Promise<void>((resolve, reject) => {
      socket.on('data', (d: Buffer) => chunks.push(d));
      socket.on('error', reject);
      socket.on('close', () => resolve());
    });
    socket.pause();
    socket.write(
      `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:${slow.port}\r\nX-POS-Token: ${slow.token}\r\n` +
        `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
    );
    await new Promise((resolve) => setTimeout(resolve, 2 * limitMs));
    socket.resume();
    await ended;
    const text = Buffer.concat(chunks).toString('latin1');
    expect(text.startsWith('HTTP/1.1 200')).toBe(true);
    expect(text.length).toBeGreaterThan(30_000_000);
    // The chunked answer's end: it was sent whole, not cut off.
    expect(text.endsWith(']]}}\r\n0\r\n\r\n')).toBe(true);
  }, 60_000);
});
