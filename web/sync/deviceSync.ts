// Device sync over the cloud service: push this device's pending events, pull the others' events
// and apply them by uid (applyChanges.ts). While a backlog remains, pushes and pulls go on page after
// page in the same cycle, each page of received events applied in one transaction; pushes are sized
// to what the line carries, so that a weak line still moves a large backlog.
import { getDb, type BatchStatement } from '../core/db';
import { setConfig } from '../core/config';
import { REQUEST_TIME_LIMIT_MS, answerError, cloudRequest, isTimeout, messageOf, oneAtATime } from './cloudRequest';
import { applyPage, retryKeptEvents, type IncomingEvent } from './applyChanges';
import {
  cleanOldEvents,
  flushDirtyBatch,
  getDeviceId,
  getPendingCount,
  getPendingEvents,
  getSyncCursor,
  getSyncMode,
  markEventsSent,
  syncAccountKey,
  type QueuedEvent,
  type RowSnapshot,
} from './syncService';

export { applyRemoteChange } from './applyChanges';

export const NO_LICENSE_KEY = 'No license key';
/** Events per push: the service takes at most 1000, and at most 4 MiB of request. */
const PUSH_LIMIT = 1000;
const PUSH_BYTES = 2 << 20;
/**
 * Pushes are sized to what the line has shown it carries, so that a weak line moves a backlog
 * in pushes that each finish well within the time limit: the first push is one that a slow mobile
 * line still carries in time, a push that took longer than PUSH_AIM_MS makes the next one smaller,
 * a quicker one lets it grow up to PUSH_BYTES, and one that ran out of time is sent again at a
 * quarter of its size (no smaller than LEAST_PUSH_BYTES). Kept for the life of the window.
 */
const FIRST_PUSH_BYTES = 256 << 10;
const LEAST_PUSH_BYTES = 16 << 10;
const PUSH_AIM_MS = REQUEST_TIME_LIMIT_MS / 3;
let pushBytes = FIRST_PUSH_BYTES;

/** Learns from a push of `bytes` that was answered after `ms`. */
function pushCarried(bytes: number, ms: number): void {
  const carried = (bytes * PUSH_AIM_MS) / Math.max(ms, 1);
  // A small push says little about the line (its time is mostly the round trip): it only lets pushes grow.
  pushBytes =
    ms > PUSH_AIM_MS ? Math.max(LEAST_PUSH_BYTES, Math.min(pushBytes, carried)) : Math.min(PUSH_BYTES, Math.max(pushBytes, carried));
}

export interface PushResult {
  pushed: number;
  error?: string;
  /** The push ran out of time and a smaller one may pass: its events are still pending. */
  smaller?: boolean;
}
export interface PullResult {
  pulled: number;
  error?: string;
}
export interface CycleResult {
  pushed: number;
  pulled: number;
  error?: string;
}

/** The size a queued event takes in a push: its snapshot and the members around it. */
const pushedSize = (e: QueuedEvent) => e.data.length + 200;

/**
 * Sends the oldest pending events, at most PUSH_LIMIT and about as many bytes as the line carries
 * in good time (the service refuses more than 4 MiB), and marks them sent with the versions the
 * service gave them. Events of a push that failed stay pending; sent again they are stored once,
 * as the service keeps each event id once.
 */
export async function pushToServer(): Promise<PushResult> {
  const licenseKey = await syncAccountKey();
  if (!licenseKey) return { pushed: 0, error: NO_LICENSE_KEY };
  if ((await getSyncMode()) === 'standalone') return { pushed: 0 };
  let bytes = 0;
  let batch: QueuedEvent[] = [];
  try {
    const pending = await getPendingEvents(PUSH_LIMIT);
    if (pending.length === 0) return { pushed: 0 };
    let upTo = 0;
    const budget = pushBytes;
    batch = pending.filter((e) => (upTo += pushedSize(e)) <= budget || e === pending[0]);
    bytes = batch.reduce((sum, e) => sum + pushedSize(e), 0);
    const events = batch.map((e) => {
      const data = e.data ? (JSON.parse(e.data) as Partial<RowSnapshot>) : {};
      return {
        eventId: e.event_id,
        tableName: data.table ?? e.table_name,
        action: data.action ?? e.action,
        rowId: 0,
        data,
      };
    });
    const deviceId = await getDeviceId();
    const started = performance.now();
    const answer = await cloudRequest('/api/sync/push', { body: { licenseKey, deviceId, events } });
    const json = answer.json as { success?: unknown; stored?: unknown; latestVersion?: unknown; versions?: unknown };
    if (answer.ok && json?.success === true) {
      pushCarried(bytes, performance.now() - started);
      const stored = typeof json.stored === 'number' ? json.stored : 0;
      await markEventsSent(
        batch.map((e) => e.event_id),
        versionsOf(json, batch.length, stored),
      );
      return { pushed: stored };
    }
    return { pushed: 0, error: answerError(json, answer.ok ? '' : `HTTP ${answer.status}`) };
  } catch (e) {
    if (!isTimeout(e) || batch.length === 0) return { pushed: 0, error: messageOf(e) };
    pushBytes = Math.max(LEAST_PUSH_BYTES, Math.floor(Math.min(pushBytes, bytes) / 4));
    return { pushed: 0, error: messageOf(e), ...(batch.length > 1 && bytes > LEAST_PUSH_BYTES ? { smaller: true } : {}) };
  }
}

