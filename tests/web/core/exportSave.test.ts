// CSV export through the host's save dialog and file service.
import { afterEach, expect, test } from 'vitest';
import { mkdtempSync, readFileSync, existsSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startPosServe, type PosServe } from '../../support/posServe';
import { setIpcTransport } from '../../../web/core/ipc';
import { exportToCsv, type ExportColumn } from '../../../web/core/export';
import { fixed2 } from '../../../web/core/format';

const columns: ExportColumn[] = [
  { key: 'name', label: 'المنتج' },
  { key: 'price', label: 'السعر', format: (v) => fixed2(v) },
];
const data = [
  { name: 'شاي "ليبتون"', price: 5 },
  { name: '=HYPERLINK("http://x")', price: 12.5 },
];

let serve: PosServe | undefined;
const folders: string[] = [];
afterEach(async () => {
  await serve?.stop();
  serve = undefined;
  setIpcTransport({ baseUrl: '' });
  for (const f of folders.splice(0)) rmSync(f, { recursive: true, force: true });
});

async function hostAnswering(savePath: string | null) {
  serve = await startPosServe({ env: savePath ? { POS_TEST_SAVE_PATH: savePath } : {} });
  setIpcTransport({ baseUrl: serve.origin, token: serve.token });
}

test('writes the exact CSV bytes to the chosen path and gives the path', async () => {
  const folder = mkdtempSync(path.join(tmpdir(), 'pos-csv-'));
  folders.push(folder);
  const target = path.join(folder, 'out.csv');
  await hostAnswering(target);
  expect(await exportToCsv({ title: 'قائمة الأسعار', columns, data })).toBe(target);
  const bytes = readFileSync(target);
  expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
  expect(bytes.subarray(3).toString('utf8')).toBe(
    '"المنتج","السعر"\n"شاي ""ليبتون""","5.00"\n"\'=HYPERLINK(""http://x"")","12.50"',
  );
});

test('a cancelled dialog writes nothing and gives null', async () => {
  const folder = mkdtempSync(path.join(tmpdir(), 'pos-csv-'));
  folders.push(folder);
  await hostAnswering(null);
  expect(await exportToCsv({ title: 'قائمة', columns, data })).toBeNull();
  expect(readdirSync(folder)).toEqual([]);
  expect(existsSync(path.join(process.cwd(), 'قائمة.csv'))).toBe(false);
});
