// A long list read from the database page by page as the view moves through it. Only a window of
// rows around the view is held: rows far behind are dropped and read again when the view comes
// back, so scrolling through 100,000 rows never holds them all. While the view waits at the edge
// of what is held (fast scrolling) each page is twice the last. A list that can count its rows
// spans them all from its first page on: a view taken far from the held rows (the scrollbar
// dragged, the end key) reads the page at its own position instead of every page before it.
// A keystroke reads at once; one typed while the list before it is still being read waits for a
// pause in typing. An answer that arrives after a newer read started is dropped, so a keystroke
// never waits for an older answer.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { PageRequest } from './keyset';
import { useLatest } from './useLatest';

// Long enough to take a scanned code's characters in one read, short enough not to be felt.
export const SEARCH_DEBOUNCE_MS = 16;

/**
 * Reads a new search text: at once with no read of the list under way; while one is, after a pause
 * in typing, so the rest of a scanned code's characters (a few ms apart) take one read and do not
 * queue a read each behind it. Gives the effect's clean-up.
 */
export function readSearch(reading: boolean, read: () => void): (() => void) | undefined {
  if (!reading) {
    read();
    return undefined;
  }
  const timer = setTimeout(read, SEARCH_DEBOUNCE_MS);
  return () => clearTimeout(timer);
}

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

export type WindowRead<T> =
  | { direction: 'forward' | 'backward'; anchor: T; limit: number }
  /** The rows from list position `offset` on, in place of those held. */
  | { direction: 'jump'; offset: number; limit: number };

export const emptyWindow = <T>(): ListWindow<T> => ({ start: 0, rows: [], atEnd: false });

export type LastLimits = Record<'forward' | 'backward', number>;

/**
 * The page the view needs next, or null. `last` holds the size of the previous page read in each
 * direction: a view already past the held rows doubles it, any other read starts again small.
 * With the list's row count known (`total`), a view more than two pages away from the held rows
 * reads at its own position.
 */
