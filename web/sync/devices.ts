// The device registry: this device's local row and sync mode, its registration with the service,
// the presence beat and the account's device list.
import { getDb } from '../core/db';
import { setConfig } from '../core/config';
import { cloudRequest } from './cloudRequest';
import { getDeviceId, getDeviceName, getSyncMode, seedStatements, syncAccountKey } from './syncService';

export interface LocalDevice {
  id: string;
  name: string;
  is_primary: number;
  last_seen_at: string | null;
  sync_mode: string;
}

export interface RemoteDevice {
  device_id: string;
  device_name: string;
  role: string;
  last_seen_at: string | null;
  isOnline: boolean;
}

/** Modes an administrator may choose for a till that syncs. */
export const DEVICE_SYNC_MODES = ['primary', 'secondary'] as const;

/**
 * Writes this device's row and its name and sync mode (the only writer of sync_mode), in one
 * transaction. A till that turns sync on from standalone also notes every row it holds for
 * sending, so that the other tills receive the shop as it is here and this till receives theirs,
 * and claims its shifts and the drawer's money made before (a shift belongs to the till that opened
 * it, an expense, voucher or refund to the till that paid it).
 */
export async function registerDeviceLocally(name: string, mode: string): Promise<void> {
  const db = await getDb();
  const id = await getDeviceId();
  const joining = mode !== 'standalone' && (await getSyncMode()) === 'standalone';
  await db.batch([
    {
      sql: "INSERT OR REPLACE INTO sync_devices (id, name, is_primary, last_seen_at, sync_mode) VALUES ($1, $2, $3, datetime('now'), $4)",
      values: [id, name, mode === 'primary' ? 1 : 0, mode],
    },
    { sql: "INSERT OR REPLACE INTO settings (key, value) VALUES ('device_name', $1), ('sync_mode', $2)", values: [name, mode] },
    ...(joining
      ? [
          ...['shifts', 'expenses', 'vouchers', 'returns'].map((table) => ({
            sql: `UPDATE ${table} SET device_id = $1 WHERE device_id IS NULL`,
            values: [id],
          })),
          ...(await seedStatements(db)),
        ]
      : []),
  ]);
  // The settings cache learns what the transaction stored.
  await setConfig('device_name', name);
  await setConfig('sync_mode', mode);
}

export async function getRegisteredDevices(): Promise<LocalDevice[]> {
  const db = await getDb();
  return db.select<LocalDevice>('SELECT * FROM sync_devices ORDER BY is_primary DESC, name');
}

export async function removeDevice(id: string): Promise<void> {
  const db = await getDb();
  await db.execute('DELETE FROM sync_devices WHERE id = $1', [id]);
}

/** Registers this device with the service; true when the service took it. */
export async function registerOnServer(): Promise<boolean> {
  const licenseKey = await syncAccountKey();
  if (!licenseKey) return false;
  try {
    const answer = await cloudRequest('/api/sync/register', {
      body: { licenseKey, deviceId: await getDeviceId(), deviceName: await getDeviceName(), role: await getSyncMode() },
    });
    return answer.ok && (answer.json as { success?: unknown })?.success === true;
  } catch {
    return false;
  }
}

/** The account's devices; the empty list without a key or on any failure, null for an answer that is not a list. */
export async function getRemoteDevices(): Promise<RemoteDevice[] | null> {
  const licenseKey = await syncAccountKey();
  if (!licenseKey) return [];
  try {
    const answer = await cloudRequest('/api/sync/devices', { query: { licenseKey } });
    if (!answer.ok) return [];
    return Array.isArray(answer.json) ? (answer.json as RemoteDevice[]) : null;
  } catch {
    return [];
  }
}

/** Tells the service this device is present; silent. */
export async function sendHeartbeat(): Promise<void> {
  try {
    const licenseKey = await syncAccountKey();
    if (!licenseKey || (await getSyncMode()) === 'standalone') return;
    await cloudRequest('/api/sync/heartbeat', { body: { licenseKey, deviceId: await getDeviceId() } });
  } catch {
    /* presence is best effort */
  }
}
