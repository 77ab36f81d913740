// A real pos-serve against hostile and faulty input, as a hostile local program or a broken page
// would send it: after each attack the host must still answer and still write a sale.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, statSync, truncateSync } from 'node:fs';
import { createConnection, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startPosServe, type PosServe } from '../../support/posServe';
import { DB, exec, select } from '../../support/sql';

/** Sends raw bytes and gives everything the server answers until it closes the connection. */
function raw(serve: PosServe, text: string, timeoutMs = 10_000): Promise<string> {
  return new Promise((resolve, reject) => {
    const socket = createConnection(serve.port, '127.0.0.1');
    let reply = '';
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no end of reply; got: ${reply.slice(0, 200)}`));
    }, timeoutMs);
    socket.on('data', (d) => (reply += d.toString('utf8')));
    socket.on('error', () => {}); // a reset after the reply is fine
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(reply);
    });
    socket.write(text);
  });
}

function statusOf(reply: string): number {
  return Number(/^HTTP\/1\.1 (\d{3})/.exec(reply)?.[1] ?? 0);
}

let sales = 0;
/** The host answers, and a sale (invoice and line in one batch) is written and read back. */
async function expectAliveAndSelling(serve: PosServe): Promise<void> {
  expect(await serve.invoke('plugin:app|version')).toBe('1.3.0');
  const number = `INV-H${++sales}`;
  await serve.invoke('plugin:sql|batch', {
    db: DB,
    statements: [
      { sql: 'INSERT INTO invoices (invoice_number, total) VALUES ($1, 10)', values: [number] },
      {
        sql: "INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, total) VALUES ($1, 'x', 1, 10, 10)",
        values: [{ $lastInsertId: 0 }],
      },
    ],
  });
  const rows = await select<{ n: number }>(
    serve,
    'SELECT COUNT(*) AS n FROM invoice_items ii JOIN invoices i ON i.id = ii.invoice_id WHERE i.invoice_number = $1',
    [number],
  );
  expect(rows[0].n).toBe(1);
}

describe('hostile requests', () => {
  let serve: PosServe;
  beforeAll(async () => {
    serve = await startPosServe();
    await serve.invoke('plugin:sql|load', { db: DB });
  });
  afterAll(async () => {
    await serve.stop();
  });

  const post = (s: PosServe, body: string, extra = '') =>
    `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:${s.port}\r\nX-POS-Token: ${s.token}\r\nContent-Type: application/json\r\n` +
    `Content-Length: ${Buffer.byteLength(body)}\r\n${extra}\r\n${body}`;

  const cases: { name: string; request: (s: PosServe) => string; status: number; error?: RegExp }[] = [
    {
      name: '75,000 levels of nesting',
      request: (s) => post(s, `{"cmd":"plugin:app|version","args":${'['.repeat(75_000)}${']'.repeat(75_000)}}`),
      status: 400,
      error: /^Invalid IPC request: the JSON nests deeper than 512 levels$/,
    },
    { name: 'a body that is not JSON', request: (s) => post(s, '{"cmd": '), status: 400, error: /^Invalid IPC request/ },
    {
      name: 'a 1 GB body with a foreign Host header (headers only: the answer must not wait for the body)',
      request: () => 'POST /ipc HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 1073741824\r\n\r\n',
      status: 421,
      error: /^Refused: unexpected Host header$/,
    },
    {
      name: 'a body over the limit, token and all',
      request: (s) =>
        `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:${s.port}\r\nX-POS-Token: ${s.token}\r\nContent-Length: 600000000\r\n\r\n{`,
      status: 413,
    },
    {
      name: 'a body without a stated length',
      request: (s) =>
        `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:${s.port}\r\nX-POS-Token: ${s.token}\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{"cmd\r\n`,
      status: 411,
    },
    {
      name: 'two Host headers',
      request: (s) => post(s, '{"cmd":"plugin:app|version"}', 'Host: evil.example\r\n'),
      status: 400,
    },
    {
      name: 'no token, with a body',
      request: (s) => `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:${s.port}\r\nContent-Length: 100000000\r\n\r\n`,
      status: 403,
      error: /^Refused: missing or wrong IPC token$/,
    },
  ];
  test.each(cases)('$name', async ({ request, status, error }) => {
    const reply = await raw(serve, request(serve));
    expect(statusOf(reply)).toBe(status);
    if (error) expect(JSON.parse(reply.slice(reply.indexOf('\r\n\r\n') + 4)).error).toMatch(error);
    await expectAliveAndSelling(serve);
  });

  test('an engine error text that is not UTF-8 is answered with U+FFFD', async () => {
    await expect(select(serve, "SELECT json_extract('{}', CAST(x'24ff' AS TEXT)) AS v")).rejects.toBe(
      "JSON path error near '\uFFFD'",
    );
    await expectAliveAndSelling(serve);
  });
});

describe('running out of descriptors', () => {
  test('after a flood of idle connections under a small descriptor limit, the host accepts again', async () => {
    const serve = await startPosServe();
    try {
      await serve.invoke('plugin:sql|load', { db: DB });
      execFileSync('prlimit', ['--pid', String(serve.process.pid), '--nofile=64:64']);
      const flood: Socket[] = [];
      await Promise.all(
        Array.from({ length: 200 }, () => new Promise<void>((resolve) => {
          const s = createConnection(serve.port, '127.0.0.1', () => resolve());
          s.on('error', () => resolve());
          flood.push(s);
        })),
      );
      await new Promise((r) => setTimeout(r, 500));
      for (const s of flood) s.destroy();
      await new Promise((r) => setTimeout(r, 500));
      await expectAliveAndSelling(serve);
      await expect(exec(serve, 'INSERT INTO settings (key, value) VALUES ($1, $2)', ['after_flood', 'yes'])).resolves
        .toMatchObject({ rowsAffected: 1 });
    } finally {
      await serve.stop();
    }
  });
});

describe('hostile statements', () => {
  let serve: PosServe;
  beforeAll(async () => {
    serve = await startPosServe({ env: { POS_TEST_SQL_TIME_LIMIT_MS: '1000' } });
    await serve.invoke('plugin:sql|load', { db: DB });
  });
  afterAll(async () => {
    await serve.stop();
  });

  const refused: { query: string; error: RegExp }[] = [
    { query: "SELECT hex(fts3_tokenizer('simple'))", error: /^not authorized to use function: fts3_tokenizer$/ },
    { query: "SELECT fts3_tokenizer('simple', x'4141414141414141')", error: /^not authorized to use function: fts3_tokenizer$/ },
    { query: 'BEGIN', error: /^not authorized: BEGIN: transactions belong to the service/ },
    { query: 'SAVEPOINT s', error: /^not authorized: BEGIN: transactions belong to the service/ },
    { query: 'PRAGMA journal_mode = DELETE', error: /^not authorized: PRAGMA journal_mode cannot be changed$/ },
    { query: 'PRAGMA writable_schema = ON', error: /^not authorized: PRAGMA writable_schema cannot be changed$/ },
    { query: "PRAGMA temp_store_directory = '/tmp'", error: /^not authorized: PRAGMA temp_store_directory cannot be changed$/ },
    { query: 'CREATE TEMP VIEW v AS SELECT 1', error: /^not authorized: temporary triggers and views cannot be created$/ },
    { query: 'SELECT 1\u0000; DELETE FROM invoices', error: /^the query holds a NUL byte/ },
    {
      query: 'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) FROM n',
      error: /^the statement ran longer than 1 s and was stopped$/,
    },
    { query: 'SELECT zeroblob(1000000000)', error: /^the answer is larger than 256 MB/ },
  ];
  // Some are heavy by design (a gigabyte answer, a statement run to its limit): a busy machine gets longer.
  test.each(refused)('$query', async ({ query, error }) => {
    await expect(select(serve, query)).rejects.toMatch(error);
    if (!error.source.includes('answer')) await expect(exec(serve, query)).rejects.toMatch(error);
    await expectAliveAndSelling(serve);
    expect(await select(serve, 'PRAGMA journal_mode')).toEqual([{ journal_mode: 'wal' }]);
  }, 120_000);

  test('a COMMIT inside a batch cannot split it', async () => {
    await expect(
      serve.invoke('plugin:sql|batch', {
        db: DB,
        statements: [{ sql: "INSERT INTO settings (key, value) VALUES ('half', 'x')" }, { sql: 'COMMIT' }, { sql: 'SELECT x FROM nowhere' }],
      }),
    ).rejects.toMatch(/^not authorized: COMMIT/);
    expect(await select(serve, "SELECT * FROM settings WHERE key = 'half'")).toEqual([]);
    await expectAliveAndSelling(serve);
  });
});

describe('database files', () => {
  const dbFile = (home: string) => path.join(home, 'com.talvorin.pos', 'pos.db');

  test('a zero-byte pos.db beside a write-ahead log with sales: the load refuses and the sales survive', async () => {
    const home = mkdtempSync(path.join(tmpdir(), 'pos-wal-'));
    try {
      let serve = await startPosServe({ dataHome: home });
      await serve.invoke('plugin:sql|load', { db: DB });
      await expectAliveAndSelling(serve);
      await expectAliveAndSelling(serve);
      serve.process.kill('SIGKILL'); // the sales stay in the log, not yet in pos.db
      await new Promise((r) => serve.process.once('exit', r));
      const wal = `${dbFile(home)}-wal`;
      const walBytes = readFileSync(wal);
      expect(walBytes.length).toBeGreaterThan(0);
      copyFileSync(dbFile(home), `${dbFile(home)}.saved`);
      truncateSync(dbFile(home), 0);

      serve = await startPosServe({ dataHome: home });
      await expect(serve.invoke('plugin:sql|load', { db: DB })).rejects.toMatch(
        /^pos\.db is empty but its write-ahead log .* holds \d+ bytes of data; the database was not opened/,
      );
      await expect(select(serve, 'SELECT 1')).rejects.toBe('database sqlite:pos.db is not loaded');
      await serve.stop();
      expect(readFileSync(wal).equals(walBytes)).toBe(true);
      expect(statSync(dbFile(home)).size).toBe(0);

      copyFileSync(`${dbFile(home)}.saved`, dbFile(home));
      serve = await startPosServe({ dataHome: home });
      await serve.invoke('plugin:sql|load', { db: DB });
      expect(await select(serve, "SELECT invoice_number FROM invoices WHERE invoice_number LIKE 'INV-H%' ORDER BY id")).toHaveLength(2);
      await serve.stop();
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  });

  test('kill -9 during the first load leaves the next load in write-ahead logging with the whole schema', async () => {
    for (const delay of [0, 5, 15, 40, 80]) {
      const home = mkdtempSync(path.join(tmpdir(), 'pos-kill-'));
      try {
        const first = await startPosServe({ dataHome: home });
        const loading = first.invoke('plugin:sql|load', { db: DB }).catch(() => undefined);
        await new Promise((r) => setTimeout(r, delay));
        first.process.kill('SIGKILL');
        await loading;
        const next = await startPosServe({ dataHome: home });
        await next.invoke('plugin:sql|load', { db: DB });
        expect(await select(next, 'PRAGMA journal_mode')).toEqual([{ journal_mode: 'wal' }]);
        expect((await select<{ n: number }>(next, 'SELECT COUNT(*) AS n FROM _schema_migrations WHERE success = 1'))[0].n)
          .toBeGreaterThanOrEqual(11);
        await expectAliveAndSelling(next);
        await next.stop();
      } finally {
        rmSync(home, { recursive: true, force: true });
      }
    }
  });
});
