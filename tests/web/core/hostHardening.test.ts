// A real pos-serve against hostile and faulty input, as a hostile local program or a broken page
// would send it: after each attack the host must still answer and still write a sale.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, truncateSync } from 'node:fs';
import { createConnection, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repoRoot, startPosServe, type PosServe } from '../../support/posServe';
import { DB, exec, select } from '../../support/sql';

/** The whole answers at the start of `text` (each head and a body of its Content-Length), and what is left. */
function answers(text: string): { replies: string[]; rest: string } {
  const replies: string[] = [];
  let rest = text;
  for (;;) {
    const headEnd = rest.indexOf('\r\n\r\n');
    if (headEnd < 0) break;
    const length = Number(/\r\nContent-Length: (\d+)/i.exec(rest.slice(0, headEnd))?.[1] ?? 0);
    const bytes = Buffer.from(rest, 'utf8');
    const end = Buffer.byteLength(rest.slice(0, headEnd + 4)) + length;
    if (bytes.length < end) break;
    replies.push(bytes.subarray(0, end).toString('utf8'));
    rest = bytes.subarray(end).toString('utf8');
  }
  return { replies, rest };
}

/** Sends raw bytes and gives the server's answer, whole, or what came before it closed the connection. */
function raw(serve: PosServe, text: string, timeoutMs = 10_000): Promise<string> {
  return new Promise((resolve, reject) => {
    const socket = createConnection(serve.port, '127.0.0.1');
    let reply = '';
    const done = () => {
      clearTimeout(timer);
      socket.destroy();
      resolve(reply);
    };
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no end of reply; got: ${reply.slice(0, 200)}`));
    }, timeoutMs);
    socket.on('data', (d) => {
      reply += d.toString('utf8');
      if (answers(reply).replies.length > 0) done();
    });
    socket.on('error', () => {}); // a reset after the reply is fine
    socket.on('close', done);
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
      name: 'a number no double can hold',
      request: (s) => post(s, '{"cmd":"plugin:app|version","args":{"n":1e999}}'),
      status: 400,
      error: /^Invalid IPC request: a number is out of range/,
    },
    {
      name: 'a request line of 100 KB (answered, not dropped)',
      request: (s) => `GET /?q=${'a'.repeat(100_000)} HTTP/1.1\r\nHost: 127.0.0.1:${s.port}\r\n\r\n`,
      status: 431,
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

  test('calls sent one after another on one connection without waiting are answered in order, and it stays open', async () => {
    const socket = createConnection(serve.port, '127.0.0.1');
    let received = '';
    socket.on('data', (d) => (received += d.toString('utf8')));
    const call = (cmd: string, args: unknown) => post(serve, JSON.stringify({ cmd, args }));
    try {
      socket.write(
        call('plugin:sql|execute', { db: DB, query: "INSERT INTO settings (key, value) VALUES ('pipelined', 'one')" }) +
          call('plugin:sql|select', { db: DB, query: "SELECT value FROM settings WHERE key = 'pipelined'" }) +
          call('plugin:app|version', {}),
      );
      await expect.poll(() => answers(received).replies.length, { timeout: 10_000 }).toBe(3);
      const replies = answers(received).replies;
      for (const r of replies) expect(statusOf(r)).toBe(200);
      const bodies = replies.map((r) => JSON.parse(r.slice(r.indexOf('\r\n\r\n') + 4)));
      expect(bodies[0]).toMatchObject({ ok: true, value: { rowsAffected: 1 } });
      expect(bodies[1]).toEqual({ ok: true, value: [{ value: 'one' }] });
      expect(bodies[2]).toEqual({ ok: true, value: '1.3.0' });
      expect(received).not.toContain('Connection: close');
      expect(socket.destroyed).toBe(false);
    } finally {
      socket.destroy();
    }
  });

  test('a request head sent a byte at a time is cut off, and the host goes on', async () => {
    const socket = createConnection(serve.port, '127.0.0.1');
    let closed = false;
    socket.on('close', () => (closed = true));
    socket.on('error', () => {});
    const head = `GET / HTTP/1.1\r\nHost: 127.0.0.1:${serve.port}\r\nX-Pad: ${'a'.repeat(300)}\r\n\r\n`;
    const started = Date.now();
    let sent = 0;
    // A byte every half second would take minutes.
    while (!closed && sent < head.length) {
      socket.write(head[sent++]);
      await new Promise((r) => setTimeout(r, 500));
    }
    expect(closed).toBe(true);
    expect(sent).toBeLessThan(head.length);
    // The host ships with a head deadline of 10 s: the cut comes within about that.
    expect(Date.now() - started).toBeLessThan(15_000);
    await expectAliveAndSelling(serve);
  }, 180_000);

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
    // Refused before the gigabyte is built.
    { query: 'SELECT zeroblob(1000000000)', error: /^string or blob too big: one text or blob may hold at most 64 MB$/ },
    { query: 'DROP TABLE _schema_migrations', error: /^not authorized: _schema_migrations belongs to the database itself/ },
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

  test('kill -9 during the first load leaves whole migrations only, and the next load completes the schema in write-ahead logging', async () => {
    const dir = path.join(repoRoot, 'src', 'migrations');
    const migrations = readdirSync(dir).filter((f) => /^\d{3}_.*\.sql$/.test(f)).sort();
    const versions = migrations.map((f) => Number(f.slice(0, 3)));
    const sqlite = (file: string, query: string) => execFileSync('sqlite3', [file, query], { encoding: 'utf8' }).trim();
    const schema = (file: string) =>
      sqlite(file, "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name <> '_schema_migrations' ORDER BY 1");
    const scratch = mkdtempSync(path.join(tmpdir(), 'pos-schema-'));
    // The schema the first k migrations make, built from their files.
    const schemaAfter = (k: number) => {
      const file = path.join(scratch, `after-${k}.db`);
      if (!existsSync(file)) execFileSync('sqlite3', [file], { input: migrations.slice(0, k).map((m) => readFileSync(path.join(dir, m), 'utf8')).join(';\n') });
      return schema(file);
    };
    try {
      for (const delay of [0, 5, 15, 40, 80]) {
        const home = mkdtempSync(path.join(tmpdir(), 'pos-kill-'));
        try {
          const first = await startPosServe({ dataHome: home });
          // The load is asked for over a socket of its own, which the kill ends.
          const body = JSON.stringify({ cmd: 'plugin:sql|load', args: { db: DB } });
          const loading = createConnection(first.port, '127.0.0.1');
          loading.on('error', () => {});
          loading.write(
            `POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:${first.port}\r\nX-POS-Token: ${first.token}\r\n` +
              `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
          );
          await new Promise((r) => setTimeout(r, delay));
          first.process.kill('SIGKILL');
          await new Promise((r) => first.process.once('exit', r));
          loading.destroy();
          // The killed file, before anything loads it again: the migrations it records are the first
          // k files', and it holds their schema and nothing of the next one.
          const file = dbFile(home);
          if (existsSync(file) && statSync(file).size > 0) {
            expect(sqlite(file, 'PRAGMA integrity_check')).toBe('ok');
            const recorded = sqlite(file, "SELECT COUNT(*) FROM sqlite_master WHERE name = '_schema_migrations'") === '1'
              ? sqlite(file, 'SELECT group_concat(version) FROM (SELECT version FROM _schema_migrations WHERE success = 1 ORDER BY version)')
              : '';
            const k = recorded ? recorded.split(',').length : 0;
            expect(recorded).toBe(versions.slice(0, k).join(','));
            expect(k).toBeLessThanOrEqual(migrations.length);
            expect(schema(file)).toBe(schemaAfter(k));
          }
          const next = await startPosServe({ dataHome: home });
          await next.invoke('plugin:sql|load', { db: DB });
          expect(await select(next, 'PRAGMA journal_mode')).toEqual([{ journal_mode: 'wal' }]);
          expect((await select<{ n: number }>(next, 'SELECT COUNT(*) AS n FROM _schema_migrations WHERE success = 1'))[0].n)
            .toBe(migrations.length);
          await expectAliveAndSelling(next);
          await next.stop();
        } finally {
          rmSync(home, { recursive: true, force: true });
        }
      }
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  }, 180_000); // ten starts of the host: a busy machine gets longer
});
