// The shell's view of the sync subsystem, loaded on demand as files of their own. Members the
// subsystem does not offer (yet) are simply absent, and the shell works without them.
import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';

type Module = Record<string, unknown>;
type Fn = (...args: never[]) => unknown;

interface ObservableStore<T> {
  getState: () => T;
  subscribe: (listener: () => void) => () => void;
}

export interface SyncView {
  syncMode: string;
  syncStatus: string;
  connectedDevices: unknown[];
  pendingChanges: number;
}

const syncIndex = import.meta.glob<Module>('../sync/index.ts');
const syncWebSocket = import.meta.glob<Module>('../sync/websocket.ts');

async function loadFirst(files: Record<string, () => Promise<Module>>): Promise<Module> {
  const load = Object.values(files)[0];
  return load ? load() : {};
}

let syncPromise: Promise<Module> | null = null;

/** The sync subsystem's named exports, the WebSocket client's included; {} when absent. */
export function loadSync(): Promise<Module> {
  if (!syncPromise) {
    syncPromise = Promise.all([loadFirst(syncWebSocket), loadFirst(syncIndex)])
      .then(([ws, index]) => ({ ...ws, ...index }))
      .catch((e) => {
        console.error('[Sync] module failed to load:', e);
        syncPromise = null;
        return {};
      });
  }
  return syncPromise;
}

/** A named function of a loaded module, or undefined. */
export function fnOf<T extends Fn>(mod: Module, name: string): T | undefined {
  const f = mod[name];
  return typeof f === 'function' ? (f as T) : undefined;
}

function isStore(value: unknown): value is ObservableStore<Record<string, unknown>> {
  const s = value as Partial<ObservableStore<unknown>> | null;
  return !!s && typeof s.getState === 'function' && typeof s.subscribe === 'function';
}

/** The sync store of the subsystem, or undefined. */
export function syncStoreOf(mod: Module): ObservableStore<Record<string, unknown>> | undefined {
  return isStore(mod.useSyncStore) ? mod.useSyncStore : undefined;
}

const IDLE: Record<string, unknown> = {};
const noSubscription = () => () => {};

/** The sync store's state as the sidebar shows it; standalone until the store is there. */
export function useSyncView(): SyncView {
  const [store, setStore] = useState<ObservableStore<Record<string, unknown>>>();
  useEffect(() => {
    let live = true;
    void loadSync().then((mod) => {
      if (live) setStore(() => syncStoreOf(mod));
    });
    return () => {
      live = false;
    };
  }, []);
  const subscribe = useCallback((cb: () => void) => (store ? store.subscribe(cb) : noSubscription()), [store]);
  const state = useSyncExternalStore(subscribe, () => (store ? store.getState() : IDLE));
  return {
    syncMode: typeof state.syncMode === 'string' ? state.syncMode : 'standalone',
    syncStatus: typeof state.syncStatus === 'string' ? state.syncStatus : 'disabled',
    connectedDevices: Array.isArray(state.connectedDevices) ? state.connectedDevices : [],
    pendingChanges: typeof state.pendingChanges === 'number' ? state.pendingChanges : 0,
  };
}
