// What the categories screen and the product form show of the category rows.
import { buildCategoryTree, type Category, type CategoryNode } from '../../core/data';
import { localName } from './productForm';

export interface CategoryView {
  /** Every row, in reading order: the parent choices and the count in the heading. */
  rows: Category[];
  /** The forest shown; rows whose parents form a loop are in no tree. */
  tree: CategoryNode[];
}

export function categoryView(rows: Category[]): CategoryView {
  return { rows, tree: buildCategoryTree(rows) };
}

/** Choices of a category field, by name in the interface language. */
export function categoryChoices(rows: readonly Category[], language: string): { id: number; label: string }[] {
  return rows.map((c) => ({ id: c.id, label: localName(c, language) }));
}

/** Badge of a tree row: how many direct sub-categories it has. */
export function childrenBadge(node: { children: readonly unknown[] }): string {
  return `${node.children.length} فرعي`;
}
