// A long table in its own scroll box, of which only the rows in view (and a few around them) are
// drawn. Rows have one fixed height and the columns fixed widths, so drawing a row never moves the
// others: scrolling lays out and paints only what comes into view. The rows come by position from
// the caller (`rowAt`), which may not hold every one: a row not held yet stands as an empty line.
import { memo, useEffect, useRef, type CSSProperties, type HTMLAttributes, type ReactNode, type RefObject } from 'react';
import { useVirtualizer } from '@tanstack/react-virtual';
import type { PagedList } from './pagedList';

export interface TableColumn {
  label: ReactNode;
  testId?: string;
  /** A CSS width (the columns without one share what is left). */
  width?: string;
}

type RowProps<T> = (row: T, index: number) => HTMLAttributes<HTMLTableRowElement> & Record<`data-${string}`, unknown>;

export interface WindowedTableProps<T> {
  /** The table's test id. */
  testId?: string;
  /** The scroll box's test id. */
  scrollTestId?: string;
  /** The columns in order; a false or null one (a column not shown) is left out. */
  columns: readonly (TableColumn | false | null | undefined)[];
  /** List positions the table may show. */
  count: number;
  rowAt: (index: number) => T | undefined;
  /**
   * The cells of one row. A row is drawn again only when its row, position or this function
   * changes, so a caller keeps it (and `rowProps`) the same between renders where it can.
   */
  cells: (row: T, index: number) => ReactNode;
  /** Attributes of a row's element (test ids, a click). */
  rowProps?: RowProps<T>;
  /** Every row's height in pixels. */
  rowHeight: number;
  loading: boolean;
  /** Placeholder rows while loading. */
  placeholders?: number;
  emptyText: ReactNode;
  emptyTestId?: string;
  /** Told the positions drawn (first, last) whenever they change. */
  onRange?: (first: number, last: number) => void;
  /** The view goes back to the top whenever this changes (a new list). */
  resetKey?: unknown;
  cellStyle?: CSSProperties;
  tableClass?: string;
  /** The scroll box's style (give it a height, or a flex share in a column). */
  style?: CSSProperties;
}

const OVERSCAN = 5;

/** What a windowed table takes from a paged list: its count, rows, first read and the view's reports. */
export function pagedRows<T>(list: PagedList<T>): Pick<WindowedTableProps<T>, 'count' | 'rowAt' | 'loading' | 'onRange' | 'resetKey'> {
  return { count: list.count, rowAt: list.rowAt, loading: list.loading, onRange: list.showing, resetKey: list.loadedKey };
}

/**
 * Tells `onRange` the list positions drawn (first, last; -1 while none) whenever they change, and
 * takes the scroll box back to its top whenever `resetKey` changes.
 */
export function useDrawnRange(
  first: number,
  last: number,
  onRange: ((first: number, last: number) => void) | undefined,
  scrollRef: RefObject<HTMLDivElement | null>,
  resetKey: unknown,
): void {
  useEffect(() => {
    if (last >= 0) onRange?.(first, last);
  }, [first, last, onRange]);
  useEffect(() => {
    scrollRef.current?.scrollTo({ top: 0 });
  }, [resetKey, scrollRef]);
}

export function WindowedTable<T>(props: WindowedTableProps<T>) {
  const { count, rowAt, rowHeight, loading, onRange } = props;
  const columns = props.columns.filter((c): c is TableColumn => !!c);
  const scrollRef = useRef<HTMLDivElement>(null);
  const rows = useVirtualizer({
    count: loading ? 0 : count,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => rowHeight,
    overscan: OVERSCAN,
  });
  const items = rows.getVirtualItems();
  useDrawnRange(items.length ? items[0].index : -1, items.length ? items[items.length - 1].index : -1, onRange, scrollRef, props.resetKey);

  const padTop = items.length ? items[0].start : 0;
  const padBottom = items.length ? rows.getTotalSize() - items[items.length - 1].end : 0;
  const cell = props.cellStyle;
  const line: CSSProperties = { height: rowHeight };
  let body: ReactNode;
  if (loading) {
    body = Array.from({ length: props.placeholders ?? 5 }, (_, i) => (
      <tr key={`p${i}`} style={line}>
        <td style={cell} colSpan={columns.length}>
          <div className="skeleton" style={{ height: Math.min(24, rowHeight - 12) }} />
        </td>
      </tr>
    ));
  } else if (count === 0) {
    body = (
      <tr>
        <td colSpan={columns.length} data-testid={props.emptyTestId} style={{ ...cell, textAlign: 'center', color: 'var(--text-muted)' }}>
          {props.emptyText}
        </td>
      </tr>
    );
  } else {
    body = [
      padTop > 0 && <tr key="pad-top" style={{ height: padTop }} aria-hidden="true" />,
      ...items.map((item) => {
        const row = rowAt(item.index);
        if (row === undefined) {
          return (
            <tr key={`gap${item.index}`} style={line} aria-hidden="true" data-gap="">
              <td colSpan={columns.length} style={cell} />
            </tr>
          );
        }
        // Keyed by position: a new list's rows take the places of the old ones, so their elements
        // are kept and only what differs is written, instead of every row built anew.
        return <Row key={`r${item.index}`} row={row} index={item.index} height={rowHeight} cells={props.cells} rowProps={props.rowProps} />;
      }),
      padBottom > 0 && <tr key="pad-bottom" style={{ height: padBottom }} aria-hidden="true" />,
    ];
  }

  return (
    <div ref={scrollRef} className="card windowed-table" data-testid={props.scrollTestId} style={{ overflow: 'auto', minHeight: 200, ...props.style }}>
      <table className={props.tableClass} data-testid={props.testId} style={{ width: '100%', tableLayout: 'fixed', borderCollapse: 'collapse' }}>
        <colgroup>
          {columns.map((c, i) => (
            <col key={i} style={c.width ? { width: c.width } : undefined} />
          ))}
        </colgroup>
        <thead style={{ position: 'sticky', top: 0, zIndex: 1, background: 'var(--bg-card)' }}>
          <tr>
            {columns.map((c, i) => (
              <th key={i} style={cell} data-testid={c.testId}>
                {c.label}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>{body}</tbody>
      </table>
    </div>
  );
}

// One drawn row; typing elsewhere on the screen or a page landing does not draw it again.
const Row = memo(function Row<T>(props: { row: T; index: number; height: number; cells: (row: T, index: number) => ReactNode; rowProps?: RowProps<T> }) {
  return (
    <tr data-index={props.index} style={{ height: props.height }} {...props.rowProps?.(props.row, props.index)}>
      {props.cells(props.row, props.index)}
    </tr>
  );
}) as <T>(props: { row: T; index: number; height: number; cells: (row: T, index: number) => ReactNode; rowProps?: RowProps<T> }) => ReactNode;
