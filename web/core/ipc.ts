// The bridge to the native host: one POST per call to /ipc on the page's own origin.
// The window serves the page from pos://localhost; pos-serve from http://127.0.0.1:<port>.

export interface IpcTransport {
  /** Base address of the host, '' for the page's own origin. */
  baseUrl: string;
  /** Token for clients that are not the page (tests in Node); the page uses its cookie. */
  token?: string;
}

let transport: IpcTransport = { baseUrl: '' };

/** Points the bridge at a host (used by tests that run outside the page). */
export function setIpcTransport(next: IpcTransport): void {
  transport = next;
}

interface IpcReply {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

/** Calls a host command or service operation; rejects with the host's error text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (transport.token) headers['X-POS-Token'] = transport.token;
  let response: Response;
  try {
    response = await fetch(`${transport.baseUrl}/ipc`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ cmd, args }),
      credentials: 'same-origin',
    });
  } catch (e) {
    throw `IPC unavailable: ${e instanceof Error ? e.message : String(e)}`;
  }
  let reply: IpcReply;
  try {
    reply = (await response.json()) as IpcReply;
  } catch (e) {
    // A long answer is sent while it is still being written; one that fails part-way ends its
    // connection early, and its reading fails here rather than yielding a shorter list.
    const why = e instanceof SyntaxError ? 'was not readable JSON' : 'broke off before its end';
    throw `IPC error: the host's answer ${why} (HTTP ${response.status})`;
  }
  if (reply.ok) return reply.value as T;
  throw typeof reply.error === 'string' ? reply.error : JSON.stringify(reply.error);
}

/** The address of one of the host's own paths beside the IPC (a document download): '' + path in the page. */
export function hostUrl(path: string): string {
  return `${transport.baseUrl}${path}`;
}

/** A request to one of the host's own paths beside the IPC, carrying what the IPC carries. */
export function hostFetch(path: string, init: RequestInit = {}): Promise<Response> {
  const headers = new Headers(init.headers);
  if (transport.token) headers.set('X-POS-Token', transport.token);
  return fetch(hostUrl(path), { ...init, headers, credentials: 'same-origin' });
}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();
let channelOpen = false;
let channelReady: Promise<void> = Promise.resolve();

function deliver(event: string, payload: unknown): void {
  handlers.get(event)?.forEach((h) => {
    try {
      h(payload);
    } catch (e) {
      console.error('[IPC] event handler failed', e);
    }
  });
}

function openChannel(): void {
  if (channelOpen || typeof window === 'undefined') return;
  channelOpen = true;
  // The window's host calls this function directly; pos-serve streams Server-Sent Events.
  (window as unknown as { __posEmit: (e: string, p: unknown) => void }).__posEmit = deliver;
  if (location.protocol === 'http:' || location.protocol === 'https:') {
    const source = new EventSource(`${transport.baseUrl}/events`, { withCredentials: true });
    channelReady = new Promise((resolve) => source.addEventListener('open', () => resolve(), { once: true }));
    source.onmessage = (m) => {
      try {
        const { event, payload } = JSON.parse(m.data) as { event: string; payload: unknown };
        deliver(event, payload);
      } catch {
        /* a malformed frame is dropped */
      }
    };
  }
}

/** Resolves once host events reach the page (pos-serve: once its event stream is open). */
export function eventsReady(): Promise<void> {
  openChannel();
  return channelReady;
}

/** Subscribes to a host event; returns the function that unsubscribes. */
export function listen(event: string, handler: Handler): () => void {
  openChannel();
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  return () => set!.delete(handler);
}
