// A long list read from the database page by page as the view moves through it. Only a window of
// rows around the view is held: rows far behind are dropped and read again when the view comes
// back, so scrolling through 100,000 rows never holds them all. While the view waits at the edge
// of what is held (fast scrolling) each page is twice the last, so the end comes within seconds.
// Typing waits a moment before it reads, and an answer that arrives after a newer read started is
// dropped, so a keystroke never waits for an older answer.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { PageRequest } from './keyset';
import { useLatest } from './useLatest';

export const SEARCH_DEBOUNCE_MS = 40;

export interface WindowPolicy {
  /** Rows of a page while the view moves calmly. */
  page: number;
  /** The largest page, while the view waits at the edge of what is held. */
  maxPage: number;
  /** Rows held at most (more only while every held row is near the view). */
  keep: number;
  /** A page is read once the view comes this close to the edge of what is held. */
  margin: number;
}

export const DEFAULT_POLICY: WindowPolicy = { page: 100, maxPage: 2000, keep: 6000, margin: 40 };

/** The rows held: list positions `start` .. `start + rows.length - 1`. */
export interface ListWindow<T> {
  start: number;
  rows: T[];
  /** The last held row is the list's last row. */
  atEnd: boolean;
}

/** The list positions the view shows, first and last. */
export interface ViewRange {
  first: number;
  last: number;
}

export interface WindowRead<T> {
  direction: 'forward' | 'backward';
  anchor: T;
  limit: number;
}

export const emptyWindow = <T>(): ListWindow<T> => ({ start: 0, rows: [], atEnd: false });

export type LastLimits = Record<WindowRead<unknown>['direction'], number>;

/**
 * The page the view needs next, or null. `last` holds the size of the previous page read in each
 * direction: a view already past the held rows doubles it, any other read starts again small.
 */
export function nextRead<T>(w: ListWindow<T>, view: ViewRange, last: LastLimits, p: WindowPolicy): WindowRead<T> | null {
  if (w.rows.length === 0) return null;
  const end = w.start + w.rows.length;
  const size = (waiting: boolean, previous: number) => (waiting ? Math.min(p.maxPage, Math.max(p.page, previous * 2)) : p.page);
  if (w.start > 0 && view.first < w.start + p.margin) {
    return { direction: 'backward', anchor: w.rows[0], limit: size(view.first < w.start, last.backward) };
  }
  if (!w.atEnd && view.last >= end - p.margin) {
    return { direction: 'forward', anchor: w.rows[w.rows.length - 1], limit: size(view.last >= end - 1, last.forward) };
  }
  return null;
}

/** Adds a page read forward, dropping held rows well above the view when too many are held. */
export function addForward<T>(w: ListWindow<T>, page: T[], limit: number, view: ViewRange, p: WindowPolicy): ListWindow<T> {
  let rows = w.rows.concat(page);
  let start = w.start;
  const excess = rows.length - p.keep;
  if (excess > 0) {
    const drop = Math.min(excess, Math.max(0, view.first - p.margin - start));
    rows = rows.slice(drop);
    start += drop;
  }
  return { start, rows, atEnd: page.length < limit };
}

/**
 * Adds a page read backward, dropping held rows well below the view when too many are held. A
 * short page means the list's first row is reached; the held rows then start at position 0 (rows
 * added or removed above meanwhile shift what the positions name, never what is listed).
 */
export function addBackward<T>(w: ListWindow<T>, page: T[], limit: number, view: ViewRange, p: WindowPolicy): ListWindow<T> {
  let rows = page.concat(w.rows);
  let start = w.start - page.length;
  if (page.length < limit || start < 0) start = 0;
  let atEnd = w.atEnd;
  const excess = rows.length - p.keep;
  if (excess > 0) {
    const drop = Math.min(excess, Math.max(0, start + rows.length - (view.last + p.margin + 1)));
    if (drop > 0) {
      rows = rows.slice(0, rows.length - drop);
      atEnd = false;
    }
  }
  return { start, rows, atEnd };
}

export type ReadPage<T> = (req: PageRequest<T>) => Promise<T[]>;

export interface PagedListOptions {
  /** On a failed first read: true keeps the rows shown before, false empties the list. */
  keepOnError?: boolean;
  onError?: (error: unknown) => void;
  policy?: Partial<WindowPolicy>;
}

export interface PagedList<T> {
  /** List position of `rows[0]`. */
  start: number;
  /** The rows held. */
  rows: T[];
  /** Positions the view may show: every held row and those dropped above it. */
  count: number;
  /** Every row of the list is held. */
  complete: boolean;
  /** The key the rows were read for. */
  loadedKey: string;
  /**
   * Nothing is shown yet: the screen's first page is being read. A later list (another key, a
   * reload) keeps the rows shown until its own first page lands.
   */
  loading: boolean;
  /** Counts the first pages landed (a new key, a reload), for figures that follow the list. */
  version: number;
  /** The row at a list position, or undefined when it is not held. */
  rowAt: (index: number) => T | undefined;
  /** The view tells which positions it shows; pages are read as it needs them. */
  showing: (first: number, last: number) => void;
  /** Reads the list again from the first held row, as many rows as are held now. */
  reload: () => void;
}

interface Shown<T> {
  win: ListWindow<T>;
  key: string;
  version: number;
}

