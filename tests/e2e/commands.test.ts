// The host's commands and services against a real pos-serve: printing to a real CUPS queue, the
// database reset behind the page's confirm box, restart, the save dialog with the file scope,
// link opening, and signed updates from a local feed.
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startPosServe, type PosServe, type StartOptions } from '../support/posServe';
import { launchBrowser } from '../support/browser';
import { DB } from '../support/sql';
import { cupsQueue, type CupsQueue } from '../support/print';
import { startCloud, type Cloud } from '../cloud/server.mjs';

let browser: Browser;
const serves: PosServe[] = [];
const temps: string[] = [];

function tempDir(): string {
  const dir = mkdtempSync(path.join(tmpdir(), 'pos-cmds-'));
  temps.push(dir);
  return dir;
}

async function serve(options: StartOptions = {}): Promise<PosServe> {
  const s = await startPosServe(options);
  serves.push(s);
  return s;
}

/** Polls `check` until it returns a value other than undefined. */
async function waitFor<T>(check: () => Promise<T | undefined> | T | undefined, what: string, ms = 20_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const v = await check();
      if (v !== undefined) return v;
    } catch {
      /* not yet */
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Opens the interface in Chromium; `call` runs an IPC call from inside the page. */
async function openPage(s: PosServe): Promise<Page> {
  const page = await browser.newPage();
  await page.goto(s.url);
  return page;
}

/** Asks for a restart from the page and waits until the new process image serves again. */
async function restartFromPage(s: PosServe, page: Page): Promise<void> {
  const ready = new Promise<void>((resolve) => {
    const onData = (d: Buffer) => {
      if (!d.toString().includes('POS_URL=')) return;
      s.process.stdout!.off('data', onData);
      resolve();
    };
    s.process.stdout!.on('data', onData);
  });
  expect((await pageCall(page, 'plugin:process|restart')).ok).toBe(true);
  await ready;
}

function pageCall(page: Page, cmd: string, args: Record<string, unknown> = {}) {
  return page.evaluate(
    async ([cmd, args]) => {
      const r = await fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd, args }) });
      return (await r.json()) as { ok: boolean; value?: unknown; error?: string };
    },
    [cmd, args] as const,
  );
}

beforeAll(async () => {
  browser = await launchBrowser();
});
afterEach(async () => {
  for (const s of serves.splice(0)) await s.stop();
});
afterAll(async () => {
  await browser?.close();
  for (const d of temps) rmSync(d, { recursive: true, force: true });
});

describe('printing to a real CUPS queue', () => {
  let cups: CupsQueue;

  beforeAll(() => {
    cups = cupsQueue();
  });
  afterAll(() => cups?.stop());

  async function printed(expected: Buffer): Promise<Buffer> {
    return waitFor(() => {
      const got = readFileSync(cups.POS_CUPS_OUTPUT);
      return got.equals(expected) ? got : undefined;
    }, 'the job in the queue output file');
  }

  test('lists the queue, prints all 256 byte values unchanged and pulses the drawer', async () => {
    const s = await serve({ env: { CUPS_SERVER: cups.CUPS_SERVER } });
    expect(await s.invoke<string[]>('get_printers', { ignored: true })).toContain(cups.POS_CUPS_QUEUE);

    const all = Buffer.from([...Array(256).keys(), 0x1a, 0x00, 0x0a, 0x0d]);
    writeFileSync(cups.POS_CUPS_OUTPUT, '');
    expect(await s.invoke('print_escpos', { printerName: cups.POS_CUPS_QUEUE, data: [...all] })).toBe(
      'Printed successfully',
    );
    expect(await printed(all)).toEqual(all);

    writeFileSync(cups.POS_CUPS_OUTPUT, '');
    expect(await s.invoke('open_cash_drawer', { printerName: cups.POS_CUPS_QUEUE })).toBe('Printed successfully');
    expect(await printed(Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa]))).toHaveLength(5);

    // A queue that does not exist: lp's own message follows the fixed prefix.
    await expect(s.invoke('print_escpos', { printerName: 'no_such_queue', data: [65] })).rejects.toMatch(
      /^Print failed: lp: .+/s,
    );
    await expect(s.invoke('print_escpos', { printerName: '-o', data: [65] })).rejects.toMatch(/^Invalid printer name/);
  });
});

