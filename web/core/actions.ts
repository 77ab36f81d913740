// Two guards the screens put around their actions: a question before a deletion, and one save at a
// time. Neither lets a failure escape: it is logged under the action's label and handed to
// `onError` when given (a toast, say).
import { useCallback, useRef, useState } from 'react';

type OnError = (e: unknown) => void;

/** Asks the question; on yes runs the work. */
export async function confirmThen(question: string, work: () => Promise<unknown>, label: string, onError?: OnError): Promise<void> {
  if (!window.confirm(question)) return;
  try {
    await work();
  } catch (e) {
    console.error(`${label} error:`, e);
    onError?.(e);
  }
}

/** `run` starts the work unless the last run is still going; `busy` says whether one is. */
export function useBusy() {
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const run = useCallback(async (work: () => Promise<unknown>, label: string, onError?: OnError) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await work();
    } catch (e) {
      console.error(`${label} error:`, e);
      onError?.(e);
    } finally {
      running.current = false;
      setBusy(false);
    }
  }, []);
  return [busy, run] as const;
}
