// @vitest-environment jsdom
import { afterEach, expect, test, vi } from 'vitest';
import { buildCsv, csvFileName, exportToCsv, printReport, type ExportColumn } from '../../../web/core/export';
import { setIpcTransport } from '../../../web/core/ipc';

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  setIpcTransport({ baseUrl: '' });
});

test('the table prints once through a hidden A4 frame that goes 3 s after the print request', () => {
  vi.useFakeTimers();
  const print = vi.fn();
  const append = document.body.appendChild.bind(document.body);
  vi.spyOn(document.body, 'appendChild').mockImplementation(<T extends Node>(node: T): T => {
    const added = append(node);
    if (node instanceof HTMLIFrameElement) node.contentWindow!.print = print;
    return added;
  });

  printReport({ title: 'مخزون <b>', columns: [{ key: 'a', label: 'A' }], data: [{ a: '<i>1</i>' }] });

  const frame = document.querySelector('iframe')!;
  expect(frame.style.position).toBe('fixed');
  expect(frame.style.top).toBe('-9999px');
  expect(frame.style.width).toBe('210mm');
  expect(frame.style.height).toBe('297mm');
  const doc = frame.contentDocument!;
  expect(doc.documentElement.getAttribute('dir')).toBe('rtl');
  expect(doc.title).toBe('مخزون <b>');
  expect(doc.querySelector('td')!.textContent).toBe('<i>1</i>');
  expect(doc.querySelector('i')).toBeNull();

  frame.dispatchEvent(new Event('load'));
  vi.advanceTimersByTime(10);
  frame.dispatchEvent(new Event('load'));
  expect(print).toHaveBeenCalledTimes(1);
  vi.advanceTimersByTime(2900);
  expect(document.querySelector('iframe')).not.toBeNull();
  vi.advanceTimersByTime(200);
  expect(document.querySelector('iframe')).toBeNull();
});

test('without host services the CSV is offered as a download under its file name', async () => {
  setIpcTransport({ baseUrl: 'http://127.0.0.1:9' }); // nothing listens there
  let blob: Blob | undefined;
  URL.createObjectURL = vi.fn((b: Blob) => {
    blob = b;
    return 'blob:test-1';
  });
  URL.revokeObjectURL = vi.fn();
  const clicks: { href: string; download: string; attached: boolean }[] = [];
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    clicks.push({ href: this.href, download: this.download, attached: this.isConnected });
  });
  const columns: ExportColumn[] = [{ key: 'n', label: 'الاسم' }];
  const data = [{ n: '=1+1' }];

  const result = await exportToCsv({ title: 'قائمة  المنتجات', columns, data });

  const name = csvFileName('قائمة  المنتجات');
  expect(result).toBe(name);
  expect(clicks).toEqual([{ href: 'blob:test-1', download: name, attached: true }]);
  expect(document.querySelector('a')).toBeNull();
  expect(blob!.type).toBe('text/csv;charset=utf-8');
  const buffer = await new Promise<ArrayBuffer>((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.readAsArrayBuffer(blob!);
  });
  const bytes = new Uint8Array(buffer);
  expect([...bytes.slice(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
  expect(new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes)).toBe(buildCsv(columns, data));
  expect(URL.revokeObjectURL).not.toHaveBeenCalled();
  await vi.waitFor(() => expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:test-1'), { timeout: 2000 });
});