export function nextRead<T>(w: ListWindow<T>, view: ViewRange, last: LastLimits, p: WindowPolicy, total: number | null = null): WindowRead<T> | null {
  const end = w.start + w.rows.length;
  if (total !== null && total > 0 && !(w.start === 0 && w.atEnd)) {
    const far = 2 * p.page;
    if (w.rows.length === 0 || view.first > end + far || view.last < w.start - far) {
      const offset = Math.max(0, Math.min(view.first - p.margin, total - p.page));
      return { direction: 'jump', offset, limit: Math.max(p.page, view.last + p.margin + 1 - offset) };
    }
  }
  if (w.rows.length === 0) return null;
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

/** The rows read at list position `offset` replace those held. */
export function addJump<T>(page: T[], offset: number, limit: number): ListWindow<T> {
  return { start: page.length ? offset : 0, rows: page, atEnd: page.length < limit };
}

/**
 * The list's length as far as it is known: the held rows' end once the last row is held, else the
 * count read for the list (rows added or removed since only move what positions name).
 */
export function knownLength<T>(w: ListWindow<T>, total: number | null): number {
  const end = w.start + w.rows.length;
  return w.atEnd ? end : Math.max(end, total ?? 0);
}

export type ReadPage<T> = (req: PageRequest<T>) => Promise<T[]>;

export interface PagedListOptions {
  /** On a failed first read: true keeps the rows shown before, false empties the list. */
  keepOnError?: boolean;
  onError?: (error: unknown) => void;
  policy?: Partial<WindowPolicy>;
  /**
   * Counts the list's rows (for the key the reader reads). Asked once a first page comes back
   * full; with it the list spans every row at once and a far view reads at its own position.
   */
  count?: () => Promise<number>;
}

export interface PagedList<T> {
  /** List position of `rows[0]`. */
  start: number;
  /** The rows held. */
  rows: T[];
  /** Positions the view may show: every row of the list once counted, else every held row and those dropped above it. */
  count: number;
  /** Every row of the list is held. */
  complete: boolean;
  /** The list's whole length: the held rows' end once its last row is held, else its count once read, else null. */
  total: number | null;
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
  /** The list's row count, once read. */
  total: number | null;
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
  const listCount = useRef(options.count);
  const optionsRef = useRef(options);
  optionsRef.current = options;

  const [shown, setShown] = useState<Shown<T>>({ win: emptyWindow<T>(), key: '', version: 0, total: null });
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

  // Lands the count of the latest list (read now, or already under way); it lands only while that
  // list is shown.
  const recount = useCallback((counting?: Promise<number>) => {
    const count = listCount.current;
    if (!count) return;
    const isLatest = current.current;
    (counting ?? count()).then(
      (total) => {
        if (!isLatest()) return;
        shownRef.current = { ...shownRef.current, total };
        setShown(shownRef.current);
      },
      (e: unknown) => isLatest() && optionsRef.current.onError?.(e),
    );
  }, []);

  const pump = useCallback(() => {
    if (inFlight.current || firstInFlight.current) return;
    const want = nextRead(shownRef.current.win, view.current, lastLimit.current, policyRef.current, shownRef.current.total);
    if (!want) return;
    const isLatest = current.current;
    inFlight.current = true;
    let req: PageRequest<T>;
    if (want.direction === 'jump') req = { offset: want.offset, limit: want.limit };
    else {
      lastLimit.current[want.direction] = want.limit;
      req = want.direction === 'forward' ? { after: want.anchor, limit: want.limit } : { before: want.anchor, limit: want.limit };
    }
    listRead
      .current(req)
      .then((page) => {
        if (!isLatest()) return;
        const now = shownRef.current;
        let { total } = now;
        let win: ListWindow<T>;
        if (want.direction === 'jump') {
          // Fewer rows than counted: the list got shorter since, and ends there.
          if (page.length === 0 && want.offset > 0) {
            win = now.win;
            total = want.offset;
            recount();
          } else {
            win = addJump(page, want.offset, want.limit);
            if (win.atEnd) total = want.offset + page.length;
          }
        } else if (want.direction === 'forward') win = addForward(now.win, page, want.limit, view.current, policyRef.current);
        else win = addBackward(now.win, page, want.limit, view.current, policyRef.current);
        shownRef.current = { ...now, win, total };
        setShown(shownRef.current);
      })
      .catch((e: unknown) => {
        if (isLatest()) optionsRef.current.onError?.(e);
      })
      .finally(() => {
        if (!isLatest()) return;
        inFlight.current = false;
      });
  }, [recount]);

  const readFirst = useCallback(
    async (listKey: string, req: PageRequest<T>, start: number) => {
      const isLatest = begin();
      current.current = isLatest;
      const previousRead = listRead.current;
      const previousCount = listCount.current;
      listRead.current = readRef.current;
      listCount.current = optionsRef.current.count;
      inFlight.current = false;
      firstInFlight.current = true;
      lastLimit.current = { forward: 0, backward: 0 };
      setLoading(true);
      // The count is read beside the first page, not after it: a keystroke's list is whole as soon
      // as the slower of the two is in. A list that fits its first page does without it.
      const counting = listCount.current?.();
      counting?.catch(() => undefined);
      try {
        const rows = await listRead.current(req);
        if (!isLatest()) return;
        const win = { start: rows.length ? start : 0, rows, atEnd: rows.length < req.limit };
        // The same list read again keeps its count until the new one lands.
        const total = listKey === shownRef.current.key ? shownRef.current.total : null;
        shownRef.current = { win, key: listKey, version: shownRef.current.version + 1, total };
        setShown(shownRef.current);
        if (!win.atEnd) recount(counting);
      } catch (e) {
        if (!isLatest()) return;
        optionsRef.current.onError?.(e);
        const keep = optionsRef.current.keepOnError;
        // Rows kept read on as the list they belong to.
        if (keep) {
          listRead.current = previousRead;
          listCount.current = previousCount;
        }
        const win = keep ? shownRef.current.win : { start: 0, rows: [], atEnd: true };
        const total = keep ? shownRef.current.total : null;
        shownRef.current = { win, key: keep ? shownRef.current.key : listKey, version: shownRef.current.version + 1, total };
        setShown(shownRef.current);
      } finally {
        if (isLatest()) {
          firstInFlight.current = false;
          setLoading(false);
        }
      }
    },
    [begin, recount],
  );

  useEffect(() => {
    // The screen's first read goes at once, and so does a keystroke's unless a first page is
    // still being read.
    const reading = !first.current && firstInFlight.current;
    first.current = false;
    return readSearch(reading, () => {
      view.current = { first: 0, last: 0 };
      void readFirst(key, { limit: policyRef.current.page }, 0);
    });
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
    count: knownLength(win, shown.total),
    complete: win.start === 0 && win.atEnd,
    total: win.atEnd ? win.start + win.rows.length : shown.total,
    loadedKey: shown.key,
    loading: loading && shown.version === 0,
    version: shown.version,
    rowAt,
    showing,
    reload,
  };
}
