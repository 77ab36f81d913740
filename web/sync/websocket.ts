// The service channel: one WebSocket to {api_url}/ws for the life of the window, registered with
// the account key (and the device token when one is set), reconnecting by itself after a drop (5 s, doubling, at most 30 s), and a small
// publish-and-subscribe surface keyed by the message's `type`.
import { defaultApiUrl, getConfigSync } from '../core/config';
import { deviceTokenForChannel } from '../core/cloudAuth';

export interface ServerMessage {
  type: string;
  [member: string]: unknown;
}
export type ServerEventHandler = (message: ServerMessage) => void;

const FIRST_DELAY_MS = 5_000;
const LONGEST_DELAY_MS = 30_000;

let socket: WebSocket | null = null;
let reconnectTimer: ReturnType<typeof setTimeout> | null = null;
let connected = false;
let delayMs = FIRST_DELAY_MS;
const subscribers = new Map<string, Set<ServerEventHandler>>();

/** The channel address: api_url with http→ws (https→wss) and the path /ws. */
export function channelAddress(apiUrl: string): string {
  return `${apiUrl.replace(/^http/i, 'ws').replace(/\/+$/, '')}/ws`;
}

function scheduleReconnect(): void {
  if (reconnectTimer) return;
  reconnectTimer = setTimeout(() => {
    reconnectTimer = null;
    delayMs = Math.min(delayMs * 2, LONGEST_DELAY_MS);
    connectWebSocket();
  }, delayMs);
}

function cancelReconnect(): void {
  if (reconnectTimer) clearTimeout(reconnectTimer);
  reconnectTimer = null;
}

function dispatch(raw: unknown): void {
  let message: unknown;
  try {
    message = JSON.parse(typeof raw === 'string' ? raw : String(raw));
  } catch {
    return;
  }
  if (typeof message !== 'object' || message === null) return;
  const type = (message as { type?: unknown }).type;
  if (typeof type !== 'string') return;
  const handlers = subscribers.get(type);
  if (!handlers) return;
  for (const handler of [...handlers]) {
    try {
      handler(message as ServerMessage);
    } catch (e) {
      console.error('[WS] handler failed', e);
    }
  }
}

/** Opens the channel with the current settings; does nothing without an account key or while a channel is already open. */
export function connectWebSocket(): void {
  const licenseKey = getConfigSync('license_key', '');
  if (!licenseKey) return;
  if (socket) return;
  let ws: WebSocket;
  try {
    ws = new WebSocket(channelAddress(getConfigSync('api_url', defaultApiUrl)));
  } catch (e) {
    console.warn('[WS] cannot open channel', e);
    scheduleReconnect();
    return;
  }
  socket = ws;
  ws.onopen = () => {
    if (socket !== ws) return;
    connected = true;
    delayMs = FIRST_DELAY_MS;
    console.log('🔌 WS: Connected to server');
    ws.send(JSON.stringify({ type: 'register', license_key: licenseKey, device_token: deviceTokenForChannel() }));
    cancelReconnect();
  };
  ws.onmessage = (event) => {
    if (socket !== ws) return;
    dispatch(event.data);
  };
  ws.onclose = () => {
    // A socket closed on purpose has already been let go; only the current one reconnects.
    if (socket !== ws) return;
    socket = null;
    connected = false;
    console.log(`🔌 WS: Disconnected — reconnecting in ${Math.round(delayMs / 1000)}s`);
    scheduleReconnect();
  };
  ws.onerror = () => {
    /* the close that follows handles it */
  };
}

/** Cancels a pending reconnection and closes the channel; no automatic reconnection follows. */
export function disconnectWebSocket(): void {
  cancelReconnect();
  const ws = socket;
  socket = null;
  connected = false;
  if (ws) {
    try {
      ws.close();
    } catch {
      /* already closing */
    }
  }
}

/** Closes the channel and opens it again with the current api_url and account key. */
export function reconnectWebSocket(): void {
  disconnectWebSocket();
  connectWebSocket();
}

export function isWsConnected(): boolean {
  return connected;
}

/** Subscribes a handler to messages of one type; returns the function that removes it. */
export function onServerEvent(type: string, handler: ServerEventHandler): () => void {
  let set = subscribers.get(type);
  if (!set) subscribers.set(type, (set = new Set()));
  set.add(handler);
  return () => {
    const current = subscribers.get(type);
    current?.delete(handler);
    if (current && current.size === 0) subscribers.delete(type);
  };
}