/**
 * The service's version of each pushed event: as the answer lists them, else worked out from the
 * latest version when every event was new there, else the latest version for all (a repeated
 * event's place is unknown; counting it as late keeps this till's edit where it may be older).
 */
function versionsOf(json: { latestVersion?: unknown; versions?: unknown }, count: number, stored: number): number[] | undefined {
  if (Array.isArray(json.versions) && json.versions.length === count && json.versions.every((v) => typeof v === 'number'))
    return json.versions as number[];
  const latest = Number(json.latestVersion);
  if (!Number.isFinite(latest) || latest <= 0) return undefined;
  return Array.from({ length: count }, (_, i) => (stored === count ? latest - count + 1 + i : latest));
}

interface PulledItem {
  event_id?: string;
  version?: number;
  data?: unknown;
  [member: string]: unknown;
}

function snapshotOf(item: PulledItem): RowSnapshot {
  const inner = item.data as { table?: unknown } | null | undefined;
  return (inner && typeof inner === 'object' && typeof inner.table === 'string' ? inner : item) as unknown as RowSnapshot;
}

/**
 * Fetches one page of the events since the cursor and applies it (applyChanges.ts); events that
 * cannot be applied are kept to be tried again, so the cursor always moves to the service's
 * latest version, in the same transaction as the page. A page without events moves it as well:
 * everything up to that version is this device's own.
 */
export async function pullFromServer(): Promise<PullResult> {
  const licenseKey = await syncAccountKey();
  if (!licenseKey) return { pulled: 0, error: NO_LICENSE_KEY };
  if ((await getSyncMode()) === 'standalone') return { pulled: 0 };
  try {
    const since = await getSyncCursor();
    const answer = await cloudRequest('/api/sync/pull', {
      query: { licenseKey, deviceId: await getDeviceId(), sinceVersion: String(since) },
    });
    if (!answer.ok) return { pulled: 0, error: answerError(answer.json, `HTTP ${answer.status}`) };
    const json = answer.json as { events?: unknown; latestVersion?: unknown };
    const items = Array.isArray(json?.events) ? (json.events as PulledItem[]) : [];
    const versions = items.map((item) => Number(item?.version)).filter((v) => Number.isFinite(v));
    const latest = Number(json?.latestVersion) || Math.max(0, ...versions);
    const cursor = Number.isFinite(latest) && latest > since ? Math.floor(latest) : since;
    const moveCursor: BatchStatement[] =
      cursor !== since ? [{ sql: "INSERT OR REPLACE INTO settings (key, value) VALUES ('sync_server_version', $1)", values: [String(cursor)] }] : [];
    const db = await getDb();
    if (items.length === 0) {
      if (moveCursor.length > 0) await db.batch(moveCursor);
    } else {
      const events: IncomingEvent[] = items.map((item) => ({
        eventId: String(item?.event_id ?? ''),
        version: Number.isFinite(Number(item?.version)) && item?.version !== undefined ? Number(item.version) : null,
        snapshot: snapshotOf(item),
      }));
      await applyPage(db, events, moveCursor);
    }
    // The settings cache learns the cursor the transaction stored.
    if (cursor !== since) await setConfig('sync_server_version', String(cursor));
    return { pulled: items.length };
  } catch (e) {
    return { pulled: 0, error: messageOf(e) };
  }
}

/** The pages of one cycle at most; a longer backlog goes on in the next cycle. */
const MAX_ROUNDS = 10_000;

/**
 * Flush, push and pull, page after page while a backlog remains on either side, then the kept
 * events are tried again and sent events that decide nothing any more are removed. `progress`
 * hears the pending count after each page. Raises only when a flush does.
 */
async function runCycle(progress?: (pending: number) => void): Promise<CycleResult> {
  let pushed = 0;
  let pulled = 0;
  let error: string | undefined;
  if ((await getSyncMode()) === 'standalone') return { pushed, pulled };
  let pendingBefore = Infinity;
  for (let round = 0; round < MAX_ROUNDS; round++) {
    const flushed = await flushDirtyBatch();
    const push = await pushToServer();
    // Out of time: the same events go again at once in a smaller push.
    if (push.smaller) continue;
    pushed += push.pushed;
    const cursor = await getSyncCursor();
    const pull = await pullFromServer();
    pulled += pull.pulled;
    error = push.error !== undefined ? push.error : pull.error;
    if (error !== undefined) break;
    const pending = await getPendingCount();
    progress?.(pending);
    const pullMoved = pull.pulled > 0 && (await getSyncCursor()) !== cursor;
    // Another round while either side has more and the last one moved something.
    const pushMoved = pending > 0 && pending < pendingBefore;
    pendingBefore = pending;
    if (!flushed.more && !pushMoved && !pullMoved) break;
  }
  try {
    await retryKeptEvents(await getDb());
    await cleanOldEvents();
  } catch (e) {
    console.warn('[Sync] clean-up after the cycle failed:', messageOf(e));
  }
  return { pushed, pulled, ...(error !== undefined ? { error } : {}) };
}

/** Flush, push, then pull; one cycle at a time. Raises only when the flush does. */
export const syncCycle = oneAtATime(runCycle);
