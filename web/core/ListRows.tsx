// The body of a list table in its three states: placeholder rows while it loads, one centred
// note when there is nothing to show, else the rows themselves.
import type { CSSProperties, ReactNode } from 'react';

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
