// Wrong-PIN wait: after a run of wrong PINs the next try must wait, longer with each further miss.
// A PIN has only 10,000 values, so without this anyone at the counter could try them all.

/** Wrong PINs in a row that are allowed before the first wait. */
export const FREE_PIN_ATTEMPTS = 5;
const FIRST_WAIT_MS = 30_000;
/** The longest wait; a stored end further ahead than this (a clock set back) counts as this from now. */
export const LONGEST_PIN_WAIT_MS = 5 * 60_000;
const LONGEST_WAIT_MS = LONGEST_PIN_WAIT_MS;

/** The wait imposed after `failures` wrong PINs in a row: none for the first four, then 30 s doubling up to 5 min. */
export function pinWaitAfterFailures(failures: number): number {
  if (failures < FREE_PIN_ATTEMPTS) return 0;
  const doublings = Math.min(failures - FREE_PIN_ATTEMPTS, 20);
  return Math.min(FIRST_WAIT_MS * 2 ** doublings, LONGEST_WAIT_MS);
}

interface AttemptState {
  failures: number;
  /** Epoch ms before which no PIN is checked. */
  until: number;
}

export interface PinAttemptGuard {
  /** Milliseconds left before the next PIN may be checked (0 = may check now). */
  remainingMs(now?: number): number;
  /** Records a wrong PIN; gives the wait that now applies. */
  recordFailure(now?: number): number;
  /** A correct PIN ends the run of misses. */
  recordSuccess(): void;
  failures(): number;
}

interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function browserStorage(): KeyValueStore | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/**
 * A guard whose count lives in memory and, when a store is given, also in that store so a reload
 * of the page does not reset it.
 */
export function createPinAttemptGuard(storageKey?: string, store: KeyValueStore | null = browserStorage()): PinAttemptGuard {
  let state: AttemptState = { failures: 0, until: 0 };
  if (storageKey && store) {
    try {
      const saved = JSON.parse(store.getItem(storageKey) ?? 'null') as Partial<AttemptState> | null;
      if (saved && Number.isFinite(saved.failures) && Number.isFinite(saved.until)) {
        state = { failures: Math.max(0, Number(saved.failures)), until: Number(saved.until) };
      }
    } catch {
      /* unreadable: start from zero */
    }
  }
  const persist = () => {
    if (!storageKey || !store) return;
    try {
      if (state.failures === 0) store.removeItem(storageKey);
      else store.setItem(storageKey, JSON.stringify(state));
    } catch {
      /* storage full or blocked: the in-memory count still applies */
    }
  };
  return {
    remainingMs(now = Date.now()) {
      if (state.until - now > LONGEST_WAIT_MS) {
        state.until = now + LONGEST_WAIT_MS;
        persist();
      }
      return Math.max(0, state.until - now);
    },
    recordFailure(now = Date.now()) {
      state.failures += 1;
      const wait = pinWaitAfterFailures(state.failures);
      state.until = wait > 0 ? now + wait : 0;
      persist();
      return wait;
    },
    recordSuccess() {
      state = { failures: 0, until: 0 };
      persist();
    },
    failures() {
      return state.failures;
    },
  };
}

/** The guard of the sign-in screen. */
export const pinAttemptGuard: PinAttemptGuard = createPinAttemptGuard('pos-pin-attempts');

/** The text shown while a wait runs. */
export function pinWaitText(remainingMs: number): string {
  return `محاولات خاطئة كثيرة — حاول بعد ${Math.ceil(remainingMs / 1000)} ثانية`;
}
