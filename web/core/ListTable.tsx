// A list table in its box, and its body in three states: placeholder rows while it loads, one
// centred note when there is nothing to show, else the rows themselves.
import { isValidElement, type CSSProperties, type ReactNode } from 'react';

export interface ListRowsProps {
  loading: boolean;
  empty: boolean;
  /** How many columns the placeholder and empty rows span. */
  columns: number;
  /** How many placeholder rows stand while loading. */
  placeholders: number;
  /** The placeholder bar's height in pixels. */
  placeholderHeight?: number;
  emptyText: ReactNode;
  emptyTestId?: string;
  /** The style of the table's own cells, given to the placeholder and empty cells too. */
  cellStyle?: CSSProperties;
  children: ReactNode;
}

export function ListRows(props: ListRowsProps) {
  if (props.loading) {
    return (
      <>
        {Array.from({ length: props.placeholders }, (_, i) => (
          <tr key={i}>
            <td style={props.cellStyle} colSpan={props.columns}>
              <div className="skeleton" style={{ height: props.placeholderHeight ?? 20 }} />
            </td>
          </tr>
        ))}
      </>
    );
  }
  if (props.empty) {
    return (
      <tr>
        <td
          colSpan={props.columns}
          data-testid={props.emptyTestId}
          style={{ ...props.cellStyle, textAlign: 'center', color: 'var(--text-muted)' }}
        >
          {props.emptyText}
        </td>
      </tr>
    );
  }
  return <>{props.children}</>;
}

/** A header cell that carries its own test id. */
export interface HeaderCell {
  label: ReactNode;
  testId: string;
}

export interface ListTableProps extends Omit<ListRowsProps, 'columns'> {
  testId?: string;
  /** The header cells, in order; a false or null one (a column not shown) is left out. */
  headers: readonly (ReactNode | HeaderCell)[];
  /** The table stretches to the box's width with collapsed borders. */
  full?: boolean;
  /** The class of the scrolling box around the table. */
  boxClass?: 'card' | 'card-body';
  /** The table's own class (`data-table` for room around cells and a rule between rows). */
  tableClass?: string;
}

function isHeaderCell(h: ReactNode | HeaderCell): h is HeaderCell {
  return typeof h === 'object' && h !== null && !isValidElement(h) && 'label' in h;
}

export function ListTable({ testId, headers, full, boxClass = 'card', tableClass, ...rows }: ListTableProps) {
  const shown = headers.filter((h) => h !== null && h !== false && h !== undefined);
  return (
    <div className={boxClass} style={{ overflowX: 'auto' }}>
      <table className={tableClass} data-testid={testId} style={full ? { width: '100%', borderCollapse: 'collapse' } : undefined}>
        <thead>
          <tr>
            {shown.map((h, i) =>
              isHeaderCell(h) ? (
                <th key={i} style={rows.cellStyle} data-testid={h.testId}>
                  {h.label}
                </th>
              ) : (
                <th key={i} style={rows.cellStyle}>
                  {h}
                </th>
              ),
            )}
          </tr>
        </thead>
        <tbody>
          <ListRows {...rows} columns={shown.length} />
        </tbody>
      </table>
    </div>
  );
}
