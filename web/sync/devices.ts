// The device registry: this device's local row and sync mode, its registration with the service,
// the presence beat and the account's device list.
import { getDb } from '../core/db';
import { setConfig } from '../core/config';
import { cloudRequest } from './cloudRequest';
import { getDeviceId, getDeviceName, getSyncMode, syncAccountKey } from './syncService';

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

/** Writes this device's row and turns device sync on with the given mode (the only writer of sync_mode). */
export async function registerDeviceLocally(name: string, mode: string): Promise<void> {
  const db = await getDb();
  await db.execute(
    "INSERT OR REPLACE INTO sync_devices (id, name, is_primary, last_seen_at, sync_mode) VALUES ($1, $2, $3, datetime('now'), $4)",
    [await getDeviceId(), name, mode === 'primary' ? 1 : 0, mode],
  );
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