describe('argument rejections over IPC', () => {
  test('bad data never reaches lp; unknown names are not found', async () => {
    const bin = tempDir();
    // A stand-in lp that records that it ran.
    writeFileSync(path.join(bin, 'lp'), `#!/bin/sh\ntouch "${bin}/ran"\n`);
    chmodSync(path.join(bin, 'lp'), 0o755);
    const s = await serve({ env: { PATH: `${bin}:${process.env.PATH}` } });
    for (const data of [[256], [-1], [1.5], 'G0BIaQo=', [[1]], null]) {
      await expect(s.invoke('print_escpos', { printerName: 'q', data })).rejects.toMatch(/`data`.*`print_escpos`/);
    }
    await expect(s.invoke('print_escpos', { data: [1] })).rejects.toMatch(/missing required key printerName/);
    await expect(s.invoke('open_cash_drawer', {})).rejects.toMatch(/missing required key printerName/);
    for (const name of ['Get_Printers', 'get_printers ', 'PRINT_ESCPOS']) {
      await expect(s.invoke(name)).rejects.toMatch(/not found/);
    }
    expect(existsSync(path.join(bin, 'ran'))).toBe(false);
    expect(await s.invoke('print_escpos', { printerName: 'q', data: [27, 64] })).toBe('Printed successfully');
    expect(existsSync(path.join(bin, 'ran'))).toBe(true);
  });
});

describe('database reset', () => {
  test('goes through the confirm box, is refused while open, and a restart yields a fresh database', async () => {
    const s = await serve();
    const dbFile = path.join(s.dataDir, 'pos.db');
    const page = await openPage(s);
    expect((await pageCall(page, 'plugin:sql|load', { db: DB })).ok).toBe(true);
    const insert = await pageCall(page, 'plugin:sql|execute', {
      db: DB,
      query: 'INSERT INTO settings (key, value) VALUES ($1, $2)',
      values: ['shop_name', 'old shop'],
    });
    expect(insert.ok).toBe(true);

    // The page's guarded reset: closes its handle and resets only when the user says yes.
    const guardedReset = () =>
      page.evaluate(async () => {
        const call = async (cmd: string, args: Record<string, unknown> = {}) =>
          (await fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd, args }) })).json();
        if (!confirm('حذف جميع البيانات؟')) return 'declined';
        await call('plugin:sql|close', { db: 'sqlite:pos.db' });
        return call('reset_database');
      });

    page.once('dialog', (d) => void d.dismiss());
    expect(await guardedReset()).toBe('declined');
    expect(existsSync(dbFile)).toBe(true);

    // While the connection is open the host refuses: nothing is deleted, nothing is lost.
    const refused = await pageCall(page, 'reset_database');
    expect(refused.ok).toBe(false);
    expect(refused.error).toMatch(/^Failed to delete database: /);
    const still = await pageCall(page, 'plugin:sql|select', { db: DB, query: 'SELECT value FROM settings WHERE key = $1', values: ['shop_name'] });
    expect(still.value).toEqual([{ value: 'old shop' }]);

    page.once('dialog', (d) => void d.accept());
    const reset = (await guardedReset()) as { ok: boolean; value: string };
    expect(reset.ok).toBe(true);
    expect(reset.value).toMatch(/^Deleted: (WAL, )?(SHM, )?DB$/);
    expect(existsSync(dbFile)).toBe(false);
    expect(await s.invoke('reset_database')).toBe('No database files found');

    // Restart from the page: the same process is replaced and keeps its address and token.
    const pid = s.process.pid;
    await restartFromPage(s, page);
    expect(s.process.pid).toBe(pid);
    expect((await pageCall(page, 'plugin:sql|load', { db: DB })).ok).toBe(true);
    const fresh = await pageCall(page, 'plugin:sql|select', { db: DB, query: "SELECT COUNT(*) AS n FROM settings WHERE key = 'shop_name'" });
    expect(fresh).toEqual({ ok: true, value: [{ n: 0 }] });
    const users = await pageCall(page, 'plugin:sql|select', { db: DB, query: 'SELECT name, role FROM users' });
    expect(users.value).toEqual([{ name: 'Admin', role: 'admin' }]);
    await page.close();
  });
});

