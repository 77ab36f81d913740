// State that a screen keeps while the same user stays signed in: the main shell holds the store,
// so leaving a page and coming back finds it as it was, and signing out drops all of it.
import {
  createContext,
  useContext,
  useEffect,
  useReducer,
  useRef,
  useState,
  type Dispatch,
  type MutableRefObject,
  type ReactNode,
  type Reducer,
  type SetStateAction,
} from 'react';

type Store = Map<string, unknown>;

const SessionStore = createContext<Store | null>(null);

/** Holds the kept state of the screens under it for as long as it stays mounted. */
export function SessionStateProvider({ children }: { children: ReactNode }) {
  const [store] = useState<Store>(() => new Map());
  return <SessionStore.Provider value={store}>{children}</SessionStore.Provider>;
}

/** The kept value of a key, else the initial one. */
function keptOr<T>(store: Store | null, key: string, initial: () => T): T {
  return store?.has(key) ? (store.get(key) as T) : initial();
}

/** Writes each new value of a key back to the store. */
function useKeep(store: Store | null, key: string, value: unknown): void {
  useEffect(() => {
    store?.set(key, value);
  }, [store, key, value]);
}

/** useState whose value outlives the screen until sign-out; plain state outside a provider. */
export function useSessionState<T>(key: string, initial: T | (() => T)): [T, Dispatch<SetStateAction<T>>] {
  const store = useContext(SessionStore);
  const [value, setValue] = useState<T>(() =>
    keptOr(store, key, () => (typeof initial === 'function' ? (initial as () => T)() : initial)),
  );
  useKeep(store, key, value);
  return [value, setValue];
}

/** useReducer whose state outlives the screen until sign-out. */
export function useSessionReducer<S, A>(key: string, reducer: Reducer<S, A>, initial: S): [S, Dispatch<A>] {
  const store = useContext(SessionStore);
  const [state, dispatch] = useReducer(reducer, undefined, () => keptOr(store, key, () => initial));
  useKeep(store, key, state);
  return [state, dispatch];
}

/** A ref whose object outlives the screen until sign-out (kept as the same object). */
export function useSessionRef<T>(key: string, initial: () => T): MutableRefObject<T> {
  const store = useContext(SessionStore);
  const ref = useRef<T | null>(null);
  if (ref.current === null) {
    const value = keptOr(store, key, initial);
    store?.set(key, value);
    ref.current = value;
  }
  return ref as MutableRefObject<T>;
}
