// The product list of a screen for the search text, category and stock state it shows, read page
// by page as the view moves through it (highest id first), holding only the rows around the view.
import { useCallback, useMemo } from 'react';
import { countProductQuery, queryProducts, type Product, type ProductStockFilter } from './data';
import type { PageRequest } from './keyset';
import { usePagedList, type PagedList } from './pagedList';

export interface ProductPagesOptions {
  categoryId?: number | null;
  stock?: ProductStockFilter;
  /** On a failed read: true keeps the list shown before, false empties it. */
  keepOnError?: boolean;
  onError?: (error: unknown) => void;
}

export interface ProductPages extends PagedList<Product> {
  /** The search text the rows were read for. */
  loadedSearch: string;
}

export function useProductPages(search: string, options: ProductPagesOptions = {}): ProductPages {
  const categoryId = options.categoryId ?? null;
  const stock = options.stock ?? 'all';
  const key = JSON.stringify([search, categoryId, stock]);
  const read = useCallback(
    (req: PageRequest<Product>) =>
      queryProducts({
        search,
        categoryId,
        stock,
        // Ids are whole numbers: the page from a row on is the page below the next id up.
        beforeId: req.after ? req.after.id + (req.inclusive ? 1 : 0) : undefined,
        afterId: req.before?.id,
        limit: req.limit,
        offset: req.offset,
      }),
    [search, categoryId, stock],
  );
  const count = useCallback(() => countProductQuery({ search, categoryId, stock }), [search, categoryId, stock]);
  const list = usePagedList(key, read, { keepOnError: options.keepOnError, onError: options.onError, count });
  const loadedSearch = useMemo(() => (list.loadedKey ? (JSON.parse(list.loadedKey) as [string])[0] : ''), [list.loadedKey]);
  return { ...list, loadedSearch };
}