describe('save dialog and file scope', () => {
  test('only the picked file is written, and only until the process restarts', async () => {
    const dir = tempDir();
    const chosen = path.join(dir, 'فواتير_2025-03-05.csv');
    const s = await serve({ env: { POS_TEST_SAVE_PATH: chosen } });
    const page = await openPage(s);

    const before = await pageCall(page, 'plugin:fs|write_text_file', { path: chosen, contents: 'x' });
    expect(before.error).toMatch(/^forbidden path: /);
    expect(existsSync(chosen)).toBe(false);

    const saved = await pageCall(page, 'plugin:dialog|save', {
      title: 'حفظ ملف Excel',
      defaultPath: 'فواتير.csv',
      filters: [{ name: 'CSV (Excel)', extensions: ['csv'] }],
    });
    expect(saved).toEqual({ ok: true, value: chosen });
    const csv = '\uFEFFالرقم,الإجمالي\nINV-1,10.00';
    expect((await pageCall(page, 'plugin:fs|write_text_file', { path: chosen, contents: csv })).ok).toBe(true);
    expect(readFileSync(chosen, 'utf8')).toBe(csv);

    for (const other of [path.join(dir, 'other.csv'), path.join(s.dataDir, 'pos.db'), `${dir}/../escape.csv`, 'relative.csv']) {
      const r = await pageCall(page, 'plugin:fs|write_text_file', { path: other, contents: 'no' });
      expect(r.error, other).toMatch(/^forbidden path: /);
    }
    expect(existsSync(path.join(dir, 'other.csv'))).toBe(false);

    await restartFromPage(s, page);
    const after = await pageCall(page, 'plugin:fs|write_text_file', { path: chosen, contents: 'lost' });
    expect(after.error).toMatch(/^forbidden path: /);
    expect(readFileSync(chosen, 'utf8')).toBe(csv);
    await page.close();
  });
});

describe('link opening', () => {
  test('opens only mailto:, tel:, http:// and https:// addresses', async () => {
    const log = path.join(tempDir(), 'opened.txt');
    const s = await serve({ env: { POS_TEST_OPEN_LOG: log } });
    const allowed = ['https://wa.me/201000000000?text=%D9%81%D8%A7%D8%AA%D9%88%D8%B1%D8%A9', 'http://localhost:1/x', 'mailto:a@b.c', 'tel:+20100'];
    for (const url of allowed) expect(await s.invoke('plugin:opener|open_url', { url })).toBeNull();
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'HTTPS://x', 'smb://host/share', ''])
      await expect(s.invoke('plugin:opener|open_url', { url })).rejects.toMatch(/^Not allowed to open url/);
    await expect(s.invoke('plugin:opener|open_url', { url: 'https://x', with: 'sh' })).rejects.toMatch(/Not allowed/);
    expect(readFileSync(log, 'utf8')).toBe(allowed.map((u) => `${u}\n`).join(''));
  });
});

