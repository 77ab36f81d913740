// The typed host wrappers against a real pos-serve: each reaches its operation with the
// argument names the host decodes.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startPosServe, type PosServe } from '../../support/posServe';
import { setIpcTransport } from '../../../web/core/ipc';
import {
  exitApp,
  getPrinters,
  getVersion,
  openCashDrawer,
  openUrl,
  printEscpos,
  resetDatabase,
  saveFileDialog,
  showMessage,
  writeTextFile,
} from '../../../web/core/host';

let serve: PosServe;
let dir: string;
const bin = () => path.join(dir, 'bin');
const chosen = () => path.join(dir, 'نسخة احتياطية.json');

beforeAll(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'pos-host-wrappers-'));
  const standins = bin();
  mkdirSync(standins);
  // Stand-ins for the CUPS tools: lp keeps the job, lpstat lists two queues.
  writeFileSync(path.join(standins, 'lp'), `#!/bin/sh\nfor a; do last="$a"; done\ncp "$last" "${standins}/job.bin"\n`);
  writeFileSync(path.join(standins, 'lpstat'), `#!/bin/sh\nprintf 'POS_80\\nKitchen\\n'\n`);
  chmodSync(path.join(standins, 'lp'), 0o755);
  chmodSync(path.join(standins, 'lpstat'), 0o755);
  serve = await startPosServe({
    env: {
      PATH: `${standins}:${process.env.PATH}`,
      POS_TEST_SAVE_PATH: chosen(),
      POS_TEST_OPEN_LOG: path.join(dir, 'opened.txt'),
    },
  });
  setIpcTransport({ baseUrl: serve.origin, token: serve.token });
});
afterAll(async () => {
  setIpcTransport({ baseUrl: '' });
  if (serve.process.exitCode === null) await serve.stop();
  rmSync(dir, { recursive: true, force: true });
});

test('printers, raw bytes and the drawer', async () => {
  expect(await getPrinters()).toEqual(['POS_80', 'Kitchen']);
  expect(await printEscpos('POS_80', new Uint8Array([0, 255, 27, 64, 10]))).toBe('Printed successfully');
  expect([...readFileSync(path.join(bin(), 'job.bin'))]).toEqual([0, 255, 27, 64, 10]);
  expect(await openCashDrawer('POS_80')).toBe('Printed successfully');
  expect([...readFileSync(path.join(bin(), 'job.bin'))]).toEqual([0x1b, 0x70, 0x00, 0x19, 0xfa]);
  await expect(printEscpos('-x', [1])).rejects.toMatch(/^Invalid printer name/);
});

test('save dialog, file writes, messages, links and the version', async () => {
  const path1 = await saveFileDialog({ title: 'حفظ', defaultPath: 'backup.json', filters: [{ name: 'JSON', extensions: ['json'] }] });
  expect(path1).toBe(chosen());
  await writeTextFile(chosen(), '{"tables":{}}');
  expect(readFileSync(chosen(), 'utf8')).toBe('{"tables":{}}');
  await expect(writeTextFile(path.join(dir, 'other.json'), '{}')).rejects.toMatch(/^forbidden path: /);
  await expect(showMessage('تم', { title: 'POS', kind: 'info' })).resolves.toBeUndefined();
  await openUrl('https://example.com/?q=1');
  await expect(openUrl('file:///etc/passwd')).rejects.toMatch(/^Not allowed to open url/);
  expect(readFileSync(path.join(dir, 'opened.txt'), 'utf8')).toBe('https://example.com/?q=1\n');
  expect(await getVersion()).toBe('1.3.0');
});

test('database reset, then exit with a code', async () => {
  expect(await resetDatabase()).toBe('No database files found');
  await serve.invoke('plugin:sql|load', { db: 'sqlite:pos.db' });
  await expect(resetDatabase()).rejects.toMatch(/^Failed to delete database: /);
  await serve.invoke('plugin:sql|close', { db: 'sqlite:pos.db' });
  expect(await resetDatabase()).toMatch(/^Deleted: .*DB$/);
  expect(existsSync(path.join(serve.dataDir, 'pos.db'))).toBe(false);

  const exited = new Promise<number | null>((resolve) => serve.process.once('exit', (code) => resolve(code)));
  await exitApp(3).catch(() => undefined); // the answer may be lost with the process
  expect(await exited).toBe(3);
});
