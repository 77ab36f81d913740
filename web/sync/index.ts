// What other parts of the interface may use of the sync subsystem.
export {
  connectWebSocket,
  disconnectWebSocket,
  reconnectWebSocket,
  isWsConnected,
  onServerEvent,
  type ServerMessage,
  type ServerEventHandler,
} from './websocket';
export {
  syncTables,
  syncForeignKeys,
  syncProtectedColumns,
  generateUuid,
  getSyncMode,
  getDeviceId,
  getDeviceName,
  setDeviceName,
  getDeviceToken,
  syncApiUrl,
  syncAccountKey,
  flushDirty,
  buildRowSnapshot,
  enqueueChange,
  addToSyncQueue,
  getPendingEvents,
  markEventsSent,
  getPendingCount,
  cleanOldEvents,
  type RowSnapshot,
} from './syncService';
export { pushToServer, pullFromServer, applyRemoteChange, syncCycle } from './deviceSync';
export { cloudSync, cloudHeaders, getLastCloudSync, type CloudSyncResult } from './cloudSync';
export { fullSyncCycle } from './fullSync';
export {
  DEVICE_SYNC_MODES,
  registerDeviceLocally,
  getRegisteredDevices,
  removeDevice,
  registerOnServer,
  getRemoteDevices,
  sendHeartbeat,
} from './devices';
export { useSyncStore, initSync, triggerSync, refreshDevices, type ConnectedDevice, type SyncState, type SyncStatus } from './syncStore';
export { getKeptEventCounts } from './applyChanges';
export { getSetAsideSummary, SET_ASIDE_BY_DESIGN, type SetAsideGroup, type SetAsideSummary } from './setAside';
export { SyncFailure, syncFailureOf, syncFailureKind, type SyncFailureKind } from './syncFailure';
export { handleRemoteCommand } from './remoteCommands';
export { initMessageQueue, processQueue, startQueueProcessor } from './messageQueue';
export { shareInvoiceWhatsApp, shareVoucherWhatsApp, invoiceShareText, voucherShareText, whatsAppLink } from './share';