describe('updates', () => {
  let cloud: Cloud;
  let keys: string;
  let pubkey: string;

  beforeAll(async () => {
    cloud = await startCloud();
    keys = tempDir();
    // A throw-away signing key, made for this run only.
    execFileSync('minisign', ['-G', '-W', '-p', path.join(keys, 'k.pub'), '-s', path.join(keys, 'k.sec')], { stdio: 'ignore' });
    pubkey = readFileSync(path.join(keys, 'k.pub')).toString('base64');
  });
  afterAll(async () => {
    await cloud?.close();
  });

  function sign(data: Buffer): string {
    const file = path.join(keys, 'package');
    writeFileSync(file, data);
    execFileSync('minisign', ['-S', '-s', path.join(keys, 'k.sec'), '-m', file, '-t', 'talvorin 1.4.0'], { stdio: 'ignore' });
    return readFileSync(`${file}.minisig`).toString('base64');
  }

  /** Collects the host's events from its event stream. */
  async function collectEvents(s: PosServe) {
    const events: { event: string; payload: any }[] = [];
    const controller = new AbortController();
    const response = await fetch(`${s.origin}/events`, { headers: { 'X-POS-Token': s.token }, signal: controller.signal });
    const reader = response.body!.getReader();
    const first = await reader.read(); // the ": connected" greeting
    expect(first.done).toBe(false);
    let buffer = '';
    void (async () => {
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) return;
          buffer += Buffer.from(value).toString('utf8');
          let cut;
          while ((cut = buffer.indexOf('\n\n')) >= 0) {
            const frame = buffer.slice(0, cut);
            buffer = buffer.slice(cut + 2);
            if (frame.startsWith('data: ')) events.push(JSON.parse(frame.slice(6)));
          }
        }
      } catch {
        /* aborted */
      }
    })();
    return { events, stop: () => controller.abort() };
  }

  async function setup(packageBytes: Buffer, signature: string) {
    const dir = tempDir();
    const target = path.join(dir, 'talvorin-pos');
    copyFileSync('/bin/true', target);
    chmodSync(target, 0o755);
    cloud.route('GET', '/api/update/*', () => ({
      json: {
        version: '1.4.0',
        notes: 'إصلاحات',
        pub_date: '2025-03-05T10:00:00Z',
        platforms: { 'linux-x86_64': { url: `${cloud.url}/downloads/pos-1.4.0`, signature } },
      },
    }));
    cloud.route('GET', '/downloads/pos-1.4.0', () => ({
      body: packageBytes,
      headers: { 'Content-Type': 'application/octet-stream', 'Content-Length': String(packageBytes.length) },
    }));
    const s = await serve({
      env: {
        POS_TEST_UPDATE_ENDPOINT: `${cloud.url}/api/update/{{target}}/{{arch}}/{{current_version}}`,
        POS_TEST_UPDATE_PUBKEY: pubkey,
        POS_TEST_UPDATE_TARGET: target,
      },
    });
    return { s, target };
  }

  test('a validly signed package is installed atomically, with progress events', async () => {
    const pkg = readFileSync('/bin/false');
    const { s, target } = await setup(pkg, sign(pkg));
    const update = await s.invoke<{ rid: number; version: string; currentVersion: string; date: string; body: string }>(
      'plugin:updater|check',
    );
    expect(update).toMatchObject({ version: '1.4.0', currentVersion: '1.3.0', date: '2025-03-05T10:00:00Z', body: 'إصلاحات' });
    expect(cloud.requests.some((r) => r.path === '/api/update/linux/x86_64/1.3.0')).toBe(true);

    const stream = await collectEvents(s);
    expect(await s.invoke('plugin:updater|download_and_install', { rid: update.rid })).toBeNull();
    const events = await waitFor(
      () => (stream.events.some((e) => e.payload?.event === 'Finished') ? stream.events : undefined),
      'the Finished event',
    );
    stream.stop();
    const progress = events.filter((e) => e.event === 'updater://progress').map((e) => e.payload);
    expect(progress[0]).toEqual({ event: 'Started', data: { contentLength: pkg.length } });
    const chunks = progress.filter((p) => p.event === 'Progress').reduce((n, p) => n + p.data.chunkLength, 0);
    expect(chunks).toBe(pkg.length);
    expect(progress.at(-1)).toEqual({ event: 'Finished' });

    expect(readFileSync(target).equals(pkg)).toBe(true);
    expect(statSync(target).mode & 0o111).not.toBe(0);
    expect(() => execFileSync(target)).toThrow(); // it is now /bin/false
  });

  test('a tampered or wrongly signed package is refused and nothing is replaced', async () => {
    const genuine = readFileSync('/bin/false');
    const tampered = Buffer.from(genuine);
    tampered[tampered.length - 10] ^= 0xff;
    const original = readFileSync('/bin/true');
    for (const [pkg, signature] of [
      [tampered, sign(genuine)],
      [genuine, ''],
      [genuine, Buffer.from('untrusted comment: x\nnot a signature\n').toString('base64')],
    ] as const) {
      const { s, target } = await setup(pkg, signature);
      const update = await s.invoke<{ rid: number }>('plugin:updater|check');
      await expect(s.invoke('plugin:updater|download_and_install', { rid: update.rid })).rejects.toMatch(
        /^Update refused: /,
      );
      expect(readFileSync(target).equals(original)).toBe(true);
      await s.stop();
      serves.splice(serves.indexOf(s), 1);
    }
  });

  test('no newer version, or a 204, is no update', async () => {
    const { s } = await setup(Buffer.from('x'), 'x');
    cloud.route('GET', '/api/update/*', () => ({ status: 204 }));
    expect(await s.invoke('plugin:updater|check')).toBeNull();
    cloud.route('GET', '/api/update/*', () => ({ json: { version: '1.3.0', platforms: {} } }));
    expect(await s.invoke('plugin:updater|check')).toBeNull();
    cloud.route('GET', '/api/update/*', () => ({ status: 500, body: 'down' }));
    await expect(s.invoke('plugin:updater|check')).rejects.toMatch(/HTTP 500/);
    await expect(s.invoke('plugin:updater|download_and_install', { rid: 999 })).rejects.toMatch(/Unknown update/);
  });
});
