// The product list of a screen, read page by page as the user scrolls, for the search text and
// category the screen shows. Typing waits a moment before it reads, and an answer that arrives
// after a newer read started is dropped, so a keystroke never waits for an older answer.
import { useCallback, useEffect, useRef, useState } from 'react';
import { queryProducts, type Product } from './data';
import { useLatest } from './useLatest';

export const PRODUCT_PAGE_SIZE = 120;
export const SEARCH_DEBOUNCE_MS = 40;

export interface ProductPagesOptions {
  categoryId?: number | null;
  /** On a failed read: true keeps the list shown before, false empties it. */
  keepOnError?: boolean;
  onError?: (error: unknown) => void;
  pageSize?: number;
}

export interface ProductPages {
  /** The rows read so far, highest id first. */
  products: Product[];
  /** The search text the rows were read for. */
  loadedSearch: string;
  /** Every row of the search is read. */
  complete: boolean;
  /** A first page is being read. */
  loading: boolean;
  /** Reads the next page, unless one is being read or the list is complete. */
  loadMore: () => void;
  /** Reads the list again for the current search, as many rows as are shown now. */
  reload: () => void;
}

interface Shown {
  products: Product[];
  search: string;
  complete: boolean;
}

export function useProductPages(search: string, options: ProductPagesOptions = {}): ProductPages {
  const pageSize = options.pageSize ?? PRODUCT_PAGE_SIZE;
  const categoryId = options.categoryId ?? null;
  const [shown, setShown] = useState<Shown>({ products: [], search: '', complete: false });
  const [loading, setLoading] = useState(true);
  const shownRef = useRef(shown);
  shownRef.current = shown;
  // Each new list (search, category, reload) starts a load; only the latest list's answers land.
  const begin = useLatest();
  const currentList = useRef<() => boolean>(() => true);
  const moreInFlight = useRef(false);
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const first = useRef(true);

  const readFirst = useCallback(
    async (text: string, limit: number) => {
      const isLatest = begin();
      currentList.current = isLatest;
      moreInFlight.current = false;
      setLoading(true);
      try {
        const rows = await queryProducts({ search: text, categoryId, limit });
        if (!isLatest()) return;
        setShown({ products: rows, search: text, complete: rows.length < limit });
      } catch (e) {
        if (!isLatest()) return;
        optionsRef.current.onError?.(e);
        if (!optionsRef.current.keepOnError) setShown({ products: [], search: text, complete: true });
      } finally {
        if (isLatest()) setLoading(false);
      }
    },
    [categoryId, begin],
  );

  useEffect(() => {
    // The screen's first read goes at once; later ones wait for a pause in typing.
    const delay = first.current ? 0 : SEARCH_DEBOUNCE_MS;
    first.current = false;
    const timer = setTimeout(() => void readFirst(search, pageSize), delay);
    return () => clearTimeout(timer);
  }, [search, readFirst, pageSize]);

  const loadMore = useCallback(() => {
    const now = shownRef.current;
    if (moreInFlight.current || now.complete || now.products.length === 0) return;
    const isLatest = currentList.current;
    moreInFlight.current = true;
    const last = now.products[now.products.length - 1];
    void queryProducts({ search: now.search, categoryId, beforeId: last.id, limit: pageSize })
      .then((rows) => {
        if (!isLatest()) return;
        setShown((s) => ({ products: s.products.concat(rows), search: s.search, complete: rows.length < pageSize }));
      })
      .catch((e: unknown) => {
        if (isLatest()) optionsRef.current.onError?.(e);
      })
      .finally(() => {
        if (isLatest()) moreInFlight.current = false;
      });
  }, [categoryId, pageSize]);

  const reload = useCallback(() => {
    void readFirst(search, Math.max(pageSize, shownRef.current.products.length));
  }, [readFirst, search, pageSize]);

  return { products: shown.products, loadedSearch: shown.search, complete: shown.complete, loading, loadMore, reload };
}
