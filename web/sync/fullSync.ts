// A device sync cycle followed by a cloud snapshot, both results returned.
import { cloudSync, type CloudSyncResult } from './cloudSync';
import { syncCycle, type CycleResult } from './deviceSync';

export async function fullSyncCycle(): Promise<{ deviceSync: CycleResult; cloudSync: CloudSyncResult }> {
  const deviceSync = await syncCycle();
  return { deviceSync, cloudSync: await cloudSync() };
}
