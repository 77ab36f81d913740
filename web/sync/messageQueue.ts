// The message outbox: rows of message_queue sent one by one through the service's messaging
// path, at most three attempts each; one sending run at a time, every minute after sign-in.
import { getDb } from '../core/db';
import { getConfig } from '../core/config';
import { CREATE_MESSAGE_QUEUE } from '../core/schema';
import { answerError, cloudRequest, messageOf, oneAtATime } from './cloudRequest';

export const MAX_ATTEMPTS = 3;
export const MESSAGES_PER_RUN = 10;
export const QUEUE_EVERY_MS = 60_000;

interface QueuedMessage {
  id: number;
  phone: string;
  message: string;
  channel: string | null;
  message_type: string | null;
  image: string | null;
  attempts: number | null;
}

export async function initMessageQueue(): Promise<void> {
  const db = await getDb();
  await db.execute(CREATE_MESSAGE_QUEUE);
}

async function recordSendFailure(id: number, error: string): Promise<number> {
  const db = await getDb();
  let attempts = 1;
  try {
    const [row] = await db.select<{ attempts: number | null }>('SELECT attempts FROM message_queue WHERE id = $1', [id]);
    attempts = Number(row?.attempts ?? 0) + 1;
  } catch {
    /* count this attempt as the first */
  }
  await db.execute(
    "UPDATE message_queue SET attempts = $1, last_attempt_at = datetime('now'), error = $2, status = $3 WHERE id = $4",
    [attempts, error, attempts >= MAX_ATTEMPTS ? 'failed' : 'pending', id],
  );
  return attempts;
}

async function runQueue(): Promise<{ sent: number; failed: number }> {
  // The sender has no built-in address: without a configured one nothing is sent.
  const base = await getConfig('api_url', '');
  const licenseKey = await getConfig('license_key', '');
  if (!base || !licenseKey) return { sent: 0, failed: 0 };
  const db = await getDb();
  const rows = await db.select<QueuedMessage>(
    "SELECT * FROM message_queue WHERE status = 'pending' AND COALESCE(attempts, 0) < $1 ORDER BY created_at ASC, id ASC LIMIT $2",
    [MAX_ATTEMPTS, MESSAGES_PER_RUN],
  );
  let sent = 0;
  let failed = 0;
  for (const row of rows) {
    let error: string | null = null;
    try {
      const body: Record<string, unknown> = {
        licenseKey,
        to: row.phone,
        message: row.message,
        channel: row.channel,
        messageType: row.message_type,
      };
      if (row.image) body.image = row.image;
      const answer = await cloudRequest('/api/messaging/send', { base, body });
      if ((answer.json as { success?: unknown })?.success === true && answer.ok) {
        await db.execute(
          "UPDATE message_queue SET status = 'sent', last_attempt_at = datetime('now'), attempts = COALESCE(attempts, 0) + 1 WHERE id = $1",
          [row.id],
        );
        sent++;
        continue;
      }
      error = answerError(answer.json, 'API returned failure');
    } catch (e) {
      error = messageOf(e) || 'Network error';
    }
    await recordSendFailure(row.id, error);
    if (Number(row.attempts ?? 0) + 1 >= MAX_ATTEMPTS) failed++;
  }
  return { sent, failed };
}

/** One sending run; runs never overlap, so no message goes out twice. */
export const processQueue = oneAtATime(runQueue);

let started = false;

/** Starts the sender once per window: a run now, then every minute. */
export async function startQueueProcessor(): Promise<void> {
  if (started) return;
  started = true;
  try {
    await initMessageQueue();
  } catch (e) {
    started = false;
    console.error('[Queue] cannot create the message table:', e);
    return;
  }
  const run = () => void processQueue().catch((e) => console.error('[Queue] run failed:', e));
  run();
  setInterval(run, QUEUE_EVERY_MS);
}
