// The cashier's product grid: columns of at least 140 px filling the width, one card per product in
// list order. Only the rows of cards in view (and a few around them) are drawn; the next page of
// the list is asked for as the view nears the end of what is read.
import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Package } from 'lucide-react';
import type { Product } from '../../core/data';
import { fixed2 } from '../../core/format';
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

export interface ProductGridProps {
  products: Product[];
  language: string;
  /** Quantity of the first cart line of each product in the cart. */
  cartQuantities: ReadonlyMap<number, number>;
  onPick: (product: Product) => void;
  /** Asked for when the view comes near the last row read. */
  onNearEnd: () => void;
}

/** How many card columns fit a width. */
export function gridColumns(width: number): number {
  return Math.max(1, Math.floor((width + GAP) / (MIN_CARD_WIDTH + GAP)));
}

export function ProductGrid({ products, language, cartQuantities, onPick, onNearEnd }: ProductGridProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const [columns, setColumns] = useState(1);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const measure = () => setColumns(gridColumns(el.clientWidth));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const rowCount = Math.ceil(products.length / columns);
  const rows = useVirtualizer({
    count: rowCount,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_ESTIMATE,
    gap: GAP,
    overscan: 3,
  });
  const items = rows.getVirtualItems();
  const lastShown = items.length ? items[items.length - 1].index : -1;

  useEffect(() => {
    if (rowCount > 0 && lastShown >= rowCount - 4) onNearEnd();
  }, [lastShown, rowCount, onNearEnd]);

  // A new list starts at its top.
  const firstId = products[0]?.id;
  useEffect(() => {
    scrollRef.current?.scrollTo({ top: 0 });
  }, [firstId]);

  return (
    <div
      ref={scrollRef}
      className="product-grid"
      data-testid="product-grid"
      style={{ overflowY: 'auto', flex: 1, minHeight: 0, contain: 'strict' }}
    >
      <div style={{ height: rows.getTotalSize(), position: 'relative', width: '100%' }}>
        {items.map((row) => (
          <div
            key={row.key}
            data-index={row.index}
            ref={rows.measureElement}
            style={{
              position: 'absolute',
              top: 0,
              left: 0,
              width: '100%',
              transform: `translateY(${row.start}px)`,
              display: 'grid',
              gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
              gap: GAP,
            }}
          >
            {products.slice(row.index * columns, row.index * columns + columns).map((product) => (
              <ProductCard
                key={product.id}
                product={product}
                language={language}
                quantity={cartQuantities.get(product.id)}
                onPick={onPick}
              />
            ))}
          </div>
        ))}
      </div>
    </div>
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
        <img src={product.image_path} alt="" style={{ width: 48, height: 48, objectFit: 'cover', borderRadius: 'var(--radius-md)' }} />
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