/**
 * The list for `key` (a text naming what the list shows: search, filters), read by `read`. A new
 * key starts the list again at its top.
 */
export function usePagedList<T>(key: string, read: ReadPage<T>, options: PagedListOptions = {}): PagedList<T> {
  const policy: WindowPolicy = { ...DEFAULT_POLICY, ...options.policy };
  const policyRef = useRef(policy);
  policyRef.current = policy;
  const readRef = useRef(read);
  readRef.current = read;
  const keyRef = useRef(key);
  keyRef.current = key;
  // The reader of the list shown: later pages of it keep to its key while a new key waits.
  const listRead = useRef(read);
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const [shown, setShown] = useState<Shown<T>>({ win: emptyWindow<T>(), key: '', version: 0 });
  const [loading, setLoading] = useState(true);
  const shownRef = useRef(shown);
  shownRef.current = shown;
  const view = useRef<ViewRange>({ first: 0, last: 0 });
  // Each new list (key, reload) starts a generation; only the latest one's answers land.
  const begin = useLatest();
  const current = useRef<() => boolean>(() => true);
  const inFlight = useRef(false);
  const lastLimit = useRef<LastLimits>({ forward: 0, backward: 0 });
  const first = useRef(true);

  // A first page being read: the rows shown belong to the list before, and read no further.
  const firstInFlight = useRef(false);

  const pump = useCallback(() => {
    if (inFlight.current || firstInFlight.current) return;
    const want = nextRead(shownRef.current.win, view.current, lastLimit.current, policyRef.current);
    if (!want) return;
    const isLatest = current.current;
    inFlight.current = true;
    lastLimit.current[want.direction] = want.limit;
    const req: PageRequest<T> =
      want.direction === 'forward' ? { after: want.anchor, limit: want.limit } : { before: want.anchor, limit: want.limit };
    listRead
      .current(req)
      .then((page) => {
        if (!isLatest()) return;
        const now = shownRef.current;
        const win =
          want.direction === 'forward'
            ? addForward(now.win, page, want.limit, view.current, policyRef.current)
            : addBackward(now.win, page, want.limit, view.current, policyRef.current);
        shownRef.current = { ...now, win };
        setShown(shownRef.current);
      })
      .catch((e: unknown) => {
        if (isLatest()) optionsRef.current.onError?.(e);
      })
      .finally(() => {
        if (!isLatest()) return;
        inFlight.current = false;
      });
  }, []);

  const readFirst = useCallback(
    async (listKey: string, req: PageRequest<T>, start: number) => {
      const isLatest = begin();
      current.current = isLatest;
      const previousRead = listRead.current;
      listRead.current = readRef.current;
      inFlight.current = false;
      firstInFlight.current = true;
      lastLimit.current = { forward: 0, backward: 0 };
      setLoading(true);
      try {
        const rows = await listRead.current(req);
        if (!isLatest()) return;
        const win = { start: rows.length ? start : 0, rows, atEnd: rows.length < req.limit };
        shownRef.current = { win, key: listKey, version: shownRef.current.version + 1 };
        setShown(shownRef.current);
      } catch (e) {
        if (!isLatest()) return;
        optionsRef.current.onError?.(e);
        const keep = optionsRef.current.keepOnError;
        // Rows kept read on as the list they belong to.
        if (keep) listRead.current = previousRead;
        const win = keep ? shownRef.current.win : { start: 0, rows: [], atEnd: true };
        shownRef.current = { win, key: keep ? shownRef.current.key : listKey, version: shownRef.current.version + 1 };
        setShown(shownRef.current);
      } finally {
        if (isLatest()) {
          firstInFlight.current = false;
          setLoading(false);
        }
      }
    },
    [begin],
  );

  useEffect(() => {
    // The screen's first read goes at once; later ones wait for a pause in typing.
    const delay = first.current ? 0 : SEARCH_DEBOUNCE_MS;
    first.current = false;
    const timer = setTimeout(() => {
      view.current = { first: 0, last: 0 };
      void readFirst(key, { limit: policyRef.current.page }, 0);
    }, delay);
    return () => clearTimeout(timer);
  }, [key, readFirst]);

  const showing = useCallback(
    (firstShown: number, lastShown: number) => {
      view.current = { first: firstShown, last: lastShown };
      pump();
    },
    [pump],
  );

  // A page that landed may leave the view still short of rows: ask again.
  useEffect(() => {
    if (!loading) pump();
  }, [shown, loading, pump]);

  const reload = useCallback(() => {
    const { win, key: shownKey } = shownRef.current;
    const limit = Math.max(policyRef.current.page, win.rows.length);
    // A list whose key changed meanwhile starts at its top.
    if (win.start === 0 || win.rows.length === 0 || shownKey !== keyRef.current) void readFirst(keyRef.current, { limit }, 0);
    else void readFirst(shownKey, { after: win.rows[0], inclusive: true, limit }, win.start);
  }, [readFirst]);

  const { win } = shown;
  const rowAt = useCallback((index: number) => win.rows[index - win.start], [win]);
  return {
    start: win.start,
    rows: win.rows,
    count: win.start + win.rows.length,
    complete: win.start === 0 && win.atEnd,
    loadedKey: shown.key,
    loading: loading && shown.version === 0,
    version: shown.version,
    rowAt,
    showing,
    reload,
  };
}
