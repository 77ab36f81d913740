// The cashier's product side: the search field, the quick-item button, the category bar and the
// product grid (columns of at least 140 px filling the width, one card per product in list order,
// drawn only for the rows in view; the list reads on as the view moves). The search text lives here,
// so a keystroke draws this side again, not the cart beside it.
import { memo, useState, type MutableRefObject, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { Package, Plus, Search } from 'lucide-react';
import type { Product } from '../../core/data';
import { fixed2 } from '../../core/format';
import { useProductPages } from '../../core/productPages';
import { WindowedGrid } from '../../core/WindowedGrid';
import { productName } from './CartPanel';
import { countText } from './cart';

const MIN_CARD_WIDTH = 140;
const GAP = 8; // var(--space-2)
const ROW_ESTIMATE = 150;

/** The stock badge of a product card: its text and tone. */
export function stockBadge(product: Pick<Product, 'stock_qty' | 'min_stock' | 'unit'>): { text: string; tone: 'danger' | 'warning' | 'success' } {
  const stock = Number(product.stock_qty) || 0;
  if (stock <= 0) return { text: 'نفد', tone: 'danger' };
  const unit = product.unit === 'kg' ? 'كغ' : product.unit === 'piece' ? '' : product.unit ?? '';
  const low = Number(product.min_stock) > 0 && stock <= Number(product.min_stock);
  return { text: `${countText(stock)} ${unit}`, tone: low ? 'warning' : 'success' };
}

export interface CategoryOption {
  id: number;
  name_ar: string;
}

export interface ProductSearchProps {
  categories: readonly CategoryOption[];
  language: string;
  /** Quantity of the first cart line of each product in the cart. */
  cartQuantities: ReadonlyMap<number, number>;
  onPick: (product: Product) => void;
  /** Enter in the search field with a code typed: the code and the search the grid shows. */
  onCode: (code: string, shownSearch: string) => void;
  onQuickItem: () => void;
  searchRef: RefObject<HTMLInputElement | null>;
  /** Holds the grid's reload (a finished sale reads the stock again). */
  reloadRef: MutableRefObject<() => void>;
}

export const ProductSearch = memo(function ProductSearch(props: ProductSearchProps) {
  const { categories, onCode } = props;
  const { t } = useTranslation();
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState<number | null>(null);
  // The product list for the search text, read page by page; the category filter is part of the read.
  const pages = useProductPages(search, { categoryId: category });
  props.reloadRef.current = pages.reload;

  const onEnter = () => {
    const code = search.trim();
    if (!code) return;
    setSearch('');
    onCode(code, pages.loadedSearch);
  };

  return (
    <section style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', padding: 'var(--space-4)', gap: 'var(--space-3)' }}>
      <div style={{ position: 'relative' }}>
        <Search size={18} style={{ position: 'absolute', top: 11, insetInlineStart: 10, color: 'var(--text-muted)' }} />
        <input
          id="sales-search"
          ref={props.searchRef}
          data-testid="sales-search"
          autoFocus
          placeholder={`${t('sales.searchProducts')} / باركود (F2)`}
          value={search}
          style={{ paddingInlineStart: 36 }}
          onChange={(e) => setSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') onEnter();
          }}
        />
      </div>
      <div>
        <button type="button" data-testid="open-quick" className="btn btn-ghost btn-sm" onClick={props.onQuickItem}>
          <Plus size={14} /> منتج غير مسجل
        </button>
      </div>
      {categories.length > 0 && (
        <div data-testid="category-bar" style={{ display: 'flex', gap: 'var(--space-2)', overflowX: 'auto', flexShrink: 0 }}>
          <button type="button" className={`btn btn-sm ${category === null ? 'btn-primary' : 'btn-secondary'}`} onClick={() => setCategory(null)}>
            الكل
          </button>
          {categories.map((c) => (
            <button
              key={c.id}
              type="button"
              data-testid="category-button"
              className={`btn btn-sm ${category === c.id ? 'btn-primary' : 'btn-secondary'}`}
              onClick={() => setCategory(c.id)}
              style={{ whiteSpace: 'nowrap' }}
            >
              {c.name_ar}
            </button>
          ))}
        </div>
      )}
      <ProductGrid
        count={pages.count}
        productAt={pages.rowAt}
        language={props.language}
        cartQuantities={props.cartQuantities}
        onPick={props.onPick}
        onRange={pages.showing}
        listKey={pages.loadedKey}
      />
    </section>
  );
});

export interface ProductGridProps {
  /** List positions the grid may show. */
  count: number;
  productAt: (index: number) => Product | undefined;
  language: string;
  /** Quantity of the first cart line of each product in the cart. */
  cartQuantities: ReadonlyMap<number, number>;
  onPick: (product: Product) => void;
  /** Told the list positions drawn. */
  onRange: (first: number, last: number) => void;
  /** A new list starts at its top. */
  listKey: string;
}

export function ProductGrid({ count, productAt, language, cartQuantities, onPick, onRange, listKey }: ProductGridProps) {
  return (
    <WindowedGrid
      className="product-grid"
      testId="product-grid"
      count={count}
      itemAt={productAt}
      renderItem={(product: Product) => (
        <ProductCard product={product} language={language} quantity={cartQuantities.get(product.id)} onPick={onPick} />
      )}
      minColumnWidth={MIN_CARD_WIDTH}
      gap={GAP}
      rowHeight={ROW_ESTIMATE}
      measure
      onRange={onRange}
      resetKey={listKey}
    />
  );
}

const ProductCard = memo(function ProductCard(props: {
  product: Product;
  language: string;
  quantity: number | undefined;
  onPick: (product: Product) => void;
}) {
  const { product, language, quantity: qty, onPick } = props;
  const badge = stockBadge(product);
  return (
    <button
      type="button"
      className="card"
      data-testid="product-card"
      data-product-id={product.id}
      onClick={() => onPick(product)}
      style={{
        position: 'relative',
        padding: 'var(--space-3)',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: 'var(--space-1)',
        minWidth: 0,
        borderColor: qty !== undefined ? 'var(--accent-primary)' : undefined,
        background: qty !== undefined ? 'var(--accent-primary-light)' : undefined,
      }}
    >
      {qty !== undefined && (
        <span
          data-testid="card-qty"
          style={{
            position: 'absolute',
            top: 6,
            insetInlineEnd: 6,
            minWidth: 22,
            height: 22,
            borderRadius: 11,
            background: 'var(--accent-primary)',
            color: 'var(--text-on-accent)',
            fontSize: 'var(--text-sm)',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            padding: '0 4px',
          }}
        >
          {countText(qty)}
        </span>
      )}
      {product.image_path ? (
        // A card kept for another product never shows the last one's picture while this one loads.
        <img key={product.id} src={product.image_path} alt="" style={{ width: 48, height: 48, objectFit: 'cover', borderRadius: 'var(--radius-md)' }} />
      ) : (
        <Package size={48} style={{ opacity: 0.3 }} />
      )}
      <span data-testid="card-name" className="truncate" style={{ maxWidth: '100%', fontWeight: 600 }}>
        {productName(product, language)}
      </span>
      <span dir="ltr" style={{ fontFamily: 'var(--font-en)' }}>
        {fixed2(product.sell_price)}
      </span>
      <span data-testid="card-stock" className={`badge badge-${badge.tone}`}>
        {badge.text}
      </span>
    </button>
  );
});
