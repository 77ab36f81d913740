// A real pos-serve against hostile and faulty input, as a hostile local program or a broken page
// would send it: after each attack the host must still answer and still write a sale.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { execFileSync } from 'node:child_process';
import { createConnection, type Socket } from 'node:net';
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
