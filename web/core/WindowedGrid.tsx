// A long list of cards in columns of at least a given width filling the box, in its own scroll
// box; only the rows of cards in view (and a few around them) are drawn. The cards come by list
// position from the caller (`itemAt`), which may not hold every one: a card not held yet leaves
// its place empty.
import { Fragment, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useDrawnRange } from './WindowedTable';

export interface WindowedGridProps<T> {
  testId?: string;
  className?: string;
  style?: CSSProperties;
  count: number;
  itemAt: (index: number) => T | undefined;
  renderItem: (item: T, index: number) => ReactNode;
  /** The narrowest a column may be, in pixels. */
  minColumnWidth: number;
  gap: number;
  /** A row's height in pixels (an estimate when `measure` is set). */
  rowHeight: number;
  /** Rows take the height of their tallest card, measured once drawn. */
  measure?: boolean;
  overscan?: number;
  /** Told the list positions drawn (first, last) whenever they change. */
  onRange?: (first: number, last: number) => void;
  /** The view goes back to the top whenever this changes (a new list). */
  resetKey?: unknown;
}

/** How many columns of at least `min` pixels, `gap` apart, fit a width. */
export function gridColumns(width: number, min: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

export function WindowedGrid<T>(props: WindowedGridProps<T>) {
  const { count, itemAt, minColumnWidth, gap, onRange } = props;
  const scrollRef = useRef<HTMLDivElement>(null);
  const [columns, setColumns] = useState(1);

  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const fit = () => setColumns(gridColumns(el.clientWidth, minColumnWidth, gap));
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    return () => observer.disconnect();
  }, [minColumnWidth, gap]);

  const rowCount = Math.ceil(count / columns);
  const rows = useVirtualizer({
    count: rowCount,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => props.rowHeight,
    gap,
    overscan: props.overscan ?? 3,
  });
  const items = rows.getVirtualItems();
  const first = items.length ? items[0].index * columns : -1;
  const last = items.length ? Math.min(count - 1, items[items.length - 1].index * columns + columns - 1) : -1;
  useDrawnRange(first, last, onRange, scrollRef, props.resetKey);

  return (
    <div
      ref={scrollRef}
      className={`windowed-grid${props.className ? ` ${props.className}` : ''}`}
      data-testid={props.testId}
      style={{ overflowY: 'auto', flex: 1, minHeight: 0, contain: 'strict', ...props.style }}
    >
      <div style={{ height: rows.getTotalSize(), position: 'relative', width: '100%' }}>
        {items.map((row) => {
          const cards: ReactNode[] = [];
          for (let i = row.index * columns; i < Math.min(count, row.index * columns + columns); i++) {
            const item = itemAt(i);
            // Keyed by position, as a table's rows are: a new list's cards keep the elements there.
            cards.push(item === undefined ? <div key={`gap${i}`} data-gap="" /> : <Fragment key={`i${i}`}>{props.renderItem(item, i)}</Fragment>);
          }
          return (
            <div
              key={row.key}
              data-index={row.index}
              ref={props.measure ? rows.measureElement : undefined}
              style={{
                position: 'absolute',
                top: 0,
                left: 0,
                width: '100%',
                height: props.measure ? undefined : props.rowHeight,
                transform: `translateY(${row.start}px)`,
                display: 'grid',
                gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
                gap,
              }}
            >
              {cards}
            </div>
          );
        })}
      </div>
    </div>
  );
}
