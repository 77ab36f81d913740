// A handler that keeps one identity for the life of a component and always runs its newest body,
// so memoised rows and cards it is handed to are not drawn again on every render.
import { useCallback, useLayoutEffect, useRef } from 'react';

export function useEvent<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const ref = useRef(fn);
  useLayoutEffect(() => {
    ref.current = fn;
  });
  return useCallback((...args: A) => ref.current(...args), []);
}
