// Loads that may finish out of order: only the latest one started may apply its answer.
import { useCallback, useRef } from 'react';

/**
 * Gives a function that starts a new load and returns its check: the check is true only while
 * no newer load has started, so a late answer never replaces a newer one.
 */
export function useLatest(): () => () => boolean {
  const last = useRef(0);
  return useCallback(() => {
    const ticket = ++last.current;
    return () => ticket === last.current;
  }, []);
}
