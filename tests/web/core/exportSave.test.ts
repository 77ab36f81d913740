// @vitest-environment jsdom
// CSV export through the host's save dialog and file service, and the download when the host
// has no save dialog (pos-serve).
import { afterEach, describe, expect, test, vi } from 'vitest';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startPosServe, type PosServe } from '../../support/posServe';
import { setIpcTransport } from '../../../web/core/ipc';
import { buildCsv, csvFileName, exportToCsv, saveTextFile, type ExportColumn, type TextProducer } from '../../../web/core/export';
import { writeTextFile } from '../../../web/core/host';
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
  vi.restoreAllMocks();
  for (const f of folders.splice(0)) rmSync(f, { recursive: true, force: true });
});

/** A pos-serve whose dialog picks `savePath` ('' = the user cancels; null = no dialog at all). */
async function hostAnswering(savePath: string | null) {
  serve = await startPosServe({ env: savePath === null ? {} : { POS_TEST_SAVE_PATH: savePath } });
  setIpcTransport({ baseUrl: serve.origin, token: serve.token });
}

/** Records the downloads the page offers: file name and the bytes of the offered blob. */
function watchDownloads() {
  const blobs = new Map<string, Blob>();
  let n = 0;
  URL.createObjectURL = vi.fn((b: Blob) => {
    const url = `blob:test-${++n}`;
    blobs.set(url, b);
    return url;
  });
  URL.revokeObjectURL = vi.fn();
  const offered: { name: string; blob: Blob }[] = [];
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    offered.push({ name: this.download, blob: blobs.get(this.href)! });
  });
  return offered;
}

/** An offered blob's bytes as UTF-8 text, a byte-order mark kept. */
function blobText(blob: Blob): Promise<string> {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new TextDecoder('utf-8', { ignoreBOM: true }).decode(reader.result as ArrayBuffer));
    reader.readAsArrayBuffer(blob);
  });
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

test('a cancelled dialog gives null: nothing is offered and nothing became writable', async () => {
  const folder = mkdtempSync(path.join(tmpdir(), 'pos-csv-'));
  folders.push(folder);
  await hostAnswering('');
  const offered = watchDownloads();
  expect(await exportToCsv({ title: 'قائمة', columns, data })).toBeNull();
  expect(offered).toEqual([]);
  await expect(writeTextFile(path.join(folder, csvFileName('قائمة')), 'x')).rejects.toMatch(/^forbidden path: /);
});

test('a host without a save dialog gets the file as a browser download', async () => {
  await hostAnswering(null);
  const offered = watchDownloads();
  const name = csvFileName('قائمة الأسعار');
  expect(await exportToCsv({ title: 'قائمة الأسعار', columns, data })).toBe(name);
  expect(offered.map((o) => o.name)).toEqual([name]);
  expect(await blobText(offered[0].blob)).toBe(buildCsv(columns, data));
});

describe('a document handed over in pieces', () => {
  const request = (produce: TextProducer) => ({ text: produce, fileName: 'doc.json', mimeType: 'application/json', dialogTitle: 't', filters: [] });
  const threePieces: TextProducer = async (write) => {
    for (const piece of ['{\n  "جدول": [', '1, 2', ']\n}']) await write(piece);
  };

  test('each piece is added to the end of the chosen file, over what the file held', async () => {
    const folder = mkdtempSync(path.join(tmpdir(), 'pos-doc-'));
    folders.push(folder);
    const target = path.join(folder, 'doc.json');
    writeFileSync(target, 'older and longer contents of the file');
    await hostAnswering(target);
    expect(await saveTextFile(request(threePieces))).toEqual({ path: target });
    expect(readFileSync(target, 'utf8')).toBe('{\n  "جدول": [1, 2]\n}');
  });

  test('a document that fails part-way passes its error on and leaves the file empty, offering nothing', async () => {
    const folder = mkdtempSync(path.join(tmpdir(), 'pos-doc-'));
    folders.push(folder);
    const target = path.join(folder, 'doc.json');
    await hostAnswering(target);
    const offered = watchDownloads();
    const failing: TextProducer = async (write) => {
      await write('{"part": ');
      throw new Error('cannot read invoices');
    };
    await expect(saveTextFile(request(failing))).rejects.toThrow('cannot read invoices');
    expect(readFileSync(target, 'utf8')).toBe('');
    expect(offered).toEqual([]);
  });

  test('a file that cannot be written gets the whole document as a download instead', async () => {
    const folder = mkdtempSync(path.join(tmpdir(), 'pos-doc-'));
    folders.push(folder);
    await hostAnswering(path.join(folder, 'missing-folder', 'doc.json'));
    const offered = watchDownloads();
    expect(await saveTextFile(request(threePieces))).toEqual({ downloaded: 'doc.json' });
    expect(offered.map((o) => o.name)).toEqual(['doc.json']);
    expect(await blobText(offered[0].blob)).toBe('{\n  "جدول": [1, 2]\n}');
  });
});
