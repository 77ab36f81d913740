// The last crashes of the signed-in interface, kept in local storage for support.
export const CRASH_LOG_KEY = 'pos_crash_log';
export const CRASH_LOG_LIMIT = 20;

export interface CrashRecord {
  timestamp: string;
  message?: string;
  stack?: string;
  componentStack?: string;
}

/** Builds the record of one caught error; fields the error lacks are left out. */
export function crashRecord(error: unknown, componentStack?: string | null, now = new Date()): CrashRecord {
  const record: CrashRecord = { timestamp: now.toISOString() };
  const e = error as { message?: unknown; stack?: unknown } | null;
  if (e && typeof e === 'object') {
    if (typeof e.message === 'string') record.message = e.message;
    if (typeof e.stack === 'string') record.stack = e.stack.slice(0, 500);
  }
  if (componentStack) record.componentStack = componentStack.slice(0, 300);
  return record;
}

/**
 * Appends a record and keeps the newest 20. Content that is not a JSON array, or storage
 * that refuses the write, leaves the stored log untouched.
 */
export function appendCrashRecord(record: CrashRecord, storage: Storage = localStorage): void {
  try {
    const raw = storage.getItem(CRASH_LOG_KEY);
    const log: unknown = raw === null ? [] : JSON.parse(raw);
    if (!Array.isArray(log)) return;
    log.push(record);
    storage.setItem(CRASH_LOG_KEY, JSON.stringify(log.slice(-CRASH_LOG_LIMIT)));
  } catch {
    /* the log stays as it was */
  }
}
