// The stock screens' tables: one cell style, and the list table that uses it.
import { ListTable, type ListTableProps } from '../../core/ListTable';

export const cell = { padding: 'var(--space-2) var(--space-3)', borderBottom: '1px solid var(--border-secondary)' };

export function StockListTable(props: Omit<ListTableProps, 'full' | 'cellStyle' | 'placeholderHeight'>) {
  return <ListTable {...props} full cellStyle={cell} placeholderHeight={24} />;
}
