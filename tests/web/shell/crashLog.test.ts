// @vitest-environment jsdom
// The crash log: one record per caught error, the 20 newest kept, a broken log left alone.
import { beforeEach, describe, expect, test } from 'vitest';
import { appendCrashRecord, crashRecord, CRASH_LOG_KEY, type CrashRecord } from '../../../web/shell/crashLog';

const stored = (): CrashRecord[] => JSON.parse(localStorage.getItem(CRASH_LOG_KEY)!);

beforeEach(() => localStorage.clear());

describe('crash record', () => {
  test.each([
    ['an error with a long stack', Object.assign(new Error('boom'), { stack: 'x'.repeat(2000) }), 'c'.repeat(900),
      { message: 'boom', stackLength: 500, componentStackLength: 300 }],
    ['an error without a stack', Object.assign(new Error('no stack'), { stack: undefined }), null,
      { message: 'no stack', stackLength: undefined, componentStackLength: undefined }],
    ['a thrown text', 'just text', '\n    at Page', { message: undefined, stackLength: undefined, componentStackLength: 12 }],
  ])('%s', (_name, error, componentStack, want) => {
    const r = crashRecord(error, componentStack, new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 678)));
    expect(r.timestamp).toBe('2026-01-02T03:04:05.678Z');
    expect(r.message).toBe(want.message);
    expect(r.stack?.length).toBe(want.stackLength);
    expect(r.componentStack?.length).toBe(want.componentStackLength);
    for (const k of ['message', 'stack', 'componentStack'] as const) {
      if (r[k] === undefined) expect(k in r).toBe(false);
    }
  });
});

describe('crash log', () => {
  test('the 21st crash leaves the 20 newest records, oldest first', () => {
    for (let i = 1; i <= 21; i++) appendCrashRecord({ timestamp: `t${i}`, message: `crash ${i}` });
    const log = stored();
    expect(log).toHaveLength(20);
    expect(log[0].message).toBe('crash 2');
    expect(log[19].message).toBe('crash 21');
  });

  test.each([['not json'], ['{"a":1}'], ['null']])('stored %s stays untouched', (raw) => {
    localStorage.setItem(CRASH_LOG_KEY, raw);
    expect(() => appendCrashRecord({ timestamp: 't' })).not.toThrow();
    expect(localStorage.getItem(CRASH_LOG_KEY)).toBe(raw);
  });

  test('a storage that refuses the write leaves the old log and raises nothing', () => {
    localStorage.setItem(CRASH_LOG_KEY, JSON.stringify([{ timestamp: 'old' }]));
    const full = {
      getItem: (k: string) => localStorage.getItem(k),
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
    } as unknown as Storage;
    expect(() => appendCrashRecord({ timestamp: 'new' }, full)).not.toThrow();
    expect(stored()).toEqual([{ timestamp: 'old' }]);
  });
});
