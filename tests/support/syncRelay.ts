// Scripts the sync paths of the cloud stand-in as a small event log: pushes are stored with
// ascending versions, a pull gives the other devices' events after the cursor.
import type { Cloud } from '../cloud/server.mjs';

export interface RelayEvent {
  version: number;
  device: string;
  event_id: string;
  data: Record<string, unknown>;
}

/** `events` carries the log over a restart of the stand-in. */
export function scriptSyncRelay(cloud: Cloud, events: RelayEvent[] = []): { events: RelayEvent[] } {
  cloud.route('POST', '/api/sync/push', (r) => {
    let stored = 0;
    for (const e of r.body.events as { eventId: string; data: Record<string, unknown> }[]) {
      if (events.some((x) => x.event_id === e.eventId)) continue;
      events.push({ version: events.length + 1, device: r.body.deviceId, event_id: e.eventId, data: e.data });
      stored++;
    }
    return { json: { success: true, stored, latestVersion: events.length } };
  });
  cloud.route('GET', '/api/sync/pull', (r) => {
    const since = Number(r.query.sinceVersion);
    const list = events.filter((e) => e.version > since && e.device !== r.query.deviceId);
    return { json: { success: true, events: list, latestVersion: events.length } };
  });
  return { events };
}
