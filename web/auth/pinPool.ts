// A small pool of workers that derive PIN hashes (see pinWorker.ts). The web view runs one page's
// Web Crypto work one operation at a time, so a PIN checked against many users' salted hashes is
// spread over these workers. Jobs wait in one queue in order and a worker takes the next when it
// is free, so jobs no longer needed (the user was found) can be dropped before they start.

interface Job {
  pin: string;
  salt: Uint8Array;
  iterations: number;
  bits: number;
  signal?: AbortSignal;
  resolve: (key: Uint8Array) => void;
  reject: (e: Error) => void;
}

interface Slot {
  worker: Worker;
  job: Job | null;
  timer: ReturnType<typeof setTimeout> | null;
}

/** A job a worker has not answered in this time fails over to the page's own thread. */
const WORKER_TIMEOUT_MS = 20_000;

let slots: Slot[] | null = null;
let broken = false;
const queue: Job[] = [];

function breakPool(): void {
  broken = true;
  for (const slot of slots ?? []) {
    if (slot.timer) clearTimeout(slot.timer);
    slot.job?.reject(new Error('worker failed'));
    slot.job = null;
    slot.worker.terminate();
  }
  for (const job of queue.splice(0)) job.reject(new Error('worker failed'));
  slots = null;
}

function pump(): void {
  for (const slot of slots ?? []) {
    if (slot.job) continue;
    let job = queue.shift();
    while (job?.signal?.aborted) {
      job.reject(new Error('aborted'));
      job = queue.shift();
    }
    if (!job) return;
    slot.job = job;
    slot.timer = setTimeout(breakPool, WORKER_TIMEOUT_MS);
    slot.worker.postMessage({ id: 0, pin: job.pin, salt: job.salt, iterations: job.iterations, bits: job.bits });
  }
}

function pool(): Slot[] | null {
  if (broken || typeof Worker === 'undefined') return null;
  if (slots) return slots;
  try {
    const size = Math.max(2, Math.min(8, globalThis.navigator?.hardwareConcurrency || 4));
    slots = Array.from({ length: size }, () => {
      const slot: Slot = { worker: new Worker(new URL('./pinWorker.ts', import.meta.url), { type: 'module' }), job: null, timer: null };
      slot.worker.onmessage = (event: MessageEvent<{ key?: Uint8Array; error?: string }>) => {
        const job = slot.job;
        if (slot.timer) clearTimeout(slot.timer);
        slot.job = null;
        slot.timer = null;
        if (job) {
          if (event.data.key) job.resolve(event.data.key);
          else job.reject(new Error(event.data.error ?? 'derivation failed'));
        }
        pump();
      };
      slot.worker.onerror = () => breakPool();
      return slot;
    });
    return slots;
  } catch {
    broken = true;
    return null;
  }
}

/** Starts the workers ahead of the first PIN check (the sign-in screen does so when it opens). */
export function warmPinWorkers(): void {
  pool();
}

/**
 * PBKDF2-SHA-256 of a PIN in a worker, or null when no worker can run (the caller derives on its
 * own thread then). Rejects when the signal aborts before the job starts, or when the pool fails.
 */
export function deriveInWorker(pin: string, salt: Uint8Array, iterations: number, bits: number, signal?: AbortSignal): Promise<Uint8Array> | null {
  if (!pool()) return null;
  return new Promise<Uint8Array>((resolve, reject) => {
    queue.push({ pin, salt, iterations, bits, signal, resolve, reject });
    pump();
  });
}
